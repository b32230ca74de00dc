// Grey decoding against DCMTK: stored values of native frames, and 8-bit windowed output against
// DicomImage::getOutputData with the same window.

#include "components/DicomGreyPaths.h"

#include <dcmtk/dcmimgle/dcmimage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "components/DicomPixelInfo.h"
#include "components/VoiBlitter.h"
#include "media/PixMap.h"
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using testdata::ImageSpec;
using testdata::Syntax;

// Decodes grey DICOM frames and compares them with DCMTK's output or with numbers worked out by
// hand. LoadFrame turns a file into a LoadedFrame, the description of the frame plus its raw
// bytes; MakeState16 and Le16 build the same pair without a file. ReadStoredGreyValues gives the
// stored integers, and DecodeGreyFrame takes the same state on to the pixels of a destination
// format. Windows, options and tables must be set in the state before the decode, which leaves its
// shift, polarity and statistics there for the tests to read. In format 40 black is 255, so
// comparisons with DCMTK use 255 - grey.
struct LoadedFrame {
  dicom::GreyFrameState state;
  std::vector<uint8_t> bytes;
};

// Parses the file and describes and reads frame `index`.
::testing::AssertionResult LoadFrame(const std::string& path, int32_t index, LoadedFrame* out) {
  // The parser lives only for this call. The callers decode from the state and the bytes after it
  // is gone.
  parsertest::Parser parser;
  if (media::OSErr err = parser.OpenFile(path); err != media::noErr)
    return ::testing::AssertionFailure() << "open " << err;
  if (media::OSErr err =
          dicom::BuildDicomPixelInfo(index, nullptr, 2, parser.ci(), &out->state.pixels);
      err != media::noErr)
    return ::testing::AssertionFailure() << "describe " << err;
  media::DisposeHandle(out->state.pixels.fragmentInfo);
  // The state goes on being used by the caller, and without this line it would keep a pointer to
  // the disposed handle.
  out->state.pixels.fragmentInfo = nullptr;
  if (media::OSErr err = dicom::ReadFrameData(parser.ci(), index, &out->bytes); err != media::noErr)
    return ::testing::AssertionFailure() << "read " << err;
  return ::testing::AssertionSuccess();
}

// DCMTK's 8-bit output of frame `index` with the window, as bytes (255 white).
std::vector<uint8_t> DcmtkWindowed(const std::string& path, uint32_t index, double centre,
                                   double width) {
  // Loads one frame, counted from 0, so width times height below is the size of the whole output.
  // Without the count of 1 the image would take in the later frames too.
  DicomImage image(path.c_str(), CIF_UsePartialAccessToPixelData, index, 1);
  // Failures come back as an empty vector; the callers notice them by checking the size against
  // the frame.
  if (image.getStatus() != EIS_Normal) return {};
  if (!image.setWindow(centre, width)) return {};
  const auto* data = static_cast<const uint8_t*>(image.getOutputData(8, 0));
  if (data == nullptr) return {};
  // The output buffer belongs to the image, which ends with this function, so the bytes are copied
  // out.
  return std::vector<uint8_t>(data, data + image.getWidth() * image.getHeight());
}

// The stored bits end at highBit and reach down from there: 12 stored bits with highBit 15 lie in
// bits 4 to 15, with highBit 11 in bits 0 to 11.
struct GreyCase {
  const char* name;
  uint16_t bitsAllocated, bitsStored, highBit;
  bool isSigned;
  const char* photometric;
};

// The names become parts of test names and of file names, so they must differ from each other and
// hold only letters, digits or underscores.
const GreyCase kGreyCases[] = {
    {"U8", 8, 8, 7, false, "MONOCHROME2"},
    {"S8", 8, 8, 7, true, "MONOCHROME2"},
    {"U8Mono1", 8, 8, 7, false, "MONOCHROME1"},
    {"U8Bits6", 8, 6, 5, false, "MONOCHROME2"},
    {"U12", 16, 12, 11, false, "MONOCHROME2"},
    {"S12", 16, 12, 11, true, "MONOCHROME2"},
    {"S12Mono1", 16, 12, 11, true, "MONOCHROME1"},
    {"U12HighBits", 16, 12, 15, false, "MONOCHROME2"},
    {"U16", 16, 16, 15, false, "MONOCHROME2"},
    {"S16", 16, 16, 15, true, "MONOCHROME2"},
    {"U16Mono1", 16, 16, 15, false, "MONOCHROME1"},
};

const Syntax kNativeSyntaxes[] = {Syntax::ImplicitLittle, Syntax::ExplicitLittle,
                                  Syntax::ExplicitBig};

class GreyFixtureTest : public ::testing::TestWithParam<std::tuple<GreyCase, Syntax>> {};

TEST_P(GreyFixtureTest, StoredValuesAndWindowMatchDcmtk) {
  const auto& [c, syntax] = GetParam();
  ImageSpec spec;
  // An odd row count catches row slips; the frame stays an even number of bytes because
  // DicomImage misreads the last sample of an odd-length 8-bit frame stored as OW.
  spec.rows = 13;
  spec.columns = 12;
  spec.bitsAllocated = c.bitsAllocated;
  spec.bitsStored = c.bitsStored;
  spec.highBit = c.highBit;
  spec.isSigned = c.isSigned;
  spec.photometric = c.photometric;
  // Two frames show whether the offset of a frame is right: with 13 x 12 = 156 samples each, frame
  // 1 must match the expected samples 156 to 311.
  spec.frames = 2;
  testdata::TempDir dir;
  const std::string path = dir.file("grey.dcm");
  ASSERT_EQ(testdata::WriteDicom(path, spec, syntax), "");
  std::vector<int32_t> expected;
  ASSERT_EQ(testdata::ReadStoredSamples(path, expected), "");
  const size_t perFrame = size_t(spec.rows) * spec.columns;
  ASSERT_EQ(expected.size(), perFrame * 2);

  for (int32_t frame = 0; frame < 2; ++frame) {
    LoadedFrame f;
    ASSERT_TRUE(LoadFrame(path, frame, &f));
    std::vector<int32_t> stored;
    // The stored values are checked before any window is applied, so a mistake in reading the bits
    // shows up here and not as a wrong grey level further down.
    ASSERT_EQ(dicom::ReadStoredGreyValues(&f.state, f.bytes.data(), f.bytes.size(), &stored),
              media::noErr);
    ASSERT_EQ(stored, std::vector<int32_t>(expected.begin() + frame * perFrame,
                                           expected.begin() + (frame + 1) * perFrame));

    // Windowed into 8-bit grey (255 black) against DCMTK (255 white).
    const int32_t lo = spec.MinValue(), hi = spec.MaxValue();
    // The window covers about half the range and sits off its middle, so that values fall below,
    // inside and above it. For a range of 0 to 255 the width is 127 made even, 126, and the centre
    // is 85. The lower limit of 2 keeps the width from becoming 0.
    const double width = std::max(2, ((hi - lo) / 2) & ~1);
    const double centre = lo + (hi - lo) / 3;
    const auto oracle = DcmtkWindowed(path, static_cast<uint32_t>(frame), centre, width);
    ASSERT_EQ(oracle.size(), perFrame);
    // The window is set by hand after loading, in place of anything the file says, so that both
    // decoders work with the same numbers.
    f.state.pixels.windowValid = 1;
    f.state.pixels.windowCenter = static_cast<float>(centre);
    f.state.pixels.windowWidth = static_cast<float>(width);
    std::vector<uint8_t> grey(perFrame);
    ASSERT_EQ(dicom::DecodeGreyFrame(&f.state, f.bytes.data(), f.bytes.size(), 40, grey.data(),
                                     spec.columns),
              media::noErr);
    // The two scales run in opposite directions, hence 255 - grey. One level of difference is
    // allowed, which leaves room for different rounding.
    for (size_t i = 0; i < perFrame; ++i)
      ASSERT_NEAR(255 - grey[i], oracle[i], 1) << "pixel " << i << " stored " << stored[i];
  }
}

// Combines 11 layouts with 3 transfer syntaxes into 33 tests, named after both parts so that a
// failure tells which pair it was.
INSTANTIATE_TEST_SUITE_P(Native, GreyFixtureTest,
                         ::testing::Combine(::testing::ValuesIn(kGreyCases),
                                            ::testing::ValuesIn(kNativeSyntaxes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  testdata::SyntaxName(std::get<1>(info.param));
                         });

// A decoder keeps its buffers from frame to frame: frames of other sizes, depths and signs
// decoded before must leave no trace. Every case, large and small frames in turn, into every
// destination format, against the same frame decoded with buffers of its own.
TEST(GreyKeptBuffers, GiveTheSameFramesAsFreshBuffers) {
  testdata::TempDir dir;
  // Declared outside the loops because the states point to it: it must outlive them, and it has to
  // keep its contents from one frame to the next.
  dicom::GreyScratch kept;
  int32_t turn = 0;
  for (const GreyCase& c : kGreyCases) {
    ImageSpec spec;
    // Frames of 13 x 12 and 5 x 6 take turns, so a small frame follows a large one and old values
    // remain beyond its end. Code that went by the size of a buffer instead of the size of the
    // frame would pick them up.
    spec.rows = turn % 2 == 0 ? 13 : 5;
    spec.columns = turn % 2 == 0 ? 12 : 6;
    spec.bitsAllocated = c.bitsAllocated;
    spec.bitsStored = c.bitsStored;
    spec.highBit = c.highBit;
    spec.isSigned = c.isSigned;
    spec.photometric = c.photometric;
    // Turns 0, 3, 6 and 9 carry a rescale, under which a stored 0 becomes -7; the others have
    // none. A table or flag kept from a rescaled frame would therefore change the next one.
    if (turn % 3 == 0) spec.rescaleSlope = 2, spec.rescaleIntercept = -7;
    ++turn;
    const std::string path = dir.file(std::string(c.name) + ".dcm");
    ASSERT_EQ(testdata::WriteDicom(path, spec), "");
    for (const media::OSType format :
         {media::OSType{40}, dicom::kGrey16PixelFormat, media::OSType{32}}) {
      SCOPED_TRACE(testing::Message() << c.name << " into " << format);
      const int32_t bytesPer = format == 40 ? 1 : format == 32 ? 4 : 2;
      // The 3 extra bytes give each row padding and put row starts at odd offsets: 12 columns of 4
      // bytes make rows of 51 bytes.
      const int64_t rowBytes = int64_t{spec.columns} * bytesPer + 3;
      // Both buffers start with the same fill and are compared whole, so the bytes after each row
      // count as well.
      std::vector<uint8_t> fresh(size_t(rowBytes) * spec.rows, 0xA5), reused = fresh;
      // The frame is loaded twice because a decode writes into its state; with one shared state
      // the first decode could influence the second.
      LoadedFrame a, b;
      ASSERT_TRUE(LoadFrame(path, 0, &a));
      ASSERT_TRUE(LoadFrame(path, 0, &b));
      // The one difference between the two decodes: b works in the kept buffers, a has no scratch
      // set.
      b.state.scratch = &kept;
      const media::OSErr freshErr = dicom::DecodeGreyFrame(&a.state, a.bytes.data(), a.bytes.size(),
                                                           format, fresh.data(), rowBytes);
      const media::OSErr keptErr = dicom::DecodeGreyFrame(&b.state, b.bytes.data(), b.bytes.size(),
                                                          format, reused.data(), rowBytes);
      ASSERT_EQ(freshErr, media::noErr);
      ASSERT_EQ(keptErr, freshErr);
      ASSERT_EQ(reused, fresh);
      // Equal pixels do not prove equal statistics, so the ranges left in the states are compared
      // separately.
      EXPECT_EQ(b.state.min16, a.state.min16);
      EXPECT_EQ(b.state.max16, a.state.max16);
      EXPECT_EQ(b.state.min8, a.state.min8);
      EXPECT_EQ(b.state.max8, a.state.max8);
    }
  }
}

// Packed 12-bit data (Bits Allocated 12) is written by hand: DCMTK's writer does not make it.
TEST(GreyPackedTest, TwelveBitPairsUnpackBothByteOrders) {
  dicom::GreyFrameState s;
  s.pixels.rows = 1;
  s.pixels.columns = 3;
  s.pixels.bitsAllocated = 12;
  s.pixels.bitsStored = 12;
  s.pixels.highBit = 11;
  s.pixels.pixelRepresentation = 0;
  // 0xABC, 0x123, then 0x456 alone: little-endian bytes BC 3A 12, 56 04.
  const std::vector<uint8_t> little = {0xBC, 0x3A, 0x12, 0x56, 0x04};
  std::vector<int32_t> v;
  // Two values share three bytes: BC and the low half of 3A make 0xABC, the high half of 3A and 12
  // make 0x123. The odd value at the end takes two bytes, 56 and the low half of 04, so 3 values
  // need 5 bytes.
  ASSERT_EQ(dicom::ReadStoredGreyValues(&s, little.data(), little.size(), &v), media::noErr);
  EXPECT_EQ(v, (std::vector<int32_t>{0xABC, 0x123, 0x456}));
  // Big-endian data holds the same bytes as 16-bit big-endian words.
  s.pixels.bigEndianData = 1;
  // The bytes of each word change places, so 3A BC stands for BC 3A. The five bytes need three
  // whole words, which is why the last byte 04 is preceded by a 00.
  const std::vector<uint8_t> big = {0x3A, 0xBC, 0x56, 0x12, 0x00, 0x04};
  ASSERT_EQ(dicom::ReadStoredGreyValues(&s, big.data(), big.size(), &v), media::noErr);
  EXPECT_EQ(v, (std::vector<int32_t>{0xABC, 0x123, 0x456}));
  // Read as signed, 0xABC has bit 11 set and becomes 2748 - 4096 = -1348. The other two values are
  // below 2048 and stay as they are.
  s.pixels.pixelRepresentation = 1;
  s.pixels.bigEndianData = 0;
  ASSERT_EQ(dicom::ReadStoredGreyValues(&s, little.data(), little.size(), &v), media::noErr);
  EXPECT_EQ(v, (std::vector<int32_t>{0xABC - 4096, 0x123, 0x456}));
}

// Short data and inconsistent bits are refused before any read; the tests run under ASan.
TEST(GreyMalformedTest, ShortFramesAndBadBitsGiveErrors) {
  // A frame of 4 x 4 needs 16 bytes at 8 bits, 32 at 16 bits and 24 when packed, eight pairs of
  // three bytes, so the short cases lack exactly one byte. The cases with bad bits have enough
  // data, so their error cannot come from the size.
  struct Case {
    const char* name;
    int32_t ba, bs, hb;
    size_t bytes;
    media::OSErr expected;
  } cases[] = {
      {"8-bit short", 8, 8, 7, 15, media::codecSizeErr},
      {"16-bit short", 16, 12, 11, 31, media::codecSizeErr},
      {"12-bit packed short", 12, 12, 11, 23, media::codecSizeErr},
      {"stored above allocated", 16, 17, 16, 32, -8969},
      {"high bit below stored", 16, 12, 10, 32, -8969},
      {"high bit outside sample", 8, 8, 9, 16, -8969},
      {"no stored bits", 16, 0, 0, 32, -8969},
      {"bits allocated 32", 32, 32, 31, 64, -8962},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dicom::GreyFrameState s;
    s.pixels.rows = 4;
    s.pixels.columns = 4;
    s.pixels.bitsAllocated = c.ba;
    s.pixels.bitsStored = c.bs;
    s.pixels.highBit = c.hb;
    s.pixels.pixelRepresentation = 0;
    // Rounded up to whole bytes: 12 bits allocated give 2, 8 give 1.
    s.pixels.bytesPerSample = (c.ba + 7) / 8;
    s.pixels.photometric = dicom::kMonochrome2;
    s.pixels.codecClass = 1;
    // Exactly `bytes` bytes on the heap, so that a read past them is caught.
    std::unique_ptr<uint8_t[]> data(new uint8_t[c.bytes]());
    std::vector<int32_t> v;
    const media::OSErr stored = dicom::ReadStoredGreyValues(&s, data.get(), c.bytes, &v);
    std::vector<uint8_t> out(16 * 2);
    const media::OSErr decoded =
        dicom::DecodeGreyFrame(&s, data.get(), c.bytes, 'b16g', out.data(), 8);
    EXPECT_EQ(decoded, c.expected);
    // DecodeGreyFrame must report the expected error in all cases. The result of
    // ReadStoredGreyValues is checked just where the stored bits number 1 to 16 and the allocated
    // bits are not 32, which leaves five of the eight.
    if (c.ba != 32 && c.bs >= 1 && c.bs <= 16) {
      EXPECT_EQ(stored, c.expected);
    }
  }
}

// Describes one row of four 16-bit samples, which is why the tests below pass four values and 8
// bytes. The stored bits start at bit 0, since highBit is bs - 1; bs must lie between 1 and 16.
// Window, rescale, padding and tables are left at their defaults for the test to set.
dicom::GreyFrameState MakeState16(const char* photometric, int32_t pixelRepresentation,
                                  int32_t bs) {
  dicom::GreyFrameState s;
  s.pixels.rows = 1;
  s.pixels.columns = 4;
  s.pixels.bitsAllocated = 16;
  s.pixels.bitsStored = bs;
  s.pixels.highBit = bs - 1;
  s.pixels.bytesPerSample = 2;
  s.pixels.pixelRepresentation = pixelRepresentation;
  int32_t code = 0;
  dicom::PhotometricCodeFromText(photometric, &code);
  s.pixels.photometric = code;
  s.pixels.codecClass = 1;
  return s;
}

// Keeps the low 16 bits, low byte first, so signed and unsigned values can both be written: -2048
// becomes 00 F8 and 65535 becomes FF FF.
std::vector<uint8_t> Le16(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out;
  for (int32_t v : values) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

// Reads the pairs as unsigned numbers, 0F FF as 4095. The condition i + 1 < size leaves out a
// single byte at the end and copes with an empty vector.
std::vector<int32_t> Be16Values(const std::vector<uint8_t>& b) {
  std::vector<int32_t> out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back((b[i] << 8) | b[i + 1]);
  return out;
}

TEST(GreyPipelineTest, SignedCtIsShiftedAndRescaled) {
  auto s = MakeState16("MONOCHROME2", 1, 12);
  s.pixels.rescaleKind = 1;
  s.pixels.rescaleSlope = 1;
  s.pixels.rescaleIntercept = -1024;
  s.options = dicom::kOptionModality | dicom::kOptionStatistics;
  const auto data = Le16({-2048, -1, 0, 2047});
  std::vector<uint8_t> out(8);
  ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), data.size(), 'b16g', out.data(), 8),
            media::noErr);
  // Rescaled -3072..1023, shifted by the lowest representable value -3072.
  EXPECT_EQ(s.shift, -3072);
  // The limits are those after the shift: -3072 + 3072 = 0 and 1023 + 3072 = 4095.
  EXPECT_EQ(s.lowest, 0);
  EXPECT_EQ(s.highest, 4095);
  // A stored -1 is rescaled to -1025 and delivered as -1025 + 3072 = 2047.
  EXPECT_EQ(Be16Values(out), (std::vector<int32_t>{0, 2047, 2048, 4095}));
  EXPECT_EQ(s.notComplemented, 1);
  EXPECT_EQ(s.min16, 0);
  EXPECT_EQ(s.max16, 4095);
  // The way back adds the shift again: 2048 - 3072 = -1024, the rescaled value of a stored 0.
  EXPECT_FLOAT_EQ(dicom::DeliveredToFile(s, 2048), -1024.0f);
}

// With option 0x40 the mask is subtracted from the finished big-endian values: differences
// 100..300 are mapped onto the measured 200..400. The mask must be there and as deep as the
// pipeline.
TEST(GreyPipelineTest, MaskSubtractionIsTheLastStage) {
  auto s = MakeState16("MONOCHROME2", 0, 12);
  s.options = dicom::kOptionModality | dicom::kOptionStatistics | dicom::kOptionMaskSubtraction;
  s.maskSubtraction.mode = 1;
  const auto data = Le16({200, 300, 300, 400});
  std::vector<uint8_t> out(8);
  // No mask is set yet, which gives an error of its own; a mask of the wrong depth gives a
  // different one below.
  EXPECT_EQ(dicom::DecodeGreyFrame(&s, data.data(), data.size(), 'b16g', out.data(), 8), -41004);
  media::Rect bounds{0, 0, 1, 4};
  media::PixMapHandle bytes = nullptr, words = nullptr;
  ASSERT_EQ(media::NewPixMapForFormat(&bytes, 40, &bounds, nullptr), media::noErr);
  ASSERT_EQ(media::NewPixMapForFormat(&words, 'b16g', &bounds, nullptr), media::noErr);
  s.maskSubtraction.mask = bytes;
  EXPECT_EQ(dicom::DecodeGreyFrame(&s, data.data(), data.size(), 'b16g', out.data(), 8), -41005);
  const uint8_t maskValues[8] = {0, 100, 0, 200, 0, 0, 0, 100};  // 100, 200, 0, 100
  // The mask holds one row, so a single copy fills it whatever the row bytes of the map are.
  std::memcpy(media::GetPixBaseAddr(words), maskValues, 8);
  s.maskSubtraction.mask = words;
  ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), data.size(), 'b16g', out.data(), 8),
            media::noErr);
  // The differences are 200 - 100, 300 - 200, 300 - 0 and 400 - 100, that is 100, 100, 300 and
  // 300. Mapping 100..300 onto 200..400 adds 100 to each.
  EXPECT_EQ(Be16Values(out), (std::vector<int32_t>{200, 200, 400, 400}));
  // The test made both maps and disposes of them itself, after the last decode, because the state
  // still points to the second one.
  media::DisposePixMap(bytes);
  media::DisposePixMap(words);
}

TEST(GreyPipelineTest, PolarityAndPadding) {
  {
    // With 12 stored bits the complement is 4095 - v, not 65535 - v, so the result stays within
    // the stored range.
    auto s = MakeState16("MONOCHROME1", 0, 12);
    s.options = dicom::kOptionStatistics;
    const auto data = Le16({0, 1, 4094, 4095});
    std::vector<uint8_t> out(8);
    ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), data.size(), 'b16g', out.data(), 8),
              media::noErr);
    EXPECT_EQ(Be16Values(out), (std::vector<int32_t>{4095, 4094, 1, 0}));
    EXPECT_EQ(s.notComplemented, 0);
    // A delivered value converts back to the stored one.
    EXPECT_FLOAT_EQ(dicom::DeliveredToFile(s, 4094), 1.0f);
  }
  {
    auto s = MakeState16("MONOCHROME2", 1, 16);
    s.pixels.paddingState = 1;
    // Left as it is, the padding would be delivered as -2000 + 32768 = 30768 and would become the
    // lowest value of the frame.
    s.pixels.paddingValue = -2000;
    s.options = dicom::kOptionStatistics;
    const auto data = Le16({-2000, 10, 20, -2000});
    std::vector<uint8_t> out(8);
    ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), data.size(), 'b16g', out.data(), 8),
              media::noErr);
    // Padding becomes the minimum of the others (10), then everything is shifted by 32768.
    EXPECT_EQ(Be16Values(out), (std::vector<int32_t>{32778, 32778, 32788, 32778}));
  }
  {
    // 8-bit MONOCHROME2 into format 40 is complemented, MONOCHROME1 is not.
    for (const char* pi : {"MONOCHROME2", "MONOCHROME1"}) {
      dicom::GreyFrameState s;
      s.pixels.rows = 1;
      s.pixels.columns = 3;
      s.pixels.bitsAllocated = s.pixels.bitsStored = 8;
      s.pixels.highBit = 7;
      s.pixels.bytesPerSample = 1;
      s.pixels.pixelRepresentation = 0;
      dicom::PhotometricCodeFromText(pi, &s.pixels.photometric);
      s.options = dicom::kOptionStatistics;
      const std::vector<uint8_t> data = {10, 100, 200};
      std::vector<uint8_t> out(3);
      ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), 3, 40, out.data(), 3), media::noErr);
      if (std::string(pi) == "MONOCHROME2") {
        // Format 40 counts from white to black, so values that grow brighter are turned round: 255
        // - 10 = 245.
        EXPECT_EQ(out, (std::vector<uint8_t>{245, 155, 55}));
        // Statistics report the complemented pair: the stored 10..200.
        EXPECT_EQ(s.min8Complemented, 10);
        EXPECT_EQ(s.max8Complemented, 200);
      } else {
        // MONOCHROME1 already means that low values are bright, as format 40 does, so the bytes
        // pass unchanged.
        EXPECT_EQ(out, data);
      }
    }
  }
}

// A window over a 16-bit destination ramps the values from 0 at its low end to 65535 at its high
// end, rounded to the nearest; values outside it clamp. Expected values by hand: round(65535 x
// (v - low) / (high - low)), low = centre - width / 2, high = low + width - 1. A window two
// billion wide ramps the 16-bit values all the same.
TEST(GreyPipelineTest, WindowRampsSixteenBitDestinationsOverTheWindow) {
  struct Case {
    float centre, width;
    std::initializer_list<int32_t> values;
    std::vector<int32_t> expected;
  };
  // In the first case 2048 lies at 500 / 1000 of the window, 32767.5, which rounds up to 32768. In
  // the second, 65535 x 10^9 far exceeds 32 bits, and the values climb so slowly that 0 and 1 both
  // give 32768 while 65535 gives 32770. The last two windows miss the values entirely, so
  // everything clamps to one end.
  const Case cases[] = {
      {2048, 1001, {1000, 1548, 2048, 2548}, {0, 0, 32768, 65535}},   // 1548..2548
      {0, 2e9f, {0, 1, 32768, 65535}, {32768, 32768, 32769, 32770}},  // -10^9..10^9 - 1
      {-5000, 100, {0, 1, 2, 65535}, {65535, 65535, 65535, 65535}},   // wholly below the values
      {100050, 100, {0, 1, 2, 65535}, {0, 0, 0, 0}},                  // wholly above them
  };
  for (const Case& c : cases) {
    auto s = MakeState16("MONOCHROME2", 0, 16);
    s.pixels.windowValid = 1;
    s.pixels.windowCenter = c.centre;
    s.pixels.windowWidth = c.width;
    s.options = dicom::kOptionApplyWindow;
    const auto data = Le16(c.values);
    std::vector<uint8_t> out(8);
    ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), data.size(), 'b16g', out.data(), 8),
              media::noErr);
    EXPECT_EQ(Be16Values(out), c.expected) << c.centre << " " << c.width;
  }
}

TEST(GreyPipelineTest, ModalityTableClampsBelowFirstAndAboveLast) {
  auto s = MakeState16("MONOCHROME2", 0, 16);
  // Kind 2 goes with a table, where kind 1 in the other tests goes with slope and intercept.
  s.pixels.rescaleKind = 2;
  s.haveModalityTable = true;
  s.modalityTable.first = 100;
  // The entries belong to 100, 101 and 102. A stored 99 takes the first entry, 7, and 500 takes
  // the last, 9.
  s.modalityTable.entries = {7, 8, 9};
  s.options = dicom::kOptionModality;
  const auto data = Le16({99, 100, 102, 500});
  std::vector<uint8_t> out(8);
  ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), data.size(), 'b16g', out.data(), 8),
            media::noErr);
  EXPECT_EQ(Be16Values(out), (std::vector<int32_t>{7, 7, 9, 9}));
}

// 8-bit samples whose rescale leaves the byte range are processed at 16 bits.
TEST(GreyPipelineTest, WideModalityEightBitFrame) {
  dicom::GreyFrameState s;
  s.pixels.rows = 1;
  s.pixels.columns = 3;
  s.pixels.bitsAllocated = s.pixels.bitsStored = 8;
  s.pixels.highBit = 7;
  s.pixels.bytesPerSample = 1;
  s.pixels.pixelRepresentation = 0;
  s.pixels.photometric = dicom::kMonochrome2;
  s.pixels.rescaleKind = 1;
  s.pixels.rescaleSlope = 2;
  s.pixels.rescaleIntercept = 0;
  s.options = dicom::kOptionModality | dicom::kOptionStatistics;
  const std::vector<uint8_t> data = {0, 100, 255};
  std::vector<uint8_t> out(6);
  // The top value 255 x 2 = 510 no longer fits a byte, so a pipeline that stayed at 8 bits could
  // not deliver it.
  ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), 3, 'b16g', out.data(), 6), media::noErr);
  EXPECT_TRUE(s.wideModality);
  EXPECT_EQ(Be16Values(out), (std::vector<int32_t>{0, 200, 510}));
  // Windowed into 8-bit grey over [0, 509]: black, about 40 % grey, white.
  s.pixels.windowValid = 1;
  // The window starts at 255 - 510 / 2 = 0 and ends at 0 + 510 - 1 = 509, so the rescaled 510 lies
  // just above it and clamps to white.
  s.pixels.windowCenter = 255;
  s.pixels.windowWidth = 510;
  // Added to the options already set: the window is in rescaled units, so the modality step has to
  // stay on.
  s.options |= dicom::kOptionApplyWindow;
  std::vector<uint8_t> grey(3);
  ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), 3, 40, grey.data(), 3), media::noErr);
  EXPECT_EQ(grey[0], 255);
  EXPECT_EQ(grey[1], 255 - 100);  // 200 × 255 / 509 = 100.2
  EXPECT_EQ(grey[2], 0);
}

// Without a window, option 0x80 windows through the VOI lookup table.
TEST(GreyPipelineTest, VoiTableWithoutWindow) {
  auto s = MakeState16("MONOCHROME2", 0, 16);
  s.haveVoiTable = true;
  s.voiTable.first = 10;
  s.voiTable.entries = {0, 100, 400};  // 10 → 0, 11 → 100, 12 → 400
  s.options = dicom::kOptionVoiTable | dicom::kOptionStatistics;
  const auto data = Le16({5, 11, 12, 9999});
  std::vector<uint8_t> out(8);
  ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), data.size(), 'b16g', out.data(), 8),
            media::noErr);
  // 5 lies before the table and takes its first entry, 0; 9999 lies after it and takes the last,
  // 400. The entries are stretched so that 400 becomes 65535.
  EXPECT_EQ(Be16Values(out), (std::vector<int32_t>{0, 16384, 65535, 65535}));  // 100/400 → 16383.75
  std::vector<uint8_t> grey(4);
  ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), data.size(), 40, grey.data(), 4), media::noErr);
  EXPECT_EQ(grey, (std::vector<uint8_t>{255, 191, 0, 0}));  // 255 - round(63.75)
  // A window in the image takes precedence over the table only with option 0x01.
  s.options = dicom::kOptionStatistics;
  ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), data.size(), 'b16g', out.data(), 8),
            media::noErr);
  // The table is still attached to the state, but without its option the stored values pass
  // through unchanged.
  EXPECT_EQ(Be16Values(out), (std::vector<int32_t>{5, 11, 12, 9999}));
}

// One state renders a MONOCHROME2 frame into 8-bit grey and then into 32-bit: the brightest
// stored value is white both times.
TEST(GreyPolarityTest, Monochrome2StaysBrightInEveryDestination) {
  auto s = MakeState16("MONOCHROME2", 0, 16);
  const auto data = Le16({0, 1000, 30000, 65535});
  // A window from 0 to 65535, the full range of the samples, so that the darkest and the brightest
  // value reach the ends of the grey scale.
  s.pixels.windowValid = 1;
  s.pixels.windowCenter = 32768;
  s.pixels.windowWidth = 65536;
  std::vector<uint8_t> grey(4);
  ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), data.size(), 40, grey.data(), 4), media::noErr);
  EXPECT_EQ(grey[0], 255);  // darkest is black (255 in grey-40)
  EXPECT_EQ(grey[3], 0);    // brightest is white
  std::vector<uint8_t> argb(16);
  ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), data.size(), 32, argb.data(), 16),
            media::noErr);
  // Pixels take 4 bytes with alpha first, so byte 1 is a colour byte of the first pixel and byte
  // 13 one of the last. Here black is 0 and white 255, the reverse of format 40.
  EXPECT_EQ(argb[1], 0);
  EXPECT_EQ(argb[13], 255);
  EXPECT_EQ(argb[12], 255);  // alpha
  std::vector<uint8_t> grey2(4);
  ASSERT_EQ(dicom::DecodeGreyFrame(&s, data.data(), data.size(), 40, grey2.data(), 4),
            media::noErr);
  // A second decode to format 40 with the same state must equal the first, so the 32-bit decode in
  // between may not leave its own polarity behind.
  EXPECT_EQ(grey2, grey);
}

class PydicomGreyTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PydicomGreyTest, StoredValuesAndWindowMatchDcmtk) {
  SKIP_WITHOUT_PYDICOM();
  const std::string path = testdata::PydicomFile(GetParam());
  ASSERT_FALSE(path.empty());
  std::vector<int32_t> expected;
  ImageSpec spec;
  ASSERT_EQ(testdata::ReadStoredSamples(path, expected, &spec), "");
  LoadedFrame f;
  ASSERT_TRUE(LoadFrame(path, 0, &f));
  std::vector<int32_t> stored;
  ASSERT_EQ(dicom::ReadStoredGreyValues(&f.state, f.bytes.data(), f.bytes.size(), &stored),
            media::noErr);
  const size_t perFrame = size_t(f.state.pixels.rows) * f.state.pixels.columns;
  // A file may hold more samples than one frame; fewer would make the range taken from expected
  // run past its end.
  ASSERT_GE(expected.size(), perFrame);
  ASSERT_EQ(stored, std::vector<int32_t>(expected.begin(), expected.begin() + perFrame));

  // An even window over the middle of the frame's values, in file units.
  const auto [mn, mx] = std::minmax_element(stored.begin(), stored.end());
  // The window is given in rescaled units while the range is measured on stored values, so it has
  // to be converted. Without a linear rescale the slope is 1 and the intercept 0.
  const double slope = f.state.pixels.rescaleKind == 1 ? f.state.pixels.rescaleSlope : 1.0;
  const double intercept = f.state.pixels.rescaleKind == 1 ? f.state.pixels.rescaleIntercept : 0;
  const double centre = std::round(intercept + slope * (*mn + *mx) / 2.0);
  // Half the span of the values, rounded to an even number: stored 0 to 1000 with slope 1 and
  // intercept -1024 give centre -524 and width 500. A frame of equal values would give 0, so 2 is
  // the least.
  const double width = std::max(2.0, 2 * std::round(slope * (*mx - *mn) / 4.0));
  const auto oracle = DcmtkWindowed(path, 0, centre, width);
  ASSERT_EQ(oracle.size(), perFrame);
  f.state.pixels.windowValid = 1;
  f.state.pixels.windowCenter = static_cast<float>(centre);
  f.state.pixels.windowWidth = static_cast<float>(width);
  std::vector<uint8_t> grey(perFrame);
  ASSERT_EQ(dicom::DecodeGreyFrame(&f.state, f.bytes.data(), f.bytes.size(), 40, grey.data(),
                                   f.state.pixels.columns),
            media::noErr);
  for (size_t i = 0; i < perFrame; ++i)
    ASSERT_NEAR(255 - grey[i], oracle[i], 1) << "pixel " << i << " stored " << stored[i];
}

INSTANTIATE_TEST_SUITE_P(Files, PydicomGreyTest,
                         ::testing::Values("CT_small.dcm", "MR_small.dcm", "MR_small_bigendian.dcm",
                                           "MR_small_implicit.dcm", "MR_small_expb.dcm",
                                           "MR_small_padded.dcm"),
                         [](const auto& info) {
                           std::string n = info.param;
                           // Test names may not contain dots, so CT_small.dcm becomes
                           // CT_small_dcm. The cast is needed because isalnum is undefined for
                           // negative char values.
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace

// A frame of one value, windowed one wide at that value, looks as DCMTK's min-max window shows
// it, in both polarities and from 8-bit and 16-bit samples.
TEST(GreyOneValueTest, OneWideWindowAtTheValueMatchesDcmtkMinMax) {
  struct Case {
    uint16_t bitsAllocated, bitsStored;
    const char* photometric;
  };
  for (const Case& c : {Case{16, 12, "MONOCHROME2"}, Case{16, 12, "MONOCHROME1"},
                        Case{8, 8, "MONOCHROME2"}, Case{8, 8, "MONOCHROME1"}}) {
    SCOPED_TRACE(std::string(c.photometric) + " " + std::to_string(c.bitsAllocated));
    ImageSpec spec;
    spec.rows = spec.columns = 4;
    spec.bitsAllocated = c.bitsAllocated;
    spec.bitsStored = c.bitsStored;
    spec.highBit = static_cast<uint16_t>(c.bitsStored - 1);
    spec.photometric = c.photometric;
    // 500 fits 12 bits but not 8, so the 8-bit cases use a smaller value.
    const int32_t value = c.bitsAllocated == 8 ? 100 : 500;
    spec.samples.assign(16, value);
    testdata::TempDir dir;
    const std::string path = dir.file("one.dcm");
    ASSERT_EQ(testdata::WriteDicom(path, spec), "");
    DicomImage image(path.c_str(), CIF_UsePartialAccessToPixelData, 0, 1);
    ASSERT_EQ(image.getStatus(), EIS_Normal);
    // DCMTK takes this window from the lowest and highest value of the image, which are the same
    // here.
    ASSERT_TRUE(image.setMinMaxWindow());
    // The pointer leads into the image's own buffer, so the image must stay alive until the
    // comparison at the end of the loop.
    const auto* oracle = static_cast<const uint8_t*>(image.getOutputData(8, 0));
    ASSERT_NE(oracle, nullptr);

    LoadedFrame f;
    ASSERT_TRUE(LoadFrame(path, 0, &f));
    f.state.pixels.windowValid = 1;
    f.state.pixels.windowCenter = static_cast<float>(value);
    // A width of 1 makes the low and the high end equal, 500 to 500 for the 16-bit samples. A ramp
    // that divides by high - low would divide by 0, so this width needs a rule of its own.
    f.state.pixels.windowWidth = 1;
    std::vector<uint8_t> grey(16);
    ASSERT_EQ(dicom::DecodeGreyFrame(&f.state, f.bytes.data(), f.bytes.size(), 40, grey.data(), 4),
              media::noErr);
    for (size_t i = 0; i < 16; ++i) ASSERT_NEAR(255 - grey[i], oracle[i], 1) << "pixel " << i;
  }
}
