#pragma once
// A child process started from an argument vector, never through a shell: every argument
// reaches the child as it stands, blanks, quotes and leading dashes included. Its standard
// input reads nothing; its standard output and error come back piece by piece, and its end
// is reported, from the event loop of the user-interface thread as each happens (nothing
// polls, nothing sleeps). Every piece of output is reported before the end.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QProcess;

class CP_ChildProcess {
 public:
  // What the owner hears, on the user-interface thread, while the child runs.
  class Listener {
   public:
    virtual ~Listener() = default;
    // A piece of the child's output as it arrived (never empty).
    virtual void ChildOutput(const std::string& piece, bool standardError) = 0;
    // The child has ended with this exit code; -1 when it has none (ended by a signal).
    virtual void ChildEnded(int32_t exitCode) = 0;
  };

  // How long Stop lets a child end on the termination request before it is killed, and how
  // long it then waits for the kill to take effect.
  static constexpr int kTerminateGraceMs = 500;
  static constexpr int kKillWaitMs = 1000;

  explicit CP_ChildProcess(Listener* listener);
  // Stops a child that still runs.
  ~CP_ChildProcess();
  CP_ChildProcess(const CP_ChildProcess&) = delete;
  CP_ChildProcess& operator=(const CP_ChildProcess&) = delete;

  // Starts `program` (a path, or a name looked up on PATH) with `arguments`, in
  // `workingFolder` (empty: the program's current folder). False when the child could not be
  // started (missing or not executable, a working folder that does not exist); `error` then
  // says why. A process object starts one child only.
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& workingFolder, std::string* error);
  // Ends the child if it still runs: it is asked to terminate and, when it has not ended
  // within kTerminateGraceMs, killed. Returns once it has ended; the listener hears nothing
  // from the moment Stop is called. Safe when nothing was started or the start failed.
  void Stop();
  bool IsRunning() const;
  // The child's process id; 0 when no child runs.
  int64_t ProcessId() const;

 private:
  struct CallState;
  // Hands on what the pipes hold; false when the listener deleted this object meanwhile.
  bool Drain();
  void Finished(int exitCode, bool crashed);

  Listener* listener_;
  std::shared_ptr<CallState> calls_;
  std::unique_ptr<QProcess> process_;
  bool started_ = false;
  bool ended_ = false;
};

// The full path of the executable `name` in `folder` (only there), or when `folder` is empty,
// in the folders of PATH; empty when there is none.
std::string CP_FindExecutable(const std::string& name, const std::string& folder);
