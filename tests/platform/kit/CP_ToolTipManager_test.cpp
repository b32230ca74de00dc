// Tool tips: on only while none of the four counters is below zero.

#include "kit/CP_ToolTipManager.h"

#include <gtest/gtest.h>

namespace {

TEST(ToolTipManager, OnAtStart) {
  CP_ToolTipManager m;
  EXPECT_TRUE(m.AreTipsEnabled());
  for (int c = 0; c < CP_ToolTipManager::kCounterCount; ++c) EXPECT_EQ(m.GetCounter(c), 0);
}

TEST(ToolTipManager, AnyCounterBelowZeroTurnsTipsOff) {
  for (int counter = 0; counter < CP_ToolTipManager::kCounterCount; ++counter) {
    SCOPED_TRACE(counter);
    CP_ToolTipManager m;
    m.AddToCounter(counter, -1);
    EXPECT_FALSE(m.AreTipsEnabled());
    // Nested "off" requests need as many "on" requests.
    m.AddToCounter(counter, -1);
    m.AddToCounter(counter, 1);
    EXPECT_FALSE(m.AreTipsEnabled());
    m.AddToCounter(counter, 1);
    EXPECT_TRUE(m.AreTipsEnabled());
    // Above zero is on, too.
    m.AddToCounter(counter, 3);
    EXPECT_TRUE(m.AreTipsEnabled());
    EXPECT_EQ(m.GetCounter(counter), 3);
  }
}

TEST(ToolTipManager, OneCounterAboveZeroDoesNotMakeUpForAnotherBelow) {
  CP_ToolTipManager m;
  m.AddToCounter(0, 5);
  m.AddToCounter(3, -1);
  EXPECT_FALSE(m.AreTipsEnabled());
  m.AddToCounter(3, 1);
  EXPECT_TRUE(m.AreTipsEnabled());
  m.AddToCounter(1, -2);
  m.AddToCounter(2, -1);
  m.AddToCounter(1, 2);
  EXPECT_FALSE(m.AreTipsEnabled());
  m.AddToCounter(2, 1);
  EXPECT_TRUE(m.AreTipsEnabled());
}

TEST(ToolTipManager, CountersOutsideTheFourAreIgnored) {
  CP_ToolTipManager m;
  for (int bad : {-1, 4, 100}) {
    m.AddToCounter(bad, -1);
    EXPECT_EQ(m.GetCounter(bad), 0);
  }
  EXPECT_TRUE(m.AreTipsEnabled());
}

}  // namespace
