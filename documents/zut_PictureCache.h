#pragma once
// What the viewer document asks of a picture cache: decoded frames kept under two keys (the
// frame's number in its file and an owner key), with the values its VOI set-up needs, so that a
// revisited frame is copied instead of decoded again. The program's frame cache answers this
// interface; the document never owns the cache.

#include <cstdint>

#include "dicom_model/dk_FrameDisplayState.h"
#include "media/GWorld.h"
#include "media/MediaTypes.h"

// The stored values a grey frame holds: the smallest and largest sample, and the lowest and
// highest value its window may reach.
struct StoredValueRange {
  int32_t minimum = 0;
  int32_t maximum = 0;
  int32_t lowest = 0;
  int32_t highest = 0;
};

// The window a grey frame allows, in stored values.
struct WindowLimits {
  int32_t minWidth = 0;
  int32_t maxWidth = 0;
  int32_t lowestCentre = 0;
  int32_t highestCentre = 0;
};

// Kept with a cached DICOM grey frame, so that a revisited frame needs no decompressor to be
// described again.
struct FrameVoiRecord {
  StoredPixelDescription description;
  StoredValueRange range;
  WindowLimits limits;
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
