/*
 * Checks how compressed DICOM frames become native samples, from joining a frame's fragments to
 * decoding it directly or through the decompressor component. The usual path writes a synthetic
 * image, converts it to a compressed transfer syntax, pulls the encapsulated bytes back out and
 * compares the decoded values with the original pattern or with DCMTK's own decoding. For JPEG
 * routes a FrameDecodeTrace also shows which decoder answered and what the media layer's decoder
 * said first. Those tests need the media layer running, which their fixture sets up. Damaged, cut
 * and oversized streams go through the same entry points, where the error code and the memory used
 * matter as well as the pixels.
 */
#include "components/DicomCompressedReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec_test_support.h"
#include "components/DicomDecompressor.h"
#include "components/DicomJpeg2000Decode.h"
#include "components/DicomPixelInfo.h"
#include "components/DicomVR.h"
#include "decompressor_test_support.h"
#include "media/ByteOrder.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "media/PixMap.h"
#include "tests/support/dicom_fixtures.h"

namespace {

// Fragments laid out as in the file from the first fragment's value on.
std::vector<uint8_t> Layout(const std::vector<std::vector<uint8_t>>& fragments, bool big = false) {
  // The first fragment goes in without an item header, because GatherFrameFragments is told its
  // length separately. Later ones each get an 8-byte header. An empty list is not allowed, since
  // fragments[0] is read unconditionally.
  std::vector<uint8_t> bytes = fragments[0];
  for (size_t i = 1; i < fragments.size(); ++i) {
    const uint32_t len = uint32_t(fragments[i].size());
    // Item tag (FFFE,E000) as two little-endian 16-bit halves, then the length as a little-endian
    // 32-bit value. A fragment of 5 bytes gives FE FF 00 E0 05 00 00 00.
    const uint8_t little[8] = {0xFE,
                               0xFF,
                               0x00,
                               0xE0,
                               uint8_t(len),
                               uint8_t(len >> 8),
                               uint8_t(len >> 16),
                               uint8_t(len >> 24)};
    // Here both the tag halves and the length are big-endian, so the same 5-byte fragment gives FF
    // FE E0 00 00 00 00 05.
    const uint8_t bigItem[8] = {
        0xFF,        0xFE, 0xE0, 0x00, uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8),
        uint8_t(len)};
    // Both conditionals pick the same array, so the two pointers bound one 8-byte range.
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
  // Integer division puts any remainder in the last piece: 1000 bytes are cut at 333 and 666,
  // giving pieces of 333, 333 and 334. The odd lengths are deliberate input too, as Layout adds no
  // padding.
  const size_t a = whole.size() / 3, b = 2 * whole.size() / 3;
  const std::vector<std::vector<uint8_t>> three = {{whole.begin(), whole.begin() + a},
                                                   {whole.begin() + a, whole.begin() + b},
                                                   {whole.begin() + b, whole.end()}};
  // Only the item headers depend on byte order. The compressed payload is a byte stream, so both
  // layouts have to gather to identical bytes.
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
  // 40 columns of two bytes each. The destination below is 40 such rows, 3200 bytes, with no
  // padding between them.
  req.rowBytes = 80;
  req.bitsStored = 12;
  std::vector<uint8_t> dst(80 * 40);
  ASSERT_EQ(
      dicom::DecodeJpegFrame(req, gathered.data(), gathered.size(), 40, 40, dst.data(), dst.size()),
      0);
  const auto original = testdata::PatternSamples(spec);
  for (size_t i = 0; i < original.size(); ++i) {
    uint16_t v;
    // Copying two bytes reads the sample in the host's order without assuming that the byte buffer
    // is aligned for 16-bit access.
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
  // The uncompressed image is 64 × 64 × 2 = 8192 bytes, so a small fragment size is needed for it
  // to be split into several pieces once compressed.
  opt.fragmentSizeKB = 1;
  ASSERT_EQ(testdata::ConvertTransferSyntax(in, out, testdata::Syntax::JpegLosslessSV1, opt), "");
  testdata::EncapsulatedPixelData enc;
  ASSERT_EQ(testdata::ReadEncapsulated(out, enc), "");
  // Guards the test's premise: with a single fragment the gathering below would have no item
  // header to step over. It also makes fragments[0] valid.
  ASSERT_GE(enc.fragments.size(), 3u);
  const auto bytes = Layout(enc.fragments);
  std::vector<uint8_t> gathered;
  // The file holds one frame, so its whole fragment list belongs to that frame and can be passed
  // as one count.
  ASSERT_EQ(dicom::GatherFrameFragments(bytes.data(), bytes.size(), uint32_t(enc.fragments.size()),
                                        uint32_t(enc.fragments[0].size()), false, &gathered),
            0);
  codectest::ExpectMatchesOracle(out, 0);
  std::vector<uint8_t> joined;
  // The expected value is built by plain concatenation, independently of both Layout and the code
  // under test.
  for (const auto& f : enc.fragments) joined.insert(joined.end(), f.begin(), f.end());
  EXPECT_EQ(gathered, joined);
}

TEST(DicomCompressedReader, BadFragmentHeadersAreRefused) {
  // Laid out, these take 3 + (8 + 2) + (8 + 1) = 22 bytes. The second fragment's header starts at
  // offset 3, its length field at 7 and its data at 11, which the edits below rely on.
  const std::vector<std::vector<uint8_t>> frags = {{1, 2, 3}, {4, 5}, {6}};
  const auto good = Layout(frags);
  std::vector<uint8_t> out;
  // The undamaged layout has to be accepted first, so that the refusals below can be put down to
  // the single thing changed in each case.
  ASSERT_EQ(dicom::GatherFrameFragments(good.data(), good.size(), 3, 3, false, &out), 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t fragments, first;
  };
  auto longLength = good;
  // Offset 7 holds the low byte of the little-endian length. Only 11 bytes follow that header, far
  // fewer than the 255 now claimed.
  longLength[3 + 4] = 0xFF;  // second fragment's length → 255
  auto notItem = good;
  // Spoils the first byte of the item tag while leaving the length valid, so only a check of the
  // tag itself can catch it.
  notItem[3] = 0x00;
  // The last two numbers are the fragment count and the first fragment's length. With a count of 4
  // the good data ends exactly where a fourth header would begin, and the 6-byte cut leaves 3 data
  // bytes and just 3 of the 8 header bytes.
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
              media::codecBadDataErr)
        << c.name;
  }
}

// Compressed grey frames through the decompressor component: the same pixels as the native
// frame they were made from.
using Decompressor = decomptest::DecompressorInstance;

// Decodes one frame of `codecClass` into 'b16g' and returns the big-endian values.
media::OSErr DecodeThroughDecompressor(media::ComponentInstance ci, const testdata::ImageSpec& spec,
                                       int32_t codecClass, const std::vector<uint8_t>& data,
                                       const uint32_t* fragments, std::vector<uint16_t>* out) {
  // The decompressor receives no DicomPixelInfo directly. It is serialized into the image
  // description further down, so the codec class and the bit layout reach the component that way.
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
  (void)media::NewImageDescription(&desc);
  desc->cType = 'DICM';
  desc->vendor = 'OST ';
  desc->width = spec.columns;
  desc->height = spec.rows;
  desc->depth = 40;
  desc->clutID = -1;
  // FDecompressImage is given a data pointer but no length below, so the description has to carry
  // the size of the compressed data.
  desc->dataSize = static_cast<int32_t>(data.size());
  // Spelled byte by byte, so the stored order does not depend on the host. It names the same
  // format as the destination pixel map created below.
  const uint8_t cspc[4] = {'b', '1', '6', 'g'};
  (void)media::AddImageDescriptionExtension(desc, cspc, 4, 'cspc');
  (void)dicom::SerializeDicomPixelInfo(&p, desc);
  // A null pointer means the frame is one contiguous stream, and the extension is left out.
  // Otherwise it holds the fragment count and the first fragment's length as big-endian 32-bit
  // values: {3, 300} becomes 00 00 00 03 00 00 01 2C. The data must then be in the form Layout
  // produces.
  if (fragments != nullptr) {
    const uint8_t dcfr[8] = {uint8_t(fragments[0] >> 24), uint8_t(fragments[0] >> 16),
                             uint8_t(fragments[0] >> 8),  uint8_t(fragments[0]),
                             uint8_t(fragments[1] >> 24), uint8_t(fragments[1] >> 16),
                             uint8_t(fragments[1] >> 8),  uint8_t(fragments[1])};
    (void)media::AddImageDescriptionExtension(desc, dcfr, 8, 'DCFR');
  }
  (void)media::CallComponentFunction(ci, dicom::kDecompressorSetFlagsSelect,
                                     uint32_t{dicom::kOptionModality | dicom::kOptionStatistics});
  // The order is top, left, bottom, right, so rows come before columns.
  media::Rect r{0, 0, int16_t(spec.rows), int16_t(spec.columns)};
  media::PixMapHandle dst = nullptr;
  media::OSErr err = media::NewPixMapForFormat(&dst, 'b16g', &r, nullptr);
  if (err == media::noErr)
    err = media::FDecompressImage(data.data(), 0, desc, dst, nullptr, nullptr, 0, nullptr,
                                  media::codecNormalQuality, ci);
  // Cleared before the error is looked at, so a failed decode leaves an empty result instead of
  // the values of an earlier call that used the same vector.
  out->clear();
  if (err == media::noErr) {
    media::LockPixels(dst);
    const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(dst));
    // Rows are stepped by the pixel map's own stride, which may be larger than the 2 × columns
    // bytes that hold samples.
    const int32_t rb = media::GetPixRowBytes(dst);
    // The high byte comes first: bytes 12 34 in the map give 0x1234 on a host of either byte
    // order.
    for (int y = 0; y < spec.rows; ++y)
      for (int x = 0; x < spec.columns; ++x)
        out->push_back(uint16_t(base[y * rb + 2 * x] << 8 | base[y * rb + 2 * x + 1]));
  }
  // The pixel map is released on success and on failure alike. The null test covers the case where
  // creating it failed.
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
    // Native samples are handed over low byte first, so the value 0x0123 is stored as 23 01.
    native.push_back(uint8_t(v));
    native.push_back(uint8_t(v >> 8));
  }
  // The reference is the native frame sent through the same component with the same options.
  // Whatever the component does to values after decoding therefore applies to both sides, and a
  // difference points to the codec.
  std::vector<uint16_t> expected;
  ASSERT_EQ(
      DecodeThroughDecompressor(dec.ci, spec, dicom::kCodecNative, native, nullptr, &expected), 0);
  const std::string in = dir.file("in.dcm");
  ASSERT_EQ(testdata::WriteDicom(in, spec), "");
  struct Case {
    testdata::Syntax syntax;
    int32_t codecClass;
  };
  // Each syntax is paired with the codec class that has to decode it. HTJ2K has no class of its
  // own here and shares the one for lossless JPEG 2000.
  for (const Case c : {Case{testdata::Syntax::JpegLosslessSV1, dicom::kCodecJpegLosslessSV1},
                       Case{testdata::Syntax::JpegLossless, dicom::kCodecJpegLossless},
                       Case{testdata::Syntax::Rle, dicom::kCodecRle},
                       Case{testdata::Syntax::Jpeg2000Lossless, dicom::kCodecJpeg2000Lossless},
                       Case{testdata::Syntax::JpegLs, dicom::kCodecJpegLs},
                       Case{testdata::Syntax::Htj2kLossless, dicom::kCodecJpeg2000Lossless}}) {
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
    // Fragment count and first fragment's length, in the order the DCFR extension is filled. The
    // later lengths are found in the item headers that Layout wrote.
    const uint32_t fr[2] = {3, uint32_t(a)};
    ASSERT_EQ(DecodeThroughDecompressor(dec.ci, spec, c.codecClass, laid, fr, &actual), 0);
    EXPECT_EQ(actual, expected);
    // A JPEG, JPEG-LS or JPEG 2000 stream for a larger frame is refused (RLE segments carry no
    // size: each simply stops when the frame is full).
    if (c.codecClass == dicom::kCodecRle) continue;
    testdata::ImageSpec smaller = spec;
    // The stream was made 30 columns wide while the description now says 20, so decoding it in
    // full would overrun the described rows.
    smaller.columns = 20;
    EXPECT_NE(DecodeThroughDecompressor(dec.ci, smaller, c.codecClass, frames[0], nullptr, &actual),
              0);
  }
}

// ---- JPEG routes: the media layer's decoder first, DCMTK's IJG builds behind it ----

class CompressedJpegFrames : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies can take a working media
  // layer for granted.
  void SetUp() override { ASSERT_EQ(media::InitializeMediaLayer(), media::noErr); }
};

dicom::DicomPixelInfo PixelsOf(const testdata::ImageSpec& spec, int32_t codecClass,
                               int32_t photometric) {
  dicom::DicomPixelInfo p;
  p.rows = spec.rows;
  p.columns = spec.columns;
  p.bitsAllocated = spec.bitsAllocated;
  p.bitsStored = spec.bitsStored;
  p.highBit = spec.highBit;
  p.bytesPerSample = spec.bitsAllocated / 8;
  p.samplesPerPixel = spec.samplesPerPixel;
  p.pixelRepresentation = 0;
  p.photometric = photometric;
  // Derived from the photometric argument and not from the spec, so a test that overrides the
  // photometric gets a consistent description.
  p.monochrome = photometric == dicom::kMonochrome1 || photometric == dicom::kMonochrome2;
  p.codecClass = codecClass;
  return p;
}

int32_t PhotometricCode(const std::string& text) {
  // Preset so that the result is defined even when the text is not recognised. The return value of
  // the lookup is not consulted.
  int32_t code = dicom::kUnknownCode;
  dicom::PhotometricCodeFromText(text, &code);
  return code;
}

// One frame of a file: its compressed bytes and DCMTK's samples for it (colour-by-pixel).
struct OracleFrame {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> dcmtk;
  testdata::ImageSpec stored;  // of DCMTK's decoded data set
  int32_t photometric = 0;     // of the compressed file
};

// Returns an empty string on success or else the reason for the failure, in which case the frame
// may be only partly filled.
std::string LoadFirstFrame(const std::string& path, OracleFrame* f) {
  std::string why = testdata::ReadStoredSamples(path, f->dcmtk, &f->stored);
  if (!why.empty()) return why;
  f->dcmtk = testdata::InterleavedSamples(f->dcmtk, f->stored);
  // Keeps the first frame only. A 29 × 37 RGB image keeps 29 × 37 × 3 = 3219 values, however many
  // frames the file holds. The cast makes the product a size_t from the first factor on.
  f->dcmtk.resize(size_t(f->stored.rows) * f->stored.columns * f->stored.samplesPerPixel);
  testdata::EncapsulatedPixelData enc;
  if (!(why = testdata::ReadEncapsulated(path, enc)).empty()) return why;
  std::vector<std::vector<uint8_t>> frames;
  // The real frame count is passed even though one frame is wanted, because the fragments have to
  // be divided among all the frames to find where the first one ends.
  if (!(why = codectest::FrameBytes(enc, f->stored.frames, &frames)).empty()) return why;
  f->bytes = frames[0];
  // Taken from the compressed file, since the spec read above describes DCMTK's decoded data set,
  // whose photometric can differ once colours have been converted.
  f->photometric = PhotometricCode(codectest::Photometric(path));
  return "";
}

// The native bytes as one value a sample.
std::vector<int32_t> NativeValues(const std::vector<uint8_t>& native, int bitsAllocated) {
  std::vector<int32_t> v;
  if (bitsAllocated == 8) return {native.begin(), native.end()};
  // Pairs are little-endian: bytes 34 12 give 0x1234. The i + 1 bound ignores an odd trailing byte
  // instead of reading past the end. Values are treated as unsigned, in line with the pixel
  // representation of 0 set in PixelsOf.
  for (size_t i = 0; i + 1 < native.size(); i += 2) v.push_back(native[i] | native[i + 1] << 8);
  return v;
}

int WorstDifference(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  // A length mismatch records a failure but does not stop the function, so the loop below is
  // limited to the shorter of the two.
  EXPECT_EQ(a.size(), b.size());
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

double MeanDifference(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += std::abs(a[i] - b[i]);
  // Two empty inputs count as no difference, which avoids dividing zero by zero.
  return a.empty() ? 0 : sum / double(a.size());
}

// Decodes `f` as a frame of codec class `codecClass`, photometric `photometric` (the file's when
// 0 or less), bits allocated as DCMTK stored it.
media::OSErr DecodeOracleFrame(const OracleFrame& f, int32_t codecClass, std::vector<int32_t>* out,
                               dicom::FrameDecodeTrace* trace, int32_t photometric = -1,
                               const std::vector<uint8_t>* bytes = nullptr) {
  const auto p = PixelsOf(f.stored, codecClass, photometric >= 0 ? photometric : f.photometric);
  // A replacement stream lets a test damage or re-mark the bytes while the description and DCMTK's
  // reference values stay those of the intact file.
  const std::vector<uint8_t>& data = bytes != nullptr ? *bytes : f.bytes;
  std::vector<uint8_t> native;
  const media::OSErr err = dicom::DecompressFrameToNative(p, 1, 0, f.stored.columns, f.stored.rows,
                                                          data.data(), data.size(), &native, trace);
  *out = NativeValues(native, f.stored.bitsAllocated);
  return err;
}

testdata::ImageSpec SmallSpec(uint16_t bitsAllocated, uint16_t bitsStored, uint16_t spp = 1) {
  testdata::ImageSpec spec;
  // Neither side is a multiple of 8 (29 = 3 × 8 + 5, 37 = 4 × 8 + 5), so block-based JPEG streams
  // have partial blocks at the right and bottom edges that the decoder must crop.
  spec.rows = 29;
  spec.columns = 37;
  spec.bitsAllocated = bitsAllocated;
  spec.bitsStored = bitsStored;
  spec.highBit = bitsStored - 1;
  spec.samplesPerPixel = spp;
  if (spp == 3) spec.photometric = "RGB";
  return spec;
}

std::string MakeFile(testdata::TempDir& dir, const testdata::ImageSpec& spec,
                     testdata::Syntax syntax, OracleFrame* f,
                     const testdata::ConvertOptions& opt = {}) {
  // The file names are fixed, so a second call with the same directory reuses them. That is
  // harmless because LoadFirstFrame copies what the tests need into memory.
  const std::string in = dir.file("m_in.dcm"), out = dir.file("m_out.dcm");
  std::string why = testdata::WriteDicom(in, spec);
  if (why.empty()) why = testdata::ConvertTransferSyntax(in, out, syntax, opt);
  if (why.empty()) why = LoadFirstFrame(out, f);
  return why;
}

TEST_F(CompressedJpegFrames, EightBitGreyBaselineGoesThroughTheMediaDecoder) {
  testdata::TempDir dir;
  for (const char* photometric : {"MONOCHROME2", "MONOCHROME1"}) {
    SCOPED_TRACE(photometric);
    auto spec = SmallSpec(8, 8);
    spec.photometric = photometric;
    OracleFrame f;
    ASSERT_EQ(MakeFile(dir, spec, testdata::Syntax::JpegBaseline, &f), "");
    std::vector<int32_t> values;
    dicom::FrameDecodeTrace trace;
    ASSERT_EQ(DecodeOracleFrame(f, dicom::kCodecJpeg, &values, &trace), 0);
    EXPECT_EQ(int(trace.decoder), int(dicom::FrameDecoder::kMediaJpeg));
    EXPECT_TRUE(trace.mediaTried);
    // Stored values, not the media layer's inverted grey levels.
    EXPECT_LE(WorstDifference(values, f.dcmtk), 1);
    // The grey entry point takes the same route.
    const auto p = PixelsOf(f.stored, dicom::kCodecJpeg, f.photometric);
    std::vector<uint8_t> native;
    ASSERT_EQ(dicom::DecompressGreyFrameToNative(p, nullptr, spec.columns, spec.rows,
                                                 f.bytes.data(), f.bytes.size(), &native),
              0);
    // Exact equality is right here, unlike against DCMTK above: both entry points should end in
    // the same decoder, so not even a rounding difference is expected.
    EXPECT_EQ(NativeValues(native, 8), values);
  }
}

TEST_F(CompressedJpegFrames, TwelveBitLossyFallsBackToIjgBitForBit) {
  std::vector<std::string> paths;
  testdata::TempDir dir;
  const std::string in = dir.file("in12.dcm"), out = dir.file("ext12.dcm");
  ASSERT_EQ(testdata::WriteDicom(in, SmallSpec(16, 12)), "");
  ASSERT_EQ(testdata::ConvertTransferSyntax(in, out, testdata::Syntax::JpegExtended), "");
  paths.push_back(out);
  // The pydicom samples are optional extras: an empty path means the file is not available, and
  // the synthetic 12-bit file is then tested alone.
  for (const char* name : {"JPEG-lossy.dcm", "JPGExtended.dcm"})
    if (!testdata::PydicomFile(name).empty()) paths.push_back(testdata::PydicomFile(name));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    OracleFrame f;
    ASSERT_EQ(LoadFirstFrame(path, &f), "");
    std::vector<int32_t> values;
    dicom::FrameDecodeTrace trace;
    ASSERT_EQ(DecodeOracleFrame(f, dicom::kCodecJpeg, &values, &trace), 0);
    EXPECT_TRUE(trace.mediaTried);
    EXPECT_EQ(trace.mediaAnswer, media::codecBadDataErr);
    EXPECT_EQ(int(trace.decoder), int(dicom::FrameDecoder::kLibJpeg));
    // No tolerance is given because the fallback and the reference both come from DCMTK's IJG
    // code. A difference of even one would mean the frame was set up or unpacked differently.
    EXPECT_EQ(WorstDifference(values, f.dcmtk), 0);
  }
}

TEST_F(CompressedJpegFrames, StreamCutShortFallsBackAndStillDecodes) {
  testdata::TempDir dir;
  auto spec = SmallSpec(8, 8);
  // Taller than the default 29 rows, giving eight rows of blocks, so that a cut at three quarters
  // of the stream leaves complete rows to compare.
  spec.rows = 64;
  OracleFrame f;
  ASSERT_EQ(MakeFile(dir, spec, testdata::Syntax::JpegBaseline, &f), "");
  const std::vector<uint8_t> cut(f.bytes.begin(), f.bytes.begin() + f.bytes.size() * 3 / 4);
  std::vector<int32_t> values;
  dicom::FrameDecodeTrace trace;
  ASSERT_EQ(DecodeOracleFrame(f, dicom::kCodecJpeg, &values, &trace, -1, &cut), 0);
  EXPECT_EQ(trace.mediaAnswer, media::codecBadDataErr);
  EXPECT_EQ(int(trace.decoder), int(dicom::FrameDecoder::kLibJpeg));
  // The first block row was wholly in the data.
  const size_t firstRows = size_t(8) * spec.columns;
  EXPECT_LE(WorstDifference({values.begin(), values.begin() + firstRows},
                            {f.dcmtk.begin(), f.dcmtk.begin() + firstRows}),
            1);
}

TEST_F(CompressedJpegFrames, WithoutTheMediaDecoderIjgDecodes) {
  testdata::TempDir dir;
  OracleFrame f;
  ASSERT_EQ(MakeFile(dir, SmallSpec(8, 8), testdata::Syntax::JpegBaseline, &f), "");
  media::TerminateMediaLayer();
  std::vector<int32_t> values;
  dicom::FrameDecodeTrace trace;
  const media::OSErr err = DecodeOracleFrame(f, dicom::kCodecJpeg, &values, &trace);
  // The layer is brought back before the saved result is asserted. A failing ASSERT returns at
  // once and would otherwise leave the layer shut down for whatever runs next.
  ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
  ASSERT_EQ(err, 0);
  // This code separates having no decoder at all from a decoder that refused the stream, which the
  // other fallback tests see as codecBadDataErr.
  EXPECT_EQ(trace.mediaAnswer, media::noCodecErr);
  EXPECT_EQ(int(trace.decoder), int(dicom::FrameDecoder::kLibJpeg));
  EXPECT_LE(WorstDifference(values, f.dcmtk), 1);
}

// The segments before the first scan of `s`, with APP14 removed and, when `ids` is given, the
// frame's and scan's component ids replaced.
std::vector<uint8_t> Remarked(const std::vector<uint8_t>& s, const uint8_t* ids) {
  // The start-of-image marker has no length field, so it is written by hand and the walk begins
  // after it. The input has to be a well-formed stream whose header segments are whole.
  std::vector<uint8_t> out = {0xFF, 0xD8};
  size_t pos = 2;
  while (pos + 4 <= s.size()) {
    const uint8_t marker = s[pos + 1];
    const size_t len = size_t(s[pos + 2]) << 8 | s[pos + 3];
    // The length field counts itself but not the two marker bytes. FF E0 00 10 therefore means a
    // length of 16 and a segment of 18 bytes.
    std::vector<uint8_t> seg(s.begin() + pos, s.begin() + pos + 2 + len);
    // In a frame header the ids follow the marker (2), length (2), precision (1), height (2),
    // width (2) and component count (1), so the first is at offset 10. Each component takes 3
    // bytes, which puts the others at 13 and 16. Three components are assumed.
    if (ids != nullptr && (marker == 0xC0 || marker == 0xC1))
      for (int c = 0; c < 3; ++c) seg[10 + 3 * c] = ids[c];
    // The scan header refers to components by the ids in the frame header, so both must change
    // together. After the marker, length and count the ids sit at offsets 5, 7 and 9.
    if (ids != nullptr && marker == 0xDA)
      for (int c = 0; c < 3; ++c) seg[5 + 2 * c] = ids[c];
    if (marker != 0xEE) out.insert(out.end(), seg.begin(), seg.end());
    pos += 2 + len;
    // Entropy-coded data follows the scan header and has no length fields to walk, so the rest of
    // the stream is copied unchanged after the loop.
    if (marker == 0xDA) break;
  }
  out.insert(out.end(), s.begin() + pos, s.end());
  return out;
}

// RGB-photometric lossy frames take the media decoder when the stream says how its colours are
// coded, else IJG untransformed; the oracle where it shows the right colours is DCMTK.
TEST_F(CompressedJpegFrames, RgbPhotometricFramesShowTheirColours) {
  SKIP_WITHOUT_PYDICOM();
  struct Case {
    const char* file;
    dicom::FrameDecoder decoder;
    // Frames decoded by IJG have to equal DCMTK's values exactly. The media layer's decoder is a
    // different implementation and may round a lossy sample one step differently.
    int tolerance;
  };
  const Case cases[] = {
      // Adobe transform 0: RGB for both decoders.
      {"SC_rgb_jpeg_app14_dcmd.dcm", dicom::FrameDecoder::kMediaJpeg, 1},
      {"SC_jpeg_no_color_transform_2.dcm", dicom::FrameDecoder::kMediaJpeg, 1},
      // Ids 0, 1, 2 and no marker: libjpeg-turbo would take YCbCr and turn the near-white
      // image magenta; the photometric is right.
      {"SC_jpeg_no_color_transform.dcm", dicom::FrameDecoder::kLibJpeg, 0},
      // YBR photometric: IJG converts.
      {"SC_rgb_jpeg_dcmtk.dcm", dicom::FrameDecoder::kLibJpeg, 0},
      {"SC_rgb_small_odd_jpeg.dcm", dicom::FrameDecoder::kLibJpeg, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OracleFrame f;
    ASSERT_EQ(LoadFirstFrame(testdata::PydicomFile(c.file), &f), "");
    std::vector<int32_t> values;
    dicom::FrameDecodeTrace trace;
    ASSERT_EQ(DecodeOracleFrame(f, dicom::kCodecJpeg, &values, &trace), 0);
    EXPECT_EQ(int(trace.decoder), int(c.decoder));
    EXPECT_LE(WorstDifference(values, f.dcmtk), c.tolerance);
  }
  // The same RGB stream without its Adobe marker says nothing (IJG, untransformed); with ids
  // 'R', 'G', 'B' instead it says RGB again (media decoder): the same colours each time.
  OracleFrame f;
  ASSERT_EQ(LoadFirstFrame(testdata::PydicomFile("SC_jpeg_no_color_transform_2.dcm"), &f), "");
  const uint8_t rgbIds[3] = {'R', 'G', 'B'};
  struct Variant {
    std::vector<uint8_t> bytes;
    dicom::FrameDecoder decoder;
  };
  for (const Variant& v : {Variant{Remarked(f.bytes, nullptr), dicom::FrameDecoder::kLibJpeg},
                           Variant{Remarked(f.bytes, rgbIds), dicom::FrameDecoder::kMediaJpeg}}) {
    std::vector<int32_t> values;
    dicom::FrameDecodeTrace trace;
    // The photometric stays the file's own, so the markers and ids in the stream are the only
    // thing that can change the route.
    ASSERT_EQ(DecodeOracleFrame(f, dicom::kCodecJpeg, &values, &trace, -1, &v.bytes), 0);
    EXPECT_EQ(int(trace.decoder), int(v.decoder));
    EXPECT_LE(WorstDifference(values, f.dcmtk), 1);
  }
}

// GDCM's lossy file says RGB but holds a subsampled YCbCr stream (ids 1, 2, 3): DCMTK shows the
// YCbCr values as RGB; converted, the frame is the image its RLE sibling holds.
TEST_F(CompressedJpegFrames, YCbCrStreamUnderAnRgbPhotometricIsConverted) {
  SKIP_WITHOUT_PYDICOM();
  OracleFrame f, reference;
  ASSERT_EQ(LoadFirstFrame(testdata::PydicomFile("SC_rgb_jpeg_lossy_gdcm.dcm"), &f), "");
  std::vector<int32_t> truth;
  testdata::ImageSpec truthSpec;
  ASSERT_EQ(testdata::ReadStoredSamples(testdata::PydicomFile("SC_rgb_rle.dcm"), truth, &truthSpec),
            "");
  // The reference has to be colour-by-pixel like the values in OracleFrame, or the means would
  // compare different channels.
  truth = testdata::InterleavedSamples(truth, truthSpec);
  ASSERT_EQ(truth.size(), f.dcmtk.size());
  // Confirms the premise: DCMTK's output for this file is far from the true image, so it cannot
  // serve as the reference here as it does elsewhere.
  EXPECT_GT(MeanDifference(f.dcmtk, truth), 40.0);

  std::vector<int32_t> values;
  dicom::FrameDecodeTrace trace;
  ASSERT_EQ(DecodeOracleFrame(f, dicom::kCodecJpeg, &values, &trace), 0);
  EXPECT_EQ(int(trace.decoder), int(dicom::FrameDecoder::kMediaJpeg));
  // A mean is used and not the worst difference, because subsampled chroma can be far off at sharp
  // colour edges while the picture as a whole is right.
  EXPECT_LT(MeanDifference(values, truth), 4.0);
  // The top band is pure red.
  EXPECT_NEAR(values[(5 * 100 + 50) * 3], 255, 3);
  // The index is row 5, column 50 of a 100-column image: pixel 550, so red is at 1650, green at
  // 1651 and blue at 1652.
  EXPECT_NEAR(values[(5 * 100 + 50) * 3 + 1], 0, 3);
  EXPECT_NEAR(values[(5 * 100 + 50) * 3 + 2], 0, 3);

  // Cut short, the media decoder refuses it and IJG converts it the same way.
  const std::vector<uint8_t> cut(f.bytes.begin(), f.bytes.end() - 40);
  ASSERT_EQ(DecodeOracleFrame(f, dicom::kCodecJpeg, &values, &trace, -1, &cut), 0);
  EXPECT_EQ(trace.mediaAnswer, media::codecBadDataErr);
  EXPECT_EQ(int(trace.decoder), int(dicom::FrameDecoder::kLibJpeg));
  // The top 16 rows, 16 × 100 × 3 = 4800 values. The cut removes bytes from the end of the stream,
  // so the comparison stays away from the bottom of the image.
  const size_t firstRows = size_t(16) * 100 * 3;
  EXPECT_LT(MeanDifference({values.begin(), values.begin() + firstRows},
                           {truth.begin(), truth.begin() + firstRows}),
            4.0);
}

// DCMTK's own YBR stream labelled RGB: the stream's JFIF marker decides, and the media decoder
// shows what the YBR path shows.
TEST_F(CompressedJpegFrames, JfifStreamUnderAnRgbPhotometricMatchesTheYbrPath) {
  testdata::TempDir dir;
  OracleFrame f;
  ASSERT_EQ(MakeFile(dir, SmallSpec(8, 8, 3), testdata::Syntax::JpegBaseline, &f), "");
  // If the file were already RGB, passing kRgb below would change nothing and the test would not
  // reach the case it is about.
  ASSERT_NE(f.photometric, dicom::kRgb);
  std::vector<int32_t> values;
  dicom::FrameDecodeTrace trace;
  ASSERT_EQ(DecodeOracleFrame(f, dicom::kCodecJpeg, &values, &trace, dicom::kRgb), 0);
  EXPECT_EQ(int(trace.decoder), int(dicom::FrameDecoder::kMediaJpeg));
  EXPECT_LE(WorstDifference(values, f.dcmtk), 1);
}

TEST_F(CompressedJpegFrames, LosslessClassFourDecodesEightBitFramesLikeClassThree) {
  testdata::TempDir dir;
  for (uint16_t spp : {1, 3}) {
    for (int predictor : {2, 4, 7}) {
      SCOPED_TRACE(testing::Message() << "spp " << spp << " predictor " << predictor);
      const auto spec = SmallSpec(8, 8, spp);
      testdata::ConvertOptions opt;
      opt.predictor = predictor;
      OracleFrame f;
      ASSERT_EQ(MakeFile(dir, spec, testdata::Syntax::JpegLossless, &f, opt), "");
      std::vector<int32_t> values;
      dicom::FrameDecodeTrace trace;
      ASSERT_EQ(DecodeOracleFrame(f, dicom::kCodecJpegLossless, &values, &trace), 0);
      // The lossless class goes straight to IJG, without first offering the stream to the media
      // layer as the lossy class does.
      EXPECT_FALSE(trace.mediaTried);
      EXPECT_EQ(int(trace.decoder), int(dicom::FrameDecoder::kLibJpeg));
      // Equality with the source pattern proves that nothing was lost in encoding and decoding.
      // Equality with DCMTK's values alone would not show a loss common to both.
      EXPECT_EQ(values, testdata::PatternSamples(spec));
      EXPECT_EQ(values, f.dcmtk);
    }
  }
}

TEST_F(CompressedJpegFrames, GreyJpegNeedsAGreyPhotometric) {
  testdata::TempDir dir;
  OracleFrame lossless, extended;
  ASSERT_EQ(MakeFile(dir, SmallSpec(8, 8), testdata::Syntax::JpegLosslessSV1, &lossless), "");
  ASSERT_EQ(MakeFile(dir, SmallSpec(16, 12), testdata::Syntax::JpegExtended, &extended), "");
  struct Case {
    const char* name;
    const OracleFrame* frame;
    int32_t codecClass, photometric;
    media::OSErr want;
  };
  // Two valid grey streams are offered under different photometrics, so acceptance depends on the
  // description alone. The lossless route lets palette indices and unrecognised text through but
  // refuses YBR, while the lossy fallback also refuses palette colour.
  const Case cases[] = {
      {"lossless, palette indices", &lossless, dicom::kCodecJpegLosslessSV1, dicom::kPaletteColor,
       0},
      {"lossless, YBR", &lossless, dicom::kCodecJpegLossless, dicom::kYbrFull,
       media::codecConditionErr},
      {"lossless, unrecognised text", &lossless, dicom::kCodecJpegLosslessSV1, dicom::kUnknownCode,
       0},
      // The media decoder refuses the 12-bit stream; IJG takes grey frames only.
      {"lossy fallback, RGB", &extended, dicom::kCodecJpeg, dicom::kRgb, media::codecConditionErr},
      {"lossy fallback, palette", &extended, dicom::kCodecJpeg, dicom::kPaletteColor,
       media::codecConditionErr},
      {"lossy fallback, MONOCHROME1", &extended, dicom::kCodecJpeg, dicom::kMonochrome1, 0},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> values;
    dicom::FrameDecodeTrace trace;
    EXPECT_EQ(DecodeOracleFrame(*c.frame, c.codecClass, &values, &trace, c.photometric), c.want)
        << c.name;
  }
}

// Every JPEG route with streams cut, spoilt or of another size: an error or a decoded frame, and
// nothing written outside it (the sanitizer build checks).
TEST_F(CompressedJpegFrames, HostileStreamsOnEveryRoute) {
  testdata::TempDir dir;
  struct Route {
    const char* name;
    testdata::ImageSpec spec;
    testdata::Syntax syntax;
    int32_t codecClass, photometric;
  };
  const Route routes[] = {
      {"media grey", SmallSpec(8, 8), testdata::Syntax::JpegBaseline, dicom::kCodecJpeg,
       dicom::kMonochrome2},
      {"media colour", SmallSpec(8, 8, 3), testdata::Syntax::JpegBaseline, dicom::kCodecJpeg,
       dicom::kRgb},
      {"IJG YBR", SmallSpec(8, 8, 3), testdata::Syntax::JpegBaseline, dicom::kCodecJpeg,
       dicom::kYbrFull422},
      {"IJG 12-bit", SmallSpec(16, 12), testdata::Syntax::JpegExtended, dicom::kCodecJpeg,
       dicom::kMonochrome2},
      {"IJG lossless", SmallSpec(8, 8, 3), testdata::Syntax::JpegLosslessSV1,
       dicom::kCodecJpegLosslessSV1, dicom::kRgb},
  };
  for (const Route& r : routes) {
    SCOPED_TRACE(r.name);
    OracleFrame f;
    ASSERT_EQ(MakeFile(dir, r.spec, r.syntax, &f), "");
    std::vector<int32_t> values;
    dicom::FrameDecodeTrace trace;
    // The intact stream has to decode first, otherwise the errors accepted below could come from a
    // badly set up route.
    ASSERT_EQ(DecodeOracleFrame(f, r.codecClass, &values, &trace, r.photometric), 0);
    const auto p = PixelsOf(f.stored, r.codecClass, r.photometric);
    const uint32_t w = f.stored.columns, h = f.stored.rows;
    // Only the requested size varies between calls. The pixel description keeps the stream's true
    // rows and columns, so the width and height arguments have to be checked against the stream
    // itself.
    auto decode = [&](const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height) {
      std::vector<uint8_t> native;
      return dicom::DecompressFrameToNative(p, 1, 0, width, height, bytes.data(), bytes.size(),
                                            &native);
    };
    // A frame of another size than the stream's.
    EXPECT_EQ(decode(f.bytes, w - 1, h), media::codecBadDataErr);
    // 37 columns occupy five 8-sample blocks, so 40 is the padded width of the block-coded grey
    // streams. It is refused all the same, because the header's width counts and not the padding.
    EXPECT_EQ(decode(f.bytes, w + 3, h), media::codecBadDataErr);
    EXPECT_EQ(decode(f.bytes, w, h - 1), media::codecBadDataErr);
    // Cut anywhere: header cuts are refused, scan cuts decode what is there.
    for (size_t cut = 1; cut < f.bytes.size(); cut += std::max<size_t>(1, f.bytes.size() / 23)) {
      // The cut stream is copied into a vector of its own, so reading past the cut leaves the
      // allocation and shows up in a sanitizer build.
      const std::vector<uint8_t> part(f.bytes.begin(), f.bytes.begin() + cut);
      const media::OSErr err = decode(part, w, h);
      EXPECT_TRUE(err == 0 || err == media::codecBadDataErr) << cut << ": " << err;
    }
    // The scan overwritten with noise.
    std::vector<uint8_t> noisy = f.bytes;
    // The noise is repeatable. As 131 is odd, 256 consecutive positions produce each byte value
    // once, including the 0xFF that introduces markers.
    for (size_t i = noisy.size() / 2; i < noisy.size(); ++i) noisy[i] = uint8_t(i * 131 + 7);
    const media::OSErr err = decode(noisy, w, h);
    EXPECT_TRUE(err == 0 || err == media::codecBadDataErr) << err;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Frames whose description claims far more than their stream holds.

#include "tests/support/peak_allocation.h"

namespace {

// The first frame of a small grey file (16 bits, or 8 for baseline JPEG) written in the syntax.
std::vector<uint8_t> SmallFrame(testdata::Syntax syntax) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 64;
  spec.columns = 64;
  // Baseline JPEG carries 8-bit samples only, so that syntax gets an 8-bit image and the others
  // use the full 16 bits.
  const bool eightBit = syntax == testdata::Syntax::JpegBaseline;
  spec.bitsAllocated = eightBit ? 8 : 16;
  spec.bitsStored = eightBit ? 8 : 16;
  spec.highBit = eightBit ? 7 : 15;
  const std::string in = dir.file("in.dcm"), out = dir.file("out.dcm");
  EXPECT_EQ(testdata::WriteDicom(in, spec), "");
  EXPECT_EQ(testdata::ConvertTransferSyntax(in, out, syntax), "");
  testdata::EncapsulatedPixelData enc;
  EXPECT_EQ(testdata::ReadEncapsulated(out, enc), "");
  std::vector<std::vector<uint8_t>> frames;
  EXPECT_EQ(codectest::FrameBytes(enc, 1, &frames), "");
  // ASSERT macros cannot be used in a function that returns a value, so failures are recorded with
  // EXPECT and an empty vector is returned when there is no frame.
  return frames.empty() ? std::vector<uint8_t>{} : frames[0];
}

size_t FindMarker(const std::vector<uint8_t>& b, uint8_t first, uint8_t second) {
  // A plain byte search that does not follow segment lengths: it returns the offset of the
  // marker's first byte at the earliest match. If nothing matches, the failure is recorded and 0
  // is returned.
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == first && b[i + 1] == second) return i;
  ADD_FAILURE() << "marker not found";
  return 0;
}

}  // namespace

// A frame described as 16384 × 16384 (512 MiB of 16-bit samples) whose stream holds a few
// kilobytes: its own header disagrees with the description, or agrees but the data cannot fill
// such a frame. The answer is an error, and nothing near the frame's size is allocated first.
TEST(DicomCompressedReader, HugeFrameClaimsAreRefusedBeforeTheFrameIsAllocated) {
  // 16384 fits the 16-bit size fields of the JPEG headers and of DicomPixelInfo, so the claim is
  // well-formed and has to be refused for its size against the data.
  constexpr uint32_t kSide = 16384;
  const auto jpeg = SmallFrame(testdata::Syntax::JpegLosslessSV1);
  const auto baseline = SmallFrame(testdata::Syntax::JpegBaseline);
  const auto rle = SmallFrame(testdata::Syntax::Rle);
  const auto j2k = SmallFrame(testdata::Syntax::Jpeg2000Lossless);
  ASSERT_FALSE(jpeg.empty());
  ASSERT_FALSE(rle.empty());
  ASSERT_FALSE(j2k.empty());

  // The lossless stream's own frame header saying 16384 × 16384 too.
  auto jpegAgreeing = jpeg;
  const size_t sof = FindMarker(jpeg, 0xFF, 0xC3);
  // Counting from the marker, height is at offset 5 and width at 7, after the marker, the length
  // and the one-byte precision.
  media::PutBE16(&jpegAgreeing[sof + 5], kSide);
  media::PutBE16(&jpegAgreeing[sof + 7], kSide);
  // A baseline stream saying the same: a frame of 4 Mi blocks needs at least 512 KiB.
  auto baselineAgreeing = baseline;
  // The arithmetic above is 16384 / 8 = 2048 blocks a side, 2048 × 2048 = 4 Mi blocks, and one bit
  // for each block makes 512 KiB.
  const size_t sof0 = FindMarker(baseline, 0xFF, 0xC0);
  media::PutBE16(&baselineAgreeing[sof0 + 5], kSide);
  media::PutBE16(&baselineAgreeing[sof0 + 7], kSide);
  // A codestream whose SIZ says 16384 × 16384 in 65 × 65 tiles: 64009 tiles in 3 KB.
  auto manyTiles = j2k;
  const size_t siz = FindMarker(j2k, 0xFF, 0x51) + 2;  // at Lsiz
  // From Lsiz, the image width and height are at 4 and 8, the image offsets at 12 and 16, and the
  // tile width and height at 20 and 24. 252 tiles of 65 cover only 16380 columns, so 253 are
  // needed each way, and 253 × 253 = 64009.
  media::PutBE32(&manyTiles[siz + 4], kSide);
  media::PutBE32(&manyTiles[siz + 8], kSide);
  media::PutBE32(&manyTiles[siz + 20], 65);
  media::PutBE32(&manyTiles[siz + 24], 65);
  // Segments of replicate runs: each two bytes give 128 samples, a whole frame needs 4 MiB.
  std::vector<uint8_t> rleRuns(64 + 7000, 0);
  // The 64-byte RLE header starts with the segment count: two, one for each byte of a 16-bit
  // sample. Its fields are little-endian, so the low byte comes first.
  rleRuns[0] = 2;
  media::PutBE32(&rleRuns[4], 0);
  rleRuns[4] = 64;
  // The second segment starts at 64 + 3500 = 3564, or 0x0DEC, stored as EC 0D.
  rleRuns[8] = uint8_t((64 + 3500) & 0xFF);
  rleRuns[9] = uint8_t((64 + 3500) >> 8);
  // A control byte of 0x81 (129) repeats the next byte 257 - 129 = 128 times. Each 3500-byte
  // segment holds 1750 such pairs and so expands to 224000 bytes, against the 268435456 the
  // claimed frame needs from it.
  for (size_t i = 64; i < rleRuns.size(); i += 2) rleRuns[i] = 0x81;

  struct Case {
    const char* what;
    int32_t codecClass;
    const std::vector<uint8_t>* stream;
    // Defaults to 16 so that only the baseline JPEG case has to state its 8 bits.
    int32_t bits = 16;
  } cases[] = {
      {"JPEG lossless, its header 64 x 64", dicom::kCodecJpegLosslessSV1, &jpeg},
      {"JPEG lossless, its header agreeing", dicom::kCodecJpegLosslessSV1, &jpegAgreeing},
      {"JPEG baseline, its header agreeing", dicom::kCodecJpeg, &baselineAgreeing, 8},
      {"RLE of a 64 x 64 frame", dicom::kCodecRle, &rle},
      {"RLE replicate runs", dicom::kCodecRle, &rleRuns},
      {"JPEG 2000, its header 64 x 64", dicom::kCodecJpeg2000Lossless, &j2k},
      {"JPEG 2000, 64009 tiles", dicom::kCodecJpeg2000Lossless, &manyTiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dicom::DicomPixelInfo px;
    px.rows = uint16_t(kSide);
    px.columns = uint16_t(kSide);
    px.samplesPerPixel = 1;
    px.bitsAllocated = c.bits;
    px.bitsStored = c.bits;
    px.highBit = c.bits - 1;
    px.photometric = dicom::kMonochrome2;
    px.codecClass = c.codecClass;
    std::vector<uint8_t> native;
    // The lambda stores its result here by reference, so the same checks work whether it is run
    // under the allocation meter or called directly.
    media::OSErr err = 0;
    auto decode = [&] {
      err = dicom::DecompressFrameToNative(px, 1, 0, kSide, kSide, c.stream->data(),
                                           c.stream->size(), &native);
    };
#if defined(OSTREL_HAVE_PEAK_ALLOCATION)
    // The limit is 64 MiB, well under the 512 MiB of the 16-bit frame and the 256 MiB of the 8-bit
    // one, so allocating the output before the check would fail here. Without the meter, only the
    // returned error and the empty output are tested.
    EXPECT_LT(testdata::PeakAllocation(decode), int64_t(64) << 20);
#else
    decode();
#endif
    EXPECT_EQ(err, media::codecBadDataErr);
    // A refusal must also leave the output untouched, not sized for a frame that was never
    // decoded.
    EXPECT_TRUE(native.empty());
  }
  // The tile count is refused by our own reading of the header, before OpenJPEG's.
  EXPECT_EQ(dicom::CheckJ2kHeader(manyTiles.data(), manyTiles.size(), kSide, kSide, 1),
            media::codecBadDataErr);
}
