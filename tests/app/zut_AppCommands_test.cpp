// The application's own commands: what each does when no window took it, and when each is
// enabled.

#include <QtWidgets/QApplication>
#include <map>
#include <optional>
#include <tuple>

#include "app/zut_Alerts.h"
#include "app/zut_Commands.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Open.h"
#include "app/zut_RecentMenu.h"
#include "app/zut_SystemInfo.h"
#include "app_test_support.h"
#include "kit/CP_DocumentWindow.h"
#include "kit/CP_Menu.h"
#include "kit/CP_Window.h"
#include "media/Files.h"

namespace {

// Keeps the last enable or disable given for a command and drops check marks and text, so the
// tests below judge enabled state alone.
class StatusRecorder : public CP_CommandStatus {
 public:
  std::map<CommandT, bool> enabled;
  void EnableCommand(CommandT cmd) override { enabled[cmd] = true; }
  void DisableCommand(CommandT cmd) override { enabled[cmd] = false; }
  void SetCommandCheck(CommandT, bool) override {}
  void SetCommandText(CommandT, const std::string&) override {}
};

// Answers true/false for an answered command, nullopt when the application left it alone.
std::optional<bool> StatusOf(zut_App& app, CommandT cmd) {
  StatusRecorder status;
  const bool answered = app.FindCommandStatus(cmd, status);
  // The count test has to come before the lookup below: operator[] would insert false for a
  // missing command and make one left alone look disabled.
  if (!answered || !status.enabled.count(cmd)) return std::nullopt;
  return status.enabled[cmd];
}

class AppCommandsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without
    // preferences.
    ASSERT_TRUE(GetOrCreatePrefs());
  }
};

}  // namespace

TEST_F(AppCommandsTest, CommandsWithoutTheirWindowAreDisabled) {
  zut_App app;
  zut_AppServices::Get().checkForUpdate = nullptr;
  // A nullopt does not equal false, so a command the application leaves unanswered fails here too;
  // it must be actively disabled.
  for (CommandT cmd : {17, 1029, 3001, 7, 1022, 1502}) EXPECT_EQ(StatusOf(app, cmd), false) << cmd;
}

TEST_F(AppCommandsTest, CinePlaybackDisablesTheCommandsThatWouldDisturbIt) {
  zut_App app;
  zut_AppServices& services = zut_AppServices::Get();
  // Empty hooks are enough, since this test asks only for status and obeys no command.
  services.runPreferencesDialog = [](const std::string&, int32_t, int32_t) {};
  services.checkForUpdate = [] {};
  services.showSupportWindow = [] {};
  services.runPageSetup = [] { return media::noErr; };
  services.showFileInfo = [](bool) {};
  for (CommandT cmd : {17, 1029, 3001}) {
    SCOPED_TRACE(cmd);
    // The hooks stay the same while the count goes from 1 to 0, so the count alone accounts for
    // the change from disabled to enabled.
    app.cinePlayingCount = 1;
    EXPECT_EQ(StatusOf(app, cmd), false);
    app.cinePlayingCount = 0;
    EXPECT_EQ(StatusOf(app, cmd), true);
  }
  // Always enabled, always disabled.
  for (CommandT cmd : {2, 7, 1022, 1026, 1502}) EXPECT_EQ(StatusOf(app, cmd), true) << cmd;
  for (CommandT cmd : {8, 1023}) EXPECT_EQ(StatusOf(app, cmd), false) << cmd;
}

TEST_F(AppCommandsTest, ExitWaitsForTheQueryDialogWhichRunsWithWiderMargins) {
  zut_App app;
  // Without a dialog to run the command is disabled.
  EXPECT_EQ(StatusOf(app, 1005), false);
  int16_t marginWhileOpen = 0;
  // Starts as true, the opposite of what is expected, so a hook that never ran would fail the
  // check.
  bool exitObeyed = true;
  std::optional<bool> exitStatus;
  // This hook runs in the middle of ObeyCommand(1005), the one moment when the state during the
  // dialog can be seen. It stores what it finds for the checks after the call returns.
  zut_AppServices::Get().runQueryDialog = [&] {
    marginWhileOpen = gDialogMarginH;
    // A result of 0 means the application took Quit itself while the dialog was open, instead of
    // passing it on as kCommandNotHandled.
    exitObeyed = app.ObeyCommand(kit_cmd::Quit) != 0;
    exitStatus = StatusOf(app, kit_cmd::Quit);
  };
  EXPECT_EQ(app.ObeyCommand(1005), 0);
  EXPECT_EQ(marginWhileOpen, 20);
  EXPECT_FALSE(exitObeyed);
  EXPECT_EQ(exitStatus, false);
  EXPECT_EQ(app.queryDialogActive, 0);
  // The horizontal margin is 20 only while the dialog runs, and must be back at 12 once the
  // command returns.
  EXPECT_EQ(gDialogMarginH, 12);
  EXPECT_EQ(gDialogMarginV, 12);
  // Afterwards Exit goes on to the kit again.
  EXPECT_EQ(app.ObeyCommand(kit_cmd::Quit), kCommandNotHandled);
  EXPECT_EQ(StatusOf(app, 1005), true);

  // Having a dialog to run is not enough: the same command, enabled a moment ago, is disabled when
  // the front window blocks it.
  zut_AppServices::Get().frontWindowBlocksQuery = [] { return true; };
  EXPECT_EQ(StatusOf(app, 1005), false);
}

TEST_F(AppCommandsTest, PageSetupReportsOnlyRealFailures) {
  zut_App app;
  // Success and cancelling raise no alert, 20072 is reported under its own number, and another
  // error such as ioErr is reported as 20070.
  const struct {
    media::OSErr answer;
    std::vector<int32_t> alerts;
  } cases[] = {
      {media::noErr, {}},
      {media::userCanceledErr, {}},
      {20072, {20072}},
      {media::ioErr, {20070}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Alerts pile up across calls, so each case starts from an empty list.
    alerts.clear();
    zut_AppServices::Get().runPageSetup = [&] { return c.answer; };
    // The command counts as handled even when page setup fails; the failure shows only in the
    // alerts.
    EXPECT_EQ(app.ObeyCommand(7), 0);
    std::vector<int32_t> got;
    for (const AlertContent& a : alerts) got.push_back(a.number);
    EXPECT_EQ(got, c.alerts);
  }
}

TEST_F(AppCommandsTest, RecentCommandsAreEnabledForTheItemsThatExist) {
  zut_App app;
  EXPECT_EQ(StatusOf(app, cmd::ClearRecent), false);
  EXPECT_EQ(StatusOf(app, cmd::ChooseAddress), false);

  QTemporaryDir dir;
  media::FSSpec folder{dir.path().toStdString()};
  ASSERT_EQ(gPrefs->AddRecentItem(kRecentFolderType, folder, 0, folder.path), media::noErr);
  EXPECT_EQ(StatusOf(app, cmd::ClearRecent), true);
  // With one folder stored, 10000 is its command, and 10001 would need a second one.
  EXPECT_EQ(StatusOf(app, 10000), true);
  // Beyond the list the item's state is left as it is.
  EXPECT_EQ(StatusOf(app, 10001), std::nullopt);
  EXPECT_EQ(StatusOf(app, 10100), std::nullopt);

  // Choosing a recent folder opens it as a folder.
  EXPECT_EQ(app.ObeyCommand(10000), 0);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].kind, kOpenFolder);
  EXPECT_EQ(opens[0].path, folder.path);
  // Open and Open Recent ask for the Open dialog; recent addresses are kept but not opened.
  EXPECT_EQ(app.ObeyCommand(2), 0);
  EXPECT_EQ(app.ObeyCommand(1019), 0);
  EXPECT_EQ(app.ObeyCommand(10200), 0);
  // Commands 2 and 1019 add one request each to the first, giving 3; 10200 returns 0 but adds
  // none.
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_EQ(opens[1].path, "");
  EXPECT_EQ(opens[2].kind, 1019);

  EXPECT_EQ(app.ObeyCommand(cmd::ClearRecent), 0);
  EXPECT_EQ(gPrefs->CountRecentItems(kRecentFolderType), 0);
  EXPECT_EQ(StatusOf(app, cmd::ClearRecent), false);
}

TEST_F(AppCommandsTest, FileInfoCommandShowsAndHidesTheWindow) {
  zut_App app;
  bool shown = false;
  std::vector<bool> requests;
  zut_AppServices::Get().isFileInfoShown = [&] { return shown; };
  zut_AppServices::Get().showFileInfo = [&](bool show) {
    requests.push_back(show);
    // The next command reads this through isFileInfoShown; without the update it would ask to show
    // the window again instead of hiding it.
    shown = show;
  };
  EXPECT_EQ(app.ObeyCommand(1502), 0);
  EXPECT_EQ(app.ObeyCommand(1502), 0);
  EXPECT_EQ(requests, (std::vector<bool>{true, false}));
}

TEST_F(AppCommandsTest, PreferencesDialogRunsWithItsTitleAndGivesTheTargetBack) {
  zut_App app;
  CP_M_Commander other;
  CP_M_Commander::SetTarget(&app);
  std::string title;
  zut_AppServices::Get().runPreferencesDialog = [&](const std::string& t, int32_t, int32_t) {
    title = t;
    CP_M_Commander::SetTarget(&other);  // the dialog takes the commands while it runs
  };
  app.ShowPreferences();
  EXPECT_EQ(title, "Ostrel Medical Viewer Preferences");
  // The hook left the target on the other commander, so this holds only if ShowPreferences puts
  // the earlier target back after the dialog.
  EXPECT_EQ(CP_M_Commander::GetTarget(), &app);
  // The target is shared state that points at a local object, so it is cleared before that object
  // goes away.
  CP_M_Commander::SetTarget(nullptr);
}

// Dialogs that open the preferences on a tab (the network dialogs' Edit Servers) send the
// command to the application object itself.
TEST_F(AppCommandsTest, ThePreferencesCommandReachesTheDialogOnTheTabAskedFor) {
  zut_App app;
  int32_t page = 0;
  zut_AppServices::Get().runPreferencesDialog = [&](const std::string&, int32_t, int32_t) {
    page = gPrefsDialogPage;
  };
  gPrefsDialogPage = 5;
  EXPECT_EQ(app.ObeyCommand(kit_cmd::Preferences), 0);
  // The hook has already copied the page, so the global can be put back to 1 before the check.
  gPrefsDialogPage = 1;
  EXPECT_EQ(page, 5);
}

TEST_F(AppCommandsTest, FullScreenTwiceRestoresTheFrameAndEveryWindow) {
  zut_App app;
  app.mainFrame = std::make_unique<CP_MDIWindow>(&app, "frame");
  app.mainFrame->PlaceAt(40, 30, 900, 700);
  app.mainFrame->Show();
  // Lets Qt deliver pending show and resize events, so that the geometry saved next is the settled
  // one.
  QApplication::processEvents();
  const QRect frameBefore = app.mainFrame->GetWidget()->geometry();
  // Declared after the application, so these windows are destroyed before it and its frame.
  CP_DocumentWindow a(&app, "a", 300, 200), b(&app, "b", 320, 240), c(&app, "c", 200, 150);
  for (CP_DocumentWindow* w : {&a, &b, &c}) w->Show();
  a.MoveTo(10, 20);
  b.MoveTo(60, 90);
  c.GetWidget()->showMinimized();
  QApplication::processEvents();
  const CP_WindowRect aBefore = a.GetWindowRect(), bBefore = b.GetWindowRect();

  EXPECT_EQ(app.ObeyCommand(cmd::FullScreen), 0);
  EXPECT_TRUE(app.fullScreen);
  EXPECT_TRUE(app.mainFrame->IsFullScreen());
  // Read after the switch, because the windows are to fill the area as it is in full screen.
  const CP_WindowRect area = CP_Desktop::Get().GetDocumentArea();
  // Each shown window fills the area; the minimised one is left alone.
  for (CP_DocumentWindow* w : {&a, &b}) {
    const CP_WindowRect r = w->GetWindowRect();
    EXPECT_EQ(r.top, 0);
    EXPECT_LE(r.left, 0);
    // Allows two units of slack: in an area 1000 wide, a window of 998 still passes.
    EXPECT_GE(r.right - r.left, area.right - area.left - 2);
    EXPECT_TRUE(w->WasMovedForFullScreen());
  }
  EXPECT_FALSE(c.WasMovedForFullScreen());

  EXPECT_EQ(app.ObeyCommand(cmd::FullScreen), 0);
  QApplication::processEvents();
  EXPECT_FALSE(app.fullScreen);
  EXPECT_EQ(app.mainFrame->GetWidget()->geometry(), frameBefore);
  const CP_WindowRect aAfter = a.GetWindowRect(), bAfter = b.GetWindowRect();
  EXPECT_EQ(std::tie(aAfter.top, aAfter.left, aAfter.bottom, aAfter.right),
            std::tie(aBefore.top, aBefore.left, aBefore.bottom, aBefore.right));
  EXPECT_EQ(std::tie(bAfter.top, bAfter.left, bAfter.bottom, bAfter.right),
            std::tie(bBefore.top, bBefore.left, bBefore.bottom, bBefore.right));
  EXPECT_FALSE(a.WasMovedForFullScreen());
  EXPECT_TRUE(c.IsMinimized());
}

TEST_F(AppCommandsTest, VisitWebsiteSaysSoWhenNoBrowserOpensIt) {
  zut_App app;
  std::vector<std::string> opened;
  bool browser = true;
  // Records each target and answers with the current value of browser, so one opener serves both
  // the success and the failure.
  SetShellOpener([&](const std::string& target, bool) {
    opened.push_back(target);
    return browser;
  });
  std::vector<std::string> messages;
  SetAlertPresenter([&](const AlertContent& content) {
    messages.push_back(content.message);
    return int16_t{0};
  });
  app.ObeyCommand(cmd::VisitWebsite);
  browser = false;
  app.ObeyCommand(cmd::VisitWebsite);
  // Both callbacks refer to local variables, so they are removed before the ASSERT lines, which
  // can leave the test early.
  SetAlertPresenter({});
  SetShellOpener({});
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_FALSE(opened[0].empty());
  // Two visits but one message: only the second, where the opener returned false, may raise an
  // alert, and its text must contain the address tried.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(opened[1]), std::string::npos) << messages[0];
}
