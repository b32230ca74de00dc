// open_to_first_image [PATH]: the time from the open request for a folder to its first frame
// painted in the browser window's frame grid, in the running program: the program starts as its
// entry starts it (offscreen) and, from its own event loop, the folder is opened as the Open
// command opens it. Beside it, in the same run, the parse of the same files' headers alone (as
// parse_headers does it). The first image must not wait for what the user does not see yet: the
// rest of the folder, thumbnails, the frames ahead.
//
// Without PATH it makes 1,000 single-frame 512 x 512 CT files, and 10,000 single-frame 64 x 64
// CT files (the header parse, not the pixels, is what grows), in temporary folders, and ends
// with the ratio of the first image to the parse alone for each. With PATH that folder alone is
// measured.

#include <dcmtk/dcmdata/dctk.h>
#include <unistd.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "app/zut_App.h"
#include "app/zut_AppServices.h"
#include "app/zut_Entry.h"
#include "app/zut_Open.h"
#include "app/zut_OpenDialog.h"
#include "bench/bench_dicom.h"
#include "bench/bench_timing.h"
#include "components/DicomParser.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_GridBaseView.h"
#include "kit/CP_Commander.h"
#include "media/Components.h"
#include "media/Memory.h"
#include "media/PixMap.h"
#include "resources/resources_init.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ProgramServices.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Folder {
  std::string path;
  bool made = false;
  int runs = 3;
  double targetRatio = 0;  // 0: no goal
  std::string goalName;
  double parseMs = 0;
  double firstImageMs = 1e30;
  double openCallMs = 1e30;  // of which the open request itself
  bool opened = true;
};

const bench::CtSeries kSeries{"1.2.826.0.1.3680043.9.7781", "BENCH^OPEN", "OPEN1"};

bool MakeFolder(Folder* folder, int files, uint16_t size) {
  char pattern[] = "/tmp/ostrel-open-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  folder->path = pattern;
  folder->made = true;
  std::vector<Uint16> pixels(static_cast<size_t>(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      pixels[static_cast<size_t>(y) * size + x] = static_cast<Uint16>((x * 4 + y * 3) & 0x0FFF);
  for (int n = 1; n <= files; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "CT%05d.dcm", n);
    if (!bench::WriteCtSlice(folder->path + "/" + name, kSeries, n, size, pixels)) return false;
  }
  return true;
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

// How many grey levels the grid's first cell shows: a drawn slice of the ramp has many, a cell
// still waiting for its picture one or two.
size_t FirstCellGreyLevels(zut_FrameGrid* grid) {
  GridRect cell;
  if (grid == nullptr || grid->GetView() == nullptr ||
      !grid->GetFrameDoc()->GetCellRect(grid->GetFrameDoc()->GetCurrentFrame(), &cell))
    return 0;
  media::GWorldPtr world = grid->GetView()->GetPixelWorld();
  if (world == nullptr) return 0;
  std::set<uint16_t> levels;
  for (int32_t v = cell.top; v < cell.bottom; v += 3) {
    for (int32_t h = cell.left; h < cell.right; h += 3) {
      media::RGBColor c;
      if (media::GetPixelRGB(media::GetGWorldPixMap(world), h, v, &c)) levels.insert(c.red);
    }
  }
  return levels.size();
}

// Sees the paints of the newest window's grid: the first that leaves a slice in its cell ends a
// run.
class BenchApplication : public QApplication {
 public:
  BenchApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override {
    const bool isGridPaint = event->type() == QEvent::Paint && grid != nullptr &&
                             grid->GetView() != nullptr && receiver == grid->GetView()->GetWidget();
    const bool handled = QApplication::notify(receiver, event);
    if (isGridPaint && !shown && FirstCellGreyLevels(grid) >= 8) {
      shown = true;
      shownAt = Clock::now();
    }
    return handled;
  }
  zut_FrameGrid* grid = nullptr;
  bool shown = false;
  Clock::time_point shownAt;
};

class Driver {
 public:
  Driver(BenchApplication& app, std::vector<Folder>& folders) : app_(app), folders_(folders) {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
    timer_.start();
  }
  bool failed = false;

 private:
  void Step() {
    if (gApp == nullptr || !gStartupDone || busy_) return;
    busy_ = true;
    Run();
    busy_ = false;
  }

  void Run() {
    if (folder_ >= folders_.size()) {
      if (!quitting_) {
        quitting_ = true;
        app_.grid = nullptr;
        zut_BrowserWindowList::DeleteAll();
        gApp->DispatchCommand(kit_cmd::Quit);
      }
      return;
    }
    Folder& f = folders_[folder_];
    if (!waiting_) {
      if (run_ == 0) {
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::directory_iterator(f.path))
          if (entry.is_regular_file()) paths.push_back(entry.path().string());
        bool parsed = ParseAll(paths);  // warms the file cache for both
        f.parseMs = bench::BestMs(f.runs, [&] { parsed = ParseAll(paths) && parsed; });
        if (!parsed) failed = true;
      }
      // Each run opens a fresh window (the same folder again would only bring it forward).
      app_.grid = nullptr;
      zut_BrowserWindowList::DeleteAll();
      app_.shown = false;
      const dk_FileSpec spec(f.path, true);
      start_ = Clock::now();
      OpenDocument(&spec, kOpenFolder);
      if (zut_BrowserWin::OpenWindows().empty()) {
        f.opened = false;
        failed = true;
        Next();
        return;
      }
      app_.grid = zut_BrowserWin::OpenWindows().front()->GetFrameGrid();
      f.openCallMs = std::min(
          f.openCallMs, std::chrono::duration<double, std::milli>(Clock::now() - start_).count());
      waiting_ = true;
      return;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    if (!app_.shown && ms < 60000) return;
    if (!app_.shown) {
      f.opened = false;
      failed = true;
    } else {
      f.firstImageMs = std::min(
          f.firstImageMs, std::chrono::duration<double, std::milli>(app_.shownAt - start_).count());
    }
    waiting_ = false;
    if (++run_ >= f.runs) Next();
  }

  void Next() {
    ++folder_;
    run_ = 0;
  }

  BenchApplication& app_;
  std::vector<Folder>& folders_;
  QTimer timer_;
  size_t folder_ = 0;
  int run_ = 0;
  bool waiting_ = false;
  bool busy_ = false;
  bool quitting_ = false;
  Clock::time_point start_;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The program's preferences and instance socket of this run only.
  char home[] = "/tmp/ostrel-open-home-XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
    const std::string dir = std::string(home) + "/" + name;
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    setenv(name, dir.c_str(), 1);
  }
  std::vector<Folder> folders;
  if (argc > 1) {
    Folder f;
    f.path = argv[1];
    folders.push_back(f);
  } else {
    Folder thousand;
    thousand.goalName = "open_to_first_image/parse_headers";
    thousand.targetRatio = 1.5;
    Folder tenThousand;
    tenThousand.goalName = "open_to_first_image_10000/parse_headers";
    tenThousand.targetRatio = 0.25;
    tenThousand.runs = 2;
    if (!MakeFolder(&thousand, 1000, 512) || !MakeFolder(&tenThousand, 10000, 64)) {
      std::fprintf(stderr, "could not write the test files\n");
      return 1;
    }
    folders.push_back(thousand);
    folders.push_back(tenThousand);
  }

  int qtArgc = 1;
  BenchApplication app(qtArgc, argv);
  ostrel::InitResources();
  InstallProgramServices();
  // No Open dialog at start: the folders are opened from the loop.
  zut_AppServices::Get().runOpenDialog = [](OpenDialogChoice&) { return media::userCanceledErr; };
  Driver driver(app, folders);
  std::string program = argv[0];
  char* entryArgv[] = {program.data(), nullptr};
  (void)ProgramEntry(1, entryArgv, zut_EntryOptions{false});

  std::error_code ec;
  for (const Folder& f : folders)
    if (f.made) std::filesystem::remove_all(f.path, ec);
  std::filesystem::remove_all(home, ec);

  for (const Folder& f : folders) {
    std::printf("folder\t%s\n", f.path.c_str());
    std::printf("parse_headers\t%.1f ms\n", f.parseMs);
    std::printf("open_to_first_image\t%.1f ms%s\n", f.firstImageMs,
                f.opened ? "" : " (no image shown)");
    std::printf("of which the open request\t%.1f ms\n", f.openCallMs);
  }
  for (const Folder& f : folders) {
    if (f.targetRatio <= 0) continue;
    std::printf("goal\t%s\t%.2f\t<=%.2f\n", f.goalName.c_str(),
                f.parseMs > 0 ? f.firstImageMs / f.parseMs : 0.0, f.targetRatio);
  }
  return driver.failed ? 1 : 0;
}
