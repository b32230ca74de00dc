#include "components/DicomDecodingProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "components/DicomDecodingProtocol.h"
#include "components/DicomJpeg2000Stream.h"

// This C library's header does not declare its functions as C ones.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace dicom {

namespace {

using Clock = std::chrono::steady_clock;

// How often a decode that is waited for asks its poll.
constexpr int kPollSliceMs = 40;
// Shared memory above this is given back once its frame is done.
constexpr size_t kKeptMemoryBytes = size_t{64} << 20;
constexpr size_t kMemoryStep = size_t{1} << 20;

// The decoding process, its socket and the memory shared with it; `mutex` is held by the
// DecodingProcessFrame that uses them. `killMutex` guards what StopDecodingProcess needs to end
// the process from any thread: its id and the descriptor that names it for signals, which never
// reaches another process once this one has ended.
struct Process {
  std::mutex mutex;
  std::atomic<std::thread::id> holder{};  // the thread whose frame holds `mutex`
  int socket = -1;
  int memory = -1;
  uint8_t* map = nullptr;
  size_t mapBytes = 0;
  size_t memoryFileBytes = 0;  // the memory file's size, which only grows
  uint32_t sequence = 0;
  // The thread that starts the process and waits for its end: the process is told to end with
  // the thread that started it, which lives exactly as long as the process does.
  std::thread waiter;
  std::atomic<bool> ended{false};
  int endStatus = 0;                   // as waitpid gave it, once `ended`
  int lastEndStatus = 0;               // of the process EndProcess last ended
  std::atomic<bool> stopAsked{false};  // by StopDecodingProcess while a frame held the process

  std::mutex killMutex;
  pid_t pid = 0;
  int pidfd = -1;

  std::mutex limitsMutex;
  DecodingProcessLimits limits;
};

// Never destroyed: it may be in use until the very end of the program.
Process& TheProcess() {
  static Process* process = new Process;
  return *process;
}

std::string FindProgram() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string beside(self);
    beside.resize(beside.rfind('/') + 1);
    beside += decoding::kProgramName;
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  const std::string built = std::string(OSTREL_PROGRAM_DIR "/") + decoding::kProgramName;
  if (access(built.c_str(), X_OK) == 0) return built;
  return "";
}

void Signal(Process& p, int signal) {
  const std::lock_guard lock(p.killMutex);
  if (p.pidfd >= 0)
    (void)pidfd_send_signal(p.pidfd, signal, nullptr, 0);
  else if (p.pid > 0 && !p.ended)
    (void)kill(p.pid, signal);
}

// Ends the process, if one runs, and forgets it. Called with `mutex` held.
void EndProcess(Process& p) {
  Signal(p, SIGKILL);
  const bool started = p.waiter.joinable();
  if (started) p.waiter.join();
  p.lastEndStatus = started ? p.endStatus : 0;
  {
    const std::lock_guard lock(p.killMutex);
    if (p.pidfd >= 0) close(p.pidfd);
    p.pidfd = -1;
    p.pid = 0;
  }
  if (p.socket >= 0) close(p.socket);
  p.socket = -1;
  p.ended = false;
}

// Gives the shared memory back. A running process keeps the same memory file (it maps it again
// at its next frame), so the file stays open, its pages given back: it cannot be made shorter
// (see EnsureMemory).
void ReleaseMemory(Process& p, bool closeFile) {
  if (p.map != nullptr) munmap(p.map, p.mapBytes);
  p.map = nullptr;
  p.mapBytes = 0;
  if (p.memory >= 0 && closeFile) {
    close(p.memory);
    p.memory = -1;
    p.memoryFileBytes = 0;
  } else if (p.memory >= 0 && p.memoryFileBytes > 0) {
    (void)fallocate(p.memory, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0,
                    off_t(p.memoryFileBytes));
  }
}

// The memory file, sealed before the decoding process can have it: a file made shorter under a
// mapping ends whoever reads past its new end with SIGBUS, and the viewer reads a frame's
// samples from it. Nobody may seal it further (which could stop it from growing).
int NewMemoryFile() {
  const int fd = memfd_create("ostrel-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The shared memory at least `bytes` long and mapped. False without memory.
bool EnsureMemory(Process& p, size_t bytes) {
  if (p.map != nullptr && p.mapBytes >= bytes) return true;
  if (p.memory < 0) {
    p.memory = NewMemoryFile();
    if (p.memory < 0) return false;
  }
  if (p.map != nullptr) munmap(p.map, p.mapBytes);
  p.map = nullptr;
  p.mapBytes = 0;
  if (bytes > SIZE_MAX - kMemoryStep) return false;
  const size_t size = (bytes + kMemoryStep - 1) / kMemoryStep * kMemoryStep;
  if (size > p.memoryFileBytes) {
    if (ftruncate(p.memory, off_t(size)) != 0) return false;
    p.memoryFileBytes = size;
  }
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, p.memory, 0);
  if (map == MAP_FAILED) return false;
  p.map = static_cast<uint8_t*>(map);
  p.mapBytes = size;
  return true;
}

// A descriptor at 10 or above, so that placing it at 3 or 4 in the child never overwrites the
// other one.
int HighCopy(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 10); }

// Starts the process, unless one runs. 0, or -8973 when it cannot be started.
media::OSErr EnsureProcess(Process& p) {
  // One ended since its last frame (killed from outside) and not yet waited for is found when
  // the frame is sent: its socket refuses it.
  if (p.socket >= 0 && !p.ended) return 0;
  EndProcess(p);
  const char* program = DecodingProcessProgram();
  if (program[0] == '\0' || p.memory < 0) return media::codecOpenErr;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return media::codecOpenErr;
  const int childSocket = HighCopy(ends[1]);
  const int childMemory = HighCopy(p.memory);
  close(ends[1]);
  p.socket = ends[0];
  if (childSocket < 0 || childMemory < 0) {
    if (childSocket >= 0) close(childSocket);
    if (childMemory >= 0) close(childMemory);
    EndProcess(p);
    return media::codecOpenErr;
  }

  std::mutex started;
  std::condition_variable startedSignal;
  bool done = false;
  pid_t pid = 0;
  const std::string parent = std::to_string(getpid());
  auto start = [&] {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, childSocket, decoding::kSocketDescriptor);
    posix_spawn_file_actions_adddup2(&actions, childMemory, decoding::kMemoryDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&actions, decoding::kMemoryDescriptor + 1);
    // Signals as a new program has them: the viewer's handlers, mask and ignored SIGPIPE stay
    // behind.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(decoding::kParentArgument),
                    const_cast<char*>(parent.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, program, &actions, &attributes, argv, environ) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    {
      // Signalled under the lock: the starter may go on (and its signal with it) once it is free.
      const std::lock_guard lock(started);
      pid = child;
      done = true;
      startedSignal.notify_one();
    }
    if (child <= 0) return;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    p.endStatus = status;
    p.ended = true;
  };
  try {
    p.waiter = std::thread(start);
  } catch (const std::system_error&) {
    close(childSocket);
    close(childMemory);
    EndProcess(p);
    return media::codecOpenErr;
  }
  {
    std::unique_lock lock(started);
    startedSignal.wait(lock, [&] { return done; });
  }
  close(childSocket);
  close(childMemory);
  if (pid <= 0) {
    EndProcess(p);
    return media::codecOpenErr;
  }
  const std::lock_guard lock(p.killMutex);
  p.pid = pid;
  // The process is named for signals by a descriptor from now on: once it has ended and been
  // waited for, its id may belong to another process, the descriptor never.
  p.pidfd = pidfd_open(pid, 0);
  return 0;
}

enum class Wait { kAnswered, kEnded, kTimedOut, kStopped };

// Waits for the answer to the request just sent, asking the poll as it goes. No answer is taken
// after the deadline.
Wait AwaitAnswer(Process& p, decoding::Answer* answer, Clock::time_point deadline,
                 DecodePoll decodePoll, media::OSErr* stopAnswer) {
  for (;;) {
    if ((*stopAnswer = decodePoll.Ask()) != 0) return Wait::kStopped;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::kTimedOut;
    pollfd socket{p.socket, POLLIN, 0};
    const int ready = poll(&socket, 1, int(std::min<int64_t>(left, kPollSliceMs)));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    const ssize_t got = recv(p.socket, answer, sizeof *answer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got != ssize_t(sizeof *answer)) return Wait::kEnded;
    return Wait::kAnswered;
  }
}

}  // namespace

DecodingProcessFrame::DecodingProcessFrame() {
  Process& p = TheProcess();
  p.mutex.lock();
  p.holder = std::this_thread::get_id();
}

DecodingProcessFrame::~DecodingProcessFrame() {
  Process& p = TheProcess();
  if (p.stopAsked) {
    EndProcess(p);
    ReleaseMemory(p, true);
    p.stopAsked = false;
  } else if (p.mapBytes > kKeptMemoryBytes) {
    ReleaseMemory(p, false);
  }
  p.holder = std::thread::id();
  p.mutex.unlock();
}

media::OSErr DecodingProcessFrame::Decode(const uint8_t* data, size_t size, uint32_t width,
                                          uint32_t height, uint32_t components, DecodePoll poll) {
  view_ = DecodedFrameView{};
  if (data == nullptr) return media::paramErr;
  if (width == 0 || height == 0 || components == 0 || components > decoding::kMaxComponents)
    return media::codecBadDataErr;
  J2kCoding coding;
  if (const media::OSErr err = CheckJ2kHeader(data, size, width, height, components, &coding);
      err != 0)
    return err;
  return DecodeChecked(data, size, width, height, components, coding, poll);
}

media::OSErr DecodingProcessFrame::DecodeChecked(const uint8_t* data, size_t size, uint32_t width,
                                                 uint32_t height, uint32_t components,
                                                 const J2kCoding& coding, DecodePoll poll) {
  view_ = DecodedFrameView{};
  if (data == nullptr) return media::paramErr;
  if (width == 0 || height == 0 || components == 0 || components > decoding::kMaxComponents)
    return media::codecBadDataErr;
  const uint64_t samples = uint64_t(width) * height * components;
  const uint64_t samplesOffset = (uint64_t(size) + 63) / 64 * 64;
  if (samples > (UINT64_MAX - samplesOffset) / 4 || samplesOffset + samples * 4 > SIZE_MAX)
    return media::memFullErr;
  Process& p = TheProcess();
  if (!EnsureMemory(p, size_t(samplesOffset + samples * 4))) return media::memFullErr;
  std::memcpy(p.map, data, size);

  const DecodingProcessLimits limits = GetDecodingProcessLimits();
  decoding::Request request;
  request.memoryBytes = p.mapBytes;
  request.streamBytes = size;
  request.samplesOffset = samplesOffset;
  request.width = width;
  request.height = height;
  request.components = components;
  request.dataLimit =
      std::min(limits.mostBytes, limits.baseBytes + limits.bytesPerSample * samples);
  const auto allowed = std::chrono::milliseconds(
      limits.baseMs + int64_t(limits.msPerMegasample * double(samples) / 1e6));
  // OpenJPH, asked first where it takes the stream, aborts on some streams that OpenJPEG
  // decodes: those are tried again with OpenJPEG alone.
  const bool retry = decoding::OpenJphTakes(coding);
  for (int attempt = 0;; ++attempt) {
    request.decoders = attempt == 0 ? decoding::kAnyDecoder : decoding::kOpenJpegDecoder;
    request.sequence = ++p.sequence;
    media::OSErr err = EnsureProcess(p);
    if (err != 0) return err;
    if (send(p.socket, &request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request)) {
      // Ended before it had the frame: not the frame's doing.
      EndProcess(p);
      if ((err = EnsureProcess(p)) != 0) return err;
      if (send(p.socket, &request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request)) {
        EndProcess(p);
        return media::codecOpenErr;
      }
    }
    decoding::Answer answer;
    media::OSErr stopAnswer = 0;
    switch (AwaitAnswer(p, &answer, Clock::now() + allowed, poll, &stopAnswer)) {
      case Wait::kStopped:
        EndProcess(p);
        return stopAnswer;
      case Wait::kTimedOut:
        EndProcess(p);
        return media::codecBadDataErr;
      case Wait::kEnded: {
        EndProcess(p);
        // A decoder's own end (an assertion, a fault), not a kill from outside.
        const int status = p.lastEndStatus;
        const bool decoderEnded = WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL;
        if (retry && attempt == 0 && decoderEnded && !p.stopAsked) continue;
        return media::codecBadDataErr;
      }
      case Wait::kAnswered:
        break;
    }
    if (answer.magic != decoding::kMagic || answer.sequence != request.sequence) {
      EndProcess(p);
      return media::codecBadDataErr;
    }
    if (answer.err != 0) return answer.err;
    view_.samples = reinterpret_cast<const int32_t*>(p.map + samplesOffset);
    view_.width = width;
    view_.height = height;
    view_.components = components;
    for (uint32_t c = 0; c < components; ++c) {
      view_.precision[c] = answer.precision[c];
      view_.isSigned[c] = answer.isSigned[c] != 0;
    }
    view_.byOpenJph = answer.decodedBy == decoding::kDecodedByOpenJph;
    return 0;
  }
}

void SetDecodingProcessLimits(const DecodingProcessLimits& limits) {
  Process& p = TheProcess();
  const std::lock_guard lock(p.limitsMutex);
  p.limits = limits;
}

DecodingProcessLimits GetDecodingProcessLimits() {
  Process& p = TheProcess();
  const std::lock_guard lock(p.limitsMutex);
  return p.limits;
}

void StopDecodingProcess() {
  Process& p = TheProcess();
  Signal(p, SIGKILL);
  // From a frame's own poll too: that frame then ends as the others do.
  if (p.holder.load() != std::this_thread::get_id() && p.mutex.try_lock()) {
    EndProcess(p);
    ReleaseMemory(p, true);
    p.mutex.unlock();
  } else {
    // A frame holds the process: it finds the process ended and gives everything back.
    p.stopAsked = true;
  }
}

int64_t DecodingProcessId() {
  Process& p = TheProcess();
  const std::lock_guard lock(p.killMutex);
  return p.ended ? 0 : p.pid;
}

const char* DecodingProcessProgram() {
  static const std::string program = FindProgram();
  return program.c_str();
}

}  // namespace dicom
