// Image descriptions built from DICOM files, and frames decoded through them by the
// decompressor, against DCMTK.

#include "components/DicomImageDescription.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "components/DicomDecompressor.h"
#include "components/DicomGreyPaths.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "media/PixMap.h"
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

std::vector<uint8_t> ExtensionBytes(media::ImageDescriptionHandle desc, media::FourCC type) {
  media::Handle h = nullptr;
  if (media::GetImageDescriptionExtension(desc, &h, type, 1) != media::noErr) return {};
  std::vector<uint8_t> out(*h, *h + media::GetHandleSize(h));
  media::DisposeHandle(h);
  return out;
}

media::ComponentInstance OpenDecompressor() {
  media::RegisterBuiltInComponents();
  static media::Component c = dicom::RegisterDicomDecompressor();
  media::Component found = c;
  if (found == nullptr) {
    media::ComponentDescription d{media::decompressorComponentType, 'DICM', 'OST ', 0, 0};
    found = media::FindNextComponent(nullptr, d);
  }
  return found != nullptr ? media::OpenComponent(found) : nullptr;
}

struct DescriptionCase {
  const char* name;
  uint16_t bitsAllocated, bitsStored;
  bool window;
  int16_t depth, clutID;
  std::vector<uint8_t> cspc;
  std::vector<uint8_t> dvpa;
};

TEST(DicomImageDescriptionTest, DepthColourTableAndExtensions) {
  const std::vector<uint8_t> noPresets(12, 0);
  const std::vector<uint8_t> onePreset = {0, 0, 0, 1, 0x42, 0x20, 0, 0, 0x43, 0xC8, 0, 0};
  const DescriptionCase cases[] = {
      {"16-bit", 16, 16, false, 40, -1, {'b', '1', '6', 'g'}, noPresets},
      {"12-bit in 16", 16, 12, false, 40, -1, {'b', '1', '6', 'g'}, noPresets},
      {"8-bit", 8, 8, false, 40, 40, {}, noPresets},
      {"window 40/400", 16, 12, true, 40, -1, {'b', '1', '6', 'g'}, onePreset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::ImageSpec spec;
    spec.rows = 3;
    spec.columns = 5;
    spec.bitsAllocated = c.bitsAllocated;
    spec.bitsStored = c.bitsStored;
    spec.highBit = c.bitsStored - 1;
    if (c.window) {
      spec.windowCenter = 40;
      spec.windowWidth = 400;
    }
    testdata::TempDir dir;
    ASSERT_EQ(testdata::WriteDicom(dir.file("a.dcm"), spec), "");
    parsertest::Parser parser;
    ASSERT_EQ(parser.OpenFile(dir.file("a.dcm")), media::noErr);
    dicom::DicomPixelInfo info;
    ASSERT_EQ(dicom::BuildDicomPixelInfo(0, nullptr, 2, parser.ci(), &info), media::noErr);
    media::ImageDescriptionHandle desc = nullptr;
    bool passThrough = true;
    ASSERT_EQ(dicom::BuildDicomImageDescription(0, parser.ci(), &info, &desc, &passThrough),
              media::noErr);
    EXPECT_FALSE(passThrough);
    EXPECT_EQ(desc->cType, static_cast<media::FourCC>('DICM'));
    EXPECT_EQ(desc->vendor, static_cast<media::FourCC>('OST '));
    EXPECT_EQ(desc->width, 5);
    EXPECT_EQ(desc->height, 3);
    EXPECT_EQ(desc->depth, c.depth);
    EXPECT_EQ(desc->clutID, c.clutID);
    EXPECT_EQ(desc->dataSize, 15 * (c.bitsAllocated / 8));
    EXPECT_EQ(ExtensionBytes(desc, 'cspc'), c.cspc);
    EXPECT_EQ(ExtensionBytes(desc, 'DVPA'), c.dvpa);
    const auto dmex = ExtensionBytes(desc, 'dmex');
    ASSERT_EQ(dmex.size(), 116u);
    EXPECT_EQ(dmex[87], c.window ? 1 : 0);  // windowValid
    // 'dmex' is the last extension.
    int32_t count = 0;
    media::CountImageDescriptionExtensionType(desc, 0, &count);
    media::FourCC type = 0, last = 0;
    while (media::GetNextImageDescriptionExtensionType(desc, &type) == media::noErr && type != 0)
      last = type;
    EXPECT_EQ(last, static_cast<media::FourCC>('dmex'));
    media::DisposeImageDescription(desc);
  }
}

// Built description, frame data from the parser, the decompressor through the media layer:
// the delivered 'b16g' values are DCMTK's stored values (unsigned, no transform).
TEST(DicomImageDescriptionTest, DecompressorDeliversDcmtkStoredValues) {
  for (testdata::Syntax syntax : {testdata::Syntax::ExplicitLittle, testdata::Syntax::ExplicitBig,
                                  testdata::Syntax::ImplicitLittle}) {
    SCOPED_TRACE(testdata::SyntaxName(syntax));
    testdata::ImageSpec spec;
    spec.rows = 7;
    spec.columns = 9;
    spec.bitsAllocated = 16;
    spec.bitsStored = 12;
    spec.highBit = 11;
    spec.frames = 2;
    testdata::TempDir dir;
    ASSERT_EQ(testdata::WriteDicom(dir.file("a.dcm"), spec, syntax), "");
    std::vector<int32_t> expected;
    ASSERT_EQ(testdata::ReadStoredSamples(dir.file("a.dcm"), expected), "");
    parsertest::Parser parser;
    ASSERT_EQ(parser.OpenFile(dir.file("a.dcm")), media::noErr);
    media::ComponentInstance ci = OpenDecompressor();
    ASSERT_NE(ci, nullptr);
    ASSERT_EQ(
        media::CallComponentFunction(ci, dicom::kDecompressorSetFlagsSelect,
                                     uint32_t{dicom::kOptionModality | dicom::kOptionStatistics}),
        0);
    for (int32_t frame = 0; frame < 2; ++frame) {
      dicom::DicomPixelInfo info;
      ASSERT_EQ(dicom::BuildDicomPixelInfo(frame, nullptr, 2, parser.ci(), &info), media::noErr);
      media::ImageDescriptionHandle desc = nullptr;
      ASSERT_EQ(dicom::BuildDicomImageDescription(frame, parser.ci(), &info, &desc, nullptr),
                media::noErr);
      std::vector<uint8_t> data;
      ASSERT_EQ(dicom::ReadFrameData(parser.ci(), frame, &data), media::noErr);
      media::Rect r{0, 0, 7, 9};
      media::PixMapHandle dst = nullptr;
      ASSERT_EQ(media::NewPixMapForFormat(&dst, 'b16g', &r, nullptr), media::noErr);
      ASSERT_EQ(
          media::FDecompressImage(data.data(), static_cast<int64_t>(data.size()), desc, dst,
                                  nullptr, nullptr, 0, nullptr, media::codecNormalQuality, ci),
          media::noErr);
      media::LockPixels(dst);
      const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(dst));
      const int32_t rb = media::GetPixRowBytes(dst);
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
          ASSERT_EQ((base[y * rb + 2 * x] << 8) | base[y * rb + 2 * x + 1],
                    expected[size_t(frame) * 63 + y * 9 + x])
              << "frame " << frame << " at " << x << "," << y;
      media::DisposePixMap(dst);
      media::DisposeImageDescription(desc);
    }
    media::CloseComponent(ci);
  }
}

// A Modality LUT Sequence becomes 'DMLT' (host-order entries, big-endian header) and the
// decompressor maps through it, clamping below the first and above the last entry.
TEST(DicomImageDescriptionTest, ModalityLutSequence) {
  parsertest::DicomBytes b;
  b.Preamble().Meta("1.2.840.10008.1.2.1");
  b.Str(0x0008, 0x0060, "CS", "CT");
  b.US(0x0028, 0x0002, 1).Str(0x0028, 0x0004, "CS", "MONOCHROME2");
  b.US(0x0028, 0x0010, 1).US(0x0028, 0x0011, 4);
  b.US(0x0028, 0x0100, 16).US(0x0028, 0x0101, 16).US(0x0028, 0x0102, 15).US(0x0028, 0x0103, 0);
  b.Header(0x0028, 0x3000, "SQ", 0xFFFFFFFF).Item();
  b.Header(0x0028, 0x3002, "US", 6);
  b.U16(3);
  b.U16(100);
  b.U16(16);
  b.Elem(0x0028, 0x3006, "OW", {7, 0, 8, 0, 0x09, 0x01});
  b.ItemEnd().SeqEnd();
  b.Elem(0x7FE0, 0x0010, "OW", {99, 0, 100, 0, 102, 0, 0xF4, 0x01});
  parsertest::Parser parser;
  ASSERT_EQ(parser.OpenBytes(b.bytes), media::noErr);
  dicom::DicomPixelInfo info;
  ASSERT_EQ(dicom::BuildDicomPixelInfo(0, nullptr, 2, parser.ci(), &info), media::noErr);
  media::ImageDescriptionHandle desc = nullptr;
  ASSERT_EQ(dicom::BuildDicomImageDescription(0, parser.ci(), &info, &desc, nullptr), media::noErr);
  EXPECT_EQ(info.rescaleKind, 2);
  const auto dmlt = ExtensionBytes(desc, 'DMLT');
  ASSERT_EQ(dmlt.size(), 28u + 6u);
  EXPECT_EQ(std::vector<uint8_t>(dmlt.begin(), dmlt.begin() + 20),
            (std::vector<uint8_t>{0, 0, 0, 6, 0, 0, 0, 3, 0, 0, 0, 100, 0, 0, 0, 16, 0, 0, 0, 0}));
  media::ComponentInstance ci = OpenDecompressor();
  ASSERT_NE(ci, nullptr);
  ASSERT_EQ(media::CallComponentFunction(ci, dicom::kDecompressorSetFlagsSelect,
                                         uint32_t{dicom::kOptionModality}),
            0);
  std::vector<uint8_t> data;
  ASSERT_EQ(dicom::ReadFrameData(parser.ci(), 0, &data), media::noErr);
  media::Rect r{0, 0, 1, 4};
  media::PixMapHandle dst = nullptr;
  ASSERT_EQ(media::NewPixMapForFormat(&dst, 'b16g', &r, nullptr), media::noErr);
  ASSERT_EQ(media::FDecompressImage(data.data(), static_cast<int64_t>(data.size()), desc, dst,
                                    nullptr, nullptr, 0, nullptr, media::codecNormalQuality, ci),
            media::noErr);
  media::LockPixels(dst);
  const auto* p = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(dst));
  EXPECT_EQ(std::vector<uint8_t>(p, p + 8), (std::vector<uint8_t>{0, 7, 0, 7, 1, 9, 1, 9}));
  media::DisposePixMap(dst);
  media::DisposeImageDescription(desc);
  media::CloseComponent(ci);
}

}  // namespace
