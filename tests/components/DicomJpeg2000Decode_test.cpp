#include "components/DicomJpeg2000Decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec_test_support.h"
#include "components/DicomVR.h"
#include "tests/support/dicom_fixtures.h"

namespace {

class PydicomJ2k : public testing::TestWithParam<const char*> {};

// The oracle decodes with OpenJPEG as well: the values agree exactly, lossy or not.
TEST_P(PydicomJ2k, DecodesAsOpenJpegDoes) {
  const std::string path = testdata::PydicomFile(GetParam());
  if (path.empty()) GTEST_SKIP() << "pydicom test files not installed";
  codectest::ExpectMatchesOracle(path, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, PydicomJ2k,
                         testing::Values("JPEG2000.dcm", "MR_small_jp2klossless.dcm",
                                         "693_J2KI.dcm", "GDCMJ2K_TextGBR.dcm"));

std::vector<uint8_t> J2kStream(testdata::TempDir& dir, const testdata::ImageSpec& spec,
                               testdata::Syntax syntax) {
  const std::string in = dir.file("j_in.dcm"), out = dir.file("j_out.dcm");
  EXPECT_EQ(testdata::WriteDicom(in, spec), "");
  EXPECT_EQ(testdata::ConvertTransferSyntax(in, out, syntax), "");
  testdata::EncapsulatedPixelData enc;
  EXPECT_EQ(testdata::ReadEncapsulated(out, enc), "");
  std::vector<std::vector<uint8_t>> frames;
  EXPECT_EQ(codectest::FrameBytes(enc, spec.frames, &frames), "");
  return frames.empty() ? std::vector<uint8_t>{} : frames[0];
}

TEST(DicomJpeg2000Decode, LosslessGreyIsBitExactAndCopiesInto16BitRows) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 21;
  spec.columns = 17;
  const auto stream = J2kStream(dir, spec, testdata::Syntax::Jpeg2000Lossless);
  dicom::J2kImage image;
  ASSERT_EQ(dicom::DecodeJ2kFrame(stream.data(), stream.size(), 17, 21, 1, &image), 0);
  const auto original = testdata::PatternSamples(spec);
  ASSERT_EQ(image.samples, original);
  const size_t rowBytes = 2 * 17 + 6;
  std::vector<uint8_t> dst(rowBytes * 21);
  ASSERT_EQ(dicom::CopyJ2kGrey16(image, dst.data(), rowBytes, dst.size()), 0);
  uint16_t v;
  std::memcpy(&v, &dst[rowBytes * 3 + 2 * 5], 2);
  EXPECT_EQ(v, original[3 * 17 + 5]);
  // A 12-bit image is not for the 8-bit path.
  EXPECT_EQ(dicom::CopyJ2kGrey8(image, dst.data(), rowBytes, dst.size()), media::codecBadDataErr);
}

TEST(DicomJpeg2000Decode, StreamsThatDoNotFitTheFrameAreRefused) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 32;
  spec.columns = 32;
  const auto stream = J2kStream(dir, spec, testdata::Syntax::Jpeg2000Lossless);
  dicom::J2kImage image;
  // Header larger than the frame, another component count, truncations, garbage.
  EXPECT_EQ(dicom::DecodeJ2kFrame(stream.data(), stream.size(), 16, 32, 1, &image),
            media::codecBadDataErr);
  EXPECT_EQ(dicom::DecodeJ2kFrame(stream.data(), stream.size(), 32, 16, 1, &image),
            media::codecBadDataErr);
  EXPECT_EQ(dicom::DecodeJ2kFrame(stream.data(), stream.size(), 32, 32, 3, &image),
            media::codecBadDataErr);
  for (size_t cut : {size_t(2), size_t(20), size_t(60)}) {
    EXPECT_EQ(dicom::DecodeJ2kFrame(stream.data(), cut, 32, 32, 1, &image), media::codecBadDataErr)
        << cut;
  }
  std::vector<uint8_t> garbage(500, 0xA5);
  EXPECT_EQ(dicom::DecodeJ2kFrame(garbage.data(), garbage.size(), 32, 32, 1, &image),
            media::codecBadDataErr);
  // A stream cut in its tile data either decodes what it holds or is refused; no overread.
  std::vector<uint8_t> half(stream.begin(), stream.begin() + stream.size() / 2);
  const media::OSErr err = dicom::DecodeJ2kFrame(half.data(), half.size(), 32, 32, 1, &image);
  EXPECT_TRUE(err == 0 || err == media::codecBadDataErr) << err;
}

TEST(DicomJpeg2000Decode, ColourComponentsAreBroughtTo8BitsRoundingHalfUp) {
  EXPECT_EQ(dicom::J2kColourTo8(-2048, 12, true), 0);
  EXPECT_EQ(dicom::J2kColourTo8(2047, 12, true), 255);
  EXPECT_EQ(dicom::J2kColourTo8(0x7F7, 12, false), 0x7F);  // ...0111 drops below half
  EXPECT_EQ(dicom::J2kColourTo8(0x7F8, 12, false), 0x80);  // ...1000 rounds up
  EXPECT_EQ(dicom::J2kColourTo8(0xFFF, 12, false), 255);   // limited, not wrapped
  EXPECT_EQ(dicom::J2kColourTo8(200, 8, false), 200);

  dicom::J2kImage image;
  image.width = 2;
  image.height = 1;
  image.components = 3;
  image.precision = {8, 8, 8};
  image.isSigned = {false, false, false};
  image.samples = {1, 2, 3, 4, 5, 6};
  std::vector<uint8_t> argb(8), rgb(6);
  ASSERT_EQ(dicom::CopyJ2kColour(image, 4, argb.data(), 8, argb.size()), 0);
  EXPECT_EQ(argb, (std::vector<uint8_t>{255, 1, 2, 3, 255, 4, 5, 6}));
  ASSERT_EQ(dicom::CopyJ2kColour(image, 3, rgb.data(), 6, rgb.size()), 0);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(dicom::CopyJ2kColour(image, 2, rgb.data(), 6, rgb.size()), media::paramErr);
  EXPECT_EQ(dicom::CopyJ2kColour(image, 4, argb.data(), 8, 7), media::paramErr);
}

}  // namespace
