// scroll_series [PATH]: stepping through a series with the Down arrow faster than the key
// repeat, in the running program. The program starts as its entry starts it (offscreen), with
// the folder on its command line; once the first image shows, Down-arrow key events are posted
// to the frame grid at 70 a second through every frame, then again from the first frame.
// Measured, per pass: the frames the grid's pane painted per second, the longest time between
// a key and the first paint that shows its frame (or a later one), and the frames decoded.
// The second pass's paint of a frame (the time inside the grid pane's paint event that shows
// it, not the time between frames) is weighed against a memcpy of the pixels it shows, read
// from memory as a step reads them (each step shows a frame last touched a pass earlier); the
// same copy from a buffer held in the CPU cache is printed beside it, and the floor that Qt sets
// on this machine: the time inside the paint event of a pane that does nothing but draw a
// finished picture of the cell's size (QPainter::drawImage of a premultiplied ARGB32 image) to
// the same offscreen window, in the same event loop.
//
// Without PATH it makes a 300-slice 512 x 512 CT series in a temporary folder. With PATH the
// folder's first series is stepped through as it is.

#include <dcmtk/dcmdata/dctk.h>
#include <unistd.h>

#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/zut_App.h"
#include "app/zut_Entry.h"
#include "bench/bench_dicom.h"
#include "bench/bench_timing.h"
#include "components/DicomDecompressor.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_GridBaseView.h"
#include "kit/CP_Commander.h"
#include "resources/resources_init.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_ProgramServices.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSlices = 300;
constexpr int kSize = 512;
constexpr double kKeysPerSecond = 70;

double MsSince(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

const bench::CtSeries kSeries{"1.2.826.0.1.3680043.9.7782", "BENCH^SCROLL", "SCROLL1"};

bool WriteSeries(const std::filesystem::path& folder) {
  std::vector<Uint16> pixels(kSize * kSize);
  for (int n = 1; n <= kSlices; ++n) {
    // A disc that grows slice by slice over a ramp: every frame differs from its neighbours.
    const int r = 20 + n * 200 / kSlices;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const int dx = x - kSize / 2, dy = y - kSize / 2;
        pixels[y * kSize + x] = static_cast<Uint16>(
            dx * dx + dy * dy <= r * r ? 3000 : ((x * 3 + y * 2 + n * 5) & 0x07FF));
      }
    }
    char name[32];
    std::snprintf(name, sizeof name, "CT%05d.dcm", n);
    if (!bench::WriteCtSlice((folder / name).string(), kSeries, n, kSize, pixels)) return false;
  }
  return true;
}

struct Paint {
  double at = 0;      // ms from the program's start, when the paint was done
  double took = 0;    // ms inside the paint
  int32_t frame = 0;  // the frame the grid showed
};

struct PassResult {
  int frames = 0;  // distinct frames painted
  double seconds = 0;
  double worstLagMs = 0;
  double meanLagMs = 0;  // from a key to the first paint that shows its frame or a later one
  uint64_t decodes = 0;
  double paintMs = 0;  // mean time inside a paint that showed a new frame
  // Where the pass's time went: key handling, the grid's paints, other paints, other events.
  double keyMs = 0, gridPaintMs = 0, otherPaintMs = 0, otherMs = 0;
  bool completed = false;
};

// Paints of the grid's pane, timed from outside: the program draws in the paint cycle, or
// before it; either way what the paint leaves on screen is the current frame.
class BenchApplication : public QApplication {
 public:
  BenchApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override {
    if (sequence != nullptr && event->type() != QEvent::Paint && depth_ == 0) {
      const QEvent::Type type = event->type();
      const auto start = Clock::now();
      ++depth_;
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      const double took = MsSince(start, Clock::now());
      if (type == QEvent::KeyPress)
        keyMs += took;
      else
        otherMs += took;
      return handled;
    }
    if (event->type() == QEvent::Paint && receiver == floorWidget && floorWidget != nullptr) {
      const auto start = Clock::now();
      const bool handled = QApplication::notify(receiver, event);
      floorPaints.push_back(MsSince(start, Clock::now()));
      return handled;
    }
    if (event->type() == QEvent::Paint && receiver != gridWidget && sequence != nullptr) {
      const auto start = Clock::now();
      const bool handled = QApplication::notify(receiver, event);
      otherPaintMs += MsSince(start, Clock::now());
      return handled;
    }
    if (event->type() != QEvent::Paint || receiver != gridWidget || sequence == nullptr)
      return QApplication::notify(receiver, event);
    const auto start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    const auto end = Clock::now();
    paints.push_back({MsSince(t0, end), MsSince(start, end), sequence->GetCurrentFrame()});
    return handled;
  }
  QWidget* gridWidget = nullptr;
  QWidget* floorWidget = nullptr;
  std::vector<double> floorPaints;  // ms inside each paint of the floor pane
  dk_SequenceBase* sequence = nullptr;
  Clock::time_point t0 = Clock::now();
  std::vector<Paint> paints;
  double keyMs = 0, otherMs = 0, otherPaintMs = 0;

 private:
  int depth_ = 0;
};

// A pane that draws a finished picture and nothing else: two premultiplied ARGB32 pictures of
// the cell's size in turn, so that no paint repeats the one before.
class FloorWidget : public QWidget {
 public:
  FloorWidget(QWidget* parent, int width, int height) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    for (int i = 0; i < 2; ++i) {
      pictures_[i] = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
      for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(pictures_[i].scanLine(y));
        for (int x = 0; x < width; ++x) {
          const int g = (x * 3 + y * 2 + i * 97) & 0xFF;
          row[x] = qRgb(g, g, g);
        }
      }
    }
    setGeometry(0, 0, width, height);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(0, 0, pictures_[next_]);
    next_ ^= 1;
  }

 private:
  QImage pictures_[2];
  int next_ = 0;
};

constexpr size_t kFloorPaints = 300;

class Driver {
 public:
  explicit Driver(BenchApplication& app) : app_(app) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
    timer_.start();
  }
  PassResult results[2];
  bool failed = false;
  double firstImageMs = 0;
  int32_t frameCount = 0;
  size_t cellBytes = 0;  // the displayed pixels of the grid's cell, 32 bits each
  int cellWidth = 0, cellHeight = 0;

 private:
  enum class Phase { WaitWindow, WaitFirstPaint, Keys, Drain, Rewind, Floor, Done };

  double Now() const { return MsSince(app_.t0, Clock::now()); }

  void PostKey(Qt::Key key, Qt::KeyboardModifiers mods) {
    QWidget* w = app_.gridWidget;
    QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, key, mods));
    QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyRelease, key, mods));
  }

  bool ShownSince(double since, int32_t frame) const {
    for (const Paint& p : app_.paints)
      if (p.at >= since && p.frame >= frame) return true;
    return false;
  }

  void StartPass() {
    keyTimes_.clear();
    passStart_ = Now();
    decodesAtStart_ = dicom::DecodedFrameCount();
    keyMs_ = app_.keyMs;
    otherMs_ = app_.otherMs;
    otherPaintMs_ = app_.otherPaintMs;
    paintsAtStart_ = app_.paints.size();
    phase_ = Phase::Keys;
  }

  void FinishPass(bool completed) {
    PassResult& r = results[pass_];
    r.completed = completed;
    r.decodes = dicom::DecodedFrameCount() - decodesAtStart_;
    r.keyMs = app_.keyMs - keyMs_;
    r.otherMs = app_.otherMs - otherMs_;
    r.otherPaintMs = app_.otherPaintMs - otherPaintMs_;
    for (size_t i = paintsAtStart_; i < app_.paints.size(); ++i)
      r.gridPaintMs += app_.paints[i].took;
    int32_t last = startFrame_;
    double end = passStart_, paintSum = 0;
    for (size_t i = paintsAtStart_; i < app_.paints.size(); ++i) {
      const Paint& p = app_.paints[i];
      if (p.frame == last) continue;
      last = p.frame;
      ++r.frames;
      end = p.at;
      paintSum += p.took;
    }
    r.seconds = (end - passStart_) / 1000.0;
    r.paintMs = r.frames > 0 ? paintSum / r.frames : 0;
    // Key k takes the grid to frame start + k + 1: its lag ends with the first paint of that
    // frame or a later one.
    for (size_t k = 0; k < keyTimes_.size(); ++k) {
      const int32_t frame = startFrame_ + static_cast<int32_t>(k) + 1;
      double shown = -1;
      for (size_t i = paintsAtStart_; i < app_.paints.size(); ++i) {
        const Paint& p = app_.paints[i];
        if (p.at >= keyTimes_[k] && p.frame >= frame) {
          shown = p.at;
          break;
        }
      }
      const double lag = shown < 0 ? Now() - keyTimes_[k] : shown - keyTimes_[k];
      r.worstLagMs = std::max(r.worstLagMs, lag);
      r.meanLagMs += lag / static_cast<double>(keyTimes_.size());
    }
  }

  void Step() {
    if (gApp == nullptr) return;
    const double now = Now();
    if (now > 300000) failed = true;
    if (failed && phase_ != Phase::Done) {
      phase_ = Phase::Done;
      gApp->DispatchCommand(kit_cmd::Quit);
      return;
    }
    switch (phase_) {
      case Phase::WaitWindow: {
        if (!gStartupDone || zut_BrowserWin::OpenWindows().empty()) return;
        zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
        // The series is stepped through once the folder is read whole: while it is read, the
        // list is built again from the files read so far, and its sequences with it.
        if (win->IsLoading()) return;
        zut_FrameGrid* grid = win->GetFrameGrid();
        dk_SequenceBase* s = win->GetController().GetCurrentSequence();
        if (grid == nullptr || grid->GetView() == nullptr || s == nullptr) return;
        if (SequenceViewState* v = s->GetViewState();
            v != nullptr && (v->layoutRows != 1 || v->layoutColumns != 1)) {
          v->layoutRows = v->layoutColumns = 1;
          grid->ApplyLayout(true, true);
        }
        frames_ = frameCount = s->GetFrameCount();
        app_.gridWidget = grid->GetView()->GetWidget();
        app_.sequence = s;
        win->Select();
        phase_ = Phase::WaitFirstPaint;
        return;
      }
      case Phase::WaitFirstPaint: {
        if (app_.paints.empty()) return;
        zut_FrameGrid* grid = zut_BrowserWin::OpenWindows().front()->GetFrameGrid();
        cellWidth = grid->GetFrameDoc()->GetCellWidth();
        cellHeight = grid->GetFrameDoc()->GetCellHeight();
        cellBytes = static_cast<size_t>(cellWidth) * cellHeight * 4;
        firstImageMs = app_.paints.front().at;
        startFrame_ = app_.sequence->GetCurrentFrame();
        StartPass();
        return;
      }
      case Phase::Keys: {
        const int keys = frames_ - startFrame_;
        while (static_cast<int>(keyTimes_.size()) < keys &&
               now >= passStart_ + keyTimes_.size() * 1000.0 / kKeysPerSecond) {
          keyTimes_.push_back(Now());
          PostKey(Qt::Key_Down, Qt::NoModifier);
        }
        if (static_cast<int>(keyTimes_.size()) == keys) phase_ = Phase::Drain;
        return;
      }
      case Phase::Drain: {
        const bool shown = ShownSince(keyTimes_.empty() ? passStart_ : keyTimes_.back(), frames_);
        if (!shown && now - keyTimes_.back() < 30000) return;
        FinishPass(shown);
        if (++pass_ == 2) {
          // The floor pane over the grid, in the grid's window.
          app_.sequence = nullptr;
          floor_ =
              new FloorWidget(app_.gridWidget, std::max(cellWidth, 1), std::max(cellHeight, 1));
          app_.floorWidget = floor_;
          floor_->show();
          floor_->raise();
          phase_ = Phase::Floor;
          return;
        }
        rewindAt_ = Now();
        PostKey(Qt::Key_Up, Qt::ControlModifier);
        phase_ = Phase::Rewind;
        return;
      }
      case Phase::Rewind:
        // Back at the first frame, and a moment's rest before the second pass.
        if (app_.sequence->GetCurrentFrame() != 1 || now - rewindAt_ < 500) return;
        startFrame_ = 1;
        StartPass();
        return;
      case Phase::Floor:
        if (app_.floorPaints.size() < kFloorPaints && now < 300000) {
          floor_->update();
          return;
        }
        app_.floorWidget = nullptr;
        phase_ = Phase::Done;
        gApp->DispatchCommand(kit_cmd::Quit);
        return;
      case Phase::Done:
        return;
    }
  }

  BenchApplication& app_;
  QTimer timer_;
  Phase phase_ = Phase::WaitWindow;
  int pass_ = 0;
  int32_t frames_ = 0;
  int32_t startFrame_ = 1;
  double passStart_ = 0, rewindAt_ = 0;
  uint64_t decodesAtStart_ = 0;
  double keyMs_ = 0, otherMs_ = 0, otherPaintMs_ = 0;
  size_t paintsAtStart_ = 0;
  std::vector<double> keyTimes_;
  FloorWidget* floor_ = nullptr;  // the grid widget's child
};

// The time of one memcpy of `bytes` whose source stays in the CPU cache, in milliseconds.
double CachedMemcpyMs(size_t bytes) {
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  const double ms = bench::BestMs(50, [&] {
    std::memcpy(to.data(), from.data(), bytes);
    from[bytes / 2] = to[bytes / 3];
  });
  return ms;
}

// The time of one memcpy of a frame's displayed pixels as a step shows them: each step shows
// another frame, whose pixels were made a whole pass earlier and have long left the CPU cache,
// into the one picture on screen. The sources are more than any CPU cache holds; the median
// copy of a run through all of them, in milliseconds.
double FrameMemcpyMs(size_t bytes) {
  constexpr size_t kSourceBytes = size_t{512} << 20;
  const size_t count = std::max<size_t>(2, kSourceBytes / bytes);
  std::vector<std::vector<uint8_t>> sources(count);
  for (size_t i = 0; i < count; ++i) sources[i].assign(bytes, static_cast<uint8_t>(i));
  std::vector<uint8_t> to(bytes);
  std::vector<double> times;
  times.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    std::memcpy(to.data(), sources[i].data(), bytes);
    times.push_back(MsSince(start, Clock::now()));
    sources[(i + 1) % count][bytes / 2] ^= to[bytes / 3];
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The program's preferences and instance socket of this run only.
  char home[] = "/tmp/ostrel-scroll-home-XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
    const std::string dir = std::string(home) + "/" + name;
    std::filesystem::create_directories(dir);
    setenv(name, dir.c_str(), 1);
  }
  std::string folder;
  std::filesystem::path made;
  if (argc > 1) {
    folder = argv[1];
  } else {
    char pattern[] = "/tmp/ostrel-scroll-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    made = pattern;
    folder = made.string();
    if (!WriteSeries(made)) {
      std::fprintf(stderr, "could not write the series\n");
      return 1;
    }
  }

  int qtArgc = 1;
  BenchApplication app(qtArgc, argv);
  ostrel::InitResources();
  InstallProgramServices();
  Driver driver(app);
  std::string program = argv[0];
  char* entryArgv[] = {program.data(), folder.data(), nullptr};
  app.t0 = Clock::now();
  (void)ProgramEntry(2, entryArgv, zut_EntryOptions{false});

  std::error_code ec;
  if (!made.empty()) std::filesystem::remove_all(made, ec);
  std::filesystem::remove_all(home, ec);

  const double cachedMemcpyMs = CachedMemcpyMs(std::max<size_t>(driver.cellBytes, 4));
  const double memcpyMs = FrameMemcpyMs(std::max<size_t>(driver.cellBytes, 4));

  std::printf("first image\t%.0f ms after start\n", driver.firstImageMs);
  const char* names[2] = {"first", "second"};
  for (int p = 0; p < 2; ++p) {
    const PassResult& r = driver.results[p];
    std::printf(
        "%s pass\t%d frames drawn in %.2f s, worst lag %.0f ms, %llu decodes, %.2f ms a "
        "paint%s\n",
        names[p], r.frames, r.seconds, r.worstLagMs, static_cast<unsigned long long>(r.decodes),
        r.paintMs, r.completed ? "" : " (did not reach the last frame)");
    std::printf(
        "%s pass time\tkeys %.0f ms, grid paints %.0f ms, other paints %.0f ms, other "
        "events %.0f ms\n",
        names[p], r.keyMs, r.gridPaintMs, r.otherPaintMs, r.otherMs);
  }
  std::printf("memcpy of the cell's %zu bytes\t%.3f ms from memory, %.3f ms within the CPU cache\n",
              driver.cellBytes, memcpyMs, cachedMemcpyMs);
  // The first paints of the floor pane are left out: its first shows its window again.
  std::vector<double> floor(app.floorPaints.begin() + std::min<size_t>(app.floorPaints.size(), 20),
                            app.floorPaints.end());
  double floorMs = 0;
  if (!floor.empty()) {
    std::nth_element(floor.begin(), floor.begin() + floor.size() / 2, floor.end());
    floorMs = floor[floor.size() / 2];
  }
  std::printf(
      "Qt's own presentation of a finished cell-sized picture\t%.3f ms inside its paint event "
      "(QPainter::drawImage of a premultiplied ARGB32 image, median of %zu paints), %.1f times "
      "the memcpy from memory\n",
      floorMs, floor.size(), memcpyMs > 0 ? floorMs / memcpyMs : 0.0);
  std::printf("second pass paint against the memcpy within the CPU cache\t%.1f\n",
              cachedMemcpyMs > 0 ? driver.results[1].paintMs / cachedMemcpyMs : 0.0);
  // What the last goal weighs: the paint's own work, not the wall time between frames (which
  // the key rate bounds below at 14 ms).
  std::printf(
      "second pass paint\t%.3f ms inside the grid pane's paint event that shows a new frame "
      "(the frame drawn from the cache with its texts, and shown in the window); a key's frame "
      "reached the screen %.1f ms after the key on average\n",
      driver.results[1].paintMs, driver.results[1].meanLagMs);
  const PassResult& one = driver.results[0];
  const PassResult& two = driver.results[1];
  auto fps = [](const PassResult& r) { return r.seconds > 0 ? r.frames / r.seconds : 0.0; };
  const int stepped = std::max(1, driver.frameCount - 1);
  std::printf("goal\tscroll_series/first_pass_fps\t%.1f\t>=30\n", fps(one));
  std::printf("goal\tscroll_series/second_pass_fps\t%.1f\t>=60\n", fps(two));
  std::printf("goal\tscroll_series/worst_lag_ms\t%.0f\t<=100\n",
              std::max(one.worstLagMs, two.worstLagMs));
  std::printf("goal\tscroll_series/first_pass_decodes_per_frame\t%.2f\t<=1\n",
              static_cast<double>(one.decodes) / stepped);
  std::printf("goal\tscroll_series/second_pass_paint_vs_memcpy\t%.1f\t<=2\n",
              memcpyMs > 0 ? two.paintMs / memcpyMs : 0.0);
  return driver.failed || !one.completed || !two.completed ? 1 : 0;
}
