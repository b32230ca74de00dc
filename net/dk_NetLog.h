#pragma once
// The network tools' logs: "dcmquery.log" (query and retrieve runs, and the echo of the
// query/retrieve dialog) and "dcmsend.log" (send runs, and the echo of the send dialog). They
// hold patient names and IDs, so they live in the user's state folder
// ($XDG_STATE_HOME/OstrelOE, else ~/.local/state/OstrelOE; the folder made with mode 0700) and
// only their owner may read them (mode 0600, whatever the mode of a file found there).
//
// A log is open only while its run lasts. The first opening of a stream in a program run
// truncates the file and writes "File created at: <seconds since the system started>" first;
// later openings append. A log never grows past kNetLogByteLimit: the file that reaches it
// becomes "<name>.1" (replacing an older one) and a new file goes on.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

extern const char* const kQueryLogName;  // "dcmquery.log"
extern const char* const kSendLogName;   // "dcmsend.log"

constexpr uint64_t kNetLogByteLimit = uint64_t{4} << 20;

// One open log file, written as the text stands (never as a format).
class dk_NetLog {
 public:
  // `path` is where the file is, for its turn to "<path>.1"; `size` what it holds already.
  explicit dk_NetLog(int fd, std::string path = {}, uint64_t size = 0)
      : fd_(fd), path_(std::move(path)), size_(size) {}
  ~dk_NetLog();
  dk_NetLog(const dk_NetLog&) = delete;
  dk_NetLog& operator=(const dk_NetLog&) = delete;

  void Write(std::string_view text);
  // Writes printf-style, for the program's own lines (the tools' output goes through Write).
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A piece of a tool's output, kept line by line: what a user needs to see why a run failed
  // (the tool's own messages) goes in; a data set the tool prints (lines of DICOM elements,
  // "(gggg,eeee) ...", with patient data and image bytes) does not, and a line is cut at
  // kMaxToolLine bytes.
  void WriteToolOutput(std::string_view text);
  // The tool ended: its last line goes in, even without its end.
  void EndToolOutput();
  static constexpr size_t kMaxToolLine = 1024;

 private:
  void WriteToolLine(std::string_view line);
  // Starts a new file when `more` bytes would take this one past the limit.
  void MakeRoomFor(size_t more);

  int fd_;
  std::string path_;
  uint64_t size_ = 0;
  std::string partialLine_;
};

// A slot for one of the process-wide log streams: empty while no run has it open.
using NetLogSlot = std::unique_ptr<dk_NetLog>;

// The three streams: query and retrieve, echo (of either dialog) and send.
extern NetLogSlot gQueryLog;
extern NetLogSlot gEchoLog;
extern NetLogSlot gSendLog;
// Set at program start; the first opening of the query/retrieve stream clears the first, the
// first opening of the echo or the send stream the second.
extern bool gQueryLogFirstUse;
extern bool gEchoSendLogFirstUse;

// With no file name, closes the slot's stream. With a file name and an empty slot, opens that
// log, truncating it (and writing the "File created at" line) when asked, else appending; the
// slot stays empty when the file cannot be opened, and the run goes on without a log. Any
// other call changes nothing.
void OpenNetLog(NetLogSlot& slot, const char* fileName, bool truncate);

// The folder the logs are written in; tests set one of their own (empty: the default).
std::string NetLogFolder();
void SetNetLogFolder(const std::string& folder);
