// The application: the run loop's turns without input, command dispatch that survives
// failing commands, the kit's own commands, and quitting that windows may refuse.

#include "kit/CP_Application.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kit/CP_Dialog.h"
#include "kit/CP_Exceptions.h"
#include "kit/CP_Menu.h"
#include "kit/CP_Window.h"

// Qt's own way (as its test library uses it) to hand a key to the shortcut matching.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods,
                                               const QString& text = QString(),
                                               bool autorep = false, ushort count = 1);

namespace {

class TestApp : public CP_Application {
 public:
  int afterEvents = 0;
  uint32_t lastTurn = 0;
  int quitAtTurn = 0;
  std::function<bool(int)> wake = [](int) { return true; };
  int quitCalls = 0;
  int aboutCalls = 0;
  int preferencesCalls = 0;
  bool baseQuit = false;
  std::function<void()> onQuit;
  std::vector<std::string> reported;

  void AfterEvent(const CP_Event& event) override {
    ++afterEvents;
    lastTurn = event.turn;
    if (afterEvents == quitAtTurn) SetQuitFlag(true);
  }
  bool NeedsWakeTurns() const override { return wake(afterEvents); }
  void Quit() override {
    ++quitCalls;
    if (onQuit) onQuit();
    if (baseQuit) CP_Application::Quit();
  }
  void ShowAboutBox() override { ++aboutCalls; }
  void ShowPreferences() override { ++preferencesCalls; }
  void ReportCommandException(const std::exception& e) override { reported.push_back(e.what()); }
};

class ApplicationTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CP_Desktop::Get().GetWindows().empty()) << "an earlier test left windows";
    CP_M_Commander::SetTarget(nullptr);
  }
  void TearDown() override {
    CP_M_Commander::SetTarget(nullptr);
    EXPECT_EQ(CP_Application::GetApplication(), nullptr) << "the test's application must be gone";
  }
};

// Ends a run that would otherwise never end; its firing is a failure of the test.
struct Watchdog {
  QTimer timer;
  bool fired = false;
  Watchdog(CP_Application& app, int ms) {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [this, &app] {
      fired = true;
      app.SetQuitFlag(true);
    });
    timer.start(ms);
  }
};

TEST_F(ApplicationTest, RunKeepsTurningWithoutInputWhileWakeTurnsAreNeeded) {
  TestApp app;
  EXPECT_EQ(CP_Application::GetApplication(), &app);
  app.quitAtTurn = 5;
  Watchdog watchdog(app, 10000);
  QElapsedTimer clock;
  clock.start();
  app.Run();
  EXPECT_FALSE(watchdog.fired) << "the loop waited for input";
  EXPECT_EQ(app.afterEvents, 5);
  EXPECT_EQ(app.lastTurn, 5u);
  EXPECT_EQ(app.GetTurnsDone(), 5u);
  EXPECT_TRUE(app.GetQuitFlag());
  EXPECT_LT(clock.elapsed(), 5000);
  // Run made the menu bar from the resources, with the Window menu.
  ASSERT_NE(app.GetMenuBar(), nullptr);
  EXPECT_NE(app.GetMenuBar()->FindMenu(129), nullptr);
  EXPECT_NE(app.GetMenuBar()->FindMenu(134), nullptr);
  EXPECT_EQ(app.GetWindowMenuId(), 134);
}

TEST_F(ApplicationTest, RunWaitsWhenNoTurnsAreDue) {
  TestApp app;
  // Two quick turns, then nothing is due: the loop must sleep until something happens
  // rather than spin.
  app.wake = [](int turnsDone) { return turnsDone < 2; };
  Watchdog watchdog(app, 300);
  app.Run();
  EXPECT_TRUE(watchdog.fired);
  EXPECT_GE(app.afterEvents, 2);
  EXPECT_LT(app.afterEvents, 20);
}

// Work done between the loop's turns asks whether anything waits: a posted event or a due timer
// says yes until the loop has handled it.
TEST_F(ApplicationTest, EventsWaitingTellsWhatTheLoopHasStillToHandle) {
  const auto drain = [] {
    for (int i = 0; i < 50 && CP_EventsWaiting(); ++i) QCoreApplication::processEvents();
  };
  drain();
  ASSERT_FALSE(CP_EventsWaiting());
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  EXPECT_TRUE(CP_EventsWaiting());
  drain();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(CP_EventsWaiting());

  QTimer timer;
  timer.setSingleShot(true);
  timer.start(20);
  EXPECT_FALSE(CP_EventsWaiting());
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 40) {
  }
  EXPECT_TRUE(CP_EventsWaiting());
  drain();
  EXPECT_FALSE(CP_EventsWaiting());

  CP_SetEventsWaitingProbe([] { return true; });
  EXPECT_TRUE(CP_EventsWaiting());
  CP_SetEventsWaitingProbe({});
  EXPECT_FALSE(CP_EventsWaiting());
}

class ScriptedCommander : public CP_M_Commander {
 public:
  using CP_M_Commander::CP_M_Commander;
  std::function<int32_t(CommandT)> obey = [](CommandT) { return kCommandNotHandled; };
  int32_t ObeyCommand(CommandT cmd) override { return obey(cmd); }
};

struct NotAStdException {};

TEST_F(ApplicationTest, FailingCommandIsReportedAndTheProgramGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string message;
  };
  const Case cases[] = {
      {"kit runtime", [] { throw CP_RuntimeException("disk on fire"); }, "disk on fire"},
      {"kit memory", [] { throw CP_MemoryException(); }, "Out of memory"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
      {"std logic", [] { throw std::logic_error("broken"); }, "broken"},
      {"int", [] { throw 42; }, "Unknown error"},
      {"not std", [] { throw NotAStdException(); }, "Unknown error"},
  };
  TestApp app;
  ScriptedCommander target;
  target.MakeTarget();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.reported.clear();
    target.obey = [&](CommandT cmd) -> int32_t {
      if (cmd == 1000) c.raise();
      return cmd == 1001 ? 0 : kCommandNotHandled;
    };
    EXPECT_NO_THROW(app.DispatchCommand(1000));
    ASSERT_EQ(app.reported.size(), 1u);
    EXPECT_EQ(app.reported[0], c.message);
    // The next command goes through as usual.
    EXPECT_NO_THROW(app.DispatchCommand(1001));
    EXPECT_EQ(app.reported.size(), 1u);
  }
  // An exception from the kit's own handling is caught the same way.
  app.reported.clear();
  app.onQuit = [] { throw CP_RuntimeException("cannot quit"); };
  EXPECT_NO_THROW(app.DispatchCommand(kit_cmd::Quit));
  EXPECT_EQ(app.reported, std::vector<std::string>{"cannot quit"});
}

TEST_F(ApplicationTest, KitCommandsNobodyTakesReachTheApplication) {
  TestApp app;
  app.DispatchCommand(kit_cmd::Quit);
  EXPECT_EQ(app.quitCalls, 1);
  app.DispatchCommand(kit_cmd::About);
  EXPECT_EQ(app.aboutCalls, 1);
  app.DispatchCommand(kit_cmd::Preferences);
  EXPECT_EQ(app.preferencesCalls, 1);

  // A target that lets them pass changes nothing.
  ScriptedCommander target;
  target.MakeTarget();
  app.DispatchCommand(kit_cmd::Quit);
  EXPECT_EQ(app.quitCalls, 2);

  // A commander that takes the command keeps it from the kit.
  target.obey = [](CommandT cmd) { return cmd == kit_cmd::Quit ? 0 : kCommandNotHandled; };
  app.DispatchCommand(kit_cmd::Quit);
  EXPECT_EQ(app.quitCalls, 2);
  app.DispatchCommand(kit_cmd::About);
  EXPECT_EQ(app.aboutCalls, 2);

  // Commands that are not the kit's go nowhere, quietly.
  app.DispatchCommand(4242);
  EXPECT_FALSE(app.HandleKitCommand(4242));
  EXPECT_EQ(app.quitCalls, 2);
  EXPECT_TRUE(app.reported.empty());
}

class ClosingWindow : public CP_Window {
 public:
  explicit ClosingWindow(bool refuse = false, bool document = false)
      : CP_Window(nullptr), refuse(refuse), document(document) {}
  bool refuse;
  bool document;
  int asked = 0;
  std::function<void()> beforeClose;
  bool AttemptClose() override {
    ++asked;
    if (refuse) return false;
    if (beforeClose) beforeClose();
    return CP_Window::AttemptClose();  // deletes this window
  }
  bool IsDocumentWindow() const override { return document; }
};

TEST_F(ApplicationTest, QuitEndsTheRunOnlyWhenEveryWindowClosed) {
  TestApp app;
  app.baseQuit = true;
  auto* willClose = new ClosingWindow(false);
  auto* refuses = new ClosingWindow(true);  // in front, so asked first
  app.DispatchCommand(kit_cmd::Quit);
  EXPECT_EQ(app.quitCalls, 1);
  EXPECT_FALSE(app.GetQuitFlag());
  EXPECT_EQ(refuses->asked, 1);
  EXPECT_EQ(CP_Desktop::Get().GetWindows().size(), 2u);

  refuses->refuse = false;
  app.DispatchCommand(kit_cmd::Quit);
  EXPECT_TRUE(app.GetQuitFlag());
  EXPECT_TRUE(CP_Desktop::Get().GetWindows().empty());
  (void)willClose;
}

TEST_F(ApplicationTest, QuitWithRefusalBehindAClosedWindow) {
  TestApp app;
  app.baseQuit = true;
  auto* refuses = new ClosingWindow(true);
  new ClosingWindow(false);  // in front: closes, then the one behind refuses
  app.DispatchCommand(kit_cmd::Quit);
  EXPECT_FALSE(app.GetQuitFlag());
  ASSERT_EQ(CP_Desktop::Get().GetWindows().size(), 1u);
  EXPECT_EQ(CP_Desktop::Get().GetWindows()[0], refuses);
  delete refuses;
}

TEST_F(ApplicationTest, QuitLeavesTheMainFrameToTheApplication) {
  TestApp app;
  app.baseQuit = true;
  CP_MDIWindow frame(nullptr, "F");
  new ClosingWindow(false);
  app.DispatchCommand(kit_cmd::Quit);
  EXPECT_TRUE(app.GetQuitFlag());
  EXPECT_EQ(CP_Desktop::Get().GetWindows(), std::vector<CP_Window*>{&frame});
}

TEST_F(ApplicationTest, QuitCopesWithAWindowThatClosesAnother) {
  TestApp app;
  app.baseQuit = true;
  auto* dependent = new ClosingWindow(false);
  auto* owner = new ClosingWindow(false);  // in front; closing it closes the dependent too
  owner->beforeClose = [dependent] { delete dependent; };
  app.DispatchCommand(kit_cmd::Quit);
  EXPECT_TRUE(app.GetQuitFlag());
  EXPECT_TRUE(CP_Desktop::Get().GetWindows().empty());
}

TEST_F(ApplicationTest, CloseAllCopesWithAWindowThatClosesAnother) {
  TestApp app;
  auto* dependent = new ClosingWindow(false, true);
  auto* owner = new ClosingWindow(false, true);
  owner->beforeClose = [dependent] { delete dependent; };
  app.DispatchCommand(kit_cmd::CloseAllWindows);
  EXPECT_TRUE(CP_Desktop::Get().GetWindows().empty());
  EXPECT_FALSE(app.GetQuitFlag());
}

TEST_F(ApplicationTest, CloseAllClosesDocumentsUntilOneRefuses) {
  TestApp app;
  auto* tool = new ClosingWindow(false, false);
  auto* last = new ClosingWindow(false, true);
  auto* refuses = new ClosingWindow(true, true);
  new ClosingWindow(false, true);  // front
  app.DispatchCommand(kit_cmd::CloseAllWindows);
  EXPECT_EQ(CP_Desktop::Get().GetWindows(), (std::vector<CP_Window*>{refuses, last, tool}));
  refuses->refuse = false;
  app.DispatchCommand(kit_cmd::CloseAllWindows);
  EXPECT_EQ(CP_Desktop::Get().GetWindows(), std::vector<CP_Window*>{tool});
  delete tool;
}

class TitledDocument : public CP_Window {
 public:
  explicit TitledDocument(const std::string& title) : CP_Window(nullptr) {
    SetWidget(new QWidget);
    SetTitle(title);
  }
  bool IsDocumentWindow() const override { return true; }
};

// A document window on a folder: titled by the folder's name, as the viewer's windows are.
class FolderDocument : public TitledDocument {
 public:
  explicit FolderDocument(const std::string& path)
      : TitledDocument(path.substr(path.rfind('/') + 1)), path_(path) {}
  std::string GetShownPath() const override { return path_; }

 private:
  std::string path_;
};

// Windows of one title are told apart by as many of the folders above each as it takes, the
// nearest first; a title no other window has stays alone.
TEST_F(ApplicationTest, WindowMenuTellsWindowsOfOneTitleApartByTheirFolders) {
  const std::string dash = " \u2014 ";
  const struct {
    std::vector<std::string> paths;
    std::vector<std::string> texts;  // front first: the last opened first
  } cases[] = {
      {{"/scans/a/data", "/scans/b/data"}, {"data" + dash + "b", "data" + dash + "a"}},
      {{"/x/2024/data", "/y/2024/data", "/x/data"},
       {"data" + dash + "x", "data" + dash + "y/2024", "data" + dash + "x/2024"}},
      {{"/scans/a/data", "/scans/b/head"}, {"head", "data"}},
      {{"/data", "/scans/data"}, {"data" + dash + "scans", "data"}},
  };
  for (const auto& c : cases) {
    TestApp app;
    app.MakeWindowMenuManager(134, 0);
    const int fixed = app.GetMenuBar()->FindMenu(134)->CountItems();
    std::vector<std::unique_ptr<FolderDocument>> windows;
    for (const std::string& path : c.paths)
      windows.push_back(std::make_unique<FolderDocument>(path));
    app.UpdateMenus();
    CP_Menu* menu = app.GetMenuBar()->FindMenu(134);
    ASSERT_EQ(menu->CountItems(), fixed + 1 + static_cast<int>(c.texts.size()));
    for (size_t k = 0; k < c.texts.size(); ++k)
      EXPECT_EQ(menu->GetItem(fixed + 2 + static_cast<int>(k))->text, c.texts[k]) << k;
  }
}

TEST_F(ApplicationTest, WindowMenuListsDocumentWindowsAndSelectsThem) {
  TestApp app;
  app.MakeWindowMenuManager(134, 0);
  CP_Menu* menu = app.GetMenuBar()->FindMenu(134);
  ASSERT_NE(menu, nullptr);
  const int fixed = menu->CountItems();
  ASSERT_GT(fixed, 0);

  auto first = std::make_unique<TitledDocument>("first.dcm");
  CP_Window tool(nullptr);  // not a document: not listed
  auto second = std::make_unique<TitledDocument>("second.dcm");
  app.UpdateMenus();
  menu = app.GetMenuBar()->FindMenu(134);
  ASSERT_EQ(menu->CountItems(), fixed + 3);
  EXPECT_TRUE(menu->GetItem(fixed + 1)->separator);
  EXPECT_EQ(menu->GetItem(fixed + 2)->command, kit_cmd::FirstWindowItem);
  EXPECT_EQ(menu->GetItem(fixed + 2)->text, "second.dcm");  // front first
  EXPECT_EQ(menu->GetItem(fixed + 3)->command, kit_cmd::FirstWindowItem + 1);
  EXPECT_EQ(menu->GetItem(fixed + 3)->text, "first.dcm");
  EXPECT_TRUE(menu->GetItem(fixed + 3)->enabled);
  // The window in front, and it alone, carries the check mark.
  EXPECT_TRUE(menu->GetItem(fixed + 2)->checked);
  EXPECT_FALSE(menu->GetItem(fixed + 3)->checked);

  app.DispatchCommand(kit_cmd::FirstWindowItem + 1);
  EXPECT_EQ(CP_Desktop::Get().GetFrontDocumentWindow(), first.get());
  app.UpdateMenus();
  menu = app.GetMenuBar()->FindMenu(134);
  EXPECT_EQ(menu->GetItem(fixed + 2)->text, "first.dcm");
  EXPECT_TRUE(menu->GetItem(fixed + 2)->checked);
  EXPECT_FALSE(menu->GetItem(fixed + 3)->checked);

  // An item chooses the window it names, also when the order changed after the menu was
  // built (a click on the other window just before the menu's item).
  app.UpdateMenus();
  ASSERT_EQ(app.GetMenuBar()->FindMenu(134)->GetItem(fixed + 2)->text, "first.dcm");
  second->Select();
  app.DispatchCommand(kit_cmd::FirstWindowItem);
  EXPECT_EQ(CP_Desktop::Get().GetFrontDocumentWindow(), first.get());

  // Closed windows leave the menu at the next refresh, separator included.
  first.reset();
  second.reset();
  app.UpdateMenus();
  menu = app.GetMenuBar()->FindMenu(134);
  EXPECT_EQ(menu->CountItems(), fixed);
}

// Answers for command 700 from a flag that command 701 sets.
class ToggleCommander : public CP_M_Commander {
 public:
  bool on = false;
  int32_t ObeyCommand(CommandT cmd) override {
    if (cmd != 701) return kCommandNotHandled;
    on = !on;
    return 0;
  }
  bool FindCommandStatus(CommandT cmd, CP_CommandStatus& status) override {
    if (cmd != 700) return false;
    status.EnableCommand(cmd);
    status.SetCommandCheck(cmd, on);
    return true;
  }
};

CP_Menu ToggleMenu() {
  CP_Menu menu(1, "&Options");
  CP_MenuItem shown;
  shown.command = 700;
  shown.text = "Shown";
  CP_MenuItem toggle;
  toggle.command = 701;
  toggle.text = "Toggle";
  menu.AppendItem(shown);
  menu.AppendItem(toggle);
  return menu;
}

// Answers for command 702 from a flag nobody tells the menu bar about; counts its runs.
class LateCommander : public CP_M_Commander {
 public:
  bool ready = false;
  int runs = 0;
  int32_t ObeyCommand(CommandT cmd) override {
    if (cmd != 702) return kCommandNotHandled;
    ++runs;
    return 0;
  }
  bool FindCommandStatus(CommandT cmd, CP_CommandStatus& status) override {
    if (cmd != 702) return false;
    if (ready) {
      status.EnableCommand(cmd);
    } else {
      status.DisableCommand(cmd);
    }
    return true;
  }
};

// An item that became usable since the bar last asked (its window finished loading) still
// takes its key; one that became unusable no longer does.
TEST_F(ApplicationTest, AMenuKeyAsksForItsItemsStatusFirst) {
  TestApp app;
  app.MakeMenuBarObject();
  CP_Menu menu(2, "&Tools");
  CP_MenuItem act;
  act.command = 702;
  act.text = "Act\tCtrl+K";
  menu.AppendItem(act);
  app.GetMenuBar()->AppendMenu(menu);
  LateCommander target;
  target.MakeTarget();
  QMainWindow window;
  app.GetMenuBar()->AttachTo(window.menuBar(), [&app](CommandT c) { app.DispatchCommand(c); });
  window.show();
  QApplication::setActiveWindow(&window);
  app.UpdateMenus();
  ASSERT_FALSE(app.GetMenuBar()->FindCommandItem(702)->enabled);

  target.ready = true;
  EXPECT_TRUE(qt_sendShortcutOverrideEvent(&window, 0, Qt::Key_K, Qt::ControlModifier));
  EXPECT_EQ(target.runs, 1);
  target.ready = false;
  EXPECT_FALSE(qt_sendShortcutOverrideEvent(&window, 0, Qt::Key_K, Qt::ControlModifier));
  EXPECT_EQ(target.runs, 1);
}

TEST_F(ApplicationTest, DispatchedCommandRefreshesTheMenusOnTheNextTurn) {
  TestApp app;
  app.MakeMenuBarObject();
  app.GetMenuBar()->AppendMenu(ToggleMenu());
  ToggleCommander target;
  target.MakeTarget();
  app.UpdateMenus();
  EXPECT_FALSE(app.GetMenuBar()->FindCommandItem(700)->checked);

  app.DispatchCommand(701);
  EXPECT_TRUE(target.on);
  Watchdog watchdog(app, 5000);
  app.ProcessOneEvent();
  EXPECT_FALSE(watchdog.fired);
  EXPECT_TRUE(app.GetMenuBar()->FindCommandItem(700)->checked);
}

TEST_F(ApplicationTest, OpeningAQtMenuRefreshesItsItemsWithoutRebuilding) {
  TestApp app;
  app.MakeMenuBarObject();
  app.GetMenuBar()->AppendMenu(ToggleMenu());
  ToggleCommander target;
  target.MakeTarget();
  QMenuBar qbar;
  app.GetMenuBar()->AttachTo(&qbar, [&](CommandT c) { app.DispatchCommand(c); });
  ASSERT_EQ(qbar.actions().size(), 1);
  QMenu* options = qbar.actions()[0]->menu();
  ASSERT_NE(options, nullptr);
  QAction* shown = options->actions()[0];
  EXPECT_FALSE(shown->isChecked());

  options->actions()[1]->trigger();  // Toggle, through the application
  EXPECT_TRUE(target.on);
  emit options->aboutToShow();
  // Same Qt objects, new state.
  ASSERT_EQ(qbar.actions().size(), 1);
  EXPECT_EQ(qbar.actions()[0]->menu(), options);
  EXPECT_EQ(options->actions()[0], shown);
  EXPECT_TRUE(shown->isChecked());
}

TEST_F(ApplicationTest, ClosingTheMainFrameAsksTheApplicationToQuit) {
  TestApp app;
  CP_MDIWindow frame(nullptr, "F");
  frame.Show();
  EXPECT_FALSE(frame.GetMainWindow()->close());
  EXPECT_EQ(app.quitCalls, 1);
  EXPECT_TRUE(frame.IsVisible());  // the run loop ends it, not Qt
}

TEST_F(ApplicationTest, KitStartKeepsAnExistingQtApplication) {
  QCoreApplication* before = QCoreApplication::instance();
  ASSERT_NE(before, nullptr);
  {
    int argc = 1;
    char name[] = "kit";
    char* argv[] = {name, nullptr};
    CP_KitStart start(argc, argv);
    EXPECT_EQ(QCoreApplication::instance(), before);
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
  }
  EXPECT_EQ(QCoreApplication::instance(), before);
}

TEST_F(ApplicationTest, OnlyTheFirstApplicationIsTheKitsApplication) {
  auto first = std::make_unique<TestApp>();
  {
    TestApp second;
    EXPECT_EQ(CP_Application::GetApplication(), first.get());
  }
  EXPECT_EQ(CP_Application::GetApplication(), first.get());
  first.reset();
  EXPECT_EQ(CP_Application::GetApplication(), nullptr);
}

// A run ended at once (a logout's SIGTERM): the dialog waiting for the user ends without a
// message, one opened afterwards does not wait, the windows are not asked, and the run loop
// ends. The end holds for the rest of the process, so the run goes on in a process of its own.
int EndTheRunWhileADialogWaits() {
  TestApp app;
  app.wake = [](int) { return true; };
  int32_t waited = -1, later = -1;
  bool dialogRan = false;
  QTimer::singleShot(0, [&] {
    CP_Dialog dialog(nullptr, nullptr, 0, 0, 300, 100, "Waiting");
    QTimer::singleShot(50, [] { CP_Application::EndRunAtOnce(); });
    waited = dialog.RunModal();
    CP_Dialog another(nullptr, nullptr, 0, 0, 300, 100, "Afterwards");
    later = another.RunModal();
    dialogRan = true;
  });
  QTimer stop;  // a run that does not end fails here instead of hanging
  QObject::connect(&stop, &QTimer::timeout, [] { std::_Exit(9); });
  stop.start(20000);
  app.Run();
  if (!dialogRan) return 2;
  if (waited != CP_Dialog::kNoMessage || later != CP_Dialog::kNoMessage) return 3;
  if (!app.GetQuitFlag() || !CP_Application::RunEndedAtOnce()) return 4;
  return app.quitCalls == 0 ? 0 : 5;
}

TEST(ApplicationDeathTest, EndingTheRunAtOnceEndsItsDialogsAndItsLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(EndTheRunWhileADialogWaits()), testing::ExitedWithCode(0), "");
}

}  // namespace
