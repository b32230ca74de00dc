// Deflated files in a browser window, whose data sets are inflated into the spool: a folder of
// several that the spool holds one at a time, whose copies evict each other, and whose copy is
// being inflated again when a signal asks the program to end; and a multi-frame file played in a
// loop, whose frames and copy share the spool with room for only some of its frames.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "components/DicomInflatedSource.h"
#include "dicom_model/dk_Budgets.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_GridBaseView.h"
#include "documents/zut_GridInfoItem.h"
#include "documents/zut_Tool.h"
#include "imaging/zut_ImageBuffer.h"
#include "kit/CP_Types.h"
#include "media/MovieClock.h"
#include "media/Resources.h"
#include "sys/TerminationSignals.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/windows/whole_first_read.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

constexpr int kSide = 64;
constexpr int kFrameMs = 50;

// What this process has written (every write, to any file), in bytes.
int64_t BytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return -1;
}

class DeflatedSpoolTest : public testing::Test {
 protected:
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder(temp_.path());
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
    // Every copy in the spool, however small.
    dicom::SetInflatedInMemoryForTesting(1024);
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    frames_.RemoveAll();
    sys::SetTerminationRequestedForTesting(false);
    dicom::ForgetKeptInflatedCopyForTesting();
    dicom::SetInflatedInMemoryForTesting(0);
    SetSpoolDiskBudgetForTesting(0);
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
  }

  // A deflated XA of `frames` frames at 20 frames per second, series `series` of one study.
  static std::string WriteDeflated(const std::string& path, int frames, int series) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = kSide;
    spec.frames = static_cast<uint32_t>(frames);
    spec.modality = "XA";
    spec.windowCenter = 2048;
    spec.windowWidth = 4096;
    const std::string study = "1.2.826.0.1.3680043.9.7433.111.1";
    spec.extra = {{{0x0018, 0x1063}, std::to_string(kFrameMs)},
                  {{0x0028, 0x0009}, "(0018,1063)"},
                  {{0x0020, 0x000D}, study},
                  {{0x0020, 0x000E}, study + "." + std::to_string(series)},
                  {{0x0020, 0x0011}, std::to_string(series)},
                  {{0x0020, 0x0013}, "1"},
                  {{0x0008, 0x0018}, study + ".9." + std::to_string(series)}};
    return testdata::WriteDicom(path, spec, testdata::Syntax::Deflated);
  }

  zut_BrowserWin* Open(const std::string& folder) {
    const dk_FileSpec spec(folder, true);
    OpenDocument(&spec, kOpenFolder);
    if (zut_BrowserWin::OpenWindows().size() != 1) return nullptr;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    win->Show();
    zut_FrameGrid* grid = win->GetFrameGrid();
    SequenceViewState* v = win->GetController().GetCurrentSequence()->GetViewState();
    v->layoutRows = v->layoutColumns = 1;
    grid->ApplyLayout(true, true);
    grid->GetFrameDoc()->SetFrameCacheTarget(&frames_);
    grid->GetView()->SetBackgroundRendering(false);
    grid->SetCineClock(&clock_);
    return win;
  }

  // The window once every cell in sight is drawn.
  static void Draw(zut_BrowserWin* win) {
    zut_GridBaseView* view = win->GetFrameGrid()->GetView();
    view->Refresh();
    for (int pass = 0; pass < 100 && view->FirstDirtyItem() != 0; ++pass) view->DoBackgroundWork();
    view->UpdateNow();
  }

  // Serves the window's run one millisecond at a time for `ms` more of its clock.
  void Serve(zut_BrowserWin* win, int32_t ms) {
    zut_FrameGrid* grid = win->GetFrameGrid();
    const int32_t until = grid->GetCineClockMs() + ms;
    while (grid->IsCineRunning() && grid->GetCineClockMs() < until) {
      clock_.AdvanceMilliseconds(1);
      grid->ServeCine();
    }
  }

  testdata::TempDir dir_, temp_;
  zut_ImageBuffer frames_;  // the program's frame cache
  media::ManualMovieClock clock_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
};

// Six deflated files whose copies the spool holds one at a time: each series shown evicts
// another's copy, and shown again inflates its own again. A signal that ends the program stops
// such an inflation half-way: the frames asked for then say they cannot be drawn (the program is
// ending), and every later read of that copy answers the same, never bytes the copy no longer
// holds; the other series' frames show as before.
TEST_F(DeflatedSpoolTest, ACopyWhoseInflationAgainIsStoppedAnswersEveryReadWithoutItsBytes) {
  constexpr int kFiles = 6;
  constexpr int kFrames = 24;
  for (int n = 1; n <= kFiles; ++n)
    ASSERT_EQ("", WriteDeflated(dir_.file("xa" + std::to_string(n)), kFrames, n));
  const int64_t copyBytes = int64_t{kSide} * kSide * 2 * kFrames;
  SetSpoolDiskBudgetForTesting(copyBytes * 3 / 2);
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  DOController& controller = win->GetController();
  std::vector<dk_SequenceBase*> sequences;
  for (dk_SequenceBase* s = controller.GetFirstSequence(); s != nullptr; s = FindNextSequence(s))
    sequences.push_back(s);
  ASSERT_EQ(sequences.size(), static_cast<size_t>(kFiles));
  const auto shown = [&] {
    Draw(win);
    zut_FrameGridDoc* doc = win->GetFrameGrid()->GetFrameDoc();
    const zut_GridInfoItem* item = doc->GetItemRecord(doc->GetCurrentFrame());
    return item != nullptr && item->status == kGridItemGood;
  };
  // Every series once, and back to the first: each needs its copy inflated again.
  ASSERT_TRUE(shown());
  const uint64_t before = dicom::InflationCountForTesting();
  for (int n = 1; n < kFiles; ++n) {
    ASSERT_EQ(win->ObeyCommand(cmd::NextSequence), 0);
    EXPECT_TRUE(shown()) << n;
  }
  for (int n = 1; n < kFiles; ++n) ASSERT_EQ(win->ObeyCommand(cmd::PreviousSequence), 0);
  ASSERT_EQ(controller.GetCurrentSequence(), sequences.front());
  (void)win->HandleKeyPress(kit_key::Down, 0);
  EXPECT_TRUE(shown());
  EXPECT_GE(dicom::InflationCountForTesting() - before, static_cast<uint64_t>(kFiles - 1));
  EXPECT_LE(SpoolDiskInUse(), SpoolDiskBudget());

  // The second series, whose copy is gone, is asked for while the program ends.
  sys::SetTerminationRequestedForTesting(true);
  const uint64_t stopped = dicom::InflationCountForTesting();
  ASSERT_EQ(win->ObeyCommand(cmd::NextSequence), 0);
  ASSERT_EQ(controller.GetCurrentSequence(), sequences[1]);
  // Its first frame, decoded on the first tour, may still come from the frames the spool keeps;
  // the frames after it were never decoded and need the copy.
  (void)shown();
  ASSERT_EQ(dicom::InflationCountForTesting() - stopped, 1u);
  sys::SetTerminationRequestedForTesting(false);

  // Its other frames, read from the same copy: no bytes, no crash.
  for (int step = 0; step < 3; ++step) {
    (void)win->HandleKeyPress(kit_key::Down, 0);
    EXPECT_FALSE(shown()) << step;
  }
  // The first series reads its own copy as before.
  ASSERT_EQ(win->ObeyCommand(cmd::PreviousSequence), 0);
  EXPECT_TRUE(shown());
  EXPECT_LE(SpoolDiskInUse(), SpoolDiskBudget());
}

// A deflated multi-frame file whose copy and frames do not all fit the spool, played in a loop:
// the first loop caches the frames that fit beside the copy, the ones that do not are read from
// the copy, loop after loop, and nothing more is written once the first loop is over.
TEST_F(DeflatedSpoolTest, ALoopOfADeflatedFileWritesNothingAfterTheFirst) {
  constexpr int kFrames = 40;
  ASSERT_EQ("", WriteDeflated(dir_.file("xa"), kFrames, 1));
  zut_BrowserWin* win = Open(dir_.path());
  ASSERT_NE(win, nullptr);
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->GetFrameCount(), kFrames);
  Draw(win);
  const int64_t frameBytes = int64_t{kSide} * kSide * 2;
  ASSERT_GE(SpoolDiskInUse(), frameBytes * kFrames) << "the copy is in the spool";
  // Room for a quarter of the frames beside the copy and what the window holds now.
  SetSpoolDiskBudgetForTesting(SpoolDiskInUse() + (kFrames / 4) * (frameBytes + 4096));
  win->GetController().SetTool(Tool::Hand);

  EXPECT_TRUE(win->HandleKeyPress(kit_key::Space, 0));
  ASSERT_TRUE(win->GetFrameGrid()->IsCineRunning());
  const int32_t loopMs = kFrames * kFrameMs;
  Serve(win, loopMs);
  EXPECT_GT(frames_.entryCount(), 1u);
  EXPECT_LT(frames_.entryCount(), static_cast<size_t>(kFrames));
  const int64_t before = BytesWritten();
  ASSERT_GE(before, 0);
  const uint64_t inflations = dicom::InflationCountForTesting();
  for (int loop = 2; loop <= 4; ++loop) {
    SCOPED_TRACE(loop);
    const int32_t first = sequence->GetCurrentFrame();
    Serve(win, loopMs);
    ASSERT_TRUE(win->GetFrameGrid()->IsCineRunning());
    EXPECT_EQ(sequence->GetCurrentFrame(), first);
  }
  // Not a frame's worth in three loops (the old way wrote three quarters of the frames each).
  EXPECT_LT(BytesWritten() - before, frameBytes);
  EXPECT_EQ(dicom::InflationCountForTesting(), inflations) << "the copy stayed";
  EXPECT_LE(SpoolDiskInUse(), SpoolDiskBudget());
  EXPECT_TRUE(win->HandleKeyPress(kit_key::Cancel, 0));
  EXPECT_FALSE(win->GetFrameGrid()->IsCineRunning());
}

}  // namespace
