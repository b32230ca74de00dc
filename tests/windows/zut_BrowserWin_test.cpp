// The browser window as opening makes it: a generated 20-slice MR folder opened through the real
// dispatcher shows its patient list beside a frame grid whose first cell holds exactly what the
// viewer document draws for the first slice; a row click changes the sequence shown; the same
// folder again brings the window forward while a recursive open makes a second; a folder
// without images and an unreadable file are told to the user and leave no window; File > Open
// of a DICOMDIR opens it. With
// BROWSER_SECONDS set the window is shown that long (scripts/screenshot_browser).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Open.h"
#include "app/zut_OpenDialog.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_IndexGridDoc.h"
#include "kit/CP_Application.h"
#include "tables/zut_PatientTable.h"
#include "tables/zut_SplitterView.h"
#include "tests/documents/grid_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

constexpr int kSize = 64;
constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.1";

// Slice s: a ramp across, and a bright disc whose radius grows with s.
std::vector<int32_t> SliceSamples(int s) {
  std::vector<int32_t> samples;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int dx = x - kSize / 2, dy = y - kSize / 2;
      const bool disc = dx * dx + dy * dy <= (4 + s) * (4 + s);
      samples.push_back(disc ? 3800 : x * 40 + y * 10);
    }
  }
  return samples;
}

std::string WriteSlice(const std::string& path, int s, const std::string& series,
                       const std::string& seriesNumber, const std::string& modality) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = kSize;
  spec.modality = modality;
  spec.windowCenter = 2048;
  spec.windowWidth = 4096;
  spec.samples = SliceSamples(s);
  spec.extra = {{{0x0020, 0x000D}, kStudy},
                {{0x0020, 0x000E}, series},
                {{0x0020, 0x0011}, seriesNumber},
                {{0x0020, 0x0013}, std::to_string(s + 1)}};
  return testdata::WriteDicom(path, spec);
}

class BrowserWindowTest : public testing::Test {
 protected:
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
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }
  // The 20 MR slices, and a CT series of 3 slices in the same study.
  void WriteFolder() {
    for (int s = 0; s < 20; ++s) {
      ASSERT_EQ("", WriteSlice(dir_.file("mr" + std::to_string(100 + s)), s,
                               std::string(kStudy) + ".1", "1", "MR"));
    }
    for (int s = 0; s < 3; ++s) {
      ASSERT_EQ("", WriteSlice(dir_.file("ct" + std::to_string(s)), 19 - s,
                               std::string(kStudy) + ".2", "2", "CT"));
    }
  }
  void Open(const std::string& path, bool folder, int32_t kind) {
    const dk_FileSpec spec(path, folder);
    OpenDocument(&spec, kind);
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  std::vector<int32_t> alerts_;
};

// Renders every visible cell of the grid.
void RenderGrid(zut_FrameGrid& grid) {
  zut_GridBaseView* view = grid.GetView();
  view->Refresh();
  view->SetSliceLimits(10000, 10000);
  for (int pass = 0;
       pass < 50 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0);
       ++pass) {
    view->DoBackgroundWork();
  }
  view->Refresh();
}

TEST_F(BrowserWindowTest, AFolderShowsItsListAndTheFirstSliceAsTheViewerDrawsIt) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  EXPECT_TRUE(alerts_.empty());
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  EXPECT_EQ(win->GetTitle(), dk_FileSpec(dir_.path(), true).GetTitleText());
  DOController& controller = win->GetController();
  dk_SequenceBase* sequence = controller.GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->GetFrameCount(), 20);
  EXPECT_EQ(controller.CountSequences(), 2);

  // The table: one patient, one study, two series, and the current sequence's row selected.
  zut_PatientTable* table = win->GetPatientTable();
  ASSERT_NE(table, nullptr);
  EXPECT_GE(table->GetShownItems().size(), 4u);
  auto* selected = dynamic_cast<zut_PatientTableItem*>(table->GetCurrentRow());
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->GetNode(), sequence);

  // Moving the splitter bar: the thumbnail strip keeps its width and the grid's scroller fills
  // the rest of the pane beside the table.
  zut_SplitterView* splitter = win->GetSplitter();
  ASSERT_NE(splitter, nullptr);
  zut_IndexGrid* strip = win->GetIndexStrip();
  ASSERT_NE(strip, nullptr);
  splitter->SetSplitPosition(zut_BrowserWin::kListWidth + 100);
  EXPECT_EQ(strip->GetScroller()->GetFrame().width, zut_BrowserWin::kStripThickness);
  EXPECT_EQ(win->GetFrameGrid()->GetScroller()->GetFrame().width + zut_BrowserWin::kStripThickness,
            splitter->GetSecondPane()->GetFrame().width);
  // The strip shows the sequences of the current one's scope, the current one among them.
  ASSERT_NE(strip->GetIndexDoc(), nullptr);
  EXPECT_GE(strip->GetIndexDoc()->GetItemCount(), 1);
  EXPECT_EQ(table->GetFrame().width, splitter->GetFirstPane()->GetFrame().width);

  // The grid at 4 x 4 cells of 68, so that the 64 x 64 slices are drawn at zoom 1.
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  sequence->GetViewState()->layoutRows = 4;
  sequence->GetViewState()->layoutColumns = 4;
  const int32_t bar = grid->GetScroller()->GetBarThickness();
  grid->SetFrame(CP_Frame{0, 0, 4 * (kSize + 4) + bar, 4 * (kSize + 4)}, false);
  grid->ApplyLayout(true, false);
  ASSERT_TRUE(grid->Update(kGridChangeCellSize));
  zut_FrameGridDoc* doc = grid->GetFrameDoc();
  ASSERT_EQ(doc->GetCellWidth(), kSize + 4);
  RenderGrid(*grid);
  media::GWorldPtr world = grid->GetView()->GetPixelWorld();

  // Frame 1 is slice 0 (the smallest disc): the viewer document's own drawing of that file.
  auto first = doctest::MakeSequence({dir_.file("mr100")});
  ASSERT_NE(first, nullptr);
  zut_QTViewerDoc viewer;
  ASSERT_EQ(viewer.SetSequence(first.get()), media::noErr);
  ASSERT_EQ(viewer.ReloadCurrentFrame(), media::noErr);
  grid_test::World expected(kSize, kSize);
  DocRect source{0, 0, kSize, kSize};
  media::Rect dst{0, 0, kSize, kSize};
  ASSERT_EQ(viewer.DrawIntoGWorldWithQuality(expected.w, &source, &dst, kDocTransferMode,
                                             kDocBestQuality, nullptr),
            media::noErr);
  GridRect cell;
  ASSERT_TRUE(doc->GetCellRect(1, &cell));
  int mismatches = 0;
  for (int v = 0; v < kSize; ++v) {
    for (int h = 0; h < kSize; ++h) {
      if (!(grid_test::PixelAt(world, cell.left + 2 + h, cell.top + 2 + v) ==
            grid_test::PixelAt(expected.w, h, v)))
        ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);

  // A click on the CT series' row shows its three frames.
  zut_PatientTableItem* ctRow = nullptr;
  for (CP_TreeTableItem* row : table->GetShownItems()) {
    auto* item = dynamic_cast<zut_PatientTableItem*>(row);
    auto* s = item ? dynamic_cast<dk_SequenceBase*>(item->GetNode()) : nullptr;
    if (s != nullptr && s != sequence) ctRow = item;
  }
  ASSERT_NE(ctRow, nullptr);
  ctRow->Chosen();
  ASSERT_NE(controller.GetCurrentSequence(), sequence);
  EXPECT_EQ(controller.GetCurrentSequence()->GetFrameCount(), 3);
  EXPECT_EQ(doc->GetItemCount(), 3);

  if (const char* seconds = std::getenv("BROWSER_SECONDS")) {
    std::unique_ptr<CP_Application> own;
    if (!CP_Application::GetApplication()) own = std::make_unique<CP_Application>();
    ctRow->Chosen();
    win->Show();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(seconds));
    CP_Application* app = CP_Application::GetApplication();
    while (app && std::chrono::steady_clock::now() < end) app->ProcessOneEvent();
  }
}

TEST_F(BrowserWindowTest, TheSameSourceComesForwardAndEverythingElseMakesItsOwnWindow) {
  WriteFolder();
  const std::string file = dir_.file("mr105");
  struct Step {
    std::string path;
    bool folder;
    int32_t kind;
    size_t windowsAfter;
  };
  const Step steps[] = {
      {dir_.path(), true, kOpenFolder, 1},
      {dir_.path(), true, kOpenFolder, 1},           // brought forward
      {dir_.path(), true, kOpenFolderRecursive, 2},  // recursive is another source
      {file, false, kOpenImageFile, 3},
      {file, false, kOpenImageFile, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.path + " kind " + std::to_string(step.kind));
    Open(step.path, step.folder, step.kind);
    EXPECT_EQ(windows_->Count(), step.windowsAfter);
  }
  EXPECT_TRUE(alerts_.empty());
  // The single file's window shows that file alone.
  zut_BrowserWin* single = zut_BrowserWin::OpenWindows().front();
  EXPECT_EQ(single->GetRequest().list, zut_BrowserList::SingleFile);
  EXPECT_EQ(single->GetController().CountFiles(), 1);
  // The first window comes to the front when its folder is opened again.
  Open(dir_.path(), true, kOpenFolder);
  EXPECT_EQ(zut_BrowserWin::OpenWindows().front()->GetRequest().list, zut_BrowserList::Folder);
  EXPECT_FALSE(zut_BrowserWin::OpenWindows().front()->GetRequest().recursive);
}

TEST_F(BrowserWindowTest, NothingToShowIsToldAndLeavesNoWindow) {
  std::ofstream(dir_.file("notes.txt")) << "not an image";
  const std::string empty = dir_.file("empty");
  ASSERT_EQ(0, std::system(("mkdir -p '" + empty + "'").c_str()));
  struct Case {
    std::string path;
    bool folder;
    int32_t kind;
    int32_t alert;
  };
  const Case cases[] = {
      {dir_.path(), true, kOpenFolder, 20017},  // only a text file
      {empty, true, kOpenFolder, 20017},
      {dir_.file("notes.txt"), false, kOpenImageFile, 20016},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    alerts_.clear();
    Open(c.path, c.folder, c.kind);
    EXPECT_EQ(alerts_, std::vector<int32_t>{c.alert});
    EXPECT_EQ(windows_->Count(), 0u);
  }
}

// The list column from the preferences: the stored width, 247 when negative, collapsed at 0;
// a single file collapses it and hides the thumbnails whatever the preferences say.
TEST_F(BrowserWindowTest, TheListColumnFollowsThePreferencesExceptForASingleFile) {
  WriteFolder();
  struct Case {
    int16_t stored;
    bool singleFile;
    bool collapsed;
    int32_t split;  // checked when not collapsed
  };
  const Case cases[] = {
      {-1, false, false, 247},
      {0, false, true, 0},
      {320, false, false, 320},
      {320, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "EXOP " << c.stored << " single " << c.singleFile);
    zut_BrowserWindowList::DeleteAll();
    gPrefs->Record().explorerPaneWidth = c.stored;
    if (c.singleFile)
      Open(dir_.file("mr101"), false, kOpenImageFile);
    else
      Open(dir_.path(), true, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    EXPECT_EQ(win->GetSplitter()->IsCollapsed(), c.collapsed);
    if (!c.collapsed) {
      EXPECT_EQ(win->GetSplitter()->GetSplit(), c.split);
    }
    EXPECT_EQ(win->GetController().AreThumbnailsHidden(), c.singleFile);
  }
}

// File > Open, as the user answers the dialog: a DICOMDIR chosen directly, or the folder that
// holds it (opened as the DICOMDIR unless "Ignore DICOMDIR" is on); a cancel opens and tells
// nothing.
TEST_F(BrowserWindowTest, FileOpenOfADicomdirOpensItsList) {
  ASSERT_EQ(0, std::system(("mkdir -p '" + dir_.file("DIR1") + "'").c_str()));
  for (int s = 0; s < 4; ++s) {
    ASSERT_EQ("", WriteSlice(dir_.file("DIR1/IMG" + std::to_string(s + 1)), s,
                             std::string(kStudy) + ".1", "1", "MR"));
  }
  std::string output;
  ASSERT_EQ("", testdata::RunProgram({"dcmmkdir", "--recurse", "--input-directory", dir_.path(),
                                      "--output-file", dir_.file("DICOMDIR"),
                                      "--general-purpose", "--invent", "--quiet"},
                                     output))
      << output;
  struct Case {
    const char* name;
    std::string path;
    bool folderChosen;
    bool ignoreDicomdir;
    bool recursive;
    bool cancel;
    size_t windows;
    zut_BrowserList list;
    std::vector<int32_t> alerts;
  };
  const Case cases[] = {
      {"the DICOMDIR", dir_.file("DICOMDIR"), false, false, false, false, 1,
       zut_BrowserList::Dicomdir, {}},
      {"its folder", dir_.path(), true, false, false, false, 1, zut_BrowserList::Dicomdir, {}},
      // The images lie in a subfolder: only a recursive scan finds them.
      {"its folder, ignoring it", dir_.path(), true, true, false, false, 0,
       zut_BrowserList::Folder, {20017}},
      {"its folder and subfolders, ignoring it", dir_.path(), true, true, true, false, 1,
       zut_BrowserList::Folder, {}},
      {"cancelled", "", false, false, false, true, 0, zut_BrowserList::Folder, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zut_BrowserWindowList::DeleteAll();
    alerts_.clear();
    zut_AppServices::Get().runOpenDialog = [&c](OpenDialogChoice& choice) {
      if (c.cancel) return media::OSErr{media::userCanceledErr};
      choice.path = c.path;
      choice.folderChosen = c.folderChosen;
      choice.ignoreDicomdir = c.ignoreDicomdir;
      choice.scanRecursively = c.recursive;
      return media::OSErr{media::noErr};
    };
    OpenDocument(nullptr, kOpenAsFile);
    EXPECT_EQ(alerts_, c.alerts);
    ASSERT_EQ(windows_->Count(), c.windows);
    if (c.windows == 0) continue;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    EXPECT_EQ(win->GetRequest().list, c.list);
    dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->GetFrameCount(), 4);
  }
}

}  // namespace
