// A pixel-value probe propagated over a ramp series, then the series drawn where no viewer of
// the grid draws it: the PNG files File > Export writes, the export dialog's preview, a copy of
// a cropped frame. Each picture shows the value of its own frame's pixel, read off the
// picture's label.

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "documents/GeometricTransDoc.h"
#include "export/zut_Export.h"
#include "export/zut_ExportDlog.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_TabbedView.h"
#include "measure/TextMeasurement.h"
#include "measure/zut_ThumbViewer.h"
#include "media/QtBridge.h"
#include "media/QuickDraw.h"
#include "net/zut_FileCommandServices.h"
#include "tests/windows/shape_window_fixture.h"

namespace {

using shapewindowtest::Value;

constexpr int kSide = 192;
constexpr int kSlices = 3;

// The pixels a coloured label covers: over a grey frame its colour keeps the channels apart by
// as much as it covers the pixel, whatever the grey beneath.
std::vector<uint8_t> Ink(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  std::vector<uint8_t> ink(static_cast<size_t>(rgb.width()) * rgb.height());
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb p = rgb.pixel(x, y);
      const int r = qRed(p), g = qGreen(p), b = qBlue(p);
      ink[static_cast<size_t>(y) * rgb.width() + x] =
          std::max({std::abs(r - g), std::abs(g - b), std::abs(r - b)}) > 0x40 ? 1 : 0;
    }
  return ink;
}

// The probe as it would be drawn alone, reading `value`, on a black picture of `size` that
// shows the part `shown` of an image of `bounds`.
QImage DrawnReading(const measure::EyeDropMeasurement& probe, int32_t value, QSize size,
                    const media::Rect& bounds, const media::Rect& shown) {
  std::unique_ptr<BaseMeasurement> copy = probe.Clone();
  auto* reading = static_cast<measure::EyeDropMeasurement*>(copy.get());
  reading->pixel.value = value;
  reading->dataSource = nullptr;
  const media::Rect area = media::MakeRect(0, 0, static_cast<int16_t>(size.height()),
                                           static_cast<int16_t>(size.width()));
  media::GWorldPtr world = nullptr;
  EXPECT_EQ(media::NewGWorld(&world, 32, &area, nullptr, nullptr, 0), media::noErr);
  if (world == nullptr) return {};
  {
    media::GWorldSaver port(world);
    media::ForeColor(media::blackColor);
    media::PaintRect(&area);
    FrameDisplayState display;
    GenericTransDoc transform(bounds, shown, area, &display);
    FrameShapesMgr alone;
    alone.DrawAlone(*reading, area, &transform);
  }
  QImage out = media::GWorldToQImage(world);
  media::DisposeGWorld(world);
  return out;
}

// Reads the probe's value off a picture: of the candidates, the one whose label, drawn alone
// where the picture's probe lies, covers the pixels the picture's ink covers there. INT_MIN
// when none does nearly; `seen` tells how far each was.
int32_t ReadProbe(const QImage& picture, const measure::EyeDropMeasurement& probe,
                  const media::Rect& bounds, const media::Rect& shown,
                  const std::vector<int32_t>& candidates, std::string* seen) {
  const std::vector<uint8_t> ink = Ink(picture);
  std::vector<std::vector<uint8_t>> inks;
  int top = picture.height(), left = picture.width(), bottom = -1, right = -1;
  for (int32_t value : candidates) {
    inks.push_back(Ink(DrawnReading(probe, value, picture.size(), bounds, shown)));
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        if (inks.back()[static_cast<size_t>(y) * picture.width() + x] != 0) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
          left = std::min(left, x);
          right = std::max(right, x);
        }
  }
  if (bottom < 0) return INT_MIN;  // no label would be seen here
  top = std::max(top - 2, 0);
  left = std::max(left - 2, 0);
  bottom = std::min(bottom + 2, picture.height() - 1);
  right = std::min(right + 2, picture.width() - 1);
  std::ostringstream out;
  int best = -1, bestApart = INT_MAX, labelInk = 0;
  for (size_t k = 0; k < candidates.size(); ++k) {
    int apart = 0, covered = 0;
    for (int y = top; y <= bottom; ++y)
      for (int x = left; x <= right; ++x) {
        const size_t i = static_cast<size_t>(y) * picture.width() + x;
        apart += ink[i] != inks[k][i] ? 1 : 0;
        covered += inks[k][i];
      }
    out << candidates[k] << ": " << apart << " of " << covered << " pixels apart; ";
    if (apart < bestApart) {
      bestApart = apart;
      best = static_cast<int>(k);
      labelInk = covered;
    }
  }
  if (seen != nullptr) *seen = out.str();
  // A reading matches all but a few edge pixels of the label.
  return best >= 0 && bestApart * 20 <= labelInk ? candidates[static_cast<size_t>(best)] : INT_MIN;
}

class SharedProbeOutputs : public shapewindowtest::ShapeWindowTest {
 protected:
  void SetUp() override {
    ShapeWindowTest::SetUp();
    services_.runExport = RunExportCommand;
    services_.exportAvailable = HasExportDialogRunner;
    SetExportDialogRunner(RunExportDialogAndAskOutput);
    SetExportServices(&services_);
    std::filesystem::create_directories(out_.path());
  }
  void TearDown() override {
    SetExportDialogHook({});
    SetExportOutputChooser({});
    SetExportDialogRunner(nullptr);
    SetExportServices(nullptr);
    ShapeWindowTest::TearDown();
  }

  // The ramp series with a probe placed on its first frame and propagated; the probe.
  measure::EyeDropMeasurement* SeriesWithSharedProbe() {
    if (OpenSlices(kSlices, kSide) == nullptr) return nullptr;
    // Only the probe is drawn in colour: the demographics and the scale go (View menu).
    SequenceViewState* state = Sequence()->GetViewState();
    if (state->showDemographics != 0) EXPECT_EQ(win_->ObeyCommand(cmd::ShowDemographics), 0);
    if (state->showScale != 0) EXPECT_EQ(win_->ObeyCommand(cmd::ShowScale), 0);
    win_->GetController().SetTool(Tool::Density);
    Click(View(), At(40, 10));
    auto* probe = dynamic_cast<measure::EyeDropMeasurement*>(Shapes(1).GetCurrentShape());
    if (probe == nullptr) return nullptr;
    Propagate();
    // The frames drawn on screen, the last one last: the value a stale label would show.
    for (int32_t f = 1; f <= kSlices; ++f) {
      GoToFrame(f);
      windowscreentest::RenderGrid(*grid_);
    }
    GoToFrame(1);
    return probe->sharedByAllFrames != 0 ? probe : nullptr;
  }
  // The value of each frame's pixel under the probe.
  std::vector<int32_t> Candidates(const measure::EyeDropMeasurement& probe) {
    std::vector<int32_t> out;
    for (int s = 0; s < kSlices; ++s) out.push_back(Value(s, probe.position.v, probe.position.h));
    return out;
  }

  zut_FileCommandServices services_;
  testdata::TempDir out_;
};

CP_TabbedView* TabsOf(CP_Dialog& d) {
  CP_TabbedView* tabs = nullptr;
  std::function<void(CP_Pane*)> walk = [&](CP_Pane* p) {
    for (const auto& sub : p->GetSubPanes()) {
      if (auto* t = dynamic_cast<CP_TabbedView*>(sub.get())) tabs = t;
      walk(sub.get());
    }
  };
  walk(d.GetRootPane());
  return tabs;
}

// File > Export, the current sequence as frames, PNG, into a folder: each file's label reads
// its own frame's value.
TEST_F(SharedProbeOutputs, EachExportedImageReadsItsOwnFrame) {
  measure::EyeDropMeasurement* probe = SeriesWithSharedProbe();
  ASSERT_NE(probe, nullptr);
  SetExportOutputChooser([this](const std::string&, const std::string&, const std::string&,
                                bool folder, dk_FileSpec* chosen) {
    EXPECT_TRUE(folder);
    *chosen = dk_FileSpec(out_.path(), true);
    return media::noErr;
  });
  // The dialog as the user answers it: the sequence's frames, PNG, Export.
  SetExportDialogHook([](CP_Dialog& d) {
    QTimer::singleShot(0, [&d] {
      CP_TabbedView* tabs = TabsOf(d);
      ASSERT_NE(tabs, nullptr);
      std::vector<CP_RadioButton*> radios;
      CP_PopupMenu* format = nullptr;
      std::function<void(CP_Pane*)> find = [&](CP_Pane* p) {
        for (const auto& sub : p->GetSubPanes()) {
          if (auto* r = dynamic_cast<CP_RadioButton*>(sub.get())) radios.push_back(r);
          if (auto* m = dynamic_cast<CP_PopupMenu*>(sub.get())) format = m;
          find(sub.get());
        }
      };
      find(tabs->GetPage(1));
      ASSERT_EQ(radios.size(), 9u);  // seven scopes, frames and movies
      ASSERT_NE(format, nullptr);
      radios[1]->ClickSelf();  // the current sequence
      radios[7]->ClickSelf();  // as frames, whatever an export before chose
      for (int i = 1; i <= format->GetMenu()->CountItems(); ++i)
        if (format->GetMenu()->GetItem(i)->text == "PNG") format->SetValue(i);
      CP_PushButton* button = d.GetDefaultButton();
      QTimer::singleShot(0, [button] { button->Click(); });
    });
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::Export), 0);

  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out_.path()))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());  // named after the slices' files, in frame order
  ASSERT_EQ(files.size(), static_cast<size_t>(kSlices));
  const std::vector<int32_t> values = Candidates(*probe);
  const media::Rect bounds = media::MakeRect(0, 0, kSide, kSide);
  for (int32_t f = 1; f <= kSlices; ++f) {
    SCOPED_TRACE(files[f - 1]);
    const QImage image(QString::fromStdString(files[f - 1]));
    ASSERT_EQ(image.width(), kSide);
    ASSERT_EQ(image.height(), kSide);
    std::string seen;
    EXPECT_EQ(ReadProbe(image, *probe, bounds, bounds, values, &seen), values[f - 1]) << seen;
  }
}

// The preview on the export dialog's Crop and Scale page, opened on each frame in turn.
TEST_F(SharedProbeOutputs, TheExportPreviewReadsTheFrameItShows) {
  measure::EyeDropMeasurement* probe = SeriesWithSharedProbe();
  ASSERT_NE(probe, nullptr);
  // Every frame in its cell, the measurements pane closed: the frame the dialog shows is not
  // the last one drawn.
  ASSERT_EQ(win_->ObeyCommand(cmd::Layout2x2), 0);
  if (win_->GetController().IsMeasurementsPaneShown())
    ASSERT_EQ(win_->ObeyCommand(cmd::ToggleMeasurementsPane), 0);
  ASSERT_FALSE(win_->GetController().IsMeasurementsPaneShown());
  const std::vector<int32_t> values = Candidates(*probe);
  const media::Rect bounds = media::MakeRect(0, 0, kSide, kSide);
  for (int32_t f = 1; f <= kSlices; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    GoToFrame(f);
    windowscreentest::RenderGrid(*grid_);  // every cell the grid shows drawn
    QImage preview;
    SetExportDialogHook([&preview](CP_Dialog& d) {
      QTimer::singleShot(0, [&d, &preview] {
        CP_TabbedView* tabs = TabsOf(d);
        ASSERT_NE(tabs, nullptr);
        tabs->SetCurrentTab(3);
        QTThumbView* view = nullptr;
        std::function<void(CP_Pane*)> walk = [&](CP_Pane* p) {
          for (const auto& sub : p->GetSubPanes()) {
            if (auto* v = dynamic_cast<QTThumbView*>(sub.get())) view = v;
            walk(sub.get());
          }
        };
        walk(tabs->GetPage(3));
        ASSERT_NE(view, nullptr);
        ASSERT_NE(view->GetDocument(), nullptr);
        COffscreen* shown = view->GetDocument()->GetOffscreen();
        ASSERT_NE(shown, nullptr);
        preview = media::GWorldToQImage(shown->GetGWorld());
        CP_PushButton* cancel = d.GetCancelButton();
        QTimer::singleShot(0, [cancel] { cancel->Click(); });
      });
    });
    ASSERT_EQ(win_->ObeyCommand(cmd::Export), 0);
    ASSERT_EQ(preview.width(), kSide);
    ASSERT_EQ(preview.height(), kSide);
    std::string seen;
    EXPECT_EQ(ReadProbe(preview, *probe, bounds, bounds, values, &seen), values[f - 1]) << seen;
  }
}

// A crop drawn with the crop tool (on each frame that has none), then the image context menu's
// Copy: the picture on the clipboard reads the frame copied.
TEST_F(SharedProbeOutputs, ACopyOfACroppedFrameReadsThatFrame) {
  measure::EyeDropMeasurement* probe = SeriesWithSharedProbe();
  ASSERT_NE(probe, nullptr);
  // Every frame in its cell: the frame the dialog or the copy takes is not the last one drawn.
  ASSERT_EQ(win_->ObeyCommand(cmd::Layout2x2), 0);
  const std::vector<int32_t> values = Candidates(*probe);
  const media::Rect bounds = media::MakeRect(0, 0, kSide, kSide);
  for (int32_t f = 1; f <= kSlices; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    GoToFrame(f);
    windowscreentest::RenderGrid(*grid_);  // every cell the grid shows drawn
    if (media::Rect drawn = grid_->CurrentFrameInfo()->GetCropRect(); media::EmptyRect(&drawn)) {
      win_->GetController().SetTool(Tool::Crop);
      Drag(View(), At(5, 3), At(95, 97));
    }
    const media::Rect crop = grid_->CurrentFrameInfo()->GetCropRect();
    ASSERT_FALSE(media::EmptyRect(&crop)) << "no crop was drawn";
    ASSERT_TRUE(crop.top <= probe->position.v && probe->position.v < crop.bottom &&
                crop.left <= probe->position.h && probe->position.h < crop.right);
    QGuiApplication::clipboard()->clear();
    ASSERT_EQ(win_->ObeyCommand(cmd::ImageCopy), 0);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const QImage copied = qvariant_cast<QImage>(data->imageData());
    ASSERT_FALSE(copied.isNull()) << "nothing was copied";
    std::string seen;
    EXPECT_EQ(ReadProbe(copied, *probe, bounds, crop, values, &seen), values[f - 1]) << seen;
  }
}

}  // namespace
