// Worlds for dense screens: coordinates in units, pixels at the backing scale. What is drawn
// into such a world must be what the same drawing gives at the scale's resolution, with no unit
// of the picture enlarged as a block, nothing left between shapes that meet, and nothing moved.

#include "media/PixelBlock.h"

#include <gtest/gtest.h>

#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "media/CopyBits.h"
#include "media/InkRecorder.h"
#include "media/QtBridge.h"
#include "media/QuickDraw.h"
#include "tests/platform/media/media_test_support.h"

namespace media {
namespace {

using test_support::World;

World ScreenWorld(int w, int h, double scale) {
  GWorldPtr g = nullptr;
  const Rect r = MakeRect(0, 0, h, w);
  EXPECT_EQ(NewGWorldForScreen(&g, k32ARGBPixelFormat, &r, scale), noErr);
  return World(g);
}

// The 32-bit pixel (0xRRGGBB) at column x, row y of a map's pixel block.
uint32_t BlockPixel(const PixMap* pm, int x, int y) {
  const auto* p = reinterpret_cast<const uint8_t*>(pm->baseAddr) + int64_t{y} * pm->rowBytesFull +
                  4 * int64_t{x};
  return uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

Rect Block(const PixMap* pm) { return GetPixelBlockRect(pm); }

// Paints the whole world white and makes black the fore colour, current for the scope.
class Current {
 public:
  explicit Current(GWorldPtr world) : saver_(world) {
    const RGBColor white{0xFFFF, 0xFFFF, 0xFFFF}, black{0, 0, 0};
    RGBBackColor(&white);
    RGBForeColor(&black);
    Rect all;
    GetPortBounds(world, &all);
    EraseRect(&all);
  }

 private:
  GWorldSaver saver_;
};

TEST(BackingScale, UnitEdgesFallOnRoundedPixelEdges) {
  struct Case {
    double scale;
    std::vector<int32_t> edges;  // of units 0, 1, 2, ... worked out by hand
  };
  const Case cases[] = {{1.0, {0, 1, 2, 3, 4, 5}},
                        {1.25, {0, 1, 3, 4, 5, 6, 8, 9, 10}},
                        {1.5, {0, 2, 3, 5, 6, 8, 9, 11}},
                        {2.0, {0, 2, 4, 6, 8}}};
  for (const Case& c : cases) {
    for (size_t u = 0; u < c.edges.size(); ++u)
      EXPECT_EQ(ScaleToPixels(c.scale, static_cast<int32_t>(u)), c.edges[u])
          << "scale " << c.scale << " unit " << u;
  }
}

TEST(BackingScale, WorldHoldsTheScreensPixelsAndRefusesWhatItCannotHold) {
  struct Case {
    double scale;
    int w, h;
    OSErr made;
    int pixelsWide, pixelsHigh;
  };
  const Case cases[] = {
      {2.0, 100, 50, noErr, 200, 100},  {1.5, 101, 51, noErr, 152, 77},
      {1.0, 100, 50, noErr, 100, 50},   {9.0, 10, 10, paramErr, 0, 0},
      {0.0, 10, 10, paramErr, 0, 0},    {std::nan(""), 10, 10, paramErr, 0, 0},
      {2.0, 20000, 10, paramErr, 0, 0},
  };
  for (const Case& c : cases) {
    GWorldPtr g = nullptr;
    const Rect r = MakeRect(0, 0, c.h, c.w);
    EXPECT_EQ(NewGWorldForScreen(&g, k32ARGBPixelFormat, &r, c.scale), c.made) << c.scale;
    if (g == nullptr) continue;
    World owner(g);
    Rect bounds;
    GetPortBounds(g, &bounds);
    EXPECT_EQ(RectWidth(bounds), c.w);
    EXPECT_EQ(RectHeight(bounds), c.h);
    const Rect block = Block(g->portPixMap);
    EXPECT_EQ(RectWidth(block), c.pixelsWide);
    EXPECT_EQ(RectHeight(block), c.pixelsHigh);
    EXPECT_GE(g->portPixMap->rowBytesFull, 4 * c.pixelsWide);
    EXPECT_EQ(GetPortBackingScale(g), c.scale);
  }
}

TEST(BackingScale, UpdatingAWorldKeepsItsScale) {
  World w = ScreenWorld(20, 10, 2.0);
  GWorldPtr g = w.get();
  const Rect larger = MakeRect(0, 0, 30, 40);
  EXPECT_GE(QTUpdateGWorld(&g, k32ARGBPixelFormat, &larger, nullptr, nullptr, 0), 0);
  EXPECT_EQ(GetPortBackingScale(g), 2.0);
  EXPECT_EQ(RectWidth(Block(g->portPixMap)), 80);
  EXPECT_EQ(RectHeight(Block(g->portPixMap)), 60);
}

// A 512-column source whose columns all differ, copied at a zoom into a world of a scale: how
// many of its columns reach the world's pixels, and whether any pixel shows anything but the
// source column its place maps to.
struct ColumnsSeen {
  size_t distinct = 0;
  bool exact = true;
};
ColumnsSeen CopyColumns(double scale, double zoom) {
  World src = test_support::MakeWorld(k32ARGBPixelFormat, 512, 4);
  for (int x = 0; x < 512; ++x)
    for (int y = 0; y < 4; ++y)
      EXPECT_TRUE(
          SetPixelValue(src->portPixMap, x, y, 0xFF000000u | uint32_t(x) << 8 | (x & 0xFF)));
  const int logical = static_cast<int>(std::lround(512 * zoom));
  World dst = ScreenWorld(logical, 4, scale);
  {
    GWorldSaver saver(dst.get());
    const Rect from = MakeRect(0, 0, 4, 512), to = MakeRect(0, 0, 4, logical);
    EXPECT_EQ(CopyBits(src->portPixMap, dst->portPixMap, &from, &to, srcCopy, nullptr), noErr);
  }
  const PixMap* pm = dst->portPixMap;
  const int pixels = RectWidth(Block(pm));
  ColumnsSeen seen;
  std::set<uint32_t> columns;
  for (int x = 0; x < pixels; ++x) {
    const uint32_t p = BlockPixel(pm, x, 0);
    columns.insert(p);
    // The nearest source column of pixel x, by the copy's rule.
    const uint32_t expected = uint32_t(x * 512 / pixels);
    seen.exact = seen.exact && p == ((expected << 8 | (expected & 0xFF)) & 0xFFFFFF);
  }
  seen.distinct = columns.size();
  return seen;
}

TEST(BackingScale, CopiesResampleStraightToTheScreensPixels) {
  struct Case {
    double scale, zoom;
    size_t distinct;  // min(512, the pixels the copy covers)
  };
  const Case cases[] = {{1.0, 0.5, 256}, {2.0, 0.5, 512}, {1.5, 0.5, 384},
                        {1.0, 1.0, 512}, {1.5, 1.0, 512}, {2.0, 1.0, 512},
                        {1.0, 2.0, 512}, {1.5, 2.0, 512}, {2.0, 2.0, 512}};
  for (const Case& c : cases) {
    const ColumnsSeen seen = CopyColumns(c.scale, c.zoom);
    EXPECT_EQ(seen.distinct, c.distinct) << "scale " << c.scale << " zoom " << c.zoom;
    EXPECT_TRUE(seen.exact) << "scale " << c.scale << " zoom " << c.zoom;
  }
}

TEST(BackingScale, EqualWorldsCopyPixelForPixelAndAveragingChangesNothing) {
  // A cell drawn at the screen's ratio and copied into the pane at its place, as the grid
  // does: at a whole ratio every pixel arrives as it was, whatever the quality asked.
  World cell = ScreenWorld(7, 5, 2.0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 14; ++x) {
      auto* p = reinterpret_cast<uint8_t*>(cell->portPixMap->baseAddr) +
                y * cell->portPixMap->rowBytesFull + 4 * x;
      p[0] = 0xFF;
      p[1] = static_cast<uint8_t>(x * 17);
      p[2] = static_cast<uint8_t>(y * 23);
      p[3] = static_cast<uint8_t>(x ^ y);
    }
  World pane = ScreenWorld(20, 12, 2.0);
  GWorldSaver saver(pane.get());
  const Rect from = MakeRect(0, 0, 5, 7), to = MakeRect(3, 5, 8, 12);
  ASSERT_EQ(CopyBits(cell->portPixMap, pane->portPixMap, &from, &to, ditherCopy, nullptr), noErr);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 14; ++x)
      ASSERT_EQ(BlockPixel(pane->portPixMap, 10 + x, 6 + y), BlockPixel(cell->portPixMap, x, y))
          << x << "," << y;
}

TEST(BackingScale, CellsThatMeetInUnitsMeetInPixelsAtFractionalScales) {
  for (double scale : {1.25, 1.5}) {
    World pane = ScreenWorld(61, 9, scale);
    World cell = ScreenWorld(7, 9, scale);
    {
      Current current(cell.get());
      const RGBColor red{0xFFFF, 0, 0};
      RGBForeColor(&red);
      const Rect all = MakeRect(0, 0, 9, 7);
      PaintRect(&all);
    }
    // Cells of odd widths at odd places, copied in as the grid copies them.
    GWorldSaver saver(pane.get());
    const RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
    RGBBackColor(&white);
    const Rect all = MakeRect(0, 0, 9, 61);
    EraseRect(&all);
    for (int left = 0; left < 61; left += 7) {
      const int w = std::min(7, 61 - left);
      const Rect from = MakeRect(0, 0, 9, w), to = MakeRect(0, left, 9, left + w);
      ASSERT_EQ(CopyBits(cell->portPixMap, pane->portPixMap, &from, &to, srcCopy, nullptr), noErr);
    }
    const Rect block = Block(pane->portPixMap);
    for (int y = 0; y < RectHeight(block); ++y)
      for (int x = 0; x < RectWidth(block); ++x)
        ASSERT_EQ(BlockPixel(pane->portPixMap, x, y), 0xFF0000u)
            << "scale " << scale << " pixel " << x << "," << y;
  }
}

TEST(BackingScale, PaintedRectanglesTileTheBlockWithoutGapsOrOverlaps) {
  // Rectangles side by side in units cover each pixel of the block once: an xor of them all
  // leaves every pixel inverted exactly once.
  for (double scale : {1.25, 1.5, 2.0}) {
    World w = ScreenWorld(23, 11, scale);
    Current current(w.get());
    for (int top = 0; top < 11; top += 3)
      for (int left = 0; left < 23; left += 5) {
        const Rect r = MakeRect(top, left, std::min(top + 3, 11), std::min(left + 5, 23));
        InvertRect(&r);
      }
    const Rect block = Block(w->portPixMap);
    for (int y = 0; y < RectHeight(block); ++y)
      for (int x = 0; x < RectWidth(block); ++x)
        ASSERT_EQ(BlockPixel(w->portPixMap, x, y), 0u) << scale << " " << x << "," << y;
  }
}

// The black pixels of a 32-bit map's block, as rows of '#' and '.'.
std::vector<std::string> BlackRows(const PixMap* pm) {
  const Rect block = Block(pm);
  std::vector<std::string> rows;
  for (int y = 0; y < RectHeight(block); ++y) {
    std::string row;
    for (int x = 0; x < RectWidth(block); ++x) row += BlockPixel(pm, x, y) == 0 ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(BackingScale, ShapesAreDrawnAtThePixelsResolution) {
  // Each shape in a world of scale 2 is the shape drawn with every coordinate and the pen
  // doubled in a world of scale 1 twice the size: lines and curves stepped in pixels, not in
  // enlarged units.
  struct Case {
    const char* name;
    std::function<void(int k)> draw;  // k: the factor on every coordinate
  };
  auto R = [](int k, int t, int l, int b, int r) { return MakeRect(k * t, k * l, k * b, k * r); };
  const Case cases[] = {
      {"line",
       [](int k) {
         PenSize(static_cast<int16_t>(k), static_cast<int16_t>(k));
         MoveTo(static_cast<int16_t>(2 * k), static_cast<int16_t>(3 * k));
         LineTo(static_cast<int16_t>(27 * k), static_cast<int16_t>(14 * k));
       }},
      {"oval",
       [R](int k) {
         const Rect r = R(k, 2, 3, 17, 26);
         PaintOval(&r);
       }},
      {"framed oval",
       [R](int k) {
         PenSize(static_cast<int16_t>(k), static_cast<int16_t>(k));
         const Rect r = R(k, 2, 3, 17, 26);
         FrameOval(&r);
       }},
      {"round rectangle",
       [R](int k) {
         PenSize(static_cast<int16_t>(k), static_cast<int16_t>(k));
         const Rect r = R(k, 1, 2, 16, 28);
         FrameRoundRect(&r, static_cast<int16_t>(9 * k), static_cast<int16_t>(7 * k));
       }},
      {"arc",
       [R](int k) {
         const Rect r = R(k, 1, 1, 18, 28);
         PaintArc(&r, 30, 200);
       }},
      {"polygon",
       [](int k) {
         PolyHandle poly = OpenPoly();
         MoveTo(static_cast<int16_t>(3 * k), static_cast<int16_t>(2 * k));
         LineTo(static_cast<int16_t>(26 * k), static_cast<int16_t>(5 * k));
         LineTo(static_cast<int16_t>(14 * k), static_cast<int16_t>(17 * k));
         LineTo(static_cast<int16_t>(3 * k), static_cast<int16_t>(2 * k));
         ClosePoly();
         PaintPoly(poly);
         PenSize(static_cast<int16_t>(k), static_cast<int16_t>(k));
         FramePoly(poly);
         KillPoly(poly);
       }},
  };
  for (const Case& c : cases) {
    World dense = ScreenWorld(30, 20, 2.0);
    World plain = test_support::MakeWorld(k32ARGBPixelFormat, 60, 40);
    {
      Current current(dense.get());
      c.draw(1);
    }
    {
      Current current(plain.get());
      c.draw(2);
    }
    EXPECT_EQ(BlackRows(dense->portPixMap), BlackRows(plain->portPixMap)) << c.name;
  }
}

// At 1.5 a unit is one pixel or two by where it lies. A frame still has one thickness on every
// side (the pen's, two pixels) with its outer edges where the units' edges fall, as the image's
// pixels' edges do; a line starts where its point falls and is as thick.
TEST(BackingScale, FramesAndLinesKeepOneThicknessAtAFractionalScale) {
  for (const Rect r : {MakeRect(3, 5, 17, 21), MakeRect(4, 6, 16, 20), MakeRect(3, 6, 18, 19)}) {
    SCOPED_TRACE(testing::Message() << r.top << "," << r.left << "," << r.bottom << "," << r.right);
    World w = ScreenWorld(30, 24, 1.5);
    {
      Current current(w.get());
      FrameRect(&r);
    }
    const std::vector<std::string> frame = BlackRows(w->portPixMap);
    const int top = ScaleToPixels(1.5, r.top), left = ScaleToPixels(1.5, r.left);
    const int bottom = ScaleToPixels(1.5, r.bottom), right = ScaleToPixels(1.5, r.right);
    const int midRow = (top + bottom) / 2, midColumn = (left + right) / 2;
    std::string across, down;
    for (int x = left - 1; x <= right; ++x) across += frame[static_cast<size_t>(midRow)][x];
    for (int y = top - 1; y <= bottom; ++y) down += frame[static_cast<size_t>(y)][midColumn];
    EXPECT_EQ(across, "." + std::string("##") + std::string(right - left - 4, '.') + "##.");
    EXPECT_EQ(down, "." + std::string("##") + std::string(bottom - top - 4, '.') + "##.");

    World line = ScreenWorld(30, 24, 1.5);
    {
      Current current(line.get());
      MoveTo(r.left, r.top);
      LineTo(static_cast<int16_t>(r.left + 7), r.top);
    }
    const std::vector<std::string> drawn = BlackRows(line->portPixMap);
    for (int y = top - 1; y <= top + 2; ++y) {
      const std::string& row = drawn[static_cast<size_t>(y)];
      const bool inked = y == top || y == top + 1;
      EXPECT_EQ(row.find('#'), inked ? static_cast<size_t>(left) : std::string::npos) << y;
      EXPECT_EQ(row.rfind('#'),
                inked ? static_cast<size_t>(ScaleToPixels(1.5, r.left + 7) + 1) : std::string::npos)
          << y;
    }
  }
}

TEST(BackingScale, InkOfALineAtAFractionalScaleCoversEveryPixelItTouched) {
  World w = ScreenWorld(40, 30, 1.5);
  Current current(w.get());
  Region ink;
  {
    InkRecorder recorder(w.get(), &ink);
    PenSize(2, 1);
    MoveTo(3, 4);
    LineTo(37, 25);
  }
  RgnHandle erase = NewRgn();
  *erase = ink;
  EraseRgn(erase);
  DisposeRgn(erase);
  for (const std::string& row : BlackRows(w->portPixMap))
    ASSERT_EQ(row.find('#'), std::string::npos) << row;
}

TEST(BackingScale, SinglePixelsAreUnitsOfTheBlock) {
  World w = ScreenWorld(6, 6, 1.5);
  Current current(w.get());
  const RGBColor red{0xFFFF, 0, 0};
  SetCPixel(1, 2, &red);
  // Unit 1 is columns [2, 3), unit 2 rows [3, 5).
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(BlockPixel(w->portPixMap, x, y),
                x == 2 && (y == 3 || y == 4) ? 0xFF0000u : 0xFFFFFFu)
          << x << "," << y;
  RGBColor read{};
  GetCPixel(1, 2, &read);
  EXPECT_EQ(read.red, 0xFFFF);
  EXPECT_EQ(read.green, 0);
}

// Qt's own rendering of a text at a pixel ratio, as a label on that screen shows it: the
// coverage (0..255) of every pixel of a w x h unit area, with the base line's start at (h, v).
std::vector<int> QtTextCoverage(const std::string& text, int pixelSize, double scale, int w, int h,
                                int left, int baseline) {
  QFont font(QString::fromStdString(SubstituteFontFamily("Segoe UI")));
  font.setPixelSize(pixelSize);
  font.setHintingPreference(QFont::PreferFullHinting);
  const int pw = ScaleToPixels(scale, w), ph = ScaleToPixels(scale, h);
  QImage image(pw, ph, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(scale);
  {
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(left, baseline), QString::fromStdString(text));
  }
  std::vector<int> out;
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) out.push_back(qAlpha(image.pixel(x, y)));
  return out;
}

TEST(BackingScale, TextIsRasterisedAtTheScreensPixelsAsQtDrawsItsOwn) {
  const std::string text = "Ag 12.5 mm";
  for (double scale : {2.0, 1.5}) {
    World w = ScreenWorld(120, 30, scale);
    Current current(w.get());
    TextFont(applFont);
    TextSize(12);
    MoveTo(10, 20);
    DrawUTF8(text);
    Point pen;
    GetPen(&pen);
    // The pen moves by the text's width in units, as on an ordinary screen.
    EXPECT_EQ(pen.h, 10 + UTF8Width(text));
    const std::vector<int> qt = QtTextCoverage(text, 12, scale, 120, 30, 10, 20);
    const Rect block = Block(w->portPixMap);
    int inked = 0, worst = 0;
    for (int y = 0; y < RectHeight(block); ++y)
      for (int x = 0; x < RectWidth(block); ++x) {
        // Black ink over white by coverage: 255 less the coverage in every component.
        const int level = static_cast<int>(BlockPixel(w->portPixMap, x, y) & 0xFF);
        const int expected = 255 - qt[static_cast<size_t>(y * RectWidth(block) + x)];
        worst = std::max(worst, std::abs(level - expected));
        inked += level < 128;
      }
    EXPECT_LE(worst, 1) << "scale " << scale;
    EXPECT_GT(inked, 60) << "scale " << scale;
  }
}

TEST(BackingScale, ImagesForQtCarryEveryPixelAndTheRatio) {
  World w = ScreenWorld(10, 6, 2.0);
  {
    Current current(w.get());
    const Rect r = MakeRect(1, 2, 3, 5);
    PaintRect(&r);
  }
  const QImage image = GWorldToQImage(w.get());
  ASSERT_EQ(image.width(), 20);
  ASSERT_EQ(image.height(), 12);
  EXPECT_EQ(image.devicePixelRatio(), 2.0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(image.pixel(x, y) & 0xFFFFFF, BlockPixel(w->portPixMap, x, y)) << x << "," << y;
  // A part of it: its units' pixels.
  const Rect part = MakeRect(1, 2, 3, 5);
  const QImage cut = GWorldToQImage(w.get(), &part);
  EXPECT_EQ(cut.width(), 6);
  EXPECT_EQ(cut.height(), 4);
  EXPECT_EQ(cut.pixel(0, 0) & 0xFFFFFF, 0u);
}

}  // namespace
}  // namespace media
