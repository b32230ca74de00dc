/*
 * Drives a zut_CinePlayer against a fake sequence, a fake host and a one-pixel movie, and checks
 * which frames it shows, when it ends and what it tells the host. Tests built on Rig move a manual
 * clock 1 ms before each Idle call, so their timing repeats exactly; the last two run in real time
 * on zut_CineTimer. A test sets up the fakes, starts a run with RunCine or PlayCine, gives the
 * player turns, then reads the frames the sequence recorded, the messages the host recorded and
 * the player's State.
 */
#include "documents/zut_CinePlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "documents/zut_CineTimer.h"
#include "media/Fixed.h"
#include "media/GWorld.h"
#include "media/ImageCompression.h"
#include "media/ImageDescription.h"
#include "media/Memory.h"
#include "media/Movies.h"
#include "tests/support/event_loop.h"

namespace {

using media::OSErr;

// A sequence of `count` frames of equal duration whose playback rate the test sets.
class FakeSequence : public zut_CineSequence {
 public:
  // The rate starts where the movie plays at normal speed: frames of 50 ms give 1000 / 50 = 20
  // frames per second.
  FakeSequence(int32_t count, float frameMs) : count_(count), frameMs_(frameMs) {
    rate_ = 1000.0f / frameMs;
  }
  int32_t GetFrameCount() override { return count_; }
  float GetTimeOfFrame(int32_t i) override {
    // Frames count from 1, so frame 5 of 50 ms starts at 200. A number outside 1..count_ gives 0,
    // the same as frame 1.
    return i < 1 || i > count_ ? 0 : static_cast<float>(i - 1) * frameMs_;
  }
  int32_t GetFrameAtTime(float t) override {
    // Written as a negation so that NaN also gives 0, along with zero and negative times. Time 0
    // therefore answers 0 and not frame 1.
    if (!(t > 0)) return 0;
    // With 50 ms frames, 249 falls in frame 5 and 250 in frame 6. The end of the movie, 1000,
    // would give 21 and is held to 20 by the min below.
    const int32_t i = static_cast<int32_t>(t / frameMs_) + 1;
    return std::min(i, count_);
  }
  float GetPlaybackRate() override { return rate_; }
  // Speed is the wanted rate over the rate the frames were made for, as a Fixed: 22 frames per
  // second with 50 ms frames is 22 * 50 / 1000 = 1.1.
  int32_t GetPlaybackSpeed() override { return media::X2Fix(rate_ * frameMs_ / 1000.0); }
  void SetPlaybackRate(float fps) override { rate_ = fps; }
  // Counts frames that carry at least one of the asked bits. While flags is empty, as in tests
  // that do not fill it, the answer is 0 and no frame holds a run back.
  int32_t CountFramesWithFlags(int32_t bits) override {
    return static_cast<int32_t>(
        std::count_if(flags.begin(), flags.end(), [bits](int32_t f) { return (f & bits) != 0; }));
  }
  int32_t GetCurrentFrame() override { return current; }
  void SetCurrentFrame(int32_t i) override {
    current = i;
    shown.push_back(i);
  }

  // Public so that a test can set a fractional rate before the run and read back what the player
  // made of it through SetPlaybackRate.
  float rate_;
  int32_t current = 1;
  std::vector<int32_t> flags;
  // One entry for each SetCurrentFrame call, in order and with repeats kept, so a frame set twice
  // or skipped breaks the comparisons with expected lists.
  std::vector<int32_t> shown;

 private:
  int32_t count_;
  float frameMs_;
};

// A movie (time scale 1000) of `count` one-pixel samples of `frameMs` each.
media::MovieOwner MakeMovie(int32_t count, int32_t frameMs) {
  // The checks here are EXPECT and not ASSERT because ASSERT returns without a value, which a
  // function that returns a movie cannot do.
  media::Movie m = nullptr;
  EXPECT_EQ(media::NewMovie(0, &m), media::noErr);
  media::MovieOwner movie(m);
  // A scale of 1000 units per second makes movie times milliseconds, so the tests compare them
  // directly with frame durations.
  EXPECT_EQ(media::SetMovieTimeScale(m, 1000), media::noErr);
  media::Track track = nullptr;
  media::Media media = nullptr;
  EXPECT_EQ(media::NewMovieTrack(m, media::IntToFixed(1), media::IntToFixed(1), 0, &track),
            media::noErr);
  EXPECT_EQ(media::NewTrackMedia(track, media::VideoMediaType, 1000, nullptr, 0, &media),
            media::noErr);
  media::GWorldPtr world = nullptr;
  const media::Rect one{0, 0, 1, 1};
  EXPECT_EQ(media::NewGWorld(&world, 32, &one, nullptr, nullptr, 0), media::noErr);
  media::ImageDescriptionHandle desc = nullptr;
  EXPECT_EQ(media::MakeImageDescriptionForPixMap(media::GetGWorldPixMap(world), &desc),
            media::noErr);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t pixel[4] = {0xFF, 1, 2, 3};
    media::Handle h = nullptr;
    EXPECT_EQ(media::PtrToHand(pixel, &h, 4), media::noErr);
    EXPECT_EQ(media::AddMediaSample(media, h, 0, 4, frameMs, desc, 1, 0, nullptr), media::noErr);
    // AddMediaSample has stored the sample's bytes in the media, so the handle made for this pass
    // is released here, once per sample.
    media::DisposeHandle(h);
  }
  // The samples belong to the media alone until this call places them in the track; without it the
  // movie would have no duration. Twenty samples of 50 give a movie of 1000.
  EXPECT_EQ(media::InsertMediaIntoTrack(track, 0, 0, media::GetMediaDuration(media),
                                        media::IntToFixed(1)),
            media::noErr);
  media::DisposeImageDescription(desc);
  media::DisposeGWorld(world);
  return movie;
}

// Answers the player's questions from public fields that a test sets beforehand and records what
// the player reports back. It holds plain pointers to the sequence and movie, which must outlive
// it.
class FakeHost : public zut_CineHost {
 public:
  FakeHost(FakeSequence* sequence, media::Movie movie) : sequence_(sequence), movie_(movie) {}
  bool IsReadyForCine() override { return ready; }
  zut_CineSequence* GetCineSequence() override { return sequence_; }
  int32_t GetCurrentItem() override { return currentItem; }
  int32_t GetItemCount() override { return 1; }
  bool AreAllFramesCached() override { return allCached; }
  bool CanDrawMovieDirect(int32_t) override { return false; }
  int16_t GetCineReadinessMode() override { return readinessMode; }
  OSErr GetCineMovie(int32_t drawMode, bool, media::Movie* movie) override {
    // Kept so that a test can see which source of frames the player chose from AreAllFramesCached.
    movieDrawMode = drawMode;
    *movie = movie_;
    return media::noErr;
  }
  OSErr PrepareMovieWorld(media::Movie, int32_t, bool) override {
    ++worldsPrepared;
    return media::noErr;
  }
  void RestoreMovieWorld(media::Movie) override { ++worldsRestored; }
  OSErr ShowDrawnFrame(int32_t) override { return media::noErr; }
  bool IsUpKeyHeld() override { return up; }
  bool IsDownKeyHeld() override { return down; }
  void BroadcastCine(GridNotice message) override { messages.push_back(message); }
  void SetScrollingEnabled(bool enabled) override { scrolling = enabled; }
  void FinishCine(int32_t frame, int32_t item) override {
    finishedFrame = frame;
    finishedItem = item;
  }

  // Lets a test check that a message came exactly once or not at all, whatever other messages came
  // between.
  int Count(GridNotice message) const {
    return static_cast<int>(std::count(messages.begin(), messages.end(), message));
  }

  bool ready = true;
  bool allCached = false;
  bool up = false;
  bool down = false;
  bool scrolling = true;
  int16_t readinessMode = 1;
  int32_t currentItem = 1;
  int32_t movieDrawMode = 0;
  int worldsPrepared = 0;
  int worldsRestored = 0;
  // -1 is no valid frame or item, so it shows that FinishCine has not been called yet.
  int32_t finishedFrame = -1;
  int32_t finishedItem = -1;
  std::vector<GridNotice> messages;

 private:
  FakeSequence* sequence_;
  media::Movie movie_;
};

// Twenty frames of 50 ms (20 frames per second), one movie, one manual clock.
struct Rig {
  explicit Rig(int32_t count = 20, int32_t frameMs = 50)
      : sequence(count, static_cast<float>(frameMs)),
        movie(MakeMovie(count, frameMs)),
        host(&sequence, movie.get()),
        player(&host, &clock) {}
  // Idle turns 1 ms apart until `ms` have passed or `stop` holds.
  template <typename Stop>
  void RunFor(int32_t ms, Stop stop) {
    // The stop condition is tested before each turn, so the run halts right after the Idle that
    // made it true, with no further frame shown. The limit in ms ends the loop when the condition
    // never comes, so callers check the outcome afterwards.
    for (int32_t i = 0; i < ms && !stop(); ++i) {
      clock.AdvanceMilliseconds(1);
      player.Idle();
    }
  }
  void RunFor(int32_t ms) {
    RunFor(ms, [] { return false; });
  }

  // The order of these members matters: they are built from top to bottom, and the host takes
  // pointers to the sequence and movie, the player to the host and clock. Destruction runs the
  // other way, so the player goes before what it points to.
  media::ManualMovieClock clock;
  FakeSequence sequence;
  media::MovieOwner movie;
  FakeHost host;
  zut_CinePlayer player;
};

// No Idle is called here, so the values are those RunCine itself sets up. Forward from frame 5 the
// movie starts at 4 * 50 = 200, leaving 16 frames and 800 ms. Backward from frame 5 it starts at
// the frame's last millisecond, 5 * 50 - 1 = 249, with 5 frames to go. Backward from the last
// frame it starts at the movie's end, 1000, and the first pass counts as 0.
TEST(CinePlayerTest, StartPositionAndFirstPass) {
  struct Case {
    int32_t start;
    bool forward;
    media::TimeValue movieTime;
    int32_t firstPassFrames;
    int32_t firstPassTime;
  };
  // 20 frames of 50 ms: frame n starts at (n - 1) × 50.
  for (const Case& c : {Case{5, true, 200, 16, 800}, Case{1, true, 0, 20, 1000},
                        Case{20, false, 1000, 0, 0}, Case{5, false, 249, 5, 249}}) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " forward " << c.forward);
    Rig rig;
    ASSERT_EQ(rig.player.RunCine(c.start, c.forward, false, false), media::noErr);
    EXPECT_EQ(media::GetMovieTime(rig.movie.get()), c.movieTime);
    EXPECT_EQ(rig.player.State().firstPassFrames, c.firstPassFrames);
    EXPECT_EQ(rig.player.State().firstPassTime, c.firstPassTime);
    EXPECT_EQ(media::GetMovieRate(rig.movie.get()) > 0, c.forward);
    EXPECT_EQ(rig.host.Count(kCineMessageStarted), 1);
    EXPECT_FALSE(rig.host.scrolling);
    EXPECT_FLOAT_EQ(rig.player.GetMeasuredFrameRate(), 0.0f);
  }
}

TEST(CinePlayerTest, OnceModeShowsEveryFrameInOrderAndEndsExactlyOnce) {
  struct Case {
    int32_t start;
    bool forward;
    std::vector<int32_t> expected;
  };
  std::vector<int32_t> fiveToTwenty;
  for (int32_t i = 5; i <= 20; ++i) fiveToTwenty.push_back(i);
  std::vector<int32_t> twentyToOne;
  for (int32_t i = 20; i >= 1; --i) twentyToOne.push_back(i);
  for (const Case& c : {Case{5, true, fiveToTwenty}, Case{20, false, twentyToOne}}) {
    SCOPED_TRACE(c.start);
    Rig rig;
    ASSERT_EQ(rig.player.PlayCine(c.start, c.forward, kCinePlayOnce), media::noErr);
    // The longer case needs 20 * 50 = 1000 ms. The turns go on well past that, so a second end
    // message or an extra frame would be caught.
    rig.RunFor(3000);
    EXPECT_EQ(rig.sequence.shown, c.expected);
    EXPECT_EQ(rig.host.Count(kCineMessageEnded), 1);
    EXPECT_EQ(rig.player.State().framesPlayed, static_cast<int32_t>(c.expected.size()));
    // After the last frame the player no longer serves turns but still counts as running, until
    // StopCine is called.
    EXPECT_FALSE(rig.player.IsServing());
    // The grid never stops itself: the window does, on the end message.
    EXPECT_TRUE(rig.player.IsRunning());
    rig.player.StopCine(true);
    EXPECT_FALSE(rig.player.IsRunning());
    EXPECT_TRUE(rig.host.scrolling);
    // StopCine hands the host the frame the run rested on: 20 for the forward case and 1 for the
    // backward one.
    EXPECT_EQ(rig.host.finishedFrame, c.expected.back());
    EXPECT_EQ(rig.host.worldsRestored, 1);
  }
}

TEST(CinePlayerTest, SweepTurnsAtEachEndAndKeepsPlaying) {
  Rig rig;
  ASSERT_EQ(rig.player.PlayCine(1, true, kCinePlaySweep), media::noErr);
  // Up to frame 20, down to 15 (frames played: 20 on the first pass, then 20 again, 19 .. 15).
  rig.RunFor(5000, [&] { return rig.sequence.shown.size() == 20 + 5; });
  ASSERT_EQ(rig.sequence.shown.back(), 15);
  EXPECT_LT(media::GetMovieRate(rig.movie.get()), 0);
  // One more than the 25 frames shown, because frame 20 is counted again at the turn but is not
  // set on the sequence a second time.
  EXPECT_EQ(rig.player.State().framesPlayed, 26);
  // On down to frame 1 and back up past it.
  rig.RunFor(5000, [&] { return rig.sequence.shown.size() == 20 + 19 + 3; });
  EXPECT_GT(media::GetMovieRate(rig.movie.get()), 0);
  std::vector<int32_t> expected;
  for (int32_t i = 1; i <= 20; ++i) expected.push_back(i);
  for (int32_t i = 19; i >= 1; --i) expected.push_back(i);
  for (int32_t i = 2; i <= 4; ++i) expected.push_back(i);
  ASSERT_EQ(rig.sequence.shown.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rig.sequence.shown[i], expected[i]) << i;
  EXPECT_EQ(rig.host.Count(kCineMessageEnded), 0);
}

TEST(CinePlayerTest, LoopStartsAgainFromTheBeginning) {
  Rig rig;
  ASSERT_EQ(rig.player.PlayCine(18, true, kCinePlayLoop), media::noErr);
  rig.RunFor(5000, [&] { return rig.sequence.shown.size() >= 6; });
  // The second pass begins at frame 1 and not at 18, where the run was started.
  EXPECT_EQ(rig.sequence.shown, (std::vector<int32_t>{18, 19, 20, 1, 2, 3}));
  EXPECT_EQ(rig.host.Count(kCineMessageEnded), 0);
}

TEST(CinePlayerTest, MeasuredRateIsTheRateShown) {
  Rig rig;
  ASSERT_EQ(rig.player.PlayCine(1, true, kCinePlayLoop), media::noErr);
  // The first frame counts at once: 201 frames in 10 s.
  rig.RunFor(10000);
  // The count includes the frame shown at time 0, so 10 s at 20 frames per second gives 201 / 10 =
  // 20.1. The rate is already whole, so the rate check has nothing to change.
  EXPECT_NEAR(rig.player.GetMeasuredFrameRate(), 20.1f, 0.01f);
  EXPECT_EQ(rig.host.Count(kCineMessageRateChanged), 0);
}

// 14.6 is rounded to 15 within 300 ms, while 14.4 is left as it is and not taken down to 14. The
// held keys move the rate up to 120 or down to 1; a rate already at its limit stays there without
// a message.
TEST(CinePlayerTest, RateCheckRoundsAndFollowsTheArrowKeys) {
  struct Case {
    float rate;
    bool up;
    bool down;
    int32_t holdMs;
    float expected;
    bool changed;
  };
  for (const Case& c :
       {Case{14.6f, false, false, 300, 15, true}, Case{14.4f, false, false, 1000, 14.4f, false},
        Case{118, true, false, 3000, 120, true}, Case{120, true, false, 2000, 120, false},
        Case{3, false, true, 3000, 1, true}, Case{1, false, true, 2000, 1, false}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " up " << c.up << " down " << c.down);
    Rig rig;
    rig.sequence.rate_ = c.rate;
    rig.host.up = c.up;
    rig.host.down = c.down;
    ASSERT_EQ(rig.player.PlayCine(1, true, kCinePlayLoop), media::noErr);
    // The rate is sampled after each turn, which RunFor does not do, so a step past 1 or 120 that
    // was corrected later would still be noticed.
    float highest = 0, lowest = 1000;
    for (int32_t i = 0; i < c.holdMs; ++i) {
      rig.clock.AdvanceMilliseconds(1);
      rig.player.Idle();
      highest = std::max(highest, rig.sequence.rate_);
      lowest = std::min(lowest, rig.sequence.rate_);
    }
    EXPECT_FLOAT_EQ(rig.sequence.rate_, c.expected);
    EXPECT_FLOAT_EQ(rig.player.State().rateInForce, c.changed ? c.expected : c.rate);
    EXPECT_EQ(rig.host.Count(kCineMessageRateChanged) > 0, c.changed);
    EXPECT_LE(highest, 120.0f);
    EXPECT_GE(lowest, 1.0f);
    // The movie plays at the new rate: speed = rate / 20 frames per second.
    EXPECT_NEAR(media::Fix2X(media::GetMovieRate(rig.movie.get())), c.expected / 20.0, 1e-3);
  }
}

TEST(CinePlayerTest, FirstRateCheckAfterAQuarterSecondRestartsTheMeasurement) {
  Rig rig;
  rig.sequence.rate_ = 14.6f;
  ASSERT_EQ(rig.player.PlayCine(1, true, kCinePlayLoop), media::noErr);
  rig.RunFor(1000, [&] { return rig.host.Count(kCineMessageRateChanged) > 0; });
  ASSERT_EQ(rig.host.Count(kCineMessageRateChanged), 1);
  EXPECT_GT(rig.player.State().elapsed, 250u);
  // The 100 ms of room is more than one frame takes at 14.6 frames per second, about 68 ms.
  EXPECT_LT(rig.player.State().elapsed, 250u + 100u);
  // The change of rate starts the measurement afresh, so frames shown at 14.6 do not weigh on the
  // figure for 15. It reads 0 until new frames have been measured.
  EXPECT_FLOAT_EQ(rig.player.GetMeasuredFrameRate(), 0.0f);
  rig.RunFor(2000);
  EXPECT_NEAR(rig.player.GetMeasuredFrameRate(), 15.0f, 0.3f);
  EXPECT_EQ(rig.host.Count(kCineMessageRateChanged), 1);
}

TEST(CinePlayerTest, SweepKeepsARateChangedWithTheKeys) {
  Rig rig;
  rig.host.up = true;
  ASSERT_EQ(rig.player.PlayCine(1, true, kCinePlaySweep), media::noErr);
  rig.RunFor(600);  // two rate checks: 22 frames per second
  rig.host.up = false;
  EXPECT_FLOAT_EQ(rig.sequence.rate_, 22.0f);
  // At no more than 1.1 times normal speed, 600 ms cover at most 660 of the movie's 1000, so the
  // turn at frame 20 falls in this stretch, after the key is released.
  rig.RunFor(1500, [&] { return media::GetMovieRate(rig.movie.get()) < 0; });
  ASSERT_LT(media::GetMovieRate(rig.movie.get()), 0);
  // The turn must reverse the changed speed, 22 / 20 = 1.1, and not fall back to the speed the run
  // started with.
  EXPECT_NEAR(media::Fix2X(media::GetMovieRate(rig.movie.get())), -22.0 / 20.0, 1e-3);
}

// Readiness mode 0 refuses a frame with bit 32, which mode 1 accepts; bit 1 is refused in mode 1
// too. CanRunCine and RunCine must agree, and a refused run sends no start message.
TEST(CinePlayerTest, FlaggedFramesAndModes) {
  struct Case {
    int32_t flag;
    int16_t readiness;
    OSErr run;
  };
  for (const Case& c : {Case{0, 0, media::noErr}, Case{32, 1, media::noErr},
                        Case{32, 0, kCineFlaggedFramesErr}, Case{1, 1, kCineFlaggedFramesErr}}) {
    SCOPED_TRACE(testing::Message() << "flag " << c.flag << " RLXC " << c.readiness);
    Rig rig;
    rig.sequence.flags.assign(20, 0);
    rig.sequence.flags[7] = c.flag;
    rig.host.readinessMode = c.readiness;
    EXPECT_EQ(rig.player.CanRunCine(), c.run == media::noErr);
    EXPECT_EQ(rig.player.RunCine(1, true, true, false), c.run);
    EXPECT_EQ(rig.player.IsServing(), c.run == media::noErr);
    EXPECT_EQ(rig.host.Count(kCineMessageStarted), c.run == media::noErr ? 1 : 0);
  }

  Rig bad;
  EXPECT_EQ(bad.player.PlayCine(1, true, 4), media::paramErr);
  EXPECT_FALSE(bad.player.IsRunning());
  // Frames run from 1 to 20, so these are the nearest numbers outside on either side.
  for (int32_t start : {0, 21})
    EXPECT_EQ(bad.player.RunCine(start, true, false, false), media::paramErr);
  EXPECT_FALSE(bad.player.IsRunning());

  Rig notReady;
  notReady.host.ready = false;
  // A host that is not ready is no error: the call returns noErr and starts nothing, so a caller
  // has to ask IsRunning to know whether a run began.
  EXPECT_EQ(notReady.player.PlayCine(1, true, kCinePlayLoop), media::noErr);
  EXPECT_FALSE(notReady.player.IsRunning());
  EXPECT_TRUE(notReady.host.messages.empty());
}

TEST(CinePlayerTest, DrawModeFollowsTheFrameCache) {
  for (bool cached : {false, true}) {
    Rig rig;
    rig.host.allCached = cached;
    ASSERT_EQ(rig.player.PlayCine(1, true, kCinePlayOnce), media::noErr);
    // The choice between cache and files is seen in the draw mode the player passes to
    // GetCineMovie.
    EXPECT_EQ(rig.host.movieDrawMode, cached ? kCineDrawFromCache : kCineDrawFromFiles);
  }
}

// Served from the precise timer on the system clock: frames in order to the last, one end, and
// the timer stops itself.
TEST(CinePlayerTest, PreciseTimerServesARunToItsEnd) {
  FakeSequence sequence(10, 10);
  media::MovieOwner movie = MakeMovie(10, 10);
  FakeHost host(&sequence, movie.get());
  zut_CinePlayer player(&host);
  // Declared last and so destroyed first, before the player it points to.
  zut_CineTimer timer(&player);
  ASSERT_EQ(player.PlayCine(1, true, kCinePlayOnce), media::noErr);
  timer.Start();
  // The run takes about 10 * 10 = 100 ms; the 20 seconds are just a limit that keeps a timer that
  // never stops from hanging the test.
  EXPECT_TRUE(testdata::PumpUntil([&] { return !timer.IsActive(); }, std::chrono::seconds(20)));
  // A loaded machine may hold a turn back past a frame; order and the last frame still hold.
  ASSERT_FALSE(sequence.shown.empty());
  EXPECT_TRUE(std::is_sorted(sequence.shown.begin(), sequence.shown.end()));
  EXPECT_EQ(sequence.shown.back(), 10);
  EXPECT_EQ(host.Count(kCineMessageEnded), 1);
}

// A turn held back past the end of the run (a busy machine) still shows the last frame.
TEST(CinePlayerTest, ARunWhoseTurnsComeLateStillEndsOnItsLastFrame) {
  FakeSequence sequence(10, 10);
  media::MovieOwner movie = MakeMovie(10, 10);
  FakeHost host(&sequence, movie.get());
  zut_CinePlayer player(&host);
  zut_CineTimer timer(&player);
  ASSERT_EQ(player.PlayCine(1, true, kCinePlayOnce), media::noErr);
  timer.Start();
  // The run lasts 100 ms, so the clock is far past its end when the event loop is pumped again.
  // Frames in between may be skipped, which is why order and count are not checked here.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the whole run and more
  EXPECT_TRUE(testdata::PumpUntil([&] { return !timer.IsActive(); }, std::chrono::seconds(20)));
  ASSERT_FALSE(sequence.shown.empty());
  EXPECT_EQ(sequence.shown.back(), 10);
  EXPECT_EQ(host.Count(kCineMessageEnded), 1);
}

}  // namespace
