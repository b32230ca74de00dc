// What the browser window shows of a file's pixels, read back from the panes as the user sees
// them: a disc in a file whose pixels are twice as tall as wide is round in its grid cell, in
// its thumbnail and in the localizer; a frame whose every value is the same shows the grey DCMTK
// shows for it, in both polarities, in the grid and in the strip; while a folder is read in
// slices, the strip shows after every build of the list the sequences that build holds.

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_Sequence.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_GridBaseView.h"
#include "documents/zut_GridInfoItem.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_IndexGridDoc.h"
#include "documents/zut_LocalizerViewer.h"
#include "imaging/zut_ImageBuffer.h"
#include "kit/CP_PaintState.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.39";

class BrowserPixelsTest : public testing::Test {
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
    zut_AppServices::Reset();
    DisposePrefs();
  }
  zut_BrowserWin* OpenFolder() {
    const dk_FileSpec spec(dir_.path(), true);
    OpenDocument(&spec, kOpenFolder);
    if (windows_->Count() != 1) return nullptr;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    win->Show();
    return win;
  }
  // The sequence of the window whose first frame comes from the file at `path`.
  static dk_SequenceBase* SequenceOf(DOController& c, const std::string& path) {
    for (dk_SequenceBase* s = c.GetFirstSequence(); s != nullptr;
         s = c.GetSequenceAtRow(c.GetRowOfSequence(s) + 1)) {
      dk_FileSpec file;
      dk_ImageFile* first = s->GetFrameCount() > 0 ? s->GetFrameElement(1) : nullptr;
      dk_ImageSource* source = first != nullptr ? first->GetImageSource() : nullptr;
      if (source != nullptr && source->GetFileSpec(file) == media::noErr && file.Path() == path)
        return s;
      if (s == c.GetLastSequence()) break;
    }
    return nullptr;
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  std::vector<int32_t> alerts_;
};

// The pane as it is on the screen.
QImage Shown(CP_Pane* pane) {
  return pane->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Renders what a grid's view shows and answers its picture on the screen.
QImage ShownGrid(zut_BaseGridControl& grid) {
  zut_GridBaseView* view = grid.GetView();
  view->Refresh();
  view->SetSliceLimits(10000, 10000);
  for (int pass = 0;
       pass < 50 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0); ++pass)
    view->DoBackgroundWork();
  view->Refresh();
  return Shown(view);
}

struct Extent {
  int width = 0, height = 0, pixels = 0;
};

// The width and height of the largest patch of bright grey pixels (side neighbours joined):
// the disc, beside texts that are smaller and lines that are coloured.
Extent LargestBrightPatch(const QImage& image) {
  auto bright = [&](int x, int y) {
    const QRgb p = image.pixel(x, y);
    const int r = qRed(p), g = qGreen(p), b = qBlue(p);
    return std::abs(r - g) < 24 && std::abs(g - b) < 24 && r + g + b > 3 * 128;
  };
  std::vector<char> seen(static_cast<size_t>(image.width()) * image.height(), 0);
  Extent best;
  for (int y0 = 0; y0 < image.height(); ++y0) {
    for (int x0 = 0; x0 < image.width(); ++x0) {
      if (seen[static_cast<size_t>(y0) * image.width() + x0] || !bright(x0, y0)) continue;
      int left = x0, right = x0, top = y0, bottom = y0, count = 0;
      std::vector<std::pair<int, int>> stack{{x0, y0}};
      seen[static_cast<size_t>(y0) * image.width() + x0] = 1;
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        ++count;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        const std::pair<int, int> next[] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
        for (const auto& [nx, ny] : next) {
          if (nx < 0 || ny < 0 || nx >= image.width() || ny >= image.height()) continue;
          char& mark = seen[static_cast<size_t>(ny) * image.width() + nx];
          if (mark || !bright(nx, ny)) continue;
          mark = 1;
          stack.push_back({nx, ny});
        }
      }
      if (count > best.pixels) best = Extent{right - left + 1, bottom - top + 1, count};
    }
  }
  return best;
}

// A sagittal scout whose rows are 2 mm apart and whose columns 1 mm: 64 rows of 128 columns
// cover 128 x 128 mm, with a disc of 40 mm radius at its middle, bright on black. Rows run
// along -z from z = 64, columns along +y from y = -64.
std::string WriteTallPixelScout(const std::string& path, const std::string& frameOfReference) {
  testdata::ImageSpec scout;
  scout.rows = 64;
  scout.columns = 128;
  scout.modality = "CT";
  scout.windowCenter = 2048;
  scout.windowWidth = 4096;
  for (int r = 0; r < scout.rows; ++r) {
    for (int c = 0; c < scout.columns; ++c) {
      const double across = c + 0.5 - 64, down = 2 * (r + 0.5) - 64;
      scout.samples.push_back(across * across + down * down <= 40 * 40 ? 4000 : 0);
    }
  }
  scout.extra = {{{0x0008, 0x0008}, "ORIGINAL\\PRIMARY\\LOCALIZER"},
                 {{0x0020, 0x000D}, kStudy},
                 {{0x0020, 0x000E}, std::string(kStudy) + ".1"},
                 {{0x0020, 0x0011}, "1"},
                 {{0x0020, 0x0052}, frameOfReference},
                 {{0x0020, 0x0037}, "0\\1\\0\\0\\0\\-1"},
                 {{0x0020, 0x0032}, "0\\-64\\64"},
                 {{0x0028, 0x0030}, "2\\1"}};
  return testdata::WriteDicom(path, scout);
}

// Non-square pixels are corrected once on each road to the screen: the disc is as wide as it
// is tall (within a pixel) in the grid cell, in the strip's thumbnail and in the localizer.
TEST_F(BrowserPixelsTest, ADiscOfTallPixelsIsRoundInTheCellTheThumbnailAndTheLocalizer) {
  const std::string frameOfReference = std::string(kStudy) + ".77";
  const std::string scoutPath = dir_.file("scout");
  ASSERT_EQ("", WriteTallPixelScout(scoutPath, frameOfReference));
  // Black axial slices above the disc, whose lines cross the scout clear of it.
  int instance = 1;
  for (const char* z : {"52", "56", "60"}) {
    testdata::ImageSpec spec;
    spec.modality = "CT";
    spec.windowCenter = 2048;
    spec.windowWidth = 4096;
    spec.samples.assign(64, 0);
    spec.extra = {{{0x0008, 0x0008}, "ORIGINAL\\PRIMARY\\AXIAL"},
                  {{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, std::string(kStudy) + ".2"},
                  {{0x0020, 0x0011}, "2"},
                  {{0x0020, 0x0013}, std::to_string(instance++)},
                  {{0x0020, 0x0052}, frameOfReference},
                  {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
                  {{0x0020, 0x0032}, std::string("-64\\-64\\") + z},
                  {{0x0028, 0x0030}, "16\\16"}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file(std::string("ax") + z), spec));
  }
  zut_BrowserWin* win = OpenFolder();
  ASSERT_NE(win, nullptr);
  EXPECT_TRUE(alerts_.empty());
  DOController& c = win->GetController();
  dk_SequenceBase* scout = SequenceOf(c, scoutPath);
  ASSERT_NE(scout, nullptr);
  dk_SequenceBase* axial = SequenceOf(c, dir_.file("ax52"));
  ASSERT_NE(axial, nullptr);

  auto expectRound = [](const char* road, const QImage& shown, int atLeast) {
    SCOPED_TRACE(road);
    const Extent disc = LargestBrightPatch(shown);
    if (std::getenv("OSTREL_PIXELS_DUMP") != nullptr)
      shown.save(QString::fromStdString(std::string("/tmp/pixels-") + road + ".png"));
    EXPECT_GE(disc.width, atLeast);
    EXPECT_LE(std::abs(disc.width - disc.height), 1) << disc.width << " x " << disc.height;
  };

  // The scout in the grid, and in the strip beside the axial slices' black thumbnail.
  c.SelectSequence(scout);
  ASSERT_EQ(c.GetCurrentSequence(), scout);
  expectRound("cell", ShownGrid(*win->GetFrameGrid()), 40);
  ASSERT_NE(win->GetIndexStrip(), nullptr);
  ASSERT_GE(win->GetIndexStrip()->GetIndexDoc()->GetItemCount(), 2);
  expectRound("thumbnail", ShownGrid(*win->GetIndexStrip()), 20);

  // The axial slices shown, the scout is their localizer.
  c.SelectSequence(axial);
  ASSERT_EQ(c.GetCurrentSequence(), axial);
  ASSERT_NE(win->GetLocalizerList(), nullptr);
  zut_LocalizerViewer* localizer = win->GetLocalizerViewer();
  ASSERT_NE(localizer, nullptr);
  localizer->RefreshViews();
  expectRound("localizer", Shown(localizer->GetView()), 20);
}

// A frame whose stored values are all one value, without a window of its own.
std::string WriteOneValue(const std::string& path, const std::string& photometric, int series) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 16;
  spec.modality = "OT";
  spec.photometric = photometric;
  spec.samples.assign(16 * 16, 500);
  spec.extra = {{{0x0020, 0x000D}, kStudy},
                {{0x0020, 0x000E}, std::string(kStudy) + "." + std::to_string(series)},
                {{0x0020, 0x0011}, std::to_string(series)}};
  return testdata::WriteDicom(path, spec);
}

// The grey DCMTK shows for the file's first pixel with its minimum-maximum window.
int DcmtkGrey(const testdata::TempDir& dir, const std::string& path) {
  const std::string pgm = dir.file("dcmtk.pgm");
  std::string log;
  const std::string failed = testdata::RunProgram({"dcm2pnm", "+Wm", path, pgm}, log);
  EXPECT_EQ("", failed) << log;
  const QImage theirs(QString::fromStdString(pgm));
  EXPECT_FALSE(theirs.isNull());
  return theirs.isNull() ? -1 : qGray(theirs.pixel(0, 0));
}

// A frame of one value, MONOCHROME1 and MONOCHROME2, looks in its grid cell and in its
// thumbnail as DCMTK renders it: black or white by its polarity, never a window 0 wide.
// The strip's pixel at the middle of a thumbnail's picture, in port coordinates; false when the
// item has no cell on screen.
bool ThumbnailCentre(zut_IndexGrid* strip, int32_t item, int* x, int* y) {
  CP_Frame thumb;
  if (!strip->GetView()->ItemCellRectInPort(item, &thumb)) return false;
  media::Rect picture;
  strip->GetIndexDoc()->GetItemImageArea(
      media::Rect{0, 0, static_cast<int16_t>(thumb.height), static_cast<int16_t>(thumb.width)},
      &picture);
  *x = thumb.left + (picture.left + picture.right) / 2;
  *y = thumb.top + (picture.top + picture.bottom) / 2;
  return true;
}

TEST_F(BrowserPixelsTest, AOneValueFrameLooksInTheCellAndTheThumbnailAsDcmtkShowsIt) {
  const std::map<std::string, int> files = {{"MONOCHROME1", 1}, {"MONOCHROME2", 2}};
  testdata::TempDir oracleDir;
  std::map<std::string, int> dcmtk;
  for (const auto& [photometric, series] : files) {
    ASSERT_EQ("", WriteOneValue(dir_.file(photometric), photometric, series));
    dcmtk[photometric] = DcmtkGrey(oracleDir, dir_.file(photometric));
  }
  // The two polarities differ, so that a frame shown in the other one fails.
  ASSERT_GE(std::abs(dcmtk["MONOCHROME1"] - dcmtk["MONOCHROME2"]), 200);

  zut_BrowserWin* win = OpenFolder();
  ASSERT_NE(win, nullptr);
  EXPECT_TRUE(alerts_.empty());
  DOController& c = win->GetController();
  for (const auto& [photometric, series] : files) {
    SCOPED_TRACE(photometric);
    dk_SequenceBase* s = SequenceOf(c, dir_.file(photometric));
    ASSERT_NE(s, nullptr);
    c.SelectSequence(s);
    ASSERT_EQ(c.GetCurrentSequence(), s);

    // The middle of the frame's cell lies in the middle of the frame.
    zut_FrameGrid* grid = win->GetFrameGrid();
    const QImage cellShown = ShownGrid(*grid);
    CP_Frame cell;
    ASSERT_TRUE(grid->GetView()->ItemCellRectInPort(grid->GetFrameDoc()->GetCurrentFrame(), &cell));
    EXPECT_NEAR(qGray(cellShown.pixel(cell.left + cell.width / 2, cell.top + cell.height / 2)),
                dcmtk[photometric], 1);

    // The sequence's thumbnail: the middle of its picture.
    zut_IndexGrid* strip = win->GetIndexStrip();
    ASSERT_NE(strip, nullptr);
    const QImage stripShown = ShownGrid(*strip);
    zut_IndexGridDoc* index = strip->GetIndexDoc();
    int32_t item = 0;
    for (int32_t i = 1; i <= index->GetItemCount(); ++i) {
      dk_FileSpec file;
      dk_ImageSource* source = index->GetItemImageSource(i);
      if (source != nullptr && source->GetFileSpec(file) == media::noErr &&
          file.Path() == dir_.file(photometric))
        item = i;
    }
    ASSERT_NE(item, 0);
    int x = 0, y = 0;
    ASSERT_TRUE(ThumbnailCentre(strip, item, &x, &y));
    EXPECT_NEAR(qGray(stripShown.pixel(x, y)), dcmtk[photometric], 1);
  }
}

// The same MR frame stored native, as JPEG-LS and as High-Throughput JPEG 2000, each a series of
// its own under one fixed window: the grid cell and the thumbnail of each compressed series show
// the very pixels of the native one.
TEST_F(BrowserPixelsTest, JpegLsAndHtj2kSeriesLookAsTheirNativeTwin) {
  const struct {
    const char* name;
    std::optional<testdata::Syntax> syntax;
  } files[] = {{"native", std::nullopt},
               {"jpegls", testdata::Syntax::JpegLs},
               {"htj2k", testdata::Syntax::Htj2kLossless}};
  int series = 0;
  for (const auto& f : files) {
    testdata::ImageSpec spec;
    spec.rows = 96;
    spec.columns = 80;
    spec.modality = "MR";
    spec.windowCenter = 2048;
    spec.windowWidth = 4096;
    ++series;
    spec.extra = {{{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, std::string(kStudy) + ".7" + std::to_string(series)},
                  {{0x0008, 0x0018}, std::string(kStudy) + ".8" + std::to_string(series)},
                  {{0x0020, 0x0011}, std::to_string(series)},
                  {{0x0010, 0x0010}, "Twin^Codecs"}};
    const std::string path = dir_.file(f.name);
    if (!f.syntax) {
      ASSERT_EQ(testdata::WriteDicom(path, spec), "");
      continue;
    }
    const std::string plain = dir_.file(std::string(f.name) + ".plain");
    ASSERT_EQ(testdata::WriteDicom(plain, spec), "");
    ASSERT_EQ(testdata::ConvertTransferSyntax(plain, path, *f.syntax), "");
    std::filesystem::remove(plain);
  }
  zut_BrowserWin* win = OpenFolder();
  ASSERT_NE(win, nullptr);
  EXPECT_TRUE(alerts_.empty());
  DOController& c = win->GetController();
  QImage nativeCell, nativeThumb;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    dk_SequenceBase* s = SequenceOf(c, dir_.file(f.name));
    ASSERT_NE(s, nullptr);
    c.SelectSequence(s);
    zut_FrameGrid* grid = win->GetFrameGrid();
    const QImage shown = ShownGrid(*grid);
    const int32_t frame = grid->GetFrameDoc()->GetCurrentFrame();
    const zut_GridInfoItem* record = grid->GetFrameDoc()->GetItemRecord(frame);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->status, kGridItemFailed) << record->failure;
    CP_Frame cell;
    ASSERT_TRUE(grid->GetView()->ItemCellRectInPort(frame, &cell));
    // The frame's middle half, away from the annotations at the cell's edges.
    const QImage middle = shown.copy(cell.left + cell.width / 4, cell.top + cell.height / 4,
                                     cell.width / 2, cell.height / 2);
    zut_IndexGrid* strip = win->GetIndexStrip();
    ASSERT_NE(strip, nullptr);
    const QImage stripShown = ShownGrid(*strip);
    zut_IndexGridDoc* index = strip->GetIndexDoc();
    int32_t item = 0;
    for (int32_t i = 1; i <= index->GetItemCount(); ++i) {
      dk_FileSpec file;
      dk_ImageSource* source = index->GetItemImageSource(i);
      if (source != nullptr && source->GetFileSpec(file) == media::noErr &&
          file.Path() == dir_.file(f.name))
        item = i;
    }
    ASSERT_NE(item, 0);
    int x = 0, y = 0;
    ASSERT_TRUE(ThumbnailCentre(strip, item, &x, &y));
    const QImage thumb = stripShown.copy(x - 8, y - 8, 16, 16);
    if (!f.syntax) {
      nativeCell = middle;
      nativeThumb = thumb;
      // A picture with something in it: the ramp's greys.
      std::set<QRgb> greys;
      for (int py = 0; py < middle.height(); ++py)
        for (int px = 0; px < middle.width(); ++px) greys.insert(middle.pixel(px, py));
      EXPECT_GT(greys.size(), 20u);
      continue;
    }
    EXPECT_TRUE(middle == nativeCell);
    EXPECT_TRUE(thumb == nativeThumb);
  }
}

// One grey per series: a CT slice of a single stored value under a fixed window, so that a
// thumbnail tells by its grey which series it shows.
constexpr int kGreySeriesValue[] = {400, 1400, 2400, 3400};

std::string WriteGreySlice(const std::string& path, int series, int instance) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 16;
  spec.modality = "CT";
  spec.windowCenter = 2048;
  spec.windowWidth = 4096;
  spec.samples.assign(16 * 16, kGreySeriesValue[series - 1]);
  spec.extra = {{{0x0020, 0x000D}, kStudy},
                {{0x0020, 0x000E}, std::string(kStudy) + ".5" + std::to_string(series)},
                {{0x0020, 0x0011}, std::to_string(series)},
                {{0x0020, 0x0013}, std::to_string(instance)}};
  return testdata::WriteDicom(path, spec);
}

// The grey the window gives a series' value.
int GreyOfSeries(int series) {
  const double v = kGreySeriesValue[series - 1];
  return static_cast<int>(((v - 2047.5) / 4095.0 + 0.5) * 255.0 + 0.5);
}

// The series of the file `path` names ("g<series>-<instance>"); 0 for another name.
int SeriesOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  return name.size() > 2 && name[0] == 'g' ? name[1] - '0' : 0;
}

// The strip against the list: its element is the current sequence's scope, it has an item for
// each of that scope's sequences, each thumbnail is the grey of its own sequence's series, and
// it keeps no picture of a sequence it no longer shows. Answers the thumbnails checked.
int ExpectStripShowsTheList(zut_BrowserWin& win) {
  DOController& c = win.GetController();
  dk_SequenceBase* current = c.GetCurrentSequence();
  EXPECT_NE(current, nullptr);
  if (current == nullptr) return 0;
  auto* scope = dynamic_cast<dk_SequenceParent*>(current->GetLocaliserScope());
  zut_IndexGrid* strip = win.GetIndexStrip();
  EXPECT_NE(strip, nullptr);
  if (scope == nullptr || strip == nullptr) return 0;
  zut_IndexGridDoc* index = strip->GetIndexDoc();
  EXPECT_EQ(index->GetParent(), scope);
  const QImage shown = ShownGrid(*strip);
  EXPECT_EQ(index->GetCachedItemCount(), scope->GetSequenceCount());
  int checked = 0;
  for (int32_t i = 1; i <= scope->GetSequenceCount(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    auto* sequence = dynamic_cast<dk_SequenceBase*>(scope->GetSequence(i));
    dk_ImageFile* first = sequence != nullptr && sequence->GetFrameCount() > 0
                              ? sequence->GetFrameElement(1)
                              : nullptr;
    dk_FileSpec file;
    const bool hasFile = first != nullptr && first->GetImageSource() != nullptr &&
                         first->GetImageSource()->GetFileSpec(file) == media::noErr;
    EXPECT_TRUE(hasFile) << "a sequence without a file";
    const int series = hasFile ? SeriesOfPath(file.Path()) : 0;
    EXPECT_GE(series, 1);
    if (series < 1) continue;
    int x = 0, y = 0;
    if (!ThumbnailCentre(strip, i, &x, &y)) continue;
    if (x < 0 || y < 0 || x >= shown.width() || y >= shown.height()) continue;
    EXPECT_NEAR(qGray(shown.pixel(x, y)), GreyOfSeries(series), 12) << "series " << series;
    ++checked;
  }
  // The pictures kept are those of the items shown.
  zut_ImageBuffer* pictures = index->GetItemCache();
  EXPECT_NE(pictures, nullptr);
  if (pictures == nullptr) return checked;
  for (const FrameCacheEntry* e : pictures->Entries()) {
    bool shownItem = false;
    for (int32_t i = 1; i <= index->GetCachedItemCount() && !shownItem; ++i) {
      int32_t frameKey = 0, ownerKey = 0;
      index->GetItemPictureKeys(i, &frameKey, &ownerKey);
      shownItem = frameKey == e->frameKey && ownerKey == e->ownerKey;
    }
    EXPECT_TRUE(shownItem) << "a picture kept of frame " << e->frameKey << " of source "
                           << e->ownerKey;
  }
  return checked;
}

// Puts back how a folder is read when the test ends.
class ReadPacingScope {
 public:
  ReadPacingScope(std::chrono::milliseconds firstRead, const zut_BrowserWin::ReadPacing& pacing)
      : firstRead_(zut_BrowserWin::SetFirstReadBudget(firstRead)),
        pacing_(zut_BrowserWin::SetReadPacing(pacing)) {}
  ~ReadPacingScope() {
    zut_BrowserWin::SetFirstReadBudget(firstRead_);
    zut_BrowserWin::SetReadPacing(pacing_);
  }
  ReadPacingScope(const ReadPacingScope&) = delete;
  ReadPacingScope& operator=(const ReadPacingScope&) = delete;

 private:
  std::chrono::milliseconds firstRead_;
  zut_BrowserWin::ReadPacing pacing_;
};

// Lets the grid's drawn picture reach the screen: the reading waits for it.
void LetTheGridPaint(zut_BrowserWin& win) {
  zut_FrameGrid* grid = win.GetFrameGrid();
  (void)ShownGrid(*grid);
  QElapsedTimer clock;
  clock.start();
  while (CP_IsShowPending(*grid->GetView()) && clock.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A folder read a file at a time, the list built again after each: the strip follows every
// build. Four series of two slices; every build holds the series read so far.
TEST_F(BrowserPixelsTest, AFolderReadInSlicesShowsEachBuildsOwnSequencesInTheStrip) {
  for (int series = 1; series <= 4; ++series) {
    for (int instance = 1; instance <= 2; ++instance) {
      const std::string name = "g" + std::to_string(series) + "-" + std::to_string(instance);
      ASSERT_EQ("", WriteGreySlice(dir_.file(name), series, instance));
    }
  }
  const std::chrono::milliseconds oneFile{0};
  ReadPacingScope pacing(oneFile, zut_BrowserWin::ReadPacing{oneFile, oneFile, oneFile});
  zut_BrowserWin* win = OpenFolder();
  ASSERT_NE(win, nullptr);
  ASSERT_TRUE(win->IsLoading());
  EXPECT_TRUE(alerts_.empty());
  int builds = 0;
  for (int pass = 0; pass < 200 && win->IsLoading(); ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    const int before = win->GetController().CountSequences();
    LetTheGridPaint(*win);
    win->ContinueLoad();
    if (win->GetController().CountSequences() != before) ++builds;
    EXPECT_GE(ExpectStripShowsTheList(*win), 1);
    if (HasFatalFailure()) return;
  }
  ASSERT_FALSE(win->IsLoading());
  // The list grew build by build, and ends with the four series.
  EXPECT_GE(builds, 2);
  ASSERT_EQ(win->GetController().CountSequences(), 4);
  EXPECT_EQ(win->GetIndexStrip()->GetIndexDoc()->GetCachedItemCount(), 4);
  EXPECT_GE(ExpectStripShowsTheList(*win), 2);
}

// A list made anew may put its scopes where the old list's were: the strip, which compares its
// element by address, must have let go of the old one meanwhile. Here the same study gains a
// series while no sequence is current, as a build does to a list whose new study the allocator
// placed at the old study's address.
TEST_F(BrowserPixelsTest, AScopeRefilledWhileNoSequenceIsCurrentIsShownAnewInTheStrip) {
  for (int series = 1; series <= 2; ++series)
    ASSERT_EQ("", WriteGreySlice(dir_.file("g" + std::to_string(series) + "-1"), series, 1));
  zut_BrowserWin* win = OpenFolder();
  ASSERT_NE(win, nullptr);
  DOController& c = win->GetController();
  dk_SequenceBase* first = c.GetCurrentSequence();
  ASSERT_NE(first, nullptr);
  auto* study = dynamic_cast<dk_SequenceParent*>(first->GetLocaliserScope());
  ASSERT_NE(study, nullptr);
  ASSERT_EQ(study->GetSequenceCount(), 2);
  EXPECT_GE(ExpectStripShowsTheList(*win), 2);

  c.SelectSequence(nullptr);
  const std::string added = dir_.file("g3-1");
  ASSERT_EQ("", WriteGreySlice(added, 3, 1));
  auto file = std::make_unique<dk_ImageFile>();
  ASSERT_EQ(file->OpenImageSource(kOpenDicom, dk_FileSpec(added, false)), media::noErr);
  dk_DicomBaseElem* series =
      dk_DicomBaseElem::AppendChild(study, std::unique_ptr<dk_DicomBaseElem>(new dk_Series));
  auto* sequence = static_cast<dk_Sequence*>(
      dk_DicomBaseElem::AppendChild(series, std::unique_ptr<dk_DicomBaseElem>(new dk_Sequence)));
  dk_DicomBaseElem::AppendChild(sequence, std::move(file));
  sequence->BuildFrameArray();
  (void)sequence->SetCurrentFrame(1);
  ASSERT_EQ(study->GetSequenceCount(), 3);

  c.SelectSequence(first);
  ASSERT_EQ(c.GetCurrentSequence(), first);
  EXPECT_GE(ExpectStripShowsTheList(*win), 2);
}

}  // namespace
