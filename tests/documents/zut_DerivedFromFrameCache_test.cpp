// A projection read through the frame cache that the viewer's documents filled is the one the
// files decode to: the cached frames hold the same values as a frame decoded on its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/DicomDecompressor.h"
#include "documents/zut_ImageBufferCache.h"
#include "documents/zut_QTViewerDoc.h"
#include "imaging/dk_DerivedSeries.h"
#include "imaging/dk_ProjectionEngine.h"
#include "imaging/dk_ResliceEngine.h"
#include "imaging/zut_ImageBuffer.h"
#include "tests/imaging/derived_series_test_support.h"

namespace {

using derived_test::Stack;

class DerivedFromFrameCache : public derived_test::DerivedSeriesTest {};

std::vector<int32_t> ProjectionSamples(dk_SequenceBase* source, int32_t frames,
                                       zut_ImageBuffer* cache) {
  std::vector<int32_t> samples;
  auto image = MakeProjectionImage(1, kProjectionMax, source, frames, cache);
  dk_FileSpec spec;
  if (image == nullptr || image->GetImageSource()->GetFileSpec(spec) != media::noErr)
    return samples;
  EXPECT_EQ(testdata::ReadStoredSamples(spec.Path(), samples), "");
  return samples;
}

TEST_F(DerivedFromFrameCache, CachedFramesGiveTheProjectionTheFilesGive) {
  struct Case {
    const char* name;
    std::vector<std::pair<testdata::Tag, std::string>> extra;
  };
  const Case cases[] = {
      {"CT", {{{0x0028, 0x1052}, "-1024"}, {{0x0028, 0x1053}, "1"}}},
      {"MONOCHROME1", {{{0x0028, 0x0004}, "MONOCHROME1"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    Stack stack;
    stack.slices = 4;
    stack.bitsStored = 12;
    stack.extra = c.extra;
    const auto paths = derived_test::WriteStack(dir_, stack, "c" + std::to_string(n++) + "_");
    auto source = derived_test::OpenSequence(paths);
    zut_ImageBuffer buffer;
    buffer.EnsureScratchBuffer();
    zut_ImageBufferCache cache(&buffer);
    for (int32_t frame = 1; frame <= stack.slices; ++frame) {
      ASSERT_EQ(source->SetCurrentFrame(frame), stack.slices);
      zut_QTViewerDoc doc;
      doc.SetPictureCache(&cache);
      ASSERT_EQ(doc.SetSequence(source.get()), media::noErr) << c.name;
      ASSERT_EQ(doc.RenderFrame(), media::noErr) << c.name;
    }
    ASSERT_EQ(buffer.entryCount(), size_t(stack.slices)) << c.name;
    const auto decoded = ProjectionSamples(source.get(), stack.slices, nullptr);
    const auto cached = ProjectionSamples(source.get(), stack.slices, &buffer);
    ASSERT_FALSE(decoded.empty()) << c.name;
    EXPECT_EQ(cached, decoded) << c.name;
  }
}

// The frames of a stack as the viewer's documents put them into the cache.
void FillCache(dk_SequenceBase* source, int32_t frames, zut_ImageBufferCache* cache) {
  for (int32_t frame = 1; frame <= frames; ++frame) {
    ASSERT_EQ(source->SetCurrentFrame(frame), frames);
    zut_QTViewerDoc doc;
    doc.SetPictureCache(cache);
    ASSERT_EQ(doc.SetSequence(source), media::noErr);
    ASSERT_EQ(doc.RenderFrame(), media::noErr);
  }
}

std::vector<int32_t> ResliceSamples(dk_SequenceBase* source, int32_t slices, int32_t type,
                                    int32_t frame, zut_ImageBuffer* cache) {
  std::vector<int32_t> samples;
  dk_Sequence reslice;
  dk_ResliceVolume volume;
  if (CalculateMPRSeries(&reslice, source, type, 1, slices, &volume, cache) != 0) return samples;
  dk_FileSpec spec;
  dk_FrameInfo* record = reslice.GetFrameInfo(frame);
  if (record == nullptr || record->imageSource == nullptr ||
      record->imageSource->GetFileSpec(spec) != media::noErr)
    return samples;
  EXPECT_EQ(testdata::ReadStoredSamples(spec.Path(), samples), "");
  return samples;
}

// A reslice takes every slice from the cache as it is stored, decoding none, and reads each
// once: the reads count neither as uses nor as reads again, so two reslices of a series leave
// its cached files unmapped (a mapping would hold the series in memory a second time beside the
// volume) and its entries as old as they were.
TEST_F(DerivedFromFrameCache, ReslicesReadTheCachedFramesOnceWithoutHoldingThem) {
  Stack stack;
  stack.slices = 6;
  stack.bitsStored = 12;
  stack.extra = {{{0x0028, 0x1052}, "-1024"}, {{0x0028, 0x1053}, "1"}};
  auto source = derived_test::OpenSequence(derived_test::WriteStack(dir_, stack));
  zut_ImageBuffer buffer;
  buffer.EnsureScratchBuffer();
  zut_ImageBufferCache cache(&buffer);
  FillCache(source.get(), stack.slices, &cache);
  ASSERT_EQ(buffer.entryCount(), size_t(stack.slices));
  struct Seen {
    uint32_t reads, useStamp;
  };
  std::vector<Seen> before;
  for (const FrameCacheEntry* e : buffer.Entries()) before.push_back({e->reads, e->useStamp});

  const auto fromFiles = ResliceSamples(source.get(), stack.slices, kResliceY, 3, nullptr);
  ASSERT_FALSE(fromFiles.empty());
  const uint64_t decoded = dicom::DecodedFrameCount();
  for (int32_t type : {kResliceX, kResliceY}) {
    const auto fromCache = ResliceSamples(source.get(), stack.slices, type, 3, &buffer);
    if (type == kResliceY) EXPECT_EQ(fromCache, fromFiles);
  }
  // The middle frame is decoded once a reslice for its value shift, no slice for the volume.
  EXPECT_EQ(dicom::DecodedFrameCount() - decoded, 2u);
  const auto after = buffer.Entries();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i]->reads, before[i].reads) << i;
    EXPECT_EQ(after[i]->useStamp, before[i].useStamp) << i;
    EXPECT_EQ(after[i]->spool->rowsView, nullptr) << i;
  }
}

}  // namespace
