/*
 * Keeps the text logs of network tool runs, bounded in size and readable by their owner.
 * OpenNetLog makes the folder, opens the file and puts a dk_NetLog in the slot; a null name
 * empties the slot, and the destructor then writes the last unfinished line and closes the file.
 * Tool output is joined into lines by WriteToolOutput and filtered by WriteToolLine, while Printf
 * formats the program's own lines. Both end in Write, which lets MakeRoomFor turn the file first,
 * so a turn falls between two texts and does not split one.
 */
#include "net/dk_NetLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "app/dk_FileUtils.h"

const char* const kQueryLogName = "dcmquery.log";
const char* const kSendLogName = "dcmsend.log";

NetLogSlot gQueryLog;
NetLogSlot gEchoLog;
NetLogSlot gSendLog;
bool gQueryLogFirstUse = true;
bool gEchoSendLogFirstUse = true;

namespace {

constexpr mode_t kOwnerOnlyFile = 0600;
constexpr mode_t kOwnerOnlyFolder = 0700;

std::string& FolderOverride() {
  static std::string folder;
  return folder;
}

bool MakeFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path path(folder);
  if (!std::filesystem::is_directory(path, ec)) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // Only the last folder gets the narrow mode; its parents are made with the default one. EEXIST
    // is no failure, since another process may have made the folder meanwhile, and the check below
    // still refuses a plain file of that name.
    if (::mkdir(folder.c_str(), kOwnerOnlyFolder) != 0 && errno != EEXIST) return false;
  }
  return std::filesystem::is_directory(path, ec);
}

// Seconds since the system started, as the log's first line gives them.
unsigned SecondsSinceBoot() {
  timespec ts{};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return static_cast<unsigned>(ts.tv_sec);
}

}  // namespace

dk_NetLog::~dk_NetLog() {
  // Must come before the close, because it may still write a line.
  EndToolOutput();
  if (fd_ >= 0) ::close(fd_);
}

void dk_NetLog::EndToolOutput() {
  if (partialLine_.empty() || fd_ < 0) return;
  const std::string last = std::move(partialLine_);
  // A moved-from string has no promised content, so it is cleared before new output is collected
  // in it.
  partialLine_.clear();
  WriteToolLine(last);
}

void dk_NetLog::MakeRoomFor(size_t more) {
  // With the limit of 4194304 bytes and 4194300 in the file, 4 more bytes still fit and 5 turn it.
  // An empty file is not turned, as that would only replace the older log with nothing.
  if (path_.empty() || fd_ < 0 || size_ == 0 || size_ + more <= kNetLogByteLimit) return;
  const std::string older = path_ + ".1";
  if (::rename(path_.c_str(), older.c_str()) != 0) return;  // no turn: the file goes on
  // The new file is opened before the old descriptor is closed, so fd_ stays usable when the open
  // fails.
  const int fd =
      ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kOwnerOnlyFile);
  if (fd < 0) return;  // the log goes on in the older file
  ::close(fd_);
  fd_ = fd;
  size_ = 0;
  (void)::fchmod(fd_, kOwnerOnlyFile);
}

// A piece may end anywhere in a line, so the unfinished rest waits in partialLine_ for the next
// call or for EndToolOutput.
void dk_NetLog::WriteToolOutput(std::string_view text) {
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = text.find('\n', from);
    if (end == std::string_view::npos) {
      // Kept until its end arrives, no longer than a line may be.
      const size_t room =
          kMaxToolLine + 1 > partialLine_.size() ? kMaxToolLine + 1 - partialLine_.size() : 0;
      // One byte more than the limit is kept, so that WriteToolLine can tell the line was too
      // long. With 1000 bytes waiting and 100 arriving, 25 are taken and the rest is dropped.
      partialLine_.append(text.substr(from, std::min(room, text.size() - from)));
      return;
    }
    if (partialLine_.empty()) {
      WriteToolLine(text.substr(from, end - from));
    } else {
      const size_t room =
          kMaxToolLine + 1 > partialLine_.size() ? kMaxToolLine + 1 - partialLine_.size() : 0;
      partialLine_.append(text.substr(from, std::min(room, end - from)));
      const std::string line = std::move(partialLine_);
      partialLine_.clear();
      WriteToolLine(line);
    }
    from = end + 1;
  }
}

void dk_NetLog::WriteToolLine(std::string_view line) {
  // The tools' prefixes: "I: ", "D: ", "W: ", "E: ", "F: ", "T: ".
  std::string_view body = line;
  // The prefix and blanks are skipped in body only for the test below; the line is written with
  // them.
  if (body.size() >= 3 && body[1] == ':' && body[2] == ' ') body.remove_prefix(3);
  while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  // The shape is tested by position: "(0010,0010)" has its comma at 5, its closing bracket at 10
  // and hex digits between, 11 characters in all.
  const bool element = body.size() >= 11 && body[0] == '(' && body[5] == ',' && body[10] == ')' &&
                       hex(body[1]) && hex(body[2]) && hex(body[3]) && hex(body[4]) &&
                       hex(body[6]) && hex(body[7]) && hex(body[8]) && hex(body[9]);
  if (element) return;
  std::string kept(line.substr(0, std::min(line.size(), kMaxToolLine)));
  if (line.size() > kMaxToolLine) {
    // Cut at a character's start.
    while (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0xC0) == 0x80)
      kept.pop_back();
    // The loop above stops at a lead byte or an ASCII one. A lead byte without its followers would
    // be broken UTF-8, so it goes too, even when its character ended exactly at the cut.
    if (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0x80) != 0) kept.pop_back();
    kept += " ...";
  }
  kept += '\n';
  Write(kept);
}

void dk_NetLog::Write(std::string_view text) {
  MakeRoomFor(text.size());
  // Counted before writing, so size_ includes bytes that a failed write loses.
  size_ += text.size();
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    // The rest of the text is dropped without a report; a full disk costs log lines, not the run.
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void dk_NetLog::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures, and it uses up its argument list, hence the copy; args itself
  // serves the second pass.
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed > 0) {
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
    Write(text);
  }
  va_end(args);
}

std::string NetLogFolder() {
  if (!FolderOverride().empty()) return FolderOverride();
  return XdgUserFolder("XDG_STATE_HOME", ".local/state") + "/OstrelOE";
}

void SetNetLogFolder(const std::string& folder) { FolderOverride() = folder; }

void OpenNetLog(NetLogSlot& slot, const char* fileName, bool truncate) {
  if (fileName == nullptr) {
    slot.reset();
    return;
  }
  // An open stream is kept even when another file name or truncation is asked for.
  if (slot) return;
  const std::string folder = NetLogFolder();
  if (!MakeFolder(folder)) return;
  const std::string path = folder + "/" + fileName;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : O_APPEND);
  const int fd = ::open(path.c_str(), flags, kOwnerOnlyFile);
  if (fd < 0) return;
  struct stat st {};
  // A log found with a wider mode (or that is no plain file) is narrowed or refused before a
  // line goes into it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, kOwnerOnlyFile) != 0) {
    ::close(fd);
    return;
  }
  // The size was read after the open, so it is 0 for a truncated log and the present length for an
  // appended one.
  slot = std::make_unique<dk_NetLog>(fd, path, static_cast<uint64_t>(st.st_size));
  if (truncate) slot->Printf("File created at: %u\n\n", SecondsSinceBoot());
}
