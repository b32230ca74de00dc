#pragma once
// The cine movie made from the frame image cache: every cached frame of the sequence becomes an
// in-memory sample, so playing it reads no file and decodes nothing.

#include <cstdint>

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
