// Keys as a new user meets them in a browser window: the frame grid has the keyboard as soon as
// the window opens; Space plays and stops cine with every tool (a held Space stays the
// measuring tools' temporary hand); Up and Down step through the file list; the zoom field
// shows the frame's zoom again when the user comes back from another window; the grid has the
// keyboard again once a long operation's progress dialog has gone.

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QKeySequence>
#include <QtWidgets/QApplication>
#include <memory>
#include <string>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_GridBaseView.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PaintState.h"
#include "kit/CP_TreeTable.h"
#include "media/Resources.h"
#include "tables/zut_FileTable.h"
#include "tables/zut_ProgressDlog.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/disc_slices.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ToolPanel.h"

namespace {

constexpr int kSize = 32;
constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.74";

class WindowKeysTest : public testing::Test {
 protected:
  // The whole folder is read at opening, as a small one is.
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
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }
  // MR slices of one series (six unless told) in a folder of their own.
  std::string WriteSeries(testdata::TempDir& dir, const std::string& series, int slices = 6) {
    for (int s = 0; s < slices; ++s) {
      testdata::ImageSpec spec;
      spec.rows = spec.columns = kSize;
      spec.modality = "MR";
      spec.windowCenter = 2048;
      spec.windowWidth = 4096;
      spec.samples = testdata::DiscSliceSamples(s, kSize);
      spec.extra = {{{0x0020, 0x000D}, kStudy},
                    {{0x0020, 0x000E}, std::string(kStudy) + "." + series},
                    {{0x0020, 0x0011}, series},
                    {{0x0020, 0x0013}, std::to_string(s + 1)}};
      EXPECT_EQ("", testdata::WriteDicom(dir.file("mr" + std::to_string(100 + s)), spec));
    }
    return dir.path();
  }
  zut_BrowserWin* Open(const std::string& folder) {
    const size_t before = windows_->Count();
    const dk_FileSpec spec(folder, true);
    OpenDocument(&spec, kOpenFolder);
    EXPECT_EQ(windows_->Count(), before + 1);
    return windows_->Count() == before + 1 ? zut_BrowserWin::OpenWindows().back() : nullptr;
  }
  // The window on screen and active, as the window system leaves a new window.
  static void Activate(zut_BrowserWin* win) {
    QWidget* top = win->GetWidget();
    top->show();
    QApplication::setActiveWindow(top);
    QApplication::processEvents();
  }
  // A key as the window system delivers it to `to` (the widget with the keyboard).
  static void Key(QWidget* to, Qt::Key key, const QString& text = QString()) {
    kit_test::SendKey(to, key, text);
    QApplication::processEvents();
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
};

TEST_F(WindowKeysTest, TheGridHasTheKeyboardWhenTheWindowOpens) {
  // Shown as the program shows a new window.
  windows_ = std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, true);
  zut_AppServices::Get().browserWindows = windows_;
  zut_BrowserWin* win = Open(WriteSeries(dir_, "1"));
  ASSERT_NE(win, nullptr);
  dk_SequenceBase* s = win->GetController().GetCurrentSequence();
  ASSERT_NE(s, nullptr);
  s->GetViewState()->layoutRows = s->GetViewState()->layoutColumns = 1;
  win->GetFrameGrid()->ApplyLayout(true, true);
  Activate(win);
  // The measurements column from the start, as the measuring tools show it: the grid keeps
  // one size through the tool changes below.
  if (!win->GetController().IsMeasurementsPaneShown())
    (void)win->ObeyCommand(cmd::ToggleMeasurementsPane);
  windowscreentest::RenderGrid(*win->GetFrameGrid());
  QWidget* grid = win->GetFrameGrid()->GetFrameView()->GetWidget();
  ASSERT_EQ(QApplication::focusWidget(), grid);
  const int32_t first = s->GetCurrentFrame();
  Key(grid, Qt::Key_Right);
  EXPECT_EQ(s->GetCurrentFrame(), first + 1);
}

// A long operation's progress dialog stands in front of the window while it shows, the window
// inactive behind it; once the dialog goes, the window is active again and its grid has the
// keyboard back, so the arrow keys step on without a click.
TEST_F(WindowKeysTest, AfterALongOperationTheGridHasTheKeyboardAgain) {
  windows_ = std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, true);
  zut_AppServices::Get().browserWindows = windows_;
  zut_BrowserWin* win = Open(WriteSeries(dir_, "1"));
  ASSERT_NE(win, nullptr);
  dk_SequenceBase* s = win->GetController().GetCurrentSequence();
  ASSERT_NE(s, nullptr);
  s->GetViewState()->layoutRows = s->GetViewState()->layoutColumns = 1;
  win->GetFrameGrid()->ApplyLayout(true, true);
  Activate(win);
  windowscreentest::RenderGrid(*win->GetFrameGrid());
  QWidget* grid = win->GetFrameGrid()->GetFrameView()->GetWidget();
  ASSERT_EQ(QApplication::focusWidget(), grid);
  {
    zut_ProgressScope progress(zut_ProgressScope::kSingle, "Working", 0, 10);
    ASSERT_TRUE(progress.Created());
    EXPECT_TRUE(ProgressSetValue("first step", 1));
    QApplication::processEvents();
    ASSERT_TRUE(progress.Get()->GetDialog()->IsVisible());
    EXPECT_FALSE(win->GetRootPane()->IsActive());
  }
  QApplication::processEvents();
  EXPECT_TRUE(win->GetRootPane()->IsActive());
  EXPECT_EQ(QApplication::focusWidget(), grid);
  const int32_t before = s->GetCurrentFrame();
  Key(grid, Qt::Key_Right);
  EXPECT_EQ(s->GetCurrentFrame(), before + 1);
}

TEST_F(WindowKeysTest, SpacePlaysAndStopsCineWhateverTheTool) {
  zut_BrowserWin* win = Open(WriteSeries(dir_, "1"));
  ASSERT_NE(win, nullptr);
  dk_SequenceBase* s = win->GetController().GetCurrentSequence();
  ASSERT_NE(s, nullptr);
  s->GetViewState()->layoutRows = s->GetViewState()->layoutColumns = 1;
  win->GetFrameGrid()->ApplyLayout(true, true);
  Activate(win);
  windowscreentest::RenderGrid(*win->GetFrameGrid());
  QWidget* grid = win->GetFrameGrid()->GetFrameView()->GetWidget();
  for (Tool tool : {Tool::WindowLevel, Tool::Distance, Tool::Rectangle}) {
    SCOPED_TRACE(tool);
    win->GetController().SetTool(tool);
    zut_GridBaseView* view = win->GetFrameGrid()->GetView();
    for (int pass = 0; pass < 400 && !win->CanPlayCineNow(); ++pass) {
      view->SetSliceLimits(10000, 10000);
      view->DoBackgroundWork();
      QApplication::processEvents();
    }
    // Space does what the Cine menu's Play offers: nothing more where cine cannot run now.
    const bool canPlay = win->CanPlayCineNow();
    ASSERT_FALSE(win->IsPlaying());
    Key(grid, Qt::Key_Space, " ");
    EXPECT_EQ(win->IsPlaying(), canPlay);
    Key(grid, Qt::Key_Space, " ");
    EXPECT_FALSE(win->IsPlaying());
    if (tool == Tool::WindowLevel) EXPECT_TRUE(canPlay);
  }
  // Held with a measuring tool, Space is the hand: a press of the mouse meanwhile plays nothing.
  win->GetController().SetTool(Tool::Distance);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QCoreApplication::sendEvent(grid, &down);
  CP_Frame image;
  ASSERT_TRUE(
      win->GetFrameGrid()->GetFrameView()->ItemImageRectInView(s->GetCurrentFrame(), &image));
  const QPoint at(image.left + image.width / 2, image.top + image.height / 2);
  kit_test::PostMouse(grid, QEvent::MouseButtonRelease, at + QPoint(10, 0), Qt::LeftButton,
                      Qt::NoButton);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(grid->mapToGlobal(at)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(grid, &press);
  QApplication::processEvents();
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
  QCoreApplication::sendEvent(grid, &up);
  QApplication::processEvents();
  EXPECT_FALSE(win->IsPlaying());
  if (win->IsPlaying()) (void)win->ObeyCommand(cmd::Stop);
}

// A cine that starts pins the window's size and one that stops frees it again (the window hidden
// and shown again by the window system meanwhile): the window stays the active one throughout,
// and its grid has the keyboard back once the cine stops, so that the arrow keys step on and the
// cine can be played again at once.
TEST_F(WindowKeysTest, ACineThatStartsAndStopsLeavesTheWindowActiveWithItsKeyboard) {
  // Shown as the program shows a new window.
  windows_ = std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, true);
  zut_AppServices::Get().browserWindows = windows_;
  zut_BrowserWin* win = Open(WriteSeries(dir_, "1"));
  ASSERT_NE(win, nullptr);
  dk_SequenceBase* s = win->GetController().GetCurrentSequence();
  ASSERT_NE(s, nullptr);
  s->GetViewState()->layoutRows = s->GetViewState()->layoutColumns = 1;
  win->GetFrameGrid()->ApplyLayout(true, true);
  Activate(win);
  windowscreentest::RenderGrid(*win->GetFrameGrid());
  QWidget* grid = win->GetFrameGrid()->GetFrameView()->GetWidget();
  zut_GridBaseView* view = win->GetFrameGrid()->GetView();
  for (int pass = 0; pass < 400 && !win->CanPlayCineNow(); ++pass) {
    view->SetSliceLimits(10000, 10000);
    view->DoBackgroundWork();
    QApplication::processEvents();
  }
  ASSERT_TRUE(win->CanPlayCineNow());
  ASSERT_EQ(QApplication::focusWidget(), grid);

  Key(grid, Qt::Key_Space, " ");
  ASSERT_TRUE(win->IsPlaying());
  EXPECT_TRUE(win->GetRootPane()->IsActive());
  ASSERT_EQ(QApplication::activeWindow(), win->GetWidget());

  // The next Space goes where the window system sends keys: the widget with the keyboard, or
  // the active window when none has it (the grid is disabled while it plays).
  QWidget* keys = QApplication::focusWidget();
  Key(keys != nullptr ? keys : QApplication::activeWindow(), Qt::Key_Space, " ");
  ASSERT_FALSE(win->IsPlaying());
  EXPECT_TRUE(win->GetRootPane()->IsActive());
  EXPECT_EQ(QApplication::activeWindow(), win->GetWidget());
  EXPECT_EQ(QApplication::focusWidget(), grid);
  // The cine can be played again, and the arrow keys step through the frames.
  EXPECT_TRUE(win->CanPlayCineNow());
  const int32_t before = s->GetCurrentFrame();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  Key(QApplication::focusWidget(), before < s->GetFrameCount() ? Qt::Key_Right : Qt::Key_Left);
  EXPECT_NE(s->GetCurrentFrame(), before);
}

// Page Up, Page Down, Home and End on the frames of a 30-slice series. One frame at a time
// they show the previous, the next, the first and the last frame (nothing before the first or
// after the last); in a grid of 3 x 3 they scroll a screenful up or down, to the top and to the
// end, the current frame staying the one the window acts on.
TEST_F(WindowKeysTest, HomeEndAndThePageKeysInOneByOneAndThreeByThree) {
  zut_BrowserWin* win = Open(WriteSeries(dir_, "1", 30));
  ASSERT_NE(win, nullptr);
  Activate(win);
  DOController& c = win->GetController();
  dk_SequenceBase* s = c.GetCurrentSequence();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->GetFrameCount(), 30);
  zut_FrameGrid* frames = win->GetFrameGrid();
  zut_GridBaseView* view = frames->GetView();
  QWidget* grid = view->GetWidget();
  const auto layout = [&](int16_t side) {
    s->GetViewState()->layoutRows = s->GetViewState()->layoutColumns = side;
    frames->ApplyLayout(true, true);
    windowscreentest::RenderGrid(*frames);
  };

  layout(1);
  c.GoToFrame(5);
  windowscreentest::RenderGrid(*frames);
  ASSERT_EQ(s->GetCurrentFrame(), 5);
  const struct {
    Qt::Key key;
    int32_t frame;
  } single[] = {{Qt::Key_PageDown, 6}, {Qt::Key_PageUp, 5}, {Qt::Key_Home, 1},
                {Qt::Key_PageUp, 1},   {Qt::Key_End, 30},   {Qt::Key_PageDown, 30},
                {Qt::Key_PageUp, 29},  {Qt::Key_Home, 1},   {Qt::Key_Home, 1}};
  for (const auto& step : single) {
    SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
    Key(grid, step.key);
    windowscreentest::RenderGrid(*frames);
    EXPECT_EQ(s->GetCurrentFrame(), step.frame);
    EXPECT_EQ(frames->GetFrameDoc()->GetCurrentFrame(), step.frame);
    EXPECT_TRUE(view->IsItemVisible(step.frame, false));
  }

  layout(3);
  c.GoToFrame(4);
  Key(grid, Qt::Key_Home);
  windowscreentest::RenderGrid(*frames);
  ASSERT_EQ(view->GetFirstVisibleItem(false), 1);
  const struct {
    Qt::Key key;
    int32_t firstShown;  // 0: the last row
  } grids[] = {{Qt::Key_PageDown, 10}, {Qt::Key_PageDown, 19}, {Qt::Key_PageUp, 10},
               {Qt::Key_End, 0},       {Qt::Key_Home, 1},      {Qt::Key_PageUp, 1}};
  for (const auto& step : grids) {
    SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
    Key(grid, step.key);
    windowscreentest::RenderGrid(*frames);
    if (step.firstShown > 0) {
      EXPECT_EQ(view->GetFirstVisibleItem(false), step.firstShown);
    } else {
      EXPECT_GT(view->GetFirstVisibleItem(false), 10);
      EXPECT_TRUE(view->IsItemVisible(30, false));
    }
    EXPECT_EQ(s->GetCurrentFrame(), 4);
  }
}

TEST_F(WindowKeysTest, UpAndDownStepThroughTheFileList) {
  zut_BrowserWin* win = Open(WriteSeries(dir_, "1"));
  ASSERT_NE(win, nullptr);
  Activate(win);
  (void)win->ObeyCommand(cmd::FilesView);
  DOController& c = win->GetController();
  ASSERT_EQ(c.GetViewMode(), kViewFiles);
  zut_FileTable* files = win->GetFileTable();
  ASSERT_NE(files, nullptr);
  dk_SequenceBase* first = c.GetCurrentSequence();
  ASSERT_NE(first, nullptr);
  QWidget* list = files->GetWidget();
  Key(list, Qt::Key_Down);
  dk_SequenceBase* second = c.GetCurrentSequence();
  EXPECT_NE(second, first);
  Key(list, Qt::Key_Down);
  EXPECT_NE(c.GetCurrentSequence(), second);
  EXPECT_NE(c.GetCurrentSequence(), first);
  Key(list, Qt::Key_Up);
  EXPECT_EQ(c.GetCurrentSequence(), second);
  Key(list, Qt::Key_Up);
  EXPECT_EQ(c.GetCurrentSequence(), first);
}

TEST_F(WindowKeysTest, TheZoomFieldComesBackWithTheWindow) {
  testdata::TempDir other;
  zut_BrowserWin* one = Open(WriteSeries(dir_, "1"));
  ASSERT_NE(one, nullptr);
  Activate(one);
  windowscreentest::RenderGrid(*one->GetFrameGrid());
  const std::string zoom = one->GetPanel()->GetZoomFieldText();
  ASSERT_FALSE(zoom.empty());
  zut_BrowserWin* two = Open(WriteSeries(other, "2"));
  ASSERT_NE(two, nullptr);
  Activate(two);
  windowscreentest::RenderGrid(*two->GetFrameGrid());
  Activate(one);
  EXPECT_EQ(one->GetPanel()->GetZoomFieldText(), zoom);
}

// One window per frame: the panel shows the window the current frame is drawn with from the
// start, and the first drag on a frame that is not the current one acts on that frame.
TEST_F(WindowKeysTest, TheFirstDragActsOnTheFrameUnderItAndThePanelShowsItsWindow) {
  for (int s = 0; s < 4; ++s) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = kSize;
    spec.modality = "MR";
    spec.windowCenter = 900 + 50 * s;
    spec.windowWidth = 500 + 100 * s;
    spec.samples = testdata::DiscSliceSamples(s, kSize);
    spec.extra = {{{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, std::string(kStudy) + ".9"},
                  {{0x0020, 0x0011}, "9"},
                  {{0x0020, 0x0013}, std::to_string(s + 1)}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file("mr" + std::to_string(100 + s)), spec));
  }
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  DOController& c = win->GetController();
  dk_SequenceBase* s = c.GetCurrentSequence();
  ASSERT_NE(s, nullptr);
  s->GetViewState()->layoutRows = s->GetViewState()->layoutColumns = 2;
  zut_FrameGrid* grid = win->GetFrameGrid();
  grid->ApplyLayout(true, true);
  Activate(win);
  windowscreentest::RenderGrid(*grid);
  auto width = [&](int32_t n) { return s->GetFrameInfo(n)->display.windowWidth; };
  const int32_t current = s->GetCurrentFrame();
  EXPECT_EQ(win->GetPanel()->GetColourValueText(0),
            std::to_string(static_cast<int>(width(current))));
  c.SetScopeMode(kScopeCurrentFrame);
  c.SetTool(Tool::WindowLevel);
  const int32_t target = current == 3 ? 2 : 3;
  const float before[5] = {0, width(1), width(2), width(3), width(4)};
  CP_Frame image;
  ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(target, &image));
  const QPoint from(image.left + image.width / 2, image.top + image.height / 2);
  QWidget* w = grid->GetFrameView()->GetWidget();
  kit_test::PostMouse(w, QEvent::MouseMove, from + QPoint(30, 0));
  kit_test::PostMouse(w, QEvent::MouseMove, from + QPoint(60, 0));
  kit_test::PostMouse(w, QEvent::MouseButtonRelease, from + QPoint(60, 0), Qt::LeftButton,
                      Qt::NoButton);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(w->mapToGlobal(from)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QApplication::processEvents();
  windowscreentest::RenderGrid(*grid);
  EXPECT_EQ(s->GetCurrentFrame(), target);
  EXPECT_GT(width(target), before[target]) << "the drag on the frame under it was ignored";
  for (int32_t n = 1; n <= 4; ++n)
    if (n != target) EXPECT_EQ(width(n), before[n]) << "frame " << n;
  EXPECT_EQ(win->GetPanel()->GetColourValueText(0),
            std::to_string(static_cast<int>(width(target))));
}

// Fit in Window enlarges a small image only when the preference allows it.
TEST_F(WindowKeysTest, FitInWindowEnlargesOnlyWhereThePreferenceAllows) {
  zut_BrowserWin* win = Open(WriteSeries(dir_, "1"));
  ASSERT_NE(win, nullptr);
  dk_SequenceBase* s = win->GetController().GetCurrentSequence();
  ASSERT_NE(s, nullptr);
  s->GetViewState()->layoutRows = s->GetViewState()->layoutColumns = 1;
  win->GetFrameGrid()->ApplyLayout(true, true);
  (void)win->ObeyCommand(cmd::FitInWindow);
  windowscreentest::RenderGrid(*win->GetFrameGrid());
  FrameDisplayState& d = s->GetFrameInfo(s->GetCurrentFrame())->display;
  ASSERT_EQ(d.fitToWindow, 1);
  EXPECT_EQ(d.zoom, kFixedOne);  // a 32-pixel image in a large cell stays at 100 %
  gPrefs->Record().fitMayMagnify = 1;
  win->GetController().ApplyPreferenceChanges(4);
  windowscreentest::RenderGrid(*win->GetFrameGrid());
  EXPECT_GT(d.zoom, 4 * kFixedOne);
}

}  // namespace

namespace {

// Stepping a row at a time moves the cells already drawn and draws the row that comes into
// view: after every step the grid shows what drawing it whole shows, the ring on the current
// frame alone, and the step is on the screen before its key's handling ends.
TEST_F(WindowKeysTest, RowStepsShowTheGridAsAWholeRedrawOfItWould) {
  for (int s = 0; s < 40; ++s) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = kSize;
    spec.modality = "CT";
    spec.windowCenter = 2048;
    spec.windowWidth = 4096;
    // No two slices alike: a cell drawn at another's place shows.
    for (int i = 0; i < kSize * kSize; ++i) spec.samples.push_back((s * 131 + i * 7) % 4096);
    spec.extra = {{{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, std::string(kStudy) + ".9"},
                  {{0x0020, 0x0011}, "9"},
                  {{0x0020, 0x0013}, std::to_string(s + 1)}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file("ct" + std::to_string(100 + s)), spec));
  }
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  dk_SequenceBase* s = win->GetController().GetCurrentSequence();
  ASSERT_NE(s, nullptr);
  s->GetViewState()->layoutRows = s->GetViewState()->layoutColumns = 3;
  win->GetFrameGrid()->ApplyLayout(true, true);
  Activate(win);
  zut_FrameGrid& frameGrid = *win->GetFrameGrid();
  windowscreentest::RenderGrid(frameGrid);
  zut_GridBaseView* view = frameGrid.GetView();
  QWidget* grid = view->GetWidget();
  // As a click in the grid leaves it.
  view->TakeKeyboard();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), grid);
  ASSERT_GT(view->GetMaxScrollV(), 0);
  const auto shown = [&] {
    QElapsedTimer clock;
    clock.start();
    while (CP_IsShowPending(*view) && clock.elapsed() < 5000)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    return grid->grab().toImage().convertToFormat(QImage::Format_RGB32);
  };
  int scrolls = 0;
  const Qt::Key keys[] = {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down,
                          Qt::Key_Down, Qt::Key_Up,   Qt::Key_Down, Qt::Key_Down, Qt::Key_Up,
                          Qt::Key_Up,   Qt::Key_Up,   Qt::Key_Up,   Qt::Key_Up,   Qt::Key_Up};
  for (const Qt::Key key : keys) {
    const int32_t frame = s->GetCurrentFrame();
    const CP_Point before = view->GetScrollPosition();
    kit_test::SendKey(grid, key);
    SCOPED_TRACE(testing::Message() << "frame " << frame << " to " << s->GetCurrentFrame());
    ASSERT_NE(s->GetCurrentFrame(), frame);
    // On the screen within the key's own handling.
    EXPECT_FALSE(CP_IsShowPending(*view));
    QApplication::processEvents();
    if (!(view->GetScrollPosition() == before)) ++scrolls;
    const QImage stepped = shown();
    windowscreentest::RenderGrid(frameGrid);
    EXPECT_TRUE(stepped == shown());
  }
  EXPECT_GE(scrolls, 6);
}

}  // namespace
