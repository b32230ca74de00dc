#pragma once
// The runner of the DICOM network tools (DCMTK's echoscu, findscu, movescu and dcmsend). No
// DICOM protocol runs inside the viewer: each echo, query, retrieve and send is one child
// process, started from an argument vector, whose output goes to the run's log and, when
// asked, to a dialog, and whose end is posted to the dialog that waits for it.
//
// A runner serves one child: built, started, then stopped and deleted by its user, at the
// child's end or when the user aborts. Everything happens on the user-interface thread, from
// the event loop: the output pieces arrive as the child writes them, then one end notice.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/CP_ChildProcess.h"
#include "kit/CP_Dialog.h"

class dk_NetFile;
class dk_NetLog;

// Window messages posted by a runner, word parameter 0. The end carries the exit code (-1
// when there is none); the exit code is also kept in the runner. The output carries a piece of
// the tool's output as UTF-8 text (the message owns it).
constexpr uint32_t kMsgChildProcessEnded = 1124;
constexpr uint32_t kMsgChildProcessOutput = 1127;

// Set while a tool runs. One tool runs at a time in the whole program.
extern bool gChildRunning;

class CRedirect : private CP_ChildProcess::Listener {
 public:
  CRedirect();
  // Stops first.
  virtual ~CRedirect();
  CRedirect(const CRedirect&) = delete;
  CRedirect& operator=(const CRedirect&) = delete;

  // Starts the tool at `program` with `arguments`, in `workingFolder` (empty: the program's
  // current folder). True when it started; otherwise "Unable to start <command line>\n" goes
  // to OnStdOutput, then OnExit follows with the exit code -1.
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& workingFolder = std::string());
  // Ends what the runner started: a tool that still runs is terminated (killed when it does
  // not end at once) and nothing more is reported. Safe after a failed start, or without one.
  void Stop();
  bool IsRunning() const;
  // The tool's exit code; -1 until it is known and when it has none.
  int32_t GetExitCode() const { return exitCode_; }

 protected:
  // The tool has started, with its command line as the log shows it.
  virtual void OnStart(const std::string& commandLine) {}
  // A piece of the tool's standard output (also the start-failure text), or of its standard
  // error, as it arrived.
  virtual void OnStdOutput(const std::string& text) {}
  virtual void OnStdError(const std::string& text) {}
  // The tool has ended; the exit code is set.
  virtual void OnExit() {}

 private:
  void ChildOutput(const std::string& piece, bool standardError) override;
  void ChildEnded(int32_t exitCode) override;

  std::unique_ptr<CP_ChildProcess> child_;
  int32_t exitCode_ = -1;
};

// The runner in use: the tool's command line and output go to the run's log; output pieces go
// as kMsgChildProcessOutput to the output receiver, the end as kMsgChildProcessEnded to the
// exit window. A dialog that is deleted before the tool ends is no longer written to.
class CRedir : public CRedirect {
 public:
  // The log is not owned: the caller opens it before the run and closes it after; each of the
  // three may be none.
  CRedir(dk_NetLog* log, CP_Dialog* exitWindow, CP_Dialog* outputReceiver);

  // The end of what the tool wrote (at most kKeptOutput bytes, as it came), for the dialogs to
  // tell why a run failed.
  static constexpr size_t kKeptOutput = 8192;
  const std::string& GetOutputTail() const { return outputTail_; }

 protected:
  void OnStart(const std::string& commandLine) override;
  void OnStdOutput(const std::string& text) override { OnOutput(text); }
  void OnStdError(const std::string& text) override { OnOutput(text); }
  void OnExit() override;

 private:
  void OnOutput(const std::string& text);

  dk_NetLog* log_;
  CP_DialogRef exitWindow_;
  CP_DialogRef outputReceiver_;
  // The start of a UTF-8 character whose end is in the next piece.
  std::string pendingBytes_;
  std::string outputTail_;
};

// The command line as the log and the start-failure text show it: the program, then each
// argument, quoted when it is empty or holds a blank, a quote or a backslash.
std::string DisplayCommandLine(const std::string& program,
                               const std::vector<std::string>& arguments);

// Output as the dialogs show it: valid UTF-8 stays, any other byte is read as Latin-1. An
// incomplete character at the end of `bytes` is kept in `pending` for the next piece (with no
// next piece, pass an empty one with `final`).
std::string OutputToDisplayText(std::string& pending, const std::string& bytes, bool final = false);

// Where the tools are: the folder set in the preferences when one is set, else "Tools" beside
// the program when it exists, else the folders of PATH (the found folder is then empty).
// False only when the preferences name a folder that does not exist.
extern std::string gToolsFolder;
bool FindToolsFolder();
// The path to start a tool by: in the tools folder, else found on PATH, else the bare name
// (which then fails to start and says so).
std::string ToolPath(const std::string& toolName);

// The tools' file names.
extern const char* const kEchoToolName;  // "echoscu"
extern const char* const kFindToolName;  // "findscu"
extern const char* const kMoveToolName;  // "movescu"
extern const char* const kSendToolName;  // "dcmsend"

// A tool's arguments, in order: "-aet" and the calling title when it is not empty; "-aec" and
// the called title when it is not empty; "-dn" for the send tool when the chosen item asks for
// it; the options; the host; the port; then in single-item mode the path of the item at
// `index`, otherwise the paths of the first `index` items. Each value is one argument.
std::vector<std::string> ToolArguments(const std::string& toolName, const std::string& callingAE,
                                       int32_t index, const std::vector<dk_NetFile>* items,
                                       const std::string& calledAE, const std::string& host,
                                       const std::string& port,
                                       const std::vector<std::string>& options, bool singleItem);

// Starts the tool with those arguments in `workingFolder`. Answers 0 in every case: a tool
// that cannot start shows as the runner's start-failure text.
int32_t RunTool(CRedirect* runner, const std::string& toolName, const std::string& callingAE,
                int32_t index, const std::vector<dk_NetFile>* items, const std::string& calledAE,
                const std::string& host, const std::string& port,
                const std::vector<std::string>& options, bool singleItem,
                const std::string& workingFolder = std::string());
