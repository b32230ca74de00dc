/*
 * Runs ExtractOverlayPlane on planes a few pixels in size and compares every destination byte with
 * values worked out by hand. The source is either a packed one-bit plane or one bit embedded in
 * 16-bit values, and the destination has 8 bits or 1 bit per pixel. Success is 0; the last test
 * collects the error codes for lengths and depths that do not fit.
 */
#include "components/DicomOverlays.h"

#include <gtest/gtest.h>

#include <vector>

#include "components/DicomGreyPaths.h"
#include "components/DicomVR.h"

namespace {

// 10 × 2, first pixel in bit 0, rows unpadded: row 1 starts at bit 2 of byte 1.
// Set: (0,0), (9,0), (0,1).
const std::vector<uint8_t> kBits = {0x01, 0x02 | 0x04, 0x00};

TEST(DicomOverlays, PackedRowsAreRealignedOnePixelPerByte) {
  // The 0x77 fill is neither 0 nor 0xFF, so a destination byte left unwritten shows up in the
  // comparison.
  std::vector<uint8_t> dst(20, 0x77);
  ASSERT_EQ(dicom::ExtractOverlayPlane(kBits.data(), kBits.size(), 1, 0, 0, false, 10, 2, true, 8,
                                       dst.data(), 10, dst.size()),
            0);
  std::vector<uint8_t> expected(20, 0);
  // Pixel (9,0) is source bit 9, the 0x02 of byte 1, and (0,1) is source bit 10, the 0x04. With 10
  // destination bytes per row they land at 9 and 10.
  expected[0] = expected[9] = expected[10] = 0xFF;
  EXPECT_EQ(dst, expected);
  // Without a black last entry the bits are complemented.
  ASSERT_EQ(dicom::ExtractOverlayPlane(kBits.data(), kBits.size(), 1, 0, 0, false, 10, 2, false, 8,
                                       dst.data(), 10, dst.size()),
            0);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[1], 0xFF);
}

TEST(DicomOverlays, OneBitDestinationsTakeTheFirstPixelInTheTopBit) {
  std::vector<uint8_t> dst(4);
  ASSERT_EQ(dicom::ExtractOverlayPlane(kBits.data(), kBits.size(), 1, 0, 0, false, 10, 2, true, 1,
                                       dst.data(), 2, dst.size()),
            0);
  // Each row starts a new byte: pixel 9 is the second bit of its row's second byte, 0x80 >> 1 =
  // 0x40, and row 1 begins again at 0x80.
  EXPECT_EQ(dst, (std::vector<uint8_t>{0x80, 0x40, 0x80, 0x00}));
}

TEST(DicomOverlays, EmbeddedBitsOf16BitValues) {
  // Little-endian values with the overlay in bit 12.
  const std::vector<uint8_t> values = {0x00, 0x10, 0xFF, 0x0F, 0x34, 0x12};
  std::vector<uint8_t> dst(3);
  ASSERT_EQ(dicom::ExtractOverlayPlane(values.data(), values.size(), 16, 0, 12, false, 3, 1, true,
                                       8, dst.data(), 3, dst.size()),
            0);
  // The values are 0x1000, 0x0FFF and 0x1234. The middle one has every bit below 12 set, so
  // testing a lower bit would wrongly mark it.
  EXPECT_EQ(dst, (std::vector<uint8_t>{0xFF, 0, 0xFF}));
  ASSERT_EQ(dicom::ExtractOverlayPlane(values.data(), values.size(), 16, 0, 4, true, 3, 1, true, 8,
                                       dst.data(), 3, dst.size()),
            0);
  EXPECT_EQ(dst, (std::vector<uint8_t>{0xFF, 0, 0xFF}));  // big-endian 0x0010, 0xFF0F, 0x3412
}

TEST(DicomOverlays, ShortPlanesAndOtherFormatsAreRefused) {
  std::vector<uint8_t> dst(40);
  // Twenty packed pixels need three bytes; two hold 16.
  EXPECT_EQ(dicom::ExtractOverlayPlane(kBits.data(), 2, 1, 0, 0, false, 10, 2, true, 8, dst.data(),
                                       10, dst.size()),
            media::codecSizeErr);
  EXPECT_EQ(dicom::ExtractOverlayPlane(kBits.data(), kBits.size(), 1, 8, 0, false, 10, 2, true, 8,
                                       dst.data(), 10, dst.size()),
            media::codecSizeErr);
  EXPECT_EQ(dicom::ExtractOverlayPlane(kBits.data(), kBits.size(), 8, 0, 0, false, 10, 2, true, 8,
                                       dst.data(), 10, dst.size()),
            media::codecConditionErr);
  EXPECT_EQ(dicom::ExtractOverlayPlane(kBits.data(), kBits.size(), 1, 0, 0, false, 10, 2, true, 32,
                                       dst.data(), 10, dst.size()),
            media::codecUnimpErr);
  // Two rows of 10 bytes need 20, so a destination of 19 is refused.
  EXPECT_EQ(dicom::ExtractOverlayPlane(kBits.data(), kBits.size(), 1, 0, 0, false, 10, 2, true, 8,
                                       dst.data(), 10, 19),
            media::paramErr);
}

}  // namespace
