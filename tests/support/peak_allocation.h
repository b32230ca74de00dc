#pragma once
// The peak of heap bytes a piece of work allocates, read through AddressSanitizer's allocation
// hooks; only in sanitized builds (OSTREL_HAVE_PEAK_ALLOCATION says whether it is there).

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_HAVE_PEAK_ALLOCATION 1

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// From the sanitizer runtime (GCC ships no header for them).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace testdata {

namespace peak_detail {

// Every heap allocation of the process while a measure runs: the current total and its peak.
inline std::atomic<bool> measuring{false};
inline std::atomic<int64_t> current{0}, peak{0};

inline void OnMalloc(const volatile void*, size_t size) {
  if (!measuring.load(std::memory_order_relaxed)) return;
  const int64_t now = current.fetch_add(int64_t(size)) + int64_t(size);
  int64_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

inline void OnFree(const volatile void* p) {
  if (!measuring.load(std::memory_order_relaxed) || p == nullptr) return;
  current.fetch_sub(int64_t(__sanitizer_get_allocated_size(p)));
}

}  // namespace peak_detail

// The peak of bytes allocated while `work` runs, above what was allocated before it.
inline int64_t PeakAllocation(const std::function<void()>& work) {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(peak_detail::OnMalloc, peak_detail::OnFree) != 0;
  EXPECT_TRUE(installed);
  peak_detail::current = 0;
  peak_detail::peak = 0;
  peak_detail::measuring = true;
  work();
  peak_detail::measuring = false;
  return peak_detail::peak.load();
}

}  // namespace testdata

#endif
