#pragma once

// Single-instance hand-over: a second start of the program finds the running one through a
// per-user local socket, checks that it is the same program, brings it forward and gives it
// the command line.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sys {

constexpr uint32_t kCopyDataOpenPaths = 31001;
constexpr uint32_t kCopyDataSameProgram = 31002;
// Restore the main window, bring it to the top and make it the foreground window.
constexpr uint32_t kRaiseWindow = 31000;
// The second start's working folder, sent before its paths: relative paths are relative to it,
// not to the running instance's folder.
constexpr uint32_t kWorkingFolder = 31003;

// Largest data part of one request; a longer announced length is refused.
constexpr size_t kMaxRequestBytes = size_t{1} << 20;
// Size of the same-program buffer (the module path, zero-filled).
constexpr size_t kSameProgramBufferBytes = 260;

// This executable's absolute path; empty when it cannot be read.
std::string ModulePath();

// The per-user folder of the socket: $XDG_RUNTIME_DIR/ostrel-viewer when XDG_RUNTIME_DIR is an
// absolute path, else /tmp/ostrel-viewer-<uid>. Made with mode 0700 when absent; an existing one
// is used only when it is a real directory (not a symlink) owned by this user with no group or
// other permissions. When that folder is unusable (taken by another user, opened up, a link),
// the user's cache folder holds a private one instead ($XDG_CACHE_HOME, else ~/.cache, plus
// "ostrel-viewer-socket"), so that every start of this user still finds the same socket. Empty
// when neither can be used.
std::string InstanceSocketDirectory();
// <InstanceSocketDirectory()>/instance; empty when the folder is unusable.
std::string InstanceSocketPath();

struct Request {
  Request() = default;
  Request(uint32_t code, std::vector<uint8_t> data) : code(code), data(std::move(data)) {}

  uint32_t code = 0;
  std::vector<uint8_t> data;
  // Not on the wire: the server fills it with the working folder that this request's own
  // connection announced (kWorkingFolder, up to its first zero byte), empty when none. Two
  // second starts handing over at once thus never resolve paths against each other's folder.
  std::string workingFolder;
};

// Wire format: little-endian uint32 code, little-endian uint32 length, then length bytes.
// The answer to each request is a little-endian int32.
std::vector<uint8_t> EncodeRequest(const Request& request);

enum class DecodeStatus { NeedMore, Ok, Malformed };
// Decodes the first request of p[0..n). Ok: `out` holds it and `consumed` its encoded size.
// NeedMore: the bytes are a proper prefix of a request. Malformed: the announced length exceeds
// kMaxRequestBytes. `out` and `consumed` are changed only on Ok.
DecodeStatus DecodeRequest(const uint8_t* p, size_t n, Request& out, size_t& consumed);

// The same-program buffer: the path zero-padded to kSameProgramBufferBytes; a longer path is sent
// whole with a terminating zero, so that it still compares.
std::vector<uint8_t> MakeSameProgramData(const std::string& modulePath);
// True when the data up to its first zero byte equals modulePath exactly. Data without a zero
// byte, and an empty modulePath (an unknown program), never match.
bool IsSameProgramData(const std::vector<uint8_t>& data, const std::string& modulePath);

enum class HandOverResult { NoInstance, NotSameProgram, HandedOver };

// The second start. Connects to socketPath; sends kCopyDataSameProgram with modulePath; an answer
// other than 1 (or none within timeoutMs) gives NotSameProgram and nothing else is sent. Then sends
// kRaiseWindow and, only when commandLine is non-empty, kWorkingFolder with workingFolder (when
// not empty) and kCopyDataOpenPaths with commandLine, each with a terminating zero. A command line
// longer than one request allows is sent as several kCopyDataOpenPaths requests, each cut after a
// blank that separates two paths. Once the running instance has said it is the same program the
// answer is HandedOver, also when a later request is not answered: that instance owns the user's
// files now. Blocking, without any event loop; timeoutMs bounds the connection and each answer.
HandOverResult HandOverToRunningInstance(const std::string& socketPath,
                                         const std::string& modulePath,
                                         const std::string& commandLine, int timeoutMs = 3000,
                                         const std::string& workingFolder = {});

// The first instance: listens on the socket inside the Qt event loop of the thread that calls
// Listen. Every complete request is given to the handler on that thread; its answer is written
// back. Only peers running as this user are served; a connection that completes no request within
// the idle timeout is dropped, as is one that announces an oversized request.
class InstanceServer {
 public:
  using Handler = std::function<int32_t(const Request&)>;

  explicit InstanceServer(Handler handler);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Listens on socketPath, closing any earlier listening of this object first. A stale socket
  // file (nobody serves it) is replaced; when a live server holds the path the answer is false.
  bool Listen(const std::string& socketPath);
  void Close();
  bool IsListening() const;

  // Default 5 seconds.
  void SetIdleTimeout(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The first instance's channel served on a thread of its own, so that a second start is
// answered at once even while the thread that made the service is busy for seconds (opening a
// large deflated file, say): it then hands its paths over instead of running as a second
// program. `answer` runs on the channel's thread and must only look at the request (its answer
// goes back to the second start at once); `deliver` then gets the request, with the same working
// folder, on the thread that made the service, from that thread's event loop, in the order the
// requests came.
class InstanceService {
 public:
  using Answer = std::function<int32_t(const Request&)>;
  using Deliver = std::function<void(const Request&)>;

  InstanceService(Answer answer, Deliver deliver);
  // Stops serving; requests answered but not delivered yet are dropped.
  ~InstanceService();
  InstanceService(const InstanceService&) = delete;
  InstanceService& operator=(const InstanceService&) = delete;

  // As InstanceServer::Listen, on the channel's thread; waits for its answer.
  bool Listen(const std::string& socketPath);
  // Other starts find nobody from now on.
  void Close();
  bool IsListening() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Joins argv[1..argc) into one command-line text as Windows passes it to a program: arguments
// separated by one blank, an argument that contains a blank (or is empty) enclosed in double
// quotes. ["a", "b c"] -> `a "b c"`.
std::string JoinCommandLine(int argc, char** argv);

}  // namespace sys
