/*
 * Checks the conversion of colour samples to RGB or ARGB pixels: YBR to RGB, interleaved and
 * planar readers, palettes plain and segmented, and 16-bit components. Small inputs are compared
 * with values worked out by hand, and some also with input that is too short, inconsistent or
 * malformed, which must give an error code. Two tests read real files, and DCMTK renders the same
 * files as the reference. Those two are skipped when their files are not installed. The tests
 * share no state, so they can run in any order.
 */
#include "components/DicomColorPaths.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <gtest/gtest.h>

#include <vector>

#include "codec_test_support.h"
#include "components/DicomGreyPaths.h"
#include "components/DicomRleDecode.h"
#include "components/DicomVR.h"
#include "tests/support/dicom_fixtures.h"

namespace {

// The arguments are Y, Cb, Cr, and a chroma of 128 adds nothing. The first call therefore leaves
// blue at Y and the second leaves red at Y, so each limit is tested apart from the other chroma.
// Red in the first call comes to about 428, which would be 172 if only its low byte were kept.
TEST(DicomColorPaths, YbrFullToRgbIsLimitedNotWrapped) {
  uint8_t rgb[3];
  dicom::YbrFullToRgb(250, 128, 255, rgb);
  EXPECT_EQ(rgb[0], 255);  // 250 + 1.402 × 127 would wrap
  EXPECT_EQ(rgb[1], 159);  // 250 − 0.71414 × 127 = 159.3, truncated
  EXPECT_EQ(rgb[2], 250);
  dicom::YbrFullToRgb(10, 0, 128, rgb);
  EXPECT_EQ(rgb[0], 10);
  EXPECT_EQ(rgb[1], 54);  // 10 + 0.34414 × 128 = 54.05
  EXPECT_EQ(rgb[2], 0);   // 10 − 226.8 limited
}

// Both readers get the same four pixels in their two arrangements and must write identical ARGB.
// The 4 before the destination is its bytes per pixel and the 8 after it its bytes per row, so two
// rows need 16 bytes.
TEST(DicomColorPaths, InterleavedAndPlanarReadersAgree) {
  // 2×2 RGB, interleaved and the same as planes.
  const std::vector<uint8_t> inter = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // All reds, then all greens, then all blues: pixel 1 takes 4, 5 and 6 from positions 1, 5 and 9.
  const std::vector<uint8_t> planar = {1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12};
  std::vector<uint8_t> a(16), b(16);
  ASSERT_EQ(dicom::ReadInterleavedColour8(inter.data(), inter.size(), 2, 2, {}, false, 4, a.data(),
                                          8, a.size()),
            0);
  ASSERT_EQ(dicom::ReadPlanarColour8(planar.data(), planar.size(), 2, 2, {}, false, 4, b.data(), 8,
                                     b.size()),
            0);
  EXPECT_EQ(a, b);
  // With the default layout the byte in front of each pixel is an opaque 255.
  EXPECT_EQ(a, (std::vector<uint8_t>{255, 1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12}));
  // Short data and small destinations.
  EXPECT_EQ(
      dicom::ReadInterleavedColour8(inter.data(), 11, 2, 2, {}, false, 4, a.data(), 8, a.size()),
      media::codecSizeErr);
  // One byte less than the 16 needed. A destination that is too small gives paramErr, while source
  // data that is too short gives codecSizeErr.
  EXPECT_EQ(
      dicom::ReadPlanarColour8(planar.data(), planar.size(), 2, 2, {}, false, 4, b.data(), 8, 15),
      media::paramErr);
  // Layout mode 1 shifts and puts 0 in front.
  dicom::BitLayout shift;
  shift.mode = 1;
  shift.shiftOrMask = 1;
  ASSERT_EQ(dicom::ReadInterleavedColour8(inter.data(), inter.size(), 2, 2, shift, false, 4,
                                          a.data(), 8, a.size()),
            0);
  // The same byte was 255 under the default layout, so this shows that the mode was applied.
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[3], 1);  // 3 >> 1
}

// Native colour files decoded by the readers against DCMTK's samples.
TEST(DicomColorPaths, PydicomNativeColourMatchesDcmtk) {
  struct Case {
    const char* file;
    int kind;  // 0 interleaved, 1 planar, 2 YBR_FULL_422
  };
  for (const Case c :
       {Case{"SC_rgb_small_odd.dcm", 0}, Case{"SC_ybr_full_422_uncompressed.dcm", 2}}) {
    const std::string path = testdata::PydicomFile(c.file);
    // The skip ends the whole test, so if the first file is absent the second is not tried.
    if (path.empty()) GTEST_SKIP() << "pydicom test files not installed";
    SCOPED_TRACE(c.file);
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.c_str()).good());
    // DCMTK hands out a pointer into the data set's own buffer, so `file` must outlive each use of
    // `pixels`.
    const Uint8* pixels = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(file.getDataset()->findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
    Uint16 rows = 0, cols = 0;
    file.getDataset()->findAndGetUint16(DCM_Rows, rows);
    file.getDataset()->findAndGetUint16(DCM_Columns, cols);
    // Three bytes per pixel with no alpha and no row padding, the same arrangement as DCMTK's
    // output, so the two buffers can be compared byte by byte.
    std::vector<uint8_t> dst(size_t(rows) * cols * 3);
    media::OSErr err;
    if (c.kind == 2)
      err = dicom::ReadYbrFull422(pixels, count, cols, rows, 3, dst.data(), size_t(cols) * 3,
                                  dst.size());
    else
      err = dicom::ReadInterleavedColour8(pixels, count, cols, rows, {}, false, 3, dst.data(),
                                          size_t(cols) * 3, dst.size());
    ASSERT_EQ(err, 0);
    // DCMTK's rendering of the same file (YBR converted to RGB by DCMTK's own formula).
    DicomImage image(path.c_str(), CIF_UsePartialAccessToPixelData);
    ASSERT_EQ(image.getStatus(), EIS_Normal);
    // Frame 0 at 8 bits per sample, interleaved. The buffer belongs to `image` and must not be
    // freed here.
    const auto* rgb = static_cast<const uint8_t*>(image.getOutputData(8, 0, 0));
    ASSERT_NE(rgb, nullptr);
    int worst = 0;
    for (size_t i = 0; i < dst.size(); ++i)
      worst = std::max(worst, std::abs(int(dst[i]) - int(rgb[i])));
    // RGB samples are only copied and must match exactly. YBR goes through two separate formulas
    // whose rounding can differ, so two steps are allowed.
    EXPECT_LE(worst, c.kind == 2 ? 2 : 0);
  }
}

// Builds three tables of the same shape, with entry i holding i + 1. In 16-bit tables that value
// sits in the high byte: entry 3 is 0x0400 and shows as 4 in 8-bit output. `entries` must be at
// least 1, because the last blue entry is overwritten.
dicom::Palette GreyPalette(uint32_t entries, int32_t first, uint32_t bits = 16) {
  dicom::Palette p;
  for (dicom::PaletteLut* l : {&p.red, &p.green, &p.blue}) {
    l->entries = entries;
    l->firstValue = first;
    l->bits = bits;
    for (uint32_t i = 0; i < entries; ++i)
      l->data.push_back(uint16_t(bits > 8 ? (i + 1) << 8 : i + 1));
  }
  // In a 16-bit table the last blue entry becomes 0xAB00, so the tests can tell blue from the
  // other channels and see that the last entry was reached.
  p.blue.data.back() = 0xAB00 & (bits > 8 ? 0xFFFF : 0xFF);
  return p;
}

// The table covers indices 100 to 103. Index 50 must take entry 0 and give 1, 1, 1, while 9999
// (bytes 0x0F, 0x27) must take entry 3 and give 4, 4, 0xAB.
TEST(DicomColorPaths, PaletteIndicesOutsideTheTableUseItsEnds) {
  const auto palette = GreyPalette(4, 100);
  // 16-bit little-endian indices: 50 (below first), 100 (first), 103 (last), 9999 (past).
  const std::vector<uint8_t> idx = {50, 0, 100, 0, 103, 0, 0x0F, 0x27};
  std::vector<uint8_t> dst(16);
  ASSERT_EQ(dicom::ApplyPalette(palette, idx.data(), idx.size(), 2, false, 4, 1, 32, dst.data(), 16,
                                dst.size()),
            0);
  EXPECT_EQ(dst,
            (std::vector<uint8_t>{255, 1, 1, 1, 255, 1, 1, 1, 255, 4, 4, 0xAB, 255, 4, 4, 0xAB}));
  // 8-bit indices past a 4-entry table.
  const auto small = GreyPalette(4, 0);
  const std::vector<uint8_t> idx8 = {0, 3, 200, 255};
  ASSERT_EQ(dicom::ApplyPalette(small, idx8.data(), idx8.size(), 1, false, 4, 1, 32, dst.data(), 16,
                                dst.size()),
            0);
  // Pixel 3 starts at byte 12 with its alpha, so byte 13 is its red: index 255 takes the last
  // entry, 0x0400.
  EXPECT_EQ(dst[13], 4);
  // 'b48r': high bytes of the entries, big-endian components.
  std::vector<uint8_t> wide(6);
  ASSERT_EQ(dicom::ApplyPalette(small, idx8.data(), 1, 1, false, 1, 1, media::MakeFourCC("b48r"),
                                wide.data(), 6, wide.size()),
            0);
  EXPECT_EQ(wide, (std::vector<uint8_t>{1, 0, 1, 0, 1, 0}));
  // Mismatched channels, short tables and unsupported destinations are refused.
  auto bad = small;
  // Green now starts at index 1 while red and blue start at 0.
  bad.green.firstValue = 1;
  EXPECT_EQ(
      dicom::ApplyPalette(bad, idx8.data(), 4, 1, false, 4, 1, 32, dst.data(), 16, dst.size()),
      media::codecUnimpErr);
  bad = small;
  // Red still declares 4 entries but holds only 3, so looking up the last one would read past its
  // data.
  bad.red.data.pop_back();
  EXPECT_EQ(
      dicom::ApplyPalette(bad, idx8.data(), 4, 1, false, 4, 1, 32, dst.data(), 16, dst.size()),
      media::codecUnimpErr);
  EXPECT_EQ(
      dicom::ApplyPalette(small, idx8.data(), 4, 1, false, 4, 1, 24, dst.data(), 16, dst.size()),
      media::codecUnimpErr);
}

// Opcode 0 is followed by a count and that many values, opcode 1 by a count and an end value. The
// line starts after the value before it: from 10 to 20 in 4 steps gives 12.5, 15, 17.5 and 20.
// With 2 discrete values before and 1 after, that makes the 7 entries asked for.
TEST(DicomColorPaths, SegmentedPalettesExpand) {
  // Discrete 0, 10; linear to 20 over 4 steps; discrete 7.
  const std::vector<uint16_t> direct = {0, 2, 0, 10, 1, 4, 20, 0, 1, 7};
  std::vector<uint16_t> out;
  ASSERT_EQ(dicom::ExpandSegmentedLut(direct.data(), direct.size(), 7, &out), 0);
  EXPECT_EQ(out, (std::vector<uint16_t>{0, 10, 13, 15, 18, 20, 7}));  // 12.5 → 13, 17.5 → 18
  // In the last case offset 3 is the position of the indirect segment itself, so following it
  // would never end.
  const std::vector<uint16_t> hostile[] = {
      {3, 1, 5},                        // unknown opcode
      {0, 5, 1, 2},                     // discrete past the data
      {1, 3, 9},                        // linear with no previous value
      {0, 1, 5, 2, 1, 0xFFFF, 0x7FFF},  // indirect offset past the data
      {0, 1, 5, 2, 1, 3, 0},            // indirect to an indirect
  };
  for (const auto& h : hostile)
    EXPECT_EQ(dicom::ExpandSegmentedLut(h.data(), h.size(), 8, &out), media::codecUnimpErr);
}

// An indirect segment replays earlier segments, but a replayed line starts from the latest output
// value, not from the one it first followed. The first run goes from 2 to 8 as 4, 6, 8; the second
// starts at 4 and gives 5.33, 6.67 and 8, rounded to 5, 7, 8.
TEST(DicomColorPaths, IndirectSegmentEqualsItsDirectSegments) {
  // Discrete {1, 2}, linear to 8 in 3, discrete {4}, and those two segments once more.
  const std::vector<uint16_t> direct = {0, 2, 1, 2, 1, 3, 8, 0, 1, 4, 1, 3, 8, 0, 1, 4};
  // The repetition as an indirect segment: 2 segments from word offset 4.
  const std::vector<uint16_t> indirect = {0, 2, 1, 2, 1, 3, 8, 0, 1, 4, 2, 2, 4, 0};
  std::vector<uint16_t> a, b;
  ASSERT_EQ(dicom::ExpandSegmentedLut(direct.data(), direct.size(), 10, &a), 0);
  ASSERT_EQ(dicom::ExpandSegmentedLut(indirect.data(), indirect.size(), 10, &b), 0);
  EXPECT_EQ(a, (std::vector<uint16_t>{1, 2, 4, 6, 8, 4, 5, 7, 8, 4}));
  EXPECT_EQ(b, a);
  // The high word's top bit is ignored.
  auto flagged = indirect;
  // Word 13 is the high half of the offset, whose low half is 4. With the top bit dropped, the
  // offset is still 4.
  flagged[13] = 0x8000;
  ASSERT_EQ(dicom::ExpandSegmentedLut(flagged.data(), flagged.size(), 10, &b), 0);
  EXPECT_EQ(b, a);
}

TEST(DicomColorPaths, RealPaletteUltrasoundDecodesWithItsPalette) {
  const std::string path = testdata::OctaveDicomFile("US-PAL-8-10x-echo.dcm");
  if (path.empty()) GTEST_SKIP() << "octave-dicom images not unpacked";
  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(path.c_str()).good());
  DcmDataset* ds = file.getDataset();
  dicom::Palette palette;
  // Each descriptor holds three values: the number of entries, the first index mapped and the bits
  // per entry. They are read below in that order.
  const DcmTagKey descr[3] = {DCM_RedPaletteColorLookupTableDescriptor,
                              DCM_GreenPaletteColorLookupTableDescriptor,
                              DCM_BluePaletteColorLookupTableDescriptor};
  const DcmTagKey data[3] = {DCM_RedPaletteColorLookupTableData,
                             DCM_GreenPaletteColorLookupTableData,
                             DCM_BluePaletteColorLookupTableData};
  dicom::PaletteLut* luts[3] = {&palette.red, &palette.green, &palette.blue};
  for (int k = 0; k < 3; ++k) {
    Uint16 d0 = 0, d1 = 0, d2 = 0;
    ASSERT_TRUE(ds->findAndGetUint16(descr[k], d0, 0).good());
    ds->findAndGetUint16(descr[k], d1, 1);
    ds->findAndGetUint16(descr[k], d2, 2);
    luts[k]->entries = d0;
    luts[k]->firstValue = d1;
    luts[k]->bits = d2;
    const Uint16* words = nullptr;
    unsigned long n = 0;
    ASSERT_TRUE(ds->findAndGetUint16Array(data[k], words, &n).good());
    // Copies the words, since `words` points into the data set.
    luts[k]->data.assign(words, words + n);
  }
  ASSERT_EQ(dicom::CheckPalette(palette), 0);
  Uint16 rows = 0, cols = 0;
  ds->findAndGetUint16(DCM_Rows, rows);
  ds->findAndGetUint16(DCM_Columns, cols);
  testdata::EncapsulatedPixelData enc;
  ASSERT_EQ(testdata::ReadEncapsulated(path, enc), "");
  ASSERT_FALSE(enc.fragments.empty());
  // RLE keeps each frame in a fragment of its own, so the first fragment is the whole of frame 0.
  const auto& frame0 = enc.fragments[0];
  std::vector<uint8_t> indices(size_t(rows) * cols);
  ASSERT_EQ(dicom::DecodeRleFrame(frame0.data(), frame0.size(), cols, rows, 1, 0, 1, indices.data(),
                                  cols, indices.size()),
            0);
  std::vector<uint8_t> argb(size_t(rows) * cols * 4);
  ASSERT_EQ(dicom::ApplyPalette(palette, indices.data(), indices.size(), 1, false, cols, rows, 32,
                                argb.data(), size_t(cols) * 4, argb.size()),
            0);
  // DCMTK renders the same frame through the palette.
  DcmRLEDecoderRegistration::registerCodecs();
  // The last two arguments limit the rendering to one frame from frame 0, the one decoded above.
  // The RLE decoder must already be registered, or DCMTK could not decompress it.
  DicomImage image(path.c_str(), CIF_UsePartialAccessToPixelData, 0, 1);
  ASSERT_EQ(image.getStatus(), EIS_Normal);
  const auto* rgb = static_cast<const uint8_t*>(image.getOutputData(8, 0, 0));
  ASSERT_NE(rgb, nullptr);
  int worst = 0;
  // ARGB has its alpha first, so colour c of pixel i is at 4i + 1 + c there and at 3i + c in
  // DCMTK's RGB.
  for (size_t i = 0; i < size_t(rows) * cols; ++i)
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(int(argb[4 * i + 1 + c]) - int(rgb[3 * i + c])));
  EXPECT_LE(worst, 1);
}

// One pixel of three little-endian words, 0x1234, 0x5678 and 0x9ABC, whose bytes must each be
// swapped. It needs 6 bytes, so 5 are refused.
TEST(DicomColorPaths, SixteenBitColourBecomesBigEndianComponents) {
  const std::vector<uint8_t> le = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
  std::vector<uint8_t> dst(6);
  ASSERT_EQ(dicom::ReadInterleavedColour16(le.data(), le.size(), 1, 1, false, {}, dst.data(), 6, 6),
            0);
  EXPECT_EQ(dst, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
  EXPECT_EQ(dicom::ReadInterleavedColour16(le.data(), 5, 1, 1, false, {}, dst.data(), 6, 6),
            media::codecSizeErr);
}

}  // namespace
