// Document windows and the application around them: commands and their status climbing
// from a pane through its window to the application, deferred tasks that wait for the end
// of the event that posted them, idlers of suspended windows, size limits and pinning.

#include "kit/CP_DocumentWindow.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QWidget>
#include <string>
#include <vector>

#include "kit/CP_Application.h"
#include "kit/CP_Button.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_Idler.h"
#include "kit/CP_Menu.h"

namespace {

class RecordingApp : public CP_Application {
 public:
  std::vector<std::string>* log = nullptr;
  void ShowAboutBox() override { log->push_back("app: about"); }
  void AfterEvent(const CP_Event&) override { log->push_back("after event"); }
};

class Window : public CP_DocumentWindow {
 public:
  Window(std::vector<std::string>& log) : CP_DocumentWindow(nullptr, "doc", 300, 200), log_(log) {}
  int32_t ObeyCommand(CommandT cmd) override {
    if (cmd != 2001) return kCommandNotHandled;
    log_.push_back("window: 2001");
    return 0;
  }
  bool FindCommandStatus(CommandT cmd, CP_CommandStatus& status) override {
    if (cmd != 2001) return false;
    status.EnableCommand(cmd);
    status.SetCommandCheck(cmd, true);
    return true;
  }

 private:
  std::vector<std::string>& log_;
};

// A view that is also a commander, under its window.
class CommandPane : public CP_Pane, public CP_M_Commander {
 public:
  CommandPane(CP_M_Commander* window, std::vector<std::string>& log)
      : CP_Pane(CP_Frame{0, 0, 100, 100}), CP_M_Commander(window), log_(log) {}
  int32_t ObeyCommand(CommandT cmd) override {
    if (cmd != 1001) return kCommandNotHandled;
    log_.push_back("pane: 1001");
    return 0;
  }
  bool FindCommandStatus(CommandT cmd, CP_CommandStatus& status) override {
    if (cmd != 1001) return false;
    status.EnableCommand(cmd);
    return true;
  }

 private:
  std::vector<std::string>& log_;
};

class DocumentWindowTest : public testing::Test {
 protected:
  void TearDown() override {
    CP_M_Commander::SetTarget(nullptr);
    CP_M_DeferredTask::DiscardAll();
  }
  std::vector<std::string> log;
};

TEST_F(DocumentWindowTest, CommandsAndStatusClimbPaneWindowApplication) {
  RecordingApp app;
  app.log = &log;
  Window window(log);
  auto* pane = window.GetRootPane()->MakeSubPane<CommandPane>(&window, log);
  pane->MakeTarget();
  app.DispatchCommand(1001);
  app.DispatchCommand(2001);
  app.DispatchCommand(kit_cmd::About);
  // A button whose click nobody listens to sends its command up from where it sits.
  auto* button = pane->MakeSubPane<CP_Button>(CP_Frame{5, 5, 40, 20}, 2001, "Go");
  button->Click();
  EXPECT_EQ(log,
            (std::vector<std::string>{"pane: 1001", "window: 2001", "app: about", "window: 2001"}));

  CP_MenuBar bar;
  CP_Menu menu(1, "M");
  for (CommandT c : {1001, 2001, 3001, static_cast<CommandT>(kit_cmd::About)}) {
    menu.AppendItem(CP_MenuItem{c, "item"});
  }
  bar.AppendMenu(menu);
  bar.UpdateEnabling(pane);
  EXPECT_TRUE(bar.FindCommandItem(1001)->enabled);
  EXPECT_TRUE(bar.FindCommandItem(2001)->enabled);
  EXPECT_TRUE(bar.FindCommandItem(2001)->checked);
  EXPECT_FALSE(bar.FindCommandItem(3001)->enabled);  // nobody answers
  EXPECT_TRUE(bar.FindCommandItem(kit_cmd::About)->enabled);
}

class LoggingTask : public CP_M_DeferredTask {
 public:
  LoggingTask(std::vector<std::string>& log, std::string name)
      : log_(log), name_(std::move(name)) {}
  void DoTask() override {
    log_.push_back(name_);
    // Posted by a task: waits for the next event.
    if (name_ == "task 1") Post(std::make_unique<LoggingTask>(log_, "task 3"));
  }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

TEST_F(DocumentWindowTest, DeferredTasksRunAfterTheEventThatPostedThem) {
  RecordingApp app;
  app.log = &log;
  QTimer::singleShot(0, [this] {
    log.push_back("event begins");
    CP_M_DeferredTask::Post(std::make_unique<LoggingTask>(log, "task 1"));
    CP_M_DeferredTask::Post(std::make_unique<LoggingTask>(log, "task 2"));
    log.push_back("event ends");
  });
  while (log.empty()) app.ProcessOneEvent();
  EXPECT_EQ(log, (std::vector<std::string>{"event begins", "event ends", "after event", "task 1",
                                           "task 2"}));
  EXPECT_TRUE(CP_M_DeferredTask::AnyPending());
  // The application keeps turning by itself while a task waits.
  EXPECT_TRUE(app.NeedsWakeTurns());
  log.clear();
  app.ProcessOneEvent();
  EXPECT_EQ(log, (std::vector<std::string>{"after event", "task 3"}));
  EXPECT_FALSE(CP_M_DeferredTask::AnyPending());
}

class CountingIdler : public CP_M_Idler {
 public:
  int calls = 0;
  void Idle() override { ++calls; }
};

TEST_F(DocumentWindowTest, ASuspendedWindowsIdlersRest) {
  Window window(log);
  CountingIdler mine, free;
  mine.SetIdlerWindow(&window);
  mine.StartIdling();
  free.StartIdling();
  CP_M_Idler::RunIdlePass();
  window.Suspend();
  CP_M_Idler::RunIdlePass();
  CP_M_Idler::RunIdlePass();
  window.Resume();
  CP_M_Idler::RunIdlePass();
  EXPECT_EQ(mine.calls, 2);
  EXPECT_EQ(free.calls, 4);
  mine.StopIdling();
  free.StopIdling();
}

TEST_F(DocumentWindowTest, SizeLimitsAndAPinnedSize) {
  Window window(log);
  window.SetSizeLimits(CP_WindowSizeLimits{200, 150, 800, 600});
  window.ResizeContent(100, 1000);
  EXPECT_EQ(window.GetContentWidth(), 200);
  EXPECT_EQ(window.GetContentHeight(), 600);
  // The root pane fills the content, and its bound sub-panes follow.
  auto* status = window.GetRootPane()->MakeSubPane<CP_Pane>(CP_Frame{580, 0, 200, 20});
  status->SetBindings(CP_Bindings{true, false, true, true});
  window.ResizeContent(400, 300);
  EXPECT_EQ(window.GetRootPane()->GetFrame(), (CP_Frame{0, 0, 400, 300}));
  EXPECT_EQ(status->GetFrame(), (CP_Frame{280, 0, 400, 20}));

  EXPECT_TRUE(window.CanMaximize());
  window.SetPinnedSize(true);
  EXPECT_FALSE(window.CanMaximize());
  window.ResizeContent(500, 500);
  window.GetWidget()->resize(500, 500);  // nor through the window system
  EXPECT_EQ(window.GetContentWidth(), 400);
  EXPECT_EQ(window.GetContentHeight(), 300);
  window.SetPinnedSize(false);
  EXPECT_TRUE(window.CanMaximize());
  window.ResizeContent(500, 500);
  EXPECT_EQ(window.GetContentWidth(), 500);
}

}  // namespace

namespace {

TEST(IdlerInterval, AnIdlerWithAnIntervalRestsBetweenItsCalls) {
  class Counting : public CP_M_Idler {
   public:
    int calls = 0;
    void Idle() override { ++calls; }
  } slow, fast;
  slow.SetIdleInterval(60);
  slow.StartIdling();
  fast.StartIdling();
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 150) CP_M_Idler::RunIdlePass();
  slow.StopIdling();
  fast.StopIdling();
  // Calls at 0, 60 and 120 ms at most; the free idler ran on every pass.
  EXPECT_GE(slow.calls, 1);
  EXPECT_LE(slow.calls, 3);
  EXPECT_GT(fast.calls, 10);
}

}  // namespace

namespace {

TEST(DocumentWindowInFrame, IsAChildOfTheMainFramesArea) {
  CP_MDIWindow frame(nullptr, "Frame");
  frame.PlaceAtDefault(900, 700);
  std::vector<std::string> log;
  Window window(log);
  auto* sub = qobject_cast<QMdiSubWindow*>(window.GetWidget());
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(frame.GetMdiArea()->subWindowList().contains(sub));
  window.SetSizeLimits(CP_WindowSizeLimits{200, 150, 0, 0});
  window.ResizeContent(320, 100);
  EXPECT_EQ(window.GetContentWidth(), 320);
  EXPECT_EQ(window.GetContentHeight(), 150);
  EXPECT_EQ(window.GetRootPane()->GetFrame(), (CP_Frame{0, 0, 320, 150}));
  EXPECT_EQ(window.GetRootPane()->GetWidget()->parentWidget(), sub->widget());
  window.SetPinnedSize(true);
  EXPECT_FALSE(window.CanMaximize());
  window.ResizeContent(500, 500);
  EXPECT_EQ(window.GetContentWidth(), 320);
  window.SetPinnedSize(false);
  EXPECT_TRUE(window.CanMaximize());
}

}  // namespace

namespace {

// Two windows of the work area's size: the second is set one step from the first, shrunk so
// that no part of it leaves the work area; in the main frame the same holds in its area.
TEST(DocumentWindowPlacement, ANewWindowCascadesFromTheFrontOneInsideTheArea) {
  const auto check = [](const CP_WindowRect& area) {
    std::vector<std::string> log;
    const int32_t areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
    Window first(log), second(log);
    for (Window* w : {&first, &second}) {
      w->SetSizeLimits(CP_WindowSizeLimits{200, 150, 0, 0});
      w->ResizeContent(areaWidth, areaHeight);
    }
    first.PlaceAsNewWindow();
    first.Show();
    const CP_WindowRect a = first.GetWindowRect();
    second.PlaceAsNewWindow();
    second.Show();
    const CP_WindowRect b = second.GetWindowRect();
    EXPECT_EQ(a.top, area.top);
    EXPECT_EQ(a.left, area.left);
    EXPECT_EQ(b.top, a.top + CP_DocumentWindow::kCascadeStep);
    EXPECT_EQ(b.left, a.left + CP_DocumentWindow::kCascadeStep);
    for (const CP_WindowRect& r : {a, b}) {
      EXPECT_LE(r.right, area.right);
      EXPECT_LE(r.bottom, area.bottom);
    }
    EXPECT_LT(second.GetContentWidth(), first.GetContentWidth());
  };
  {
    SCOPED_TRACE("windows of their own");
    check(CP_Desktop::Get().GetWorkArea());
  }
  {
    SCOPED_TRACE("in the main frame");
    CP_MDIWindow frame(nullptr, "Frame");
    frame.PlaceAtDefault(900, 700);
    frame.RestoreAndRaise();
    check(CP_Desktop::Get().GetDocumentArea());
  }
}

}  // namespace

namespace {

// A second start raises the main frame: one that was maximized and then minimized comes back
// maximized, not at a normal size.
TEST(DocumentWindowInFrame, RaisingTheFrameKeepsItMaximized) {
  CP_MDIWindow frame(nullptr, "Frame");
  frame.PlaceAtDefault(900, 700);
  frame.RestoreAndRaise();
  QMainWindow* w = frame.GetMainWindow();
  w->setWindowState(Qt::WindowMaximized);
  w->setWindowState(w->windowState() | Qt::WindowMinimized);
  ASSERT_TRUE(w->isMinimized());
  frame.RestoreAndRaise();
  EXPECT_FALSE(w->isMinimized());
  EXPECT_TRUE(w->isMaximized());
}

// The menu bar sends its commands to the target: the window the user last activated, and
// nobody (the application) once no window is left.
TEST(DocumentWindowInFrame, TheActiveWindowIsTheCommandTarget) {
  std::vector<std::string> log;
  RecordingApp app;
  app.log = &log;
  CP_M_Commander::SetTarget(nullptr);
  CP_MDIWindow frame(nullptr, "Frame");
  frame.PlaceAtDefault(900, 700);
  auto first = std::make_unique<Window>(log);
  auto second = std::make_unique<Window>(log);
  QMdiArea* area = frame.GetMdiArea();
  for (Window* w : {first.get(), second.get(), first.get()}) {
    area->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(w->GetWidget()));
    EXPECT_EQ(CP_M_Commander::GetTarget(), w);
  }
  app.DispatchCommand(2001);
  EXPECT_EQ(log, std::vector<std::string>{"window: 2001"});
  first.reset();
  second.reset();
  EXPECT_EQ(CP_M_Commander::GetTarget(), nullptr);
}

}  // namespace
