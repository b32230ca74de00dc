#include "components/DicomJpeg2000Decode.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "components/DicomVR.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using testdata::Syntax;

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

using codectest::J2kStream;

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

// The threads share a tile's code blocks; lossless and lossy streams alike must come out the
// same, sample for sample, as on one thread.
TEST(DicomJpeg2000Decode, ThreadedDecodeMatchesOneThread) {
  for (const auto syntax : {testdata::Syntax::Jpeg2000Lossless, testdata::Syntax::Jpeg2000}) {
    testdata::TempDir dir;
    testdata::ImageSpec spec;
    spec.rows = 200;
    spec.columns = 300;
    const auto stream = J2kStream(dir, spec, syntax);
    ASSERT_FALSE(stream.empty());
    dicom::J2kImage one, many, cores;
    ASSERT_EQ(dicom::DecodeJ2kFrame(stream.data(), stream.size(), 300, 200, 1, &one, 1), 0);
    ASSERT_EQ(dicom::DecodeJ2kFrame(stream.data(), stream.size(), 300, 200, 1, &many, 4), 0);
    ASSERT_EQ(dicom::DecodeJ2kFrame(stream.data(), stream.size(), 300, 200, 1, &cores), 0);
    EXPECT_EQ(many.samples, one.samples);
    EXPECT_EQ(cores.samples, one.samples);
    if (syntax == testdata::Syntax::Jpeg2000Lossless) {
      EXPECT_EQ(one.samples, testdata::PatternSamples(spec));
    }
  }
}

// Decoded straight into samples as a native frame holds them: the original samples, each in
// its low byte or its two low bytes little-endian, colour side by side.
TEST(DicomJpeg2000Decode, DecodesStraightIntoNativeSamples) {
  struct Case {
    const char* what;
    uint16_t bitsAllocated, bitsStored, samplesPerPixel;
    bool isSigned;
  } cases[] = {
      {"8-bit grey", 8, 8, 1, false},          {"12-bit grey", 16, 12, 1, false},
      {"16-bit signed grey", 16, 16, 1, true}, {"8-bit RGB", 8, 8, 3, false},
      {"10-bit RGB", 16, 10, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testdata::TempDir dir;
    testdata::ImageSpec spec;
    spec.rows = 19;
    spec.columns = 37;
    spec.bitsAllocated = c.bitsAllocated;
    spec.bitsStored = c.bitsStored;
    spec.highBit = uint16_t(c.bitsStored - 1);
    spec.isSigned = c.isSigned;
    spec.samplesPerPixel = c.samplesPerPixel;
    if (c.samplesPerPixel == 3) spec.photometric = "RGB";
    const auto stream = J2kStream(dir, spec, testdata::Syntax::Jpeg2000Lossless);
    ASSERT_FALSE(stream.empty());
    const uint32_t bytes = c.bitsAllocated / 8;
    std::vector<uint8_t> expected;
    for (int32_t v : testdata::InterleavedSamples(testdata::PatternSamples(spec), spec))
      for (uint32_t b = 0; b < bytes; ++b) expected.push_back(uint8_t(uint32_t(v) >> (8 * b)));
    std::vector<uint8_t> out(expected.size() + 1, 0xEE);
    for (int32_t threads : {1, 4}) {
      ASSERT_EQ(
          dicom::DecodeJ2kFrameToSamples(stream.data(), stream.size(), 37, 19, c.samplesPerPixel,
                                         bytes, out.data(), expected.size(), threads),
          0);
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), expected) << threads;
      EXPECT_EQ(out.back(), 0xEE);  // nothing past the frame
    }
    // Too small a destination, a sample size that is neither 1 nor 2 bytes.
    EXPECT_EQ(
        dicom::DecodeJ2kFrameToSamples(stream.data(), stream.size(), 37, 19, c.samplesPerPixel,
                                       bytes, out.data(), expected.size() - 1),
        media::paramErr);
    EXPECT_EQ(dicom::DecodeJ2kFrameToSamples(stream.data(), stream.size(), 37, 19,
                                             c.samplesPerPixel, 4, out.data(), out.size()),
              media::paramErr);
    // A precision wider than the samples.
    if (bytes == 2 && c.bitsStored > 8) {
      EXPECT_EQ(dicom::DecodeJ2kFrameToSamples(stream.data(), stream.size(), 37, 19,
                                               c.samplesPerPixel, 1, out.data(), out.size()),
                media::codecBadDataErr);
    }
  }
}

// A 512 x 512 frame is worth several threads however well it compresses (the wavelet runs over
// every sample); a thumbnail-sized one with a small stream is not; never more than the cores.
TEST(DicomJpeg2000Decode, ThreadsFollowTheImageAndTheStream) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int32_t cores = CPU_COUNT(&set);
  struct Case {
    size_t bytes;
    uint64_t samples;
    int32_t wanted;  // before the cores limit it
  } cases[] = {
      {1548, 512 * 512, 4},   // a lossy 512 x 512 frame of 1.5 KB
      {22000, 512 * 512, 4},  // a lossless 8-bit one
      {62000, 512 * 512, 7},  // a lossless 12-bit one: its stream asks for more
      {3000, 64 * 64, 1},     // an icon
      {800000, 64 * 64, 97},  // a stream far larger than its image asks for all cores
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dicom::J2kDecodeThreads(c.bytes, c.samples), std::min(c.wanted, cores))
        << c.bytes << " bytes, " << c.samples << " samples";
  }
}

// Decoders are made ahead on a thread of their own only where the decode's threads leave a core
// for it: not where they take every core (a lossless 512 x 512 frame on 2 cores), whatever the
// machine's own count.
TEST(DicomJpeg2000Decode, DecodersAreMadeAheadOnlyWithACoreLeftOver) {
  struct Case {
    int32_t threads, cores;
    bool ahead;
  } cases[] = {
      {1, 1, false}, {1, 2, true}, {2, 2, false}, {4, 2, false}, {3, 4, true},
      {4, 4, false}, {4, 8, true}, {7, 8, true},  {8, 8, false}, {1, 8, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dicom::J2kMakeDecodersAhead(c.threads, c.cores), c.ahead)
        << c.threads << " threads, " << c.cores << " cores";
  }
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

void PutBE(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

std::vector<uint8_t> Box(const char* type, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> box(8);
  PutBE(box, 0, 8 + content.size(), 4);
  std::memcpy(box.data() + 4, type, 4);
  box.insert(box.end(), content.begin(), content.end());
  return box;
}

// A JP2 file around the codestream, its 'ihdr' saying height × width × components.
std::vector<uint8_t> Jp2(const std::vector<uint8_t>& codestream, uint32_t height, uint32_t width,
                         uint16_t components, bool withCodestream = true) {
  std::vector<uint8_t> file = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  const auto ftyp = Box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
  std::vector<uint8_t> ihdr(14, 0);
  PutBE(ihdr, 0, height, 4);
  PutBE(ihdr, 4, width, 4);
  PutBE(ihdr, 8, components, 2);
  ihdr[10] = 15;
  ihdr[11] = 7;
  const auto header = Box("jp2h", Box("ihdr", ihdr));
  file.insert(file.end(), ftyp.begin(), ftyp.end());
  file.insert(file.end(), header.begin(), header.end());
  if (withCodestream) {
    const auto jp2c = Box("jp2c", codestream);
    file.insert(file.end(), jp2c.begin(), jp2c.end());
  }
  return file;
}

// Our own reading of the header, before OpenJPEG's: whatever the frame cannot be, or the data
// cannot hold, is refused there.
TEST(DicomJpeg2000Decode, HeaderIsCheckedBeforeOpenJpegReadsIt) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 32;
  spec.columns = 48;
  const auto stream = J2kStream(dir, spec, testdata::Syntax::Jpeg2000Lossless);
  size_t siz = 0;
  while (siz + 1 < stream.size() && !(stream[siz] == 0xFF && stream[siz + 1] == 0x51)) ++siz;
  ASSERT_LT(siz + 1, stream.size());
  siz += 2;  // at Lsiz; Xsiz at +4, Ysiz +8, XOsiz +12, YOsiz +16, XTsiz +20, YTsiz +24,
             // XTOsiz +28, YTOsiz +32, Csiz +36, then Ssiz XRsiz YRsiz
  auto with = [&](size_t at, uint32_t v, int bytes = 4) {
    auto s = stream;
    PutBE(s, siz + at, v, bytes);
    return s;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    media::OSErr expected;
  } cases[] = {
      {"the stream as written", stream, 0},
      {"in a JP2 file", Jp2(stream, 32, 48, 1), 0},
      {"JP2 header of another size", Jp2(stream, 48, 32, 1), media::codecBadDataErr},
      {"JP2 header of another component count", Jp2(stream, 32, 48, 3), media::codecBadDataErr},
      {"JP2 file without its codestream", Jp2(stream, 32, 48, 1, false), media::codecBadDataErr},
      {"image offset: another size", with(12, 8), media::codecBadDataErr},
      {"image and offset giving the frame",
       [&] {
         auto s = with(12, 8);
         PutBE(s, siz + 4, 48 + 8, 4);
         return s;
       }(),
       0},
      {"zero tile width", with(20, 0), media::codecBadDataErr},
      {"tile grid after the image", with(28, 1), media::codecBadDataErr},
      {"subsampled component", with(38 + 1, 2, 1), media::codecBadDataErr},
      {"precision above 32 bits", with(38, 0x7F, 1), media::codecBadDataErr},
      {"1 x 1 tiles, more than the data holds",
       [&] {
         auto s = with(20, 1);
         PutBE(s, siz + 24, 1, 4);
         return s;
       }(),
       media::codecBadDataErr},
      {"cut inside SIZ", {stream.begin(), stream.begin() + siz + 30}, media::codecBadDataErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dicom::CheckJ2kHeader(c.bytes.data(), c.bytes.size(), 48, 32, 1), c.expected);
  }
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

// Frame after frame through one reserve, as a decompressor decodes a file: every frame comes out
// as it does decoded alone, whatever kind of stream and thread count came before it, a stream
// that fails included; and no decoder is used twice.
TEST(DicomJpeg2000Decode, FramesThroughAReserveMatchFramesDecodedAlone) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 64;
  spec.columns = 96;
  const auto lossless = J2kStream(dir, spec, testdata::Syntax::Jpeg2000Lossless);
  const auto lossy = J2kStream(dir, spec, testdata::Syntax::Jpeg2000);
  ASSERT_FALSE(lossless.empty());
  ASSERT_FALSE(lossy.empty());
  const auto jp2 = Jp2(lossless, 64, 96, 1);
  const std::vector<uint8_t> garbage(lossless.begin(), lossless.begin() + 60);
  struct Frame {
    const std::vector<uint8_t>* stream;
    int32_t threads;
  };
  const Frame frames[] = {{&lossless, 0}, {&lossless, 0}, {&lossless, 0}, {&jp2, 0},
                          {&lossless, 0}, {&lossless, 3}, {&lossless, 3}, {&garbage, 0},
                          {&lossy, 0},    {&lossy, 0},    {&lossless, 1}, {&lossless, 0}};
  const size_t bytes = size_t(96) * 64 * 2;
  auto reserve = std::make_unique<dicom::J2kCodecReserve>();
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < std::size(frames); ++i) {
      SCOPED_TRACE(testing::Message() << "pass " << pass << ", frame " << i);
      const Frame& f = frames[i];
      std::vector<uint8_t> alone(bytes), through(bytes);
      const media::OSErr expected = dicom::DecodeJ2kFrameToSamples(
          f.stream->data(), f.stream->size(), 96, 64, 1, 2, alone.data(), bytes, f.threads);
      EXPECT_EQ(expected, f.stream == &garbage ? media::codecBadDataErr : 0);
      EXPECT_EQ(dicom::DecodeJ2kFrameToSamples(f.stream->data(), f.stream->size(), 96, 64, 1, 2,
                                               through.data(), bytes, f.threads, reserve.get()),
                expected);
      if (expected == 0) {
        EXPECT_EQ(through, alone);
      }
    }
  }
  // Destroyed with a decoder made ahead and one handed back: nothing is left running or leaked.
  reserve.reset();
}

// ---- High-Throughput JPEG 2000 ----

// A PNM file as ojph_expand writes it: samples colour-by-pixel, 16-bit ones big-endian.
std::string ReadPnm(const std::string& path, std::vector<int32_t>* samples) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  size_t pos = 2;
  uint32_t fields[3] = {};
  for (uint32_t& field : fields) {
    while (pos < bytes.size() && (std::isspace(bytes[pos]) || bytes[pos] == '#')) {
      if (bytes[pos] == '#')
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      else
        ++pos;
    }
    while (pos < bytes.size() && std::isdigit(bytes[pos]))
      field = field * 10 + (bytes[pos++] - '0');
  }
  ++pos;
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6'))
    return "not a PNM file: " + path;
  const size_t count = size_t(fields[0]) * fields[1] * (bytes[1] == '6' ? 3 : 1);
  const size_t width = fields[2] > 255 ? 2 : 1;
  if (bytes.size() < pos + count * width) return "PNM file cut short: " + path;
  samples->clear();
  for (size_t i = 0; i < count; ++i)
    samples->push_back(width == 1 ? bytes[pos + i]
                                  : bytes[pos + 2 * i] << 8 | bytes[pos + 2 * i + 1]);
  return "";
}

// Each frame's codestream through OpenJPH's own ojph_expand.
std::string ExpandWithOpenJph(const std::string& path, const testdata::ImageSpec& stored,
                              const testdata::TempDir& dir, std::vector<int32_t>* samples) {
  testdata::EncapsulatedPixelData enc;
  std::string why = testdata::ReadEncapsulated(path, enc);
  if (!why.empty()) return why;
  std::vector<std::vector<uint8_t>> frames;
  if (!(why = codectest::FrameBytes(enc, stored.frames, &frames)).empty()) return why;
  samples->clear();
  for (const auto& frame : frames) {
    const std::string code = dir.file("frame.j2c");
    const std::string image = dir.file(stored.samplesPerPixel == 1 ? "frame.pgm" : "frame.ppm");
    std::ofstream(code, std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    std::string output;
    if (!(why = testdata::RunProgram({"ojph_expand", "-i", code, "-o", image}, output)).empty())
      return why + ": " + output;
    std::vector<int32_t> one;
    if (!(why = ReadPnm(image, &one)).empty()) return why;
    samples->insert(samples->end(), one.begin(), one.end());
  }
  return "";
}

// HTJ2K files made by ojph_compress (grey of 8, 12 and 16 bits, RGB of 8 and 12 with and without
// the colour transform, frames in fragments), lossless in both syntaxes and lossy: as the viewer
// reads them, every frame is what OpenJPEG makes of it, and what OpenJPH's ojph_expand makes of
// it (lossy ones within 1, where OpenJPEG's wavelet rounds otherwise).
TEST(DicomJpeg2000Decode, Htj2kFramesAgreeWithOpenJpegAndOpenJph) {
  testdata::TempDir dir;
  struct Case {
    const char* name;
    uint16_t bitsAllocated, bitsStored, samplesPerPixel, frames;
    bool colourTransform;
    int fragmentKB;
  };
  const Case cases[] = {
      {"grey 8", 8, 8, 1, 1, false, 0},    {"grey 12", 16, 12, 1, 1, false, 0},
      {"grey 16", 16, 16, 1, 1, false, 0}, {"grey 12, 3 frames", 16, 12, 1, 3, false, 1},
      {"RGB 8", 8, 8, 3, 1, true, 0},      {"RGB 8 untransformed", 8, 8, 3, 2, false, 0},
      {"RGB 12", 16, 12, 3, 1, true, 0},
  };
  for (const Case& c : cases) {
    testdata::ImageSpec spec;
    spec.rows = 64;
    spec.columns = 80;
    spec.bitsAllocated = c.bitsAllocated;
    spec.bitsStored = c.bitsStored;
    spec.highBit = uint16_t(c.bitsStored - 1);
    spec.samplesPerPixel = c.samplesPerPixel;
    spec.frames = c.frames;
    if (c.samplesPerPixel == 3) spec.photometric = "RGB";
    const std::string plain = dir.file("plain.dcm");
    ASSERT_EQ(testdata::WriteDicom(plain, spec), "");
    for (Syntax syntax : {Syntax::Htj2kLossless, Syntax::Htj2kLosslessRpcl, Syntax::Htj2k}) {
      SCOPED_TRACE(std::string(c.name) + ", " + testdata::SyntaxName(syntax));
      const std::string path = dir.file("ht.dcm");
      testdata::ConvertOptions options;
      options.jpeg2000ColorTransform = c.colourTransform;
      options.fragmentSizeKB = c.fragmentKB;
      ASSERT_EQ(testdata::ConvertTransferSyntax(plain, path, syntax, options), "");
      std::vector<int32_t> openJpeg, openJph, viewer;
      testdata::ImageSpec stored;
      ASSERT_EQ(testdata::ReadStoredSamples(path, openJpeg, &stored), "");
      ASSERT_EQ(ExpandWithOpenJph(path, stored, dir, &openJph), "");
      std::vector<dicom::FrameDecoder> decoders;
      ASSERT_EQ(codectest::DecodeFileAsTheViewerDoes(path, stored, &viewer, &decoders), "");
      ASSERT_EQ(decoders.size(), c.frames);
      EXPECT_EQ(decoders[0], dicom::FrameDecoder::kJpeg2000);
      ASSERT_EQ(viewer.size(), openJpeg.size());
      ASSERT_EQ(viewer.size(), openJph.size());
      EXPECT_TRUE(viewer == openJpeg);
      int worst = 0;
      for (size_t i = 0; i < viewer.size(); ++i)
        worst = std::max(worst, std::abs(viewer[i] - openJph[i]));
      EXPECT_LE(worst, testdata::IsLossy(syntax) ? 1 : 0);
      if (!testdata::IsLossy(syntax)) {
        EXPECT_EQ(viewer, testdata::InterleavedSamples(testdata::PatternSamples(spec), spec));
      }
    }
  }
}

}  // namespace
