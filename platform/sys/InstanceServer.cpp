// The first instance's end of the instance channel: non-blocking POSIX sockets watched by Qt
// socket notifiers, so no client can hold up the GUI thread.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "sys/InstanceChannel.h"
#include "sys/LocalSocketUtil.h"

namespace sys {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxConnections = 8;
constexpr size_t kReadChunkBytes = 64 * 1024;
// A client that sends requests without reading the answers is not read from until it catches up.
constexpr size_t kMaxPendingAnswerBytes = 64 * 1024;

struct Connection {
  int fd = -1;
  std::unique_ptr<QSocketNotifier> readable;
  std::unique_ptr<QSocketNotifier> writable;
  std::vector<uint8_t> in;
  size_t inStart = 0;  // bytes of `in` already decoded
  std::vector<uint8_t> out;
  Clock::time_point deadline;
  bool inHandler = false;
  bool peerClosed = false;
  std::string workingFolder;  // the last one this connection announced
  // Set while the handler runs: tells the caller that the handler destroyed this connection.
  bool* destroyed = nullptr;

  ~Connection() {
    if (destroyed != nullptr) *destroyed = true;
    readable.reset();
    writable.reset();
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

struct InstanceServer::Impl {
  Handler handler;
  std::chrono::milliseconds idleTimeout{5000};
  std::string socketPath;
  int listenFd = -1;
  int lockFd = -1;
  dev_t socketDevice = 0;
  ino_t socketInode = 0;
  std::unique_ptr<QSocketNotifier> acceptable;
  std::unique_ptr<QTimer> sweepTimer;
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<uint8_t> scratch;

  ~Impl() { Close(); }

  bool Listen(const std::string& path);
  void Close();
  void OnAcceptable();
  void OnReadable(Connection* c);
  void OnWritable(Connection* c);
  bool Pump(Connection* c);
  bool Flush(Connection* c);
  void UpdateNotifiers(Connection* c);
  void Drop(Connection* c);
  bool DropLongestWaiting();
  void Sweep();
  void ArmSweep();
};

namespace {

// True when something accepts connections on path.
bool IsServed(const std::string& path) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!MakeUnixAddress(path, address, length)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int r = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  // EAGAIN: a full backlog, which only a live server has.
  const bool served = r == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  return served;
}

}  // namespace

bool InstanceServer::Impl::Listen(const std::string& path) {
  Close();
  sockaddr_un address;
  socklen_t length = 0;
  if (!MakeUnixAddress(path, address, length)) return false;

  // The lock decides between two servers starting at once; the socket file alone cannot, since
  // removing a stale one and binding anew is not one step.
  const std::string lockPath = path + ".lock";
  lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return false;
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0 || IsServed(path)) {
    Close();
    return false;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || unlink(path.c_str()) != 0)) {
    Close();
    return false;
  }

  listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd < 0 || bind(listenFd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    Close();
    return false;
  }
  socketPath = path;
  if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0 ||
      listen(listenFd, 16) != 0) {
    Close();
    return false;
  }
  socketDevice = st.st_dev;
  socketInode = st.st_ino;

  acceptable = std::make_unique<QSocketNotifier>(listenFd, QSocketNotifier::Read);
  QObject::connect(acceptable.get(), &QSocketNotifier::activated, acceptable.get(),
                   [this] { OnAcceptable(); });
  sweepTimer = std::make_unique<QTimer>();
  sweepTimer->setSingleShot(true);
  QObject::connect(sweepTimer.get(), &QTimer::timeout, sweepTimer.get(), [this] { Sweep(); });
  return true;
}

void InstanceServer::Impl::Close() {
  connections.clear();
  acceptable.reset();
  sweepTimer.reset();
  if (listenFd >= 0) {
    ::close(listenFd);
    listenFd = -1;
    // Remove the socket file only when it is still ours.
    struct stat st;
    if (lstat(socketPath.c_str(), &st) == 0 && st.st_dev == socketDevice &&
        st.st_ino == socketInode) {
      unlink(socketPath.c_str());
    }
  }
  socketPath.clear();
  socketDevice = 0;
  socketInode = 0;
  // The lock file stays: removing it would let two servers lock two different files.
  if (lockFd >= 0) {
    ::close(lockFd);
    lockFd = -1;
  }
}

void InstanceServer::Impl::OnAcceptable() {
  for (int i = 0; i < 16; ++i) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (!PeerIsThisUser(fd)) {
      ::close(fd);
      continue;
    }
    // Turning the newcomer away would make a second start run as a second instance; the
    // connection that has waited longest for its next request is the one that can go.
    if (connections.size() >= kMaxConnections && !DropLongestWaiting()) {
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    Connection* raw = c.get();
    c->fd = fd;
    c->deadline = Clock::now() + idleTimeout;
    c->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(c->readable.get(), &QSocketNotifier::activated, c->readable.get(),
                     [this, raw] { OnReadable(raw); });
    c->writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    c->writable->setEnabled(false);
    QObject::connect(c->writable.get(), &QSocketNotifier::activated, c->writable.get(),
                     [this, raw] { OnWritable(raw); });
    connections.push_back(std::move(c));
    ArmSweep();
  }
}

void InstanceServer::Impl::OnReadable(Connection* c) {
  if (c->inHandler) return;
  scratch.resize(kReadChunkBytes);
  const ssize_t n = recv(c->fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
  if (n > 0) {
    c->in.insert(c->in.end(), scratch.begin(), scratch.begin() + n);
  } else if (n == 0) {
    c->peerClosed = true;
  } else {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Drop(c);
    return;
  }
  if (!Pump(c)) return;
  if (c->peerClosed && c->out.empty() && !c->inHandler) Drop(c);
}

void InstanceServer::Impl::OnWritable(Connection* c) {
  if (!Flush(c)) return;
  if (c->out.empty() && c->peerClosed && !c->inHandler) {
    Drop(c);
    return;
  }
  // Requests held back while the answers piled up.
  Pump(c);
}

// Hands every complete request to the handler and queues its answer. False when the connection
// is gone (dropped, or destroyed by the handler); then neither it nor this server may be touched.
bool InstanceServer::Impl::Pump(Connection* c) {
  while (!c->inHandler && c->out.size() < kMaxPendingAnswerBytes) {
    Request request;
    size_t used = 0;
    const DecodeStatus status =
        DecodeRequest(c->in.data() + c->inStart, c->in.size() - c->inStart, request, used);
    if (status == DecodeStatus::NeedMore) break;
    if (status == DecodeStatus::Malformed) {
      Drop(c);
      return false;
    }
    c->inStart += used;
    c->deadline = Clock::now() + idleTimeout;
    if (request.code == kWorkingFolder) {
      const auto end = std::find(request.data.begin(), request.data.end(), uint8_t{0});
      c->workingFolder.assign(request.data.begin(), end);
    }
    request.workingFolder = c->workingFolder;

    // The handler may run a nested event loop, close or destroy the server; keep this
    // connection quiet meanwhile and notice when it goes away.
    bool destroyed = false;
    c->destroyed = &destroyed;
    c->inHandler = true;
    c->readable->setEnabled(false);
    Handler handler = this->handler;
    int32_t answer = 0;
    try {
      answer = handler ? handler(request) : 0;
    } catch (...) {
      if (!destroyed) {
        c->destroyed = nullptr;
        c->inHandler = false;
        Drop(c);
      }
      throw;
    }
    if (destroyed) return false;
    c->destroyed = nullptr;
    c->inHandler = false;

    const uint32_t v = static_cast<uint32_t>(answer);
    c->out.insert(c->out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                 static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
  }
  if (c->inStart > 0) {
    c->in.erase(c->in.begin(), c->in.begin() + static_cast<ptrdiff_t>(c->inStart));
    c->inStart = 0;
  }
  if (!Flush(c)) return false;
  UpdateNotifiers(c);
  ArmSweep();
  return true;
}

bool InstanceServer::Impl::Flush(Connection* c) {
  size_t sent = 0;
  while (sent < c->out.size()) {
    const ssize_t n =
        send(c->fd, c->out.data() + sent, c->out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else if (!(n < 0 && errno == EINTR)) {
      Drop(c);
      return false;
    }
  }
  c->out.erase(c->out.begin(), c->out.begin() + static_cast<ptrdiff_t>(sent));
  UpdateNotifiers(c);
  return true;
}

void InstanceServer::Impl::UpdateNotifiers(Connection* c) {
  c->readable->setEnabled(!c->inHandler && !c->peerClosed &&
                          c->out.size() < kMaxPendingAnswerBytes);
  c->writable->setEnabled(!c->out.empty());
}

void InstanceServer::Impl::Drop(Connection* c) {
  auto it = std::find_if(connections.begin(), connections.end(),
                         [c](const std::unique_ptr<Connection>& p) { return p.get() == c; });
  if (it != connections.end()) connections.erase(it);
}

bool InstanceServer::Impl::DropLongestWaiting() {
  Connection* oldest = nullptr;
  for (const auto& c : connections) {
    if (!c->inHandler && (oldest == nullptr || c->deadline < oldest->deadline)) oldest = c.get();
  }
  if (oldest == nullptr) return false;
  Drop(oldest);
  return true;
}

void InstanceServer::Impl::Sweep() {
  const auto now = Clock::now();
  std::erase_if(connections, [now](const std::unique_ptr<Connection>& c) {
    return !c->inHandler && c->deadline <= now;
  });
  ArmSweep();
}

void InstanceServer::Impl::ArmSweep() {
  if (!sweepTimer) return;
  Clock::time_point earliest = Clock::time_point::max();
  for (const auto& c : connections) {
    if (!c->inHandler) earliest = std::min(earliest, c->deadline);
  }
  if (earliest == Clock::time_point::max()) {
    sweepTimer->stop();
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now());
  sweepTimer->start(static_cast<int>(std::clamp<long long>(wait.count(), 0, 60000)));
}

InstanceServer::InstanceServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::Listen(const std::string& socketPath) { return impl_->Listen(socketPath); }

void InstanceServer::Close() { impl_->Close(); }

bool InstanceServer::IsListening() const { return impl_->listenFd >= 0; }

void InstanceServer::SetIdleTimeout(std::chrono::milliseconds timeout) {
  impl_->idleTimeout = std::max(timeout, std::chrono::milliseconds(1));
}

}  // namespace sys
