/*
 * Checks the DICOM fixture helpers by round trips: a spec is written to a file in a temporary
 * folder, often converted to another transfer syntax, read back and compared with the samples that
 * PatternSamples computes from the same spec. SpecTable and Applicable pick which pixel layouts
 * meet which syntax, and CheckConversion runs one such pair. Writing, converting and reading
 * return an error text that is empty on success, so tests compare it with "" before they use a
 * result. What a round trip cannot show is checked on the raw file bytes, on markers inside the
 * compressed stream, or through DCMTK directly.
 */
#include "tests/support/dicom_fixtures.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace testdata {
namespace {

namespace fs = std::filesystem;

// The high bit sits at stored - 1, so the value fills the low end of its cell: Mono(16, 12) has
// high bit 11 and leaves bits 12 to 15 unused. Size, frame count and the other fields keep the
// defaults of ImageSpec.
ImageSpec Mono(uint16_t allocated, uint16_t stored, bool isSigned = false) {
  ImageSpec spec;
  spec.bitsAllocated = allocated;
  spec.bitsStored = stored;
  spec.highBit = stored - 1;
  spec.isSigned = isSigned;
  return spec;
}

// A planar value of 0 stores R G B pixel by pixel, 1 stores a whole R plane, then G, then B,
// within each frame.
ImageSpec Rgb(uint16_t planar, uint32_t frames = 1) {
  ImageSpec spec = Mono(8, 8);
  spec.photometric = "RGB";
  spec.samplesPerPixel = 3;
  spec.planarConfiguration = planar;
  spec.frames = frames;
  return spec;
}

// The name ends up in SCOPED_TRACE, so a failure inside a loop over the table says which layout it
// was.
struct NamedSpec {
  const char* name;
  ImageSpec spec;
};

std::vector<NamedSpec> SpecTable() {
  std::vector<NamedSpec> table = {
      {"Unsigned8", Mono(8, 8)},
      {"Unsigned12In16", Mono(16, 12)},
      {"Unsigned16", Mono(16, 16)},
      {"Signed12In16", Mono(16, 12, true)},
      {"Signed16", Mono(16, 16, true)},
      {"Unsigned32", Mono(32, 32)},
      {"Monochrome1", Mono(16, 12)},
      {"RgbInterleaved", Rgb(0)},
      {"RgbPlanar", Rgb(1)},
      {"ThreeFrames", Mono(16, 12)},
      {"RgbPlanarThreeFrames", Rgb(1, 3)},
  };
  // These two patches go by position: row 6 is Monochrome1 and row 9 is ThreeFrames. A row
  // inserted above them shifts the patches onto other specs, so add new rows at the end or adjust
  // the indices.
  table[6].spec.photometric = "MONOCHROME1";
  table[9].spec.frames = 3;
  return table;
}

// The combinations DCMTK's encoders keep intact (see ConvertTransferSyntax).
bool Applicable(const ImageSpec& spec, Syntax syntax) {
  // 32-bit cells are settled before the switch, so the cases below judge 8-bit and 16-bit cells
  // alone. Explicit big endian is left out as well, since WriteDicom refuses it for 32 bits.
  if (spec.bitsAllocated == 32)
    return syntax == Syntax::ImplicitLittle || syntax == Syntax::ExplicitLittle ||
           syntax == Syntax::Deflated || syntax == Syntax::Rle;
  switch (syntax) {
    // Of the table this leaves Unsigned8 and the three RGB specs; JpegExtended adds the unsigned
    // 12-bit ones.
    case Syntax::JpegBaseline:
      return spec.bitsStored == 8 && !spec.isSigned;
    case Syntax::JpegExtended:
      return spec.bitsStored <= 12 && !spec.isSigned;
    case Syntax::JpegLsNearLossless:
      return !spec.isSigned;
    case Syntax::Htj2kLossless:
    case Syntax::Htj2kLosslessRpcl:
    case Syntax::Htj2k:
      return !spec.isSigned;
    // Lossy Jpeg2000 lands here too, so it is also run on the signed specs.
    default:
      return true;
  }
}

// Largest absolute and root-mean-square difference.
struct Difference {
  // Both are in units of stored samples, not fractions, so callers scale their limits by the value
  // range.
  double max = 0, rms = 0;
};

// Samples past the end of the shorter vector are not looked at, while the mean is taken over
// a.size(), so the lengths should be known to match; CheckConversion asserts the count first. For
// a = {1, 5} and b = {1, 2} the result is max 3 and rms sqrt(9 / 2), about 2.12.
Difference Compare(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  Difference d;
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Converted before subtracting: the distance between two 32-bit samples can exceed the range
    // of int32_t.
    const double e = std::fabs(double(a[i]) - double(b[i]));
    d.max = std::max(d.max, e);
    sum += e * e;
  }
  d.rms = a.empty() ? 0 : std::sqrt(sum / double(a.size()));
  return d;
}

// Stream buffer iterators take each byte as it is, where formatted input would skip bytes that
// look like white space. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The transfer syntax DCMTK detects when it loads the whole file.
std::string LoadedSyntaxUid(const std::string& path) {
  DcmFileFormat file;
  // No UID reads like this, so a failed load shows up as a mismatch in the caller's comparison.
  if (file.loadFile(path.c_str()).bad()) return "unreadable";
  return DcmXfer(file.getDataset()->getOriginalXfer()).getXferID();
}

// Returns the first value of the element. The marker text keeps an absent element apart from one
// that is present but empty; a file that does not load gives the same marker.
std::string DatasetString(const std::string& path, const DcmTagKey& key) {
  DcmFileFormat file;
  OFString value;
  if (file.loadFile(path.c_str()).bad() || file.getDataset()->findAndGetOFString(key, value).bad())
    return "<absent>";
  return value.c_str();
}

// The pattern with pseudo-random noise of up to 1/16 of the range, so that frames compress
// poorly.
std::vector<int32_t> WithNoise(const ImageSpec& spec) {
  std::vector<int32_t> samples = PatternSamples(spec);
  // For 12 unsigned bits this is 4095 / 16 = 255. The 64-bit type holds the difference of the
  // limits even for wide signed ranges.
  const int64_t amplitude = (int64_t(spec.MaxValue()) - spec.MinValue()) / 16;
  // The fixed seed gives the same noise on each call, so a test can compare against samples it
  // generated earlier.
  uint32_t state = 12345;
  for (int32_t& v : samples) {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
    state = state * 1664525u + 1013904223u;
    // The shift drops the low bits, which repeat soonest in a generator of this kind. The
    // remainder is then centred on zero: with amplitude 255 it runs from 0 to 510 and the offset
    // from -255 to 255. The first step gives state 87628868, shifted 342300, remainder 441, offset
    // +186.
    const int64_t noisy = v + int64_t(state >> 8) % (2 * amplitude + 1) - amplitude;
    // The pattern reaches both ends of the range, so noise would push some samples outside it, and
    // WriteDicom refuses values that do not fit the stored bits.
    v = int32_t(std::clamp<int64_t>(noisy, spec.MinValue(), spec.MaxValue()));
  }
  return samples;
}

// Position just after the first marker `code` in a JPEG or JPEG-LS stream, or 0.
size_t AfterMarker(const std::vector<uint8_t>& stream, uint8_t code) {
  // Written as i + 1 < size() because size() - 1 would wrap round for an empty stream. A match
  // returns at least 2, which leaves 0 free to mean not found.
  for (size_t i = 0; i + 1 < stream.size(); ++i)
    if (stream[i] == 0xFF && stream[i + 1] == code) return i + 2;
  return 0;
}

// --- TempDir ------------------------------------------------------------------------------------

TEST(TempDirTest, IsCreatedEmptyAndRemovedWithItsContent) {
  // Declared outside the block so that the path can still be checked after the TempDir is
  // destroyed.
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    ASSERT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(fs::is_empty(path));
    EXPECT_EQ(dir.file("a.dcm"), path + "/a.dcm");
    fs::create_directories(path + "/sub");
    // The unnamed stream closes at the end of this statement, so the folder holds a nested,
    // finished file when it is removed.
    std::ofstream(dir.file("sub/x")) << "x";
    // Created while the first one still exists, so two live folders must get different names.
    TempDir other;
    EXPECT_NE(other.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));
}

// --- content ------------------------------------------------------------------------------------

TEST(PatternSamplesTest, RangesAreTheStoredBitsRange) {
  // The limits follow bitsStored, not bitsAllocated: n unsigned bits span 0 to 2^n - 1 and n
  // signed bits span -2^(n-1) to 2^(n-1) - 1. Twelve bits in a 16-bit cell therefore end at 4095,
  // or run from -2048 to 2047.
  EXPECT_EQ(Mono(8, 8).MinValue(), 0);
  EXPECT_EQ(Mono(8, 8).MaxValue(), 255);
  EXPECT_EQ(Mono(16, 12).MaxValue(), 4095);
  EXPECT_EQ(Mono(16, 12, true).MinValue(), -2048);
  EXPECT_EQ(Mono(16, 12, true).MaxValue(), 2047);
  EXPECT_EQ(Mono(16, 16).MaxValue(), 65535);
  EXPECT_EQ(Mono(16, 16, true).MinValue(), -32768);
  EXPECT_EQ(Mono(32, 32, true).MinValue(), INT32_MIN);
  EXPECT_EQ(Mono(32, 32, true).MaxValue(), INT32_MAX);
}

TEST(PatternSamplesTest, EveryPlaneOfEveryFrameSpansTheWholeRange) {
  for (const auto& [name, spec] : SpecTable()) {
    SCOPED_TRACE(name);
    // PatternSamples gives the samples in the order of the file, so they are interleaved first;
    // after that one index formula serves planar and interleaved specs alike.
    const std::vector<int32_t> samples = InterleavedSamples(PatternSamples(spec), spec);
    ASSERT_EQ(samples.size(), spec.SampleCount());
    EXPECT_EQ(samples, InterleavedSamples(PatternSamples(spec), spec)) << "not deterministic";
    const size_t plane = size_t(spec.rows) * spec.columns, spp = spec.samplesPerPixel;
    std::set<std::vector<int32_t>> distinctPlanes;
    for (uint32_t f = 0; f < spec.frames; ++f) {
      for (size_t s = 0; s < spp; ++s) {
        std::vector<int32_t> values;
        // Frame first, then pixel, then sample. With 64 pixels to a plane and 3 samples per pixel,
        // frame 1, pixel 2, sample 1 is at (64 + 2) * 3 + 1 = 199.
        for (size_t p = 0; p < plane; ++p) values.push_back(samples[(f * plane + p) * spp + s]);
        EXPECT_EQ(*std::min_element(values.begin(), values.end()), spec.MinValue());
        EXPECT_EQ(*std::max_element(values.begin(), values.end()), spec.MaxValue());
        distinctPlanes.insert(values);
      }
    }
    // The set merges equal planes. Up to four planes must all differ, after which the pattern may
    // repeat: ThreeFrames has 3 distinct planes, while RgbPlanarThreeFrames has 9 planes but 4
    // distinct ones. A reader that mixes up neighbouring planes or frames is noticed this way.
    EXPECT_EQ(distinctPlanes.size(), std::min<size_t>(4, spec.frames * spp));
  }
}

TEST(PatternSamplesTest, InterleavingReordersPlanarFrames) {
  ImageSpec spec = Rgb(1, 2);
  spec.rows = 1;
  spec.columns = 2;
  // frame 0: R0 R1 G0 G1 B0 B1, frame 1 likewise
  const std::vector<int32_t> planar = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16};
  // In frame 0, pixel 0 takes positions 0, 2 and 4 (values 1, 3, 5) and pixel 1 takes positions 1,
  // 3 and 5 (values 2, 4, 6). Frame 1 starts at position 6 and is reordered on its own.
  EXPECT_EQ(InterleavedSamples(planar, spec),
            (std::vector<int32_t>{1, 3, 5, 2, 4, 6, 11, 13, 15, 12, 14, 16}));
  // Samples declared as interleaved already must come back unchanged.
  spec.planarConfiguration = 0;
  EXPECT_EQ(InterleavedSamples(planar, spec), planar);
}

// --- writing ------------------------------------------------------------------------------------

struct PixelBytesCase {
  const char* name;
  ImageSpec spec;
  Syntax syntax;
  std::vector<int32_t> samples;
  std::vector<uint8_t> tail;  // the last bytes of the file: the Pixel Data value, hand-encoded
};

TEST(WriteDicomTest, PixelDataBytesAreTheHandEncodedCells) {
  // With high bit 15 the 12 stored bits occupy bits 4 to 15, so each value is shifted left by 4:
  // 4095 becomes 0xFFF0, in the file F0 FF.
  ImageSpec highBit15 = Mono(16, 12);
  highBit15.highBit = 15;
  // Negative values are cut to the stored bits and the unused top bits stay zero: -1 in 12 bits is
  // 0x0FFF, not 0xFFFF, and -2048 is 0x0800. Big endian swaps the bytes of 16-bit cells and leaves
  // 8-bit cells alone. Three 8-bit samples get a zero byte to make the length even.
  const PixelBytesCase cases[] = {
      {"signed 12 little",
       Mono(16, 12, true),
       Syntax::ExplicitLittle,
       {-2048, -1, 0, 2047},
       {0x00, 0x08, 0xFF, 0x0F, 0x00, 0x00, 0xFF, 0x07}},
      {"signed 12 implicit",
       Mono(16, 12, true),
       Syntax::ImplicitLittle,
       {-2048, -1, 0, 2047},
       {0x00, 0x08, 0xFF, 0x0F, 0x00, 0x00, 0xFF, 0x07}},
      {"signed 12 big",
       Mono(16, 12, true),
       Syntax::ExplicitBig,
       {-2048, -1, 0, 2047},
       {0x08, 0x00, 0x0F, 0xFF, 0x00, 0x00, 0x07, 0xFF}},
      {"12 bits at the top",
       highBit15,
       Syntax::ExplicitLittle,
       {1, 4095, 0, 0x800},
       {0x10, 0x00, 0xF0, 0xFF, 0x00, 0x00, 0x00, 0x80}},
      {"8 bits, odd length padded",
       Mono(8, 8),
       Syntax::ExplicitLittle,
       {1, 2, 3},
       {0x01, 0x02, 0x03, 0x00}},
      {"8 bits big", Mono(8, 8), Syntax::ExplicitBig, {0xFE, 0x01}, {0xFE, 0x01}},
      {"32 bits",
       Mono(32, 32, true),
       Syntax::ExplicitLittle,
       {0x01020304, -2},
       {0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSpec spec = c.spec;
    spec.rows = 1;
    // One row as wide as the sample list, so that the count agrees with the image size; WriteDicom
    // refuses any other count.
    spec.columns = uint16_t(c.samples.size());
    spec.samples = c.samples;
    const std::string path = dir.file("pixels.dcm");
    ASSERT_EQ(WriteDicom(path, spec, c.syntax), "");
    const std::vector<uint8_t> bytes = FileBytes(path);
    // Keeps the iterator arithmetic of the next check inside the vector.
    ASSERT_GE(bytes.size(), c.tail.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - ptrdiff_t(c.tail.size()), bytes.end()), c.tail);
    // Reading must undo the encoding: shift down from the high bit, extend the sign from bit 11
    // for signed 12-bit values, and drop the padding byte.
    std::vector<int32_t> back;
    ASSERT_EQ(ReadStoredSamples(path, back), "");
    EXPECT_EQ(back, c.samples);
  }
}

TEST(WriteDicomTest, AttributesAndExtraElementsAreWritten) {
  ImageSpec spec = Mono(16, 12, true);
  spec.modality = "CT";
  spec.rescaleSlope = 0.5;
  spec.rescaleIntercept = -1024;
  spec.windowCenter = 40;
  spec.windowWidth = 400;
  spec.extra = {{{0x0008, 0x103E}, "fixture series"}, {{0x0010, 0x0010}, "Other^Name"}};
  TempDir dir;
  const std::string path = dir.file("ct.dcm");
  ASSERT_EQ(WriteDicom(path, spec), "");
  EXPECT_EQ(DatasetString(path, DCM_SeriesDescription), "fixture series");
  EXPECT_EQ(DatasetString(path, DCM_PatientName), "Other^Name");
  EXPECT_EQ(DatasetString(path, DCM_RescaleIntercept), "-1024");
  // Secondary Capture Image Storage: setting the modality to CT does not change the class.
  EXPECT_EQ(DatasetString(path, DCM_SOPClassUID), "1.2.840.10008.5.1.4.1.1.7");
  // A single-frame image leaves the element out instead of writing 1.
  EXPECT_EQ(DatasetString(path, DCM_NumberOfFrames), "<absent>");
  std::vector<int32_t> samples;
  ImageSpec back;
  ASSERT_EQ(ReadStoredSamples(path, samples, &back), "");
  EXPECT_EQ(back.modality, "CT");
  EXPECT_EQ(back.rescaleSlope, 0.5);
  EXPECT_EQ(back.rescaleIntercept, -1024);
  EXPECT_EQ(back.windowCenter, 40);
  EXPECT_EQ(back.windowWidth, 400);
  EXPECT_TRUE(back.isSigned);
  EXPECT_EQ(samples, PatternSamples(spec));
}

TEST(WriteDicomTest, RefusesWhatItCannotWrite) {
  // Each spec from here on breaks one rule. This one has a single pixel so that the count is right
  // and the value alone is wrong, 4096 being one above the 12-bit maximum.
  ImageSpec outOfRange = Mono(16, 12);
  outOfRange.rows = outOfRange.columns = 1;
  outOfRange.samples = {4096};
  ImageSpec wrongCount = Mono(8, 8);
  wrongCount.samples = {1, 2, 3};
  ImageSpec storedTooWide = Mono(8, 8);
  storedTooWide.bitsStored = 9;
  // Twelve bits ending at bit 10 would have to start at bit -1.
  ImageSpec highBitTooLow = Mono(16, 12);
  highBitTooLow.highBit = 10;
  ImageSpec oddAllocation = Mono(16, 12);
  oddAllocation.bitsAllocated = 12;
  struct Case {
    const char* name;
    ImageSpec spec;
    Syntax syntax;
  } cases[] = {
      {"value above bitsStored", outOfRange, Syntax::ExplicitLittle},
      {"wrong sample count", wrongCount, Syntax::ExplicitLittle},
      {"bitsStored above bitsAllocated", storedTooWide, Syntax::ExplicitLittle},
      {"highBit below bitsStored", highBitTooLow, Syntax::ExplicitLittle},
      {"bitsAllocated 12", oddAllocation, Syntax::ExplicitLittle},
      {"compressed syntax", Mono(8, 8), Syntax::JpegBaseline},
      {"32 bits big endian", Mono(32, 32), Syntax::ExplicitBig},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(WriteDicom(dir.file("x.dcm"), c.spec, c.syntax), "");
    // A refusal must not leave a file behind. The cases share this name, so a file left by one
    // would also fail the cases after it.
    EXPECT_FALSE(fs::exists(dir.file("x.dcm")));
  }
}

// --- every syntax -------------------------------------------------------------------------------

// Lossy tolerances, as fractions of the stored range: JPEG at quality 90 stays within 1% RMS for
// grey and 3% for colour (4:2:2 subsampling of the steep 8x8 ramp, whose planes run in different
// directions), at most 10% anywhere; JPEG 2000 at 40 dB PSNR (HTJ2K at a quantisation step of
// 0.01) has an RMS error of about 1%, at most 5% anywhere. Near-lossless JPEG-LS guarantees
// |error| <= NEAR.
void CheckConversion(const NamedSpec& c, Syntax syntax, const TempDir& dir) {
  // The two file names are reused for each spec, so a call overwrites the files of the one before.
  // A failed ASSERT returns from this function alone, and the caller's loop goes on to the next
  // spec.
  const std::string source = dir.file("source.dcm"), converted = dir.file("converted.dcm");
  ASSERT_EQ(WriteDicom(source, c.spec), "");
  ConvertOptions options;
  options.htj2kQstep = 0.01;  // coarse enough that the 8-bit ramp loses something
  ASSERT_EQ(ConvertTransferSyntax(source, converted, syntax, options), "");
  // This DCMTK reads an HTJ2K file as explicit little endian, knowing no such syntax.
  if (!IsHtj2k(syntax)) {
    EXPECT_EQ(LoadedSyntaxUid(converted), TransferSyntaxUid(syntax));
  }
  EXPECT_EQ(FileTransferSyntaxUid(converted), TransferSyntaxUid(syntax));

  std::vector<int32_t> samples;
  ImageSpec back;
  ASSERT_EQ(ReadStoredSamples(converted, samples, &back), "");
  EXPECT_EQ(back.rows, c.spec.rows);
  EXPECT_EQ(back.columns, c.spec.columns);
  EXPECT_EQ(back.frames, c.spec.frames);
  EXPECT_EQ(back.samplesPerPixel, c.spec.samplesPerPixel);
  EXPECT_EQ(back.bitsStored, c.spec.bitsStored);
  EXPECT_EQ(back.isSigned, c.spec.isSigned);
  EXPECT_EQ(back.photometric, c.spec.photometric);
  ASSERT_EQ(samples.size(), c.spec.SampleCount());
  // Each side is interleaved by its own spec, because the converted file may store colour in
  // another planar configuration than the source.
  const std::vector<int32_t> written = InterleavedSamples(PatternSamples(c.spec), c.spec);
  const std::vector<int32_t> read = InterleavedSamples(samples, back);
  // Converted to double before subtracting, as 32-bit limits could overflow. The limits below
  // scale with it: for 12 unsigned bits the range is 4095 and the JPEG limits are 40.95 RMS and
  // 409.5 at most.
  const double range = double(c.spec.MaxValue()) - c.spec.MinValue();
  const Difference d = Compare(read, written);
  switch (syntax) {
    case Syntax::JpegBaseline:
    case Syntax::JpegExtended:
      EXPECT_LE(d.rms, (c.spec.samplesPerPixel == 1 ? 0.01 : 0.03) * range);
      EXPECT_LE(d.max, 0.10 * range);
      break;
    case Syntax::Jpeg2000:
    case Syntax::Htj2k:
      EXPECT_LE(d.rms, 0.015 * range);
      EXPECT_LE(d.max, 0.05 * range);
      break;
    case Syntax::JpegLsNearLossless:
      // An absolute bound in sample units, independent of the range.
      EXPECT_LE(d.max, options.nearLosslessError);
      break;
    // Uncompressed and lossless syntaxes must give back each sample exactly.
    default:
      EXPECT_EQ(read, written);
  }
  // The tolerances above would also accept an exact copy, so this catches a lossy syntax whose
  // stream was in fact coded without loss.
  if (IsLossy(syntax)) {
    EXPECT_GT(d.max, 0) << "lossy syntax kept every sample";
  }

  if (IsEncapsulated(syntax)) {
    EncapsulatedPixelData pixels;
    ASSERT_EQ(ReadEncapsulated(converted, pixels), "");
    // With the default options each frame is one fragment, and the offset table has one entry per
    // frame.
    EXPECT_EQ(pixels.fragments.size(), c.spec.frames);
    EXPECT_EQ(pixels.offsetTable.size(), c.spec.frames);
    if (!pixels.offsetTable.empty()) {
      // Offsets count from the first fragment item after the table, so the first frame is at 0.
      EXPECT_EQ(pixels.offsetTable[0], 0u);
    }
  } else {
    EncapsulatedPixelData pixels;
    // Uncompressed pixel data has no fragments, and asking for them must be reported as an error.
    EXPECT_NE(ReadEncapsulated(converted, pixels), "");
  }
}

class ConversionTest : public testing::TestWithParam<Syntax> {};

TEST_P(ConversionTest, CarriesTheSyntaxAndKeepsTheSamples) {
  TempDir dir;
  for (const NamedSpec& spec : SpecTable()) {
    // Combinations that do not apply are passed over without a failure or a skip mark.
    if (!Applicable(spec.spec, GetParam())) continue;
    SCOPED_TRACE(spec.name);
    CheckConversion(spec, GetParam(), dir);
  }
}

INSTANTIATE_TEST_SUITE_P(EverySyntax, ConversionTest, testing::ValuesIn(AllSyntaxes()),
                         [](const testing::TestParamInfo<Syntax>& info) {
                           // The result becomes part of the test name, so it has to be unique for
                           // each syntax and made of letters and digits only, as GoogleTest
                           // demands.
                           return SyntaxName(info.param);
                         });

TEST(WriteDicomTest, WritesEveryUncompressedSyntaxItself) {
  const Syntax syntaxes[] = {Syntax::ImplicitLittle, Syntax::ExplicitLittle, Syntax::ExplicitBig,
                             Syntax::Deflated};
  ImageSpec spec = Rgb(1, 2);
  TempDir dir;
  for (Syntax syntax : syntaxes) {
    SCOPED_TRACE(SyntaxName(syntax));
    const std::string path = dir.file("direct.dcm");
    ASSERT_EQ(WriteDicom(path, spec, syntax), "");
    EXPECT_EQ(LoadedSyntaxUid(path), TransferSyntaxUid(syntax));
    std::vector<int32_t> samples;
    ASSERT_EQ(ReadStoredSamples(path, samples), "");
    // Compared without interleaving: the planar order of both frames must survive as written.
    EXPECT_EQ(samples, PatternSamples(spec));
  }
}

// --- options ------------------------------------------------------------------------------------

TEST(ConvertOptionsTest, FragmentSizeSplitsEveryFrame) {
  const Syntax syntaxes[] = {Syntax::JpegLosslessSV1, Syntax::JpegExtended, Syntax::JpegLs,
                             Syntax::Rle, Syntax::Jpeg2000Lossless};
  TempDir dir;
  for (Syntax syntax : syntaxes) {
    SCOPED_TRACE(SyntaxName(syntax));
    // Extended JPEG is limited to 12 bits; the lossless syntaxes in the list take the full 16.
    ImageSpec spec = syntax == Syntax::JpegExtended ? Mono(16, 12) : Mono(16, 16);
    spec.rows = spec.columns = 64;
    spec.frames = 2;
    // A raw frame is 64 * 64 * 2 = 8192 bytes. The plain pattern could shrink below one kilobyte,
    // which would leave nothing to split.
    spec.samples = WithNoise(spec);
    const std::string source = dir.file("source.dcm"), out = dir.file("split.dcm");
    ASSERT_EQ(WriteDicom(source, spec), "");
    ConvertOptions options;
    options.fragmentSizeKB = 1;
    ASSERT_EQ(ConvertTransferSyntax(source, out, syntax, options), "");
    EncapsulatedPixelData pixels;
    ASSERT_EQ(ReadEncapsulated(out, pixels), "");
    EXPECT_GE(pixels.fragments.size(), 2 * spec.frames);
    for (const auto& fragment : pixels.fragments) EXPECT_LE(fragment.size(), 1024u);
    ASSERT_EQ(pixels.offsetTable.size(), spec.frames);
    // The second frame starts at a fragment boundary past the first kilobyte.
    uint64_t position = 0;
    bool atBoundary = false;
    for (const auto& fragment : pixels.fragments) {
      // Tested before position moves on, so it is the start of each fragment that is compared,
      // never the end of the last one.
      atBoundary = atBoundary || position == pixels.offsetTable[1];
      // Each item has an 8-byte header, a 4-byte tag and a 4-byte length. If frame 0 took
      // fragments of 1024 and 500 bytes, frame 1 would start at 1032 + 508 = 1540.
      position += 8 + fragment.size();
    }
    EXPECT_TRUE(atBoundary);
    EXPECT_GT(pixels.offsetTable[1], 1024u);
    std::vector<int32_t> samples;
    ASSERT_EQ(ReadStoredSamples(out, samples), "");
    if (IsLossy(syntax)) {
      // Only JpegExtended gets here; for its 12 bits the limit is 0.03 * 4095, about 123.
      EXPECT_LE(Compare(samples, spec.samples).rms, 0.03 * (spec.MaxValue() - spec.MinValue()));
    } else {
      EXPECT_EQ(samples, spec.samples);
    }
  }
}

TEST(ConvertOptionsTest, PredictorIsTheStreamsSelectionValue) {
  ImageSpec spec = Mono(16, 12);
  spec.rows = spec.columns = 16;
  TempDir dir;
  const std::string source = dir.file("source.dcm"), out = dir.file("out.dcm");
  ASSERT_EQ(WriteDicom(source, spec), "");
  // Lossless JPEG defines the selection values 1 to 7 for predicting a sample from its neighbours.
  for (int predictor = 1; predictor <= 7; ++predictor) {
    SCOPED_TRACE(predictor);
    ConvertOptions options;
    options.predictor = predictor;
    ASSERT_EQ(ConvertTransferSyntax(source, out, Syntax::JpegLossless, options), "");
    EncapsulatedPixelData pixels;
    ASSERT_EQ(ReadEncapsulated(out, pixels), "");
    ASSERT_EQ(pixels.fragments.size(), 1u);
    const std::vector<uint8_t>& stream = pixels.fragments[0];
    EXPECT_NE(AfterMarker(stream, 0xC3), 0u) << "no lossless SOF3";
    // SOS: length(2) Ns(1) then Ns (Cs, Td/Ta) pairs, then Ss = the predictor.
    const size_t sos = AfterMarker(stream, 0xDA);
    ASSERT_NE(sos, 0u);
    // sos is the position of the length field, so Ns is at sos + 2. With one component Ss is at
    // sos + 3 + 2 = sos + 5, and the bound is checked before that byte is read.
    ASSERT_LT(sos + 3 + 2 * stream[sos + 2], stream.size());
    EXPECT_EQ(stream[sos + 3 + 2 * stream[sos + 2]], predictor);
    std::vector<int32_t> samples;
    ASSERT_EQ(ReadStoredSamples(out, samples), "");
    EXPECT_EQ(samples, PatternSamples(spec));
  }
}

TEST(ConvertOptionsTest, KeepPrecision12WritesAP12Stream) {
  TempDir dir;
  const std::string source = dir.file("source.dcm"), out = dir.file("out.dcm");
  const ImageSpec spec = Mono(16, 12);
  ASSERT_EQ(WriteDicom(source, spec), "");
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    ConvertOptions options;
    options.keepPrecision12 = keep;
    ASSERT_EQ(ConvertTransferSyntax(source, out, Syntax::JpegLosslessSV1, options), "");
    EncapsulatedPixelData pixels;
    ASSERT_EQ(ReadEncapsulated(out, pixels), "");
    ASSERT_EQ(pixels.fragments.size(), 1u);
    const size_t sof = AfterMarker(pixels.fragments[0], 0xC3);
    ASSERT_NE(sof, 0u);
    // Without the option 12-bit samples are coded at the precision of their 16-bit cell. Both
    // streams must decode to the same samples.
    EXPECT_EQ(pixels.fragments[0][sof + 2], keep ? 12 : 16);  // after the 2-byte length: P
    std::vector<int32_t> samples;
    ASSERT_EQ(ReadStoredSamples(out, samples), "");
    EXPECT_EQ(samples, PatternSamples(spec));
  }
}

TEST(ConvertOptionsTest, NearLosslessErrorIsTheStreamsNear) {
  TempDir dir;
  const std::string source = dir.file("source.dcm"), out = dir.file("out.dcm");
  ImageSpec spec = Mono(16, 12);
  spec.rows = spec.columns = 16;
  ASSERT_EQ(WriteDicom(source, spec), "");
  for (int near : {1, 5}) {
    SCOPED_TRACE(near);
    ConvertOptions options;
    options.nearLosslessError = near;
    ASSERT_EQ(ConvertTransferSyntax(source, out, Syntax::JpegLsNearLossless, options), "");
    EncapsulatedPixelData pixels;
    ASSERT_EQ(ReadEncapsulated(out, pixels), "");
    ASSERT_EQ(pixels.fragments.size(), 1u);
    const std::vector<uint8_t>& stream = pixels.fragments[0];
    // JPEG-LS SOS: length(2) Ns(1), Ns (Ci, Tmi) pairs, then NEAR.
    const size_t sos = AfterMarker(stream, 0xDA);
    ASSERT_NE(sos, 0u);
    ASSERT_LT(sos + 3 + 2 * stream[sos + 2], stream.size());
    EXPECT_EQ(stream[sos + 3 + 2 * stream[sos + 2]], near);
    std::vector<int32_t> samples;
    ASSERT_EQ(ReadStoredSamples(out, samples), "");
    // NEAR bounds the error of each single sample, hence the maximum and not the RMS.
    EXPECT_LE(Compare(samples, PatternSamples(spec)).max, near);
  }
}

TEST(ConvertOptionsTest, LowerJpegQualityMakesSmallerFrames) {
  TempDir dir;
  ImageSpec spec = Mono(8, 8);
  spec.rows = spec.columns = 32;
  const std::string source = dir.file("source.dcm");
  ASSERT_EQ(WriteDicom(source, spec), "");
  size_t sizes[2] = {};
  const int qualities[2] = {20, 95};
  for (int i = 0; i < 2; ++i) {
    ConvertOptions options;
    options.quality = qualities[i];
    const std::string out = dir.file("q" + std::to_string(qualities[i]) + ".dcm");
    ASSERT_EQ(ConvertTransferSyntax(source, out, Syntax::JpegBaseline, options), "");
    EncapsulatedPixelData pixels;
    ASSERT_EQ(ReadEncapsulated(out, pixels), "");
    ASSERT_EQ(pixels.fragments.size(), 1u);
    // The frame is a single fragment, so the size of that fragment stands for the whole compressed
    // frame.
    sizes[i] = pixels.fragments[0].size();
  }
  EXPECT_LT(sizes[0], sizes[1]);
}

TEST(ConvertOptionsTest, Jpeg2000ColourTransformSetsThePhotometric) {
  TempDir dir;
  const ImageSpec spec = Rgb(0);
  const std::string source = dir.file("source.dcm"), out = dir.file("out.dcm");
  ASSERT_EQ(WriteDicom(source, spec), "");
  struct Case {
    Syntax syntax;
    bool transform;
    const char* photometric;
  } cases[] = {{Syntax::Jpeg2000Lossless, true, "YBR_RCT"},
               {Syntax::Jpeg2000Lossless, false, "RGB"},
               {Syntax::Jpeg2000, true, "YBR_ICT"},
               {Syntax::Jpeg2000, false, "RGB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.photometric);
    ConvertOptions options;
    options.jpeg2000ColorTransform = c.transform;
    ASSERT_EQ(ConvertTransferSyntax(source, out, c.syntax, options), "");
    // Reads the attribute as stored, which names the colour space inside the codestream.
    // ReadStoredSamples below undoes the transform and therefore reports RGB.
    EXPECT_EQ(DatasetString(out, DCM_PhotometricInterpretation), c.photometric);
    std::vector<int32_t> samples;
    ImageSpec back;
    ASSERT_EQ(ReadStoredSamples(out, samples, &back), "");
    EXPECT_EQ(back.photometric, "RGB");
    if (c.syntax == Syntax::Jpeg2000Lossless) {
      EXPECT_EQ(samples, PatternSamples(spec));
    }
  }
}

TEST(ConvertTransferSyntaxTest, AcceptsAnyUncompressedSource) {
  TempDir dir;
  // Signed 12-bit values in 16-bit cells make a lost sign or a wrong byte order visible in the
  // result.
  const ImageSpec spec = Mono(16, 12, true);
  const Syntax sources[] = {Syntax::ImplicitLittle, Syntax::ExplicitBig, Syntax::Deflated};
  const Syntax targets[] = {Syntax::ExplicitLittle, Syntax::JpegLossless, Syntax::Rle,
                            Syntax::Jpeg2000Lossless};
  for (Syntax from : sources) {
    const std::string source = dir.file("source.dcm");
    ASSERT_EQ(WriteDicom(source, spec, from), "");
    for (Syntax to : targets) {
      SCOPED_TRACE(std::string(SyntaxName(from)) + " to " + SyntaxName(to));
      const std::string out = dir.file("out.dcm");
      ASSERT_EQ(ConvertTransferSyntax(source, out, to), "");
      std::vector<int32_t> samples;
      ASSERT_EQ(ReadStoredSamples(out, samples), "");
      EXPECT_EQ(samples, PatternSamples(spec));
    }
  }
}

TEST(ConvertTransferSyntaxTest, ReportsFailures) {
  TempDir dir;
  const std::string missing = dir.file("missing.dcm"), out = dir.file("out.dcm");
  EXPECT_NE(ConvertTransferSyntax(missing, out, Syntax::JpegLs), "");
  EXPECT_NE(ConvertTransferSyntax(missing, out, Syntax::Jpeg2000Lossless), "");
  std::ofstream(dir.file("junk.dcm")) << "not a DICOM file";
  EXPECT_NE(ConvertTransferSyntax(dir.file("junk.dcm"), out, Syntax::ExplicitBig), "");
  std::vector<int32_t> samples;
  EXPECT_NE(ReadStoredSamples(missing, samples), "");
  EXPECT_NE(ReadStoredSamples(dir.file("junk.dcm"), samples), "");
  // A failed read must not leave partial samples behind.
  EXPECT_TRUE(samples.empty());
  // This function has no error text to return; an empty UID is its sign of failure.
  EXPECT_EQ(FileTransferSyntaxUid(missing), "");
}

// Files whose image attributes disagree with their pixel data must give an error text.
TEST(ReadStoredSamplesTest, PixelDataThatDisagreesWithTheAttributesIsAnError) {
  struct Case {
    const char* name;
    Syntax syntax;
    Uint16 rows;
  } cases[] = {{"native, one row too many", Syntax::ExplicitLittle, 9},
               {"JPEG lossless, one row too many", Syntax::JpegLosslessSV1, 9},
               {"JPEG lossless, one row too few", Syntax::JpegLosslessSV1, 7},
               {"JPEG-LS, one row too many", Syntax::JpegLs, 9},
               {"RLE, one row too many", Syntax::Rle, 9},
               {"JPEG 2000, one row too many", Syntax::Jpeg2000Lossless, 9},
               {"JPEG 2000, one row too few", Syntax::Jpeg2000Lossless, 7}};
  TempDir dir;
  const std::string source = dir.file("source.dcm"), path = dir.file("bad.dcm");
  ASSERT_EQ(WriteDicom(source, Mono(16, 16)), "");
  // The file is converted afresh for each case, because the previous round altered its row count.
  // The source has 8 rows, so 9 is one too many and 7 one too few.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ConvertTransferSyntax(source, path, c.syntax), "");
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.c_str()).good());
    ASSERT_TRUE(file.getDataset()->putAndInsertUint16(DCM_Rows, c.rows).good());
    // Saved in the syntax it was loaded with, so the pixel data stays as it was and only Rows
    // disagrees with it.
    ASSERT_TRUE(file.saveFile(path.c_str(), file.getDataset()->getOriginalXfer()).good());
    std::vector<int32_t> samples;
    EXPECT_NE(ReadStoredSamples(path, samples), "");
    EXPECT_TRUE(samples.empty());
  }
}

TEST(ReadStoredSamplesTest, TruncatedJpeg2000CodestreamIsAnError) {
  TempDir dir;
  const std::string source = dir.file("source.dcm"), path = dir.file("j2k.dcm");
  ImageSpec spec = Mono(16, 16);
  spec.rows = spec.columns = 64;
  spec.samples = WithNoise(spec);
  ASSERT_EQ(WriteDicom(source, spec), "");
  ConvertOptions options;
  // Together with the noise this spreads the single frame over several fragments, so that some can
  // be dropped below.
  options.fragmentSizeKB = 1;
  ASSERT_EQ(ConvertTransferSyntax(source, path, Syntax::Jpeg2000Lossless, options), "");
  EncapsulatedPixelData pixels;
  ASSERT_EQ(ReadEncapsulated(path, pixels), "");
  ASSERT_GE(pixels.fragments.size(), 2u);
  // Drop every fragment after the first: the frame's codestream ends early.
  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(path.c_str()).good());
  // This pointer and the sequence pointer below refer to objects that the dataset of the file
  // owns; they must not be deleted here.
  DcmElement* element = nullptr;
  ASSERT_TRUE(file.getDataset()->findAndGetElement(DCM_PixelData, element).good());
  DcmPixelSequence* sequence = nullptr;
  ASSERT_TRUE(static_cast<DcmPixelData*>(element)
                  ->getEncapsulatedRepresentation(EXS_JPEG2000LosslessOnly, nullptr, sequence)
                  .good());
  // Item 0 of the sequence is the offset table and item 1 the first fragment, so two items remain.
  // Removing from the end keeps the positions of the others.
  while (sequence->card() > 2) {
    DcmPixelItem* item = nullptr;
    ASSERT_TRUE(sequence->remove(item, sequence->card() - 1).good());
    // remove() hands the item over to the caller, who has to free it.
    delete item;
  }
  // Writing in the same syntax stores the shortened sequence as it is, without a new encoding.
  ASSERT_TRUE(file.saveFile(path.c_str(), EXS_JPEG2000LosslessOnly).good());
  // The container must still read well with its one fragment, so that the error expected next
  // comes from the codestream that ends early.
  ASSERT_EQ(ReadEncapsulated(path, pixels), "");
  ASSERT_EQ(pixels.fragments.size(), 1u);
  std::vector<int32_t> samples;
  EXPECT_NE(ReadStoredSamples(path, samples), "");
}

// --- files made by others -----------------------------------------------------------------------

TEST(ThirdPartyFilesTest, PydicomFilesAreFound) {
  SKIP_WITHOUT_PYDICOM();
  const std::string ct = PydicomFile("CT_small.dcm");
  ASSERT_NE(ct, "");
  EXPECT_TRUE(fs::is_regular_file(ct));
  EXPECT_EQ(PydicomFile("no_such_file.dcm"), "");
  std::vector<int32_t> samples;
  ImageSpec spec;
  ASSERT_EQ(ReadStoredSamples(ct, samples, &spec), "");
  EXPECT_EQ(spec.rows, 128);
  EXPECT_EQ(spec.columns, 128);
  EXPECT_EQ(spec.bitsStored, 16);
  EXPECT_TRUE(spec.isSigned);
  EXPECT_EQ(samples.size(), 128u * 128u);
}

// pydicom ships one MR image in several encodings made by other tools; every one must read
// back to the same samples as the uncompressed original.
TEST(ThirdPartyFilesTest, EveryEncodingOfPydicomsMrReadsTheSame) {
  SKIP_WITHOUT_PYDICOM();
  std::vector<int32_t> original;
  ASSERT_EQ(ReadStoredSamples(PydicomFile("MR_small.dcm"), original), "");
  // Rules out an empty original, against which empty results would compare equal.
  ASSERT_EQ(original.size(), 64u * 64u);
  for (const char* name : {"MR_small_implicit.dcm", "MR_small_bigendian.dcm", "MR_small_RLE.dcm",
                           "MR_small_jpeg_ls_lossless.dcm", "MR_small_jp2klossless.dcm"}) {
    SCOPED_TRACE(name);
    const std::string path = PydicomFile(name);
    // Once the folder is present, a file that cannot be found is a failure, not a reason to skip.
    ASSERT_NE(path, "");
    std::vector<int32_t> samples;
    ASSERT_EQ(ReadStoredSamples(path, samples), "");
    EXPECT_EQ(samples, original);
  }
}

TEST(ThirdPartyFilesTest, OctaveDicomPaletteUltrasound) {
  SKIP_WITHOUT_OCTAVE_DICOM();
  const std::string path = OctaveDicomFile("US-PAL-8-10x-echo.dcm");
  ASSERT_NE(path, "");
  EXPECT_EQ(OctaveDicomFile("no_such_file.dcm"), "");
  EXPECT_EQ(FileTransferSyntaxUid(path), TransferSyntaxUid(Syntax::Rle));
  std::vector<int32_t> samples;
  ImageSpec spec;
  ASSERT_EQ(ReadStoredSamples(path, samples, &spec), "");
  // The samples are palette indices, one per pixel, not colours; the count below therefore has no
  // factor of 3.
  EXPECT_EQ(spec.photometric, "PALETTE COLOR");
  EXPECT_EQ(spec.frames, 10u);
  EXPECT_EQ(spec.bitsStored, 8);
  EXPECT_EQ(samples.size(), size_t(spec.rows) * spec.columns * 10);
}

}  // namespace
}  // namespace testdata
