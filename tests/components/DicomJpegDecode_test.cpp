/*
 * Tests the JPEG side of DICOM pixel decoding: whole frames, the marker walkers that read headers,
 * stream length and colour, and the media layer's own decoder. Most tests write a patterned DICOM
 * file into a temporary directory, convert it to a JPEG transfer syntax, cut out the encapsulated
 * frames and compare the decoded samples with the pattern or with DCMTK's reading of the file. The
 * header tests build short byte arrays by hand instead, so that each length and marker is known.
 * Two tests keep one scratch across many frames and watch the thread's JPEG memory counters, and
 * those of the media decoder initialise the media layer first.
 */
#include "components/DicomJpegDecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec_test_support.h"
#include "components/DicomVR.h"
#include "media/JpegMemory.h"
#include "media/MediaLayer.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/mapped_libraries.h"

namespace {

// The parameter pairs a file name with the largest difference from the oracle that is accepted for
// that file.
class PydicomJpeg : public testing::TestWithParam<std::pair<const char*, int>> {};

// Skips, and does not fail, where the pydicom files are missing, so a green run on such a machine
// says nothing about these files.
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

// The sides are odd and differ: 19 rows of 23 columns are no multiple of the 8-sample JPEG block,
// so the DCT syntaxes must crop partial blocks at both edges, and swapped width and height would
// show. The high bit follows from the stored bits, 11 for 12 stored bits. Callers change samples
// per pixel, photometric and frame count afterwards.
testdata::ImageSpec Grey(uint16_t bitsAllocated, uint16_t bitsStored) {
  testdata::ImageSpec spec;
  spec.rows = 19;
  spec.columns = 23;
  spec.bitsAllocated = bitsAllocated;
  spec.bitsStored = bitsStored;
  spec.highBit = bitsStored - 1;
  return spec;
}

// Decodes one grey frame into unpadded 16-bit rows and hands back the samples in host byte order.
// The result has w * h values even when decoding fails, so callers must look at *err before they
// trust the values; the tests of damaged streams look at nothing else.
std::vector<uint16_t> DecodeGrey16(const std::vector<uint8_t>& bytes, uint32_t w, uint32_t h,
                                   media::OSErr* err) {
  dicom::JpegRequest req;
  req.rowBytes = 2 * size_t(w);
  req.bitsStored = 16;
  // Exactly one frame as the caller sizes it, not as the stream's header does. For 23 x 19 that is
  // 46 * 19 = 874 bytes.
  std::vector<uint8_t> out(req.rowBytes * h);
  *err = dicom::DecodeJpegFrame(req, bytes.data(), bytes.size(), w, h, out.data(), out.size());
  std::vector<uint16_t> v(size_t(w) * h);
  // Needs both buffers to be the same size, which holds because rowBytes is 2 * w with no padding.
  std::memcpy(v.data(), out.data(), out.size());
  return v;
}

// Runs 14 conversions of one native file, seven predictors each with keepPrecision12 off and on.
// The reference is the pattern the file was written from, not another decoder's output, so an
// error shared by encoder and oracle could not hide.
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
      // The same name is used in each round; the encapsulated data is read again after each
      // conversion, so no round sees the stream of the one before.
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
    // Largest difference allowed per sample: 0 for the lossless syntaxes, 1 for the DCT ones,
    // where two correct inverse transforms may round differently.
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
    // With two frames, the second must be found and placed behind the first, which a single frame
    // would not show.
    spec.frames = 2;
    const std::string in = dir.file("in.dcm"), out = dir.file("out.dcm");
    ASSERT_EQ(testdata::WriteDicom(in, spec), "");
    ASSERT_EQ(testdata::ConvertTransferSyntax(in, out, c.syntax), "");
    codectest::ExpectMatchesOracle(out, c.tolerance);
  }
}

// DCMTK and its libraries serve only the frames our own loops leave to its IJG decoders: a
// process opens the toolkit's module the first time it decodes such a frame (here an RGB
// lossless one, which no loop of ours takes), and the frame comes out of it whole. (This test
// program links DCMTK itself as its oracle; the viewer's start test shows that the viewer maps
// none of it.) The exit code says what went wrong.
int DecodeTheFirstJpegFrame() {
  // If the module were mapped already, the check at the end would prove nothing, so this counts as
  // a failure of its own.
  if (testdata::IsMapped("dicom_toolkit.so")) return 1;
  testdata::TempDir dir;
  auto spec = Grey(8, 8);
  spec.samplesPerPixel = 3;
  spec.photometric = "RGB";
  const std::string in = dir.file("rgb.dcm"), out = dir.file("rgb_ll.dcm");
  if (!testdata::WriteDicom(in, spec).empty() ||
      !testdata::ConvertTransferSyntax(in, out, testdata::Syntax::JpegLosslessSV1).empty())
    return 2;
  testdata::EncapsulatedPixelData enc;
  std::vector<std::vector<uint8_t>> frames;
  if (!testdata::ReadEncapsulated(out, enc).empty() ||
      !codectest::FrameBytes(enc, 1, &frames).empty())
    return 3;
  // Writing, converting and splitting the file must not have opened the module; otherwise the
  // mapping seen after the decode could not be put down to the decode.
  if (testdata::IsMapped("dicom_toolkit.so")) return 4;
  dicom::JpegRequest req;
  req.colourKind = dicom::kJpegRgb;
  req.rowBytes = 3 * size_t(spec.columns);
  std::vector<uint8_t> pixels(req.rowBytes * spec.rows);
  if (dicom::DecodeJpegFrame(req, frames[0].data(), frames[0].size(), spec.columns, spec.rows,
                             pixels.data(), pixels.size()) != 0)
    return 5;
  // The decoder writes R, G, B for each pixel in turn, so the pattern is brought into that order
  // before the two are compared.
  const std::vector<int32_t> expected =
      testdata::InterleavedSamples(testdata::PatternSamples(spec), spec);
  // The form of std::equal with both ends given also returns false when the lengths differ, so a
  // wrong sample count ends in code 6 as well.
  if (!std::equal(pixels.begin(), pixels.end(), expected.begin(), expected.end(),
                  [](uint8_t a, int32_t b) { return int32_t(a) == b; }))
    return 6;
  // Both names must be mapped by now, the module itself and the 8-bit IJG library; either one
  // missing gives 7.
  return testdata::IsMapped("dicom_toolkit.so") && testdata::IsMapped("libijg8") ? 0 : 7;
}

TEST(DicomToolkitModuleDeathTest, TheFirstJpegFrameOpensTheToolkit) {
  // The threadsafe style runs the test program anew for the child, so the child starts without the
  // libraries that earlier tests in this process may have opened. A plain fork would inherit them,
  // and the function would return 1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::_Exit ends the child with the function's code and runs no exit handlers or static
  // destructors. The function's own temporary directory is already gone by then, as its locals are
  // destroyed on return.
  EXPECT_EXIT(std::_Exit(DecodeTheFirstJpegFrame()), testing::ExitedWithCode(0), "");
}

// A 16-bit lossless stream of `spec`, one fragment.
std::vector<uint8_t> LosslessStream(testdata::TempDir& dir, const testdata::ImageSpec& spec) {
  const std::string in = dir.file("s.dcm"), out = dir.file("s_ll.dcm");
  // EXPECT is used and not ASSERT because ASSERT returns without a value, which a function
  // returning a vector cannot do. After a failure the function goes on and may return an empty
  // vector, so callers check the size before using it.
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
  // The whole stream must decode first; only then can the refusals below be put down to the change
  // made to it.
  DecodeGrey16(good, spec.columns, spec.rows, &err);
  ASSERT_EQ(err, 0);

  // The frame is smaller than the stream's header says: refused before decoding.
  DecodeGrey16(good, spec.columns - 1, spec.rows, &err);
  EXPECT_EQ(err, media::codecBadDataErr);
  // Here the width agrees and only the height is too small, 14 rows against 19, so each dimension
  // is shown to be checked by itself.
  DecodeGrey16(good, spec.columns, spec.rows - 5, &err);
  EXPECT_EQ(err, media::codecBadDataErr);

  // Cut inside the headers: no frame header, or one without its component table.
  for (size_t cut : {size_t(1), size_t(3), size_t(10)}) {
    std::vector<uint8_t> t(good.begin(), good.begin() + cut);
    DecodeGrey16(t, spec.columns, spec.rows, &err);
    EXPECT_EQ(err, media::codecBadDataErr) << cut;
  }
  // Cut inside the scan: still decoded, the missing end supplied, nothing written past the frame.
  std::vector<uint8_t> scanCut(good.begin(), good.begin() + good.size() * 2 / 3);
  DecodeGrey16(scanCut, spec.columns, spec.rows, &err);
  // Both answers are accepted because how far a decoder gets with such data depends on where the
  // cut falls. What is ruled out is any other error code, or a crash.
  EXPECT_TRUE(err == 0 || err == media::codecBadDataErr) << err;

  // Garbage after a valid header.
  std::vector<uint8_t> garbage = good;
  // Since 37 is odd, any 256 of these bytes in a row hold each value once, and 0xFF is followed by
  // 0x24 (255 + 37 = 292, less 256 is 36). The scan therefore meets invalid codes and a stray
  // marker as well.
  for (size_t i = garbage.size() / 2; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37);
  DecodeGrey16(garbage, spec.columns, spec.rows, &err);
  EXPECT_TRUE(err == 0 || err == media::codecBadDataErr) << err;

  // A destination smaller than the frame.
  dicom::JpegRequest req;
  req.rowBytes = 2 * size_t(spec.columns);
  // One byte short: 46 * 19 - 1 = 873. The stream itself is good, so the answer is paramErr, the
  // caller's mistake, and not codecBadDataErr.
  std::vector<uint8_t> small(req.rowBytes * spec.rows - 1);
  EXPECT_EQ(dicom::DecodeJpegFrame(req, good.data(), good.size(), spec.columns, spec.rows,
                                   small.data(), small.size()),
            media::paramErr);
}

TEST(DicomJpegDecode, StreamLengthEndsAtTheEndMarkerTheDecoderStopsAt) {
  // SOI, a lossless frame header for one 8-bit sample (1 x 1) and a scan header: 2 + 13 + 10 = 25
  // bytes. It has no Huffman table and could not be decoded, which does not matter here because
  // only the marker structure decides the length.
  const std::vector<uint8_t> head = {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 8, 0, 1,    0, 1, 1, 1,
                                     0x11, 0,    0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 1, 0, 0};
  auto with = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> s = head;
    s.insert(s.end(), tail.begin(), tail.end());
    return s;
  };
  const size_t h = head.size();
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    // Bytes from the start of the stream up to and including the FF D9 that ends it, or 0 when no
    // such end can be reached.
    size_t want;
  };
  // In the case with a segment between scans, the length 00 04 counts itself and two bytes of
  // content, so the FF D9 inside is skipped and the real end lies at 1 + 6 + 1 + 2 = 10 bytes
  // behind the head. In the case running past the end, 01 00 claims 256 bytes where only four are
  // left, and the FF D9 among them must not be taken for the end.
  const Case cases[] = {
      {"ends with its marker", with({0x12, 0x34, 0xFF, 0xD9}), h + 4},
      {"a pad byte after it", with({0x12, 0xFF, 0xD9, 0x00}), h + 3},
      {"a second image after it", with({0x12, 0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xD9}), h + 3},
      {"stuffed byte before D9", with({0xFF, 0x00, 0xD9, 0x55, 0xFF, 0xD9}), h + 6},
      {"fill bytes before it", with({0x12, 0xFF, 0xFF, 0xFF, 0xD9}), h + 5},
      {"restart markers in the scan", with({0x12, 0xFF, 0xD0, 0x34, 0xFF, 0xD1, 0xFF, 0xD9}),
       h + 8},
      {"segment between scans holding FF D9",
       with({0x12, 0xFF, 0xFE, 0x00, 0x04, 0xFF, 0xD9, 0x56, 0xFF, 0xD9}), h + 10},
      {"no end marker", with({0x12, 0x34, 0x56}), 0},
      {"cut inside the marker", with({0x12, 0xFF}), 0},
      {"segment running past the end", with({0xFF, 0xFE, 0x01, 0x00, 0xFF, 0xD9}), 0},
      {"a marker the decoder does not skip by length", with({0xFF, 0x02, 0x00, 0x04, 0xFF, 0xD9}),
       0},
      {"no start marker", std::vector<uint8_t>{0x00, 0xD8, 0xFF, 0xD9}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dicom::JpegStreamLength(c.stream.data(), c.stream.size()), c.want) << c.name;
}

TEST(DicomJpegDecode, OneScratchDecodesEveryFrameAsDcmtk) {
  // A kept decoder takes frame after frame (more frames than it takes between initialisations),
  // with pad bytes, a second image behind a frame and damaged frames in between; every good frame
  // equals DCMTK's own decode of the file, every damaged one answers as with a new decoder. The
  // libraries' pools come back from the cache.
  struct Case {
    const char* name;
    testdata::Syntax syntax;
    uint16_t bits, stored;
  };
  const Case cases[] = {
      {"8-bit lossless", testdata::Syntax::JpegLosslessSV1, 8, 8},
      {"8-bit baseline", testdata::Syntax::JpegBaseline, 8, 8},
      {"12-bit extended", testdata::Syntax::JpegExtended, 16, 12},
      {"16-bit lossless", testdata::Syntax::JpegLosslessSV1, 16, 16},
  };
  testdata::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The frames of a file in `syntax` and DCMTK's samples of them.
    auto load = [&](const testdata::ImageSpec& spec, std::vector<std::vector<uint8_t>>* frames,
                    std::vector<int32_t>* expected) {
      const std::string in = dir.file("multi.dcm"), out = dir.file("multi_c.dcm");
      ASSERT_EQ(testdata::WriteDicom(in, spec), "");
      ASSERT_EQ(testdata::ConvertTransferSyntax(in, out, c.syntax), "");
      testdata::EncapsulatedPixelData enc;
      ASSERT_EQ(testdata::ReadEncapsulated(out, enc), "");
      ASSERT_EQ(codectest::FrameBytes(enc, spec.frames, frames), "");
      ASSERT_EQ(testdata::ReadStoredSamples(out, *expected), "");
      ASSERT_EQ(expected->size(), size_t(spec.rows) * spec.columns * spec.frames);
    };
    auto spec = Grey(c.bits, c.stored);
    spec.frames = 40;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int32_t> expected;
    ASSERT_NO_FATAL_FAILURE(load(spec, &frames, &expected));
    const size_t pixels = size_t(spec.rows) * spec.columns;

    // Up to 8 stored bits the decoder writes one byte a sample, above that two. The row length,
    // the frame size and valueAt all follow this one value.
    const size_t sampleBytes = c.stored <= 8 ? 1 : 2;
    dicom::JpegRequest req;
    req.rowBytes = sampleBytes * spec.columns;
    req.bitsStored = uint8_t(c.stored);
    const size_t frameBytes = req.rowBytes * spec.rows;
    auto valueAt = [&](const std::vector<uint8_t>& v, size_t i) {
      if (sampleBytes == 1) return int32_t(v[i]);
      // Copied and not cast, because a byte vector's element need not be aligned for a uint16_t.
      uint16_t x;
      std::memcpy(&x, &v[2 * i], 2);
      return int32_t(x);
    };
    // One scratch for each case, so its decoders see a single syntax and depth but all the frames
    // of that case, good, damaged and of another size.
    dicom::JpegDecodeScratch scratch;
    media::JpegMemoryRelease();
    // The count at this point is the baseline, so buffers recycled by earlier cases cannot satisfy
    // the check at the end of this one.
    const uint64_t recycledBefore = media::JpegMemoryThreadStats().recycled;
    std::vector<uint8_t> got(frameBytes), fresh(frameBytes);
    for (uint32_t f = 0; f < spec.frames; ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      const std::vector<uint8_t>& good = frames[f];
      // True for frames 3, 10, 17, 24, 31 and 38. Each time the three damaged streams go through
      // the kept scratch just before the good frame, so state left behind by a failure would spoil
      // the exact comparison that follows.
      if (f % 7 == 3) {
        std::vector<uint8_t> cutInScan(good.begin(), good.begin() + good.size() * 2 / 3);
        std::vector<uint8_t> garbage = good;
        for (size_t i = garbage.size() / 2; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37);
        std::vector<uint8_t> cutInHeader(good.begin(), good.begin() + 10);
        for (const auto* bad : {&cutInScan, &garbage, &cutInHeader}) {
          // Both buffers start with the same filler, so comparing them also shows whether the two
          // decodes wrote the same bytes: one that stops earlier leaves 0x5A where the other has
          // samples.
          std::fill(got.begin(), got.end(), 0x5A);
          std::fill(fresh.begin(), fresh.end(), 0x5A);
          const media::OSErr kept =
              dicom::DecodeJpegFrame(req, bad->data(), bad->size(), spec.columns, spec.rows,
                                     got.data(), got.size(), &scratch);
          const media::OSErr anew = dicom::DecodeJpegFrame(
              req, bad->data(), bad->size(), spec.columns, spec.rows, fresh.data(), fresh.size());
          // The error itself is not prescribed, only that a used scratch and a new decoder agree
          // on it and on the pixels.
          EXPECT_EQ(kept, anew);
          EXPECT_EQ(got, fresh);
        }
      }
      std::vector<uint8_t> stream = good;
      // Frames take turns: 0, 3, 6 go in as they are, 1, 4, 7 with a pad byte, 2, 5, 8 with frame
      // 0 behind them. Data left unread after one frame must not be taken for the start of the
      // next.
      if (f % 3 == 1) stream.push_back(0);
      if (f % 3 == 2) stream.insert(stream.end(), frames[0].begin(), frames[0].end());
      std::fill(got.begin(), got.end(), 0x5A);
      ASSERT_EQ(dicom::DecodeJpegFrame(req, stream.data(), stream.size(), spec.columns, spec.rows,
                                       got.data(), got.size(), &scratch),
                0);
      // The expected samples of all frames lie one after another, 437 to a frame, so frame 2
      // starts at index 874.
      for (size_t i = 0; i < pixels; ++i)
        ASSERT_EQ(valueAt(got, i), expected[f * pixels + i]) << "pixel " << i;
    }
    // Then frames of another size through the same decoders.
    auto other = spec;
    // 11 x 29 has fewer samples than 19 x 23 but longer rows, so row buffers kept from the first
    // size would be too short if the decoder did not set them up again.
    other.rows = 11;
    other.columns = 29;
    other.frames = 2;
    ASSERT_NO_FATAL_FAILURE(load(other, &frames, &expected));
    // The request carries the row length, so it must change with the width; the stored bits stay
    // as they were.
    req.rowBytes = sampleBytes * other.columns;
    got.assign(req.rowBytes * other.rows, 0x5A);
    for (uint32_t f = 0; f < other.frames; ++f) {
      ASSERT_EQ(dicom::DecodeJpegFrame(req, frames[f].data(), frames[f].size(), other.columns,
                                       other.rows, got.data(), got.size(), &scratch),
                0);
      const size_t n = size_t(other.rows) * other.columns;
      for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(valueAt(got, i), expected[f * n + i])
            << "other size, frame " << f << " pixel " << i;
    }
    // Proves that the memory cache was really used; matching pixels alone would not show it.
    EXPECT_GT(media::JpegMemoryThreadStats().recycled, recycledBefore);
  }
}

TEST(DicomJpegDecode, AKeptDecoderDoesNotGrowFrameAfterFrame) {
  // The IJG build adds to a decoder's lasting memory with every frame it reads; a decoder kept
  // for a long cine must give that back now and then, so what the library holds stays level.
  testdata::TempDir dir;
  auto spec = Grey(16, 16);
  spec.frames = 4;
  const std::string in = dir.file("cine.dcm"), out = dir.file("cine_c.dcm");
  ASSERT_EQ(testdata::WriteDicom(in, spec), "");
  ASSERT_EQ(testdata::ConvertTransferSyntax(in, out, testdata::Syntax::JpegLosslessSV1), "");
  testdata::EncapsulatedPixelData enc;
  ASSERT_EQ(testdata::ReadEncapsulated(out, enc), "");
  std::vector<std::vector<uint8_t>> frames;
  ASSERT_EQ(codectest::FrameBytes(enc, spec.frames, &frames), "");
  dicom::JpegRequest req;
  req.rowBytes = 2 * size_t(spec.columns);
  req.bitsStored = 16;
  std::vector<uint8_t> dst(req.rowBytes * spec.rows);
  dicom::JpegDecodeScratch scratch;
  // The extremes start reversed, so the first reading sets both.
  int64_t least = INT64_MAX, most = INT64_MIN;
  // The four frames are shown 100 times each, in turn, through one scratch.
  for (int shown = 0; shown < 400; ++shown) {
    const auto& f = frames[size_t(shown) % frames.size()];
    ASSERT_EQ(dicom::DecodeJpegFrame(req, f.data(), f.size(), spec.columns, spec.rows, dst.data(),
                                     dst.size(), &scratch),
              0);
    // Read after each decode while the scratch still lives, so it includes what the kept decoder
    // holds on to.
    const int64_t held = media::JpegMemoryThreadStats().outstanding;
    least = std::min(least, held);
    most = std::max(most, held);
  }
  // A block or so a frame between initialisations, never one a frame for the whole run.
  EXPECT_LT(most - least, 100);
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
  // The frame header gives the height before the width, 00 05 and then 00 07; unequal values make
  // a swap visible.
  EXPECT_EQ(info.height, 5);
  EXPECT_EQ(info.width, 7);
  EXPECT_EQ(info.components, 1);
  // A segment length running past the data.
  std::vector<uint8_t> bad = s;
  // Byte 5 is the low half of the APP0 length, so 6 becomes 240 in a stream of 23 bytes.
  bad[5] = 0xF0;
  EXPECT_EQ(dicom::ParseJpegFrameHeader(bad.data(), bad.size(), &info), media::codecBadDataErr);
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
  // Filled from the converted file, whose sample layout need not be that of the spec it was made
  // from; the interleaving below must go by this one.
  testdata::ImageSpec stored;
  ASSERT_EQ(testdata::ReadStoredSamples(out, expected, &stored), "");
  expected = testdata::InterleavedSamples(expected, stored);
  testdata::EncapsulatedPixelData enc;
  ASSERT_EQ(testdata::ReadEncapsulated(out, enc), "");
  std::vector<std::vector<uint8_t>> frames;
  ASSERT_EQ(codectest::FrameBytes(enc, 1, &frames), "");
  dicom::JpegRequest req;
  // The encoder may store YCbCr even though the source was RGB, so the request follows the
  // photometric interpretation in the converted file. rfind with position 0 tests for the prefix,
  // which covers each of the YBR variants.
  req.colourKind =
      codectest::Photometric(out).rfind("YBR", 0) == 0 ? dicom::kJpegYCbCr : dicom::kJpegRgb;
  req.outputKind = dicom::kJpegArgbRows;
  // Four bytes a pixel give 92 for 23 columns; with the 8 bytes of padding a row is 100, so a
  // decoder that ignored rowBytes would shear the image from the second row on.
  req.rowBytes = 4 * size_t(spec.columns) + 8;  // padded rows
  std::vector<uint8_t> dst(req.rowBytes * spec.rows, 0x55);
  ASSERT_EQ(dicom::DecodeJpegFrame(req, frames[0].data(), frames[0].size(), spec.columns, spec.rows,
                                   dst.data(), dst.size()),
            0);
  for (uint32_t y = 0; y < spec.rows; ++y)
    for (uint32_t x = 0; x < spec.columns; ++x) {
      // Byte order is alpha, red, green, blue, with alpha fully opaque. The step of 1 allowed on
      // the colours is for the rounding of a lossy syntax.
      const uint8_t* px = &dst[y * req.rowBytes + 4 * x];
      const size_t i = (size_t(y) * spec.columns + x) * 3;
      ASSERT_EQ(px[0], 0xFF);
      ASSERT_NEAR(px[1], expected[i], 1);
      ASSERT_NEAR(px[2], expected[i + 1], 1);
      ASSERT_NEAR(px[3], expected[i + 2], 1);
    }
  // Offset 92 is the first byte after the last pixel of row 0 and still holds the 0x55 filler.
  EXPECT_EQ(dst[4 * spec.columns], 0x55);  // row padding untouched
}

// The first frame of `spec` converted to `syntax`, one fragment.
std::vector<uint8_t> FirstFrame(testdata::TempDir& dir, const testdata::ImageSpec& spec,
                                testdata::Syntax syntax, const testdata::ConvertOptions& opt = {}) {
  const std::string in = dir.file("f.dcm"), out = dir.file("f_c.dcm");
  EXPECT_EQ(testdata::WriteDicom(in, spec), "");
  EXPECT_EQ(testdata::ConvertTransferSyntax(in, out, syntax, opt), "");
  testdata::EncapsulatedPixelData enc;
  EXPECT_EQ(testdata::ReadEncapsulated(out, enc), "");
  std::vector<std::vector<uint8_t>> frames;
  EXPECT_EQ(codectest::FrameBytes(enc, spec.frames, &frames), "");
  // Empty only after a failure already reported above; a caller that decodes the result checks for
  // it.
  return frames.empty() ? std::vector<uint8_t>{} : frames[0];
}

TEST(DicomJpegDecode, MediaDecoderAnswersBadDataForStreamsItDoesNotTake) {
  // The media layer is initialised before its decoder is called.
  ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
  testdata::TempDir dir;
  struct Case {
    const char* name;
    testdata::Syntax syntax;
    uint16_t bits, stored, spp;
    // Goes into the conversion options for each case; it matters for the lossless ones, where 5
    // gives a stream that predicts from more than the left neighbour.
    int predictor;
  };
  const Case cases[] = {
      {"12-bit extended", testdata::Syntax::JpegExtended, 16, 12, 1, 1},
      {"8-bit lossless", testdata::Syntax::JpegLosslessSV1, 8, 8, 1, 1},
      {"8-bit lossless, predictor 5", testdata::Syntax::JpegLossless, 8, 8, 1, 5},
      {"16-bit lossless", testdata::Syntax::JpegLosslessSV1, 16, 16, 1, 1},
      {"8-bit lossless colour", testdata::Syntax::JpegLosslessSV1, 8, 8, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = Grey(c.bits, c.stored);
    spec.samplesPerPixel = c.spp;
    if (c.spp == 3) spec.photometric = "RGB";
    testdata::ConvertOptions opt;
    opt.predictor = c.predictor;
    const auto stream = FirstFrame(dir, spec, c.syntax, opt);
    ASSERT_FALSE(stream.empty());
    // Room for the full frame at one byte a sample, 23 * 19 * 3 = 1311 for the colour case, so
    // that codecBadDataErr speaks of the stream and not of the destination.
    std::vector<uint8_t> dst(size_t(spec.columns) * spec.rows * c.spp, 0x5A);
    EXPECT_EQ(dicom::DecodeJpegWithMediaLayer(stream.data(), stream.size(), spec.columns, spec.rows,
                                              c.spp, dst.data(), dst.size()),
              media::codecBadDataErr);
  }
}

TEST(DicomJpegDecode, MediaDecoderRefusesStreamsThatDoNotFitTheFrame) {
  ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
  testdata::TempDir dir;
  const auto spec = Grey(8, 8);
  const auto stream = FirstFrame(dir, spec, testdata::Syntax::JpegBaseline);
  const uint32_t w = spec.columns, h = spec.rows;
  // Room for a frame one column and one row larger, so that a write past the asked frame would
  // land inside the buffer and be seen.
  std::vector<uint8_t> dst(size_t(w + 1) * (h + 1) * 3, 0x5A);
  // The size passed is exactly one frame, 437 bytes, although the vector holds 24 * 20 * 3 = 1440.
  // The filler behind byte 437 must survive the decode.
  ASSERT_EQ(dicom::DecodeJpegWithMediaLayer(stream.data(), stream.size(), w, h, 1, dst.data(),
                                            size_t(w) * h),
            0);
  for (size_t i = size_t(w) * h; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0x5A) << i;
  struct Case {
    const char* name;
    uint32_t w, h, components;
    size_t dstSize;
    media::OSErr want;
  };
  // The first four cases and the empty frame pass the whole buffer, which is large enough for
  // each, so only the mismatch with the stream can cause the refusal. A frame larger than the
  // stream is refused too: the sizes must be equal, not merely fit. Only the case one byte short,
  // 436, is answered with paramErr.
  const Case cases[] = {
      {"frame narrower than the stream", w - 1, h, 1, dst.size(), media::codecBadDataErr},
      {"frame wider than the stream", w + 1, h, 1, dst.size(), media::codecBadDataErr},
      {"frame shorter than the stream", w, h - 1, 1, dst.size(), media::codecBadDataErr},
      {"colour frame, grey stream", w, h, 3, dst.size(), media::codecBadDataErr},
      {"destination too small", w, h, 1, size_t(w) * h - 1, media::paramErr},
      {"empty frame", 0, h, 1, dst.size(), media::codecBadDataErr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dicom::DecodeJpegWithMediaLayer(stream.data(), stream.size(), c.w, c.h, c.components,
                                              dst.data(), c.dstSize),
              c.want)
        << c.name;
  }
}

// SOI, the given segments, a three-component baseline frame header, SOS.
std::vector<uint8_t> ColourHeader(const std::vector<std::vector<uint8_t>>& segments,
                                  std::array<uint8_t, 3> ids, uint8_t lumaSampling = 0x11) {
  // Segments go in front of the frame header in the order given, which lets a case place JFIF
  // before Adobe. There is no scan data, so the result serves header readers only.
  std::vector<uint8_t> s = {0xFF, 0xD8};
  for (const auto& seg : segments) s.insert(s.end(), seg.begin(), seg.end());
  // The length 17 is 8 fixed bytes and 3 for each of three components. In lumaSampling the high
  // half is the horizontal factor and the low half the vertical, so 0x22 against 0x11 for the
  // others halves the chroma both ways.
  const std::vector<uint8_t> sof = {0xFF,   0xC0, 0x00,   17,           8, 0,      16,   0,
                                    16,     3,    ids[0], lumaSampling, 0, ids[1], 0x11, 1,
                                    ids[2], 0x11, 1};
  s.insert(s.end(), sof.begin(), sof.end());
  const std::vector<uint8_t> sos = {0xFF,   0xDA, 0x00,   12,   3, ids[0], 0,
                                    ids[1], 0x11, ids[2], 0x11, 0, 63,     0};
  s.insert(s.end(), sos.begin(), sos.end());
  return s;
}

TEST(DicomJpegDecode, StreamColourIsReadAsLibjpegReadsIt) {
  using C = dicom::JpegStreamColour;
  const std::vector<uint8_t> jfif = {0xFF, 0xE0, 0x00, 16, 'J', 'F', 'I', 'F', 0,
                                     1,    1,    0,    0,  1,   0,   1,   0,   0};
  // The length 14 covers itself and 12 bytes of content, the last of which is the transform: 0 for
  // no transform, 1 for YCbCr.
  auto adobe = [](uint8_t transform) {
    return std::vector<uint8_t>{0xFF, 0xEE, 0x00, 14, 'A', 'd', 'o', 'b',
                                'e',  0,    100,  0,  0,   0,   0,   transform};
  };
  // Ten bytes after the length: too short for libjpeg to take as an Adobe marker.
  const std::vector<uint8_t> shortAdobe = {0xFF, 0xEE, 0x00, 12,  'A', 'd', 'o',
                                           'b',  'e',  0,    100, 0,   0,   0};
  const std::vector<uint8_t> comment = {0xFF, 0xFE, 0x00, 5, 'a', 'b', 'c'};
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    C want;
  };
  // The cases fix the order of precedence. JFIF decides first, even against Adobe 0 and the ids R
  // G B; then a full Adobe marker decides, so Adobe 0 turns ids 1 2 3 into RGB and Adobe 1 turns R
  // G B into YCbCr. Only without either do the ids count, and ids that say nothing give kUnsaid
  // unless subsampled chroma points to YCbCr.
  const Case cases[] = {
      {"ids 1 2 3", ColourHeader({}, {1, 2, 3}), C::kYCbCr},
      {"ids R G B", ColourHeader({}, {'R', 'G', 'B'}), C::kRgb},
      {"ids 0 1 2", ColourHeader({comment}, {0, 1, 2}), C::kUnsaid},
      {"ids 0 1 2, chroma subsampled", ColourHeader({}, {0, 1, 2}, 0x22), C::kYCbCr},
      {"JFIF", ColourHeader({jfif}, {0, 1, 2}), C::kYCbCr},
      {"JFIF before Adobe 0", ColourHeader({jfif, adobe(0)}, {'R', 'G', 'B'}), C::kYCbCr},
      {"Adobe 0", ColourHeader({adobe(0)}, {1, 2, 3}), C::kRgb},
      {"Adobe 1", ColourHeader({adobe(1)}, {'R', 'G', 'B'}), C::kYCbCr},
      {"Adobe 2", ColourHeader({adobe(2)}, {0, 1, 2}), C::kYCbCr},
      {"short Adobe", ColourHeader({shortAdobe}, {0, 1, 2}), C::kUnsaid},
  };
  for (const Case& c : cases) {
    // Set to a value that most cases do not expect, so a call that returned 0 without writing its
    // result would fail them.
    C got = C::kRgb;
    ASSERT_EQ(dicom::ReadJpegStreamColour(c.stream.data(), c.stream.size(), &got), 0) << c.name;
    EXPECT_EQ(int(got), int(c.want)) << c.name;
  }
  // A grey frame says nothing of colours.
  std::vector<uint8_t> grey = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 11, 8,    0,   4,
                               0,    4,    1,    1,    0x11, 0,  0xFF, 0xDA};
  C got = C::kRgb;
  ASSERT_EQ(dicom::ReadJpegStreamColour(grey.data(), grey.size(), &got), 0);
  EXPECT_EQ(int(got), int(C::kUnsaid));
  // No frame header before the scan, a segment running past the end, a cut frame header.
  const auto good = ColourHeader({jfif}, {1, 2, 3});
  // The scan header comes straight after SOI, with a length of 2, which is an empty segment.
  std::vector<uint8_t> noFrame = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 2};
  std::vector<uint8_t> longSegment = good;
  // Byte 5 is the low half of the JFIF segment's length: 16 becomes 240, while the whole stream
  // has 53 bytes.
  longSegment[5] = 0xF0;
  // Keeps SOI, the 18 bytes of JFIF and 12 of the 19 bytes of the frame header, which ends it
  // after the first component's id and sampling.
  std::vector<uint8_t> cut(good.begin(), good.begin() + 2 + jfif.size() + 12);
  for (const auto* bad : {&noFrame, &longSegment, &cut})
    EXPECT_EQ(dicom::ReadJpegStreamColour(bad->data(), bad->size(), &got), media::codecBadDataErr);
}

}  // namespace
