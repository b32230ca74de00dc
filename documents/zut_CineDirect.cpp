/*
 * Decides by elimination whether a movie can bypass per-frame processing: readiness, cached 16-bit
 * grey, display changes, then scaling.
 */
#include "documents/zut_CineDirect.h"

#include "documents/zut_CinePlayer.h"

namespace {

// Media-layer versions whose movie scaling is not trusted away from 1:1.
constexpr int32_t kUntrustedScalingLow = 0x06000001;
constexpr int32_t kUntrustedScalingHigh = 0x0601FFFF;
constexpr int32_t kOne = 0x10000;

}  // namespace

bool CanDrawMovieDirect(const zut_CineDirectQuery& q) {
  // The null test must come before the state is dereferenced below.
  if (!q.gridReady || !q.documentReady || q.state == nullptr) return false;
  if (q.drawMode == kCineDrawFromCache && q.voiFromSixteenBitGrey) return false;
  const FrameDisplayState& s = *q.state;
  const bool neutral = s.flipVertical == 0 && s.flipHorizontal == 0 && s.invert == 0 &&
                       s.rotation == 0 && s.brightness == 0 && s.contrast == 0 &&
                       q.colorTableIndex == 0;
  if (!neutral) return false;
  // Both bounds count as untrusted: 0x06010000 draws direct only with zoom and pixel aspect
  // exactly 0x10000, while 0x06020000 does at any zoom.
  const bool scalingTrusted =
      q.mediaLayerVersion < kUntrustedScalingLow || q.mediaLayerVersion > kUntrustedScalingHigh;
  return scalingTrusted || (s.zoom == kOne && q.pixelAspect == kOne);
}
