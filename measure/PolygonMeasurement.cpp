/*
 * Holds a polygon as a list of image points and measures its perimeter and the pixels inside it.
 * While pending is set, SetPoint adds points and DragPart moves the newest one; FinishDrag closes
 * the polygon on its first vertex, and FinishSketch or CancelPending end the sketch in other ways.
 * Later drags move one vertex or the whole shape. Counting pixels sweeps the rows downwards over
 * sides gathered beforehand, with the same winding rule as the single-point test, so the two
 * agree. Points stay in image coordinates and are mapped to the view for drawing, handles and hit
 * regions.
 */
#include "measure/PolygonMeasurement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dicom_model/dk_DicomAttributes.h"
#include "kit/CP_KeyState.h"
#include "media/QuickDraw.h"

namespace measure {

namespace {

constexpr int32_t kMaxHandle = 5;
constexpr int32_t kBandHalf = 12;  // a side hits 12 pixels either side
constexpr int32_t kLabelRaise = 12;
// Lengths from 1000 mm on are shown in centimetres: 1234 mm becomes 123.40 cm.
constexpr double kCentimetreStep = 1000.0;

// Smallest integer not below a / b (b not 0).
int64_t CeilDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Integer division cuts towards zero, which is already the ceiling for a negative quotient. Just
  // a positive one with a remainder needs the step up: 7 / 2 gives 4, -7 / 2 gives -3.
  if ((a % b != 0) && ((a < 0) == (b < 0))) ++q;
  return q;
}

int32_t KeepInside(int32_t delta, int32_t lowest, int32_t highest) {
  // The limits cross when the polygon is larger than the area. The move is then left free, as
  // std::clamp must not be called with crossed limits.
  return lowest <= highest ? std::clamp(delta, lowest, highest) : delta;
}

}  // namespace

// A new polygon starts in the sketching state, waiting for its points.
PolygonMeasurement::PolygonMeasurement() { pending = 1; }

// The row sweep and the pixel count are not copied here; both can be derived again from the
// points.
std::unique_ptr<BaseMeasurement> PolygonMeasurement::Clone() const {
  auto copy = std::make_unique<PolygonMeasurement>();
  CopyAreaFields(copy.get());
  copy->points = points;
  copy->closed = closed;
  copy->sideLabels = sideLabels;
  copy->statisticsDirty = statisticsDirty;
  return copy;
}

// The bottom and right are the largest coordinates themselves, not one past them. Without points
// the result is a default rectangle.
ImageRect PolygonMeasurement::GetBounds() const {
  if (points.empty()) return ImageRect{};
  ImageRect b{points[0].v, points[0].h, points[0].v, points[0].h};
  for (const ImagePoint& p : points) {
    b.top = std::min(b.top, p.v);
    b.left = std::min(b.left, p.h);
    b.bottom = std::max(b.bottom, p.v);
    b.right = std::max(b.right, p.h);
  }
  return b;
}

double PolygonMeasurement::GetLength() const {
  const size_t n = points.size();
  if (n < 2) return 0;
  double length = 0;
  const size_t sides = closed != 0 ? n : n - 1;
  for (size_t i = 0; i < sides; ++i) {
    const ImagePoint a = points[i], b = points[(i + 1) % n];
    double dv = double(b.v) - a.v, dh = double(b.h) - a.h;
    // Index 1 scales the vertical distance and index 0 the horizontal one. A spacing of 0 means
    // unknown and leaves that direction in pixels.
    if (pixelSpacing[1] != 0) dv *= pixelSpacing[1];
    if (pixelSpacing[0] != 0) dh *= pixelSpacing[0];
    length += std::sqrt(dv * dv + dh * dh);
  }
  return length;
}

// Returns the winding number: nonzero is inside, and its sign depends on the direction in which
// the points were set. The last point is joined to the first whatever closed says. In the square
// (v, h) = (0,0), (0,4), (4,4), (4,0), the point (1,1) gets +1 from the right side and nothing
// from the left, so the result is 1.
int32_t PolygonMeasurement::ContainsPoint(int32_t v, int32_t h) const {
  const size_t n = points.size();
  int32_t winding = 0;
  for (size_t i = 0; i < n; ++i) {
    const ImagePoint a = points[i], b = points[(i + 1) % n];
    const int64_t s = int64_t{b.h - a.h} * (v - a.v) - int64_t{h - a.h} * (b.v - a.v);
    // The row range includes the upper end and excludes the lower, so a vertex shared by two sides
    // is not counted twice. A point exactly on the right or bottom edge of an upright square is
    // outside, one on its left or top edge inside.
    if (a.v <= v && v < b.v && s > 0) ++winding;
    if (b.v <= v && v < a.v && s < 0) --winding;
  }
  return winding;
}

// Gathers the sides for RowSpans and restarts the sweep. Call it again after changing points,
// because RowSpans goes on using the sides gathered here.
void PolygonMeasurement::BeginRows() {
  sides_.clear();
  const size_t n = points.size();
  for (size_t i = 0; n >= 3 && i < n; ++i) {
    const ImagePoint a = points[i], b = points[(i + 1) % n];
    // A horizontal side crosses no row: a.v <= v < b.v cannot hold.
    if (a.v == b.v) continue;
    sides_.push_back(Side{std::min(a.v, b.v), std::max(a.v, b.v), a, b, a.v < b.v ? 1 : -1});
  }
  // Sorting by top lets RowSpans take sides in with one advancing index instead of searching the
  // list for each row.
  std::stable_sort(sides_.begin(), sides_.end(),
                   [](const Side& x, const Side& y) { return x.top < y.top; });
  crossing_.clear();
  nextSide_ = 0;
  rowsBegun_ = true;
  lastRow_ = 0;
}

// The winding test of ContainsPoint for a whole row: each side crossing the row adds its
// direction to every pixel left of where it crosses, h < a.h + (b.h - a.h)(v - a.v)/(b.v - a.v).
void PolygonMeasurement::RowSpans(int32_t v, int32_t left, int32_t right,
                                  std::vector<PixelSpan>* spans) {
  // Spans are half-open and are appended to the caller's list. Clear the list between rows, or a
  // span of the row before could be merged with one of this row.
  if (!rowsBegun_) BeginRows();
  if (sides_.empty()) return;
  // Before any side has been taken in, any row may serve as the first.
  if (crossing_.empty() && nextSide_ == 0) lastRow_ = v - 1;
  if (v != lastRow_ + 1) {
    // Not the next row: the sides are looked for afresh.
    crossing_.clear();
    nextSide_ = 0;
  }
  while (nextSide_ < sides_.size() && sides_[nextSide_].top <= v) crossing_.push_back(nextSide_++);
  // A side ends before its bottom row, matching the half-open test in ContainsPoint. After a jump
  // this also drops the sides that were taken in again but ended further up.
  crossing_.erase(std::remove_if(crossing_.begin(), crossing_.end(),
                                 [&](size_t k) { return sides_[k].bottom <= v; }),
                  crossing_.end());
  lastRow_ = v;
  struct Crossing {
    int64_t threshold;
    int32_t direction;
  };
  // Up to 64 crossings fit on the stack, which spares an allocation per row for ordinary polygons.
  Crossing found[64];
  std::vector<Crossing> many;
  Crossing* crossings = found;
  if (crossing_.size() > 64) {
    many.resize(crossing_.size());
    crossings = many.data();
  }
  size_t count = 0;
  int32_t total = 0;
  for (size_t k : crossing_) {
    const Side& s = sides_[k];
    const int64_t along = int64_t{s.b.h - s.a.h} * (v - s.a.v);
    // For whole h, being left of a fraction is the same as being left of its ceiling. A side from
    // (v, h) = (0,0) to (4,10) crosses row 1 at 2.5, so the threshold is 3 and pixels 0, 1 and 2
    // lie to its left.
    crossings[count++] = Crossing{s.a.h + CeilDiv(along, int64_t{s.b.v} - s.a.v), s.direction};
    total += s.direction;
  }
  std::sort(crossings, crossings + count,
            [](const Crossing& x, const Crossing& y) { return x.threshold < y.threshold; });
  // Left of every crossing the winding is the sum of all directions; each crossing passed
  // takes its own away.
  int32_t winding = total;
  // The first stretch has no left end of its own and gets it from the clip to left. Nothing needs
  // adding after the last crossing, because the winding there is back to 0.
  int64_t from = INT64_MIN;
  for (size_t i = 0; i < count; ++i) {
    const Crossing& c = crossings[i];
    if (winding != 0) {
      const int64_t a = std::max<int64_t>(from, left), b = std::min<int64_t>(c.threshold, right);
      if (b > a) {
        // Where the winding changes from one nonzero value to another, as in a polygon overlapping
        // itself, the two stretches touch and are joined into one span.
        if (!spans->empty() && spans->back().to == a)
          spans->back().to = static_cast<int32_t>(b);
        else
          spans->push_back(PixelSpan{static_cast<int32_t>(a), static_cast<int32_t>(b)});
      }
    }
    winding -= c.direction;
    from = c.threshold;
  }
}

// The result is kept with a copy of the points it was counted for, so a change to points is
// noticed without a flag. The count stops at UINT32_MAX instead of wrapping.
uint32_t PolygonMeasurement::CountPixels() {
  if (countKnown_ && counted_ == points) return pixelCount_;
  const ImageRect b = GetBounds();
  uint64_t count = 0;
  std::vector<PixelSpan> spans;
  BeginRows();
  // The row b.bottom is left out because no side crosses it under the half-open rule. The square
  // from 0 to 4 thus counts 4 rows of 4 pixels, 16 in all.
  for (int32_t v = b.top; v < b.bottom; ++v) {
    spans.clear();
    RowSpans(v, b.left, b.right, &spans);
    for (const PixelSpan& s : spans) count += static_cast<uint64_t>(s.to - s.from);
  }
  pixelCount_ = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
  counted_ = points;
  countKnown_ = true;
  return pixelCount_;
}

double PolygonMeasurement::GetPixelArea(GeometricTransDoc*) { return CountPixels(); }

// Each known spacing is multiplied in separately; with neither known the result remains a pixel
// count.
double PolygonMeasurement::GetCalibratedArea(GeometricTransDoc* transform) {
  double area = GetPixelArea(transform);
  if (pixelSpacing[0] != 0) area *= pixelSpacing[0];
  if (pixelSpacing[1] != 0) area *= pixelSpacing[1];
  return area;
}

bool PolygonMeasurement::LiesInRegion(const UltrasoundRegion& r) const {
  const bool units = (r.physicalUnitsXDirection == 3 && r.physicalUnitsYDirection == 3) ||
                     (r.physicalUnitsXDirection == 0 && r.physicalUnitsYDirection == 0);
  if (!units) return false;
  for (const ImagePoint& p : points) {
    // A negative coordinate turns into a huge unsigned number and fails the upper limit. That
    // limit is one past the region's last pixel, so a region of 0 to 99 accepts a vertex at 100,
    // its far edge.
    const auto h = uint32_t(p.h), v = uint32_t(p.v);
    if (!(uint32_t(r.regionLocationMinX0) <= h && h <= uint32_t(r.regionLocationMaxX1) + 1 &&
          uint32_t(r.regionLocationMinY0) <= v && v <= uint32_t(r.regionLocationMaxY1) + 1))
      return false;
  }
  return true;
}

// Comparing the points as well catches edits that did not set the flag.
bool PolygonMeasurement::StatisticsStale() const {
  return statisticsDirty != 0 || statisticsPoints_ != points;
}

void PolygonMeasurement::MarkStatisticsCurrent() {
  statisticsDirty = 0;
  statisticsPoints_ = points;
}

std::string PolygonMeasurement::GetShortLabel(GeometricTransDoc*) {
  double length = GetLength();
  const char* format = "%c%d, Length = %.2f pix";
  if (pixelSpacing[0] != 0 || pixelSpacing[1] != 0) {
    format = "%c%d, Length = %.2f mm";
    if (length >= kCentimetreStep) {
      length /= 10;
      format = "%c%d, Length = %.2f cm";
    }
  }
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, format, GetLabelPrefix(), labelNumber, length);
  return buffer;
}

// False means there is no such handle, or that handles would be smaller than a pixel. True with an
// empty rectangle means the vertex exists but cannot be mapped to the view.
bool PolygonMeasurement::GetHandleRect(int32_t part, GeometricTransDoc* transform, ViewRect* rect) {
  *rect = ViewRect{};
  const int32_t a = std::min(HandleSize(GetViewBounds(transform)), kMaxHandle);
  if (a < 1 || part < kPolygonFirstVertex || part > kPolygonAddPoint + PointCount()) return false;
  ViewPoint p;
  if (!MapToView(transform, points[static_cast<size_t>(part - kPolygonFirstVertex)], &p))
    return true;
  *rect = ViewRect{p.v - a / 2, p.h - a / 2, p.v - a / 2 + a, p.h - a / 2 + a};
  return true;
}

int32_t PolygonMeasurement::FindPart(media::Point point, GeometricTransDoc* transform) {
  if (IsEmpty()) return kShapePartNone;
  if (pending != 0) return kPolygonAddPoint;
  if (edit == 0) return kShapePartNone;
  // Handles are tried before the body because they lie on the outline, which would otherwise win.
  // Where handles overlap, the lower vertex number is taken.
  for (int32_t part = kPolygonFirstVertex; part <= LastHitHandle(); ++part)
    if (PointInHandle(this, point, part, transform)) return part;
  return HitTest(transform, point) ? kShapePartBody : kShapePartNone;
}

int32_t PolygonMeasurement::CursorForPoint(media::Point point, GeometricTransDoc* transform) {
  const int32_t part = FindPart(point, transform);
  // The limit is one lower than in FinishDrag, which also counts the point that follows the mouse.
  if (part == kPolygonAddPoint)
    return PointCount() > 2 && PointInHandle(this, point, kPolygonFirstVertex, transform)
               ? kCursorClosePolygon
               : kCursorAddPoint;
  if (part == kShapePartBody) return kCursorBody;
  if (part >= kPolygonFirstVertex) return kCursorHandle;
  return 0;
}

std::unique_ptr<media::Region> PolygonMeasurement::BuildOutlineRegion(
    GeometricTransDoc* transform) {
  if (!transform) return nullptr;
  std::vector<ViewPoint> view(points.size());
  for (size_t i = 0; i < points.size(); ++i)
    if (!MapToView(transform, points[i], &view[i])) return nullptr;
  ViewRect area;
  const bool hasArea = GetViewArea(transform, &area);
  std::unique_ptr<media::Region> region;
  // A filled polygon is hit over its whole surface. Otherwise the region is the union of one band
  // per side, so its interior stays free for other hits.
  if (fillFlag != 0 && points.size() > 2) {
    region = PolygonRegion(view, hasArea ? &area : nullptr);
  } else if (points.size() >= 2) {
    region = std::make_unique<media::Region>();
    const size_t n = points.size();
    const size_t sides = closed != 0 ? n : n - 1;
    for (size_t i = 0; i < sides; ++i) {
      const ViewPoint s = view[i], e = view[(i + 1) % n];
      Rotation r;
      RotationFromPoints(s, e, &r);
      const auto length = static_cast<int32_t>(std::hypot(double(e.h) - s.h, double(e.v) - s.v));
      // The band is laid out along the horizontal axis from the origin, then RotatePoint brings it
      // onto the side from s to e.
      const ViewPoint local[4] = {
          {-kBandHalf, 0}, {-kBandHalf, length}, {kBandHalf, length}, {kBandHalf, 0}};
      std::vector<ViewPoint> band(4);
      for (int k = 0; k < 4; ++k) RotatePoint(local[k], r, &band[static_cast<size_t>(k)]);
      std::unique_ptr<media::Region> one = PolygonRegion(band, hasArea ? &area : nullptr);
      if (one) *region = media::Region::Union(*region, *one);
    }
  } else {
    return nullptr;
  }
  if (region && hasArea) {
    if (const std::optional<media::Rect> a = ToDrawingRect(area))
      *region = media::Region::Intersection(*region, media::Region(*a));
  }
  return region;
}

void PolygonMeasurement::SetPoint(media::Point point, GeometricTransDoc* transform) {
  ImagePoint p;
  if (!MapToImage(transform, point, &p)) return;
  if (draggedPart == kShapePartNone || draggedPart == kPolygonAddPoint) {
    points.push_back(p);
  } else if (draggedPart >= kPolygonFirstVertex && draggedPart <= LastHitHandle()) {
    points[static_cast<size_t>(draggedPart - kPolygonFirstVertex)] = p;
  }
  // Recorded for the body as well, where no point moves: DragPart measures its shift from here. A
  // point that cannot be mapped changes nothing.
  last = p;
  statisticsDirty = 1;
}

void PolygonMeasurement::DragPart(media::Point point, GeometricTransDoc* transform) {
  ImagePoint p;
  if (draggedPart <= 0 || !MapToImage(transform, point, &p)) return;
  if (draggedPart == kPolygonAddPoint) {
    if (points.empty()) return;
    last = p;
    if (points.size() > 1 && CP_KeyState::IsDown(CP_Key::Shift)) {
      const ImagePoint before = points[points.size() - 2];
      const int32_t dv = p.v - before.v, dh = p.h - before.h;
      if (dv != 0 && dh != 0) {
        // Shift holds the new side to a diagonal by cutting the longer distance to the shorter.
        // From (v, h) = (10,10) with the mouse at (17,30), m is 7 and the point becomes (17,17). A
        // side already level or upright is left alone.
        const int32_t m = std::min(std::abs(dv), std::abs(dh));
        p = ImagePoint{before.v + (dv < 0 ? -m : m), before.h + (dh < 0 ? -m : m)};
      }
    }
    points.back() = p;
  } else if (draggedPart == kShapePartBody) {
    if (points.size() < 2) return;
    ImageRect area;
    int32_t dv = p.v - last.v, dh = p.h - last.h;
    if (GetImageArea(transform, &area)) {
      const ImageRect b = GetBounds();
      dv = KeepInside(dv, area.top - b.top, area.bottom - b.bottom);
      dh = KeepInside(dh, area.left - b.left, area.right - b.right);
    }
    for (ImagePoint& q : points) q = ImagePoint{q.v + dv, q.h + dh};
    // Moves on by the clamped shift, not to the mouse, so the polygon stays put until the pointer
    // comes back to where it was grabbed. With 5 pixels of room, a drag from 50 to 70 sets last.h
    // to 55; the pointer at 60 moves nothing, at 52 it moves the shape back by 3.
    last = ImagePoint{last.v + dv, last.h + dh};
  } else if (draggedPart >= kPolygonFirstVertex && draggedPart <= LastHitHandle()) {
    last = p;
    points[static_cast<size_t>(draggedPart - kPolygonFirstVertex)] = p;
  }
  statisticsDirty = 1;
}

void PolygonMeasurement::FinishDrag(media::Point point, GeometricTransDoc* transform) {
  if (pending != 0 && points.size() > 3 &&
      PointInHandle(this, point, kPolygonFirstVertex, transform)) {
    // The point that followed the mouse lands on the first vertex: it closes the polygon.
    points.pop_back();
    if (points.size() > 2) {
      closed = 1;
      statisticsDirty = 1;
    }
    pending = 0;
  }
  // Without closing, the newest point takes its final position and pending stays set, so the
  // sketch can go on.
  if (pending != 0) {
    DragPart(point, transform);
  } else if (points.size() > 2) {
    statisticsDirty = 1;
  }
}

// Fewer than three points are thrown away, even when no sketch is pending. A longer sketch is kept
// as an open line.
void PolygonMeasurement::CancelPending() {
  if (points.size() < 3) {
    points.clear();
  } else if (pending != 0) {
    closed = 0;
    statisticsDirty = 1;
  }
  pending = 0;
}

// Unlike CancelPending, this keeps the points even when there are fewer than three, and leaves
// closed unchanged then.
void PolygonMeasurement::FinishSketch(bool closedPolygon) {
  if (pending == 0) return;
  if (points.size() > 2) {
    closed = closedPolygon ? 1 : 0;
    statisticsDirty = 1;
  }
  pending = 0;
}

// False leaves the sketch running and untouched, since three points are the least it accepts.
bool PolygonMeasurement::EndSketch() {
  if (points.size() < 3) return false;
  FinishSketch(false);
  return true;
}

bool PolygonMeasurement::GetVertexInView(GeometricTransDoc* transform, ViewPoint* view) const {
  if (points.empty()) return false;
  const size_t n = points.size();
  if (draggedPart == kPolygonAddPoint) return MapToView(transform, points[0], view);
  if (draggedPart == kPolygonFirstVertex)
    return MapToView(transform, closed != 0 ? points[0] : points[n - 1], view);
  const int32_t k = draggedPart - kPolygonAddPoint;  // the vertex dragged
  // k counts from 1, so points[k - 2] is the vertex before the dragged one: for k = 3 it is
  // points[1].
  if (k >= 2 && static_cast<size_t>(k) <= n)
    return MapToView(transform, points[static_cast<size_t>(k - 2)], view);
  return false;
}

std::string PolygonMeasurement::SideLabel(int32_t side, ImagePoint a, ImagePoint b) const {
  double dv = double(b.v) - a.v, dh = double(b.h) - a.h;
  const bool calibrated = pixelSpacing[0] != 0 || pixelSpacing[1] != 0;
  if (pixelSpacing[1] != 0) dv *= pixelSpacing[1];
  if (pixelSpacing[0] != 0) dh *= pixelSpacing[0];
  double length = std::sqrt(dv * dv + dh * dh);
  // A side is named after its polygon ("P3.2" is side 2 of P3), never like a line of the frame.
  const char* format = "%c%d.%d=%.2f pix";
  if (calibrated) {
    format = "%c%d.%d=%.2f mm";
    if (length >= kCentimetreStep) {
      length /= 10;
      format = "%c%d.%d=%.2f cm";
    }
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, GetLabelPrefix(), labelNumber, side, length);
  return buffer;
}

void PolygonMeasurement::Draw(const media::Rect& rect, GeometricTransDoc* transform,
                              bool drawLabel) {
  if (media::EmptyRect(&rect)) return;
  const size_t n = points.size();
  const media::RGBColor colour = GetShapeColor(*this);
  std::vector<ViewPoint> view(n);
  // Vertices that cannot be mapped keep their place in the list, so just the sides touching them
  // drop out and the side numbers do not shift.
  std::vector<bool> mapped(n);
  for (size_t i = 0; i < n; ++i) mapped[i] = MapToView(transform, points[i], &view[i]);
  // The test for n < 2 comes first because n - 1 would wrap to a huge count for an empty polygon.
  const size_t sides = n < 2 ? 0 : (closed != 0 ? n : n - 1);
  if (n > 1) {
    auto strokes = [&] {
      for (size_t i = 0; i < sides; ++i) {
        const size_t j = (i + 1) % n;
        if (mapped[i] && mapped[j]) DrawSegment(view[i], view[j]);
      }
    };
    media::PenNormal();
    media::ForeColor(media::blackColor);
    // The first pass is black and one pixel wider, so a dark edge remains around the coloured pass
    // and the outline shows on bright images.
    media::PenSize(static_cast<int16_t>(lineWidth + 1), static_cast<int16_t>(lineWidth + 1));
    strokes();
    media::RGBForeColor(&colour);
    media::PenSize(lineWidth, lineWidth);
    strokes();
  }
  if (edit != 0) DrawHandles(this, transform, colour);
  if (drawLabel && descriptionFlag != 0) {
    // During a sketch or a drag the short label is used, which needs just the length and no pixel
    // count.
    const std::string text = draggedPart != kShapePartNone || pending != 0
                                 ? GetShortLabel(transform)
                                 : GetValueText(transform);
    ViewPoint anchor = GetLabelOrigin(transform);
    anchor.v -= kLabelRaise;
    DrawShapeLabel(*this, text, anchor, colour);
  }
  if (sideLabels != 0 && shortDescription == 0) {
    for (size_t i = 0; i < sides; ++i) {
      const size_t j = (i + 1) % n;
      if (!mapped[i] || !mapped[j]) continue;
      const ViewPoint a = view[i], b = view[j];
      const int32_t minV = std::min(a.v, b.v), maxV = std::max(a.v, b.v);
      const int32_t minH = std::min(a.h, b.h), maxH = std::max(a.h, b.h);
      // Halving the difference instead of the sum avoids overflow for far-off view coordinates.
      const ViewPoint at{minV + (maxV - minV) / 2 - 4, minH + (maxH - minH) / 2 + 4};
      DrawShapeLabel(*this, SideLabel(static_cast<int32_t>(i + 1), points[i], points[j]), at,
                     colour);
    }
  }
}

}  // namespace measure
