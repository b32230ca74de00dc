// Frames of one multi-frame file decoded one after another through a single decompress
// sequence, as cine and the grid show them: the decompressor keeps its buffers and decoders
// from frame to frame, frames larger than the first come through whole, and a grey destination
// of the frame's own format is written directly. Every frame must equal what DCMTK (OpenJPEG for
// JPEG 2000) reads back from the same file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "components/DicomFrameTable.h"
#include "components/DicomImageDescription.h"
#include "components/DicomPixelInfo.h"
#include "decompressor_test_support.h"
#include "media/GWorld.h"
#include "media/ImageCompression.h"
#include "media/PixMap.h"
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

struct Case {
  testdata::Syntax syntax;
  uint16_t bitsAllocated;
};

// The delivered value of every pixel of frame `f` (from 1) decoded through `sequence`.
std::vector<int32_t> DrawFrame(media::ComponentInstance parser, media::ImageSequence sequence,
                               media::GWorldPtr world, int32_t f, bool wide, media::OSErr* err) {
  dicom::FrameLocation where;
  *err = dicom::ReadFrameLocation(parser, f, &where);
  std::vector<uint8_t> bytes(static_cast<size_t>(where.size));
  if (*err == media::noErr)
    *err = dicom::DicomParserReadSource(parser, bytes.data(), where.position, where.size);
  if (*err == media::noErr)
    *err = media::DecompressSequenceFrameS(sequence, bytes.data(), int64_t(bytes.size()), 0,
                                           nullptr, nullptr);
  std::vector<int32_t> out;
  if (*err != media::noErr) return out;
  media::PixMapHandle pm = media::GetGWorldPixMap(world);
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
  const int64_t rowBytes = media::GetPixRowBytes(pm);
  const media::Rect& b = pm->bounds;
  for (int y = 0; y < b.bottom - b.top; ++y)
    for (int x = 0; x < b.right - b.left; ++x) {
      const uint8_t* p = base + y * rowBytes + (wide ? 2 * x : x);
      out.push_back(wide ? p[0] << 8 | p[1] : p[0]);
    }
  return out;
}

TEST(DicomDecodeSequence, EveryFrameThroughOneSequenceMatchesTheReference) {
  decomptest::DecompressorInstance dec;
  ASSERT_NE(dec.ci, nullptr);
  ASSERT_EQ(dec.SetFlags(0), media::noErr);  // stored values as they are: no transform, no window
  testdata::TempDir dir;
  const Case cases[] = {{testdata::Syntax::Rle, 16},
                        {testdata::Syntax::JpegLosslessSV1, 16},
                        {testdata::Syntax::Jpeg2000Lossless, 16},
                        {testdata::Syntax::ExplicitLittle, 16},
                        {testdata::Syntax::Rle, 8},
                        {testdata::Syntax::JpegLosslessSV1, 8},
                        {testdata::Syntax::Jpeg2000Lossless, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(testdata::SyntaxName(c.syntax)) + " " +
                 std::to_string(c.bitsAllocated));
    const bool wide = c.bitsAllocated == 16;
    testdata::ImageSpec spec;
    spec.rows = 24;
    spec.columns = 30;
    spec.frames = 4;
    spec.bitsAllocated = c.bitsAllocated;
    spec.bitsStored = wide ? 12 : 8;
    spec.highBit = spec.bitsStored - 1;
    const std::string native = dir.file("native.dcm");
    ASSERT_EQ(testdata::WriteDicom(native, spec), "");
    std::string path = native;
    if (c.syntax != testdata::Syntax::ExplicitLittle) {
      path = dir.file("coded.dcm");
      ASSERT_EQ(testdata::ConvertTransferSyntax(native, path, c.syntax), "");
    }
    std::vector<int32_t> reference;
    ASSERT_EQ(testdata::ReadStoredSamples(path, reference), "");
    const size_t frameSamples = size_t(spec.rows) * spec.columns;
    ASSERT_EQ(reference.size(), frameSamples * spec.frames);

    parsertest::Parser parser;
    ASSERT_EQ(parser.OpenFile(path), media::noErr);
    dicom::DicomPixelInfo info;
    ASSERT_EQ(dicom::BuildDicomPixelInfo(0, nullptr, 2, parser.ci(), &info), media::noErr);
    media::ImageDescriptionHandle desc = nullptr;
    ASSERT_EQ(dicom::BuildDicomImageDescription(0, parser.ci(), &info, &desc, nullptr),
              media::noErr);
    media::DisposeHandle(info.fragmentInfo);
    media::GWorldPtr world = nullptr;
    const media::Rect bounds{0, 0, int16_t(spec.rows), int16_t(spec.columns)};
    ASSERT_EQ(media::QTNewGWorld(&world, wide ? dicom::kGrey16PixelFormat : 40, &bounds, nullptr,
                                 nullptr, 0),
              media::noErr);
    (void)media::LockPixels(media::GetGWorldPixMap(world));
    media::ImageSequence sequence = 0;
    ASSERT_EQ(
        media::DecompressSequenceBegin(&sequence, desc, world, nullptr, nullptr, nullptr,
                                       media::srcCopy, nullptr, 0, media::codecMaxQuality, dec.ci),
        media::noErr);
    // Each frame once, then two again out of order.
    for (int32_t f : {1, 2, 3, 4, 3, 1}) {
      SCOPED_TRACE(f);
      media::OSErr err = media::noErr;
      const std::vector<int32_t> got = DrawFrame(parser.ci(), sequence, world, f, wide, &err);
      ASSERT_EQ(err, media::noErr);
      std::vector<int32_t> expected(reference.begin() + (f - 1) * frameSamples,
                                    reference.begin() + f * frameSamples);
      // 8-bit grey pixel maps hold 255 for black.
      if (!wide)
        for (int32_t& v : expected) v = 255 - v;
      EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(media::CDSequenceEnd(sequence), media::noErr);
    media::DisposeGWorld(world);
    media::DisposeImageDescription(desc);
  }
}

}  // namespace
