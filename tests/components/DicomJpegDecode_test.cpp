#include "components/DicomJpegDecode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec_test_support.h"
#include "components/DicomVR.h"
#include "tests/support/dicom_fixtures.h"

namespace {

class PydicomJpeg : public testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(PydicomJpeg, DecodesAsDcmtkDoes) {
  const std::string path = testdata::PydicomFile(GetParam().first);
  if (path.empty()) GTEST_SKIP() << "pydicom test files not installed";
  codectest::ExpectMatchesOracle(path, GetParam().second);
}

// Lossless files bit-exact; lossy ones within one step of the library's rounding.
INSTANTIATE_TEST_SUITE_P(
    Files, PydicomJpeg,
    testing::Values(std::pair{"SC_rgb_jpeg_app14_dcmd.dcm", 1},
                    std::pair{"SC_rgb_jpeg_gdcm.dcm", 1}, std::pair{"SC_rgb_jpeg_dcmtk.dcm", 1},
                    std::pair{"SC_rgb_jpeg_lossy_gdcm.dcm", 1},
                    std::pair{"SC_rgb_small_odd_jpeg.dcm", 1}, std::pair{"JPEG-lossy.dcm", 1},
                    std::pair{"JPGExtended.dcm", 1}, std::pair{"SC_jpeg_no_color_transform.dcm", 1},
                    std::pair{"SC_jpeg_no_color_transform_2.dcm", 1}));

testdata::ImageSpec Grey(uint16_t bitsAllocated, uint16_t bitsStored) {
  testdata::ImageSpec spec;
  spec.rows = 19;
  spec.columns = 23;
  spec.bitsAllocated = bitsAllocated;
  spec.bitsStored = bitsStored;
  spec.highBit = bitsStored - 1;
  return spec;
}

std::vector<uint16_t> DecodeGrey16(const std::vector<uint8_t>& bytes, uint32_t w, uint32_t h,
                                   media::OSErr* err) {
  dicom::JpegRequest req;
  req.rowBytes = 2 * size_t(w);
  req.bitsStored = 16;
  std::vector<uint8_t> out(req.rowBytes * h);
  *err = dicom::DecodeJpegFrame(req, bytes.data(), bytes.size(), w, h, out.data(), out.size());
  std::vector<uint16_t> v(size_t(w) * h);
  std::memcpy(v.data(), out.data(), out.size());
  return v;
}

TEST(DicomJpegDecode, TwelveBitLosslessIsBitExactForEveryPredictor) {
  testdata::TempDir dir;
  const auto spec = Grey(16, 12);
  const std::string native = dir.file("native.dcm");
  ASSERT_EQ(testdata::WriteDicom(native, spec), "");
  const std::vector<int32_t> original = testdata::PatternSamples(spec);
  for (int predictor = 1; predictor <= 7; ++predictor) {
    for (bool p12 : {false, true}) {
      SCOPED_TRACE(testing::Message() << "predictor " << predictor << " P12 " << p12);
      testdata::ConvertOptions opt;
      opt.predictor = predictor;
      opt.keepPrecision12 = p12;
      const std::string out = dir.file("ll.dcm");
      ASSERT_EQ(testdata::ConvertTransferSyntax(native, out, testdata::Syntax::JpegLossless, opt),
                "");
      testdata::EncapsulatedPixelData enc;
      ASSERT_EQ(testdata::ReadEncapsulated(out, enc), "");
      std::vector<std::vector<uint8_t>> frames;
      ASSERT_EQ(codectest::FrameBytes(enc, 1, &frames), "");
      media::OSErr err;
      const auto values = DecodeGrey16(frames[0], spec.columns, spec.rows, &err);
      ASSERT_EQ(err, 0);
      for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(int32_t(values[i]), original[i]) << i;
    }
  }
}

TEST(DicomJpegDecode, GeneratedFilesMatchDcmtk) {
  testdata::TempDir dir;
  struct Case {
    testdata::Syntax syntax;
    uint16_t bits, stored, spp;
    int tolerance;
  };
  const Case cases[] = {
      {testdata::Syntax::JpegLosslessSV1, 16, 16, 1, 0},
      {testdata::Syntax::JpegLosslessSV1, 8, 8, 1, 0},
      {testdata::Syntax::JpegLosslessSV1, 8, 8, 3, 0},
      {testdata::Syntax::JpegBaseline, 8, 8, 1, 1},
      {testdata::Syntax::JpegBaseline, 8, 8, 3, 1},
      {testdata::Syntax::JpegExtended, 16, 12, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << testdata::SyntaxName(c.syntax) << " " << c.stored << " spp " << c.spp);
    auto spec = Grey(c.bits, c.stored);
    spec.samplesPerPixel = c.spp;
    if (c.spp == 3) spec.photometric = "RGB";
    spec.frames = 2;
    const std::string in = dir.file("in.dcm"), out = dir.file("out.dcm");
    ASSERT_EQ(testdata::WriteDicom(in, spec), "");
    ASSERT_EQ(testdata::ConvertTransferSyntax(in, out, c.syntax), "");
    codectest::ExpectMatchesOracle(out, c.tolerance);
  }
}

// A 16-bit lossless stream of `spec`, one fragment.
std::vector<uint8_t> LosslessStream(testdata::TempDir& dir, const testdata::ImageSpec& spec) {
  const std::string in = dir.file("s.dcm"), out = dir.file("s_ll.dcm");
  EXPECT_EQ(testdata::WriteDicom(in, spec), "");
  EXPECT_EQ(testdata::ConvertTransferSyntax(in, out, testdata::Syntax::JpegLosslessSV1), "");
  testdata::EncapsulatedPixelData enc;
  EXPECT_EQ(testdata::ReadEncapsulated(out, enc), "");
  std::vector<std::vector<uint8_t>> frames;
  EXPECT_EQ(codectest::FrameBytes(enc, 1, &frames), "");
  return frames.empty() ? std::vector<uint8_t>{} : frames[0];
}

TEST(DicomJpegDecode, HostileStreamsAreRefusedWithoutWritingPastTheFrame) {
  testdata::TempDir dir;
  const auto spec = Grey(16, 16);
  const std::vector<uint8_t> good = LosslessStream(dir, spec);
  ASSERT_GT(good.size(), 200u);
  media::OSErr err;
  DecodeGrey16(good, spec.columns, spec.rows, &err);
  ASSERT_EQ(err, 0);

  // The frame is smaller than the stream's header says: refused before decoding.
  DecodeGrey16(good, spec.columns - 1, spec.rows, &err);
  EXPECT_EQ(err, dicom::kDicomBadData);
  DecodeGrey16(good, spec.columns, spec.rows - 5, &err);
  EXPECT_EQ(err, dicom::kDicomBadData);

  // Cut inside the headers: no frame header, or one without its component table.
  for (size_t cut : {size_t(1), size_t(3), size_t(10)}) {
    std::vector<uint8_t> t(good.begin(), good.begin() + cut);
    DecodeGrey16(t, spec.columns, spec.rows, &err);
    EXPECT_EQ(err, dicom::kDicomBadData) << cut;
  }
  // Cut inside the scan: still decoded, the missing end supplied, nothing written past the frame.
  std::vector<uint8_t> scanCut(good.begin(), good.begin() + good.size() * 2 / 3);
  DecodeGrey16(scanCut, spec.columns, spec.rows, &err);
  EXPECT_TRUE(err == 0 || err == dicom::kDicomBadData) << err;

  // Garbage after a valid header.
  std::vector<uint8_t> garbage = good;
  for (size_t i = garbage.size() / 2; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37);
  DecodeGrey16(garbage, spec.columns, spec.rows, &err);
  EXPECT_TRUE(err == 0 || err == dicom::kDicomBadData) << err;

  // A destination smaller than the frame.
  dicom::JpegRequest req;
  req.rowBytes = 2 * size_t(spec.columns);
  std::vector<uint8_t> small(req.rowBytes * spec.rows - 1);
  EXPECT_EQ(dicom::DecodeJpegFrame(req, good.data(), good.size(), spec.columns, spec.rows,
                                   small.data(), small.size()),
            media::paramErr);
}

TEST(DicomJpegDecode, FrameHeaderIsFoundBehindOtherSegments) {
  // SOI, APP0 (4 bytes of value), SOF3 of 12 bits, 5 × 7, one component.
  const std::vector<uint8_t> s = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 1,    2, 3, 4,    0xFF, 0xC3,
                                  0x00, 0x0B, 12,   0x00, 0x05, 0x00, 0x07, 1, 1, 0x11, 0x00};
  dicom::JpegFrameInfo info;
  ASSERT_EQ(dicom::ParseJpegFrameHeader(s.data(), s.size(), &info), 0);
  EXPECT_EQ(info.sofMarker, 0xC3);
  EXPECT_TRUE(info.lossless());
  EXPECT_EQ(info.precision, 12);
  EXPECT_EQ(info.height, 5);
  EXPECT_EQ(info.width, 7);
  EXPECT_EQ(info.components, 1);
  // A segment length running past the data.
  std::vector<uint8_t> bad = s;
  bad[5] = 0xF0;
  EXPECT_EQ(dicom::ParseJpegFrameHeader(bad.data(), bad.size(), &info), dicom::kDicomBadData);
}

TEST(DicomJpegDecode, RgbBaselineIntoArgbRows) {
  testdata::TempDir dir;
  testdata::ImageSpec spec = Grey(8, 8);
  spec.samplesPerPixel = 3;
  spec.photometric = "RGB";
  const std::string in = dir.file("in.dcm"), out = dir.file("out.dcm");
  ASSERT_EQ(testdata::WriteDicom(in, spec), "");
  ASSERT_EQ(testdata::ConvertTransferSyntax(in, out, testdata::Syntax::JpegBaseline), "");
  std::vector<int32_t> expected;
  testdata::ImageSpec stored;
  ASSERT_EQ(testdata::ReadStoredSamples(out, expected, &stored), "");
  expected = testdata::InterleavedSamples(expected, stored);
  testdata::EncapsulatedPixelData enc;
  ASSERT_EQ(testdata::ReadEncapsulated(out, enc), "");
  std::vector<std::vector<uint8_t>> frames;
  ASSERT_EQ(codectest::FrameBytes(enc, 1, &frames), "");
  dicom::JpegRequest req;
  req.colourKind =
      codectest::Photometric(out).rfind("YBR", 0) == 0 ? dicom::kJpegYCbCr : dicom::kJpegRgb;
  req.outputKind = dicom::kJpegArgbRows;
  req.rowBytes = 4 * size_t(spec.columns) + 8;  // padded rows
  std::vector<uint8_t> dst(req.rowBytes * spec.rows, 0x55);
  ASSERT_EQ(dicom::DecodeJpegFrame(req, frames[0].data(), frames[0].size(), spec.columns, spec.rows,
                                   dst.data(), dst.size()),
            0);
  for (uint32_t y = 0; y < spec.rows; ++y)
    for (uint32_t x = 0; x < spec.columns; ++x) {
      const uint8_t* px = &dst[y * req.rowBytes + 4 * x];
      const size_t i = (size_t(y) * spec.columns + x) * 3;
      ASSERT_EQ(px[0], 0xFF);
      ASSERT_NEAR(px[1], expected[i], 1);
      ASSERT_NEAR(px[2], expected[i + 1], 1);
      ASSERT_NEAR(px[3], expected[i + 2], 1);
    }
  EXPECT_EQ(dst[4 * spec.columns], 0x55);  // row padding untouched
}

}  // namespace
