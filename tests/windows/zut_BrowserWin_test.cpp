// The browser window as opening makes it: a generated 20-slice MR folder opened through the real
// dispatcher shows its patient list beside a frame grid whose first cell holds exactly what the
// viewer document draws for the first slice; a row click changes the sequence shown; the same
// folder again brings the window forward while a recursive open makes a second; a folder
// without images and an unreadable file are told to the user and leave no window; File > Open
// of a DICOMDIR opens it. With
// BROWSER_SECONDS set the window is shown that long (scripts/screenshot_browser).

#include "windows/zut_BrowserWin.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_ColorTables.h"
#include "app/zut_Commands.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_InterfaceColors.h"
#include "app/zut_Open.h"
#include "app/zut_OpenDialog.h"
#include "app/zut_Strings.h"
#include "components/DicomReader.h"
#include "controller_fixtures.h"
#include "dicom_model/dk_FrameShapes.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_FramePanes.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_IndexGridDoc.h"
#include "documents/zut_LocalizerViewer.h"
#include "ht_damage.h"
#include "kit/CP_Application.h"
#include "kit/CP_Button.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Clipboard.h"
#include "kit/CP_Commander.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Idler.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_Menu.h"
#include "kit/CP_MouseTracker.h"
#include "kit/CP_PaintState.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_TextField.h"
#include "kit/CP_Timer.h"
#include "kit/CP_TreeTable.h"
#include "kit/CP_Types.h"
#include "measure/AnnotationSet.h"
#include "measure/TextFieldAnnotation.h"
#include "media/DataRef.h"
#include "media/GraphicsImporter.h"
#include "media/InkRecorder.h"
#include "media/Memory.h"
#include "media/PixMap.h"
#include "media/QtBridge.h"
#include "media/ScopeExit.h"
#include "resources/zut_Resources.h"
#include "support/test_config.h"
#include "tables/OstProgressLine.h"
#include "tables/zut_FileTable.h"
#include "tables/zut_MeasurementsTable.h"
#include "tables/zut_PatientTable.h"
#include "tables/zut_SplitterView.h"
#include "tables/zut_StaticEditText.h"
#include "tests/documents/grid_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/dicomdir_fixtures.h"
#include "tests/support/disc_slices.h"
#include "tests/support/padded_deflate.h"
#include "tests/support/peak_allocation.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_DerivedDialogs.h"
#include "windows/zut_Dialogs.h"
#include "windows/zut_DicomElemTable.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ImageListPane.h"
#include "windows/zut_ImageWinPanelRules.h"
#include "windows/zut_ToolPanel.h"

namespace {

constexpr int kSize = 64;
// The bar of the splitter between the thumbnail strip and the grid.
constexpr int32_t kStripBar = 10;
constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.1";

std::string WriteSlice(const std::string& path, int s, const std::string& series,
                       const std::string& seriesNumber, const std::string& modality) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = kSize;
  spec.modality = modality;
  spec.windowCenter = 2048;
  spec.windowWidth = 4096;
  spec.samples = testdata::DiscSliceSamples(s, kSize);
  spec.extra = {{{0x0020, 0x000D}, kStudy},
                {{0x0020, 0x000E}, series},
                {{0x0020, 0x0011}, seriesNumber},
                {{0x0020, 0x0013}, std::to_string(s + 1)}};
  return testdata::WriteDicom(path, spec);
}

class BrowserWindowTest : public testing::Test {
 protected:
  windowtest::WholeFirstRead wholeFirstRead_;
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
    SetColorTableFolders({});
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
using windowscreentest::RenderGrid;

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
  // the rest of the image area beside the table.
  win->ResizeContent(1200, 800);
  zut_SplitterView* splitter = win->GetSplitter();
  ASSERT_NE(splitter, nullptr);
  zut_IndexGrid* strip = win->GetIndexStrip();
  ASSERT_NE(strip, nullptr);
  splitter->SetSplitPosition(zut_BrowserWin::kListWidth + 100);
  EXPECT_EQ(strip->GetScroller()->GetFrame().width, zut_BrowserWin::kStripThickness);
  // The strip, its splitter's bar and the grid fill the area's width.
  EXPECT_EQ(win->GetFrameGrid()->GetScroller()->GetFrame().width + zut_BrowserWin::kStripThickness +
                kStripBar,
            win->GetImageArea()->GetFrame().width);
  // The strip shows the sequences of the current one's scope, the current one among them.
  ASSERT_NE(strip->GetIndexDoc(), nullptr);
  EXPECT_GE(strip->GetIndexDoc()->GetItemCount(), 1);
  EXPECT_EQ(table->GetFrame().width, splitter->GetFirstPane()->GetFrame().width);

  // The grid at 4 x 4 cells of 68, so that the 64 x 64 slices are drawn at zoom 1.
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  sequence->GetViewState()->layoutRows = 4;
  sequence->GetViewState()->layoutColumns = 4;
  // The cells are compared with the bare frames: no texts over them.
  if (AnnotationManager* texts = sequence->GetViewState()->annotations.get())
    texts->showText = texts->showRuler = 0;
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

// The files of the sequences below `root`, sequence by sequence, by path.
std::vector<std::vector<std::string>> SequencePaths(dk_DicomBaseElem* root) {
  std::vector<std::vector<std::string>> out;
  for (dk_SequenceBase* s = GetFirstSequence(root); s != nullptr; s = FindNextSequence(s)) {
    out.emplace_back();
    for (int32_t i = 1; i <= s->GetFrameCount(); ++i) {
      dk_ImageFile* f = s->GetFrameElement(i);
      dk_FileSpec spec;
      if (f != nullptr && f->GetImageSource() != nullptr &&
          f->GetImageSource()->GetFileSpec(spec) == media::noErr)
        out.back().push_back(spec.GetPath());
    }
  }
  return out;
}

TEST_F(BrowserWindowTest, AFolderShowsItsFirstImagesBeforeItIsReadAndEndsAsAWholeLoad) {
  WriteFolder();
  // Two copies of one slice under other names: the reading in steps must drop the same one.
  std::filesystem::copy_file(dir_.file("mr105"), dir_.file("mr105-copy"));
  // The window shows once the first file is read.
  const auto budget = zut_BrowserWin::SetFirstReadBudget(std::chrono::milliseconds(0));
  Open(dir_.path(), true, kOpenFolder);
  zut_BrowserWin::SetFirstReadBudget(budget);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  EXPECT_TRUE(win->IsLoading());
  DOController& controller = win->GetController();
  ASSERT_NE(controller.GetCurrentSequence(), nullptr);
  EXPECT_EQ(controller.GetCurrentSequence()->GetFrameCount(), 1);
  // Its image is on screen while the rest is being read.
  zut_FrameGrid* grid = win->GetFrameGrid();
  RenderGrid(*grid);
  EXPECT_TRUE(grid->HasRenderedFrame());

  for (int pass = 0; pass < 1000 && win->IsLoading(); ++pass) win->ContinueLoad();
  ASSERT_FALSE(win->IsLoading());
  EXPECT_TRUE(alerts_.empty());

  // The same list as one load of the folder, its first sequence current.
  dk_PatientListRoot whole;
  ASSERT_EQ(whole.LoadFileSet(nullptr, dk_FileSpec(dir_.path(), true), false), media::noErr);
  EXPECT_EQ(SequencePaths(controller.GetPatientRoot()), SequencePaths(&whole));
  EXPECT_EQ(controller.GetCurrentSequence(), controller.GetFirstSequence());
  EXPECT_EQ(controller.GetCurrentSequence()->GetFrameCount(), 20);
  // Nobody moved: the first frame, as one load of the folder shows it.
  EXPECT_EQ(controller.GetCurrentSequence()->GetCurrentFrame(), 1);
  EXPECT_EQ(controller.CountSequences(), 2);
  // The table lists the whole folder.
  EXPECT_GE(win->GetPatientTable()->GetShownItems().size(), 4u);
  RenderGrid(*grid);
  EXPECT_TRUE(grid->HasRenderedFrame());
}

// The folder's reading waits while a picture the grid has drawn is still on its way to the
// screen: the first image is shown before the rest of the folder is read.
TEST_F(BrowserWindowTest, TheFolderIsReadOnOnlyOnceTheDrawnGridHasReachedTheScreen) {
  for (int s = 0; s < 2; ++s)
    ASSERT_EQ("", WriteSlice(dir_.file("mr" + std::to_string(100 + s)), s,
                             std::string(kStudy) + ".1", "1", "MR"));
  const auto budget = zut_BrowserWin::SetFirstReadBudget(std::chrono::milliseconds(0));
  Open(dir_.path(), true, kOpenFolder);
  zut_BrowserWin::SetFirstReadBudget(budget);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  ASSERT_TRUE(win->IsLoading());
  win->Show();
  zut_GridBaseView* view = win->GetFrameGrid()->GetView();
  auto paintsWithin = [&](int ms) {
    QElapsedTimer clock;
    clock.start();
    while (CP_IsShowPending(*view) && clock.elapsed() < ms)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    return !CP_IsShowPending(*view);
  };
  RenderGrid(*win->GetFrameGrid());
  ASSERT_EQ(view->FirstDirtyItem(), 0);
  ASSERT_FALSE(view->HasInvalidArea());
  ASSERT_TRUE(CP_IsShowPending(*view));
  // Drawn, not yet painted: the second file waits.
  win->ContinueLoad();
  EXPECT_TRUE(win->IsLoading());
  ASSERT_TRUE(paintsWithin(5000));
  for (int pass = 0; pass < 100 && win->IsLoading(); ++pass) win->ContinueLoad();
  EXPECT_FALSE(win->IsLoading());
  EXPECT_EQ(win->GetController().GetCurrentSequence()->GetFrameCount(), 2);
}

// Files without an image read first must not make the folder look empty while its images are
// still unread.
TEST_F(BrowserWindowTest, AFolderWhoseFirstFilesHoldNoImageStillOpensItsImages) {
  for (int i = 0; i < 12; ++i) {
    std::ofstream(dir_.file("note" + std::to_string(i)), std::ios::binary) << "not an image";
  }
  ASSERT_EQ("", WriteSlice(dir_.file("zz_mr"), 0, std::string(kStudy) + ".1", "1", "MR"));
  const auto budget = zut_BrowserWin::SetFirstReadBudget(std::chrono::milliseconds(0));
  Open(dir_.path(), true, kOpenFolder);
  zut_BrowserWin::SetFirstReadBudget(budget);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  ASSERT_NE(win->GetController().GetFirstSequence(), nullptr);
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
  ASSERT_EQ("", testdata::RunProgram(
                    {"dcmmkdir", "--recurse", "--input-directory", dir_.path(), "--output-file",
                     dir_.file("DICOMDIR"), "--general-purpose", "--invent", "--quiet"},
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
    bool filesView = false;  // no image in the list: the files view, on the DICOMDIR file
  };
  const Case cases[] = {
      {"the DICOMDIR",
       dir_.file("DICOMDIR"),
       false,
       false,
       false,
       false,
       1,
       zut_BrowserList::Dicomdir,
       {}},
      {"its folder", dir_.path(), true, false, false, false, 1, zut_BrowserList::Dicomdir, {}},
      // The images lie in a subfolder: only a recursive scan finds them. The folder itself
      // holds the DICOMDIR file, a DICOM object without an image, and the subfolder.
      {"its folder, ignoring it",
       dir_.path(),
       true,
       true,
       false,
       false,
       1,
       zut_BrowserList::Folder,
       {},
       true},
      {"its folder and subfolders, ignoring it",
       dir_.path(),
       true,
       true,
       true,
       false,
       1,
       zut_BrowserList::Folder,
       {}},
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
    if (c.filesView) {
      EXPECT_EQ(win->GetController().GetViewMode(), kViewFiles);
      EXPECT_EQ(sequence->GetFrameCount(), 0);
      EXPECT_EQ(win->GetController().GetContentMode(), kContentDicomData);
      continue;
    }
    EXPECT_EQ(sequence->GetFrameCount(), 4);
  }
}

// A DICOMDIR whose records do not all lie where their kind belongs, and that names one file
// many times: the window shows the images whose records are in their place, each once, and the
// user is told once that the list is not whole.
TEST_F(BrowserWindowTest, ADicomdirOpensWhatItsRecordsHoldInTheirPlaceAndEachFileOnce) {
  std::filesystem::create_directories(dir_.file("DIR1"));
  for (int s = 0; s < 4; ++s) {
    ASSERT_EQ("", WriteSlice(dir_.file("DIR1/IMG" + std::to_string(s + 1)), s,
                             std::string(kStudy) + ".1", "1", "MR"));
  }
  using testdata::DirectoryRecord;
  auto image = [](int parent, int n) {
    return DirectoryRecord{"IMAGE",
                           parent,
                           {"DIR1", "IMG" + std::to_string(n)},
                           {{{0x0020, 0x0013}, std::to_string(n)}}};
  };
  std::vector<DirectoryRecord> records = {
      {"PATIENT", -1, {}, {{{0x0010, 0x0010}, "Fixture^Test"}, {{0x0010, 0x0020}, "FIXTURE"}}},
      {"STUDY", 0, {}, {{{0x0020, 0x000D}, kStudy}}},
      {"SERIES",
       1,
       {},
       {{{0x0008, 0x0060}, "MR"},
        {{0x0020, 0x000E}, std::string(kStudy) + ".1"},
        {{0x0020, 0x0011}, "1"}}},
      image(2, 1),
      image(2, 2),
      image(0, 3),             // an image below the patient
      {"PATIENT", 2, {}, {}},  // a patient below the series, with an image below it
  };
  records.push_back(image(6, 4));
  for (int i = 0; i < 200; ++i) records.push_back(image(2, 2));
  ASSERT_EQ("", testdata::WriteDicomdir(dir_.file("DICOMDIR"), records));
  Open(dir_.file("DICOMDIR"), false, kOpenDicomdir);
  EXPECT_EQ(alerts_, std::vector<int32_t>{kAlertDicomdirRecordsLeftOut});
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  EXPECT_EQ(win->GetRequest().list, zut_BrowserList::Dicomdir);
  DOController& c = win->GetController();
  dk_SequenceBase* sequence = c.GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  EXPECT_EQ(sequence->GetFrameCount(), 2);
  EXPECT_EQ(c.GetFirstSequence(), c.GetLastSequence());
}

// The window's own frame of a pane: where it lies in the content pane.
CP_Frame InContent(zut_BrowserWin* win, CP_Pane* pane) {
  const CP_Point at = pane->LocalToPane(CP_Point{0, 0}, *win->GetContentPane());
  return CP_Frame{at.v, at.h, pane->GetFrame().width, pane->GetFrame().height};
}

// Where a pane lies in the image area.
CP_Frame InArea(zut_BrowserWin* win, CP_Pane* pane) {
  const CP_Point at = pane->LocalToPane(CP_Point{0, 0}, *win->GetImageArea());
  return CP_Frame{at.v, at.h, pane->GetFrame().width, pane->GetFrame().height};
}

// The tool bar across the top, the list column, and the strip on the side the preferences
// give at their thickness, its splitter's bar, the grid in the rest of the image area and the
// 33-row bar below.
TEST_F(BrowserWindowTest, TheStripSitsOnThePreferredSideAboveTheBarBesideTheGrid) {
  WriteFolder();
  struct Case {
    int32_t side;
    int16_t size;
    int16_t shown;
  };
  const Case cases[] = {{1, 120, 1}, {2, 120, 1}, {3, 90, 1}, {4, 150, 1}, {2, 120, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "side " << c.side << " size " << c.size << " shown " << c.shown);
    zut_BrowserWindowList::DeleteAll();
    gPrefs->Record().thumbnailStripSide = c.side;
    gPrefs->Record().thumbnailSize = c.size;
    gPrefs->Record().showThumbnails = c.shown;
    Open(dir_.path(), true, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    win->ResizeContent(1200, 800);
    // The tool panel: the sequence buttons in the tool bar, the frame field in the bottom bar.
    ASSERT_NE(win->GetPanel(), nullptr);
    ASSERT_NE(win->GetPanel()->Button(1209), nullptr);
    EXPECT_LT(InContent(win, win->GetPanel()->Button(1209)).top, zut_BrowserWin::kToolBarHeight);
    EXPECT_EQ(InContent(win, win->GetSplitter()).top, zut_BrowserWin::kToolBarHeight);

    CP_Pane* area = win->GetImageArea();
    const CP_Frame a = area->GetFrame();
    const CP_Frame room{0, 0, a.width, a.height - zut_BrowserWin::kBottomBarHeight};
    const CP_Frame g = InArea(win, win->GetFrameGrid()->GetScroller());
    if (c.shown == 0) {
      EXPECT_TRUE(win->GetController().AreThumbnailsHidden());
      ASSERT_NE(win->GetPanel()->Field(7085), nullptr);
      EXPECT_EQ(g, room);
      continue;
    }
    const CP_Frame s = InArea(win, win->GetIndexStrip()->GetScroller());
    // A strip at a side runs the full height of the area, the bar under the grid beside it.
    const int32_t b = kStripBar;
    CP_Frame wantStrip, wantGrid;
    switch (c.side) {
      case 1:
        wantStrip = {0, 0, room.width, c.size};
        wantGrid = {c.size + b, 0, room.width, room.height - c.size - b};
        break;
      case 2:
        wantStrip = {0, 0, c.size, a.height};
        wantGrid = {0, c.size + b, room.width - c.size - b, room.height};
        break;
      case 3:
        wantStrip = {room.height - c.size, 0, room.width, c.size};
        wantGrid = {0, 0, room.width, room.height - c.size - b};
        break;
      default:
        wantStrip = {0, room.width - c.size, c.size, a.height};
        wantGrid = {0, 0, room.width - c.size - b, room.height};
        break;
    }
    // The frame counter lies in the bar, which sits under the grid.
    CP_Pane* counter = win->GetPanel()->Field(7085);
    ASSERT_NE(counter, nullptr);
    const CP_Point at = counter->LocalToPane(CP_Point{0, 0}, *area);
    EXPECT_GE(at.v, room.height);
    EXPECT_GE(at.h, wantGrid.left);
    EXPECT_LT(at.h, wantGrid.left + wantGrid.width);
    EXPECT_EQ(s, wantStrip);
    EXPECT_EQ(g, wantGrid);
  }
}

// Moving the strip keeps its thickness: left to right keeps its width, left to top carries
// the width over as the height; with the thumbnails hidden only the preference is stored.
TEST_F(BrowserWindowTest, MovingTheStripKeepsItsThickness) {
  WriteFolder();
  gPrefs->Record().thumbnailStripSide = 2;
  gPrefs->Record().thumbnailSize = 130;
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  win->ResizeContent(1200, 800);
  zut_IndexGrid* strip = win->GetIndexStrip();
  const CP_Frame room = win->GetImageArea()->GetLocalFrame();

  (void)win->ObeyCommand(1704);  // at right
  CP_Frame s = InArea(win, strip->GetScroller());
  EXPECT_EQ(s.width, 130);
  EXPECT_EQ(s.left + s.width, room.width);
  EXPECT_EQ(gPrefs->Record().thumbnailStripSide, 4);

  (void)win->ObeyCommand(1702);  // back to the left, then to the top
  (void)win->ObeyCommand(1701);
  s = InArea(win, strip->GetScroller());
  EXPECT_EQ(s.height, 130);
  EXPECT_EQ(s.top, 0);
  EXPECT_EQ(s.width, room.width);
  EXPECT_EQ(win->GetController().GetStripSide(), 1);

  // Hidden: the side stays, and the preference says the thumbnails are hidden.
  (void)win->ObeyCommand(1700);
  EXPECT_TRUE(win->GetController().AreThumbnailsHidden());
  EXPECT_EQ(gPrefs->Record().showThumbnails, 0);
  (void)win->ObeyCommand(1703);
  EXPECT_EQ(gPrefs->Record().thumbnailStripSide, 1);
  EXPECT_EQ(gPrefs->Record().showThumbnails, 0);
  // Shown again: where it was, as thick as it was.
  (void)win->ObeyCommand(1700);
  EXPECT_EQ(gPrefs->Record().showThumbnails, 1);
  EXPECT_EQ(strip->GetScroller()->GetFrame().height, 130);
}

// Distinct colours among the pixels of a pane's own rectangle in its pixel world.
size_t DistinctColours(CP_Pane& pane) {
  return windowscreentest::DistinctColours(pane.GetPixelWorld(), pane.GetLocalFrame());
}

// The list header's view-mode buttons and the localizer's buttons draw their bitmaps' faces: a
// button whose bitmap is missing draws nothing over the pane's one colour (a disabled arrow
// draws its dimmed glyph alone).
TEST_F(BrowserWindowTest, TheViewModeAndLocalizerButtonsDrawTheirFaces) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  const struct {
    const char* name;
    zut_ImageButton* button;
  } buttons[] = {{"patient list", win->GetPatientListButton()},
                 {"files", win->GetFilesButton()},
                 {"all lines", win->GetLocalizerButton(7092)},
                 {"first and last lines", win->GetLocalizerButton(7093)},
                 {"previous localizer", win->GetLocalizerButton(7094)},
                 {"next localizer", win->GetLocalizerButton(7095)}};
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.name);
    ASSERT_NE(b.button, nullptr);
    b.button->UpdateNow();
    EXPECT_GE(DistinctColours(*b.button), 2u);
  }
}

// A measurement covering a box of image pixels (left, top, right, bottom).
class BoxShape : public BaseMeasurement {
 public:
  BoxShape(float left, float top, float right, float bottom)
      : left_(left), top_(top), right_(right), bottom_(bottom) {}
  std::unique_ptr<BaseMeasurement> Clone() const override {
    return std::make_unique<BoxShape>(left_, top_, right_, bottom_);
  }
  uint32_t GetKind() const override { return media::MakeFourCC("rect"); }
  bool HitTest(GeometricTransDoc* transform, media::Point point) override {
    GridPoint p;
    if (!transform || !transform->TransformPoint(point, &p)) return false;
    return p.h >= left_ && p.h <= right_ && p.v >= top_ && p.v <= bottom_;
  }

 private:
  float left_, top_, right_, bottom_;
};

// A right-click on a measurement offers the measurement menu, whose commands act on that very
// shape (the one on top where two overlap); elsewhere on the image the view's own menu comes
// and no shape is remembered.
TEST_F(BrowserWindowTest, ARightClickOnAMeasurementOffersTheMeasurementMenu) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  RenderGrid(*grid);
  zut_FrameGridView* view = grid->GetFrameView();
  ASSERT_NE(view, nullptr);
  dk_FrameInfo* frame = win->GetController().GetCurrentFrameInfo();
  ASSERT_NE(frame, nullptr);
  // The list takes ownership of the shapes.
  BaseMeasurement* low = new BoxShape(8, 8, 24, 24);
  BaseMeasurement* high = new BoxShape(20, 20, 40, 40);
  BaseMeasurement* far = new BoxShape(48, 48, 60, 60);
  frame->shapes.AddShape(low);
  frame->shapes.AddShape(high);
  frame->shapes.AddShape(far);
  const int32_t item = grid->GetFrameDoc()->GetCurrentFrame();
  CP_Frame image;
  ASSERT_TRUE(view->ItemImageRectInView(item, &image));
  ASSERT_GT(image.width, 0);
  // The view point over image pixel (x, y) of the 64 x 64 slice.
  const auto at = [&](int x, int y) {
    return CP_Point{image.top + (2 * y + 1) * image.height / (2 * kSize),
                    image.left + (2 * x + 1) * image.width / (2 * kSize)};
  };
  const auto order = [&] {
    std::vector<BaseMeasurement*> shapes;
    frame->shapes.List().ForEach([&](BaseMeasurement* shape) { shapes.push_back(shape); });
    return shapes;
  };
  // Positions in menu 547, separators counted.
  constexpr int kDelete = 1, kBringToFront = 13, kSendToBack = 14;
  struct Click {
    const char* what;
    int x, y;
    int choice;
    BaseMeasurement* shape;  // the context shape remembered, null for none
    std::vector<BaseMeasurement*> after;
  };
  const Click clicks[] = {
      {"low alone", 10, 10, kBringToFront, low, {high, far, low}},
      {"overlap: the top one", 22, 22, kSendToBack, low, {low, high, far}},
      {"overlap again", 22, 22, kBringToFront, high, {low, far, high}},
      {"empty image", 44, 10, 0, nullptr, {low, far, high}},
      {"far, deleted", 54, 54, kDelete, far, {low, high}},
  };
  for (const Click& c : clicks) {
    SCOPED_TRACE(c.what);
    kit_test::ChooseFromNextPopup(c.choice);
    view->HandleContextClick(at(c.x, c.y));
    if (c.shape != far) {
      EXPECT_EQ(view->GetContextShape(), c.shape);
    }
    EXPECT_EQ(order(), c.after);
    // The shape was selected only while its menu was open.
    for (BaseMeasurement* shape : order()) EXPECT_EQ(shape->selected, 0);
  }
  // The view's own menu reaches the window too: Invert (9th entry of menu 541) turns the frame
  // under the click.
  const uint8_t inverted = frame->display.invert;
  kit_test::ChooseFromNextPopup(9);
  view->HandleContextClick(at(44, 10));
  EXPECT_NE(frame->display.invert, inverted);
}

// Shown windows: the second (the same folder opened recursively) is set one title bar below and
// right of the first, and neither leaves the work area, though both want all of it.
TEST_F(BrowserWindowTest, ASecondWindowCascadesFromTheFirstInsideTheWorkArea) {
  WriteFolder();
  windows_ = std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, true);
  zut_AppServices::Get().browserWindows = windows_;
  Open(dir_.path(), true, kOpenFolder);
  Open(dir_.path(), true, kOpenFolderRecursive);
  ASSERT_EQ(windows_->Count(), 2u);
  // Front first: the recursive one is in front.
  zut_BrowserWin* second = zut_BrowserWin::OpenWindows().front();
  zut_BrowserWin* first = zut_BrowserWin::OpenWindows().back();
  ASSERT_TRUE(second->GetRequest().recursive);
  const CP_WindowRect area = CP_Desktop::Get().GetWorkArea();
  const CP_WindowRect a = first->GetWindowRect(), b = second->GetWindowRect();
  EXPECT_EQ(b.top, a.top + CP_DocumentWindow::kCascadeStep);
  EXPECT_EQ(b.left, a.left + CP_DocumentWindow::kCascadeStep);
  for (const CP_WindowRect& r : {a, b}) {
    EXPECT_GE(r.top, area.top);
    EXPECT_GE(r.left, area.left);
    EXPECT_LE(r.right, area.right);
    EXPECT_LE(r.bottom, area.bottom);
  }
}

// The localizer split: the stored height of the list, three fifths of the column when negative.
TEST_F(BrowserWindowTest, TheLocalizerSplitFollowsThePreference) {
  WriteFolder();
  for (int16_t stored : {int16_t{-1}, int16_t{200}}) {
    SCOPED_TRACE(stored);
    zut_BrowserWindowList::DeleteAll();
    gPrefs->Record().listPaneHeight = stored;
    Open(dir_.path(), true, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    zut_SplitterView* left = zut_BrowserWin::OpenWindows().front()->GetLeftSplitter();
    ASSERT_NE(left, nullptr);
    const int32_t want = stored < 0 ? left->GetFrame().height * 3 / 5 : stored;
    EXPECT_EQ(left->GetSplit(), want);
  }
}

// The least size: the list column and the bars, with the strip's room on its side; raised to
// 395 x 412 and clipped to the work area less the frame (4-pixel border, 24-pixel caption).
TEST(BrowserWindowSizing, PreferredSizeAndFit) {
  struct Case {
    bool shown;
    int32_t side;
    int32_t width, height;
  };
  // The list column, the measurements column and the grid's least room (128) across; the
  // bars and the grid's least room down; as much again for a strip beside the grid.
  const Case preferred[] = {{false, 2, 611, 240},
                            {true, 1, 611, 368},
                            {true, 3, 611, 368},
                            {true, 2, 739, 241},
                            {true, 4, 739, 241}};
  for (const Case& c : preferred) {
    const BrowserWindowSize s = zut_BrowserWin::PreferredSize(c.shown, c.side);
    EXPECT_EQ(s.width, c.width) << c.side;
    EXPECT_EQ(s.height, c.height) << c.side;
  }
  const BrowserWindowSize insets{4, 24};
  struct Fit {
    BrowserWindowSize preferred, work;
    int32_t width, height;
  };
  const Fit fits[] = {
      {{452, 48}, {1920, 1080}, 452, 412},
      {{739, 241}, {1920, 1080}, 739, 412},
      // 1920 - 16 - 2 = 1902; 1080 - 48 - 16 - 22 = 994
      {{3000, 3000}, {1920, 1080}, 1902, 994},
      // A tiny screen still gets the least window.
      {{3000, 3000}, {300, 300}, 395, 412},
  };
  for (const Fit& f : fits) {
    const BrowserWindowSize s = zut_BrowserWin::FitSize(f.preferred, f.work, insets);
    EXPECT_EQ(s.width, f.width);
    EXPECT_EQ(s.height, f.height);
  }
}

// A status answer as the menu bar would record it.
struct StatusRecord : CP_CommandStatus {
  std::map<CommandT, bool> enabled;
  std::map<CommandT, std::string> text;
  void EnableCommand(CommandT c) override { enabled[c] = true; }
  void DisableCommand(CommandT c) override { enabled[c] = false; }
  void SetCommandCheck(CommandT, bool) override {}
  void SetCommandText(CommandT c, const std::string& t) override { text[c] = t; }
};

// Previous/next sequence: off on the first/last sequence and in the DICOM data view; the typed
// frame "3.9" goes to frame 3.
TEST_F(BrowserWindowTest, SequenceNavigationAndTheFrameField) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  DOController& c = win->GetController();
  ASSERT_EQ(c.CountSequences(), 2);
  // The grid offers the shared image context menu.
  ASSERT_NE(win->GetFrameGrid()->GetView()->GetContextMenu(), nullptr);
  EXPECT_EQ(win->GetFrameGrid()->GetView()->GetContextMenu()->GetId(), 541);
  auto status = [&](CommandT command) {
    StatusRecord r;
    EXPECT_TRUE(win->FindCommandStatus(command, r));
    return r.enabled.at(command);
  };
  struct Step {
    const char* name;
    std::function<void()> go;
    bool previous, next;
  };
  const Step steps[] = {
      {"first", [&] { c.SelectSequence(c.GetFirstSequence()); }, false, true},
      {"next", [&] { (void)win->ObeyCommand(1210); }, true, false},
      {"data view", [&] { c.SetContentMode(kContentDicomData); }, false, false},
      {"image view", [&] { c.SetContentMode(kContentImage); }, true, false},
      {"previous", [&] { (void)win->ObeyCommand(1209); }, false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.go();
    EXPECT_EQ(status(1209), step.previous);
    EXPECT_EQ(status(1210), step.next);
    // The tool bar's buttons agree in the image view.
    if (c.GetContentMode() == kContentImage) {
      EXPECT_EQ(win->GetPanel()->Button(1209)->IsEnabled(), step.previous);
      EXPECT_EQ(win->GetPanel()->Button(1210)->IsEnabled(), step.next);
    }
  }
  ASSERT_EQ(c.GetCurrentSequence(), c.GetFirstSequence());
  // The derived-series commands follow the current sequence's kind.
  const struct {
    int32_t type;
    bool deleteMpr, deleteMip;
  } kinds[] = {{kSequenceOrdinary, false, false}, {kSequenceMPRX, true, false},
               {kSequenceMPRY, true, false},      {kSequenceMIP, false, true},
               {kSequenceMinIP, false, true},     {kSequenceProjection, false, true}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.type);
    c.GetCurrentSequence()->SetSequenceType(k.type);
    EXPECT_EQ(status(1314), k.deleteMpr);
    EXPECT_EQ(status(1317), k.deleteMip);
    EXPECT_EQ(status(1318), k.deleteMip);
  }
  c.GetCurrentSequence()->SetSequenceType(kSequenceOrdinary);
  {
    StatusRecord r;
    ASSERT_TRUE(win->FindCommandStatus(1209, r));
    ASSERT_TRUE(win->FindCommandStatus(1210, r));
    EXPECT_EQ(r.text.at(1209), "Previous Sequence");
    EXPECT_EQ(r.text.at(1210), "Next Sequence");
  }
  const struct {
    const char* typed;
    int32_t frame;
  } typed[] = {{"3.9", 3}, {"20", 20}, {"21", 20}, {"0", 20}, {"abc", 20}, {"1", 1}};
  for (const auto& t : typed) {
    SCOPED_TRACE(t.typed);
    win->GetPanel()->SetFrameFieldText(t.typed);
    win->ListenToMessage(CP_Message{7085, 17, nullptr, 0});
    EXPECT_EQ(c.GetCurrentSequence()->GetCurrentFrame(), t.frame);
  }
}

// A step to another frame of the same sequence changes nothing that the patient table or the
// measurements table show (no measurements on either frame): neither is drawn again, so that
// stepping through a series is not slowed down by panes that stay the same.
TEST_F(BrowserWindowTest, AFrameStepLeavesTheTablesThatShowNoFrameAsDrawn) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  DOController& c = win->GetController();
  c.SelectSequence(c.GetFirstSequence());
  zut_PatientTable* table = win->GetPatientTable();
  zut_MeasurementsTable* measurements = win->GetPanel()->MeasurementsTable();
  ASSERT_NE(table, nullptr);
  ASSERT_NE(measurements, nullptr);
  dk_SequenceBase* s = c.GetCurrentSequence();
  ASSERT_NE(s, nullptr);
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step);
    const int32_t before = s->GetCurrentFrame();
    table->UpdateNow();
    measurements->UpdateNow();
    ASSERT_TRUE(win->HandleKeyPress(kit_key::Down, 0));
    EXPECT_GT(s->GetCurrentFrame(), before);
    EXPECT_FALSE(table->HasInvalidArea());
    EXPECT_FALSE(measurements->HasInvalidArea());
  }
}

// MPR: frames of different sizes are not a 3D set (20215); slices of two orientations cannot
// be reformatted (20216); a proper stack raises no alert.
TEST_F(BrowserWindowTest, MprChecksRefuseWhatCannotBeReformatted) {
  struct Case {
    const char* name;
    int secondSize;
    const char* secondOrientation;
    std::vector<int32_t> alerts;
  };
  const Case cases[] = {
      {"sizes differ", 32, "1\\0\\0\\0\\1\\0", {20215}},
      {"orientations differ", kSize, "0\\1\\0\\0\\0\\-1", {20216}},
      {"a proper stack", kSize, "1\\0\\0\\0\\1\\0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zut_BrowserWindowList::DeleteAll();
    testdata::TempDir dir;
    for (int s = 0; s < 3; ++s) {
      testdata::ImageSpec spec;
      spec.modality = "CT";
      spec.rows = spec.columns = s == 1 ? c.secondSize : kSize;
      spec.extra = {{{0x0020, 0x000D}, kStudy},
                    {{0x0020, 0x000E}, std::string(kStudy) + ".9"},
                    {{0x0020, 0x0013}, std::to_string(s + 1)},
                    {{0x0020, 0x0037}, s == 1 ? c.secondOrientation : "1\\0\\0\\0\\1\\0"},
                    {{0x0020, 0x0032}, "0\\0\\" + std::to_string(s * 5)},
                    {{0x0028, 0x0030}, "1\\1"}};
      ASSERT_EQ("", testdata::WriteDicom(dir.file("s" + std::to_string(s)), spec));
    }
    Open(dir.path(), true, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    ASSERT_EQ(win->GetController().GetCurrentSequence()->GetFrameCount(), 3);
    alerts_.clear();
    // Only a stack that passes the checks gets the settings dialog.
    int dialogs = 0;
    SetDerivedDialogHook([&dialogs](zut_DerivedDialogParts& parts) {
      ++dialogs;
      QTimer::singleShot(0, [&parts] { parts.cancel->Click(); });
    });
    (void)win->ObeyCommand(1313);
    SetDerivedDialogHook({});
    EXPECT_EQ(alerts_, c.alerts);
    EXPECT_EQ(dialogs, c.alerts.empty() ? 1 : 0);
  }
}

// A series whose frames are not of one size, and the commands that need one volume: MIP and
// MinIP accept their dialog, then tell why nothing was made (20215) instead of doing nothing;
// MPR's check tells it before its dialog. The alert says it once (no explanation repeating the
// message), and no sequence is added.
TEST_F(BrowserWindowTest, FramesOfTwoSizesAreToldOfOnceByMipMinIpAndMpr) {
  struct Case {
    const char* name;
    CommandT command;
    int minimumBox;  // the dialog's choice to click, -1 none
    int dialogs;
  };
  const Case cases[] = {{"MIP", cmd::CalculateMIP, -1, 1},
                        {"MinIP", cmd::CalculateMIP, 1, 1},
                        {"MPR", cmd::CalculateMPR, -1, 0}};
  testdata::TempDir dir;
  for (int s = 0; s < 9; ++s) {
    testdata::ImageSpec spec;
    spec.modality = "CT";
    spec.rows = spec.columns = s == 4 ? 32 : kSize;
    spec.extra = {{{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, std::string(kStudy) + ".9"},
                  {{0x0020, 0x0013}, std::to_string(s + 1)},
                  {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
                  {{0x0020, 0x0032}, "0\\0\\" + std::to_string(s * 5)},
                  {{0x0028, 0x0030}, "1\\1"}};
    ASSERT_EQ("", testdata::WriteDicom(dir.file("s" + std::to_string(s)), spec));
  }
  std::vector<AlertContent> shown;
  SetAlertPresenter([&shown](const AlertContent& content) {
    shown.push_back(content);
    return int16_t{0};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zut_BrowserWindowList::DeleteAll();
    Open(dir.path(), true, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    DOController& controller = win->GetController();
    dk_SequenceBase* source = controller.GetCurrentSequence();
    ASSERT_EQ(source->GetFrameCount(), 9);
    shown.clear();
    int dialogs = 0;
    SetDerivedDialogHook([&dialogs, &c](zut_DerivedDialogParts& parts) {
      ++dialogs;
      QTimer::singleShot(0, [&parts, &c] {
        if (c.minimumBox >= 0) parts.boxes[size_t(c.minimumBox)]->ClickSelf();
        parts.accept->Click();
      });
    });
    // As the menu bar sends it: asked for its status, enabled, then sent.
    StatusRecord status;
    ASSERT_TRUE(win->ProcessCommandStatus(c.command, status));
    ASSERT_TRUE(status.enabled.at(c.command));
    (void)win->ProcessCommand(c.command);
    SetDerivedDialogHook({});
    EXPECT_EQ(dialogs, c.dialogs);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].number, 20215);
    EXPECT_EQ(shown[0].message, "This is not a proper 3D data set.");
    EXPECT_FALSE(shown[0].hasExplanation) << shown[0].explanation;
    EXPECT_EQ(controller.CountSequences(), 1);
    EXPECT_EQ(controller.GetCurrentSequence(), source);
  }
}

// The localizer in the window, end to end: a sagittal CT localizer and three axial slices of
// one study. The localizer shows with the slices' lines, the current slice's in red; presses
// on the viewer at one point step through the slices whose lines pass there.
TEST_F(BrowserWindowTest, TheLocalizerShowsTheLinesAndClicksPickTheSlicesThere) {
  const std::string frameOfReference = std::string(kStudy) + ".77";
  // The localizer: 256 x 256 pixels of 1 mm, rows along +y, columns along -z, first pixel at
  // (0, -128, 128): a point (x, y, z) lies at row 128 - z, column y + 128.
  testdata::ImageSpec scout;
  scout.rows = scout.columns = 256;
  scout.modality = "CT";
  scout.extra = {{{0x0008, 0x0008}, "ORIGINAL\\PRIMARY\\LOCALIZER"},
                 {{0x0020, 0x000D}, kStudy},
                 {{0x0020, 0x000E}, std::string(kStudy) + ".5"},
                 {{0x0020, 0x0011}, "1"},
                 {{0x0020, 0x0052}, frameOfReference},
                 {{0x0020, 0x0037}, "0\\1\\0\\0\\0\\-1"},
                 {{0x0020, 0x0032}, "0\\-128\\128"},
                 {{0x0028, 0x0030}, "1\\1"}};
  ASSERT_EQ("", testdata::WriteDicom(dir_.file("scout"), scout));
  // Axial slices of 8 x 8 pixels of 32 mm from (-128, -128, z): lines along row 128 - z.
  int instance = 1;
  for (const char* z : {"0", "40", "1"}) {
    testdata::ImageSpec spec;
    spec.modality = "CT";
    spec.extra = {{{0x0008, 0x0008}, "ORIGINAL\\PRIMARY\\AXIAL"},
                  {{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, std::string(kStudy) + ".6"},
                  {{0x0020, 0x0011}, "2"},
                  {{0x0020, 0x0013}, std::to_string(instance++)},
                  {{0x0020, 0x0052}, frameOfReference},
                  {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
                  {{0x0020, 0x0032}, std::string("-128\\-128\\") + z},
                  {{0x0028, 0x0030}, "32\\32"}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file(std::string("ax") + z), spec));
  }
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  DOController& c = win->GetController();
  // Show the axial series.
  dk_SequenceBase* axial = nullptr;
  for (dk_SequenceBase* s = c.GetFirstSequence(); s != nullptr;
       s = c.GetSequenceAtRow(c.GetRowOfSequence(s) + 1))
    if (s->GetFrameCount() == 3) axial = s;
  ASSERT_NE(axial, nullptr);
  c.SelectSequence(axial);
  ASSERT_EQ(c.GetCurrentSequence(), axial);
  ASSERT_NE(win->GetLocalizerList(), nullptr);
  EXPECT_EQ(win->GetLocalizerIndex(), 1);
  zut_LocalizerViewer* viewer = win->GetLocalizerViewer();
  ASSERT_NE(viewer, nullptr);
  auto shown = [&] { return viewer->GetDocument().GetOffscreen(); };
  ASSERT_NE(shown(), nullptr);
  auto isRed = [&](int v, int h) {
    const media::RGBColor p = grid_test::PixelAt(shown(), h, v);
    return p.red > 0xF000 && p.green < 0x1000 && p.blue < 0x1000;
  };

  // Presses reported by the viewer at image pixel (128, 100): on the lines of z = 0 and z = 1.
  auto press = [&](int16_t v, int16_t h) {
    win->ListenToMessage(
        CP_Message{localizer_msg::kPressed, localizer_msg::kFamily, viewer, media::Point{v, h}});
    return axial->GetCurrentFrame();
  };
  const int32_t a = press(128, 100);
  const int32_t b = press(128, 100);
  const int32_t again = press(128, 100);
  EXPECT_NE(a, b);
  EXPECT_EQ(again, a);
  // The remaining slice is the one at z = 40: its line is row 88, and it is drawn in red once
  // it is the current frame.
  const int32_t forty = 6 - a - b;
  EXPECT_FALSE(isRed(88, 100));
  EXPECT_EQ(press(88, 100), forty);
  EXPECT_TRUE(isRed(88, 100));
  EXPECT_FALSE(isRed(128, 100) && isRed(127, 100) && isRed(129, 100));

  // The first/last-lines choice is stored and leaves the lines of the ends only.
  win->ListenToMessage(CP_Message{7093, 0, nullptr, 0});
  EXPECT_EQ(gPrefs->Record().showFirstLastLocalizerLines, 1);
  EXPECT_EQ(gPrefs->Record().showAllLocalizerLines, 0);

  // The localizer's own sequence has none, and the popup says so.
  c.SelectSequence(c.GetFirstSequence() == axial ? c.GetLastSequence() : c.GetFirstSequence());
  EXPECT_EQ(win->GetLocalizerList(), nullptr);
  EXPECT_EQ(win->GetLocalizerIndex(), 0);
  EXPECT_EQ(win->GetLocalizerPopupText(), "No Localizers Found");
}

// The patient table opened to a level: 0 shows the patients alone, each further level one
// more level of rows, and 4 every row.
TEST_F(BrowserWindowTest, ThePatientTableOpensToTheChosenLevel) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_PatientTable* table = win->GetPatientTable();
  // The rows by depth, counted from the table itself.
  std::vector<size_t> perDepth;
  auto count = [&](auto& self, CP_TreeTableItem* row, size_t depth) -> void {
    if (perDepth.size() <= depth) perDepth.resize(depth + 1);
    ++perDepth[depth];
    for (const auto& child : row->GetChildren()) self(self, child.get(), depth + 1);
  };
  for (const auto& root : table->GetRootItems()) count(count, root.get(), 0);
  ASSERT_GE(perDepth.size(), 3u);
  for (int32_t level : {0, 1, 2, 4, 1}) {
    SCOPED_TRACE(level);
    StatusRecord status;
    ASSERT_TRUE(win->FindCommandStatus(1517 + level, status));
    EXPECT_TRUE(status.enabled.at(1517 + level));
    (void)win->ObeyCommand(1517 + level);
    size_t want = 0;
    for (size_t d = 0; d < perDepth.size() && d <= static_cast<size_t>(level); ++d)
      want += perDepth[d];
    EXPECT_EQ(table->GetShownItems().size(), want);
  }
}

// The files view: the folder as it lies on disk, a file row per image (a text file left out),
// sub-folders read when first opened; switching views shows one table at a time and the grid
// follows the chosen row.
TEST_F(BrowserWindowTest, TheFilesViewListsTheFolderAndShowsTheChosenFile) {
  WriteFolder();
  std::ofstream(dir_.file("notes.txt")) << "not an image";
  ASSERT_EQ(0, std::system(("mkdir -p '" + dir_.file("sub") + "'").c_str()));
  for (int s = 0; s < 2; ++s)
    ASSERT_EQ("", WriteSlice(dir_.file("sub/x" + std::to_string(s)), s, std::string(kStudy) + ".3",
                             "3", "CT"));
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  DOController& c = win->GetController();
  zut_FileTable* files = win->GetFileTable();
  ASSERT_NE(files, nullptr);
  EXPECT_FALSE(files->IsShownSelf());
  EXPECT_TRUE(win->GetPatientTable()->IsShownSelf());
  // The folder is listed when the files view is first wanted.
  EXPECT_TRUE(files->GetShownItems().empty());
  dk_SequenceBase* patientSequence = c.GetCurrentSequence();
  // The header names the folder; its files button switches the view.
  EXPECT_EQ(win->GetListHeaderText(), dk_FileSpec(dir_.path(), true).GetLongPathText());
  ASSERT_NE(win->GetFilesButton(), nullptr);
  EXPECT_TRUE(win->GetPatientListButton()->IsPushed());
  win->ListenToMessage(CP_Message{1516, 0, win->GetFilesButton(), 0});
  ASSERT_EQ(c.GetViewMode(), kViewFiles);
  // The strip shows the folder's thumbnails once the loop has painted and given time to the
  // idle work: what it shows is what a whole repaint draws, no scroll needed.
  {
    zut_GridBaseView* view = win->GetIndexStrip()->GetView();
    view->SetSliceLimits(1000, 1000);
    view->UpdateNow();
    for (int pass = 0; pass < 40; ++pass) {
      view->DoBackgroundWork();
      view->UpdateNow();
    }
    ASSERT_TRUE(win->GetIndexStrip()->GetIndexDoc()->AreAllItemPicturesCached());
    const CP_Frame f = view->GetLocalFrame();
    std::vector<media::RGBColor> settled;
    for (int v = 0; v < f.height; ++v)
      for (int h = 0; h < f.width; ++h)
        settled.push_back(grid_test::PixelAt(view->GetPixelWorld(), h, v));
    view->Refresh();
    int differing = 0;
    size_t k = 0;
    for (int v = 0; v < f.height; ++v)
      for (int h = 0; h < f.width; ++h)
        differing += !(settled[k++] == grid_test::PixelAt(view->GetPixelWorld(), h, v));
    EXPECT_EQ(differing, 0);
  }

  EXPECT_TRUE(win->GetFilesButton()->IsPushed());
  EXPECT_FALSE(win->GetPatientListButton()->IsPushed());
  // 23 images and the sub-folder; the sub-folder is not read yet.
  size_t fileRows = 0, folderRows = 0;
  zut_FileTableDirItem* sub = nullptr;
  for (CP_TreeTableItem* row : files->GetShownItems()) {
    if (auto* dir = dynamic_cast<zut_FileTableDirItem*>(row)) {
      ++folderRows;
      sub = dir;
    } else if (dynamic_cast<zut_FileTableFileItem*>(row) != nullptr) {
      ++fileRows;
    }
  }
  EXPECT_EQ(fileRows, 23u);
  ASSERT_EQ(folderRows, 1u);
  EXPECT_TRUE(sub->GetChildren().empty());
  EXPECT_TRUE(files->IsShownSelf());
  EXPECT_FALSE(win->GetPatientTable()->IsShownSelf());
  EXPECT_EQ(win->GetFrameGrid()->GetView()->GetContextMenu()->GetId(), 542);
  ASSERT_NE(c.GetCurrentSequence(), nullptr);
  EXPECT_EQ(c.GetCurrentSequence()->GetFrameCount(), 1);
  EXPECT_EQ(files->SelectedSequence(), c.GetCurrentSequence());
  // Before a context click there is no row to open in a window of its own.
  StatusRecord status;
  ASSERT_TRUE(win->FindCommandStatus(1522, status));
  EXPECT_FALSE(status.enabled.at(1522));
  // The table's context menu acts on the row under the click: a folder row opens its folder, a
  // file row its file; the file commands follow the file.
  ASSERT_TRUE(files->GetContextMenu());
  EXPECT_EQ(files->GetContextMenu()->GetId(), 545);
  for (int32_t command : {1536, 1539, 1540, 1541})
    EXPECT_GT(files->GetContextMenu()->FindItemByCommand(command), 0) << command;
  kit_test::ChooseFromNextPopup(0);
  files->HandleContextClick(CP_Point{files->GetItemRect(sub).top + 2, 40});
  ASSERT_TRUE(win->FindCommandStatus(1536, status));
  EXPECT_EQ(status.text.at(1536), "Open folder in new window");
  ASSERT_TRUE(win->FindCommandStatus(1541, status));
  EXPECT_FALSE(status.enabled.at(1541));
  kit_test::ChooseFromNextPopup(0);
  files->HandleContextClick(
      CP_Point{files->GetItemRect(files->GetShownItems().front()).top + 2, 40});
  ASSERT_TRUE(win->FindCommandStatus(1536, status));
  EXPECT_EQ(status.text.at(1536), "Open file in new window");
  EXPECT_TRUE(status.enabled.at(1536));
  // (Export and anonymize wait for their runners, which this test has none of.)
  ASSERT_TRUE(win->FindCommandStatus(1541, status));
  EXPECT_TRUE(status.enabled.at(1541));
  ASSERT_TRUE(win->FindCommandStatus(1539, status));
  EXPECT_FALSE(status.enabled.at(1539));
  // The sequence commands name files here.
  ASSERT_TRUE(win->FindCommandStatus(1209, status));
  ASSERT_TRUE(win->FindCommandStatus(1210, status));
  EXPECT_EQ(status.text.at(1209), "Previous File");
  EXPECT_EQ(status.text.at(1210), "Next File");

  // A click on another file row shows that file.
  zut_FileTableFileItem* last = nullptr;
  for (CP_TreeTableItem* row : files->GetShownItems())
    if (auto* f = dynamic_cast<zut_FileTableFileItem*>(row)) last = f;
  ASSERT_NE(last, nullptr);
  last->Chosen();
  EXPECT_EQ(c.GetCurrentSequence(), last->GetNode());
  EXPECT_EQ(files->GetCurrentRow(), last);

  // The sub-folder is read when it is opened: its two images.
  sub->ToggleExpand();
  EXPECT_EQ(sub->GetChildren().size(), 2u);

  // Back to the patient list: its table and its sequence again.
  (void)win->ObeyCommand(1515);
  EXPECT_EQ(c.GetViewMode(), kViewPatientList);
  EXPECT_TRUE(win->GetPatientTable()->IsShownSelf());
  EXPECT_FALSE(files->IsShownSelf());
  EXPECT_EQ(c.GetCurrentSequence(), patientSequence);

  // Chosen from the file table's context menu on the sub-folder's row: a window of its own.
  (void)win->ObeyCommand(1516);
  kit_test::ChooseFromNextPopup(1);
  files->HandleContextClick(CP_Point{files->GetItemRect(sub).top + 2, 40});
  EXPECT_EQ(windows_->Count(), 2u);
}

// The patient list's and the strip's context menus act on the row or thumbnail under the
// click, which need not be the one shown.
TEST_F(BrowserWindowTest, ThePatientListAndTheStripOfferTheirContextMenus) {
  WriteFolder();
  controllertest::RecordingServices services;
  services.exportAvailable = services.anonymizeAvailable = true;
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  win->ResizeContent(1200, 800);
  DOController& c = win->GetController();
  zut_PatientTable* table = win->GetPatientTable();
  ASSERT_TRUE(table->GetContextMenu());
  EXPECT_EQ(table->GetContextMenu()->GetId(), 544);
  const auto position = [](CP_Pane* pane, int32_t command) {
    return pane->GetContextMenu()->FindItemByCommand(command);
  };

  // Opened all the way, the table's last row is the CT's sequence.
  (void)win->ObeyCommand(1521);
  CP_TreeTableItem* ctRow = table->GetShownItems().back();
  auto* ct = dynamic_cast<dk_SequenceBase*>(dynamic_cast<zut_PatientTableItem*>(ctRow)->GetNode());
  ASSERT_NE(ct, nullptr);
  ASSERT_EQ(ct->GetFrameCount(), 3);
  const CP_Point onFile{table->GetItemRect(ctRow).top + 2, 60};
  kit_test::ChooseFromNextPopup(position(table, 1531));
  table->HandleContextClick(onFile);
  kit_test::ChooseFromNextPopup(position(table, 1529));
  table->HandleContextClick(onFile);
  ASSERT_EQ(services.calls.size(), 2u);
  EXPECT_EQ(services.calls[0].what, "metadata");
  EXPECT_EQ(services.calls[1].what, "anonymize");
  // A file of the CT, though the MR is shown.
  bool ctFile = false;
  for (int32_t f = 1; f <= 3; ++f)
    ctFile = ctFile || services.calls[1].node == ct->GetFrameElement(f);
  EXPECT_TRUE(ctFile);
  // Without an anonymizer its item cannot be chosen.
  services.anonymizeAvailable = false;
  StatusRecord status;
  ASSERT_TRUE(win->FindCommandStatus(1529, status));
  EXPECT_FALSE(status.enabled.at(1529));
  // Only a file row opens in a window of its own.
  ASSERT_TRUE(win->FindCommandStatus(1522, status));
  EXPECT_FALSE(status.enabled.at(1522));
  // The level items fold the table back to its patients.
  kit_test::ChooseFromNextPopup(position(table, 1517));
  table->HandleContextClick(onFile);
  EXPECT_EQ(table->GetShownItems().size(), 1u);

  // The strip shows the study's two series; the MR is shown, the CT is right-clicked.
  zut_IndexGrid* strip = win->GetIndexStrip();
  ASSERT_NE(strip, nullptr);
  zut_GridBaseView* view = strip->GetView();
  ASSERT_TRUE(view->GetContextMenu());
  EXPECT_EQ(view->GetContextMenu()->GetId(), 546);
  dk_SequenceBase* shown = c.GetCurrentSequence();
  CP_Frame cell;
  ASSERT_TRUE(view->ItemCellRectInPort(2, &cell));
  const CP_Point onSecond{cell.top + cell.height / 2, cell.left + cell.width / 2};
  ASSERT_EQ(view->ItemAtPoint(onSecond), 2);
  services.calls.clear();
  kit_test::ChooseFromNextPopup(position(view, 1544));
  view->HandleContextClick(onSecond);
  ASSERT_EQ(services.calls.size(), 1u);
  EXPECT_EQ(services.calls[0].what, "export");
  ASSERT_NE(services.calls[0].node, nullptr);
  EXPECT_NE(services.calls[0].node, shown);
  // The CT's three slices, not the MR's twenty.
  EXPECT_EQ(
      static_cast<dk_SequenceBase*>(const_cast<void*>(services.calls[0].node))->GetFrameCount(), 3);
  // A side item moves the strip.
  kit_test::ChooseFromNextPopup(position(view, 1701));
  view->HandleContextClick(onSecond);
  EXPECT_EQ(c.GetStripSide(), 1);
}

}  // namespace

namespace {

// The tool panel's texts are black: every pane under them up to the window must be light, or
// the popups, fields and window values vanish against the black image area.
TEST_F(BrowserWindowTest, TheToolPanelIsDrawnOnALightGround) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_ToolPanel* panel = win->GetPanel();
  ASSERT_NE(panel, nullptr);
  const struct {
    const char* what;
    CP_Pane* pane;
  } cases[] = {{"play button", panel->Button(7079)},
               {"zoom out button", panel->Button(1303)},
               {"layout popup", panel->Popup(7070)},
               {"tool button", panel->Button(7050)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.pane, nullptr);
    const CP_RGBColor ground = c.pane->GetSuperView()->GetBackgroundColor();
    EXPECT_GT(int(ground.red) + ground.green + ground.blue, 3 * 0x8000);
  }
}

}  // namespace

namespace {

bool IsRed(const media::RGBColor& c) { return c.red == 0xFFFF && c.green == 0 && c.blue == 0; }

// A press on another cell makes that frame current: the red ring must move to it at once, not
// wait for some later full repaint.
TEST_F(BrowserWindowTest, ThePressedFrameTakesTheRing) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  sequence->GetViewState()->layoutRows = 3;
  sequence->GetViewState()->layoutColumns = 3;
  grid->ApplyLayout(true, false);
  RenderGrid(*grid);
  zut_FrameGridDoc* doc = grid->GetFrameDoc();
  auto ringAt = [&](int32_t item) {
    GridRect cell;
    EXPECT_TRUE(doc->GetCellRect(item, &cell));
    return IsRed(grid_test::PixelAt(grid->GetView()->GetPixelWorld(), cell.left, cell.top + 10));
  };
  ASSERT_TRUE(ringAt(1));
  ASSERT_FALSE(ringAt(5));

  // A click: the press runs the tool on the frame it makes current, until the button is up.
  kit_test::PostMouse(grid->GetFrameView()->GetWidget(), QEvent::MouseButtonRelease, QPoint(1, 1),
                      Qt::LeftButton, Qt::NoButton);
  grid->HandleMouseDown(5);
  EXPECT_EQ(sequence->GetCurrentFrame(), 5);
  EXPECT_EQ(doc->GetActiveItem(), 5);
  // The ring moves in the next paint.
  grid->GetView()->UpdateNow();
  EXPECT_TRUE(ringAt(5));
  EXPECT_FALSE(ringAt(1));
}

}  // namespace

namespace {

// What a file manager's "Open with" hands over for a large selection: many files, one folder.
TEST_F(BrowserWindowTest, ManyHandedOverFilesOfOneFolderOpenAsOneList) {
  constexpr int kFiles = 1000;
  std::string text;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir_.file("ct " + std::to_string(i));
    ASSERT_EQ("", WriteSlice(path, i % 20, std::string(kStudy) + ".3", "3", "CT"));
    text += (text.empty() ? "\"" : " \"") + path + "\"";
  }
  // A file of another folder still opens alone.
  testdata::TempDir other;
  ASSERT_EQ("", WriteSlice(other.file("mr"), 0, std::string(kStudy) + ".4", "4", "MR"));
  text += " " + other.file("mr");

  // The event loop's answers while the files are read: the longest wait between two.
  auto last = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longest{};
  auto timer = std::make_unique<CP_Timer>(10, [&] {
    const auto now = std::chrono::steady_clock::now();
    longest = std::max(longest, now - last);
    last = now;
  });
  auto open = [&] {
    last = std::chrono::steady_clock::now();
    ParseCommandLinePaths(text, nullptr);
  };
#if defined(OSTREL_HAVE_PEAK_ALLOCATION)
  const int64_t peak = testdata::PeakAllocation(open);
  EXPECT_LT(peak, int64_t{1} << 30);
  std::printf("peak allocation while reading: %lld bytes\n", static_cast<long long>(peak));
#else
  open();
#endif
  timer.reset();

  EXPECT_TRUE(alerts_.empty());
  ASSERT_EQ(windows_->Count(), 2);
  zut_BrowserWin* set = zut_BrowserWin::OpenWindows().back();
  EXPECT_EQ(set->GetRequest().list, zut_BrowserList::FileSet);
  EXPECT_EQ(set->GetRequest().window.GetPath(), dir_.path());
  EXPECT_EQ(set->GetController().CountFiles(), kFiles);
  zut_BrowserWin* single = zut_BrowserWin::OpenWindows().front();
  EXPECT_EQ(single->GetRequest().list, zut_BrowserList::SingleFile);
  std::printf("longest wait of the event loop while reading: %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
}

}  // namespace

namespace {

// A folder given on the command line is read with its sub-folders: one that holds only
// sub-folders (a study's series, each in its own) opens their files, without the alert that it
// has none.
TEST_F(BrowserWindowTest, AFolderOnTheCommandLineIsReadWithItsSubFolders) {
  const std::string top = dir_.file("study");
  int slice = 0;
  for (const char* series : {"series1", "series2/deeper"}) {
    std::filesystem::create_directories(top + "/" + series);
    for (int s = 0; s < 2; ++s, ++slice)
      ASSERT_EQ("", WriteSlice(top + "/" + series + "/ct" + std::to_string(s), slice,
                               std::string(kStudy) + ".5", "5", "CT"));
  }
  ParseCommandLinePaths("\"" + top + "\"", nullptr);
  EXPECT_TRUE(alerts_.empty());
  ASSERT_EQ(windows_->Count(), 1);
  EXPECT_EQ(zut_BrowserWin::OpenWindows().front()->GetController().CountFiles(), 4);
}

// A DICOM file without an image, opened alone: one alert, which names it (answered Cancel).
TEST_F(BrowserWindowTest, AFileWithoutAnImageIsNamedInTheAlert) {
  const std::string plan = testdata::PydicomFile("rtplan.dcm");
  if (plan.empty()) GTEST_SKIP() << "pydicom's test files are not installed";
  std::vector<std::string> messages;
  SetAlertPresenter([&](const AlertContent& content) {
    messages.push_back(content.message);
    return int16_t{1};
  });
  for (int32_t kind : {kOpenAsFile, kOpenImageFile}) {
    SCOPED_TRACE(kind);
    messages.clear();
    Open(plan, false, kind);
    EXPECT_EQ(windows_->Count(), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("rtplan.dcm"), std::string::npos) << messages[0];
  }
}

// Another series chosen in the window: before any press on its image, the tool panel shows the
// window its current frame is drawn with, not the last series' window.
TEST_F(BrowserWindowTest, AnotherSeriesChosenShowsItsOwnWindowInTheToolPanel) {
  for (int series = 1; series <= 2; ++series) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = kSize;
    spec.modality = "CT";
    spec.rescaleSlope = 1;
    spec.rescaleIntercept = -1024;
    spec.windowCenter = 40 * series;
    spec.windowWidth = 400 * series;
    spec.samples = testdata::DiscSliceSamples(series, kSize);
    spec.extra = {{{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, std::string(kStudy) + "." + std::to_string(series)},
                  {{0x0020, 0x0011}, std::to_string(series)},
                  {{0x0020, 0x0013}, "1"}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file("ct" + std::to_string(series)), spec));
  }
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  RenderGrid(*grid);
  DOController& controller = win->GetController();
  dk_SequenceBase* other = nullptr;
  for (int32_t row = 0; row < 20 && other == nullptr; ++row) {
    dk_SequenceBase* s = controller.GetSequenceAtRow(row);
    if (s != nullptr && s != controller.GetCurrentSequence()) other = s;
  }
  ASSERT_NE(other, nullptr);
  controller.SelectSequence(other);
  ASSERT_EQ(controller.GetCurrentSequence(), other);
  const FrameDisplayState& d = other->GetFrameInfo(other->GetCurrentFrame())->display;
  zut_ToolPanel* panel = win->GetPanel();
  ASSERT_NE(panel, nullptr);
  RenderGrid(*grid);
  QCoreApplication::processEvents();
  ASSERT_GT(d.windowWidth, 0.0f);
  char text[2][32];
  std::snprintf(text[0], sizeof text[0], "%.0f", d.windowWidth);
  std::snprintf(text[1], sizeof text[1], "%.0f", d.windowCentre);
  EXPECT_EQ(panel->GetColourValueText(0), text[0]);
  EXPECT_EQ(panel->GetColourValueText(1), text[1]);
}

// One wording per language: the tool panel names the window's width and centre with the
// letters the frames' own window annotation uses ("C : 40, L : 400" and "L 400 C 40" in
// French).
TEST_F(BrowserWindowTest, TheToolPanelNamesTheWindowAsTheFramesDoInEveryLanguage) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = kSize;
  spec.modality = "CT";
  spec.windowCenter = 40;
  spec.windowWidth = 400;
  spec.samples = testdata::DiscSliceSamples(1, kSize);
  ASSERT_EQ("", testdata::WriteDicom(dir_.file("ct"), spec));
  const int16_t saved = gInterfaceLanguage;
  const struct {
    int16_t language;
    const char* width;  // the letter a reader of the language expects
  } cases[] = {{0, "W"}, {1, "L"}, {3, "L"}, {6, "A"}, {8, "L"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    gInterfaceLanguage = c.language;
    Open(dir_.path(), true, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    RenderGrid(*win->GetFrameGrid());
    QCoreApplication::processEvents();
    zut_ToolPanel* panel = win->GetPanel();
    ASSERT_NE(panel, nullptr);
    const std::string width = panel->GetColourLabelText(0);
    const std::string centre = panel->GetColourLabelText(1);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(centre, "C");
    // The annotation of the same window, as the frames show it.
    dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
    measure::SequenceFieldAnnotation field(kCornerBottomRight, measure::kFieldWindow);
    field.sequence = sequence;
    field.frame = 1;
    field.dataSet = sequence->GetCurrentImageSource()->GetParser();
    const std::string shown = field.FormatValue();
    const std::string w = panel->GetColourValueText(0), ctr = panel->GetColourValueText(1);
    // Blanks aside (French sets a no-break space before its colons).
    std::string bare;
    for (size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] == ' ') continue;
      if (shown.compare(i, 2, "\xC2\xA0") == 0) {
        ++i;
        continue;
      }
      if (shown.compare(i, 3, "\xE2\x80\xAF") == 0) {
        i += 2;
        continue;
      }
      bare += shown[i];
    }
    const auto names = [&](const std::string& letter, const std::string& value) {
      return bare.find(letter + ":" + value) != std::string::npos;
    };
    EXPECT_TRUE(names(width, w)) << shown << " / " << width << " " << w;
    EXPECT_TRUE(names(centre, ctr)) << shown << " / " << centre << " " << ctr;
    zut_BrowserWindowList::DeleteAll();
  }
  gInterfaceLanguage = saved;
}

// The date and time in a frame's corner read as the lists write dates, day/month/year, and as
// hours:minutes:seconds, never as the file stores them ("20040119", "072731.250").
TEST_F(BrowserWindowTest, AFramesCornerShowsItsDateAndTimeAsTheListsDo) {
  measure::InstallAnnotationSetBuilder(nullptr);
  const auto uninstall = media::MakeScopeExit([] { SetAnnotationSetBuilder({}); });
  const struct {
    const char* date;
    const char* time;
    const char* shownDate;
    const char* shownTime;
  } cases[] = {{"20040119", "072731.250", "19/01/2004", "07:27:31"},
               {"20240305", "101500", "05/03/2024", "10:15:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    testdata::TempDir folder;
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 128;
    spec.modality = "CT";
    spec.windowCenter = 40;
    spec.windowWidth = 400;
    spec.extra = {{{0x0008, 0x0012}, c.date}, {{0x0008, 0x0013}, c.time}};
    ASSERT_EQ("", testdata::WriteDicom(folder.file("ct"), spec));
    Open(folder.path(), true, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    // The window's own cell of its first frame, drawn as the grid draws it.
    grid_test::World cell(256, 256);
    std::vector<media::DrawnText> texts;
    {
      media::TextRecorder recorder(cell.w, &texts);
      ASSERT_EQ(win->GetFrameGrid()->GetFrameDoc()->DrawItem(1, cell.w, media::Rect{0, 0, 256, 256},
                                                             false),
                media::noErr);
    }
    std::set<std::string> shown;
    for (const media::DrawnText& t : texts) shown.insert(t.text);
    EXPECT_TRUE(shown.count(c.shownDate)) << c.shownDate;
    EXPECT_TRUE(shown.count(c.shownTime)) << c.shownTime << " among: " << [&] {
      std::string all;
      for (const std::string& t : shown) all += "[" + t + "]";
      return all;
    }();
    EXPECT_FALSE(shown.count(c.date));
    zut_BrowserWindowList::DeleteAll();
  }
}

// The whole road of a window/level drag: the tool chosen in the window reaches the grid, a
// press and a drag to the left on the current frame run its tracker (a narrower window), the
// controller applies the new window, and the tool panel shows it.
TEST_F(BrowserWindowTest, AWindowDragOnTheImageChangesTheWindowTheToolPanelShows) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  // The tool the window opened with is the grid's from the start.
  EXPECT_EQ(grid->GetFrameView()->GetToolCode(),
            ViewToolCodeForTool(win->GetController().GetTool()));
  win->GetController().SetTool(Tool::BrightnessContrast);
  EXPECT_EQ(grid->GetFrameView()->GetToolCode(), 6);
  win->GetController().SetTool(Tool::WindowLevel);
  ASSERT_EQ(grid->GetFrameView()->GetToolCode(), 5);
  RenderGrid(*grid);
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  const int32_t current = sequence->GetCurrentFrame();
  const float width = sequence->GetFrameInfo(current)->display.windowWidth;
  zut_ToolPanel* panel = win->GetPanel();
  ASSERT_NE(panel, nullptr);
  const std::string shown = panel->GetColourValueText(0);
  ASSERT_FALSE(shown.empty());

  CP_Frame image;
  ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(current, &image));
  const QPoint from(image.left + image.width / 2, image.top + image.height / 2);
  QWidget* w = grid->GetFrameView()->GetWidget();
  kit_test::PostMouse(w, QEvent::MouseMove, from - QPoint(60, 0));
  kit_test::PostMouse(w, QEvent::MouseButtonRelease, from - QPoint(60, 0), Qt::LeftButton,
                      Qt::NoButton);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(w->mapToGlobal(from)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QCoreApplication::processEvents();

  EXPECT_LT(sequence->GetFrameInfo(current)->display.windowWidth, width);
  EXPECT_NE(panel->GetColourValueText(0), shown);
}

}  // namespace

namespace {

// Go To Frame (Ctrl+J, Image menu) opens its dialog and shows the frame typed into it.
TEST_F(BrowserWindowTest, GoToFrameShowsTheFrameTypedIntoItsDialog) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  ASSERT_GE(sequence->GetFrameCount(), 3);
  SetImageDialogHook([](CP_Dialog& dialog) {
    QTimer::singleShot(0, [&dialog] {
      for (const std::unique_ptr<CP_Pane>& p : dialog.GetRootPane()->GetSubPanes()) {
        if (auto* f = dynamic_cast<CP_TextField_SingleLine*>(p.get())) f->SetText("3");
      }
      dialog.GetDefaultButton()->Click();
    });
  });
  (void)win->ObeyCommand(cmd::GoToFrame);
  SetImageDialogHook({});
  EXPECT_EQ(sequence->GetCurrentFrame(), 3);
}

}  // namespace

namespace {

// Make Preset (Image menu) keeps the current frame's window under the name typed, cut to the
// 63 characters a preset name holds.
TEST_F(BrowserWindowTest, MakePresetStoresTheFramesWindowUnderTheTypedName) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  FrameDisplayState* d = win->GetController().GetCurrentFrameDisplayState();
  ASSERT_NE(d, nullptr);
  const size_t before = gPrefs->LevelPresets().size();
  const std::string name(70, 'n');
  SetImageDialogHook([&name](CP_Dialog& dialog) {
    QTimer::singleShot(0, [&dialog, &name] {
      for (const std::unique_ptr<CP_Pane>& p : dialog.GetRootPane()->GetSubPanes()) {
        if (auto* f = dynamic_cast<CP_TextField_SingleLine*>(p.get())) f->SetText(name);
      }
      dialog.GetDefaultButton()->Click();
    });
  });
  (void)win->ObeyCommand(cmd::MakePreset);
  SetImageDialogHook({});
  ASSERT_EQ(gPrefs->LevelPresets().size(), before + 1);
  const LevelPreset& made = gPrefs->LevelPresets().back();
  EXPECT_EQ(std::string(made.name), name.substr(0, 63));
  EXPECT_EQ(made.width, static_cast<int32_t>(d->windowWidth));
  EXPECT_EQ(made.centre, static_cast<int32_t>(d->windowCentre));
}

}  // namespace

namespace {

// A colour table chosen in the tool panel's popup colours the frames the grid draws; another
// table colours them otherwise, the user's own ".lut" table after the built-in ones too, and
// "None" gives the grey back. The popup shows the table the frame is drawn with.
TEST_F(BrowserWindowTest, AColourTableChosenInThePopupColoursTheFrames) {
  // A user table of 256 entries unlike any built-in one: red falls, green and blue rise.
  testdata::TempDir elsewhere;
  const std::string tables = elsewhere.file("ColorTables");
  std::filesystem::create_directories(tables);
  {
    std::ofstream lut(tables + "/Mine.lut");
    for (int i = 0; i < 256; ++i)
      lut << "S " << i << " " << 255 - i << " " << i / 2 << " " << i << "\r";
  }
  SetColorTableFolders({tables});
  gPrefs->LoadColorTables();
  ASSERT_EQ(gPrefs->UserColorTableCount(), 1);
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  ASSERT_GE(gPrefs->BuiltInColorTableCount(), 2);
  zut_FrameGrid* grid = win->GetFrameGrid();
  CP_PopupMenu* popup = win->GetPanel()->Popup(ctl::ColorTablePopup);
  ASSERT_NE(popup, nullptr);
  GridRect cell;
  // A point of the ramp beside the disc in the current frame's cell.
  auto sample = [&] {
    RenderGrid(*grid);
    EXPECT_TRUE(grid->GetFrameDoc()->GetCellRect(grid->GetFrameDoc()->GetCurrentFrame(), &cell));
    const CP_Frame drawn = grid->GetView()->GetDrawnImageFrame();
    const CP_Point scroll = grid->GetView()->GetScrollPosition();
    const int32_t h =
        drawn.left - scroll.h + (cell.left + cell.right) / 2 - (cell.right - cell.left) / 3;
    const int32_t v = drawn.top - scroll.v + (cell.top + cell.bottom) / 2;
    return grid_test::PixelAt(grid->GetView()->GetPixelWorld(), h, v);
  };
  auto grey = [](const media::RGBColor& c) { return c.red == c.green && c.green == c.blue; };
  const media::RGBColor plain = sample();
  ASSERT_TRUE(grey(plain));
  popup->SetValue(3, true);  // the first built-in table
  const media::RGBColor first = sample();
  EXPECT_FALSE(grey(first));
  EXPECT_EQ(popup->GetValue(), 3);
  popup->SetValue(4, true);  // the second
  const media::RGBColor second = sample();
  EXPECT_FALSE(second == first);
  // None, a separator, the ten built-in tables, a separator, then the user's.
  const int32_t mine = 3 + gPrefs->BuiltInColorTableCount() + 1;
  popup->SetValue(mine, true);
  const media::RGBColor user = sample();
  EXPECT_FALSE(grey(user));
  EXPECT_FALSE(user == first);
  EXPECT_FALSE(user == second);
  EXPECT_EQ(win->GetController().GetCurrentFrameInfo()->colorTable, -1);
  EXPECT_EQ(popup->GetValue(), mine);
  popup->SetValue(1, true);  // none
  EXPECT_TRUE(sample() == plain);
}

}  // namespace

namespace {

// Hot Iron chosen for a CT: each grey the frame showed becomes the DICOM standard's Hot Iron
// colour for it (PS3.6 B.1.1), orange and yellow included, not a blend of red and white.
TEST_F(BrowserWindowTest, HotIronColoursACtAsTheStandardPaletteDoes) {
  gPrefs->LoadColorTables();
  testdata::ImageSpec spec;
  spec.rows = 64;
  spec.columns = 256;
  spec.modality = "CT";
  spec.windowCenter = 2048;
  spec.windowWidth = 4096;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x) spec.samples.push_back(16 * x + 8);
  ASSERT_EQ("", testdata::WriteDicom(dir_.file("ct"), spec));
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_FrameGrid* grid = win->GetFrameGrid();
  CP_PopupMenu* popup = win->GetPanel()->Popup(ctl::ColorTablePopup);
  ASSERT_NE(popup, nullptr);
  GridRect cell;
  // The pixels along the middle row of the current frame's cell, left to right.
  auto row = [&] {
    RenderGrid(*grid);
    EXPECT_TRUE(grid->GetFrameDoc()->GetCellRect(grid->GetFrameDoc()->GetCurrentFrame(), &cell));
    const CP_Frame drawn = grid->GetView()->GetDrawnImageFrame();
    const CP_Point scroll = grid->GetView()->GetScrollPosition();
    const int32_t v = drawn.top - scroll.v + (cell.top + cell.bottom) / 2;
    std::vector<media::RGBColor> out;
    for (int32_t h = cell.left + 4; h < cell.right - 4; ++h)
      out.push_back(
          grid_test::PixelAt(grid->GetView()->GetPixelWorld(), drawn.left - scroll.h + h, v));
    return out;
  };
  const std::vector<media::RGBColor> plain = row();
  // None, a separator, then the built-in tables: Hot Iron is the eighth.
  ASSERT_GE(gPrefs->BuiltInColorTables().size(), 8u);
  ASSERT_STREQ(gPrefs->BuiltInColorTables()[7].name, "Hot Iron");
  popup->SetValue(2 + 8, true);
  const std::vector<media::RGBColor> hot = row();
  ASSERT_EQ(plain.size(), hot.size());
  int orange = 0, yellow = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    const int grey = plain[i].red >> 8;
    ASSERT_EQ(plain[i].green >> 8, grey);
    if (grey == 0 || grey == 1 || grey == 128 || grey == 255) continue;  // given entries
    const int red = grey < 128 ? 2 * grey : 255, green = grey < 128 ? 0 : 2 * (grey - 128),
              blue = grey < 192 ? 0 : 4 * (grey - 192);
    // The table's index may round one grey level off the grey drawn without it: one level is
    // a step of 2 in red and green, 4 in blue.
    EXPECT_NEAR(hot[i].red >> 8, red, 2) << "grey " << grey;
    EXPECT_NEAR(hot[i].green >> 8, green, 2) << "grey " << grey;
    EXPECT_NEAR(hot[i].blue >> 8, blue, 4) << "grey " << grey;
    if ((hot[i].red >> 8) == 255 && (hot[i].green >> 8) > 80 && (hot[i].green >> 8) < 160 &&
        (hot[i].blue >> 8) < 40)
      ++orange;
    if ((hot[i].red >> 8) == 255 && (hot[i].green >> 8) > 200 && (hot[i].blue >> 8) < 200) ++yellow;
  }
  EXPECT_GT(orange, 0);
  EXPECT_GT(yellow, 0);
}

}  // namespace

namespace {

// The zoom field tells the zoom the current frame is drawn at: after the grid fits the frames
// to other cells (a change of layout, a larger window), the field follows.
TEST_F(BrowserWindowTest, TheZoomFieldShowsTheZoomTheFrameIsDrawnAt) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_FrameGrid* grid = win->GetFrameGrid();
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  win->ResizeContent(1200, 800);
  struct Layout {
    int32_t rows, columns;
  };
  for (const Layout& l : {Layout{6, 6}, Layout{1, 1}, Layout{8, 8}}) {
    SCOPED_TRACE(l.rows);
    sequence->GetViewState()->layoutRows = l.rows;
    sequence->GetViewState()->layoutColumns = l.columns;
    grid->ApplyLayout(true, true);
    RenderGrid(*grid);
    zut_FrameGridDoc* doc = grid->GetFrameDoc();
    const int32_t item = doc->GetCurrentFrame();
    const zut_FrameGridInfoItem* r = doc->GetFrameItemRecord(item);
    ASSERT_NE(r, nullptr);
    // The 64 x 64 slices: drawn at the scale the cell gives them.
    EXPECT_EQ(win->GetPanel()->GetZoomFieldText(), ZoomFieldText(r->scaleH));
  }
  // The window made smaller and larger again, the layout kept.
  for (int32_t width : {700, 1400}) {
    SCOPED_TRACE(width);
    win->ResizeContent(width, width * 2 / 3);
    RenderGrid(*grid);
    zut_FrameGridDoc* doc = grid->GetFrameDoc();
    const zut_FrameGridInfoItem* r = doc->GetFrameItemRecord(doc->GetCurrentFrame());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(win->GetPanel()->GetZoomFieldText(), ZoomFieldText(r->scaleH));
  }
}

}  // namespace

namespace {

// A click on a frame makes it current and changes no window: each slice keeps the window its
// file gives, with the tool the window opens with and with the window/level tool; the zoom
// field then shows the zoom that frame is drawn at.
TEST_F(BrowserWindowTest, AClickOnAFrameChangesNoWindow) {
  for (int s = 0; s < 6; ++s) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = kSize;
    spec.modality = "MR";
    spec.windowCenter = 883 + 25 * s;
    spec.windowWidth = 443 + 15 * s;
    spec.samples = testdata::DiscSliceSamples(s, kSize);
    spec.extra = {{{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, std::string(kStudy) + ".1"},
                  {{0x0020, 0x0011}, "1"},
                  {{0x0020, 0x0013}, std::to_string(s + 1)}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file("mr" + std::to_string(100 + s)), spec));
  }
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_FrameGrid* grid = win->GetFrameGrid();
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->GetFrameCount(), 6);
  sequence->GetViewState()->layoutRows = 2;
  sequence->GetViewState()->layoutColumns = 3;
  grid->ApplyLayout(true, false);
  RenderGrid(*grid);
  auto windows = [&] {
    std::vector<std::pair<float, float>> out;
    for (int32_t i = 1; i <= 6; ++i) {
      const FrameDisplayState& d = sequence->GetFrameInfo(i)->display;
      out.emplace_back(d.windowCentre, d.windowWidth);
    }
    return out;
  };
  const auto before = windows();
  for (int32_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(before[i].first, 883 + 25 * i) << i;
  int32_t target = 2;
  for (bool windowTool : {false, true}) {
    SCOPED_TRACE(windowTool ? "window/level tool" : "opening tool");
    if (windowTool) win->GetController().SetTool(Tool::WindowLevel);
    CP_Frame image;
    ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(target, &image));
    const QPoint at(image.left + image.width / 2, image.top + image.height / 2);
    QWidget* w = grid->GetFrameView()->GetWidget();
    kit_test::PostMouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(w->mapToGlobal(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::processEvents();
    RenderGrid(*grid);
    EXPECT_EQ(sequence->GetCurrentFrame(), target);
    EXPECT_EQ(windows(), before);
    // The zoom field tells the zoom the clicked frame is drawn at.
    const zut_FrameGridInfoItem* r = grid->GetFrameDoc()->GetFrameItemRecord(target);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(win->GetPanel()->GetZoomFieldText(), ZoomFieldText(r->scaleH));
    target = 4;
  }
}

}  // namespace

namespace {

// Copy puts the current frame on the clipboard: Edit > Copy after a click in the grid, and the
// image context menu's Copy.
TEST_F(BrowserWindowTest, CopyPutsTheCurrentFrameOnTheClipboard) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_FrameGrid* grid = win->GetFrameGrid();
  RenderGrid(*grid);
  auto clipboardImage = [] {
    media::GWorldPtr world = nullptr;
    const media::OSErr err = CP_Clipboard::GetImage(&world);
    media::Rect bounds{};
    if (world) {
      media::GetPortBounds(world, &bounds);
      media::DisposeGWorld(world);
    }
    return err == media::noErr ? media::RectWidth(bounds) : 0;
  };
  struct Road {
    const char* name;
    std::function<void()> copy;
  };
  const Road roads[] = {
      {"Edit > Copy after a click",
       [&] {
         CP_Frame image;
         ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(1, &image));
         const QPoint at(image.left + image.width / 2, image.top + image.height / 2);
         QWidget* w = grid->GetFrameView()->GetWidget();
         kit_test::PostMouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
         QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(w->mapToGlobal(at)),
                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(w, &press);
         QCoreApplication::processEvents();
         // The click gives the view the keyboard in a shown window; here it is said outright.
         CP_M_Commander::SetTarget(grid->GetFrameView());
         CP_M_Commander* target = CP_M_Commander::GetTarget();
         ASSERT_NE(target, nullptr);
         StatusRecord status;
         ASSERT_TRUE(target->ProcessCommandStatus(cmd::Copy, status));
         EXPECT_TRUE(status.enabled.at(cmd::Copy));
         (void)target->ProcessCommand(cmd::Copy);
       }},
      {"the image context menu's Copy", [&] { (void)win->ObeyCommand(cmd::ImageCopy); }},
  };
  // The picture on the clipboard read by the layer's picture importer, as a 32-bit image.
  auto pictureImage = [](const QByteArray& file) {
    media::Handle data = nullptr;
    EXPECT_EQ(media::PtrToHand(file.constData(), &data, file.size()), media::noErr);
    media::HandleOwner dataOwner(data);
    media::Handle ref = nullptr;
    EXPECT_EQ(media::NewHandleDataRef(data, &ref), media::noErr);
    media::HandleOwner refOwner(ref);
    media::ComponentInstance gi = nullptr;
    EXPECT_EQ(
        media::OpenADefaultComponent(media::MakeFourCC("grip"), media::MakeFourCC("PICT"), &gi),
        media::noErr);
    QImage image;
    media::Rect bounds{};
    if (gi &&
        media::GraphicsImportSetDataReference(gi, ref, media::HandleDataHandlerSubType) ==
            media::noErr &&
        media::GraphicsImportGetNaturalBounds(gi, &bounds) == media::noErr) {
      media::GWorldPtr world = nullptr;
      EXPECT_EQ(media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), media::noErr);
      EXPECT_EQ(media::GraphicsImportSetGWorld(gi, world, nullptr), media::noErr);
      EXPECT_EQ(media::GraphicsImportDraw(gi), media::noErr);
      image = media::GWorldToQImage(world);
      media::DisposeGWorld(world);
    }
    if (gi) (void)media::CloseComponent(gi);
    return image;
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    CP_Clipboard::PutText("nothing yet");
    ASSERT_EQ(clipboardImage(), 0);
    road.copy();
    EXPECT_GT(clipboardImage(), 0);
    // Beside the image, the same copy as a picture (the PICT writer's), pixel for pixel.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const QByteArray file = data->data(CP_Clipboard::kPictMimeType);
    ASSERT_GT(file.size(), 512 + 10);
    const QImage image =
        qvariant_cast<QImage>(data->imageData()).convertToFormat(QImage::Format_RGB32);
    const QImage picture = pictureImage(file).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), image.size());
    int differing = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        differing += (image.pixel(x, y) & 0xFFFFFF) != (picture.pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace

namespace {

// At the least size a window can be made (which Window > Cascade also keeps), the grid still
// has room for a frame beside the list and the strip, and the bottom bar lies under the grid,
// for every side of the strip.
TEST_F(BrowserWindowTest, AtItsLeastSizeTheWindowShowsAFrame) {
  WriteFolder();
  for (int32_t side : {1, 2, 3, 4}) {
    SCOPED_TRACE(side);
    gPrefs->Record().thumbnailStripSide = side;
    Open(dir_.path(), true, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    const CP_WindowSizeLimits limits = win->GetSizeLimits();
    win->ResizeContent(limits.minWidth, limits.minHeight);
    zut_FrameGrid* grid = win->GetFrameGrid();
    const CP_Frame view = grid->GetView()->GetFrame();
    // (Less the vertical scroll bar's width.)
    EXPECT_GE(view.width, zut_BrowserWin::kLeastGridSide - 16);
    EXPECT_GE(view.height, zut_BrowserWin::kLeastGridSide);
    // The current frame is drawn at a size that shows it.
    RenderGrid(*grid);
    zut_FrameGridDoc* doc = grid->GetFrameDoc();
    int32_t h = 0, w = 0;
    ASSERT_TRUE(doc->GetItemScaledSize(doc->GetCurrentFrame(), &h, &w));
    EXPECT_GE(std::min(h, w), 32);
    zut_BrowserWindowList::DeleteAll();
  }
}

}  // namespace

namespace {

// After a click on a frame, the keys reach the grid rather than the tool panel's text field
// that had the keyboard: Right, End and Home step through the frames, Space starts the cine,
// and the zoom field holds what it held.
TEST_F(BrowserWindowTest, KeysReachTheGridAfterAClickOnIt) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_FrameGrid* grid = win->GetFrameGrid();
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  const int32_t count = sequence->GetFrameCount();
  ASSERT_GE(count, 3);
  // One frame at a time: Home and End then go to the first and last frame.
  sequence->GetViewState()->layoutRows = 1;
  sequence->GetViewState()->layoutColumns = 1;
  grid->ApplyLayout(true, true);
  QWidget* top = win->GetWidget();
  top->show();
  QApplication::setActiveWindow(top);
  RenderGrid(*grid);
  CP_TextField_SingleLine* zoom = win->GetPanel()->Field(ctl::ZoomField);
  ASSERT_NE(zoom, nullptr);
  zoom->GetWidget()->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(zoom->GetWidget()->hasFocus() ||
              zoom->GetWidget()->isAncestorOf(QApplication::focusWidget()));
  const std::string zoomText = win->GetPanel()->GetZoomFieldText();

  // A click on the current frame's image, through the window as the window system gives it.
  CP_Frame image;
  ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(sequence->GetCurrentFrame(), &image));
  QWidget* view = grid->GetFrameView()->GetWidget();
  const QPoint at =
      view->mapTo(top, QPoint(image.left + image.width / 2, image.top + image.height / 2));
  QTimer::singleShot(0, top, [top, at] {
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, top->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(top->windowHandle(), &release);
  });
  QMouseEvent press(QEvent::MouseButtonPress, at, at, top->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(top->windowHandle(), &press);
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), view);

  const int32_t first = sequence->GetCurrentFrame();
  auto key = [&](Qt::Key k, const QString& text = QString()) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_EQ(focus, view) << "the keyboard left the grid before key " << k;
    kit_test::SendKey(focus, k, text);
    QApplication::processEvents();
  };
  key(Qt::Key_Right);
  EXPECT_EQ(sequence->GetCurrentFrame(), first + 1);
  key(Qt::Key_End);
  EXPECT_EQ(sequence->GetCurrentFrame(), count);
  key(Qt::Key_Home);
  EXPECT_EQ(sequence->GetCurrentFrame(), 1);
  ASSERT_FALSE(win->IsPlaying());
  EXPECT_EQ(win->GetPanel()->GetZoomFieldText(), zoomText);
  key(Qt::Key_Space, " ");
  EXPECT_TRUE(win->IsPlaying());
  (void)win->ObeyCommand(cmd::Stop);
}

}  // namespace

namespace {

using htdamage::HtDamage;

// A 16 x 16 RGB HTJ2K file whose one frame is the aborting block, as `damage` says.
void WriteAbortingHtFrame(const std::string& path, HtDamage damage) {
  htdamage::WriteHtFrames(path, {htdamage::AbortingHtStream(damage)});
}

// A frame that cannot be drawn says why in its cell, under the failure picture, not only with
// the picture: the reason in words, never a bare error number. A lossless JPEG frame whose
// Huffman table is unsound is damaged data, not a picture of noise. An HTJ2K frame whose code
// block would end the program (it is decoded in the decoding process, which ends instead) is
// damaged data too, and the program goes on.
TEST_F(BrowserWindowTest, AFrameThatCannotBeDrawnSaysWhyInItsCell) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    const char* words;  // what the cell says; null: any reason
  };
  const Case cases[] = {
      {"pixel data cut short",
       [](const std::string& path) {
         std::filesystem::resize_file(path, std::filesystem::file_size(path) - kSize * kSize);
       },
       nullptr},
      {"a lossless JPEG table with a symbol above 16",
       [](const std::string& path) {
         const std::string lossless = path + ".jpl";
         ASSERT_EQ("",
                   testdata::ConvertTransferSyntax(path, lossless, testdata::Syntax::JpegLossless));
         std::vector<char> bytes;
         {
           std::ifstream in(lossless, std::ios::binary);
           bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
         }
         // The frame's table: its code counts by length, then its symbols; the last becomes 17.
         const std::string soi("\xFF\xD8"), dht("\xFF\xC4");
         const auto start = std::search(bytes.begin(), bytes.end(), soi.begin(), soi.end());
         const auto table = std::search(start, bytes.end(), dht.begin(), dht.end());
         ASSERT_GT(std::distance(table, bytes.end()), 21);
         size_t total = 0;
         for (int i = 0; i < 16; ++i) total += static_cast<uint8_t>(table[5 + i]);
         ASSERT_GT(total, 0u);
         table[20 + static_cast<std::ptrdiff_t>(total)] = 17;
         std::ofstream out(path, std::ios::binary | std::ios::trunc);
         out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
       },
       "The image data is damaged."},
      {"an HTJ2K code block both decoders abort on",
       [](const std::string& path) {
         WriteAbortingHtFrame(path, HtDamage::kSopCodeWhereNoneMayBe);
       },
       "The image data is damaged."},
      {"an HTJ2K code block that ends the decoding process",
       [](const std::string& path) {
         WriteAbortingHtFrame(path, HtDamage::kWholeSopSegmentInTheBlock);
       },
       "The image data is damaged."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(std::string("spoilt ") + c.name);
    ASSERT_EQ("", WriteSlice(path, 3, std::string(kStudy) + ".9", "9", "MR"));
    c.spoil(path);
    Open(path, false, kOpenAsFile);
    ASSERT_EQ(windows_->Count(), 1u);
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    zut_FrameGrid* grid = win->GetFrameGrid();
    ASSERT_NE(grid, nullptr);
    win->ResizeContent(1000, 700);
    RenderGrid(*grid);
    zut_FrameGridDoc* doc = grid->GetFrameDoc();
    const int32_t item = doc->GetCurrentFrame();
    const zut_GridInfoItem* r = doc->GetItemRecord(item);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, kGridItemFailed);
    EXPECT_NE(r->failure, 0);
    const std::vector<std::string> told = GridFailureText(static_cast<media::OSErr>(r->failure));
    // The reason in words, without the error's number.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].empty());
    if (c.words != nullptr) {
      EXPECT_EQ(told[0], c.words);
    }
    EXPECT_EQ(told[0].find(std::to_string(r->failure)), std::string::npos) << told[0];
    // Under the failure picture, the cell holds the text's pixels, in the caption's colour.
    GridRect cell;
    ASSERT_TRUE(doc->GetCellRect(item, &cell));
    OwnedGWorld picture = LoadGridPicture(res::GridFailedPicture);
    ASSERT_TRUE(picture);
    media::Rect bounds;
    media::GetPortBounds(picture.get(), &bounds);
    const CP_Frame drawn = grid->GetView()->GetDrawnImageFrame();
    const CP_Point scroll = grid->GetView()->GetScrollPosition();
    int textPixels = 0;
    for (int32_t v = (cell.top + cell.bottom) / 2 + media::RectHeight(bounds) / 2 + 1;
         v < cell.bottom; ++v) {
      for (int32_t h = cell.left; h < cell.right; ++h) {
        const media::RGBColor p = grid_test::PixelAt(
            grid->GetView()->GetPixelWorld(), drawn.left - scroll.h + h, drawn.top - scroll.v + v);
        textPixels += p.red > 0x4000 && p.red == p.green && p.green == p.blue;
      }
    }
    EXPECT_GT(textPixels, 50);
    zut_BrowserWindowList::DeleteAll();
  }
}

}  // namespace

namespace {

// A click on each of the tool panel's menu buttons (open, reset, flip/rotate, presets, zoom),
// through the window as the window system gives it, opens the button's menu, and the menu
// stays open after the button is let go, until a press elsewhere closes it.
TEST_F(BrowserWindowTest, AClickOnAToolPanelMenuButtonLeavesItsMenuOpen) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  QWidget* top = win->GetWidget();
  top->show();
  QApplication::setActiveWindow(top);
  // Wide enough for every section of the bottom bar to show beside the cine controls.
  win->ResizeContent(1400, 800);
  RenderGrid(*win->GetFrameGrid());
  std::vector<zut_ImageButton*> clickButtons;
  for (zut_ImageButton* b : win->GetPanel()->ButtonsWithMenus())
    if (b->GetHoldDelay() == 0 && b->IsVisible() && b->IsEnabled() &&
        b->GetPopupMenu()->CountItems() > 0)
      clickButtons.push_back(b);
  ASSERT_GE(clickButtons.size(), 3u);
  for (zut_ImageButton* b : clickButtons) {
    SCOPED_TRACE(testing::Message()
                 << b->GetCommand() << " with " << b->GetPopupMenu()->CountItems() << " items");
    QWidget* w = b->GetWidget();
    const QPoint at = w->mapTo(top, QPoint(w->width() / 2, w->height() / 2));
    bool openAfterRelease = false, closedByPress = false;
    // The release and, a moment later, a press outside the menu come while it is open.
    QTimer::singleShot(20, top, [&, at] {
      QWidget* to = QApplication::activePopupWidget();
      QWidget* target = to != nullptr ? to : top;
      const QPoint local = target->mapFromGlobal(top->mapToGlobal(at));
      QMouseEvent up(QEvent::MouseButtonRelease, local, top->mapToGlobal(at), Qt::LeftButton,
                     Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(target, &up);
      QTimer::singleShot(60, top, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        openAfterRelease = menu != nullptr;
        if (menu == nullptr) return;
        const QPoint away = menu->mapFromGlobal(top->mapToGlobal(QPoint(5, top->height() - 5)));
        QMouseEvent press(QEvent::MouseButtonPress, away, menu->mapToGlobal(away), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(menu, &press);
        closedByPress = QApplication::activePopupWidget() == nullptr;
        if (!closedByPress) menu->close();
      });
    });
    QMouseEvent press(QEvent::MouseButtonPress, at, at, top->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(top->windowHandle(), &press);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 400) QCoreApplication::processEvents();
    EXPECT_TRUE(openAfterRelease);
    EXPECT_TRUE(closedByPress);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  }
}

}  // namespace

namespace {

// A thick strip beside the grid leaves the grid too narrow for the bottom bar: the bar then
// runs under the strip too, so that its window values, zoom and frame controls do not lie
// over its cine buttons. (A window whose whole image area is narrower than the bar still
// shows them overlapping.)
TEST_F(BrowserWindowTest, TheBarsRightSectionsLeaveItsCineButtonsUncovered) {
  WriteFolder();
  const struct { int32_t side, width; } cases[] = {{2, 1050}, {4, 1050}, {2, 1200}, {4, 1400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "side " << c.side << ", " << c.width << " wide");
    zut_BrowserWindowList::DeleteAll();
    gPrefs->Record().thumbnailStripSide = c.side;
    gPrefs->Record().thumbnailSize = 200;
    gPrefs->Record().showThumbnails = 1;
    Open(dir_.path(), true, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    win->ResizeContent(1400, 900);
    win->ResizeContent(c.width, 800);
    CP_Pane* area = win->GetImageArea();
    const auto inArea = [&](CP_Pane* pane) {
      const CP_Point at = pane->LocalToPane(CP_Point{0, 0}, *area);
      return CP_Frame{at.v, at.h, pane->GetFrame().width, pane->GetFrame().height};
    };
    zut_ToolPanel* panel = win->GetPanel();
    std::vector<CP_Pane*> right = {panel->Field(ctl::ZoomField), panel->Field(ctl::FrameField),
                                   panel->PresetsButton(),       panel->Button(cmd::Reduce),
                                   panel->Button(cmd::Enlarge),  panel->Button(cmd::PreviousFrame),
                                   panel->Button(cmd::NextFrame)};
    for (int32_t id : {ctl::PlaySeriesButton, ctl::AutoPlayButton, ctl::PlayButton}) {
      CP_Pane* button = panel->Button(id);
      ASSERT_NE(button, nullptr);
      const CP_Frame b = inArea(button);
      for (CP_Pane* other : right) {
        ASSERT_NE(other, nullptr);
        const CP_Frame o = inArea(other);
        const bool apart = o.left >= b.left + b.width || b.left >= o.left + o.width ||
                           o.top >= b.top + b.height || b.top >= o.top + o.height;
        EXPECT_TRUE(apart) << "button " << id << " at " << b.left << ", control at " << o.left;
      }
    }
  }
}

// However narrow the window (down to its least width, the list column open), the bar's sections
// never lie over one another: a section bound to the right that has no room beside the cine
// section is hidden (the window values first, never over the cine rate field), and shown again
// once the window is wide enough.
TEST_F(BrowserWindowTest, TheBarsSectionsNeverCoverOneAnother) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  const CP_WindowSizeLimits limits = win->GetSizeLimits();
  zut_ToolPanel* panel = win->GetPanel();
  CP_Pane* area = win->GetImageArea();
  const auto inArea = [&](CP_Pane* pane) {
    const CP_Point at = pane->LocalToPane(CP_Point{0, 0}, *area);
    return CP_Frame{at.v, at.h, pane->GetFrame().width, pane->GetFrame().height};
  };
  const auto apart = [](const CP_Frame& a, const CP_Frame& b) {
    return a.left >= b.left + b.width || b.left >= a.left + a.width || a.top >= b.top + b.height ||
           b.top >= a.top + a.height;
  };
  CP_Pane* cine = panel->Button(ctl::PlaySeriesButton)->GetSuperView();
  CP_Pane* rate = panel->RateText();
  CP_Pane* values = panel->PresetsButton()->GetSuperView();
  CP_Pane* zoom = panel->Field(ctl::ZoomField);
  CP_Pane* frame = panel->Field(ctl::FrameField);
  for (const int32_t width : {1400, 900, 700, limits.minWidth + 60, limits.minWidth, 1400}) {
    SCOPED_TRACE(testing::Message() << width << " wide");
    win->ResizeContent(width, 800);
    ASSERT_TRUE(win->GetSplitter() == nullptr || !win->GetSplitter()->IsCollapsed());
    std::vector<std::pair<const char*, CP_Pane*>> shown;
    for (const auto& [name, pane] : std::initializer_list<std::pair<const char*, CP_Pane*>>{
             {"window values", values},
             {"zoom", zoom->GetSuperView()->GetSuperView()},
             {"frame", frame->GetSuperView()->GetSuperView()}}) {
      if (pane->IsVisible()) shown.emplace_back(name, pane);
    }
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_TRUE(apart(inArea(shown[i].second), inArea(cine))) << shown[i].first;
      EXPECT_TRUE(apart(inArea(shown[i].second), inArea(rate))) << shown[i].first;
      for (size_t j = i + 1; j < shown.size(); ++j)
        EXPECT_TRUE(apart(inArea(shown[i].second), inArea(shown[j].second)))
            << shown[i].first << " and " << shown[j].first;
    }
    if (width >= 1400) EXPECT_EQ(shown.size(), 3u);
  }
}

// As the window is made smaller and larger, the frame is fitted again to its cell (never
// cropped, and larger in a larger window) and the bottom bar stays under the grid.
TEST_F(BrowserWindowTest, FramesRefitAndTheBarStaysUnderTheGridOnResize) {
  // Frames larger than any cell below, so that fitting shows.
  for (int s = 0; s < 3; ++s) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 1024;
    spec.modality = "CT";
    spec.windowCenter = 1000;
    spec.windowWidth = 2000;
    spec.extra = {{{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, std::string(kStudy) + ".5"},
                  {{0x0020, 0x0013}, std::to_string(s + 1)}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file("big" + std::to_string(s)), spec));
  }
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_FrameGrid* grid = win->GetFrameGrid();
  const CP_WindowSizeLimits limits = win->GetSizeLimits();
  struct Size {
    int32_t width, height;
  };
  const Size sizes[] = {{1400, 1000},
                        {900, 650},
                        {limits.minWidth, limits.minHeight},
                        {limits.minWidth + 40, limits.minHeight + 200},
                        {1600, 1100}};
  int32_t lastSide = 0;
  for (const Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    win->ResizeContent(size.width, size.height);
    RenderGrid(*grid);
    CP_Pane* area = win->GetImageArea();
    const CP_Frame view = grid->GetView()->GetFrame();
    const CP_Point viewAt = grid->GetView()->LocalToPane(CP_Point{0, 0}, *area);
    CP_Pane* counter = win->GetPanel()->Field(7085);
    ASSERT_NE(counter, nullptr);
    const CP_Point counterAt = counter->LocalToPane(CP_Point{0, 0}, *area);
    EXPECT_GE(counterAt.v, viewAt.v + view.height);
    EXPECT_LE(counterAt.v + counter->GetFrame().height, area->GetFrame().height);
    zut_FrameGridDoc* doc = grid->GetFrameDoc();
    int32_t h = 0, w = 0;
    ASSERT_TRUE(doc->GetItemScaledSize(doc->GetCurrentFrame(), &h, &w));
    GridRect cell;
    ASSERT_TRUE(doc->GetCellRect(doc->GetCurrentFrame(), &cell));
    EXPECT_LE(h, cell.bottom - cell.top);
    EXPECT_LE(w, cell.right - cell.left);
    // Fitted, not left at its old size: one side meets the cell's.
    EXPECT_GE(std::max(h * 100 / (cell.bottom - cell.top), w * 100 / (cell.right - cell.left)), 90);
    if (size.width > 1500) {
      EXPECT_GT(std::min(h, w), lastSide);
    }
    lastSide = std::min(h, w);
  }
}

}  // namespace

namespace {

// A window/level drag over the whole sequence in a 2x2 layout redraws the other cells with the
// new window once the program's own loop has run: the paints of the dragged cell must not mark
// the other cells as drawn while they still show the old window.
TEST_F(BrowserWindowTest, ASequenceWideWindowDragRedrawsTheOtherCells) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_FrameGrid* grid = win->GetFrameGrid();
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  ASSERT_GE(sequence->GetFrameCount(), 4);
  sequence->GetViewState()->layoutRows = 2;
  sequence->GetViewState()->layoutColumns = 2;
  grid->ApplyLayout(true, false);
  win->GetController().SetScopeMode(kScopeWholeSequence);
  win->GetController().SetTool(Tool::WindowLevel);
  RenderGrid(*grid);
  zut_GridBaseView* view = grid->GetView();

  CP_Frame other;
  ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(2, &other));
  auto otherPixels = [&] {
    std::vector<media::RGBColor> out;
    for (int32_t k = 1; k < 8; ++k) {
      out.push_back(grid_test::PixelAt(view->GetPixelWorld(), other.left + other.width * k / 8,
                                       other.top + other.height / 2));
    }
    return out;
  };
  const auto before = otherPixels();
  const float width = sequence->GetFrameInfo(2)->display.windowWidth;

  CP_Frame image;
  ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(1, &image));
  const QPoint from(image.left + image.width / 2, image.top + image.height / 2);
  QWidget* w = grid->GetFrameView()->GetWidget();
  kit_test::PostMouse(w, QEvent::MouseMove, from - QPoint(120, 0));
  kit_test::PostMouse(w, QEvent::MouseButtonRelease, from - QPoint(120, 0), Qt::LeftButton,
                      Qt::NoButton);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(w->mapToGlobal(from)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    QCoreApplication::processEvents();
    CP_M_Idler::RunIdlePass();
  } while ((view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0 ||
            view->HasInvalidArea()) &&
           std::chrono::steady_clock::now() < end);
  ASSERT_LT(sequence->GetFrameInfo(2)->display.windowWidth, width);
  const auto settled = otherPixels();
  EXPECT_NE(settled, before);
  RenderGrid(*grid);
  EXPECT_EQ(otherPixels(), settled);
}

}  // namespace

namespace {

// The element row (group, element) of the data view's table, its group opened on the way; null
// when the file has no such element.
zut_DicomElemItem* DataViewRow(zut_DicomElemTable* table, uint16_t group, uint16_t element) {
  for (const auto& root : table->GetRootItems()) {
    auto* g = dynamic_cast<zut_DicomGroupItem*>(root.get());
    if (g == nullptr || g->group != group) continue;
    if (!g->IsExpanded()) table->Expand(g);
    for (const auto& child : g->GetChildren()) {
      auto* e = dynamic_cast<zut_DicomElemItem*>(child.get());
      if (e != nullptr && e->elementNumber == element) return e;
    }
  }
  return nullptr;
}

// A deflated file of a few kilobytes whose data set holds hundreds of thousands of empty
// elements, opened alone: the alert says the file was refused for the memory reading it would
// take, naming the limit (not that it holds no image), and no window opens.
TEST_F(BrowserWindowTest, AFileOfTooManyElementsOpenedAloneIsRefusedNamingTheLimit) {
  dicom::SetDataSetRecordBudgetForTesting(uint64_t{1} << 20);
  const std::vector<uint8_t> bytes =
      testdata::RecordBombFile(testdata::RecordBomb::Elements, 400000, true);
  std::ofstream(dir_.file("bomb.dcm"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::string message;
  SetAlertPresenter([&](const AlertContent& content) {
    alerts_.push_back(content.number);
    message = content.message;
    return int16_t{0};
  });
  Open(dir_.file("bomb.dcm"), false, kOpenAsFile);
  dicom::SetDataSetRecordBudgetForTesting(0);
  EXPECT_EQ(alerts_, std::vector<int32_t>{kDataSetTooLargeErr});
  EXPECT_NE(message.find("more than 1 MB of memory"), std::string::npos) << message;
  EXPECT_EQ(windows_->Count(), 0u);
}

// A file whose sequences nest 100,000 deep before its image, opened alone: the alert says the
// file was refused for the nesting, naming how deep the program reads, in the user's language
// (not that it holds no viewable image), and no window opens.
TEST_F(BrowserWindowTest, AFileNestedTooDeepOpenedAloneIsRefusedNamingTheLimit) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 2;
  spec.bitsAllocated = spec.bitsStored = 8;
  spec.highBit = 7;
  ASSERT_EQ("", testdata::WriteDicom(dir_.file("plain.dcm"), spec));
  std::vector<char> bytes;
  {
    std::ifstream in(dir_.file("plain.dcm"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // (0040,A730) sequences of undefined length, each in an item of the one before, before the
  // pixel data.
  const char open[] = "\x40\x00\x30\xA7SQ\0\0\xFF\xFF\xFF\xFF\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF";
  const char close[] = "\xFE\xFF\x0D\xE0\0\0\0\0\xFE\xFF\xDD\xE0\0\0\0\0";
  constexpr int kDepth = 100000;
  std::string nest;
  for (int i = 0; i < kDepth; ++i) nest.append(open, sizeof open - 1);
  for (int i = 0; i < kDepth; ++i) nest.append(close, sizeof close - 1);
  const std::string pixelTag("\xE0\x7F\x10\x00", 4);
  const auto pixels = std::search(bytes.begin(), bytes.end(), pixelTag.begin(), pixelTag.end());
  ASSERT_NE(pixels, bytes.end());
  bytes.insert(pixels, nest.begin(), nest.end());
  std::ofstream(dir_.file("deep.dcm"), std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::string message;
  SetAlertPresenter([&](const AlertContent& content) {
    alerts_.push_back(content.number);
    message = content.message;
    return int16_t{0};
  });
  const int16_t saved = gInterfaceLanguage;
  struct Case {
    int16_t language;
    const char* says;
  } cases[] = {{0, "nested more than 64 levels deep"},
               {1, "plus de 64 niveaux"},
               {3, "più di 64 livelli"},
               {6, "más de 64 niveles"},
               {8, "mais de 64 níveis"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    gInterfaceLanguage = c.language;
    alerts_.clear();
    message.clear();
    Open(dir_.file("deep.dcm"), false, kOpenAsFile);
    EXPECT_EQ(alerts_, std::vector<int32_t>{kNestedTooDeepErr});
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_EQ(windows_->Count(), 0u);
  }
  gInterfaceLanguage = saved;
}

// A structured report opened alone: the alert says it holds no image and asks; Open shows it in
// the DICOM data view of the files view with its elements listed, Cancel opens nothing and
// tells nothing more.
TEST_F(BrowserWindowTest, AReportOpenedAloneShowsItsElementsInTheDataView) {
  testdata::NonImageSpec report;
  report.patientName = "Report^Alone";
  ASSERT_EQ("", testdata::WriteNonImageDicom(dir_.file("report.dcm"), report));
  struct Case {
    int16_t answer;  // 0 Open, 1 Cancel
    size_t windows;
  };
  for (const Case& c : {Case{1, 0}, Case{0, 1}}) {
    SCOPED_TRACE(c.answer);
    zut_BrowserWindowList::DeleteAll();
    alerts_.clear();
    SetAlertPresenter([&](const AlertContent& content) {
      alerts_.push_back(content.number);
      return c.answer;
    });
    Open(dir_.file("report.dcm"), false, kOpenAsFile);
    EXPECT_EQ(alerts_, std::vector<int32_t>{20015});
    ASSERT_EQ(windows_->Count(), c.windows);
    if (c.windows == 0) continue;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    DOController& controller = win->GetController();
    EXPECT_EQ(controller.GetViewMode(), kViewFiles);
    EXPECT_EQ(controller.GetContentMode(), kContentDicomData);
    EXPECT_TRUE(win->GetDataViewPane()->IsShownSelf());
    EXPECT_FALSE(win->GetImageArea()->IsShownSelf());
    // The files view lists the one file, chosen; the patient list has nothing to offer.
    EXPECT_TRUE(win->GetFileTable()->IsShownSelf());
    EXPECT_EQ(win->GetFileTable()->GetShownItems().size(), 1u);
    EXPECT_FALSE(win->GetPatientListButton()->IsEnabled());
    StatusRecord status;
    ASSERT_TRUE(win->FindCommandStatus(cmd::PatientListView, status));
    EXPECT_FALSE(status.enabled.at(cmd::PatientListView));
    // Its elements: the modality and the patient's name as DCMTK wrote them.
    zut_DicomElemTable* table = win->GetPanel()->DataTable();
    ASSERT_NE(table, nullptr);
    EXPECT_GT(table->RowCount(), 3);
    for (const auto& [group, element, value] :
         {std::tuple<uint16_t, uint16_t, std::string>{0x0008, 0x0060, "SR"},
          {0x0010, 0x0010, "Report^Alone"}}) {
      zut_DicomElemItem* row = DataViewRow(table, group, element);
      ASSERT_NE(row, nullptr) << std::hex << group << "," << element;
      row->Chosen();
      EXPECT_NE(table->GetContentsText().find(value), std::string::npos)
          << table->GetContentsText();
    }
    ASSERT_NE(DataViewRow(table, 0x0040, 0xA730), nullptr);  // the report's content
  }
}

// A folder of reports and presentation states, without one image, opens in the files view with
// every file listed and the first one's elements in the data view; the patient list is empty. A
// folder whose files are neither images nor DICOM still says it cannot be opened.
TEST_F(BrowserWindowTest, AFolderOfReportsAndStatesOpensInTheFilesView) {
  const std::string study = std::string(kStudy) + ".9";
  int n = 0;
  for (const char* kind : {"SR", "PR", "KO", "PR"}) {
    testdata::NonImageSpec spec;
    spec.kind = kind;
    spec.studyUid = study;
    ASSERT_EQ("", testdata::WriteNonImageDicom(dir_.file("obj" + std::to_string(++n)), spec));
  }
  Open(dir_.path(), true, kOpenFolder);
  EXPECT_TRUE(alerts_.empty());
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  DOController& controller = win->GetController();
  EXPECT_EQ(controller.GetFirstSequence(), nullptr);
  EXPECT_EQ(controller.GetViewMode(), kViewFiles);
  EXPECT_TRUE(win->GetFileTable()->IsShownSelf());
  EXPECT_FALSE(win->GetPatientTable()->IsShownSelf());
  EXPECT_EQ(win->GetFileTable()->GetShownItems().size(), 4u);
  EXPECT_FALSE(win->GetPatientListButton()->IsEnabled());
  EXPECT_EQ(controller.GetContentMode(), kContentDicomData);
  zut_DicomElemTable* table = win->GetPanel()->DataTable();
  ASSERT_NE(table, nullptr);
  zut_DicomElemItem* modality = DataViewRow(table, 0x0008, 0x0060);
  ASSERT_NE(modality, nullptr);
  modality->Chosen();
  const std::string shown = table->GetContentsText();
  EXPECT_TRUE(shown.find("SR") != std::string::npos || shown.find("PR") != std::string::npos ||
              shown.find("KO") != std::string::npos)
      << shown;
  // Another file of the list shows its own elements.
  auto* last = dynamic_cast<zut_FileTableFileItem*>(win->GetFileTable()->GetShownItems().back());
  ASSERT_NE(last, nullptr);
  last->Chosen();
  EXPECT_EQ(controller.GetCurrentSequence(), last->GetNode());
  EXPECT_EQ(controller.GetContentMode(), kContentDicomData);
  ASSERT_NE(DataViewRow(table, 0x0008, 0x0018), nullptr);

  // Neither images nor DICOM: told, and no window.
  testdata::TempDir other;
  std::ofstream(other.file("notes.txt")) << "not an image";
  alerts_.clear();
  Open(other.path(), true, kOpenFolder);
  EXPECT_EQ(alerts_, std::vector<int32_t>{20017});
  EXPECT_EQ(windows_->Count(), 1u);
}

}  // namespace

namespace {

// Drags a splitter's bar by `by` pixels along its axis with the mouse, as the window system
// delivers a press, moves and a release.
void DragBar(zut_SplitterView* splitter, int32_t by) {
  QWidget* w = splitter->GetWidget();
  const CP_Frame bar = splitter->GetBar();
  const bool sideBySide = splitter->GetOrientation() == 0;
  const QPoint from(bar.left + bar.width / 2, bar.top + bar.height / 2);
  const QPoint step = sideBySide ? QPoint(1, 0) : QPoint(0, 1);
  // The moves and the release wait in the queue for the bar's tracking, which the press starts.
  for (int32_t k = 1; k <= 4; ++k)
    kit_test::PostMouse(w, QEvent::MouseMove, from + step * (by * k / 4));
  kit_test::PostMouse(w, QEvent::MouseButtonRelease, from + step * by, Qt::LeftButton,
                      Qt::NoButton);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), w->mapToGlobal(QPointF(from)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QCoreApplication::processEvents();
}

// The strip dragged 40 pixels thicker, the list column 30 pixels wider and the list 25 pixels
// taller above the localizer: the preferences on disk hold all three, and a new window, made
// after they are read again from the file, opens with them.
TEST_F(BrowserWindowTest, DraggedPanesAreRememberedForTheNextWindow) {
  CP_MouseTracker::SetStepPacing(0);
  const std::string name =
      "browser-splits-test-" + std::to_string(testing::UnitTest::GetInstance()->random_seed());
  DisposePrefs();
  gPrefs = new zut_Prefs("ostrel-test", name);
  gPrefs->SetDefaults();
  ASSERT_EQ(gPrefs->Save(), media::noErr);
  WriteFolder();
  for (int32_t side : {2, 1}) {
    SCOPED_TRACE(side);
    zut_BrowserWindowList::DeleteAll();
    gPrefs->Record().thumbnailStripSide = side;
    Open(dir_.path(), true, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    win->ResizeContent(1200, 800);
    const int32_t thickness = win->GetStripThickness();
    const int32_t width = win->GetSplitter()->GetSplit();
    const int32_t height = win->GetLeftSplitter()->GetSplit();
    ASSERT_NE(win->GetStripSplitter(), nullptr);
    ASSERT_TRUE(win->GetStripSplitter()->IsVisible());

    DragBar(win->GetStripSplitter(), 40);
    DragBar(win->GetSplitter(), 30);
    DragBar(win->GetLeftSplitter(), 25);
    EXPECT_EQ(win->GetStripThickness(), thickness + 40);
    EXPECT_EQ(win->GetSplitter()->GetSplit(), width + 30);
    EXPECT_EQ(win->GetLeftSplitter()->GetSplit(), height + 25);
    // The grid beside the strip gave up the room.
    const CP_Frame strip = InArea(win, win->GetIndexStrip()->GetScroller());
    const CP_Frame grid = InArea(win, win->GetFrameGrid()->GetScroller());
    if (side == 2) {
      EXPECT_EQ(grid.left, strip.width + kStripBar);
    } else {
      EXPECT_EQ(grid.top, strip.height + kStripBar);
    }

    // Read again from the file, as the next start would.
    delete gPrefs;
    gPrefs = new zut_Prefs("ostrel-test", name);
    ASSERT_TRUE(gPrefs->HasRecord());
    EXPECT_EQ(gPrefs->Record().thumbnailSize, thickness + 40);
    EXPECT_EQ(gPrefs->Record().explorerPaneWidth, width + 30);
    EXPECT_EQ(gPrefs->Record().listPaneHeight, height + 25);

    zut_BrowserWindowList::DeleteAll();
    Open(dir_.path(), true, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    win = zut_BrowserWin::OpenWindows().front();
    win->ResizeContent(1200, 800);
    EXPECT_EQ(win->GetStripThickness(), thickness + 40);
    EXPECT_EQ(win->GetSplitter()->GetSplit(), width + 30);
    EXPECT_EQ(win->GetLeftSplitter()->GetSplit(), height + 25);
    // Back to the defaults for the other side.
    gPrefs->Record().thumbnailSize = 150;
    gPrefs->Record().explorerPaneWidth = -1;
    gPrefs->Record().listPaneHeight = -1;
  }
  // A click on the list column's bar collapses it: the next window opens without it.
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  DragBar(win->GetSplitter(), 0);
  EXPECT_TRUE(win->GetSplitter()->IsCollapsed());
  delete gPrefs;
  gPrefs = new zut_Prefs("ostrel-test", name);
  EXPECT_EQ(gPrefs->Record().explorerPaneWidth, 0);
  zut_BrowserWindowList::DeleteAll();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  EXPECT_TRUE(zut_BrowserWin::OpenWindows().front()->GetSplitter()->IsCollapsed());
  zut_BrowserWindowList::DeleteAll();
  std::remove(gPrefs->GetFilePath().c_str());
  CP_MouseTracker::SetStepPacing(16);
}

// The list header names the opened folder after a folder's icon, or the file after a file's.
TEST_F(BrowserWindowTest, TheListHeaderShowsAFolderOrAFileIcon) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  Open(dir_.file("mr101"), false, kOpenImageFile);
  ASSERT_EQ(windows_->Count(), 2u);
  for (zut_BrowserWin* win : zut_BrowserWin::OpenWindows()) {
    const bool folder = win->GetRequest().list == zut_BrowserList::Folder;
    SCOPED_TRACE(folder ? "folder" : "file");
    zut_ImageListPane* icon = nullptr;
    std::function<void(CP_Pane*)> find = [&](CP_Pane* p) {
      for (const auto& sub : p->GetSubPanes()) {
        if (auto* i = dynamic_cast<zut_ImageListPane*>(sub.get());
            i != nullptr && i->GetFrame().width == 16 && i->GetFrame().height == 16)
          icon = i;
        find(sub.get());
      }
    };
    find(win->GetSplitter()->GetFirstPane());
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(icon->GetImageList(), nullptr);
    ASSERT_EQ(icon->GetImageList()->Count(), 1);
    // The bitmap's own picture.
    CP_ImageList expected(16, 16);
    ASSERT_EQ(expected.AddBitmapResource(folder ? 6004 : 6002), media::noErr);
    EXPECT_EQ(icon->GetImageList()->GetImage(0), expected.GetImage(0));
    EXPECT_EQ(icon->GetSuperView()->GetToolTip(), GetLocalizedString(1666, 60));
  }
}

}  // namespace

namespace {

// The panel colour is the desktop's button face (the interface palette's, read at start-up):
// the tool bar, the cine/zoom/frame bar and its sections, the measurements pane and the cine
// progress line draw with it.
TEST_F(BrowserWindowTest, PanelsAndTheProgressLineDrawInThePanelColour) {
  const CP_RGBColor saved = gDialogBackgroundColor;
  SetDialogBackgroundFromSystem(0x12, 0x9A, 0x56);
  const CP_RGBColor panel{0x1200, 0x9A00, 0x5600};
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_ToolPanel* tools = win->GetPanel();
  ASSERT_NE(tools, nullptr);
  CP_Pane* cine = tools->Button(ctl::PlaySeriesButton)->GetSuperView();
  CP_Pane* bar = cine->GetSuperView();
  OstProgressLine* line = tools->ProgressLine();
  ASSERT_NE(line, nullptr);
  const struct {
    const char* what;
    CP_Pane* pane;
    int32_t v, h;
  } cases[] = {{"tool bar", win->GetContentPane(), 1, 2},
               {"cine/zoom/frame bar", bar, bar->GetFrame().height - 2, 2},
               {"cine section", cine, 0, 55},
               {"progress line", line, 0, line->GetFrame().width - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.pane->Refresh();
    // (Pixels hold 8 bits a component: 0x9A00 is stored as 0x99 or 0x9A.)
    const CP_RGBColor p = grid_test::PixelAt(c.pane->GetPixelWorld(), c.h, c.v);
    EXPECT_NEAR(p.red >> 8, 0x12, 1);
    EXPECT_NEAR(p.green >> 8, 0x9A, 1);
    EXPECT_NEAR(p.blue >> 8, 0x56, 1);
  }
  EXPECT_EQ(tools->TableFrame()->GetSuperView()->GetBackgroundColor(), panel);
  gDialogBackgroundColor = saved;
}

// The panel's fields sit in frames drawn in the frame colour of the look: the cine rate, the
// measured rate, the zoom, the frame number and the four selection values.
TEST_F(BrowserWindowTest, ThePanelsFieldsSitInFrames) {
  WriteFolder();
  Open(dir_.path(), true, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_ToolPanel* tools = win->GetPanel();
  ASSERT_NE(tools, nullptr);
  tools->ShowSelectionGroups(true);
  const struct {
    const char* what;
    CP_Pane* field;
  } cases[] = {{"cine rate", tools->RateText()},
               {"measured rate", tools->MeasuredRateValue()},
               {"zoom", tools->Field(ctl::ZoomField)},
               {"frame", tools->Field(ctl::FrameField)},
               {"selection left", tools->Field(ctl::SelectionLeftField)},
               {"selection top", tools->Field(ctl::SelectionTopField)},
               {"selection width", tools->Field(ctl::SelectionWidthField)},
               {"selection height", tools->Field(ctl::SelectionHeightField)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.field, nullptr);
    auto* frame = dynamic_cast<zut_FramePane*>(c.field->GetSuperView());
    ASSERT_NE(frame, nullptr);
    // The look's frame colour when the panel was made.
    const CP_RGBColor edge = AreVisualThemesActive() ? kColorThemedFrame : kColorClassicFrame;
    EXPECT_EQ(frame->GetFrameColor(), edge);
    const CP_Frame inside = c.field->GetFrame();
    EXPECT_GE(inside.left, 1);
    EXPECT_GE(inside.top, 1);
    EXPECT_LE(inside.Right(), frame->GetFrame().width - 1);
    EXPECT_LE(inside.Bottom(), frame->GetFrame().height - 1);
    if (!frame->IsVisible()) continue;  // the measured rate shows while a cine plays
    frame->Refresh();
    // The frame's left edge, half-way down, in the frame colour.
    const CP_RGBColor p =
        grid_test::PixelAt(frame->GetPixelWorld(), 0, frame->GetFrame().height / 2);
    // (Pixels hold 8 bits a component: 0x9D00 is stored as 0x9C or 0x9D.)
    EXPECT_NEAR(p.red >> 8, edge.red >> 8, 1);
    EXPECT_NEAR(p.green >> 8, edge.green >> 8, 1);
    EXPECT_NEAR(p.blue >> 8, edge.blue >> 8, 1);
  }
}

}  // namespace
