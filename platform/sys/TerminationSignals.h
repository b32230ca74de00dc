#pragma once
// SIGTERM (a logout or a shutdown), SIGHUP (the terminal went away) and SIGINT (Ctrl+C), asked of
// a program with windows: the signal handler only writes the signal's number to a pipe, and the
// event loop of the thread that made the watcher reads it and calls back there, as for any other
// event. What the program then does (end its run as a quit does) is no signal handler's work.

#include <functional>
#include <memory>

namespace sys {

class TerminationSignals {
 public:
  using Callback = std::function<void(int signal)>;

  // Watches the three signals from now on; the callback runs once per signal received, on the
  // thread that made the watcher, from its event loop. Only one watcher at a time: a second
  // one does not watch (IsWatching() is false).
  explicit TerminationSignals(Callback callback);
  // The signals' earlier handling comes back.
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  bool IsWatching() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sys
