/*
 * Draws with QuickDraw calls into small off-screen worlds and compares the pixels with
 * hand-written rows, counts or Region shapes. The drawing calls name no port: they act on the
 * current one, which a Canvas sets when it is built. A test that builds a second Canvas therefore
 * draws into that one from then on, with that port's own pen and colours. Later tests cover text
 * measuring and its kept results, the saving of drawing state, the recording of changed pixels,
 * and random shapes in many formats.
 */
#include "media/QuickDraw.h"

#include <gtest/gtest.h>

#include <QtGui/QFont>
#include <QtGui/QFontInfo>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/InkRecorder.h"
#include "tests/platform/media/media_test_support.h"

namespace media {
namespace {

using test_support::World;

// A white 8-bit grey world made current for the test's scope.
class Canvas {
 public:
  // Makes a white world of w by h pixels and leaves it as the current port. EXPECT is used since
  // gtest's ASSERT macros return from the function, which a constructor does not allow.
  Canvas(int w, int h, OSType format = 40) {
    GWorldPtr g = nullptr;
    Rect r = MakeRect(0, 0, h, w);
    EXPECT_EQ(QTNewGWorld(&g, format, &r, nullptr, nullptr, 0), noErr);
    world_.reset(g);
    // The world must be current before the next calls, because the colours and EraseRect apply to
    // the current port. EraseRect fills with the back colour, so white has to be set first.
    SetGWorld(g, nullptr);
    RGBColor white{0xFFFF, 0xFFFF, 0xFFFF}, black{0, 0, 0};
    RGBBackColor(&white);
    RGBForeColor(&black);
    EraseRect(&r);
  }
  GrafPtr port() const { return world_.get(); }
  // Judges by the red channel alone, so red counts as not black while blue counts as black. A
  // pixel that GetPixelRGB refuses counts as not black.
  bool Black(int h, int v) const {
    RGBColor c;
    return GetPixelRGB(world_->portPixMap, h, v, &c) && c.red < 0x8000;
  }
  RGBColor At(int h, int v) const {
    RGBColor c{};
    GetPixelRGB(world_->portPixMap, h, v, &c);
    return c;
  }
  // Turns a part of the world into text, one string per row, so that a failed comparison prints
  // the shape.
  std::vector<std::string> Rows(int left, int top, int w, int h) const {
    std::vector<std::string> rows;
    for (int v = top; v < top + h; ++v) {
      std::string s;
      for (int x = left; x < left + w; ++x) s += Black(x, v) ? '#' : '.';
      rows.push_back(s);
    }
    return rows;
  }
  int CountBlack() const {
    int n = 0;
    for (int v = world_->portRect.top; v < world_->portRect.bottom; ++v)
      for (int h = world_->portRect.left; h < world_->portRect.right; ++h) n += Black(h, v);
    return n;
  }

 private:
  // Declared before world_ so that it is built before the constructor body changes the port, and
  // destroyed after the world, as members go in reverse order.
  GWorldSaver saver_;
  World world_;
};

TEST(QuickDrawTest, FramedRectangleLiesInsideItsBounds) {
  Canvas c(32, 32);
  Rect r = MakeRect(10, 10, 20, 20);
  FrameRect(&r);
  for (int v = 0; v < 32; ++v)
    for (int h = 0; h < 32; ++h) {
      // Right and bottom edges are exclusive: bounds of 10 to 20 cover pixels 10 to 19. The
      // one-pixel frame is then 10 x 10 less 8 x 8, which is 36.
      bool inRect = h >= 10 && h <= 19 && v >= 10 && v <= 19;
      bool edge = inRect && (h == 10 || h == 19 || v == 10 || v == 19);
      ASSERT_EQ(c.Black(h, v), edge) << h << "," << v;
    }
  EXPECT_EQ(c.CountBlack(), 36);
}

TEST(QuickDrawTest, WidePenFramesInward) {
  Canvas c(12, 12);
  // Width comes first, so the side strokes are 3 columns wide and the top and bottom ones 2 rows
  // high. From the edge at 1 that blackens columns 1 to 3 and rows 1 to 2.
  PenSize(3, 2);
  Rect r = MakeRect(1, 1, 11, 11);
  FrameRect(&r);
  EXPECT_EQ(c.CountBlack(), 100 - 4 * 6);  // 10 x 10 minus the 4 x 6 inside
  EXPECT_TRUE(c.Black(3, 5));
  EXPECT_FALSE(c.Black(4, 5));
  EXPECT_TRUE(c.Black(5, 2));
  EXPECT_FALSE(c.Black(5, 3));
  // A rectangle smaller than the pen is painted whole.
  Canvas d(6, 6);
  // The pen is set again because canvas d is now the current port.
  PenSize(3, 3);
  Rect small = MakeRect(0, 0, 4, 4);
  FrameRect(&small);
  EXPECT_EQ(d.CountBlack(), 16);
}

TEST(QuickDrawTest, PenHangsBelowAndRightOfTheLine) {
  Canvas c(16, 16);
  PenSize(3, 3);
  MoveTo(5, 5);
  LineTo(10, 5);
  // The pen's top left corner travels from column 5 to column 10, so a 3 x 3 pen covers columns 5
  // to 12 and rows 5 to 7. The rows shown begin at 4, which leaves a white margin around it.
  EXPECT_EQ(c.Rows(4, 4, 10, 5), (std::vector<std::string>{"..........", ".########.", ".########.",
                                                           ".########.", ".........."}));
  Point pen;
  GetPen(&pen);
  // MakePoint takes v before h. The pen rests on the end point itself, not shifted by its size.
  EXPECT_EQ(pen, MakePoint(5, 10));
  Canvas d(8, 8);
  MoveTo(1, 1);
  LineTo(1, 1);  // a single point still draws the pen once
  EXPECT_EQ(d.CountBlack(), 1);
  // The distance is relative, so this runs from (1, 1) to (4, 4) and paints the first pixel a
  // second time, which copying black leaves unchanged.
  Line(3, 3);  // a diagonal: both ends included
  EXPECT_EQ(d.Rows(0, 0, 6, 6),
            (std::vector<std::string>{"......", ".#....", "..#...", "...#..", "....#.", "......"}));
}

TEST(QuickDrawTest, OvalsInOddAndEvenRectangles) {
  Canvas c(8, 8);
  Rect odd = MakeRect(0, 0, 5, 5);
  PaintOval(&odd);
  EXPECT_EQ(c.Rows(0, 0, 6, 6),
            (std::vector<std::string>{".###..", "#####.", "#####.", "#####.", ".###..", "......"}));
  Canvas d(8, 8);
  Rect even = MakeRect(1, 1, 5, 5);
  PaintOval(&even);
  EXPECT_EQ(d.Rows(0, 0, 6, 6),
            (std::vector<std::string>{"......", "..##..", ".####.", ".####.", "..##..", "......"}));
  Canvas e(8, 8);
  // The frame is the 21-pixel oval without its 3 x 3 middle, which leaves 12 pixels.
  FrameOval(&odd);
  EXPECT_EQ(e.Rows(0, 0, 5, 5),
            (std::vector<std::string>{".###.", "#...#", "#...#", "#...#", ".###."}));
}

TEST(QuickDrawTest, ClippingToARegionCutsExactly) {
  Canvas c(20, 20);
  Region oval = Region::Oval(MakeRect(3, 2, 15, 19));
  SetClip(&oval);
  Rect all = MakeRect(0, 0, 20, 20);
  // Painting the whole world turns exactly the clip black, so every pixel can be compared with the
  // region.
  PaintRect(&all);
  for (int v = 0; v < 20; ++v)
    for (int h = 0; h < 20; ++h) ASSERT_EQ(c.Black(h, v), oval.Contains(h, v)) << h << "," << v;
  // Lines and text obey the clip as well.
  Canvas d(20, 20);
  ClipRect(&all);
  // Bottom is 20 and right is 10, so only columns 0 to 9 stay open and the 20-pixel line keeps 10
  // pixels.
  Rect half = MakeRect(0, 0, 20, 10);
  ClipRect(&half);
  MoveTo(0, 5);
  LineTo(19, 5);
  EXPECT_EQ(d.CountBlack(), 10);
  Region got;
  GetClip(&got);
  EXPECT_EQ(got, Region(half));
}

TEST(QuickDrawTest, EraseInvertAndXorRestore) {
  Canvas c(10, 10);
  Rect r = MakeRect(2, 2, 8, 8);
  PaintRect(&r);
  EXPECT_EQ(c.CountBlack(), 36);
  InvertRect(&r);
  EXPECT_EQ(c.CountBlack(), 0);
  InvertRect(&r);
  EXPECT_EQ(c.CountBlack(), 36);
  EraseRect(&r);
  EXPECT_EQ(c.CountBlack(), 0);
  PenMode(patXor);
  MoveTo(0, 0);
  LineTo(9, 9);
  EXPECT_EQ(c.CountBlack(), 10);
  // The same path must be drawn again with the same pen: each pixel is flipped a second time and
  // returns to white.
  MoveTo(0, 0);
  LineTo(9, 9);
  EXPECT_EQ(c.CountBlack(), 0);
  // The mode stays with the port, so without this the fills below would invert instead of paint.
  PenNormal();
  // A hidden pen paints nothing; erase still works.
  HidePen();
  PaintRect(&r);
  EXPECT_EQ(c.CountBlack(), 0);
  ShowPen();
  PaintRect(&r);
  EXPECT_EQ(c.CountBlack(), 36);
}

TEST(QuickDrawTest, ColoursAndBlendPen) {
  Canvas c(4, 4, 32);
  RGBColor red{0xFFFF, 0, 0};
  RGBForeColor(&red);
  Rect r = MakeRect(0, 0, 2, 2);
  PaintRect(&r);
  EXPECT_EQ(c.At(1, 1), red);
  RGBColor black{0, 0, 0}, half{0x8000, 0x8000, 0x8000}, white{0xFFFF, 0xFFFF, 0xFFFF};
  RGBBackColor(&black);
  Rect all = MakeRect(0, 0, 4, 4);
  EraseRect(&all);
  RGBForeColor(&white);
  // The blend pen takes its weights from this colour: half of white over black is stored as the
  // byte 0x80, which reads back with the byte repeated, as 0x8080.
  OpColor(&half);
  PenMode(blend);
  PaintRect(&all);
  EXPECT_EQ(c.At(3, 3), (RGBColor{0x8080, 0x8080, 0x8080}));
  PenMode(patBic);
  // patBic paints in the back colour, so red appears although the foreground is still white.
  RGBBackColor(&red);
  PaintRect(&r);
  EXPECT_EQ(c.At(0, 0), red);
  PenNormal();
  RGBColor got;
  GetForeColor(&got);
  EXPECT_EQ(got, white);
  ForeColor(blackColor);
  GetForeColor(&got);
  EXPECT_EQ(got, black);
}

// Painting fills runs of multi-byte pixels with the colour's exact value and nothing beside
// them: runs of one pixel, of odd lengths, from odd columns, and whole rows.
TEST(QuickDrawTest, PaintedRunsOfWidePixelsHoldTheColourExactly) {
  // The bytes of the three channels all differ, so swapped channels or swapped bytes would change
  // the stored value.
  const RGBColor colour{0x1234, 0xABCD, 0x5E6F};
  // The runs are 31, 37, 1, 1 and 17 pixels wide, and one of the single pixels is the last column
  // of the world.
  const Rect rects[] = {MakeRect(1, 3, 4, 34), MakeRect(0, 0, 5, 37), MakeRect(2, 5, 3, 6),
                        MakeRect(0, 36, 5, 37), MakeRect(1, 1, 2, 18)};
  for (const OSType format :
       {OSType(k16BE555PixelFormat), OSType(k16GrayPixelFormat), OSType(k32ARGBPixelFormat),
        OSType(k48RGBPixelFormat), OSType(k64ARGBPixelFormat)}) {
    for (const Rect& r : rects) {
      SCOPED_TRACE(testing::Message() << "format " << format << " rect " << r.left << "," << r.top
                                      << " to " << r.right << "," << r.bottom);
      Canvas c(37, 5, format);
      PixMap* pm = c.port()->portPixMap;
      uint64_t white = 0;
      // White has a different stored value in different formats, so it is read from the freshly
      // erased world.
      ASSERT_TRUE(GetPixelValue(pm, 0, 0, &white));
      RGBForeColor(&colour);
      PaintRect(&r);
      const uint64_t painted = RGBToPixelValue(pm, colour);
      // If the colour were stored like white, the comparison below could not tell painted pixels
      // from untouched ones.
      ASSERT_NE(painted, white);
      for (int v = 0; v < 5; ++v)
        for (int h = 0; h < 37; ++h) {
          uint64_t got = 0;
          ASSERT_TRUE(GetPixelValue(pm, h, v, &got));
          const bool inside = h >= r.left && h < r.right && v >= r.top && v < r.bottom;
          ASSERT_EQ(got, inside ? painted : white) << h << "," << v;
        }
    }
  }
}

TEST(QuickDrawTest, PolygonsArcsRoundRectsAndRegions) {
  Canvas c(12, 12);
  // From here until ClosePoly the line calls add corners to the polygon instead of drawing.
  PolyHandle poly = OpenPoly();
  MoveTo(0, 0);
  LineTo(4, 0);
  LineTo(0, 4);
  LineTo(0, 0);
  ClosePoly();
  ASSERT_NE(poly, nullptr);
  EXPECT_EQ(c.CountBlack(), 0);  // recording a polygon draws nothing
  EXPECT_EQ(poly->polyBBox, MakeRect(0, 0, 4, 4));
  PaintPoly(poly);
  // A pixel is filled when its centre lies inside. On the slanted side h + v is 4, so row 0 takes
  // centres 0.5 to 2.5, while the one at 3.5 lies on the line and stays out.
  EXPECT_EQ(c.Rows(0, 0, 4, 4), (std::vector<std::string>{"###.", "##..", "#...", "...."}));
  OffsetPoly(poly, 6, 6);
  FramePoly(poly);
  // Framing draws the lines with the pen, which hangs right and below, so the moved corners (10,
  // 6) and (6, 10) are black although a fill leaves them out.
  EXPECT_TRUE(c.Black(10, 6));
  EXPECT_TRUE(c.Black(6, 10));
  KillPoly(poly);

  Canvas d(10, 10);
  Rect r = MakeRect(0, 0, 10, 10);
  PaintArc(&r, 0, 90);
  // Angles run clockwise from the top, so the first 90 degrees are the upper right quarter: rows 0
  // to 4, columns 5 to 9.
  Region expected = Region::Intersection(Region::Oval(r), Region(MakeRect(0, 5, 5, 10)));
  for (int v = 0; v < 10; ++v)
    for (int h = 0; h < 10; ++h) ASSERT_EQ(d.Black(h, v), expected.Contains(h, v));
  Canvas e(10, 10);
  FrameArc(&r, 0, 360);
  // A full turn has to equal the framed oval: no line may run from the centre to the edge.
  Region ring = Region::Difference(Region::Oval(r), Region::Oval(MakeRect(1, 1, 9, 9)));
  EXPECT_EQ(e.CountBlack(), ring.Area());

  Canvas f(10, 10);
  Rect rr = MakeRect(0, 0, 6, 8);
  PaintRoundRect(&rr, 4, 4);
  // Corner ovals of 4 x 4 take one pixel from each corner of the 48.
  EXPECT_EQ(f.CountBlack(), 48 - 4);

  Canvas g(10, 10);
  Region l = Region::Union(Region(MakeRect(0, 0, 6, 3)), Region(MakeRect(3, 0, 6, 6)));
  FrameRgn(&l);
  // The L covers 18 + 18 - 9 = 27 pixels and its inside 7, so the frame has 20.
  EXPECT_EQ(g.CountBlack(), l.Area() - 7);  // the L minus its one-pixel-inset interior
  EraseRgn(&l);
  EXPECT_EQ(g.CountBlack(), 0);
  PaintRgn(&l);
  EXPECT_EQ(g.CountBlack(), l.Area());
  InvertRgn(&l);
  EXPECT_EQ(g.CountBlack(), 0);
}

TEST(QuickDrawTest, RecordedRegions) {
  Canvas c(10, 10);
  // While a region is open, framed shapes and lines go into its outline and leave the world
  // untouched.
  OpenRgn();
  Rect a = MakeRect(0, 0, 4, 4), b = MakeRect(2, 2, 6, 6);
  FrameRect(&a);
  FrameRect(&b);
  RgnHandle rgn = NewRgn();
  CloseRgn(rgn);
  EXPECT_EQ(c.CountBlack(), 0);
  // Overlapping outlines cancel out: the shared 2 x 2 square is left out, giving 16 + 16 - 8 = 24
  // pixels.
  EXPECT_EQ(*rgn, Region::Xor(Region(a), Region(b)));
  OpenRgn();
  MoveTo(0, 0);
  LineTo(4, 0);
  LineTo(0, 4);
  LineTo(0, 0);
  // The handle still holds the earlier shape; closing replaces it instead of adding to it.
  CloseRgn(rgn);
  Point tri[3] = {MakePoint(0, 0), MakePoint(0, 4), MakePoint(4, 0)};
  EXPECT_EQ(*rgn, Region::Polygon(tri, 3));
  DisposeRgn(rgn);
}

TEST(QuickDrawTest, TextIsDrawnFromTheBaselineAndMeasured) {
  EXPECT_EQ(SubstituteFontFamily("Segoe UI"), "DejaVu Sans");
  EXPECT_EQ(SubstituteFontFamily("Courier New"), "DejaVu Sans Mono");
  // QFontInfo names the font Qt really picked, so a machine without the DejaVu fonts fails here,
  // before the measurements that rest on them.
  EXPECT_EQ(QFontInfo(QFont("DejaVu Sans")).family(), "DejaVu Sans");
  EXPECT_EQ(QFontInfo(QFont("DejaVu Sans Mono")).family(), "DejaVu Sans Mono");

  Canvas c(100, 40, 32);
  TextFont(FontIdForName("Segoe UI"));
  TextSize(14);
  FontInfo fi;
  GetFontInfo(&fi);
  EXPECT_GT(fi.ascent, 8);
  EXPECT_GT(fi.descent, 0);
  EXPECT_GE(fi.leading, 0);
  // A Pascal string: the first byte is the length, 4.
  const unsigned char text[] = "\x04HHHH";
  int16_t width = StringWidth(text);
  EXPECT_GT(width, 20);
  // Offset 1 and count 4 pick the inner HHHH, so the x on either side must not count.
  EXPECT_EQ(TextWidth("xHHHHx", 1, 4), width);
  EXPECT_LT(TextWidth("iiii", 0, 4), TextWidth("WWWW", 0, 4));
  MoveTo(10, 30);
  DrawString(text);
  Point pen;
  GetPen(&pen);
  EXPECT_EQ(pen, MakePoint(30, 10 + width));
  // Ink lies above the baseline within the ascent, inside the advance.
  int ink = 0;
  for (int v = 0; v < 40; ++v)
    for (int h = 0; h < 100; ++h) {
      if (!c.Black(h, v)) continue;
      ++ink;
      // H has no part below the baseline, so row 30 itself must stay white.
      EXPECT_GE(v, 30 - fi.ascent);
      EXPECT_LT(v, 30);
      EXPECT_GE(h, 10);
      EXPECT_LT(h, 10 + width);
    }
  EXPECT_GT(ink, 20);

  // Monospaced substitute: every character the same width.
  TextFont(FontIdForName("Courier New"));
  EXPECT_EQ(TextWidth("iiii", 0, 4), TextWidth("WWWW", 0, 4));
  EXPECT_EQ(CharWidth(u'i'), CharWidth(u'W'));
  // Font names survive the round trip through numbers.
  Str255 name;
  GetFontName(FontIdForName("Courier New"), name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Courier New");
  int16_t id = 0;
  // The escape ends at S, which is not a hex digit, so the length byte is 8.
  GetFNum(reinterpret_cast<const unsigned char*>("\x08Segoe UI"), &id);
  EXPECT_EQ(FontNameForId(id), "Segoe UI");
}

TEST(QuickDrawTest, TextModes) {
  Canvas c(80, 30, 32);
  TextSize(16);
  TextMode(srcXor);
  MoveTo(5, 20);
  DrawUTF8("Ab");
  int ink = c.CountBlack();
  EXPECT_GT(ink, 10);
  MoveTo(5, 20);
  DrawUTF8("Ab");
  EXPECT_EQ(c.CountBlack(), 0);  // xor twice restores
  // srcCopy fills the text box with the back colour.
  RGBColor grey{0x4040, 0x4040, 0x4040};
  RGBBackColor(&grey);
  TextMode(srcCopy);
  MoveTo(5, 20);
  DrawUTF8("  ");
  // Spaces have no ink, so this pixel can only be grey through the filled text box. Row 2 lies
  // above that box and must stay white.
  EXPECT_EQ(c.At(6, 18), grey);
  EXPECT_EQ(c.At(6, 2), (RGBColor{0xFFFF, 0xFFFF, 0xFFFF}));
}

// The drawing state comes back at the end of the scope, also when an exception leaves it.
TEST(QuickDrawTest, DrawStateSaverPutsColoursPenAndClipBack) {
  Canvas canvas(20, 20);
  const RGBColor red{0xFFFF, 0, 0}, blue{0, 0, 0xFFFF};
  RGBForeColor(&red);
  RGBBackColor(&blue);
  PenSize(2, 3);
  PenMode(patXor);
  const Rect clip = MakeRect(2, 2, 10, 10);
  ClipRect(&clip);
  try {
    // Has to be built before the state is changed. The exception below ends its scope, so the
    // restoring happens while the stack unwinds.
    DrawStateSaver saver;
    ForeColor(blackColor);
    BackColor(whiteColor);
    PenNormal();
    const Rect other = MakeRect(0, 0, 5, 5);
    ClipRect(&other);
    throw std::runtime_error("drawing failed");
  } catch (const std::runtime_error&) {
  }
  RGBColor fore, back;
  GetForeColor(&fore);
  GetBackColor(&back);
  EXPECT_EQ(fore, red);
  EXPECT_EQ(back, blue);
  PenState pen;
  GetPenState(&pen);
  // PenSize took width 2 and height 3; the point holds them as v 3, h 2.
  EXPECT_EQ(pen.pnSize, MakePoint(3, 2));
  EXPECT_EQ(pen.pnMode, patXor);
  Region now;
  GetClip(&now);
  EXPECT_EQ(now.Bounds(), clip);
}

// A drag erases what the step before drew by the recorded ink: every changed pixel must lie in
// it, and it must not reach far beyond what was drawn (an erase of the whole cell per step).
TEST(QuickDrawTest, InkRecorderHoldsEveryChangedPixelAndLittleElse) {
  Canvas c(200, 120, 32);
  // Stored row after row, so the pixel (h, v) is found again at v * 200 + h.
  std::vector<RGBColor> before;
  for (int v = 0; v < 120; ++v)
    for (int h = 0; h < 200; ++h) before.push_back(c.At(h, v));
  Region ink;
  {
    // Watches this one port and adds to the region while it lives. The block ends it before the
    // region is read.
    InkRecorder record(c.port(), &ink);
    Rect box = MakeRect(10, 10, 20, 30);
    PaintRect(&box);
    MoveTo(40, 5);
    LineTo(60, 25);
    RGBColor red{0xFFFF, 0, 0};
    SetCPixel(150, 100, &red);
    TextFont(FontIdForName("Segoe UI"));
    TextSize(14);
    const unsigned char hello[] = "\x05Hello", wo[] = "\x02Wo";
    MoveTo(80, 60);
    DrawString(hello);
    TextMode(srcCopy);
    MoveTo(80, 100);
    DrawString(wo);
    // Columns 190 to 259 of a world 200 wide: the part beyond the edge changes no pixel.
    Rect clipped = MakeRect(0, 190, 40, 260);  // half outside the world
    FrameRect(&clipped);
  }
  int changed = 0;
  for (int v = 0; v < 120; ++v) {
    for (int h = 0; h < 200; ++h) {
      const RGBColor now = c.At(h, v), was = before[size_t(v) * 200 + h];
      if (now.red == was.red && now.green == was.green && now.blue == was.blue) continue;
      ++changed;
      EXPECT_TRUE(ink.Contains(h, v)) << h << "," << v;
    }
  }
  // The painted box alone changes 20 x 10 = 200 pixels, so more than that proves the line, text or
  // frame was drawn too.
  EXPECT_GT(changed, 200);
  // The text boxes are a little larger than their glyphs; nothing else is recorded.
  int64_t area = 0;
  // Each band holds its columns as pairs of start and end, hence the step of two; the width of a
  // pair times the band's height is its area.
  for (const auto& band : ink.Bands())
    for (size_t i = 0; i + 1 < band.xs.size(); i += 2)
      area += int64_t{band.xs[i + 1] - band.xs[i]} * (band.bottom - band.top);
  // The world has 24000 pixels, so recording it whole, or one large rectangle around everything
  // drawn, fails here.
  EXPECT_LT(area, 3000);
  // This point lies between the drawn shapes, inside their common bounds, so merging them into one
  // box would be caught.
  EXPECT_FALSE(ink.Contains(100, 10));
  EXPECT_FALSE(ink.Contains(5, 110));

  // After the recorder ends nothing more is added; a recorder of another port sees nothing.
  Canvas other(20, 20, 32);
  Region otherInk;
  {
    InkRecorder record(c.port(), &otherInk);
    Rect r = MakeRect(2, 2, 8, 8);
    // The recorder watches c while the drawing goes to the newer canvas, so its region must stay
    // empty.
    PaintRect(&r);  // into `other`, the current port
  }
  EXPECT_TRUE(otherInk.IsEmpty());
}

TEST(QuickDrawTest, SinglePixels) {
  Canvas c(4, 4, 32);
  RGBColor blue{0, 0, 0xFFFF};
  SetCPixel(2, 1, &blue);
  RGBColor got;
  GetCPixel(2, 1, &got);
  EXPECT_EQ(got, blue);
  SetCPixel(20, 1, &blue);  // outside: nothing
  // got still holds blue, so the call must overwrite it for a pixel outside the world.
  GetCPixel(20, 1, &got);
  EXPECT_EQ(got, (RGBColor{}));
}

TEST(QuickDrawTest, NullArgumentsAreIgnored) {
  Canvas c(4, 4);
  FrameRect(nullptr);
  PaintOval(nullptr);
  FrameRgn(nullptr);
  PaintPoly(nullptr);
  RGBForeColor(nullptr);
  DrawString(nullptr);
  DrawText(nullptr, 0, 3);
  EXPECT_EQ(TextWidth(nullptr, 0, 3), 0);
  EXPECT_EQ(StringWidth(nullptr), 0);
  EXPECT_EQ(c.CountBlack(), 0);
}

}  // namespace
}  // namespace media

namespace media {
namespace {

// Random shapes, pens and modes on worlds of every format, partly outside their bounds.
TEST(QuickDrawStressTest, RandomDrawingStaysInsideTheWorld) {
  // next(13) and next(11) below index this table and the modes, so those numbers must change along
  // with the tables.
  const OSType formats[] = {1,
                            2,
                            4,
                            8,
                            16,
                            32,
                            33,
                            34,
                            36,
                            40,
                            k16GrayPixelFormat,
                            k48RGBPixelFormat,
                            k64ARGBPixelFormat};
  const int16_t modes[] = {patCopy, patOr,  patXor, patBic, notPatCopy, notPatOr,
                           blend,   addMax, adMin,  srcOr,  hilite};
  // A fixed seed repeats the same shapes on each run of a build, so a failure can be reproduced.
  uint32_t seed = 777;
  auto next = [&seed](int n) {
    // The low bits of such a generator repeat after few steps, so they are shifted away before the
    // remainder is taken.
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
  };
  // No pixels are compared: apart from the check in Canvas, a fault shows only as a crash, a hang
  // or a memory checker's report.
  for (int i = 0; i < 200; ++i) {
    Canvas c(1 + next(20), 1 + next(20), formats[next(13)]);
    auto r = [&next] {
      // Top and left run from -10 to 29 and the sizes from -3 to 26, so empty and reversed
      // rectangles occur, as do ones wholly outside a world of at most 20 x 20.
      int t = next(40) - 10, l = next(40) - 10;
      return MakeRect(t, l, t + next(30) - 3, l + next(30) - 3);
    };
    // Sizes run from -1 to 4, which includes pens that are negative or have no area.
    PenSize(static_cast<int16_t>(next(6) - 1), static_cast<int16_t>(next(6) - 1));
    PenMode(modes[next(11)]);
    RGBColor fg{static_cast<uint16_t>(next(65536)), static_cast<uint16_t>(next(65536)), 0};
    RGBForeColor(&fg);
    Rect a = r(), b = r();
    FrameRect(&a);
    PaintOval(&b);
    FrameOval(&a);
    FrameRoundRect(&b, static_cast<int16_t>(next(12)), static_cast<int16_t>(next(12)));
    FrameArc(&a, static_cast<int16_t>(next(720) - 360), static_cast<int16_t>(next(720) - 360));
    PaintArc(&b, static_cast<int16_t>(next(360)), static_cast<int16_t>(next(400)));
    InvertRect(&a);
    EraseOval(&b);
    MoveTo(static_cast<int16_t>(next(50) - 15), static_cast<int16_t>(next(50) - 15));
    LineTo(static_cast<int16_t>(next(50) - 15), static_cast<int16_t>(next(50) - 15));
    Region rgn = Region::Union(Region(a), Region::Oval(b));
    FrameRgn(&rgn);
    InvertRgn(&rgn);
    TextMode(static_cast<int16_t>(next(2) ? srcOr : srcXor));
    TextSize(static_cast<int16_t>(6 + next(20)));
    DrawUTF8("Wg");
  }
}

}  // namespace
}  // namespace media

namespace media {
namespace {

TEST(QuickDrawTextTest, AbsurdSizesDrawNothingAndDoNotHang) {
  Canvas c(10, 10, 32);
  TextSize(32000);
  MoveTo(0, 5);
  // Nothing is checked after this call: returning from it in reasonable time is the test.
  DrawUTF8("WWWWWWWWWWWWWWWWWWWW");
  TextSize(-5);  // the default size
  EXPECT_GT(TextWidth("W", 0, 1), 0);
}

TEST(QuickDrawTextTest, AFontNumberUsedBeforeItIsNamedDrawsInItsNamedFontAfterwards) {
  Canvas c(10, 10, 32);
  TextSize(14);
  TextFace(0);
  // Relies on new names getting consecutive numbers. Both probe names must be used nowhere else in
  // the process, as a name already known would return its old number.
  const int16_t next = static_cast<int16_t>(FontIdForName("Probe Serif For Numbering") + 1);
  TextFont(next);  // no font has this number yet: the default one
  EXPECT_LT(TextWidth("iiii", 0, 4), TextWidth("WWWW", 0, 4));
  ASSERT_EQ(FontIdForName("Probe Mono For Numbering"), next);
  // TextFont is not called again: the port still holds the number. Equal widths show that the ones
  // measured under the default font are no longer used.
  EXPECT_EQ(TextWidth("iiii", 0, 4), TextWidth("WWWW", 0, 4));
  EXPECT_EQ(CharWidth(u'i'), CharWidth(u'W'));
}

TEST(QuickDrawTextTest, KeptTextsAreToldApartByFontSizeFaceAndEveryByte) {
  struct Look {
    const char* font;
    int16_t size;
    Style face;
    // A std::string with its own length, because one text has a zero byte in the middle that would
    // end a C string early.
    std::string text;
  };
  const Look base{"Segoe UI", 14, 0, "iiiiW"};
  // Each differs from the base in one thing, and is wider for it.
  const Look wider[] = {{"Segoe UI", 20, 0, "iiiiW"},
                        {"Segoe UI", 14, bold, "iiiiW"},
                        {"Courier New", 14, 0, "iiiiW"},
                        {"Segoe UI", 14, 0, "iiiiWW"},
                        {"Segoe UI", 14, 0, std::string("iiiiW\0W", 7)}};
  // The advance as drawn (from the kept mask) and as measured (from the kept width).
  auto measure = [](const Look& look, int16_t* drawn) {
    Canvas c(200, 40, 32);
    TextFont(FontIdForName(look.font));
    TextSize(look.size);
    TextFace(look.face);
    MoveTo(0, 30);
    DrawUTF8(look.text);
    Point pen;
    GetPen(&pen);
    *drawn = pen.h;
    const int16_t measured = static_cast<int16_t>(UTF8Width(look.text));
    TextFace(0);
    return measured;
  };
  for (int round = 0; round < 2; ++round) {  // the second from the kept texts
    int16_t baseDrawn = 0;
    // The base goes first in each round. If kept texts were looked up without one of these
    // differences, that entry would return the base's width and fail the check for being wider.
    const int16_t baseWidth = measure(base, &baseDrawn);
    EXPECT_EQ(baseDrawn, baseWidth);
    for (const Look& look : wider) {
      SCOPED_TRACE(testing::Message() << look.font << " " << look.size << " face " << int{look.face}
                                      << " " << look.text.size() << " bytes, round " << round);
      int16_t drawn = 0;
      const int16_t width = measure(look, &drawn);
      EXPECT_EQ(drawn, width);
      EXPECT_GT(width, baseWidth);
    }
  }
}

TEST(QuickDrawTextTest, MalformedUtf8DrawsAsTheReplacementCharacter) {
  TextFont(FontIdForName("Segoe UI"));
  TextSize(14);
  auto draw = [](const std::string& text) {
    Canvas c(60, 30, 32);
    MoveTo(5, 20);
    DrawUTF8(text);
    return c.Rows(0, 0, 60, 30);
  };
  // The literals are split because a hex escape swallows all hex digits that follow, and b is one.
  // EF BF BD is the UTF-8 form of U+FFFD.
  const std::string bad =
                        "a\xFF"
                        "b",
                    replaced =
                        "a\xEF\xBF\xBD"
                        "b";
  EXPECT_EQ(draw(bad), draw(replaced));
  EXPECT_EQ(UTF8Width(bad), UTF8Width(replaced));
  // Rules out that the bad byte is merely dropped, which would give the width of "ab".
  EXPECT_GT(UTF8Width(bad), UTF8Width("ab"));
}

}  // namespace
}  // namespace media
