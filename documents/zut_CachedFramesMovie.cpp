/*
 * Turns the frames that a picture cache already holds into a movie with one video track, and keeps
 * such a movie for as long as the memory budget allows. The builder copies each cached frame
 * through one offscreen into a packed sample and adds it to the media; the finished media is then
 * inserted into the track. The holder expects Reserve before Hold, since Hold itself charges
 * nothing. After that the budget's calls can drop the movie whenever Releasable() allows it.
 */
#include "documents/zut_CachedFramesMovie.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "documents/zut_PictureCache.h"
#include "imaging/COffscreen.h"
#include "media/Fixed.h"
#include "media/GWorld.h"
#include "media/ImageCompression.h"
#include "media/Memory.h"

// The old movie goes first, so its bytes are not charged beside those of the new one.
void zut_CachedMovieHolder::Reserve(int64_t bytes) {
  Release();
  memory_.TakeAnyway(bytes);  // what other images cannot give back, they keep
}

// Takes over the movie and stamps its use, by which its age is judged later. A null movie gives
// the reserved bytes back.
void zut_CachedMovieHolder::Hold(media::MovieOwner movie) {
  movie_ = std::move(movie);
  lastUse_ = NextCacheUseStamp();
  usedMs_ = CacheClockMs();
  if (movie_ == nullptr) Release();
}

void zut_CachedMovieHolder::Release() {
  movie_.reset();
  memory_.GiveBackAll();
}

// Answers only for the memory budget; false means there is nothing to give up. The unnamed
// argument plays no part.
bool zut_CachedMovieHolder::Oldest(Budget budget, uint32_t, uint32_t* priority,
                                   uint32_t* lastUse) const {
  if (budget != Budget::kMemory || !Releasable()) return false;
  *priority = 0;
  *lastUse = lastUse_;
  return true;
}

bool zut_CachedMovieHolder::ReleaseOldest(Budget budget, uint32_t) {
  if (budget != Budget::kMemory || !Releasable()) return false;
  Release();
  return true;
}

int64_t zut_CachedMovieHolder::ReleasableBytes(Budget budget, uint32_t) const {
  return budget == Budget::kMemory && Releasable() ? memory_.bytes() : 0;
}

// The comparison is strict: a movie used exactly at `sinceMs` stays.
void zut_CachedMovieHolder::ReleaseMemoryUnusedSince(int64_t sinceMs) {
  if (Releasable() && usedMs_ < sinceMs) Release();
}

// On any error `*movie` is left null, as the result is handed over only at the very end.
media::OSErr BuildCachedFramesMovie(zut_PictureCache* cache, zut_CachedFramesSource* source,
                                    int16_t width, int16_t height, media::OSType pixelFormat,
                                    media::MovieOwner* movie) {
  if (movie == nullptr) return media::paramErr;
  movie->reset();
  if (cache == nullptr || source == nullptr || width <= 0 || height <= 0 ||
      source->GetFrameCount() < 1) {
    return media::paramErr;
  }
  const int64_t rowBytes = media::PixelRowBytes(pixelFormat, width);
  if (rowBytes <= 0) return media::paramErr;

  media::Movie m = nullptr;
  if (media::NewMovie(0, &m) != media::noErr || m == nullptr) return media::invalidMovie;
  media::MovieOwner built(m);
  media::Track track = nullptr;
  media::Media media = nullptr;
  if (media::SetMovieTimeScale(m, 1000) != media::noErr ||
      media::NewMovieTrack(m, media::IntToFixed(width), media::IntToFixed(height), 0, &track) !=
          media::noErr ||
      media::NewTrackMedia(track, media::VideoMediaType, 1000, nullptr, 0, &media) !=
          media::noErr) {
    return media::invalidMovie;
  }

  const media::Rect bounds{0, 0, height, width};
  media::GWorldPtr w = nullptr;
  media::OSErr err = media::QTNewGWorld(&w, pixelFormat, &bounds, nullptr, nullptr, 0);
  if (err != media::noErr) return err;
  OwnedGWorld world(w);
  media::PixMapHandle pm = media::GetGWorldPixMap(w);
  media::ImageDescriptionHandle d = nullptr;
  err = media::MakeImageDescriptionForPixMap(pm, &d);
  if (err != media::noErr) return err;
  OwnedImageDescription description(d);

  double movieTimeMs = 0;
  std::vector<uint8_t> sample(static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
  for (int32_t i = 1; i <= source->GetFrameCount(); ++i) {
    int32_t frameNumber = 0;
    uint32_t key = 0;
    source->GetFrameCacheKey(i, &frameNumber, &key);
    // A frame that is not cached leaves no gap: the running time stands still and the next cached
    // frame follows directly.
    if (!cache->HasFrame(frameNumber, key)) continue;
    err = cache->GetFrame(frameNumber, key, w);
    if (err != media::noErr) return err;
    {
      media::PixelsStateSaver lock(pm);
      if (!lock.locked()) return media::memFullErr;
      const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
      const int64_t stride = media::GetPixRowBytes(pm);
      // Copied row by row because the pixel map's stride may be larger than the packed row the
      // sample holds.
      for (int16_t row = 0; row < height; ++row) {
        std::memcpy(sample.data() + row * rowBytes, base + row * stride,
                    static_cast<size_t>(rowBytes));
      }
    }
    // Rounded from the running time, so that sample starts stay on the sequence's frame times.
    const double end = movieTimeMs + source->GetFrameDuration(i);
    // At 33.4 ms a frame the ends 33.4, 66.8 and 100.2 round to 33, 67 and 100, giving durations
    // 33, 34 and 33.
    media::TimeValue duration = std::llround(end) - std::llround(movieTimeMs);
    if (duration < 1) duration = 1;
    movieTimeMs = end;
    media::Handle h = nullptr;
    err = media::PtrToHand(sample.data(), &h, static_cast<media::Size>(sample.size()));
    if (err != media::noErr) return err;
    // The handle is a copy owned for this pass only, so the next frame can reuse `sample`.
    media::HandleOwner data(h);
    err = media::AddMediaSample(media, h, 0, static_cast<int64_t>(sample.size()), duration,
                                description.get(), 1, 0, nullptr);
    if (err != media::noErr) return err;
  }
  // With no frame cached the caller gets an error, not an empty movie.
  if (media::GetMediaSampleCount(media) == 0) return media::paramErr;
  err = media::InsertMediaIntoTrack(track, 0, 0, media::GetMediaDuration(media),
                                    media::IntToFixed(1));
  if (err == media::noErr) err = media::SetTrackEnabled(track, true);
  if (err != media::noErr) return err;
  *movie = std::move(built);
  return media::noErr;
}
