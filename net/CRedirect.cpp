/*
 * Runs one command-line network tool as a child process and passes on what it writes and how it
 * ends. RunTool finds the program with ToolPath, builds its argument vector with ToolArguments and
 * hands both to CRedirect::Start. The child then calls back through ChildOutput and ChildEnded,
 * which CRedir turns into log entries and window messages. gChildRunning and gToolsFolder are
 * shared by the whole program, and ToolPath recomputes the latter at each call.
 */
#include "net/CRedirect.h"

#include <algorithm>

#include "app/dk_FileSpec.h"
#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_StringUtils.h"
#include "kit/CP_ChildProcess.h"
#include "net/dk_NetFile.h"
#include "net/dk_NetLog.h"

bool gChildRunning = false;
std::string gToolsFolder;

// A const at namespace scope is normally private to its file; the extern declarations in the
// header are what make these names visible to others.
const char* const kEchoToolName = "echoscu";
const char* const kFindToolName = "findscu";
const char* const kMoveToolName = "movescu";
const char* const kSendToolName = "dcmsend";

namespace {

const char* const kToolsFolderName = "Tools";
const char* const kNoDecompressionOption = "-dn";

// A backslash counts too because DisplayCommandLine uses it as its escape sign: C:\x is shown as
// "C:\\x", so a doubled one can be told from a single one.
bool NeedsQuotes(const std::string& text) {
  return text.empty() || text.find_first_of(" \t\"\\") != std::string::npos;
}

// Bytes of the UTF-8 character that starts with `lead`; 0 when `lead` cannot start one.
size_t Utf8SequenceLength(unsigned char lead) {
  // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and bytes
  // from 0xF5 up would lie beyond U+10FFFF; these all give 0.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Whether the `length` bytes at `p` are one well-formed character (no overlong or surrogate
// form, nothing above U+10FFFF).
bool IsWellFormed(const unsigned char* p, size_t length) {
  // The caller must have checked that `length` bytes are there. Two-byte characters need no range
  // test below, since a lead of 0xC2 or more already rules out overlong forms.
  for (size_t k = 1; k < length; ++k) {
    if (!IsContinuation(p[k])) return false;
  }
  if (length == 3) {
    if (p[0] == 0xE0 && p[1] < 0xA0) return false;
    if (p[0] == 0xED && p[1] >= 0xA0) return false;
  } else if (length == 4) {
    if (p[0] == 0xF0 && p[1] < 0x90) return false;
    if (p[0] == 0xF4 && p[1] >= 0x90) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CRedirect

CRedirect::CRedirect() { gChildRunning = false; }

CRedirect::~CRedirect() { Stop(); }

bool CRedirect::Start(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& workingFolder) {
  const std::string commandLine = DisplayCommandLine(program, arguments);
  // The cast has to be made here: Listener is a private base, so make_unique could not convert the
  // pointer itself.
  child_ = std::make_unique<CP_ChildProcess>(static_cast<CP_ChildProcess::Listener*>(this));
  std::string error;
  if (!child_->Start(program, arguments, workingFolder, &error)) {
    OnStdOutput("Unable to start " + commandLine + "\n");
    // The run is over before it began: its end is told like any other, so that whoever waits
    // for it does not wait for ever.
    exitCode_ = -1;
    OnExit();
    return false;
  }
  gChildRunning = true;
  OnStart(commandLine);
  return true;
}

void CRedirect::Stop() {
  if (!child_) return;
  // Read before the child is stopped, because afterwards it would no longer count as running. The
  // shared flag is cleared only if this runner's own tool was still going, and a second Stop
  // changes nothing more.
  const bool wasRunning = child_->IsRunning();
  child_->Stop();
  if (wasRunning) gChildRunning = false;
}

bool CRedirect::IsRunning() const { return child_ && child_->IsRunning(); }

void CRedirect::ChildOutput(const std::string& piece, bool standardError) {
  if (standardError) {
    OnStdError(piece);
  } else {
    OnStdOutput(piece);
  }
}

void CRedirect::ChildEnded(int32_t exitCode) {
  // The flag and the exit code are set before OnExit, because CRedir::OnExit posts GetExitCode()
  // and whatever runs from there must find the tool ended.
  gChildRunning = false;
  exitCode_ = exitCode;
  OnExit();
}

// ---------------------------------------------------------------------------------------------
// CRedir

CRedir::CRedir(dk_NetLog* log, CP_Dialog* exitWindow, CP_Dialog* outputReceiver)
    : log_(log), exitWindow_(exitWindow), outputReceiver_(outputReceiver) {}

void CRedir::OnStart(const std::string& commandLine) {
  if (log_ == nullptr || commandLine.empty()) return;
  log_->Write(commandLine);
  log_->Write("\n\n");
}

void CRedir::OnOutput(const std::string& text) {
  // The log gets the bytes as they came, the dialog gets converted text. A piece that holds just
  // the start of a character converts to nothing and posts no message; its bytes wait in
  // pendingBytes_.
  if (log_ != nullptr && !text.empty()) log_->WriteToolOutput(text);
  if (CP_Dialog* receiver = outputReceiver_.Get()) {
    std::string shown = OutputToDisplayText(pendingBytes_, text);
    // A closed dialog drops it.
    if (!shown.empty()) (void)PostWindowMessage(receiver, kMsgChildProcessOutput, std::move(shown));
  }
}

void CRedir::OnExit() {
  if (log_ != nullptr) log_->EndToolOutput();
  // Bytes still held back are posted before the end message, so the dialog is sent the last text
  // ahead of the notice that the run is over.
  if (CP_Dialog* receiver = outputReceiver_.Get(); receiver && !pendingBytes_.empty()) {
    // A closed dialog drops it.
    (void)PostWindowMessage(receiver, kMsgChildProcessOutput,
                            OutputToDisplayText(pendingBytes_, std::string(), true));
  }
  if (CP_Dialog* window = exitWindow_.Get()) {
    // A closed dialog drops it.
    (void)PostWindowMessage(window, kMsgChildProcessEnded, GetExitCode());
  }
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string DisplayCommandLine(const std::string& program,
                               const std::vector<std::string>& arguments) {
  std::string line;
  // Puts a blank before each part except the first. Inside quotes, a quote or backslash gets a
  // backslash in front: the argument a "b becomes "a \"b". This text is for reading only; the
  // child gets the separate arguments.
  auto append = [&line](const std::string& part) {
    if (!line.empty()) line += ' ';
    if (!NeedsQuotes(part)) {
      line += part;
      return;
    }
    line += '"';
    for (char c : part) {
      if (c == '"' || c == '\\') line += '\\';
      line += c;
    }
    line += '"';
  };
  append(program);
  for (const std::string& a : arguments) append(a);
  return line;
}

std::string OutputToDisplayText(std::string& pending, const std::string& bytes, bool final) {
  // Bytes held back by the previous call go first. If one piece ends in 0xC3 and the next starts
  // with 0xA9, the first call keeps 0xC3 in `pending` and the second puts out the two bytes as one
  // é.
  const std::string text = pending + bytes;
  pending.clear();
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const size_t length = Utf8SequenceLength(p[i]);
    if (length == 1) {
      out += static_cast<char>(p[i++]);
      continue;
    }
    if (length > 1 && i + length > n && !final) {
      // Possibly the start of a character that the next piece completes.
      bool prefixOk = true;
      // Waiting makes sense only if the bytes present are all continuations. For 0xE2 followed by
      // A at the end of a piece, the test fails, so 0xE2 is read as Latin-1 at once and A follows
      // as itself.
      for (size_t k = i + 1; k < n; ++k) prefixOk = prefixOk && IsContinuation(p[k]);
      if (prefixOk) {
        pending.assign(text, i, n - i);
        break;
      }
    }
    if (length > 1 && i + length <= n && IsWellFormed(p + i, length)) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    // Just one byte is consumed, so decoding picks up again at the next one and a good character
    // right after a bad byte is not lost. With `final`, an incomplete character ends up here too.
    AppendLatin1(out, p[i++]);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Tools and their arguments

bool FindToolsFolder() {
  gToolsFolder.clear();
  if (gPrefs != nullptr && gPrefs->HasRecord() &&
      !gPrefs->Record().networkToolsFolder.path.empty()) {
    const std::string& chosen = gPrefs->Record().networkToolsFolder.path;
    // A chosen folder that is missing ends the search without trying the one beside the program.
    // gToolsFolder was cleared above, so no earlier result survives.
    if (!IsExistingFolder(chosen)) return false;
    gToolsFolder = chosen;
    return true;
  }
  dk_FileSpec program;
  FromProgramFolder(program);
  const std::string beside = GetFileSpecPath(program);
  if (!beside.empty()) {
    const std::string tools =
        beside + (beside.back() == '/' ? "" : "/") + std::string(kToolsFolderName);
    if (IsExistingFolder(tools)) gToolsFolder = tools;
  }
  return true;
}

std::string ToolPath(const std::string& toolName) {
  (void)FindToolsFolder();  // a missing chosen folder leaves PATH to try
  // An empty folder means either that none was found or that the chosen one is missing; both lead
  // to the PATH search.
  if (!gToolsFolder.empty()) return gToolsFolder + "/" + toolName;
  const std::string found = CP_FindExecutable(toolName, std::string());
  return found.empty() ? toolName : found;
}

std::vector<std::string> ToolArguments(const std::string& toolName, const std::string& callingAE,
                                       int32_t index, const std::vector<dk_NetFile>* items,
                                       const std::string& calledAE, const std::string& host,
                                       const std::string& port,
                                       const std::vector<std::string>& options, bool singleItem) {
  std::vector<std::string> args;
  if (!callingAE.empty()) {
    args.push_back("-aet");
    args.push_back(callingAE);
  }
  if (!calledAE.empty()) {
    args.push_back("-aec");
    args.push_back(calledAE);
  }
  // `index` has two meanings. In single-item mode it is a position, otherwise a number of items:
  // with three items and index 2, the first adds the third path and the second adds the first two
  // paths.
  const bool haveItem =
      items != nullptr && index >= 0 && static_cast<size_t>(index) < items->size();
  if (toolName == kSendToolName && haveItem && (*items)[index].noDecompression) {
    args.push_back(kNoDecompressionOption);
  }
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(host);
  args.push_back(port);
  if (singleItem) {
    if (haveItem) args.push_back((*items)[index].GetPath());
  } else if (items != nullptr && index > 0) {
    // The count is cut to the list's size, so an index larger than the list adds every path and
    // reads nothing past the end.
    const size_t count = std::min(static_cast<size_t>(index), items->size());
    for (size_t i = 0; i < count; ++i) args.push_back((*items)[i].GetPath());
  }
  return args;
}

int32_t RunTool(CRedirect* runner, const std::string& toolName, const std::string& callingAE,
                int32_t index, const std::vector<dk_NetFile>* items, const std::string& calledAE,
                const std::string& host, const std::string& port,
                const std::vector<std::string>& options, bool singleItem,
                const std::string& workingFolder) {
  // Without a runner nothing starts and no callback follows.
  if (runner == nullptr) return 0;
  // See below.
  (void)runner->Start(
      ToolPath(toolName),
      ToolArguments(toolName, callingAE, index, items, calledAE, host, port, options, singleItem),
      workingFolder);  // a failed start reports itself through the runner
  return 0;
}
