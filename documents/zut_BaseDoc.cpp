/*
 * Carries a drawing request from a graphics world down to a document's own pixel map drawing. Both
 * DrawIntoGWorld forms pass through one helper that locks the world and makes it current, then
 * calls the virtual Draw or DrawWithQuality. The static helpers sit above them: they turn away a
 * null document, widen a 16-bit source rectangle and fix the transfer mode.
 */
#include "documents/zut_BaseDoc.h"

#include <algorithm>

#include "app/zut_Alerts.h"
#include "media/PixMap.h"

// The two savers undo their work as they go out of scope, in reverse order: the port goes back
// first, then the pixels' state, whatever draw returns.
template <typename DrawFn>
media::OSErr zut_BaseDoc::DrawLocked(media::GWorldPtr world, DrawFn&& draw) {
  if (GetState() != kDocDrawable || world == nullptr) return media::paramErr;
  media::PixMapHandle pixmap = media::GetGWorldPixMap(world);
  media::PixelsStateSaver pixels(pixmap);
  if (!pixels.locked()) return media::paramErr;
  media::GWorldSaver port(world);
  return draw(pixmap);
}

media::OSErr zut_BaseDoc::DrawIntoGWorld(media::GWorldPtr world, const DocRect* source,
                                         const media::Rect* destination, int16_t mode,
                                         media::RgnHandle clip) {
  return DrawLocked(
      world, [&](media::PixMapHandle pm) { return Draw(pm, source, destination, mode, clip); });
}

// The quality matters only to documents that override DrawWithQuality; the base version drops it
// and calls Draw.
media::OSErr zut_BaseDoc::DrawIntoGWorldWithQuality(media::GWorldPtr world, const DocRect* source,
                                                    const media::Rect* destination, int16_t mode,
                                                    media::CodecQ quality, media::RgnHandle clip) {
  return DrawLocked(world, [&](media::PixMapHandle pm) {
    return DrawWithQuality(pm, source, destination, mode, quality, clip);
  });
}

QTImageDoc::QTImageDoc() {
  // Zero lies below kDocEmpty, so GetLoadError answers kLoadPending until a state or error is set.
  state_ = 0;
  loadError_ = kLoadPending;
  displayState_ = FrameDisplayState{};
  displayState_.zoom = kFixedOne;
  displayState_.fitToWindow = 1;
}

namespace {

DocRect Widen(const media::Rect& r) { return {r.top, r.left, r.bottom, r.right}; }

}  // namespace

media::OSErr QTImageDoc::DrawIntoGWorldAtRect(QTImageDoc* doc, media::GWorldPtr world,
                                              const media::Rect* source,
                                              const media::Rect* destination,
                                              media::RgnHandle clip) {
  if (doc == nullptr) return media::paramErr;
  // Filled only when there is a source; a null source is passed on as null, which is not the same
  // as an empty rectangle.
  DocRect wide;
  if (source != nullptr) wide = Widen(*source);
  return doc->DrawIntoGWorld(world, source != nullptr ? &wide : nullptr, destination,
                             kDocTransferMode, clip);
}

media::OSErr QTImageDoc::DrawIntoGWorldAtQuality(QTImageDoc* doc, media::GWorldPtr world,
                                                 const media::Rect* source,
                                                 const media::Rect* destination,
                                                 media::RgnHandle clip, media::CodecQ quality) {
  if (doc == nullptr) return media::paramErr;
  DocRect wide;
  if (source != nullptr) wide = Widen(*source);
  return doc->DrawIntoGWorldWithQuality(world, source != nullptr ? &wide : nullptr, destination,
                                        kDocTransferMode, quality, clip);
}

void QTImageDoc::GetBounds(QTImageDoc* doc, media::Rect* out) {
  // A media::Rect holds 16-bit edges: a width of 40000 is cut to 32767 instead of wrapping to
  // -25536. A null document gives an empty rectangle.
  const int32_t w = doc != nullptr ? std::clamp(doc->GetWidth(), 0, 32767) : 0;
  const int32_t h = doc != nullptr ? std::clamp(doc->GetHeight(), 0, 32767) : 0;
  *out = media::MakeRect(0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w));
}
