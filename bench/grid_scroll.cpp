// grid_scroll: a frame grid of 4 x 4 cells (256 x 256 each, a 1024 x 1024 view) scrolled row by
// row through a 200-frame 512 x 512 CT series, over the application's frame cache as the program
// makes it at start-up. First the cold pass, as a user first scrolls a series just opened: each
// step scrolls one row and the view's background work runs until every visible cell shows its
// frame (the new row's frames decoded from their files, through the frame cache, into item
// pictures). Then, once every frame and item picture is cached, the warm passes: each step
// scrolls one row and repaints the view from the item picture cache, as the program's steps do
// (the cells drawn move with the scroll; the row that comes into view is drawn). The warm baseline
// is a memory copy of every drawn cell's bytes (16 cells of 256 x 256 x 4) in the same run; a cold
// step (four frames decoded and drawn into their cells) is held to the 33 ms of 30 steps a second.
// Prints frames per second and one goal line for each pass.

#include <dcmtk/dcmdata/dctk.h>
#include <unistd.h>

#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/zut_App.h"
#include "bench/bench_dicom.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "imaging/zut_AppFrameCache.h"
#include "imaging/zut_ImageBuffer.h"
#include "media/Resources.h"
#include "resources/resources_init.h"
#include "tests/documents/viewer_doc_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 200;
constexpr int kSize = 512;
constexpr int kCell = 256;

bool WriteCt(const std::string& path, int index) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  const std::string uid = "1.2.826.0.1.3680043.9.7777.3.";
  ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, (uid + "1." + std::to_string(index)).c_str());
  ds->putAndInsertString(DCM_StudyInstanceUID, (uid + "2").c_str());
  ds->putAndInsertString(DCM_SeriesInstanceUID, (uid + "3").c_str());
  ds->putAndInsertString(DCM_Modality, "CT");
  ds->putAndInsertString(DCM_PatientName, "Bench^Grid");
  ds->putAndInsertString(DCM_InstanceNumber, std::to_string(index + 1).c_str());
  bench::PutGreyImage(ds, Uint16(kSize), Uint16(kSize), 16, 12);
  ds->putAndInsertString(DCM_WindowCenter, "2048");
  ds->putAndInsertString(DCM_WindowWidth, "4096");
  std::vector<Uint16> pixels(size_t(kSize) * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      pixels[size_t(y) * kSize + x] = Uint16(((x * 7 + y * 13 + index * 29) ^ (x * y)) & 0x0FFF);
  ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ostrel::InitResources();
  if (!doctest::SetUpComponents() || media::OpenProgramResourceFile() != media::noErr) {
    std::fprintf(stderr, "the components could not be set up\n");
    return 1;
  }
  const auto dir =
      std::filesystem::temp_directory_path() / ("grid_scroll_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < kFrames; ++i) {
    paths.push_back((dir / ("ct" + std::to_string(1000 + i) + ".dcm")).string());
    if (!WriteCt(paths.back(), i)) {
      std::fprintf(stderr, "the series could not be written\n");
      return 1;
    }
  }
  int status = 0;
  {
    auto sequence = doctest::MakeSequence(paths);
    if (sequence == nullptr || sequence->GetFrameCount() != kFrames) {
      std::fprintf(stderr, "the series could not be opened\n");
      return 1;
    }
    sequence->GetViewState()->layoutRows = 4;
    sequence->GetViewState()->layoutColumns = 4;
    // The application's frame cache, with the budget and staging the program gives it.
    const auto appCache = MakeAppFrameCache(kFrameCacheBudget, kFrameCacheStagingSize);
    zut_ImageBuffer& frames = static_cast<zut_AppFrameCache&>(*appCache).Buffer();
    CP_Pane root(CP_Frame{0, 0, 4 * kCell + 40, 4 * kCell});
    zut_FrameGrid grid;
    zut_FrameGridProps props;
    props.bottom = 4 * kCell;
    props.right = 4 * kCell + 20;
    props.barsBySide = 1;
    if (grid.Create(props, &root) != media::noErr) return 1;
    grid.SetFrame(CP_Frame{0, 0, 4 * kCell + grid.GetScroller()->GetBarThickness(), 4 * kCell},
                  false);
    grid.GetFrameDoc()->SetFrameCacheTarget(&frames);
    grid.SetSequence(sequence.get());
    if (!grid.Update(kGridChangeCellSize) || grid.GetDocument()->GetCellHeight() != kCell) {
      std::fprintf(stderr, "the grid could not be laid out\n");
      return 1;
    }
    zut_GridBaseView* view = grid.GetView();
    const int rows = grid.GetDocument()->GetRows();
    // The cold pass: every visible cell shown before the next step, nothing rendered ahead (the
    // shortest slices do one item a pass, the visible ones first).
    view->SetSliceLimits(0, 0);
    view->Refresh();
    auto showVisible = [&] {
      for (int pass = 0;
           pass < 10000 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, true) != 0);
           ++pass) {
        view->DoBackgroundWork();
        view->UpdateNow();
      }
      return view->FindItemToRender(3, true) == 0;
    };
    std::vector<double> coldSteps;
    bool coldShown = showVisible();
    for (int row = 1; row + 4 <= rows; ++row) {
      const auto start = Clock::now();
      view->ScrollTo(0, row * kCell, false);
      view->UpdateNow();
      coldShown = showVisible() && coldShown;
      coldSteps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (!coldShown) {
      std::fprintf(stderr, "the cold pass did not show every visible frame\n");
      return 1;
    }
    view->ScrollTo(0, 0, false);
    view->SetSliceLimits(1000, 1000);
    const auto fillStart = Clock::now();
    view->Refresh();
    for (int pass = 0;
         pass < 10000 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0);
         ++pass) {
      view->DoBackgroundWork();
    }
    const double fillSeconds = std::chrono::duration<double>(Clock::now() - fillStart).count();
    if (!grid.GetDocument()->AreAllItemPicturesCached() ||
        !grid.GetDocument()->AreAllItemFramesCached()) {
      std::fprintf(stderr, "the caches could not be filled\n");
      return 1;
    }

    std::vector<double> steps;
    for (int round = 0; round < 3; ++round) {
      for (int row = 0; row + 4 <= rows; ++row) {
        const auto start = Clock::now();
        view->ScrollTo(0, row * kCell, false);
        view->UpdateNow();
        steps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    }
    const size_t cellBytes = size_t(kCell) * kCell * 4;
    std::vector<uint8_t> from(cellBytes * 16, 1), to(cellBytes * 16);
    std::vector<double> copies;
    for (int i = 0; i < 200; ++i) {
      const auto start = Clock::now();
      for (int c = 0; c < 16; ++c)
        std::memcpy(to.data() + c * cellBytes, from.data() + c * cellBytes, cellBytes);
      asm volatile("" : : "r"(to.data()) : "memory");
      copies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double step = Median(steps), copy = Median(copies), cold = Median(coldSteps);
    constexpr double kColdStepMs = 1000.0 / 30;
    std::printf(
        "grid_scroll\tcold step %.3f ms (%.0f frames/s)\tfill %.1f s\tscroll step %.3f ms "
        "(%.0f frames/s)\tcell copies %.3f ms\n",
        cold, 1000.0 / cold, fillSeconds, step, 1000.0 / step, copy);
    std::printf("goal\tgrid_scroll/cold_step_vs_30hz_frame\t%.2f\t<=1\n", cold / kColdStepMs);
    std::printf("goal\tgrid_scroll/step_vs_cell_copy\t%.2f\t<=4\n", step / copy);
  }
  std::filesystem::remove_all(dir);
  return status;
}
