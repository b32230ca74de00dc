// HTJ2K files whose frames are damaged, opened in a browser window: a stream the check refuses
// never reaches the decoding process; a file of sound and damaged frames one after the other plays
// its sound frames and shows its damaged ones as damaged; stepping through it decodes each damaged
// frame once, and again only when Revert asks for the frames anew. The decoding process's starts
// are counted where the program starts it (posix_spawn, which this program defines over the C
// library's to count the decoder's).

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <QtCore/QCoreApplication>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "components/DicomDecodingProcess.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_BaseGridDoc.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_GridInfoItem.h"
#include "ht_damage.h"
#include "kit/CP_Idler.h"
#include "media/MovieClock.h"
#include "media/PixMap.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {
std::atomic<int> gDecoderStarts{0};
}  // namespace

// Every program this test program starts goes through here; the decoding process's starts are
// counted.
extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[],
                           char* const envp[]) {
  using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                        const posix_spawnattr_t*, char* const[], char* const[]);
  static const auto next = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "posix_spawn"));
  if (path != nullptr && std::string_view(path).ends_with("/ostrel-decoder")) ++gDecoderStarts;
  return next(pid, path, actions, attributes, argv, envp);
}

namespace {

using htdamage::HtDamage;

constexpr int kFrameMs = 50;

class DamagedFrames : public testing::Test {
 protected:
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    // The runs here start when the test says.
    gPrefs->Record().autoPlayCine = 0;
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      return int16_t{0};
    });
    // Every decode from here on needs a process of its own.
    dicom::StopDecodingProcess();
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }
  // A file of `frames` frames at kFrameMs each; every even frame holds the block that ends the
  // decoding process (a stream the check passes).
  std::string WriteAlternating(uint32_t frames) {
    std::vector<std::vector<uint8_t>> streams = htdamage::SoundHtStreams(dir_, frames);
    for (uint32_t k = 2; k <= frames; k += 2)
      streams[k - 1] = htdamage::AbortingHtStream(HtDamage::kWholeSopSegmentInTheBlock);
    const std::string path = dir_.file("alternating.dcm");
    htdamage::WriteHtFrames(
        path, streams,
        {{{0x0018, 0x1063}, std::to_string(kFrameMs)}, {{0x0028, 0x0009}, "(0018,1063)"}});
    return path;
  }
  zut_BrowserWin* OpenFile(const std::string& path) {
    const dk_FileSpec spec(path, false);
    OpenDocument(&spec, kOpenAsFile);
    EXPECT_EQ(windows_->Count(), 1u);
    return windows_->Count() == 1 ? zut_BrowserWin::OpenWindows().front() : nullptr;
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  std::vector<int32_t> alerts_;
  media::ManualMovieClock clock_;
};

// Whether the cell of `item` shows the failure picture (its red) in the view, inside the red
// frame of the active cell.
bool ShowsFailurePicture(zut_FrameGrid& grid, int32_t item) {
  zut_GridBaseView* view = grid.GetView();
  CP_Frame cell;
  if (!view->ItemCellRectInPort(item, &cell)) return false;
  media::PixMapHandle pm = media::GetGWorldPixMap(view->GetPixelWorld());
  constexpr int32_t kInside = 8;
  for (int32_t v = cell.top + kInside; v < cell.Bottom() - kInside; v += 2)
    for (int32_t h = cell.left + kInside; h < cell.Right() - kInside; h += 2) {
      media::RGBColor c;
      if (media::GetPixelRGB(pm, h, v, &c) && c.red > 0xB000 && c.green < 0x5000 && c.blue < 0x5000)
        return true;
    }
  return false;
}

// A frame whose stream holds an SOP marker code inside a code block, where its coding style
// allows SOP marker segments: the check refuses the stream, so that no decoder (and no decoding
// process) ever sees it, and the cell says that the image data is damaged.
TEST_F(DamagedFrames, AnSopCodeInsideACodeBlockIsRefusedBeforeAnyDecoder) {
  const std::string path = dir_.file("sop.dcm");
  htdamage::WriteHtFrames(path, {htdamage::AbortingHtStream(HtDamage::kSopCodeWhereSegmentsMayBe)});
  const int before = gDecoderStarts;
  zut_BrowserWin* win = OpenFile(path);
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  win->ResizeContent(1000, 700);
  windowscreentest::RenderGrid(*grid);
  const zut_GridInfoItem* r = grid->GetFrameDoc()->GetItemRecord(1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, kGridItemFailed);
  EXPECT_EQ(GridFailureText(static_cast<media::OSErr>(r->failure)),
            std::vector<std::string>{"The image data is damaged."});
  EXPECT_EQ(gDecoderStarts - before, 0);
  EXPECT_EQ(dicom::DecodingProcessId(), 0);
}

// Twelve frames, every even one damaged, played from the Play command in one cell (the run's
// movie drawing into the window meets the first damaged frame) and in a grid of 3 x 3 (whose
// cells found damaged frames before the run): the run goes on through every frame for three
// turns, the damaged ones shown in its cell as a failed cell shows them and the sound ones
// without, and each damaged frame is decoded once, its process's end the only one it causes.
TEST_F(DamagedFrames, AFileOfSoundAndDamagedFramesPlaysShowingTheDamagedOnes) {
  constexpr int kFrames = 12;
  const std::string path = WriteAlternating(kFrames);
  for (const int32_t layout : {cmd::Layout1x1, cmd::Layout3x3}) {
    SCOPED_TRACE(layout == cmd::Layout1x1 ? "1 x 1" : "3 x 3");
    zut_BrowserWindowList::DeleteAll();
    alerts_.clear();
    zut_BrowserWin* win = OpenFile(path);
    ASSERT_NE(win, nullptr);
    zut_FrameGrid* grid = win->GetFrameGrid();
    ASSERT_NE(grid, nullptr);
    grid->SetCineClock(&clock_);
    win->Show();
    win->ActivateWindow();
    win->ResizeContent(1000, 700);
    ASSERT_EQ(win->ObeyCommand(layout), 0);
    windowscreentest::RenderGrid(*grid);
    dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->GetFrameCount(), kFrames);
    const int startsBefore = gDecoderStarts;

    ASSERT_TRUE(win->CanPlayCineNow());
    EXPECT_EQ(win->ObeyCommand(cmd::Play), 0);
    ASSERT_TRUE(grid->IsCineRunning());
    std::vector<int> shown(kFrames + 1, 0), shownDamaged(kFrames + 1, 0);
    int32_t last = 0;
    for (int ms = 0; ms < 3 * kFrames * kFrameMs && grid->IsCineRunning(); ++ms) {
      clock_.AdvanceMilliseconds(1);
      grid->ServeCine();
      const int32_t frame = sequence->GetCurrentFrame();
      if (frame == last) continue;
      last = frame;
      ++shown[frame];
      if (ShowsFailurePicture(*grid, grid->GetFrameDoc()->GetActiveItem())) ++shownDamaged[frame];
    }
    EXPECT_TRUE(grid->IsCineRunning());
    EXPECT_TRUE(win->IsPlaying());
    for (int k = 1; k <= kFrames; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      EXPECT_GE(shown[k], 2);
      EXPECT_EQ(shownDamaged[k], k % 2 == 0 ? shown[k] : 0);
      EXPECT_EQ(sequence->GetFrameInfo(k)->damage != 0, k % 2 == 0);
    }
    // A process for each damaged frame's decode, and at most one more for the sound frames'.
    EXPECT_LE(gDecoderStarts - startsBefore, kFrames / 2 + 1);
    EXPECT_TRUE(win->HandleKeyPress(kit_key::Cancel, 0));
    EXPECT_FALSE(grid->IsCineRunning());
    EXPECT_TRUE(alerts_.empty());
  }
}

// Thirty frames, every even one damaged, in a grid of 3 x 3, stepped through frame by frame to
// the end and back as a person holds the arrow keys: each damaged frame is decoded once, however
// often its cell is drawn again; Revert asks for the frames anew, and the damaged frames in view
// are decoded again, once.
TEST_F(DamagedFrames, SteppingDecodesEachDamagedFrameOnceUntilRevertAsksAgain) {
  constexpr int kFrames = 30;
  const std::string path = WriteAlternating(kFrames);
  zut_BrowserWin* win = OpenFile(path);
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  win->Show();
  win->ActivateWindow();
  win->ResizeContent(1000, 700);
  ASSERT_EQ(win->ObeyCommand(cmd::Layout3x3), 0);
  const int before = gDecoderStarts;
  windowscreentest::RenderGrid(*grid);
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  for (int step = 0; step < 2 * (kFrames - 1); ++step) {
    EXPECT_EQ(win->ObeyCommand(step < kFrames - 1 ? cmd::NextFrame : cmd::PreviousFrame), 0);
    windowscreentest::RenderGrid(*grid);
  }
  EXPECT_EQ(sequence->GetCurrentFrame(), 1);
  int damaged = 0;
  for (int k = 1; k <= kFrames; ++k) damaged += sequence->GetFrameInfo(k)->damage != 0 ? 1 : 0;
  EXPECT_EQ(damaged, kFrames / 2);
  const int stepping = gDecoderStarts - before;
  EXPECT_GE(stepping, 1);
  EXPECT_LE(stepping, kFrames / 2 + 1);

  // Revert of the whole sequence: the damaged frames in view are decoded again (and found
  // damaged again), none more than once.
  EXPECT_EQ(win->ObeyCommand(cmd::Revert), 0);
  windowscreentest::RenderGrid(*grid);
  int foundAgain = 0;
  for (int k = 1; k <= kFrames; ++k) {
    if (sequence->GetFrameInfo(k)->damage == 0) continue;
    EXPECT_EQ(k % 2, 0) << k;
    ++foundAgain;
  }
  EXPECT_GE(foundAgain, 1);
  // Each decode that ends a process needs a new one, the first perhaps not (one may still run).
  const int again = gDecoderStarts - before - stepping;
  EXPECT_GE(again, foundAgain - 1);
  EXPECT_LE(again, foundAgain + 1);
  EXPECT_TRUE(alerts_.empty());
}

}  // namespace
