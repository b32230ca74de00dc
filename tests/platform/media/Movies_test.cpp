// Movies: time mapping of tracks and media, sample references read back from a file, user data,
// and the time base on an injected clock driving the task step and its drawing procedure.

#include "media/Movies.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/DataRef.h"
#include "media/Files.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "media/PixMap.h"
#include "media_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace media {
namespace {

using test_support::Desc;
using test_support::MakeWorld;
using test_support::World;

// A 1×1 32-bit image description of raw pixels.
Desc OnePixelDescription() {
  World w = MakeWorld(32, 1, 1);
  ImageDescriptionHandle d = nullptr;
  EXPECT_EQ(MakeImageDescriptionForPixMap(GetGWorldPixMap(w.get()), &d), noErr);
  return Desc(d);
}

// A movie of one video track whose media (time scale `scale`) holds one in-memory 1×1 sample
// per duration, sample i of grey value 10 × (i + 1).
struct TestMovie {
  MovieOwner movie;
  Track track = nullptr;
  Media media = nullptr;
  Desc desc = OnePixelDescription();

  TestMovie(const std::vector<TimeValue>& durations, TimeScale scale) {
    Movie m = nullptr;
    EXPECT_EQ(NewMovie(0, &m), noErr);
    movie.reset(m);
    EXPECT_EQ(NewMovieTrack(m, IntToFixed(1), IntToFixed(1), 0, &track), noErr);
    EXPECT_EQ(NewTrackMedia(track, VideoMediaType, scale, nullptr, 0, &media), noErr);
    for (size_t i = 0; i < durations.size(); ++i) {
      const uint8_t v = static_cast<uint8_t>(10 * (i + 1));
      const uint8_t pixel[4] = {0xFF, v, v, v};
      Handle h = nullptr;
      EXPECT_EQ(PtrToHand(pixel, &h, 4), noErr);
      EXPECT_EQ(AddMediaSample(media, h, 0, 4, durations[i], desc.get(), 1, 0, nullptr), noErr);
      DisposeHandle(h);
    }
    EXPECT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), IntToFixed(1)), noErr);
  }
  Movie get() const { return movie.get(); }
};

TEST(MoviesTest, TrackPlacesMediaInMovieTime) {
  // Media of 6000 units a second: 240 + 240 + 480 units = 160 ms = 96 movie units of 1/600 s.
  TestMovie t({240, 240, 480}, 6000);
  EXPECT_EQ(GetMediaDuration(t.media), 960);
  EXPECT_EQ(GetTrackDuration(t.track), 96);
  EXPECT_EQ(GetMovieDuration(t.get()), 96);

  struct Case {
    TimeValue mediaTime;
    int32_t sample;
    TimeValue sampleTime;
  };
  for (const Case& c :
       {Case{0, 1, 0}, Case{239, 1, 0}, Case{240, 2, 240}, Case{480, 3, 480}, Case{959, 3, 480}}) {
    int32_t n = 0;
    TimeValue start = -1;
    ASSERT_EQ(MediaTimeToSampleNum(t.media, c.mediaTime, &n, &start, nullptr), noErr);
    EXPECT_EQ(n, c.sample) << c.mediaTime;
    EXPECT_EQ(start, c.sampleTime) << c.mediaTime;
  }
  EXPECT_EQ(MediaTimeToSampleNum(t.media, 960, nullptr, nullptr, nullptr), invalidTime);

  TimeValue at = 0, duration = 0;
  ASSERT_EQ(SampleNumToMediaTime(t.media, 3, &at, &duration), noErr);
  EXPECT_EQ(at, 480);
  EXPECT_EQ(duration, 480);
  EXPECT_EQ(SampleNumToMediaTime(t.media, 4, &at, &duration), paramErr);

  // Movie time 48 (80 ms) is media time 480.
  EXPECT_EQ(TrackTimeToMediaTime(48, t.track), 480);
  EXPECT_EQ(TrackTimeToMediaTime(96, t.track), -1);

  // Equal descriptions are shared.
  EXPECT_EQ(GetMediaSampleDescriptionCount(t.media), 1);

  // A second insertion at time 0 at double rate moves the first one back by half its length.
  ASSERT_EQ(InsertMediaIntoTrack(t.track, 0, 0, 960, IntToFixed(2)), noErr);
  EXPECT_EQ(GetTrackDuration(t.track), 96 + 48);
  EXPECT_EQ(TrackTimeToMediaTime(24, t.track), 480);
  EXPECT_EQ(TrackTimeToMediaTime(48, t.track), 0);
  // Media time beyond the media is refused.
  EXPECT_EQ(InsertMediaIntoTrack(t.track, -1, 480, 481, IntToFixed(1)), invalidDuration);
}

TEST(MoviesTest, TimesThatDoNotFitAreRefused) {
  TestMovie t({INT64_MAX / 1000}, 1000);
  EXPECT_EQ(GetTrackDuration(t.track), INT64_MAX / 1000 * 600 / 1000);
  // At 1/65536 of the speed the media would last longer than any time can say.
  EXPECT_EQ(InsertMediaIntoTrack(t.track, -1, 0, INT64_MAX / 1000, 1), invalidDuration);
  EXPECT_EQ(SetMovieTimeScale(t.get(), 6000000), invalidDuration);
  EXPECT_EQ(GetMovieTimeScale(t.get()), 600);
  // A huge rate for a long while stays inside the movie.
  ManualMovieClock clock;
  ASSERT_EQ(SetMovieClock(t.get(), &clock), noErr);
  ASSERT_EQ(SetMovieRate(t.get(), kFixedMax), noErr);
  clock.Advance(INT64_MAX / 2);
  EXPECT_EQ(GetMovieTime(t.get()), GetMovieDuration(t.get()));
}

TEST(MoviesTest, MovieTimeScaleChangeKeepsPlacesInSeconds) {
  TestMovie t({100, 100}, 1000);
  ASSERT_EQ(SetMoviePosterTime(t.get(), 60), noErr);
  ASSERT_EQ(SetMovieTimeScale(t.get(), 6000), noErr);
  EXPECT_EQ(GetMovieDuration(t.get()), 1200);
  EXPECT_EQ(GetMoviePosterTime(t.get()), 600);
  EXPECT_EQ(TrackTimeToMediaTime(600, t.track), 100);
}

TEST(MoviesTest, SampleReferencesReadTheirBytesFromTheFile) {
  testdata::TempDir dir;
  const std::string path = dir.file("frames.bin");
  std::vector<uint8_t> content(64);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  FSSpec spec;
  ASSERT_EQ(NativePathNameToFSSpec(path, &spec), noErr);
  Handle ref = nullptr;
  FourCC refType = 0;
  ASSERT_EQ(NewFileDataRef(spec, &ref, &refType), noErr);
  HandleOwner refOwner(ref);

  Movie m = nullptr;
  ASSERT_EQ(NewMovie(0, &m), noErr);
  MovieOwner movie(m);
  Track track = nullptr;
  Media media = nullptr;
  ASSERT_EQ(NewMovieTrack(m, IntToFixed(4), IntToFixed(4), 0, &track), noErr);
  ASSERT_EQ(NewTrackMedia(track, VideoMediaType, 600, ref, refType, &media), noErr);
  Media second = nullptr;
  EXPECT_EQ(NewTrackMedia(track, VideoMediaType, 600, ref, refType, &second), paramErr);
  Desc desc = OnePixelDescription();
  TimeValue first = -1;
  // Two samples of 8 bytes from offset 16, then one of 4 bytes from offset 60.
  ASSERT_EQ(AddMediaSampleReference(media, 16, 16, 10, desc.get(), 2, 0, &first), noErr);
  EXPECT_EQ(first, 0);
  ASSERT_EQ(AddMediaSampleReference(media, 60, 4, 10, desc.get(), 1, 0, &first), noErr);
  EXPECT_EQ(first, 20);
  EXPECT_EQ(AddMediaSampleReference(media, 0, 5, 10, desc.get(), 2, 0, nullptr), paramErr);
  EXPECT_EQ(AddMediaSampleReference(media, 0, 4, 0, desc.get(), 1, 0, nullptr), invalidDuration);
  desc->dataRefIndex = 2;
  EXPECT_EQ(AddMediaSampleReference(media, 0, 4, 10, desc.get(), 1, 0, nullptr), badDataRefIndex);

  struct Case {
    int32_t sample;
    std::vector<uint8_t> bytes;
  };
  for (const Case& c : {Case{1, {16, 17, 18, 19, 20, 21, 22, 23}},
                        Case{2, {24, 25, 26, 27, 28, 29, 30, 31}}, Case{3, {60, 61, 62, 63}}}) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ReadMediaSample(media, c.sample, &bytes), noErr);
    EXPECT_EQ(bytes, c.bytes) << c.sample;
  }
  // A reference past the file's end reads short.
  desc->dataRefIndex = 1;
  ASSERT_EQ(AddMediaSampleReference(media, 62, 4, 10, desc.get(), 1, 0, nullptr), noErr);
  std::vector<uint8_t> bytes;
  EXPECT_NE(ReadMediaSample(media, 4, &bytes), noErr);
}

TEST(MoviesTest, UserDataItemsAndTexts) {
  Movie m = nullptr;
  ASSERT_EQ(NewMovie(0, &m), noErr);
  MovieOwner movie(m);
  UserData ud = GetMovieUserData(m);
  ASSERT_NE(ud, nullptr);
  const FourCC loop = MakeFourCC("LOOP");
  for (uint32_t v : {0u, 1u}) {
    Handle h = nullptr;
    ASSERT_EQ(PtrToHand(&v, &h, 4), noErr);
    ASSERT_EQ(AddUserData(ud, h, loop), noErr);
    DisposeHandle(h);
  }
  EXPECT_EQ(CountUserDataType(ud, loop), 2);
  HandleOwner out(NewHandle(0));
  ASSERT_EQ(GetUserData(ud, out.get(), loop, 2), noErr);
  ASSERT_EQ(GetHandleSize(out.get()), 4);
  uint32_t v = 9;
  std::memcpy(&v, *out.get(), 4);
  EXPECT_EQ(v, 1u);
  ASSERT_EQ(RemoveUserData(ud, loop, 1), noErr);
  EXPECT_EQ(CountUserDataType(ud, loop), 1);
  EXPECT_EQ(RemoveUserData(ud, loop, 2), userDataItemNotFound);

  Handle text = nullptr;
  ASSERT_EQ(PtrToHand("Modality: CT\r", &text, 13), noErr);
  HandleOwner textOwner(text);
  EXPECT_EQ(AddUserDataText(ud, text, kUserDataTextInformation, 2, 0), paramErr);
  ASSERT_EQ(AddUserDataText(ud, text, kUserDataTextInformation, 1, 0), noErr);
  ASSERT_EQ(GetUserDataText(ud, out.get(), kUserDataTextInformation, 1, 0), noErr);
  EXPECT_EQ(std::string(*out.get(), 13), "Modality: CT\r");
  EXPECT_EQ(GetUserDataText(ud, out.get(), kUserDataTextInformation, 1, 1), userDataItemNotFound);
  ASSERT_EQ(RemoveUserDataText(ud, kUserDataTextInformation, 1, 0), noErr);
  EXPECT_EQ(CountUserDataType(ud, kUserDataTextInformation), 0);
}

struct Drawn {
  std::vector<int32_t> frames;
};

OSErr RecordFrame(Movie, int32_t frame, void* refCon) {
  static_cast<Drawn*>(refCon)->frames.push_back(frame);
  return noErr;
}

TEST(MoviesTest, ClockDrivesTimeForwardAndBackward) {
  // Ten frames of 100 ms.
  TestMovie t(std::vector<TimeValue>(10, 100), 1000);
  ManualMovieClock clock;
  ASSERT_EQ(SetMovieClock(t.get(), &clock), noErr);
  EXPECT_EQ(GetMovieDuration(t.get()), 600);

  ASSERT_EQ(PrerollMovie(t.get(), 0, IntToFixed(1)), noErr);
  ASSERT_EQ(SetMovieRate(t.get(), IntToFixed(1)), noErr);
  EXPECT_FALSE(IsMovieDone(t.get()));
  clock.AdvanceMilliseconds(500);
  EXPECT_EQ(GetMovieTime(t.get()), 300);
  clock.AdvanceMilliseconds(499);
  EXPECT_FALSE(IsMovieDone(t.get()));
  clock.AdvanceMilliseconds(1);
  EXPECT_TRUE(IsMovieDone(t.get()));
  clock.AdvanceMilliseconds(1000);
  EXPECT_EQ(GetMovieTime(t.get()), 600);  // stays at the end

  // Backward from the end: 0 after a second at rate -1, after half a second at rate -2.
  struct Backward {
    Fixed rate;
    int64_t msToHalf;
  };
  for (const Backward& b : {Backward{IntToFixed(-1), 500}, Backward{IntToFixed(-2), 250}}) {
    ASSERT_EQ(GoToEndOfMovie(t.get()), noErr);
    ASSERT_EQ(SetMovieRate(t.get(), b.rate), noErr);
    EXPECT_FALSE(IsMovieDone(t.get()));
    clock.AdvanceMilliseconds(b.msToHalf);
    EXPECT_EQ(GetMovieTime(t.get()), 300);
    clock.AdvanceMilliseconds(b.msToHalf - 1);
    EXPECT_FALSE(IsMovieDone(t.get()));
    clock.AdvanceMilliseconds(1);
    EXPECT_EQ(GetMovieTime(t.get()), 0);
    EXPECT_TRUE(IsMovieDone(t.get()));
  }

  // A rate change keeps the time reached; stopping freezes it.
  ASSERT_EQ(SetMovieTimeValue(t.get(), 120), noErr);
  ASSERT_EQ(SetMovieRate(t.get(), IntToFixed(1) / 2), noErr);
  clock.AdvanceMilliseconds(200);
  EXPECT_EQ(GetMovieTime(t.get()), 180);
  ASSERT_EQ(StopMovie(t.get()), noErr);
  clock.AdvanceMilliseconds(1000);
  EXPECT_EQ(GetMovieTime(t.get()), 180);
}

TEST(MoviesTest, TaskStepDrawsTheFrameOfTheClockOnlyWhenItChanges) {
  (void)RegisterBuiltInComponents();
  TestMovie t(std::vector<TimeValue>(10, 100), 1000);
  ManualMovieClock clock;
  ASSERT_EQ(SetMovieClock(t.get(), &clock), noErr);
  World world = MakeWorld(32, 4, 4);
  ASSERT_EQ(SetMovieGWorld(t.get(), world.get(), nullptr), noErr);
  const Rect box = MakeRect(0, 0, 4, 4);
  ASSERT_EQ(SetMovieBox(t.get(), &box), noErr);
  Drawn drawn;
  ASSERT_EQ(SetMovieDrawingCompleteProc(t.get(), movieDrawingCallWhenChanged, RecordFrame, &drawn),
            noErr);
  PixMapHandle pm = GetGWorldPixMap(world.get());
  auto pixelGrey = [&] {
    LockPixels(pm);
    const auto* p =
        reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pm)) + GetPixRowBytes(pm) * 3 + 4 * 3;
    return int(p[1]);
  };

  ASSERT_EQ(StartMovie(t.get()), noErr);
  ASSERT_EQ(MoviesTask(t.get(), 0), noErr);
  EXPECT_EQ(drawn.frames, std::vector<int32_t>({1}));
  EXPECT_EQ(pixelGrey(), 10);
  // No time elapsed: nothing drawn.
  ASSERT_EQ(MoviesTask(t.get(), 0), noErr);
  EXPECT_EQ(drawn.frames.size(), 1u);
  // Within the same frame: nothing drawn.
  clock.AdvanceMilliseconds(99);
  ASSERT_EQ(MoviesTask(t.get(), 0), noErr);
  EXPECT_EQ(drawn.frames.size(), 1u);
  // Frames skipped by a late step are not drawn; the one due is.
  clock.AdvanceMilliseconds(301);
  ASSERT_EQ(MoviesTask(t.get(), 0), noErr);
  EXPECT_EQ(drawn.frames, std::vector<int32_t>({1, 5}));
  EXPECT_EQ(pixelGrey(), 50);
  // The end shows the last frame.
  clock.AdvanceMilliseconds(5000);
  ASSERT_EQ(MoviesTask(t.get(), 0), noErr);
  EXPECT_EQ(drawn.frames.back(), 10);
  EXPECT_EQ(pixelGrey(), 100);
  // Going to a time draws again even on the same frame.
  ASSERT_EQ(StopMovie(t.get()), noErr);
  ASSERT_EQ(SetMovieTimeValue(t.get(), 599), noErr);
  ASSERT_EQ(MoviesTask(t.get(), 0), noErr);
  EXPECT_EQ(drawn.frames, std::vector<int32_t>({1, 5, 10, 10}));
  // A disabled track shows nothing and calls nothing.
  ASSERT_EQ(SetTrackEnabled(t.track, false), noErr);
  ASSERT_EQ(MoviesTask(t.get(), 0), noErr);
  EXPECT_EQ(drawn.frames.size(), 4u);
}

}  // namespace
}  // namespace media
