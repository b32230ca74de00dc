// Edit › Undo in a browser window: a window/level drag, a zoom, a pan and a crop drawn on the
// frame are each taken back by Ctrl+Z in the grid, newest first, and the Edit menu names the
// change it will take back; another sequence shown forgets them.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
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
#include "documents/zut_FrameGridView.h"
#include "kit/CP_Menu.h"
#include "kit/CP_TextField.h"
#include "kit/CP_TextFieldSupport.h"
#include "media/Resources.h"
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

constexpr int kSize = 256;
constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.72";

class DisplayUndoTest : public testing::Test {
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
    for (int series = 1; series <= 2; ++series) {
      for (int s = 0; s < 4; ++s) {
        testdata::ImageSpec spec;
        spec.rows = spec.columns = kSize;
        spec.bitsStored = 16;
        spec.highBit = 15;
        spec.modality = "MR";
        spec.windowCenter = 2048;
        spec.windowWidth = 4096;
        spec.samples = testdata::DiscSliceSamples(s, kSize);
        spec.extra = {{{0x0020, 0x000D}, kStudy},
                      {{0x0020, 0x000E}, std::string(kStudy) + "." + std::to_string(series)},
                      {{0x0020, 0x0011}, std::to_string(series)},
                      {{0x0020, 0x0013}, std::to_string(s + 1)}};
        ASSERT_EQ("", testdata::WriteDicom(
                          dir_.file("s" + std::to_string(series) + "_" + std::to_string(s)), spec));
      }
    }
    const dk_FileSpec spec(dir_.path(), true);
    OpenDocument(&spec, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    win_ = zut_BrowserWin::OpenWindows().front();
    grid_ = win_->GetFrameGrid();
    ASSERT_NE(grid_, nullptr);
    sequence_ = win_->GetController().GetCurrentSequence();
    ASSERT_NE(sequence_, nullptr);
    // One frame at a time, so that a zoomed frame can be panned in its cell.
    sequence_->GetViewState()->layoutRows = 1;
    sequence_->GetViewState()->layoutColumns = 1;
    grid_->ApplyLayout(true, true);
    windowscreentest::RenderGrid(*grid_);
    ASSERT_EQ(menuBar_.BuildFromResource(128, 0), media::noErr);
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }

  FrameDisplayState& Display() {
    return sequence_->GetFrameInfo(sequence_->GetCurrentFrame())->display;
  }
  QPoint ImageCentre() {
    CP_Frame image;
    EXPECT_TRUE(grid_->GetFrameView()->ItemImageRectInView(sequence_->GetCurrentFrame(), &image));
    return QPoint(image.left + image.width / 2, image.top + image.height / 2);
  }
  // A press at `from`, a move by `by` and the release there, as the window system sends them.
  void Drag(QPoint from, QPoint by) {
    QWidget* w = grid_->GetFrameView()->GetWidget();
    kit_test::PostMouse(w, QEvent::MouseMove, from + by / 2);
    kit_test::PostMouse(w, QEvent::MouseMove, from + by);
    kit_test::PostMouse(w, QEvent::MouseButtonRelease, from + by, Qt::LeftButton, Qt::NoButton);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(w->mapToGlobal(from)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::processEvents();
    windowscreentest::RenderGrid(*grid_);
  }
  void CtrlZ() {
    kit_test::SendKey(grid_->GetFrameView()->GetWidget(), Qt::Key_Z, "\x1a", Qt::ControlModifier);
    QCoreApplication::processEvents();
    windowscreentest::RenderGrid(*grid_);
  }
  // The Edit menu's first item as the window names it now.
  std::string UndoItem(bool* enabled) {
    menuBar_.UpdateEnabling(win_);
    const CP_MenuItem* item = menuBar_.FindCommandItem(cmd::Undo);
    EXPECT_NE(item, nullptr);
    if (item == nullptr) return "";
    *enabled = item->enabled;
    return item->text;
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  zut_BrowserWin* win_ = nullptr;
  zut_FrameGrid* grid_ = nullptr;
  dk_SequenceBase* sequence_ = nullptr;
  CP_MenuBar menuBar_;
};

TEST_F(DisplayUndoTest, CtrlZTakesBackWindowZoomPanAndCropNewestFirst) {
  bool enabled = true;
  EXPECT_EQ(UndoItem(&enabled), "Can't Undo\tCtrl+Z");
  EXPECT_FALSE(enabled);

  const FrameDisplayState opened = Display();
  win_->GetController().SetTool(Tool::WindowLevel);
  Drag(ImageCentre(), QPoint(-40, 20));
  const FrameDisplayState windowed = Display();
  ASSERT_NE(windowed.windowWidth, opened.windowWidth);
  EXPECT_EQ(UndoItem(&enabled), "Undo Window/Level\tCtrl+Z");
  EXPECT_TRUE(enabled);

  win_->GetController().SetTool(Tool::Zoom);
  Drag(ImageCentre(), QPoint(0, -250));  // upward: in, beyond the cell
  const FrameDisplayState zoomed = Display();
  ASSERT_GT(zoomed.zoom, opened.zoom);
  EXPECT_EQ(UndoItem(&enabled), "Undo Zoom\tCtrl+Z");

  win_->GetController().SetTool(Tool::Hand);
  Drag(ImageCentre(), QPoint(25, 25));
  const FrameDisplayState panned = Display();
  ASSERT_TRUE(panned.pan[0] != zoomed.pan[0] || panned.pan[1] != zoomed.pan[1]);
  EXPECT_EQ(UndoItem(&enabled), "Undo Pan\tCtrl+Z");

  win_->GetController().SetTool(Tool::Crop);
  Drag(ImageCentre() - QPoint(10, 10), QPoint(20, 20));
  media::Rect crop = sequence_->GetFrameInfo(sequence_->GetCurrentFrame())->GetCropRect();
  ASSERT_LT(crop.top, crop.bottom) << "the crop drag drew no rectangle";
  EXPECT_EQ(UndoItem(&enabled), "Undo Crop\tCtrl+Z");

  CtrlZ();
  crop = sequence_->GetFrameInfo(sequence_->GetCurrentFrame())->GetCropRect();
  EXPECT_EQ(crop.bottom - crop.top, 0);
  EXPECT_EQ(UndoItem(&enabled), "Undo Pan\tCtrl+Z");
  CtrlZ();
  EXPECT_EQ(Display().pan[0], zoomed.pan[0]);
  EXPECT_EQ(Display().pan[1], zoomed.pan[1]);
  EXPECT_EQ(Display().zoom, zoomed.zoom);
  CtrlZ();
  EXPECT_EQ(Display().zoom, opened.zoom);
  EXPECT_EQ(Display().fitToWindow, opened.fitToWindow);
  EXPECT_EQ(Display().windowWidth, windowed.windowWidth);
  EXPECT_EQ(UndoItem(&enabled), "Undo Window/Level\tCtrl+Z");
  CtrlZ();
  EXPECT_EQ(Display().windowWidth, opened.windowWidth);
  EXPECT_EQ(Display().windowCentre, opened.windowCentre);
  // The tool panel shows the window the frame is drawn with again.
  EXPECT_EQ(win_->GetPanel()->GetColourValueText(0),
            std::to_string(static_cast<int>(opened.windowWidth)));
  EXPECT_EQ(UndoItem(&enabled), "Can't Undo\tCtrl+Z");
  EXPECT_FALSE(enabled);
}

TEST_F(DisplayUndoTest, AnotherSequenceShownForgetsTheChangesOfTheLast) {
  win_->GetController().SetTool(Tool::WindowLevel);
  Drag(ImageCentre(), QPoint(-40, 20));
  const float changed = Display().windowWidth;
  bool enabled = false;
  EXPECT_EQ(UndoItem(&enabled), "Undo Window/Level\tCtrl+Z");
  dk_SequenceBase* first = sequence_;
  (void)win_->ObeyCommand(cmd::NextSequence);
  ASSERT_NE(win_->GetController().GetCurrentSequence(), first);
  EXPECT_EQ(UndoItem(&enabled), "Can't Undo\tCtrl+Z");
  EXPECT_FALSE(enabled);
  CtrlZ();
  EXPECT_EQ(first->GetFrameInfo(first->GetCurrentFrame())->display.windowWidth, changed);
}

// While the frame counter is edited, Edit › Undo names and takes back the typing in it, not the
// image's last change, which it names again once the field no longer has the keyboard.
TEST_F(DisplayUndoTest, UndoInAFieldBeingEditedTakesBackTheTyping) {
  win_->GetController().SetTool(Tool::WindowLevel);
  Drag(ImageCentre(), QPoint(-40, 20));
  const FrameDisplayState windowed = Display();
  bool enabled = false;
  ASSERT_EQ(UndoItem(&enabled), "Undo Window/Level\tCtrl+Z");

  win_->Show();
  win_->ActivateWindow();
  CP_TextField_SingleLine* counter = win_->GetPanel()->Field(ctl::FrameField);
  ASSERT_NE(counter, nullptr);
  const std::string shown = counter->GetText();
  QWidget* w = counter->GetWidget();
  const QPoint inside(5, 5);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(inside), QPointF(w->mapToGlobal(inside)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(inside), QPointF(w->mapToGlobal(inside)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
  counter->Focus();
  QCoreApplication::processEvents();
  ASSERT_EQ(CP_GetFocusedSingleLineField(), counter);
  kit_test::TypeText(w, "3");
  const std::string typed = counter->GetText();
  ASSERT_NE(typed, shown);
  EXPECT_EQ(UndoItem(&enabled), "Undo Typing\tCtrl+Z");
  EXPECT_TRUE(enabled);

  // Chosen from the menu: the typing goes, the window's width stays.
  (void)win_->ProcessCommand(cmd::Undo);
  EXPECT_NE(counter->GetText(), typed);
  EXPECT_EQ(Display().windowWidth, windowed.windowWidth);
  EXPECT_EQ(Display().windowCentre, windowed.windowCentre);

  // Back in the grid, Undo is the image's again.
  grid_->GetFrameView()->TakeKeyboard();
  QCoreApplication::processEvents();
  EXPECT_EQ(UndoItem(&enabled), "Undo Window/Level\tCtrl+Z");
}

}  // namespace
