// The memory and the disk budget follow one rule: room is made first, giving back what any
// holder used least recently (the lowest priority first, never one the limit protects), then the
// bytes are counted.

#include "dicom_model/dk_Budgets.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A holder of pieces of one budget, each with a priority and a use stamp.
class Holder final : public CacheBudgetClient {
 public:
  explicit Holder(Budget budget) : account_(budget) {}

  void Hold(const std::string& name, int64_t bytes, uint32_t priority = 0) {
    account_.TakeAnyway(bytes);
    pieces_.push_back({name, bytes, priority, NextCacheUseStamp()});
  }
  void Use(const std::string& name) {
    for (Piece& p : pieces_)
      if (p.name == name) p.use = NextCacheUseStamp();
  }
  std::string Names() const {
    std::string out;
    for (const Piece& p : pieces_) out += p.name;
    return out;
  }

  bool Oldest(Budget budget, uint32_t evictionLimit, uint32_t* priority,
              uint32_t* lastUse) const override {
    const Piece* p = Candidate(budget, evictionLimit);
    if (p == nullptr) return false;
    *priority = p->priority;
    *lastUse = p->use;
    return true;
  }
  bool ReleaseOldest(Budget budget, uint32_t evictionLimit) override {
    const Piece* p = Candidate(budget, evictionLimit);
    if (p == nullptr) return false;
    account_.GiveBack(p->bytes);
    pieces_.erase(pieces_.begin() + (p - pieces_.data()));
    return true;
  }
  int64_t ReleasableBytes(Budget budget, uint32_t evictionLimit) const override {
    int64_t bytes = 0;
    for (const Piece& p : pieces_)
      if (budget == account_.budget() && p.priority < evictionLimit) bytes += p.bytes;
    return bytes;
  }
  void ReleaseMemoryUnusedSince(int64_t) override {}

 private:
  struct Piece {
    std::string name;
    int64_t bytes;
    uint32_t priority;
    uint32_t use;
  };
  const Piece* Candidate(Budget budget, uint32_t evictionLimit) const {
    if (budget != account_.budget()) return nullptr;
    const Piece* best = nullptr;
    for (const Piece& p : pieces_) {
      if (p.priority >= evictionLimit) continue;
      if (best == nullptr || p.priority < best->priority ||
          (p.priority == best->priority && p.use < best->use))
        best = &p;
    }
    return best;
  }

  BudgetAccount account_;
  std::vector<Piece> pieces_;
};

class BudgetsTest : public ::testing::TestWithParam<Budget> {
 protected:
  void TearDown() override {
    SetImageMemoryBudgetForTesting(0);
    SetSpoolDiskBudgetForTesting(0);
  }
  // A budget of `bytes` beyond what the rest of the program holds now.
  static void SetRoom(int64_t bytes) {
    const Budget budget = GetParam();
    if (budget == Budget::kMemory)
      SetImageMemoryBudgetForTesting(BudgetInUse(budget) + bytes);
    else
      SetSpoolDiskBudgetForTesting(BudgetInUse(budget) + bytes);
  }
};

TEST_P(BudgetsTest, RoomIsMadeLeastRecentlyUsedFirstAcrossHoldersThenTheBytesCount) {
  const Budget budget = GetParam();
  Holder a(budget), b(budget);
  const Budget other = budget == Budget::kMemory ? Budget::kDisk : Budget::kMemory;
  Holder elsewhere(other);
  SetRoom(1000);
  a.Hold("1", 300);
  b.Hold("2", 300);
  a.Hold("3", 300);
  elsewhere.Hold("x", 300);
  a.Use("1");  // now "2" is the least recently used

  const int64_t before = BudgetInUse(budget);
  BudgetAccount account(budget);
  ASSERT_TRUE(account.Take(100));
  EXPECT_EQ(b.Names(), "2") << "there was room";
  ASSERT_TRUE(account.Take(200));
  EXPECT_EQ(b.Names(), "");
  EXPECT_EQ(a.Names(), "13");
  EXPECT_EQ(elsewhere.Names(), "x") << "the other budget gives nothing";
  EXPECT_EQ(account.bytes(), 300);
  EXPECT_EQ(BudgetInUse(budget), before - 300 + 300);

  // What cannot fit even with every holder emptied is refused, and counts nothing; the room it
  // made stays made.
  EXPECT_FALSE(account.Take(5000));
  EXPECT_EQ(account.bytes(), 300);
  EXPECT_EQ(a.Names(), "");
  EXPECT_EQ(BudgetInUse(budget), before - 900 + 300);

  account.GiveBack(100);
  EXPECT_EQ(BudgetInUse(budget), before - 900 + 200);
  {
    BudgetAccount brief(budget);
    brief.TakeAnyway(2000);  // beyond the budget: counted all the same
    EXPECT_EQ(BudgetInUse(budget), before - 900 + 2200);
  }
  EXPECT_EQ(BudgetInUse(budget), before - 900 + 200) << "an account gives back when it ends";
}

TEST_P(BudgetsTest, TheLimitProtectsHigherPrioritiesAndTheLowestGoesFirst) {
  const Budget budget = GetParam();
  Holder a(budget), b(budget);
  SetRoom(1000);
  a.Hold("kept", 400, 2);
  b.Hold("old", 300, 1);
  a.Hold("new", 300, 0);  // used last, but of the lowest priority

  EXPECT_TRUE(CouldMakeRoom(budget, 300, 1));
  EXPECT_FALSE(CouldMakeRoom(budget, 301, 1));
  EXPECT_TRUE(CouldMakeRoom(budget, 600, 2));
  EXPECT_FALSE(CouldMakeRoom(budget, 601, 2));
  EXPECT_EQ(a.Names() + b.Names(), "keptnewold") << "asking gives nothing back";

  BudgetAccount account(budget);
  EXPECT_FALSE(account.Take(700, 2));
  EXPECT_EQ(account.bytes(), 0);
  EXPECT_EQ(a.Names() + b.Names(), "kept");
  EXPECT_TRUE(account.Take(700, kAnyPriority));
  EXPECT_EQ(a.Names() + b.Names(), "");
}

// Work on another thread never reaches into the holders, which belong to the thread that uses
// them: its bytes count where they fit.
TEST_P(BudgetsTest, AnotherThreadCountsOnlyWhatFitsAndGivesNothingBack) {
  const Budget budget = GetParam();
  Holder a(budget);
  SetRoom(1000);
  a.Hold("1", 800);
  BudgetAccount account(budget);
  bool small = false, large = true;
  std::thread([&] {
    small = account.Take(200);
    large = account.Take(1);
  }).join();
  EXPECT_TRUE(small);
  EXPECT_FALSE(large);
  EXPECT_EQ(a.Names(), "1");
  EXPECT_EQ(account.bytes(), 200);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, BudgetsTest,
                         ::testing::Values(Budget::kMemory, Budget::kDisk),
                         [](const ::testing::TestParamInfo<Budget>& info) {
                           return std::string(info.param == Budget::kMemory ? "Memory" : "Disk");
                         });

}  // namespace
