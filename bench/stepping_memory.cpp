// stepping_memory: what stepping through a long multi-frame file leaves behind. One native
// multi-frame MR of 1024 x 1024 16-bit frames is written twice, with 200 and with 800 frames.
// For each, a program of its own (this benchmark started again, with a home, cache and temporary
// folder of its own) starts as its entry starts it (offscreen), opens the file, shows it in one
// cell and steps with the Down arrow through every frame, each step painted; then it waits until
// the program rests (no processor time spent for four seconds; at most two minutes). Measured at
// rest: the process's resident memory (VmRSS) and the bytes in its cache and temporary folders
// (the spool and the run's temporary files); beside them the peak memory (VmHWM). The 200-frame run
// is the baseline: memory and spool must be bounded, not grow with the frames stepped through.

#include <dcmtk/dcmdata/dctk.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "app/zut_App.h"
#include "app/zut_AppServices.h"
#include "app/zut_Entry.h"
#include "app/zut_Open.h"
#include "app/zut_OpenDialog.h"
#include "bench/bench_dicom.h"
#include "dicom_model/dk_Budgets.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_GridBaseView.h"
#include "kit/CP_Commander.h"
#include "kit/CP_Types.h"
#include "resources/resources_init.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ProgramServices.h"

namespace {

// One frame is 1024 x 1024 x 2 bytes = 2 MiB, so the two files hold 400 MiB and 1600 MiB of
// pixels.
constexpr int kSide = 1024;
constexpr int kFewFrames = 200;
constexpr int kManyFrames = 800;
constexpr int kKeysPerSecond = 30;
constexpr double kQuietSeconds = 4.0;
constexpr double kRestTimeoutSeconds = 120.0;

std::string Load() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Takes the key without its colon and requires the colon right after it, so a longer name with the
// same start does not match. For "VmRSS:   123456 kB" atoll skips the blanks and stops at the
// unit, giving 123456. A missing key gives 0.
int64_t StatusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::atoll(line.c_str() + n + 1);
  return 0;
}

// User and system time of the whole process, threads included, so background work also counts as
// activity.
double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Uses the non-throwing calls, because files may vanish during the walk: a file whose size cannot
// be read is left out, an error in the walk itself ends it, and a missing folder gives 0.
int64_t FolderBytes(const std::filesystem::path& folder) {
  int64_t total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const auto size = it->file_size(sizeError);
      if (!sizeError) total += static_cast<int64_t>(size);
    }
  }
  return total;
}

// The header through DCMTK, then the pixel data element written frame by frame, so that the
// 1.6 GB of pixels never sit in memory at once.
bool WriteMultiFrame(const std::string& path, int frames) {
  {
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    const std::string root = "1.2.826.0.1.3680043.9.7783.95." + std::to_string(frames);
    bench::PutGreyImage(ds, kSide, kSide, 16, 12);
    // The chain stops at the first failed insertion, so the file is saved only if every element
    // went in. Explicit little endian has to stay, as the header appended below is written in that
    // encoding.
    bool ok = ds->putAndInsertString(DCM_SOPClassUID, UID_MRImageStorage).good() &&
              ds->putAndInsertString(DCM_SOPInstanceUID, (root + ".1").c_str()).good() &&
              ds->putAndInsertString(DCM_StudyInstanceUID, (root + ".2").c_str()).good() &&
              ds->putAndInsertString(DCM_SeriesInstanceUID, (root + ".3").c_str()).good() &&
              ds->putAndInsertString(DCM_Modality, "MR").good() &&
              ds->putAndInsertString(DCM_PatientName, "BENCH^STEPPING").good() &&
              ds->putAndInsertString(DCM_PatientID, "STEP95").good() &&
              ds->putAndInsertString(DCM_SeriesNumber, "1").good() &&
              ds->putAndInsertString(DCM_InstanceNumber, "1").good() &&
              ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str()).good() &&
              ds->putAndInsertString(DCM_WindowCenter, "2048").good() &&
              ds->putAndInsertString(DCM_WindowWidth, "4096").good() &&
              file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
    if (!ok) return false;
  }
  // Elements must stand in ascending tag order, and pixel data (7FE0,0010) comes after everything
  // saved above, so it can simply be appended.
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return false;
  // Starts from a 64-bit value so that the product cannot overflow an int before the size check.
  const uint64_t bytes = uint64_t{kSide} * kSide * 2 * static_cast<uint64_t>(frames);
  // An explicit-VR element header: tag, OW, two reserved bytes and a 32-bit length, lowest byte
  // first. For 800 frames the length is 1,677,721,600 = 0x64000000, stored as 00 00 00 64.
  const uint8_t header[12] = {0xE0,
                              0x7F,
                              0x10,
                              0x00,
                              'O',
                              'W',
                              0,
                              0,
                              static_cast<uint8_t>(bytes),
                              static_cast<uint8_t>(bytes >> 8),
                              static_cast<uint8_t>(bytes >> 16),
                              static_cast<uint8_t>(bytes >> 24)};
  // The length field has 32 bits; 2048 frames would be exactly 2^32 bytes and are refused.
  bool ok =
      bytes < (uint64_t{1} << 32) && std::fwrite(header, 1, sizeof header, f) == sizeof header;
  std::vector<uint16_t> frame(size_t{kSide} * kSide);
  for (int n = 0; ok && n < frames; ++n) {
    // A disc whose texture moves from frame to frame: every step changes the picture.
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const int dx = x - kSide / 2, dy = y - kSide / 2;
        // The radius is 1024 * 2 / 5 = 409 in integer arithmetic, so on the middle row x = 920 is
        // inside and x = 921 is not.
        const bool inside = dx * dx + dy * dy < (kSide * 2 / 5) * (kSide * 2 / 5);
        // Inside values lie between 1000 and 2023. The centre pixel is 1000 in frame 0 and 1011 in
        // frame 1; since 11 is odd, a pixel's value does not repeat within 1024 frames.
        frame[size_t(y) * kSide + x] =
            static_cast<uint16_t>(inside ? 1000 + ((x * 3 + y * 5 + n * 11) & 0x3FF) : 20);
      }
    ok = std::fwrite(frame.data(), 2, frame.size(), f) == frame.size();
  }
  // fclose comes first in the expression so that the file is closed even after a failed write; it
  // also reports errors in flushing the last buffered data.
  return std::fclose(f) == 0 && ok;
}

// Steers the program from a timer in its own event loop, doing one small piece of work per tick:
// open the folder, wait for loading, step through the frames, wait for rest, take the figures and
// quit. The public fields are the results, which RunOne reads once ProgramEntry has returned.
class Driver {
 public:
  explicit Driver(std::string folder) : folder_(std::move(folder)) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
    timer_.start();
  }
  bool failed = false;
  int stepsPainted = 0;
  int64_t rssBeforeOpenKb = 0;
  int64_t rssAtRestKb = 0;
  int64_t peakKb = 0;
  // Filled from SpoolDiskInUse(), so it is the caches' own account of their spool, whereas
  // spoolAtRest is measured from the files on disk.
  int64_t cacheMemoryAtRest = 0;
  int64_t spoolAtRest = 0;
  double secondsToRest = 0;

 private:
  void Step() {
    // busy_ keeps a tick from entering Work() again if a call in it runs a nested event loop;
    // done_ stops ticks that still arrive while the program quits.
    if (gApp == nullptr || !gStartupDone || busy_ || done_) return;
    busy_ = true;
    Work();
    busy_ = false;
  }

  void Work() {
    if (!opened_) {
      rssBeforeOpenKb = StatusKb("VmRSS");
      const dk_FileSpec spec(folder_, true);
      OpenDocument(&spec, kOpenFolder);
      opened_ = true;
      return;
    }
    if (resting_) {
      WaitForRest();
      return;
    }
    const auto& windows = zut_BrowserWin::OpenWindows();
    // Not ready yet: the next tick looks again. The checks below for a missing grid or sequence
    // work the same way.
    if (windows.empty() || windows.front()->IsLoading()) return;
    zut_BrowserWin* win = windows.front();
    zut_FrameGrid* grid = win->GetFrameGrid();
    dk_SequenceBase* s = win->GetController().GetCurrentSequence();
    if (grid == nullptr || s == nullptr) return;
    if (!selected_) {
      win->Select();
      selected_ = true;
    }
    // 30 keys a second, as a user holding the key down sends them; the program's own idle
    // work runs between them.
    timer_.setInterval(1000 / kKeysPerSecond);
    // Frame numbers are taken to run up to the frame count, so starting at frame 1 a 200-frame
    // file takes 199 steps.
    if (s->GetCurrentFrame() < s->GetFrameCount()) {
      (void)win->HandleKeyPress(kit_key::Down, 0);
      // Paints at once, so that a step is counted after its picture has been drawn.
      grid->GetView()->UpdateNow();
      ++stepsPainted;
    }
    // Tested again in the same tick, so the wait for rest begins right after the last step.
    if (s->GetCurrentFrame() >= s->GetFrameCount()) {
      resting_ = true;
      // The samples share one starting point; the first one in WaitForRest compares against the
      // values set here.
      restStart_ = quietSince_ = lastSample_ = Now();
      lastCpu_ = ProcessorSeconds();
      // The timer now only samples: the program's own idle work runs between samples.
      timer_.setInterval(100);
    }
  }

  void WaitForRest() {
    const double now = Now();
    const double cpu = ProcessorSeconds();
    // Allows a little background activity: 2 percent of the elapsed time plus 5 ms, or 7 ms of
    // processor time for a 100 ms sample. Anything above that restarts the quiet period.
    if (cpu - lastCpu_ > 0.02 * (now - lastSample_) + 0.005) quietSince_ = now;
    lastCpu_ = cpu;
    lastSample_ = now;
    if (now - quietSince_ < kQuietSeconds && now - restStart_ < kRestTimeoutSeconds) return;
    // A timeout still records the figures below, but makes RunOne return 1, so the parent rejects
    // the run.
    if (now - restStart_ >= kRestTimeoutSeconds) failed = true;
    // Counts up to the last busy sample, without the quiet seconds that followed; it is 0 if no
    // sample was busy.
    secondsToRest = quietSince_ - restStart_;
    // Read before the windows are deleted, since closing them would release the very memory to be
    // measured.
    rssAtRestKb = StatusKb("VmRSS");
    peakKb = StatusKb("VmHWM");
    cacheMemoryAtRest = SpoolDiskInUse();
    // RunChild points both variables at new folders, so the bytes found there come from this run.
    for (const char* name : {"XDG_CACHE_HOME", "TMPDIR"})
      if (const char* dir = std::getenv(name)) spoolAtRest += FolderBytes(dir);
    done_ = true;
    zut_BrowserWindowList::DeleteAll();
    gApp->DispatchCommand(kit_cmd::Quit);
  }

  static double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::string folder_;
  QTimer timer_;
  bool opened_ = false;
  bool selected_ = false;
  bool resting_ = false;
  bool busy_ = false;
  bool done_ = false;
  double restStart_ = 0;
  double quietSince_ = 0;
  double lastCpu_ = 0;
  double lastSample_ = 0;
};

// One program: steps through the file and prints its figures on one line.
int RunOne(char* program, const std::string& folder) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt gets the program name alone, without --run and the folder. QApplication keeps a reference
  // to this count, so the variable must outlive it.
  int qtArgc = 1;
  QApplication app(qtArgc, &program);
  ostrel::InitResources();
  InstallProgramServices();
  // Answers any open dialog as cancelled, since nobody is there to close one offscreen.
  zut_AppServices::Get().runOpenDialog = [](OpenDialogChoice&) { return media::userCanceledErr; };
  // Needs the QApplication for its timer and must exist before ProgramEntry, as the figures are
  // already printed after that call returns.
  Driver driver(folder);
  char* entryArgv[] = {program, nullptr};
  (void)ProgramEntry(1, entryArgv, zut_EntryOptions{false});
  // RunChild reads this line back with sscanf: the word, the order and the seven values must match
  // there.
  std::printf("figures %d %lld %lld %lld %lld %lld %.1f\n", driver.stepsPainted,
              static_cast<long long>(driver.rssBeforeOpenKb),
              static_cast<long long>(driver.rssAtRestKb), static_cast<long long>(driver.peakKb),
              static_cast<long long>(driver.cacheMemoryAtRest),
              static_cast<long long>(driver.spoolAtRest), driver.secondsToRest);
  return driver.failed ? 1 : 0;
}

struct Figures {
  bool ok = false;
  int steps = 0;
  long long rssBeforeKb = 0, rssRestKb = 0, peakKb = 0, cacheMemory = 0, spool = 0;
  double secondsToRest = 0;
};

// The program started again on the file, in folders of its own that are removed after.
Figures RunChild(const std::string& self, const std::filesystem::path& work,
                 const std::string& folder) {
  Figures out;
  const std::filesystem::path home = work / "home";
  std::error_code ec;
  // Removes what an earlier run left, so that its cache is not counted in this one.
  std::filesystem::remove_all(home, ec);
  std::vector<std::pair<std::string, std::string>> env;
  for (const char* name :
       {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
    const std::filesystem::path dir = home / name;
    std::filesystem::create_directories(dir);
    // The XDG runtime folder is required to be accessible to its owner alone; the others get the
    // same mode.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    env.emplace_back(name, dir.string());
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return out;
  const pid_t pid = fork();
  if (pid == 0) {
    // Just standard output goes to the pipe; error messages still reach the terminal.
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    setenv("HOME", home.c_str(), 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execl(self.c_str(), self.c_str(), "--run", folder.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit leaves the copied stdio buffers unflushed, so the
    // parent's pending output is not printed twice, and the non-zero code marks the run as failed.
    _exit(127);
  }
  // The parent must close its copy of the write end, or read would never see the end of the
  // output.
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  // Waits after the pipe has been drained; the other way round, a child with much output could
  // block on a full pipe.
  waitpid(pid, &status, 0);
  // Searched for rather than expected at the start, as the program may print other text first.
  const size_t at = text.find("figures ");
  if (at != std::string::npos &&
      std::sscanf(text.c_str() + at, "figures %d %lld %lld %lld %lld %lld %lf", &out.steps,
                  &out.rssBeforeKb, &out.rssRestKb, &out.peakKb, &out.cacheMemory, &out.spool,
                  &out.secondsToRest) == 7)
    out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::filesystem::remove_all(home, ec);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The child branch comes first, so a child does not create a work folder of its own.
  if (argc == 3 && std::strcmp(argv[1], "--run") == 0) return RunOne(argv[0], argv[2]);
  char pattern[] = "/tmp/ostrel-stepping-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path work = pattern;
  // The link gives the full path of the running program, whereas argv[0] may be a relative path or
  // a bare name.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const double mb = 1024.0 * 1024.0;
  Figures few, many;
  bool ok = true;
  for (int frames : {kFewFrames, kManyFrames}) {
    const std::filesystem::path folder = work / ("mr" + std::to_string(frames));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "MR00001.dcm").string();
    if (!WriteMultiFrame(file, frames)) {
      std::fprintf(stderr, "could not write the %d-frame file\n", frames);
      ok = false;
      break;
    }
    const std::string load = Load();
    Figures f = RunChild(self, work, folder.string());
    std::error_code ec;
    // Deleted before the next file is written, so the two large files are not on disk together.
    std::filesystem::remove_all(folder, ec);
    if (!f.ok) {
      std::fprintf(stderr, "the %d-frame run failed\n", frames);
      ok = false;
      break;
    }
    std::printf(
        "%d frames of %dx%d (load %s): %d steps painted; memory %.0f MB before opening, peak "
        "%.0f MB, %.0f MB at rest (%.1f s to rest); images the caches spool %.0f MB; spool and "
        "temporary files %.0f MB at rest\n",
        frames, kSide, kSide, load.c_str(), f.steps, f.rssBeforeKb / 1024.0, f.peakKb / 1024.0,
        f.rssRestKb / 1024.0, f.secondsToRest, f.cacheMemory / mb, f.spool / mb);
    (frames == kFewFrames ? few : many) = f;
  }
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  if (!ok) return 1;
  // Resting at 250 MB and 300 MB would give 1.20, just at the limit. As with the spool ratio, the
  // limit is printed and does not change the exit code.
  std::printf("goal\tstepping_memory/resting_rss_800_vs_200\t%.2f\t<=1.2\n",
              static_cast<double>(many.rssRestKb) / static_cast<double>(few.rssRestKb));
  // Taking at least one byte as the baseline avoids dividing by zero when the short run leaves no
  // files.
  std::printf("goal\tstepping_memory/spool_800_vs_200\t%.2f\t<=1.2\n",
              static_cast<double>(many.spool) / static_cast<double>(std::max(few.spool, 1LL)));
  return 0;
}
