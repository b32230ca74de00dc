#include "sys/TerminationSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QtCore/QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace sys {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGHUP, SIGINT};

// The pipes' ends the handler writes to (the loop's, the last resort's); -1 while nobody
// watches.
std::atomic<int> gWriteEnd{-1};
std::atomic<int> gLastResortEnd{-1};
std::atomic<bool> gRequested{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler stores them");

extern "C" void OnTerminationSignal(int signal) {
  const int saved = errno;
  gRequested.store(true);
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe already holds a wake-up; nothing is lost that the reader would act on.
  if (const int fd = gWriteEnd.load(); fd >= 0) (void)!write(fd, &number, 1);
  if (const int fd = gLastResortEnd.load(); fd >= 0) (void)!write(fd, &number, 1);
  errno = saved;
}

// Waits for a signal, then for the run's end (`stop` readable) at most `grace`; without it,
// runs the last resort and ends the process.
void WatchForLastResort(int signalled, int stop, std::function<void()> lastResort,
                        std::chrono::milliseconds grace) {
  pollfd both[2] = {{signalled, POLLIN, 0}, {stop, POLLIN, 0}};
  for (;;) {
    const int n = poll(both, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || both[1].revents != 0) return;
    if (both[0].revents != 0) break;
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd end{stop, POLLIN, 0};
    const int n = poll(&end, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n != 0) return;  // the run ended (or the pipe broke: the watcher is going)
  }
  if (lastResort) lastResort();
  _exit(0);
}

}  // namespace

bool TerminationRequested() { return gRequested.load(std::memory_order_relaxed); }

void SetTerminationRequestedForTesting(bool requested) { gRequested.store(requested); }

struct TerminationSignals::Impl {
  Callback callback;
  int readEnd = -1;
  int writeEnd = -1;
  std::array<struct sigaction, kSignals.size()> previous{};
  std::unique_ptr<QSocketNotifier> notifier;
  // The last resort's pipes: signals in, the run's end in.
  int lastResortRead = -1;
  int lastResortWrite = -1;
  int stopRead = -1;
  int stopWrite = -1;
  std::thread lastResort;

  void Read() {
    unsigned char numbers[16];
    for (;;) {
      const ssize_t n = read(readEnd, numbers, sizeof numbers);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        // The callback may end the program's run; this watcher stays until its owner ends it.
        if (callback) callback(numbers[i]);
      }
    }
  }
};

TerminationSignals::TerminationSignals(Callback callback, std::function<void()> lastResort,
                                       std::chrono::milliseconds grace)
    : impl_(std::make_unique<Impl>()) {
  impl_->callback = std::move(callback);
  if (gWriteEnd.load() >= 0) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  impl_->readEnd = ends[0];
  impl_->writeEnd = ends[1];
  gRequested.store(false);
  if (lastResort) {
    int in[2], stop[2];
    if (pipe2(in, O_CLOEXEC | O_NONBLOCK) == 0) {
      if (pipe2(stop, O_CLOEXEC) == 0) {
        impl_->lastResortRead = in[0];
        impl_->lastResortWrite = in[1];
        impl_->stopRead = stop[0];
        impl_->stopWrite = stop[1];
        impl_->lastResort =
            std::thread(WatchForLastResort, in[0], stop[0], std::move(lastResort), grace);
        gLastResortEnd.store(in[1]);
      } else {
        ::close(in[0]);
        ::close(in[1]);
      }
    }
  }
  impl_->notifier = std::make_unique<QSocketNotifier>(impl_->readEnd, QSocketNotifier::Read);
  Impl* impl = impl_.get();
  QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, impl_->notifier.get(),
                   [impl] { impl->Read(); });
  gWriteEnd.store(impl_->writeEnd);
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kSignals.size(); ++i)
    (void)sigaction(kSignals[i], &action, &impl_->previous[i]);  // each signal on its own
}

TerminationSignals::~TerminationSignals() {
  if (impl_->writeEnd < 0) return;
  for (size_t i = 0; i < kSignals.size(); ++i)
    (void)sigaction(kSignals[i], &impl_->previous[i], nullptr);  // put back as far as it goes
  gWriteEnd.store(-1);
  gLastResortEnd.store(-1);
  impl_->notifier.reset();
  ::close(impl_->readEnd);
  ::close(impl_->writeEnd);
  if (impl_->lastResort.joinable()) {
    const unsigned char done = 0;
    (void)!write(impl_->stopWrite, &done, 1);
    impl_->lastResort.join();
    for (const int fd :
         {impl_->lastResortRead, impl_->lastResortWrite, impl_->stopRead, impl_->stopWrite})
      ::close(fd);
  }
  gRequested.store(false);
}

bool TerminationSignals::IsWatching() const { return impl_->writeEnd >= 0; }

}  // namespace sys
