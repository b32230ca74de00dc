// The pixel description of a frame, and its 'dmex' block byte for byte.

#include "components/DicomPixelInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "components/DicomAttributeHelpers.h"
#include "media/ImageDescription.h"
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using testdata::ImageSpec;

// A 4 by 4 signed CT frame is written to disk, parsed and built into a record. The record is then
// serialised into an image description, and the 'dmex' extension read back from there is compared
// with bytes worked out by hand. At the end the block goes through the reader, so writer and
// reader are both held to the same layout.
TEST(DicomPixelInfoTest, SignedCtFrameGivesGoldenDmex) {
  ImageSpec spec;
  spec.rows = 4;
  spec.columns = 4;
  spec.bitsAllocated = 16;
  spec.bitsStored = 12;
  spec.highBit = 11;
  spec.isSigned = true;
  spec.modality = "CT";
  spec.rescaleSlope = 1;
  spec.rescaleIntercept = -1024;
  spec.windowCenter = 40;
  spec.windowWidth = 400;
  testdata::TempDir dir;
  const std::string path = dir.file("ct.dcm");
  ASSERT_EQ(testdata::WriteDicom(path, spec), "");

  parsertest::Parser parser;
  ASSERT_EQ(parser.OpenFile(path), media::noErr);
  dicom::DicomPixelInfo info;
  ASSERT_EQ(dicom::BuildDicomPixelInfo(0, nullptr, 2, parser.ci(), &info), media::noErr);
  EXPECT_EQ(info.rows, 4);
  // 4 rows × 4 columns × 2 bytes a sample make 32 bytes. The 12 stored bits do not shrink the
  // frame, because each sample occupies its 16 allocated bits.
  EXPECT_EQ(info.frameSize, 32);
  EXPECT_EQ(info.bitsPerPixel, 16);

  media::ImageDescriptionHandle desc = nullptr;
  ASSERT_EQ(media::NewImageDescription(&desc), media::noErr);
  ASSERT_EQ(dicom::SerializeDicomPixelInfo(&info, desc), media::noErr);
  media::Handle ext = nullptr;
  ASSERT_EQ(media::GetImageDescriptionExtension(desc, &ext, 'dmex', 1), media::noErr);
  // This must stay an ASSERT: the next statement copies 116 bytes from the handle, and a shorter
  // block would be read past its end.
  ASSERT_EQ(media::GetHandleSize(ext), 116);
  // The bytes are copied out before the two handles are disposed, since everything below works on
  // the block after its memory has been released. The extension came back in a handle of its own
  // and is disposed separately from the description.
  const std::vector<uint8_t> got(*ext, *ext + 116);
  media::DisposeHandle(ext);
  media::DisposeImageDescription(desc);

  // Written out by hand from the field table: big-endian words, floats by their bit pattern.
  const std::vector<uint8_t> golden = {
      0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x74,  // version 4, size 116
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // 0, monochrome
      'U',  'N',  'K',  'N',  0x00, 0x00, 0x00, 0x00,  // pixel presentation unknown, 0
      0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00,  // smallest, largest unknown
      0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,  // bytes per sample, samples
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // palette, planar
      0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x10,  // bits stored 12, allocated 16
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B,  // 0, high bit 11
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,  // MONOCHROME2, signed
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // padding 0, native
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // range not valid, window valid
      0x00, 0x00, 0x00, 0x01,                          // linear rescale
      0x42, 0x20, 0x00, 0x00, 0x43, 0xC8, 0x00, 0x00,  // centre 40.0, width 400.0
      0xC4, 0x80, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00,  // intercept -1024.0, slope 1.0
      0x00, 0x00, 0x02, 0x00,                          // 0, little-endian, no padding, image
      ' ',  ' ',  'C',  'T',                           // modality
  };
  // Checks the hand-written table itself, so that a byte dropped or added while editing it is
  // reported as such and not as a wrong block. The number also stands in the table's second word,
  // 0x74; a change of layout has to alter both.
  ASSERT_EQ(golden.size(), 116u);
  EXPECT_EQ(got, golden);

  dicom::DicomPixelInfo back;
  // The round trip is compared in serialised form, which limits it to what the block carries. The
  // frame size of 32, for example, is checked above but appears nowhere in the block, so comparing
  // whole records would ask for more than the reader can restore.
  ASSERT_EQ(dicom::DicomPixelInfoFromDmex(got.data(), got.size(), &back), media::noErr);
  EXPECT_EQ(dicom::DicomPixelInfoToDmex(back), dicom::DicomPixelInfoToDmex(info));
}

// Turns a freshly written block into a version 1 block by patching two bytes, then checks which
// fields the reader takes from it and which it replaces by defaults.
TEST(DicomPixelInfoTest, OlderDmexVersionsReadWithTheirDefaults) {
  dicom::DicomPixelInfo info;
  info.photometric = dicom::kMonochrome1;
  // Padding and modality get values that differ from the defaults expected below. Left at their
  // defaults, they would pass even if the reader took them from the old block.
  info.paddingValue = 7;
  info.paddingState = 1;
  info.modalityCode = '  MR';
  auto block = dicom::DicomPixelInfoToDmex(info);
  // Words are big-endian, so the low byte of the version word at offset 0 is byte 3, and that of
  // the photometric word at offset 64 is byte 67. Both values are small enough for the low byte
  // alone to hold them.
  block[3] = 1;   // version 1: photometric stored one higher
  block[67] = 1;  // MONOCHROME1 + 1
  dicom::DicomPixelInfo back;
  ASSERT_EQ(dicom::DicomPixelInfoFromDmex(block.data(), block.size(), &back), media::noErr);
  EXPECT_EQ(back.photometric, dicom::kMonochrome1);
  EXPECT_EQ(back.paddingValue, 0);
  EXPECT_EQ(back.paddingState, 0);
  // The block still carries '  MR', but a version 1 block yields the marker 'nope' as its
  // modality. Code that reads the modality has to expect this value.
  EXPECT_EQ(back.modalityCode, static_cast<int32_t>('nope'));
  // A length of 100 falls short of the 116-byte layout and is refused with paramErr, even though
  // the block calls itself version 1. An older version number does not permit a shorter block.
  EXPECT_EQ(dicom::DicomPixelInfoFromDmex(block.data(), 100, &back), media::paramErr);
}

// Checks three text lookups: photometric names, transfer syntax UIDs and modality strings. Padding
// at the end of a value must not defeat a match, because DICOM pads text to an even length.
// YBR_FULL and YBR_FULL_422 have different codes, so matching on the beginning of a name would not
// do.
TEST(DicomPixelInfoTest, TextMaps) {
  struct {
    const char* text;
    bool found;
    int32_t code;
  } photometric[] = {{"YBR_FULL_422", true, 8},  {"YBR_FULL", true, 7},
                     {"MONOCHROME2 ", true, 1},  {"MONOCHROME1", true, 0},
                     {"PALETTE COLOR", true, 2}, {"RGB", true, 3},
                     {"YBR_RCT", true, 11},      {"XYZ", false, 0}};
  for (const auto& c : photometric) {
    // Starts at -1, which is no code in the table, so a lookup that reports success without
    // storing a code is noticed. After a failed lookup the value is not examined.
    int32_t code = -1;
    EXPECT_EQ(dicom::PhotometricCodeFromText(c.text, &code), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(code, c.code) << c.text;
    }
  }
  EXPECT_EQ(dicom::CodecClassOfTransferSyntax("1.2.840.10008.1.2.4.57"), 4);
  EXPECT_EQ(dicom::CodecClassOfTransferSyntax("1.2.840.10008.1.2.4.70"), 3);
  EXPECT_EQ(dicom::CodecClassOfTransferSyntax("1.2.840.10008.1.2.1.99"), 0);
  // A trailing space must be ignored here, and a trailing NUL in the next check. That one passes
  // the length 20 explicitly, 19 characters and the NUL, because a string built from the bare
  // literal would end before the NUL and test nothing.
  EXPECT_EQ(dicom::CodecClassOfTransferSyntax("1.2.840.10008.1.2 "), 1);
  EXPECT_EQ(dicom::CodecClassOfTransferSyntax(std::string("1.2.840.10008.1.2.5\0", 20)), 5);
  EXPECT_EQ(dicom::CodecClassOfTransferSyntax("1.2.124.113541.1.2.100"), 6);
  // JPEG-LS has a class of its own; High-Throughput JPEG 2000 is JPEG 2000 to its decoder.
  EXPECT_EQ(dicom::CodecClassOfTransferSyntax("1.2.840.10008.1.2.4.80"), dicom::kCodecJpegLs);
  EXPECT_EQ(dicom::CodecClassOfTransferSyntax("1.2.840.10008.1.2.4.81"), dicom::kCodecJpegLs);
  EXPECT_EQ(dicom::CodecClassOfTransferSyntax("1.2.840.10008.1.2.4.201"), 7);
  EXPECT_EQ(dicom::CodecClassOfTransferSyntax("1.2.840.10008.1.2.4.202"), 7);
  EXPECT_EQ(dicom::CodecClassOfTransferSyntax("1.2.840.10008.1.2.4.203"), 8);
  // The neighbour just past 203 gives 0, so the class depends on the exact UID and not on its
  // beginning. 0 is the answer for a syntax without a class.
  EXPECT_EQ(dicom::CodecClassOfTransferSyntax("1.2.840.10008.1.2.4.204"), 0);
  EXPECT_EQ(dicom::CodecClassOfTransferSyntax("1.2.840.10008.1.2.4.100"), 0);
  // The text is packed right-aligned into four characters with spaces in front, so "CT" becomes
  // 0x20204354. Text of eight characters does not fit and gives 0 instead of being cut.
  EXPECT_EQ(dicom::ModalityCodeOfText("CT"), static_cast<int32_t>('  CT'));
  EXPECT_EQ(dicom::ModalityCodeOfText("ABCD"), static_cast<int32_t>('ABCD'));
  EXPECT_EQ(dicom::ModalityCodeOfText("ABCDEFGH"), 0);
}

// Follows the largest byte through slope and intercept. Unsigned, 255 × 1 + 0 stays 255 and fits,
// 255 × 2 gives 510 and does not, and 255 - 100 gives 155 and fits. Signed, the largest byte is
// 127, so an intercept of 1 already reaches 128. With two bytes a sample the answer is false for
// the same slope and intercept.
TEST(DicomPixelInfoTest, RescaledBytesExceedRange) {
  dicom::DicomPixelInfo p;
  p.bytesPerSample = 1;
  p.rescaleKind = 1;
  p.pixelRepresentation = 0;
  p.rescaleSlope = 1;
  p.rescaleIntercept = 0;
  EXPECT_FALSE(dicom::RescaledBytesExceedRange(p));
  p.rescaleSlope = 2;
  EXPECT_TRUE(dicom::RescaledBytesExceedRange(p));
  p.rescaleSlope = 1;
  p.rescaleIntercept = -100;  // only the upper bound counts
  EXPECT_FALSE(dicom::RescaledBytesExceedRange(p));
  p.pixelRepresentation = 1;
  p.rescaleIntercept = 1;
  EXPECT_TRUE(dicom::RescaledBytesExceedRange(p));
  p.bytesPerSample = 2;
  EXPECT_FALSE(dicom::RescaledBytesExceedRange(p));
}

// One row of the table below: extra and bitsStored go into the generated file, and the remaining
// numbers are what the record must hold. Rows are initialised by position, so a new field has to
// be added at the same place in each row.
struct BuildCase {
  const char* name;
  std::vector<std::pair<testdata::Tag, std::string>> extra;
  uint16_t bitsStored;
  int32_t photometric, monochrome, samples, rangeValid, windowValid, rescaleKind;
  float slope, intercept;
  // An expected result, not an input: the test leaves the spec's own allocation alone. The row
  // with 8 stored bits thus shows that the record keeps 16 allocated bits.
  int32_t bitsAllocated;
};

// Builds a record from small files that differ in a few attributes. A window of width 0 counts as
// no window. Either rescale attribute alone turns rescaling on, with the missing one filled in as
// slope 1 or intercept 0. With neither present, kind, slope and intercept are all 0, so the slope
// must not be applied without looking at the kind.
TEST(DicomPixelInfoTest, AttributesFillTheRecord) {
  const BuildCase cases[] = {
      {"zero window width",
       {{{0x0028, 0x1050}, "40"}, {{0x0028, 0x1051}, "0"}},
       12,
       1,
       1,
       1,
       0,
       0,
       0,
       0,
       0,
       16},
      {"slope alone", {{{0x0028, 0x1053}, "2"}}, 12, 1, 1, 1, 0, 0, 1, 2, 0, 16},
      {"intercept alone", {{{0x0028, 0x1052}, "-5"}}, 12, 1, 1, 1, 0, 0, 1, 1, -5, 16},
      {"bits stored 8 in 16 kept as 16 by size", {}, 8, 1, 1, 1, 0, 0, 0, 0, 0, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSpec spec;
    spec.rows = 2;
    spec.columns = 2;
    spec.bitsStored = c.bitsStored;
    // Bits are numbered from 0, so 12 stored bits end at bit 11 and 8 stored bits at bit 7.
    spec.highBit = c.bitsStored - 1;
    spec.extra = c.extra;
    testdata::TempDir dir;
    ASSERT_EQ(testdata::WriteDicom(dir.file("a.dcm"), spec), "");
    parsertest::Parser parser;
    ASSERT_EQ(parser.OpenFile(dir.file("a.dcm")), media::noErr);
    dicom::DicomPixelInfo info;
    ASSERT_EQ(dicom::BuildDicomPixelInfo(0, nullptr, 2, parser.ci(), &info), media::noErr);
    EXPECT_EQ(info.photometric, c.photometric);
    EXPECT_EQ(info.monochrome, c.monochrome);
    EXPECT_EQ(info.samplesPerPixel, c.samples);
    EXPECT_EQ(info.rangeValid, c.rangeValid);
    EXPECT_EQ(info.windowValid, c.windowValid);
    EXPECT_EQ(info.rescaleKind, c.rescaleKind);
    EXPECT_FLOAT_EQ(info.rescaleSlope, c.slope);
    EXPECT_FLOAT_EQ(info.rescaleIntercept, c.intercept);
    EXPECT_EQ(info.bitsAllocated, c.bitsAllocated);
    // The same file with 1 as first argument gives -8972. This check comes last because it passes
    // the record already examined above, which the call may change.
    EXPECT_EQ(dicom::BuildDicomPixelInfo(1, nullptr, 2, parser.ci(), &info), -8972);
  }
}

// Checks the handle filled by ReadWindowPairs and the pixel aspect ratio. Centres and widths are
// paired by position and a value without a partner is dropped: three centres and two widths give
// two pairs.
TEST(DicomAttributeHelpersTest, WindowPairsAndAspectRatio) {
  struct Case {
    const char* name;
    std::vector<std::pair<testdata::Tag, std::string>> extra;
    std::vector<float> pairs;
    // The expected ratio in thousandths. An aspect of 4\3 gives 4 × 1000 / 3 = 1333 to 1000, while
    // 20\1 comes out as 1000 to 1000, the same as a file without spacing or aspect.
    int32_t a, b;
  } cases[] = {
      {"three centres two widths",
       {{{0x0028, 0x1050}, "40\\50\\60"}, {{0x0028, 0x1051}, "400\\500"}},
       {40, 400, 50, 500},
       1000,
       1000},
      {"none", {}, {}, 1000, 1000},
      {"spacing 0.5 1.0", {{{0x0028, 0x0030}, "0.5\\1.0"}}, {}, 1000, 500},
      {"aspect 4 3", {{{0x0028, 0x0034}, "4\\3"}}, {}, 1333, 1000},
      {"aspect 20 1", {{{0x0028, 0x0034}, "20\\1"}}, {}, 1000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSpec spec;
    spec.rows = 2;
    spec.columns = 2;
    spec.extra = c.extra;
    testdata::TempDir dir;
    ASSERT_EQ(testdata::WriteDicom(dir.file("a.dcm"), spec), "");
    parsertest::Parser parser;
    ASSERT_EQ(parser.OpenFile(dir.file("a.dcm")), media::noErr);
    media::Handle list = nullptr;
    ASSERT_EQ(dicom::ReadWindowPairs(parser.ci(), 0, &list), media::noErr);
    uint32_t n = 0;
    // The handle begins with a four-byte count in the machine's own byte order, followed by centre
    // and width as one float each, 8 bytes a pair.
    std::memcpy(&n, *list, 4);
    std::vector<float> got(2 * n);
    // Skipped for an empty list, where data() of the empty vector may be null, which memcpy does
    // not allow even for zero bytes.
    if (n) std::memcpy(got.data(), *list + 4, 8 * n);
    EXPECT_EQ(got, c.pairs);
    // Two pairs take 4 + 16 = 20 bytes. An empty list still takes 12, the room of one pair, so the
    // count must come from the first word and not from the handle's size.
    EXPECT_EQ(media::GetHandleSize(list), media::Size(n ? 4 + 8 * n : 12));
    // A list variable that already holds a handle is refused with -40011. A caller has to pass a
    // null handle for each new read.
    EXPECT_EQ(dicom::ReadWindowPairs(parser.ci(), 0, &list), -40011);
    media::DisposeHandle(list);
    int32_t a = 0, b = 0;
    ASSERT_EQ(dicom::GetDicomPixelAspectRatio(parser.ci(), &a, &b), media::noErr);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
  }
}

}  // namespace

namespace {

// One file carries three overlay groups: 0x6000 with one bit allocated, a plane stored by itself;
// 0x6002 with 16 bits allocated and its plane at bit 12 of the pixels; and 0x6004 with 8 bits,
// which fits neither form.
TEST(DicomPixelInfoTest, OverlayPlanesAreOneBitGreyPlanes) {
  ImageSpec spec;
  spec.extra = {{{0x6000, 0x0010}, "6"}, {{0x6000, 0x0011}, "5"},  {{0x6000, 0x0100}, "1"},
                {{0x6000, 0x0102}, "0"}, {{0x6000, 0x0040}, "G"},  {{0x6002, 0x0010}, "8"},
                {{0x6002, 0x0011}, "8"}, {{0x6002, 0x0100}, "16"}, {{0x6002, 0x0102}, "12"},
                {{0x6004, 0x0010}, "8"}, {{0x6004, 0x0011}, "8"},  {{0x6004, 0x0100}, "8"}};
  testdata::TempDir dir;
  const std::string path = dir.file("overlays.dcm");
  ASSERT_EQ(testdata::WriteDicom(path, spec), "");
  parsertest::Parser parser;
  ASSERT_EQ(parser.OpenFile(path), media::noErr);

  dicom::DicomPixelInfo separate;
  ASSERT_EQ(dicom::BuildOverlayPixelInfo(parser.ci(), 0x6000, 4, 0, &separate), media::noErr);
  EXPECT_EQ(separate.rows, 6);
  EXPECT_EQ(separate.columns, 5);
  // 6 × 5 = 30 bits need 4 bytes when packed, which is the size passed in the call.
  EXPECT_EQ(separate.frameSize, 4);
  EXPECT_EQ(separate.bitsAllocated, 1);
  EXPECT_EQ(separate.bytesPerSample, 1);
  EXPECT_EQ(separate.largestValue, 1);
  EXPECT_EQ(separate.codecClass, dicom::kCodecNative);
  EXPECT_EQ(separate.isOverlayPlane, 1);
  EXPECT_EQ(separate.isPalette, 1);
  EXPECT_EQ(separate.paletteEntries, 0);
  EXPECT_EQ(separate.photometric, dicom::kMonochrome2);

  dicom::DicomPixelInfo embedded;
  ASSERT_EQ(dicom::BuildOverlayPixelInfo(parser.ci(), 0x6002, 128, dicom::kCodecRle, &embedded),
            media::noErr);
  // Here the sample is the 16-bit word that holds the overlay bit, so it takes 2 bytes, and the
  // bit position 12 from the file becomes the high bit.
  EXPECT_EQ(embedded.bytesPerSample, 2);
  EXPECT_EQ(embedded.highBit, 12);
  EXPECT_EQ(embedded.largestValue, 1 << 13);
  EXPECT_EQ(embedded.codecClass, dicom::kCodecRle);

  // Eight bits allocated is neither layout; a missing group has nothing to describe.
  dicom::DicomPixelInfo bad;
  EXPECT_EQ(dicom::BuildOverlayPixelInfo(parser.ci(), 0x6004, 64, 1, &bad), -8972);
  EXPECT_EQ(dicom::BuildOverlayPixelInfo(parser.ci(), 0x6006, 64, 1, &bad), -8972);
  // Overlay groups have even numbers. An odd one is a wrong argument and gives paramErr, unlike an
  // even group absent from the file, which gives -8972.
  EXPECT_EQ(dicom::BuildOverlayPixelInfo(parser.ci(), 0x6001, 64, 1, &bad), media::paramErr);
}

}  // namespace
