// The program as its entry starts it: the services the entry installs, the application object's
// start-up with a folder on the command line, the browser window that opens it, and quitting.
// The window's grid and controller hold the application's frame cache (not a stand-in), a
// frame shown again is copied from it instead of decoded, its spool files lie in the run's
// temporary folder and are gone once the program has quit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_AppServices.h"
#include "components/ComponentFrame.h"
#include "components/DicomDecompressor.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "imaging/zut_AppFrameCache.h"
#include "kit/CP_Commander.h"
#include "kit/CP_Types.h"
#include "media/MediaLayer.h"
#include "media/Resources.h"
#include "tests/support/dicom_fixtures.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ProgramServices.h"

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

class ScriptedApp : public zut_App {
 public:
  std::function<void(ScriptedApp&)> onTurn;
  uint32_t lastTurn = 200;
  void AfterEvent(const CP_Event& event) override {
    zut_App::AfterEvent(event);
    if (onTurn) onTurn(*this);
    if (turnCount >= lastTurn) SetQuitFlag(true);
  }
  bool NeedsWakeTurns() const override { return true; }
};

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

TEST_F(ProgramStartTest, WindowsDecodeThroughTheApplicationsFrameCacheWhoseFilesGoAtQuit) {
  WriteSeries(images_);
  bool checked = false;
  int spoolFilesWhileRunning = 0;
  uint64_t revisits = 0;
  const uint64_t atStart = dicom::DecodedFrameCount();
  {
    ScriptedApp app;
    app.SetCommandLine(images_.path());
    app.onTurn = [&](ScriptedApp& a) {
      if (checked || !gStartupDone || zut_BrowserWin::OpenWindows().empty()) return;
      zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
      if (!win->GetFrameGrid()->IsViewActive() && a.turnCount < 100) return;
      checked = true;
      zut_ImageBuffer* cache = GetAppFrameCache();
      ASSERT_NE(cache, nullptr);
      EXPECT_EQ(cache->budget(), int64_t{1800} * 1024 * 1024);
      zut_FrameGrid* grid = win->GetFrameGrid();
      ASSERT_NE(grid, nullptr);
      EXPECT_EQ(grid->GetFrameDoc()->GetFrameCache(), cache);
      EXPECT_EQ(win->GetController().GetFrameCache(), cache);
      dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
      ASSERT_NE(sequence, nullptr);
      ASSERT_EQ(sequence->GetFrameCount(), kSlices);

      // Down through the series with the arrow key, up again and down once more: every frame
      // is drawn at least twice.
      auto press = [&](int32_t key) { EXPECT_TRUE(win->HandleKeyPress(key, 0)); };
      for (int i = 1; i < kSlices; ++i) press(kit_key::Down);
      EXPECT_EQ(sequence->GetCurrentFrame(), kSlices);
      const uint64_t before = dicom::DecodedFrameCount();
      for (int i = 1; i < kSlices; ++i) press(kit_key::Up);
      EXPECT_EQ(sequence->GetCurrentFrame(), 1);
      for (int i = 1; i < kSlices; ++i) press(kit_key::Down);
      revisits = dicom::DecodedFrameCount() - before;
      EXPECT_GE(cache->entryCount(), static_cast<size_t>(kSlices));
      spoolFilesWhileRunning = CountSpoolFiles(runParent_);
      a.DispatchCommand(kit_cmd::Quit);
    };
    app.Run();
    EXPECT_TRUE(app.quitting);
  }
  ASSERT_TRUE(checked) << "no browser window opened";
  EXPECT_TRUE(alerts_.empty());
  // Each slice decoded once for the grid, and the series' thumbnail once for the strip.
  EXPECT_LE(dicom::DecodedFrameCount() - atStart, static_cast<uint64_t>(kSlices + 1));
  EXPECT_EQ(revisits, 0u);
  EXPECT_GE(spoolFilesWhileRunning, kSlices);
  EXPECT_EQ(GetAppFrameCache(), nullptr);
  EXPECT_EQ(CountSpoolFiles(runParent_), 0);
}

}  // namespace
