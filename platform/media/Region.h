#pragma once
// Regions: arbitrary sets of pixels, kept as horizontal bands of sorted, disjoint spans.
// A pixel (h, v) belongs to a region when the band holding row v has a span [left, right)
// with left <= h < right.

#include <cstdint>
#include <vector>

#include "media/Geometry.h"

namespace media {

class Region {
 public:
  struct Band {
    int16_t top = 0;
    int16_t bottom = 0;
    std::vector<int16_t> xs;  // left0, right0, left1, right1, ... sorted, disjoint, not touching
  };

  Region() = default;
  explicit Region(const Rect& r) { SetRect(r); }

  void SetEmpty();
  void SetRect(const Rect& r);
  bool IsEmpty() const { return bands_.empty(); }
  bool IsRect() const { return bands_.size() == 1 && bands_[0].xs.size() == 2; }
  const Rect& Bounds() const { return bounds_; }
  const std::vector<Band>& Bands() const { return bands_; }
  bool Contains(int32_t h, int32_t v) const;
  bool Intersects(const Rect& r) const;
  void Offset(int32_t dh, int32_t dv);
  // The number of pixels in the region.
  int64_t Area() const;

  static Region Union(const Region& a, const Region& b);
  static Region Intersection(const Region& a, const Region& b);
  static Region Difference(const Region& a, const Region& b);
  static Region Xor(const Region& a, const Region& b);

  // Builds a region from rows given top to bottom; each row's spans are sorted pairs.
  // Rows with equal spans are merged into one band.
  class Builder {
   public:
    void AddRow(int32_t v, const std::vector<int16_t>& xs);
    // Rows top .. bottom-1 with the same spans; bands must come top to bottom.
    void AddBand(int32_t top, int32_t bottom, const std::vector<int16_t>& xs);
    Region Finish();

   private:
    std::vector<Band> bands_;
  };

  // Shapes, each following the drawing layer's pixel rules.
  // The oval inscribed in r: a row's span is the part of the row whose centre line lies
  // inside the ellipse, made symmetric left to right and top to bottom.
  static Region Oval(const Rect& r);
  // r with its corners rounded by quarters of an oval ovalWidth x ovalHeight.
  static Region RoundRect(const Rect& r, int32_t ovalWidth, int32_t ovalHeight);
  // Pixels whose centres lie inside the polygon (even-odd rule); the vertices are closed
  // back to the first.
  static Region Polygon(const Point* points, int32_t count);
  // The part of the oval of r between startAngle and startAngle + arcAngle: degrees clockwise
  // from 12 o'clock, measured against r so that 45 degrees points at r's top-right corner.
  static Region Arc(const Rect& r, int32_t startAngle, int32_t arcAngle);
  // The pixels of `shape` whose centres lie in the angular wedge of Arc.
  static Region ClipToWedge(const Region& shape, const Rect& r, int32_t startAngle,
                            int32_t arcAngle);

  friend bool operator==(const Region& a, const Region& b);

 private:
  template <typename Op>
  static Region Combine(const Region& a, const Region& b, Op op);
  void UpdateBounds();

  std::vector<Band> bands_;
  Rect bounds_{};
};

// The classic interface: regions live behind pointers that the caller disposes of.
using RgnHandle = Region*;

RgnHandle NewRgn();
void DisposeRgn(RgnHandle rgn);
void CopyRgn(RgnHandle src, RgnHandle dst);
void SetEmptyRgn(RgnHandle rgn);
void SetRectRgn(RgnHandle rgn, int16_t left, int16_t top, int16_t right, int16_t bottom);
void RectRgn(RgnHandle rgn, const Rect* r);
void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void SectRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void XorRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void OffsetRgn(RgnHandle rgn, int16_t dh, int16_t dv);
// Shrinks (positive) or grows (negative) the region by dh horizontally and dv vertically.
void InsetRgn(RgnHandle rgn, int16_t dh, int16_t dv);
bool PtInRgn(Point pt, RgnHandle rgn);
bool RectInRgn(const Rect* r, RgnHandle rgn);
bool EmptyRgn(RgnHandle rgn);
bool EqualRgn(RgnHandle a, RgnHandle b);
Rect* GetRegionBounds(RgnHandle rgn, Rect* bounds);
bool IsRegionRectangular(RgnHandle rgn);
// Shape regions (the drawing calls Frame/Paint... use the same shapes).
void OvalRgn(RgnHandle rgn, const Rect* r);
void RoundRectRgn(RgnHandle rgn, const Rect* r, int16_t ovalWidth, int16_t ovalHeight);
void PolyRgn(RgnHandle rgn, const Point* points, int32_t count);
void ArcRgn(RgnHandle rgn, const Rect* r, int16_t startAngle, int16_t arcAngle);

}  // namespace media
