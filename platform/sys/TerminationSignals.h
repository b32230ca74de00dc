#pragma once
// SIGTERM (a logout or a shutdown), SIGHUP (the terminal went away) and SIGINT (Ctrl+C), asked of
// a program with windows: the signal handler only writes the signal's number to a pipe, and the
// event loop of the thread that made the watcher reads it and calls back there, as for any other
// event. What the program then does (end its run as a quit does) is no signal handler's work.
// The handler also raises a flag that long work asks as it asks whether Stop was pressed
// (TerminationRequested), so that it ends early and the loop gets to the event; and work that
// cannot ask (inside a decoder's library) is ended by a last resort: when the run has not ended
// a moment after the signal, a thread of the watcher's own runs the owner's clean-up and ends
// the process, so that the desktop is answered within a second whatever the program does.

#include <chrono>
#include <functional>
#include <memory>

namespace sys {

// How long after a signal the run may take to end before the last resort ends it.
constexpr std::chrono::milliseconds kTerminationGrace{500};

class TerminationSignals {
 public:
  using Callback = std::function<void(int signal)>;

  // Watches the three signals from now on; the callback runs once per signal received, on the
  // thread that made the watcher, from its event loop. Only one watcher at a time: a second
  // one does not watch (IsWatching() is false). With `lastResort`, a run still going `grace`
  // after a signal ends there: `lastResort` runs on another thread (it must not wait for the
  // watcher's thread), then the process exits with status 0.
  explicit TerminationSignals(Callback callback, std::function<void()> lastResort = {},
                              std::chrono::milliseconds grace = kTerminationGrace);
  // The signals' earlier handling comes back.
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  bool IsWatching() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether one of the three signals came while a watcher watches: long work ends early on it.
// Safe on any thread; a new watcher starts without it.
bool TerminationRequested();
// For tests: as if a signal had come (or not).
void SetTerminationRequestedForTesting(bool requested);

}  // namespace sys
