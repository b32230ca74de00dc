// open_to_first_image [PATH]: the time from the open request for a folder to its first frame
// drawn in the browser window's frame grid (headless), beside the parse of the same files'
// headers alone (as parse_headers does it) in the same run. Thumbnails and everything else
// the window does at idle time are not waited for: the first image must not wait for them.
//
// Without PATH it makes 1,000 single-frame 512 x 512 CT files in a temporary folder and ends
// with the ratio of the open to the parse alone. No target is set for it yet: the first image
// waits for the whole folder's list.

#include <dcmtk/dcmdata/dctk.h>
#include <unistd.h>

#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Open.h"
#include "bench/bench_timing.h"
#include "components/ComponentFrame.h"
#include "components/DicomParser.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_GridBaseView.h"
#include "imaging/zut_ImageSource.h"
#include "media/Components.h"
#include "media/MediaLayer.h"
#include "media/Memory.h"
#include "media/PixMap.h"
#include "resources/resources_init.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

constexpr int kFiles = 1000;
constexpr int kRuns = 3;
// The best time of the open request alone: the list built and the window made.
double gOpenMs = 1e30;

// A single-frame 512 x 512 12-bit CT slice of a ramp, explicit VR little endian.
bool WriteSlice(const std::string& path, int n, const std::vector<Uint16>& pixels) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  const std::string sop = "1.2.826.0.1.3680043.9.7781.1." + std::to_string(n);
  bool ok = ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage).good() &&
            ds->putAndInsertString(DCM_SOPInstanceUID, sop.c_str()).good() &&
            ds->putAndInsertString(DCM_Modality, "CT").good() &&
            ds->putAndInsertString(DCM_PatientName, "BENCH^OPEN").good() &&
            ds->putAndInsertString(DCM_PatientID, "OPEN1").good() &&
            ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7781.2").good() &&
            ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7781.3").good() &&
            ds->putAndInsertString(DCM_SeriesNumber, "1").good() &&
            ds->putAndInsertString(DCM_InstanceNumber, std::to_string(n).c_str()).good() &&
            ds->putAndInsertString(DCM_ImagePositionPatient, ("0\\0\\" + std::to_string(n)).c_str())
                .good() &&
            ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0").good() &&
            ds->putAndInsertString(DCM_PixelSpacing, "0.7\\0.7").good() &&
            ds->putAndInsertUint16(DCM_SamplesPerPixel, 1).good() &&
            ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2").good() &&
            ds->putAndInsertUint16(DCM_Rows, 512).good() &&
            ds->putAndInsertUint16(DCM_Columns, 512).good() &&
            ds->putAndInsertUint16(DCM_BitsAllocated, 16).good() &&
            ds->putAndInsertUint16(DCM_BitsStored, 12).good() &&
            ds->putAndInsertUint16(DCM_HighBit, 11).good() &&
            ds->putAndInsertUint16(DCM_PixelRepresentation, 0).good() &&
            ds->putAndInsertString(DCM_WindowCenter, "1024").good() &&
            ds->putAndInsertString(DCM_WindowWidth, "2048").good() &&
            ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(),
                                        static_cast<unsigned long>(pixels.size()))
                .good();
  return ok && file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

// What parse_headers does for each file: open the parser on it and list its elements.
bool ParseAll(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    media::ComponentInstance ci = media::OpenDefaultComponent('PRSR', 'DICM');
    if (ci == nullptr) return false;
    dk_FileSpec spec;
    int32_t result = spec.SetFromPath(path);
    if (result == 0) result = dicom::DicomParserOpen(ci, &spec, dicom::kFileSpecDataRef);
    media::Handle list = nullptr;
    if (result == 0) result = dicom::DicomParserGetElementList(ci, nullptr, &list);
    if (list != nullptr) media::DisposeHandle(list);
    (void)media::CloseComponent(ci);
    if (result != 0) return false;
  }
  return true;
}

// Opens the folder as the Open command does and lets the grid draw as the window's idle time
// would, one piece of work at a time, until its first cell holds its frame (every visible cell
// with `allVisible`). The grid's work ahead of the user (the cells out of sight) is not waited
// for. False when no window opened or the cell was not drawn.
bool OpenToFirstImage(const std::string& folder, bool allVisible) {
  const dk_FileSpec spec(folder, true);
  const auto start = std::chrono::steady_clock::now();
  OpenDocument(&spec, kOpenFolder);
  gOpenMs = std::min(
      gOpenMs,
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  if (zut_BrowserWin::OpenWindows().empty()) return false;
  zut_FrameGrid* grid = zut_BrowserWin::OpenWindows().front()->GetFrameGrid();
  zut_GridBaseView* view = grid != nullptr ? grid->GetView() : nullptr;
  if (view == nullptr) return false;
  view->SetSliceLimits(0, 0);
  auto waiting = [&] {
    const int32_t item = view->FindItemToRender(3, true);
    return allVisible ? item != 0 || view->FirstDirtyItem() != 0 : item == 1;
  };
  for (int pass = 0; pass < 1000 && waiting(); ++pass) view->DoBackgroundWork();
  view->InvalidateAll();
  view->UpdateNow();
  return !waiting();
}

// How many grey levels the first cell shows: a drawn slice of the ramp has many, a cell still
// waiting for its picture one or two.
size_t FirstCellGreyLevels() {
  if (zut_BrowserWin::OpenWindows().empty()) return 0;
  zut_FrameGrid* grid = zut_BrowserWin::OpenWindows().front()->GetFrameGrid();
  GridRect cell;
  if (grid == nullptr || grid->GetFrameDoc() == nullptr ||
      !grid->GetFrameDoc()->GetCellRect(1, &cell))
    return 0;
  media::GWorldPtr world = grid->GetView()->GetPixelWorld();
  std::set<uint16_t> levels;
  for (int32_t v = cell.top; v < cell.bottom; v += 3) {
    for (int32_t h = cell.left; h < cell.right; h += 3) {
      media::RGBColor c;
      if (media::GetPixelRGB(media::GetGWorldPixMap(world), h, v, &c)) levels.insert(c.red);
    }
  }
  return levels.size();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ostrel::InitResources();
  if (media::InitializeMediaLayer() != media::noErr ||
      dicom::SetUpMediaComponents() != media::noErr) {
    std::fprintf(stderr, "the media layer could not be set up\n");
    return 1;
  }
  InstallImageSourceFactory();
  gPrefs = new zut_Prefs("ostrel-bench", "open-to-first-image-prefs");
  gPrefs->SetDefaults();
  int alerts = 0;
  SetAlertPresenter([&alerts](const AlertContent&) {
    ++alerts;
    return int16_t{0};
  });
  zut_AppServices::Get().browserWindows =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);

  std::string folder;
  std::filesystem::path made;
  if (argc > 1) {
    folder = argv[1];
  } else {
    char pattern[] = "/tmp/ostrel-open-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    made = pattern;
    folder = made.string();
    std::vector<Uint16> pixels(512 * 512);
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; ++x)
        pixels[y * 512 + x] = static_cast<Uint16>((x * 4 + y * 3) & 0x0FFF);
    for (int n = 1; n <= kFiles; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "CT%05d.dcm", n);
      if (!WriteSlice((made / name).string(), n, pixels)) {
        std::fprintf(stderr, "could not write the test files\n");
        return 1;
      }
    }
  }
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) paths.push_back(entry.path().string());

  bool parsed = true, opened = true;
  // A first pass of each warms the file cache for both.
  parsed = ParseAll(paths);
  opened = OpenToFirstImage(folder, false);
  const double parseMs = bench::BestMs(kRuns, [&] { parsed = ParseAll(paths) && parsed; });
  const size_t greyLevels = FirstCellGreyLevels();
  zut_BrowserWindowList::DeleteAll();
  // Each run opens a fresh window (the same folder again would only bring the window
  // forward); closing it is not part of the road to the first image.
  double openMs = 1e30, visibleMs = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    openMs = std::min(
        openMs, bench::BestMs(1, [&] { opened = OpenToFirstImage(folder, false) && opened; }));
    zut_BrowserWindowList::DeleteAll();
    visibleMs = std::min(
        visibleMs, bench::BestMs(1, [&] { opened = OpenToFirstImage(folder, true) && opened; }));
    zut_BrowserWindowList::DeleteAll();
  }

  std::printf("files\t%zu\n", paths.size());
  std::printf("parse_headers\t%.1f ms\n", parseMs);
  std::printf("open_to_first_image\t%.1f ms\n", openMs);
  std::printf("of which the open request\t%.1f ms\n", gOpenMs);
  std::printf("open_to_visible_cells\t%.1f ms\n", visibleMs);
  std::printf("first cell grey levels\t%zu\n", greyLevels);
  if (!parsed || !opened || alerts != 0) {
    std::fprintf(stderr, "the parse or the open failed (%d alerts)\n", alerts);
  }
  if (!made.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
    std::printf("ratio\topen_to_first_image/parse_headers\t%.2f\n", openMs / parseMs);
  }
  zut_BrowserWindowList::DeleteAll();
  DisposePrefs();
  return parsed && opened ? 0 : 1;
}
