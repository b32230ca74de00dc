// Panes on screens of ratios 1, 1.5 and 2: the pane's world holds the screen's own pixels and
// the screen gets them one for one, a window moved to another screen is drawn again at that
// screen's ratio, and a scrolled pane shows what drawing it afresh shows.

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>
#include <cstring>
#include <string>

#include "kit/CP_Pane.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"
#include "screens_support.h"

namespace {

using screentest::Pixels;

// Lines, a curve, text and filled areas, all placed from `origin`, so that a picture moved by
// some units is the same picture drawn from another origin.
class PicturePane : public CP_Pane {
 public:
  explicit PicturePane(const CP_Frame& frame) : CP_Pane(frame) {}
  int scaleChanges = 0;
  CP_Point origin;
  void BackingScaleChanged() override { ++scaleChanges; }
  void Draw(const CP_Frame&) override {
    const media::RGBColor ground{0xF0F0, 0xE8E8, 0xD0D0}, ink{0x2020, 0x3030, 0x9090};
    const CP_Frame all = GetLocalFrame();
    const media::Rect whole = media::MakeRect(0, 0, all.height, all.width);
    media::RGBForeColor(&ground);
    media::PaintRect(&whole);
    media::RGBForeColor(&ink);
    const int16_t v = static_cast<int16_t>(origin.v), h = static_cast<int16_t>(origin.h);
    media::MoveTo(static_cast<int16_t>(h + 5), static_cast<int16_t>(v + 7));
    media::LineTo(static_cast<int16_t>(h + 131), static_cast<int16_t>(v + 61));
    const media::Rect oval = media::MakeRect(v + 20, h + 40, v + 75, h + 110);
    media::FrameOval(&oval);
    const media::Rect box = media::MakeRect(v + 3, h + 100, v + 17, h + 141);
    media::PaintRect(&box);
    media::TextFont(media::applFont);
    media::TextSize(11);
    media::MoveTo(static_cast<int16_t>(h + 12), static_cast<int16_t>(v + 84));
    media::DrawUTF8("Hd 12.5 mm");
  }
};

// The 0xRRGGBB of pixel (x, y) of a world's block.
QRgb BlockPixel(media::GWorldPtr world, int x, int y) {
  const media::PixMap* pm = media::GetGWorldPixMap(world);
  const auto* p = reinterpret_cast<const uint8_t*>(pm->baseAddr) + int64_t{y} * pm->rowBytesFull +
                  4 * int64_t{x};
  return qRgb(p[1], p[2], p[3]);
}

TEST(PaneScreens, TheWorldHoldsTheScreensPixelsAndTheScreenGetsThemOneForOne) {
  QWidget window;
  window.resize(220, 140);
  CP_Pane root(CP_Frame{0, 0, 220, 140});
  root.GetWidget()->setParent(&window);
  // At an even place: a whole pixel at every ratio. And at an odd one.
  PicturePane* even = root.MakeSubPane<PicturePane>(CP_Frame{10, 20, 150, 95});
  PicturePane* odd = root.MakeSubPane<PicturePane>(CP_Frame{111, 7, 61, 27});
  window.show();
  int changes = 0;
  double before = 0;
  for (double ratio : {1.0, 2.0, 1.5, 1.0, 2.0}) {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    screentest::MoveToRatio(&window, ratio);
    if (before != 0 && before != ratio) ++changes;
    before = ratio;
    EXPECT_EQ(even->GetBackingScale(), ratio);
    media::GWorldPtr world = even->GetPixelWorld();
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(media::GetPortBackingScale(world), ratio);
    media::Rect bounds;
    media::GetPortBounds(world, &bounds);
    EXPECT_EQ(media::RectWidth(bounds), 150);
    EXPECT_EQ(media::RectHeight(bounds), 95);
    const media::Rect block = media::GetPixelBlockRect(media::GetGWorldPixMap(world));
    ASSERT_EQ(media::RectWidth(block), Pixels(ratio, 150));
    ASSERT_EQ(media::RectHeight(block), Pixels(ratio, 95));
    EXPECT_EQ(even->scaleChanges, changes);

    const QImage screen = screentest::ScreenPixels(&window);
    ASSERT_EQ(screen.width(), Pixels(ratio, 220));
    for (PicturePane* pane : {even, odd}) {
      const QRect r = screentest::PixelRectOf(pane->GetWidget());
      media::GWorldPtr w = pane->GetPixelWorld();
      const media::Rect b = media::GetPixelBlockRect(media::GetGWorldPixMap(w));
      // A pane whose edge falls between two pixels (7 units at 1.5) is placed where Qt rounds
      // its place to, and Qt gives it the pixels that lie wholly inside: its outer columns may
      // be its neighbours'. Every pixel it shows is its world's.
      const bool between =
          screentest::Pixels(ratio, pane->GetFrame().left) != pane->GetFrame().left * ratio;
      const int margin = between ? 1 : 0;
      int shift = 0;
      if (between && screen.pixel(r.left() + 1, r.top() + 1) != BlockPixel(w, 1, 1)) shift = -1;
      for (int y = margin; y < media::RectHeight(b) - margin; ++y)
        for (int x = margin; x < media::RectWidth(b) - margin; ++x)
          ASSERT_EQ(screen.pixel(r.left() + shift + x, r.top() + y), BlockPixel(w, x, y))
              << "pane at " << pane->GetFrame().left << ", pixel " << x << "," << y;
    }
  }
}

TEST(PaneScreens, AScrolledPaneShowsWhatDrawingItAfreshShows) {
  QWidget window;
  window.resize(180, 120);
  CP_Pane root(CP_Frame{0, 0, 180, 120});
  root.GetWidget()->setParent(&window);
  PicturePane* scrolled = root.MakeSubPane<PicturePane>(CP_Frame{4, 6, 160, 100});
  window.show();
  for (double ratio : screentest::kRatios) {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    screentest::MoveToRatio(&window, ratio);
    scrolled->origin = CP_Point{};
    scrolled->Refresh();
    for (const CP_Point move :
         {CP_Point{-2, 3}, CP_Point{5, -4}, CP_Point{1, 1}, CP_Point{0, -7}}) {
      scrolled->origin.v += move.v;
      scrolled->origin.h += move.h;
      scrolled->ScrollPixels(move.h, move.v);
      scrolled->UpdateNow();
      PicturePane fresh(CP_Frame{0, 0, 160, 100});
      fresh.GetWidget()->setParent(&window);  // on the same screen
      fresh.origin = scrolled->origin;
      media::GWorldPtr a = scrolled->GetPixelWorld();
      media::GWorldPtr b = fresh.GetPixelWorld();
      ASSERT_EQ(media::GetPortBackingScale(b), ratio);
      fresh.UpdateNow();
      const media::Rect block = media::GetPixelBlockRect(media::GetGWorldPixMap(a));
      for (int y = 0; y < media::RectHeight(block); ++y)
        for (int x = 0; x < media::RectWidth(block); ++x)
          ASSERT_EQ(BlockPixel(a, x, y), BlockPixel(b, x, y))
              << "after a move of " << move.h << "," << move.v << " at " << x << "," << y;
    }
  }
}

}  // namespace
