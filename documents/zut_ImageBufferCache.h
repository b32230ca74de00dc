/*
 * Adapts the program's frame buffer to the picture cache interface of the viewer document. The
 * pointer is the only state, so two adapters made for one buffer work on the same frames.
 */
#pragma once
// The program's frame cache as the viewer document's picture cache.

#include "documents/zut_PictureCache.h"
#include "imaging/zut_ImageBuffer.h"

class zut_ImageBufferCache : public zut_PictureCache {
 public:
  // The buffer may be null. Otherwise it must outlive this object, which has no way to let go of
  // it.
  explicit zut_ImageBufferCache(zut_ImageBuffer* buffer) : buffer_(buffer) {}

  bool HasFrame(int32_t frameKey, uint32_t ownerKey) override;
  [[nodiscard]] media::OSErr GetFrame(int32_t frameKey, uint32_t ownerKey,
                                      media::GWorldPtr destination) override;
  [[nodiscard]] media::OSErr StoreFrame(media::GWorldPtr source, int32_t frameKey,
                                        uint32_t ownerKey, uint32_t priority,
                                        uint32_t evictionLimit) override;
  bool GetFrameInfo(int32_t frameKey, uint32_t ownerKey, FrameVoiRecord* out) override;
  bool SetFrameInfo(int32_t frameKey, uint32_t ownerKey, const FrameVoiRecord& record) override;

  zut_ImageBuffer* buffer() const { return buffer_; }

 private:
  zut_ImageBuffer* buffer_;  // not owned
};
