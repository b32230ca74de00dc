/*
 * Does set arithmetic on pixel areas and builds areas from rectangles, ovals, polygons and wedges.
 * Set operations cut both inputs into horizontal slabs, merge the spans of each slab and append
 * the result through PushBand, which joins equal neighbours. Curved and polygonal shapes are
 * scanned row by row into a Builder, whose Finish computes the bounds. All coordinates end up as
 * 16-bit values, so sums are made in wider types first. The pointer functions at the end check for
 * null and forward to the class.
 */
#include "media/Region.h"

#include <algorithm>
#include <cmath>

namespace media {
namespace {

// Pins a coordinate to the 16-bit range instead of letting it wrap: 40000 becomes 32767, where a
// plain cast would give -25536.
int16_t C16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Combines two span lists of one row: op(inA, inB) tells whether a point is in the result.
template <typename Op>
std::vector<int16_t> CombineSpans(const std::vector<int16_t>* a, const std::vector<int16_t>* b,
                                  Op op) {
  // A null list stands for a row the region does not cover and is read as having no spans.
  static const std::vector<int16_t> kNone;
  const auto& xa = a ? *a : kNone;
  const auto& xb = b ? *b : kNone;
  std::vector<int16_t> out;
  size_t ia = 0, ib = 0;
  bool inA = false, inB = false, inR = false;
  while (ia < xa.size() || ib < xb.size()) {
    int32_t x = INT32_MAX;
    if (ia < xa.size()) x = xa[ia];
    if (ib < xb.size()) x = std::min<int32_t>(x, xb[ib]);
    // Edges of both lists at the same x are consumed before op is asked, so touching spans join.
    // The union of {0,5} and {5,9} sees no change at 5 and yields {0,9}.
    while (ia < xa.size() && xa[ia] == x) {
      inA = !inA;
      ++ia;
    }
    while (ib < xb.size() && xb[ib] == x) {
      inB = !inB;
      ++ib;
    }
    bool r = op(inA, inB);
    // Only a change of the result writes an edge. For a difference of {0,10} and {5,15}, edges are
    // written at 0 and 5, giving {0,5}. The op must be false for (false, false), or the last span
    // would never close.
    if (r != inR) {
      out.push_back(static_cast<int16_t>(x));
      inR = r;
    }
  }
  return out;
}

// Adds a band, merging it with the previous one when they touch and have equal spans.
void PushBand(std::vector<Region::Band>& bands, int16_t top, int16_t bottom,
              std::vector<int16_t>&& xs) {
  // Empty bands are dropped here, so UpdateBounds may call front() and back() on each stored list
  // without a check.
  if (xs.empty() || bottom <= top) return;
  if (!bands.empty() && bands.back().bottom == top && bands.back().xs == xs) {
    bands.back().bottom = bottom;
    return;
  }
  bands.push_back(Region::Band{top, bottom, std::move(xs)});
}

// Row spans of an oval of width w and height h (in local coordinates): the inset of row i.
// Returns -1 for a row that holds nothing.
int32_t OvalInset(int32_t w, int32_t h, int32_t i) {
  // The row's centre line, scaled so the oval runs from -1 to 1. For w = h = 4 and row 0, dy is
  // -0.75, the half width is about 1.32 and the inset is floor(1.18) = 1, leaving the span 1 to 3.
  double dy = (2.0 * i + 1.0 - h) / h;
  double q = 1.0 - dy * dy;
  if (q <= 0) return -1;
  double hw = (w / 2.0) * std::sqrt(q);
  int32_t inset = static_cast<int32_t>(std::floor(w / 2.0 - hw + 0.5));
  if (2 * inset >= w) return -1;
  return std::max(inset, 0);
}

double AngleOf(double dx, double dy) {
  // 0 at 12 o'clock, growing clockwise (v grows downward).
  double a = std::atan2(dx, -dy) * 180.0 / M_PI;
  // atan2 yields -180 to 180, so the left half is moved up: a point straight to the left gives -90
  // and becomes 270.
  if (a < 0) a += 360.0;
  return a;
}

// Minkowski sum with a rectangle 2*gh+1 wide and 2*gv+1 high.
Region Dilate(const Region& r, int32_t gh, int32_t gv) {
  Region out;
  for (const auto& band : r.Bands()) {
    // Each span is grown as its own rectangle and the overlaps vanish in the union. Right and
    // bottom are exclusive edges, so [5,6) grown by 1 is [4,7), three pixels wide.
    for (size_t i = 0; i + 1 < band.xs.size(); i += 2)
      out = Region::Union(
          out, Region(Rect{C16(int64_t{band.top} - gv), C16(int64_t{band.xs[i]} - gh),
                           C16(int64_t{band.bottom} + gv), C16(int64_t{band.xs[i + 1]} + gh)}));
  }
  return out;
}

}  // namespace

void Region::SetEmpty() {
  bands_.clear();
  bounds_ = Rect{};
}

void Region::SetRect(const Rect& r) {
  bands_.clear();
  // An empty rectangle leaves no band and zeroed bounds, the same state as SetEmpty.
  if (EmptyRect(&r)) {
    bounds_ = Rect{};
    return;
  }
  bands_.push_back(Band{r.top, r.bottom, {r.left, r.right}});
  bounds_ = r;
}

// Must follow each direct change of bands_. Bands run top to bottom and spans left to right, so
// the first and last elements give the extremes without looking at the inner edges.
void Region::UpdateBounds() {
  if (bands_.empty()) {
    bounds_ = Rect{};
    return;
  }
  int16_t l = 32767, rr = -32768;
  for (const auto& b : bands_) {
    l = std::min(l, b.xs.front());
    rr = std::max(rr, b.xs.back());
  }
  bounds_ = Rect{bands_.front().top, l, bands_.back().bottom, rr};
}

bool Region::Contains(int32_t h, int32_t v) const {
  for (const auto& b : bands_) {
    // Bands are sorted, so once v lies above a band no later one can hold it; this also covers
    // gaps between bands.
    if (v < b.top) return false;
    if (v >= b.bottom) continue;
    for (size_t i = 0; i + 1 < b.xs.size(); i += 2)
      if (h >= b.xs[i] && h < b.xs[i + 1]) return true;
    return false;
  }
  return false;
}

// Tests the real spans and not just the bounds, so a rectangle lying wholly in a hole gives false.
// Edges are exclusive: sharing a border is no overlap.
bool Region::Intersects(const Rect& r) const {
  if (EmptyRect(&r)) return false;
  for (const auto& b : bands_) {
    if (b.bottom <= r.top || b.top >= r.bottom) continue;
    for (size_t i = 0; i + 1 < b.xs.size(); i += 2)
      if (b.xs[i] < r.right && b.xs[i + 1] > r.left) return true;
  }
  return false;
}

void Region::Offset(int32_t dh, int32_t dv) {
  if (bands_.empty()) return;
  // Clamping could merge spans or bands at the coordinate limits; rebuilding keeps the
  // region well formed.
  std::vector<Band> moved;
  for (auto& b : bands_) {
    std::vector<int16_t> xs;
    for (size_t i = 0; i + 1 < b.xs.size(); i += 2) {
      int16_t l = C16(int64_t{b.xs[i]} + dh), r = C16(int64_t{b.xs[i + 1]} + dh);
      // A span pushed past the limit collapses and is dropped: [32760,32766) moved by 10 has both
      // ends pinned to 32767.
      if (r <= l) continue;
      if (!xs.empty() && l <= xs.back())
        xs.back() = std::max(xs.back(), r);
      else {
        xs.push_back(l);
        xs.push_back(r);
      }
    }
    int16_t t = C16(int64_t{b.top} + dv), bt = C16(int64_t{b.bottom} + dv);
    // Keeps the bands from overlapping after clamping; PushBand discards a band left with no
    // height.
    if (!moved.empty() && t < moved.back().bottom) t = moved.back().bottom;
    PushBand(moved, t, bt, std::move(xs));
  }
  bands_ = std::move(moved);
  UpdateBounds();
}

int64_t Region::Area() const {
  // 64-bit because a region spanning the full coordinate range has over 4 billion pixels.
  int64_t n = 0;
  for (const auto& b : bands_) {
    int64_t w = 0;
    for (size_t i = 0; i + 1 < b.xs.size(); i += 2) w += b.xs[i + 1] - b.xs[i];
    n += w * (b.bottom - b.top);
  }
  return n;
}

template <typename Op>
Region Region::Combine(const Region& a, const Region& b, Op op) {
  // Every band edge of either input becomes a cut. Rows 0-10 and 5-15 give the slabs 0-5, 5-10 and
  // 10-15, and inside a slab neither input changes its spans.
  std::vector<int16_t> ys;
  ys.reserve(2 * (a.bands_.size() + b.bands_.size()));
  for (const auto& x : a.bands_) {
    ys.push_back(x.top);
    ys.push_back(x.bottom);
  }
  for (const auto& x : b.bands_) {
    ys.push_back(x.top);
    ys.push_back(x.bottom);
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  Region out;
  // Both indexes only move forward, since y0 rises with k and the bands are sorted, so the inputs
  // are walked once.
  size_t ia = 0, ib = 0;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    int16_t y0 = ys[k], y1 = ys[k + 1];
    while (ia < a.bands_.size() && a.bands_[ia].bottom <= y0) ++ia;
    while (ib < b.bands_.size() && b.bands_[ib].bottom <= y0) ++ib;
    const std::vector<int16_t>* sa =
        (ia < a.bands_.size() && a.bands_[ia].top <= y0) ? &a.bands_[ia].xs : nullptr;
    const std::vector<int16_t>* sb =
        (ib < b.bands_.size() && b.bands_[ib].top <= y0) ? &b.bands_[ib].xs : nullptr;
    // A slab that neither input covers is a gap and stays out of the result.
    if (!sa && !sb) continue;
    PushBand(out.bands_, y0, y1, CombineSpans(sa, sb, op));
  }
  out.UpdateBounds();
  return out;
}

Region Region::Union(const Region& a, const Region& b) {
  return Combine(a, b, [](bool x, bool y) { return x || y; });
}
Region Region::Intersection(const Region& a, const Region& b) {
  // Two rectangles (a port's clip and visible area, a text's box and its clip, many times at
  // every redraw) need no walk over bands.
  if (a.IsRect() && b.IsRect()) {
    const Rect& x = a.bounds_;
    const Rect& y = b.bounds_;
    Region out;
    // When the rectangles do not meet, the larger of the left or top edges reaches or passes the
    // smaller of the opposite ones, and SetRect stores an empty region.
    out.SetRect(MakeRect(std::max(x.top, y.top), std::max(x.left, y.left),
                         std::min(x.bottom, y.bottom), std::min(x.right, y.right)));
    return out;
  }
  return Combine(a, b, [](bool x, bool y) { return x && y; });
}
Region Region::Difference(const Region& a, const Region& b) {
  return Combine(a, b, [](bool x, bool y) { return x && !y; });
}
Region Region::Xor(const Region& a, const Region& b) {
  return Combine(a, b, [](bool x, bool y) { return x != y; });
}

// Compares the stored form, which works because PushBand joins equal neighbouring bands and the
// spans are kept from touching, so one area has one form. Bounds derive from the bands and need no
// test.
bool operator==(const Region& a, const Region& b) {
  if (a.bands_.size() != b.bands_.size()) return false;
  for (size_t i = 0; i < a.bands_.size(); ++i) {
    const auto &x = a.bands_[i], &y = b.bands_[i];
    if (x.top != y.top || x.bottom != y.bottom || x.xs != y.xs) return false;
  }
  return true;
}

void Region::Builder::AddRow(int32_t v, const std::vector<int16_t>& xs) {
  // Row 32767 is refused because its bottom edge, v + 1, would not fit in 16 bits.
  if (v < -32768 || v >= 32767 || xs.empty()) return;
  auto top = static_cast<int16_t>(v);
  if (!bands_.empty() && top < bands_.back().bottom) return;  // rows must come top to bottom
  std::vector<int16_t> copy = xs;
  PushBand(bands_, top, static_cast<int16_t>(v + 1), std::move(copy));
}

// Follows AddRow's order rule, but checks the exclusive bottom directly, so 32767 is allowed
// there. A band that starts above the end of the last one is ignored.
void Region::Builder::AddBand(int32_t top, int32_t bottom, const std::vector<int16_t>& xs) {
  if (top < -32768 || bottom > 32767 || bottom <= top || xs.empty()) return;
  if (!bands_.empty() && top < bands_.back().bottom) return;
  std::vector<int16_t> copy = xs;
  PushBand(bands_, static_cast<int16_t>(top), static_cast<int16_t>(bottom), std::move(copy));
}

Region Region::Builder::Finish() {
  Region r;
  r.bands_ = std::move(bands_);
  // A moved-from vector has no promised content, so it is cleared to let the builder start again
  // from empty.
  bands_.clear();
  r.UpdateBounds();
  return r;
}

Region Region::Oval(const Rect& r) {
  int32_t w = RectWidth(r), h = RectHeight(r);
  if (w <= 0 || h <= 0) return Region();
  Builder b;
  for (int32_t i = 0; i < h; ++i) {
    int32_t inset = OvalInset(w, h, i);
    if (inset < 0) continue;
    // The same inset is taken from both sides, which makes each row symmetric.
    b.AddRow(r.top + i, {C16(int32_t{r.left} + inset), C16(int32_t{r.right} - inset)});
  }
  return b.Finish();
}

Region Region::RoundRect(const Rect& r, int32_t ovalWidth, int32_t ovalHeight) {
  int32_t w = RectWidth(r), h = RectHeight(r);
  if (w <= 0 || h <= 0) return Region();
  // The corner oval cannot exceed the rectangle; at the full size the shape becomes the plain
  // oval. Below 2 in either direction there is no corner to round and the rectangle is returned.
  int32_t ow = std::clamp(ovalWidth, 0, w), oh = std::clamp(ovalHeight, 0, h);
  if (ow < 2 || oh < 2) return Region(r);
  int32_t half = oh / 2;
  Builder b;
  for (int32_t i = 0; i < h; ++i) {
    int32_t inset = 0;
    if (i < half)
      inset = OvalInset(ow, oh, i);
    else if (i >= h - half)
      inset = OvalInset(ow, oh, oh - (h - i));
    if (inset < 0) continue;
    b.AddRow(r.top + i, {C16(int32_t{r.left} + inset), C16(int32_t{r.right} - inset)});
  }
  return b.Finish();
}

Region Region::Polygon(const Point* points, int32_t count) {
  if (!points || count < 3) return Region();
  int32_t top = points[0].v, bottom = points[0].v;
  for (int32_t i = 1; i < count; ++i) {
    top = std::min<int32_t>(top, points[i].v);
    bottom = std::max<int32_t>(bottom, points[i].v);
  }
  Builder b;
  std::vector<double> xs;
  for (int32_t y = top; y < bottom; ++y) {
    // Rows are sampled at their centre. Vertices have whole coordinates, so a scan line never
    // passes exactly through one and each closed outline is crossed an even number of times.
    double yc = y + 0.5;
    xs.clear();
    for (int32_t i = 0; i < count; ++i) {
      const Point& p = points[i];
      const Point& q = points[(i + 1) % count];
      // A horizontal edge cannot cross a row centre, and skipping it also avoids dividing by zero
      // for t.
      if (p.v == q.v) continue;
      double y0 = p.v, y1 = q.v;
      if ((yc >= std::min(y0, y1)) && (yc < std::max(y0, y1))) {
        double t = (yc - y0) / (y1 - y0);
        xs.push_back(p.h + t * (q.h - p.h));
      }
    }
    std::sort(xs.begin(), xs.end());
    std::vector<int16_t> spans;
    // Sorted crossings are taken in pairs, inside between each pair. For the triangle (0,0),
    // (4,0), (0,4) written as h,v, row 0 crosses at 0 and 3.5 and gives the span 0 to 3.
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
      // Pixel x is inside when its centre x + 0.5 lies in [xa, xb).
      auto l = static_cast<int32_t>(std::ceil(xs[i] - 0.5));
      auto r = static_cast<int32_t>(std::ceil(xs[i + 1] - 0.5));
      if (r <= l) continue;
      // Spans that touch or overlap after rounding are joined, keeping the stored list sorted and
      // separate.
      if (!spans.empty() && l <= spans.back())
        spans.back() = std::max<int16_t>(spans.back(), C16(r));
      else {
        spans.push_back(C16(l));
        spans.push_back(C16(r));
      }
    }
    if (!spans.empty()) b.AddRow(y, spans);
  }
  return b.Finish();
}

Region Region::ClipToWedge(const Region& shape, const Rect& r, int32_t startAngle,
                           int32_t arcAngle) {
  int32_t w = RectWidth(r), h = RectHeight(r);
  if (w <= 0 || h <= 0 || arcAngle == 0) return Region();
  if (arcAngle >= 360 || arcAngle <= -360) return shape;
  // A negative arc is turned into a positive one covering the same wedge: start 90 with arc -30
  // becomes start 60 with arc 30.
  if (arcAngle < 0) {
    startAngle += arcAngle;
    arcAngle = -arcAngle;
  }
  startAngle %= 360;
  if (startAngle < 0) startAngle += 360;
  double cx = r.left + w / 2.0, cy = r.top + h / 2.0;
  Builder b;
  for (const auto& band : shape.Bands()) {
    for (int32_t y = band.top; y < band.bottom; ++y) {
      std::vector<int16_t> spans;
      for (size_t i = 0; i + 1 < band.xs.size(); i += 2) {
        for (int32_t x = band.xs[i]; x < band.xs[i + 1]; ++x) {
          // Offsets are divided by the half width and half height, so the angle is measured on the
          // oval stretched to a circle. Every pixel of the shape is tested, so the cost grows with
          // its area.
          double a = AngleOf((x + 0.5 - cx) / (w / 2.0), (y + 0.5 - cy) / (h / 2.0));
          double rel = a - startAngle;
          // Makes wedges that pass 12 o'clock work. With start 350 and arc 20, a pixel at 5
          // degrees has rel -345, then 15, and is kept. The start angle is included and the end
          // angle is not.
          if (rel < 0) rel += 360.0;
          if (rel >= arcAngle) continue;
          // Extends the current run when this pixel follows it directly, so a row becomes a few
          // spans instead of one per pixel.
          if (!spans.empty() && spans.back() == x)
            spans.back() = C16(x + 1);
          else {
            spans.push_back(C16(x));
            spans.push_back(C16(x + 1));
          }
        }
      }
      if (!spans.empty()) b.AddRow(y, spans);
    }
  }
  return b.Finish();
}

Region Region::Arc(const Rect& r, int32_t startAngle, int32_t arcAngle) {
  return ClipToWedge(Oval(r), r, startAngle, arcAngle);
}

// ---- handle interface ----

RgnHandle NewRgn() { return new Region(); }
void DisposeRgn(RgnHandle rgn) { delete rgn; }
void CopyRgn(RgnHandle src, RgnHandle dst) {
  if (src && dst && src != dst) *dst = *src;
}
void SetEmptyRgn(RgnHandle rgn) {
  if (rgn) rgn->SetEmpty();
}
void SetRectRgn(RgnHandle rgn, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  // The arguments come left first, while Rect is filled top first.
  if (rgn) rgn->SetRect(Rect{top, left, bottom, right});
}
void RectRgn(RgnHandle rgn, const Rect* r) {
  if (rgn && r) rgn->SetRect(*r);
}
void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
  // The result is complete before it is assigned, so dst may be the same region as a or b. The
  // other three set operations work the same way.
  if (a && b && dst) *dst = Region::Union(*a, *b);
}
void SectRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
  if (a && b && dst) *dst = Region::Intersection(*a, *b);
}
void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
  if (a && b && dst) *dst = Region::Difference(*a, *b);
}
void XorRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
  if (a && b && dst) *dst = Region::Xor(*a, *b);
}
void OffsetRgn(RgnHandle rgn, int16_t dh, int16_t dv) {
  if (rgn) rgn->Offset(dh, dv);
}

void InsetRgn(RgnHandle rgn, int16_t dh, int16_t dv) {
  if (!rgn || rgn->IsEmpty()) return;
  Region r = *rgn;
  // With nothing to grow this returns a plain copy, which spares the span-by-span union.
  auto grow = [](const Region& x, int32_t gh, int32_t gv) {
    return (gh > 0 || gv > 0) ? Dilate(x, gh, gv) : x;
  };
  // Growing is a dilation; shrinking is the dilation of the outside, taken away.
  int32_t growH = dh < 0 ? -dh : 0, growV = dv < 0 ? -dv : 0;
  int32_t shrinkH = dh > 0 ? dh : 0, shrinkV = dv > 0 ? dv : 0;
  r = grow(r, growH, growV);
  if (shrinkH > 0 || shrinkV > 0) {
    // The box is taken after any growth and exceeds the bounds by one pixel more than the shrink,
    // so the outside surrounds the region on all sides.
    Rect box = r.Bounds();
    InsetRect(&box, C16(-(shrinkH + 1)), C16(-(shrinkV + 1)));
    Region outside = Region::Difference(Region(box), r);
    // For a span 0 to 10 shrunk by 1, the box runs from -2 to 12, the outside pieces grow to
    // [-3,1) and [9,13), and 1 to 9 remains. Holes widen in the same way.
    r = Region::Difference(r, grow(outside, shrinkH, shrinkV));
  }
  *rgn = r;
}

bool PtInRgn(Point pt, RgnHandle rgn) { return rgn && rgn->Contains(pt.h, pt.v); }
bool RectInRgn(const Rect* r, RgnHandle rgn) { return r && rgn && rgn->Intersects(*r); }
// A null region counts as empty, yet EqualRgn gives false for null, even when both arguments are
// null.
bool EmptyRgn(RgnHandle rgn) { return !rgn || rgn->IsEmpty(); }
bool EqualRgn(RgnHandle a, RgnHandle b) { return a && b && *a == *b; }
// Returns the caller's own pointer, null included; a null region writes a zeroed rectangle.
Rect* GetRegionBounds(RgnHandle rgn, Rect* bounds) {
  if (bounds) *bounds = rgn ? rgn->Bounds() : Rect{};
  return bounds;
}
bool IsRegionRectangular(RgnHandle rgn) { return rgn && rgn->IsRect(); }
void OvalRgn(RgnHandle rgn, const Rect* r) {
  if (rgn && r) *rgn = Region::Oval(*r);
}
void RoundRectRgn(RgnHandle rgn, const Rect* r, int16_t ovalWidth, int16_t ovalHeight) {
  if (rgn && r) *rgn = Region::RoundRect(*r, ovalWidth, ovalHeight);
}
void PolyRgn(RgnHandle rgn, const Point* points, int32_t count) {
  // Null points reach Polygon and make the region empty, whereas the rectangle-based shape calls
  // leave the region unchanged when the rectangle is null.
  if (rgn) *rgn = Region::Polygon(points, count);
}
void ArcRgn(RgnHandle rgn, const Rect* r, int16_t startAngle, int16_t arcAngle) {
  if (rgn && r) *rgn = Region::Arc(*r, startAngle, arcAngle);
}

}  // namespace media
