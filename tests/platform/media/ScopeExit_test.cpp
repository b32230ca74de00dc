// The scope-exit runs its function once when the scope ends, however it ends, unless released.

#include "media/ScopeExit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

TEST(ScopeExit, RunsOnceAtTheEndOfItsScopeOnEveryPathOut) {
  std::vector<int> order;
  {
    const auto first = media::MakeScopeExit([&] { order.push_back(1); });
    const auto second = media::MakeScopeExit([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
  }
  // Last made, first run, as the locals they stand for.
  EXPECT_EQ(order, (std::vector<int>{2, 1}));

  int runs = 0;
  EXPECT_THROW(
      {
        const auto undo = media::MakeScopeExit([&] { ++runs; });
        throw std::runtime_error("out");
      },
      std::runtime_error);
  EXPECT_EQ(runs, 1);

  auto early = [&](bool leave) {
    const auto undo = media::MakeScopeExit([&] { ++runs; });
    if (leave) return 1;
    return 2;
  };
  EXPECT_EQ(early(true), 1);
  EXPECT_EQ(early(false), 2);
  EXPECT_EQ(runs, 3);
}

TEST(ScopeExit, AReleasedOneKeepsTheChangeAndAMovedOneRunsOnlyOnce) {
  int runs = 0;
  {
    auto undo = media::MakeScopeExit([&] { ++runs; });
    undo.Release();
  }
  EXPECT_EQ(runs, 0);
  {
    auto undo = media::MakeScopeExit([&] { ++runs; });
    {
      auto moved = std::move(undo);
      EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);
  }
  EXPECT_EQ(runs, 1);
}

}  // namespace
