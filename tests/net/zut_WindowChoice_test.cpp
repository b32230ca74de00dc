// The window a command acts on, in the program as its entry wires it, with two folders open in
// the main frame: the window chosen in the Window menu becomes the active one, the menus show its
// state and File › Export names its series; a folder handed over by a second start is in the
// Window menu at once; the destination typed into File › Anonymize's folder chooser is where the
// copies go.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_AppServices.h"
#include "app/zut_Open.h"
#include "components/ComponentFrame.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "export/zut_Anonymize.h"
#include "export/zut_ExportDlog.h"
#include "kit/CP_Commander.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_Window.h"
#include "media/MediaLayer.h"
#include "media/Resources.h"
#include "program/zut_ProgramWiring.h"
#include "sys/InstanceChannel.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/windows/scripted_app.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ImageWinSizing.h"

namespace {

namespace fs = std::filesystem;

using WindowChoiceApp = program_test::ScriptedApp;

// A CT series of four slices with its own description.
void WriteSeries(const testdata::TempDir& dir, const std::string& number,
                 const std::string& description) {
  const std::string series = "1.2.826.0.1.3680043.9.7433.92." + number;
  for (int s = 0; s < 4; ++s) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 32;
    spec.modality = "CT";
    spec.windowCenter = 1000;
    spec.windowWidth = 2000;
    spec.extra = {{{0x0010, 0x0010}, "Patient^" + number},
                  {{0x0010, 0x0020}, "P" + number},
                  {{0x0020, 0x000D}, series + ".0"},
                  {{0x0020, 0x000E}, series},
                  {{0x0020, 0x0011}, number},
                  {{0x0020, 0x0013}, std::to_string(s + 1)},
                  {{0x0008, 0x0018}, series + ".9." + std::to_string(s + 1)},
                  {{0x0008, 0x103E}, description}};
    ASSERT_EQ("", testdata::WriteDicom(dir.file("ct" + std::to_string(100 + s)), spec));
  }
}

std::vector<uint8_t> TextData(const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

// The Qt menu of the main frame's menu bar that holds an action with this text, and the action.
std::pair<QMenu*, QAction*> FindAction(zut_App& app, const QString& text) {
  if (app.GetMainFrame() == nullptr) return {};
  for (QAction* top : app.GetMainFrame()->GetMainWindow()->menuBar()->actions()) {
    QMenu* menu = top->menu();
    if (menu == nullptr) continue;
    for (QAction* a : menu->actions())
      if (a->text() == text) return {menu, a};
  }
  return {};
}

// The texts of a menu's actions once it has opened, as the user reads them.
std::vector<std::string> OpenAndRead(QMenu* menu) {
  std::vector<std::string> texts;
  if (menu == nullptr) return texts;
  menu->popup(QPoint(0, 0));
  QCoreApplication::processEvents();
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) texts.push_back(a->text().toStdString());
  menu->hide();
  QCoreApplication::processEvents();
  return texts;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  for (const std::string& t : texts)
    if (t == text) return true;
  return false;
}

// Every static text of a dialog's panes, joined.
std::string DialogTexts(CP_Pane* pane) {
  std::string all;
  if (auto* text = dynamic_cast<CP_StaticText*>(pane)) all += text->GetText() + "\n";
  for (const auto& sub : pane->GetSubPanes()) all += DialogTexts(sub.get());
  return all;
}

std::string SequenceTitle(zut_BrowserWin* win) {
  char buffer[1024] = "";
  if (dk_SequenceBase* s = win->GetController().GetCurrentSequence()) s->GetTitle(buffer);
  return buffer;
}

// Whether the window is the one the menus and keys act on: its child is the frame's active one
// and the command target is the window or one of its panes.
bool IsTheActiveWindow(zut_BrowserWin* win) {
  QMdiArea* area = CP_Desktop::Get().GetMainFrame()->GetMdiArea();
  if (area->activeSubWindow() != win->GetWidget()) return false;
  for (CP_M_Commander* c = CP_M_Commander::GetTarget(); c != nullptr; c = c->GetSuperCommander())
    if (c == win) return true;
  return false;
}

class WindowChoiceTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "HOME"}) {
      saved_.push_back({name, getenv(name) ? getenv(name) : ""});
      fs::create_directories(home_.file(name));
      setenv(name, home_.file(name).c_str(), 1);
    }
    SetRunTempParentFolder(home_.file("XDG_RUNTIME_DIR"));
    ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
    (void)media::OpenProgramResourceFile();
    DisposePrefs();
    zut_AppServices::Reset();
    InstallWholeProgram();
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      return int16_t{0};
    });
    WriteSeries(head_, "1", "HEAD FIRST");
    WriteSeries(chest_, "2", "CHEST SECOND");
  }
  void TearDown() override {
    SetExportDialogHook({});
    SetAnonymizeDialogHook({});
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
    (void)dicom::SetUpMediaComponents();
    for (const auto& [name, value] : saved_) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
  }

  // The open window on the folder, once it shows its frames; null before.
  static zut_BrowserWin* ShownWindowOn(const std::string& folder) {
    for (zut_BrowserWin* w : zut_BrowserWin::OpenWindows()) {
      std::error_code ec;
      if (!fs::equivalent(w->GetRequest().source.Path(), folder, ec)) continue;
      if (w->IsLoading() || w->GetFrameGrid() == nullptr ||
          w->GetController().GetCurrentSequence() == nullptr)
        return nullptr;
      return w;
    }
    return nullptr;
  }

  testdata::TempDir home_, head_, chest_;
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<int32_t> alerts_;
};

// Both folders opened, the chest in front with its list column hidden. Window › the head: the
// head's window is the active one, View offers to hide its list (the chest's says show), and
// File › Export opens the dialog on the head's series, not the chest's.
TEST_F(WindowChoiceTest, TheWindowChosenInTheWindowMenuIsTheOneTheMenusActOn) {
  WindowChoiceApp app;
  app.SetCommandLine(head_.path() + " " + chest_.path());
  enum class Step { kOpen, kChoose, kCheck, kDone } step = Step::kOpen;
  zut_BrowserWin* head = nullptr;
  zut_BrowserWin* chest = nullptr;
  std::string exportTexts, headTitle, chestTitle;
  bool exported = false;
  app.onTurn = [&](WindowChoiceApp& a) {
    if (!gStartupDone || step == Step::kDone) return;
    switch (step) {
      case Step::kOpen: {
        head = ShownWindowOn(head_.path());
        chest = ShownWindowOn(chest_.path());
        if (head == nullptr || chest == nullptr) return;
        ASSERT_TRUE(IsTheActiveWindow(chest)) << "the folder opened last is not in front";
        ASSERT_TRUE(ShowListPane(chest->GetSplitter(), false));
        step = Step::kChoose;
        return;
      }
      case Step::kChoose: {
        // Window › the head's window, as the user picks it from the menu.
        const auto [menu, item] = FindAction(a, QString::fromStdString(head->GetTitle()));
        ASSERT_NE(item, nullptr) << "the Window menu does not list " << head->GetTitle();
        ASSERT_TRUE(Contains(OpenAndRead(menu), head->GetTitle()));
        // The chest in front carries the check mark.
        const auto [sameMenu, chestItem] = FindAction(a, QString::fromStdString(chest->GetTitle()));
        ASSERT_NE(chestItem, nullptr);
        EXPECT_TRUE(chestItem->isChecked());
        EXPECT_FALSE(item->isChecked());
        item->trigger();
        step = Step::kCheck;
        return;
      }
      case Step::kCheck: {
        step = Step::kDone;
        headTitle = SequenceTitle(head);
        chestTitle = SequenceTitle(chest);
        EXPECT_TRUE(IsTheActiveWindow(head));
        EXPECT_FALSE(IsTheActiveWindow(chest));
        // The check mark went with the window brought forward.
        const auto [windows, headItem] = FindAction(a, QString::fromStdString(head->GetTitle()));
        ASSERT_NE(headItem, nullptr);
        (void)OpenAndRead(windows);
        const auto [sameWindows, chestItem] =
            FindAction(a, QString::fromStdString(chest->GetTitle()));
        ASSERT_NE(chestItem, nullptr);
        EXPECT_TRUE(headItem->isChecked());
        EXPECT_FALSE(chestItem->isChecked());
        const auto [view, toggle] = FindAction(a, QStringLiteral("Hide Patient List"));
        const auto [view2, toggle2] = FindAction(a, QStringLiteral("Show Patient List"));
        QMenu* viewMenu = view != nullptr ? view : view2;
        ASSERT_NE(viewMenu, nullptr);
        const std::vector<std::string> viewTexts = OpenAndRead(viewMenu);
        EXPECT_TRUE(Contains(viewTexts, "Hide Patient List"));
        EXPECT_FALSE(Contains(viewTexts, "Show Patient List"));

        // File › Export: the dialog is about the head's series.
        SetExportDialogHook([&](CP_Dialog& d) {
          QTimer::singleShot(0, [&d, &exportTexts, &exported] {
            exported = true;
            exportTexts = DialogTexts(d.GetRootPane());
            d.GetCancelButton()->Click();
          });
        });
        const auto [file, exportItem] = FindAction(a, QStringLiteral("&Export..."));
        ASSERT_NE(exportItem, nullptr);
        exportItem->trigger();
        SetExportDialogHook({});
        a.DispatchCommand(kit_cmd::Quit);
        return;
      }
      default:
        return;
    }
  };
  app.Run();
  EXPECT_EQ(step, Step::kDone);
  ASSERT_TRUE(exported);
  ASSERT_NE(headTitle, chestTitle);
  EXPECT_NE(exportTexts.find(headTitle), std::string::npos) << exportTexts;
  EXPECT_EQ(exportTexts.find(chestTitle), std::string::npos) << exportTexts;
  EXPECT_TRUE(alerts_.empty());
}

// A second start hands the chest's folder over while the head's window is open: its window is
// in the Window menu as soon as it shows, with no other command run meanwhile.
TEST_F(WindowChoiceTest, AWindowOpenedByASecondStartIsInTheWindowMenuAtOnce) {
  WindowChoiceApp app;
  app.SetCommandLine(head_.path());
  enum class Step { kHandOver, kOpened, kListed, kDone } step = Step::kHandOver;
  zut_BrowserWin* chest = nullptr;
  uint32_t openedAt = 0;
  app.onTurn = [&](WindowChoiceApp& a) {
    if (!gStartupDone || step == Step::kDone) return;
    switch (step) {
      case Step::kHandOver:
        if (ShownWindowOn(head_.path()) == nullptr) return;
        // As the instance channel delivers the second start's command line.
        EXPECT_EQ(zut_App::FrameWindowHook(sys::kCopyDataOpenPaths, TextData(chest_.path()), ""),
                  1);
        step = Step::kOpened;
        return;
      case Step::kOpened:
        chest = ShownWindowOn(chest_.path());
        if (chest == nullptr) return;
        openedAt = a.turnCount;
        step = Step::kListed;
        return;
      case Step::kListed: {
        // The next turn: the user opens the Window menu.
        if (a.turnCount < openedAt + 2) return;
        step = Step::kDone;
        const auto [menu, item] = FindAction(a, QStringLiteral("&Cascade"));
        ASSERT_NE(menu, nullptr);
        const std::vector<std::string> texts = OpenAndRead(menu);
        EXPECT_TRUE(Contains(texts, chest->GetTitle()));
        EXPECT_TRUE(Contains(texts, ShownWindowOn(head_.path())->GetTitle()));
        a.DispatchCommand(kit_cmd::Quit);
        return;
      }
      default:
        return;
    }
  };
  app.Run();
  EXPECT_EQ(step, Step::kDone);
  EXPECT_TRUE(alerts_.empty());
}

// Two folders of one name ("data", as the export of many archives is called) opened from
// different places: the Window menu tells them apart by the folder above each, as file managers
// do ("data — a", "data — b"), and the item of each brings its own window forward.
TEST_F(WindowChoiceTest, TwoFoldersOfOneNameAreToldApartInTheWindowMenu) {
  testdata::TempDir top;
  const std::string a = top.file("a/data"), b = top.file("b/data");
  for (const auto& [from, to] : {std::pair{head_.path(), a}, std::pair{chest_.path(), b}}) {
    ASSERT_TRUE(fs::create_directories(to));
    fs::copy(from, to, fs::copy_options::recursive);
  }
  WindowChoiceApp app;
  app.SetCommandLine(a + " " + b);
  bool done = false;
  std::vector<std::string> texts;
  bool aInFront = false;
  app.onTurn = [&](WindowChoiceApp& w) {
    if (!gStartupDone || done) return;
    zut_BrowserWin* first = ShownWindowOn(a);
    zut_BrowserWin* second = ShownWindowOn(b);
    if (first == nullptr || second == nullptr) return;
    done = true;
    ASSERT_EQ(first->GetTitle(), "data");
    ASSERT_EQ(second->GetTitle(), "data");
    const auto [menu, cascade] = FindAction(w, QStringLiteral("&Cascade"));
    ASSERT_NE(menu, nullptr);
    texts = OpenAndRead(menu);
    const auto [sameMenu, item] = FindAction(w, QString::fromStdString("data \u2014 a"));
    ASSERT_NE(item, nullptr);
    item->trigger();
    aInFront = IsTheActiveWindow(first);
    w.DispatchCommand(kit_cmd::Quit);
  };
  app.Run();
  ASSERT_TRUE(done);
  EXPECT_TRUE(Contains(texts, "data \u2014 a"));
  EXPECT_TRUE(Contains(texts, "data \u2014 b"));
  EXPECT_FALSE(Contains(texts, "data"));
  EXPECT_TRUE(aInFront);
  EXPECT_TRUE(alerts_.empty());
}

// File › Anonymize... on the head's series, its settings taken as they come, and the destination
// typed into the folder chooser key by key while the main frame, not the chooser, is the active
// window: the path stays as typed while the completer offers the folders on the way, the first
// Escape closes only the completer, and Return writes the copies where the path said.
TEST_F(WindowChoiceTest, TheAnonymizeDestinationIsTakenAsTyped) {
  testdata::TempDir out;
  ASSERT_TRUE(fs::create_directories(out.file("scans/data")));
  const std::string base = fs::canonical(out.path()).string();
  const std::string typed = base + "/scans/da";
  const std::string wanted = base + "/scans/data";
  WindowChoiceApp app;
  app.SetCommandLine(head_.path());
  bool ran = false, chooserShown = false, chooserOffered = false, openAfterEscape = false;
  std::string seenTyped, seenAfterEscape;
  app.onTurn = [&](WindowChoiceApp& a) {
    if (!gStartupDone || ran || ShownWindowOn(head_.path()) == nullptr) return;
    ran = true;
    SetAnonymizeDialogHook(
        [](CP_Dialog& d) { QTimer::singleShot(0, [&d] { d.GetDefaultButton()->Click(); }); });
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
      QWidget* modal = QApplication::activeModalWidget();
      auto* chooser = modal != nullptr ? modal->findChild<QFileDialog*>() : nullptr;
      if (chooser == nullptr) return;
      poll->stop();
      poll->deleteLater();
      chooserShown = true;
      auto* box = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(box, nullptr);
      kit_test::SettleKeys();
      QApplication::setActiveWindow(a.GetMainFrame()->GetMainWindow());
      kit_test::SettleKeys();
      box->setFocus();
      kit_test::DeliverText(box, QString::fromStdString(typed));
      seenTyped = box->text().toStdString();
      // The completer offers "data" once the chooser has listed the folder.
      chooserOffered =
          kit_test::WaitUntil([] { return QApplication::activePopupWidget() != nullptr; });
      kit_test::DeliverKey(box, Qt::Key_Escape);
      seenAfterEscape = box->text().toStdString();
      openAfterEscape = chooser->window()->isVisible();
      if (!openAfterEscape) return;
      kit_test::DeliverText(box, QStringLiteral("ta"));
      kit_test::DeliverKey(box, Qt::Key_Return);
    });
    poll->start();
    const auto [file, item] = FindAction(a, QStringLiteral("&Anonymize..."));
    ASSERT_NE(item, nullptr);
    item->trigger();
    SetAnonymizeDialogHook({});
    a.DispatchCommand(kit_cmd::Quit);
  };
  app.Run();
  ASSERT_TRUE(ran);
  EXPECT_TRUE(chooserShown);
  EXPECT_EQ(seenTyped, typed);
  EXPECT_TRUE(chooserOffered);
  EXPECT_TRUE(openAfterEscape);
  EXPECT_EQ(seenAfterEscape, typed);
  int copies = 0;
  std::error_code ec;
  if (fs::exists(wanted, ec)) {
    for (const auto& e : fs::recursive_directory_iterator(wanted, ec))
      copies += e.is_regular_file();
  }
  EXPECT_EQ(copies, 4) << "in " << wanted;
  EXPECT_TRUE(alerts_.empty()) << alerts_.front();
}

}  // namespace
