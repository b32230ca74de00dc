#pragma once
// Movies: a movie holds tracks; a track holds one media and places it in movie time through its
// edits; a media holds samples in its own time scale, each with its duration, its sample
// description and its data, either referred to inside a data reference (a file, a handle, a
// block) or kept in memory. Movies, tracks and media carry user data; a movie has a poster time.
//
// A movie's time base has a rate in 16.16 (1.0 plays forward in real time, negative values
// play backward) and runs on a clock (MovieClock.h). MoviesTask is one task step: it reads the
// time from the clock, draws the sample of the first enabled video track at that time into the
// movie's pixel world when it differs from the one last drawn (or the movie was moved), and then
// calls the drawing-complete procedure with the sample number shown.
//
// Times are 64-bit. Movies, tracks and media are owned by the movie: DisposeMovie releases
// everything in it; DisposeMovieTrack one track with its media.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/Fixed.h"
#include "media/GWorld.h"
#include "media/Geometry.h"
#include "media/ImageDescription.h"
#include "media/MediaTypes.h"
#include "media/Memory.h"
#include "media/MovieClock.h"
#include "media/UserData.h"

namespace media {

using TimeValue = int64_t;
using TimeScale = int32_t;

constexpr TimeScale kDefaultMovieTimeScale = 600;
constexpr FourCC VideoMediaType = MakeFourCC("vide");

// Track usage bits.
constexpr int32_t kTrackUsageInMovie = 2;
constexpr int32_t kTrackUsageInPreview = 4;
constexpr int32_t kTrackUsageInPoster = 8;

// Flags of SetMovieDrawingCompleteProc: call only when a new sample was drawn, or after every
// task step.
constexpr int32_t movieDrawingCallWhenChanged = 0;
constexpr int32_t movieDrawingCallAlways = 1;

struct MovieRecord;
struct TrackRecord;
struct MediaRecord;
using Movie = MovieRecord*;
using Track = TrackRecord*;
using Media = MediaRecord*;

// `frame` is the sample number (from 1) of the video media shown, 0 when none.
using MovieDrawingCompleteProc = OSErr (*)(Movie movie, int32_t frame, void* refCon);

// ---- movies ----
[[nodiscard]] OSErr NewMovie(int32_t flags, Movie* movie);
void DisposeMovie(Movie movie);

struct MovieDeleter {
  void operator()(MovieRecord* movie) const { DisposeMovie(movie); }
};
using MovieOwner = std::unique_ptr<MovieRecord, MovieDeleter>;

TimeScale GetMovieTimeScale(Movie movie);
// Keeps every track's place in seconds.
[[nodiscard]] OSErr SetMovieTimeScale(Movie movie, TimeScale scale);
// The end of the longest track, in the movie's time scale.
TimeValue GetMovieDuration(Movie movie);
TimeValue GetMoviePosterTime(Movie movie);
[[nodiscard]] OSErr SetMoviePosterTime(Movie movie, TimeValue posterTime);
UserData GetMovieUserData(Movie movie);

int32_t GetMovieTrackCount(Movie movie);
// Track `index` (from 1), or null.
Track GetMovieIndTrack(Movie movie, int32_t index);

// ---- tracks ----
[[nodiscard]] OSErr NewMovieTrack(Movie movie, Fixed width, Fixed height, int16_t volume,
                                  Track* track);
void DisposeMovieTrack(Track track);
Movie GetTrackMovie(Track track);
Media GetTrackMedia(Track track);
int32_t GetTrackUsage(Track track);
[[nodiscard]] OSErr SetTrackUsage(Track track, int32_t usage);
bool GetTrackEnabled(Track track);
[[nodiscard]] OSErr SetTrackEnabled(Track track, bool enabled);
[[nodiscard]] OSErr GetTrackDimensions(Track track, Fixed* width, Fixed* height);
// The end of the track's last edit, in the movie's time scale.
TimeValue GetTrackDuration(Track track);
UserData GetTrackUserData(Track track);
// Places media time [mediaTime, mediaTime + mediaDuration) at trackStart (-1: the track's end),
// played at mediaRate (16.16, above 0); what lay at or after trackStart moves back.
[[nodiscard]] OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime,
                                         TimeValue mediaDuration, Fixed mediaRate);
// The media time shown at a movie time; -1 where the track shows nothing.
TimeValue TrackTimeToMediaTime(TimeValue value, Track track);

// ---- media ----
// A new media for a track that has none, with its first data reference (index 1) when one is
// given (copied).
[[nodiscard]] OSErr NewTrackMedia(Track track, FourCC mediaType, TimeScale timeScale,
                                  Handle dataRef, FourCC dataRefType, Media* media);
Track GetMediaTrack(Media media);
TimeScale GetMediaTimeScale(Media media);
FourCC GetMediaHandlerType(Media media);
TimeValue GetMediaDuration(Media media);
UserData GetMediaUserData(Media media);
[[nodiscard]] OSErr AddMediaDataRef(Media media, int16_t* index, Handle dataRef, FourCC type);
int16_t GetMediaDataRefCount(Media media);
// A copy of data reference `index` (from 1), which the caller disposes of.
[[nodiscard]] OSErr GetMediaDataRef(Media media, int16_t index, Handle* dataRef, FourCC* type);

// Adds samples whose data lies in the media's data reference of the description's data
// reference index (0 counts as 1): `numberOfSamples` samples of equal size, each lasting
// `durationPerSample`, back to back from `dataOffset`. The description is copied (an equal one
// already held is shared). *sampleTime (may be null) receives the first sample's media time.
[[nodiscard]] OSErr AddMediaSampleReference(Media media, int64_t dataOffset, int64_t size,
                                            TimeValue durationPerSample,
                                            ImageDescriptionHandle description,
                                            int32_t numberOfSamples, int16_t sampleFlags,
                                            TimeValue* sampleTime);
// The same with a copy of `size` bytes of `data` from `offset`, kept in the media.
[[nodiscard]] OSErr AddMediaSample(Media media, Handle data, int64_t offset, int64_t size,
                                   TimeValue durationPerSample, ImageDescriptionHandle description,
                                   int32_t numberOfSamples, int16_t sampleFlags,
                                   TimeValue* sampleTime);
int32_t GetMediaSampleCount(Media media);
int32_t GetMediaSampleDescriptionCount(Media media);
// A copy of description `index` (from 1), which the caller disposes of.
[[nodiscard]] OSErr GetMediaSampleDescription(Media media, int32_t index,
                                              ImageDescriptionHandle* description);
// Where sample `sampleNumber` (from 1) starts in media time and how long it lasts.
[[nodiscard]] OSErr SampleNumToMediaTime(Media media, int32_t sampleNumber, TimeValue* mediaTime,
                                         TimeValue* duration);
// The sample shown at a media time.
[[nodiscard]] OSErr MediaTimeToSampleNum(Media media, TimeValue time, int32_t* sampleNumber,
                                         TimeValue* sampleTime, TimeValue* sampleDuration);
// The data position of sample `sampleNumber`: offset and size in its data reference (kept in
// memory: offset -1), its description index and data reference index.
[[nodiscard]] OSErr GetMediaSampleReference(Media media, int32_t sampleNumber, int64_t* offset,
                                            int64_t* size, int32_t* descriptionIndex,
                                            int16_t* dataRefIndex);
// The sample's bytes, read from its data reference or copied from memory.
[[nodiscard]] OSErr ReadMediaSample(Media media, int32_t sampleNumber, std::vector<uint8_t>* bytes);

// ---- time base and playing ----
// The clock the movie's time base reads (null: the system clock); it must outlive the movie.
[[nodiscard]] OSErr SetMovieClock(Movie movie, const MovieClock* clock);
TimeValue GetMovieTime(Movie movie);
[[nodiscard]] OSErr SetMovieTimeValue(Movie movie, TimeValue value);
[[nodiscard]] OSErr GoToBeginningOfMovie(Movie movie);
[[nodiscard]] OSErr GoToEndOfMovie(Movie movie);
Fixed GetMovieRate(Movie movie);
[[nodiscard]] OSErr SetMovieRate(Movie movie, Fixed rate);
Fixed GetMoviePreferredRate(Movie movie);
[[nodiscard]] OSErr SetMoviePreferredRate(Movie movie, Fixed rate);
// Starts at the preferred rate / stops (rate 0).
[[nodiscard]] OSErr StartMovie(Movie movie);
[[nodiscard]] OSErr StopMovie(Movie movie);
// Gets ready to play from `time` at `rate`: checks that every enabled track's data can be
// opened. Nothing is read ahead.
[[nodiscard]] OSErr PrerollMovie(Movie movie, TimeValue time, Fixed rate);
// Playing forward (or stopped): the time has reached the duration; backward: the time is 0.
bool IsMovieDone(Movie movie);

// The pixel world that MoviesTask draws into (null: none; the procedure is still called) and
// the rectangle in it; the box starts as the largest track's dimensions at (0, 0).
[[nodiscard]] OSErr SetMovieGWorld(Movie movie, CGrafPtr port, GDHandle device);
void GetMovieGWorld(Movie movie, CGrafPtr* port, GDHandle* device);
[[nodiscard]] OSErr SetMovieBox(Movie movie, const Rect* box);
[[nodiscard]] OSErr GetMovieBox(Movie movie, Rect* box);
// A copy of the region is kept (null: no clip beyond the port's).
[[nodiscard]] OSErr SetMovieDisplayClipRgn(Movie movie, RgnHandle clip);
[[nodiscard]] OSErr SetMoviePlayHints(Movie movie, int32_t flags, int32_t flagsMask);
int32_t GetMoviePlayHints(Movie movie);
[[nodiscard]] OSErr SetMovieDrawingCompleteProc(Movie movie, int32_t flags,
                                                MovieDrawingCompleteProc proc, void* refCon);
// One task step (maxMilliseconds is accepted and not needed: a step draws at most one frame).
[[nodiscard]] OSErr MoviesTask(Movie movie, int32_t maxMilliseconds);

}  // namespace media
