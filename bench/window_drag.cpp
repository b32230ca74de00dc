// window_drag [PATH]: drag steps of the window/level and the brightness/contrast tools through
// the real trackers and frame grid, on a 512 x 512 16-bit CT and a 2048 x 2048 16-bit CR that
// it writes itself (or on the DICOM file PATH), in 1 x 1 and 2 x 2 layouts of a 1024 x 1024
// view. Each step moves the mouse 4 pixels (back and forth), so the tool re-windows or
// re-adjusts the frame and draws the current item at once, as it does while the user drags.
// The baseline, in the same run, is a memory copy of the displayed pixels: the rows of the
// image's rectangle in the view, at the view's stride and depth, which is what every step must
// at least write. Prints the steps per second of every case and goal lines for the 1 x 1 rates
// and the step-to-copy ratios. Then the same on a screen of device pixel ratio 2 (a run of
// itself with QT_SCALE_FACTOR=2, whose goal names end in "_ratio2"): the view is as large in
// units, four times as many pixels, and the same goals hold.

#include <dcmtk/dcmdata/dctk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_dicom.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_QTViewerDoc.h"
#include "measure/AnnotationSet.h"
#include "measure/zut_MouseTracker.h"
#include "measure/zut_ToolFrameGrid.h"
#include "media/GWorld.h"
#include "media/PixMap.h"
#include "media/Resources.h"
#include "resources/resources_init.h"
#include "tests/documents/viewer_doc_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kView = 1024;
constexpr int kSteps = 120;

bool WriteGrey(const std::string& path, const char* modality, int size, int index) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  const std::string uid = std::string("1.2.826.0.1.3680043.9.7777.5.") + modality + ".";
  ds->putAndInsertString(DCM_SOPClassUID, modality[1] == 'T' ? UID_CTImageStorage
                                                             : UID_ComputedRadiographyImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, (uid + "1." + std::to_string(index)).c_str());
  ds->putAndInsertString(DCM_StudyInstanceUID, (uid + "2").c_str());
  ds->putAndInsertString(DCM_SeriesInstanceUID, (uid + "3").c_str());
  ds->putAndInsertString(DCM_Modality, modality);
  ds->putAndInsertString(DCM_PatientName, "Bench^Drag");
  ds->putAndInsertString(DCM_InstanceNumber, std::to_string(index + 1).c_str());
  bench::PutGreyImage(ds, Uint16(size), Uint16(size), 16, 12);
  ds->putAndInsertString(DCM_WindowCenter, "1500");
  ds->putAndInsertString(DCM_WindowWidth, "2000");
  std::vector<Uint16> pixels(size_t(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      pixels[size_t(y) * size + x] = Uint16(((x * 7 + y * 13 + index * 29) ^ (x * y)) & 0x0FFF);
  ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Result {
  double stepMs = 0;
  double copyMs = 0;
  size_t copiedBytes = 0;
};

// One drag of kSteps steps with the tool over the current frame of a grid laid out in
// `layout` x `layout`; false when the grid or the tracker could not be made.
bool Drag(const std::vector<std::string>& paths, int layout, GridTracker tool, Result* out) {
  auto sequence = doctest::MakeSequence(paths);
  if (sequence == nullptr) return false;
  sequence->GetViewState()->layoutRows = layout;
  sequence->GetViewState()->layoutColumns = layout;
  CP_Pane root(CP_Frame{0, 0, kView + 40, kView});
  zut_ToolFrameGrid grid;
  zut_FrameGridProps props;
  props.bottom = kView;
  props.right = kView + 20;
  props.barsBySide = 1;
  if (grid.Create(props, &root) != media::noErr) return false;
  grid.SetFrame(CP_Frame{0, 0, kView + grid.GetScroller()->GetBarThickness(), kView}, false);
  grid.SetSequence(sequence.get());
  if (!grid.Update(kGridChangeCellSize)) return false;
  grid.GetView()->Refresh();
  std::unique_ptr<zut_BaseTracker> tracker = grid.MakeTracker(tool);
  if (tracker == nullptr || grid.GetViewer().displayOffscreen() == nullptr) return false;
  CP_Frame image;
  if (!grid.GetFrameView()->ItemImageRectInView(1, &image)) return false;
  CP_Point at{image.top + image.height / 2, image.left + image.width / 2};
  tracker->BeginTracking(at);
  std::vector<double> steps;
  for (int i = 0; i < kSteps; ++i) {
    at.h += (i / 8) % 2 == 0 ? 4 : -4;
    const auto start = Clock::now();
    tracker->ContinueTracking(at);
    steps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (!tracker->IsChanged()) return false;
  tracker->EndTracking(at);

  // The step's least work is to put the image's pixels on screen: the baseline copies the
  // image's rectangle of the view's pixels (all of the screen's, on a dense one), the same rows
  // at the same stride and depth.
  media::GWorldPtr world = grid.GetView()->GetPixelWorld();
  media::PixMapHandle pm = world != nullptr ? media::GetGWorldPixMap(world) : nullptr;
  if (pm == nullptr || image.width <= 0 || image.height <= 0) return false;
  const media::Rect imageUnits =
      media::MakeRect(image.top, image.left, image.Bottom(), image.Right());
  const media::Rect shown = media::GetPixelBlockRect(pm, &imageUnits);
  const size_t stride = size_t(media::QTGetPixMapHandleRowBytes(pm));
  const size_t rowLength = size_t(media::RectWidth(shown)) * size_t(media::GetPixDepth(pm) / 8);
  const size_t rows = size_t(media::RectHeight(shown));
  if (rowLength > stride) return false;
  std::vector<uint8_t> from(stride * rows, 1), to(stride * rows);
  out->copiedBytes = rowLength * rows;
  std::vector<double> copies;
  for (int i = 0; i < 200; ++i) {
    const auto start = Clock::now();
    for (size_t r = 0; r < rows; ++r)
      std::memcpy(to.data() + r * stride, from.data() + r * stride, rowLength);
    asm volatile("" : : "r"(to.data()) : "memory");
    copies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  out->stepMs = Median(steps);
  out->copyMs = Median(copies);
  return true;
}

}  // namespace

// Runs this program again on a screen of device pixel ratio 2, its output going to ours.
int RunAtRatioTwo(const char* self) {
  setenv("QT_SCALE_FACTOR", "2", 1);
  char* const argv[] = {const_cast<char*>(self), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) return 1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Without a scale of the run's own, the goals are measured at ratio 1 and then at ratio 2.
  const bool first = std::getenv("QT_SCALE_FACTOR") == nullptr;
  QApplication app(argc, argv);
  const double ratio = app.devicePixelRatio();
  const std::string suffix = ratio == 1.0 ? "" : "_ratio" + std::to_string(static_cast<int>(ratio));
  ostrel::InitResources();
  // The program's texts over the frames, the window's values among them, redrawn at every step.
  measure::InstallAnnotationSetBuilder(nullptr);
  if (!doctest::SetUpComponents() || media::OpenProgramResourceFile() != media::noErr) {
    std::fprintf(stderr, "the components could not be set up\n");
    return 1;
  }
  const auto dir =
      std::filesystem::temp_directory_path() / ("window_drag_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Series {
    std::string name;
    std::vector<std::string> paths;
    double goalRate;  // steps per second in 1 x 1
  };
  std::vector<Series> series;
  if (argc > 1) {
    series.push_back({"file", {argv[1]}, 30});
  } else {
    for (const auto& [name, modality, size, goal] :
         {std::tuple{"ct512", "CT", 512, 60.0}, std::tuple{"cr2048", "CR", 2048, 30.0}}) {
      Series s{name, {}, goal};
      for (int i = 0; i < 4; ++i) {
        s.paths.push_back((dir / (std::string(name) + std::to_string(i) + ".dcm")).string());
        if (!WriteGrey(s.paths.back(), modality, size, i)) {
          std::fprintf(stderr, "the %s series could not be written\n", name);
          return 1;
        }
      }
      series.push_back(std::move(s));
    }
  }
  std::vector<std::string> goals;
  int status = 0;
  for (const Series& s : series) {
    for (const auto& [toolName, tool] : {std::pair{"window", GridTracker::Window},
                                         std::pair{"bc", GridTracker::BrightnessContrast}}) {
      for (int layout : {1, 2}) {
        Result r;
        if (!Drag(s.paths, layout, tool, &r)) {
          std::fprintf(stderr, "%s %s %dx%d: the drag could not run\n", s.name.c_str(), toolName,
                       layout, layout);
          status = 1;
          continue;
        }
        const std::string name = "window_drag/" + s.name + "_" + toolName + "_" +
                                 std::to_string(layout) + "x" + std::to_string(layout) + suffix;
        std::printf("%s\tstep %.3f ms (%.0f steps/s)\tdisplayed-pixel copy %.3f ms (%zu KB)\n",
                    name.c_str(), r.stepMs, 1000.0 / r.stepMs, r.copyMs, r.copiedBytes / 1024);
        char line[256];
        if (layout == 1) {
          std::snprintf(line, sizeof line, "goal\t%s_steps_per_s\t%.0f\t>=%.0f\n", name.c_str(),
                        1000.0 / r.stepMs, s.goalRate);
          goals.push_back(line);
        }
        std::snprintf(line, sizeof line, "goal\t%s_step_vs_copy\t%.2f\t<=4\n", name.c_str(),
                      r.stepMs / r.copyMs);
        goals.push_back(line);
      }
    }
  }
  for (const std::string& g : goals) std::fputs(g.c_str(), stdout);
  std::fflush(stdout);
  std::filesystem::remove_all(dir);
  if (first && argc == 1 && RunAtRatioTwo(argv[0]) != 0) status = 1;
  return status;
}
