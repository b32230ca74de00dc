#pragma once
// Points, rectangles and colours of the drawing layer.

#include <cstdint>

namespace media {

// A point: vertical coordinate first, as every record of this layer stores it.
struct Point {
  int16_t v = 0;
  int16_t h = 0;
};

// A 16-bit rectangle: top, left, bottom, right. The right and bottom edges lie
// outside: a rectangle (0, 0, 2, 3) holds 2 rows of 3 pixels.
struct Rect {
  int16_t top = 0;
  int16_t left = 0;
  int16_t bottom = 0;
  int16_t right = 0;
};

// Three 16-bit components; 0xFFFF is full intensity.
struct RGBColor {
  uint16_t red = 0;
  uint16_t green = 0;
  uint16_t blue = 0;
};

constexpr bool operator==(const Point& a, const Point& b) { return a.v == b.v && a.h == b.h; }
constexpr bool operator==(const Rect& a, const Rect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
constexpr bool operator==(const RGBColor& a, const RGBColor& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

inline int16_t Clamp16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

constexpr Rect MakeRect(int top, int left, int bottom, int right) {
  return Rect{static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(bottom),
              static_cast<int16_t>(right)};
}
constexpr Point MakePoint(int v, int h) {
  return Point{static_cast<int16_t>(v), static_cast<int16_t>(h)};
}

inline int32_t RectWidth(const Rect& r) { return int32_t{r.right} - r.left; }
inline int32_t RectHeight(const Rect& r) { return int32_t{r.bottom} - r.top; }

void SetRect(Rect* r, int16_t left, int16_t top, int16_t right, int16_t bottom);
void SetPt(Point* pt, int16_t h, int16_t v);
void OffsetRect(Rect* r, int16_t dh, int16_t dv);
// Moves each side inward by dh, dv (outward when negative); an empty result becomes (0,0,0,0).
void InsetRect(Rect* r, int16_t dh, int16_t dv);
// Intersection; false (and an all-zero result) when it is empty.
bool SectRect(const Rect* a, const Rect* b, Rect* dst);
// Smallest rectangle holding both.
void UnionRect(const Rect* a, const Rect* b, Rect* dst);
bool PtInRect(Point pt, const Rect* r);
bool EmptyRect(const Rect* r);
bool EqualRect(const Rect* a, const Rect* b);
void AddPt(Point src, Point* dst);
void SubPt(Point src, Point* dst);
bool EqualPt(Point a, Point b);
// The rectangle with the two points as opposite corners.
void Pt2Rect(Point a, Point b, Rect* dst);
// Maps a point or rectangle from the frame srcRect onto dstRect proportionally:
// h' = dst.left + (h - src.left) * width(dst) / width(src), truncated toward zero; likewise v.
// Nothing changes when srcRect is empty.
void MapPt(Point* pt, const Rect* srcRect, const Rect* dstRect);
void MapRect(Rect* r, const Rect* srcRect, const Rect* dstRect);

}  // namespace media
