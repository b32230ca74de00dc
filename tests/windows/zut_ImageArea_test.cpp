// The image area of a browser window as a user meets it, driven with the mouse and the keys the
// way the window system delivers them: the cursor over the image for each tool and over a
// selected shape, a polygon ended by a double click or by a step to another frame, the frame a
// scroll brings into a view of one frame, the cine
// bar's rate and progress line, the colour presets' menu, a window in the background resting,
// and the tables' context menus while cine plays.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_IdleManager.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_IndexGridDoc.h"
#include "kit/CP_Application.h"
#include "kit/CP_Cursor.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_Idler.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_Menu.h"
#include "kit/CP_MouseTracker.h"
#include "kit/CP_TextField.h"
#include "kit/CP_Types.h"
#include "measure/PolygonMeasurement.h"
#include "media/MovieClock.h"
#include "media/Resources.h"
#include "tables/OstProgressLine.h"
#include "tables/zutToolTipManager.h"
#include "tables/zut_MeasurementsTable.h"
#include "tables/zut_PatientTable.h"
#include "tables/zut_StaticEditText.h"
#include "tests/documents/grid_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_PrefsDialog.h"
#include "windows/zut_ToolPanel.h"

namespace {

// Slices of one CT series, `size` pixels a side, with three window presets: the first the
// frame's default, the second's centre far below anything the frame's values reach.
void WriteCtSeries(const testdata::TempDir& dir, int slices, uint16_t size,
                   const std::string& series = "1") {
  for (int s = 0; s < slices; ++s) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = size;
    spec.modality = "CT";
    spec.extra = {{{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.66"},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.66." + series},
                  {{0x0020, 0x0011}, series},
                  {{0x0020, 0x0013}, std::to_string(s + 1)},
                  {{0x0008, 0x0018},
                   "1.2.826.0.1.3680043.9.7433.66." + series + ".9." + std::to_string(s + 1)},
                  {{0x0028, 0x1050}, "1000\\-60000\\2000"},
                  {{0x0028, 0x1051}, "400\\1500\\800"},
                  {{0x0028, 0x1055}, "SOFT\\DEEP\\BONE"}};
    ASSERT_EQ("", testdata::WriteDicom(dir.file("ct" + std::to_string(100 + s)), spec));
  }
}

class ImageAreaTest : public testing::Test {
 protected:
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
    CP_KeyState::Reset();
    CP_KeyState::Install();
    CP_MouseTracker::SetStepPacing(0);
  }
  void TearDown() override {
    CP_KeyState::Reset();
    CP_MouseTracker::SetStepPacing(16);
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }

  zut_BrowserWin* Open(const std::string& folder) {
    const size_t before = zut_BrowserWin::OpenWindows().size();
    const dk_FileSpec spec(folder, true);
    OpenDocument(&spec, kOpenFolder);
    EXPECT_EQ(zut_BrowserWin::OpenWindows().size(), before + 1);
    return zut_BrowserWin::OpenWindows().size() == before + 1
               ? zut_BrowserWin::OpenWindows().front()
               : nullptr;
  }

  // A point of the current frame's image, in hundredths of its height and width.
  static CP_Point At(zut_FrameGrid* grid, int32_t pv, int32_t ph) {
    CP_Frame image;
    EXPECT_TRUE(
        grid->GetFrameView()->ItemImageRectInView(grid->GetFrameDoc()->GetCurrentFrame(), &image));
    return CP_Point{image.top + pv * (image.height - 1) / 100,
                    image.left + ph * (image.width - 1) / 100};
  }

  static void Post(QWidget* w, QEvent::Type type, CP_Point at, Qt::MouseButton button,
                   Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTimer::singleShot(0, w, [w, type, at, button, buttons, mods] {
      const QPointF local(at.h, at.v);
      QMouseEvent e(type, local, w->mapToGlobal(local), button, buttons, mods);
      QCoreApplication::sendEvent(w, &e);
    });
  }
  static void Send(QWidget* w, QEvent::Type type, CP_Point at, Qt::MouseButton button,
                   Qt::MouseButtons buttons) {
    const QPointF local(at.h, at.v);
    QMouseEvent e(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }
  static void Move(QWidget* w, CP_Point at) {
    Send(w, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
  }
  // A press and release on the spot; the tracker that the press starts ends with the release.
  static void Click(QWidget* w, CP_Point at) {
    Post(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    Send(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  // The second click of a double click, as the window system delivers it: press, release,
  // double click, release.
  static void DoubleClick(QWidget* w, CP_Point at) {
    Click(w, at);
    Send(w, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    Send(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents();
  }
  static void Key(QWidget* w, QEvent::Type type, Qt::Key key) {
    QKeyEvent e(type, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
};

// The items whose pictures the grid has rendered ahead (a layout of several frames keeps one
// picture per item).
int64_t RenderedItems(zut_BrowserWin* win) {
  zut_FrameGridDoc* doc = win->GetFrameGrid()->GetFrameDoc();
  int64_t n = 0;
  for (int32_t i = 1; i <= doc->GetCachedItemCount(); ++i) n += doc->IsItemPictureValid(i) ? 1 : 0;
  return n;
}

// Shows the window's sequence 2 x 2, with the layout command of its menu.
void FourFramesAView(zut_BrowserWin* win) {
  ASSERT_EQ(win->ObeyCommand(1586), 0);
  ASSERT_FALSE(win->GetFrameGrid()->GetFrameDoc()->IsOneFramePerView());
}

// ---------------------------------------------------------------------------------------------
// Cursors

TEST_F(ImageAreaTest, EachToolShowsItsCursorOverTheImage) {
  WriteCtSeries(dir_, 2, 64);
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  zut_FrameGridView* view = grid->GetFrameView();
  QWidget* w = view->GetWidget();
  DOController& controller = win->GetController();
  struct Case {
    Tool tool;
    int16_t cursor;
  } cases[] = {{Tool::Hand, 704},
               {Tool::Zoom, 702},
               {Tool::Crop, 705},
               {Tool::WindowLevel, 708},
               {Tool::BrightnessContrast, 708},
               {Tool::Select, 811},
               {Tool::Calibrate, 813},
               {Tool::Distance, 814},
               {Tool::Angle, 815},
               {Tool::Rectangle, 814},
               {Tool::Eraser, 814},
               {Tool::Ellipse, 814},
               {Tool::Polygon, 818},
               {Tool::Density, 706},
               {Tool::Comment, 821},
               {Tool::Arrow, 820}};
  for (const Case& c : cases) {
    controller.SetTool(c.tool);
    Move(w, At(grid, 50, 40));
    Move(w, At(grid, 50, 50));
    EXPECT_EQ(CP_Cursor::CurrentFor(*view), c.cursor) << "tool " << c.tool;
    // The program's own picture, with its hot spot, is what the window system shows.
    const QCursor shown = w->cursor();
    EXPECT_EQ(shown.shape(), Qt::BitmapCursor) << "tool " << c.tool;
    EXPECT_EQ(shown.pixmap().deviceIndependentSize().toSize(), QSize(32, 32)) << c.tool;
    int width = 0, height = 0, hotX = 0, hotY = 0;
    ASSERT_TRUE(CP_Cursor::GetPicture(c.cursor, 1, &width, &height, &hotX, &hotY));
    EXPECT_EQ(shown.hotSpot(), QPoint(hotX, hotY)) << "tool " << c.tool;
  }

  // The space bar held turns the drawing tools into the hand; Ctrl offers the context menu.
  controller.SetTool(Tool::Distance);
  Move(w, At(grid, 50, 50));
  Key(w, QEvent::KeyPress, Qt::Key_Space);
  EXPECT_EQ(CP_Cursor::CurrentFor(*view), 704);
  Key(w, QEvent::KeyRelease, Qt::Key_Space);
  EXPECT_EQ(CP_Cursor::CurrentFor(*view), 814);
  Key(w, QEvent::KeyPress, Qt::Key_Control);
  ASSERT_NE(view->GetContextMenu(), nullptr);
  EXPECT_EQ(CP_Cursor::CurrentFor(*view), 810);
  Key(w, QEvent::KeyRelease, Qt::Key_Control);
  EXPECT_EQ(CP_Cursor::CurrentFor(*view), 814);
  // Window and level keeps the space bar for cine: its own cursor stays.
  controller.SetTool(Tool::WindowLevel);
  CP_KeyState::Set(CP_Key::Space, true);
  Move(w, At(grid, 50, 51));
  EXPECT_EQ(CP_Cursor::CurrentFor(*view), 708);
  CP_KeyState::Set(CP_Key::Space, false);
  // Every picture exists at one and a half and at twice the density too, its hot spot as
  // much farther in.
  for (const Case& c : cases) {
    int w1 = 0, h1 = 0, x1 = 0, y1 = 0, w2 = 0, h2 = 0, x2 = 0, y2 = 0;
    ASSERT_TRUE(CP_Cursor::GetPicture(c.cursor, 1, &w1, &h1, &x1, &y1)) << c.cursor;
    ASSERT_TRUE(CP_Cursor::GetPicture(c.cursor, 2, &w2, &h2, &x2, &y2)) << c.cursor;
    EXPECT_EQ(w2, 2 * w1);
    EXPECT_EQ(h2, 2 * h1);
    EXPECT_EQ(x2, 2 * x1);
    EXPECT_EQ(y2, 2 * y1);
    ASSERT_TRUE(CP_Cursor::GetPicture(c.cursor, 1.5, &w2, &h2, &x2, &y2)) << c.cursor;
    EXPECT_EQ(w2, 48);
    EXPECT_EQ(h2, 48);
    EXPECT_NEAR(x2, 1.5 * x1, 0.5);
    EXPECT_NEAR(y2, 1.5 * y1, 0.5);
  }
}

TEST_F(ImageAreaTest, TheSelectedShapeShowsItsOwnCursorOverItsHandlesAndWhileMoved) {
  WriteCtSeries(dir_, 1, 128);
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  zut_FrameGridView* view = grid->GetFrameView();
  QWidget* w = view->GetWidget();
  win->GetController().SetTool(Tool::Rectangle);
  // A rectangle drawn with the tool stays selected.
  const CP_Point a = At(grid, 20, 20), b = At(grid, 70, 80);
  Post(w, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
  Post(w, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
  Send(w, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
  QCoreApplication::processEvents();
  dk_FrameInfo* frame = grid->CurrentFrameInfo();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->shapes.List().Count(), 1);
  ASSERT_TRUE(frame->shapes.GetShapeAt(1)->selected);
  const int32_t midV = (a.v + b.v) / 2, midH = (a.h + b.h) / 2;
  // The outline between the handles is the rectangle's body; its inside is not.
  const CP_Point edge{a.v, a.h + (midH - a.h) / 2};
  struct Case {
    CP_Point at;
    int16_t cursor;
    const char* where;
  } cases[] = {{a, 803, "top left corner"},
               {CP_Point{a.v, b.h}, 804, "top right corner"},
               {CP_Point{b.v, a.h}, 804, "bottom left corner"},
               {b, 803, "bottom right corner"},
               {CP_Point{a.v, midH}, 801, "top edge"},
               {CP_Point{midV, b.h}, 802, "right edge"},
               {edge, 800, "on its outline between the handles"},
               {CP_Point{midV, midH}, 814, "inside it"},
               {At(grid, 90, 10), 814, "away from it"}};
  for (const Case& c : cases) {
    Move(w, CP_Point{c.at.v + 1, c.at.h + 1});
    Move(w, c.at);
    EXPECT_EQ(CP_Cursor::CurrentFor(*view), c.cursor) << c.where;
  }
  // Moved by its body, the rectangle shows the moving cursor for the length of the drag.
  int16_t during = 0;
  const CP_Point moved{edge.v + 5, edge.h + 5};
  Post(w, QEvent::MouseMove, moved, Qt::NoButton, Qt::LeftButton);
  QTimer::singleShot(0, w, [&] { during = CP_Cursor::CurrentFor(*view); });
  Post(w, QEvent::MouseButtonRelease, moved, Qt::LeftButton, Qt::NoButton);
  Send(w, QEvent::MouseButtonPress, edge, Qt::LeftButton, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(during, 710);
  EXPECT_NE(CP_Cursor::CurrentFor(*view), 710);

  // Another tool ends the selection: the shape shows no cursor of its own until the select
  // tool picks it again.
  win->GetController().SetTool(Tool::Select);
  const CP_Point corner{a.v + 5, a.h + 5};
  Move(w, corner);
  EXPECT_EQ(CP_Cursor::CurrentFor(*view), 811);
  Click(w, moved);
  ASSERT_TRUE(frame->shapes.GetShapeAt(1)->selected);
  Move(w, CP_Point{corner.v + 1, corner.h});
  Move(w, corner);
  EXPECT_EQ(CP_Cursor::CurrentFor(*view), 803);
  // The line tool does not edit rectangles.
  win->GetController().SetTool(Tool::Distance);
  Move(w, CP_Point{corner.v + 1, corner.h});
  EXPECT_EQ(CP_Cursor::CurrentFor(*view), 814);
}

// ---------------------------------------------------------------------------------------------
// Shapes left half-drawn

TEST_F(ImageAreaTest, ADoubleClickFinishesThePolygonAndTheTableListsIt) {
  WriteCtSeries(dir_, 2, 64);
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  QWidget* w = grid->GetFrameView()->GetWidget();
  zut_MeasurementsTable* table = win->GetPanel()->MeasurementsTable();
  ASSERT_NE(table, nullptr);
  win->GetController().SetTool(Tool::Polygon);
  const int32_t frameBefore = grid->GetFrameDoc()->GetCurrentFrame();
  Click(w, At(grid, 20, 20));
  Click(w, At(grid, 20, 80));
  DoubleClick(w, At(grid, 80, 50));
  dk_FrameInfo* frame = grid->CurrentFrameInfo();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->shapes.List().Count(), 1);
  auto* polygon = dynamic_cast<measure::PolygonMeasurement*>(frame->shapes.GetShapeAt(1));
  ASSERT_NE(polygon, nullptr);
  EXPECT_FALSE(polygon->IsPending());
  EXPECT_EQ(polygon->points.size(), 3u);
  EXPECT_EQ(polygon->closed, 0);
  // The double click finished the polygon; it did not go to another frame.
  EXPECT_EQ(grid->GetFrameDoc()->GetCurrentFrame(), frameBefore);
  ASSERT_EQ(table->RowCount(), 1);
  EXPECT_EQ(table->ShapeAt(1), polygon);

  // Two points and a double click make no polygon: it goes.
  Click(w, At(grid, 30, 30));
  DoubleClick(w, At(grid, 35, 60));
  EXPECT_EQ(frame->shapes.List().Count(), 1);
  EXPECT_EQ(table->RowCount(), 1);
}

TEST_F(ImageAreaTest, APendingPolygonEndsWhenTheFrameOrTheToolChanges) {
  WriteCtSeries(dir_, 3, 64);
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  QWidget* w = grid->GetFrameView()->GetWidget();
  win->GetController().SetTool(Tool::Polygon);
  ASSERT_EQ(grid->GetFrameDoc()->GetCurrentFrame(), 1);
  const std::initializer_list<std::pair<int32_t, int32_t>> corners = {
      {20, 20}, {20, 80}, {80, 80}, {80, 20}};
  for (const auto& [v, h] : corners) Click(w, At(grid, v, h));
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  dk_FrameInfo* first = sequence->GetFrameInfo(1);
  ASSERT_EQ(first->shapes.List().Count(), 1);
  ASSERT_TRUE(first->shapes.GetShapeAt(1)->IsPending());
  // The next frame with the arrow key: the polygon on frame 1 ends open with its four points.
  Key(w, QEvent::KeyPress, Qt::Key_Right);
  Key(w, QEvent::KeyRelease, Qt::Key_Right);
  ASSERT_EQ(grid->GetFrameDoc()->GetCurrentFrame(), 2);
  ASSERT_EQ(first->shapes.List().Count(), 1);
  auto* polygon = dynamic_cast<measure::PolygonMeasurement*>(first->shapes.GetShapeAt(1));
  ASSERT_NE(polygon, nullptr);
  EXPECT_FALSE(polygon->IsPending());
  EXPECT_EQ(polygon->points.size(), 4u);
  EXPECT_EQ(polygon->closed, 0);

  // On frame 2, two points, then another tool: too few to stand, the polygon goes.
  Click(w, At(grid, 30, 30));
  Click(w, At(grid, 30, 70));
  dk_FrameInfo* second = sequence->GetFrameInfo(2);
  ASSERT_EQ(second->shapes.List().Count(), 1);
  win->GetController().SetTool(Tool::Rectangle);
  EXPECT_EQ(second->shapes.List().Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// The cine bar

std::string WriteClip(const std::string& path, int frames) {
  testdata::ImageSpec spec;
  spec.rows = 48;
  spec.columns = 64;
  spec.frames = static_cast<uint32_t>(frames);
  spec.modality = "XA";
  spec.windowCenter = 2048;
  spec.windowWidth = 4096;
  spec.extra = {{{0x0018, 0x1063}, "50"}, {{0x0028, 0x0009}, "(0018,1063)"}};
  return testdata::WriteDicom(path, spec);
}

TEST_F(ImageAreaTest, TheRateFieldFollowsUpWhileCinePlays) {
  ASSERT_EQ("", WriteClip(dir_.file("xa"), 20));
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  media::ManualMovieClock clock;
  grid->SetCineClock(&clock);
  win->GetController().SetTool(Tool::Hand);
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  QWidget* w = grid->GetFrameView()->GetWidget();
  Key(w, QEvent::KeyPress, Qt::Key_Space);
  Key(w, QEvent::KeyRelease, Qt::Key_Space);
  ASSERT_TRUE(grid->IsCineRunning());
  const std::string before = win->GetPanel()->RateText()->GetText();
  EXPECT_EQ(before, " 20 fps");
  // Up held while the run goes on: a step of the rate every quarter second.
  Key(w, QEvent::KeyPress, Qt::Key_Up);
  while (grid->IsCineRunning() && grid->GetCineClockMs() < 1100) {
    clock.AdvanceMilliseconds(1);
    grid->ServeCine();
  }
  Key(w, QEvent::KeyRelease, Qt::Key_Up);
  const int32_t rate = static_cast<int32_t>(sequence->GetPlaybackRate(gPrefs) + 0.5f);
  EXPECT_GT(rate, 20);
  EXPECT_EQ(win->GetPanel()->RateText()->GetText(), " " + std::to_string(rate) + " fps");
  win->StopCine(true);
}

// The cine rate edited in place: tool tips are off meanwhile. A press elsewhere in the window,
// on a pane that takes no keys, ends the edit and brings the tips back.
TEST_F(ImageAreaTest, APressOutsideTheRateFieldEndsItsEditAndBringsTipsBack) {
  ASSERT_EQ("", WriteClip(dir_.file("xa"), 20));
  zutToolTipManager tips;
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  win->Show();
  win->ActivateWindow();
  QCoreApplication::processEvents();
  if (win->IsPlaying()) win->StopCine(true);
  zut_StaticEditText* rate = win->GetPanel()->RateText();
  ASSERT_NE(rate, nullptr);
  ASSERT_TRUE(rate->IsVisible());
  Send(rate->GetWidget(), QEvent::MouseButtonPress, CP_Point{5, 5}, Qt::LeftButton, Qt::LeftButton);
  Send(rate->GetWidget(), QEvent::MouseButtonRelease, CP_Point{5, 5}, Qt::LeftButton, Qt::NoButton);
  ASSERT_TRUE(rate->IsEditing());
  EXPECT_FALSE(tips.IsEnabled());
  // A press in the field itself leaves the edit open.
  Send(rate->GetField()->GetWidget(), QEvent::MouseButtonPress, CP_Point{3, 3}, Qt::LeftButton,
       Qt::LeftButton);
  Send(rate->GetField()->GetWidget(), QEvent::MouseButtonRelease, CP_Point{3, 3}, Qt::LeftButton,
       Qt::NoButton);
  EXPECT_TRUE(rate->IsEditing());
  // The cine bar's own ground, beside its controls.
  CP_Pane* bar = win->GetPanel()->ProgressLine()->GetSuperView();
  ASSERT_NE(bar, nullptr);
  Send(bar->GetWidget(), QEvent::MouseButtonPress, CP_Point{1, 1}, Qt::LeftButton, Qt::LeftButton);
  Send(bar->GetWidget(), QEvent::MouseButtonRelease, CP_Point{1, 1}, Qt::LeftButton, Qt::NoButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(rate->IsEditing());
  EXPECT_TRUE(rate->IsVisible());
  EXPECT_TRUE(tips.IsEnabled());
}

// Auto play is one switch: the preference sets it, the cine bar's button and the Cine menu's
// item show it and change it, and it decides whether a clip plays by itself when it is shown.
// With the preferences as they come it is on; turned off, the next clip shown stays still; a
// change of the preference reaches the open window.
TEST_F(ImageAreaTest, AutoPlayIsOneSwitchForTheButtonTheMenuAndThePreference) {
  ASSERT_EQ(gPrefs->Record().autoPlayCine, 1);
  ASSERT_EQ("", WriteClip(dir_.file("xa1"), 20));
  ASSERT_EQ("", WriteClip(dir_.file("xa2"), 20));
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  win->Show();
  win->ActivateWindow();
  CP_MenuBar menus;
  ASSERT_EQ(menus.BuildFromResource(128, 0), media::noErr);
  const auto menuChecked = [&] {
    menus.UpdateEnabling(win);
    const CP_MenuItem* item = menus.FindCommandItem(cmd::AutoPlayCine);
    EXPECT_NE(item, nullptr);
    return item != nullptr && item->checked;
  };
  zut_ImageButton* button = win->GetPanel()->Button(ctl::AutoPlayButton);
  ASSERT_NE(button, nullptr);
  const auto runIdle = [&](int turns) {
    for (int k = 0; k < turns && !win->IsPlaying(); ++k) {
      QCoreApplication::processEvents();
      CP_M_Idler::RunIdlePass();
    }
  };
  const auto click = [&] {
    const CP_Frame f = button->GetLocalFrame();
    const CP_Point mid{f.height / 2, f.width / 2};
    Send(button->GetWidget(), QEvent::MouseButtonPress, mid, Qt::LeftButton, Qt::LeftButton);
    Send(button->GetWidget(), QEvent::MouseButtonRelease, mid, Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents();
  };

  // On as the preference has it: the clip shown plays by itself.
  runIdle(200);
  EXPECT_TRUE(win->IsPlaying());
  if (win->IsPlaying()) win->StopCine(true);
  EXPECT_TRUE(button->IsPushed());
  EXPECT_TRUE(menuChecked());

  // Off from the Cine menu: the button follows, and the other clip, shown next, stays still.
  (void)win->ObeyCommand(cmd::AutoPlayCine);
  EXPECT_FALSE(win->GetController().IsAutoPlay());
  EXPECT_FALSE(button->IsPushed());
  EXPECT_FALSE(menuChecked());
  dk_SequenceBase* first = win->GetController().GetCurrentSequence();
  (void)win->ObeyCommand(cmd::NextSequence);
  ASSERT_NE(win->GetController().GetCurrentSequence(), first);
  runIdle(200);
  EXPECT_FALSE(win->IsPlaying());
  if (win->IsPlaying()) win->StopCine(true);

  // On again with the button: the clip shown next plays by itself. Then the preference turned
  // off reaches the window.
  windowscreentest::RenderGrid(*win->GetFrameGrid());
  ASSERT_TRUE(button->IsEnabled());
  click();
  EXPECT_TRUE(button->IsPushed());
  EXPECT_TRUE(menuChecked());
  EXPECT_TRUE(win->GetController().IsAutoPlay());
  (void)win->ObeyCommand(cmd::PreviousSequence);
  ASSERT_EQ(win->GetController().GetCurrentSequence(), first);
  runIdle(200);
  EXPECT_TRUE(win->IsPlaying());
  if (win->IsPlaying()) win->StopCine(true);
  gPrefs->Record().autoPlayCine = 0;
  ApplyPreferenceChangesToAllWindows(0);
  EXPECT_FALSE(button->IsPushed());
  EXPECT_FALSE(menuChecked());
  EXPECT_FALSE(win->GetController().IsAutoPlay());
}

TEST_F(ImageAreaTest, TheProgressLineShowsTheBackgroundRendering) {
  WriteCtSeries(dir_, 24, 64);
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  FourFramesAView(win);
  zut_FrameGrid* grid = win->GetFrameGrid();
  OstProgressLine* line = win->GetPanel()->ProgressLine();
  ASSERT_NE(line, nullptr);
  zut_GridBaseView* view = grid->GetView();
  view->SetSliceLimits(0, 0);  // one item a pass
  // The line follows the work while the user is away: keys the tests before this one pressed
  // count as the user at work for a moment.
  while (CP_KeyState::MillisecondsSinceInput() < 300)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<int32_t> seen;
  for (int pass = 0; pass < 300 && view->FindItemToRender(3, false) != 0; ++pass) {
    view->UpdateNow();  // what the window system would have painted meanwhile
    (void)view->DoBackgroundWork();
    seen.push_back(line->GetValue());
  }
  ASSERT_EQ(view->FindItemToRender(3, false), 0);
  ASSERT_GT(seen.size(), 4u);
  // It grows while the frames are rendered, and is empty again once they all are.
  EXPECT_GT(seen[seen.size() / 2], 1);
  EXPECT_LT(seen[seen.size() / 2], 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end() - 1));
  view->UpdateNow();
  (void)view->DoBackgroundWork();
  EXPECT_EQ(line->GetValue(), 1);
  EXPECT_EQ(line->GetFilledRect().width, 0);
}

TEST_F(ImageAreaTest, TypedSelectionValuesMoveTheCrop) {
  WriteCtSeries(dir_, 1, 64);
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  zut_ToolPanel* panel = win->GetPanel();
  zut_FrameGrid* grid = win->GetFrameGrid();
  QWidget* w = grid->GetFrameView()->GetWidget();
  win->GetController().SetTool(Tool::Crop);
  // A crop drawn with the tool, then moved and sized by the values typed in the fields.
  const CP_Point a = At(grid, 10, 10), b = At(grid, 60, 70);
  Post(w, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
  Post(w, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
  Send(w, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
  QCoreApplication::processEvents();
  const media::Rect d = win->GetController().GetCurrentFrameInfo()->GetCropRect();
  ASSERT_GT(d.bottom, d.top);
  ASSERT_GT(d.right, d.left);
  const int16_t drawn[4] = {d.top, d.left, d.bottom, d.right};
  struct Case {
    int32_t field;
    const char* text;
    int16_t expected[4];  // top, left, bottom, right
  } cases[] = {{7090, "30", {drawn[0], drawn[1], drawn[2], int16_t(drawn[1] + 30)}},
               {7091, "20", {drawn[0], drawn[1], int16_t(drawn[0] + 20), int16_t(drawn[1] + 30)}},
               {7088, "4", {drawn[0], 4, int16_t(drawn[0] + 20), int16_t(drawn[1] + 30)}},
               {7089, "2", {2, 4, int16_t(drawn[0] + 20), int16_t(drawn[1] + 30)}}};
  for (const Case& c : cases) {
    CP_TextField_SingleLine* field = panel->Field(c.field);
    ASSERT_NE(field, nullptr) << c.field;
    field->SetText(c.text);
    field->EndEdit();
    const media::Rect r = win->GetController().GetCurrentFrameInfo()->GetCropRect();
    EXPECT_EQ((std::vector<int16_t>{r.top, r.left, r.bottom, r.right}),
              std::vector<int16_t>(c.expected, c.expected + 4))
        << c.field << " " << c.text;
    // The fields show the crop as it now is.
    EXPECT_EQ(panel->GetFieldText(7088), std::to_string(c.expected[1]));
    EXPECT_EQ(panel->GetFieldText(7091), std::to_string(c.expected[2] - c.expected[0]));
  }
}

// ---------------------------------------------------------------------------------------------
// The presets menu

std::vector<std::string> MenuTexts(const CP_Menu& menu) {
  std::vector<std::string> out;
  for (int i = 1; i <= menu.CountItems(); ++i) {
    const CP_MenuItem* item = menu.GetItem(i);
    out.push_back(item->separator ? "-" : item->text);
  }
  return out;
}

TEST_F(ImageAreaTest, ThePresetsMenuChecksThePresetInForce) {
  WriteCtSeries(dir_, 1, 32);
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  zut_ImageButton* presets = win->GetPanel()->PresetsButton();
  ASSERT_NE(presets, nullptr);
  // A press on the button opens its menu, filled at that moment.
  auto open = [&](int choose) {
    kit_test::ChooseFromNextPopup(choose);
    const CP_Frame f = presets->GetLocalFrame();
    const CP_Point mid{f.height / 2, f.width / 2};
    Send(presets->GetWidget(), QEvent::MouseButtonPress, mid, Qt::LeftButton, Qt::LeftButton);
    Send(presets->GetWidget(), QEvent::MouseButtonRelease, mid, Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents();
    return presets->GetPopupMenu();
  };
  gPrefs->SetLevelPresets({});
  std::shared_ptr<CP_Menu> menu = open(0);
  ASSERT_NE(menu, nullptr);

  // No user presets: no section for them.
  EXPECT_EQ(MenuTexts(*menu),
            (std::vector<std::string>{"Original 1 (SOFT)", "Original 2 (DEEP)", "Original 3 (BONE)",
                                      "-", "Make Preset...", "Edit Presets...", "-", "Adjust..."}));
  EXPECT_TRUE(menu->GetItem(1)->checked);
  EXPECT_FALSE(menu->GetItem(2)->checked);
  EXPECT_FALSE(menu->GetItem(3)->checked);
  for (int i = 1; i <= menu->CountItems(); ++i) EXPECT_EQ(menu->GetItem(i)->command, i);

  // The third preset chosen: the check mark follows, onto a user preset of the same values too;
  // a user preset beyond the frame's values cannot be applied to it.
  ASSERT_EQ(gPrefs->AddLevelPreset("Bone", 800, 2000), media::noErr);
  ASSERT_EQ(gPrefs->AddLevelPreset("Far", 400, 30000), media::noErr);
  menu = open(3);
  menu = open(0);
  EXPECT_EQ(MenuTexts(*menu),
            (std::vector<std::string>{"Original 1 (SOFT)", "Original 2 (DEEP)", "Original 3 (BONE)",
                                      "-", "Bone", "Far", "-", "Make Preset...", "Edit Presets...",
                                      "-", "Adjust..."}));
  EXPECT_FALSE(menu->GetItem(1)->checked);
  EXPECT_TRUE(menu->GetItem(3)->checked);
  EXPECT_TRUE(menu->GetItem(5)->checked);
  EXPECT_FALSE(menu->GetItem(6)->enabled);
  EXPECT_FALSE(menu->GetItem(6)->checked);
  const FrameDisplayState* d = win->GetController().GetCurrentFrameDisplayState();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowWidth, 800);
  EXPECT_EQ(d->windowCentre, 2000);
}

// ---------------------------------------------------------------------------------------------
// Scrolling one frame at a time

// In a view of one frame, the frame that a wheel turn or a click on the scroll bar brings into
// sight is the frame the window acts on: the counter reads it, a preset chosen then changes it
// and no other, and the next arrow key steps on from it. A page click moves one whole page.
TEST_F(ImageAreaTest, TheFrameAScrollShowsIsTheFrameTheWindowActsOn) {
  WriteCtSeries(dir_, 6, 32);
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  dk_SequenceBase* s = win->GetController().GetCurrentSequence();
  ASSERT_NE(s, nullptr);
  s->GetViewState()->layoutRows = s->GetViewState()->layoutColumns = 1;
  zut_FrameGrid* grid = win->GetFrameGrid();
  grid->ApplyLayout(true, true);
  win->Show();
  win->ActivateWindow();
  windowscreentest::RenderGrid(*grid);
  (void)win->ObeyCommand(cmd::FrameScope);
  ASSERT_EQ(s->GetCurrentFrame(), 1);
  zut_FrameGridView* view = grid->GetFrameView();
  QWidget* w = view->GetWidget();
  const auto settle = [&] {
    for (int k = 0; k < 3; ++k) {
      QCoreApplication::processEvents();
      CP_M_DeferredTask::RunPending();
    }
  };

  // Two notches towards the user.
  const QPointF mid(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent wheel(mid, w->mapToGlobal(mid), QPoint(), QPoint(0, -240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(w, &wheel);
  settle();
  ASSERT_EQ(view->GetFirstVisibleItem(true), 3);
  EXPECT_EQ(s->GetCurrentFrame(), 3);
  EXPECT_EQ(win->GetPanel()->GetFrameFieldText(), "3 of 6");

  // The third preset (800 wide at 2000) on the frame in sight only.
  zut_ImageButton* presets = win->GetPanel()->PresetsButton();
  ASSERT_NE(presets, nullptr);
  kit_test::ChooseFromNextPopup(3);
  const CP_Frame f = presets->GetLocalFrame();
  const CP_Point centre{f.height / 2, f.width / 2};
  Send(presets->GetWidget(), QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
  Send(presets->GetWidget(), QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
  settle();
  EXPECT_EQ(s->GetFrameInfo(3)->display.windowWidth, 800);
  EXPECT_EQ(s->GetFrameInfo(3)->display.windowCentre, 2000);
  for (int32_t other : {1, 2, 4}) {
    SCOPED_TRACE(other);
    EXPECT_NE(s->GetFrameInfo(other)->display.windowWidth, 800);
  }

  // A page click below the scroll bar's thumb: one frame on, and that one is current.
  QScrollBar* bar = nullptr;
  for (QScrollBar* b : w->parentWidget()->findChildren<QScrollBar*>())
    if (b->orientation() == Qt::Vertical && b->isVisible()) bar = b;
  ASSERT_NE(bar, nullptr);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  settle();
  EXPECT_EQ(view->GetFirstVisibleItem(true), 4);
  EXPECT_EQ(s->GetCurrentFrame(), 4);
  EXPECT_EQ(win->GetPanel()->GetFrameFieldText(), "4 of 6");

  // The arrow key goes on from the frame shown.
  view->TakeKeyboard();
  kit_test::SendKey(w, Qt::Key_Right);
  settle();
  EXPECT_EQ(s->GetCurrentFrame(), 5);
  EXPECT_EQ(view->GetFirstVisibleItem(true), 5);
}

// The wheel turns the frames of the window under the pointer, active or not: a window behind
// the one the user works in follows its wheel as the front one does. Its counter reads the frame
// it shows, and once it is brought forward the arrow key steps on from that frame.
TEST_F(ImageAreaTest, AWheelTurnOverAWindowBehindMakesTheFrameItShowsCurrent) {
  WriteCtSeries(dir_, 6, 32);
  testdata::TempDir otherDir;
  WriteCtSeries(otherDir, 3, 32, "2");
  zut_BrowserWin* behind = Open(dir_.path());
  ASSERT_NE(behind, nullptr);
  dk_SequenceBase* s = behind->GetController().GetCurrentSequence();
  ASSERT_NE(s, nullptr);
  s->GetViewState()->layoutRows = s->GetViewState()->layoutColumns = 1;
  zut_FrameGrid* grid = behind->GetFrameGrid();
  grid->ApplyLayout(true, true);
  behind->Show();
  behind->ActivateWindow();
  windowscreentest::RenderGrid(*grid);
  (void)behind->ObeyCommand(cmd::FrameScope);
  ASSERT_EQ(s->GetCurrentFrame(), 1);

  // A second window comes to the front; the first one goes behind it, inactive.
  zut_BrowserWin* front = Open(otherDir.path());
  ASSERT_NE(front, nullptr);
  behind->DeactivateWindow();
  front->Show();
  front->ActivateWindow();
  zut_FrameGridView* view = grid->GetFrameView();
  ASSERT_FALSE(view->IsActive());
  const auto settle = [&] {
    for (int k = 0; k < 3; ++k) {
      QCoreApplication::processEvents();
      CP_M_DeferredTask::RunPending();
    }
  };

  // Two notches towards the user over the window behind.
  QWidget* w = view->GetWidget();
  const QPointF mid(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent wheel(mid, w->mapToGlobal(mid), QPoint(), QPoint(0, -240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(w, &wheel);
  settle();
  ASSERT_EQ(view->GetFirstVisibleItem(true), 3);
  EXPECT_EQ(s->GetCurrentFrame(), 3);
  EXPECT_EQ(behind->GetPanel()->GetFrameFieldText(), "3 of 6");
  // The window in front keeps the keyboard and the commands.
  EXPECT_FALSE(view->IsActive());

  // Brought forward, the window steps on from the frame the wheel showed.
  front->DeactivateWindow();
  behind->ActivateWindow();
  view->TakeKeyboard();
  kit_test::SendKey(w, Qt::Key_Right);
  settle();
  EXPECT_EQ(s->GetCurrentFrame(), 4);
  EXPECT_EQ(view->GetFirstVisibleItem(true), 4);
  EXPECT_EQ(behind->GetPanel()->GetFrameFieldText(), "4 of 6");
}

// ---------------------------------------------------------------------------------------------
// Captions

// The thumbnail strip's captions are labels drawn over images: centred under the picture, and a
// caption too long for its cell ends with three dots rather than being cut off inside a letter.
TEST_F(ImageAreaTest, StripCaptionsAreCentredAndEndWithDotsWhenTooLong) {
  const struct {
    const char* series;
    const char* description;
  } series[] = {{"1", "AX"},
                {"2", "THORAX ABDOMEN PELVIS WITH CONTRAST, ARTERIAL AND PORTAL VENOUS PHASES"}};
  for (const auto& s : series) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 32;
    spec.modality = "CT";
    spec.windowCenter = 1000;
    spec.windowWidth = 400;
    spec.extra = {{{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.67"},
                  {{0x0020, 0x000E}, std::string("1.2.826.0.1.3680043.9.7433.67.") + s.series},
                  {{0x0020, 0x0011}, s.series},
                  {{0x0020, 0x0013}, "1"},
                  {{0x0008, 0x103E}, s.description}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file(std::string("ct") + s.series), spec));
  }
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  zut_IndexGrid* strip = win->GetIndexStrip();
  ASSERT_NE(strip, nullptr);
  zut_GridBaseView* view = strip->GetView();
  view->SetSliceLimits(10000, 10000);
  for (int pass = 0;
       pass < 50 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0); ++pass)
    view->DoBackgroundWork();
  view->Refresh();
  media::GWorldPtr world = view->GetPixelWorld();
  ASSERT_EQ(strip->GetIndexDoc()->GetItemCount(), 2);
  for (int32_t item = 1; item <= 2; ++item) {
    SCOPED_TRACE(strip->GetIndexDoc()->GetItemCaption(item));
    CP_Frame cell;
    ASSERT_TRUE(view->ItemCellRectInPort(item, &cell));
    // The caption's ink: the bright pixels of the strip's rows under the picture.
    const int32_t top = cell.Bottom() - 2 - kIndexCaptionHeight, bottom = cell.Bottom() - 2;
    int32_t minH = INT32_MAX, maxH = -1, minV = INT32_MAX, maxV = -1;
    const auto bright = [&](int32_t h, int32_t v) {
      const media::RGBColor p = grid_test::PixelAt(world, h, v);
      return (p.red >> 8) > 0x60 && (p.green >> 8) > 0x60 && (p.blue >> 8) > 0x60;
    };
    for (int32_t v = top; v < bottom; ++v) {
      for (int32_t h = cell.left + 3; h < cell.Right() - 3; ++h) {
        if (!bright(h, v)) continue;
        minH = std::min(minH, h), maxH = std::max(maxH, h);
        minV = std::min(minV, v), maxV = std::max(maxV, v);
      }
    }
    ASSERT_GE(maxH, 0) << "no caption drawn";
    EXPECT_LE(std::abs((minH + maxH) - (cell.left + cell.Right())), 5)
        << "ink from " << minH << " to " << maxH << " in a cell from " << cell.left << " to "
        << cell.Right();
    if (item == 2) {
      // The last few columns of ink are the dots: a thin row low on the line, nothing of a
      // letter's height.
      int32_t dotsTop = INT32_MAX, dotsBottom = -1;
      for (int32_t h = maxH - 4; h <= maxH; ++h) {
        for (int32_t v = minV; v <= maxV; ++v) {
          if (!bright(h, v)) continue;
          dotsTop = std::min(dotsTop, v);
          dotsBottom = std::max(dotsBottom, v);
        }
      }
      EXPECT_LE(dotsBottom - dotsTop, 2) << "ink from row " << dotsTop << " to " << dotsBottom;
      EXPECT_GE(dotsTop, (minV + maxV) / 2) << "the text's rows are " << minV << " to " << maxV;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Windows in the background

TEST_F(ImageAreaTest, AWindowBehindAnotherRendersNothingUntilItComesToTheFront) {
  testdata::TempDir other;
  WriteCtSeries(dir_, 30, 64, "1");
  WriteCtSeries(other, 2, 64, "2");
  zut_BrowserWin* behind = Open(dir_.path());
  ASSERT_NE(behind, nullptr);
  behind->Show();
  behind->ActivateWindow();
  FourFramesAView(behind);
  zut_GridBaseView* view = behind->GetFrameGrid()->GetView();
  ASSERT_NE(gIdleManager, nullptr);
  ASSERT_TRUE(gIdleManager->IsListed(&view->GetIdler()));
  EXPECT_EQ(view->GetIdler().GetOwnerWindow(), behind);

  zut_BrowserWin* front = Open(other.path());
  ASSERT_NE(front, nullptr);
  front->Show();
  front->ActivateWindow();
  EXPECT_TRUE(behind->IsInBackground());
  EXPECT_FALSE(front->IsInBackground());
  EXPECT_TRUE(view->GetIdler().IsSuspended());
  const int64_t cached = RenderedItems(behind);
  const int64_t passes = view->GetBackgroundPassCount();
  ASSERT_LT(cached, 30);
  for (int k = 0; k < 300; ++k) {
    QCoreApplication::processEvents();
    CP_M_Idler::RunIdlePass();
  }
  EXPECT_EQ(RenderedItems(behind), cached);
  EXPECT_EQ(view->GetBackgroundPassCount(), passes);

  // In front again, it renders on.
  behind->ActivateWindow();
  EXPECT_FALSE(behind->IsInBackground());
  EXPECT_TRUE(front->IsInBackground());
  EXPECT_FALSE(view->GetIdler().IsSuspended());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (RenderedItems(behind) < 30 && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    CP_M_Idler::RunIdlePass();
  }
  EXPECT_EQ(RenderedItems(behind), 30);
  EXPECT_GT(view->GetBackgroundPassCount(), passes);
}

TEST_F(ImageAreaTest, ACineBehindAnotherWindowHoldsAndGoesOnInFront) {
  ASSERT_EQ("", WriteClip(dir_.file("xa"), 20));
  testdata::TempDir other;
  WriteCtSeries(other, 1, 32, "2");
  zut_BrowserWin* player = Open(dir_.path());
  ASSERT_NE(player, nullptr);
  player->ActivateWindow();
  zut_FrameGrid* grid = player->GetFrameGrid();
  media::ManualMovieClock clock;
  grid->SetCineClock(&clock);
  player->GetController().SetTool(Tool::Hand);
  ASSERT_TRUE(player->HandleKeyPress(kit_key::Space, 0));
  ASSERT_TRUE(grid->IsCineRunning());
  dk_SequenceBase* sequence = player->GetController().GetCurrentSequence();
  for (int ms = 0; ms < 175; ++ms) {
    clock.AdvanceMilliseconds(1);
    grid->ServeCine();
  }
  const int32_t frame = sequence->GetCurrentFrame();
  EXPECT_EQ(frame, 4);

  zut_BrowserWin* front = Open(other.path());
  ASSERT_NE(front, nullptr);
  front->ActivateWindow();
  EXPECT_TRUE(grid->IsCinePaused());
  for (int ms = 0; ms < 500; ++ms) {
    clock.AdvanceMilliseconds(1);
    grid->ServeCine();
  }
  EXPECT_EQ(sequence->GetCurrentFrame(), frame);
  EXPECT_TRUE(grid->IsCineRunning());

  player->ActivateWindow();
  EXPECT_FALSE(grid->IsCinePaused());
  for (int ms = 0; ms < 100; ++ms) {
    clock.AdvanceMilliseconds(1);
    grid->ServeCine();
  }
  // It goes on from where it held, not from where the time spent behind would have taken it.
  EXPECT_EQ(sequence->GetCurrentFrame(), frame + 2);
  player->StopCine(true);
}

TEST_F(ImageAreaTest, AnIdleWindowRestsOnceItsWorkIsDone) {
  WriteCtSeries(dir_, 40, 32);
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  win->Show();
  win->ActivateWindow();
  FourFramesAView(win);
  zut_GridBaseView* view = win->GetFrameGrid()->GetView();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The grid's work and the thumbnail strip's: both rest once done.
  while (gIdleManager->IsIdling() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    CP_M_Idler::RunIdlePass();
  }
  ASSERT_TRUE(view->IsIdleWorkResting());
  ASSERT_FALSE(gIdleManager->IsIdling());
  EXPECT_EQ(RenderedItems(win), 40);
  // Nothing left to do: no pass reads the items again, and the program asks for no wake turns.
  const int64_t passes = view->GetBackgroundPassCount();
  for (int k = 0; k < 500; ++k) {
    QCoreApplication::processEvents();
    CP_M_Idler::RunIdlePass();
  }
  EXPECT_EQ(view->GetBackgroundPassCount(), passes);
  EXPECT_FALSE(gIdleManager->IsIdling());
  // A change gives it work again: the frames' pictures forgotten are rendered anew, then it
  // rests again.
  win->GetFrameGrid()->RefreshAllItems();
  EXPECT_FALSE(view->IsIdleWorkResting());
  EXPECT_TRUE(gIdleManager->IsIdling());
}

// ---------------------------------------------------------------------------------------------
// Tables while cine plays

TEST_F(ImageAreaTest, TheTablesOfferNoContextMenuWhileCinePlays) {
  ASSERT_EQ("", WriteClip(dir_.file("xa"), 20));
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  media::ManualMovieClock clock;
  grid->SetCineClock(&clock);
  win->GetController().SetTool(Tool::Hand);
  zut_PatientTable* table = win->GetPatientTable();
  ASSERT_NE(table->GetContextMenu(), nullptr);
  auto menuOffered = [&] {
    bool seen = false;
    QTimer::singleShot(30, [&seen] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        seen = true;
        menu->close();
      }
    });
    table->HandleContextClick(CP_Point{5, 20});
    QCoreApplication::processEvents();
    return seen;
  };
  EXPECT_TRUE(menuOffered());
  ASSERT_TRUE(win->HandleKeyPress(kit_key::Space, 0));
  ASSERT_TRUE(win->IsPlaying());
  EXPECT_FALSE(menuOffered());
  win->StopCine(true);
  EXPECT_TRUE(menuOffered());
}

}  // namespace
