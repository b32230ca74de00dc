/*
 * Checks the conversions between GWorlds and QImages in both directions, and the writing of a
 * world to an image file. The tests make a small world in a chosen pixel format, set a few values,
 * convert it, and read the result back through Qt or GetPixelValue. The file tests also demand
 * that a failed write leaves the older file as it was.
 */
#include "media/QtBridge.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImageReader>
#include <memory>

#include "tests/platform/media/media_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/file_limits.h"

namespace media {
namespace {

using test_support::MakeWorld;
using test_support::World;

TEST(QtBridgeTest, WorldsBecomeOpaqueRgbImages) {
  World grey = MakeWorld(40, 3, 2);
  // Format 40 stores white as 0 and black as 255, so the RGB level is 255 minus the value: 16
  // becomes 239.
  SetPixelValue(grey->portPixMap, 0, 0, 0);
  SetPixelValue(grey->portPixMap, 1, 0, 16);
  SetPixelValue(grey->portPixMap, 2, 1, 255);
  QImage img = GWorldToQImage(grey.get());
  ASSERT_EQ(img.format(), QImage::Format_RGB32);
  ASSERT_EQ(img.size(), QSize(3, 2));
  EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(img.pixel(1, 0), qRgb(239, 239, 239));
  EXPECT_EQ(img.pixel(2, 1), qRgb(0, 0, 0));

  World argb = MakeWorld(32, 2, 1);
  SetPixelValue(argb->portPixMap, 0, 0, 0x00123456);  // alpha 0 is ignored
  img = GWorldToQImage(argb.get());
  EXPECT_EQ(img.pixel(0, 0), qRgb(0x12, 0x34, 0x56));

  World g16 = MakeWorld(k16GrayPixelFormat, 2, 1);
  SetPixelValue(g16->portPixMap, 1, 0, 0x1234);
  img = GWorldToQImage(g16.get());
  // The 8-bit image keeps the high byte only, and this format is not inverted: 0x1234 gives 0x12
  // in each channel.
  EXPECT_EQ(img.pixel(1, 0), qRgb(0x12, 0x12, 0x12));
  img = GWorldToQImage(g16.get(), nullptr, QtImageKind::kPreserveGrey);
  ASSERT_EQ(img.format(), QImage::Format_Grayscale16);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(img.constScanLine(0))[1], 0x1234);
  img = GWorldToQImage(grey.get(), nullptr, QtImageKind::kPreserveGrey);
  ASSERT_EQ(img.format(), QImage::Format_Grayscale8);
  EXPECT_EQ(img.constScanLine(0)[1], 239);

  // The order is top, left, bottom, right, so the cut starts at column 1 and image pixel (0, 0) is
  // world pixel (1, 0).
  Rect part = MakeRect(0, 1, 2, 3);
  img = GWorldToQImage(grey.get(), &part);
  EXPECT_EQ(img.size(), QSize(2, 2));
  EXPECT_EQ(img.pixel(0, 0), qRgb(239, 239, 239));
  Rect outside = MakeRect(10, 10, 20, 20);
  EXPECT_TRUE(GWorldToQImage(grey.get(), &outside).isNull());
  EXPECT_TRUE(GWorldToQImage(nullptr).isNull());
}

TEST(QtBridgeTest, ImagesComeIntoWorlds) {
  QImage img(2, 1, QImage::Format_ARGB32);
  img.setPixel(0, 0, qRgba(0x80, 0x80, 0x80, 0x40));
  img.setPixel(1, 0, qRgba(0xFF, 0, 0, 0xFF));
  GWorldPtr w = nullptr;
  ASSERT_EQ(QImageToGWorld(img, &w), noErr);
  uint64_t v = 0;
  GetPixelValue(w->portPixMap, 0, 0, &v);
  EXPECT_EQ(v, 0x40808080u);
  DisposeGWorld(w);
  ASSERT_EQ(QImageToGWorld(img, &w, 40), noErr);
  GetPixelValue(w->portPixMap, 0, 0, &v);
  // Grey 0x80 is 128, which the inverted format stores as 255 - 128 = 127; the alpha of 0x40 plays
  // no part.
  EXPECT_EQ(v, 127u);
  DisposeGWorld(w);
  // w still holds the address of the disposed world here, so the refused call has to clear it.
  EXPECT_EQ(QImageToGWorld(QImage(), &w), paramErr);
  EXPECT_EQ(w, nullptr);
}

TEST(QtBridgeTest, WritesFilesWholeOrNotAtAll) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  World w = MakeWorld(k16GrayPixelFormat, 4, 3);
  SetPixelValue(w->portPixMap, 2, 1, 0xABCD);
  std::string path = QDir(dir.path()).filePath("out.png").toStdString();
  ASSERT_EQ(WriteGWorldToFile(w.get(), path, "PNG"), noErr);
  QImage back(QString::fromStdString(path));
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(back.size(), QSize(4, 3));
  // Compared at 16 bits, because a file cut down to 8 bits would come back as 0xABAB.
  EXPECT_EQ(back.convertToFormat(QImage::Format_Grayscale16).pixelColor(2, 1).rgba64().red(),
            0xABCD);
  std::string bad = QDir(dir.path()).filePath("missing/out.png").toStdString();
  EXPECT_EQ(WriteGWorldToFile(w.get(), bad, "PNG"), ioErr);
  EXPECT_EQ(WriteGWorldToFile(nullptr, path, "PNG"), paramErr);
  EXPECT_EQ(PutGWorldOnClipboard(nullptr), paramErr);
}

TEST(QtBridgeTest, ImageThatDoesNotFitOnTheDiskLeavesTheOldFileWhole) {
  testdata::TempDir dir;
  const std::string path = dir.file("out.png");
  testdata::WriteWholeFile(path, "an older image");
  World w = MakeWorld(k16GrayPixelFormat, 256, 256);
  uint32_t noise = 2463534242u;  // xorshift: an image that does not compress to a few bytes
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      SetPixelValue(w->portPixMap, x, y, noise & 0xFFFF);
    }
  OSErr err;
  {
    // The pixels take 131072 bytes before compression, far above this limit. The block ends the
    // limit's lifetime before the file is read back.
    testdata::FileSizeLimit limit(4096);
    err = WriteGWorldToFile(w.get(), path, "PNG");
  }
  EXPECT_EQ(err, dskFulErr);
  EXPECT_EQ(testdata::ReadWholeFile(path), "an older image");
  // The single entry also shows that no partly written temporary file stays in the folder.
  EXPECT_EQ(testdata::FolderEntries(dir.path()), std::vector<std::string>{"out.png"});
}

}  // namespace
}  // namespace media
