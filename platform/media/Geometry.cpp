/*
 * Does integer geometry on points and rectangles with 16-bit coordinates. Sums are formed in 32
 * bits and mapping in 64, then clamped back to 16, so a result too large sticks at the limit
 * instead of wrapping. Rectangles are half-open: right and bottom lie just outside, and EmptyRect,
 * PtInRect and SectRect rely on that.
 */
#include "media/Geometry.h"

#include <algorithm>

namespace media {

void SetRect(Rect* r, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  // Rect stores top before left, unlike the parameter order here; Point likewise stores v before
  // h.
  if (!r) return;
  *r = Rect{top, left, bottom, right};
}

void SetPt(Point* pt, int16_t h, int16_t v) {
  if (pt) *pt = Point{v, h};
}

void OffsetRect(Rect* r, int16_t dh, int16_t dv) {
  if (!r) return;
  // Each side is clamped alone, so a rectangle pushed against the limit shrinks: 32000..32700
  // moved by 500 becomes 32500..32767.
  r->left = Clamp16(int32_t{r->left} + dh);
  r->right = Clamp16(int32_t{r->right} + dh);
  r->top = Clamp16(int32_t{r->top} + dv);
  r->bottom = Clamp16(int32_t{r->bottom} + dv);
}

// Negative amounts grow the rectangle. One with no area left becomes the default Rect: 0..10 inset
// by 5 gives 5..5, which is empty.
void InsetRect(Rect* r, int16_t dh, int16_t dv) {
  if (!r) return;
  Rect n{Clamp16(int32_t{r->top} + dv), Clamp16(int32_t{r->left} + dh),
         Clamp16(int32_t{r->bottom} - dv), Clamp16(int32_t{r->right} - dh)};
  *r = EmptyRect(&n) ? Rect{} : n;
}

bool EmptyRect(const Rect* r) { return !r || r->bottom <= r->top || r->right <= r->left; }

bool SectRect(const Rect* a, const Rect* b, Rect* dst) {
  if (!a || !b) {
    if (dst) *dst = Rect{};
    return false;
  }
  // The result is built apart from dst, so dst may be a or b. Rectangles that merely touch do not
  // intersect.
  Rect n{std::max(a->top, b->top), std::max(a->left, b->left), std::min(a->bottom, b->bottom),
         std::min(a->right, b->right)};
  bool ok = !EmptyRect(&n);
  if (dst) *dst = ok ? n : Rect{};
  return ok;
}

// Empty rectangles get no special treatment: an all-zero one joined with 10..20 gives 0..20.
void UnionRect(const Rect* a, const Rect* b, Rect* dst) {
  if (!a || !b || !dst) return;
  *dst = Rect{std::min(a->top, b->top), std::min(a->left, b->left), std::max(a->bottom, b->bottom),
              std::max(a->right, b->right)};
}

bool PtInRect(Point pt, const Rect* r) {
  return r && pt.v >= r->top && pt.v < r->bottom && pt.h >= r->left && pt.h < r->right;
}

bool EqualRect(const Rect* a, const Rect* b) { return a && b && *a == *b; }

void AddPt(Point src, Point* dst) {
  if (!dst) return;
  dst->v = Clamp16(int32_t{dst->v} + src.v);
  dst->h = Clamp16(int32_t{dst->h} + src.h);
}

void SubPt(Point src, Point* dst) {
  if (!dst) return;
  dst->v = Clamp16(int32_t{dst->v} - src.v);
  dst->h = Clamp16(int32_t{dst->h} - src.h);
}

bool EqualPt(Point a, Point b) { return a == b; }

// The larger coordinates become the excluded edges, so PtInRect is false for that corner, and two
// equal points give an empty rectangle.
void Pt2Rect(Point a, Point b, Rect* dst) {
  if (!dst) return;
  *dst = Rect{std::min(a.v, b.v), std::min(a.h, b.h), std::max(a.v, b.v), std::max(a.h, b.h)};
}

void MapPt(Point* pt, const Rect* srcRect, const Rect* dstRect) {
  // An empty source would mean dividing by zero, so the point stays as it is.
  if (!pt || !srcRect || !dstRect || EmptyRect(srcRect)) return;
  int64_t sw = RectWidth(*srcRect), sh = RectHeight(*srcRect);
  // The product can exceed 32 bits. The division drops the fraction toward zero: 25 in 0..100
  // mapped to 0..50 is 1250 / 100 = 12.
  int64_t h = dstRect->left + (int64_t{pt->h} - srcRect->left) * RectWidth(*dstRect) / sw;
  int64_t v = dstRect->top + (int64_t{pt->v} - srcRect->top) * RectHeight(*dstRect) / sh;
  pt->h = Clamp16(static_cast<int32_t>(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX)));
  pt->v = Clamp16(static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
}

void MapRect(Rect* r, const Rect* srcRect, const Rect* dstRect) {
  if (!r) return;
  Point tl{r->top, r->left}, br{r->bottom, r->right};
  MapPt(&tl, srcRect, dstRect);
  MapPt(&br, srcRect, dstRect);
  *r = Rect{tl.v, tl.h, br.v, br.h};
}

}  // namespace media
