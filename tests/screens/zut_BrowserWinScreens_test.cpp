// A browser window on screens of ratios 1, 1.5 and 2, read back from the screen's own pixels: a
// 512 x 512 CT in its cell at 50, 100 and 200 %, its thumbnail in the strip, the scout in the
// localizer and the frames of a cine run show as many of the frame's columns as the screen has
// pixels for (at 50 % on a screen of ratio 2 all 512, where a stretched picture shows 256); a
// pixel value and a length read the same at every ratio.
//
// Neighbouring columns of the frames never share a grey level, so that along a row of the
// screen each run of one level is one column of the frame (or one mean of several); the levels
// do not change down a column, so that any row of the screen will do.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QMouseEvent>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_Budgets.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_IndexGridDoc.h"
#include "documents/zut_LocalizerViewer.h"
#include "imaging/zut_ImageBuffer.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_Idler.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_MouseTracker.h"
#include "kit/CP_Types.h"
#include "measure/DicomMeasurement.h"
#include "measure/LineMeasurement.h"
#include "measure/TextMeasurement.h"
#include "media/MovieClock.h"
#include "media/PixMap.h"
#include "media/Resources.h"
#include "screens_support.h"
#include "tables/OstProgressLine.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/padded_deflate.h"
#include "tests/windows/whole_first_read.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ToolPanel.h"

namespace {

using screentest::Pixels;

constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.101";
constexpr int kSide = 512;
constexpr double kSpacing = 0.5;  // mm between pixels of every frame

// The stored value, and with the window below the grey level shown, of column x of axial slice
// `slice` (0 for the scout): 97 levels apart from column to column.
int Level(int slice, int x) { return (97 * x + 41 * slice) % 256; }

std::string WriteFrame(const std::string& path, int slice, const std::string& orientation,
                       const std::string& position, const std::string& series,
                       const std::string& type, int side = kSide,
                       const std::string& spacing = "0.5\\0.5") {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = static_cast<uint16_t>(side);
  spec.modality = "CT";
  // Level v shows as grey v: ((v - (c - 0.5)) / (w - 1) + 0.5) * 255 = v.
  spec.windowCenter = 128;
  spec.windowWidth = 256;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) spec.samples.push_back(Level(slice, x));
  spec.extra = {{{0x0008, 0x0008}, "ORIGINAL\\PRIMARY\\" + type},
                {{0x0020, 0x000D}, kStudy},
                {{0x0020, 0x000E}, std::string(kStudy) + "." + series},
                {{0x0020, 0x0011}, series},
                {{0x0020, 0x0013}, std::to_string(slice + 1)},
                {{0x0020, 0x0052}, std::string(kStudy) + ".9"},
                {{0x0020, 0x0037}, orientation},
                {{0x0020, 0x0032}, position},
                {{0x0028, 0x0030}, spacing}};
  return testdata::WriteDicom(path, spec);
}

// The grey levels of one row of pixels of a screen image, from column `from` to `to` (not
// included), and how many runs of one level they make.
std::vector<int> LevelsOfRow(const QImage& screen, int y, int from, int to) {
  std::vector<int> out;
  for (int x = std::max(0, from); x < std::min(to, screen.width()); ++x)
    out.push_back(qGreen(screen.pixel(x, y)));
  return out;
}
int Runs(const std::vector<int>& levels) {
  int runs = 0;
  for (size_t i = 0; i < levels.size(); ++i) runs += i == 0 || levels[i] != levels[i - 1];
  return runs;
}

class BrowserScreensTest : public testing::Test {
 protected:
  virtual int ScoutSide() const { return kSide; }
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
    CP_KeyState::Reset();
    CP_MouseTracker::SetStepPacing(0);
    // Three axial slices, and a coronal scout across them.
    for (int slice = 1; slice <= 3; ++slice) {
      const std::string z = std::to_string(-40 + 40 * (slice - 1));
      ASSERT_EQ("", WriteFrame(dir_.file("ax" + std::to_string(slice)), slice, "1\\0\\0\\0\\1\\0",
                               "-128\\-128\\" + z, "2", "AXIAL"));
    }
    // The same 256 mm square, at the scout's own number of pixels.
    const int scout = ScoutSide();
    ASSERT_EQ("", WriteFrame(dir_.file("scout"), 0, "1\\0\\0\\0\\0\\-1", "-128\\0\\128", "1",
                             "LOCALIZER", scout,
                             std::to_string(256.0 / scout) + "\\" + std::to_string(256.0 / scout)));
    const dk_FileSpec folder(dir_.path(), true);
    OpenDocument(&folder, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    win_ = zut_BrowserWin::OpenWindows().front();
    win_->Show();
    top_ = win_->GetWidget()->window();
    top_->resize(1500, 940);
    grid_ = win_->GetFrameGrid();
    ASSERT_NE(grid_, nullptr);
    DOController& c = win_->GetController();
    for (dk_SequenceBase* s = c.GetFirstSequence(); s != nullptr;
         s = c.GetSequenceAtRow(c.GetRowOfSequence(s) + 1)) {
      if (s->GetFrameCount() == 3) axial_ = s;
      if (s == c.GetLastSequence()) break;
    }
    ASSERT_NE(axial_, nullptr);
    // The texts over the frame are photographed elsewhere; here they would cut the rows read.
    if (AnnotationManager* texts = axial_->GetViewState()->annotations.get())
      texts->showText = texts->showRuler = 0;
    c.SelectSequence(axial_);
    ASSERT_EQ(c.GetCurrentSequence(), axial_);
  }
  void TearDown() override {
    CP_MouseTracker::SetStepPacing(16);
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }

  // Puts the window on the screen of the ratio, at a zoom (a command of the zoom menu), with
  // every visible item drawn.
  void ShowAt(double ratio, int32_t zoomCommand) {
    screentest::MoveToRatio(top_, ratio);
    if (zoomCommand != 0) {
      ASSERT_EQ(win_->ObeyCommand(zoomCommand), 0);
    }
    QCoreApplication::processEvents();
    RenderGrid(*grid_);
    if (zut_IndexGrid* strip = win_->GetIndexStrip()) RenderGrid(*strip);
  }

  // Draws every item a grid's view shows, as its idle work would.
  static void RenderGrid(zut_BaseGridControl& grid) {
    zut_GridBaseView* view = grid.GetView();
    view->Refresh();
    view->SetSliceLimits(10000, 10000);
    for (int pass = 0;
         pass < 50 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0);
         ++pass)
      view->DoBackgroundWork();
    view->Refresh();
  }

  // An item's image in the screen's pixels: where the whole of it falls (scrolled or not), and
  // the part of it the cell shows (both in the screen image's columns and rows).
  struct Placed {
    QRect image;
    QRect visible;
  };
  Placed ImageOnScreen(int32_t item) {
    CP_Frame shown;
    EXPECT_TRUE(grid_->GetFrameView()->ItemImageRectInView(item, &shown));
    zut_FrameGridDoc* doc = grid_->GetFrameDoc();
    const zut_FrameGridInfoItem* r = doc->GetFrameItemRecord(item);
    int32_t h = 0, w = 0;
    EXPECT_TRUE(r != nullptr && doc->GetItemScaledSize(item, &h, &w));
    const int32_t left = shown.left - (r ? r->scrollH : 0), top = shown.top - (r ? r->scrollV : 0);
    const double ratio = top_->devicePixelRatioF();
    const QRect view = screentest::PixelRectOf(grid_->GetFrameView()->GetWidget());
    auto at = [&](int32_t units) { return Pixels(ratio, units); };
    Placed p;
    p.image = QRect(view.left() + at(left), view.top() + at(top), at(left + w) - at(left),
                    at(top + h) - at(top));
    p.visible = QRect(view.left() + at(shown.left), view.top() + at(shown.top),
                      at(shown.Right()) - at(shown.left), at(shown.Bottom()) - at(shown.top));
    return p;
  }

  // Posts a press, a move and a release to a widget, as a drag of the mouse.
  static void Drag(QWidget* w, CP_Point from, CP_Point to) {
    auto post = [w](QEvent::Type type, CP_Point at, Qt::MouseButtons buttons) {
      QTimer::singleShot(0, w, [w, type, at, buttons] {
        const QPointF local(at.h, at.v);
        QMouseEvent e(type, local, w->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
      });
    };
    post(QEvent::MouseMove, to, Qt::LeftButton);
    post(QEvent::MouseButtonRelease, to, Qt::NoButton);
    const QPointF local(from.h, from.v);
    QMouseEvent press(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::processEvents();
  }

  testdata::TempDir dir_;
  media::ManualMovieClock clock_;  // the cine's, outlives the windows
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  zut_BrowserWin* win_ = nullptr;
  QWidget* top_ = nullptr;
  zut_FrameGrid* grid_ = nullptr;
  dk_SequenceBase* axial_ = nullptr;
};

// Every frame column the cell shows reaches the screen. Where zoom times ratio is a whole
// number k each screen pixel is its frame pixel: the row is the frame's columns one after the
// other, k pixels each. At 1.5 a pixel between two columns may show their mean, but every
// column's own level is there in order. At 50 % the row holds as many columns (or means of
// two) as it has pixels: 256 at ratio 1, all 512 at ratio 2.
TEST_F(BrowserScreensTest, TheCellShowsEveryColumnTheScreenHasPixelsFor) {
  struct Zoom {
    int32_t command;
    double factor;
  };
  const Zoom zooms[] = {{cmd::Zoom50, 0.5}, {cmd::Zoom100, 1.0}, {cmd::Zoom200, 2.0}};
  for (double ratio : screentest::kRatios) {
    for (const Zoom& zoom : zooms) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << ", zoom " << zoom.factor);
      ShowAt(ratio, zoom.command);
      const int32_t item = grid_->GetFrameDoc()->GetCurrentFrame();
      const int slice = axial_->GetCurrentFrame();
      ASSERT_EQ(item, slice);
      const QImage screen = screentest::ScreenPixels(top_);
      const Placed p = ImageOnScreen(item);
      ASSERT_FALSE(p.visible.isEmpty());
      const double pixelsPerColumn = ratio * zoom.factor;
      const int y = p.visible.top() + p.visible.height() / 2;
      const std::vector<int> row = LevelsOfRow(screen, y, p.visible.left(), p.visible.right() + 1);
      ASSERT_FALSE(row.empty());
      const int runs = Runs(row);
      if (zoom.factor < 1) {
        // Every pixel of the row is a column or a mean of its own.
        EXPECT_EQ(runs, std::min(kSide, p.visible.width()));
        if (ratio == 1.0) {
          EXPECT_EQ(runs, 256);  // the screen has a pixel for every other column
        }
        if (ratio == 2.0) {
          EXPECT_EQ(runs, kSide);
        }
      }
      // The column the shown part starts with, known by its level near where it must be.
      const int near = static_cast<int>((p.visible.left() - p.image.left()) / pixelsPerColumn);
      int first = -1;
      for (int c = std::max(0, near - 1); c <= std::min(kSide - 1, near + 1); ++c)
        if (Level(slice, c) == row[0]) first = c;
      if (pixelsPerColumn == std::floor(pixelsPerColumn)) {
        ASSERT_NE(first, -1) << "level " << row[0] << " near column " << near;
        const auto k = static_cast<size_t>(pixelsPerColumn);
        // Run by run: the next column's level, k pixels wide (the first and last may be cut).
        size_t at = 0;
        int column = first;
        while (at < row.size()) {
          size_t end = at;
          while (end < row.size() && row[end] == row[at]) ++end;
          ASSERT_LT(column, kSide);
          ASSERT_EQ(row[at], Level(slice, column)) << "at screen column " << p.visible.left() + at;
          if (at != 0 && end != row.size()) {
            ASSERT_EQ(end - at, k) << "column " << column;
          }
          ASSERT_LE(end - at, k);
          at = end;
          ++column;
        }
        EXPECT_EQ(column - first, runs);
      } else if (zoom.factor >= 1) {
        // Between two columns a pixel may show their mean; every column's own level is there.
        const int last = std::min(
            kSide - 1, static_cast<int>((p.visible.right() - p.image.left()) / pixelsPerColumn));
        const int from = first != -1 ? first : near + 1;
        size_t at = 0;
        int found = 0;
        for (int c = from; c < last; ++c) {
          while (at < row.size() && row[at] != Level(slice, c)) ++at;
          found += at < row.size();
        }
        EXPECT_EQ(found, last - from);
        EXPECT_GE(runs, last - from);
      }
    }
  }
}

// A pixel value and a length drawn at 100 % read the same on every screen: the mouse lands on
// the same frame pixels whatever the screen's ratio.
TEST_F(BrowserScreensTest, APixelValueAndALengthReadTheSameAtEveryRatio) {
  QWidget* view = grid_->GetFrameView()->GetWidget();
  std::vector<double> lengths;
  for (double ratio : screentest::kRatios) {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    ShowAt(ratio, cmd::Zoom100);
    CP_Frame image;
    const int32_t item = grid_->GetFrameDoc()->GetCurrentFrame();
    ASSERT_TRUE(grid_->GetFrameView()->ItemImageRectInView(item, &image));
    dk_FrameInfo* frame = grid_->CurrentFrameInfo();
    ASSERT_NE(frame, nullptr);
    frame->shapes.DeselectAll();

    // The pixel value of frame pixel (row 37, column 58), clicked at its last screen pixel.
    win_->GetController().SetTool(Tool::Density);
    Drag(view, CP_Point{image.top + 37, image.left + 58},
         CP_Point{image.top + 37, image.left + 58});
    auto* probe = dynamic_cast<measure::EyeDropMeasurement*>(frame->shapes.GetCurrentShape());
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->position.v, 37);
    EXPECT_EQ(probe->position.h, 58);
    EXPECT_EQ(probe->pixel.value, Level(axial_->GetCurrentFrame(), 58));
    frame->shapes.DeselectAll();

    // A line from (20, 30) to (140, 190): 200 pixels of 0.5 mm.
    win_->GetController().SetTool(Tool::Distance);
    Drag(view, CP_Point{image.top + 20, image.left + 30},
         CP_Point{image.top + 140, image.left + 190});
    auto* line = dynamic_cast<measure::DicomMeasurement*>(frame->shapes.GetCurrentShape());
    ASSERT_NE(line, nullptr);
    lengths.push_back(line->GetValue());
    EXPECT_NEAR(line->GetValue(), 200 * kSpacing, 1e-3);
    frame->shapes.DeselectAll();
  }
  ASSERT_EQ(lengths.size(), 3u);
  EXPECT_EQ(lengths[1], lengths[0]);
  EXPECT_EQ(lengths[2], lengths[0]);
}

// A press at `from`, a move to and a release at `to`, places of a widget to a fraction of its
// units, as the window system hands over a pointer on a dense screen (its pixel over the
// ratio): the widget's position rounded to a whole unit, the place in the window as it is.
QMouseEvent PointerEvent(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  const QPointF inWindow = w->mapTo(w->window(), at);
  return QMouseEvent(type, QPointF(at.toPoint()), inWindow, w->window()->mapToGlobal(inWindow),
                     Qt::LeftButton, buttons, Qt::NoModifier);
}
void DragAt(QWidget* w, QPointF from, QPointF to) {
  auto post = [w](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QTimer::singleShot(0, w, [w, type, at, buttons] {
      QMouseEvent e = PointerEvent(w, type, at, buttons);
      QCoreApplication::sendEvent(w, &e);
    });
  };
  post(QEvent::MouseMove, to, Qt::LeftButton);
  post(QEvent::MouseButtonRelease, to, Qt::NoButton);
  QMouseEvent press = PointerEvent(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
  QCoreApplication::sendEvent(w, &press);
  QCoreApplication::processEvents();
}

// The pixel under the pointer is the pixel read, on every screen at every zoom. For every
// screen pixel across three columns of the frame (so every place inside a column, where a column
// spans several pixels of a unit, or a unit several columns), the pixel value tool reads the
// column the screen shows at that pixel, and a length's ends are the columns the screen shows
// under its press and its release; a release beyond the image ends the length on the last
// column the screen shows. Before, places between units were rounded up to the next unit: one
// column too far at ratio 2, and odd columns could not be read at 50 %.
TEST_F(BrowserScreensTest, ThePixelUnderThePointerIsThePixelRead) {
  struct Zoom {
    int32_t command;
    double factor;
  };
  const Zoom zooms[] = {{cmd::Zoom50, 0.5}, {cmd::Zoom100, 1.0}, {cmd::Zoom200, 2.0}};
  QWidget* view = grid_->GetFrameView()->GetWidget();
  for (double ratio : screentest::kRatios) {
    for (const Zoom& zoom : zooms) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << ", zoom " << zoom.factor);
      // The frame as it is, without the shapes of the last round.
      if (dk_FrameInfo* before = grid_->CurrentFrameInfo()) {
        before->shapes.ReleaseAll();
        grid_->NotifyFramesChanged({});
      }
      ShowAt(ratio, zoom.command);
      const int32_t item = grid_->GetFrameDoc()->GetCurrentFrame();
      const int slice = axial_->GetCurrentFrame();
      // A copy of its own: the window's image changes as the probes are drawn.
      const QImage screen = screentest::ScreenPixels(top_).copy();
      const Placed p = ImageOnScreen(item);
      ASSERT_FALSE(p.visible.isEmpty());
      dk_FrameInfo* frame = grid_->CurrentFrameInfo();
      ASSERT_NE(frame, nullptr);
      frame->shapes.DeselectAll();
      // Where the pointer is in the view when it is on pixel (x, y) of the window's screen
      // image, as the window system tells it.
      const QPoint at = view->mapTo(top_, QPoint(0, 0));
      const auto place = [&](int x, int y) {
        return QPointF(x / ratio - at.x(), y / ratio - at.y());
      };
      const int y = p.visible.top() + p.visible.height() / 2;
      // The columns the screen shows at pixel x of the row: the one whose level it shows, or,
      // for a pixel that mixes the levels of the columns it holds parts of (a column less than a
      // pixel wide, or one split between two pixels), those columns.
      const double perColumn = ratio * zoom.factor;
      const auto shownColumns = [&](int x) {
        const int level = qGreen(screen.pixel(x, y));
        const double from = (x - p.image.left()) / perColumn;
        const double to = (x + 1 - p.image.left()) / perColumn;
        const int lo = std::max(0, static_cast<int>(std::floor(from)) - 1);
        const int hi = std::min(kSide - 1, static_cast<int>(std::ceil(to)));
        std::vector<int> columns;
        for (int c = std::max(0, lo - 2); c <= std::min(kSide - 1, hi + 2); ++c)
          if (Level(slice, c) == level) columns = {c};
        if (!columns.empty()) return columns;
        int least = 255, most = 0;
        for (int c = lo; c <= hi; ++c) {
          least = std::min(least, Level(slice, c));
          most = std::max(most, Level(slice, c));
          columns.push_back(c);
        }
        if (level < least - 1 || level > most + 1) columns.clear();
        return columns;
      };
      const auto shows = [](const std::vector<int>& columns, int column) {
        return std::find(columns.begin(), columns.end(), column) != columns.end();
      };
      const int first = p.visible.left() + p.visible.width() / 2;
      const int count = std::max(6, static_cast<int>(std::ceil(3 * perColumn)));
      win_->GetController().SetTool(Tool::Density);
      for (int x = first; x < first + count; ++x) {
        const std::vector<int> columns = shownColumns(x);
        ASSERT_FALSE(columns.empty())
            << "screen pixel " << x << " shows level " << qGreen(screen.pixel(x, y))
            << ", no column of the frame near " << (x - p.image.left()) / perColumn << " ("
            << Level(slice, static_cast<int>((x - p.image.left()) / perColumn)) << ", "
            << Level(slice, static_cast<int>((x - p.image.left()) / perColumn) + 1) << ")";
        DragAt(view, place(x, y), place(x, y));
        auto* probe = dynamic_cast<measure::EyeDropMeasurement*>(frame->shapes.GetCurrentShape());
        ASSERT_NE(probe, nullptr);
        EXPECT_TRUE(shows(columns, probe->position.h))
            << "screen pixel " << x << " shows column " << columns.front() << ", read "
            << probe->position.h;
        EXPECT_EQ(probe->pixel.value, Level(slice, probe->position.h));
        frame->shapes.DeselectAll();
      }
      // A length from the first of those pixels to the last, and one dragged beyond the image.
      win_->GetController().SetTool(Tool::Distance);
      const int last = first + count - 1, beyond = p.visible.right() + 1 + Pixels(ratio, 20);
      for (const int end : {last, beyond}) {
        DragAt(view, place(first, y), place(end, y));
        auto* line = dynamic_cast<measure::LineMeasurement*>(frame->shapes.GetCurrentShape());
        ASSERT_NE(line, nullptr);
        const int shownEnd = std::min(end, p.visible.right());
        EXPECT_TRUE(shows(shownColumns(first), line->start.h)) << "start read " << line->start.h;
        EXPECT_TRUE(shows(shownColumns(shownEnd), line->end.h))
            << "end at screen pixel " << end << " read " << line->end.h;
        EXPECT_EQ(line->start.v, line->end.v);
        EXPECT_NEAR(line->GetValue(), (line->end.h - line->start.h) * kSpacing, 1e-3);
        frame->shapes.DeselectAll();
      }
    }
  }
}

// On a screen of ratio 2 the pictures of the cells take four times the room: with the spool
// holding the pictures of one cell and a half, the grid's work ahead stops short of the second.
// The red line under the cine rate that follows that work comes back to nothing once the work
// rests, on the line's pixels as the screen shows them, as it does at ratio 1. Before, it stayed
// at the share the work had reached.
TEST_F(BrowserScreensTest, TheRenderingProgressLineEmptiesOnceTheWorkStops) {
  for (double ratio : {2.0, 1.0}) {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    ShowAt(ratio, 0);
    ASSERT_EQ(win_->ObeyCommand(cmd::Layout2x2), 0);
    zut_FrameGridDoc* doc = grid_->GetFrameDoc();
    ASSERT_FALSE(doc->IsOneFramePerView());
    // Room in the spool for what it holds now (the frames) and one picture and a half.
    RenderGrid(*grid_);
    doc->ForgetAllItemPictures();
    ASSERT_NE(doc->GetItemCache(), nullptr);
    doc->GetItemCache()->PurgeFlagged(kFrameFlagMarked);
    media::Rect content;
    doc->GetCellContentRect(&content);
    const int64_t picture = 4 * int64_t{media::ScaleToPixels(ratio, media::RectWidth(content))} *
                            media::ScaleToPixels(ratio, media::RectHeight(content));
    testdata::SpoolBudget spool(SpoolDiskInUse() + picture * 3 / 2);
    OstProgressLine* line = win_->GetPanel()->ProgressLine();
    ASSERT_NE(line, nullptr);
    zut_GridBaseView* view = grid_->GetView();
    grid_->RefreshAllItems();
    // The program's own turns, as long as the grid has work.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      QCoreApplication::processEvents();
      CP_M_Idler::RunIdlePass();
    } while (!view->IsIdleWorkResting() && std::chrono::steady_clock::now() < end);
    ASSERT_TRUE(view->IsIdleWorkResting());
    int32_t pictured = 0;
    for (int32_t item = 1; item <= doc->GetCachedItemCount(); ++item)
      pictured += doc->IsItemPictureValid(item) ? 1 : 0;
    ASSERT_LT(pictured, doc->GetCachedItemCount()) << "the spool took every picture";
    EXPECT_EQ(line->GetFilledRect().width, 0) << "the line stays at " << line->GetValue() << " %";
    const QImage screen = screentest::ScreenPixels(top_);
    const QRect pixels = screentest::PixelRectOf(line->GetWidget());
    int red = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
      for (int x = pixels.left(); x <= pixels.right(); ++x) {
        const QRgb c = screen.pixel(x, y);
        red += qRed(c) > 160 && qGreen(c) < 80 && qBlue(c) < 80 ? 1 : 0;
      }
    EXPECT_EQ(red, 0) << "the screen still shows the line";
  }
}

// The strip's thumbnail of the axial series: its picture shows as many of the frame's columns
// (means of a few each) as the screen has pixels across it.
TEST_F(BrowserScreensTest, TheThumbnailShowsAsManyColumnsAsItHasPixels) {
  zut_IndexGrid* strip = win_->GetIndexStrip();
  ASSERT_NE(strip, nullptr);
  zut_IndexGridDoc* index = strip->GetIndexDoc();
  int32_t item = 0;
  for (int32_t i = 1; i <= index->GetItemCount(); ++i) {
    dk_FileSpec file;
    dk_ImageSource* source = index->GetItemImageSource(i);
    if (source != nullptr && source->GetFileSpec(file) == media::noErr &&
        file.Path() == dir_.file("ax1"))
      item = i;
  }
  ASSERT_NE(item, 0);
  std::vector<int> seen;
  for (double ratio : screentest::kRatios) {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    ShowAt(ratio, 0);
    const QImage screen = screentest::ScreenPixels(top_);
    CP_Frame thumb;
    ASSERT_TRUE(strip->GetView()->ItemCellRectInPort(item, &thumb));
    media::Rect picture;
    index->GetItemImageArea(
        media::Rect{0, 0, static_cast<int16_t>(thumb.height), static_cast<int16_t>(thumb.width)},
        &picture);
    const QRect view = screentest::PixelRectOf(strip->GetView()->GetWidget());
    // The picture's square, less a unit at each side where its frame may lie.
    const int side = std::min(media::RectWidth(picture), media::RectHeight(picture));
    const int left = view.left() + Pixels(ratio, thumb.left + picture.left + 1);
    const int right = view.left() + Pixels(ratio, thumb.left + picture.left + side - 1);
    const int y = view.top() + Pixels(ratio, thumb.top + picture.top + side / 2);
    const std::vector<int> row = LevelsOfRow(screen, y, left, right);
    seen.push_back(Runs(row));
    // Nearly every pixel a level of its own: a mean may now and then repeat its neighbour's.
    EXPECT_GE(Runs(row), static_cast<int>(0.9 * (right - left)))
        << Runs(row) << " of " << right - left;
  }
  EXPECT_GE(seen[2], 2 * seen[0] - 4);
}

// The scout in the localizer, shrunk to its view: at ratio 2 twice as many of its columns reach
// the screen as at ratio 1.
TEST_F(BrowserScreensTest, TheLocalizerShowsAsManyColumnsAsItHasPixels) {
  zut_LocalizerViewer* localizer = win_->GetLocalizerViewer();
  ASSERT_NE(localizer, nullptr);
  ASSERT_NE(win_->GetLocalizerList(), nullptr);
  std::vector<int> seen;
  for (double ratio : screentest::kRatios) {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    ShowAt(ratio, 0);
    localizer->RefreshViews();
    const QImage screen = screentest::ScreenPixels(top_);
    QTLocalaView* view = localizer->GetView();
    const CP_Frame drawn = view->GetImageDrawRect();
    ASSERT_GT(drawn.width, 40);
    const QRect pixels = screentest::PixelRectOf(view->GetWidget());
    // A row above the slices' lines (they cross the scout at its rows 176 .. 336).
    const int y = pixels.top() + Pixels(ratio, drawn.top + drawn.height * 60 / kSide);
    const int left = pixels.left() + Pixels(ratio, drawn.left + 1);
    const int right = pixels.left() + Pixels(ratio, drawn.Right() - 1);
    const std::vector<int> row = LevelsOfRow(screen, y, left, right);
    seen.push_back(Runs(row));
    EXPECT_GE(Runs(row), static_cast<int>(0.9 * (right - left)))
        << Runs(row) << " of " << right - left;
  }
  EXPECT_GE(seen[2], 2 * seen[0] - 4);
}

// A scout larger than the localizer's picture is made again for a screen of another ratio, at
// as many pixels as that screen gives the picture's units.
class LargeScoutScreensTest : public BrowserScreensTest {
 protected:
  int ScoutSide() const override { return 1024; }
};

TEST_F(LargeScoutScreensTest, TheLocalizerIsMadeAgainForTheNewScreensPixels) {
  zut_LocalizerViewer* localizer = win_->GetLocalizerViewer();
  ASSERT_NE(localizer, nullptr);
  for (double ratio : {1.0, 2.0, 1.5, 1.0}) {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    ShowAt(ratio, 0);
    // The change is seen while the view paints; the image is made again after that event.
    CP_M_DeferredTask::RunPending();
    localizer->RefreshViews();
    EXPECT_EQ(localizer->GetDocument().GetWidth(), Pixels(ratio, 512));
    const QImage screen = screentest::ScreenPixels(top_);
    QTLocalaView* view = localizer->GetView();
    const CP_Frame drawn = view->GetImageDrawRect();
    const QRect pixels = screentest::PixelRectOf(view->GetWidget());
    const int y = pixels.top() + Pixels(ratio, drawn.top + drawn.height * 60 / kSide);
    const int left = pixels.left() + Pixels(ratio, drawn.left + 1);
    const int right = pixels.left() + Pixels(ratio, drawn.Right() - 1);
    const int runs = Runs(LevelsOfRow(screen, y, left, right));
    EXPECT_GE(runs, static_cast<int>(0.9 * (right - left))) << runs << " of " << right - left;
  }
}

// A frame drawn during a cine run at 50 % reaches the screen whole: all 512 columns at ratio 2.
TEST_F(BrowserScreensTest, AFrameDrawnDuringCineShowsEveryColumnAtRatioTwo) {
  media::ManualMovieClock& clock = clock_;
  grid_->SetCineClock(&clock);
  for (double ratio : screentest::kRatios) {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    ShowAt(ratio, cmd::Zoom50);
    win_->GetController().SetTool(Tool::Hand);
    const int32_t item = grid_->GetFrameDoc()->GetCurrentFrame();  // the cell the run plays in
    ASSERT_TRUE(win_->HandleKeyPress(kit_key::Space, 0));
    ASSERT_TRUE(grid_->IsCineRunning());
    const int before = axial_->GetCurrentFrame();
    for (int ms = 0; ms < 5000 && axial_->GetCurrentFrame() == before; ++ms) {
      clock.AdvanceMilliseconds(1);
      grid_->ServeCine();
    }
    ASSERT_NE(axial_->GetCurrentFrame(), before);
    // The screen as the run left it, drawn straight into the view's pixels.
    screentest::Settle(100);
    const QImage screen = screentest::ScreenPixels(top_, false);
    ASSERT_TRUE(grid_->IsCineRunning());
    const Placed p = ImageOnScreen(item);
    const int y = p.visible.top() + p.visible.height() / 2;
    const std::vector<int> row = LevelsOfRow(screen, y, p.visible.left(), p.visible.right() + 1);
    EXPECT_EQ(Runs(row), std::min(kSide, p.visible.width()));
    if (ratio == 2.0) {
      // Pixel for pixel one of the run's frames (the one drawn last: the run may have moved its
      // frame number on before drawing it).
      ASSERT_EQ(row.size(), static_cast<size_t>(kSide));
      int shown = 0;
      for (int s = 1; s <= 3; ++s)
        if (row[0] == Level(s, 0)) shown = s;
      ASSERT_NE(shown, 0) << row[0];
      for (int x = 0; x < kSide; ++x) ASSERT_EQ(row[x], Level(shown, x)) << "column " << x;
    }
    EXPECT_TRUE(win_->HandleKeyPress(kit_key::Cancel, 0));
    EXPECT_FALSE(grid_->IsCineRunning());
  }
}

// The tool bar's buttons on a dense screen are drawn at its pixels, not their bitmaps enlarged:
// as much ink as the ratio's area asks and, where a glyph has slanted or round edges, a picture
// that is not the ratio-1 picture stretched, with edges between the units' pixels. (A glyph of
// straight rows and columns only, the folder, is at ratio 2 what its bitmap enlarged is.)
TEST_F(BrowserScreensTest, ToolBarIconsAreDrawnAtTheScreensPixels) {
  for (int32_t id : {int32_t{cmd::Zoom}, int32_t{ctl::OrientationButton}, int32_t{cmd::Open}}) {
    SCOPED_TRACE(testing::Message() << "button " << id);
    const bool slanted = id != cmd::Open;
    zut_ImageButton* button = win_->GetPanel()->Button(id);
    ASSERT_NE(button, nullptr);
    QImage atOne;
    double inkAtOne = 0;
    for (double ratio : screentest::kRatios) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio);
      ShowAt(ratio, 0);
      const QImage screen = screentest::ScreenPixels(top_);
      const QRect r = screentest::PixelRectOf(button->GetWidget());
      const QImage face = screen.copy(r);
      auto luma = [](QRgb c) { return qGray(c); };
      double ink = 0;
      for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x)
          ink += std::max(0, 160 - luma(face.pixel(x, y))) / 160.0;
      if (ratio == 1.0) {
        atOne = face;
        inkAtOne = ink;
        ASSERT_GT(ink, 10);
        continue;
      }
      // The glyph's ink grows with the area, as drawn shapes do.
      EXPECT_GT(ink, 0.6 * ratio * ratio * inkAtOne);
      EXPECT_LT(ink, 1.5 * ratio * ratio * inkAtOne);
      if (!slanted) continue;
      // Not the picture of ratio 1 stretched: many pixels differ from it.
      const QImage stretched =
          atOne.scaled(face.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
      int differing = 0;
      for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x)
          differing += std::abs(luma(face.pixel(x, y)) - luma(stretched.pixel(x, y))) > 48;
      EXPECT_GE(differing, 6);
      if (ratio == 2.0) {
        // Units whose four pixels differ: detail no enlarged bitmap has.
        int mixed = 0;
        for (int y = 0; y + 1 < face.height(); y += 2) {
          for (int x = 0; x + 1 < face.width(); x += 2) {
            const int a = luma(face.pixel(x, y)), b = luma(face.pixel(x + 1, y));
            const int c = luma(face.pixel(x, y + 1)), d = luma(face.pixel(x + 1, y + 1));
            mixed += std::max({a, b, c, d}) - std::min({a, b, c, d}) > 48;
          }
        }
        EXPECT_GE(mixed, 6);
      }
    }
  }
}

// A tool's cursor over the image shows the picture drawn for the screen's density, and the one
// for the new screen when the window moves to a screen of another ratio.
TEST_F(BrowserScreensTest, TheToolCursorIsDrawnForTheScreenItShowsOn) {
  win_->GetController().SetTool(Tool::Hand);
  QWidget* view = grid_->GetFrameView()->GetWidget();
  bool first = true;
  for (double ratio : {1.5, 2.0, 1.0, 1.5}) {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    ShowAt(ratio, 0);
    if (first) {
      // The pointer comes over the image once; the moves after it are the window's.
      const QPointF at(view->width() / 2.0, view->height() / 2.0);
      QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
      QCoreApplication::sendEvent(view, &move);
      first = false;
    }
    const QCursor cursor = view->cursor();
    ASSERT_EQ(cursor.shape(), Qt::BitmapCursor);
    const QPixmap picture = cursor.pixmap();
    EXPECT_EQ(picture.devicePixelRatio(), ratio);
    const int side = static_cast<int>(32 * ratio + 0.5);
    EXPECT_EQ(picture.size(), QSize(side, side));
    EXPECT_EQ(picture.deviceIndependentSize().toSize(), QSize(32, 32));
  }
}

}  // namespace
