// Frame durations from the files' timing, total time, frame at a time, playback speed and rate.

#include <gtest/gtest.h>

#include "app/dk_Preferences.h"
#include "media/Fixed.h"
#include "sequence_fixtures.h"
#include "test_image_source.h"

namespace {

using modeltest::FileOf;
using modeltest::MakeSequenceOf;
using testdata::Tag;

constexpr Tag kFrameTime{0x0018, 0x1063};
constexpr Tag kFrameTimeVector{0x0018, 0x1065};
// Milliseconds per frame when a file gives no usable timing: 1000 / 15, so fifteen frames per
// second.
constexpr float kDefault = 66.66667f;

// Preferences whose fixed frame rate is on or off.
class FixedRatePreference : public zut_Prefs {
 public:
  // SetDefaults fills the whole record, so the two fields under test must be written after it; set
  // before, they would be overwritten by the defaults.
  FixedRatePreference(int16_t on, float rate) : zut_Prefs("ostrel-test", "unused-prefs") {
    SetDefaults();
    Record().useFixedFrameRate = on;
    Record().fixedFrameRate = rate;
  }
};

TEST(SequenceTiming, DurationsPerFrameFromTheFilesTiming) {
  modeltest::TestSourceFactory factory;
  const struct {
    const char* name;
    modeltest::ModelFile file;
    std::vector<float> expected;
  } cases[] = {
      // Slices of one series are not timed, whatever their files say.
      {"ct", FileOf("CT", 3, {{kFrameTime, "33.3"}}), {kDefault, kDefault, kDefault}},
      {"xa single frame", FileOf("XA", 1, {{kFrameTime, "33.3"}}), {kDefault}},
      {"xa frame time", FileOf("XA", 3, {{kFrameTime, "33.3"}}), {33.3f, 33.3f, 33.3f}},
      {"xa too short", FileOf("XA", 2, {{kFrameTime, "0.5"}}), {kDefault, kDefault}},
      {"xa no timing", FileOf("XA", 2), {kDefault, kDefault}},
      {"xa vector", FileOf("XA", 3, {{kFrameTimeVector, "40\\50\\0.5"}}), {40, 50, kDefault}},
      // A vector that does not give one entry per frame is not used.
      {"xa short vector",
       FileOf("XA", 3, {{kFrameTimeVector, "40\\50"}}),
       {kDefault, kDefault, kDefault}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::TempDir dir;
    auto s = MakeSequenceOf(dir, {c.file});
    // Asserted rather than expected, because the loop below asks for one duration per expected
    // entry.
    ASSERT_EQ(static_cast<int32_t>(c.expected.size()), s->GetFrameCount());
    // The sum of the durations before the current frame, which is also that frame's start time.
    // For the vector case the starts are 0, 40 and 90, and the total is 40 + 50 + 66.667 =
    // 156.667.
    float total = 0;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_NEAR(c.expected[i], s->GetFrameDuration(static_cast<int32_t>(i + 1)), 1e-3) << i;
      EXPECT_NEAR(total, s->GetTimeOfFrame(static_cast<int32_t>(i + 1)), 1e-3) << i;
      total += c.expected[i];
    }
    EXPECT_NEAR(total, s->GetTotalDuration(), 1e-3);
    // Frames are numbered from 1, so one past the last and frame 0 are both outside and give 0
    // instead of failing.
    EXPECT_EQ(0, s->GetFrameDuration(static_cast<int32_t>(c.expected.size() + 1)));
    EXPECT_EQ(0, s->GetTimeOfFrame(0));
  }
}

TEST(SequenceTiming, AHundredFrameCtLastsFifteenFramesPerSecond) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  // The first file's frame time of 10 must have no effect on CT: 60 + 40 frames at 66.66667 ms
  // each give 6666.667 ms.
  auto s = MakeSequenceOf(dir, {FileOf("CT", 60, {{kFrameTime, "10"}}), FileOf("CT", 40)});
  ASSERT_EQ(100, s->GetFrameCount());
  EXPECT_NEAR(6666.667, s->GetTotalDuration(), 0.01);
}

TEST(SequenceTiming, EachFileOfASequenceIsTimedOnItsOwn) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  // The middle file has no timing and must take the default, not the 20 ms of the file before it.
  // Frames 1 and 2 belong to the first file, 3 and 4 to the second, 5 to the third.
  auto s = MakeSequenceOf(dir, {FileOf("XA", 2, {{kFrameTime, "20"}}), FileOf("XA", 2),
                                FileOf("XA", 1, {{kFrameTime, "40"}})});
  const float expected[] = {20, 20, kDefault, kDefault, 40};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(expected[i], s->GetFrameDuration(i + 1), 1e-3) << i;
}

TEST(SequenceTiming, FrameAtATime) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  // The three frames start at 0, 40 and 90 ms and end at 150. A time on a border belongs to the
  // later frame, so 40 gives frame 2, while 0 itself gives no frame.
  auto s = MakeSequenceOf(dir, {FileOf("XA", 3, {{kFrameTimeVector, "40\\50\\60"}})});
  ASSERT_NEAR(150, s->GetTotalDuration(), 1e-3);
  const struct {
    float time;
    int32_t frame;
  } cases[] = {
      {-1, 0},     {0, 0},   {0.5f, 1},   {39.9f, 1}, {40, 2},
      {89.9f, 2},  {90, 3},  {149.9f, 3}, {150, 3},  // the total: the last frame
      {151.4f, 3},                                   // below 1.01 times the total
      {151.5f, 0}, {153, 0},                         // 1.01 and 1.02 times the total: none
  };
  for (const auto& c : cases) EXPECT_EQ(c.frame, s->GetFrameAtTime(c.time)) << c.time;
}

TEST(SequenceTiming, PlaybackSpeedAndRate) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto s = MakeSequenceOf(dir, {FileOf("XA", 10, {{kFrameTime, "33.3"}})});
  {
    // The fixed rate of 10 is present but switched off, so the rate must come from the file: 1000
    // / 33.3, about 30.03 frames per second.
    const FixedRatePreference prefs(0, 10);
    EXPECT_FALSE(IsFixedFrameRatePreferred(&prefs));
    EXPECT_EQ(media::fixed1, s->GetPlaybackSpeed(&prefs));
    EXPECT_NEAR(1000 / 33.3, s->GetPlaybackRate(&prefs), 0.01);
    s->SetPlaybackRate(15);
    // Speed is a fixed-point factor on the file's own timing, so a wanted rate is divided by the
    // natural one: 15 * 33.3 / 1000 = 0.4995.
    EXPECT_NEAR(15 * 33.3 / 1000, media::Fix2X(s->GetPlaybackSpeed(&prefs)), 1e-4);
    EXPECT_NEAR(15, s->GetPlaybackRate(&prefs), 0.01);
    s->SetPlaybackRate(0);  // ignored
    EXPECT_NEAR(15, s->GetPlaybackRate(&prefs), 0.01);
    // Without preferences the defaults hold: no fixed rate.
    EXPECT_NEAR(15, s->GetPlaybackRate(nullptr), 0.01);
    // Back to the natural rate, hence to a speed of exactly one, which the last check of the next
    // block relies on.
    s->SetPlaybackRate(1000 / 33.3f);
  }
  {
    const FixedRatePreference prefs(1, 10);
    EXPECT_TRUE(IsFixedFrameRatePreferred(&prefs));
    EXPECT_NEAR(10 * 33.3 / 1000, media::Fix2X(s->GetPlaybackSpeed(&prefs)), 1e-4);
    EXPECT_NEAR(0.333, media::Fix2X(s->GetPlaybackSpeed(&prefs)), 0.001);
    EXPECT_EQ(10, s->GetPlaybackRate(&prefs));
    // The sequence's own rate is untouched by the fixed one.
    EXPECT_EQ(media::fixed1, s->GetPlaybackSpeed(nullptr));
  }
  EXPECT_FALSE(IsFixedFrameRatePreferred(nullptr));
}

// Without frames there is no natural rate to scale, so a rate set on an empty sequence leaves the
// speed at one.
TEST(SequenceTiming, ASequenceWithoutFramesHasNoTime) {
  dk_Sequence empty;
  EXPECT_EQ(0, empty.GetTotalDuration());
  EXPECT_EQ(0, empty.GetFrameDuration(1));
  EXPECT_EQ(0, empty.GetFrameAtTime(10));
  EXPECT_EQ(0, empty.GetPlaybackRate(nullptr));
  empty.SetPlaybackRate(20);
  EXPECT_EQ(media::fixed1, empty.GetPlaybackSpeed(nullptr));
}

}  // namespace
