// Dose grids, parametric maps and segmentations opened in a browser window as a user opens them:
// pydicom's 15-frame dose grid, a float map with a real world value mapping and a one-bit
// segmentation that pydicom writes (tests/components/pixel_forms_reference.py, which also lists
// pydicom's values). The pixel value tool clicked on the frame reads pydicom's values with their
// unit; a rectangle measures them; the window fields hold real values; the frame shows and
// exports through a window on them; the segmentation shows black and white.

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_FrameShapes.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_GridBaseView.h"
#include "documents/zut_GridInfoItem.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_IndexGridDoc.h"
#include "export/zut_MovieExport.h"
#include "export/zut_Print.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Idler.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_MouseTracker.h"
#include "kit/CP_Printing.h"
#include "kit/CP_PushButton.h"
#include "measure/RectMeasurement.h"
#include "measure/TextMeasurement.h"
#include "media/Resources.h"
#include "support/test_config.h"
#include "tables/zut_TextFields.h"
#include "tests/documents/grid_test_support.h"
#include "tests/export/export_test_support.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/comma_locale.h"
#include "tests/support/pdf_pages.h"
#include "tests/windows/whole_first_read.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_Dialogs.h"
#include "windows/zut_ToolPanel.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

using Frames = std::vector<std::vector<double>>;

// A window over real values to 8 bits: DICOM's linear window (PS3.3 C.11.2.1.2) as its steps
// of one stored value become too small to matter.
int RealGrey(double x, double centre, double width) {
  const double y = std::clamp(((x - centre) / width + 0.5) * 255.0, 0.0, 255.0);
  return static_cast<int>(std::lround(y));
}

// A float map of two frames of kMapRows x kMapColumns written to `path`: each row of frame f a
// ramp from lowest[f] to lowest[f] + span[f]. `uid` tells its instance, study and series apart.
constexpr int kMapRows = 6, kMapColumns = 16;
double MapValue(const double lowest[2], const double span[2], int frame, int x) {
  return lowest[frame] + span[frame] * x / (kMapColumns - 1);
}
void WriteTwoFrameFloatMap(const std::string& path, const std::string& uid,
                           const std::string& patient, const double lowest[2],
                           const double span[2]) {
  DcmFileFormat file;
  DcmDataset* d = file.getDataset();
  const std::string root = "1.2.826.0.1.3680043.9.7433." + uid;
  ASSERT_TRUE(d->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.30").good());
  ASSERT_TRUE(d->putAndInsertString(DCM_SOPInstanceUID, (root + ".1").c_str()).good());
  ASSERT_TRUE(d->putAndInsertString(DCM_StudyInstanceUID, (root + ".2").c_str()).good());
  ASSERT_TRUE(d->putAndInsertString(DCM_SeriesInstanceUID, (root + ".3").c_str()).good());
  ASSERT_TRUE(d->putAndInsertString(DCM_PatientName, patient.c_str()).good());
  ASSERT_TRUE(d->putAndInsertString(DCM_PatientID, ("FM" + uid).c_str()).good());
  ASSERT_TRUE(d->putAndInsertString(DCM_Modality, "MR").good());
  ASSERT_TRUE(d->putAndInsertUint16(DCM_SamplesPerPixel, 1).good());
  ASSERT_TRUE(d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2").good());
  ASSERT_TRUE(d->putAndInsertUint16(DCM_Rows, kMapRows).good());
  ASSERT_TRUE(d->putAndInsertUint16(DCM_Columns, kMapColumns).good());
  ASSERT_TRUE(d->putAndInsertString(DCM_NumberOfFrames, "2").good());
  ASSERT_TRUE(d->putAndInsertUint16(DCM_BitsAllocated, 32).good());
  std::vector<Float32> floats;
  for (int f = 0; f < 2; ++f)
    for (int y = 0; y < kMapRows; ++y)
      for (int x = 0; x < kMapColumns; ++x)
        floats.push_back(static_cast<Float32>(MapValue(lowest, span, f, x)));
  ASSERT_TRUE(d->putAndInsertFloat32Array(DCM_FloatPixelData, floats.data(), floats.size()).good());
  ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
}

class RealValueFramesTest : public testing::Test {
 protected:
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
  }
  void TearDown() override {
    CP_MouseTracker::SetStepPacing(16);
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    SetImageDialogHook({});
    zut_AppServices::Reset();
    DisposePrefs();
  }

  // The files and pydicom's values of every frame, by file name; false without python's
  // numpy and pydicom.
  bool MakeReference() {
    std::string output;
    if (std::string(OSTREL_PYDICOM_DIR).empty() ||
        !testdata::RunProgram({kPython, "-c", "import numpy, pydicom"}, output).empty())
      return false;
    const std::string why = testdata::RunProgram(
        {kPython, std::string(OSTREL_SOURCE_DIR) + "/tests/components/pixel_forms_reference.py",
         made_.path(), OSTREL_PYDICOM_DIR},
        output);
    EXPECT_EQ(why, "") << output;
    std::ifstream listing(made_.file("expected.txt"));
    std::string line;
    while (std::getline(listing, line)) {
      std::istringstream words(line);
      std::string name, value;
      size_t frame = 0;
      words >> name >> frame;
      Frames& frames = reference_[name];
      if (frames.size() <= frame) frames.resize(frame + 1);
      while (words >> value) frames[frame].push_back(std::strtod(value.c_str(), nullptr));
    }
    return why.empty() && !reference_.empty();
  }

  // The file alone in a folder of its own, opened as a user opens a folder; its window.
  zut_BrowserWin* OpenAlone(const std::string& path, const std::string& folder) {
    std::filesystem::create_directory(dir_.file(folder));
    std::filesystem::copy_file(
        path, dir_.file(folder) + "/" + std::filesystem::path(path).filename().string());
    const dk_FileSpec spec(dir_.file(folder), true);
    OpenDocument(&spec, kOpenFolder);
    if (windows_->Count() != 1u) return nullptr;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    win->Show();
    return win->GetFrameGrid() != nullptr ? win : nullptr;
  }

  static void Render(zut_BaseGridControl& grid) {
    zut_GridBaseView* view = grid.GetView();
    view->Refresh();
    view->SetSliceLimits(10000, 10000);
    for (int pass = 0;
         pass < 50 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0);
         ++pass)
      view->DoBackgroundWork();
    view->Refresh();
  }

  static void ShowFrame(zut_BrowserWin* win, int32_t frame) {
    win->GetController().GetCurrentSequence()->SetCurrentFrame(frame);
    win->GetFrameGrid()->SyncActiveItem(0, true);
    Render(*win->GetFrameGrid());
  }

  // A click of the pixel value tool at pixel (y, x) of the current frame, at 100 %; its probe.
  static measure::EyeDropMeasurement* Probe(zut_BrowserWin* win, int32_t y, int32_t x) {
    zut_FrameGrid* grid = win->GetFrameGrid();
    win->GetController().SetTool(Tool::Density);
    CP_Frame image;
    if (!grid->GetFrameView()->ItemImageRectInView(grid->GetFrameDoc()->GetCurrentFrame(), &image))
      return nullptr;
    const int32_t zoom = std::max<int32_t>(1, image.width / grid->CurrentFrameInfo()->size.width);
    QWidget* w = grid->GetFrameView()->GetWidget();
    const QPointF local(image.left + zoom * x + zoom / 2, image.top + zoom * y + zoom / 2);
    QTimer::singleShot(0, w, [w, local] {
      QMouseEvent up(QEvent::MouseButtonRelease, local, w->mapToGlobal(local), Qt::LeftButton,
                     Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(w, &up);
    });
    QMouseEvent down(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &down);
    QCoreApplication::processEvents();
    dk_FrameInfo* frame = grid->CurrentFrameInfo();
    auto* probe = dynamic_cast<measure::EyeDropMeasurement*>(frame->shapes.GetCurrentShape());
    if (probe != nullptr) frame->shapes.DeselectAll();
    return probe;
  }

  struct Measured {
    double minimum = 0, maximum = 0, mean = 0;
    bool realValued = false;
  };
  // A rectangle over the whole current frame, measured as its label measures it.
  static Measured Measure(zut_BrowserWin* win) {
    zut_FrameGrid* grid = win->GetFrameGrid();
    dk_FrameInfo* frame = grid->CurrentFrameInfo();
    measure::RectMeasurement rect;
    rect.firstCorner = measure::ImagePoint{0, 0};
    rect.secondCorner = measure::ImagePoint{frame->size.height, frame->size.width};
    rect.sequence = win->GetController().GetCurrentSequence();
    FrameGridTransDoc transform(grid->GetFrameDoc()->GetCurrentFrame(), grid->GetFrameDoc(),
                                nullptr, &grid->GetViewer());
    rect.ComputeStatistics(&transform);
    return {rect.minimum, rect.maximum, rect.mean, rect.realValued};
  }

  static std::string Formatted(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
  }

  windowtest::WholeFirstRead wholeFirstRead_;
  testdata::TempDir dir_, made_;
  std::map<std::string, Frames> reference_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
};

// Every frame of pydicom's dose grid (Dose Grid Scaling 1e-6, Dose Units RELATIVE, no window):
// the probe reads pixel_array x Dose Grid Scaling bit for bit, with its unit; the rectangle's
// minimum, maximum and mean are the frame's; the window fields hold doses, and the frame is
// shown and exported through that window. Before, every cell said "(error -50)".
TEST_F(RealValueFramesTest, TheDoseGridIsProbedMeasuredWindowedAndExportedInItsDoses) {
  if (!MakeReference()) GTEST_SKIP() << "numpy or pydicom missing (run scripts/setup)";
  const Frames& doses = reference_["rtdose.dcm"];
  ASSERT_EQ(doses.size(), 15u);
  zut_BrowserWin* win = OpenAlone(testdata::PydicomFile("rtdose.dcm"), "dose");
  ASSERT_NE(win, nullptr);
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_EQ(sequence->GetFrameCount(), 15);
  for (int32_t f : {1, 8, 15}) {
    SCOPED_TRACE("frame " + std::to_string(f));
    ShowFrame(win, f);
    const std::vector<double>& frame = doses[size_t(f - 1)];
    for (auto [y, x] : {std::pair{0, 0}, std::pair{4, 7}, std::pair{9, 9}}) {
      measure::EyeDropMeasurement* probe = Probe(win, y, x);
      ASSERT_NE(probe, nullptr);
      ASSERT_TRUE(probe->pixel.realValued);
      EXPECT_EQ(probe->pixel.real, frame[size_t(y) * 10 + x]) << y << "," << x;
      const std::string label = probe->GetLabelText();
      EXPECT_NE(label.find(Formatted(frame[size_t(y) * 10 + x]) + " (relative)"), std::string::npos)
          << label;
    }
    const Measured rect = Measure(win);
    double sum = 0;
    for (double v : frame) sum += v;
    EXPECT_EQ(rect.minimum, *std::min_element(frame.begin(), frame.end()));
    EXPECT_EQ(rect.maximum, *std::max_element(frame.begin(), frame.end()));
    EXPECT_NEAR(rect.mean, sum / 100, 1e-12);
    EXPECT_TRUE(rect.realValued);

    // The window is one of doses, over the grid's range (0.795 to 1.254).
    const FrameDisplayState* d = win->GetController().GetCurrentFrameDisplayState();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->pixelDescription.realValued);
    EXPECT_GT(d->windowCentre, 0.79f);
    EXPECT_LT(d->windowCentre, 1.26f);
    EXPECT_LT(d->windowWidth, 1.0f);
    EXPECT_EQ(WindowValueText(*d, 1.0245), "1.0245");
    // The tool panel shows the window in doses, to four digits.
    QCoreApplication::processEvents();
    ASSERT_NE(win->GetPanel(), nullptr);
    EXPECT_EQ(win->GetPanel()->GetColourValueText(0), WindowValueText(*d, d->windowWidth, 4));
    EXPECT_EQ(win->GetPanel()->GetColourValueText(1), WindowValueText(*d, d->windowCentre, 4));
    EXPECT_EQ(WindowValueText(*d, 1.0246, 4), "1.025");

    auto s = exporttest::FrameSettings(sequence, "PNGf");
    s->currentFrame = f;
    const std::string out = dir_.file("dose" + std::to_string(f) + ".png");
    ASSERT_EQ(exporttest::ExportCurrentFrame(sequence, s.get(), out), media::noErr);
    const QImage exported(QString::fromStdString(out));
    ASSERT_EQ(exported.width(), 10);
    for (int y = 0; y < 10; y += 3)
      for (int x = 0; x < 10; x += 3)
        EXPECT_NEAR(qGray(exported.pixel(x, y)),
                    RealGrey(frame[size_t(y) * 10 + x], d->windowCentre, d->windowWidth), 1)
            << y << "," << x;
  }
}

// A parametric map's floats through its real world value mapping (slope 2.5, intercept -1.25,
// mm2/s), and a segmentation's bits: frames 5 x 5, so that each starts inside a byte. The map's
// probe and rectangle read pydicom's values; the segmentation's cells show its bits black and
// white, and the probe reads 0 and 1.
TEST_F(RealValueFramesTest, AParametricMapAndASegmentationShowTheirValues) {
  if (!MakeReference()) GTEST_SKIP() << "numpy or pydicom missing (run scripts/setup)";
  {
    const Frames& map = reference_["pm_float32.dcm"];
    ASSERT_EQ(map.size(), 3u);
    zut_BrowserWin* win = OpenAlone(made_.file("pm_float32.dcm"), "map");
    ASSERT_NE(win, nullptr);
    for (int32_t f = 1; f <= 3; ++f) {
      SCOPED_TRACE("map frame " + std::to_string(f));
      ShowFrame(win, f);
      for (auto [y, x] : {std::pair{0, 0}, std::pair{3, 2}, std::pair{6, 4}}) {
        measure::EyeDropMeasurement* probe = Probe(win, y, x);
        ASSERT_NE(probe, nullptr);
        const double want = map[size_t(f - 1)][size_t(y) * 5 + x];
        EXPECT_EQ(probe->pixel.real, want);
        EXPECT_NE(probe->GetLabelText().find(Formatted(want) + " mm2/s"), std::string::npos)
            << probe->GetLabelText();
      }
      const Measured rect = Measure(win);
      const std::vector<double>& frame = map[size_t(f - 1)];
      EXPECT_EQ(rect.minimum, *std::min_element(frame.begin(), frame.end()));
      EXPECT_EQ(rect.maximum, *std::max_element(frame.begin(), frame.end()));
    }
    zut_BrowserWindowList::DeleteAll();
  }
  const Frames& segments = reference_["seg_1bit.dcm"];
  ASSERT_EQ(segments.size(), 7u);
  zut_BrowserWin* win = OpenAlone(made_.file("seg_1bit.dcm"), "seg");
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_EQ(win->GetController().GetCurrentSequence()->GetFrameCount(), 7);
  for (int32_t f = 1; f <= 7; ++f) {
    SCOPED_TRACE("segmentation frame " + std::to_string(f));
    ShowFrame(win, f);
    const QImage shown =
        grid->GetView()->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    CP_Frame image;
    ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(f, &image));
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 5; ++x) {
        const double bit = segments[size_t(f - 1)][size_t(y) * 5 + x];
        const int grey = qGray(shown.pixel(image.left + image.width * (2 * x + 1) / 10,
                                           image.top + image.height * (2 * y + 1) / 10));
        EXPECT_EQ(grey, bit != 0 ? 255 : 0) << y << "," << x;
      }
    }
    measure::EyeDropMeasurement* probe = Probe(win, 2, 3);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->pixel.value, segments[size_t(f - 1)][13]);
  }
}

// Under a comma locale the probe and the window fields show a decimal comma, and a window typed
// with one in the window dialog (Adjust Colors) reads the same dose.
TEST_F(RealValueFramesTest, ACommaLocaleShowsAndTakesDosesWithACcomma) {
  if (!MakeReference()) GTEST_SKIP() << "numpy or pydicom missing (run scripts/setup)";
  testdata::CommaLocale comma;
  ASSERT_TRUE(comma.ok()) << comma.problem();
  zut_BrowserWin* win = OpenAlone(testdata::PydicomFile("rtdose.dcm"), "dose");
  ASSERT_NE(win, nullptr);
  ShowFrame(win, 1);
  measure::EyeDropMeasurement* probe = Probe(win, 0, 2);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->pixel.real, reference_["rtdose.dcm"][0][2]);
  EXPECT_NE(probe->GetLabelText().find("1,25 (relative)"), std::string::npos)
      << probe->GetLabelText();
  FrameDisplayState* d = win->GetController().GetCurrentFrameDisplayState();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(WindowValueText(*d, d->windowCentre).find(','), std::string::npos);

  SetImageDialogHook([](CP_Dialog& dialog) {
    QTimer::singleShot(0, [&dialog] {
      std::vector<zut_AutoApplyTxtField*> fields;
      for (const std::unique_ptr<CP_Pane>& pane : dialog.GetRootPane()->GetSubPanes())
        if (auto* f = dynamic_cast<zut_AutoApplyTxtField*>(pane.get())) fields.push_back(f);
      ASSERT_EQ(fields.size(), 2u);
      EXPECT_NE(fields[1]->GetText().find(','), std::string::npos) << fields[1]->GetText();
      fields[0]->SetText("0,25");
      fields[0]->TextTyped();
      fields[1]->SetText("1,05");
      fields[1]->TextTyped();
      fields[1]->EndEdit();
      EXPECT_EQ(fields[1]->GetText(), "1,0500");
      for (CP_Control* c : dialog.GetControls())
        if (auto* b = dynamic_cast<CP_PushButton*>(c); b && b->GetMessage() == CP_Dialog::kOK)
          b->Click();
    });
  });
  (void)win->ObeyCommand(cmd::AdjustColors);
  d = win->GetController().GetCurrentFrameDisplayState();
  EXPECT_NEAR(d->windowWidth, 0.25, 1e-6);
  EXPECT_NEAR(d->windowCentre, 1.05, 1e-6);
}

// A float map whose two frames hold values far apart (-1 to 2.2 and 9 to 12.2, a ramp across
// each row): the window it opens at shows the ramp of both frames, neither black nor white, and
// a window wider than both frames (typed in the window dialog that Ctrl+L opens) is cut to
// the range of both frames together (13.2), not to one frame's range (3.2).
TEST_F(RealValueFramesTest, AFloatMapOfFramesFarApartOpensAtAWindowThatShowsBoth) {
  constexpr int kColumns = kMapColumns;
  const double lowest[2] = {-1.0, 9.0}, spans[2] = {3.2, 3.2};
  auto value = [&](int frame, int x) { return MapValue(lowest, spans, frame, x); };
  ASSERT_NO_FATAL_FAILURE(
      WriteTwoFrameFloatMap(made_.file("far_apart.dcm"), "30", "CARTE^FLOTTANTE", lowest, spans));
  zut_BrowserWin* win = OpenAlone(made_.file("far_apart.dcm"), "far");
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_EQ(win->GetController().GetCurrentSequence()->GetFrameCount(), 2);
  // The grey of column x across the middle row of the frame shown.
  auto greys = [&](int32_t frame) {
    ShowFrame(win, frame);
    const QImage shown =
        grid->GetView()->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    CP_Frame image;
    EXPECT_TRUE(grid->GetFrameView()->ItemImageRectInView(frame, &image));
    std::vector<int> row;
    for (int x = 0; x < kColumns; ++x)
      row.push_back(qGray(shown.pixel(image.left + image.width * (2 * x + 1) / (2 * kColumns),
                                      image.top + image.height / 2)));
    return row;
  };
  for (int32_t frame : {1, 2, 1}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const std::vector<int> row = greys(frame);
    // The ramp rises across the row, by far more than a grey level or two.
    EXPECT_LT(row.front(), row.back());
    EXPECT_GE(row.back() - row.front(), 40) << row.front() << " .. " << row.back();
    EXPECT_TRUE(std::is_sorted(row.begin(), row.end()));
    // Within both frames' range: the window holds both.
    const FrameDisplayState* d = win->GetController().GetCurrentFrameDisplayState();
    ASSERT_NE(d, nullptr);
    EXPECT_LE(d->windowCentre - d->windowWidth / 2, -1.0 + 0.01);
    EXPECT_GE(d->windowCentre + d->windowWidth / 2, 12.2 - 0.01);
    EXPECT_GE(d->maxWindowWidth, 13.2f - 0.01f);
  }

  // Ctrl+L, and a window over both frames and beyond typed in its dialog: the widest window
  // there is spans both frames, -1 to 12.2.
  bool shown = false;
  SetImageDialogHook([&shown](CP_Dialog& dialog) {
    shown = true;
    QTimer::singleShot(0, [&dialog] {
      std::vector<zut_AutoApplyTxtField*> fields;
      for (const std::unique_ptr<CP_Pane>& pane : dialog.GetRootPane()->GetSubPanes())
        if (auto* f = dynamic_cast<zut_AutoApplyTxtField*>(pane.get())) fields.push_back(f);
      ASSERT_EQ(fields.size(), 2u);
      fields[0]->SetText("14");
      fields[0]->TextTyped();
      fields[1]->SetText("5.6");
      fields[1]->TextTyped();
      fields[1]->EndEdit();
      for (CP_Control* c : dialog.GetControls())
        if (auto* b = dynamic_cast<CP_PushButton*>(c); b && b->GetMessage() == CP_Dialog::kOK)
          b->Click();
    });
  });
  kit_test::SendKey(grid->GetFrameView()->GetWidget(), Qt::Key_L, "\x0c", Qt::ControlModifier);
  QCoreApplication::processEvents();
  EXPECT_TRUE(shown);
  const FrameDisplayState* d = win->GetController().GetCurrentFrameDisplayState();
  ASSERT_NE(d, nullptr);
  EXPECT_NEAR(d->windowWidth, 13.2, 1e-4);
  EXPECT_NEAR(d->windowCentre, 5.6, 1e-4);
}

// A float map of two frames of other spans (-1 to 1 and 10 to 12.2, a ramp across each row),
// shown two frames a view as it opens: once the program's own work has drawn the cells, each
// frame shows the window its record holds, which the tool panel shows when the frame is the
// current one. The window the map opens at spans both frames whole (13.2 wide about 5.6), not
// 13.1 about 5.65, which left -1 to -0.9 black.
TEST_F(RealValueFramesTest, EachFrameOfAFloatMapOpensAtTheWindowThePanelShowsForIt) {
  constexpr int kColumns = kMapColumns;
  const double lowest[2] = {-1.0, 10.0}, spans[2] = {2.0, 2.2};
  auto value = [&](int frame, int x) { return MapValue(lowest, spans, frame, x); };
  ASSERT_NO_FATAL_FAILURE(
      WriteTwoFrameFloatMap(made_.file("two_spans.dcm"), "31", "CARTE^DEUX", lowest, spans));
  zut_BrowserWin* win = OpenAlone(made_.file("two_spans.dcm"), "spans");
  ASSERT_NE(win, nullptr);
  win->ActivateWindow();
  zut_FrameGrid* grid = win->GetFrameGrid();
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_EQ(sequence->GetFrameCount(), 2);
  ASSERT_EQ(win->ObeyCommand(cmd::Layout1x2), 0);
  // The program's own work, as after opening: nothing here renders the cells.
  zut_GridBaseView* view = grid->GetView();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    QCoreApplication::processEvents();
    CP_M_Idler::RunIdlePass();
  } while ((!view->IsIdleWorkResting() || view->FindItemToRender(3, true) != 0) &&
           std::chrono::steady_clock::now() < end);
  ASSERT_TRUE(view->IsIdleWorkResting());
  view->UpdateNow();  // the paint the window system asks for
  media::GWorldPtr world = view->GetPixelWorld();
  ASSERT_NE(world, nullptr);
  for (int32_t frame = 1; frame <= 2; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const FrameDisplayState& d = sequence->GetFrameInfo(frame)->display;
    // Both frames' values in the window.
    EXPECT_GE(d.windowWidth, 13.2f - 1e-4f);
    EXPECT_NEAR(d.windowCentre, 5.6, 1e-3);
    EXPECT_LE(d.windowCentre - d.windowWidth / 2, -1.0 + 1e-4);
    EXPECT_GE(d.windowCentre + d.windowWidth / 2, 12.2 - 1e-4);
    CP_Frame image;
    ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(frame, &image));
    for (int x = 0; x < kColumns; ++x) {
      const media::RGBColor c =
          grid_test::PixelAt(world, image.left + image.width * (2 * x + 1) / (2 * kColumns),
                             image.top + image.height / 2);
      EXPECT_NEAR(c.green >> 8, RealGrey(value(frame - 1, x), d.windowCentre, d.windowWidth), 2)
          << "column " << x;
    }
    // Made current, the frame's window is what the panel shows.
    sequence->SetCurrentFrame(frame);
    grid->SyncActiveItem(0, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(win->GetPanel()->GetColourValueText(0), WindowValueText(d, d.windowWidth, 4));
    EXPECT_EQ(win->GetPanel()->GetColourValueText(1), WindowValueText(d, d.windowCentre, 4));
  }
}

// The other ways frames are drawn, for the dose grid and the segmentation: every cell of a grid
// of all the frames and the sequence's thumbnail are drawn, not failed; cine runs through the
// frames; a DICOM movie holds each frame as the frame's own export shows it (the segmentation's
// bits black and white); the frames print.
TEST_F(RealValueFramesTest, EveryWayOfDrawingFramesDrawsDosesAndBits) {
  if (!MakeReference()) GTEST_SKIP() << "numpy or pydicom missing (run scripts/setup)";
  InstallPrintServices();
  std::vector<int32_t> alerts;
  SetAlertPresenter([&alerts](const AlertContent& c) {
    alerts.push_back(c.number);
    return int16_t{0};
  });
  const std::pair<std::string, std::string> files[] = {
      {testdata::PydicomFile("rtdose.dcm"), "dose"}, {made_.file("seg_1bit.dcm"), "seg"}};
  for (const auto& [path, folder] : files) {
    SCOPED_TRACE(folder);
    const bool bits = folder == "seg";
    zut_BrowserWin* win = OpenAlone(path, folder);
    ASSERT_NE(win, nullptr);
    dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
    const int32_t count = sequence->GetFrameCount();
    ASSERT_EQ(count, bits ? 7 : 15);
    zut_FrameGrid* grid = win->GetFrameGrid();
    sequence->GetViewState()->layoutRows = 4;
    sequence->GetViewState()->layoutColumns = 4;
    grid->ApplyLayout(true, false);
    Render(*grid);
    for (int32_t f = 1; f <= count; ++f) {
      const zut_GridInfoItem* r = grid->GetFrameDoc()->GetItemRecord(f);
      ASSERT_NE(r, nullptr) << f;
      EXPECT_EQ(r->status, kGridItemGood) << "frame " << f << " failed with " << r->failure;
    }
    zut_IndexGrid* strip = win->GetIndexStrip();
    ASSERT_NE(strip, nullptr);
    Render(*strip);
    ASSERT_GE(strip->GetIndexDoc()->GetItemCount(), 1);
    for (int32_t i = 1; i <= strip->GetIndexDoc()->GetItemCount(); ++i) {
      const zut_GridInfoItem* r = strip->GetIndexDoc()->GetItemRecord(i);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->status, kGridItemGood) << "thumbnail " << i << " failed with " << r->failure;
    }

    // Cine from the window's command: the frames follow each other.
    sequence->SetCurrentFrame(1);
    ASSERT_EQ(win->ObeyCommand(cmd::Play), 0);
    EXPECT_TRUE(win->IsPlaying());
    std::set<int32_t> seen;
    QElapsedTimer clock;
    clock.start();
    while (seen.size() < 3 && clock.elapsed() < 20000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      seen.insert(sequence->GetCurrentFrame());
    }
    (void)win->ObeyCommand(cmd::Stop);
    EXPECT_GE(seen.size(), 3u);
    Render(*grid);
    for (int32_t f = 1; f <= count; ++f)
      EXPECT_EQ(grid->GetFrameDoc()->GetItemRecord(f)->status, kGridItemGood) << f;

    // A DICOM movie of the sequence, frame by frame beside the frame's export.
    auto movie = std::make_unique<zut_ExportSettings>(kExportScopeSequence, sequence);
    movie->exportFrames = false;
    media::ComponentDescription cd{};
    cd.componentType = media::MovieExportType;
    cd.componentSubType = media::MakeFourCC("DICM");
    movie->chosenExporter = media::FindNextComponent(nullptr, cd);
    ASSERT_NE(movie->chosenExporter, nullptr);
    movie->scale2 = kExportDrawingQuality;
    movie->includeDemographics = kIncludeNever;
    movie->includeScale = kIncludeNever;
    const std::string out = dir_.file(folder + "-movie.dcm");
    ASSERT_EQ(ExportSequenceMovie(sequence, dk_FileSpec(out, false), movie.get()), media::noErr);
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(out.c_str()).good());
    const Uint8* pixels = nullptr;
    unsigned long length = 0;
    ASSERT_TRUE(file.getDataset()->findAndGetUint8Array(DCM_PixelData, pixels, &length).good());
    const int side = bits ? 5 : 10;
    // An odd length is padded to an even one.
    ASSERT_EQ(length & ~1ul, (static_cast<unsigned long>(count) * side * side + 1) & ~1ul);
    const Frames& values = reference_[bits ? "seg_1bit.dcm" : "rtdose.dcm"];
    for (int32_t f = 1; f <= count; ++f) {
      const Uint8* frame = pixels + static_cast<size_t>(f - 1) * side * side;
      if (bits) {
        for (int i = 0; i < side * side; ++i)
          EXPECT_EQ(frame[i], values[size_t(f - 1)][size_t(i)] != 0 ? 255 : 0) << f << " " << i;
        continue;
      }
      ShowFrame(win, f);
      auto s = exporttest::FrameSettings(sequence, "PNGf");
      s->currentFrame = f;
      const std::string png = dir_.file("frame" + std::to_string(f) + ".png");
      ASSERT_EQ(exporttest::ExportCurrentFrame(sequence, s.get(), png), media::noErr);
      const QImage exported(QString::fromStdString(png));
      ASSERT_EQ(exported.width(), side);
      for (int i = 0; i < side * side; ++i)
        EXPECT_NEAR(frame[i], qGray(exported.pixel(i % side, i / side)), 1) << f << " " << i;
    }

    // Printed into a PDF: every frame on a page of the grid's layout.
    const std::string pdf = dir_.file(folder + ".pdf");
    CP_SetPrintDialogStandIn(
        [&pdf](CP_PrinterSettings& s, int32_t, int32_t, CP_PrintChoice* choice) {
          s.SetOutputFile(pdf);
          s.SetResolution(72);
          s.SetPaperSize(288, 216);
          *choice = CP_PrintChoice{CP_PrintRange::kAllPages, 0, 0};
          return CP_PrintDialogResult::kAccepted;
        });
    ASSERT_EQ(GetAppPrintSession().Print(folder, grid), media::noErr);
    CP_SetPrintDialogStandIn(nullptr);
    EXPECT_EQ(pdftest::PageCount(pdf), 1);
    const QImage page = pdftest::RasterisePage(pdf, 1, 72);
    int black = 0;
    for (int y = 0; y < page.height(); ++y)
      for (int x = 0; x < page.width(); ++x) black += qGray(page.pixel(x, y)) < 16;
    // The segmentation's zeros and the dose grid's lowest doses print dark.
    EXPECT_GT(black, 20);
    zut_BrowserWindowList::DeleteAll();
  }
  EXPECT_TRUE(alerts.empty());
}

}  // namespace
