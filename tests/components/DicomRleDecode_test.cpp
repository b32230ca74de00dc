/*
 * Runs DecodeRleFrame on small frames built by hand, on pseudo-random frames and, through whole
 * files, on real and generated images. RleFrame puts a header in front of the segment bytes for
 * the tests that call the decoder directly; those compare the output or the error code with values
 * worked out in the test. The file tests leave the comparison to codectest::ExpectMatchesOracle.
 * Segment offsets count from the start of the header, so the first segment lies at 64.
 */
#include "components/DicomRleDecode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec_test_support.h"
#include "components/DicomVR.h"
#include "tests/support/dicom_fixtures.h"

namespace {

// A frame header with the given segment count and offsets, then the segment bytes.
std::vector<uint8_t> RleFrame(uint32_t count, const std::vector<uint32_t>& offsets,
                              const std::vector<uint8_t>& body) {
  // The header is 16 little-endian words of 32 bits: the segment count, then room for 15 offsets.
  // Unused offsets stay 0. Count and offsets are not checked against each other, which lets the
  // tests below build headers that contradict their contents.
  std::vector<uint8_t> f(64, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
  };
  put(0, count);
  // The limit of 15 keeps the writes inside the header: the last offset goes to 4 + 4 × 14 = 60
  // and ends at byte 64.
  for (size_t i = 0; i < offsets.size() && i < 15; ++i) put(4 + 4 * i, offsets[i]);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

TEST(DicomRleDecode, PackBitsRunsLiteralsAndNoOp) {
  // 2×3 grey: literal {1,2} (n=1), no-op (-128), repeat 7 ×3 (n=-2), literal {9} (n=0).
  const auto frame = RleFrame(1, {64}, {0x01, 1, 2, 0x80, 0xFE, 7, 0x00, 9});
  // Filled with 0xEE, which is not among the expected values, so a byte the decoder leaves out
  // shows up.
  std::vector<uint8_t> out(6, 0xEE);
  // The frame is 3 wide and 2 high, so the repeat starts at the last byte of the first row and
  // carries on into the second: 1 2 7, then 7 7 9. A control byte n below zero stands for 1 - n
  // copies, here 1 + 2 = 3.
  ASSERT_EQ(
      dicom::DecodeRleFrame(frame.data(), frame.size(), 3, 2, 1, 0, 1, out.data(), 3, out.size()),
      0);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 7, 7, 7, 9}));
}

TEST(DicomRleDecode, ColourSegmentsGoToTheirBytesBehindAnExtraByte) {
  // Three segments of one pixel each into a 4-byte pixel at bytes 1..3.
  const auto frame = RleFrame(3, {64, 66, 68}, {0, 10, 0, 20, 0, 30});
  std::vector<uint8_t> out(4, 0);
  // Three segments, first target byte 1, four bytes a pixel: segment k is written to byte 1 + k.
  // Each segment is a control byte 0, meaning one literal, followed by its value.
  ASSERT_EQ(
      dicom::DecodeRleFrame(frame.data(), frame.size(), 1, 1, 3, 1, 4, out.data(), 4, out.size()),
      0);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 10, 20, 30}));
}

// Each row holds a frame that must be refused, with the error it must give. Broken data is
// codecBadDataErr. A readable header with two segments where the caller asks for three is
// noCodecErr, while the same frame is bad data to a caller who asks for one.
TEST(DicomRleDecode, HostileFramesAreRefusedInsideTheFrame) {
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    uint32_t segments;
    media::OSErr expected;
  };
  // 0xFD is -3, a repeat of four, which exactly fills a 2 by 2 frame of one segment. With a body
  // that is good in itself, the rows using it can fail only because of their header.
  const std::vector<uint8_t> fill4 = {0xFD, 5};  // 4 × 5
  // In the rows with a short body, 0xFF is -1 and yields two of the four bytes, 0x7F announces 128
  // literals where two follow, and a lone 0xFD lacks the byte it should repeat.
  const Case cases[] = {
      {"more segments than allowed", RleFrame(16, {64}, fill4), 1, media::codecBadDataErr},
      {"another count than the frame has", RleFrame(2, {64, 66}, {0xFD, 5, 0xFD, 6}), 1,
       media::codecBadDataErr},
      {"colour without three segments", RleFrame(2, {64, 66}, {0xFD, 5, 0xFD, 6}), 3,
       media::noCodecErr},
      {"offset past the end", RleFrame(1, {4000}, fill4), 1, media::codecBadDataErr},
      {"offset inside the header", RleFrame(1, {8}, fill4), 1, media::codecBadDataErr},
      {"offsets going back", RleFrame(3, {66, 64, 68}, {0xFD, 5, 0xFD, 5, 0xFD, 5}), 3,
       media::codecBadDataErr},
      {"segment ends early", RleFrame(1, {64}, {0xFF, 5}), 1, media::codecBadDataErr},
      {"literal runs past the data", RleFrame(1, {64}, {0x7F, 1, 2}), 1, media::codecBadDataErr},
      {"repeat without its byte", RleFrame(1, {64}, {0xFD}), 1, media::codecBadDataErr},
      {"header cut short", std::vector<uint8_t>(20, 0), 1, media::codecBadDataErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte for each segment, so the segments fill the pixel without a gap.
    const uint32_t pixelBytes = c.segments;
    // Exactly the frame's size: any write past it is caught by the address sanitizer.
    std::vector<uint8_t> out(4 * pixelBytes);
    EXPECT_EQ(dicom::DecodeRleFrame(c.frame.data(), c.frame.size(), 2, 2, c.segments, 0, pixelBytes,
                                    out.data(), 2 * pixelBytes, out.size()),
              c.expected);
  }
}

// 0x81 is -127, a repeat of 1 + 127 = 128. Output beyond the frame is dropped and the call still
// succeeds, whereas a run that lacks input, as in the test above, is an error.
TEST(DicomRleDecode, LongRunsStopAtTheFrame) {
  // A repeat of 128 into a 2×2 frame: the run is cut at four bytes.
  const auto frame = RleFrame(1, {64}, {0x81, 3});
  std::vector<uint8_t> out(4);
  EXPECT_EQ(
      dicom::DecodeRleFrame(frame.data(), frame.size(), 2, 2, 1, 0, 1, out.data(), 2, out.size()),
      0);
  EXPECT_EQ(out, (std::vector<uint8_t>{3, 3, 3, 3}));
}

// The frame itself is good and needs 4 bytes, but the destination has 3. The fault lies with the
// caller, so the result is paramErr and not codecBadDataErr.
TEST(DicomRleDecode, DestinationTooSmallIsAParameterError) {
  const auto frame = RleFrame(1, {64}, {0xFD, 5});
  std::vector<uint8_t> out(3);
  EXPECT_EQ(
      dicom::DecodeRleFrame(frame.data(), frame.size(), 2, 2, 1, 0, 1, out.data(), 2, out.size()),
      media::paramErr);
}

// Runs that cross row ends, into pixels of 1, 2 and 3 bytes and rows with and without padding:
// each segment's bytes land where a byte-by-byte reading of the PackBits puts them, and the
// padding and the other segments' bytes are left alone.
TEST(DicomRleDecode, RunsAcrossRowEndsLandAsReadByteByByte) {
  struct Case {
    uint32_t width, height, pixelBytes, padding;
  };
  // A run holds at most 128 bytes, so rows of 129, 130 and 300 need several runs, while in the 2
  // by 200 frame a single run can cross 64 rows.
  const Case cases[] = {{1, 5, 1, 0},   {3, 4, 1, 0},   {7, 3, 2, 0},  {7, 3, 2, 5},
                        {130, 3, 1, 3}, {130, 2, 2, 0}, {5, 6, 3, 1},  {300, 2, 3, 0},
                        {129, 3, 2, 7}, {2, 200, 1, 0}, {64, 5, 2, 2}, {1, 1, 3, 0}};
  // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same frames on each run,
  // so a failure can be repeated. The upper 16 bits are returned.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.pixelBytes
                                    << " bytes a pixel, " << c.padding << " padding");
    const size_t perSegment = size_t(c.width) * c.height;
    // Each segment: literal and repeat runs (and no-ops) of random lengths, the last cut at
    // the frame's end; expected holds what a byte-by-byte reading yields.
    std::vector<uint8_t> body;
    std::vector<uint32_t> offsets;
    std::vector<std::vector<uint8_t>> expected(c.pixelBytes);
    for (uint32_t k = 0; k < c.pixelBytes; ++k) {
      // Taken before the segment's own bytes are appended, so it points at the segment's first
      // control byte.
      offsets.push_back(uint32_t(64 + body.size()));
      std::vector<uint8_t>& plane = expected[k];
      while (plane.size() < perSegment) {
        // Of the five kinds, 0 is a no-op, 1 and 2 are literals, 3 and 4 repeats. A repeat of
        // length 1 writes nothing and the loop draws again, because its control byte would be 0,
        // which means one literal.
        const uint32_t kind = next() % 5;
        const uint32_t run = 1 + next() % 128;
        if (kind == 0) {
          body.push_back(0x80);
        } else if (kind <= 2) {
          body.push_back(uint8_t(run - 1));
          for (uint32_t i = 0; i < run; ++i) {
            const auto v = uint8_t(next());
            body.push_back(v);
            plane.push_back(v);
          }
        } else if (run >= 2) {
          const auto v = uint8_t(next());
          // A repeat of n is stored as 1 - n: 2 gives 0xFF and 128 gives 0x81. The no-op 0x80
          // therefore cannot arise here.
          body.push_back(uint8_t(int8_t(1 - int(run))));
          body.push_back(v);
          plane.insert(plane.end(), run, v);
        }
      }
      // Only the expected bytes are cut. The body keeps its last run whole, so the decoder has to
      // stop at the frame's end itself. The no-ops appended next add length without output: 600
      // bytes need at least 5 runs, hence 10 bytes.
      plane.resize(perSegment);
      // Enough bytes for the header's floor of two bytes per 128.
      while (body.size() + 64 - offsets.back() < (perSegment + 127) / 128 * 2) body.push_back(0x80);
    }
    const auto frame = RleFrame(c.pixelBytes, offsets, body);
    const size_t rowBytes = size_t(c.width) * c.pixelBytes + c.padding;
    // Output and expectation start from the same 0xA5, so row padding compares equal only if it
    // still holds that value.
    std::vector<uint8_t> out(rowBytes * c.height, 0xA5);
    ASSERT_EQ(dicom::DecodeRleFrame(frame.data(), frame.size(), c.width, c.height, c.pixelBytes, 0,
                                    c.pixelBytes, out.data(), rowBytes, out.size()),
              0);
    // Byte i of segment k belongs to row i / width and column i % width. With width 7, 2 bytes a
    // pixel and 5 of padding a row takes 19 bytes, so byte 9 of segment 1 lands at 19 + 2 × 2 + 1
    // = 24.
    std::vector<uint8_t> want(out.size(), 0xA5);
    for (uint32_t k = 0; k < c.pixelBytes; ++k)
      for (size_t i = 0; i < perSegment; ++i)
        want[(i / c.width) * rowBytes + (i % c.width) * c.pixelBytes + k] = expected[k][i];
    EXPECT_EQ(out, want);
  }
}

// The parameter is the name of a pydicom test file; each name in the list below becomes a test of
// its own.
class PydicomRle : public testing::TestWithParam<const char*> {};

TEST_P(PydicomRle, DecodesAsDcmtkDoes) {
  const std::string path = testdata::PydicomFile(GetParam());
  // An empty path means the file is not there. The test is then skipped, not failed, so the suite
  // also runs on machines without these files.
  if (path.empty()) GTEST_SKIP() << "pydicom test files not installed";
  codectest::ExpectMatchesOracle(path, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, PydicomRle,
                         testing::Values("MR_small_RLE.dcm", "SC_rgb_rle.dcm",
                                         "SC_rgb_rle_2frame.dcm", "SC_rgb_rle_16bit.dcm",
                                         "SC_rgb_rle_16bit_2frame.dcm", "SC_rgb_rle_32bit.dcm",
                                         "SC_rgb_rle_32bit_2frame.dcm", "rtdose_rle.dcm",
                                         "rtdose_rle_1frame.dcm"));

// Writes uncompressed files of two frames, converts them to RLE and has the result checked. RLE
// stores one segment for each byte of a pixel, so the cases run from one segment for 8-bit grey to
// six for 16-bit RGB. The 13 × 17 = 221 pixels make an odd number of bytes in each segment's
// plane.
TEST(DicomRleDecode, GeneratedGreyAndColourMatchTheirOriginals) {
  testdata::TempDir dir;
  struct Case {
    uint16_t bits, stored, spp, planar;
  };
  for (const Case c : {Case{8, 8, 1, 0}, Case{16, 12, 1, 0}, Case{8, 8, 3, 1}, Case{16, 16, 3, 0},
                       Case{32, 32, 1, 0}}) {
    testdata::ImageSpec spec;
    spec.rows = 13;
    spec.columns = 17;
    spec.bitsAllocated = c.bits;
    spec.bitsStored = c.stored;
    spec.highBit = c.stored - 1;
    spec.samplesPerPixel = c.spp;
    spec.planarConfiguration = c.planar;
    spec.photometric = c.spp == 3 ? "RGB" : "MONOCHROME2";
    spec.frames = 2;
    // Both names are reused in the same directory, so each case replaces the files of the one
    // before.
    const std::string in = dir.file("in.dcm"), out = dir.file("rle.dcm");
    ASSERT_EQ(testdata::WriteDicom(in, spec), "");
    ASSERT_EQ(testdata::ConvertTransferSyntax(in, out, testdata::Syntax::Rle), "");
    codectest::ExpectMatchesOracle(out, 0);
  }
}

}  // namespace
