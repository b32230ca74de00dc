// Kit windows: the MDI main frame's identity, its named properties and its placement, and the
// desktop's front-to-back order.

#include "kit/CP_Window.h"

#include <gtest/gtest.h>

#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "kit/CP_Menu.h"

namespace {

// The desktop is one object shared by the whole test process, so a window left registered by one
// test would change the results of the next. The fixture requires an empty window list on both
// sides of each test. Windows made as locals meet this, as they are destroyed when the test body
// returns, before TearDown runs.
class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so the blame stays with the leak and
    // not with this test's own checks.
    ASSERT_TRUE(CP_Desktop::Get().GetWindows().empty()) << "an earlier test left windows";
  }
  void TearDown() override { EXPECT_TRUE(CP_Desktop::Get().GetWindows().empty()); }
};

// The inner block ends the frame's life before the last check, which shows that destroying the
// main frame also clears the desktop's pointer to it.
TEST_F(WindowTest, MainFrameIdentity) {
  {
    CP_MDIWindow frame(nullptr, "Ostrel Medical Viewer");
    EXPECT_EQ(frame.GetKitClassName(), "CP_MDIWindow");
    EXPECT_EQ(std::string(CP_MDIWindow::kKitClassName), "CP_MDIWindow");
    ASSERT_NE(frame.GetMainWindow(), nullptr);
    EXPECT_EQ(frame.GetMainWindow()->objectName(), "CP_MDIWindow");
    EXPECT_EQ(frame.GetWidget(), frame.GetMainWindow());
    EXPECT_EQ(frame.GetMainWindow()->centralWidget(), frame.GetMdiArea());
    EXPECT_EQ(frame.GetTitle(), "Ostrel Medical Viewer");
    EXPECT_EQ(CP_Desktop::Get().GetMainFrame(), &frame);
    EXPECT_FALSE(frame.IsDocumentWindow());
    frame.SetTitle("Other");
    EXPECT_EQ(frame.GetTitle(), "Other");
  }
  EXPECT_EQ(CP_Desktop::Get().GetMainFrame(), nullptr);
}

TEST_F(WindowTest, PlainWindowClassName) {
  CP_Window w(nullptr);
  EXPECT_EQ(w.GetKitClassName(), "CP_Window");
  EXPECT_EQ(w.GetTitle(), "");
  intptr_t v = 0;
  w.SetWindowProperty("x", 1);  // no widget: nothing to hold it
  EXPECT_FALSE(w.GetWindowProperty("x", v));
}

TEST_F(WindowTest, PropertiesSetGetRemove) {
  CP_MDIWindow frame(nullptr, "Title");
  frame.GetMainWindow()->setObjectName("CP_MDIWindow");
  // Names that Qt itself uses for widget properties must not reach the widget.
  const std::string names[] = {
      "Ostrel Medical Viewer", "mark", "windowTitle", "objectName", "visible", "width", "enabled"};
  // No value is reserved to mean "absent": -1 and 0 must come back like the others, and the two
  // extremes show that the full pointer width is kept.
  const intptr_t values[] = {4, -1, INTPTR_MAX, INTPTR_MIN, 0};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // A failed lookup must leave the caller's variable alone; 12345 is in none of the values set
    // below, so a stray write would show.
    intptr_t got = 12345;
    EXPECT_FALSE(frame.GetWindowProperty(name, got));
    EXPECT_EQ(got, 12345);
    for (intptr_t value : values) {
      frame.SetWindowProperty(name, value);
      ASSERT_TRUE(frame.GetWindowProperty(name, got));
      EXPECT_EQ(got, value);
    }
    frame.RemoveWindowProperty(name);
    EXPECT_FALSE(frame.GetWindowProperty(name, got));
    frame.RemoveWindowProperty(name);  // again: nothing to remove
    EXPECT_FALSE(frame.GetWindowProperty(name, got));
  }
  // The frame's own state has to survive the loop. The last value stored under "enabled" was 0,
  // for instance, which as Qt's property of that name would have left the widget disabled.
  EXPECT_EQ(frame.GetTitle(), "Title");
  EXPECT_EQ(frame.GetMainWindow()->objectName(), "CP_MDIWindow");
  EXPECT_FALSE(frame.IsVisible());
  EXPECT_TRUE(frame.GetMainWindow()->isEnabled());
}

TEST_F(WindowTest, PropertiesAreIndependent) {
  CP_MDIWindow frame(nullptr, "T");
  frame.SetWindowProperty("a", 1);
  frame.SetWindowProperty("b", 2);
  frame.RemoveWindowProperty("a");
  intptr_t v = 0;
  EXPECT_FALSE(frame.GetWindowProperty("a", v));
  ASSERT_TRUE(frame.GetWindowProperty("b", v));
  EXPECT_EQ(v, 2);
}

// Mind the order: PlaceAt takes width before height, as here, but GetPlacement gives back height
// before width.
struct Placement {
  int32_t top, left, width, height;
};

// The parameter says whether the frame is shown before it is placed; the checks for an empty
// desktop come with the base fixture.
class PlacementTest : public WindowTest, public testing::WithParamInterface<bool> {};

TEST_P(PlacementTest, PlaceAtRoundTrips) {
  const bool shown = GetParam();
  CP_MDIWindow frame(nullptr, "T");
  if (shown) frame.Show();
  // Width and height differ everywhere, so a swap shows.
  const Placement places[] = {{40, 30, 900, 700}, {120, 250, 1000, 640}, {0, 5, 820, 610}};
  for (const Placement& p : places) {
    frame.PlaceAt(p.top, p.left, p.width, p.height);
    // No placement in the table uses -1, so an output that was never written fails its comparison.
    int32_t top = -1, left = -1, height = -1, width = -1;
    frame.GetPlacement(top, left, height, width);
    EXPECT_EQ(top, p.top);
    EXPECT_EQ(left, p.left);
    EXPECT_EQ(height, p.height);
    EXPECT_EQ(width, p.width);
    // What was read back places the frame where it is.
    frame.PlaceAt(top, left, width, height);
    int32_t top2, left2, height2, width2;
    frame.GetPlacement(top2, left2, height2, width2);
    EXPECT_EQ(top2, top);
    EXPECT_EQ(left2, left);
    EXPECT_EQ(height2, height);
    EXPECT_EQ(width2, width);
  }
}

INSTANTIATE_TEST_SUITE_P(HiddenAndShown, PlacementTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                           return i.param ? "Shown" : "Hidden";
                         });

// Only the size is checked; the position is left open.
TEST_F(WindowTest, PlaceAtDefaultSetsTheSize) {
  CP_MDIWindow frame(nullptr, "T");
  frame.PlaceAtDefault(1024, 700);
  int32_t top, left, height, width;
  frame.GetPlacement(top, left, height, width);
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 700);
}

TEST_F(WindowTest, AttachedMenuBarShowsInTheFrame) {
  CP_MDIWindow frame(nullptr, "T");
  CP_MenuBar bar;
  CP_Menu menu(1, "&File");
  menu.AppendItem({2, "&Open"});
  bar.AppendMenu(menu);
  frame.AttachMenuBar(&bar);
  EXPECT_EQ(bar.GetQtMenuBar(), frame.GetMainWindow()->menuBar());
  // Fatal on a mismatch, because the next line indexes the first action.
  ASSERT_EQ(frame.GetMainWindow()->menuBar()->actions().size(), 1);
  EXPECT_EQ(frame.GetMainWindow()->menuBar()->actions()[0]->text(), "&File");
  frame.AttachMenuBar(nullptr);  // nothing to attach: no change
  EXPECT_EQ(frame.GetMainWindow()->menuBar()->actions().size(), 1);
}

// The least a window needs to count as a document for the desktop: a widget and the override. A
// plain CP_Window does not count as one.
class DocWindow : public CP_Window {
 public:
  explicit DocWindow(const std::string& title) : CP_Window(nullptr) {
    SetWidget(new QWidget);
    SetTitle(title);
  }
  bool IsDocumentWindow() const override { return true; }
};

TEST_F(WindowTest, DesktopKeepsFrontToBackOrder) {
  CP_MDIWindow frame(nullptr, "F");
  // Held by pointer so that each can be destroyed in mid-test, to see the desktop drop it from the
  // order.
  auto a = std::make_unique<DocWindow>("a");
  auto b = std::make_unique<DocWindow>("b");
  CP_Window floater(nullptr);
  // Newest first; the main frame is never the front window.
  EXPECT_EQ(CP_Desktop::Get().GetWindows(),
            (std::vector<CP_Window*>{&floater, b.get(), a.get(), &frame}));
  EXPECT_EQ(CP_Desktop::Get().GetFrontWindow(), &floater);
  EXPECT_EQ(CP_Desktop::Get().GetFrontDocumentWindow(), b.get());
  // The order becomes a, floater, b, frame. Once a is gone the floater leads again, but the
  // document lookup passes over it and finds b.
  a->Select();
  EXPECT_EQ(CP_Desktop::Get().GetFrontWindow(), a.get());
  EXPECT_EQ(CP_Desktop::Get().GetFrontDocumentWindow(), a.get());
  a.reset();
  EXPECT_EQ(CP_Desktop::Get().GetFrontDocumentWindow(), b.get());
  b.reset();
  EXPECT_EQ(CP_Desktop::Get().GetFrontDocumentWindow(), nullptr);
  // Selecting the main frame does not make it the front window, even with no document left.
  frame.Select();
  EXPECT_EQ(CP_Desktop::Get().GetFrontWindow(), &floater);
}

// A new window is set one step below and right of the front one, shrunk to stay in the area,
// and starts again at the area's corner when even its least size does not fit there.
TEST(CascadePlacement, StepsShrinksAndWraps) {
  // Rectangles run top, left, bottom, right, so this area is 800 high and 1000 wide. The offset
  // one has the same size but a corner away from zero, which shows a result that ignores the
  // area's origin.
  const CP_WindowRect area{0, 0, 800, 1000};
  const CP_WindowRect offsetArea{30, 60, 830, 1060};
  struct Case {
    const char* what;
    CP_WindowRect area;
    bool hasFront;
    CP_WindowRect front;
    int32_t width, height, minWidth, minHeight;
    CP_WindowRect want;  // top, left, bottom, right
  };
  // Traced with the step of 24. Behind a full-size front, the new corner is 24, 24 and the size is
  // cut from 1000 x 800 to 976 x 776, still above the least. From a front at 500, 700 the corner
  // would be 524, 724, leaving 276 each way, under the least 400 x 300, so it wraps. A least width
  // of 1100 wins over the area's 1000. A front at 0, 0 steps to 24, 24, outside the offset area,
  // so the corner 30, 60 is used.
  const Case cases[] = {
      {"first window", area, false, {}, 600, 400, 300, 200, {0, 0, 400, 600}},
      {"one step on", area, true, {0, 0, 400, 600}, 600, 400, 300, 200, {24, 24, 424, 624}},
      {"full size behind: shrunk",
       area,
       true,
       {0, 0, 800, 1000},
       1000,
       800,
       400,
       300,
       {24, 24, 800, 1000}},
      {"no room for the least: back to the corner",
       area,
       true,
       {500, 700, 800, 1000},
       600,
       400,
       400,
       300,
       {0, 0, 400, 600}},
      {"larger than the area", area, false, {}, 1200, 900, 400, 300, {0, 0, 800, 1000}},
      {"least larger than the area", area, false, {}, 1200, 900, 1100, 300, {0, 0, 800, 1100}},
      {"front outside the area",
       offsetArea,
       true,
       {0, 0, 300, 300},
       600,
       400,
       300,
       200,
       {30, 60, 430, 660}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null front stands for "no window yet"; the empty rectangle in those rows is not passed on.
    const CP_WindowRect r = CascadePlacement(c.area, c.hasFront ? &c.front : nullptr, c.width,
                                             c.height, c.minWidth, c.minHeight, 24);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.bottom, c.want.bottom);
    EXPECT_EQ(r.right, c.want.right);
  }
}

// The size depends on the screen the tests run on, so only a positive width and height can be
// asked for.
TEST_F(WindowTest, WorkAreaIsARealRectangle) {
  CP_WindowRect r = CP_Desktop::Get().GetWorkArea();
  EXPECT_GT(r.right - r.left, 0);
  EXPECT_GT(r.bottom - r.top, 0);
}

}  // namespace
