// A projection read through the frame cache that the viewer's documents filled is the one the
// files decode to: the cached frames hold the same values as a frame decoded on its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/zut_ImageBufferCache.h"
#include "documents/zut_QTViewerDoc.h"
#include "imaging/dk_ProjectionEngine.h"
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

}  // namespace
