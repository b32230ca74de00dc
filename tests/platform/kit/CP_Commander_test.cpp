// The commander chain: commands and status questions climb from the target to the top, and
// commanders that go away leave no one pointing at them.

#include "kit/CP_Commander.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Records every call in a log shared by the chain; handles and answers what it is told to.
class LogCommander : public CP_M_Commander {
 public:
  // The log is held by reference: commanders given the same vector write one common sequence,
  // which shows the order of the climb. The vector must outlive them.
  LogCommander(std::string name, std::vector<std::string>& log, CP_M_Commander* super = nullptr)
      : CP_M_Commander(super), name_(std::move(name)), log_(log) {}

  std::set<CommandT> handles;
  std::set<CommandT> answers;

  int32_t ObeyCommand(CommandT cmd) override {
    // Logged before the decision, so a commander that was asked and refused shows up too.
    log_.push_back(name_ + ":obey");
    return handles.count(cmd) ? 0 : kCommandNotHandled;
  }
  bool FindCommandStatus(CommandT cmd, CP_CommandStatus& status) override {
    log_.push_back(name_ + ":status");
    if (!answers.count(cmd)) return false;
    // The status is touched only when this commander answers, so the number of enables equals the
    // number of answers.
    status.EnableCommand(cmd);
    return true;
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

// Counts the one call that LogCommander makes; the other overrides are empty because these tests
// do not use them.
class CountingStatus : public CP_CommandStatus {
 public:
  int enables = 0;
  void EnableCommand(CommandT) override { ++enables; }
  void DisableCommand(CommandT) override {}
  void SetCommandCheck(CommandT, bool) override {}
  void SetCommandText(CommandT, const std::string&) override {}
};

class CommanderTest : public testing::Test {
 protected:
  // The target is shared by the whole class and would outlast the test, so it is cleared for the
  // next one.
  void TearDown() override { CP_M_Commander::SetTarget(nullptr); }
  std::vector<std::string> log;
};

TEST_F(CommanderTest, CommandClimbsUntilOneTakesIt) {
  LogCommander top("top", log);
  LogCommander mid("mid", log, &top);
  LogCommander bottom("bottom", log, &mid);
  mid.handles = {5};
  // Command 5 is taken by both mid and top; that top is missing from the first log shows that the
  // nearest one wins and the climb ends there.
  top.handles = {5, 6};

  EXPECT_EQ(bottom.ProcessCommand(5), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"bottom:obey", "mid:obey"}));

  log.clear();
  EXPECT_EQ(bottom.ProcessCommand(6), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"bottom:obey", "mid:obey", "top:obey"}));

  log.clear();
  EXPECT_EQ(bottom.ProcessCommand(7), kCommandNotHandled);
  EXPECT_EQ(log, (std::vector<std::string>{"bottom:obey", "mid:obey", "top:obey"}));

  // Starting higher up never goes down.
  log.clear();
  EXPECT_EQ(mid.ProcessCommand(7), kCommandNotHandled);
  EXPECT_EQ(log, (std::vector<std::string>{"mid:obey", "top:obey"}));
}

// Any answer other than 0 passes the command on, not only kCommandNotHandled.
class OddAnswerCommander : public CP_M_Commander {
 public:
  using CP_M_Commander::CP_M_Commander;
  int32_t ObeyCommand(CommandT) override { return 1; }
};

TEST_F(CommanderTest, OnlyZeroStopsTheClimb) {
  LogCommander top("top", log);
  top.handles = {5};
  OddAnswerCommander odd(&top);
  EXPECT_EQ(odd.ProcessCommand(5), 0);
  // The odd commander writes no log, so top's entry alone shows that the answer 1 let the command
  // through.
  EXPECT_EQ(log, std::vector<std::string>{"top:obey"});
}

TEST_F(CommanderTest, StatusStopsAtTheFirstThatAnswers) {
  LogCommander top("top", log);
  LogCommander mid("mid", log, &top);
  LogCommander bottom("bottom", log, &mid);
  mid.answers = {5};
  top.answers = {5, 6};
  CountingStatus status;

  EXPECT_TRUE(bottom.ProcessCommandStatus(5, status));
  EXPECT_EQ(log, (std::vector<std::string>{"bottom:status", "mid:status"}));
  EXPECT_EQ(status.enables, 1);

  log.clear();
  EXPECT_TRUE(bottom.ProcessCommandStatus(6, status));
  EXPECT_EQ(log.back(), "top:status");
  EXPECT_EQ(status.enables, 2);

  log.clear();
  EXPECT_FALSE(bottom.ProcessCommandStatus(7, status));
  // All three were asked and none answered, and the count of enables stays at 2.
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(status.enables, 2);
}

TEST_F(CommanderTest, DeletingTheTargetMakesItsSuperTheTarget) {
  LogCommander top("top", log);
  auto mid = std::make_unique<LogCommander>("mid", log, &top);
  auto bottom = std::make_unique<LogCommander>("bottom", log, mid.get());
  bottom->MakeTarget();
  EXPECT_EQ(CP_M_Commander::GetTarget(), bottom.get());

  // bottom is the target here. Its deletion hands the target to mid, and deleting mid then hands
  // it to top, so the target moves up one step at a time.
  bottom.reset();
  EXPECT_EQ(CP_M_Commander::GetTarget(), mid.get());
  mid.reset();
  EXPECT_EQ(CP_M_Commander::GetTarget(), &top);
  // Commands from the target now start at the top.
  top.handles = {1};
  EXPECT_EQ(CP_M_Commander::GetTarget()->ProcessCommand(1), 0);
}

TEST_F(CommanderTest, DeletingAnotherCommanderLeavesTheTargetAlone) {
  LogCommander top("top", log);
  LogCommander target("target", log, &top);
  // A sibling of the target, neither above nor below it, so its deletion must not move the target.
  auto other = std::make_unique<LogCommander>("other", log, &top);
  target.MakeTarget();
  other.reset();
  EXPECT_EQ(CP_M_Commander::GetTarget(), &target);
}

TEST_F(CommanderTest, DeletingAMiddleCommanderRelinksItsChildren) {
  LogCommander top("top", log);
  auto mid = std::make_unique<LogCommander>("mid", log, &top);
  LogCommander left("left", log, mid.get());
  LogCommander right("right", log, mid.get());
  LogCommander grandchild("grandchild", log, &left);
  LogCommander unrelated("unrelated", log, &top);
  top.handles = {3};

  // Only the direct children, left and right, get a new super; grandchild keeps left, and
  // unrelated was never linked to mid.
  mid.reset();
  EXPECT_EQ(left.GetSuperCommander(), &top);
  EXPECT_EQ(right.GetSuperCommander(), &top);
  EXPECT_EQ(grandchild.GetSuperCommander(), &left);
  EXPECT_EQ(unrelated.GetSuperCommander(), &top);

  // The chain climbs past the gap; the sanitizer build catches any stale pointer.
  log.clear();
  EXPECT_EQ(grandchild.ProcessCommand(3), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"grandchild:obey", "left:obey", "top:obey"}));
  CountingStatus status;
  // Nobody answers, as top has an empty set; the call is there to walk the status climb over the
  // new link as well.
  EXPECT_FALSE(right.ProcessCommandStatus(3, status));
}

TEST_F(CommanderTest, DeletingTheTopLeavesChildrenWithoutSuper) {
  auto top = std::make_unique<LogCommander>("top", log);
  LogCommander a("a", log, top.get());
  LogCommander b("b", log, top.get());
  top->MakeTarget();
  // top has no super to pass on, so its children and the target all end up with null.
  top.reset();
  EXPECT_EQ(a.GetSuperCommander(), nullptr);
  EXPECT_EQ(b.GetSuperCommander(), nullptr);
  EXPECT_EQ(CP_M_Commander::GetTarget(), nullptr);
  EXPECT_EQ(a.ProcessCommand(1), kCommandNotHandled);
}

TEST_F(CommanderTest, DeletingInAnyOrderKeepsTheChainSound) {
  // Every order of deleting a chain of four: the survivors always form a sound chain.
  const int n = 4;
  // Must start sorted: next_permutation stops after the highest order, so only from the lowest one
  // does the loop cover all 24.
  std::vector<int> order = {0, 1, 2, 3};
  do {
    std::vector<std::unique_ptr<LogCommander>> chain;
    for (int i = 0; i < n; ++i) {
      // Commander i has i - 1 as its super, so climbing means falling indices, and 0 is the top.
      chain.push_back(std::make_unique<LogCommander>(std::to_string(i), log,
                                                     i == 0 ? nullptr : chain.back().get()));
    }
    chain.back()->MakeTarget();
    for (int k = 0; k < n; ++k) {
      // With the order 1, 0, 2, 3, deleting 1 must link 2 to 0, and deleting 0 must then leave 2
      // without a super. The slots stay in place as null, so an index keeps its meaning.
      chain[order[k]].reset();
      // Climb from every survivor: each step must land on a survivor, in chain order.
      for (int i = 0; i < n; ++i) {
        if (!chain[i]) continue;
        int last = i;
        for (CP_M_Commander* c = chain[i]->GetSuperCommander(); c; c = c->GetSuperCommander()) {
          // Found by comparing addresses with the survivors, without calling anything on the
          // object; -1 means that the link points to a deleted commander.
          int found = -1;
          for (int j = 0; j < n; ++j) {
            if (chain[j].get() == c) found = j;
          }
          ASSERT_GE(found, 0) << "stale super-commander";
          // The index must fall at each step, which rules out both a wrong order and a loop that
          // would never end.
          ASSERT_LT(found, last);
          last = found;
        }
      }
      CP_M_Commander* target = CP_M_Commander::GetTarget();
      // No target at all is acceptable; otherwise it has to be one of the commanders still alive.
      bool targetAlive = target == nullptr;
      for (auto& c : chain) targetAlive |= c.get() == target;
      ASSERT_TRUE(targetAlive) << "stale target";
    }
    EXPECT_EQ(CP_M_Commander::GetTarget(), nullptr);
  } while (std::next_permutation(order.begin(), order.end()));
}

// A pane whose command closes the window it sits in, and leaves the command to others.
class ClosingCommander : public CP_M_Commander {
 public:
  // Keeps a reference to the test's own pointer, so that obeying can empty it. The window must
  // exist already, because it becomes the super here.
  ClosingCommander(std::vector<std::string>& log, std::unique_ptr<LogCommander>& window)
      : CP_M_Commander(window.get()), log_(log), window_(window) {}
  int32_t ObeyCommand(CommandT cmd) override {
    log_.push_back("pane:obey");
    // Deletes the super in the middle of the climb, which relinks this pane to the window's own
    // super. A super read before ObeyCommand would be stale now, so the climb has to read it
    // afterwards.
    window_.reset();
    return kCommandNotHandled;
  }

 private:
  std::vector<std::string>& log_;
  std::unique_ptr<LogCommander>& window_;
};

TEST_F(CommanderTest, CommandGoesOnPastASuperDeletedWhileObeying) {
  LogCommander app("app", log);
  app.handles = {8};
  auto window = std::make_unique<LogCommander>("window", log, &app);
  ClosingCommander pane(log, window);
  EXPECT_EQ(pane.ProcessCommand(8), 0);
  EXPECT_EQ(window, nullptr);
  // The window is missing from the log: it was gone before its turn, and the command went from the
  // pane straight to app.
  EXPECT_EQ(log, (std::vector<std::string>{"pane:obey", "app:obey"}));
  EXPECT_EQ(pane.GetSuperCommander(), &app);
}

class RecordingTarget : public CP_M_Commander {
 public:
  using CP_M_Commander::CP_M_Commander;
  int madeTarget = 0;
  void MakeTarget() override {
    ++madeTarget;
    // The override only counts; the base call is what sets the target, which the test checks with
    // GetTarget.
    CP_M_Commander::MakeTarget();
  }
};

TEST_F(CommanderTest, SetTargetGoesThroughMakeTarget) {
  RecordingTarget t;
  CP_M_Commander::SetTarget(&t);
  EXPECT_EQ(t.madeTarget, 1);
  EXPECT_EQ(CP_M_Commander::GetTarget(), &t);
  // With null there is no object whose MakeTarget could be called, so SetTarget has to clear the
  // target itself.
  CP_M_Commander::SetTarget(nullptr);
  EXPECT_EQ(CP_M_Commander::GetTarget(), nullptr);
}

}  // namespace
