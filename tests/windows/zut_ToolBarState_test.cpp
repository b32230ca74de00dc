// What the tool bar and the View menu show of a browser window as a user meets them: every tool
// usable once the window is in front with its first frame, whichever of the two came first;
// the sequence popup naming the file chosen in the Files view; the Thumbnails Position submenu
// closed while the thumbnails are hidden.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_GridBaseView.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_Window.h"
#include "kit/CP_WindowActivation.h"
#include "media/Resources.h"
#include "media/ScopeExit.h"
#include "tables/zut_FileTable.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/disc_slices.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ToolPanel.h"

namespace {

constexpr int kSize = 32;
constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.101";

class ToolBarStateTest : public testing::Test {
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
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      return int16_t{0};
    });
    // An MR of five slices and a CT of three, one study.
    for (int s = 0; s < 5; ++s) WriteSlice("mr" + std::to_string(s), s, "1", "MR");
    for (int s = 0; s < 3; ++s) WriteSlice("ct" + std::to_string(s), s, "2", "CT");
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }
  void WriteSlice(const std::string& name, int s, const std::string& series,
                  const std::string& modality) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = kSize;
    spec.modality = modality;
    spec.windowCenter = 2048;
    spec.windowWidth = 4096;
    spec.samples = testdata::DiscSliceSamples(s, kSize);
    spec.extra = {{{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, std::string(kStudy) + "." + series},
                  {{0x0020, 0x0011}, series},
                  {{0x0020, 0x0013}, std::to_string(s + 1)}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file(name), spec));
  }
  zut_BrowserWin* Open() {
    const dk_FileSpec spec(dir_.path(), true);
    OpenDocument(&spec, kOpenFolder);
    EXPECT_EQ(windows_->Count(), 1u);
    return windows_->Count() == 1 ? zut_BrowserWin::OpenWindows().front() : nullptr;
  }
  // On screen and in front, as the window system leaves a window the user clicked.
  static void Activate(zut_BrowserWin* win) {
    QWidget* top = win->GetWidget();
    top->show();
    QApplication::setActiveWindow(top);
    QApplication::processEvents();
  }
  // The sequence popup's choice as it is drawn.
  static std::string StackPopupText(zut_BrowserWin* win) {
    CP_PopupMenu* popup = win->GetPanel()->Popup(ctl::SequencePopup);
    if (popup == nullptr) return "(no popup)";
    const std::vector<CP_PaneText> texts = popup->GetShownTexts();
    return texts.empty() ? std::string() : texts.front().text;
  }
  // Every tool of the tool bar and the layout popup usable.
  static void ExpectEveryToolUsable(zut_BrowserWin* win) {
    const int32_t tools[] = {ctl::SelectTool,        ctl::HandTool,      cmd::Zoom,
                             ctl::ColorsButton,      ctl::MarqueeTool,   cmd::Invert,
                             ctl::OrientationButton, cmd::Enlarge,       cmd::Reduce,
                             ctl::DistanceTool,      ctl::CalibrateTool, ctl::AngleTool,
                             ctl::RectangleTool,     ctl::EraserTool,    ctl::EllipseTool,
                             ctl::PolygonTool,       ctl::DensityTool,   ctl::CommentTool,
                             ctl::ArrowTool};
    ASSERT_TRUE(win->IsGridViewActive());
    zut_ToolPanel* panel = win->GetPanel();
    int32_t found = 0;
    for (int32_t id : tools) {
      zut_ImageButton* button = panel->Button(id);
      if (button == nullptr) continue;
      ++found;
      EXPECT_TRUE(button->IsEnabled()) << id;
    }
    EXPECT_EQ(found, static_cast<int32_t>(std::size(tools)));
    EXPECT_TRUE(panel->Popup(ctl::LayoutPopup)->IsEnabled());
  }
  static std::string TitleOf(dk_SequenceBase* s) {
    char title[1024] = "";
    if (s != nullptr) s->GetTitle(title);
    return title;
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  std::vector<int32_t> alerts_;
};

// The window's activation and its grid's first frame come in either order. A folder read in
// idle time that lasts puts up the progress dialog, which keeps the window inactive behind it
// while the first frame is drawn and the list built again; the window comes back to the front
// when the dialog goes. Or the window is in front before its grid shows, and the first frame
// comes after. Either way every tool of the tool bar and the layout popup end usable, without a
// key pressed.
TEST_F(ToolBarStateTest, EveryToolIsUsableWhicheverComesFirstTheWindowOrItsFirstFrame) {
  // Windows shown as the program shows them.
  windows_ = std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, true);
  zut_AppServices::Get().browserWindows = windows_;
  for (const bool windowFirst : {false, true}) {
    SCOPED_TRACE(windowFirst ? "the window in front first" : "the first frame first");
    zut_BrowserWin* win = nullptr;
    if (windowFirst) {
      win = Open();
      ASSERT_NE(win, nullptr);
      // The grid not shown yet when the window comes to the front.
      win->GetFrameGrid()->GetView()->Hide();
      Activate(win);
      ASSERT_FALSE(win->IsGridViewActive());
      win->GetFrameGrid()->GetView()->Show();
      {
        // Usable as soon as the grid shows, whatever its drawing tells the window after.
        SCOPED_TRACE("the grid just shown");
        ExpectEveryToolUsable(win);
      }
      windowscreentest::RenderGrid(*win->GetFrameGrid());
    } else {
      // A file a slice and a build after each: the list is made again, and the panel set again
      // with it, while the folder is read.
      const auto budget = zut_BrowserWin::SetFirstReadBudget(std::chrono::milliseconds(0));
      const auto pacing =
          zut_BrowserWin::SetReadPacing({std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                         std::chrono::milliseconds(0)});
      const auto restore = media::MakeScopeExit([&] {
        zut_BrowserWin::SetFirstReadBudget(budget);
        zut_BrowserWin::SetReadPacing(pacing);
      });
      win = Open();
      ASSERT_NE(win, nullptr);
      Activate(win);
      ASSERT_TRUE(win->IsLoading());
      // The reading's progress dialog shows, and the window waits behind it, inactive, while
      // its first frame is drawn and the rest is read; the window comes back to the front
      // when the dialog goes, once the folder is read.
      CP_DeactivateFrontDocumentWindow();
      ASSERT_FALSE(win->GetRootPane()->IsActive());
      windowscreentest::RenderGrid(*win->GetFrameGrid());
      ASSERT_FALSE(win->IsGridViewActive());
      const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (win->IsLoading() && std::chrono::steady_clock::now() < end) win->ContinueLoad();
      ASSERT_FALSE(win->IsLoading());
      CP_ReactivateFrontDocumentWindow();
    }
    QApplication::processEvents();
    ExpectEveryToolUsable(win);
    zut_BrowserWindowList::DeleteAll();
  }
  EXPECT_TRUE(alerts_.empty());
}

// In the Files view the sequence popup names the file shown, follows the file the user goes to
// and offers nothing to choose; back in the patient list it names the list's sequence again.
TEST_F(ToolBarStateTest, TheStackPopupNamesTheFileChosenInTheFilesView) {
  zut_BrowserWin* win = Open();
  ASSERT_NE(win, nullptr);
  Activate(win);
  DOController& c = win->GetController();
  dk_SequenceBase* listed = c.GetCurrentSequence();
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(listed->GetFrameCount(), 5);
  EXPECT_EQ(StackPopupText(win), TitleOf(listed));

  (void)win->ObeyCommand(cmd::FilesView);
  ASSERT_EQ(c.GetViewMode(), kViewFiles);
  QWidget* files = win->GetFileTable()->GetWidget();
  std::vector<std::string> seen;
  for (int step = 0; step < 3; ++step) {
    if (step > 0) {
      kit_test::SendKey(files, Qt::Key_Down);
      QApplication::processEvents();
    }
    dk_SequenceBase* shown = c.GetCurrentSequence();
    ASSERT_NE(shown, nullptr);
    SCOPED_TRACE(TitleOf(shown));
    EXPECT_EQ(StackPopupText(win), TitleOf(shown));
    seen.push_back(StackPopupText(win));
    CP_PopupMenu* popup = win->GetPanel()->Popup(ctl::SequencePopup);
    ASSERT_EQ(popup->GetMenu()->CountItems(), 1);
    EXPECT_FALSE(popup->GetMenu()->GetItem(1)->enabled);
  }
  // Three files, three names, each a file of the folder.
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1], seen[2]);
  for (const std::string& name : seen)
    EXPECT_TRUE(name.rfind("ct", 0) == 0 || name.rfind("mr", 0) == 0) << name;

  (void)win->ObeyCommand(cmd::PatientListView);
  ASSERT_EQ(c.GetViewMode(), kViewPatientList);
  EXPECT_EQ(StackPopupText(win), TitleOf(c.GetCurrentSequence()));
  EXPECT_GT(win->GetPanel()->Popup(ctl::SequencePopup)->GetMenu()->CountItems(), 1);
  EXPECT_TRUE(alerts_.empty());
}

// View › Thumbnails Position opens only while the thumbnails show: hidden, the submenu and its
// sides are disabled; shown again, they are offered again.
TEST_F(ToolBarStateTest, TheThumbnailsPositionMenuIsClosedWhileTheThumbnailsAreHidden) {
  zut_BrowserWin* win = Open();
  ASSERT_NE(win, nullptr);
  Activate(win);
  CP_MenuBar bar;
  ASSERT_EQ(bar.BuildFromResource(128, 0), media::noErr);
  const auto offered = [&](CommandT command) {
    bar.UpdateEnabling(win, false);
    const CP_MenuItem* item = bar.FindCommandItem(command);
    return item != nullptr && item->enabled;
  };
  ASSERT_NE(bar.FindCommandItem(cmd::StripSideSubmenu), nullptr);
  for (const bool hidden : {false, true, false}) {
    SCOPED_TRACE(hidden ? "hidden" : "shown");
    if (win->GetController().AreThumbnailsHidden() != hidden)
      (void)win->ProcessCommand(cmd::ToggleThumbnails);
    ASSERT_EQ(win->GetController().AreThumbnailsHidden(), hidden);
    EXPECT_EQ(offered(cmd::StripSideSubmenu), !hidden);
    for (int32_t k = 0; k < cmd::StripSides.Count(); ++k)
      EXPECT_EQ(offered(cmd::StripSides.At(k)), !hidden) << k;
    EXPECT_TRUE(offered(cmd::ToggleThumbnails));
  }
  EXPECT_TRUE(alerts_.empty());
}

}  // namespace
