/*
 * Builds a movie over the frames of DICOM files written by the test and checks its samples, timing
 * and caching, then plays such a movie to its end. GetSequenceMovie makes the movie and keeps it
 * in a cache the caller owns. For playback a FileHost hands the movie to a zut_CinePlayer, points
 * it at an offscreen world and records the messages it gets. The test drives the player through
 * Idle and moves its clock by hand, so the timing does not depend on the machine.
 */
#include "documents/zut_SequenceMovie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dicom_model/dk_Sequence.h"
#include "documents/zut_CinePlayer.h"
#include "documents/zut_SequenceCine.h"
#include "imaging/COffscreen.h"
#include "media/GWorld.h"
#include "media/PixMap.h"
#include "tests/support/dicom_fixtures.h"
#include "viewer_doc_test_support.h"

namespace {

std::string WriteFrames(const testdata::TempDir& dir, const std::string& name, uint32_t frames) {
  testdata::ImageSpec spec;
  spec.rows = 8;
  spec.columns = 6;
  spec.frames = frames;
  spec.modality = "CT";
  const std::string path = dir.file(name);
  EXPECT_EQ("", testdata::WriteDicom(path, spec));
  return path;
}

// Each test constructs a new fixture and with it a new dir_. A fatal failure in SetUp keeps the
// test body from running, so the bodies can rely on the components being there.
class SequenceMovie : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(doctest::SetUpComponents()); }
  testdata::TempDir dir_;
};

TEST_F(SequenceMovie, RefersIntoTheFilesAndIsKeptPerSize) {
  auto sequence = doctest::MakeSequence({WriteFrames(dir_, "a", 3), WriteFrames(dir_, "b", 2)});
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->GetFrameCount(), 5);
  zut_CineMovieCache cache;
  const zut_WindowRecord window = MakeCineWindowRecord(2047.5, 4096.4);
  // Rounded half away from zero, big-endian: 2048 and 4096.
  EXPECT_EQ(std::vector<uint8_t>(window.bytes, window.bytes + 8),
            (std::vector<uint8_t>{0, 0, 0x08, 0, 0, 0, 0x10, 0}));

  media::Movie movie = nullptr;
  ASSERT_EQ(GetSequenceMovie(&movie, sequence.get(), media::IntToFixed(6), media::IntToFixed(8),
                             &window, &cache),
            media::noErr);
  ASSERT_NE(movie, nullptr);
  media::Media media = media::GetTrackMedia(media::GetMovieIndTrack(movie, 1));
  EXPECT_EQ(media::GetMediaSampleCount(media), 5);
  EXPECT_EQ(media::GetMediaDataRefCount(media), 2);  // one reference per file
  // Each sample starts where the sequence says its frame starts.
  for (int32_t frame = 1; frame <= 5; ++frame) {
    media::TimeValue start = 0, duration = 0;
    // Sample numbers count from 1 like the sequence's frames and run on across the files: frame 4
    // is the first frame of "b".
    ASSERT_EQ(media::SampleNumToMediaTime(media, frame, &start, &duration), media::noErr);
    EXPECT_EQ(start, std::lround(sequence->GetTimeOfFrame(frame))) << frame;
  }

  // The same sequence, size and window must give back the very movie kept in the cache, not an
  // equal one.
  media::Movie again = nullptr;
  ASSERT_EQ(GetSequenceMovie(&again, sequence.get(), media::IntToFixed(6), media::IntToFixed(8),
                             &window, &cache),
            media::noErr);
  EXPECT_EQ(again, movie);
  // The cache has a single movie slot, so a request for another size replaces the kept movie along
  // with its recorded width.
  media::Movie larger = nullptr;
  ASSERT_EQ(GetSequenceMovie(&larger, sequence.get(), media::IntToFixed(12), media::IntToFixed(16),
                             &window, &cache),
            media::noErr);
  EXPECT_EQ(cache.movie.get(), larger);
  EXPECT_EQ(cache.width, media::IntToFixed(12));

  dk_Sequence empty;
  EXPECT_EQ(
      GetSequenceMovie(&movie, &empty, media::IntToFixed(6), media::IntToFixed(8), nullptr, &cache),
      media::paramErr);
}

// A host that plays the files' movie into a 32-bit world.
class FileHost : public zut_CineHost {
 public:
  // Takes three bare pointers and frees none of them; what they point to has to outlive the host.
  FileHost(zut_CineSequence* sequence, media::Movie movie, media::GWorldPtr world)
      : sequence_(sequence), movie_(movie), world_(world) {}
  bool IsReadyForCine() override { return true; }
  zut_CineSequence* GetCineSequence() override { return sequence_; }
  int32_t GetCurrentItem() override { return 1; }
  int32_t GetItemCount() override { return 1; }
  bool AreAllFramesCached() override { return false; }
  bool CanDrawMovieDirect(int32_t) override { return false; }
  int16_t GetCineReadinessMode() override { return 1; }
  media::OSErr GetCineMovie(int32_t, bool, media::Movie* movie) override {
    *movie = movie_;
    return media::noErr;
  }
  media::OSErr PrepareMovieWorld(media::Movie movie, int32_t, bool) override {
    return media::SetMovieGWorld(movie, world_, nullptr);
  }
  void RestoreMovieWorld(media::Movie movie) override {
    (void)media::SetMovieGWorld(movie, nullptr, nullptr);
  }
  media::OSErr ShowDrawnFrame(int32_t) override { return media::noErr; }
  bool IsUpKeyHeld() override { return false; }
  bool IsDownKeyHeld() override { return false; }
  void BroadcastCine(GridNotice message) override { messages.push_back(message); }
  void SetScrollingEnabled(bool) override {}
  void FinishCine(int32_t, int32_t) override {}
  std::vector<GridNotice> messages;

 private:
  zut_CineSequence* sequence_;
  media::Movie movie_;
  media::GWorldPtr world_;
};

TEST_F(SequenceMovie, PlaysTheFilesFramesInOrder) {
  auto sequence = doctest::MakeSequence({WriteFrames(dir_, "a", 4)});
  ASSERT_NE(sequence, nullptr);
  zut_CineMovieCache cache;
  media::Movie movie = nullptr;
  ASSERT_EQ(GetSequenceMovie(&movie, sequence.get(), media::IntToFixed(6), media::IntToFixed(8),
                             nullptr, &cache),
            media::noErr);
  media::GWorldPtr w = nullptr;
  const media::Rect bounds{0, 0, 8, 6};
  ASSERT_EQ(media::QTNewGWorld(&w, media::k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0),
            media::noErr);
  // Locals are destroyed in reverse order: player, clock, host and cine go before the world, the
  // cache and the sequence they work on. Keep the declarations in this order.
  OwnedGWorld world(w);
  zut_SequenceCine cine(sequence.get(), nullptr);
  FileHost host(&cine, movie, w);
  media::ManualMovieClock clock;
  zut_CinePlayer player(&host, &clock);
  ASSERT_EQ(player.PlayCine(1, true, kCinePlayOnce), media::noErr);
  std::vector<int32_t> shown;
  // At 1 ms a step the loop ends after 5 simulated seconds at the latest, so a player that does
  // not finish fails the checks below instead of hanging.
  for (int i = 0; i < 5000 && player.IsServing(); ++i) {
    clock.AdvanceMilliseconds(1);
    player.Idle();
    // A frame stays current over many steps; recording it just when it differs from the last entry
    // turns 1, 1, 1, 2, 2 into 1, 2.
    if (shown.empty() || shown.back() != sequence->GetCurrentFrame())
      shown.push_back(sequence->GetCurrentFrame());
  }
  EXPECT_EQ(shown, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(std::count(host.messages.begin(), host.messages.end(), kCineMessageFrameDrawn), 4);
  EXPECT_EQ(std::count(host.messages.begin(), host.messages.end(), kCineMessageEnded), 1);
  player.StopCine(false);
}

}  // namespace
