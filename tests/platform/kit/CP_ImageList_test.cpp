// Image lists: a bitmap strip cut into cells, with the mask colour made transparent.

#include "kit/CP_ImageList.h"

#include <gtest/gtest.h>

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <algorithm>
#include <string>
#include <vector>

#include "media/GWorld.h"
#include "media/MediaTypes.h"
#include "media/Owners.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"
#include "media/Region.h"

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

// An icon on a dense screen: the cell's drawing made at the screen's pixels, not its bitmap's
// pixels enlarged; on a screen of ratio 1, the bitmap's own pixels.
class ImageListDrawing : public testing::Test {
 protected:
  static constexpr uint32_t kWhite = 0xFFFFFF;
  // A 12 x 10 cell: a bitmap of one dark grey pixel at (0, 0), and a drawing of a black line
  // down column 3 (rows 2 to 7) and a black diagonal from (6, 1) to (10, 8).
  void SetUp() override {
    QImage bitmap(12, 10, QImage::Format_RGB32);
    bitmap.fill(kMagenta);
    bitmap.setPixel(0, 0, qRgb(0x40, 0x40, 0x40));
    ASSERT_EQ(list_.AddBitmap(bitmap), media::noErr);
    ASSERT_EQ(list_.SetDrawings(0, "stroke #000000 line 3,2 3,7;stroke #000000 line 6,1 10,8\n"),
              media::noErr);
  }

  // A white world of 20 x 16 units at the scale, the cell drawn at (2, 3).
  media::GWorldPtr DrawnAt(double scale, const media::Rect* clip = nullptr, bool dimmed = false) {
    const media::Rect bounds = media::MakeRect(0, 0, 16, 20);
    media::GWorldPtr g = nullptr;
    EXPECT_EQ(media::NewGWorldForScreen(&g, 32, &bounds, scale), media::noErr);
    worlds_.emplace_back(g);
    media::GWorldSaver saver(g);
    const media::RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
    media::RGBBackColor(&white);
    media::EraseRect(&bounds);
    if (clip != nullptr) media::ClipRect(clip);
    list_.Draw(0, 2, 3, dimmed);
    return g;
  }
  // The pixel (0xRRGGBB) at column x, row y of the world's pixel block.
  static uint32_t Pixel(media::GWorldPtr g, int x, int y) {
    const media::PixMap* pm = media::GetPortPixMap(g);
    const auto* p = reinterpret_cast<const uint8_t*>(pm->baseAddr) + int64_t{y} * pm->rowBytesFull +
                    4 * int64_t{x};
    return uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }
  static int Luma(uint32_t rgb) { return qGray(static_cast<QRgb>(rgb)); }

  CP_ImageList list_{12, 10};
  std::vector<media::GWorldOwner> worlds_;
};

TEST_F(ImageListDrawing, ARatioOfOneShowsTheBitmapsPixels) {
  media::GWorldPtr g = DrawnAt(1.0);
  EXPECT_EQ(Pixel(g, 2, 3), 0x404040u);
  int dark = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) dark += Pixel(g, x, y) != kWhite;
  EXPECT_EQ(dark, 1);
}

TEST_F(ImageListDrawing, ARatioOfTwoDrawsAtItsOwnPixels) {
  media::GWorldPtr g = DrawnAt(2.0);
  // The bitmap's grey pixel is not drawn: the drawing stands for the whole cell.
  EXPECT_EQ(Pixel(g, 4, 6), kWhite);
  // The line one unit wide down the cell's column 3 (unit 5 of the world): pixels 10 and 11
  // black from unit row 5 to 10 (pixels 10 to 21), nothing beside it.
  for (int y = 10; y < 22; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(Pixel(g, 10, y), 0u);
    EXPECT_EQ(Pixel(g, 11, y), 0u);
    EXPECT_EQ(Pixel(g, 9, y), kWhite);
    EXPECT_EQ(Pixel(g, 12, y), kWhite);
  }
  EXPECT_EQ(Pixel(g, 10, 9), kWhite);
  EXPECT_EQ(Pixel(g, 10, 22), kWhite);
  // The diagonal: units whose two by two pixels differ, which an enlarged bitmap never has,
  // and levels between black and white along its edges.
  int mixedUnits = 0, greys = 0;
  for (int uy = 3; uy < 13; ++uy) {
    for (int ux = 7; ux < 14; ++ux) {
      const int a = Luma(Pixel(g, 2 * ux, 2 * uy)), b = Luma(Pixel(g, 2 * ux + 1, 2 * uy));
      const int c = Luma(Pixel(g, 2 * ux, 2 * uy + 1)), d = Luma(Pixel(g, 2 * ux + 1, 2 * uy + 1));
      mixedUnits += std::max({a, b, c, d}) - std::min({a, b, c, d}) > 64;
      for (int l : {a, b, c, d}) greys += l > 32 && l < 224;
    }
  }
  EXPECT_GE(mixedUnits, 6);
  EXPECT_GT(greys, 0);
}

TEST_F(ImageListDrawing, AFractionalRatioKeepsTheLinesWidthAndPlace) {
  media::GWorldPtr g = DrawnAt(1.5);
  // Unit column 5 is pixels 7.5 to 9: the line's column is dark there and only there, and as
  // dark in total as one and a half pixels of black.
  const int y = media::ScaleToPixels(1.5, 8);  // the line's middle
  double ink = 0;
  for (int x = 0; x < 30; ++x) {
    const double dark = 1 - Luma(Pixel(g, x, y)) / 255.0;
    if (x < 7 || x > 8) {
      if (x < 14) {  // the diagonal lies farther right
        EXPECT_LT(dark, 0.02) << x;
      }
      continue;
    }
    ink += dark;
  }
  EXPECT_NEAR(ink, 1.5, 0.1);
}

TEST_F(ImageListDrawing, TheClipAndTheDimmedFaceHold) {
  // Clipped to the world's left 6 units: the line (unit column 5) shows, the diagonal (from
  // unit column 8) does not.
  const media::Rect left = media::MakeRect(0, 0, 16, 6);
  media::GWorldPtr g = DrawnAt(2.0, &left);
  EXPECT_EQ(Pixel(g, 10, 12), 0u);
  for (int y = 0; y < 32; ++y)
    for (int x = 12; x < 40; ++x) ASSERT_EQ(Pixel(g, x, y), kWhite) << x << "," << y;
  // Dimmed, the line is halfway to the background (white).
  media::GWorldPtr dim = DrawnAt(2.0, nullptr, true);
  EXPECT_NEAR(Luma(Pixel(dim, 10, 12)), 128, 2);
}

TEST(ImageList, DrawingsThatCannotBeReadAreRefused) {
  const char* const bad[] = {
      "",                                                        // no cell
      "fill #000000",                                            // no shape
      "rectangle 1,1",                                           // a point short
      "line 1,1 2,2 3,3",                                        // a point too many
      "circle 1,1 x,2",                                          // not a number
      "fill #12345 rectangle 0,0 1,1",                           // not a colour
      "stroke-width -2 line 0,0 1,1",                            // a width below nothing
      "stroke-dasharray 2 line 0,0 4,0",                         // dashes without gaps
      "wiggle 1,1 2,2",                                          // no such shape
      "point 1e400,1",                                           // beyond any cell
      "line 0,0 1,1\nline 0,0 1,1\nline 0,0 1,1\nline 0,0 1,1",  // more lines than cells
  };
  for (const char* drawing : bad) {
    SCOPED_TRACE(drawing);
    CP_ImageList list(4, 4);
    QImage strip(12, 4, QImage::Format_RGB32);
    strip.fill(Qt::white);
    ASSERT_EQ(list.AddBitmap(strip), media::noErr);
    EXPECT_EQ(list.SetDrawings(0, drawing), media::paramErr);
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(list.HasDrawing(k));
  }
  CP_ImageList list(4, 4);
  QImage strip(12, 4, QImage::Format_RGB32);
  strip.fill(Qt::white);
  ASSERT_EQ(list.AddBitmap(strip), media::noErr);
  EXPECT_EQ(list.SetDrawings(1, "line 0,0 1,1\nfill #102030 polygon 0,0 3,0 3,3"), media::noErr);
  EXPECT_FALSE(list.HasDrawing(0));
  EXPECT_TRUE(list.HasDrawing(1));
  EXPECT_TRUE(list.HasDrawing(2));
}

// Every tool-bar bitmap the program draws comes with a drawing for each of its cells.
TEST(ImageList, TheToolBitmapsCarryTheirDrawings) {
  for (int16_t id : {2002, 2005, 2006, 2031, 2042, 3431, 5005, 6002, 1998, 3701}) {
    SCOPED_TRACE(id);
    const int w = id == 3431   ? 15
                  : id == 5005 ? 20
                  : id == 6002 ? 16
                  : id == 1998 ? 27
                  : id == 3701 ? 13
                               : 24;
    const int h = id == 3431   ? 18
                  : id == 5005 ? 20
                  : id == 6002 ? 16
                  : id == 1998 ? 6
                  : id == 3701 ? 13
                               : 20;
    CP_ImageList list(w, h);
    ASSERT_EQ(list.AddBitmapResource(id), media::noErr);
    ASSERT_GE(list.Count(), 1);
    for (int k = 0; k < list.Count(); ++k) {
      EXPECT_TRUE(list.HasDrawing(k)) << k;
      EXPECT_FALSE(list.Render(k, 2 * w, 2 * h).isNull()) << k;
    }
  }
}

}  // namespace
