// What a small file that holds huge frames, or a great many frames, may cost a window: a frame
// whose pixels would not fit the memory budget is never decoded and says so in its cell, and
// the records kept for each frame stay within a bound the file's own size sets.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Open.h"
#include "app/zut_OpenDialog.h"
#include "app/zut_Strings.h"
#include "components/DicomDecompressor.h"
#include "dicom_model/dk_Budgets.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_BaseGridDoc.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_GridInfoItem.h"
#include "kit/CP_Types.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/huge_frames.h"
#include "tests/support/padded_deflate.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

class HugeFramesTest : public testing::Test {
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
      told_.push_back(content);
      return int16_t{0};
    });
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    SetImageMemoryBudgetForTesting(0);
    gInterfaceLanguage = 0;
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }
  zut_BrowserWin* OpenFile(const std::string& path) {
    const dk_FileSpec spec(path, false);
    OpenDocument(&spec, kOpenAsFile);
    EXPECT_EQ(zut_BrowserWin::OpenWindows().size(), 1u);
    if (zut_BrowserWin::OpenWindows().empty()) return nullptr;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    win->ResizeContent(1000, 700);
    return win;
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  std::vector<int32_t> alerts_;
  std::vector<AlertContent> told_;
};

// Frames of 2048 x 2048 16-bit samples (8 MB each, 12 MB with the windowed copy shown) in a
// file of a few hundred kilobytes, under a memory budget of 4 MB: no frame is decoded, each
// cell says why in words, and no alert interrupts. The same file under the machine's budget
// shows its frames.
TEST_F(HugeFramesTest, AFrameLargerThanTheMemoryBudgetSaysSoInItsCellAndIsNotDecoded) {
  const std::string path = dir_.file("huge.dcm");
  ASSERT_EQ("", testdata::WriteFlatRleFrames(path, 2048, 2048, 3, 1000));
  ASSERT_LT(std::filesystem::file_size(path), uint64_t{1} << 20);
  SetImageMemoryBudgetForTesting(int64_t{4} << 20);
  const uint64_t decodedBefore = dicom::DecodedFrameCount();
  zut_BrowserWin* win = OpenFile(path);
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  windowscreentest::RenderGrid(*grid);
  zut_FrameGridDoc* doc = grid->GetFrameDoc();
  ASSERT_EQ(doc->GetItemCount(), 3);
  for (int32_t item = 1; item <= 3; ++item) {
    SCOPED_TRACE(item);
    const zut_GridInfoItem* r = doc->GetItemRecord(item);
    ASSERT_NE(r, nullptr);
    if (r->redrawState != kGridItemUpToDate) continue;  // not in sight
    EXPECT_EQ(r->status, kGridItemFailed);
    EXPECT_EQ(r->failure, kFrameTooLargeErr);
    const std::vector<std::string> told = GridFailureText(r->failure);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0],
              "This frame is larger than the \xE2\x80\x9CMemory for images\xE2\x80\x9D set in the "
              "preferences allows.");
  }
  EXPECT_EQ(doc->GetItemRecord(1)->failure, kFrameTooLargeErr);
  EXPECT_EQ(dicom::DecodedFrameCount(), decodedBefore) << "a frame was decoded";
  EXPECT_LE(ImageMemoryInUse(), ImageMemoryBudget());
  EXPECT_TRUE(alerts_.empty());
  zut_BrowserWindowList::DeleteAll();

  SetImageMemoryBudgetForTesting(0);
  win = OpenFile(path);
  ASSERT_NE(win, nullptr);
  windowscreentest::RenderGrid(*win->GetFrameGrid());
  const zut_GridInfoItem* shown = win->GetFrameGrid()->GetFrameDoc()->GetItemRecord(1);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->status, kGridItemGood);
  EXPECT_GT(dicom::DecodedFrameCount(), decodedBefore);
}

// 100,000 real one-bit frames of 3 x 5 pixels in a file of 190 kB: the window keeps records for
// each frame, which count in the memory budget, and all that it takes to open and show the file
// stays within a bound its size sets.
TEST_F(HugeFramesTest, AGreatManySmallFramesKeepRecordsWithinABoundTheFilesSizeSets) {
  constexpr uint32_t kFrames = 100000;
  // A budget that keeps records for all of them, whatever the machine's memory.
  SetImageMemoryBudgetForTesting(int64_t{kFrames} * kFrameBookkeepingBytes *
                                 kFrameBookkeepingShare);
  ASSERT_GE(MostFramesOfOneFile(), kFrames);
  const std::string path = dir_.file("ones.dcm");
  ASSERT_EQ("", testdata::WriteOneBitFrames(path, 3, 5, kFrames));
  const auto fileBytes = static_cast<int64_t>(std::filesystem::file_size(path));
  const int64_t countedBefore = ImageMemoryInUse();
  int64_t counted = 0;
  zut_BrowserWin* win = nullptr;
  const int64_t grown = testdata::PeakHeapGrowth([&] {
    win = OpenFile(path);
    if (win == nullptr) return;
    windowscreentest::RenderGrid(*win->GetFrameGrid());
    counted = ImageMemoryInUse() - countedBefore;
  });
  ASSERT_NE(win, nullptr);
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  EXPECT_EQ(sequence->GetFrameCount(), static_cast<int32_t>(kFrames));
  EXPECT_EQ(win->GetFrameGrid()->GetFrameDoc()->GetItemRecord(1)->status, kGridItemGood);
  // Every frame's record in the object model counts in the memory budget, and the grid's.
  EXPECT_GE(counted, int64_t{kFrames} * static_cast<int64_t>(sizeof(dk_FrameInfo)));
  // A window of one frame takes some 40 MB (its pictures, the caches' buffers); the frames'
  // records no more than 256 bytes for each byte of the file (the file holds 1.9 bytes a frame).
  EXPECT_LE(grown, (int64_t{48} << 20) + 256 * fileBytes);
  EXPECT_TRUE(alerts_.empty());
}

// A million real one-bit frames of 3 x 5 pixels (a file of 1.9 MB) whose records alone would
// take more of the memory budget than one file may: the window shows the first frames it keeps
// records for, tells the user so in the interface's language, and all that opening and showing
// the file takes stays within the budget.
TEST_F(HugeFramesTest, AMillionFramesShowTheFirstOnesTheBudgetKeepsRecordsForAndSaySo) {
  constexpr uint32_t kFrames = 1000000;
  const std::string path = dir_.file("million.dcm");
  ASSERT_EQ("", testdata::WriteOneBitFrames(path, 3, 5, kFrames));
  SetImageMemoryBudgetForTesting(int64_t{64} << 20);
  const uint32_t kept = MostFramesOfOneFile();
  ASSERT_LT(kept, kFrames);
  ASSERT_GT(kept, 1u);
  const std::string keptText = std::to_string(kept);
  const struct {
    int16_t language;
    std::string message;
    const char* limitName;
  } cases[] = {
      {0,
       "Only the first " + keptText +
           " of the 1000000 frames of \xE2\x80\x9Cmillion.dcm\xE2\x80\x9D are shown.",
       "\xE2\x80\x9CMemory for images\xE2\x80\x9D"},
      {1,
       "Seules les " + keptText +
           " premi\xC3\xA8res images sur les 1000000 de "
           "\xC2\xAB\xC2\xA0million.dcm\xC2\xA0\xC2\xBB sont "
           "affich\xC3\xA9"
           "es.",
       "\xC2\xAB\xC2\xA0M\xC3\xA9moire pour les images\xC2\xA0\xC2\xBB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    gInterfaceLanguage = c.language;
    told_.clear();
    const int64_t countedBefore = ImageMemoryInUse();
    int64_t counted = 0;
    zut_BrowserWin* win = nullptr;
    const int64_t grown = testdata::PeakHeapGrowth([&] {
      win = OpenFile(path);
      if (win == nullptr) return;
      windowscreentest::RenderGrid(*win->GetFrameGrid());
      counted = ImageMemoryInUse() - countedBefore;
    });
    ASSERT_NE(win, nullptr);
    EXPECT_LE(grown, ImageMemoryBudget());
    EXPECT_LE(ImageMemoryInUse(), ImageMemoryBudget());
    EXPECT_GE(counted, int64_t{kept} * static_cast<int64_t>(sizeof(dk_FrameInfo)));
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0].number, kAlertFramesLeftOut);
    EXPECT_EQ(told_[0].message, c.message);
    EXPECT_NE(told_[0].explanation.find(c.limitName), std::string::npos) << told_[0].explanation;
    dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->GetFrameCount(), static_cast<int32_t>(kept));
    zut_FrameGridDoc* doc = win->GetFrameGrid()->GetFrameDoc();
    EXPECT_EQ(doc->GetItemRecord(1)->status, kGridItemGood);
    // The last frame kept is one of the file's own, shown as the others. (End only scrolls a
    // grid of several frames; Ctrl+Right makes the last frame the current one.)
    (void)win->HandleKeyPress(kit_key::Right, kit_mod::Ctrl);
    windowscreentest::RenderGrid(*win->GetFrameGrid());
    EXPECT_EQ(sequence->GetCurrentFrame(), static_cast<int32_t>(kept));
    EXPECT_EQ(doc->GetItemRecord(static_cast<int32_t>(kept))->status, kGridItemGood);
    // Told once: reading on does not tell again.
    win->TellFramesLeftOut();
    EXPECT_EQ(told_.size(), 1u);
    zut_BrowserWindowList::DeleteAll();
  }
}

}  // namespace
