// The instance channel served on a thread of its own: a second start is answered while the
// thread that made the service is blocked (opening a large file, say), and the requests reach
// that thread afterwards, in order, from its event loop.

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sys/InstanceChannel.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSelf = "/opt/ostrel/bin/ostrel-viewer";

// Requests handed to this thread arrive only while an event loop runs here, so the tests use this
// both to let them in and to wait for them.
bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || clock.elapsed() > limit.count()) loop.quit();
  });
  poll.start(2);
  if (!done()) loop.exec();
  return done();
}

// Depends on nothing but the request and a constant, as it is called on the channel's thread.
int32_t Answer(const sys::Request& r) {
  if (r.code == sys::kCopyDataSameProgram) return sys::IsSameProgramData(r.data, kSelf) ? 1 : 0;
  return r.code == sys::kRaiseWindow || r.code == sys::kCopyDataOpenPaths ||
                 r.code == sys::kWorkingFolder
             ? 1
             : 0;
}

// Builds services with two callbacks: the first gives the answer on the channel's thread, the
// second receives the request later on the thread that made the service. The tests keep the
// services in local variables, so they are gone before the fixture members that their callbacks
// write to.
class InstanceServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.isValid());
    path_ = temp_.path().toStdString() + "/instance";
  }
  std::unique_ptr<sys::InstanceService> Make() {
    return std::make_unique<sys::InstanceService>(
        [this](const sys::Request& r) {
          // The vector has no lock. The test that reads it does so only after the second start has
          // had its answers and its thread has been joined.
          answeredOn_.push_back(std::this_thread::get_id());
          return Answer(r);
        },
        [this](const sys::Request& r) {
          delivered_.push_back(r);
          deliveredOn_.push_back(std::this_thread::get_id());
        });
  }

  QTemporaryDir temp_;
  std::string path_;
  std::vector<std::thread::id> answeredOn_;  // written by the channel's thread only
  std::vector<sys::Request> delivered_;
  std::vector<std::thread::id> deliveredOn_;
};

TEST_F(InstanceServiceTest, ASecondStartIsAnsweredWhileThisThreadIsBlocked) {
  auto service = Make();
  ASSERT_TRUE(service->Listen(path_));
  EXPECT_TRUE(service->IsListening());
  std::atomic<bool> finished{false};
  sys::HandOverResult result = sys::HandOverResult::NoInstance;
  std::thread second([&] {
    // The long timeout leaves a slow machine room to answer while the main thread only sleeps.
    result = sys::HandOverToRunningInstance(path_, kSelf, "a \"b c\"", 30000, "/work/here");
    finished = true;
  });
  // This thread busy, its loop never turning, until the second start has its answer.
  const auto ceiling = Clock::now() + 60s;
  while (!finished.load() && Clock::now() < ceiling) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(finished.load());
  second.join();
  EXPECT_EQ(result, sys::HandOverResult::HandedOver);
  // All four requests have been answered by now, yet none is delivered, because this thread's
  // event loop has not turned.
  EXPECT_TRUE(delivered_.empty());
  // Once this thread's loop runs, the requests arrive here, in order, with their folder.
  ASSERT_TRUE(SpinUntil([&] { return delivered_.size() == 4; }));
  std::vector<uint32_t> codes;
  for (const sys::Request& r : delivered_) codes.push_back(r.code);
  EXPECT_EQ(codes, (std::vector<uint32_t>{31002, 31000, 31003, 31001}));
  // The data ends with a zero byte, which is what allows reading it as a C string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(delivered_[3].data.data())), "a \"b c\"");
  EXPECT_EQ(delivered_[3].workingFolder, "/work/here");
  for (const std::thread::id& id : deliveredOn_) EXPECT_EQ(id, std::this_thread::get_id());
  // One answer for each of the four requests, given on a thread other than this one, whereas the
  // deliveries above all came on this one.
  ASSERT_EQ(answeredOn_.size(), 4u);
  for (const std::thread::id& id : answeredOn_) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(InstanceServiceTest, AnotherProgramIsToldNoAndGetsNothingDelivered) {
  auto service = Make();
  ASSERT_TRUE(service->Listen(path_));
  // The call can block this thread without a helper, because the answer comes from the service's
  // own thread.
  EXPECT_EQ(sys::HandOverToRunningInstance(path_, kSelf + "-other", "x"),
            sys::HandOverResult::NotSameProgram);
  // The question is delivered even though its answer was 0, so a receiver must not take a
  // delivered 31002 to mean that the programs match.
  ASSERT_TRUE(SpinUntil([&] { return delivered_.size() == 1; }));
  EXPECT_EQ(delivered_[0].code, sys::kCopyDataSameProgram);
}

TEST_F(InstanceServiceTest, OneServiceHoldsThePathAndAClosedOneIsFoundByNobody) {
  auto service = Make();
  ASSERT_TRUE(service->Listen(path_));
  auto second = Make();
  EXPECT_FALSE(second->Listen(path_));
  EXPECT_FALSE(second->IsListening());
  service->Close();
  EXPECT_FALSE(service->IsListening());
  EXPECT_EQ(sys::HandOverToRunningInstance(path_, kSelf, "x", 1000),
            sys::HandOverResult::NoInstance);
  // The service refused earlier can listen with the same object once the first has given up the
  // path.
  EXPECT_TRUE(second->Listen(path_));
}

TEST_F(InstanceServiceTest, RequestsNotDeliveredYetGoWithTheService) {
  auto service = Make();
  ASSERT_TRUE(service->Listen(path_));
  EXPECT_EQ(sys::HandOverToRunningInstance(path_, kSelf, "x"), sys::HandOverResult::HandedOver);
  // The requests are answered but still waiting for this thread's loop, which has not run since.
  // Destroying the service must drop them, or they would be delivered later on behalf of a service
  // that is gone.
  service.reset();
  // The condition never holds, so the loop runs for the full 100 ms and gives any stray delivery
  // its chance to show.
  SpinUntil([] { return false; }, 100ms);
  EXPECT_TRUE(delivered_.empty());
}

}  // namespace
