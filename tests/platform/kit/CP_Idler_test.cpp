// Idlers: each pass calls the idlers that are idling, and only those still idling when their
// turn comes, so that idlers may stop or delete each other (and themselves) while idling.

#include "kit/CP_Idler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Logs its name and counts its calls, then runs a callback through which a test can start, stop or
// delete idlers in the middle of a pass.
class TestIdler : public CP_M_Idler {
 public:
  TestIdler(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  std::function<void()> onIdle;
  int calls = 0;

  void Idle() override {
    ++calls;
    log_.push_back(name_);
    // Stays last: the callback may delete this very idler, and touching a member afterwards would
    // read freed memory.
    if (onIdle) onIdle();
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

class IdlerTest : public testing::Test {
 protected:
  // The set of idling idlers is shared by all tests in the process, so a leftover would add calls
  // to later passes. A failed assertion here keeps the test body from running.
  void SetUp() override { ASSERT_FALSE(CP_M_Idler::AnyIdling()) << "an earlier test left idlers"; }
  std::vector<std::string> log;
};

TEST_F(IdlerTest, EveryIdlingIdlerOncePerPassInStartOrder) {
  TestIdler a("a", log), b("b", log), c("c", log);
  EXPECT_FALSE(CP_M_Idler::AnyIdling());
  a.StartIdling();
  c.StartIdling();
  // Started after c, though constructed before it, so the expected order a, c, b can come from
  // nothing but the order of starting.
  b.StartIdling();
  b.StartIdling();  // a second start changes nothing
  EXPECT_TRUE(CP_M_Idler::AnyIdling());
  EXPECT_TRUE(b.IsIdling());
  CP_M_Idler::RunIdlePass();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c", "b"}));
  c.StopIdling();
  c.StopIdling();
  EXPECT_FALSE(c.IsIdling());
  log.clear();
  CP_M_Idler::RunIdlePass();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  a.StopIdling();
  b.StopIdling();
  EXPECT_FALSE(CP_M_Idler::AnyIdling());
  CP_M_Idler::RunIdlePass();
  // Still the two entries of the pass before, as the log wasn't cleared: the empty pass added
  // nothing.
  EXPECT_EQ(log.size(), 2u);
}

// An idler with an interval is called at most once per interval, unless it asks for the next
// pass.
TEST_F(IdlerTest, AnIntervalSkipsPassesUntilTheIdlerAsksForTheNext) {
  TestIdler paced("paced", log);
  // A minute, far longer than the test runs, so the interval can't elapse between passes and let
  // in an extra call.
  paced.SetIdleInterval(60000);
  paced.StartIdling();
  CP_M_Idler::RunIdlePass();
  CP_M_Idler::RunIdlePass();
  EXPECT_EQ(paced.calls, 1);
  paced.IdleAtNextPass();
  CP_M_Idler::RunIdlePass();
  EXPECT_EQ(paced.calls, 2);
  CP_M_Idler::RunIdlePass();
  // The request counted for one pass; after it the interval holds again.
  EXPECT_EQ(paced.calls, 2);
  paced.StopIdling();
}

TEST_F(IdlerTest, IdlerStoppedDuringThePassIsNotCalledInIt) {
  TestIdler stopper("stopper", log), victim("victim", log), after("after", log);
  stopper.onIdle = [&] { victim.StopIdling(); };
  // The stopper has to start first, so that the victim is still waiting for its turn when it is
  // stopped.
  stopper.StartIdling();
  victim.StartIdling();
  after.StartIdling();
  CP_M_Idler::RunIdlePass();
  EXPECT_EQ(victim.calls, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"stopper", "after"}));
  CP_M_Idler::RunIdlePass();
  EXPECT_EQ(victim.calls, 0);
  // Started again, it is back from the next pass on.
  stopper.onIdle = nullptr;
  victim.StartIdling();
  CP_M_Idler::RunIdlePass();
  EXPECT_EQ(victim.calls, 1);
  stopper.StopIdling();
  victim.StopIdling();
  after.StopIdling();
}

TEST_F(IdlerTest, IdlerStartedDuringThePassWaitsForTheNext) {
  TestIdler starter("starter", log), late("late", log);
  starter.onIdle = [&] { late.StartIdling(); };
  starter.StartIdling();
  CP_M_Idler::RunIdlePass();
  EXPECT_EQ(late.calls, 0);
  // Registered at once, even though its first call waits for the next pass.
  EXPECT_TRUE(late.IsIdling());
  CP_M_Idler::RunIdlePass();
  EXPECT_EQ(late.calls, 1);
  starter.StopIdling();
  late.StopIdling();
}

TEST_F(IdlerTest, IdlerDeletedByAnotherDuringThePassIsGone) {
  TestIdler killer("killer", log);
  // Held by a pointer so that the killer's callback can destroy it in mid-pass, before its turn.
  auto victim = std::make_unique<TestIdler>("victim", log);
  TestIdler after("after", log);
  killer.onIdle = [&] { victim.reset(); };
  killer.StartIdling();
  victim->StartIdling();
  after.StartIdling();
  // The sanitizer build catches a call through the deleted idler.
  CP_M_Idler::RunIdlePass();
  EXPECT_EQ(log, (std::vector<std::string>{"killer", "after"}));
  killer.onIdle = nullptr;
  log.clear();
  CP_M_Idler::RunIdlePass();
  // The second pass shows that the deletion left the other two registered and in order.
  EXPECT_EQ(log, (std::vector<std::string>{"killer", "after"}));
  killer.StopIdling();
  after.StopIdling();
}

TEST_F(IdlerTest, IdlerThatDeletesItselfIsGoneFromLaterPasses) {
  // Allocated with new and owned by no one else: its callback frees it during the first pass, so
  // the test must not touch it afterwards, not even to stop it.
  auto* self = new TestIdler("self", log);
  TestIdler other("other", log);
  self->onIdle = [self] { delete self; };
  self->StartIdling();
  other.StartIdling();
  CP_M_Idler::RunIdlePass();
  // The idler after the deleted one still gets its turn in the same pass.
  EXPECT_EQ(log, (std::vector<std::string>{"self", "other"}));
  log.clear();
  CP_M_Idler::RunIdlePass();
  EXPECT_EQ(log, std::vector<std::string>{"other"});
  other.StopIdling();
  EXPECT_FALSE(CP_M_Idler::AnyIdling());
}

TEST_F(IdlerTest, DeletingAnIdlingIdlerOutsideAPassUnregistersIt) {
  {
    // Never stopped by hand; leaving the scope destroys it, and the destructor has to take it off
    // the list.
    TestIdler shortLived("short", log);
    shortLived.StartIdling();
    EXPECT_TRUE(CP_M_Idler::AnyIdling());
  }
  EXPECT_FALSE(CP_M_Idler::AnyIdling());
  CP_M_Idler::RunIdlePass();
  EXPECT_TRUE(log.empty());
}

}  // namespace
