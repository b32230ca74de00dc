// ostrel-decoder: the viewer's decoding process (components/DicomDecodingProcess.h). Started by
// the viewer with its own process id as `--parent PID`, its end of a socket pair at descriptor 3
// and the memory it shares with the viewer at 4. Each request names a frame's stream in that
// memory; the samples go back into it and the answer over the socket. It ends when the viewer
// closes the socket or ends, and is bounded by the viewer: the memory a request allows it (the
// system's data limit, which a build with AddressSanitizer cannot keep: its shadow memory is
// data) and the time the viewer waits before it kills it.

#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "components/DicomDecodingProtocol.h"
#include "components/main/AllocationFailures.h"
#include "components/main/HtFrameDecode.h"

namespace {

using namespace dicom;

// The request being decoded, for the fault handler: 0 between requests.
std::atomic<uint32_t> serving{0};

// A decoder that faults or aborts after an allocation was refused to it (OpenJPH does not check
// its allocations) ended on the data limit, not on a damaged stream: the frame is answered as one
// that needs more memory than the process may hold, and the process ends quietly. Any other fault
// ends it as the fault does, and the viewer finds the frame damaged.
void OnFault(int signal) {
  const uint32_t sequence = serving.load();
  if (sequence != 0 && decoding::AllocationFailed()) {
    decoding::Answer answer;
    answer.sequence = sequence;
    answer.err = media::memFullErr;
    // Nothing more is taken: the viewer's next request fails to be sent, rather than waiting in
    // a process about to end, and goes to a new process.
    (void)shutdown(decoding::kSocketDescriptor, SHUT_RD);
    (void)send(decoding::kSocketDescriptor, &answer, sizeof answer, MSG_NOSIGNAL);
    _exit(3);
  }
  (void)raise(signal);  // the handler was reset on entry
}

void HandleFaults() {
  struct sigaction action {};
  action.sa_handler = OnFault;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE})
    (void)sigaction(signal, &action, nullptr);
}

struct SharedMemory {
  uint8_t* map = nullptr;
  size_t bytes = 0;
};

// The shared memory mapped at the request's size; false when the memory file is not that long.
bool MapShared(SharedMemory* m, uint64_t bytes) {
  if (m->map != nullptr && m->bytes == bytes) return true;
  if (m->map != nullptr) munmap(m->map, m->bytes);
  m->map = nullptr;
  m->bytes = 0;
  struct stat st {};
  if (bytes == 0 || bytes > SIZE_MAX || fstat(decoding::kMemoryDescriptor, &st) != 0 ||
      uint64_t(st.st_size) < bytes)
    return false;
  void* map = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED,
                   decoding::kMemoryDescriptor, 0);
  if (map == MAP_FAILED) return false;
  m->map = static_cast<uint8_t*>(map);
  m->bytes = size_t(bytes);
  return true;
}

media::OSErr Serve(const decoding::Request& r, SharedMemory* memory, decoding::Answer* answer) {
  if (r.components == 0 || r.components > decoding::kMaxComponents || r.width == 0 || r.height == 0)
    return media::paramErr;
  const uint64_t samples = uint64_t(r.width) * r.height * r.components;
  if (r.streamBytes > r.memoryBytes || r.samplesOffset < r.streamBytes ||
      r.samplesOffset % sizeof(int32_t) != 0 || r.samplesOffset > r.memoryBytes ||
      samples > (r.memoryBytes - r.samplesOffset) / sizeof(int32_t))
    return media::paramErr;
  if (!MapShared(memory, r.memoryBytes)) return media::memFullErr;
  if (OSTREL_DATA_LIMIT_KEPT && r.dataLimit != 0) {
    rlimit limit{};
    if (getrlimit(RLIMIT_DATA, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max == RLIM_INFINITY
                           ? r.dataLimit
                           : std::min<rlim_t>(r.dataLimit, limit.rlim_max);
      (void)setrlimit(RLIMIT_DATA, &limit);  // an unchanged limit still bounds the process
    }
  }
  decoding::ForgetAllocationFailures();
  serving = r.sequence != 0 ? r.sequence : 1;
  media::OSErr err = DecodeHtFrameHere(
      memory->map, size_t(r.streamBytes), r.width, r.height, r.components, r.decoders,
      reinterpret_cast<int32_t*>(memory->map + r.samplesOffset), answer);
  serving = 0;
  if (err != 0 && decoding::AllocationFailed()) err = media::memFullErr;
  // What a large frame left in the heap goes back to the system before the next frame's limit
  // applies. Not after every frame: a heap given back is taken again, page by page, by the next.
  if (mallinfo2().arena > decoding::kKeptDataBytes) (void)malloc_trim(0);
  return err;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], decoding::kParentArgument) != 0) return 2;
  char* end = nullptr;
  const long parent = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || parent <= 0) return 2;
  // Killed when the viewer ends; a viewer that ended before this line is checked for.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != pid_t(parent)) return 0;
  // Damaged streams end this process often: none of those ends leaves a core file behind, nor
  // lets another process of the user read the frames' memory.
  const rlimit noCore{0, 0};
  if (setrlimit(RLIMIT_CORE, &noCore) != 0 || prctl(PR_SET_DUMPABLE, 0) != 0) return 1;
  HandleFaults();
  SharedMemory memory;
  for (;;) {
    decoding::Request request;
    const ssize_t got = recv(decoding::kSocketDescriptor, &request, sizeof request, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return 0;  // the viewer closed its end
    if (got != ssize_t(sizeof request) || request.magic != decoding::kMagic) return 1;
    decoding::Answer answer;
    answer.sequence = request.sequence;
    answer.err = Serve(request, &memory, &answer);
    if (send(decoding::kSocketDescriptor, &answer, sizeof answer, MSG_NOSIGNAL) !=
        ssize_t(sizeof answer))
      return 1;
  }
}
