#pragma once
// Whether this process has a file mapped (a shared library, a module), for tests of what is
// loaded when.

#include <fstream>
#include <string>

namespace testdata {

inline bool IsMapped(const std::string& file) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(file) != std::string::npos) return true;
  return false;
}

}  // namespace testdata
