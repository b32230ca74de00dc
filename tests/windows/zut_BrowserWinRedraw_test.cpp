// What a browser window shows after a change that is not a new frame, read from the view's
// pixels as the window's own work leaves them (no test renders the cells itself): a shape
// brought to the front or sent to the back, and the annotation colour, the measurement colour
// and "fit may magnify" changed in the preferences, show in the cells at once, as a fresh
// drawing of the cells shows them. A polygon half drawn ends when another sequence is shown, by
// whichever road; Up on the first row and Down on the last of the DICOM data view beep.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_IndexGridDoc.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Clipboard.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Idler.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_MouseTracker.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_SelectColorButton.h"
#include "kit/CP_Types.h"
#include "measure/AnnotationSet.h"
#include "measure/PolygonMeasurement.h"
#include "measure/RectMeasurement.h"
#include "media/Resources.h"
#include "media/ScopeExit.h"
#include "tests/documents/grid_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_DicomElemTable.h"
#include "windows/zut_PrefsDialog.h"
#include "windows/zut_ToolPanel.h"

namespace {

constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.112";

// Slices of one CT series, `size` pixels a side, each a ramp of its own.
void WriteSeries(const testdata::TempDir& dir, const std::string& series, int slices,
                 uint16_t size) {
  for (int s = 0; s < slices; ++s) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = size;
    spec.modality = "CT";
    spec.windowCenter = 128;
    spec.windowWidth = 256;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) spec.samples.push_back((x * 7 + y * 3 + s * 40) % 256);
    spec.extra = {
        {{0x0020, 0x000D}, kStudy},
        {{0x0020, 0x000E}, std::string(kStudy) + "." + series},
        {{0x0020, 0x0011}, series},
        {{0x0020, 0x0013}, std::to_string(s + 1)},
        {{0x0028, 0x0030}, "0.5\\0.5"},
        {{0x0008, 0x0018}, std::string(kStudy) + "." + series + ".9." + std::to_string(s + 1)}};
    ASSERT_EQ("", testdata::WriteDicom(dir.file(series + "-" + std::to_string(100 + s)), spec));
  }
}

class BrowserWinRedrawTest : public testing::Test {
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
    zut_AppServices::Get().runPreferencesDialog = [](const std::string& t, int32_t w, int32_t h) {
      (void)RunPreferencesDialog(t, w, h);
    };
    SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
    CP_KeyState::Reset();
    CP_KeyState::Install();
    CP_MouseTracker::SetStepPacing(0);
  }
  void TearDown() override {
    CP_SetBeepListener({});
    SetPrefsDialogHook({});
    CP_SelectColorButton::SetChooser({});
    CP_KeyState::Reset();
    CP_MouseTracker::SetStepPacing(16);
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }

  zut_BrowserWin* Open(const std::string& folder) {
    const dk_FileSpec spec(folder, true);
    OpenDocument(&spec, kOpenFolder);
    EXPECT_EQ(zut_BrowserWin::OpenWindows().size(), 1u);
    if (zut_BrowserWin::OpenWindows().size() != 1) return nullptr;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    win->Show();
    win->ActivateWindow();
    return win;
  }

  // Every pixel of the grid's view, as the window shows it once its own work is done: the
  // program's events and idle turns run until the grid's work rests, then the view paints
  // what is waiting for its paint.
  static std::vector<uint32_t> Shown(zut_FrameGrid* grid) {
    zut_GridBaseView* view = grid->GetView();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      QCoreApplication::processEvents();
      CP_M_Idler::RunIdlePass();
    } while (!view->IsIdleWorkResting() && std::chrono::steady_clock::now() < end);
    EXPECT_TRUE(view->IsIdleWorkResting());
    view->UpdateNow();
    return Pixels(grid);
  }
  // The same drawn anew from nothing: every cell's picture forgotten and rendered.
  static std::vector<uint32_t> DrawnAnew(zut_FrameGrid* grid) {
    grid->GetFrameDoc()->ForgetAllItemPictures();
    windowscreentest::RenderGrid(*grid);
    return Pixels(grid);
  }
  static std::vector<uint32_t> Pixels(zut_FrameGrid* grid) {
    zut_GridBaseView* view = grid->GetView();
    const CP_Frame all = view->GetLocalFrame();
    std::vector<uint32_t> out;
    for (int32_t v = 0; v < all.height; ++v) {
      for (int32_t h = 0; h < all.width; ++h) {
        const media::RGBColor c = grid_test::PixelAt(view->GetPixelWorld(), h, v);
        out.push_back(uint32_t(c.red >> 8) << 16 | uint32_t(c.green >> 8) << 8 | (c.blue >> 8));
      }
    }
    return out;
  }

  // A point of the current frame's image in the view: the middle of pixel (y, x) of the image,
  // or with `corner` its top left corner.
  static CP_Point AtPixel(zut_FrameGrid* grid, int32_t y, int32_t x, int32_t side,
                          bool corner = false) {
    CP_Frame image;
    EXPECT_TRUE(
        grid->GetFrameView()->ItemImageRectInView(grid->GetFrameDoc()->GetCurrentFrame(), &image));
    const int32_t half = corner ? 0 : 1;
    return CP_Point{image.top + (2 * y + half) * image.height / (2 * side),
                    image.left + (2 * x + half) * image.width / (2 * side)};
  }
  // A press and release on the spot; the tracker the press starts ends with the release.
  static void Click(QWidget* w, CP_Point at) {
    const QPoint local(at.h, at.v);
    kit_test::PostMouse(w, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton);
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(local), w->mapToGlobal(QPointF(local)),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &down);
    QCoreApplication::processEvents();
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
};

// Two rectangles overlap, a red one under a green one; the red one is selected. Bring to Front
// on it from its context menu shows it over the green one, and Send to Back under it again, as a
// fresh drawing of the cell shows them. Before, the cell kept the old order on screen.
TEST_F(BrowserWinRedrawTest, RestackingASelectedShapeShowsTheNewOrder) {
  constexpr uint16_t kSide = 64;
  WriteSeries(dir_, "1", 2, kSide);
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  win->GetController().SetTool(Tool::Hand);
  dk_FrameInfo* frame = grid->CurrentFrameInfo();
  ASSERT_NE(frame, nullptr);
  auto* red = new measure::RectMeasurement;
  red->firstCorner = measure::ImagePoint{8, 8};
  red->secondCorner = measure::ImagePoint{40, 40};
  red->color = media::RGBColor{0xFFFF, 0, 0};
  auto* green = new measure::RectMeasurement;
  green->firstCorner = measure::ImagePoint{24, 24};
  green->secondCorner = measure::ImagePoint{56, 56};
  green->color = media::RGBColor{0, 0xFFFF, 0};
  frame->shapes.AddShape(red);
  frame->shapes.AddShape(green);
  frame->shapes.SelectShape(red);
  frame->shapes.SetCurrentShape(red);
  grid->NotifyFramesChanged({});
  const std::vector<uint32_t> before = Shown(grid);
  ASSERT_EQ(before, DrawnAnew(grid));
  // Positions in the measurement menu, separators counted.
  constexpr int kBringToFront = 13, kSendToBack = 14;
  for (const int choice : {kBringToFront, kSendToBack}) {
    SCOPED_TRACE(choice == kBringToFront ? "bring to front" : "send to back");
    const std::vector<uint32_t> old = Shown(grid);
    // On the red rectangle's top side, where the green one is not.
    kit_test::ChooseFromNextPopup(choice);
    grid->GetFrameView()->HandleContextClick(AtPixel(grid, 8, 16, kSide, true));
    ASSERT_EQ(grid->GetFrameView()->GetContextShape(), red);
    ASSERT_EQ(frame->shapes.List().PositionOf(red), choice == kBringToFront ? 2 : 1);
    const std::vector<uint32_t> shown = Shown(grid);
    const std::vector<uint32_t> anew = DrawnAnew(grid);
    EXPECT_NE(anew, old) << "the order does not show: the test sees nothing";
    EXPECT_TRUE(shown == anew) << "the cell still shows the old order";
  }
}

// The annotation colour, the measurement colour and "fit may magnify", changed in the
// Preferences dialog and applied with OK: the cells of a grid of 1 x 2 (whose pictures the grid
// keeps) show the change once the window's work is done, as a fresh drawing of them does.
TEST_F(BrowserWinRedrawTest, PreferenceChangesShowInTheVisibleCells) {
  // The annotations the program gives every new series.
  measure::InstallAnnotationSetBuilder(gPrefs);
  const auto builderGoes = media::MakeScopeExit([] { SetAnnotationSetBuilder({}); });
  WriteSeries(dir_, "1", 4, 128);
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  win->ResizeContent(1400, 900);
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_EQ(win->ObeyCommand(cmd::Layout1x2), 0);
  ASSERT_FALSE(grid->GetFrameDoc()->IsOneFramePerView());
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  SequenceViewState* state = sequence->GetViewState();
  ASSERT_TRUE(state != nullptr && state->annotations != nullptr);
  ASSERT_GT(state->annotations->Count(), 0);
  state->showDemographics = state->showScale = 1;
  state->annotations->showText = state->annotations->showRuler = 1;
  for (int32_t f = 1; f <= 4; ++f) {
    auto* rect = new measure::RectMeasurement;
    rect->firstCorner = measure::ImagePoint{16, 16};
    rect->secondCorner = measure::ImagePoint{112, 112};
    const PrefsColor& c = gPrefs->Record().measurementColor;
    rect->color = media::RGBColor{c.red, c.green, c.blue};
    sequence->GetFrameInfo(f)->shapes.AddShape(rect);
    sequence->GetFrameInfo(f)->display.fitToWindow = 1;
  }
  grid->RefreshAllItems();
  ASSERT_EQ(gPrefs->Record().fitMayMagnify, 0);
  const struct {
    const char* what;
    std::function<void(CP_Dialog&)> change;
  } changes[] = {
      {"annotation colour",
       [](CP_Dialog& d) {
         dynamic_cast<CP_SelectColorButton*>(d.GetRootPane()->FindPaneByNumber('ANNC'))->Choose();
       }},
      {"measurement colour",
       [](CP_Dialog& d) {
         dynamic_cast<CP_SelectColorButton*>(d.GetRootPane()->FindPaneByNumber('MESC'))->Choose();
       }},
      {"fit may magnify",
       [](CP_Dialog& d) {
         dynamic_cast<CP_CheckBox*>(d.GetRootPane()->FindPaneByNumber('FTMG'))
             ->SetValue(CP_CheckBox::kOn);
       }},
  };
  CP_SelectColorButton::SetChooser([](const CP_RGBColor&, CP_RGBColor* chosen) {
    *chosen = CP_RGBColor{0x1111, 0xEEEE, 0x2222};
    return true;
  });
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    const std::vector<uint32_t> before = Shown(grid);
    ASSERT_EQ(before, DrawnAnew(grid)) << "the cells were stale before the change";
    (void)Shown(grid);
    SetPrefsDialogHook([&](CP_Dialog& d) {
      change.change(d);
      QTimer::singleShot(0, [&d] { d.GetDefaultButton()->Click(); });
    });
    OpenPreferencesOnTab(kPrefsTabGeneral);
    const std::vector<uint32_t> shown = Shown(grid);
    const std::vector<uint32_t> anew = DrawnAnew(grid);
    EXPECT_NE(anew, before) << "the change does not show: the test sees nothing";
    EXPECT_TRUE(shown == anew) << "the cells keep their old look";
  }
}

// A polygon of two vertices waits on a frame of the first sequence for its next click; showing
// the other sequence ends it, by a click on its thumbnail, by the sequence popup or by Next
// Sequence, as the patient list's rows do. Each road draws on a frame of its own.
TEST_F(BrowserWinRedrawTest, AHalfDrawnPolygonEndsWhenAnotherSequenceIsShown) {
  WriteSeries(dir_, "1", 3, 64);
  WriteSeries(dir_, "2", 2, 64);
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  DOController& c = win->GetController();
  ASSERT_EQ(c.CountSequences(), 2);
  dk_SequenceBase* first = c.GetFirstSequence();
  dk_SequenceBase* second = c.GetSequenceAtRow(c.GetRowOfSequence(first) + 1);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second, first);
  zut_FrameGrid* grid = win->GetFrameGrid();
  zut_IndexGrid* strip = win->GetIndexStrip();
  ASSERT_NE(strip, nullptr);
  const struct {
    const char* road;
    std::function<void()> go;
  } roads[] = {
      {"thumbnail",
       [&] {
         windowscreentest::RenderGrid(*win->GetFrameGrid());
         zut_IndexGridDoc* doc = strip->GetIndexDoc();
         const int32_t item = doc->GetParent()->IndexOfSequence(second);
         ASSERT_GT(item, 0);
         GridRect cell;
         ASSERT_TRUE(doc->GetCellRect(item, &cell));
         const CP_Point scroll = strip->GetView()->GetScrollPosition();
         Click(strip->GetView()->GetWidget(), CP_Point{(cell.top + cell.bottom) / 2 - scroll.v,
                                                       (cell.left + cell.right) / 2 - scroll.h});
       }},
      {"sequence popup",
       [&] {
         CP_PopupMenu* popup = win->GetPanel()->Popup(ctl::SequencePopup);
         ASSERT_NE(popup, nullptr);
         kit_test::ChooseFromNextPopup(c.GetRowOfSequence(second));
         popup->HandleMouseDown(CP_Point{5, 5}, 0);
         QCoreApplication::processEvents();
       }},
      {"next sequence", [&] { (void)win->ObeyCommand(cmd::NextSequence); }},
  };
  int32_t onFrame = 0;
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    c.SelectSequence(first);
    ASSERT_EQ(c.GetCurrentSequence(), first);
    c.GoToFrame(++onFrame);
    c.SetTool(Tool::Polygon);
    dk_FrameInfo* frame = first->GetFrameInfo(onFrame);
    ASSERT_EQ(frame->shapes.Count(), 0);
    QWidget* view = grid->GetFrameView()->GetWidget();
    for (const auto& [y, x] : {std::pair{10, 10}, std::pair{10, 50}, std::pair{50, 50}})
      Click(view, AtPixel(grid, y, x, 64));
    ASSERT_EQ(frame->shapes.Count(), 1);
    ASSERT_TRUE(frame->shapes.GetShapeAt(1)->IsPending());
    road.go();
    ASSERT_EQ(c.GetCurrentSequence(), second);
    ASSERT_EQ(frame->shapes.Count(), 1);
    auto* polygon = dynamic_cast<measure::PolygonMeasurement*>(frame->shapes.GetShapeAt(1));
    ASSERT_NE(polygon, nullptr);
    EXPECT_FALSE(polygon->IsPending()) << "the polygon still waits for a vertex";
    EXPECT_EQ(polygon->points.size(), 3u);
  }
}

// In the DICOM data view, Up on the first row and Down on the last leave the selection and
// beep; inside the list they move it and are silent. The same whether the table has the keys
// (a row was clicked) or the window has them.
TEST_F(BrowserWinRedrawTest, UpAndDownBeyondTheDataViewsRowsBeep) {
  WriteSeries(dir_, "1", 1, 16);
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  (void)win->ProcessCommand(cmd::DicomDataView);
  ASSERT_EQ(win->GetController().GetContentMode(), kContentDicomData);
  zut_DicomElemTable* table = win->GetPanel()->DataTable();
  ASSERT_NE(table, nullptr);
  const int32_t rows = table->RowCount();
  ASSERT_GT(rows, 1);
  int beeps = 0;
  CP_SetBeepListener([&beeps] { ++beeps; });
  const struct {
    int32_t from;
    Qt::Key key;
    int32_t to;
    int beeps;
  } steps[] = {{1, Qt::Key_Up, 1, 1},
               {1, Qt::Key_Down, 2, 0},
               {rows, Qt::Key_Down, rows, 1},
               {rows, Qt::Key_Up, rows - 1, 0}};
  for (QWidget* keys : {table->GetWidget(), win->GetContentPane()->GetWidget()}) {
    SCOPED_TRACE(keys == table->GetWidget() ? "keys to the table" : "keys to the window");
    for (const auto& step : steps) {
      SCOPED_TRACE(std::to_string(step.from) + (step.key == Qt::Key_Up ? " up" : " down"));
      table->SelectRow(step.from);
      ASSERT_EQ(table->SelectedRow(), step.from);
      beeps = 0;
      kit_test::SendKey(keys, step.key);
      QCoreApplication::processEvents();
      EXPECT_EQ(table->SelectedRow(), step.to);
      EXPECT_EQ(beeps, step.beeps);
    }
  }
}

}  // namespace
