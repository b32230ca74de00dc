#pragma once
// What the viewer document asks of a picture cache: decoded frames kept under two keys (the
// frame's number in its file and an owner key), with the values its VOI set-up needs, so that a
// revisited frame is copied instead of decoded again. The program's frame cache answers this
// interface; the document never owns the cache.

#include <cstdint>

#include "media/GWorld.h"
#include "media/MediaTypes.h"

// Kept with a cached DICOM grey frame: the stored-pixel description (photometric word, the
// signedness after the modality transform, the invert base, the output pixel format, the
// shift), the stored minimum, maximum, lower and upper values, and the window limits (minimum
// width, maximum width, lowest centre, highest centre).
struct FrameVoiRecord {
  int32_t description[5] = {};
  int32_t minMax[4] = {};
  int32_t limits[4] = {};
};

class zut_PictureCache {
 public:
  virtual ~zut_PictureCache() = default;

  // Whether an entry is cached under both keys (an owner key of 0 never is).
  virtual bool HasFrame(int32_t frameKey, uint32_t ownerKey) = 0;
  // A cache that is being filled or flushed elsewhere takes no new entries.
  virtual bool IsBusy() { return false; }
  // Copies the cached pixels into the world's port rectangle; paramErr when nothing is cached.
  [[nodiscard]] virtual media::OSErr GetFrame(int32_t frameKey, uint32_t ownerKey,
                                              media::GWorldPtr destination) = 0;
  // Stores the world's pixels with `priority`; making room may evict only entries whose priority
  // is below `evictionLimit`. kFrameCacheFullErr when there is no room.
  [[nodiscard]] virtual media::OSErr StoreFrame(media::GWorldPtr source, int32_t frameKey,
                                                uint32_t ownerKey, uint32_t priority,
                                                uint32_t evictionLimit) = 0;
  virtual bool GetFrameInfo(int32_t frameKey, uint32_t ownerKey, FrameVoiRecord* out) = 0;
  virtual bool SetFrameInfo(int32_t frameKey, uint32_t ownerKey, const FrameVoiRecord& record) = 0;
};
