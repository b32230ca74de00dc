#pragma once
// A browser window shows a folder once the files read within a short budget are in, and
// reads the rest in idle time. Tests that check the whole list at once read every file first:
// under a loaded machine the budget would otherwise end at a different file each run.

#include <chrono>

#include "windows/zut_BrowserWin.h"

namespace windowtest {

class WholeFirstRead {
 public:
  WholeFirstRead() : before_(zut_BrowserWin::SetFirstReadBudget(std::chrono::hours(1))) {}
  ~WholeFirstRead() { zut_BrowserWin::SetFirstReadBudget(before_); }
  WholeFirstRead(const WholeFirstRead&) = delete;
  WholeFirstRead& operator=(const WholeFirstRead&) = delete;

 private:
  std::chrono::milliseconds before_;
};

}  // namespace windowtest
