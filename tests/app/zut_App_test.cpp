#include "app/zut_App.h"

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <fstream>
#include <set>

#include "app/zut_Open.h"
#include "app_test_support.h"
#include "kit/CP_DocumentWindow.h"
#include "kit/CP_Exceptions.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_Menu.h"
#include "kit/CP_OpenDialog.h"
#include "kit/CP_Timer.h"
#include "kit/CP_ToolTipManager.h"
#include "kit/CP_Window.h"
#include "sys/InstanceChannel.h"

namespace {

std::vector<uint8_t> TextData(const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

}  // namespace

TEST_F(AppTest, DeferredStartRunsOnceOnTheThirdTurnWithoutInput) {
  TestApp app;
  app.Run();
  EXPECT_EQ(app.deferredStarts, 1);
  EXPECT_EQ(app.deferredTurn, 3u);
  EXPECT_TRUE(gStartupDone);
}

TEST_F(AppTest, DeferredStartWaitsWhileTheAboutBoxShows) {
  TestApp app;
  static int aboutBoxStandIn;
  app.onTurn = [](TestApp& a) {
    if (a.turnCount == 2) gAboutBox = reinterpret_cast<zut_AboutBox*>(&aboutBoxStandIn);
    if (a.turnCount == 6) gAboutBox = nullptr;
  };
  app.Run();
  EXPECT_EQ(app.deferredStarts, 1);
  EXPECT_EQ(app.deferredTurn, 7u);
}

TEST_F(AppTest, DeferredStartShowsTheOpenDialogWhenNothingWasOpened) {
  TestApp app;
  app.Run();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].path, "");
  EXPECT_EQ(opens[0].kind, kOpenAsFile);
  EXPECT_EQ(opens[0].turn, 3u);
}

TEST_F(AppTest, CommandLinePathsOpenAtStartUpAndKeepTheOpenDialogAway) {
  QTemporaryDir dir;
  std::string file = dir.filePath("scan one.dcm").toStdString();
  std::ofstream(file) << "x";
  std::string folder = dir.path().toStdString();
  TestApp app;
  app.SetCommandLine("\"" + file + "\" " + folder);
  app.Run();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].path, file);
  EXPECT_EQ(opens[0].kind, kOpenAsFile);
  EXPECT_EQ(opens[1].path, folder);
  // A folder is read with its sub-folders.
  EXPECT_EQ(opens[1].kind, kOpenFolderRecursive);
  EXPECT_TRUE(app.openRequested);
}

// A start with paths that are not there names each in its alert, and then nothing else: no
// Open dialog follows the alerts, and nothing is opened.
TEST_F(AppTest, CommandLinePathsThatAreNotThereGiveTheirAlertAndNothingElse) {
  QTemporaryDir dir;
  const std::string file = dir.filePath("gone.dcm").toStdString();
  const std::string folder = dir.filePath("gone").toStdString() + "/";
  TestApp app;
  app.SetCommandLine("\"" + file + "\" " + folder);
  app.Run();
  EXPECT_TRUE(opens.empty());
  ASSERT_EQ(alerts.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(alerts[k].number, 20016);
    EXPECT_NE(alerts[k].message.find(k == 0 ? file : dir.filePath("gone").toStdString()),
              std::string::npos)
        << alerts[k].message;
  }
  EXPECT_EQ(app.deferredStarts, 1);
}

TEST_F(AppTest, HandOverBeforeTheDeferredStartIsAnsweredAndOpenedAfterIt) {
  QTemporaryDir dir;
  std::string file = dir.filePath("a.dcm").toStdString();
  std::ofstream(file) << "x";
  TestApp app;
  int32_t answer = -1;
  app.onTurn = [&](TestApp& a) {
    if (a.turnCount == 1) answer = a.FrameWindowHook(sys::kCopyDataOpenPaths, TextData(file));
  };
  app.Run();
  EXPECT_EQ(answer, 1);
  // Waiting paths keep the Open dialog away, like paths of the program's own command line.
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].path, file);
  EXPECT_GE(opens[0].turn, app.deferredTurn);
}

// The Open dialog of the start is up when a second start hands a file over: the dialog gives
// way and the file opens.
TEST_F(AppTest, HandOverDuringTheOpenDialogClosesItAndOpensThePaths) {
  QTemporaryDir dir;
  std::string file = dir.filePath("a.dcm").toStdString();
  std::ofstream(file) << "x";
  TestApp app;
  int dialogs = 0;
  bool dialogAnswer = true;
  bool safetyClosed = false;
  zut_AppServices::Get().openDocument = [&](const dk_FileSpec* spec, int32_t kind) {
    opens.push_back({spec ? spec->GetPath() : std::string(), kind, gApp ? gApp->turnCount : 0});
    if (spec != nullptr) return;
    ++dialogs;
    // The second start's request comes while the dialog waits for the user.
    CP_Timer handOver(50,
                      [&] { (void)app.FrameWindowHook(sys::kCopyDataOpenPaths, TextData(file)); });
    // Without the hand-over's effect the dialog would wait for ever: closed here, it fails.
    CP_Timer safety(5000, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        safetyClosed = true;
        modal->close();
      }
    });
    CP_OpenDialogSetup setup;
    setup.title = "Open";
    CP_OpenDialogResult result;
    dialogAnswer = CP_RunOpenDialog(setup, &result);
  };
  app.Run();
  EXPECT_EQ(dialogs, 1);
  EXPECT_FALSE(safetyClosed);
  EXPECT_FALSE(dialogAnswer);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].path, "");
  EXPECT_EQ(opens[1].path, file);
}

TEST_F(AppTest, SameProgramCheckComparesWholeModulePaths) {
  TestApp app;
  std::string self = sys::ModulePath();
  EXPECT_EQ(app.FrameWindowHook(sys::kCopyDataSameProgram, sys::MakeSameProgramData(self)), 1);
  EXPECT_EQ(
      app.FrameWindowHook(sys::kCopyDataSameProgram, sys::MakeSameProgramData(self + "-copy")), 0);
  EXPECT_EQ(app.FrameWindowHook(sys::kCopyDataSameProgram, {}), 0);
  EXPECT_EQ(app.FrameWindowHook(12345, TextData("x")), 0);
}

TEST_F(AppTest, OpenPathsWithoutTerminatorStayInsideTheirData) {
  TestApp app;
  std::vector<uint8_t> data = {'/', 'n', 'o', 'p', 'e'};  // no terminating zero
  EXPECT_EQ(app.FrameWindowHook(sys::kCopyDataOpenPaths, data), 1);
  app.Run();
  for (const OpenRecord& r : opens) EXPECT_NE(r.path, "/nope");
}

TEST_F(AppTest, QuitStoresTheFramePlacement) {
  TestApp app;
  int32_t top = 0, left = 0, height = 0, width = 0;
  app.onTurn = [&](TestApp& a) {
    if (a.turnCount == 4) {
      a.GetMainFrame()->PlaceAt(40, 30, 500, 300);
      a.GetMainFrame()->GetPlacement(top, left, height, width);
      a.DispatchCommand(kit_cmd::Quit);
    }
  };
  app.quitAtTurn = 100;
  app.Run();
  EXPECT_TRUE(app.quitting);
  ASSERT_NE(gPrefs, nullptr);
  const int16_t* r = gPrefs->Record().mainWindowRect;
  EXPECT_EQ(r[0], top);
  EXPECT_EQ(r[1], left);
  EXPECT_EQ(r[2], height);
  EXPECT_EQ(r[3], width);
  EXPECT_EQ(r[2], 300);
  EXPECT_EQ(r[3], 500);
}

TEST_F(AppTest, QuitInFullScreenLeavesTheStoredPlacement) {
  GetOrCreatePrefs();
  int16_t* stored = gPrefs->Record().mainWindowRect;
  stored[0] = 11;
  stored[1] = 12;
  stored[2] = 400;
  stored[3] = 600;
  TestApp app;
  app.onTurn = [](TestApp& a) {
    if (a.turnCount == 4) {
      a.fullScreen = true;
      a.DispatchCommand(kit_cmd::Quit);
    }
  };
  app.quitAtTurn = 100;
  app.Run();
  const int16_t* r = gPrefs->Record().mainWindowRect;
  EXPECT_EQ(r[0], 11);
  EXPECT_EQ(r[1], 12);
  EXPECT_EQ(r[2], 400);
  EXPECT_EQ(r[3], 600);
}

// Without a stored placement the frame fills the work area with the window manager's title bar
// and edges around it: at the area's corner, its client as large as leaves room for them.
TEST_F(AppTest, AllZeroPlacementOpensTheFrameFillingTheWorkArea) {
  TestApp app;
  int32_t top = -1, left = -1, height = 0, width = 0;
  app.onTurn = [&](TestApp& a) { a.GetMainFrame()->GetPlacement(top, left, height, width); };
  app.Run();
  CP_WindowRect work = CP_Desktop::Get().GetWorkArea();
  EXPECT_EQ(top, work.top);
  EXPECT_EQ(left, work.left);
  EXPECT_EQ(width, work.right - work.left - 2 * CP_DocumentWindow::kFrameEdge);
  EXPECT_EQ(height, work.bottom - work.top - 2 * CP_DocumentWindow::kFrameEdge -
                        CP_DocumentWindow::kCascadeStep);
}

// A placement stored on a larger screen (or as large as this one's work area, frame left out)
// comes back inside the work area, title bar and edges included, not cut off at the right.
TEST_F(AppTest, AStoredPlacementLargerThanTheScreenComesBackInsideIt) {
  const CP_WindowRect work = CP_Desktop::Get().GetWorkArea();
  GetOrCreatePrefs();
  int16_t* stored = gPrefs->Record().mainWindowRect;
  stored[0] = 30;
  stored[1] = 50;
  stored[2] = static_cast<int16_t>(work.bottom - work.top);
  stored[3] = static_cast<int16_t>(work.right - work.left + 200);
  TestApp app;
  int32_t top = 0, left = 0, height = 0, width = 0;
  app.onTurn = [&](TestApp& a) { a.GetMainFrame()->GetPlacement(top, left, height, width); };
  app.Run();
  EXPECT_GE(left, work.left);
  EXPECT_GE(top, work.top);
  EXPECT_LE(left + width + 2 * CP_DocumentWindow::kFrameEdge, work.right);
  EXPECT_LE(top + height + 2 * CP_DocumentWindow::kFrameEdge + CP_DocumentWindow::kCascadeStep,
            work.bottom);
}

TEST_F(AppTest, StoredPlacementOpensTheFrameThere) {
  GetOrCreatePrefs();
  int16_t* stored = gPrefs->Record().mainWindowRect;
  stored[0] = 40;
  stored[1] = 30;
  stored[2] = 300;
  stored[3] = 500;
  TestApp app;
  int32_t top = 0, left = 0, height = 0, width = 0;
  app.onTurn = [&](TestApp& a) { a.GetMainFrame()->GetPlacement(top, left, height, width); };
  app.Run();
  EXPECT_EQ(top, 40);
  EXPECT_EQ(left, 30);
  EXPECT_EQ(height, 300);
  EXPECT_EQ(width, 500);
}

TEST_F(AppTest, MainFrameCarriesTheTitleTheMarkAndTheMenus) {
  TestApp app;
  std::string title, className;
  intptr_t mark = 0;
  std::vector<std::string> menus;
  app.onTurn = [&](TestApp& a) {
    title = a.GetMainFrame()->GetTitle();
    className = a.GetMainFrame()->GetKitClassName();
    a.GetMainFrame()->GetWindowProperty("Ostrel Medical Viewer", mark);
    menus.clear();
    for (int i = 1; i <= a.GetMenuBar()->CountMenus(); ++i) {
      menus.push_back(a.GetMenuBar()->GetMenu(i)->GetTitle());
    }
  };
  app.Run();
  EXPECT_EQ(title, "Ostrel Medical Viewer");
  EXPECT_EQ(className, "CP_MDIWindow");
  EXPECT_EQ(mark, 4);
  ASSERT_GE(menus.size(), 3u);
  EXPECT_EQ(menus.front(), "&File");
  // Help before the bar's last menu, the Window menu.
  EXPECT_EQ(menus[menus.size() - 2], "&Help");
  EXPECT_EQ(menus.back(), "&Window");
}

TEST_F(AppTest, ExitIsIgnoredWhileTheQueryDialogRuns) {
  TestApp app;
  bool enabledDuringQuery = true;
  app.onTurn = [&](TestApp& a) {
    if (a.turnCount == 4) {
      a.queryDialogActive = 6;
      a.DispatchCommand(kit_cmd::Quit);
      a.UpdateMenus();
      enabledDuringQuery = a.GetMenuBar()->FindCommandItem(kit_cmd::Quit)->enabled;
    }
    if (a.turnCount == 5) {
      EXPECT_FALSE(a.GetQuitFlag());
    }
  };
  app.Run();
  EXPECT_FALSE(app.quitting);
  EXPECT_FALSE(enabledDuringQuery);
}

TEST_F(AppTest, ExceptionLeavingTheRunLoopIsShownAndEndsTheRun) {
  TestApp app;
  app.onTurn = [](TestApp& a) {
    if (a.turnCount == 4) throw CP_RuntimeException("disk on fire");
  };
  app.quitAtTurn = 1000;
  app.Run();
  EXPECT_LT(app.turnCount, 1000u);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].number, 19999);
  EXPECT_EQ(alerts[0].message, "Unexpected program error.");
  EXPECT_NE(alerts[0].explanation.find("disk on fire"), std::string::npos);
}

TEST_F(AppTest, StartUpMakesTheRunWideObjects) {
  TestApp app;
  app.Run();
  EXPECT_EQ(gMultiValueSeparator, "\\");
  EXPECT_NE(app.frameCache, nullptr);
  // Every shared image list holds the cells of its bitmaps: five faces for a button, the ticked
  // and the empty check box in the last.
  const std::vector<ToolbarImageListSpec>& table = ToolbarImageListTable();
  ASSERT_EQ(app.imageLists.size(), table.size());
  ASSERT_EQ(app.imageLists.size(), static_cast<size_t>(zut_App::kImageListCount));
  std::set<int16_t> bitmaps;
  for (size_t k = 0; k < table.size(); ++k) {
    SCOPED_TRACE(table[k].bitmap);
    EXPECT_TRUE(bitmaps.insert(table[k].bitmap).second);
    const CP_ImageList& list = *app.imageLists[k];
    EXPECT_EQ(list.GetCellWidth(), table[k].cellWidth);
    EXPECT_EQ(list.GetCellHeight(), table[k].cellHeight);
    // Icons are one picture; button strips five faces.
    static const std::set<int16_t> icons = {2036, 2037, 3501, 3502, 3503, 3504, 6021,
                                            6002, 6004, 1998, 1999, 1993, 6668};
    const int expected = table[k].secondBitmap != 0 ? 2 : icons.count(table[k].bitmap) ? 1 : 5;
    EXPECT_EQ(list.Count(), expected);
  }
  EXPECT_EQ(table.back().bitmap, 3701);
  EXPECT_EQ(table.back().secondBitmap, 3702);
  EXPECT_EQ(table.back().cellWidth, 13);
  EXPECT_EQ(table.back().cellHeight, 13);
  // The lists are the windows': a window asks for one by its bitmap and cell size.
  EXPECT_EQ(GetToolbarImageList(2002, 24, 20), app.imageLists.front());
  // showTips is 1: the deferred start switched tips on; "on" again changes nothing, "off"
  // switches them off.
  CP_ToolTipManager* tips = CP_ToolTipManager::GetCurrent();
  ASSERT_NE(tips, nullptr);
  EXPECT_EQ(tips->GetCounter(0), 0);
  EXPECT_TRUE(tips->AreTipsEnabled());
  SetToolTipsEnabled(true);
  EXPECT_TRUE(tips->AreTipsEnabled());
  SetToolTipsEnabled(false);
  SetToolTipsEnabled(false);
  EXPECT_FALSE(tips->AreTipsEnabled());
  SetToolTipsEnabled(true);
  EXPECT_TRUE(tips->AreTipsEnabled());
}

TEST_F(AppTest, DestructionReleasesAndSavesInOrder) {
  std::vector<std::string> calls;
  zut_AppServices::Get().disposeAllImporters = [&] { calls.push_back("importers"); };
  zut_AppServices::Get().unregisterDicomComponents = [&] { calls.push_back("components"); };
  {
    TestApp app;
    app.Run();
    ASSERT_NE(gPrefs, nullptr);
    gPrefs->Record().shutdownMarker = 1;
    EXPECT_EQ(gApp, &app);
  }
  EXPECT_EQ(gApp, nullptr);
  EXPECT_EQ(gPrefs->Record().shutdownMarker, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"importers", "components"}));
}
