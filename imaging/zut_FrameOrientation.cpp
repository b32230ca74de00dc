/*
 * Maps points and rectangles between an image and its turned and mirrored display. Going to the
 * display, a point is turned first and then flipped inside the turned rectangle; coming back, it
 * is flipped first and then turned by the remaining angle. Rectangles use the same point maps on
 * two opposite corners. Results are built in locals and stored on success alone, so a refused
 * input leaves the output as it was.
 */
#include "imaging/zut_FrameOrientation.h"

#include <algorithm>

namespace {

// The integer and floating-point forms share one implementation over their coordinate type.
template <typename R>
bool IsEmpty(const R& r) {
  return r.bottom <= r.top || r.right <= r.left;
}

template <typename R, typename P>
bool Contains(const R& r, const P& p) {
  return p.v >= r.top && p.v <= r.bottom && p.h >= r.left && p.h <= r.right;
}

// In an image at 0, 0 that is 10 high and 20 wide, the point v = 2, h = 5 turned by 90 gives v =
// 5, h = 10 - 2 = 8, inside a rectangle 20 high and 10 wide.
template <typename R, typename P>
bool Rotate(const R& r, int16_t angle, P p, P* out) {
  using C = decltype(p.v);
  if (IsEmpty(r) || !Contains(r, p)) return false;
  P q{};
  R t = r;
  const R turned{r.top, r.left, r.right, r.bottom};
  switch (angle) {
    case 0:
      q = p;
      break;
    case 90:
      q.v = p.h;
      q.h = static_cast<C>(r.bottom - r.left - p.v);
      t = turned;
      break;
    case 180:
      q.v = static_cast<C>(r.bottom - r.top - p.v);
      q.h = static_cast<C>(r.right - r.left - p.h);
      break;
    case 270:
      q.v = static_cast<C>(r.right - r.top - p.h);
      q.h = p.v;
      t = turned;
      break;
    default:
      return false;
  }
  // After a quarter turn the bounds to test are those of t; a valid v of 15 in the example above
  // would fail against r, which is 10 high.
  if (!Contains(t, q)) return false;
  *out = q;
  return true;
}

template <typename R, typename P>
bool Flip(P p, const R& r, bool flipHorizontal, bool flipVertical, P* out) {
  using C = decltype(p.v);
  if (IsEmpty(r) || !Contains(r, p)) return false;
  P q = p;
  // No extra 1 is subtracted, since these are grid lines: between 0 and 20, h = 5 goes to 15 and
  // the two edges trade places.
  if (flipHorizontal) q.h = static_cast<C>(r.right - p.h - r.left);
  if (flipVertical) q.v = static_cast<C>(r.bottom - p.v - r.top);
  if (!Contains(r, q)) return false;
  *out = q;
  return true;
}

bool IsQuarterTurn(int16_t rotation) { return rotation == 90 || rotation == 270; }

template <typename R, typename P>
media::OSErr ToDisplay(P p, const R& r, const FrameOrientation& o, P* out) {
  if (IsEmpty(r) || !Contains(r, p)) return media::paramErr;
  P turned{};
  if (!Rotate(r, o.rotation, p, &turned)) return media::paramErr;
  R r2 = r;
  // The flip needs the turned bounds. In the 10 by 20 example h = 8 must mirror to 10 - 8 = 2; the
  // unswapped width would give 12 and still pass the bounds check.
  if (IsQuarterTurn(o.rotation)) std::swap(r2.bottom, r2.right);
  P result{};
  if (!Flip(turned, r2, o.flipHorizontal != 0, o.flipVertical != 0, &result))
    return media::paramErr;
  *out = result;
  return media::noErr;
}

template <typename R, typename P>
media::OSErr FromDisplay(P p, const R& r, const FrameOrientation& o, P* out) {
  if (IsEmpty(r) || !Contains(r, p)) return media::paramErr;
  P unflipped{};
  if (!Flip(p, r, o.flipHorizontal != 0, o.flipVertical != 0, &unflipped)) return media::paramErr;
  // The remaining angle completes the circle: 90 is undone by 270, which takes v = 5, h = 8 in the
  // 20 by 10 display back to v = 2, h = 5. Zero stays zero because Rotate has no case for 360.
  const int16_t angle = o.rotation > 0 ? static_cast<int16_t>(360 - o.rotation) : 0;
  P result{};
  if (!Rotate(r, angle, unflipped, &result)) return media::paramErr;
  *out = result;
  return media::noErr;
}

template <typename Map>
media::OSErr MapRect(const media::Rect& s, const media::Rect& r, const FrameOrientation& o,
                     media::Rect* out, Map map) {
  if (IsEmpty(r) || IsEmpty(s) || s.top < r.top || s.left < r.left || s.bottom > r.bottom ||
      s.right > r.right)
    return media::paramErr;
  media::Point a{}, b{};
  if (media::OSErr err = map(media::Point{s.top, s.left}, r, o, &a); err != media::noErr)
    return err;
  if (media::OSErr err = map(media::Point{s.bottom, s.right}, r, o, &b); err != media::noErr)
    return err;
  // A turn or flip can move the top left corner to another one, so the sides are sorted again. The
  // rectangle 2, 5, 4, 9 (top, left, bottom, right) turned by 90 in that image has corners 5, 8
  // and 9, 6 and becomes 5, 6, 9, 8.
  const media::Rect result{std::min(a.v, b.v), std::min(a.h, b.h), std::max(a.v, b.v),
                           std::max(a.h, b.h)};
  if (IsEmpty(result)) return media::paramErr;
  *out = result;
  return media::noErr;
}

}  // namespace

media::OSErr MapPointToDisplay(media::Point point, const media::Rect& image,
                               const FrameOrientation& orientation, media::Point* out) {
  return ToDisplay(point, image, orientation, out);
}

media::OSErr MapPointToDisplayF(frame_geometry::PointF point, const frame_geometry::RectF& image,
                                const FrameOrientation& orientation, frame_geometry::PointF* out) {
  return ToDisplay(point, image, orientation, out);
}

media::OSErr MapPointFromDisplay(media::Point point, const media::Rect& display,
                                 const FrameOrientation& orientation, media::Point* out) {
  return FromDisplay(point, display, orientation, out);
}

media::OSErr MapRectToDisplay(const media::Rect& rect, const media::Rect& image,
                              const FrameOrientation& orientation, media::Rect* out) {
  return MapRect(rect, image, orientation, out, MapPointToDisplay);
}

media::OSErr MapRectFromDisplay(const media::Rect& rect, const media::Rect& display,
                                const FrameOrientation& orientation, media::Rect* out) {
  return MapRect(rect, display, orientation, out, MapPointFromDisplay);
}

bool RotatePointInRect(const media::Rect& rect, int16_t angle, media::Point point,
                       media::Point* out) {
  return Rotate(rect, angle, point, out);
}

bool RotatePointInRectF(const frame_geometry::RectF& rect, int16_t angle,
                        frame_geometry::PointF point, frame_geometry::PointF* out) {
  return Rotate(rect, angle, point, out);
}

bool FlipPointInRect(media::Point point, const media::Rect& rect, bool flipHorizontal,
                     bool flipVertical, media::Point* out) {
  return Flip(point, rect, flipHorizontal, flipVertical, out);
}

bool FlipPointInRectF(frame_geometry::PointF point, const frame_geometry::RectF& rect,
                      bool flipHorizontal, bool flipVertical, frame_geometry::PointF* out) {
  return Flip(point, rect, flipHorizontal, flipVertical, out);
}
