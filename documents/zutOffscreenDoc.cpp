/*
 * Holds one offscreen picture and copies all or part of it into a destination pixel map, then
 * draws the document's shapes over the copy. SetOffscreen moves the document between empty and
 * drawable, and the size queries and Draw check that state before they touch any pixels. Sizes and
 * the default source rectangle both come from the pixel map's bounds, so they agree.
 */
#include "documents/zutOffscreenDoc.h"

#include <climits>
#include <utility>

#include "app/zut_Alerts.h"
#include "documents/GeometricTransDoc.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"

using media::OSErr;

zutOffscreenDoc::zutOffscreenDoc() = default;

zutOffscreenDoc::~zutOffscreenDoc() { shapes_.ReleaseAll(); }

OSErr zutOffscreenDoc::SetOffscreen(std::unique_ptr<COffscreen> offscreen) {
  if (!offscreen) {
    offscreen_.reset();
    state_ = kDocEmpty;
    return media::noErr;
  }
  // A refused offscreen leaves the earlier picture and state as they were.
  if (!offscreen->GetGWorld()) return media::paramErr;
  offscreen_ = std::move(offscreen);
  state_ = kDocDrawable;
  return media::noErr;
}

int32_t zutOffscreenDoc::GetWidth() {
  if (state_ < kDocDrawable || !offscreen_ || !offscreen_->GetPixMap()) return 0;
  media::Rect b;
  media::GetPixBounds(offscreen_->GetPixMap(), &b);
  return media::RectWidth(b);
}

int32_t zutOffscreenDoc::GetHeight() {
  if (state_ < kDocDrawable || !offscreen_ || !offscreen_->GetPixMap()) return 0;
  media::Rect b;
  media::GetPixBounds(offscreen_->GetPixMap(), &b);
  return media::RectHeight(b);
}

OSErr zutOffscreenDoc::Draw(media::PixMapHandle pixmap, const DocRect* source,
                            const media::Rect* destination, int16_t mode, media::RgnHandle clip) {
  if (state_ != kDocDrawable || !pixmap || !destination || !offscreen_) return media::paramErr;
  media::PixMapHandle image = offscreen_->GetPixMap();
  if (!image) return media::paramErr;
  media::Rect bounds;
  media::GetPixBounds(image, &bounds);
  media::Rect from = bounds;
  if (source) {
    // The bounds test below limits top and left only from below, so a top of 70000 would pass it
    // and become 4464 in the cast; this test rejects it first.
    auto fits16 = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
    if (!fits16(source->top) || !fits16(source->left) || !fits16(source->bottom) ||
        !fits16(source->right))
      return media::paramErr;
    if (source->top < bounds.top || source->left < bounds.left || source->bottom > bounds.bottom ||
        source->right > bounds.right)
      return media::paramErr;
    from = media::Rect{static_cast<int16_t>(source->top), static_cast<int16_t>(source->left),
                       static_cast<int16_t>(source->bottom), static_cast<int16_t>(source->right)};
  }
  OSErr err = media::CopyBits(image, pixmap, &from, destination, mode, clip);
  if (err == media::noErr && shapes_.Count() > 0) {
    // The shapes are kept in the picture's pixels; they are drawn where the picture went.
    media::RGBColor fore, back;
    // The port's colours are saved so that whatever the shapes set does not reach the caller's
    // later drawing.
    media::GetForeColor(&fore);
    media::GetBackColor(&back);
    // Built from the part actually copied, not the full bounds, so the shapes shift and scale with
    // a cropped source.
    GenericTransDoc transform(from, *destination, nullptr);
    shapes_.Draw(*destination, &transform);
    media::RGBForeColor(&fore);
    media::RGBBackColor(&back);
  }
  RECORD_ERROR(err);
  return err;
}
