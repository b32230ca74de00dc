// SIGTERM, SIGHUP and SIGINT reach the program as events of its loop, on its own thread, never
// as work done inside a signal handler; the signals' earlier handling comes back afterwards.

#include "sys/TerminationSignals.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

bool SpinUntil(const std::function<bool()>& done, int limitMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || clock.elapsed() > limitMs) loop.quit();
  });
  poll.start(2);
  if (!done()) loop.exec();
  return done();
}

volatile sig_atomic_t gEarlierHandlerCalls = 0;
extern "C" void EarlierHandler(int) { gEarlierHandlerCalls = gEarlierHandlerCalls + 1; }

TEST(TerminationSignals, EachSignalIsAnEventOfTheLoopOnTheWatchersThread) {
  std::vector<int> seen;
  std::vector<std::thread::id> threads;
  sys::TerminationSignals watcher([&](int signal) {
    seen.push_back(signal);
    threads.push_back(std::this_thread::get_id());
  });
  ASSERT_TRUE(watcher.IsWatching());
  // From another thread too, as a signal may land on any thread of the process.
  std::thread([] { (void)kill(getpid(), SIGTERM); }).join();
  ASSERT_TRUE(SpinUntil([&] { return seen.size() == 1; }));
  (void)raise(SIGHUP);
  (void)raise(SIGINT);
  // Nothing happens inside the handler: the callback waits for the loop.
  EXPECT_EQ(seen.size(), 1u);
  ASSERT_TRUE(SpinUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGHUP, SIGINT}));
  for (const std::thread::id& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(TerminationSignals, OneWatcherAtATimeAndTheEarlierHandlingComesBack) {
  struct sigaction earlier {
  }, saved[3];
  earlier.sa_handler = EarlierHandler;
  sigemptyset(&earlier.sa_mask);
  const int watched[3] = {SIGTERM, SIGHUP, SIGINT};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sigaction(watched[i], &earlier, &saved[i]), 0);
  gEarlierHandlerCalls = 0;
  int first = 0, second = 0;
  {
    sys::TerminationSignals watcher([&](int) { ++first; });
    sys::TerminationSignals another([&](int) { ++second; });
    EXPECT_TRUE(watcher.IsWatching());
    EXPECT_FALSE(another.IsWatching());
    (void)raise(SIGTERM);
    ASSERT_TRUE(SpinUntil([&] { return first == 1; }));
    EXPECT_EQ(second, 0);
    EXPECT_EQ(gEarlierHandlerCalls, 0);
  }
  for (const int signal : watched) (void)raise(signal);
  EXPECT_EQ(gEarlierHandlerCalls, 3);
  SpinUntil([] { return false; }, 50);
  EXPECT_EQ(first, 1);
  // A watcher made afterwards watches again.
  {
    sys::TerminationSignals again([&](int) { ++second; });
    EXPECT_TRUE(again.IsWatching());
    (void)raise(SIGHUP);
    EXPECT_TRUE(SpinUntil([&] { return second == 1; }));
  }
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sigaction(watched[i], &saved[i], nullptr), 0);
}

// Long work asks the flag as it asks whether Stop was pressed: a signal raises it at once,
// before the loop turns; a new watcher starts without it.
TEST(TerminationSignals, ASignalRaisesTheFlagThatLongWorkAsks) {
  {
    sys::TerminationSignals watcher([](int) {});
    EXPECT_FALSE(sys::TerminationRequested());
    (void)raise(SIGINT);
    EXPECT_TRUE(sys::TerminationRequested());
  }
  sys::TerminationSignals next([](int) {});
  EXPECT_FALSE(sys::TerminationRequested());
}

// A run held up where nothing asks the flag (a decoder's library at work) is ended by the last
// resort once the grace has passed: the owner's clean-up runs, then the process exits with 0.
TEST(TerminationSignalsDeathTest, ARunThatDoesNotEndInTimeEndsThroughTheLastResort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sys::TerminationSignals watcher([](int) {}, [] { std::fprintf(stderr, "cleaned up\n"); },
                                        std::chrono::milliseconds(100));
        (void)raise(SIGTERM);
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        }
        std::fprintf(stderr, "never ended\n");
        std::exit(3);
      },
      testing::ExitedWithCode(0), "cleaned up");
}

// A run that ends within the grace is not cut short: the last resort never runs.
TEST(TerminationSignals, ARunThatEndsInTimeRunsNoLastResort) {
  std::atomic<bool> ran{false};
  {
    sys::TerminationSignals watcher([](int) {}, [&ran] { ran = true; },
                                    std::chrono::milliseconds(300));
    (void)raise(SIGHUP);
    ASSERT_TRUE(sys::TerminationRequested());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(ran.load());
}

}  // namespace
