/*
 * Builds cine movies from cached pictures and plays them to show that the right picture appears
 * for each frame and that playing never goes back to the cache. A counting cache supplies frames
 * of a single known grey, a sequence supplies their keys and times, and the player draws the
 * finished movie through a host that reads each shown picture back. Since the grey is a multiple
 * of the frame number, a pixel identifies its frame. Time comes from a manual clock, so a test has
 * to advance it and idle the player in turn.
 */
#include "documents/zut_CachedFramesMovie.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "documents/zut_CinePlayer.h"
#include "documents/zut_PictureCache.h"
#include "imaging/COffscreen.h"
#include "media/GWorld.h"
#include "media/MediaLayer.h"
#include "media/PixMap.h"

namespace {

using media::OSErr;

// 16-bit grey frames whose every pixel is 1000 × the frame key; reads are counted.
class CountingCache : public zut_PictureCache {
 public:
  bool HasFrame(int32_t frameKey, uint32_t ownerKey) override {
    // Owner 7 is the key that Frames hands out for every frame, so a lookup with another owner
    // finds nothing.
    return ownerKey == 7 && frames.count(frameKey) != 0;
  }
  OSErr GetFrame(int32_t frameKey, uint32_t ownerKey, media::GWorldPtr destination) override {
    if (!HasFrame(frameKey, ownerKey)) return media::paramErr;
    // Counted after the check, so a refused request does not show up as a read.
    ++reads;
    media::PixMapHandle pm = media::GetGWorldPixMap(destination);
    // The pixels state is saved before the base address is taken and restored when the function
    // returns.
    media::PixelsStateSaver lock(pm);
    auto* base = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(pm));
    const uint16_t v = frames[frameKey];
    for (int32_t row = 0; row < pm->bounds.bottom; ++row) {
      for (int32_t col = 0; col < pm->bounds.right; ++col) {
        // The high byte goes first, whatever the order of the machine. Frame 2 holds 2000, or
        // 0x07D0, and is written as 07, D0; ShowDrawnFrame puts the bytes together in the same
        // order.
        base[row * media::GetPixRowBytes(pm) + 2 * col] = static_cast<uint8_t>(v >> 8);
        base[row * media::GetPixRowBytes(pm) + 2 * col + 1] = static_cast<uint8_t>(v);
      }
    }
    return media::noErr;
  }
  OSErr StoreFrame(media::GWorldPtr, int32_t, uint32_t, uint32_t, uint32_t) override {
    return media::paramErr;
  }
  bool GetFrameInfo(int32_t, uint32_t, FrameVoiRecord*) override { return false; }
  bool SetFrameInfo(int32_t, uint32_t, const FrameVoiRecord&) override { return false; }

  std::map<int32_t, uint16_t> frames;
  int reads = 0;
};

// One object serves both as the source the movie is built from and as the sequence the player
// steps through, so both work from the same frame times.
class Frames : public zut_CachedFramesSource, public zut_CineSequence {
 public:
  explicit Frames(int32_t count, double frameMs = 40) : count_(count), frameMs_(frameMs) {}
  int32_t GetFrameCount() override { return count_; }
  void GetFrameCacheKey(int32_t index, int32_t* frameNumber, uint32_t* key) override {
    *frameNumber = index;
    *key = 7;
  }
  float GetFrameDuration(int32_t) override { return static_cast<float>(frameMs_); }
  // Frames are numbered from 1, so frame 1 starts at 0 and, at 40 ms each, frame 3 at 80.
  float GetTimeOfFrame(int32_t i) override { return static_cast<float>((i - 1) * frameMs_); }
  int32_t GetFrameAtTime(float t) override {
    // At 40 ms a frame, a time of 39 gives frame 1 and 40 gives frame 2. Times past the end give
    // the last frame, and a time of 0 or less gives 0 rather than a frame.
    return t > 0 ? std::min(static_cast<int32_t>(t / frameMs_) + 1, count_) : 0;
  }
  float GetPlaybackRate() override { return static_cast<float>(1000 / frameMs_); }
  int32_t GetPlaybackSpeed() override { return media::IntToFixed(1); }
  void SetPlaybackRate(float) override {}
  int32_t CountFramesWithFlags(int32_t) override { return 0; }
  int32_t GetCurrentFrame() override { return current; }
  void SetCurrentFrame(int32_t i) override {
    current = i;
    // Keeps every frame made current, in order, so that a skipped or repeated step shows.
    made.push_back(i);
  }
  int32_t current = 1;
  std::vector<int32_t> made;

 private:
  int32_t count_;
  double frameMs_;
};

// Draws the movie into a 16-bit grey world and notes the first pixel of each frame shown.
class CacheHost : public zut_CineHost {
 public:
  CacheHost(Frames* frames, media::Movie movie, media::GWorldPtr target)
      : frames_(frames), movie_(movie), target_(target) {}
  bool IsReadyForCine() override { return true; }
  zut_CineSequence* GetCineSequence() override { return frames_; }
  int32_t GetCurrentItem() override { return 1; }
  int32_t GetItemCount() override { return 1; }
  bool AreAllFramesCached() override { return true; }
  bool CanDrawMovieDirect(int32_t) override { return false; }
  int16_t GetCineReadinessMode() override { return 1; }
  // The movie is only lent; the MovieOwner in the test keeps it.
  OSErr GetCineMovie(int32_t, bool, media::Movie* movie) override {
    *movie = movie_;
    return media::noErr;
  }
  OSErr PrepareMovieWorld(media::Movie movie, int32_t, bool) override {
    return media::SetMovieGWorld(movie, target_, nullptr);
  }
  // Detaches the movie from the target world. In the tests the target is declared after the movie
  // and so is destroyed before it.
  void RestoreMovieWorld(media::Movie movie) override {
    (void)media::SetMovieGWorld(movie, nullptr, nullptr);
  }
  OSErr ShowDrawnFrame(int32_t) override {
    media::PixMapHandle pm = media::GetGWorldPixMap(target_);
    media::PixelsStateSaver lock(pm);
    const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
    // One pixel is enough, as all pixels of a frame have the same value.
    shown.push_back(static_cast<uint16_t>(base[0] << 8 | base[1]));
    return media::noErr;
  }
  bool IsUpKeyHeld() override { return false; }
  bool IsDownKeyHeld() override { return false; }
  void BroadcastCine(GridNotice) override {}
  void SetScrollingEnabled(bool) override {}
  void FinishCine(int32_t, int32_t) override {}

  std::vector<uint16_t> shown;

 private:
  Frames* frames_;
  media::Movie movie_;
  media::GWorldPtr target_;
};

TEST(CachedFramesMovieTest, PlaysEveryCachedFrameWithoutReadingAgain) {
  ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
  constexpr int32_t kCount = 12;
  CountingCache cache;
  for (int32_t i = 1; i <= kCount; ++i) cache.frames[i] = static_cast<uint16_t>(1000 * i);
  Frames frames(kCount);
  media::MovieOwner movie;
  // The size is given as width 6, height 4, while the bounds further down list the height first.
  ASSERT_EQ(BuildCachedFramesMovie(&cache, &frames, 6, 4, media::k16GrayPixelFormat, &movie),
            media::noErr);
  // Building reads each frame exactly once. The same count is checked again after playing, when it
  // must not have grown.
  EXPECT_EQ(cache.reads, kCount);
  EXPECT_EQ(media::GetMovieDuration(movie.get()), kCount * 40);
  media::Media media = media::GetTrackMedia(media::GetMovieIndTrack(movie.get(), 1));
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(media::GetMediaSampleCount(media), kCount);
  // Nothing in the movie refers to a file.
  EXPECT_EQ(media::GetMediaDataRefCount(media), 0);

  media::GWorldPtr w = nullptr;
  const media::Rect bounds{0, 0, 4, 6};
  ASSERT_EQ(media::QTNewGWorld(&w, media::k16GrayPixelFormat, &bounds, nullptr, nullptr, 0),
            media::noErr);
  // Takes over the world, so a failed assertion further down still releases it.
  OwnedGWorld target(w);
  media::ManualMovieClock clock;
  CacheHost host(&frames, movie.get(), w);
  zut_CinePlayer player(&host, &clock);
  ASSERT_EQ(player.PlayCine(1, true, kCinePlayOnce), media::noErr);
  // The movie lasts 480 ms and each turn advances 1 ms. The limit of 1000 turns ends the test with
  // a failed comparison, instead of a hang, should the player not stop.
  for (int i = 0; i < 1000 && player.IsServing(); ++i) {
    clock.AdvanceMilliseconds(1);
    player.Idle();
  }
  std::vector<uint16_t> expected;
  for (int32_t i = 1; i <= kCount; ++i) expected.push_back(static_cast<uint16_t>(1000 * i));
  EXPECT_EQ(host.shown, expected);
  EXPECT_EQ(cache.reads, kCount);
  player.StopCine(false);
}

// 15 frames per second: frames start on thirds of a millisecond, samples on whole ones. Started
// on frame 50 of 100, the run shows 50 first and then every frame, each as its own sample comes.
TEST(CachedFramesMovieTest, FramesOfFractionalDurationStayInStep) {
  ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
  constexpr int32_t kCount = 100;
  CountingCache cache;
  for (int32_t i = 1; i <= kCount; ++i) cache.frames[i] = static_cast<uint16_t>(100 * i);
  // A frame lasts 66.67 ms, which a whole number of milliseconds cannot hold.
  Frames frames(kCount, 1000.0 / 15);
  media::MovieOwner movie;
  ASSERT_EQ(BuildCachedFramesMovie(&cache, &frames, 2, 2, media::k16GrayPixelFormat, &movie),
            media::noErr);
  // 100 frames of 66.67 ms come to 6666.7, rounded to 6667. Rounding every duration on its own
  // would give 6700 and cutting it off 6600, so the error must not add up from frame to frame.
  EXPECT_EQ(media::GetMovieDuration(movie.get()), 6667);
  media::GWorldPtr w = nullptr;
  const media::Rect bounds{0, 0, 2, 2};
  ASSERT_EQ(media::QTNewGWorld(&w, media::k16GrayPixelFormat, &bounds, nullptr, nullptr, 0),
            media::noErr);
  OwnedGWorld target(w);
  media::ManualMovieClock clock;
  CacheHost host(&frames, movie.get(), w);
  zut_CinePlayer player(&host, &clock);
  ASSERT_EQ(player.PlayCine(50, true, kCinePlayOnce), media::noErr);
  // Frame 50 starts at about 3267 ms, which leaves some 3400 turns to the end, well within the
  // limit.
  for (int i = 0; i < 10000 && player.IsServing(); ++i) {
    clock.AdvanceMilliseconds(1);
    player.Idle();
  }
  std::vector<int32_t> expected;
  std::vector<uint16_t> pixels;
  for (int32_t i = 50; i <= kCount; ++i) {
    expected.push_back(i);
    pixels.push_back(static_cast<uint16_t>(100 * i));
  }
  // The first list holds the frames the sequence was set to and the second the pictures drawn.
  // Both have to match, or the picture on screen would belong to another frame than the current
  // one.
  EXPECT_EQ(frames.made, expected);
  EXPECT_EQ(host.shown, pixels);
  player.StopCine(false);
}

TEST(CachedFramesMovieTest, RefusesWhatItCannotBuild) {
  CountingCache cache;
  Frames frames(3);
  Frames none(0);
  media::MovieOwner movie;
  EXPECT_EQ(BuildCachedFramesMovie(nullptr, &frames, 4, 4, media::k16GrayPixelFormat, &movie),
            media::paramErr);
  EXPECT_EQ(BuildCachedFramesMovie(&cache, &none, 4, 4, media::k16GrayPixelFormat, &movie),
            media::paramErr);
  // A width of 0 is refused in the same way as a missing cache or an empty sequence.
  EXPECT_EQ(BuildCachedFramesMovie(&cache, &frames, 0, 4, media::k16GrayPixelFormat, &movie),
            media::paramErr);
  // Nothing cached: no movie.
  EXPECT_EQ(BuildCachedFramesMovie(&cache, &frames, 4, 4, media::k16GrayPixelFormat, &movie),
            media::paramErr);
  // None of the refused calls leaves a movie behind in the caller's owner.
  EXPECT_EQ(movie, nullptr);
}

}  // namespace
