// Cine from the windows, on a 20-frame XA at 20 frames per second and a manual clock: Play (the
// panel's button, Space) in an image window with its tool panel plays the sequence in the grid,
// the panel's rate field shows the measured rate, Escape stops; in a browser window opened on a
// folder Space plays the series and Escape stops it where it was, and the list column and the
// strip hold still meanwhile; an XA run that plays by itself in a grid of 3 x 3 leaves the other
// cells drawn, each with its own frame.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_Sequence.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_IndexGridDoc.h"
#include "kit/CP_Application.h"
#include "kit/CP_Commander.h"
#include "kit/CP_Idler.h"
#include "kit/CP_MouseTracker.h"
#include "kit/CP_Types.h"
#include "measure/EllipseMeasurement.h"
#include "measure/TextMeasurement.h"
#include "media/MovieClock.h"
#include "media/Resources.h"
#include "tables/zutToolTipManager.h"
#include "tables/zut_SplitterView.h"
#include "tests/documents/grid_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/command_status_recorder.h"
#include "tests/support/dicom_fixtures.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_FrameGridWinPort.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ImageWin.h"
#include "windows/zut_ToolPanel.h"

namespace {

constexpr int kFrames = 20;
constexpr int kFrameMs = 50;

std::string WriteCine(const std::string& path, int frames = kFrames,
                      const std::string& instance = "1") {
  testdata::ImageSpec spec;
  spec.rows = 48;
  spec.columns = 64;
  spec.frames = frames;
  spec.modality = "XA";
  spec.windowCenter = 2048;
  spec.windowWidth = 4096;
  spec.extra = {{{0x0018, 0x1063}, std::to_string(kFrameMs)},
                {{0x0028, 0x0009}, "(0018,1063)"},
                {{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.5"},
                {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.5.1"},
                {{0x0020, 0x0013}, instance},
                {{0x0008, 0x0018}, "1.2.826.0.1.3680043.9.7433.5.1.9." + instance}};
  return testdata::WriteDicom(path, spec);
}

// Serves the grid's run one millisecond at a time until its clock reads `ms`.
void Serve(zut_FrameGrid& grid, media::ManualMovieClock& clock, int32_t ms) {
  while (grid.IsCineRunning() && grid.GetCineClockMs() < ms) {
    clock.AdvanceMilliseconds(1);
    grid.ServeCine();
  }
}

class WindowCineTest : public testing::Test {
 protected:
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      return int16_t{0};
    });
    ASSERT_EQ("", WriteCine(dir_.file("xa")));
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    zut_AppServices::Reset();
    SetAlertPresenter({});
    DisposePrefs();
  }

  // The one browser window that opening `folder` makes; nullptr (with a failure) otherwise.
  zut_BrowserWin* OpenBrowserOn(const std::string& folder) {
    zut_AppServices::Reset();
    windows_ = std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
    zut_AppServices::Get().browserWindows = windows_;
    const dk_FileSpec spec(folder, true);
    OpenDocument(&spec, kOpenFolder);
    EXPECT_EQ(windows_->Count(), 1u);
    return windows_->Count() == 1 ? zut_BrowserWin::OpenWindows().front() : nullptr;
  }

  testdata::TempDir dir_;
  media::ManualMovieClock clock_;
  std::vector<int32_t> alerts_;
  std::shared_ptr<zut_BrowserWindowList> windows_;
};

TEST_F(WindowCineTest, PlayInTheImageWindowShowsTheMeasuredRateAndEscapeStops) {
  zut_ImageWin win(nullptr, "xa", 900, 520, gPrefs);
  DOController& controller = win.GetController();
  dk_Sequence* sequence = windowscreentest::AddOneFileSequence(controller, dir_.file("xa"));
  ASSERT_NE(sequence, nullptr);
  zut_FrameGrid grid;
  windowscreentest::WindowPanes panes;
  ASSERT_EQ(windowscreentest::CreateGridInWindow(win, grid, &panes), media::noErr);
  CP_Pane* content = panes.content;
  CP_Pane* gridArea = panes.gridArea;
  CP_Pane* measurements = panes.measurements;
  grid.SetCineClock(&clock_);
  zut_FrameGridWinPort port(grid);
  win.SetGridPort(&port);
  grid.CP_M_Broadcaster::AddListener(&win);
  controller.SelectSequence(sequence);
  grid.SetSequence(sequence);
  ASSERT_TRUE(grid.Update(kGridChangeCellSize));
  zut_ToolPanel panel(*content, *gridArea, *measurements, &win);
  win.SetToolPanel(&panel);
  win.SetHasToolPanel(true);
  win.SetHasCineControls(true);
  controller.SetTool(Tool::Hand);
  panel.RefreshAll(win);

  ASSERT_TRUE(win.CanPlayCine());
  ASSERT_TRUE(win.CanPlayCineNow());
  // The panel's play button.
  zut_ImageButton* play = panel.Button(7079);
  ASSERT_NE(play, nullptr);
  play->Click();
  ASSERT_TRUE(win.IsPlaying());
  ASSERT_TRUE(grid.IsCineRunning());
  Serve(grid, clock_, 1200);
  EXPECT_EQ(sequence->GetCurrentFrame(), 1200 / kFrameMs % kFrames + 1);
  ASSERT_TRUE(panel.IsMeasuredRateShown());
  const double shown = std::atof(panel.GetMeasuredRateText().c_str());
  EXPECT_NEAR(shown, 1000.0 / kFrameMs, 1.5);
  EXPECT_NEAR(grid.GetMeasuredFrameRate(), 1000.0 / kFrameMs, 1.5);

  // Escape stops where the run was; Space plays again from there.
  EXPECT_TRUE(win.HandleKeyPress(kit_key::Cancel, 0));
  EXPECT_FALSE(win.IsPlaying());
  EXPECT_FALSE(grid.IsCineRunning());
  const int32_t stoppedAt = sequence->GetCurrentFrame();
  EXPECT_EQ(stoppedAt, 1200 / kFrameMs % kFrames + 1);
  EXPECT_TRUE(win.HandleKeyPress(kit_key::Space, 0));
  ASSERT_TRUE(grid.IsCineRunning());
  Serve(grid, clock_, 2 * kFrameMs + kFrameMs / 2);
  EXPECT_EQ(sequence->GetCurrentFrame(), stoppedAt + 2);
  EXPECT_TRUE(win.HandleKeyPress(kit_key::Space, 0));
  EXPECT_FALSE(win.IsPlaying());

  if (const char* seconds = std::getenv("CINE_SECONDS")) {
    // On screen, on the system clock and the grid's own timer, looping.
    std::unique_ptr<CP_Application> own;
    if (!CP_Application::GetApplication()) own = std::make_unique<CP_Application>();
    grid.SetCineClock(nullptr);
    win.Show();
    EXPECT_TRUE(win.HandleKeyPress(kit_key::Space, 0));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(seconds));
    CP_Application* app = CP_Application::GetApplication();
    while (app && std::chrono::steady_clock::now() < end) app->ProcessOneEvent();
    EXPECT_TRUE(win.IsPlaying());
    win.StopCine(true);
  }
  win.SetToolPanel(nullptr);
  win.SetGridPort(nullptr);
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(WindowCineTest, SpacePlaysInTheBrowserWindowAndEscapeStops) {
  zut_BrowserWin* win = OpenBrowserOn(dir_.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  grid->SetCineClock(&clock_);
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->GetFrameCount(), kFrames);
  win->GetController().SetTool(Tool::Hand);

  EXPECT_TRUE(win->HandleKeyPress(kit_key::Space, 0));
  ASSERT_TRUE(win->IsPlaying());
  ASSERT_TRUE(grid->IsCineRunning());
  Serve(*grid, clock_, 7 * kFrameMs + kFrameMs / 2);
  EXPECT_EQ(sequence->GetCurrentFrame(), 8);
  EXPECT_TRUE(win->HandleKeyPress(kit_key::Cancel, 0));
  EXPECT_FALSE(win->IsPlaying());
  EXPECT_FALSE(grid->IsCineRunning());
  EXPECT_EQ(sequence->GetCurrentFrame(), 8);
  EXPECT_TRUE(alerts_.empty());
}

// A cine that starts lets go of what the user pointed at and picked on the frame shown before
// it: the shape selected there is no longer selected, the tip showing goes, and the window takes
// the keys (its Escape stops the run) even when another commander had them.
TEST_F(WindowCineTest, StartingACineLetsGoOfTheSelectedShapeAndTheTip) {
  zutToolTipManager tips;
  zut_BrowserWin* win = OpenBrowserOn(dir_.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  grid->SetCineClock(&clock_);
  DOController& controller = win->GetController();
  controller.SetTool(Tool::Hand);
  dk_FrameInfo* frame = controller.GetCurrentFrameInfo();
  ASSERT_NE(frame, nullptr);
  auto* comment = new measure::TextMeasurement;
  comment->SetText("here");
  frame->shapes.AddShape(comment);
  frame->shapes.SetCurrentShape(comment);
  frame->shapes.SelectShape(comment);
  ASSERT_EQ(frame->shapes.selectedCount, 1);
  CP_Pane* view = grid->GetView();
  ASSERT_TRUE(tips.ShowTip("xa frame #1", CP_Point{100, 100}, view));
  ASSERT_FALSE(tips.GetShownText().empty());
  CP_M_Commander elsewhere;
  elsewhere.MakeTarget();

  EXPECT_TRUE(win->HandleKeyPress(kit_key::Space, 0));
  ASSERT_TRUE(win->IsPlaying());
  EXPECT_EQ(frame->shapes.selectedCount, 0);
  EXPECT_EQ(comment->selected, 0);
  EXPECT_TRUE(tips.GetShownText().empty());
  EXPECT_TRUE(view->GetToolTip().empty());
  EXPECT_EQ(CP_M_Commander::GetTarget(), win);
  // The comment stays on its frame.
  EXPECT_EQ(frame->shapes.Count(), 1);
  Serve(*grid, clock_, 2 * kFrameMs + kFrameMs / 2);
  EXPECT_TRUE(win->HandleKeyPress(kit_key::Cancel, 0));
  EXPECT_FALSE(win->IsPlaying());
  EXPECT_TRUE(alerts_.empty());
}

// A series run draws every sequence it shows at once, in the grid and in the strip: their
// deferred drawing is off while it plays and as it was once it stops, even when the play scope
// was changed meanwhile. A run of the sequence alone leaves it as it is.
TEST_F(WindowCineTest, ASeriesRunDrawsAtOnceAndPutsDeferredDrawingBack) {
  testdata::TempDir folder;
  ASSERT_EQ("", WriteCine(folder.file("a"), 5, "1"));
  ASSERT_EQ("", WriteCine(folder.file("b"), 5, "2"));
  zut_BrowserWin* win = OpenBrowserOn(folder.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  grid->SetCineClock(&clock_);
  win->GetController().SetTool(Tool::Hand);
  zut_BaseGridDoc* frames = grid->GetFrameDoc();
  zut_BaseGridDoc* thumbnails = win->GetIndexStrip()->GetIndexDoc();
  const auto deferred = [&] {
    return std::pair{frames->zut_BaseGridDoc::IsDeferredDrawing(),
                     thumbnails->zut_BaseGridDoc::IsDeferredDrawing()};
  };
  const auto before = deferred();
  ASSERT_EQ(before, std::pair(true, true));
  const struct {
    CommandT scope;
    bool heldWhilePlaying;
    bool switchScopeMeanwhile;
  } cases[] = {{1407, false, false}, {1408, true, false}, {1408, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope);
    (void)win->ObeyCommand(c.scope);
    EXPECT_TRUE(win->HandleKeyPress(kit_key::Space, 0));
    ASSERT_TRUE(win->IsPlaying());
    EXPECT_EQ(deferred(), c.heldWhilePlaying ? std::pair(false, false) : before);
    if (c.switchScopeMeanwhile) {
      // The panel's play-series button, pressed while the run plays.
      zut_ImageButton* series = win->GetPanel()->Button(ctl::PlaySeriesButton);
      ASSERT_NE(series, nullptr);
      series->Click();
      ASSERT_EQ(win->GetPlayScope(), 0);
    }
    EXPECT_TRUE(win->HandleKeyPress(kit_key::Cancel, 0));
    ASSERT_FALSE(win->IsPlaying());
    EXPECT_EQ(deferred(), before);
  }
  EXPECT_TRUE(alerts_.empty());
}

// Series scope: when one sequence's run ends the next sequence of the series plays.
TEST_F(WindowCineTest, ASeriesPlaysItsSequencesOneAfterTheOther) {
  testdata::TempDir folder;
  ASSERT_EQ("", WriteCine(folder.file("a"), 5, "1"));
  ASSERT_EQ("", WriteCine(folder.file("b"), 5, "2"));
  zut_BrowserWin* win = OpenBrowserOn(folder.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  grid->SetCineClock(&clock_);
  DOController& controller = win->GetController();
  dk_SequenceBase* first = controller.GetCurrentSequence();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->Parent(), nullptr);
  ASSERT_EQ(first->Parent()->ChildCount(), 2);
  controller.SetTool(Tool::Hand);
  (void)win->ObeyCommand(1408);  // play the series
  ASSERT_EQ(win->GetPlayScope(), 1);

  EXPECT_TRUE(win->HandleKeyPress(kit_key::Space, 0));
  ASSERT_TRUE(grid->IsCineRunning());
  Serve(*grid, clock_, 5 * kFrameMs + 5);
  // The first sequence's end: the next one is shown and starts at the window's next idle turn.
  dk_SequenceBase* second = controller.GetCurrentSequence();
  ASSERT_NE(second, first);
  EXPECT_FALSE(grid->IsCineRunning());
  win->SpendTime();
  ASSERT_TRUE(grid->IsCineRunning());
  EXPECT_TRUE(win->IsPlaying());
  Serve(*grid, clock_, 2 * kFrameMs + kFrameMs / 2);
  EXPECT_EQ(second->GetCurrentFrame(), 3);
  EXPECT_TRUE(win->HandleKeyPress(kit_key::Cancel, 0));
  EXPECT_FALSE(grid->IsCineRunning());
  EXPECT_TRUE(alerts_.empty());
}

// The mouse on a splitter's bar as the window system delivers it: pressed at the bar's middle,
// moved `by` pixels along the split and let go there (0: a click).
void DragBar(zut_SplitterView* splitter, int32_t by) {
  QWidget* w = splitter->GetWidget();
  const CP_Frame bar = splitter->GetBar();
  const QPoint from(bar.left + bar.width / 2, bar.top + bar.height / 2);
  const QPoint step = splitter->GetOrientation() == 0 ? QPoint(1, 0) : QPoint(0, 1);
  // The moves and the release wait in the queue for the bar's tracking, which the press starts.
  for (int32_t k = 1; k <= 4; ++k)
    kit_test::PostMouse(w, QEvent::MouseMove, from + step * (by * k / 4));
  kit_test::PostMouse(w, QEvent::MouseButtonRelease, from + step * by, Qt::LeftButton,
                      Qt::NoButton);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), w->mapToGlobal(QPointF(from)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QCoreApplication::processEvents();
}

// While a cine plays, the list column and the strip keep their state: a click on the column's
// bar does not collapse it, View › Hide Patient List does nothing, and neither bar can be
// dragged. Once the cine stops (Escape), the same click collapses the column, Show Patient List
// brings it back and the strip's bar moves.
TEST_F(WindowCineTest, WhileACinePlaysTheListColumnAndTheStripHoldStill) {
  CP_MouseTracker::SetStepPacing(0);
  zut_BrowserWin* win = OpenBrowserOn(dir_.path());
  ASSERT_NE(win, nullptr);
  win->ResizeContent(1200, 800);
  win->Show();
  zut_FrameGrid* grid = win->GetFrameGrid();
  grid->SetCineClock(&clock_);
  win->GetController().SetTool(Tool::Hand);
  zut_SplitterView* column = win->GetSplitter();
  zut_SplitterView* strip = win->GetStripSplitter();
  ASSERT_NE(column, nullptr);
  ASSERT_NE(strip, nullptr);
  ASSERT_FALSE(column->IsCollapsed());
  const int32_t split = column->GetSplit();
  const int32_t thickness = win->GetStripThickness();
  QWidget* frames = grid->GetView()->GetWidget();

  kit_test::SendKey(frames, Qt::Key_Space, QStringLiteral(" "));
  ASSERT_TRUE(win->IsPlaying());
  ASSERT_TRUE(grid->IsCineRunning());
  DragBar(column, 0);
  EXPECT_FALSE(column->IsCollapsed());
  // View › Hide Patient List is offered disabled; sent all the same (from a menu opened before
  // the cine started), it leaves the column.
  CommandStatusRecorder status;
  (void)win->ProcessCommandStatus(cmd::TogglePatientList, status);
  EXPECT_FALSE(status.enabled[cmd::TogglePatientList]);
  (void)win->ProcessCommand(cmd::TogglePatientList);
  EXPECT_FALSE(column->IsCollapsed());
  DragBar(column, 30);
  EXPECT_EQ(column->GetSplit(), split);
  DragBar(strip, 40);
  EXPECT_EQ(win->GetStripThickness(), thickness);
  EXPECT_TRUE(grid->IsCineRunning());

  kit_test::SendKey(frames, Qt::Key_Escape);
  ASSERT_FALSE(win->IsPlaying());
  DragBar(column, 0);
  EXPECT_TRUE(column->IsCollapsed());
  (void)win->ProcessCommand(cmd::TogglePatientList);
  EXPECT_FALSE(column->IsCollapsed());
  EXPECT_EQ(column->GetSplit(), split);
  DragBar(strip, 40);
  EXPECT_EQ(win->GetStripThickness(), thickness + 40);
  CP_MouseTracker::SetStepPacing(16);
  EXPECT_TRUE(alerts_.empty());
}

// An XA run plays by itself as it is shown; in a grid of 3 x 3 the eight cells beside the one
// it plays in are drawn in the time the run leaves between its frames, each with its own frame,
// while the run goes on. Every frame is one grey of its own (frame k holds 150 k + 100 under a
// window of 0..4096), so a cell's grey names the frame it shows; a placeholder names none.
TEST_F(WindowCineTest, AnXaRunInAGridOfThreeByThreeLeavesEveryOtherCellItsOwnFrame) {
  constexpr int kRunFrames = 20, kSide = 64, kRunFrameMs = 100;
  testdata::TempDir folder;
  testdata::ImageSpec spec;
  spec.rows = spec.columns = kSide;
  spec.frames = kRunFrames;
  spec.modality = "XA";
  spec.windowCenter = 2048;
  spec.windowWidth = 4096;
  for (int k = 1; k <= kRunFrames; ++k)
    spec.samples.insert(spec.samples.end(), kSide * kSide, 150 * k + 100);
  spec.extra = {{{0x0018, 0x1063}, std::to_string(kRunFrameMs)},
                {{0x0028, 0x0009}, "(0018,1063)"},
                {{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.6"},
                {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.6.1"},
                {{0x0008, 0x0018}, "1.2.826.0.1.3680043.9.7433.6.1.9.1"}};
  ASSERT_EQ("", testdata::WriteDicom(folder.file("run"), spec));
  ASSERT_EQ(gPrefs->Record().autoPlayCine, 1);
  zut_BrowserWin* win = OpenBrowserOn(folder.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  grid->SetCineClock(&clock_);
  win->Show();
  win->ActivateWindow();
  ASSERT_EQ(win->ObeyCommand(1588), 0);  // Display > Layout > 3 x 3
  zut_FrameGridView* view = grid->GetFrameView();
  zut_FrameGridDoc* doc = grid->GetFrameDoc();
  ASSERT_FALSE(doc->IsOneFramePerView());

  // One turn of the event loop: the run's clock moves on, its timer's turn serves it, then the
  // window system's events and the idle work.
  const auto turn = [&] {
    clock_.AdvanceMilliseconds(5);
    grid->ServeCine();
    QCoreApplication::processEvents();
    CP_M_Idler::RunIdlePass();
  };
  for (int k = 0; k < 200 && !grid->IsCineRunning(); ++k) turn();
  ASSERT_TRUE(grid->IsCineRunning());
  ASSERT_TRUE(win->IsPlaying());
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->GetFrameCount(), kRunFrames);

  // The grey of frame k under the file's window, and the frame whose grey a cell shows (0 for
  // none).
  const auto greyOf = [](int k) { return (150.0 * k + 100) * 255.0 / 4096.0; };
  const auto frameShown = [&](int32_t item) {
    CP_Frame image;
    if (!view->ItemImageRectInView(item, &image)) return 0;
    const media::RGBColor c = grid_test::PixelAt(
        view->GetPixelWorld(), image.left + image.width / 2, image.top + image.height / 2);
    if (c.red != c.green || c.green != c.blue) return 0;
    for (int k = 1; k <= kRunFrames; ++k)
      if (std::abs((c.red >> 8) - greyOf(k)) < 2.5) return k;
    return 0;
  };
  const auto othersShown = [&] {
    int32_t drawn = 0;
    for (int32_t item = 2; item <= 9; ++item) drawn += frameShown(item) == item ? 1 : 0;
    return drawn;
  };
  const auto framesDrawn = [&] { return grid->GetCinePlayer()->State().framesDrawn; };
  const uint32_t drawnBefore = framesDrawn();
  // The run begins before the idle work has drawn the cells: what is drawn next is drawn while
  // it plays.
  ASSERT_LT(othersShown(), 8);
  int turns = 0;
  for (; turns < 2000 && othersShown() < 8 && grid->IsCineRunning(); ++turns) turn();
  EXPECT_EQ(othersShown(), 8) << "after " << turns << " turns";
  ASSERT_TRUE(grid->IsCineRunning());
  EXPECT_GT(framesDrawn(), drawnBefore);
  // The run goes on: two frames later its cell shows the frame it reached.
  const int32_t before = sequence->GetCurrentFrame();
  for (int k = 0; k < 2 * kRunFrameMs / 5; ++k) turn();
  ASSERT_TRUE(grid->IsCineRunning());
  EXPECT_NE(sequence->GetCurrentFrame(), before);
  EXPECT_EQ(frameShown(1), sequence->GetCurrentFrame());
  EXPECT_EQ(othersShown(), 8);
  EXPECT_TRUE(win->HandleKeyPress(kit_key::Cancel, 0));
  EXPECT_FALSE(grid->IsCineRunning());
  EXPECT_TRUE(alerts_.empty());
}

// A run shows each frame as it is: no shape of the frame it started from (nor of any frame) is
// drawn on the frames it plays, and the frame it stops on shows its own shapes again. A red
// ellipse stands on frame 5 alone; the frames are grey, so a pixel of another colour in the
// image is a shape. Started from frame 5 and stopped there a whole loop later, and started from
// frame 1 and stopped on frame 8, after playing frame 5.
TEST_F(WindowCineTest, ARunDrawsNoShapesAndTheFrameItStopsOnShowsItsOwn) {
  gPrefs->Record().autoPlayCine = 0;  // each run starts from the frame the test shows
  zut_BrowserWin* win = OpenBrowserOn(dir_.path());
  ASSERT_NE(win, nullptr);
  win->Show();
  win->ActivateWindow();
  zut_FrameGrid* grid = win->GetFrameGrid();
  grid->SetCineClock(&clock_);
  DOController& controller = win->GetController();
  controller.SetTool(Tool::Hand);
  dk_SequenceBase* sequence = controller.GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->GetFrameCount(), kFrames);
  ASSERT_TRUE(grid->GetFrameDoc()->IsOneFramePerView());
  // The texts over the frame are coloured too; here they would count as shapes.
  if (AnnotationManager* texts = sequence->GetViewState()->annotations.get())
    texts->showText = texts->showRuler = 0;
  auto* ellipse = new measure::EllipseMeasurement;
  ellipse->firstCorner = measure::ImagePoint{8, 8};
  ellipse->secondCorner = measure::ImagePoint{40, 56};
  ellipse->color = media::RGBColor{0xFFFF, 0, 0};
  sequence->GetFrameInfo(5)->shapes.AddShape(ellipse);
  zut_FrameGridView* view = grid->GetFrameView();
  // The pixels of the image in the view that are not grey. A run plays in the cell of the item
  // it started from.
  CP_Frame image;
  const auto colouredPixels = [&] {
    int n = 0;
    for (int32_t v = image.top + 2; v < image.Bottom() - 2; ++v) {
      for (int32_t h = image.left + 2; h < image.Right() - 2; ++h) {
        const media::RGBColor c = grid_test::PixelAt(view->GetPixelWorld(), h, v);
        n += c.red != c.green || c.green != c.blue ? 1 : 0;
      }
    }
    return n;
  };
  // What the window shows once its own work is done.
  const auto settled = [&] {
    for (int k = 0; k < 400 && !view->IsIdleWorkResting(); ++k) {
      QCoreApplication::processEvents();
      CP_M_Idler::RunIdlePass();
    }
    view->UpdateNow();
    if (!view->ItemImageRectInView(grid->GetFrameDoc()->GetCurrentFrame(), &image)) return -1;
    return colouredPixels();
  };
  controller.GoToFrame(5);
  ASSERT_GT(settled(), 0) << "the ellipse is not drawn on its frame";
  const struct {
    int32_t start, stop;
    int32_t playedMs;
  } runs[] = {{5, 5, kFrames * kFrameMs + kFrameMs / 2}, {1, 8, 7 * kFrameMs + kFrameMs / 2}};
  for (const auto& run : runs) {
    SCOPED_TRACE("from frame " + std::to_string(run.start));
    controller.GoToFrame(run.start);
    (void)settled();
    EXPECT_TRUE(win->HandleKeyPress(kit_key::Space, 0));
    ASSERT_TRUE(grid->IsCineRunning());
    std::set<int32_t> played;
    int32_t shown = 0;
    while (grid->IsCineRunning() && grid->GetCineClockMs() < run.playedMs) {
      clock_.AdvanceMilliseconds(1);
      grid->ServeCine();
      if (sequence->GetCurrentFrame() == shown) continue;
      shown = sequence->GetCurrentFrame();
      played.insert(shown);
      EXPECT_EQ(colouredPixels(), 0) << "frame " << shown << " is drawn with a shape";
    }
    EXPECT_TRUE(played.count(5)) << "the run did not reach frame 5";
    EXPECT_TRUE(win->HandleKeyPress(kit_key::Cancel, 0));
    ASSERT_FALSE(grid->IsCineRunning());
    ASSERT_EQ(sequence->GetCurrentFrame(), run.stop);
    if (run.stop == 5) {
      EXPECT_GT(settled(), 0) << "the frame the run stopped on lost its ellipse";
    } else {
      EXPECT_EQ(settled(), 0) << "the frame the run stopped on shows another frame's shape";
    }
  }
  EXPECT_TRUE(alerts_.empty());
}

// A window that opens behind another (or loses the focus) cannot play; when it comes to the
// front its Play button must come back without any other change to the window.
TEST_F(WindowCineTest, PlayFollowsTheWindowsActivation) {
  zut_BrowserWin* win = OpenBrowserOn(dir_.path());
  ASSERT_NE(win, nullptr);
  ASSERT_NE(win->GetPanel(), nullptr);
  zut_ImageButton* play = win->GetPanel()->Button(7079);
  ASSERT_NE(play, nullptr);
  EXPECT_TRUE(play->IsEnabled());
  win->DeactivateWindow();
  EXPECT_FALSE(win->CanPlayCineNow());
  EXPECT_FALSE(play->IsEnabled());
  win->ActivateWindow();
  EXPECT_TRUE(win->CanPlayCineNow());
  EXPECT_TRUE(play->IsEnabled());
}

}  // namespace
