// Edit › Undo in a browser window: a window/level drag, a zoom, a pan and a crop drawn on the
// frame are each taken back by Ctrl+Z in the grid, newest first, and the Edit menu names the
// change it will take back; another sequence shown forgets them.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenuBar>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "app/zut_Strings.h"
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
    // Wide enough for every section of the tool bar, the frame counter's included.
    win_->ResizeContent(1000, 700);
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
  media::Rect CropRect() {
    return sequence_->GetFrameInfo(sequence_->GetCurrentFrame())->GetCropRect();
  }
  // The values a display change and its undo touch.
  static bool SameDisplay(const FrameDisplayState& a, const FrameDisplayState& b, bool pan = true) {
    return a.windowWidth == b.windowWidth && a.windowCentre == b.windowCentre &&
           a.brightness == b.brightness && a.contrast == b.contrast && a.zoom == b.zoom &&
           a.fitToWindow == b.fitToWindow &&
           (!pan || (a.pan[0] == b.pan[0] && a.pan[1] == b.pan[1]));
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
  std::string UndoItem(bool* enabled) { return EditItem(cmd::Undo, enabled); }
  std::string RedoItem(bool* enabled) { return EditItem(cmd::Redo, enabled); }
  std::string EditItem(CommandT command, bool* enabled, CP_MenuBar* bar = nullptr) {
    if (bar == nullptr) bar = &menuBar_;
    bar->UpdateEnabling(win_);
    const CP_MenuItem* item = bar->FindCommandItem(command);
    EXPECT_NE(item, nullptr);
    if (item == nullptr) return "";
    *enabled = item->enabled;
    return item->text;
  }
  // A key pressed in the grid, as the window system sends it.
  void GridKey(Qt::Key key, const char* text, Qt::KeyboardModifiers mods) {
    kit_test::SendKey(grid_->GetFrameView()->GetWidget(), key, text, mods);
    QCoreApplication::processEvents();
    windowscreentest::RenderGrid(*grid_);
  }
  // Edit › item, chosen in the menu bar's menu as a user chooses it; false when the item is not
  // there or not enabled.
  bool ChooseEditItem(const std::string& label) {
    menuBar_.UpdateEnabling(win_);
    if (qtBar_ == nullptr) {
      qtBar_ = std::make_unique<QMenuBar>();
      menuBar_.AttachTo(qtBar_.get(), [this](CommandT c) { (void)win_->ProcessCommand(c); });
    }
    menuBar_.SyncToQt();
    for (QAction* top : qtBar_->actions()) {
      if (top->menu() == nullptr || top->text() != "&Edit") continue;
      for (QAction* a : top->menu()->actions()) {
        if (a->text().toStdString().rfind(label, 0) != 0 || !a->isEnabled()) continue;
        a->trigger();
        QCoreApplication::processEvents();
        windowscreentest::RenderGrid(*grid_);
        return true;
      }
    }
    return false;
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  zut_BrowserWin* win_ = nullptr;
  zut_FrameGrid* grid_ = nullptr;
  dk_SequenceBase* sequence_ = nullptr;
  CP_MenuBar menuBar_;
  std::unique_ptr<QMenuBar> qtBar_;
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

// Edit › Redo makes again each display change that Undo took back, named for it, from the menu
// and with both of its keys; the Undo item then names the change again.
TEST_F(DisplayUndoTest, RedoMakesAgainEachChangeUndoTookBack) {
  struct Change {
    const char* name;
    Tool tool;
    QPoint from, by;  // from the image's centre
  };
  const Change changes[] = {
      {"Window/Level", Tool::WindowLevel, {0, 0}, {-40, 20}},
      {"Brightness/Contrast", Tool::BrightnessContrast, {0, 0}, {30, -25}},
      {"Zoom", Tool::Zoom, {0, 0}, {0, -250}},
      {"Pan", Tool::Hand, {0, 0}, {25, 25}},
      {"Crop", Tool::Crop, {-10, -10}, {20, 20}},
  };
  enum Way { kMenu, kCtrlShiftZ, kCtrlY };
  bool enabled = true;
  EXPECT_EQ(RedoItem(&enabled), "Can't Redo\tCtrl+Shift+Z");
  EXPECT_FALSE(enabled);
  for (const Change& c : changes) {
    for (const Way way : {kMenu, kCtrlShiftZ, kCtrlY}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(way));
      const FrameDisplayState before = Display();
      const media::Rect cropBefore = CropRect();
      win_->GetController().SetTool(c.tool);
      // Each drag a little longer than the last, so that each makes a change of its own.
      const int more = 6 * static_cast<int>(way);
      Drag(ImageCentre() + c.from - QPoint(more, more) / 2,
           c.by + QPoint(c.by.x() < 0 ? -more : more, c.by.y() < 0 ? -more : more));
      const FrameDisplayState made = Display();
      const media::Rect cropMade = CropRect();
      ASSERT_FALSE(SameDisplay(made, before) && cropMade == cropBefore)
          << "the drag changed nothing";
      ASSERT_EQ(UndoItem(&enabled), std::string("Undo ") + c.name + "\tCtrl+Z");
      EXPECT_EQ(RedoItem(&enabled), "Can't Redo\tCtrl+Shift+Z");

      CtrlZ();
      EXPECT_EQ(RedoItem(&enabled), std::string("Redo ") + c.name + "\tCtrl+Shift+Z");
      EXPECT_TRUE(enabled);
      EXPECT_EQ(CropRect(), cropBefore);
      // A pan is of no account while the frame fits its cell.
      EXPECT_TRUE(SameDisplay(Display(), before, before.fitToWindow == 0));

      switch (way) {
        case kMenu:
          ASSERT_TRUE(ChooseEditItem(std::string("Redo ") + c.name));
          break;
        case kCtrlShiftZ:
          GridKey(Qt::Key_Z, "\x1a", Qt::ControlModifier | Qt::ShiftModifier);
          break;
        case kCtrlY:
          GridKey(Qt::Key_Y, "\x19", Qt::ControlModifier);
          break;
      }
      EXPECT_TRUE(SameDisplay(Display(), made, made.fitToWindow == 0));
      EXPECT_EQ(CropRect(), cropMade);
      EXPECT_EQ(UndoItem(&enabled), std::string("Undo ") + c.name + "\tCtrl+Z");
      EXPECT_EQ(RedoItem(&enabled), "Can't Redo\tCtrl+Shift+Z");
      EXPECT_FALSE(enabled);
      // A crop drawn beside the frame's crop clears that one first, a change of its own: the
      // next crop is drawn on the frame without one.
      if (c.tool == Tool::Crop) {
        CtrlZ();
        ASSERT_EQ(CropRect(), cropBefore);
      }
    }
  }
  // The tool panel shows the window the frame is drawn with after a redo too.
  EXPECT_EQ(win_->GetPanel()->GetColourValueText(0),
            std::to_string(static_cast<int>(Display().windowWidth)));
}

// Two changes taken back come again newest-taken-back first; a new change forgets what was
// taken back, and so does another sequence shown.
TEST_F(DisplayUndoTest, ANewChangeOrAnotherSequenceForgetsWhatRedoWouldMakeAgain) {
  win_->GetController().SetTool(Tool::WindowLevel);
  Drag(ImageCentre(), QPoint(-40, 20));
  const float windowed = Display().windowWidth;
  win_->GetController().SetTool(Tool::Zoom);
  Drag(ImageCentre(), QPoint(0, -250));
  const int32_t zoomed = Display().zoom;
  CtrlZ();
  CtrlZ();
  bool enabled = false;
  EXPECT_EQ(RedoItem(&enabled), "Redo Window/Level\tCtrl+Shift+Z");
  GridKey(Qt::Key_Y, "\x19", Qt::ControlModifier);
  EXPECT_EQ(Display().windowWidth, windowed);
  EXPECT_EQ(RedoItem(&enabled), "Redo Zoom\tCtrl+Shift+Z");
  GridKey(Qt::Key_Y, "\x19", Qt::ControlModifier);
  EXPECT_EQ(Display().zoom, zoomed);
  EXPECT_EQ(RedoItem(&enabled), "Can't Redo\tCtrl+Shift+Z");

  // Taken back, then another window/level change: nothing to make again.
  CtrlZ();
  EXPECT_EQ(RedoItem(&enabled), "Redo Zoom\tCtrl+Shift+Z");
  win_->GetController().SetTool(Tool::WindowLevel);
  Drag(ImageCentre(), QPoint(30, 10));
  EXPECT_EQ(RedoItem(&enabled), "Can't Redo\tCtrl+Shift+Z");
  EXPECT_FALSE(enabled);
  const int32_t unzoomed = Display().zoom;
  GridKey(Qt::Key_Y, "\x19", Qt::ControlModifier);
  EXPECT_EQ(Display().zoom, unzoomed);

  // Taken back, then another sequence shown and this one again: forgotten.
  CtrlZ();
  EXPECT_EQ(RedoItem(&enabled), "Redo Window/Level\tCtrl+Shift+Z");
  dk_SequenceBase* first = sequence_;
  (void)win_->ObeyCommand(cmd::NextSequence);
  ASSERT_NE(win_->GetController().GetCurrentSequence(), first);
  EXPECT_EQ(RedoItem(&enabled), "Can't Redo\tCtrl+Shift+Z");
  (void)win_->ObeyCommand(cmd::PreviousSequence);
  ASSERT_EQ(win_->GetController().GetCurrentSequence(), first);
  EXPECT_EQ(RedoItem(&enabled), "Can't Redo\tCtrl+Shift+Z");
  EXPECT_FALSE(enabled);
}

// While the frame counter is edited, Undo names a paste "Paste" and takes it back alone, and
// Redo, from the menu and with both keys in the field, makes the typing and the paste again.
TEST_F(DisplayUndoTest, InAFieldUndoNamesThePasteAndRedoMakesTheTypingAgain) {
  win_->Show();
  win_->ActivateWindow();
  CP_TextField_SingleLine* counter = win_->GetPanel()->Field(ctl::FrameField);
  ASSERT_NE(counter, nullptr);
  QWidget* w = counter->GetWidget();
  counter->Focus();
  QCoreApplication::processEvents();
  ASSERT_EQ(CP_GetFocusedSingleLineField(), counter);
  counter->SelectAll();
  kit_test::TypeText(w, "3");
  ASSERT_EQ(counter->GetText(), "3");
  bool enabled = false;
  EXPECT_EQ(UndoItem(&enabled), "Undo Typing\tCtrl+Z");
  QGuiApplication::clipboard()->setText("2");
  kit_test::SendKey(w, Qt::Key_V, QString(), Qt::ControlModifier);
  ASSERT_EQ(counter->GetText(), "32");
  EXPECT_EQ(UndoItem(&enabled), "Undo Paste\tCtrl+Z");
  EXPECT_TRUE(enabled);
  EXPECT_EQ(RedoItem(&enabled), "Can't Redo\tCtrl+Shift+Z");

  // The paste goes alone, then the typing.
  ASSERT_TRUE(ChooseEditItem("Undo Paste"));
  EXPECT_EQ(counter->GetText(), "3");
  EXPECT_EQ(UndoItem(&enabled), "Undo Typing\tCtrl+Z");
  EXPECT_EQ(RedoItem(&enabled), "Redo Paste\tCtrl+Shift+Z");
  kit_test::SendKey(w, Qt::Key_Z, QString(), Qt::ControlModifier);
  EXPECT_NE(counter->GetText(), "3");
  EXPECT_EQ(RedoItem(&enabled), "Redo Typing\tCtrl+Shift+Z");

  // Made again: the typing from the menu, the paste with Ctrl+Shift+Z; then taken back and
  // made again with Ctrl+Y.
  ASSERT_TRUE(ChooseEditItem("Redo Typing"));
  EXPECT_EQ(counter->GetText(), "3");
  kit_test::SendKey(w, Qt::Key_Z, QString(), Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(counter->GetText(), "32");
  kit_test::SendKey(w, Qt::Key_Z, QString(), Qt::ControlModifier);
  EXPECT_EQ(counter->GetText(), "3");
  kit_test::SendKey(w, Qt::Key_Y, QString(), Qt::ControlModifier);
  EXPECT_EQ(counter->GetText(), "32");
  EXPECT_EQ(UndoItem(&enabled), "Undo Paste\tCtrl+Z");

  // Typing again forgets what Redo would make again.
  kit_test::SendKey(w, Qt::Key_Z, QString(), Qt::ControlModifier);
  kit_test::TypeText(w, "1");
  EXPECT_EQ(counter->GetText(), "31");
  EXPECT_EQ(RedoItem(&enabled), "Can't Redo\tCtrl+Shift+Z");
  EXPECT_FALSE(enabled);
}

// The Edit menu's Redo and a field's paste in each interface language.
TEST_F(DisplayUndoTest, RedoAndPasteAreNamedInEveryLanguage) {
  const int16_t saved = gInterfaceLanguage;
  const struct {
    int16_t language;
    const char* redo;       // Redo after a window/level change taken back
    const char* undoPaste;  // Undo after a paste in a field
    const char* cantRedo;
  } cases[] = {
      {0, "Redo Window/Level", "Undo Paste", "Can't Redo"},
      {1, "Rétablir Fenêtrage", "Annuler Coller", "Impossible de rétablir"},
      {3, "Ripeti Finestra/Livello", "Annulla Incolla", "Impossibile ripetere"},
      {6, "Rehacer Ventana/Nivel", "Deshacer Pegar", "No se puede rehacer"},
      {8, "Refazer Janela/Nível", "Desfazer Colar", "Impossível refazer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    gInterfaceLanguage = c.language;
    zut_BrowserWindowList::DeleteAll();
    qtBar_.reset();
    const dk_FileSpec spec(dir_.path(), true);
    OpenDocument(&spec, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    win_ = zut_BrowserWin::OpenWindows().front();
    win_->ResizeContent(1000, 700);
    grid_ = win_->GetFrameGrid();
    sequence_ = win_->GetController().GetCurrentSequence();
    windowscreentest::RenderGrid(*grid_);
    CP_MenuBar bar;
    ASSERT_EQ(bar.BuildFromResource(128, LanguageResourceOffset(c.language)), media::noErr);

    bool enabled = true;
    EXPECT_EQ(EditItem(cmd::Redo, &enabled, &bar), std::string(c.cantRedo) + "\tCtrl+Shift+Z");
    win_->GetController().SetTool(Tool::WindowLevel);
    Drag(ImageCentre(), QPoint(-40, 20));
    CtrlZ();
    EXPECT_EQ(EditItem(cmd::Redo, &enabled, &bar), std::string(c.redo) + "\tCtrl+Shift+Z");

    win_->Show();
    win_->ActivateWindow();
    CP_TextField_SingleLine* counter = win_->GetPanel()->Field(ctl::FrameField);
    ASSERT_NE(counter, nullptr);
    counter->Focus();
    QCoreApplication::processEvents();
    counter->SelectAll();
    QGuiApplication::clipboard()->setText("2");
    kit_test::SendKey(counter->GetWidget(), Qt::Key_V, QString(), Qt::ControlModifier);
    EXPECT_EQ(EditItem(cmd::Undo, &enabled, &bar), std::string(c.undoPaste) + "\tCtrl+Z");
  }
  gInterfaceLanguage = saved;
}

}  // namespace
