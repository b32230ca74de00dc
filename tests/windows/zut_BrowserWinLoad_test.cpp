// A folder read into a browser window in slices, the list built again as files come in: files
// that share their UIDs (an original and its anonymized copy, a copy of a file), the frames the
// grid's cells show while the list changes under them, and a series of more files than the
// process may hold open at once.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_Annotations.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_GridBaseView.h"
#include "imaging/zut_ImageBuffer.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_TreeTable.h"
#include "kit/CP_Window.h"
#include "measure/AnnotationSet.h"
#include "measure/TextMeasurement.h"
#include "media/GWorld.h"
#include "media/ScopeExit.h"
#include "media/SharedReadFile.h"
#include "tables/zut_FileTable.h"
#include "tables/zut_PatientTable.h"
#include "tables/zut_ProgressDlog.h"
#include "tests/documents/grid_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/disc_slices.h"
#include "tests/support/open_files.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.73";

struct Slice {
  std::string patientName = "DOEJANE";
  std::string patientId = "P73";
  std::string series = std::string(kStudy) + ".1";
  int instance = 1;
  int size = 32;
  std::string modality = "MR";
  bool colour = false;  // 8-bit RGB, as a screen capture keeps its images
};

std::string WriteSlice(const std::string& path, const Slice& s) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = static_cast<uint16_t>(s.size);
  spec.modality = s.modality;
  if (s.colour) {
    spec.photometric = "RGB";
    spec.samplesPerPixel = 3;
    spec.bitsAllocated = spec.bitsStored = 8;
    spec.highBit = 7;
    for (const int32_t v : testdata::DiscSliceSamples(s.instance % 40, s.size))
      spec.samples.insert(spec.samples.end(), {v / 16, 255 - v / 16, 60});
  } else {
    spec.windowCenter = 2048;
    spec.windowWidth = 4096;
    spec.samples = testdata::DiscSliceSamples(s.instance % 40, s.size);
  }
  spec.extra = {{{0x0010, 0x0010}, s.patientName},
                {{0x0010, 0x0020}, s.patientId},
                {{0x0020, 0x000D}, kStudy},
                {{0x0020, 0x000E}, s.series},
                {{0x0020, 0x0011}, "1"},
                {{0x0020, 0x0013}, std::to_string(s.instance)},
                {{0x0008, 0x0018}, s.series + "." + std::to_string(s.instance)}};
  return testdata::WriteDicom(path, spec);
}

// Each slice of the reading is a file, and each slice builds the list again.
class SlicedReading {
 public:
  SlicedReading()
      : budget_(zut_BrowserWin::SetFirstReadBudget(std::chrono::milliseconds(0))),
        pacing_(zut_BrowserWin::SetReadPacing({std::chrono::milliseconds(0),
                                               std::chrono::milliseconds(0),
                                               std::chrono::milliseconds(0)})) {}
  ~SlicedReading() {
    zut_BrowserWin::SetFirstReadBudget(budget_);
    zut_BrowserWin::SetReadPacing(pacing_);
  }
  SlicedReading(const SlicedReading&) = delete;
  SlicedReading& operator=(const SlicedReading&) = delete;

 private:
  std::chrono::milliseconds budget_;
  zut_BrowserWin::ReadPacing pacing_;
};

class BrowserLoadTest : public testing::Test {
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
  zut_BrowserWin* OpenFolder(const std::string& folder) {
    const dk_FileSpec spec(folder, true);
    OpenDocument(&spec, kOpenFolder);
    return zut_BrowserWin::OpenWindows().empty() ? nullptr : zut_BrowserWin::OpenWindows().front();
  }
  // Reads the rest of the folder. A slice waits a moment for a picture the grid has not
  // painted yet (it never is here), then reads on.
  static void ReadOn(zut_BrowserWin* win) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (win->IsLoading() && std::chrono::steady_clock::now() < end) win->ContinueLoad();
  }
  // The patients of the list by name, each with the image files below it, sorted.
  static std::vector<std::pair<std::string, int32_t>> Patients(zut_BrowserWin* win) {
    std::vector<std::pair<std::string, int32_t>> out;
    for (dk_DicomBaseElem* p = win->GetController().GetPatientRoot()->FirstChild(); p != nullptr;
         p = p->Next()) {
      int32_t files = 0;
      std::vector<dk_DicomBaseElem*> pending{p};
      while (!pending.empty()) {
        dk_DicomBaseElem* e = pending.back();
        pending.pop_back();
        files += dynamic_cast<dk_ImageFile*>(e) != nullptr;
        for (dk_DicomBaseElem* c = e->FirstChild(); c != nullptr; c = c->Next())
          pending.push_back(c);
      }
      out.emplace_back(static_cast<dk_Patient*>(p)->patientName, files);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Reads a folder of `modality` slices in slices and looks at every cell after every build:
  // see CellsShowTheirOwnFramesWhileAFolderIsReadInSlices.
  void CellsShowTheirOwnFrames(const std::string& modality, bool colour) {
    constexpr int kSlices = 9;
    testdata::TempDir dir;
    // The folder is read in the order of its names, which here fall as the instance numbers
    // rise: each file read goes before all those read before it, and every frame moves on by
    // one cell at each build.
    for (int i = 1; i <= kSlices; ++i) {
      Slice s;
      s.instance = kSlices + 1 - i;
      s.modality = modality;
      s.colour = colour;
      ASSERT_EQ("", WriteSlice(dir.file("slice" + std::to_string(i)), s));
    }
    const SlicedReading sliced;
    zut_BrowserWin* win = OpenFolder(dir.path());
    ASSERT_NE(win, nullptr);
    win->ResizeContent(1000, 700);
    zut_FrameGrid* grid = win->GetFrameGrid();
    int checkedCells = 0, picturesAtOnce = 0, labelledCells = 0;
    // Whether a cell shows its own frame as drawn for its place (true), or nothing yet or its
    // own frame's picture drawn before, at another place or size, until it is drawn again
    // (false); a picture of another frame fails.
    const auto cellShowsItsOwnFrame = [&](int32_t item, const std::string& when) {
      zut_FrameGridDoc* doc = grid->GetFrameDoc();
      dk_ImageFile* file = doc->GetItemElement(item);
      SCOPED_TRACE(when + ", cell " + std::to_string(item) + " of " +
                   std::to_string(doc->GetCachedItemCount()) + ", instance " +
                   (file != nullptr ? std::to_string(file->GetInstanceNumber()) : "?"));
      zut_GridBaseView* view = grid->GetView();
      const CP_Frame drawn = view->GetDrawnImageFrame();
      const CP_Point scroll = view->GetScrollPosition();
      GridRect cell;
      EXPECT_TRUE(doc->GetCellRect(item, &cell));
      media::Rect content;
      doc->GetCellContentRect(&content);
      // What the item's frame gives at its place now, drawn anew, and the same without its
      // texts: where the two differ lie the cell's labels ("Im 7").
      const media::Rect bounds{0, 0, static_cast<int16_t>(media::RectHeight(content)),
                               static_cast<int16_t>(media::RectWidth(content))};
      const auto render = [&](bool texts) {
        media::GWorldPtr world = nullptr;
        EXPECT_EQ(media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), media::noErr);
        OwnedGWorld owned(world);
        AnnotationManager* set =
            win->GetController().GetCurrentSequence()->GetViewState()->annotations.get();
        const uint8_t shown = set != nullptr ? set->showText : 0;
        if (set != nullptr && !texts) set->showText = 0;
        EXPECT_EQ(doc->RenderItem(item, world, bounds), media::noErr);
        if (set != nullptr) set->showText = shown;
        return owned;
      };
      const OwnedGWorld fresh = render(true);
      const OwnedGWorld plain = render(false);
      const int32_t left = drawn.left - scroll.h + cell.left + content.left;
      const int32_t top = drawn.top - scroll.v + cell.top + content.top;
      // The current cell's ring lies on its edge.
      int differing = 0, label = 0, labelDiffering = 0;
      for (int32_t v = 3; v < bounds.bottom - 3; ++v) {
        for (int32_t h = 3; h < bounds.right - 3; ++h) {
          const bool same = grid_test::PixelAt(fresh.get(), h, v) ==
                            grid_test::PixelAt(view->GetPixelWorld(), left + h, top + v);
          const bool text =
              !(grid_test::PixelAt(fresh.get(), h, v) == grid_test::PixelAt(plain.get(), h, v));
          differing += !same;
          label += text;
          labelDiffering += text && !same;
        }
      }
      ++checkedCells;
      labelledCells += label > 0;
      if (differing == 0) return true;
      // A cell whose picture is out of date shows the picture its frame had, kept under the
      // frame's own keys, until it is drawn again: pixel for pixel that picture.
      if (doc->IsItemPictureCached(item) && !doc->IsItemPictureValid(item)) {
        int32_t k1 = 0, k2 = 0;
        doc->GetItemPictureKeys(item, &k1, &k2);
        media::GWorldPtr world = nullptr;
        EXPECT_EQ(media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), media::noErr);
        OwnedGWorld kept(world);
        EXPECT_EQ(doc->GetItemCache()->GetFrame(k1, k2, kept.get(), &bounds), media::noErr);
        int unlike = 0;
        for (int32_t v = 3; v < bounds.bottom - 3; ++v) {
          for (int32_t h = 3; h < bounds.right - 3; ++h) {
            unlike += !(grid_test::PixelAt(kept.get(), h, v) ==
                        grid_test::PixelAt(view->GetPixelWorld(), left + h, top + v));
          }
        }
        EXPECT_EQ(unlike, 0) << "the cell shows neither its frame nor the picture it had";
        return false;
      }
      // A cell waiting for its picture shows the plain placeholder: a few colours, where a
      // slice and its texts have tens.
      const size_t colours = windowscreentest::DistinctColours(
          view->GetPixelWorld(), CP_Frame{top + 3, left + 3, bounds.right - 6, bounds.bottom - 6});
      EXPECT_LE(colours, 4u) << differing << " pixels differ from the cell's own frame, "
                             << labelDiffering << " of the " << label << " of its texts";
      return false;
    };
    for (int pass = 0; pass < 100; ++pass) {
      const std::string name = "pass " + std::to_string(pass);
      // Three by three cells: every frame read so far is in view.
      if (dk_SequenceBase* s = win->GetController().GetCurrentSequence()) {
        s->GetViewState()->layoutRows = 3;
        s->GetViewState()->layoutColumns = 3;
        grid->ApplyLayout(true, false);
      }
      grid->GetView()->Refresh();
      for (int32_t item = 1; item <= grid->GetFrameDoc()->GetCachedItemCount(); ++item)
        picturesAtOnce += cellShowsItsOwnFrame(item, name + ", painted at once");
      windowscreentest::RenderGrid(*grid);
      for (int32_t item = 1; item <= grid->GetFrameDoc()->GetCachedItemCount(); ++item)
        EXPECT_TRUE(cellShowsItsOwnFrame(item, name + ", all drawn"));
      if (!win->IsLoading()) break;
      win->ContinueLoad();
    }
    EXPECT_FALSE(win->IsLoading());
    ASSERT_NE(win->GetController().GetCurrentSequence(), nullptr);
    EXPECT_EQ(win->GetController().GetCurrentSequence()->GetFrameCount(), kSlices);
    EXPECT_GE(checkedCells, kSlices * (kSlices + 1));
    // Every cell looked at carries its texts: a check that sees none cannot see a wrong one.
    EXPECT_EQ(labelledCells, checkedCells);
    // Pictures drawn before a build that still fit their places are shown at once.
    EXPECT_GT(picturesAtOnce, 0);
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  std::vector<int32_t> alerts_;
};

// An original and its anonymized copy keep every UID: read one after the other, each build of
// the list in between, both are listed, each under its own patient, whichever is read first
// and whichever sorts first. (The list built after the second file freed the first, which the
// window still held.)
TEST_F(BrowserLoadTest, AnOriginalAndItsAnonymizedCopyReadInSlicesAreBothListed) {
  for (const bool anonymousFirst : {true, false}) {
    SCOPED_TRACE(anonymousFirst ? "the copy sorts first" : "the original sorts first");
    testdata::TempDir dir;
    Slice original;
    original.patientName = anonymousFirst ? "ZEDORIGINAL" : "ABLEORIGINAL";
    Slice copy = original;
    copy.patientName = "ANONYMOUS";
    copy.patientId = "";
    ASSERT_EQ("", WriteSlice(dir.file("original"), original));
    ASSERT_EQ("", WriteSlice(dir.file("anonymized"), copy));
    const SlicedReading sliced;
    zut_BrowserWin* win = OpenFolder(dir.path());
    ASSERT_NE(win, nullptr);
    EXPECT_TRUE(win->IsLoading());
    windowscreentest::RenderGrid(*win->GetFrameGrid());
    ReadOn(win);
    ASSERT_FALSE(win->IsLoading());
    std::vector<std::pair<std::string, int32_t>> both = {{"ANONYMOUS", 1},
                                                         {original.patientName, 1}};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(Patients(win), both);
    EXPECT_GE(win->GetPatientTable()->GetShownItems().size(), 2u);
    windowscreentest::RenderGrid(*win->GetFrameGrid());
    EXPECT_TRUE(win->GetFrameGrid()->HasRenderedFrame());
    zut_BrowserWindowList::DeleteAll();
  }
  EXPECT_TRUE(alerts_.empty());
}

// The files read before the window shows put up the progress dialog only when the reading
// lasts: a folder whose series is found at once opens its window without a dialog first.
TEST_F(BrowserLoadTest, TheProgressDialogShowsOnlyForAFirstReadThatLasts) {
  for (int i = 1; i <= 12; ++i) {
    Slice s;
    s.instance = i;
    ASSERT_EQ("", WriteSlice(dir_.file("im" + std::to_string(i)), s));
  }
  const windowtest::WholeFirstRead whole;
  // The progress clock moves by `step` at every look at it.
  for (const uint32_t step : {0u, 200u}) {
    SCOPED_TRACE(step);
    uint32_t now = 1000;
    bool dialogShown = false;
    SetProgressTickSource([&] {
      for (CP_Window* w : CP_Desktop::Get().GetWindows())
        if (dynamic_cast<CP_Dialog*>(w) != nullptr && w->IsVisible()) dialogShown = true;
      return now += step;
    });
    zut_BrowserWin* win = OpenFolder(dir_.path());
    SetProgressTickSource(nullptr);
    ASSERT_NE(win, nullptr);
    EXPECT_FALSE(win->IsLoading());
    EXPECT_EQ(dialogShown, step > 0);
    zut_BrowserWindowList::DeleteAll();
  }
  EXPECT_TRUE(alerts_.empty());
}

// The Stop button of the visible progress dialog, pressed as the user presses it; false when no
// dialog with one shows.
bool PressStop() {
  for (CP_Window* w : CP_Desktop::Get().GetWindows()) {
    auto* dialog = dynamic_cast<CP_Dialog*>(w);
    if (dialog == nullptr || !dialog->IsVisible()) continue;
    for (CP_Control* control : dialog->GetControls()) {
      auto* stop = dynamic_cast<CP_PushButton*>(control);
      if (stop == nullptr || stop->GetMessage() != zut_SingleProgressDlog::kStopMessage) continue;
      stop->Click();
      return true;
    }
  }
  return false;
}

// Stop on the reading's progress dialog. Pressed once the window shows the folder, it ends the
// reading with the series listed so far: the window stays with them, its list whole, and nothing
// is told. Pressed before the window shows, no window opens and nothing is told: the user
// stopped it.
TEST_F(BrowserLoadTest, StopKeepsTheSeriesListedOnceTheWindowShows) {
  constexpr int kSeries = 12;
  for (int i = 1; i <= kSeries; ++i) {
    Slice s;
    s.series = std::string(kStudy) + ".2." + std::to_string(i);
    s.instance = i;
    ASSERT_EQ("", WriteSlice(dir_.file("s" + std::to_string(i)), s));
  }
  // The progress clock moves on by 200 ms at every look: the dialog shows at once.
  uint32_t now = 1000;
  bool stopAtFirstSight = false, pressed = false;
  SetProgressTickSource([&] {
    if (stopAtFirstSight && !pressed) pressed = PressStop();
    return now += 200;
  });
  const auto ticks = media::MakeScopeExit([] { SetProgressTickSource(nullptr); });
  const auto listed = [](zut_BrowserWin* win) {
    int32_t count = 0;
    DOController& c = win->GetController();
    for (dk_SequenceBase* s = c.GetFirstSequence(); s != nullptr; s = FindNextSequence(s)) ++count;
    return count;
  };
  {
    const SlicedReading sliced;
    zut_BrowserWin* win = OpenFolder(dir_.path());
    ASSERT_NE(win, nullptr);
    ASSERT_TRUE(win->IsLoading());
    // A few files more, and the dialog on the screen, then Stop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (listed(win) < 3 && win->IsLoading() && std::chrono::steady_clock::now() < end)
      win->ContinueLoad();
    while (!pressed && win->IsLoading() && std::chrono::steady_clock::now() < end) {
      win->ContinueLoad();
      pressed = PressStop();
    }
    ASSERT_TRUE(pressed) << "no progress dialog showed before the folder was read";
    const int32_t before = listed(win);
    ASSERT_GT(before, 0);
    ReadOn(win);
    EXPECT_FALSE(win->IsLoading());
    EXPECT_EQ(windows_->Count(), 1u);
    const int32_t after = listed(win);
    EXPECT_GE(after, before);
    EXPECT_LT(after, kSeries);
    EXPECT_NE(win->GetController().GetCurrentSequence(), nullptr);
    EXPECT_FALSE(win->GetPatientTable()->GetShownItems().empty());
    zut_BrowserWindowList::DeleteAll();
  }
  {
    const windowtest::WholeFirstRead whole;
    stopAtFirstSight = true;
    pressed = false;
    OpenFolder(dir_.path());
    EXPECT_TRUE(pressed);
    EXPECT_EQ(windows_->Count(), 0u);
  }
  EXPECT_TRUE(alerts_.empty());
}

// A copy of a file under another name shows once in the series; the files view lists both and
// names the one left out as a duplicate of the other.
TEST_F(BrowserLoadTest, ACopyOfAFileIsNamedAsADuplicateInTheFilesView) {
  for (int i = 1; i <= 3; ++i) {
    Slice s;
    s.instance = i;
    ASSERT_EQ("", WriteSlice(dir_.file("slice" + std::to_string(i)), s));
  }
  std::filesystem::copy_file(dir_.file("slice2"), dir_.file("slice2 again"));
  const SlicedReading sliced;
  zut_BrowserWin* win = OpenFolder(dir_.path());
  ASSERT_NE(win, nullptr);
  ReadOn(win);
  DOController& c = win->GetController();
  ASSERT_NE(c.GetCurrentSequence(), nullptr);
  EXPECT_EQ(c.GetCurrentSequence()->GetFrameCount(), 3);
  // The files button shows the folder's files.
  win->ListenToMessage(CP_Message{1516, 0, win->GetFilesButton(), 0});
  ASSERT_EQ(c.GetViewMode(), kViewFiles);
  std::vector<std::string> labels;
  for (CP_TreeTableItem* row : win->GetFileTable()->GetShownItems())
    if (auto* file = dynamic_cast<zut_FileTableFileItem*>(row)) labels.push_back(file->GetLabel());
  std::sort(labels.begin(), labels.end());
  // One of the two copies names the other: which one was left out depends on the order the
  // file system lists them in.
  const std::vector<std::string> copyLeftOut = {"slice1", "slice2",
                                                "slice2 again (duplicate of slice2)", "slice3"};
  const std::vector<std::string> originalLeftOut = {"slice1", "slice2 (duplicate of slice2 again)",
                                                    "slice2 again", "slice3"};
  EXPECT_TRUE(labels == copyLeftOut || labels == originalLeftOut)
      << ::testing::PrintToString(labels);
  EXPECT_TRUE(alerts_.empty());
}

// Two copies of one file in a folder, one of them cut short in its pixel data (a copy that
// stopped half way): whichever of the two the folder lists first, the series shows the whole
// one, its frame draws, and the files view names the cut copy a duplicate of it.
TEST_F(BrowserLoadTest, OfTwoCopiesOfAFileTheWholeOneIsShown) {
  const Slice s;
  const int64_t pixelBytes = int64_t{s.size} * s.size * 2;
  for (const char* cut : {"a slice2 cut", "slice2 cut", "z slice2 cut"}) {
    SCOPED_TRACE(cut);
    const testdata::TempDir dir;
    for (int i = 1; i <= 3; ++i) {
      Slice slice;
      slice.instance = i;
      ASSERT_EQ("", WriteSlice(dir.file("slice" + std::to_string(i)), slice));
    }
    std::filesystem::copy_file(dir.file("slice2"), dir.file(cut));
    std::filesystem::resize_file(dir.file(cut),
                                 std::filesystem::file_size(dir.file(cut)) - pixelBytes / 2);
    const SlicedReading sliced;
    zut_BrowserWin* win = OpenFolder(dir.path());
    ASSERT_NE(win, nullptr);
    ReadOn(win);
    DOController& c = win->GetController();
    dk_SequenceBase* sequence = c.GetCurrentSequence();
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->GetFrameCount(), 3);
    dk_FrameInfo* second = sequence->GetFrameInfo(2);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->element, nullptr);
    ASSERT_NE(second->element->GetImageSource(), nullptr);
    dk_FileSpec shown;
    ASSERT_EQ(second->element->GetImageSource()->GetFileSpec(shown), media::noErr);
    EXPECT_EQ(shown.GetFileName(), "slice2");
    // The frame draws.
    zut_FrameGrid* grid = win->GetFrameGrid();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(win->ObeyCommand(cmd::NextFrame), 0);
    ASSERT_EQ(sequence->GetCurrentFrame(), 2);
    windowscreentest::RenderGrid(*grid);
    const zut_GridInfoItem* item =
        grid->GetFrameDoc()->GetItemRecord(grid->GetFrameDoc()->GetCurrentFrame());
    ASSERT_NE(item, nullptr);
    EXPECT_NE(item->status, kGridItemFailed) << "the frame shown cannot be drawn";
    // The files view lists both, the cut copy as the duplicate.
    win->ListenToMessage(CP_Message{1516, 0, win->GetFilesButton(), 0});
    ASSERT_EQ(c.GetViewMode(), kViewFiles);
    std::vector<std::string> labels;
    for (CP_TreeTableItem* row : win->GetFileTable()->GetShownItems())
      if (auto* file = dynamic_cast<zut_FileTableFileItem*>(row))
        labels.push_back(file->GetLabel());
    std::sort(labels.begin(), labels.end());
    std::vector<std::string> expected = {"slice1", "slice2", "slice3",
                                         std::string(cut) + " (duplicate of slice2)"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(labels, expected);
    zut_BrowserWindowList::DeleteAll();
  }
  EXPECT_TRUE(alerts_.empty());
}

// While a folder is read in slices and the list built again after every file, the files
// coming in out of order, every cell of the grid shows the picture its own frame gives at its
// place, or its frame's picture from before until it is drawn again, or none yet: never a
// picture of another frame ("Im 1" in the third cell). The
// cells carry the program's texts, whose labels tell one frame from another where the images
// alone may not. A series of greyscale slices, and one of colour images: a colour picture
// drawn before a build is kept over it (no window limits of the series grow to draw it again),
// so that every build offers the cells pictures drawn at the place before. Each build is looked
// at twice: painted at once, as the window paints it before any picture is drawn again, and
// once every picture is drawn.
TEST_F(BrowserLoadTest, CellsShowTheirOwnFramesWhileAFolderIsReadInSlices) {
  // The program's own texts on every frame: the patient's, the series', the image number.
  measure::InstallAnnotationSetBuilder(nullptr);
  struct Uninstall {
    ~Uninstall() { SetAnnotationSetBuilder({}); }
  } uninstall;
  for (const auto& [modality, colour] : {std::pair<std::string, bool>{"MR", false}, {"SC", true}}) {
    SCOPED_TRACE(modality);
    CellsShowTheirOwnFrames(modality, colour);
    zut_BrowserWindowList::DeleteAll();
  }
  EXPECT_TRUE(alerts_.empty());
}

// A layout chosen while the grid is not the active pane (the Layout dialog has just closed
// and the window system has not yet handed the window its focus back) gives the cells the
// layout's size: every column lies inside the view. (The cells kept the old layout's size, and
// the new columns ran past the view's edge.)
TEST_F(BrowserLoadTest, ALayoutChosenWhileTheGridIsNotActiveFitsItsCellsToTheView) {
  for (int i = 1; i <= 9; ++i) {
    Slice s;
    s.instance = i;
    ASSERT_EQ("", WriteSlice(dir_.file("slice" + std::to_string(i)), s));
  }
  zut_BrowserWin* win = OpenFolder(dir_.path());
  ASSERT_NE(win, nullptr);
  ReadOn(win);
  win->ResizeContent(1000, 700);
  zut_FrameGrid* grid = win->GetFrameGrid();
  zut_FrameGridDoc* doc = grid->GetFrameDoc();
  ASSERT_EQ(doc->GetCachedItemCount(), 9);
  for (const auto& [rows, columns] : {std::pair{2, 2}, {3, 3}, {1, 2}, {2, 3}}) {
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(columns));
    grid->GetView()->Deactivate();
    dk_Message chosen(0, kMsgFamilyLayoutChosen, nullptr,
                      dk_Payload(static_cast<int32_t>((rows << 16) | columns)));
    (void)win->GetController().ListenToMessage(&chosen);
    ASSERT_EQ(doc->GetLineCount(), columns);
    const CP_Frame view = grid->GetView()->GetFrame();
    for (int32_t item = 1; item <= columns; ++item) {
      GridRect cell;
      ASSERT_TRUE(doc->GetCellRect(item, &cell));
      EXPECT_LE(cell.right, view.width) << "cell " << item;
      EXPECT_GE(cell.right - cell.left, view.width / columns - 1) << "cell " << item;
      EXPECT_GE(cell.bottom - cell.top, view.height / rows - 1) << "cell " << item;
    }
    grid->GetView()->Activate();
  }
  EXPECT_TRUE(alerts_.empty());
}

// Limits the descriptors the process may open, for the length of a scope.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t files) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit tight = saved_;
    tight.rlim_cur = files;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  }
  ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

 private:
  rlimit saved_{};
};

// A series of 2,000 files, read and then drawn whole (every frame decoded and its cell's
// picture made, page by page as a user going through it has them drawn) under a limit of 256
// open files: every frame is listed and drawn, and the files the program holds open stay few,
// whatever the series' length.
TEST_F(BrowserLoadTest, ASeriesOfTwoThousandFilesIsDrawnWholeWithFewFilesOpen) {
  constexpr int kFiles = 2000;
  for (int i = 1; i <= kFiles; ++i) {
    Slice s;
    s.instance = i;
    s.size = 16;
    ASSERT_EQ("", WriteSlice(dir_.file("im" + std::to_string(i)), s));
  }
  const size_t before = testdata::OpenFileCount();
  ASSERT_LT(before, 150u);
  size_t most = before;
  {
    const OpenFileLimit limit(256);
    zut_BrowserWin* win = OpenFolder(dir_.path());
    ASSERT_NE(win, nullptr);
    win->ResizeContent(1000, 700);
    ReadOn(win);
    ASSERT_FALSE(win->IsLoading());
    dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->GetFrameCount(), kFiles);
    sequence->GetViewState()->layoutRows = 4;
    sequence->GetViewState()->layoutColumns = 4;
    zut_FrameGrid* grid = win->GetFrameGrid();
    grid->ApplyLayout(true, false);
    zut_GridBaseView* view = grid->GetView();
    view->Refresh();
    // Slices of a second: the open files are counted between them.
    view->SetSliceLimits(1000, 1000);
    zut_FrameGridDoc* doc = grid->GetFrameDoc();
    for (int32_t page = 1; page <= doc->GetCachedItemCount(); page += 16) {
      (void)view->ScrollToItem(page, false, true);  // the first page is in view already
      for (int pass = 0;
           pass < 1000 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0);
           ++pass) {
        view->DoBackgroundWork();
        most = std::max(most, testdata::OpenFileCount());
      }
    }
    int good = 0;
    for (int32_t item = 1; item <= doc->GetCachedItemCount(); ++item)
      good += doc->GetItemRecord(item)->status == kGridItemGood && doc->IsItemPictureCached(item);
    EXPECT_EQ(good, kFiles);
    EXPECT_LE(media::SharedReadFile::OpenCount(), media::kMaxSharedReadFiles);
  }
  // The parsers' files, the frame cache's spool files and the program's own: well under the
  // limit.
  EXPECT_LE(most, before + media::kMaxSharedReadFiles + 2 * kMaxOpenSpoolFiles + 16);
  EXPECT_TRUE(alerts_.empty());
}

// A clip the user works on while the rest of its folder is still read: the builds of the list
// that the reading makes keep its layout, its comments, its frames' window values and its mark.
TEST_F(BrowserLoadTest, BuildsDuringTheReadingKeepWhatTheUserDidToAClip) {
  {
    testdata::ImageSpec clip;
    clip.rows = clip.columns = 32;
    clip.frames = 6;
    clip.modality = "XA";
    clip.windowCenter = 2048;
    clip.windowWidth = 4096;
    clip.extra = {{{0x0010, 0x0010}, "DOEJANE"}, {{0x0010, 0x0020}, "P73"},
                  {{0x0020, 0x000D}, kStudy},    {{0x0020, 0x000E}, std::string(kStudy) + ".0"},
                  {{0x0020, 0x0011}, "0"},       {{0x0008, 0x0018}, std::string(kStudy) + ".0.1"}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file("a_clip"), clip));
  }
  for (int i = 1; i <= 5; ++i) {
    Slice s;
    s.instance = i;
    ASSERT_EQ("", WriteSlice(dir_.file("slice" + std::to_string(i)), s));
  }
  // The folder is read in the order of its names: the clip comes first, and the builds of the
  // slices read after it follow the user's work.
  const SlicedReading sliced;
  zut_BrowserWin* win = OpenFolder(dir_.path());
  ASSERT_NE(win, nullptr);
  DOController& controller = win->GetController();
  const auto clipOf = [&]() -> dk_SequenceBase* {
    for (dk_SequenceBase* s = controller.GetFirstSequence(); s != nullptr; s = FindNextSequence(s))
      if (s->GetModality() == media::MakeFourCC("  XA")) return s;
    return nullptr;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (clipOf() == nullptr && win->IsLoading() && std::chrono::steady_clock::now() < end)
    win->ContinueLoad();
  std::string listed;
  for (dk_SequenceBase* s = controller.GetFirstSequence(); s != nullptr; s = FindNextSequence(s))
    listed += std::to_string(s->GetModality()) + "/" + std::to_string(s->GetFrameCount()) + " ";
  ASSERT_NE(clipOf(), nullptr) << listed << (win->IsLoading() ? "loading" : "read");
  ASSERT_TRUE(win->IsLoading()) << "the folder was read at once: no build to look at";
  ASSERT_EQ(clipOf()->GetFrameCount(), 6);
  controller.SelectSequence(clipOf());
  // The user's layout, a comment on frame 2 and a window on frame 3.
  SequenceViewState* view = clipOf()->GetViewState();
  view->layoutRows = 2;
  view->layoutColumns = 3;
  win->GetFrameGrid()->ApplyLayout(true, true);
  // The frames as the user sees them before working on them: a frame's window is set within the
  // limits its drawing found (on a busy machine the idle drawing may not have come yet).
  windowscreentest::RenderGrid(*win->GetFrameGrid());
  auto* comment = new measure::TextMeasurement;
  comment->SetText("stenosis here");
  clipOf()->GetFrameInfo(2)->shapes.AddShape(comment);
  clipOf()->GetFrameInfoArray()->SetWindow(3, 700, 1234);
  // Marked, as Ctrl+M marks the sequence shown.
  (void)win->ProcessCommand(cmd::Mark);
  ASSERT_TRUE(clipOf()->IsMarked());
  ReadOn(win);
  ASSERT_FALSE(win->IsLoading());
  dk_SequenceBase* clip = clipOf();
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->GetViewState()->layoutRows, 2);
  EXPECT_EQ(clip->GetViewState()->layoutColumns, 3);
  ASSERT_EQ(clip->GetFrameInfo(2)->shapes.Count(), 1);
  const auto* kept =
      dynamic_cast<measure::TextMeasurement*>(clip->GetFrameInfo(2)->shapes.GetShapeAt(1));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->GetText(), "stenosis here");
  EXPECT_EQ(clip->GetFrameInfo(3)->display.windowWidth, 700);
  EXPECT_EQ(clip->GetFrameInfo(3)->display.windowCentre, 1234);
  // The series read alongside was not the user's: it keeps its own.
  EXPECT_EQ(clip->GetFrameInfo(1)->shapes.Count(), 0);
  EXPECT_TRUE(clip->IsMarked());
  EXPECT_EQ(controller.GetPatientRoot()->CountMarkedSequences(), 1);
  EXPECT_TRUE(alerts_.empty());
}

}  // namespace
