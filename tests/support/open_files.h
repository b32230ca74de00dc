#pragma once
// The number of file descriptors this process holds open, for tests that check that nothing is
// left open.

#include <cstddef>
#include <filesystem>

namespace testdata {

inline size_t OpenFileCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

}  // namespace testdata
