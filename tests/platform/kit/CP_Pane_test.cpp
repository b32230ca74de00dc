// Panes: bindings that keep sub-panes at their superview's edges, drawing into the pane's
// own pixel world and the copy the widget shows, the tree (moving, numbers, visibility),
// and the context menu that sends its choice up the commander chain.

#include "kit/CP_Pane.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPalette>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QWidget>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/CP_Commander.h"
#include "kit/CP_Cursor.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PaintState.h"
#include "kit/CP_ToolTipManager.h"
#include "kit_test_support.h"
#include "media/QuickDraw.h"

namespace {

media::RGBColor PixelAt(CP_Pane& pane, int h, int v) {
  media::RGBColor c;
  EXPECT_TRUE(media::GetPixelRGB(media::GetGWorldPixMap(pane.GetPixelWorld()), h, v, &c));
  return c;
}

constexpr media::RGBColor kWhite{0xFFFF, 0xFFFF, 0xFFFF};
constexpr media::RGBColor kRed{0xFFFF, 0, 0};
constexpr media::RGBColor kBlue{0, 0, 0xFFFF};

struct BindingCase {
  const char* name;
  CP_Bindings bindings;
  CP_Frame child;      // in a 200 x 100 parent
  int32_t newW, newH;  // the parent's new size
  CP_Frame expected;
};

TEST(PaneBindings, SubPanesFollowTheEdgesTheyAreBoundTo) {
  const BindingCase cases[] = {
      {"top-left stays", {true, true, false, false}, {10, 20, 30, 40}, 300, 50, {10, 20, 30, 40}},
      {"right moves", {false, true, true, false}, {10, 150, 30, 40}, 300, 100, {10, 250, 30, 40}},
      {"bottom moves", {true, false, false, true}, {70, 20, 30, 20}, 200, 160, {130, 20, 30, 20}},
      {"left+right stretch",
       {true, true, true, false},
       {0, 10, 180, 20},
       260,
       100,
       {0, 10, 240, 20}},
      {"all four stretch", {true, true, true, true}, {5, 5, 190, 90}, 100, 60, {5, 5, 90, 50}},
      {"right shrinks", {false, false, true, true}, {80, 180, 15, 15}, 120, 90, {70, 100, 15, 15}},
  };
  for (const BindingCase& c : cases) {
    SCOPED_TRACE(c.name);
    CP_Pane parent(CP_Frame{0, 0, 200, 100});
    CP_Pane* child = parent.MakeSubPane<CP_Pane>(c.child);
    child->SetBindings(c.bindings);
    parent.ResizeFrameTo(c.newW, c.newH);
    EXPECT_EQ(child->GetFrame(), c.expected);
  }
}

TEST(PaneBindings, ShrinkingPastZeroAndGrowingBackRestoresThePlace) {
  CP_Pane parent(CP_Frame{0, 0, 200, 100});
  CP_Pane* stretch = parent.MakeSubPane<CP_Pane>(CP_Frame{10, 10, 180, 80});
  stretch->SetBindings(CP_Bindings{true, true, true, true});
  CP_Pane* corner = parent.MakeSubPane<CP_Pane>(CP_Frame{80, 170, 20, 10});
  corner->SetBindings(CP_Bindings{false, false, true, true});
  // Nested: a right-bound grandchild follows its stretching parent.
  CP_Pane* grand = stretch->MakeSubPane<CP_Pane>(CP_Frame{0, 160, 20, 20});
  grand->SetBindings(CP_Bindings{false, true, true, false});

  parent.ResizeFrameTo(20, 15);
  EXPECT_EQ(stretch->GetFrame(), (CP_Frame{10, 10, 0, 0}));
  EXPECT_EQ(corner->GetFrame(), (CP_Frame{-5, -10, 20, 10}));
  parent.ResizeFrameTo(200, 100);
  EXPECT_EQ(stretch->GetFrame(), (CP_Frame{10, 10, 180, 80}));
  EXPECT_EQ(corner->GetFrame(), (CP_Frame{80, 170, 20, 10}));
  EXPECT_EQ(grand->GetFrame(), (CP_Frame{0, 160, 20, 20}));
  parent.ResizeFrameTo(400, 100);
  EXPECT_EQ(grand->GetFrame(), (CP_Frame{0, 360, 20, 20}));
}

// A pane that paints a red square and a blue line.
class SquarePane : public CP_Pane {
 public:
  using CP_Pane::CP_Pane;
  int draws = 0;
  std::vector<CP_Frame> areas;
  void Draw(const CP_Frame& area) override {
    ++draws;
    areas.push_back(area);
    media::RGBForeColor(&kRed);
    const media::Rect r = media::MakeRect(2, 3, 6, 8);  // rows 2..5, columns 3..7
    media::PaintRect(&r);
    media::RGBForeColor(&kBlue);
    media::MoveTo(0, 9);
    media::LineTo(19, 9);
  }
};

TEST(PaneDrawing, WhatThePaneDrawsLandsInItsPixelWorld) {
  SquarePane pane(CP_Frame{0, 0, 20, 12});
  pane.SetBackgroundColor(kWhite);
  pane.UpdateNow();
  ASSERT_NE(pane.GetPixelWorld(), nullptr);
  EXPECT_EQ(PixelAt(pane, 3, 2), kRed);
  EXPECT_EQ(PixelAt(pane, 7, 5), kRed);
  EXPECT_EQ(PixelAt(pane, 8, 5), kWhite);  // the right edge lies outside
  EXPECT_EQ(PixelAt(pane, 7, 6), kWhite);  // so does the bottom edge
  EXPECT_EQ(PixelAt(pane, 2, 2), kWhite);
  EXPECT_EQ(PixelAt(pane, 0, 9), kBlue);
  EXPECT_EQ(PixelAt(pane, 19, 9), kBlue);
  EXPECT_EQ(PixelAt(pane, 10, 10), kWhite);
  EXPECT_FALSE(pane.HasInvalidArea());
}

TEST(PaneDrawing, OnlyTheInvalidAreaIsDrawnAgain) {
  SquarePane pane(CP_Frame{0, 0, 20, 12});
  pane.UpdateNow();
  pane.areas.clear();
  // Overwrite a pixel outside and inside the next invalid area, then draw again.
  media::PixMapHandle pm = media::GetGWorldPixMap(pane.GetPixelWorld());
  ASSERT_TRUE(media::SetPixelRGB(pm, 15, 1, kBlue));
  ASSERT_TRUE(media::SetPixelRGB(pm, 4, 3, kBlue));
  pane.Invalidate(CP_Frame{0, 0, 10, 6});
  pane.UpdateNow();
  ASSERT_EQ(pane.areas.size(), 1u);
  EXPECT_EQ(pane.areas[0], (CP_Frame{0, 0, 10, 6}));
  EXPECT_EQ(PixelAt(pane, 4, 3), kRed);    // redrawn
  EXPECT_EQ(PixelAt(pane, 15, 1), kBlue);  // clipped away: left as it was
}

TEST(PaneDrawing, TheWidgetShowsThePixelWorldPixelForPixel) {
  SquarePane pane(CP_Frame{0, 0, 20, 12});
  pane.SetBackgroundColor(media::RGBColor{0x1212, 0x3434, 0x5656});
  const QImage shown = pane.GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.width(), 20);
  ASSERT_EQ(shown.height(), 12);
  EXPECT_EQ(shown.pixel(3, 2), qRgb(255, 0, 0));
  EXPECT_EQ(shown.pixel(5, 9), qRgb(0, 0, 255));
  EXPECT_EQ(shown.pixel(12, 4), qRgb(0x12, 0x34, 0x56));
  EXPECT_GE(pane.draws, 1);
  // The alpha byte is ignored: pixels whose alpha (and whose right neighbour's) is 0 show
  // their colour, down to the last pixel of the last row.
  media::PixMapHandle pm = media::GetGWorldPixMap(pane.GetPixelWorld());
  const int64_t rb = media::QTGetPixMapHandleRowBytes(pm);
  auto* px = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(pm));
  const uint8_t argb[2][4] = {{0, 0xA0, 0xB0, 0xC0}, {0, 0x0A, 0x0B, 0x0C}};
  std::memcpy(px + 3 * rb + 10 * 4, argb[0], 4);
  std::memcpy(px + 3 * rb + 11 * 4, argb[1], 4);
  std::memcpy(px + 11 * rb + 19 * 4, argb[1], 4);
  const QImage again = pane.GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(again.pixel(10, 3), qRgb(0xA0, 0xB0, 0xC0));
  EXPECT_EQ(again.pixel(11, 3), qRgb(0x0A, 0x0B, 0x0C));
  EXPECT_EQ(again.pixel(19, 11), qRgb(0x0A, 0x0B, 0x0C));
}

// A pane asked to show an area waits for its widget's paint: drawn at once into the pixel world
// (UpdateNow) it is still not on screen. A hidden pane cannot paint and waits for nothing.
TEST(PaneDrawing, AnAreaAskedToShowWaitsForTheWidgetsPaint) {
  QWidget window;
  window.resize(60, 40);
  CP_Pane root(CP_Frame{0, 0, 60, 40});
  root.GetWidget()->setParent(&window);
  SquarePane* pane = root.MakeSubPane<SquarePane>(CP_Frame{5, 5, 20, 12});
  window.show();
  auto paintedWithin = [&](int ms) {
    QElapsedTimer clock;
    clock.start();
    while (CP_IsShowPending(*pane) && clock.elapsed() < ms)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    return !CP_IsShowPending(*pane);
  };
  ASSERT_TRUE(paintedWithin(2000));
  const struct {
    const char* name;
    std::function<void()> ask;
  } asks[] = {
      {"invalidated", [&] { pane->InvalidateAll(); }},
      {"drawn now", [&] { pane->Refresh(); }},
      {"drawn from outside",
       [&] {
         pane->ShowDrawnArea(CP_Frame{0, 0, 4, 4});
       }},
  };
  for (const auto& a : asks) {
    SCOPED_TRACE(a.name);
    a.ask();
    EXPECT_TRUE(CP_IsShowPending(*pane));
    EXPECT_TRUE(paintedWithin(2000));
  }
  pane->Hide();
  pane->InvalidateAll();
  EXPECT_FALSE(CP_IsShowPending(*pane));
}

// ShowNow puts what waits on the screen before the loop's next turn: nothing is pending once it
// returns, with no event handled in between. The widget shows the pane's pixels.
TEST(PaneDrawing, ShowNowPaintsWithoutWaitingForTheLoop) {
  QWidget window;
  window.resize(60, 40);
  CP_Pane root(CP_Frame{0, 0, 60, 40});
  root.GetWidget()->setParent(&window);
  SquarePane* pane = root.MakeSubPane<SquarePane>(CP_Frame{5, 5, 20, 12});
  window.show();
  // Once the window is on the screen.
  pane->InvalidateAll();
  QElapsedTimer clock;
  clock.start();
  while (CP_IsShowPending(*pane) && clock.elapsed() < 2000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_FALSE(CP_IsShowPending(*pane));
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole);
    if (whole)
      pane->InvalidateAll();
    else
      pane->Invalidate(CP_Frame{2, 3, 5, 4});
    ASSERT_TRUE(CP_IsShowPending(*pane));
    pane->ShowNow();
    EXPECT_FALSE(CP_IsShowPending(*pane));
    EXPECT_FALSE(pane->HasInvalidArea());
  }
  // Nothing waiting: nothing painted.
  pane->ShowNow();
  EXPECT_FALSE(CP_IsShowPending(*pane));
}

// A pane whose world is filled by the test: its paint only shows the world.
class FilledPane : public CP_Pane {
 public:
  explicit FilledPane(const CP_Frame& frame) : CP_Pane(frame) { SetPaintsBackground(false); }
};

// Every pixel, at widths that end in every position of a run of vectors and in rectangles
// starting at odd columns, shows its world pixel's R, G, B as an opaque word; panes narrower
// than one shown before them too (their parts pass through a buffer every pane shares).
TEST(PaneDrawing, RepaintsShowEveryWorldPixelAsItsColour) {
  for (const int width : {1, 7, 8, 15, 16, 17, 33, 70, 16, 3}) {
    FilledPane pane(CP_Frame{0, 0, width, 9});
    media::PixMapHandle pm = media::GetGWorldPixMap(pane.GetPixelWorld());
    ASSERT_NE(pm, nullptr);
    const int64_t rb = media::QTGetPixMapHandleRowBytes(pm);
    auto* px = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(pm));
    uint32_t seed = 12345u + static_cast<uint32_t>(width);
    auto fill = [&] {
      for (int y = 0; y < 9; ++y)
        for (int i = 0; i < 4 * width; ++i) {
          seed = seed * 1664525u + 1013904223u;
          px[y * rb + i] = static_cast<uint8_t>(seed >> 24);
        }
    };
    auto expectShown = [&](const QImage& shown, const QRect& area) {
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
          const uint8_t* p = px + y * rb + 4 * x;
          ASSERT_EQ(shown.pixel(x, y), qRgb(p[1], p[2], p[3]))
              << "width " << width << " at " << x << "," << y;
        }
    };
    fill();
    pane.UpdateNow();
    QImage target(width, 9, QImage::Format_RGB32);
    target.fill(Qt::black);
    pane.GetWidget()->render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    expectShown(target, target.rect());
    // Only a part asked again: it shows the new pixels, the rest what it showed before.
    const QImage before = target;
    fill();
    const QRect part(width / 3, 2, width - width / 3, 5);
    pane.GetWidget()->render(&target, part.topLeft(), QRegion(part), QWidget::DrawChildren);
    expectShown(target, part);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < width; ++x)
        if (!part.contains(x, y)) ASSERT_EQ(target.pixel(x, y), before.pixel(x, y));
  }
}

// In the window's own picture (what the screen gets), a pane's paint lands at the pane's place
// and only where the pane shows: a widget on top of it keeps its pixels, and so does the
// window around it.
TEST(PaneDrawing, APaintChangesOnlyWhatThePaneShowsOfTheWindow) {
  QWidget window;
  window.resize(90, 60);
  window.setAutoFillBackground(true);
  QPalette green = window.palette();
  green.setColor(QPalette::Window, QColor(0, 200, 0));
  window.setPalette(green);
  QWidget holder(&window);  // the pane sits inside another widget, away from the corner
  holder.setGeometry(6, 4, 70, 50);
  FilledPane pane(CP_Frame{7, 5, 50, 30});
  pane.GetWidget()->setParent(&holder);
  pane.GetWidget()->show();
  QWidget cover(&holder);
  cover.setGeometry(40, 20, 30, 30);
  cover.setAutoFillBackground(true);
  QPalette red = cover.palette();
  red.setColor(QPalette::Window, QColor(255, 0, 0));
  cover.setPalette(red);
  cover.raise();
  window.show();
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 5);

  media::PixMapHandle pm = media::GetGWorldPixMap(pane.GetPixelWorld());
  ASSERT_NE(pm, nullptr);
  const int64_t rb = media::QTGetPixMapHandleRowBytes(pm);
  auto* px = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(pm));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 50; ++x) {
      uint8_t* p = px + y * rb + 4 * x;
      p[0] = 0;
      p[1] = static_cast<uint8_t>(4 * x);
      p[2] = static_cast<uint8_t>(7 * y);
      p[3] = 0x55;
    }
  pane.GetWidget()->repaint();
  const QImage shown =
      window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), QSize(90, 60));
  const QRect paneInWindow(11, 11, 50, 30);
  const QRect coverInWindow(46, 24, 30, 30);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 90; ++x) {
      QRgb want = qRgb(0, 200, 0);
      if (coverInWindow.contains(x, y)) {
        want = qRgb(255, 0, 0);
      } else if (paneInWindow.contains(x, y)) {
        const int px_ = x - 11, py = y - 11;
        want = qRgb(4 * px_, 7 * py, 0x55);
      }
      ASSERT_EQ(shown.pixel(x, y), want) << x << "," << y;
    }
}

TEST(PaneDrawing, ANewSizeMakesANewWorldDrawnWhole) {
  SquarePane pane(CP_Frame{0, 0, 20, 12});
  pane.UpdateNow();
  pane.ResizeFrameTo(30, 40);
  EXPECT_TRUE(pane.HasInvalidArea());
  pane.UpdateNow();
  media::Rect b;
  media::GetPortBounds(pane.GetPixelWorld(), &b);
  EXPECT_EQ(b, media::MakeRect(0, 0, 40, 30));
  EXPECT_EQ(PixelAt(pane, 29, 9), kWhite);
  EXPECT_EQ(PixelAt(pane, 19, 9), kBlue);
  pane.ResizeFrameTo(0, 40);
  EXPECT_EQ(pane.GetPixelWorld(), nullptr);
  pane.UpdateNow();  // nothing to draw into: no crash
}

// Every size a pane passes through starts from a known picture, whatever the memory held
// before: a pane that paints its background shows it wherever it draws nothing, and one that
// does not shows black there. The old world is dirtied first, so a block taken again without
// being cleared would show it.
TEST(PaneDrawing, EveryNewSizeShowsTheBackgroundOrBlackWhereNothingWasDrawn) {
  constexpr media::RGBColor kBlack{0, 0, 0};
  for (const bool background : {true, false}) {
    SCOPED_TRACE(background ? "background" : "no background");
    SquarePane pane(CP_Frame{0, 0, 300, 200});
    pane.SetPaintsBackground(background);
    const media::RGBColor expected = background ? kWhite : kBlack;
    for (const auto& [w, h] : {std::pair{300, 200}, {299, 201}, {310, 190}, {64, 48}, {300, 200}}) {
      pane.ResizeFrameTo(w, h);
      pane.UpdateNow();
      for (const auto& [x, y] :
           {std::pair{0, 0}, {w - 1, 0}, {25, 3}, {w / 2, h / 2}, {w - 1, h - 1}})
        ASSERT_EQ(PixelAt(pane, x, y), expected) << w << "x" << h << " at " << x << "," << y;
      EXPECT_EQ(PixelAt(pane, 3, 2), kRed);
      // Dirtied for the next size.
      media::GWorldSaver saver(pane.GetPixelWorld());
      const media::RGBColor grey{0x7777, 0x7777, 0x7777};
      media::RGBForeColor(&grey);
      const media::Rect all =
          media::MakeRect(0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w));
      media::PaintRect(&all);
    }
  }
}

class HookPane : public CP_Pane {
 public:
  explicit HookPane(std::vector<std::string>& log, std::string name)
      : CP_Pane(CP_Frame{0, 0, 10, 10}), log_(log), name_(std::move(name)) {}
  void BecameVisible() override { log_.push_back(name_ + " visible"); }
  void BecameHidden() override { log_.push_back(name_ + " hidden"); }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(PaneTree, VisibilityReachesSubPanesThatAreShownThemselves) {
  std::vector<std::string> log;
  HookPane root(log, "root");
  auto* a = root.MakeSubPane<HookPane>(log, "a");
  auto* b = root.MakeSubPane<HookPane>(log, "b");
  b->Hide();
  log.clear();
  root.Hide();
  EXPECT_EQ(log, (std::vector<std::string>{"root hidden", "a hidden"}));
  EXPECT_FALSE(a->IsVisible());
  EXPECT_TRUE(a->IsShownSelf());
  log.clear();
  b->Show();  // its superview is hidden: it does not become visible
  EXPECT_TRUE(log.empty());
  root.Show();
  EXPECT_EQ(log, (std::vector<std::string>{"root visible", "a visible", "b visible"}));
}

TEST(PaneTree, MovingAPaneKeepsItAndItsSubPanes) {
  CP_Pane root(CP_Frame{0, 0, 100, 100});
  CP_Pane* left = root.MakeSubPane<CP_Pane>(CP_Frame{0, 0, 50, 100});
  CP_Pane* right = root.MakeSubPane<CP_Pane>(CP_Frame{0, 50, 50, 100});
  CP_Pane* moving = left->MakeSubPane<CP_Pane>(CP_Frame{5, 5, 10, 10});
  moving->SetPaneNumber(7);
  CP_Pane* inner = moving->MakeSubPane<CP_Pane>(CP_Frame{1, 1, 2, 2});
  EXPECT_FALSE(left->MoveToSuperview(inner));  // into its own subtree
  EXPECT_FALSE(root.MoveToSuperview(left));    // a root has no superview to leave
  ASSERT_TRUE(moving->MoveToSuperview(right));
  EXPECT_EQ(moving->GetSuperView(), right);
  EXPECT_TRUE(left->GetSubPanes().empty());
  EXPECT_EQ(moving->GetWidget()->parentWidget(), right->GetWidget());
  EXPECT_EQ(root.FindPaneByNumber(7), moving);
  EXPECT_EQ(inner->LocalToPane(CP_Point{0, 0}, root), (CP_Point{6, 56}));
}

TEST(PaneTree, TabOrderFollowsPaneNumbers) {
  CP_Pane root(CP_Frame{0, 0, 100, 100});
  CP_Pane* c = root.MakeSubPane<CP_Pane>(CP_Frame{});
  CP_Pane* a = root.MakeSubPane<CP_Pane>(CP_Frame{});
  CP_Pane* unnumbered = root.MakeSubPane<CP_Pane>(CP_Frame{});
  CP_Pane* b = unnumbered->MakeSubPane<CP_Pane>(CP_Frame{});
  c->SetPaneNumber(30);
  a->SetPaneNumber(10);
  b->SetPaneNumber(20);
  EXPECT_EQ(root.GetTabOrder(), (std::vector<CP_Pane*>{a, b, c}));
}

// Commands of a context menu: the pane's commander, then up the chain.
class LoggingCommander : public CP_M_Commander {
 public:
  LoggingCommander(CP_M_Commander* super, std::vector<CommandT>& log, CommandT takes)
      : CP_M_Commander(super), log_(log), takes_(takes) {}
  int32_t ObeyCommand(CommandT cmd) override {
    if (cmd != takes_) return kCommandNotHandled;
    log_.push_back(cmd);
    return 0;
  }

 private:
  std::vector<CommandT>& log_;
  CommandT takes_;
};

TEST(PaneContextMenu, ChoiceClimbsToTheCommanderThatTakesIt) {
  std::vector<CommandT> log;
  LoggingCommander window(nullptr, log, 501);
  LoggingCommander view(&window, log, 999);
  CP_Pane root(CP_Frame{0, 0, 50, 50});
  CP_Pane* pane = root.MakeSubPane<CP_Pane>(CP_Frame{0, 0, 50, 50});
  root.SetCommander(&view);  // the pane has none: the superview's answers

  auto first = std::make_shared<CP_Menu>(1, "");
  first->AppendItem(CP_MenuItem{500, "Ignored"});
  first->AppendItem(CP_MenuItem{501, "Taken"});
  pane->SetContextMenu(first);
  kit_test::ChooseFromNextPopup(2);
  pane->HandleContextClick(CP_Point{5, 5});
  EXPECT_EQ(log, (std::vector<CommandT>{501}));

  // Replaced at run time: the new menu's items are offered.
  auto second = std::make_shared<CP_Menu>(2, "");
  second->AppendItem(CP_MenuItem{999, "View's own"});
  pane->SetContextMenu(second);
  kit_test::ChooseFromNextPopup(1);
  pane->HandleContextClick(CP_Point{5, 5});
  EXPECT_EQ(log, (std::vector<CommandT>{501, 999}));
}

// The commander's status decides the items offered: one it disables cannot be chosen, one it
// renames and checks shows so; the menu itself, which panes may share, is left as it was.
class StatusCommander : public LoggingCommander {
 public:
  using LoggingCommander::LoggingCommander;
  bool FindCommandStatus(CommandT cmd, CP_CommandStatus& status) override {
    if (cmd == 500) status.DisableCommand(cmd);
    if (cmd != 501) return cmd == 500;
    status.EnableCommand(cmd);
    status.SetCommandCheck(cmd, true);
    status.SetCommandText(cmd, "Renamed");
    return true;
  }
};

TEST(PaneContextMenu, ItemsFollowTheCommandersStatus) {
  std::vector<CommandT> log;
  CP_Pane root(CP_Frame{0, 0, 50, 50});
  StatusCommander commander(nullptr, log, 500);
  StatusCommander second(&commander, log, 501);
  root.SetCommander(&second);
  auto menu = std::make_shared<CP_Menu>(1, "");
  menu->AppendItem(CP_MenuItem{500, "Disabled by status"});
  menu->AppendItem(CP_MenuItem{501, "Taken"});
  root.SetContextMenu(menu);
  QString shownText;
  bool shownChecked = false;
  QTimer::singleShot(10, [&] {
    if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      shownText = popup->actions().value(1)->text();
      shownChecked = popup->actions().value(1)->isChecked();
    }
  });
  // Return on the disabled item does nothing; Escape then closes the menu.
  kit_test::ChooseFromNextPopup(1);
  kit_test::ChooseFromNextPopup(0);
  root.HandleContextClick(CP_Point{5, 5});
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(shownText.toStdString(), "Renamed");
  EXPECT_TRUE(shownChecked);
  kit_test::ChooseFromNextPopup(2);
  root.HandleContextClick(CP_Point{5, 5});
  EXPECT_EQ(log, (std::vector<CommandT>{501}));
  EXPECT_TRUE(menu->GetItem(1)->enabled);
  EXPECT_EQ(menu->GetItem(2)->text, "Taken");
  EXPECT_FALSE(menu->GetItem(2)->checked);
}

// A command that deletes the pane it was chosen on.
class DeletingCommander : public CP_M_Commander {
 public:
  DeletingCommander(CP_Pane& super, CP_Pane*& doomed) : super_(super), doomed_(doomed) {}
  int32_t ObeyCommand(CommandT) override {
    super_.DeleteSubPane(doomed_);
    doomed_ = nullptr;
    return 0;
  }

 private:
  CP_Pane& super_;
  CP_Pane*& doomed_;
};

// A right-click on a pane whose context menu rebuilds that very pane: the pane leaves the tree
// at once, but it and its widget live until the click's event is over (the window system goes
// on with the widget after the handler returns), and go after it.
TEST(PaneContextMenu, APaneDeletedByItsOwnMenuOutlivesTheClick) {
  QWidget window;
  window.resize(120, 80);
  CP_Pane root(CP_Frame{0, 0, 120, 80});
  root.GetWidget()->setParent(&window);
  CP_Pane* pane = root.MakeSubPane<CP_Pane>(CP_Frame{20, 30, 60, 40});
  DeletingCommander commander(root, pane);
  root.SetCommander(&commander);
  auto menu = std::make_shared<CP_Menu>(1, "");
  menu->AppendItem(CP_MenuItem{600, "Rebuild"});
  pane->SetContextMenu(menu);
  window.show();
  QPointer<QWidget> widget(pane->GetWidget());

  // Through the window, as the window system delivers a click: the press opens the menu.
  kit_test::ChooseFromNextPopup(1);
  const QPointF at(50, 40);
  QMouseEvent press(QEvent::MouseButtonPress, at, at, window.mapToGlobal(at), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(window.windowHandle(), &press);
  EXPECT_EQ(pane, nullptr) << "the menu's command did not run";
  EXPECT_TRUE(root.GetSubPanes().empty());
  ASSERT_FALSE(widget.isNull());
  EXPECT_FALSE(widget->isVisible());
  // The release goes where the press went, as a real click's does.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20, 10), at, window.mapToGlobal(at),
                      Qt::RightButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget.data(), &release);

  CP_M_DeferredTask::RunPending();
  EXPECT_TRUE(widget.isNull());
}

// Deleted outside its own events, a pane goes at once.
TEST(PaneTree, DeletingASubPaneDeletesItAtOnce) {
  CP_Pane root(CP_Frame{0, 0, 50, 50});
  CP_Pane* pane = root.MakeSubPane<CP_Pane>(CP_Frame{0, 0, 20, 20});
  QPointer<QWidget> widget(pane->GetWidget());
  root.DeleteSubPane(pane);
  EXPECT_TRUE(widget.isNull());
  EXPECT_FALSE(CP_M_DeferredTask::AnyPending());
}

}  // namespace

namespace {

TEST(PaneCursor, ThePanesCursorIsSetOnlyWhenItChanges) {
  CP_Pane pane(CP_Frame{0, 0, 50, 50});
  pane.SetCursorId(CP_Cursor::kCross);
  CP_Cursor::Set(CP_Cursor::kArrow);
  const uint32_t before = CP_Cursor::ChangeCount();
  for (int k = 0; k < 5; ++k) {
    QMouseEvent move(QEvent::MouseMove, QPointF(k, k), QPointF(k, k), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(pane.GetWidget(), &move);
  }
  EXPECT_EQ(CP_Cursor::Current(), CP_Cursor::kCross);
  EXPECT_EQ(CP_Cursor::ChangeCount(), before + 1);
  {
    CP_BusyCursor busy;
    EXPECT_EQ(CP_Cursor::Current(), CP_Cursor::kWatch);
  }
  EXPECT_EQ(CP_Cursor::Current(), CP_Cursor::kCross);
  CP_Cursor::Set(CP_Cursor::kArrow);
}

// A program cursor shows over its pane alone, as the program's own picture with its hot spot;
// the panes around keep theirs.
TEST(PaneCursor, AProgramCursorShowsItsPictureOverItsPaneOnly) {
  CP_Pane root(CP_Frame{0, 0, 100, 50});
  CP_Pane* left = root.MakeSubPane<CP_Pane>(CP_Frame{0, 0, 50, 50});
  CP_Pane* right = root.MakeSubPane<CP_Pane>(CP_Frame{0, 50, 50, 50});
  left->SetCursorId(814);
  QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(left->GetWidget(), &move);
  EXPECT_EQ(CP_Cursor::CurrentFor(*left), 814);
  EXPECT_EQ(CP_Cursor::CurrentFor(*right), CP_Cursor::kArrow);
  const QCursor shown = left->GetWidget()->cursor();
  ASSERT_EQ(shown.shape(), Qt::BitmapCursor);
  int width = 0, height = 0, hotX = 0, hotY = 0;
  ASSERT_TRUE(CP_Cursor::GetPicture(814, 1, &width, &height, &hotX, &hotY));
  EXPECT_EQ(QSize(width, height), QSize(32, 32));
  EXPECT_EQ(shown.pixmap().deviceIndependentSize().toSize(), QSize(width, height));
  EXPECT_EQ(shown.hotSpot(), QPoint(hotX, hotY));
  EXPECT_EQ(right->GetWidget()->cursor().shape(), Qt::ArrowCursor);
  // The picture for screens of twice the density: twice the size, the hot spot at the same place.
  int width2 = 0, height2 = 0, hotX2 = 0, hotY2 = 0;
  ASSERT_TRUE(CP_Cursor::GetPicture(814, 2, &width2, &height2, &hotX2, &hotY2));
  EXPECT_EQ(QSize(width2, height2), QSize(64, 64));
  EXPECT_EQ(QPoint(hotX2, hotY2), QPoint(2 * hotX, 2 * hotY));
  // An id the program has no picture for shows the arrow.
  EXPECT_FALSE(CP_Cursor::GetPicture(12345, 1, &width, &height, &hotX, &hotY));
}

// Held keys change what a pane's cursor means: the pane under the pointer adjusts it when they
// go down and up, without the pointer moving.
class CtrlPane : public CP_Pane {
 public:
  using CP_Pane::CP_Pane;
  void AdjustCursor(const CP_Point&) override {
    ++adjusted;
    CP_Cursor::Set(CP_KeyState::IsDown(CP_Key::Ctrl) ? 810 : 814);
  }
  int adjusted = 0;
};

TEST(PaneCursor, TheCursorUnderThePointerFollowsTheModifierKeys) {
  CP_KeyState::Install();
  CP_KeyState::Reset();
  CtrlPane pane(CP_Frame{0, 0, 50, 50});
  QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(pane.GetWidget(), &move);
  EXPECT_EQ(CP_Cursor::CurrentFor(pane), 814);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  QCoreApplication::sendEvent(pane.GetWidget(), &press);
  EXPECT_EQ(CP_Cursor::CurrentFor(pane), 810);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
  QCoreApplication::sendEvent(pane.GetWidget(), &release);
  EXPECT_EQ(CP_Cursor::CurrentFor(pane), 814);
  // Once the pointer has left, a key changes nothing there.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(pane.GetWidget(), &leave);
  const int adjusted = pane.adjusted;
  QCoreApplication::sendEvent(pane.GetWidget(), &press);
  QCoreApplication::sendEvent(pane.GetWidget(), &release);
  EXPECT_EQ(pane.adjusted, adjusted);
  CP_KeyState::Reset();
}

}  // namespace

namespace {

TEST(PaneToolTip, ShowsOnlyWhileTheManagerAllowsTips) {
  CP_Pane pane(CP_Frame{0, 0, 50, 50});
  pane.SetToolTip("Expand all");
  EXPECT_EQ(pane.GetToolTip(), "Expand all");
  CP_ToolTipManager manager;
  CP_ToolTipManager::SetCurrent(&manager);
  auto ask = [&pane] {
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), pane.GetWidget()->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(pane.GetWidget(), &help);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
  };
  EXPECT_EQ(ask(), "Expand all");
  // (A hidden tip fades out slowly: a new text tells whether the pane showed one.)
  pane.SetToolTip("Collapse all");
  manager.AddToCounter(1, -1);
  EXPECT_NE(ask(), "Collapse all");
  manager.AddToCounter(1, 1);
  EXPECT_EQ(ask(), "Collapse all");
  CP_ToolTipManager::SetCurrent(nullptr);
  QToolTip::hideText();
}

}  // namespace

namespace {

// Records the keys that reach it.
class KeyLog : public CP_Pane {
 public:
  using CP_Pane::CP_Pane;
  bool HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) override {
    keys.push_back({key, static_cast<int32_t>(ch), modifiers});
    return true;
  }
  std::vector<std::vector<int32_t>> keys;
};

TEST(PaneKeys, KeypadKeysCarryTheirOwnFlag) {
  struct Case {
    Qt::Key key;
    const char* text;
    Qt::KeyboardModifiers mods;
    std::vector<int32_t> seen;  // key, character, modifiers
  } cases[] = {
      {Qt::Key_Plus,
       "+",
       Qt::ControlModifier | Qt::KeypadModifier,
       {'+', '+', kit_mod::Ctrl | kit_mod::Keypad}},
      {Qt::Key_Plus, "+", Qt::ControlModifier, {'+', '+', kit_mod::Ctrl}},
      // Ctrl with keypad minus where the platform gives no text.
      {Qt::Key_Minus,
       "",
       Qt::ControlModifier | Qt::KeypadModifier,
       {'-', 0, kit_mod::Ctrl | kit_mod::Keypad}},
      {Qt::Key_1, "1", Qt::KeypadModifier, {'1', '1', kit_mod::Keypad}},
      {Qt::Key_PageDown, "", Qt::ShiftModifier, {kit_key::PageDown, 0, kit_mod::Shift}},
      // X11 turns Ctrl+letter into a control character and Ctrl+[ into ESC; the accelerators
      // still need the key.
      {Qt::Key_E, "\x05", Qt::ControlModifier, {'E', 'E', kit_mod::Ctrl}},
      {Qt::Key_E, "", Qt::ControlModifier, {'E', 'E', kit_mod::Ctrl}},
      {Qt::Key_BracketLeft, "\x1b", Qt::ControlModifier, {'[', '[', kit_mod::Ctrl}},
      {Qt::Key_E, "e", Qt::NoModifier, {'e', 'e', 0}},
  };
  for (const Case& c : cases) {
    KeyLog pane(CP_Frame{0, 0, 40, 40});
    kit_test::SendKey(pane.GetWidget(), c.key, QString::fromLatin1(c.text), c.mods);
    ASSERT_EQ(pane.keys.size(), 1u) << c.text;
    EXPECT_EQ(pane.keys[0], c.seen) << c.key;
  }
}

// A text field has the keyboard; a click on a drawn pane takes it, and keys then reach the pane.
TEST(PaneKeys, AClickOnAPaneTakesTheKeyboardFromATextField) {
  QWidget window;
  window.resize(200, 100);
  auto* field = new QLineEdit(&window);
  field->setGeometry(0, 0, 80, 20);
  KeyLog pane(CP_Frame{0, 0, 40, 40});
  pane.GetWidget()->setParent(&window);
  pane.GetWidget()->setGeometry(100, 40, 40, 40);
  window.show();
  QApplication::setActiveWindow(&window);
  field->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), field);
  // Through the window, as the window system delivers a click.
  const QPointF at(105, 45);
  QMouseEvent press(QEvent::MouseButtonPress, at, at, window.mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.windowHandle(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, at, window.mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(window.windowHandle(), &release);
  EXPECT_EQ(QApplication::focusWidget(), pane.GetWidget());
  kit_test::SendKey(QApplication::focusWidget(), Qt::Key_Right, QString(), Qt::NoModifier);
  EXPECT_EQ(pane.keys.size(), 1u);
  EXPECT_TRUE(field->text().isEmpty());
}

}  // namespace
