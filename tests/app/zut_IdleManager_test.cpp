/*
 * Checks when the idle manager runs its idlers, and when it asks the kit for turns at all. Most
 * tests replace the clock with a variable, move it by hand and call Pass for one idle pass, so
 * each period is tested to the millisecond without waiting. An idler becomes known by Register,
 * which also makes the shared gIdleManager if there is none. Its SpendTime then decides whether it
 * is scheduled again or rests. The last test uses the turns of a real application instead.
 */
#include "app/zut_IdleManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_support.h"

namespace {

class FakeClockTest : public testing::Test {
 protected:
  // Any manager left by an earlier test is disposed of, so each test starts with gIdleManager null
  // and no suspensions counted.
  void SetUp() override {
    now = 1000;
    SetIdleClock([this] { return now; });
    DisposeIdleManager();
  }
  // Idlers local to a test body are destroyed before this runs, so they can still take themselves
  // off the manager's list. The clock is removed because its function holds a pointer to this
  // fixture.
  void TearDown() override {
    DisposeIdleManager();
    SetIdleClock({});
  }
  uint32_t now = 0;
};

// Records each run and schedules the next at once.
class CountingIdler : public dk_Idler {
 public:
  CountingIdler(std::vector<std::string>* log, std::string name, int32_t priority,
                CP_Window* owner = nullptr)
      : dk_Idler(owner, priority), log_(log), name_(std::move(name)) {}
  // ScheduleNext sets the next run one period after the present time. Without it the idler would
  // stay due and run on every pass.
  void SpendTime() override {
    ++runs;
    if (log_) log_->push_back(name_);
    ScheduleNext();
  }
  int runs = 0;

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

// Goes through the kit's own idle pass, in which the manager is one idler among others and passes
// the turn on to those in its list.
void Pass() { CP_M_Idler::RunIdlePass(); }

TEST_F(FakeClockTest, RegisterMakesTheManagerAndTheManagerIdles) {
  CountingIdler idler(nullptr, "a", 3);
  EXPECT_EQ(gIdleManager, nullptr);
  EXPECT_TRUE(idler.Register());
  ASSERT_NE(gIdleManager, nullptr);
  EXPECT_TRUE(gIdleManager->IsIdling());
  EXPECT_TRUE(gIdleManager->IsListed(&idler));
  EXPECT_FALSE(gIdleManager->AddIdler(nullptr));
  idler.Unregister();
  EXPECT_FALSE(gIdleManager->IsListed(&idler));
  // No idle work left: the manager no longer asks for wake turns.
  EXPECT_FALSE(gIdleManager->IsIdling());
}

TEST_F(FakeClockTest, OperationsWithoutAManagerDoNothing) {
  CountingIdler idler(nullptr, "a", 3);
  idler.Unregister();
  // A manager apart from gIdleManager, with an empty list: suspending, resuming and removing must
  // cope with having no idlers.
  zut_IdleManager manager;
  manager.SuspendAll();
  manager.ResumeAll();
  manager.RemoveWindowIdlers(nullptr);
  EXPECT_EQ(manager.CountIdlers(), 0u);
}

struct PeriodCase {
  int32_t priority;
  uint32_t period;
};

class PriorityPeriods : public FakeClockTest, public testing::WithParamInterface<PeriodCase> {};

// With priority 1 the first run is at 1000 and the next is due at 1200: the pass at 1199 does
// nothing, the one at 1200 runs it, and another at 1200 does not.
TEST_P(PriorityPeriods, RerunOnlyAfterTheirPeriod) {
  CountingIdler idler(nullptr, "a", GetParam().priority);
  idler.Register();
  Pass();  // due at construction
  EXPECT_EQ(idler.runs, 1);
  EXPECT_EQ(idler.GetNextRunTime(), 1000 + GetParam().period);
  now += GetParam().period - 1;
  Pass();
  EXPECT_EQ(idler.runs, 1);
  now += 1;
  Pass();
  EXPECT_EQ(idler.runs, 2);
  Pass();
  EXPECT_EQ(idler.runs, 2);
}

// Priorities 1, 2 and 3 have periods of their own; the others tried here, 0 and a negative one
// included, fall back to 300 ms.
INSTANTIATE_TEST_SUITE_P(Priorities, PriorityPeriods,
                         testing::Values(PeriodCase{1, 200}, PeriodCase{2, 100}, PeriodCase{3, 50},
                                         PeriodCase{7, 300}, PeriodCase{0, 300},
                                         PeriodCase{-1, 300}));

// All three are due on the first pass, so its order comes from the periods 50, 200 and 300 and not
// from the order of registration, which was p7, p3, p1.
TEST_F(FakeClockTest, ShorterPeriodsRunFirstAndEachAtItsOwnRate) {
  std::vector<std::string> log;
  CountingIdler slow(&log, "p7", 7), fast(&log, "p3", 3), mid(&log, "p1", 1);
  slow.Register();
  fast.Register();
  mid.Register();
  for (int step = 0; step <= 300; step += 50) {
    now = 1000 + static_cast<uint32_t>(step);
    Pass();
  }
  EXPECT_EQ(fast.runs, 7);  // 0, 50, ..., 300
  EXPECT_EQ(mid.runs, 2);   // 0, 200
  EXPECT_EQ(slow.runs, 2);  // 0, 300
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(log.begin(), log.begin() + 3)),
            (std::vector<std::string>{"p3", "p1", "p7"}));
}

// Suspensions are counted. The clock stands still throughout, so the idler remains due and only
// the count holds it back.
TEST_F(FakeClockTest, TwoSuspendAllNeedTwoResumeAll) {
  CountingIdler idler(nullptr, "a", 3);
  idler.Register();
  gIdleManager->SuspendAll();
  gIdleManager->SuspendAll();
  Pass();
  EXPECT_EQ(idler.runs, 0);
  gIdleManager->ResumeAll();
  Pass();
  EXPECT_EQ(idler.runs, 0);
  EXPECT_EQ(idler.GetSuspendCount(), 1);
  gIdleManager->ResumeAll();
  Pass();
  EXPECT_EQ(idler.runs, 1);
  gIdleManager->ResumeAll();  // a third resume changes nothing
  EXPECT_EQ(idler.GetSuspendCount(), 0);
  // Shows that the surplus resume did not take the count below 0: one suspension then still gives
  // 1.
  gIdleManager->SuspendAll();
  EXPECT_EQ(idler.GetSuspendCount(), 1);
}

TEST_F(FakeClockTest, WindowSuspensionTouchesOnlyThatWindowsIdlers) {
  // Made-up addresses, not windows: the test needs them only as two different owners.
  auto* w1 = reinterpret_cast<CP_Window*>(0x1000);
  auto* w2 = reinterpret_cast<CP_Window*>(0x2000);
  CountingIdler a(nullptr, "a", 3, w1), b(nullptr, "b", 3, w2), c(nullptr, "c", 3, w1);
  a.Register();
  b.Register();
  c.Register();
  gIdleManager->ResumeWindow(w1);  // not suspended: stays at 0
  EXPECT_EQ(a.GetSuspendCount(), 0);
  gIdleManager->SuspendWindow(w1);
  Pass();
  EXPECT_EQ(a.runs, 0);
  EXPECT_EQ(b.runs, 1);
  EXPECT_EQ(c.runs, 0);
  gIdleManager->ResumeWindow(w1);
  Pass();
  EXPECT_EQ(a.runs, 1);
  EXPECT_EQ(c.runs, 1);
  gIdleManager->RemoveWindowIdlers(w1);
  EXPECT_FALSE(gIdleManager->IsListed(&a));
  EXPECT_TRUE(gIdleManager->IsListed(&b));
  EXPECT_FALSE(gIdleManager->IsListed(&c));
}

// Works while it has work; then rests until woken.
class RestingIdler : public dk_Idler {
 public:
  explicit RestingIdler(CP_Window* owner = nullptr) : dk_Idler(owner, 3) {}
  // With work at 2, the first run schedules another and the second one rests.
  void SpendTime() override {
    ++runs;
    if (--work <= 0) {
      Rest();
    } else {
      ScheduleNext();
    }
  }
  // Notes each call in order, so the tests can check that it comes when suspension begins or ends
  // and not at every change of the count.
  void SuspensionChanged(bool suspended) override { told.push_back(suspended); }
  int runs = 0;
  int work = 2;
  std::vector<bool> told;
};

TEST_F(FakeClockTest, AnIdlerAtRestIsNotRunAndAsksForNoTurnsUntilWoken) {
  RestingIdler idler;
  idler.Register();
  EXPECT_TRUE(gIdleManager->IsIdling());
  // Five passes 50 ms apart would allow five runs at this priority; only the two that had work
  // take place.
  for (int k = 0; k < 5; ++k) {
    Pass();
    now += 50;
  }
  EXPECT_EQ(idler.runs, 2);
  EXPECT_TRUE(idler.IsResting());
  // Nothing to give out: the kit need not turn for the manager.
  EXPECT_FALSE(gIdleManager->IsIdling());
  idler.work = 1;
  idler.Wake(true);
  EXPECT_TRUE(gIdleManager->IsIdling());
  Pass();
  EXPECT_EQ(idler.runs, 3);
  EXPECT_FALSE(gIdleManager->IsIdling());
}

TEST_F(FakeClockTest, ASuspendedWindowsIdlersAskForNoTurnsAndAreToldOfIt) {
  auto* w1 = reinterpret_cast<CP_Window*>(0x1000);
  RestingIdler idler(w1);
  idler.work = 100;
  idler.Register();
  gIdleManager->SuspendWindow(w1);
  EXPECT_EQ(idler.told, std::vector<bool>{true});
  EXPECT_FALSE(gIdleManager->IsIdling());
  // A second suspension is counted but not told again.
  gIdleManager->SuspendWindow(w1);
  EXPECT_EQ(idler.told.size(), 1u);
  // An idler of the window made while it is suspended starts suspended as much.
  RestingIdler late(w1);
  // Registering takes over the window's count of 2, so it needs the same two resumes as the older
  // idler, yet it is told only once.
  late.Register();
  EXPECT_EQ(late.GetSuspendCount(), 2);
  EXPECT_EQ(late.told, std::vector<bool>{true});
  gIdleManager->ResumeWindow(w1);
  EXPECT_EQ(idler.told.size(), 1u);
  gIdleManager->ResumeWindow(w1);
  EXPECT_EQ(idler.told, (std::vector<bool>{true, false}));
  EXPECT_EQ(late.GetSuspendCount(), 0);
  EXPECT_TRUE(gIdleManager->IsIdling());
  // Once closed, the window's suspensions go with its idlers.
  gIdleManager->SuspendWindow(w1);
  gIdleManager->RemoveWindowIdlers(w1);
  EXPECT_EQ(gIdleManager->GetWindowSuspendCount(w1), 0);
}

// Works in steps while its slice lasts.
class SlicedIdler : public dk_Idler {
 public:
  SlicedIdler(uint32_t* clock, uint32_t stepMs)
      : dk_Idler(nullptr, 2), clock_(clock), stepMs_(stepMs) {}
  void SpendTime() override {
    // Works first and asks afterwards, so a run makes at least one step. The limit of 1000 ends
    // the loop even if the time never runs out.
    do {
      ++steps;
      *clock_ += stepMs_;
    } while (HasTimeLeft(3) && steps < 1000);
    ScheduleNext();
  }
  int steps = 0;

 private:
  uint32_t* clock_;
  uint32_t stepMs_;
};

TEST_F(FakeClockTest, HasTimeLeftBoundsASlice) {
  SlicedIdler idler(&now, 40);
  idler.Register();
  EXPECT_FALSE(idler.HasTimeLeft(3));  // no run in progress
  Pass();
  EXPECT_EQ(idler.steps, 8);  // 300 ms in 40 ms steps: 0..280 left time, 320 does not
  EXPECT_FALSE(idler.HasTimeLeft(3));
}

TEST_F(FakeClockTest, HasTimeLeftIsFalseWhenSuspendedInsideTheSlice) {
  CountingIdler idler(nullptr, "a", 3);
  idler.Register();
  // Opens a slice by hand, without a pass, so that the suspension can fall in the middle of it.
  ASSERT_TRUE(idler.BeginSlice());
  EXPECT_TRUE(idler.HasTimeLeft(3));
  gIdleManager->SuspendAll();
  EXPECT_FALSE(idler.HasTimeLeft(3));
  gIdleManager->ResumeAll();
  EXPECT_TRUE(idler.HasTimeLeft(3));
}

TEST_F(FakeClockTest, ScheduleWorksAcrossTheClocksWrap) {
  // 16 ms before the 32-bit clock returns to 0. The next run, 50 ms on, is due at 34, a smaller
  // number than the present time, so a plain comparison would run it at once. At 33 it must still
  // wait.
  now = 0xFFFFFFF0u;
  CountingIdler idler(nullptr, "a", 3);
  idler.Register();
  Pass();
  EXPECT_EQ(idler.runs, 1);
  now += 49;  // wrapped past 0
  Pass();
  EXPECT_EQ(idler.runs, 1);
  now += 1;
  Pass();
  EXPECT_EQ(idler.runs, 2);
}

// Destroys another idler from inside its own run.
class KillerIdler : public dk_Idler {
 public:
  KillerIdler() : dk_Idler(nullptr, 3) {}
  void SpendTime() override {
    delete victim;
    victim = nullptr;
    ScheduleNext();
  }
  dk_Idler* victim = nullptr;
};

// The killer's period of 50 ms puts it ahead of the victim's 200 ms, so the victim is gone before
// its turn in the same pass, although it was due when the pass began.
TEST_F(FakeClockTest, AnIdlerDestroyedDuringThePassIsNotCalled) {
  KillerIdler killer;
  killer.Register();
  auto* victim = new CountingIdler(nullptr, "v", 1);
  victim->Register();
  killer.victim = victim;
  Pass();  // the address sanitizer catches a call on the destroyed idler
  EXPECT_EQ(gIdleManager->CountIdlers(), 1u);
}

TEST_F(FakeClockTest, DestroyingAnIdlerUnlistsIt) {
  {
    CountingIdler idler(nullptr, "a", 3);
    idler.Register();
    EXPECT_EQ(gIdleManager->CountIdlers(), 1u);
  }
  EXPECT_EQ(gIdleManager->CountIdlers(), 0u);
}

}  // namespace

namespace {

class IdleManagerAppTest : public AppTest {};

// Runs on every turn's idle pass without waiting for its period.
class TurnIdler : public dk_Idler {
 public:
  TurnIdler() : dk_Idler(nullptr, 3) {}
  // Neither schedules nor rests, so it stays due and its runs count the idle passes.
  void SpendTime() override { ++runs; }
  int runs = 0;
};

TEST_F(IdleManagerAppTest, TheApplicationsTurnsRunTheIdlers) {
  SetIdleClock({});
  // Declared outside the block so that it outlives the application and its count can be read
  // afterwards.
  TurnIdler idler;
  {
    TestApp app;
    app.quitAtTurn = 8;
    app.onTurn = [&](TestApp& a) {
      if (a.turnCount == 1) idler.Register();
    };
    app.Run();
  }
  // Registered during turn 1; every later turn's idle pass runs it once.
  EXPECT_EQ(idler.runs, 7);
  EXPECT_EQ(gIdleManager, nullptr);  // the application's end disposes of the manager
}

}  // namespace
