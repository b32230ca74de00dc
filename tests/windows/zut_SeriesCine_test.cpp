// Walking a series cine from sequence to sequence.

#include "windows/zut_SeriesCine.h"

#include <gtest/gtest.h>

namespace {

// An unmasked entry with all its frames cached, so that the frame count alone decides whether it
// can be played.
SeriesCineEntry Frames(int32_t n) { return SeriesCineEntry{n, false, true}; }

TEST(SeriesCine, SkipsOneFrameSequencesAndStopsAtTheEndWithoutLoop) {
  const std::vector<SeriesCineEntry> s = {Frames(10), Frames(1), Frames(8), Frames(1)};
  // Entry 1 has a single frame and is passed over, so the step from 0 lands on 2.
  SeriesCineStep step = FindNextSeriesCineSequence(s, 0, kSeriesForward, kLoopNone);
  EXPECT_TRUE(step.found);
  EXPECT_EQ(step.index, 2);
  EXPECT_EQ(step.direction, kSeriesForward);
  // Only the one-frame entry 3 lies beyond 2, so without a loop the walk ends here.
  EXPECT_FALSE(FindNextSeriesCineSequence(s, 2, kSeriesForward, kLoopNone).found);
  // Repeat goes past entry 3, wraps to the start and finds entry 0.
  step = FindNextSeriesCineSequence(s, 2, kSeriesForward, kLoopRepeat);
  EXPECT_EQ(step.index, 0);
}

TEST(SeriesCine, SweepAlternatesBetweenTwoPlayableSequences) {
  const std::vector<SeriesCineEntry> s = {Frames(1), Frames(5), Frames(1), Frames(7), Frames(1)};
  int32_t at = 1;
  int32_t direction = kSeriesForward;
  // Each row is the index and direction after one step. At either end the sweep first returns the
  // same sequence with the direction reversed, and moves on with the next step. Four steps make a
  // full round, and the fifth shows that it starts over.
  const int32_t expected[][2] = {{3, kSeriesForward},
                                 {3, kSeriesBackward},
                                 {1, kSeriesBackward},
                                 {1, kSeriesForward},
                                 {3, kSeriesForward}};
  for (const auto& e : expected) {
    const SeriesCineStep step = FindNextSeriesCineSequence(s, at, direction, kLoopSweep);
    ASSERT_TRUE(step.found);
    EXPECT_EQ(step.index, e[0]);
    EXPECT_EQ(step.direction, e[1]);
    // Both index and direction must be carried into the next call, since a turn changes only the
    // direction.
    at = step.index;
    direction = step.direction;
  }
}

TEST(SeriesCine, ASinglePlayableSequenceIsReplayed) {
  const std::vector<SeriesCineEntry> s = {Frames(1), Frames(9), Frames(0)};
  // The search wraps all the way round and comes back to the sequence it started from.
  SeriesCineStep step = FindNextSeriesCineSequence(s, 1, kSeriesForward, kLoopRepeat);
  EXPECT_TRUE(step.found);
  EXPECT_EQ(step.index, 1);
  EXPECT_EQ(step.direction, kSeriesForward);
  // Sweep also stays on entry 1, but turns the direction as it does at an end.
  step = FindNextSeriesCineSequence(s, 1, kSeriesForward, kLoopSweep);
  EXPECT_EQ(step.index, 1);
  EXPECT_EQ(step.direction, kSeriesBackward);
  EXPECT_FALSE(FindNextSeriesCineSequence(s, 1, kSeriesForward, kLoopNone).found);
}

TEST(SeriesCine, MaskedSequencesWaitForTheirFrames) {
  // Entry 1 has six frames but is masked and not fully cached, so it is skipped until the flag is
  // set below.
  std::vector<SeriesCineEntry> s = {Frames(4), SeriesCineEntry{6, true, false}, Frames(3)};
  EXPECT_EQ(FindNextSeriesCineSequence(s, 0, kSeriesForward, kLoopNone).index, 2);
  s[1].allFramesCached = true;
  EXPECT_EQ(FindNextSeriesCineSequence(s, 0, kSeriesForward, kLoopNone).index, 1);
  // A series with nothing playable ends the walk, also when sweeping.
  const std::vector<SeriesCineEntry> none = {Frames(1), Frames(1)};
  EXPECT_FALSE(FindNextSeriesCineSequence(none, 0, kSeriesForward, kLoopSweep).found);
  // A start index beyond the two entries also yields no step.
  EXPECT_FALSE(FindNextSeriesCineSequence(none, 5, kSeriesForward, kLoopSweep).found);
}

}  // namespace
