#include "media/ParallelRows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace media {
namespace {

// Which rows each call of the work saw, and how often each row was done.
struct Record {
  std::mutex lock;
  std::vector<std::pair<int32_t, int32_t>> parts;
  std::vector<std::atomic<int32_t>> done;
  int32_t base = 0;
  Record(int32_t begin, int32_t end) : done(static_cast<size_t>(std::max(0, end - begin))) {
    base = begin;
  }
  void Work(int32_t first, int32_t last) {
    {
      std::lock_guard<std::mutex> hold(lock);
      parts.emplace_back(first, last);
    }
    for (int32_t r = first; r < last; ++r) done[static_cast<size_t>(r - base)].fetch_add(1);
  }
};

TEST(ParallelRowsTest, EveryRowIsDoneOnceInPartsOfAtLeastTheLeastLength) {
  struct Case {
    int32_t begin, end, minRows;
  } cases[] = {{0, 0, 1},    {7, 3, 1},         {5, 6, 1},   {0, 1000, 1},
               {-50, 77, 8}, {0, 100000, 1000}, {10, 26, 8}, {0, 15, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.begin << ".." << c.end << " by " << c.minRows);
    Record record(c.begin, c.end);
    ParallelRows(c.begin, c.end, c.minRows,
                 [&](int32_t first, int32_t last) { record.Work(first, last); });
    for (const auto& n : record.done) ASSERT_EQ(n.load(), 1);
    if (c.end <= c.begin) {
      EXPECT_TRUE(record.parts.empty());
      continue;
    }
    EXPECT_LE(static_cast<int32_t>(record.parts.size()), ParallelRowParts());
    for (const auto& [first, last] : record.parts) {
      EXPECT_LT(first, last);
      if (record.parts.size() > 1) EXPECT_GE(last - first, c.minRows);
    }
  }
}

// Two threads asking at once, and a part asking again from inside: both finish every row (the
// one that finds the helpers busy does its rows alone).
TEST(ParallelRowsTest, CallsAtOnceAndFromInsideAPartFinish) {
  Record a(0, 20000), b(0, 20000);
  std::thread other([&] {
    for (int i = 0; i < 50; ++i)
      ParallelRows(0, 20000, 100, [&](int32_t first, int32_t last) { b.Work(first, last); });
  });
  for (int i = 0; i < 50; ++i)
    ParallelRows(0, 20000, 100, [&](int32_t first, int32_t last) { a.Work(first, last); });
  other.join();
  for (const auto& n : a.done) ASSERT_EQ(n.load(), 50);
  for (const auto& n : b.done) ASSERT_EQ(n.load(), 50);

  Record inner(0, 64 * 64);
  ParallelRows(0, 64, 1, [&](int32_t first, int32_t last) {
    for (int32_t r = first; r < last; ++r)
      ParallelRows(r * 64, r * 64 + 64, 1, [&](int32_t f, int32_t l) { inner.Work(f, l); });
  });
  for (const auto& n : inner.done) ASSERT_EQ(n.load(), 1);
}

// The processor time the pool's helpers have used so far, in nanoseconds, and how many there
// are (they are the threads named "ostrel-rows").
std::pair<int64_t, int32_t> HelperTime() {
  int64_t total = 0;
  int32_t helpers = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "ostrel-rows") continue;
    std::ifstream schedstat(task.path() / "schedstat");
    int64_t onCpu = 0;
    if (schedstat >> onCpu) total += onCpu;
    ++helpers;
  }
  return {total, helpers};
}

// Between jobs the helpers sleep: a viewer calls for rows in bursts (a drag's steps, a
// stepped frame) with pauses in between, where helpers that spun would keep processors busy
// the whole time. Each job here is tiny and the pauses short, so helpers that wait by
// spinning would use about as much processor time as the loop takes.
TEST(ParallelRowsTest, HelpersSleepBetweenJobs) {
  if (ParallelRowParts() < 2) GTEST_SKIP() << "one processor: no helpers";
  std::atomic<int32_t> rows{0};
  auto job = [&] {
    ParallelRows(0, 64, 1, [&](int32_t first, int32_t last) { rows.fetch_add(last - first); });
  };
  job();  // the pool is made; its helpers name themselves as they start
  for (int wait = 0; wait < 500 && HelperTime().second < ParallelRowParts() - 1; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto [before, helpers] = HelperTime();
  ASSERT_EQ(helpers, ParallelRowParts() - 1);
  const auto start = std::chrono::steady_clock::now();
  constexpr int kJobs = 300;
  for (int i = 0; i < kJobs; ++i) {
    job();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double wall =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  const double used = static_cast<double>(HelperTime().first - before);
  EXPECT_EQ(rows.load(), 64 * (kJobs + 1));
  // Waking, a tiny part and going back to sleep take each helper a few per cent of the time
  // (helpers that spun a while after each job took about a third).
  EXPECT_LT(used / helpers, 0.15 * wall)
      << "each helper used " << used / helpers / 1e6 << " ms over " << wall / 1e6 << " ms";
}

}  // namespace
}  // namespace media
