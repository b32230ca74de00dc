// Tool tips: on only while none of the four counters is below zero.

#include "kit/CP_ToolTipManager.h"

#include <gtest/gtest.h>

#include "kit/CP_Pane.h"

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

// The framework's own way of showing a tip: the pane takes it, and it shows while tips are on.
TEST(ToolTipManager, ShowTipGivesThePaneItsTip) {
  CP_ToolTipManager m;
  CP_Pane pane(CP_Frame{0, 0, 20, 20});
  EXPECT_TRUE(m.ShowTip("CT 1 frame #2", CP_Point{0, 0}, &pane));
  EXPECT_EQ(pane.GetToolTip(), "CT 1 frame #2");
  m.AddToCounter(0, -1);
  EXPECT_FALSE(m.ShowTip("CT 1 frame #3", CP_Point{0, 0}, &pane));
  EXPECT_FALSE(m.ShowTip("no pane", CP_Point{0, 0}, nullptr));
}

}  // namespace
