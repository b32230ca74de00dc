/*
 * Keeps movies in memory and plays their video into a port. A movie owns its tracks, a track owns
 * at most one media, and a media owns its samples, their descriptions and its data references; the
 * pointers handed out are borrowed from these owners. A movie is built in that order: track,
 * media, samples, and then InsertMediaIntoTrack, whose edits place stretches of media on the
 * movie's time line. Time is not counted by ticks but computed from a clock, a rate and an anchor.
 * MoviesTask drives the drawing: it maps the current time through the edits to a sample, reads it
 * and decompresses it when something changed.
 */
#include "media/Movies.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "media/CopyBits.h"
#include "media/DataHandler.h"
#include "media/DataRef.h"
#include "media/ImageCodec.h"
#include "media/ImageCompression.h"
#include "media/Matrix.h"
#include "media/Owners.h"
#include "media/Region.h"

namespace media {

namespace {

// A monotonic clock, so a change of the system's date does not make a playing movie jump.
class SteadyClock final : public MovieClock {
 public:
  // The starting point of this count is arbitrary; the time base uses only differences between two
  // readings.
  int64_t NowMicroseconds() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

using DescriptionOwner = ImageDescriptionOwner;

// value × to / from, rounded toward negative infinity, without overflow for 64-bit times; -1
// when the result does not fit.
TimeValue ScaleTime(TimeValue value, int64_t to, int64_t from) {
  // A zero divisor gives 0 instead of a trap. Example of the rest: 1001 × 600 / 30000 is 20.02 and
  // gives 20.
  if (from == 0) return 0;
  const __int128 n = static_cast<__int128>(value) * to;
  __int128 q = n / from;
  // Integer division truncates toward zero, so an inexact negative quotient is lowered by one: -1
  // × 1 / 2 divides to 0 and becomes -1.
  if ((n % from != 0) && ((n < 0) != (from < 0))) --q;
  if (q > INT64_MAX || q < INT64_MIN) return -1;
  return static_cast<TimeValue>(q);
}

bool SameDescription(const ImageDescription& a, const ImageDescription& b) {
  const bool sameRecord = a.idSize == b.idSize && a.cType == b.cType && a.resvd1 == b.resvd1 &&
                          a.resvd2 == b.resvd2 && a.dataRefIndex == b.dataRefIndex &&
                          a.version == b.version && a.revisionLevel == b.revisionLevel &&
                          a.vendor == b.vendor && a.temporalQuality == b.temporalQuality &&
                          a.spatialQuality == b.spatialQuality && a.width == b.width &&
                          a.height == b.height && a.hRes == b.hRes && a.vRes == b.vRes &&
                          a.dataSize == b.dataSize && a.frameCount == b.frameCount &&
                          a.name == b.name && a.depth == b.depth && a.clutID == b.clutID;
  // Extensions must agree in number, order, type and content; the same ones in another order count
  // as a different description.
  if (!sameRecord || a.extensions.size() != b.extensions.size()) return false;
  for (size_t i = 0; i < a.extensions.size(); ++i) {
    if (a.extensions[i].type != b.extensions[i].type ||
        a.extensions[i].data != b.extensions[i].data)
      return false;
  }
  // Colour tables are compared by presence only; a table makes the description its own.
  return a.colorTable == nullptr && b.colorTable == nullptr;
}

}  // namespace

// One clock is shared by the movies that have none of their own. Being static, it stays valid for
// the pointers that movie records keep to it.
const MovieClock& SystemMovieClock() {
  static const SteadyClock clock;
  return clock;
}

// The samples of one track with what is needed to read them. Samples are only appended, each
// starting where the one before ended, so they lie in time order from 0 without gaps and their
// durations add up to `duration`; the binary search in MediaTimeToSampleNum depends on this.
struct MediaRecord {
  struct Sample {
    TimeValue time = 0;
    TimeValue duration = 0;
    int64_t offset = 0;  // -1: the bytes are in `memory`
    int64_t size = 0;
    // Counts from 1, like dataRefIndex and the sample numbers of the public calls; subtract 1 to
    // index the vector.
    int32_t descriptionIndex = 0;
    int16_t dataRefIndex = 0;
    int16_t flags = 0;
    std::vector<uint8_t> memory;
  };
  struct DataRefEntry {
    // The media's own copy of the handle, made by AddMediaDataRef, so the caller may dispose of
    // the one it passed.
    HandlePtr ref;
    FourCC type = 0;
    ComponentInstanceOwner handler;  // opened on need
  };

  Track track = nullptr;
  FourCC type = 0;
  TimeScale scale = 0;
  TimeValue duration = 0;
  std::vector<Sample> samples;
  // Consecutive samples of equal description share one entry; AddSamples compares a new
  // description with the last entry only.
  std::vector<DescriptionOwner> descriptions;
  std::vector<std::unique_ptr<DataRefEntry>> dataRefs;
  UserDataOwner userData{new UserDataRecord};

  // Gives the data handler of a reference, opening it for reading at the first request and keeping
  // it for later ones. The media keeps ownership, so the caller must not close it. After a failed
  // open the entry stays empty and the next call tries again.
  OSErr HandlerFor(int16_t index, ComponentInstance* dh) {
    // The cast cannot cut the count, because AddMediaDataRef stops at 32767 entries.
    if (index < 1 || index > static_cast<int16_t>(dataRefs.size())) return badDataRefIndex;
    DataRefEntry& e = *dataRefs[static_cast<size_t>(index - 1)];
    if (!e.handler) {
      ComponentInstance opened = nullptr;
      const OSErr err = OpenADataHandler(e.ref.get(), e.type, kDataHCanRead, &opened);
      if (err != noErr) return err;
      e.handler.reset(opened);
    }
    *dh = e.handler.get();
    return noErr;
  }
};

// A track's place in its movie. The edits do not overlap and are kept sorted by start; between
// them there may be gaps, in which the track shows nothing.
struct TrackRecord {
  // Maps a stretch of track time to a stretch of media time. No rate is stored: it is implied by
  // the ratio of the two durations.
  struct Edit {
    TimeValue trackStart = 0;  // movie time scale
    TimeValue trackDuration = 0;
    TimeValue mediaTime = 0;  // media time scale
    TimeValue mediaDuration = 0;
  };
  // Points back to the owner and is not owned; a track lives no longer than its movie.
  Movie movie = nullptr;
  std::unique_ptr<MediaRecord> media;
  Fixed width = 0;
  Fixed height = 0;
  int16_t volume = 0;
  int32_t usage = kTrackUsageInMovie | kTrackUsageInPreview;
  bool enabled = true;
  std::vector<Edit> edits;
  UserDataOwner userData{new UserDataRecord};

  // The end of the last edit, not the sum of durations, so gaps count: edits at 0 to 100 and 150
  // to 200 give 200.
  TimeValue Duration() const {
    TimeValue end = 0;
    for (const Edit& e : edits) end = std::max(end, e.trackStart + e.trackDuration);
    return end;
  }
};

// The movie with its time base and its drawing state. Code that changes something visible sets
// `moved`, or MoviesTask would take the sample already drawn as still good.
struct MovieRecord {
  TimeScale scale = kDefaultMovieTimeScale;
  TimeValue posterTime = 0;
  Fixed preferredRate = IntToFixed(1);
  // Held by pointer so that a Track handed out stays valid when the vector grows.
  std::vector<std::unique_ptr<TrackRecord>> tracks;
  UserDataOwner userData{new UserDataRecord};

  // Time base: the time was anchorTime when the clock read anchorClock, and moves at rate.
  const MovieClock* clock = &SystemMovieClock();
  // A 16.16 fixed-point number: 65536 is normal speed, 0 stopped, negative backward.
  Fixed rate = 0;
  TimeValue anchorTime = 0;
  int64_t anchorClock = 0;

  // Borrowed: the movie does not dispose of the port, and DrawSample checks it again before each
  // use.
  CGrafPtr port = nullptr;
  GDHandle device = nullptr;
  Rect box{};
  bool boxSet = false;
  // The movie's own copy, or null for no clipping.
  RgnHandle clip = nullptr;
  int32_t playHints = 0;
  MovieDrawingCompleteProc proc = nullptr;
  void* procRefCon = nullptr;
  int32_t procFlags = movieDrawingCallWhenChanged;
  int32_t lastDrawn = 0;  // sample number last drawn, 0: none
  bool moved = true;      // the time was set: draw again even when the sample is the same

  // The clip is a raw handle and needs disposal by hand; the other owned members release
  // themselves.
  ~MovieRecord() {
    if (clip != nullptr) DisposeRgn(clip);
  }

  TimeValue Duration() const {
    TimeValue end = 0;
    for (const auto& t : tracks) end = std::max(end, t->Duration());
    return end;
  }

  // The current time, worked out anew at each call and held between 0 and the duration. While the
  // rate is 0 the clock is not read at all.
  TimeValue Now() const {
    TimeValue t = anchorTime;
    if (rate != 0) {
      const int64_t elapsed = clock->NowMicroseconds() - anchorClock;
      // elapsed µs × rate / 65536 × scale / 1e6, counting only whole units in either direction
      // so that playing backward reaches 0 no sooner than playing forward reaches the end.
      const __int128 n = static_cast<__int128>(elapsed) * rate * scale;
      // Example: 500000 µs at rate 65536 and scale 600 make 500000 × 65536 × 600 / (65536 ×
      // 1000000) = 300 units, half a second.
      const __int128 d = static_cast<__int128>(65536) * 1000000;
      const __int128 moved = n / d;
      // The movement is limited to one whole duration before it is narrowed to a TimeValue; a
      // movie left running for long could otherwise overflow the cast or the sum.
      const __int128 limit = Duration();
      t += static_cast<TimeValue>(moved > limit ? limit : moved < -limit ? -limit : moved);
    }
    return std::clamp<TimeValue>(t, 0, Duration());
  }

  // Restarts the time base at t, pulled into the movie's range. Call it before changing the rate
  // or the clock's meaning for past time, as the time already played would otherwise be recomputed
  // under the new value.
  void Anchor(TimeValue t) {
    anchorTime = std::clamp<TimeValue>(t, 0, Duration());
    anchorClock = clock->NowMicroseconds();
  }

  // The box used until SetMovieBox sets one. Width and height are taken separately over the
  // tracks, disabled ones included: 320 × 240 and 160 × 480 give 320 × 480.
  Rect NaturalBox() const {
    Fixed w = 0, h = 0;
    for (const auto& t : tracks) {
      w = std::max(w, t->width);
      h = std::max(h, t->height);
    }
    return MakeRect(0, 0, static_cast<int16_t>(FixedToInt(h)), static_cast<int16_t>(FixedToInt(w)));
  }
};

// ---- movies ----

OSErr NewMovie(int32_t, Movie* movie) {
  if (movie == nullptr) return paramErr;
  *movie = new (std::nothrow) MovieRecord;
  if (*movie == nullptr) return memFullErr;
  (*movie)->anchorClock = (*movie)->clock->NowMicroseconds();
  return noErr;
}

// Takes the tracks, media, samples, open data handlers and user data along, so no Track, Media or
// UserData got from the movie may be used afterwards. Null is accepted.
void DisposeMovie(Movie movie) { delete movie; }

TimeScale GetMovieTimeScale(Movie movie) { return movie == nullptr ? 0 : movie->scale; }

// Converts the values kept in movie units; the edits' media times stay as they are, being in the
// media's scale.
OSErr SetMovieTimeScale(Movie movie, TimeScale scale) {
  if (movie == nullptr) return invalidMovie;
  if (scale <= 0) return paramErr;
  // Read under the old scale, before anything below changes what Now computes.
  const TimeValue now = movie->Now();
  // Refused when a time would not fit the new scale.
  if (ScaleTime(movie->Duration(), scale, movie->scale) < 0 ||
      ScaleTime(movie->posterTime, scale, movie->scale) < 0)
    return invalidDuration;
  // The edits must be converted before Anchor is called, since Anchor clamps to the duration they
  // give. No edit's start or length exceeds the duration, so the check above covers them too.
  for (auto& t : movie->tracks) {
    for (auto& e : t->edits) {
      e.trackStart = ScaleTime(e.trackStart, scale, movie->scale);
      e.trackDuration = ScaleTime(e.trackDuration, scale, movie->scale);
    }
  }
  movie->posterTime = ScaleTime(movie->posterTime, scale, movie->scale);
  const TimeValue scaledNow = ScaleTime(now, scale, movie->scale);
  movie->scale = scale;
  movie->Anchor(scaledNow);
  return noErr;
}

TimeValue GetMovieDuration(Movie movie) { return movie == nullptr ? 0 : movie->Duration(); }
TimeValue GetMoviePosterTime(Movie movie) { return movie == nullptr ? 0 : movie->posterTime; }

OSErr SetMoviePosterTime(Movie movie, TimeValue posterTime) {
  if (movie == nullptr) return invalidMovie;
  if (posterTime < 0) return invalidTime;
  movie->posterTime = posterTime;
  return noErr;
}

UserData GetMovieUserData(Movie movie) {
  return movie == nullptr ? nullptr : movie->userData.get();
}

int32_t GetMovieTrackCount(Movie movie) {
  return movie == nullptr ? 0 : static_cast<int32_t>(movie->tracks.size());
}

// Counts from 1; an index out of range gives null. The track remains the movie's.
Track GetMovieIndTrack(Movie movie, int32_t index) {
  if (movie == nullptr || index < 1 || index > GetMovieTrackCount(movie)) return nullptr;
  return movie->tracks[static_cast<size_t>(index - 1)].get();
}

// ---- tracks ----

OSErr NewMovieTrack(Movie movie, Fixed width, Fixed height, int16_t volume, Track* track) {
  if (track != nullptr) *track = nullptr;
  if (movie == nullptr) return invalidMovie;
  if (track == nullptr || width < 0 || height < 0) return paramErr;
  auto t = std::unique_ptr<TrackRecord>(new (std::nothrow) TrackRecord);
  if (!t) return memFullErr;
  t->movie = movie;
  t->width = width;
  t->height = height;
  t->volume = volume;
  *track = t.get();
  movie->tracks.push_back(std::move(t));
  return noErr;
}

// Destroys the track and its media, so pointers to either become invalid, and the numbers of later
// tracks go down by one.
void DisposeMovieTrack(Track track) {
  if (track == nullptr || track->movie == nullptr) return;
  Movie movie = track->movie;
  auto& tracks = movie->tracks;
  tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                              [track](const auto& t) { return t.get() == track; }),
               tracks.end());
  movie->moved = true;
}

Movie GetTrackMovie(Track track) { return track == nullptr ? nullptr : track->movie; }
Media GetTrackMedia(Track track) { return track == nullptr ? nullptr : track->media.get(); }
int32_t GetTrackUsage(Track track) { return track == nullptr ? 0 : track->usage; }

OSErr SetTrackUsage(Track track, int32_t usage) {
  if (track == nullptr) return invalidTrack;
  track->usage = usage;
  return noErr;
}

bool GetTrackEnabled(Track track) { return track != nullptr && track->enabled; }

OSErr SetTrackEnabled(Track track, bool enabled) {
  if (track == nullptr) return invalidTrack;
  track->enabled = enabled;
  // Makes the next MoviesTask draw again, as another track may now be the one shown under the same
  // sample number.
  track->movie->moved = true;
  return noErr;
}

OSErr GetTrackDimensions(Track track, Fixed* width, Fixed* height) {
  if (track == nullptr) return invalidTrack;
  if (width != nullptr) *width = track->width;
  if (height != nullptr) *height = track->height;
  return noErr;
}

TimeValue GetTrackDuration(Track track) { return track == nullptr ? 0 : track->Duration(); }

UserData GetTrackUserData(Track track) {
  return track == nullptr ? nullptr : track->userData.get();
}

// Places a stretch of media at trackStart and pushes what lies behind that point later by the
// stretch's track duration. The new edits are built aside and swapped in at the end, so a refused
// call leaves the track as it was.
OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime,
                           TimeValue mediaDuration, Fixed mediaRate) {
  if (track == nullptr) return invalidTrack;
  MediaRecord* media = track->media.get();
  if (media == nullptr) return invalidMedia;
  if (mediaRate <= 0) return paramErr;
  // Subtracting from the media's duration avoids the overflow that mediaTime + mediaDuration could
  // have.
  if (mediaTime < 0 || mediaDuration <= 0 || mediaTime > media->duration ||
      mediaDuration > media->duration - mediaTime)
    return invalidDuration;
  const TimeValue end = track->Duration();
  // -1 asks for appending. A start beyond the end is accepted as well and leaves a gap before the
  // new edit.
  if (trackStart == -1) trackStart = end;
  if (trackStart < 0) return invalidTime;
  // Track duration = media duration in movie units, divided by the rate.
  const TimeValue trackDuration =
      ScaleTime(mediaDuration, static_cast<int64_t>(track->movie->scale) * 65536,
                static_cast<int64_t>(media->scale) * mediaRate);
  // Example: 60 units at media scale 30 and rate 1 fill 1200 units at movie scale 600, and 600 at
  // rate 2. A stretch too short for one movie unit rounds to 0 and is refused, as is one whose end
  // would overflow.
  if (trackDuration <= 0 || trackDuration > INT64_MAX - std::max(end, trackStart))
    return invalidDuration;
  std::vector<TrackRecord::Edit> edits;
  for (const TrackRecord::Edit& e : track->edits) {
    // Ends at or before the insertion point, so it stays in place.
    if (e.trackStart + e.trackDuration <= trackStart) {
      edits.push_back(e);
    } else if (e.trackStart >= trackStart) {
      TrackRecord::Edit moved = e;
      moved.trackStart += trackDuration;
      edits.push_back(moved);
    } else {
      // The insertion splits this edit in two.
      TrackRecord::Edit first = e, second = e;
      // Example: track 0 to 100 showing media 0 to 50, split at 40 by an insertion of 30. The
      // first part keeps track 0 to 40 with media 0 to 20; the second takes track 70 to 130 with
      // media 20 to 50.
      first.trackDuration = trackStart - e.trackStart;
      first.mediaDuration = ScaleTime(e.mediaDuration, first.trackDuration, e.trackDuration);
      second.trackStart = trackStart + trackDuration;
      second.trackDuration = e.trackDuration - first.trackDuration;
      second.mediaTime = e.mediaTime + first.mediaDuration;
      // Taken as the remainder rather than scaled by itself, so that rounding neither loses nor
      // repeats media time between the two parts.
      second.mediaDuration = e.mediaDuration - first.mediaDuration;
      edits.push_back(first);
      edits.push_back(second);
    }
  }
  edits.push_back({trackStart, trackDuration, mediaTime, mediaDuration});
  std::sort(edits.begin(), edits.end(),
            [](const auto& a, const auto& b) { return a.trackStart < b.trackStart; });
  track->edits = std::move(edits);
  track->movie->moved = true;
  return noErr;
}

// Finds the edit holding the track time and scales the distance from its start; -1 in a gap,
// before 0 or past the end. Example: an edit at 1200 lasting 600 that shows media 0 to 60 maps
// 1500 to 300 × 60 / 600 = 30.
TimeValue TrackTimeToMediaTime(TimeValue value, Track track) {
  if (track == nullptr) return -1;
  for (const TrackRecord::Edit& e : track->edits) {
    // The end is exclusive, so a time where two edits meet belongs to the later one.
    if (value < e.trackStart || value >= e.trackStart + e.trackDuration) continue;
    return e.mediaTime + ScaleTime(value - e.trackStart, e.mediaDuration, e.trackDuration);
  }
  return -1;
}

// ---- media ----

OSErr NewTrackMedia(Track track, FourCC mediaType, TimeScale timeScale, Handle dataRef,
                    FourCC dataRefType, Media* media) {
  if (media != nullptr) *media = nullptr;
  if (track == nullptr) return invalidTrack;
  // A track takes one media only; a second call is refused and the first media stays.
  if (media == nullptr || timeScale <= 0 || track->media) return paramErr;
  auto m = std::unique_ptr<MediaRecord>(new (std::nothrow) MediaRecord);
  if (!m) return memFullErr;
  m->track = track;
  m->type = mediaType;
  m->scale = timeScale;
  // Without a data reference the media can still take samples held in memory, and references can
  // be added later. If adding fails, the unfinished media is freed and the track is left without
  // one.
  if (dataRef != nullptr) {
    int16_t index = 0;
    const OSErr err = AddMediaDataRef(m.get(), &index, dataRef, dataRefType);
    if (err != noErr) return err;
  }
  *media = m.get();
  track->media = std::move(m);
  return noErr;
}

Track GetMediaTrack(Media media) { return media == nullptr ? nullptr : media->track; }
TimeScale GetMediaTimeScale(Media media) { return media == nullptr ? 0 : media->scale; }
FourCC GetMediaHandlerType(Media media) { return media == nullptr ? 0 : media->type; }
TimeValue GetMediaDuration(Media media) { return media == nullptr ? 0 : media->duration; }

UserData GetMediaUserData(Media media) {
  return media == nullptr ? nullptr : media->userData.get();
}

OSErr AddMediaDataRef(Media media, int16_t* index, Handle dataRef, FourCC type) {
  if (media == nullptr) return invalidMedia;
  if (dataRef == nullptr) return paramErr;
  if (media->dataRefs.size() >= 32767) return paramErr;
  // HandToHand replaces the handle in `copy` by a duplicate, which the entry then owns.
  Handle copy = dataRef;
  const OSErr err = HandToHand(&copy);
  if (err != noErr) return err;
  auto entry = std::make_unique<MediaRecord::DataRefEntry>();
  entry->ref.reset(copy);
  entry->type = type;
  media->dataRefs.push_back(std::move(entry));
  if (index != nullptr) *index = static_cast<int16_t>(media->dataRefs.size());
  return noErr;
}

int16_t GetMediaDataRefCount(Media media) {
  return media == nullptr ? 0 : static_cast<int16_t>(media->dataRefs.size());
}

OSErr GetMediaDataRef(Media media, int16_t index, Handle* dataRef, FourCC* type) {
  if (media == nullptr) return invalidMedia;
  if (index < 1 || index > GetMediaDataRefCount(media)) return badDataRefIndex;
  const MediaRecord::DataRefEntry& e = *media->dataRefs[static_cast<size_t>(index - 1)];
  if (dataRef != nullptr) {
    // The caller gets a duplicate of its own to dispose of; the media's handle is not exposed.
    Handle copy = e.ref.get();
    const OSErr err = HandToHand(&copy);
    if (err != noErr) return err;
    *dataRef = copy;
  }
  if (type != nullptr) *type = e.type;
  return noErr;
}

namespace {

// The common part of both ways to add samples: with `bytes` the data is copied into each sample,
// without it only the place in a data reference is noted. The samples are equal parts of `size`,
// so 1000 bytes make 4 samples of 250 but cannot make 3.
OSErr AddSamples(Media media, int64_t offset, const uint8_t* bytes, int64_t size,
                 TimeValue durationPerSample, ImageDescriptionHandle description,
                 int32_t numberOfSamples, int16_t flags, TimeValue* sampleTime) {
  if (media == nullptr) return invalidMedia;
  if (description == nullptr || numberOfSamples < 1 || size <= 0 || size % numberOfSamples != 0 ||
      (bytes == nullptr && offset < 0))
    return paramErr;
  if (durationPerSample <= 0) return invalidDuration;
  // A description that names no data reference means the first one.
  const int16_t refIndex = description->dataRefIndex == 0 ? int16_t{1} : description->dataRefIndex;
  // Samples held in memory are never read through a reference, so their index is not checked.
  if (bytes == nullptr && (refIndex < 1 || refIndex > GetMediaDataRefCount(media)))
    return badDataRefIndex;
  // Divided rather than multiplied, so the test itself cannot overflow while it makes sure that
  // the media's new end fits.
  if (durationPerSample > (INT64_MAX - media->duration) / numberOfSamples) return invalidDuration;
  int32_t descIndex = 0;
  if (!media->descriptions.empty() && SameDescription(*media->descriptions.back(), *description)) {
    descIndex = static_cast<int32_t>(media->descriptions.size());
  } else {
    ImageDescriptionHandle copy = nullptr;
    const OSErr err = CopyImageDescription(description, &copy);
    if (err != noErr) return err;
    // The vector owns the copy from here on; its index, counted from 1, is the new size.
    media->descriptions.emplace_back(copy);
    descIndex = static_cast<int32_t>(media->descriptions.size());
  }
  const int64_t each = size / numberOfSamples;
  // The time of the first new sample, taken before the loop moves the media's end.
  if (sampleTime != nullptr) *sampleTime = media->duration;
  try {
    for (int32_t i = 0; i < numberOfSamples; ++i) {
      MediaRecord::Sample s;
      s.time = media->duration;
      s.duration = durationPerSample;
      s.size = each;
      s.descriptionIndex = descIndex;
      s.dataRefIndex = refIndex;
      s.flags = flags;
      if (bytes != nullptr) {
        // Marks the sample as held in memory, which is what ReadMediaSample goes by.
        s.offset = -1;
        s.memory.assign(bytes + each * i, bytes + each * (i + 1));
      } else {
        s.offset = offset + each * i;
      }
      // The duration grows only after the sample is stored, so the two still agree if memory runs
      // out midway.
      media->samples.push_back(std::move(s));
      media->duration += durationPerSample;
    }
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  return noErr;
}

}  // namespace

OSErr AddMediaSampleReference(Media media, int64_t dataOffset, int64_t size,
                              TimeValue durationPerSample, ImageDescriptionHandle description,
                              int32_t numberOfSamples, int16_t sampleFlags, TimeValue* sampleTime) {
  return AddSamples(media, dataOffset, nullptr, size, durationPerSample, description,
                    numberOfSamples, sampleFlags, sampleTime);
}

OSErr AddMediaSample(Media media, Handle data, int64_t offset, int64_t size,
                     TimeValue durationPerSample, ImageDescriptionHandle description,
                     int32_t numberOfSamples, int16_t sampleFlags, TimeValue* sampleTime) {
  // The range must lie within the handle; comparing size with what remains behind offset avoids
  // adding the two.
  if (data == nullptr || *data == nullptr || offset < 0 || size <= 0 ||
      offset > GetHandleSize(data) || size > GetHandleSize(data) - offset)
    return paramErr;
  // The bytes are copied, so the caller may change or dispose of the handle afterwards.
  return AddSamples(media, offset, reinterpret_cast<const uint8_t*>(*data) + offset, size,
                    durationPerSample, description, numberOfSamples, sampleFlags, sampleTime);
}

int32_t GetMediaSampleCount(Media media) {
  return media == nullptr ? 0 : static_cast<int32_t>(media->samples.size());
}

int32_t GetMediaSampleDescriptionCount(Media media) {
  return media == nullptr ? 0 : static_cast<int32_t>(media->descriptions.size());
}

OSErr GetMediaSampleDescription(Media media, int32_t index, ImageDescriptionHandle* description) {
  if (media == nullptr) return invalidMedia;
  if (description == nullptr || index < 1 || index > GetMediaSampleDescriptionCount(media))
    return paramErr;
  // A copy for the caller to dispose of, so changing it does not affect the samples that share the
  // entry.
  return CopyImageDescription(media->descriptions[static_cast<size_t>(index - 1)].get(),
                              description);
}

OSErr SampleNumToMediaTime(Media media, int32_t sampleNumber, TimeValue* mediaTime,
                           TimeValue* duration) {
  if (media == nullptr) return invalidMedia;
  if (sampleNumber < 1 || sampleNumber > GetMediaSampleCount(media)) return paramErr;
  const MediaRecord::Sample& s = media->samples[static_cast<size_t>(sampleNumber - 1)];
  if (mediaTime != nullptr) *mediaTime = s.time;
  if (duration != nullptr) *duration = s.duration;
  return noErr;
}

OSErr MediaTimeToSampleNum(Media media, TimeValue time, int32_t* sampleNumber,
                           TimeValue* sampleTime, TimeValue* sampleDuration) {
  if (media == nullptr) return invalidMedia;
  // A valid time proves that there is a sample, and the first starts at 0; the search below
  // therefore cannot return the beginning, and stepping back by one is valid.
  if (time < 0 || time >= media->duration) return invalidTime;
  // Finds the first sample starting after `time`; the one before it holds the time. With starts 0,
  // 100 and 200, time 150 finds the third and steps back to the second.
  const auto it = std::upper_bound(media->samples.begin(), media->samples.end(), time,
                                   [](TimeValue t, const auto& s) { return t < s.time; });
  const auto& s = *(it - 1);
  // The position of `it` counted from 0 is the number of the sample before it counted from 1, so
  // nothing is added.
  if (sampleNumber != nullptr) *sampleNumber = static_cast<int32_t>(it - media->samples.begin());
  if (sampleTime != nullptr) *sampleTime = s.time;
  if (sampleDuration != nullptr) *sampleDuration = s.duration;
  return noErr;
}

OSErr GetMediaSampleReference(Media media, int32_t sampleNumber, int64_t* offset, int64_t* size,
                              int32_t* descriptionIndex, int16_t* dataRefIndex) {
  if (media == nullptr) return invalidMedia;
  if (sampleNumber < 1 || sampleNumber > GetMediaSampleCount(media)) return paramErr;
  const MediaRecord::Sample& s = media->samples[static_cast<size_t>(sampleNumber - 1)];
  // -1 for a sample held in memory, which has no place in a data reference.
  if (offset != nullptr) *offset = s.offset;
  if (size != nullptr) *size = s.size;
  if (descriptionIndex != nullptr) *descriptionIndex = s.descriptionIndex;
  if (dataRefIndex != nullptr) *dataRefIndex = s.dataRefIndex;
  return noErr;
}

// Copies a sample's bytes from memory, or reads them through the data handler of its reference,
// which HandlerFor opens if need be.
OSErr ReadMediaSample(Media media, int32_t sampleNumber, std::vector<uint8_t>* bytes) {
  if (media == nullptr) return invalidMedia;
  if (bytes == nullptr || sampleNumber < 1 || sampleNumber > GetMediaSampleCount(media))
    return paramErr;
  const MediaRecord::Sample& s = media->samples[static_cast<size_t>(sampleNumber - 1)];
  if (s.offset < 0) {
    *bytes = s.memory;
    return noErr;
  }
  ComponentInstance dh = nullptr;
  OSErr err = media->HandlerFor(s.dataRefIndex, &dh);
  if (err != noErr) return err;
  try {
    bytes->assign(static_cast<size_t>(s.size), 0);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  int64_t got = 0;
  err = DataHReadAt(dh, bytes->data(), s.offset, s.size, &got);
  if (err != noErr) return err;
  // A read that succeeds but brings fewer bytes than the sample has counts as an error, so no
  // partial frame is decompressed.
  return got == s.size ? noErr : eofErr;
}

// ---- time base and playing ----

OSErr SetMovieClock(Movie movie, const MovieClock* clock) {
  if (movie == nullptr) return invalidMovie;
  // Taken from the old clock; readings of two clocks cannot be compared, so the time base is
  // anchored anew after the switch. The movie keeps only a pointer, and a clock passed in must
  // outlive its use here.
  const TimeValue now = movie->Now();
  movie->clock = clock != nullptr ? clock : &SystemMovieClock();
  movie->Anchor(now);
  return noErr;
}

TimeValue GetMovieTime(Movie movie) { return movie == nullptr ? 0 : movie->Now(); }

OSErr SetMovieTimeValue(Movie movie, TimeValue value) {
  if (movie == nullptr) return invalidMovie;
  // Clamped by Anchor, so a value outside the movie goes to its nearer end. The rate is kept and a
  // playing movie plays on from there.
  movie->Anchor(value);
  movie->moved = true;
  return noErr;
}

OSErr GoToBeginningOfMovie(Movie movie) { return SetMovieTimeValue(movie, 0); }

OSErr GoToEndOfMovie(Movie movie) {
  return SetMovieTimeValue(movie, movie == nullptr ? 0 : movie->Duration());
}

Fixed GetMovieRate(Movie movie) { return movie == nullptr ? 0 : movie->rate; }

OSErr SetMovieRate(Movie movie, Fixed rate) {
  if (movie == nullptr) return invalidMovie;
  // Fixes the time reached under the old rate first; setting the rate alone would apply it to the
  // time since the last anchor too.
  movie->Anchor(movie->Now());
  movie->rate = rate;
  return noErr;
}

Fixed GetMoviePreferredRate(Movie movie) { return movie == nullptr ? 0 : movie->preferredRate; }

OSErr SetMoviePreferredRate(Movie movie, Fixed rate) {
  if (movie == nullptr) return invalidMovie;
  movie->preferredRate = rate;
  return noErr;
}

OSErr StartMovie(Movie movie) {
  if (movie == nullptr) return invalidMovie;
  return SetMovieRate(movie, movie->preferredRate);
}

OSErr StopMovie(Movie movie) { return SetMovieRate(movie, 0); }

// Opens the data handlers of the enabled tracks ahead of playing, so that an unreachable reference
// is reported here rather than at the first drawing.
OSErr PrerollMovie(Movie movie, TimeValue time, Fixed) {
  if (movie == nullptr) return invalidMovie;
  if (time < 0) return invalidTime;
  for (const auto& t : movie->tracks) {
    if (!t->enabled || !t->media) continue;
    for (int16_t i = 1; i <= GetMediaDataRefCount(t->media.get()); ++i) {
      ComponentInstance dh = nullptr;
      const OSErr err = t->media->HandlerFor(i, &dh);
      if (err != noErr) return err;
    }
  }
  return noErr;
}

bool IsMovieDone(Movie movie) {
  if (movie == nullptr) return true;
  const TimeValue now = movie->Now();
  // Backward playing ends at 0. A stopped movie is judged as if playing forward, and an empty one
  // is done at once.
  return movie->rate < 0 ? now <= 0 : now >= movie->Duration();
}

OSErr SetMovieGWorld(Movie movie, CGrafPtr port, GDHandle device) {
  if (movie == nullptr) return invalidMovie;
  // A null port is accepted and means that nothing is drawn.
  if (port != nullptr && !IsValidPort(port)) return paramErr;
  movie->port = port;
  movie->device = device;
  movie->moved = true;
  return noErr;
}

void GetMovieGWorld(Movie movie, CGrafPtr* port, GDHandle* device) {
  if (port != nullptr) *port = movie == nullptr ? nullptr : movie->port;
  if (device != nullptr) *device = movie == nullptr ? nullptr : movie->device;
}

OSErr SetMovieBox(Movie movie, const Rect* box) {
  if (movie == nullptr) return invalidMovie;
  // An empty box passes, and DrawSample then draws nothing; only one with crossed edges is
  // refused.
  if (box == nullptr || box->right < box->left || box->bottom < box->top) return paramErr;
  movie->box = *box;
  movie->boxSet = true;
  movie->moved = true;
  return noErr;
}

OSErr GetMovieBox(Movie movie, Rect* box) {
  if (movie == nullptr) return invalidMovie;
  if (box == nullptr) return paramErr;
  *box = movie->boxSet ? movie->box : movie->NaturalBox();
  return noErr;
}

OSErr SetMovieDisplayClipRgn(Movie movie, RgnHandle clip) {
  if (movie == nullptr) return invalidMovie;
  if (movie->clip != nullptr) DisposeRgn(movie->clip);
  movie->clip = nullptr;
  if (clip != nullptr) {
    // Copied, so the caller keeps its region and may change it without affecting the movie.
    movie->clip = NewRgn();
    CopyRgn(clip, movie->clip);
  }
  movie->moved = true;
  return noErr;
}

OSErr SetMoviePlayHints(Movie movie, int32_t flags, int32_t flagsMask) {
  if (movie == nullptr) return invalidMovie;
  // Only the bits in the mask change: hints 9 with flags 6 and mask 3 become 8 | 2 = 10.
  movie->playHints = (movie->playHints & ~flagsMask) | (flags & flagsMask);
  return noErr;
}

int32_t GetMoviePlayHints(Movie movie) { return movie == nullptr ? 0 : movie->playHints; }

OSErr SetMovieDrawingCompleteProc(Movie movie, int32_t flags, MovieDrawingCompleteProc proc,
                                  void* refCon) {
  if (movie == nullptr) return invalidMovie;
  movie->proc = proc;
  movie->procRefCon = refCon;
  movie->procFlags = flags;
  return noErr;
}

namespace {

// The video track and sample shown at movie time t: the first enabled video track that shows
// something there. The last instant of the movie shows the last sample.
Track ShownSample(Movie movie, TimeValue t, int32_t* sample) {
  *sample = 0;
  const TimeValue duration = movie->Duration();
  for (const auto& track : movie->tracks) {
    if (!track->enabled || !track->media || track->media->type != VideoMediaType) continue;
    TimeValue at = t;
    // Edits exclude their end, so the movie's very end is in none of them; one unit earlier still
    // finds the last sample of a track that reaches that far.
    if (at >= duration && duration > 0) at = duration - 1;
    const TimeValue mediaTime = TrackTimeToMediaTime(at, track.get());
    // A gap in this track lets a later track show through. If none shows anything, the result is
    // null and the sample number stays 0.
    if (mediaTime < 0) continue;
    if (MediaTimeToSampleNum(track->media.get(), mediaTime, sample, nullptr, nullptr) == noErr)
      return track.get();
  }
  return nullptr;
}

OSErr DrawSample(Movie movie, Track track, int32_t sample) {
  CGrafPtr port = movie->port;
  // Nothing to draw into is no error, so a movie can run without a port.
  if (port == nullptr || !IsValidPort(port)) return noErr;
  MediaRecord* media = track->media.get();
  int32_t descIndex = 0;
  OSErr err = GetMediaSampleReference(media, sample, nullptr, nullptr, &descIndex, nullptr);
  if (err != noErr) return err;
  ImageDescriptionHandle desc = media->descriptions[static_cast<size_t>(descIndex - 1)].get();
  std::vector<uint8_t> bytes;
  err = ReadMediaSample(media, sample, &bytes);
  if (err != noErr) return err;
  Rect box = movie->boxSet ? movie->box : movie->NaturalBox();
  if (box.right <= box.left || box.bottom <= box.top) return noErr;
  // The matrix built from these two rectangles stretches the picture from its own size to the box;
  // the proportions are not kept if the two differ.
  const Rect source = MakeRect(0, 0, desc->height, desc->width);
  MatrixRecord m;
  RectMatrix(&m, &source, &box);
  return FDecompressImage(bytes.data(), static_cast<int64_t>(bytes.size()), desc,
                          GetPortPixMap(port), nullptr, &m, srcCopy, movie->clip,
                          codecNormalQuality, nullptr);
}

}  // namespace

// Does one step of playing and must be called repeatedly, as nothing here draws by itself. Samples
// whose time passes between two calls are skipped, since only the one for the current time is
// looked up.
OSErr MoviesTask(Movie movie, int32_t) {
  if (movie == nullptr) return invalidMovie;
  int32_t sample = 0;
  Track track = ShownSample(movie, movie->Now(), &sample);
  const bool changed = sample != movie->lastDrawn || movie->moved;
  OSErr err = noErr;
  if (changed && track != nullptr) err = DrawSample(movie, track, sample);
  // Returning before the state is noted makes the next call try the same sample again.
  if (err != noErr) return err;
  movie->lastDrawn = sample;
  // Cleared before the callback runs, so that if the callback sets the time or the box, its
  // request to draw again survives.
  movie->moved = false;
  // With movieDrawingCallAlways the callback runs even when nothing was drawn, with sample 0 if no
  // track shows anything. Its result becomes the result of this call.
  if (movie->proc != nullptr &&
      ((changed && track != nullptr) || movie->procFlags == movieDrawingCallAlways))
    return movie->proc(movie, sample, movie->procRefCon);
  return noErr;
}

}  // namespace media
