/*
 * Passes the viewer document's cache calls on to the frame buffer, turning the unsigned owner key
 * into the signed one the buffer takes. Without a buffer the yes-or-no calls answer false and the
 * two that copy pictures return paramErr.
 */
#include "documents/zut_ImageBufferCache.h"

namespace {

// The frame cache keeps owner keys as signed 32-bit values; the bits are the same.
int32_t Owner(uint32_t key) { return static_cast<int32_t>(key); }

}  // namespace

bool zut_ImageBufferCache::HasFrame(int32_t frameKey, uint32_t ownerKey) {
  // Owner key 0 counts as no owner and is never found here; the other calls hand a 0 on to the
  // buffer.
  return buffer_ != nullptr && ownerKey != 0 && buffer_->FindEntry(frameKey, Owner(ownerKey));
}

media::OSErr zut_ImageBufferCache::GetFrame(int32_t frameKey, uint32_t ownerKey,
                                            media::GWorldPtr destination) {
  if (buffer_ == nullptr) return media::paramErr;
  return buffer_->GetFrame(frameKey, Owner(ownerKey), destination, nullptr);
}

media::OSErr zut_ImageBufferCache::StoreFrame(media::GWorldPtr source, int32_t frameKey,
                                              uint32_t ownerKey, uint32_t priority,
                                              uint32_t evictionLimit) {
  if (buffer_ == nullptr) return media::paramErr;
  // The request is a local, so its address is good only until StoreFrame returns.
  FrameStoreRequest request;
  request.world = source;
  request.frameKey = frameKey;
  request.ownerKey = Owner(ownerKey);
  request.priority = priority;
  request.evictionLimit = evictionLimit;
  return buffer_->StoreFrame(&request);
}

bool zut_ImageBufferCache::GetFrameInfo(int32_t frameKey, uint32_t ownerKey, FrameVoiRecord* out) {
  return buffer_ != nullptr && out != nullptr &&
         buffer_->GetFrameInfo(frameKey, Owner(ownerKey), out, sizeof *out);
}

bool zut_ImageBufferCache::SetFrameInfo(int32_t frameKey, uint32_t ownerKey,
                                        const FrameVoiRecord& record) {
  return buffer_ != nullptr &&
         buffer_->SetFrameInfo(frameKey, Owner(ownerKey), &record, sizeof record);
}
