// Every menu item a user can reach in a browser window of the program, as its entry wires it:
// the menu bar with its submenus, the context menus of the image (in both list views), of a
// measurement, of the lists and the strip (right-clicked on a row or a thumbnail, on a
// derived sequence's, and beside them), and the tool panel's menus and popups. Each enabled item
// is chosen once and must show what it does: a dialog, an alert or a window appears, or the
// window's picture, its state, the clipboard or the preferences change. An item that would do
// nothing must be disabled. Every enabled item is named in the table below with the effect it
// shows; a new item that is enabled must be added there with its effect.

#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "app/zut_PopupMenus.h"
#include "components/ComponentFrame.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_GridBaseView.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_IndexGridDoc.h"
#include "kit/CP_Commander.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_Menu.h"
#include "kit/CP_MouseTracker.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_TextField.h"
#include "kit/CP_TreeTable.h"
#include "kit/CP_Window.h"
#include "media/MediaLayer.h"
#include "media/Resources.h"
#include "program/zut_ProgramWiring.h"
#include "tables/zut_FileTable.h"
#include "tables/zut_PatientTable.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/windows/window_screen_fixture.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_DerivedDialogs.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ToolPanel.h"

namespace {

namespace fs = std::filesystem;

// What choosing an item showed.
enum Effect : unsigned {
  kAlready = 0,     // the item asks for what is already so in the walk's window
  kDialog = 1,      // a modal dialog or file chooser ran
  kAlert = 2,       // an alert was shown
  kWindow = 4,      // a window opened or closed
  kPicture = 8,     // the window's picture changed
  kState = 16,      // the window's state changed (view, sequence, frame, strip, cine)
  kClipboard = 32,  // the clipboard's content changed
  kPrefs = 64,      // the preferences changed
};

std::string EffectNames(unsigned effects) {
  std::string names;
  const std::pair<unsigned, const char*> all[] = {
      {kDialog, "dialog"}, {kAlert, "alert"},         {kWindow, "window"}, {kPicture, "picture"},
      {kState, "state"},   {kClipboard, "clipboard"}, {kPrefs, "prefs"}};
  for (const auto& [bit, name] : all) {
    if ((effects & bit) == 0) continue;
    if (!names.empty()) names += "|";
    names += name;
  }
  return names.empty() ? "nothing" : names;
}

// What each enabled item must show: one of these effects. Items not named here must be
// disabled in this walk. Keyed by where the item lives and its command (a button's or a
// popup's item: its position).
struct Expected {
  const char* place;  // "bar", "541", "542", "544", "546", "547", ..., "button <id>", "popup <id>"
  CommandT command;
  unsigned effects;
};

// Items the walk does not choose: Exit ends the program; the Window menu's entry for the one
// window brings forward what is in front already, and the recent folder is the one open.
bool NotChosen(CommandT command) {
  return command == kit_cmd::Quit ||
         (command >= kit_cmd::FirstWindowItem && command <= kit_cmd::LastWindowItem) ||
         (command >= 10000 && command < 10300);
}

class MenuWalkApp : public zut_App {
 public:
  std::function<void(MenuWalkApp&)> onTurn;
  uint32_t lastTurn = 400;
  void AfterEvent(const CP_Event& event) override {
    zut_App::AfterEvent(event);
    if (onTurn) onTurn(*this);
    if (turnCount >= lastTurn) SetQuitFlag(true);
  }
  bool NeedsWakeTurns() const override { return true; }
};

class MenuWalkTest : public testing::Test {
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
    readBudget_ = zut_BrowserWin::SetFirstReadBudget(std::chrono::hours(1));
    CP_MouseTracker::SetStepPacing(0);
    SetAlertPresenter([this](const AlertContent&) {
      ++alerts_;
      return int16_t{0};
    });
    for (int s = 0; s < 6; ++s) {
      testdata::ImageSpec spec;
      spec.rows = spec.columns = 64;
      spec.modality = "CT";
      spec.windowCenter = 1000;
      spec.windowWidth = 2000;
      for (int i = 0; i < 64 * 64; ++i) spec.samples.push_back((i * 7 + s * 300) % 4000);
      spec.extra = {{{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.36"},
                    {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.36.1"},
                    {{0x0020, 0x0013}, std::to_string(s + 1)},
                    {{0x0020, 0x0032}, "0\\0\\" + std::to_string(s * 5)},
                    {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
                    {{0x0028, 0x0030}, "0.7\\0.7"}};
      ASSERT_EQ("", testdata::WriteDicom(images_.file("ct" + std::to_string(100 + s)), spec));
    }
  }
  void TearDown() override {
    zut_BrowserWin::SetFirstReadBudget(readBudget_);
    CP_MouseTracker::SetStepPacing(16);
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

  // A fingerprint of what the user sees and what the program keeps.
  struct Snapshot {
    QByteArray picture, clipboard, prefs;
    std::string state;
    size_t windows = 0;
  };
  Snapshot Take(zut_App& app) {
    Snapshot s;
    s.windows = CP_Desktop::Get().GetWindows().size();
    if (app.GetMainFrame() != nullptr) {
      QApplication::processEvents();
      // Frames are drawn in idle time: the picture is taken once they are.
      if (!zut_BrowserWin::OpenWindows().empty() &&
          zut_BrowserWin::OpenWindows().front()->GetFrameGrid() != nullptr)
        windowscreentest::RenderGrid(*zut_BrowserWin::OpenWindows().front()->GetFrameGrid());
      const QImage image = app.GetMainFrame()->GetWidget()->grab().toImage();
      s.picture = QCryptographicHash::hash(
          QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()),
          QCryptographicHash::Md5);
    }
    const QClipboard* clip = QGuiApplication::clipboard();
    s.clipboard = clip->text().toUtf8() + QByteArray::number(clip->image().cacheKey());
    if (gPrefs != nullptr) {
      (void)gPrefs->Save();
      std::ifstream in(gPrefs->GetFilePath(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      s.prefs = QByteArray::fromStdString(bytes.str());
    }
    if (!zut_BrowserWin::OpenWindows().empty()) {
      zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
      DOController& c = win->GetController();
      std::ostringstream state;
      dk_SequenceBase* seq = c.GetCurrentSequence();
      state << c.GetViewMode() << "/" << c.GetContentMode() << "/" << seq << "/"
            << (seq != nullptr ? seq->GetCurrentFrame() : 0) << "/" << c.GetStripSide() << "/"
            << c.AreThumbnailsHidden() << "/" << win->IsPlaying() << "/"
            << (CP_Desktop::Get().GetMainFrame() != nullptr &&
                CP_Desktop::Get().GetMainFrame()->IsFullScreen())
            << "/"
            << (c.GetPatientRoot() != nullptr ? c.GetPatientRoot()->CountMarkedSequences() : 0);
      s.state = state.str();
    }
    return s;
  }

  testdata::TempDir home_;
  testdata::TempDir images_;
  std::vector<std::pair<std::string, std::string>> saved_;
  int alerts_ = 0;
  std::chrono::milliseconds readBudget_{0};
};

// Closes every modal dialog, file chooser and popup that opens while it lives, counting them.
class ModalCloser {
 public:
  ModalCloser() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* popup = QApplication::activePopupWidget()) {
        auto* menu = qobject_cast<QMenu*>(popup);
        if (menu != nullptr && onMenu) {
          const std::function<void(QMenu*)> f = std::move(onMenu);
          onMenu = {};
          f(menu);
        } else if (closePopups) {
          popup->close();
        }
        return;
      }
      if (!closeModals) return;
      if (QWidget* modal = QApplication::activeModalWidget()) {
        // A dialog made where the last one was, once that one is gone, is another dialog.
        if (modal != last_.data()) ++count;
        last_ = modal;
        modal->close();
      }
    });
    timer_.start();
  }
  int count = 0;
  bool closePopups = true;
  // Off while a step answers a dialog itself.
  bool closeModals = true;
  // When set, the next popup menu goes to it instead of being closed.
  std::function<void(QMenu*)> onMenu;

 private:
  QTimer timer_;
  QPointer<QWidget> last_;
};

// Where a right-click goes: a widget of a pane and a point in the pane.
struct Click {
  QWidget* widget = nullptr;
  CP_Point at;
};

struct Item {
  std::string place;
  CommandT command = 0;
  std::string text;
};

// The action of a popup menu shown by the kit for the menu item at a position (from 1).
QAction* ActionAt(QMenu* menu, int position) {
  for (QAction* a : menu->actions())
    if (!a->isSeparator() && a->data().toInt() == position) return a;
  return nullptr;
}

// Chooses an action of a shown popup menu as the keyboard does, which closes the menu on it.
void ChooseAction(QMenu* menu, QAction* action) {
  menu->setActiveAction(action);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(menu, &key);
}

void SendMouse(QWidget* w, QEvent::Type type, CP_Point at, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
  const QPointF local(at.h, at.v);
  QMouseEvent e(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// A drag with the left button; the moves and the release wait for the tracker's own loop.
void Drag(QWidget* w, CP_Point from, CP_Point to) {
  QTimer::singleShot(0, w, [w, to] {
    SendMouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    QTimer::singleShot(0, w, [w, to] {
      SendMouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    });
  });
  SendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  QCoreApplication::processEvents();
}

TEST_F(MenuWalkTest, EveryEnabledItemShowsWhatItDoes) {
  // The table of every item that may be enabled in this walk, with what it shows.
  const std::vector<Expected> table = {
#include "menu_walk_table.inc"
  };
  std::map<std::pair<std::string, CommandT>, unsigned> expected;
  for (const Expected& e : table) expected[{e.place, e.command}] = e.effects;

  bool walked = false;
  std::vector<std::string> failures;
  std::vector<std::string> report;
  MenuWalkApp app;
  app.SetCommandLine(images_.path());
  app.onTurn = [&](MenuWalkApp& a) {
    if (walked || !gStartupDone || zut_BrowserWin::OpenWindows().empty()) return;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    if (win->GetFrameGrid() == nullptr || win->IsLoading() ||
        (!win->GetFrameGrid()->IsViewActive() && a.turnCount < 100))
      return;
    walked = true;
    ModalCloser closer;
    auto reopen = [&] {
      // A window a command closed goes in a deferred task: let it go first.
      CP_M_DeferredTask::RunPending();
      zut_BrowserWindowList::DeleteAll();
      QApplication::processEvents();
      const dk_FileSpec folder(images_.path(), true);
      OpenDocument(&folder, kOpenFolder);
      zut_BrowserWin* w = zut_BrowserWin::OpenWindows().front();
      w->GetFrameGrid()->GetView()->UpdateNow();
      w->MakeTarget();
    };
    reopen();
    // Items that keep a setting (the strip, the scope, the loop mode ...) would otherwise
    // change what every later window offers.
    const PrefsRecord startPrefs = gPrefs->Record();

    // Chooses one item and records what it showed.
    // `prepare` brings the fresh window to where the item is offered, before the picture.
    auto choose = [&](const Item& item, const std::function<void()>& run,
                      const std::function<void()>& prepare = {}) {
      if (NotChosen(item.command)) return;
      if (prepare) prepare();
      const Snapshot before = Take(a);
      const int alertsBefore = alerts_, dialogsBefore = closer.count;
      run();
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      CP_M_DeferredTask::RunPending();
      const Snapshot after = Take(a);
      unsigned seen = 0;
      if (closer.count != dialogsBefore) seen |= kDialog;
      if (alerts_ != alertsBefore) seen |= kAlert;
      if (after.windows != before.windows) seen |= kWindow;
      if (after.picture != before.picture) seen |= kPicture;
      if (after.state != before.state) seen |= kState;
      if (after.clipboard != before.clipboard) seen |= kClipboard;
      if (after.prefs != before.prefs) seen |= kPrefs;
      report.push_back(item.place + "\t" + std::to_string(item.command) + "\t" + item.text + "\t" +
                       EffectNames(seen));
      const auto known = expected.find({item.place, item.command});
      if (known == expected.end()) {
        failures.push_back("enabled but not in tests/net/menu_walk_table.inc: " + item.place + " " +
                           std::to_string(item.command) + " \"" + item.text + "\" (showed " +
                           EffectNames(seen) + ")");
      } else if (known->second != kAlready && (seen & known->second) == 0) {
        failures.push_back(item.place + " " + std::to_string(item.command) + " \"" + item.text +
                           "\" should show " + EffectNames(known->second) + ", showed " +
                           EffectNames(seen));
      }
      // Each item starts from a fresh window on the folder with the settings of the first.
      if (a.fullScreen) a.ToggleFullScreen();
      gPrefs->Record() = startPrefs;
      reopen();
    };

    // The menu bar, as the target answers for it.
    CP_MenuBar* bar = a.GetMenuBar();
    std::vector<CP_Menu*> menus;
    for (int m = 1; m <= bar->CountMenus(); ++m) menus.push_back(bar->GetMenu(m));
    for (size_t m = 0; m < menus.size(); ++m) {
      for (int pos = 1; pos <= menus[m]->CountItems(); ++pos) {
        const CP_MenuItem* it = menus[m]->GetItem(pos);
        if (it->separator || it->command == 0) continue;
        if (it->submenuId != 0) {
          if (CP_Menu* sub = bar->FindMenu(it->submenuId)) menus.push_back(sub);
          continue;
        }
        const Item item{"bar", it->command, it->text};
        bar->UpdateEnabling(CP_M_Commander::GetTarget(), false);
        const CP_MenuItem* fresh = bar->FindCommandItem(item.command);
        if (fresh == nullptr || !fresh->enabled) {
          report.push_back("bar\t" + std::to_string(item.command) + "\t" + item.text +
                           "\tdisabled");
          continue;
        }
        choose(item, [&] { a.DispatchCommand(item.command); });
      }
    }

    // The context menus and the tool panel's command menus: each item's status as the window
    // answers it when the menu opens.
    auto walkMenu = [&](const std::string& place, const CP_Menu& menu) {
      for (int pos = 1; pos <= menu.CountItems(); ++pos) {
        const CP_MenuItem* it = menu.GetItem(pos);
        if (it->separator || it->command == 0) continue;
        zut_BrowserWin* w = zut_BrowserWin::OpenWindows().front();
        struct Status : CP_CommandStatus {
          bool enabled = true;
          void EnableCommand(CommandT) override { enabled = true; }
          void DisableCommand(CommandT) override { enabled = false; }
          void SetCommandCheck(CommandT, bool) override {}
          void SetCommandText(CommandT, const std::string&) override {}
        } status;
        status.enabled = it->enabled;
        (void)w->ProcessCommandStatus(it->command, status);
        if (!status.enabled) continue;
        const Item item{place, it->command, it->text};
        choose(item,
               [&] { (void)zut_BrowserWin::OpenWindows().front()->ProcessCommand(item.command); });
      }
    };
    {
      std::shared_ptr<CP_Menu> menu = GetSharedMenu(541);
      ASSERT_NE(menu, nullptr);
      walkMenu("541", *menu);
    }
    // The image context menus as a right-click on the current frame opens them, each item
    // with the status the window gives it there, and chosen from the open menu.
    auto frameView = [] {
      return zut_BrowserWin::OpenWindows().front()->GetFrameGrid()->GetFrameView();
    };
    // A point of the current frame's image, in hundredths of its height and width.
    auto imagePoint = [&](int32_t down, int32_t across) {
      zut_FrameGrid* grid = zut_BrowserWin::OpenWindows().front()->GetFrameGrid();
      CP_Frame image{};
      if (!frameView()->ItemImageRectInView(grid->GetFrameDoc()->GetCurrentFrame(), &image))
        return CP_Point{};
      return CP_Point{image.top + down * (image.height - 1) / 100,
                      image.left + across * (image.width - 1) / 100};
    };
    // The release goes to the widget that took the press, as a real click's does, whatever the
    // chosen item did to its pane.
    auto rightClick = [&](const Click& click) {
      SendMouse(click.widget, QEvent::MouseButtonPress, click.at, Qt::RightButton, Qt::RightButton);
      SendMouse(click.widget, QEvent::MouseButtonRelease, click.at, Qt::RightButton, Qt::NoButton);
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
    };
    // `prepare` readies a fresh window and answers where to click.
    auto walkContextMenu = [&](const std::string& place, int16_t id,
                               const std::function<Click()>& prepare) {
      std::shared_ptr<CP_Menu> menu = GetSharedMenu(id);
      ASSERT_NE(menu, nullptr) << id;
      std::map<int, bool> offered;
      int shownItems = -1;
      closer.onMenu = [&](QMenu* m) {
        shownItems = static_cast<int>(m->actions().size());
        for (int pos = 1; pos <= menu->CountItems(); ++pos)
          if (QAction* act = ActionAt(m, pos)) offered[pos] = act->isEnabled();
        // A row the user can choose says what it does.
        for (QAction* act : m->actions()) {
          if (!act->isSeparator() && act->isEnabled() && act->text().trimmed().isEmpty())
            failures.push_back(place + " row " + std::to_string(act->data().toInt()) +
                               " is enabled without a text");
        }
        m->close();
      };
      rightClick(prepare());
      closer.onMenu = {};
      // Another menu (or none) would be walked under the wrong name.
      ASSERT_EQ(shownItems, menu->CountItems()) << "a right-click did not open menu " << id;
      reopen();
      for (int pos = 1; pos <= menu->CountItems(); ++pos) {
        const CP_MenuItem* it = menu->GetItem(pos);
        if (it->separator || it->command == 0) continue;
        if (!offered[pos]) {
          report.push_back(place + "\t" + std::to_string(it->command) + "\t" + it->text +
                           "\tdisabled");
          continue;
        }
        Click at{};
        bool chosen = false;
        choose(
            Item{place, it->command, it->text},
            [&] {
              closer.onMenu = [&](QMenu* m) {
                QAction* act = ActionAt(m, pos);
                chosen = act != nullptr && act->isEnabled();
                if (chosen) {
                  ChooseAction(m, act);
                } else {
                  m->close();
                }
              };
              rightClick(at);
              closer.onMenu = {};
            },
            [&] { at = prepare(); });
        if (!chosen)
          failures.push_back(place + " " + std::to_string(it->command) + " \"" + it->text +
                             "\" was offered on a fresh window but not the second time");
      }
    };
    // The files view's image menu, over the frame of the file it shows.
    auto showFiles = [] {
      (void)zut_BrowserWin::OpenWindows().front()->ProcessCommand(cmd::FilesView);
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      CP_M_DeferredTask::RunPending();
    };
    walkContextMenu("542", 542, [&] {
      showFiles();
      frameView()->UpdateNow();
      return Click{frameView()->GetWidget(), imagePoint(50, 50)};
    });
    // A measurement's menu, over a line drawn with the distance tool; then over the first of
    // two lines, which can move up the drawing order.
    auto drawLines = [&](int count) {
      zut_BrowserWin* w = zut_BrowserWin::OpenWindows().front();
      const Tool tool = w->GetController().GetTool();
      w->GetController().SetTool(Tool::Distance);
      Drag(frameView()->GetWidget(), imagePoint(20, 20), imagePoint(60, 60));
      if (count > 1) Drag(frameView()->GetWidget(), imagePoint(20, 70), imagePoint(60, 90));
      w->GetController().SetTool(tool);
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      frameView()->UpdateNow();
      // The menu opened and closed once, so that the picture taken before an item already
      // shows what opening it changes (the selection of the lines).
      std::function<void(QMenu*)> walkers = std::move(closer.onMenu);
      closer.onMenu = [](QMenu* m) { m->close(); };
      rightClick(Click{frameView()->GetWidget(), imagePoint(40, 40)});
      closer.onMenu = std::move(walkers);
      frameView()->UpdateNow();
      return Click{frameView()->GetWidget(), imagePoint(40, 40)};
    };
    walkContextMenu("547", 547, [&] { return drawLines(1); });
    walkContextMenu("547 first of two", 547, [&] { return drawLines(2); });

    // The lists' and the strip's menus act on the row or thumbnail under the click.
    auto window = [] { return zut_BrowserWin::OpenWindows().front(); };
    // A MIP of the folder's six slices, made as its dialog makes one: the window then shows it
    // and its row and thumbnail are the current ones.
    auto makeMip = [&] {
      closer.closeModals = false;
      SetDerivedDialogHook([](zut_DerivedDialogParts& parts) {
        QTimer::singleShot(0, [&parts] {
          parts.fields[0]->SetText("1");
          parts.fields[1]->SetText("6");
          parts.accept->Click();
        });
      });
      (void)window()->ProcessCommand(cmd::CalculateMIP);
      SetDerivedDialogHook({});
      closer.closeModals = true;
      dk_SequenceBase* mip = window()->GetController().GetCurrentSequence();
      EXPECT_TRUE(mip != nullptr && mip->GetSequenceType() == kSequenceMIP) << "no MIP was made";
      return mip;
    };
    auto onRow = [](CP_TreeTable* table, CP_TreeTableItem* row) {
      EXPECT_NE(row, nullptr) << "no such row";
      if (row == nullptr) return Click{table->GetWidget(), CP_Point{-1, -1}};
      table->ScrollToItem(row);
      return Click{table->GetWidget(), CP_Point{table->GetItemRect(row).top + 2, 40}};
    };
    // Below the last row: the menu without a row of its own.
    auto belowRows = [](CP_TreeTable* table) {
      int32_t bottom = 0;
      for (CP_TreeTableItem* row : table->GetShownItems())
        bottom = std::max(bottom, table->GetItemRect(row).Bottom());
      EXPECT_LT(bottom + 8, table->GetFrame().height) << "the rows fill the table";
      return Click{table->GetWidget(), CP_Point{bottom + 8, 40}};
    };
    walkContextMenu("544 below the rows", 544,
                    [&] { return belowRows(window()->GetPatientTable()); });
    // The table lists sequences, not their files: no row opens in a window of its own here.
    walkContextMenu("544 on a sequence's row", 544, [&] {
      zut_PatientTable* table = window()->GetPatientTable();
      return onRow(table, table->GetCurrentRow());
    });
    walkContextMenu("544 on a MIP's row", 544, [&] {
      (void)makeMip();
      zut_PatientTable* table = window()->GetPatientTable();
      return onRow(table, table->GetCurrentRow());
    });
    walkContextMenu("545 below the rows", 545, [&] {
      showFiles();
      return belowRows(window()->GetFileTable());
    });
    walkContextMenu("545 on a file's row", 545, [&] {
      showFiles();
      zut_FileTable* table = window()->GetFileTable();
      CP_TreeTableItem* file = nullptr;
      for (CP_TreeTableItem* row : table->GetShownItems())
        if (dynamic_cast<zut_FileTableFileItem*>(row) != nullptr && file == nullptr) file = row;
      return onRow(table, file);
    });
    // The strip: its thumbnail of a sequence, beside the thumbnails, and a MIP's thumbnail.
    auto onThumbnail = [&](const dk_SequenceBase* sequence) {
      zut_IndexGrid* strip = window()->GetIndexStrip();
      zut_GridBaseView* view = strip->GetView();
      dk_SequenceParent* parent = strip->GetIndexDoc()->GetParent();
      int32_t item = 0;
      for (int32_t i = 1; parent != nullptr && i <= parent->GetSequenceCount(); ++i)
        if (parent->GetSequence(i) == sequence) item = i;
      CP_Frame cell{};
      EXPECT_TRUE(item > 0 && view->ItemCellRectInPort(item, &cell)) << "no such thumbnail";
      const CP_Point at{cell.top + cell.height / 2, cell.left + cell.width / 2};
      EXPECT_EQ(view->ItemAtPoint(at), item);
      return Click{view->GetWidget(), at};
    };
    walkContextMenu("546 on a thumbnail", 546,
                    [&] { return onThumbnail(window()->GetController().GetCurrentSequence()); });
    walkContextMenu("546 beside the thumbnails", 546, [&] {
      zut_GridBaseView* view = window()->GetIndexStrip()->GetView();
      const CP_Frame f = view->GetLocalFrame();
      const CP_Point at{f.height - 3, f.width - 3};
      EXPECT_EQ(view->ItemAtPoint(at), 0) << "the thumbnails fill the strip";
      return Click{view->GetWidget(), at};
    });
    walkContextMenu("546 on a MIP's thumbnail", 546, [&] { return onThumbnail(makeMip()); });

    // The tool panel's button menus: an item is chosen from the button's own menu, which
    // tells the window the button and the item. Each window has its own buttons.
    const size_t buttons =
        zut_BrowserWin::OpenWindows().front()->GetPanel()->ButtonsWithMenus().size();
    for (size_t b = 0; b < buttons; ++b) {
      auto button = [&] {
        return zut_BrowserWin::OpenWindows().front()->GetPanel()->ButtonsWithMenus().at(b);
      };
      // The menu as it is when it opens: several are filled then.
      std::shared_ptr<CP_Menu> live = button()->GetPopupMenu();
      if (button()->beforePopup) button()->beforePopup(*live);
      const CP_Menu menu = *live;
      for (int pos = 1; pos <= menu.CountItems(); ++pos) {
        const CP_MenuItem* it = menu.GetItem(pos);
        if (it->separator || !it->enabled || !button()->IsEnabled()) continue;
        const Item item{"button " + std::to_string(button()->GetCommand()),
                        static_cast<CommandT>(pos), it->text};
        // As the button does when its menu closes on the item.
        choose(item, [&] {
          zut_ImageButton* b = button();
          std::shared_ptr<CP_Menu> shown = b->GetPopupMenu();
          if (b->beforePopup) b->beforePopup(*shown);
          if (b->afterPopup) b->afterPopup(*shown, pos, 0);
          b->BroadcastMessage(CP_Message{b->GetCommand(), kit_msg::Control, b, pos});
        });
      }
    }

    std::vector<int32_t> popupIds;
    for (const auto& entry : zut_BrowserWin::OpenWindows().front()->GetPanel()->Popups())
      popupIds.push_back(entry.first);
    for (int32_t id : popupIds) {
      auto current = [&] {
        return zut_BrowserWin::OpenWindows().front()->GetPanel()->Popups().at(id);
      };
      if (current() == nullptr || !current()->IsEnabled() || current()->GetMenu() == nullptr)
        continue;
      const int count = current()->GetMenu()->CountItems();
      for (int pos = 1; pos <= count; ++pos) {
        CP_PopupMenu* p = current();
        const CP_MenuItem* it = p->GetMenu()->GetItem(pos);
        if (it == nullptr || it->separator || !it->enabled || pos == p->GetValue()) continue;
        choose(Item{"popup " + std::to_string(id), static_cast<CommandT>(pos), it->text},
               [&] { current()->SetValue(pos, true); });
      }
    }
    // Every window goes before the program ends, as quitting closes them.
    CP_M_DeferredTask::RunPending();
    zut_BrowserWindowList::DeleteAll();
    for (CP_Window* w : CP_Desktop::Get().GetWindows())
      if (w->IsDocumentWindow()) delete w;
    // Without an image window the image commands of the bar have nobody to act on.
    bar->UpdateEnabling(CP_M_Commander::GetTarget(), false);
    std::vector<const CP_Menu*> imageMenus;
    for (int16_t id : {130, 140, 161, 162, 163}) imageMenus.push_back(bar->FindMenu(id));
    for (size_t m = 0; m < imageMenus.size(); ++m) {
      ASSERT_NE(imageMenus[m], nullptr);
      for (const CP_MenuItem& it : imageMenus[m]->Items())
        if (it.submenuId != 0) imageMenus.push_back(bar->FindMenu(it.submenuId));
    }
    for (const CP_Menu* menu : imageMenus) {
      for (const CP_MenuItem& it : menu->Items()) {
        if (it.separator || it.submenuId != 0 || it.command == cmd::FullScreen ||
            it.command == cmd::ShowFileInfo)
          continue;
        EXPECT_FALSE(it.enabled) << "enabled without a window: " << menu->GetTitle() << " "
                                 << it.command << " " << it.text;
      }
    }
    a.SetQuitFlag(true);
  };
  app.Run();
  ASSERT_TRUE(walked) << "the browser window never showed the folder";
  if (getenv("OSTREL_MENU_WALK_REPORT") != nullptr) {
    for (const std::string& line : report) std::printf("%s\n", line.c_str());
  }
  EXPECT_FALSE(report.empty());
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace

namespace {

// Full Screen chosen from the menu bar twice, over a folder's window and a file's window placed
// by hand: the main frame and every window come back to exactly where they were, although the
// windows laid out their panes at the full-screen size in between.
TEST_F(MenuWalkTest, FullScreenTwiceRestoresEveryWindowsFrameExactly) {
  bool checked = false;
  MenuWalkApp app;
  app.SetCommandLine(images_.path());
  app.onTurn = [&](MenuWalkApp& a) {
    if (checked || !gStartupDone || zut_BrowserWin::OpenWindows().empty()) return;
    if (zut_BrowserWin::OpenWindows().front()->IsLoading()) return;
    checked = true;
    const dk_FileSpec file(images_.file("ct102"), false);
    OpenDocument(&file, kOpenImageFile);
    QApplication::processEvents();
    ASSERT_EQ(zut_BrowserWin::OpenWindows().size(), 2u);
    ASSERT_NE(a.GetMainFrame(), nullptr);
    int32_t offset = 0;
    for (zut_BrowserWin* w : zut_BrowserWin::OpenWindows()) {
      w->SetWindowRect(CP_WindowRect{20 + offset, 30 + 2 * offset, 520, 730 + 3 * offset});
      offset += 37;
    }
    QApplication::processEvents();
    struct Placed {
      CP_Window* window;
      CP_WindowRect rect;
    };
    std::vector<Placed> before;
    for (zut_BrowserWin* w : zut_BrowserWin::OpenWindows())
      before.push_back({w, w->GetWindowRect()});
    const auto frameBefore = a.GetMainFrame()->GetWidget()->geometry();

    auto choose = [&] {
      CP_MenuBar* bar = a.GetMenuBar();
      bar->UpdateEnabling(CP_M_Commander::GetTarget(), false);
      const CP_MenuItem* item = bar->FindCommandItem(cmd::FullScreen);
      ASSERT_NE(item, nullptr);
      ASSERT_TRUE(item->enabled);
      a.DispatchCommand(cmd::FullScreen);
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      CP_M_DeferredTask::RunPending();
    };
    choose();
    EXPECT_TRUE(a.GetMainFrame()->IsFullScreen());
    for (const Placed& p : before) {
      const CP_WindowRect r = p.window->GetWindowRect();
      EXPECT_GT(r.right - r.left, p.rect.right - p.rect.left);
    }
    choose();
    EXPECT_FALSE(a.GetMainFrame()->IsFullScreen());
    EXPECT_EQ(a.GetMainFrame()->GetWidget()->geometry(), frameBefore);
    for (const Placed& p : before) {
      const CP_WindowRect r = p.window->GetWindowRect();
      EXPECT_EQ(std::tie(r.top, r.left, r.bottom, r.right),
                std::tie(p.rect.top, p.rect.left, p.rect.bottom, p.rect.right));
    }
    CP_M_DeferredTask::RunPending();
    zut_BrowserWindowList::DeleteAll();
    a.SetQuitFlag(true);
  };
  app.Run();
  EXPECT_TRUE(checked) << "the browser window never showed the folder";
}

}  // namespace

namespace {

// Window › Cascade chosen from the menu bar of a main frame too small for the cascaded windows
// at their least size: each window keeps a grid that shows its current frame at a size that
// shows it, with the bar under it.
TEST_F(MenuWalkTest, CascadeLeavesEveryWindowAGridThatShowsItsFrame) {
  bool checked = false;
  MenuWalkApp app;
  app.SetCommandLine(images_.path());
  app.onTurn = [&](MenuWalkApp& a) {
    if (checked || !gStartupDone || zut_BrowserWin::OpenWindows().empty()) return;
    if (zut_BrowserWin::OpenWindows().front()->IsLoading()) return;
    checked = true;
    const dk_FileSpec file(images_.file("ct102"), false);
    OpenDocument(&file, kOpenImageFile);
    QApplication::processEvents();
    ASSERT_EQ(zut_BrowserWin::OpenWindows().size(), 2u);
    ASSERT_NE(a.GetMainFrame(), nullptr);
    a.GetMainFrame()->GetWidget()->resize(640, 480);
    QApplication::processEvents();
    CP_MenuBar* bar = a.GetMenuBar();
    bar->UpdateEnabling(CP_M_Commander::GetTarget(), false);
    const CP_MenuItem* item = bar->FindCommandItem(cmd::Cascade);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->enabled);
    a.DispatchCommand(cmd::Cascade);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    CP_M_DeferredTask::RunPending();
    for (zut_BrowserWin* w : zut_BrowserWin::OpenWindows()) {
      zut_FrameGrid* grid = w->GetFrameGrid();
      ASSERT_NE(grid, nullptr);
      const CP_Frame view = grid->GetView()->GetFrame();
      // (Less the vertical scroll bar's width.)
      EXPECT_GE(view.width, zut_BrowserWin::kLeastGridSide - 16);
      EXPECT_GE(view.height, zut_BrowserWin::kLeastGridSide);
      grid->GetView()->UpdateNow();
      zut_FrameGridDoc* doc = grid->GetFrameDoc();
      int32_t h = 0, w2 = 0;
      ASSERT_TRUE(doc->GetItemScaledSize(doc->GetCurrentFrame(), &h, &w2));
      EXPECT_GE(std::min(h, w2), 32);
    }
    CP_M_DeferredTask::RunPending();
    zut_BrowserWindowList::DeleteAll();
    a.SetQuitFlag(true);
  };
  app.Run();
  EXPECT_TRUE(checked) << "the browser window never showed the folder";
}

}  // namespace
