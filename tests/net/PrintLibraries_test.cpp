// Printing's libraries (Qt's print support, and CUPS through its print plugin) stay out of the
// program until a window's Page Setup or Print first needs them; that first use loads them, and
// the command works. Each check runs in a process of its own, in which nothing has printed yet.

#include <gtest/gtest.h>

#include <QtCore/QLibraryInfo>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/zut_App.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "documents/zut_FrameGrid.h"
#include "kit/CP_Commander.h"
#include "kit/CP_Menu.h"
#include "kit/CP_Printing.h"
#include "media/MediaLayer.h"
#include "program/zut_ProgramWiring.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/mapped_libraries.h"
#include "tests/support/pdf_pages.h"
#include "tests/windows/scripted_app.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

namespace fs = std::filesystem;

using testdata::IsMapped;

// Qt's print support brings CUPS with its print plugin, where that plugin is installed.
bool CupsPluginInstalled() {
  return fs::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() +
                    "/printsupport/libcupsprintersupport.so");
}

using FirstUseApp = program_test::ScriptedApp;

class PrintLibrariesDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fs::create_directories(dir_.file("images"));
    for (int s = 0; s < 3; ++s) {
      testdata::ImageSpec spec;
      spec.rows = spec.columns = 32;
      spec.modality = "CT";
      spec.windowCenter = 1000;
      spec.windowWidth = 2000;
      for (int i = 0; i < 32 * 32; ++i) spec.samples.push_back((i * 5 + s * 700) % 2000);
      spec.extra = {{{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.71"},
                    {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.71.1"},
                    {{0x0020, 0x0013}, std::to_string(s + 1)}};
      ASSERT_EQ("", testdata::WriteDicom(dir_.file("images/ct" + std::to_string(100 + s)), spec));
    }
  }

  // Runs the program on the folder in a child process: once its window is up, `act` is given
  // the application and the window and answers the child's exit code (0: all held). Before it
  // runs, no library of printing may be loaded (exit 10).
  void ExpectInChild(const std::function<int(FirstUseApp&, zut_BrowserWin&)>& act) {
    const std::string home = dir_.file("home");
    EXPECT_EXIT(
        {
          for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "HOME"}) {
            fs::create_directories(home + "/" + name);
            fs::permissions(home + "/" + name, fs::perms::owner_all);
            setenv(name, (home + "/" + name).c_str(), 1);
          }
          if (media::InitializeMediaLayer() != media::noErr) std::_Exit(2);
          zut_AppServices::Reset();
          InstallWholeProgram();
          int code = 3;  // the window never showed the folder
          FirstUseApp app;
          app.SetCommandLine(dir_.file("images"));
          app.onTurn = [&](FirstUseApp& a) {
            if (code != 3 || !gStartupDone || zut_BrowserWin::OpenWindows().empty()) return;
            zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
            if (win->IsLoading()) return;
            for (const char* library : {"libQt6PrintSupport", "libcups", "printing.so"}) {
              if (IsMapped(library)) {
                std::fprintf(stderr, "%s is loaded before printing\n", library);
                code = 10;
              }
            }
            if (code == 3) code = act(a, *win);
            a.SetQuitFlag(true);
          };
          app.Run();
          zut_BrowserWindowList::DeleteAll();
          std::error_code ignored;
          fs::remove_all(dir_.path(), ignored);  // the child ends without its destructors
          std::_Exit(code);
        },
        testing::ExitedWithCode(0), "");
  }

  // Whether printing's libraries are loaded now; 0 when they are.
  static int LoadedNow() {
    int code = 0;
    for (const char* library : {"libQt6PrintSupport", "printing.so"}) {
      if (!IsMapped(library)) {
        std::fprintf(stderr, "%s is not loaded after printing\n", library);
        code = 20;
      }
    }
    if (CupsPluginInstalled() && !IsMapped("libcups")) {
      std::fprintf(stderr, "libcups is not loaded after printing\n");
      code = 21;
    }
    return code;
  }

  testdata::TempDir dir_;
};

// Ctrl+P on the frame grid, after a click on a frame, as a person prints: the dialog (a stand-in
// choosing a PDF file) is asked, and the window's frames reach the file.
TEST_F(PrintLibrariesDeathTest, CtrlPLoadsPrintingAndPrintsTheWindow) {
  const std::string pdf = dir_.file("printed.pdf");
  ExpectInChild([pdf](FirstUseApp&, zut_BrowserWin& win) {
    int asked = 0;
    CP_SetPrintDialogStandIn(
        [&](CP_PrinterSettings& s, int32_t first, int32_t, CP_PrintChoice* choice) {
          ++asked;
          s.SetOutputFile(pdf);
          s.SetResolution(72);
          s.SetPaperSize(288, 216);
          *choice = CP_PrintChoice{CP_PrintRange::kAllPages, first, first};
          return CP_PrintDialogResult::kAccepted;
        });
    // The window is a child of the main frame, whose native window takes the clicks.
    QWidget* top = win.GetWidget()->window();
    top->show();
    QApplication::setActiveWindow(top);
    QWidget* grid = win.GetFrameGrid()->GetView()->GetWidget();
    const QPoint at = grid->mapTo(top, QPoint(grid->width() / 2, grid->height() / 2));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, at, at, top->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                    Qt::NoModifier);
      QApplication::sendEvent(top->windowHandle(), &e);
      QApplication::processEvents();
    }
    // X11 gives Ctrl+P the text of a control character.
    kit_test::SendKey(grid, Qt::Key_P, QString(QChar(16)), Qt::ControlModifier);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    CP_SetPrintDialogStandIn(nullptr);
    if (asked != 1) {
      std::fprintf(stderr, "the print dialog was asked %d times\n", asked);
      return 30;
    }
    if (pdftest::PageCount(pdf) < 1 ||
        pdftest::PageText(pdf, 1).find("pg. 1") == std::string::npos) {
      std::fprintf(stderr, "nothing was printed into %s\n", pdf.c_str());
      return 31;
    }
    return LoadedNow();
  });
}

// Page Setup from the menu bar: the dialog (a stand-in that turns the page) is asked over the
// print system's settings, which keep what it chose.
TEST_F(PrintLibrariesDeathTest, PageSetupFromTheMenuBarLoadsPrinting) {
  ExpectInChild([](FirstUseApp& app, zut_BrowserWin&) {
    bool turned = false;
    CP_SetPageSetupDialogStandIn([&](CP_PrinterSettings& s) {
      s.SetLandscape(true);
      turned = s.IsLandscape();
      return CP_PrintDialogResult::kAccepted;
    });
    CP_MenuBar* bar = app.GetMenuBar();
    bar->UpdateEnabling(CP_M_Commander::GetTarget(), false);
    const CP_MenuItem* item = bar->FindCommandItem(cmd::FilePageSetup);
    if (item == nullptr || !item->enabled) {
      std::fprintf(stderr, "Page Setup is not in the menu bar or not enabled\n");
      return 40;
    }
    app.DispatchCommand(cmd::FilePageSetup);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    CP_SetPageSetupDialogStandIn(nullptr);
    if (!turned) {
      std::fprintf(stderr, "the page setup did not reach usable settings\n");
      return 41;
    }
    return LoadedNow();
  });
}

}  // namespace
