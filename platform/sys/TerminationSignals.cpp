#include "sys/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace sys {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGHUP, SIGINT};

// The pipe's end the handler writes to; -1 while nobody watches.
std::atomic<int> gWriteEnd{-1};

extern "C" void OnTerminationSignal(int signal) {
  const int saved = errno;
  const int fd = gWriteEnd.load();
  if (fd >= 0) {
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a wake-up; nothing is lost that the reader would act on.
    (void)!write(fd, &number, 1);
  }
  errno = saved;
}

}  // namespace

struct TerminationSignals::Impl {
  Callback callback;
  int readEnd = -1;
  int writeEnd = -1;
  std::array<struct sigaction, kSignals.size()> previous{};
  std::unique_ptr<QSocketNotifier> notifier;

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

TerminationSignals::TerminationSignals(Callback callback) : impl_(std::make_unique<Impl>()) {
  impl_->callback = std::move(callback);
  if (gWriteEnd.load() >= 0) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  impl_->readEnd = ends[0];
  impl_->writeEnd = ends[1];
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
  impl_->notifier.reset();
  ::close(impl_->readEnd);
  ::close(impl_->writeEnd);
}

bool TerminationSignals::IsWatching() const { return impl_->writeEnd >= 0; }

}  // namespace sys
