#include "components/DicomCompressedReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec_test_support.h"
#include "components/DicomDecompressor.h"
#include "components/DicomPixelInfo.h"
#include "components/DicomVR.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "media/PixMap.h"
#include "tests/support/dicom_fixtures.h"

namespace {

// Fragments laid out as in the file from the first fragment's value on.
std::vector<uint8_t> Layout(const std::vector<std::vector<uint8_t>>& fragments, bool big = false) {
  std::vector<uint8_t> bytes = fragments[0];
  for (size_t i = 1; i < fragments.size(); ++i) {
    const uint32_t len = uint32_t(fragments[i].size());
    const uint8_t little[8] = {0xFE,
                               0xFF,
                               0x00,
                               0xE0,
                               uint8_t(len),
                               uint8_t(len >> 8),
                               uint8_t(len >> 16),
                               uint8_t(len >> 24)};
    const uint8_t bigItem[8] = {
        0xFF,        0xFE, 0xE0, 0x00, uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8),
        uint8_t(len)};
    bytes.insert(bytes.end(), big ? bigItem : little, (big ? bigItem : little) + 8);
    bytes.insert(bytes.end(), fragments[i].begin(), fragments[i].end());
  }
  return bytes;
}

TEST(DicomCompressedReader, AFrameInThreeFragmentsIsGatheredAndDecodes) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 40;
  spec.columns = 40;
  const std::string in = dir.file("in.dcm"), out = dir.file("ll.dcm");
  ASSERT_EQ(testdata::WriteDicom(in, spec), "");
  ASSERT_EQ(testdata::ConvertTransferSyntax(in, out, testdata::Syntax::JpegLosslessSV1), "");
  testdata::EncapsulatedPixelData enc;
  ASSERT_EQ(testdata::ReadEncapsulated(out, enc), "");
  std::vector<std::vector<uint8_t>> frames;
  ASSERT_EQ(codectest::FrameBytes(enc, 1, &frames), "");
  const std::vector<uint8_t>& whole = frames[0];
  const size_t a = whole.size() / 3, b = 2 * whole.size() / 3;
  const std::vector<std::vector<uint8_t>> three = {{whole.begin(), whole.begin() + a},
                                                   {whole.begin() + a, whole.begin() + b},
                                                   {whole.begin() + b, whole.end()}};
  for (bool big : {false, true}) {
    const auto bytes = Layout(three, big);
    std::vector<uint8_t> gathered;
    ASSERT_EQ(
        dicom::GatherFrameFragments(bytes.data(), bytes.size(), 3, uint32_t(a), big, &gathered), 0);
    EXPECT_EQ(gathered, whole);
  }
  // The gathered frame decodes to the original.
  const auto bytes = Layout(three);
  std::vector<uint8_t> gathered;
  ASSERT_EQ(
      dicom::GatherFrameFragments(bytes.data(), bytes.size(), 3, uint32_t(a), false, &gathered), 0);
  dicom::JpegRequest req;
  req.rowBytes = 80;
  req.bitsStored = 12;
  std::vector<uint8_t> dst(80 * 40);
  ASSERT_EQ(
      dicom::DecodeJpegFrame(req, gathered.data(), gathered.size(), 40, 40, dst.data(), dst.size()),
      0);
  const auto original = testdata::PatternSamples(spec);
  for (size_t i = 0; i < original.size(); ++i) {
    uint16_t v;
    std::memcpy(&v, &dst[2 * i], 2);
    ASSERT_EQ(v, original[i]) << i;
  }
}

TEST(DicomCompressedReader, FragmentsWrittenByDcmtkAreJoined) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 64;
  spec.columns = 64;
  spec.bitsStored = 16;
  spec.highBit = 15;
  const std::string in = dir.file("in.dcm"), out = dir.file("ll.dcm");
  ASSERT_EQ(testdata::WriteDicom(in, spec), "");
  testdata::ConvertOptions opt;
  opt.fragmentSizeKB = 1;
  ASSERT_EQ(testdata::ConvertTransferSyntax(in, out, testdata::Syntax::JpegLosslessSV1, opt), "");
  testdata::EncapsulatedPixelData enc;
  ASSERT_EQ(testdata::ReadEncapsulated(out, enc), "");
  ASSERT_GE(enc.fragments.size(), 3u);
  const auto bytes = Layout(enc.fragments);
  std::vector<uint8_t> gathered;
  ASSERT_EQ(dicom::GatherFrameFragments(bytes.data(), bytes.size(), uint32_t(enc.fragments.size()),
                                        uint32_t(enc.fragments[0].size()), false, &gathered),
            0);
  codectest::ExpectMatchesOracle(out, 0);
  std::vector<uint8_t> joined;
  for (const auto& f : enc.fragments) joined.insert(joined.end(), f.begin(), f.end());
  EXPECT_EQ(gathered, joined);
}

TEST(DicomCompressedReader, BadFragmentHeadersAreRefused) {
  const std::vector<std::vector<uint8_t>> frags = {{1, 2, 3}, {4, 5}, {6}};
  const auto good = Layout(frags);
  std::vector<uint8_t> out;
  ASSERT_EQ(dicom::GatherFrameFragments(good.data(), good.size(), 3, 3, false, &out), 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t fragments, first;
  };
  auto longLength = good;
  longLength[3 + 4] = 0xFF;  // second fragment's length → 255
  auto notItem = good;
  notItem[3] = 0x00;
  const Case cases[] = {
      {"length past the end", longLength, 3, 3},
      {"not an item", notItem, 3, 3},
      {"more fragments than there are", good, 4, 3},
      {"first fragment longer than the data", good, 3, 100},
      {"no fragments", good, 0, 3},
      {"cut inside an item header", {good.begin(), good.begin() + 6}, 2, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dicom::GatherFrameFragments(c.bytes.data(), c.bytes.size(), c.fragments, c.first,
                                          false, &out),
              dicom::kDicomBadData)
        << c.name;
  }
}

// Compressed grey frames through the decompressor component: the same pixels as the native
// frame they were made from.
struct Decompressor {
  media::ComponentInstance ci = nullptr;
  Decompressor() {
    media::RegisterBuiltInComponents();
    static media::Component c = dicom::RegisterDicomDecompressor();
    media::Component found = c;
    if (found == nullptr) {
      media::ComponentDescription d{media::decompressorComponentType, 'DICM', 'OST ', 0, 0};
      found = media::FindNextComponent(nullptr, d);
    }
    if (found != nullptr) ci = media::OpenComponent(found);
  }
  ~Decompressor() {
    if (ci != nullptr) media::CloseComponent(ci);
  }
};

// Decodes one frame of `codecClass` into 'b16g' and returns the big-endian values.
media::OSErr DecodeThroughDecompressor(media::ComponentInstance ci, const testdata::ImageSpec& spec,
                                       int32_t codecClass, const std::vector<uint8_t>& data,
                                       const uint32_t* fragments, std::vector<uint16_t>* out) {
  dicom::DicomPixelInfo p;
  p.rows = spec.rows;
  p.columns = spec.columns;
  p.bitsAllocated = 16;
  p.bitsStored = spec.bitsStored;
  p.highBit = spec.highBit;
  p.bytesPerSample = 2;
  p.pixelRepresentation = 0;
  p.photometric = dicom::kMonochrome2;
  p.codecClass = codecClass;
  media::ImageDescriptionHandle desc = nullptr;
  media::NewImageDescription(&desc);
  desc->cType = 'DICM';
  desc->vendor = 'OST ';
  desc->width = spec.columns;
  desc->height = spec.rows;
  desc->depth = 40;
  desc->clutID = -1;
  desc->dataSize = static_cast<int32_t>(data.size());
  const uint8_t cspc[4] = {'b', '1', '6', 'g'};
  media::AddImageDescriptionExtension(desc, cspc, 4, 'cspc');
  dicom::SerializeDicomPixelInfo(&p, desc);
  if (fragments != nullptr) {
    const uint8_t dcfr[8] = {uint8_t(fragments[0] >> 24), uint8_t(fragments[0] >> 16),
                             uint8_t(fragments[0] >> 8),  uint8_t(fragments[0]),
                             uint8_t(fragments[1] >> 24), uint8_t(fragments[1] >> 16),
                             uint8_t(fragments[1] >> 8),  uint8_t(fragments[1])};
    media::AddImageDescriptionExtension(desc, dcfr, 8, 'DCFR');
  }
  media::CallComponentFunction(ci, dicom::kDecompressorSetFlagsSelect,
                               uint32_t{dicom::kOptionModality | dicom::kOptionStatistics});
  media::Rect r{0, 0, int16_t(spec.rows), int16_t(spec.columns)};
  media::PixMapHandle dst = nullptr;
  media::OSErr err = media::NewPixMapForFormat(&dst, 'b16g', &r, nullptr);
  if (err == media::noErr)
    err = media::FDecompressImage(data.data(), 0, desc, dst, nullptr, nullptr, 0, nullptr,
                                  media::codecNormalQuality, ci);
  out->clear();
  if (err == media::noErr) {
    media::LockPixels(dst);
    const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(dst));
    const int32_t rb = media::GetPixRowBytes(dst);
    for (int y = 0; y < spec.rows; ++y)
      for (int x = 0; x < spec.columns; ++x)
        out->push_back(uint16_t(base[y * rb + 2 * x] << 8 | base[y * rb + 2 * x + 1]));
  }
  if (dst != nullptr) media::DisposePixMap(dst);
  media::DisposeImageDescription(desc);
  return err;
}

TEST(DicomCompressedReader, CompressedGreyFramesDecodeThroughTheDecompressor) {
  Decompressor dec;
  ASSERT_NE(dec.ci, nullptr);
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 24;
  spec.columns = 30;
  std::vector<uint8_t> native;
  for (int32_t v : testdata::PatternSamples(spec)) {
    native.push_back(uint8_t(v));
    native.push_back(uint8_t(v >> 8));
  }
  std::vector<uint16_t> expected;
  ASSERT_EQ(
      DecodeThroughDecompressor(dec.ci, spec, dicom::kCodecNative, native, nullptr, &expected), 0);
  const std::string in = dir.file("in.dcm");
  ASSERT_EQ(testdata::WriteDicom(in, spec), "");
  struct Case {
    testdata::Syntax syntax;
    int32_t codecClass;
  };
  for (const Case c : {Case{testdata::Syntax::JpegLosslessSV1, dicom::kCodecJpegLosslessSV1},
                       Case{testdata::Syntax::JpegLossless, dicom::kCodecJpegLossless},
                       Case{testdata::Syntax::Rle, dicom::kCodecRle},
                       Case{testdata::Syntax::Jpeg2000Lossless, dicom::kCodecJpeg2000Lossless}}) {
    SCOPED_TRACE(testdata::SyntaxName(c.syntax));
    const std::string out = dir.file("c.dcm");
    ASSERT_EQ(testdata::ConvertTransferSyntax(in, out, c.syntax), "");
    testdata::EncapsulatedPixelData enc;
    ASSERT_EQ(testdata::ReadEncapsulated(out, enc), "");
    std::vector<std::vector<uint8_t>> frames;
    ASSERT_EQ(codectest::FrameBytes(enc, 1, &frames), "");
    std::vector<uint16_t> actual;
    ASSERT_EQ(DecodeThroughDecompressor(dec.ci, spec, c.codecClass, frames[0], nullptr, &actual),
              0);
    EXPECT_EQ(actual, expected);
    // The same frame in three fragments, gathered by the decompressor.
    const auto& whole = frames[0];
    const size_t a = whole.size() / 3, b = 2 * whole.size() / 3;
    const auto laid = Layout({{whole.begin(), whole.begin() + a},
                              {whole.begin() + a, whole.begin() + b},
                              {whole.begin() + b, whole.end()}});
    const uint32_t fr[2] = {3, uint32_t(a)};
    ASSERT_EQ(DecodeThroughDecompressor(dec.ci, spec, c.codecClass, laid, fr, &actual), 0);
    EXPECT_EQ(actual, expected);
    // A JPEG or JPEG 2000 stream for a larger frame is refused (RLE segments carry no size:
    // each simply stops when the frame is full).
    if (c.codecClass == dicom::kCodecRle) continue;
    testdata::ImageSpec smaller = spec;
    smaller.columns = 20;
    EXPECT_NE(DecodeThroughDecompressor(dec.ci, smaller, c.codecClass, frames[0], nullptr, &actual),
              0);
  }
}

}  // namespace
