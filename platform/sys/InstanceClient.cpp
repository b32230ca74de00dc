// The second start's end of the instance channel: plain blocking POSIX calls, so that it runs
// before any event loop exists (and on any thread).

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "sys/FileDescriptor.h"
#include "sys/InstanceChannel.h"
#include "sys/LocalSocketUtil.h"

namespace sys {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for `events` (or has an error to report); false at the deadline.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, events, 0};
    const int r = poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool Connect(int fd, const std::string& path, Clock::time_point deadline) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!MakeUnixAddress(path, address, length)) return false;
  for (;;) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
    if (errno == EAGAIN) {
      // The server's backlog is full; a Unix socket cannot be polled for that, so try again.
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (errno != EINPROGRESS && errno != EINTR) return false;
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
}

bool SendAll(int fd, const std::vector<uint8_t>& bytes, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, deadline)) return false;
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

std::optional<int32_t> ReceiveAnswer(int fd, Clock::time_point deadline) {
  uint8_t answer[4];
  size_t got = 0;
  while (got < sizeof answer) {
    const ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      return std::nullopt;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(fd, POLLIN, deadline)) return std::nullopt;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  const uint32_t v = uint32_t{answer[0]} | (uint32_t{answer[1]} << 8) |
                     (uint32_t{answer[2]} << 16) | (uint32_t{answer[3]} << 24);
  return static_cast<int32_t>(v);
}

std::optional<int32_t> Exchange(int fd, uint32_t code, std::vector<uint8_t> data, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!SendAll(fd, EncodeRequest(Request{code, std::move(data)}), deadline)) return std::nullopt;
  return ReceiveAnswer(fd, deadline);
}

// Cuts the command line into pieces that fit one request each. A piece ends with a blank that
// separates two paths (outside quotes), so the receiver reads every piece as it would have read
// the whole. Empty when some path alone is too long.
std::vector<std::string> SplitCommandLine(const std::string& line, size_t maxPiece) {
  if (line.size() <= maxPiece) return {line};
  std::vector<size_t> cuts;  // positions of separating blanks
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      cuts.push_back(i);
    }
  }
  std::vector<std::string> pieces;
  size_t start = 0;
  while (line.size() - start > maxPiece) {
    // The last separating blank that still fits in this piece.
    auto it = std::upper_bound(cuts.begin(), cuts.end(), start + maxPiece - 1);
    if (it == cuts.begin() || *std::prev(it) < start) return {};
    const size_t end = *std::prev(it) + 1;
    pieces.push_back(line.substr(start, end - start));
    start = end;
  }
  if (start < line.size()) pieces.push_back(line.substr(start));
  return pieces;
}

}  // namespace

HandOverResult HandOverToRunningInstance(const std::string& socketPath,
                                         const std::string& modulePath,
                                         const std::string& commandLine, int timeoutMs,
                                         const std::string& workingFolder) {
  timeoutMs = std::max(timeoutMs, 0);
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return HandOverResult::NoInstance;
  const int fd = socket.get();
  if (!Connect(fd, socketPath, Clock::now() + std::chrono::milliseconds(timeoutMs))) {
    return HandOverResult::NoInstance;
  }
  // The folder is private, but a server of another user must never receive our paths.
  if (!PeerIsThisUser(fd)) return HandOverResult::NoInstance;

  const auto same = Exchange(fd, kCopyDataSameProgram, MakeSameProgramData(modulePath), timeoutMs);
  if (!same || *same != 1) return HandOverResult::NotSameProgram;

  if (!Exchange(fd, kRaiseWindow, {}, timeoutMs)) return HandOverResult::HandedOver;

  if (!commandLine.empty()) {
    if (!workingFolder.empty()) {
      std::vector<uint8_t> folder(workingFolder.begin(), workingFolder.end());
      folder.push_back(0);
      // An instance that does not know the request answers 0; its paths then stay as given.
      if (!Exchange(fd, kWorkingFolder, std::move(folder), timeoutMs)) {
        return HandOverResult::HandedOver;
      }
    }
    for (const std::string& piece : SplitCommandLine(commandLine, kMaxRequestBytes - 1)) {
      std::vector<uint8_t> data(piece.begin(), piece.end());
      data.push_back(0);
      if (!Exchange(fd, kCopyDataOpenPaths, std::move(data), timeoutMs)) break;
    }
  }
  return HandOverResult::HandedOver;
}

}  // namespace sys
