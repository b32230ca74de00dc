// The program as its entry starts it: the services the entry installs, the application object's
// start-up with a folder on the command line, the browser window that opens it, and quitting.
// The window's grid and controller hold the application's frame cache (not a stand-in), a
// frame shown again is copied from it instead of decoded, its spool files lie in the run's
// temporary folder and are gone once the program has quit. An opened folder is written to the
// recent-folders list on disk once its first picture is on the screen, or at a quit before that.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QHelpEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QToolTip>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/dk_PreferencesFile.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "app/zut_OpenDialog.h"
#include "app/zut_SystemSettings.h"
#include "components/ComponentFrame.h"
#include "components/DicomDecompressor.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_GridBaseView.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_IndexGridDoc.h"
#include "imaging/zut_AppFrameCache.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Commander.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Idler.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_ToolTipManager.h"
#include "kit/CP_Types.h"
#include "media/MediaLayer.h"
#include "media/Resources.h"
#include "tables/zutToolTipManager.h"
#include "tables/zut_StaticEditText.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/windows/scripted_app.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_PrefsDialog.h"
#include "windows/zut_ProgramServices.h"
#include "windows/zut_ToolPanel.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSlices = 6;

void WriteSeries(const testdata::TempDir& dir) {
  for (int s = 0; s < kSlices; ++s) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 64;
    spec.modality = "CT";
    spec.windowCenter = 2048;
    spec.windowWidth = 4096;
    spec.extra = {{{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.35"},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.35.1"},
                  {{0x0020, 0x0013}, std::to_string(s + 1)}};
    ASSERT_EQ("", testdata::WriteDicom(dir.file("ct" + std::to_string(100 + s)), spec));
  }
}

// Files whose names the frame cache gives its spool files, anywhere below the folder.
int CountSpoolFiles(const fs::path& folder) {
  int n = 0;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.is_regular_file() && entry.path().filename().string().rfind("Temp_", 0) == 0) ++n;
  }
  return n;
}

using ScriptedApp = program_test::ScriptedApp;

class ProgramStartTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
      saved_.push_back({name, getenv(name) ? getenv(name) : ""});
      fs::create_directories(home_.file(name));
      setenv(name, home_.file(name).c_str(), 1);
    }
    runParent_ = home_.file("tmp");
    fs::create_directories(runParent_);
    SetRunTempParentFolder(runParent_);
    ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
    (void)media::OpenProgramResourceFile();
    DisposePrefs();
    zut_AppServices::Reset();
    InstallProgramServices();
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      return int16_t{0};
    });
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
    // The application unregistered the DICOM components as it ended; the other tests of this
    // program keep using them.
    (void)dicom::SetUpMediaComponents();
    for (const auto& [name, value] : saved_) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
  }

  testdata::TempDir home_;
  testdata::TempDir images_;
  std::string runParent_;
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<int32_t> alerts_;
};

// Starts the program on the folder and, once its browser window shows the series, runs `ready`
// with the window; then quits. False when no window came up.
bool RunProgramOn(const std::string& folder, const std::function<void(zut_BrowserWin*)>& ready) {
  bool ran = false;
  ScriptedApp app;
  app.SetCommandLine(folder);
  app.onTurn = [&](ScriptedApp& a) {
    if (ran || !gStartupDone || zut_BrowserWin::OpenWindows().empty()) return;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    if (!program_test::ShowsItsFirstSequence(win)) return;
    ran = true;
    ready(win);
    a.DispatchCommand(kit_cmd::Quit);
  };
  app.Run();
  EXPECT_TRUE(app.quitting);
  return ran;
}

TEST_F(ProgramStartTest, WindowsDecodeThroughTheApplicationsFrameCacheWhoseFilesGoAtQuit) {
  WriteSeries(images_);
  int spoolFilesWhileRunning = 0;
  uint64_t revisits = 0;
  const uint64_t atStart = dicom::DecodedFrameCount();
  const bool ran = RunProgramOn(images_.path(), [&](zut_BrowserWin* win) {
    zut_ImageBuffer* cache = GetAppFrameCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->budget(), int64_t{1800} * 1024 * 1024);
    zut_FrameGrid* grid = win->GetFrameGrid();
    EXPECT_EQ(grid->GetFrameDoc()->GetFrameCache(), cache);
    EXPECT_EQ(win->GetController().GetFrameCache(), cache);
    dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->GetFrameCount(), kSlices);

    // Down through the series with the arrow key, each step painted, up again and down once
    // more: every frame is drawn at least twice.
    auto step = [&](int32_t key) {
      EXPECT_TRUE(win->HandleKeyPress(key, 0));
      grid->GetView()->UpdateNow();
    };
    for (int i = 1; i < kSlices; ++i) step(kit_key::Down);
    EXPECT_EQ(sequence->GetCurrentFrame(), kSlices);
    const uint64_t before = dicom::DecodedFrameCount();
    for (int i = 1; i < kSlices; ++i) step(kit_key::Up);
    EXPECT_EQ(sequence->GetCurrentFrame(), 1);
    for (int i = 1; i < kSlices; ++i) step(kit_key::Down);
    revisits = dicom::DecodedFrameCount() - before;
    EXPECT_GE(cache->entryCount(), static_cast<size_t>(kSlices));
    spoolFilesWhileRunning = CountSpoolFiles(runParent_);
  });
  ASSERT_TRUE(ran) << "no browser window opened";
  EXPECT_TRUE(alerts_.empty());
  // Each slice decoded once, whoever drew it first: the grid, or the strip for the series'
  // thumbnail, however often either drew it (the strip draws its thumbnail anew when it is laid
  // out again).
  EXPECT_EQ(dicom::DecodedFrameCount() - atStart, static_cast<uint64_t>(kSlices));
  EXPECT_EQ(revisits, 0u);
  EXPECT_GE(spoolFilesWhileRunning, kSlices);
  EXPECT_EQ(GetAppFrameCache(), nullptr);
  EXPECT_EQ(CountSpoolFiles(runParent_), 0);
}

TEST_F(ProgramStartTest, StepsFasterThanPaintsDecodeOnlyTheFrameThatIsPainted) {
  WriteSeries(images_);
  const bool ran = RunProgramOn(images_.path(), [&](zut_BrowserWin* win) {
    zut_FrameGrid* grid = win->GetFrameGrid();
    zut_GridBaseView* view = grid->GetView();
    dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
    ASSERT_NE(sequence, nullptr);
    // One frame at a time, each key a frame.
    sequence->GetViewState()->layoutRows = sequence->GetViewState()->layoutColumns = 1;
    grid->ApplyLayout(true, false);
    // Nothing decoded ahead: every frame a step shows must come from its file.
    view->SetBackgroundRendering(false);
    GetAppFrameCache()->RemoveAll();
    view->UpdateNow();

    // Four keys before the next paint: the key handler neither decodes nor draws.
    const int32_t start = sequence->GetCurrentFrame();
    ASSERT_LE(start + 4, kSlices);
    uint64_t before = dicom::DecodedFrameCount();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(win->HandleKeyPress(kit_key::Down, 0));
    EXPECT_EQ(sequence->GetCurrentFrame(), start + 4);
    EXPECT_EQ(dicom::DecodedFrameCount() - before, 0u);
    // The paint shows the last frame, decoded once.
    view->UpdateNow();
    EXPECT_EQ(dicom::DecodedFrameCount() - before, 1u);
    EXPECT_EQ(grid->GetViewer().GetState(), kDocDrawable);
    EXPECT_EQ(grid->GetViewer().frameRecord(), sequence->GetFrameInfo(start + 4));
    // Asking the grid about its frame after the paint decodes nothing more.
    EXPECT_TRUE(grid->HasRenderedFrame());
    EXPECT_EQ(dicom::DecodedFrameCount() - before, 1u);

    // Up and down again, painted once: the frame before was never shown, the last one is in
    // the cache.
    before = dicom::DecodedFrameCount();
    EXPECT_TRUE(win->HandleKeyPress(kit_key::Up, 0));
    EXPECT_TRUE(win->HandleKeyPress(kit_key::Down, 0));
    view->UpdateNow();
    EXPECT_EQ(dicom::DecodedFrameCount() - before, 0u);
  });
  ASSERT_TRUE(ran) << "no browser window opened";
  EXPECT_TRUE(alerts_.empty());
}

// A small file claiming two billion frames (an RLE image of one frame whose Number of Frames
// was spoilt): the program opens it at once with the one frame the file holds, in the list, the
// grid and the strip; the grid keeps one record, not one per claimed frame; the frame is drawn,
// and the window answers its keys, with nothing to step to and nothing to play through.
TEST_F(ProgramStartTest, AFileClaimingTwoBillionFramesOpensWithTheFrameItHolds) {
  fs::copy_file(std::string(OSTREL_TEST_DATA_DIR) + "/rle_claims_two_billion_frames.dcm",
                images_.file("claims.dcm"));
  const bool ran = RunProgramOn(images_.path(), [&](zut_BrowserWin* win) {
    dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->GetFrameCount(), 1);
    zut_FrameGrid* grid = win->GetFrameGrid();
    zut_FrameGridDoc* doc = grid->GetFrameDoc();
    EXPECT_EQ(doc->GetItemCount(), 1);
    EXPECT_NE(doc->GetItemRecord(1), nullptr);
    EXPECT_EQ(doc->GetItemRecord(2), nullptr);
    ASSERT_NE(win->GetIndexStrip()->GetIndexDoc(), nullptr);
    EXPECT_EQ(win->GetIndexStrip()->GetIndexDoc()->GetItemCount(), 1);
    grid->GetView()->UpdateNow();
    ASSERT_NE(doc->GetItemRecord(1), nullptr);
    EXPECT_EQ(doc->GetItemRecord(1)->status, kGridItemGood);
    EXPECT_TRUE(grid->HasRenderedFrame());
    // The keys that step and play: the one frame stays the current one.
    for (const int32_t key : {kit_key::Down, kit_key::End}) {
      (void)win->HandleKeyPress(key, 0);
      grid->GetView()->UpdateNow();
      EXPECT_EQ(sequence->GetCurrentFrame(), 1);
    }
    (void)win->HandleKeyPress(kit_key::Space, 0);
    grid->GetView()->UpdateNow();
    EXPECT_EQ(sequence->GetCurrentFrame(), 1);
    (void)win->ObeyCommand(cmd::Stop);
    EXPECT_EQ(sequence->GetFrameCount(), 1);
  });
  ASSERT_TRUE(ran) << "no browser window opened";
  EXPECT_TRUE(alerts_.empty());
}

// The opened folder reaches the preferences file's recent folders after the open, not during
// it: once the window's first picture is on the screen while the program runs on, and through
// the quit when the user quits right after the open.
TEST_F(ProgramStartTest, AnOpenedFolderIsSavedAmongTheRecentFoldersAfterItsPictureOrAtTheQuit) {
  WriteSeries(images_);
  const std::string prefsFile = PreferencesFolder() + "/" + PreferencesFileName();
  auto savedFolder = [&] {
    std::ifstream in(prefsFile, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(images_.path()) != std::string::npos;
  };
  // No Open dialog at start: the folder is opened from the loop.
  zut_AppServices::Get().runOpenDialog = [](OpenDialogChoice&) { return media::userCanceledErr; };
  for (const bool quitAtOnce : {false, true}) {
    SCOPED_TRACE(quitAtOnce ? "quit right after the open" : "the program runs on");
    DisposePrefs();
    std::error_code ec;
    fs::remove(prefsFile, ec);
    bool opened = false, savedWhileRunning = false, pictureShownFirst = false, quit = false;
    int savesAtOpen = 0;
    std::chrono::steady_clock::time_point openedAt;
    {
      ScriptedApp app;
      app.onTurn = [&](ScriptedApp& a) {
        if (!gStartupDone || a.quitting) return;
        if (!opened) {
          opened = true;
          const dk_FileSpec spec(images_.path(), true);
          OpenDocument(&spec, kOpenFolder);
          ASSERT_EQ(zut_BrowserWin::OpenWindows().size(), 1u);
          ASSERT_NE(gPrefs, nullptr);
          EXPECT_EQ(gPrefs->CountRecentItems(kRecentFolderType), 1);
          // Not written yet: the picture comes first.
          EXPECT_TRUE(gPrefs->IsSaveWaiting());
          EXPECT_FALSE(savedFolder());
          savesAtOpen = gPrefs->GetSaveCount();
          openedAt = std::chrono::steady_clock::now();
          if (quitAtOnce) a.DispatchCommand(kit_cmd::Quit);
          return;
        }
        // The turn of the save, whose idle pass has just run: the picture was on the screen
        // then, unless it had kept the save waiting as long as it may.
        if (gPrefs->GetSaveCount() == savesAtOpen) return;
        savedWhileRunning = savedFolder();
        pictureShownFirst = !zut_BrowserWin::OpenWindows().front()->IsPictureOnItsWay() ||
                            std::chrono::steady_clock::now() - openedAt >= std::chrono::seconds(1);
        a.DispatchCommand(kit_cmd::Quit);
      };
      app.Run();
      quit = app.quitting;
    }
    EXPECT_TRUE(opened);
    EXPECT_TRUE(quit);
    EXPECT_TRUE(savedFolder());
    if (!quitAtOnce) {
      EXPECT_TRUE(savedWhileRunning);
      EXPECT_TRUE(pictureShownFirst);
    }
    zut_BrowserWindowList::DeleteAll();
  }
  EXPECT_TRUE(alerts_.empty());
}

// The only window closed by its frame's close box (as the desktop's Ctrl+W shortcut for a child
// window does), the program left running without one for a few turns, then Ctrl+Q: the window
// closes as its Close command closes it, its panes go before the widgets under them, and
// nothing of the window answers the toolkit's last events for it (under ASan, a
// use-after-free otherwise; a window hidden but left open otherwise).
TEST_F(ProgramStartTest, ClosingTheOnlyWindowByItsCloseBoxThenQuittingFreesNothingTwice) {
  WriteSeries(images_);
  ScriptedApp app;
  app.SetCommandLine(images_.path());
  uint32_t closedAt = 0;
  bool quit = false;
  app.onTurn = [&](ScriptedApp& a) {
    if (quit || !gStartupDone) return;
    if (closedAt == 0) {
      if (zut_BrowserWin::OpenWindows().empty()) return;
      zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
      if (win->IsLoading()) return;
      closedAt = a.turnCount;
      auto* child = qobject_cast<QMdiSubWindow*>(win->GetWidget());
      ASSERT_NE(child, nullptr) << "the window is not a child of the program's frame";
      child->close();
      return;
    }
    if (a.turnCount < closedAt + 5) return;
    quit = true;
    EXPECT_TRUE(zut_BrowserWin::OpenWindows().empty());
    a.DispatchCommand(kit_cmd::Quit);
  };
  app.Run();
  EXPECT_NE(closedAt, 0u);
  EXPECT_TRUE(quit);
  EXPECT_TRUE(app.quitting);
  EXPECT_TRUE(alerts_.empty());
}

// Ctrl+W on the second of two windows, then Ctrl+Q before the closed window is gone: the quit
// walks only the windows still open (under ASan a second close of the queued one is a crash).
TEST_F(ProgramStartTest, QuitRightAfterClosingAWindowClosesEachWindowOnce) {
  WriteSeries(images_);
  testdata::TempDir second;
  WriteSeries(second);
  ScriptedApp app;
  app.SetCommandLine(images_.path());
  bool openedSecond = false, closed = false;
  size_t openAfterClose = 0;
  app.onTurn = [&](ScriptedApp& a) {
    if (closed || !gStartupDone || zut_BrowserWin::OpenWindows().empty()) return;
    if (!openedSecond) {
      openedSecond = true;
      const dk_FileSpec folder(second.path(), true);
      OpenDocument(&folder, kOpenFolder);
      return;
    }
    if (zut_BrowserWin::OpenWindows().size() < 2) return;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    closed = true;
    EXPECT_TRUE(win->GetContentPane()->HandleKeyPress('w', U'w', kit_mod::Ctrl));
    openAfterClose = zut_BrowserWin::OpenWindows().size();
    // The same turn, Quit as the menu bar's Ctrl+Q sends it: the closed window still waits for
    // its deletion.
    a.DispatchCommand(kit_cmd::Quit);
    EXPECT_TRUE(a.quitting);
  };
  app.Run();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(app.quitting);
  EXPECT_GE(openAfterClose, 1u);
  EXPECT_TRUE(zut_BrowserWin::OpenWindows().empty());
  EXPECT_TRUE(alerts_.empty());
}

// What the pointer resting on a pane shows as its tip now; empty when none shows. (A hidden
// tip fades out slowly: the caller gives each question its own text.)
std::string TipOver(CP_Pane* pane, const QPoint& at = QPoint(5, 5)) {
  QToolTip::hideText();
  QHelpEvent help(QEvent::ToolTip, at, pane->GetWidget()->mapToGlobal(at));
  QCoreApplication::sendEvent(pane->GetWidget(), &help);
  return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
}

// "Show tool tips" in the preferences dialog switches every tip of the program at once: the
// program's tool-tip manager is the framework's, which each pane asks before it shows a tip.
// Off twice needs one on to undo. An in-place edit keeps tips off while it lasts; a thumbnail
// tells its caption through the manager.
TEST_F(ProgramStartTest, TheShowToolTipsPreferenceSwitchesEveryTipAtOnce) {
  WriteSeries(images_);
  const bool ran = RunProgramOn(images_.path(), [&](zut_BrowserWin* win) {
    ASSERT_NE(zutToolTipManager::GetInstance(), nullptr);
    EXPECT_EQ(zutToolTipManager::GetInstance(), CP_ToolTipManager::GetCurrent());
    zut_ImageButton* button = win->GetPanel()->Button(cmd::Open);
    ASSERT_NE(button, nullptr);
    int asked = 0;
    auto tipShows = [&](CP_Pane* pane) {
      const std::string text = "tip " + std::to_string(++asked);
      pane->SetToolTip(text);
      return TipOver(pane) == text;
    };
    EXPECT_TRUE(tipShows(button));
    for (const bool on : {false, false, true, false, true}) {
      SCOPED_TRACE(on);
      SetPrefsDialogHook([on](CP_Dialog& d) {
        auto* box = dynamic_cast<CP_CheckBox*>(d.GetRootPane()->FindPaneByNumber('TIPS'));
        ASSERT_NE(box, nullptr);
        box->SetValue(on ? CP_CheckBox::kOn : CP_CheckBox::kOff);
        QTimer::singleShot(0, [&d] { d.GetDefaultButton()->Click(); });
      });
      OpenPreferencesOnTab(kPrefsTabGeneral);
      EXPECT_EQ(gPrefs->Record().showTips, on ? 1 : 0);
      EXPECT_EQ(tipShows(button), on);
      EXPECT_EQ(tipShows(win->GetFilesButton()), on);
    }
    SetPrefsDialogHook({});

    // While the cine rate is edited in place, no tip shows; after the edit they do again.
    zut_StaticEditText* rate = win->GetPanel()->RateText();
    ASSERT_NE(rate, nullptr);
    rate->HandleMouseDown(CP_Point{5, 5}, 0);
    ASSERT_TRUE(rate->IsEditing());
    EXPECT_FALSE(tipShows(button));
    rate->GetField()->EndEdit();
    EXPECT_FALSE(rate->IsEditing());
    EXPECT_TRUE(tipShows(button));

    // The pointer on a thumbnail: its caption is the strip's tip, unless tips are off.
    zut_IndexGrid* strip = win->GetIndexStrip();
    ASSERT_NE(strip, nullptr);
    zut_GridBaseView* view = strip->GetView();
    GridRect cell;
    ASSERT_TRUE(strip->GetIndexDoc()->GetCellRect(1, &cell));
    const QPoint inCell((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2);
    auto hover = [&](const QPoint& at) {
      QMouseEvent move(QEvent::MouseMove, QPointF(at), view->GetWidget()->mapToGlobal(QPointF(at)),
                       Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(view->GetWidget(), &move);
    };
    const std::string caption = strip->GetIndexDoc()->GetItemCaption(1);
    ASSERT_FALSE(caption.empty());
    hover(inCell);
    EXPECT_EQ(TipOver(view, inCell), caption);
    view->MouseLeft();
    zutToolTipManager::GetInstance()->AddToCounter(zutToolTipManager::kPreferenceCounter, -1);
    hover(inCell);
    EXPECT_EQ(view->GetToolTip(), "");
    zutToolTipManager::GetInstance()->AddToCounter(zutToolTipManager::kPreferenceCounter, 1);
  });
  ASSERT_TRUE(ran) << "no browser window opened";
  EXPECT_TRUE(alerts_.empty());
}

// While a window's cine plays, the application's Preferences, Check for Update and Support are
// disabled, and so is DICOM Query/Retrieve with that window in front; once the cine stops they
// are enabled again.
TEST_F(ProgramStartTest, ACineThatPlaysDisablesPreferencesUpdateSupportAndQuery) {
  WriteSeries(images_);
  // The network layer's dialog, which this program does not link, stands in as a service.
  zut_AppServices::Get().runQueryDialog = [] {};
  const bool ran = RunProgramOn(images_.path(), [&](zut_BrowserWin* win) {
    CP_MenuBar* bar = gApp->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    const auto enabled = [&](CommandT command) {
      bar->UpdateEnabling(CP_M_Commander::GetTarget(), false);
      const CP_MenuItem* item = bar->FindCommandItem(command);
      EXPECT_NE(item, nullptr) << command;
      return item != nullptr && item->enabled;
    };
    const CommandT commands[] = {17, 1029, 3001, 1005};
    for (const CommandT c : commands) EXPECT_TRUE(enabled(c)) << c;
    for (int k = 0; k < 400 && !win->CanPlayCineNow(); ++k) {
      QCoreApplication::processEvents();
      CP_M_Idler::RunIdlePass();
    }
    (void)win->ObeyCommand(cmd::Play);
    ASSERT_TRUE(win->IsPlaying());
    for (const CommandT c : commands) EXPECT_FALSE(enabled(c)) << c;
    (void)win->ObeyCommand(cmd::Stop);
    ASSERT_FALSE(win->IsPlaying());
    for (const CommandT c : commands) EXPECT_TRUE(enabled(c)) << c;
  });
  ASSERT_TRUE(ran) << "no browser window opened";
}

// The buttons and icons of the tool bar and the window draw from the application's image lists,
// one per bitmap, made at start-up with every cell of its bitmap.
TEST_F(ProgramStartTest, TheWindowsButtonsDrawFromTheApplicationsImageLists) {
  WriteSeries(images_);
  const bool ran = RunProgramOn(images_.path(), [&](zut_BrowserWin* win) {
    ASSERT_NE(gApp, nullptr);
    const std::vector<ToolbarImageListSpec>& table = ToolbarImageListTable();
    ASSERT_EQ(gApp->imageLists.size(), table.size());
    auto listOf = [&](int16_t bitmap) -> CP_ImageList* {
      for (size_t k = 0; k < table.size(); ++k)
        if (table[k].bitmap == bitmap) return gApp->imageLists[k].get();
      return nullptr;
    };
    const struct {
      zut_ImageButton* button;
      int16_t bitmap;
    } buttons[] = {{win->GetPanel()->Button(cmd::Open), 2002},
                   {win->GetPanel()->Button(cmd::NextFrame), 2013},
                   {win->GetPatientListButton(), 2051},
                   {win->GetLocalizerButton(ctl::AllLinesButton), 3405}};
    for (const auto& b : buttons) {
      SCOPED_TRACE(b.bitmap);
      ASSERT_NE(b.button, nullptr);
      ASSERT_NE(listOf(b.bitmap), nullptr);
      EXPECT_EQ(b.button->GetImageList().get(), listOf(b.bitmap));
      EXPECT_EQ(listOf(b.bitmap)->Count(), 5);
    }
  });
  ASSERT_TRUE(ran) << "no browser window opened";
}

}  // namespace
