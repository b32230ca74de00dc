#pragma once
// The cine movie made from the frame image cache: every cached frame of the sequence becomes an
// in-memory sample, so playing it reads no file and decodes nothing.

#include <cstdint>
#include <functional>
#include <utility>

#include "dicom_model/dk_Budgets.h"
#include "media/Movies.h"
#include "media/PixMap.h"

class zut_PictureCache;

// The frames of the sequence as the builder asks for them.
class zut_CachedFramesSource {
 public:
  virtual ~zut_CachedFramesSource() = default;
  virtual int32_t GetFrameCount() = 0;
  // The frame's number in its file and the key it is cached under.
  virtual void GetFrameCacheKey(int32_t index, int32_t* frameNumber, uint32_t* key) = 0;
  // Milliseconds.
  virtual float GetFrameDuration(int32_t index) = 0;
};

// A movie (time scale 1000) of one video track `width` × `height` whose samples are the cached
// frames 1..count in order, each lasting its frame's duration, in the cache's pixel format
// `pixelFormat`. A frame not in the cache is left out. paramErr without frames, cache or size;
// invalidMovie when the movie, its track or media cannot be made; the first failing frame's
// error otherwise. Counts of what was read are the cache's business.
[[nodiscard]] media::OSErr BuildCachedFramesMovie(zut_PictureCache* cache,
                                                  zut_CachedFramesSource* source, int16_t width,
                                                  int16_t height, media::OSType pixelFormat,
                                                  media::MovieOwner* movie);

// Holds the movie a cine run plays from memory. Its frames count against the image memory
// budget while it is held; once no run plays it (`playing` answers false), it goes when other
// images need the memory or the program rests, and the next run makes it again.
class zut_CachedMovieHolder final : public CacheBudgetClient {
 public:
  explicit zut_CachedMovieHolder(std::function<bool(media::Movie)> playing)
      : playing_(std::move(playing)) {}
  media::Movie get() const { return movie_.get(); }
  // Gives back the movie held, then counts the next one's `bytes` before it is made, so that
  // making it finds the room.
  void Reserve(int64_t bytes);
  // The movie made; without one the bytes go back.
  void Hold(media::MovieOwner movie);
  void Release();

  bool Oldest(Budget budget, uint32_t evictionLimit, uint32_t* priority,
              uint32_t* lastUse) const override;
  bool ReleaseOldest(Budget budget, uint32_t evictionLimit) override;
  int64_t ReleasableBytes(Budget budget, uint32_t evictionLimit) const override;
  void ReleaseMemoryUnusedSince(int64_t sinceMs) override;

 private:
  bool Releasable() const { return movie_ != nullptr && !playing_(movie_.get()); }

  std::function<bool(media::Movie)> playing_;
  media::MovieOwner movie_;
  BudgetAccount memory_{Budget::kMemory};
  uint32_t lastUse_ = 0;
  int64_t usedMs_ = 0;
};
