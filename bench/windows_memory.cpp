// windows_memory [PATH]: the program's peak memory with many windows on long series. The
// program starts as its entry starts it (offscreen); eight browser windows are opened, each on
// its own copy of a 300-slice 512 x 512 CT series (hard links to one set of files, so that each
// window reads and caches its frames as files of its own), and each window is stepped with the
// Down arrow through every slice, each step painted. Measured: the process's peak resident set,
// against half of physical memory and against the frame cache's budget plus 300 MB.
//
// With PATH the folder is opened eight times the same way.

#include <dcmtk/dcmdata/dctk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "app/zut_App.h"
#include "app/zut_AppServices.h"
#include "app/zut_Entry.h"
#include "app/zut_FrameCacheSizes.h"
#include "app/zut_Open.h"
#include "app/zut_OpenDialog.h"
#include "app/zut_SystemInfo.h"
#include "bench/bench_dicom.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_GridBaseView.h"
#include "imaging/zut_AppFrameCache.h"
#include "kit/CP_Commander.h"
#include "kit/CP_Types.h"
#include "resources/resources_init.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ProgramServices.h"

namespace {

constexpr int kWindows = 8;
constexpr int kSlices = 300;
constexpr int kSize = 512;

const bench::CtSeries kSeries{"1.2.826.0.1.3680043.9.7783", "BENCH^MEMORY", "MEM1"};

// Stops at the first slice that cannot be written. The n * 7 term shifts the pattern from slice to
// slice, and the mask keeps the values within 0..2047: x = 511, y = 511, n = 300 sums to 4655 and
// is stored as 559.
bool WriteSeries(const std::filesystem::path& folder) {
  std::vector<Uint16> pixels(kSize * kSize);
  for (int n = 1; n <= kSlices; ++n) {
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        pixels[y * kSize + x] = static_cast<Uint16>((x * 3 + y * 2 + n * 7) & 0x07FF);
    char name[32];
    std::snprintf(name, sizeof name, "CT%05d.dcm", n);
    if (!bench::WriteCtSlice((folder / name).string(), kSeries, n, kSize, pixels)) return false;
  }
  return true;
}

// Linux gives ru_maxrss in kilobytes, hence the factor. It is a high-water mark that does not fall
// when memory is freed, so main can read it after the windows are gone.
int64_t PeakRssBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

// Drives the run from inside the program's event loop, a small piece of work per timer tick: open
// the folders one by one, wait until they are read, step through the windows in turn, then quit.
// The public fields are its results, which main reads after ProgramEntry returns.
class Driver {
 public:
  explicit Driver(std::vector<std::string> folders) : folders_(std::move(folders)) {
    // An interval of 0 fires whenever the event loop has nothing else pending, so loading and
    // window events get their turn between two pieces of work.
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
    timer_.start();
  }
  bool failed = false;
  int64_t rssBeforeOpen = 0;
  int stepsPainted = 0;
  int64_t cacheBytes = 0;

 private:
  void Step() {
    // The timer keeps ticking throughout. busy_ turns away a tick that arrives from an event loop
    // nested inside Work, and done_ the ticks after Finish has begun to take the windows down.
    if (gApp == nullptr || !gStartupDone || busy_ || done_) return;
    busy_ = true;
    Work();
    busy_ = false;
  }

  void Work() {
    if (opened_ < folders_.size()) {
      if (opened_ == 0) rssBeforeOpen = PeakRssBytes();
      const dk_FileSpec spec(folders_[opened_], true);
      OpenDocument(&spec, kOpenFolder);
      // Counted whether or not the folder opened; a missing window shows up below, where the
      // number of open windows is compared with the number of folders.
      ++opened_;
      return;
    }
    // Every window's folder read to its end first.
    for (zut_BrowserWin* w : zut_BrowserWin::OpenWindows())
      if (w->IsLoading()) return;
    if (zut_BrowserWin::OpenWindows().size() != folders_.size()) {
      failed = true;
      Finish();
      return;
    }
    if (window_ >= zut_BrowserWin::OpenWindows().size()) {
      Finish();
      return;
    }
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows()[window_];
    zut_FrameGrid* grid = win->GetFrameGrid();
    dk_SequenceBase* s = win->GetController().GetCurrentSequence();
    if (grid == nullptr || s == nullptr) {
      failed = true;
      Finish();
      return;
    }
    // step_ is 0 only on a window's first turn, so the 1 x 1 layout is applied before the first
    // key press and not again.
    if (step_ == 0) {
      SequenceViewState* v = s->GetViewState();
      v->layoutRows = v->layoutColumns = 1;
      grid->ApplyLayout(true, true);
      win->Select();
    }
    // A few steps a turn, each painted.
    for (int i = 0; i < 10 && s->GetCurrentFrame() < s->GetFrameCount(); ++i) {
      (void)win->HandleKeyPress(kit_key::Down, 0);
      // Painted inside the loop, as repaints left to the event loop could merge into one and the
      // frames between would not be drawn.
      grid->GetView()->UpdateNow();
      ++stepsPainted;
    }
    // Counts turns, not frames: with one frame per key press, going from frame 1 to 300 takes 299
    // presses, which is 29 turns of ten and one of nine.
    ++step_;
    if (s->GetCurrentFrame() >= s->GetFrameCount()) {
      ++window_;
      step_ = 0;
    }
  }

  void Finish() {
    done_ = true;
    // Read before the windows are deleted, since closing them may release cached frames.
    if (zut_ImageBuffer* cache = GetAppFrameCache()) cacheBytes = cache->bytesInUse();
    zut_BrowserWindowList::DeleteAll();
    gApp->DispatchCommand(kit_cmd::Quit);
  }

  std::vector<std::string> folders_;
  QTimer timer_;
  size_t opened_ = 0;
  size_t window_ = 0;
  int step_ = 0;
  bool busy_ = false;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char home[] = "/tmp/ostrel-memory-home-XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
    const std::string dir = std::string(home) + "/" + name;
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    setenv(name, dir.c_str(), 1);
  }
  std::filesystem::path source;
  // Stays empty when a folder was given on the command line, so that the cleanup at the end
  // removes generated files and not the user's.
  std::filesystem::path made;
  if (argc > 1) {
    source = argv[1];
  } else {
    char pattern[] = "/tmp/ostrel-memory-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    made = pattern;
    source = made / "series";
    std::filesystem::create_directories(source);
    if (!WriteSeries(source)) {
      std::fprintf(stderr, "could not write the series\n");
      return 1;
    }
  }
  // Eight folders of the same files under other paths.
  char copies[] = "/tmp/ostrel-memory-copies-XXXXXX";
  if (mkdtemp(copies) == nullptr) return 1;
  std::vector<std::string> folders;
  for (int w = 0; w < kWindows; ++w) {
    const std::filesystem::path folder =
        std::filesystem::path(copies) / ("window" + std::to_string(w));
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(source)) {
      if (!entry.is_regular_file()) continue;
      std::error_code ec;
      std::filesystem::create_hard_link(entry.path(), folder / entry.path().filename(), ec);
      // A hard link cannot cross file systems, as when PATH lies outside the one holding /tmp; the
      // file is then copied.
      if (ec) std::filesystem::copy_file(entry.path(), folder / entry.path().filename(), ec);
    }
    folders.push_back(folder.string());
  }

  // QApplication keeps a reference to this count, so it has to outlive app. The value 1 hides PATH
  // from Qt.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  ostrel::InitResources();
  InstallProgramServices();
  zut_AppServices::Get().runOpenDialog = [](OpenDialogChoice&) { return media::userCanceledErr; };
  // Made before ProgramEntry, which runs the event loop; the timer's ticks do nothing until
  // gStartupDone is set.
  Driver driver(folders);
  std::string program = argv[0];
  char* entryArgv[] = {program.data(), nullptr};
  (void)ProgramEntry(1, entryArgv, zut_EntryOptions{false});

  std::error_code ec;
  std::filesystem::remove_all(copies, ec);
  if (!made.empty()) std::filesystem::remove_all(made, ec);
  std::filesystem::remove_all(home, ec);

  const double mb = 1024.0 * 1024.0;
  const int64_t peak = PeakRssBytes();
  const int64_t physical = static_cast<int64_t>(GetMemoryStatus().totalBytes);
  const int64_t budget = kFrameCacheBudget;
  std::printf("windows\t%d, steps painted %d\n", kWindows, driver.stepsPainted);
  std::printf("peak RSS before opening\t%.0f MB\n", driver.rssBeforeOpen / mb);
  std::printf("peak RSS\t%.0f MB\n", peak / mb);
  std::printf("frame cache in use at the end\t%.0f MB (spooled to files)\n",
              driver.cacheBytes / mb);
  std::printf("physical memory\t%.0f MB\n", physical / mb);
  std::printf("goal\twindows_memory/peak_rss_mb_vs_half_physical\t%.0f\t<=%.0f\n", peak / mb,
              physical / 2 / mb);
  std::printf("goal\twindows_memory/peak_rss_mb_vs_budget_plus_300\t%.0f\t<=%.0f\n", peak / mb,
              (budget + int64_t{300} * 1024 * 1024) / mb);
  return driver.failed ? 1 : 0;
}
