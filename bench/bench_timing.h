#pragma once
// Timing shared by the benchmarks that print goal lines: the best of several runs, so that a
// busy machine's interruptions count as little as possible.

#include <algorithm>
#include <chrono>
#include <functional>

namespace bench {

// The best of `runs` runs of `work`, in milliseconds.
inline double BestMs(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace bench
