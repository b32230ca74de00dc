// idle_windows: what windows cost while the user is not at them, in the running program. It
// starts as its entry starts it (offscreen) on two folders: a 2000-slice series of small CT
// frames and a 96-frame clip.
//
// 1. The series' window in front, the clip's behind: once the series is read and its window's
//    work is done, nothing happens for 10 s; the program's processor time over those seconds,
//    as a share of one core.
// 2. The series shown 3 x 3 (its thousands of item pictures still to render), then the clip's
//    window brought to the front and played as cine for 10 s: the processor time spent on the
//    series' window (its idle work, timers and paints) as a share of the rest (the cine).
//
// Prints each figure with the machine's load average beside it, and the goal lines.

#include <dcmtk/dcmdata/dctk.h>
#include <time.h>
#include <unistd.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/zut_App.h"
#include "app/zut_Entry.h"
#include "bench/bench_dicom.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_GridBaseView.h"
#include "kit/CP_Commander.h"
#include "kit/CP_Window.h"
#include "resources/resources_init.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_ProgramServices.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSlices = 2000;
constexpr int kSliceSize = 64;
constexpr int kClipFrames = 96;
constexpr int kClipSize = 256;
constexpr double kMeasureSeconds = 10;

const bench::CtSeries kSeries{"1.2.826.0.1.3680043.9.7790", "BENCH^IDLE", "IDLE1"};

bool WriteSeries(const std::filesystem::path& folder) {
  std::vector<Uint16> pixels(kSliceSize * kSliceSize);
  for (int n = 1; n <= kSlices; ++n) {
    for (int y = 0; y < kSliceSize; ++y)
      for (int x = 0; x < kSliceSize; ++x)
        pixels[y * kSliceSize + x] = static_cast<Uint16>((x * 7 + y * 5 + n * 3) & 0x0FFF);
    char name[32];
    std::snprintf(name, sizeof name, "CT%05d.dcm", n);
    if (!bench::WriteCtSlice((folder / name).string(), kSeries, n, kSliceSize, pixels))
      return false;
  }
  return true;
}

// One multi-frame XA of a band that moves, 30 frames a second.
bool WriteClip(const std::filesystem::path& path) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  bench::PutGreyImage(ds, kClipSize, kClipSize, 8, 8);
  ds->putAndInsertString(DCM_SOPClassUID, UID_XRayAngiographicImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.7791.1.1");
  ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7791.2");
  ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7791.3");
  ds->putAndInsertString(DCM_Modality, "XA");
  ds->putAndInsertString(DCM_PatientName, "BENCH^CLIP");
  ds->putAndInsertString(DCM_PatientID, "CLIP1");
  ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(kClipFrames).c_str());
  ds->putAndInsertString(DCM_FrameTime, "33.3");
  ds->putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime);
  ds->putAndInsertString(DCM_WindowCenter, "128");
  ds->putAndInsertString(DCM_WindowWidth, "256");
  std::vector<Uint8> pixels(size_t(kClipSize) * kClipSize * kClipFrames);
  for (int f = 0; f < kClipFrames; ++f)
    for (int y = 0; y < kClipSize; ++y)
      for (int x = 0; x < kClipSize; ++x) {
        const int band = std::abs(x - (y / 2 + f * 4) % kClipSize);
        pixels[(size_t(f) * kClipSize + y) * kClipSize + x] =
            static_cast<Uint8>(band < 10 ? 230 : 40 + ((x + y) & 63));
      }
  ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size());
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

int64_t ProcessCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Brings a document window to the front as a click on it would: through its MDI area.
void BringToFront(zut_BrowserWin* win) {
  auto* sub = qobject_cast<QMdiSubWindow*>(win->GetWidget());
  if (sub != nullptr && sub->mdiArea() != nullptr) {
    sub->mdiArea()->setActiveSubWindow(sub);
  } else {
    win->ActivateWindow();
  }
}

int32_t RenderedItems(zut_BrowserWin* win) {
  zut_FrameGridDoc* doc = win->GetFrameGrid()->GetFrameDoc();
  int32_t n = 0;
  for (int32_t i = 1; i <= doc->GetCachedItemCount(); ++i) n += doc->IsItemPictureValid(i) ? 1 : 0;
  return n;
}

class Driver {
 public:
  Driver() {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
    timer_.start();
  }

  double idlePercent = -1;
  std::string idleLoad;
  double behindShare = -1;
  std::string behindLoad;
  double behindMs = 0, frontMs = 0;
  int32_t behindRenderedBefore = 0, behindRenderedAfter = 0;
  bool cinePlayed = false;
  bool failed = false;

 private:
  enum class Phase { WaitWindows, WaitRest, Idle, StartBehind, Behind, Done };

  double Seconds(Clock::time_point since) const {
    return std::chrono::duration<double>(Clock::now() - since).count();
  }

  void Finish() {
    phase_ = Phase::Done;
    if (gApp) gApp->DispatchCommand(kit_cmd::Quit);
  }

  void Step() {
    if (gApp == nullptr || phase_ == Phase::Done) return;
    if (Seconds(start_) > 900) {
      failed = true;
      Finish();
      return;
    }
    switch (phase_) {
      case Phase::WaitWindows: {
        if (!gStartupDone || zut_BrowserWin::OpenWindows().size() < 2) return;
        series_ = clip_ = nullptr;
        for (zut_BrowserWin* w : zut_BrowserWin::OpenWindows()) {
          if (w->IsLoading() || w->GetFrameGrid() == nullptr) return;
          dk_SequenceBase* s = w->GetController().GetCurrentSequence();
          if (s == nullptr) return;
          (s->GetFrameCount() == kSlices ? series_ : clip_) = w;
        }
        if (series_ == nullptr || clip_ == nullptr) return;
        BringToFront(series_);
        since_ = Clock::now();
        phase_ = Phase::WaitRest;
        return;
      }
      case Phase::WaitRest:
        // The series' window done with its work (or a long while gone by).
        if (!series_->GetFrameGrid()->GetView()->IsIdleWorkResting() && Seconds(since_) < 120)
          return;
        phase_ = Phase::Idle;
        std::fprintf(stderr, "idle_windows: the idle window measured from now\n");
        // The driver's own polling would be most of what is measured: it sleeps through the
        // measure, woken once at its end.
        timer_.stop();
        QTimer::singleShot(static_cast<int>(kMeasureSeconds * 1000), Qt::PreciseTimer, [this] {
          Step();
          timer_.start();
        });
        since_ = Clock::now();
        cpuAt_ = ProcessCpuNs();
        return;
      case Phase::Idle:
        if (Seconds(since_) < kMeasureSeconds) return;
        idlePercent = static_cast<double>(ProcessCpuNs() - cpuAt_) / 1e9 / Seconds(since_) * 100;
        idleLoad = LoadAverage();
        phase_ = Phase::StartBehind;
        return;
      case Phase::StartBehind: {
        // Thousands of item pictures to render, then the clip's window in front of it.
        (void)series_->ObeyCommand(1588);  // 3 x 3
        BringToFront(clip_);
        clip_->GetController().SetTool(Tool::Hand);
        (void)clip_->ObeyCommand(1401);  // Play
        cinePlayed = clip_->IsPlaying();
        behindRenderedBefore = RenderedItems(series_);
        since_ = Clock::now();
        cpuAt_ = ProcessCpuNs();
        behindCpuAt_ = series_->GetCpuNanoseconds();
        phase_ = Phase::Behind;
        return;
      }
      case Phase::Behind: {
        if (Seconds(since_) < kMeasureSeconds) return;
        const int64_t all = ProcessCpuNs() - cpuAt_;
        const int64_t behind = series_->GetCpuNanoseconds() - behindCpuAt_;
        behindMs = behind / 1e6;
        frontMs = (all - behind) / 1e6;
        behindShare = all - behind > 0 ? 100.0 * behind / static_cast<double>(all - behind) : -1;
        behindLoad = LoadAverage();
        behindRenderedAfter = RenderedItems(series_);
        cinePlayed = cinePlayed && clip_->IsPlaying();
        clip_->StopCine(true);
        Finish();
        return;
      }
      case Phase::Done:
        return;
    }
  }

  QTimer timer_;
  Phase phase_ = Phase::WaitWindows;
  Clock::time_point start_ = Clock::now();
  Clock::time_point since_;
  int64_t cpuAt_ = 0, behindCpuAt_ = 0;
  zut_BrowserWin* series_ = nullptr;
  zut_BrowserWin* clip_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char home[] = "/tmp/ostrel-idle-home-XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
    const std::string dir = std::string(home) + "/" + name;
    std::filesystem::create_directories(dir);
    setenv(name, dir.c_str(), 1);
  }
  char pattern[] = "/tmp/ostrel-idle-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path made = pattern;
  const std::filesystem::path seriesFolder = made / "series", clipFolder = made / "clip";
  std::filesystem::create_directories(seriesFolder);
  std::filesystem::create_directories(clipFolder);
  if (!WriteSeries(seriesFolder) || !WriteClip(clipFolder / "XA0001.dcm")) {
    std::fprintf(stderr, "could not write the images\n");
    return 1;
  }

  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  ostrel::InitResources();
  InstallProgramServices();
  Driver driver;
  std::string program = argv[0];
  std::string a = seriesFolder.string(), b = clipFolder.string();
  char* entryArgv[] = {program.data(), a.data(), b.data(), nullptr};
  (void)ProgramEntry(3, entryArgv, zut_EntryOptions{false});

  std::error_code ec;
  std::filesystem::remove_all(made, ec);
  std::filesystem::remove_all(home, ec);
  if (driver.failed || driver.idlePercent < 0 || driver.behindShare < 0) {
    std::fprintf(stderr, "the windows did not come up or the measure did not finish\n");
    return 1;
  }
  std::printf("idle window (%d slices, work done)\t%.3f %% of a core over %.0f s\tload %s\n",
              kSlices, driver.idlePercent, kMeasureSeconds, driver.idleLoad.c_str());
  std::printf(
      "window behind (%d slices 3 x 3) during %.0f s of cine in front\t%.1f ms against %.1f ms "
      "(%.3f %%), %d item pictures rendered behind%s\tload %s\n",
      kSlices, kMeasureSeconds, driver.behindMs, driver.frontMs, driver.behindShare,
      driver.behindRenderedAfter - driver.behindRenderedBefore,
      driver.cinePlayed ? "" : " (the cine did not play)", driver.behindLoad.c_str());
  std::printf("goal\tidle_windows/idle_window_cpu_percent\t%.3f\t<=0.5\n", driver.idlePercent);
  std::printf("goal\tidle_windows/behind_window_cpu_share_percent\t%.3f\t<=2\n",
              driver.cinePlayed ? driver.behindShare : 100.0);
  return 0;
}
