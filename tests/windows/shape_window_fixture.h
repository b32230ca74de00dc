#pragma once
// A browser window on a generated CT folder in which the tests draw measurements as a user
// does: the tool chosen, mouse presses, drags and releases posted to the grid's view, the Edit
// and Display commands obeyed by the window; and what the frames then hold and show.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridView.h"
#include "kit/CP_MouseTracker.h"
#include "media/PixMap.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_DerivedDialogs.h"

namespace shapewindowtest {

// Stored value of slice s (from 0), row y, column x: every slice its own level, so that a
// pixel read on one slice differs from the same pixel on another.
inline int32_t Value(int s, int y, int x) { return 300 + 500 * s + 4 * y + x; }

class ShapeWindowTest : public testing::Test {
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
    CP_MouseTracker::SetStepPacing(0);
  }
  void TearDown() override {
    CP_MouseTracker::SetStepPacing(16);
    SetDerivedDialogHook({});
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
  }

  // A folder of `slices` CT slices of one series, size x size pixels of `spacing` mm, opened
  // in a browser window; the window, or null.
  zut_BrowserWin* OpenSlices(int slices, int size = 64, const std::string& spacing = "0.5") {
    for (int s = 0; s < slices; ++s) {
      testdata::ImageSpec spec;
      spec.rows = spec.columns = static_cast<uint16_t>(size);
      spec.modality = "CT";
      spec.windowCenter = 1200;
      spec.windowWidth = 2400;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) spec.samples.push_back(Value(s, y, x));
      const std::string study = "1.2.826.0.1.3680043.9.7433.81";
      spec.extra = {{{0x0020, 0x000D}, study},
                    {{0x0020, 0x000E}, study + ".1"},
                    {{0x0020, 0x0013}, std::to_string(s + 1)},
                    {{0x0020, 0x0032}, "0\\0\\" + std::to_string(s * 2)},
                    {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
                    {{0x0028, 0x0030}, spacing + "\\" + spacing}};
      EXPECT_EQ("", testdata::WriteDicom(dir_.file("ct" + std::to_string(100 + s)), spec));
    }
    const dk_FileSpec folder(dir_.path(), true);
    OpenDocument(&folder, kOpenFolder);
    if (windows_->Count() != 1u) return nullptr;
    win_ = zut_BrowserWin::OpenWindows().front();
    grid_ = win_->GetFrameGrid();
    if (grid_ == nullptr || Sequence() == nullptr || Sequence()->GetFrameCount() != slices)
      return nullptr;
    HideAnnotations();
    return win_;
  }
  // The sequence's own texts are drawn in colour too: only shapes show in colour here.
  void HideAnnotations() {
    if (AnnotationManager* texts = Sequence()->GetViewState()->annotations.get())
      texts->showText = texts->showRuler = 0;
  }

  dk_SequenceBase* Sequence() { return win_->GetController().GetCurrentSequence(); }
  FrameShapesMgr& Shapes(int32_t frame) { return Sequence()->GetFrameInfo(frame)->shapes; }
  QWidget* View() { return grid_->GetFrameView()->GetWidget(); }
  int32_t CurrentItem() { return grid_->GetFrameDoc()->GetCurrentFrame(); }

  // A point of the current frame's image in the view, in hundredths of its height and width.
  CP_Point At(int32_t pv, int32_t ph) { return AtItem(CurrentItem(), pv, ph); }
  CP_Point AtItem(int32_t item, int32_t pv, int32_t ph) {
    CP_Frame image;
    EXPECT_TRUE(grid_->GetFrameView()->ItemImageRectInView(item, &image)) << item;
    return CP_Point{image.top + pv * (image.height - 1) / 100,
                    image.left + ph * (image.width - 1) / 100};
  }

  static void Post(QWidget* w, QEvent::Type type, CP_Point at, Qt::MouseButtons buttons) {
    QTimer::singleShot(0, w, [w, type, at, buttons] {
      const QPointF local(at.h, at.v);
      QMouseEvent e(type, local, w->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(w, &e);
    });
  }
  static void Press(QWidget* w, CP_Point at) {
    const QPointF local(at.h, at.v);
    QMouseEvent e(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
    QCoreApplication::processEvents();
  }
  static void Click(QWidget* w, CP_Point at) {
    Post(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
    Press(w, at);
  }
  static void Drag(QWidget* w, CP_Point from, CP_Point to) {
    Post(w, QEvent::MouseMove, CP_Point{(from.v + to.v) / 2, (from.h + to.h) / 2}, Qt::LeftButton);
    Post(w, QEvent::MouseMove, to, Qt::LeftButton);
    Post(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
    Press(w, from);
  }

  // Draws a line with the distance tool on the current frame, nothing selected before, so
  // that the press starts a new line even on or beside another shape; the line, or null.
  BaseMeasurement* DrawLine(CP_Point from, CP_Point to) {
    dk_FrameInfo* f = grid_->CurrentFrameInfo();
    if (f == nullptr) return nullptr;
    f->shapes.DeselectAll();
    win_->GetController().SetTool(Tool::Distance);
    Drag(View(), from, to);
    return f->shapes.GetCurrentShape();
  }
  // Edit › Propagate Measurement on the current frame's selected shape.
  void Propagate() { ASSERT_EQ(win_->ObeyCommand(cmd::PropagateMeasurement), 0); }
  void GoToFrame(int32_t frame) {
    while (Sequence()->GetCurrentFrame() < frame) ASSERT_EQ(win_->ObeyCommand(cmd::NextFrame), 0);
    while (Sequence()->GetCurrentFrame() > frame)
      ASSERT_EQ(win_->ObeyCommand(cmd::PreviousFrame), 0);
    QCoreApplication::processEvents();
  }

  // How many shapes frame `frame` holds, and how many of them are `shape`.
  int Count(int32_t frame) { return Shapes(frame).List().Count(); }
  int CountOf(int32_t frame, const BaseMeasurement* shape) {
    int n = 0;
    Shapes(frame).List().ForEach([&](BaseMeasurement* s) { n += s == shape ? 1 : 0; });
    return n;
  }

  // The coloured pixels of the frame's cell as the view shows it: the frame itself is grey,
  // measurements are drawn in colour (their own, or the selection's).
  int ColouredIn(int32_t item) {
    windowscreentest::RenderGrid(*grid_);
    CP_Frame r;
    if (!grid_->GetFrameView()->ItemImageRectInView(item, &r)) return -1;
    media::GWorldPtr world = grid_->GetView()->GetPixelWorld();
    int n = 0;
    for (int32_t v = r.top; v < r.Bottom(); ++v)
      for (int32_t h = r.left; h < r.Right(); ++h) {
        media::RGBColor c;
        if (!media::GetPixelRGB(media::GetGWorldPixMap(world), h, v, &c)) continue;
        const auto apart = [](uint16_t a, uint16_t b) { return (a > b ? a - b : b - a) > 0x2000; };
        n += apart(c.red, c.green) || apart(c.green, c.blue) || apart(c.red, c.blue) ? 1 : 0;
      }
    return n;
  }

  // The names ("L2", "*E1") the frame's shapes show in the measurements list, first drawn
  // first.
  std::vector<std::string> Names(int32_t frame) {
    std::vector<std::string> out;
    Shapes(frame).List().ForEach([&](BaseMeasurement* s) {
      const std::string text = s->GetLabelText();
      out.push_back(text.substr(0, text.find_first_of(", ")));
    });
    return out;
  }

  testdata::TempDir dir_, temp_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  zut_BrowserWin* win_ = nullptr;
  zut_FrameGrid* grid_ = nullptr;
};

}  // namespace shapewindowtest
