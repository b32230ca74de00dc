// The first pictures a folder's window shows, watched at every paint of its grid while the
// window reads the folder in its idle time: the first series' first frame from the first paint
// on, whatever order the file system lists the files in, and no cell falling back to its
// placeholder once it showed a picture while the list is built again and again.

#include <dirent.h>
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtWidgets/QWidget>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_GridBaseView.h"
#include "kit/CP_Idler.h"
#include "media/GWorld.h"
#include "tests/documents/grid_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/disc_slices.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.110";
constexpr int kSeries = 3;
constexpr int kSlices = 20;

std::string SeriesUid(int series) { return std::string(kStudy) + "." + std::to_string(series); }

// One CT slice of a series: a disc whose size tells the slice, a ramp whose slope tells the
// series.
std::string WriteSlice(const std::string& path, int series, int instance) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 64;
  spec.modality = "CT";
  spec.windowCenter = 2048;
  spec.windowWidth = 4096;
  spec.samples = testdata::DiscSliceSamples(instance + 10 * series, 64);
  spec.extra = {{{0x0010, 0x0010}, "FIRST^PICTURE"},
                {{0x0010, 0x0020}, "P110"},
                {{0x0020, 0x000D}, kStudy},
                {{0x0020, 0x000E}, SeriesUid(series)},
                {{0x0020, 0x0011}, std::to_string(series)},
                {{0x0020, 0x0013}, std::to_string(instance)},
                {{0x0008, 0x0018}, SeriesUid(series) + "." + std::to_string(instance)}};
  return testdata::WriteDicom(path, spec);
}

std::string SliceName(const std::string& prefix, int series, int instance) {
  return prefix + "se" + std::to_string(series) + "_im" + std::to_string(instance) + ".dcm";
}

// The series number of the series a file is listed under (0 when none).
int SeriesOf(dk_DicomBaseElem* e) {
  for (; e != nullptr; e = e->Parent()) {
    if (auto* series = dynamic_cast<dk_Series*>(e)) return series->seriesNumber;
  }
  return 0;
}

// The series of the first file the file system lists in `folder` (0 when none).
int FirstListedSeries(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return 0;
  int series = 0;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    const size_t at = name.find("se");
    if (name[0] == '.' || at == std::string::npos) continue;
    series = std::stoi(name.substr(at + 2));
    break;
  }
  closedir(d);
  return series;
}

// Sees every paint of a pane's widget: the widget paints, then `seen` looks at what it showed.
class PaintWatch : public QObject {
 public:
  PaintWatch(QWidget* widget, std::function<void()> seen)
      : widget_(widget), seen_(std::move(seen)) {
    widget_->installEventFilter(this);
  }
  ~PaintWatch() override { widget_->removeEventFilter(this); }
  PaintWatch(const PaintWatch&) = delete;
  PaintWatch& operator=(const PaintWatch&) = delete;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != widget_ || event->type() != QEvent::Paint || inside_) return false;
    inside_ = true;
    static_cast<QObject*>(widget_)->event(event);
    inside_ = false;
    seen_();
    return true;
  }

 private:
  QWidget* widget_;
  std::function<void()> seen_;
  bool inside_ = false;
};

class FirstPictureTest : public testing::Test {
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

  // Opens `folder` as the Open command does, in a window of 1000 x 700 (three by three cells
  // for a series of 20); null where no window with a grid came.
  zut_BrowserWin* OpenFolder(const std::string& folder) {
    const dk_FileSpec spec(folder, true);
    OpenDocument(&spec, kOpenFolder);
    if (zut_BrowserWin::OpenWindows().empty()) return nullptr;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    win->ResizeContent(1000, 700);
    zut_FrameGrid* grid = win->GetFrameGrid();
    return grid != nullptr && grid->GetView() != nullptr ? win : nullptr;
  }

  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  std::vector<int32_t> alerts_;
};

// Each idle pass of the window reads one file and builds the list again with it.
class FileByFileReading {
 public:
  FileByFileReading()
      : budget_(zut_BrowserWin::SetFirstReadBudget(std::chrono::milliseconds(0))),
        pacing_(zut_BrowserWin::SetReadPacing({std::chrono::milliseconds(0),
                                               std::chrono::milliseconds(0),
                                               std::chrono::milliseconds(0)})) {}
  ~FileByFileReading() {
    zut_BrowserWin::SetFirstReadBudget(budget_);
    zut_BrowserWin::SetReadPacing(pacing_);
  }
  FileByFileReading(const FileByFileReading&) = delete;
  FileByFileReading& operator=(const FileByFileReading&) = delete;

 private:
  std::chrono::milliseconds budget_;
  zut_BrowserWin::ReadPacing pacing_;
};

// A study of three series whose files are named in the order of their series and slices, in a
// folder the file system lists with another series' slices first (its hash order, or the newest
// first). The window opens on series 1's first slice at its first paint, the first cell shows
// that slice at every paint while the other files are read one by one (no other slice of the
// series, read earlier, ever stands in its place), and once a cell showed a picture it never
// shows its placeholder again: not when the list is built anew, not when the grid takes more
// cells as the series grows. (The files were read in the file system's order: the first picture
// was another series' slice, or a slice from the middle of the first; a build made every picture
// drawn among fewer items unusable and the cells went back to their placeholders.)
TEST_F(FirstPictureTest, AFolderListedWithOtherSeriesFirstOpensOnTheFirstSeriesFirstFrame) {
  testdata::TempDir dir;
  std::string prefix;
  for (char c = 'a'; c <= 'z' && prefix.empty(); ++c) {
    const std::string tried(1, c);
    std::vector<std::string> made;
    for (int series = 1; series <= kSeries; ++series) {
      for (int instance = 1; instance <= kSlices; ++instance) {
        made.push_back(dir.file(SliceName(tried, series, instance)));
        ASSERT_EQ("", WriteSlice(made.back(), series, instance));
      }
    }
    if (FirstListedSeries(dir.path()) != 1) {
      prefix = tried;
    } else {
      for (const std::string& f : made) std::remove(f.c_str());
    }
  }
  ASSERT_FALSE(prefix.empty()) << "no names the file system lists with series 2 or 3 first";

  const FileByFileReading oneByOne;
  zut_BrowserWin* win = OpenFolder(dir.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  zut_GridBaseView* view = grid->GetView();
  ASSERT_NE(view->GetWidget(), nullptr);

  int paints = 0;
  // Per cell: whether it showed a picture at a paint before.
  std::map<int32_t, bool> showedPicture;
  int backToPlaceholder = 0, wrongFirstCell = 0, ownPicturesChecked = 0;
  const auto look = [&] {
    zut_FrameGridDoc* doc = grid->GetFrameDoc();
    dk_SequenceBase* shown = win->GetController().GetCurrentSequence();
    if (doc == nullptr || shown == nullptr || !view->IsReady(false)) return;
    ++paints;
    const std::string when = "paint " + std::to_string(paints) + ", " +
                             std::to_string(doc->GetCachedItemCount()) + " cells";
    dk_ImageFile* first = doc->GetItemElement(1);
    if (first == nullptr || first->GetInstanceNumber() != 1 || shown->GetFrameElement(1) != first ||
        doc->GetItemImageSource(1) == nullptr || SeriesOf(first) != 1) {
      ++wrongFirstCell;
      ADD_FAILURE() << when << ": the first cell holds "
                    << (first != nullptr ? "series " + std::to_string(SeriesOf(first)) + " slice " +
                                               std::to_string(first->GetInstanceNumber())
                                         : "nothing");
    }
    media::Rect content;
    doc->GetCellContentRect(&content);
    for (int32_t item = 1; item <= doc->GetCachedItemCount(); ++item) {
      CP_Frame cell;
      if (!view->IsItemVisible(item, false) || !view->ItemCellRectInPort(item, &cell)) continue;
      const CP_Frame inside{cell.top + content.top + 3, cell.left + content.left + 3,
                            media::RectWidth(content) - 6, media::RectHeight(content) - 6};
      // A placeholder is drawn in a few colours, a slice with its texts in tens.
      const bool picture = windowscreentest::DistinctColours(view->GetPixelWorld(), inside) > 4;
      if (!picture && showedPicture[item]) {
        ++backToPlaceholder;
        ADD_FAILURE() << when << ": cell " << item << " shows its placeholder again";
      }
      showedPicture[item] = showedPicture[item] || picture;
      if (paints == 1 && item == doc->GetActiveItem())
        EXPECT_TRUE(picture) << "the current cell's picture is not in the window's first paint";
      // A picture drawn for the cell as it is now is its own frame's, pixel for pixel.
      if (!picture || !doc->IsItemPictureValid(item)) continue;
      const media::Rect bounds{0, 0, static_cast<int16_t>(media::RectHeight(content)),
                               static_cast<int16_t>(media::RectWidth(content))};
      media::GWorldPtr world = nullptr;
      ASSERT_EQ(media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), media::noErr);
      OwnedGWorld fresh(world);
      ASSERT_EQ(doc->RenderItem(item, fresh.get(), bounds), media::noErr);
      int differing = 0;
      for (int32_t v = 3; v < bounds.bottom - 3; ++v) {
        for (int32_t h = 3; h < bounds.right - 3; ++h) {
          differing += !(grid_test::PixelAt(fresh.get(), h, v) ==
                         grid_test::PixelAt(view->GetPixelWorld(), cell.left + content.left + h,
                                            cell.top + content.top + v));
        }
      }
      ++ownPicturesChecked;
      EXPECT_EQ(differing, 0) << when << ": cell " << item << " shows another picture";
    }
  };
  const PaintWatch watch(view->GetWidget(), look);

  win->Show();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  const auto workLeft = [&] {
    return win->IsLoading() || view->FirstDirtyItem() != 0 ||
           view->FindItemToRender(3, true) != 0 || win->IsPictureOnItsWay();
  };
  while (workLeft() && std::chrono::steady_clock::now() < deadline &&
         backToPlaceholder + wrongFirstCell < 5) {
    QCoreApplication::processEvents();
    CP_M_Idler::RunIdlePass();
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(win->IsLoading());
  ASSERT_NE(win->GetController().GetCurrentSequence(), nullptr);
  EXPECT_EQ(win->GetController().GetCurrentSequence()->GetFrameCount(), kSlices);
  // The reading went through many builds, each watched at its paint, with pictures in several
  // cells at once (a series of 20 lays out three by three).
  EXPECT_GE(paints, kSlices);
  EXPECT_GE(showedPicture.size(), 9u);
  EXPECT_GT(ownPicturesChecked, 0);
  EXPECT_TRUE(alerts_.empty());
}

}  // namespace

namespace {

// A folder read whole before its window shows (a series of twenty: three by three cells) has
// the cell the user looks at, the first series' first frame, drawn in the window's first
// paint; the other cells may wait for their pictures. (Every cell waited, the current one too:
// the first paint showed placeholders only.)
TEST_F(FirstPictureTest, TheCurrentCellIsDrawnInTheWindowsFirstPaint) {
  testdata::TempDir dir;
  for (int series = 1; series <= 2; ++series) {
    for (int instance = 1; instance <= kSlices; ++instance)
      ASSERT_EQ("", WriteSlice(dir.file(SliceName("", series, instance)), series, instance));
  }
  const windowtest::WholeFirstRead whole;
  zut_BrowserWin* win = OpenFolder(dir.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  zut_GridBaseView* view = grid->GetView();
  zut_FrameGridDoc* doc = grid->GetFrameDoc();
  ASSERT_TRUE(doc->IsDeferredDrawing());
  ASSERT_GE(doc->GetCachedItemCount(), 9);
  int paints = 0;
  bool currentShown = false;
  int32_t current = 0;
  const auto look = [&] {
    if (++paints != 1 || !view->IsReady(false)) return;
    current = doc->GetActiveItem();
    media::Rect content;
    doc->GetCellContentRect(&content);
    CP_Frame cell;
    if (!view->ItemCellRectInPort(current, &cell)) return;
    const CP_Frame inside{cell.top + content.top + 3, cell.left + content.left + 3,
                          media::RectWidth(content) - 6, media::RectHeight(content) - 6};
    currentShown = windowscreentest::DistinctColours(view->GetPixelWorld(), inside) > 4;
  };
  const PaintWatch watch(view->GetWidget(), look);
  win->Show();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (paints == 0 && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents();
  ASSERT_GT(paints, 0);
  ASSERT_EQ(current, 1);
  dk_ImageFile* first = doc->GetItemElement(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(SeriesOf(first), 1);
  EXPECT_EQ(first->GetInstanceNumber(), 1);
  EXPECT_TRUE(currentShown);
  EXPECT_TRUE(alerts_.empty());
}

}  // namespace

namespace {

// A long series opened and looked at, no key pressed: the window draws what is in sight and a
// bounded stretch after it into its caches, not every frame of the series. (Every frame was
// decoded and drawn into the spool at each open, hundreds of megabytes nobody asked to see.)
TEST_F(FirstPictureTest, ASeriesOpenedAndLookedAtFillsTheSpoolOnlyAFewScreensAhead) {
  constexpr int kLong = 400;
  testdata::TempDir dir;
  for (int instance = 1; instance <= kLong; ++instance)
    ASSERT_EQ("", WriteSlice(dir.file(SliceName("", 1, instance)), 1, instance));
  const windowtest::WholeFirstRead whole;
  zut_BrowserWin* win = OpenFolder(dir.path());
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  zut_GridBaseView* view = grid->GetView();
  zut_FrameGridDoc* doc = grid->GetFrameDoc();
  ASSERT_EQ(doc->GetCachedItemCount(), kLong);
  ASSERT_TRUE(doc->UsesItemCache());
  win->Show();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (
      (win->IsLoading() || view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0) &&
      std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    CP_M_Idler::RunIdlePass();
  }
  ASSERT_EQ(view->FindItemToRender(3, false), 0) << "the work ahead did not come to an end";
  int drawn = 0, lastDrawn = 0;
  for (int32_t item = 1; item <= kLong; ++item) {
    if (!doc->IsItemPictureCached(item)) continue;
    ++drawn;
    lastDrawn = item;
  }
  // The cells in sight, and a stretch after them: from the first on, without a gap.
  EXPECT_GE(drawn, 9);
  EXPECT_EQ(drawn, lastDrawn);
  EXPECT_LT(drawn, kLong) << "every frame of the series was drawn ahead";
  const int64_t spool = doc->GetItemCache()->spoolBytes() +
                        (doc->GetFrameCache() != nullptr ? doc->GetFrameCache()->spoolBytes() : 0);
  EXPECT_LE(spool, int64_t{40} << 20) << spool << " bytes in the spool";
  EXPECT_TRUE(alerts_.empty());
}

}  // namespace
