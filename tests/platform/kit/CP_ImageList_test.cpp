// Image lists: a bitmap strip cut into cells, with the mask colour made transparent.

#include "kit/CP_ImageList.h"

#include <gtest/gtest.h>

#include <QtGui/QColor>
#include <QtGui/QImage>

#include "media/MediaTypes.h"

namespace {

constexpr QRgb kCellColours[] = {0xFF102030, 0xFF405060, 0xFF708090};
constexpr QRgb kMagenta = 0xFFFF00FF;

// Three 8x6 cells side by side, each in its own colour, with one magenta pixel at (1, 2)
// of every cell and another at the cell's last column, bottom row.
QImage ThreeCellStrip(QImage::Format format) {
  QImage strip(24, 6, QImage::Format_ARGB32);
  for (int cell = 0; cell < 3; ++cell) {
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) strip.setPixel(cell * 8 + x, y, kCellColours[cell]);
    }
    strip.setPixel(cell * 8 + 1, 2, kMagenta);
    strip.setPixel(cell * 8 + 7, 5, kMagenta);
  }
  return strip.convertToFormat(format);
}

class ImageListFormats : public testing::TestWithParam<QImage::Format> {};

TEST_P(ImageListFormats, ThreeCellsWithTransparentMask) {
  CP_ImageList list(8, 6);
  ASSERT_EQ(list.AddBitmap(ThreeCellStrip(GetParam())), media::noErr);
  ASSERT_EQ(list.Count(), 3);
  for (int cell = 0; cell < 3; ++cell) {
    SCOPED_TRACE(cell);
    QImage image = list.GetImage(cell);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 8);
    EXPECT_EQ(image.height(), 6);
    EXPECT_EQ(qAlpha(image.pixel(1, 2)), 0);
    EXPECT_EQ(qAlpha(image.pixel(7, 5)), 0);
    EXPECT_EQ(image.pixel(0, 0), kCellColours[cell]);
    EXPECT_EQ(image.pixel(2, 2), kCellColours[cell]);
    EXPECT_EQ(image.pixel(7, 4), kCellColours[cell]);
    int transparent = 0;
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) transparent += qAlpha(image.pixel(x, y)) == 0;
    }
    EXPECT_EQ(transparent, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageListFormats,
                         testing::Values(QImage::Format_ARGB32, QImage::Format_RGB32,
                                         QImage::Format_RGB888,
                                         QImage::Format_ARGB32_Premultiplied));

TEST(ImageList, OtherMaskColourAndAddingMoreBitmaps) {
  CP_ImageList list(8, 6);
  ASSERT_EQ(list.AddBitmap(ThreeCellStrip(QImage::Format_RGB32), kCellColours[1]), media::noErr);
  ASSERT_EQ(list.Count(), 3);
  // Now the middle cell's colour is the mask, and magenta stays opaque.
  EXPECT_EQ(qAlpha(list.GetImage(1).pixel(0, 0)), 0);
  EXPECT_EQ(list.GetImage(1).pixel(1, 2), kMagenta);
  EXPECT_EQ(list.GetImage(0).pixel(0, 0), kCellColours[0]);

  // A second bitmap's cells follow the first one's.
  QImage more(8, 6, QImage::Format_RGB32);
  more.fill(QColor(1, 2, 3));
  ASSERT_EQ(list.AddBitmap(more), media::noErr);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.GetImage(3).pixel(4, 4), qRgb(1, 2, 3));
}

TEST(ImageList, PartialCellsAreLeftOut) {
  CP_ImageList list(8, 6);
  QImage strip(8 * 2 + 5, 9, QImage::Format_RGB32);  // two cells and a bit, taller than a cell
  strip.fill(QColor(9, 9, 9));
  ASSERT_EQ(list.AddBitmap(strip), media::noErr);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetImage(1).size(), QSize(8, 6));
}

TEST(ImageList, BitmapsThatCannotHoldACellAreRefused) {
  struct Case {
    const char* name;
    QImage image;
    int cellWidth, cellHeight;
  };
  QImage narrow(7, 6, QImage::Format_RGB32);
  QImage low(16, 5, QImage::Format_RGB32);
  QImage fine(16, 6, QImage::Format_RGB32);
  narrow.fill(Qt::black);
  low.fill(Qt::black);
  fine.fill(Qt::black);
  const Case cases[] = {
      {"null", QImage(), 8, 6},         {"narrower than a cell", narrow, 8, 6},
      {"lower than a cell", low, 8, 6}, {"zero cell width", fine, 0, 6},
      {"zero cell height", fine, 8, 0}, {"negative cell width", fine, -8, 6},
  };
  for (const Case& c : cases) {
    CP_ImageList list(c.cellWidth, c.cellHeight);
    EXPECT_EQ(list.AddBitmap(c.image), media::paramErr) << c.name;
    EXPECT_EQ(list.Count(), 0) << c.name;
  }
}

TEST(ImageList, OutOfRangeIndexGivesANullImage) {
  CP_ImageList list(8, 6);
  EXPECT_TRUE(list.GetImage(0).isNull());
  ASSERT_EQ(list.AddBitmap(ThreeCellStrip(QImage::Format_RGB32)), media::noErr);
  for (int index : {-1, 3, 4, 1 << 30, -(1 << 30)}) {
    EXPECT_TRUE(list.GetImage(index).isNull()) << index;
  }
  EXPECT_FALSE(list.GetImage(2).isNull());
}

TEST(ImageList, MissingBitmapResource) {
  CP_ImageList list(16, 16);
  EXPECT_EQ(list.AddBitmapResource(31999), media::resNotFound);
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
