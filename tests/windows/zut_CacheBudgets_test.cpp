// Two browser windows share the program's frame cache and one spool disk budget with their own
// picture caches: under a small budget what goes first is what either window used least
// recently; a frame that went is read again from its file and shows as it did; a file that
// changed on disk since it was read is not read again.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_Budgets.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_BaseGridDoc.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_GridBaseView.h"
#include "documents/zut_GridInfoItem.h"
#include "imaging/zut_AppFrameCache.h"
#include "imaging/zut_ImageBuffer.h"
#include "kit/CP_Types.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/windows/whole_first_read.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

constexpr int kSlices = 4;
constexpr int kSide = 48;

class CacheBudgetsTest : public testing::Test {
 protected:
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    SetRunTempParentFolder(temp_.path());
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    frames_.RemoveAll();
    SetSpoolDiskBudgetForTesting(0);
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
  }

  // Slice s of a series: a ramp of its own (`series` sets the direction and level).
  std::string WriteSlice(const std::string& path, int series, int s, int32_t flat = -1) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = kSide;
    spec.modality = "CT";
    spec.windowCenter = 2048;
    spec.windowWidth = 4096;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        spec.samples.push_back(flat >= 0 ? flat : (series * 1500 + (series ? x : y) * 40 + s * 90));
    const std::string study = "1.2.826.0.1.3680043.9.7433.95." + std::to_string(series);
    spec.extra = {{{0x0020, 0x000D}, study},
                  {{0x0020, 0x000E}, study + ".1"},
                  {{0x0020, 0x0013}, std::to_string(s + 1)}};
    if (flat >= 0) spec.extra.push_back({{0x0008, 0x103E}, "rewritten on disk"});
    return testdata::WriteDicom(path, spec);
  }
  std::string SlicePath(int series, int s) {
    return dir_.file("series" + std::to_string(series) + "/ct" + std::to_string(100 + s));
  }

  // A window on the series, one frame in sight, that renders only what it shows.
  zut_BrowserWin* Open(int series) {
    std::filesystem::create_directories(dir_.file("series" + std::to_string(series)));
    for (int s = 0; s < kSlices; ++s) EXPECT_EQ("", WriteSlice(SlicePath(series, s), series, s));
    const dk_FileSpec spec(dir_.file("series" + std::to_string(series)), true);
    const std::vector<zut_BrowserWin*> before = zut_BrowserWin::OpenWindows();
    OpenDocument(&spec, kOpenFolder);
    zut_BrowserWin* win = nullptr;
    for (zut_BrowserWin* w : zut_BrowserWin::OpenWindows())
      if (std::find(before.begin(), before.end(), w) == before.end()) win = w;
    EXPECT_NE(win, nullptr);
    if (win == nullptr) return nullptr;
    win->Show();
    zut_FrameGrid* grid = win->GetFrameGrid();
    SequenceViewState* v = win->GetController().GetCurrentSequence()->GetViewState();
    v->layoutRows = v->layoutColumns = 1;
    grid->ApplyLayout(true, true);
    grid->GetFrameDoc()->SetFrameCacheTarget(&frames_);
    // What the window drew for its first paint, in its opening layout, goes: the window holds
    // only what it shows from here on, its current frame decoded again into this cache.
    if (zut_ImageBuffer* pictures = grid->GetFrameDoc()->GetItemCache()) pictures->RemoveAll();
    if (zut_ImageBuffer* frames = GetAppFrameCache()) frames->RemoveAll();
    grid->SyncActiveItem(0, false);
    grid->GetView()->SetBackgroundRendering(false);
    return win;
  }
  // The window's picture once every cell in sight is drawn.
  static QImage Shown(zut_BrowserWin* win) {
    zut_GridBaseView* view = win->GetFrameGrid()->GetView();
    view->Refresh();
    for (int pass = 0; pass < 100 && view->FirstDirtyItem() != 0; ++pass) view->DoBackgroundWork();
    view->UpdateNow();
    return view->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  static QImage Step(zut_BrowserWin* win, int32_t key) {
    (void)win->HandleKeyPress(key, 0);
    return Shown(win);
  }
  static dk_FrameInfo* Frame(zut_BrowserWin* win, int32_t n) {
    return win->GetController().GetCurrentSequence()->GetFrameInfo(n);
  }
  bool FrameCached(zut_BrowserWin* win, int32_t n) {
    int32_t frame = 0;
    uint32_t key = 0;
    win->GetController().GetCurrentSequence()->GetFrameCacheKey(n, &frame, &key);
    return frames_.FindEntry(frame, static_cast<int32_t>(key)) != nullptr;
  }

  testdata::TempDir dir_, temp_;
  zut_ImageBuffer frames_;  // the program's frame cache
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
};

TEST_F(CacheBudgetsTest, TheOtherWindowsLeastRecentlyUsedFrameGoesFirstAndIsReadAgainFromItsFile) {
  zut_BrowserWin* a = Open(0);
  zut_BrowserWin* b = Open(1);
  const QImage aFirst = Shown(a);
  const QImage bFirst = Shown(b);
  (void)Step(b, kit_key::Down);
  ASSERT_TRUE(FrameCached(a, 1));
  ASSERT_TRUE(FrameCached(b, 1));
  ASSERT_TRUE(FrameCached(b, 2));
  // No room beyond what the three frames and their pictures take.
  SetSpoolDiskBudgetForTesting(SpoolDiskInUse());

  // The third frame of the second window takes the first window's frame and picture, used
  // least recently; the second window's own frames stay.
  (void)Step(b, kit_key::Down);
  EXPECT_FALSE(FrameCached(a, 1));
  EXPECT_TRUE(FrameCached(b, 1));
  EXPECT_TRUE(FrameCached(b, 2));
  EXPECT_TRUE(FrameCached(b, 3));
  EXPECT_LE(SpoolDiskInUse(), SpoolDiskBudget());

  // Back in the first window: its next frame takes the room of the second window's least
  // recently used, and its first frame, shown again, is decoded from its file: the same picture.
  (void)Step(a, kit_key::Down);
  EXPECT_TRUE(FrameCached(a, 2));
  EXPECT_FALSE(FrameCached(b, 1));
  EXPECT_TRUE(FrameCached(b, 2));
  EXPECT_EQ(Step(a, kit_key::Up), aFirst);
  EXPECT_TRUE(FrameCached(a, 1));
  EXPECT_FALSE(FrameCached(b, 2));
  EXPECT_LE(SpoolDiskInUse(), SpoolDiskBudget());

  // The same in the second window, back to its first frame.
  (void)Step(b, kit_key::Up);
  EXPECT_EQ(Step(b, kit_key::Up), bFirst);
  ASSERT_EQ(b->GetController().GetCurrentSequence()->GetCurrentFrame(), 1);
  EXPECT_TRUE(FrameCached(b, 1));
  EXPECT_LE(SpoolDiskInUse(), SpoolDiskBudget());
}

// A frame no cache holds any more whose file was rewritten on disk is not read from the new
// bytes: the file's source refuses (its header, window and patient belong to the old file) and
// the cell says why; the other files' frames show as before.
TEST_F(CacheBudgetsTest, AFileRewrittenOnDiskAfterEvictionIsNotReadAgain) {
  zut_BrowserWin* b = Open(1);
  const QImage first = Shown(b);
  const QImage second = Step(b, kit_key::Down);
  ASSERT_TRUE(FrameCached(b, 1));
  // The first frame goes from both caches, as an eviction takes it.
  int32_t frame = 0;
  uint32_t key = 0;
  b->GetController().GetCurrentSequence()->GetFrameCacheKey(1, &frame, &key);
  ASSERT_TRUE(frames_.RemoveFrame(frame, static_cast<int32_t>(key)));
  if (zut_ImageBuffer* pictures = b->GetFrameGrid()->GetFrameDoc()->GetItemCache())
    pictures->RemoveAll();
  // Another image under the same name, written over the file.
  ASSERT_EQ("", WriteSlice(SlicePath(1, 0), 1, 0, 4095));

  const QImage after = Step(b, kit_key::Up);
  ASSERT_EQ(b->GetController().GetCurrentSequence()->GetCurrentFrame(), 1);
  dk_ImageSource* source = Frame(b, 1)->imageSource;
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(source->IsUsable());
  EXPECT_FALSE(FrameCached(b, 1));
  EXPECT_NE(after, first);
  // The cell says why.
  const zut_GridInfoItem* item = b->GetFrameGrid()->GetFrameDoc()->GetItemRecord(1);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->failure, kFileChangedOnDiskErr);
  const std::vector<std::string> told = GridFailureText(kFileChangedOnDiskErr, source);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), "The file changed on disk since it was opened. Open it again to see it.");
  // The second frame, another file, shows as before.
  EXPECT_EQ(Step(b, kit_key::Down), second);
}

}  // namespace
