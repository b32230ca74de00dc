#include "media/ParallelRows.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace media {

namespace {

constexpr int32_t kMostParts = 8;
// Parts smaller than this many pixels would cost more in waking the helpers than they save.
constexpr int32_t kPartPixels = 32 * 1024;
// Below this many pixels in all, pixel work stays whole: waking the helpers costs about as much
// as a grid cell's copy (stepping through a series in a grid of small cells was twice as slow).
constexpr int64_t kSplitPixels = 192 * 1024;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

int32_t UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Helpers sleep on `generation_` between jobs. After a job a helper looks out for the next one
// only very briefly, long enough for the jobs of one drawing that follow each other directly,
// then sleeps: a viewer is idle most of the time, and helpers that spun longer after every job
// of a drag or a step kept several processors busy. A job is published by storing it and
// opening the part counter; everyone (the caller too) claims parts by index until none is
// left. The caller then closes the counter and waits for the helpers still inside a job to
// leave, so no helper can touch a job after Run returns, however late it woke. One caller at a
// time: the others run their rows alone.
class RowPool {
 public:
  explicit RowPool(int32_t helpers) {
    for (int32_t i = 0; i < helpers; ++i) threads_.emplace_back([this] { Serve(); });
  }

  bool Run(int32_t parts, const std::function<void(int32_t)>& part) {
    // Also refuses a call from inside a part, which would wait for itself.
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true)) return false;
    job_.store(&part);
    parts_.store(parts);
    pending_.store(parts);
    next_.store(0);
    generation_.fetch_add(1);
    if (sleeping_.load() != 0) generation_.notify_all();
    Work();
    WaitForZero(pending_);
    next_.store(kClosed);
    WaitForZero(inside_);
    busy_.store(false);
    return true;
  }

 private:
  static constexpr int64_t kClosed = int64_t{1} << 40;
  // The other parts are as short as the caller's: a short spin of the caller ends sooner than
  // a sleep would.
  static constexpr int32_t kCallerSpins = 2000;
  static constexpr int32_t kHelperSpins = 500;

  void Work() {
    for (int64_t i = next_.fetch_add(1); i < parts_.load(); i = next_.fetch_add(1)) {
      (*job_.load())(static_cast<int32_t>(i));
      if (pending_.fetch_sub(1) == 1) pending_.notify_all();
    }
  }

  static void WaitForZero(std::atomic<int32_t>& count) {
    for (int32_t spins = 0; spins < kCallerSpins; ++spins) {
      if (count.load() == 0) return;
      CpuRelax();
    }
    for (int32_t left = count.load(); left != 0; left = count.load()) count.wait(left);
  }

  void Serve() {
    // Named, so that a profile (and the tests) can tell the helpers.
    pthread_setname_np(pthread_self(), "ostrel-rows");
    uint64_t seen = 0;
    for (;;) {
      for (int32_t spins = 0; generation_.load() == seen && spins < kHelperSpins; ++spins)
        CpuRelax();
      if (generation_.load() == seen) {
        sleeping_.fetch_add(1);
        generation_.wait(seen);
        sleeping_.fetch_sub(1);
      }
      seen = generation_.load();
      inside_.fetch_add(1);
      Work();
      if (inside_.fetch_sub(1) == 1) inside_.notify_all();
    }
  }

  std::atomic<bool> busy_{false};
  std::vector<std::thread> threads_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<int64_t> next_{kClosed};
  std::atomic<int32_t> parts_{0};
  std::atomic<int32_t> pending_{0};
  std::atomic<int32_t> inside_{0};
  std::atomic<int32_t> sleeping_{0};
  std::atomic<const std::function<void(int32_t)>*> job_{nullptr};
};

RowPool& Pool() {
  // Made on first use and never destroyed: its threads sleep until the process ends, and a
  // destroyed pool could be reached by a helper still waking at exit.
  static RowPool* pool = new RowPool(ParallelRowParts() - 1);
  return *pool;
}

}  // namespace

int32_t ParallelRowParts() {
  static const int32_t parts = std::min(kMostParts, UsableProcessors());
  return parts;
}

int32_t PixelPartRows(int32_t width, int32_t rows) {
  if (int64_t{width} * rows < kSplitPixels) return std::max(rows, 1);
  return std::max<int32_t>(8, kPartPixels / std::max<int32_t>(1, width));
}

void ParallelRows(int32_t begin, int32_t end, int32_t minRows,
                  const std::function<void(int32_t first, int32_t last)>& work) {
  const int32_t rows = end - begin;
  if (rows <= 0) return;
  const int32_t parts = std::min(ParallelRowParts(), rows / std::max(1, minRows));
  if (parts <= 1) {
    work(begin, end);
    return;
  }
  const std::function<void(int32_t)> part = [&](int32_t i) {
    const int32_t first = begin + static_cast<int32_t>(int64_t{rows} * i / parts);
    const int32_t last = begin + static_cast<int32_t>(int64_t{rows} * (i + 1) / parts);
    work(first, last);
  };
  if (!Pool().Run(parts, part)) work(begin, end);
}

}  // namespace media
