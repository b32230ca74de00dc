#pragma once
// The whole program run by a test as a person runs it: `onTurn` looks in after every turn of
// the program's loop and quits once what the test waits for has happened. A run whose awaited
// event never comes ends at a ceiling of time, never at a count of turns: the turns come at the
// program's own pace, and on a loaded machine a folder may take many more of them to show.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "app/zut_App.h"
#include "documents/zut_FrameGrid.h"
#include "windows/zut_BrowserWin.h"

namespace program_test {

class ScriptedApp : public zut_App {
 public:
  // Generous: what a test waits for comes in seconds even in the sanitized build on a machine
  // loaded several times over; only a run whose event never comes gets this far.
  static constexpr std::chrono::seconds kCeiling{180};

  std::function<void(ScriptedApp&)> onTurn;

  void AfterEvent(const CP_Event& event) override {
    const auto now = std::chrono::steady_clock::now();
    if (started_ == std::chrono::steady_clock::time_point{}) started_ = now;
    zut_App::AfterEvent(event);
    if (onTurn) onTurn(*this);
    // An assertion that failed in `onTurn` ends the run: the test is over.
    if (testing::Test::HasFatalFailure()) SetQuitFlag(true);
    if (now - started_ >= kCeiling) SetQuitFlag(true);
  }
  bool NeedsWakeTurns() const override { return true; }

 private:
  std::chrono::steady_clock::time_point started_{};
};

// The window opened on a folder shows its first sequence: its grid is made and its view bound to
// a document ready to draw.
inline bool ShowsItsFirstSequence(zut_BrowserWin* win) {
  return win->GetFrameGrid() != nullptr && win->GetFrameGrid()->IsViewActive();
}

}  // namespace program_test
