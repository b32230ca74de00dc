#include "net/dk_NetLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (fd_ >= 0) ::close(fd_);
}

void dk_NetLog::Write(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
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
  slot = std::make_unique<dk_NetLog>(fd);
  if (truncate) slot->Printf("File created at: %u\n\n", SecondsSinceBoot());
}
