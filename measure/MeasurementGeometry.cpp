/*
 * Turns measurement geometry, computed in real numbers, into pen strokes and filled regions of the
 * current port. Points given along a line pass through a Rotation, are rounded, and end in
 * StrokeLine, which sends short-range segments straight to the pen and cuts long ones first.
 * Polygons are cut side by side and become a region, which is either returned or painted. Cutting
 * is done in double and rounded last, so a shortened line keeps its slope. Pen, colour and clip
 * region belong to the port, so a routine that changes one of them for its own use has to put it
 * back.
 */
#include "measure/MeasurementGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/zut_AppHelpers.h"
#include "media/QuickDraw.h"

namespace measure {

namespace {

constexpr int32_t kDrawMin = std::numeric_limits<int16_t>::min();
constexpr int32_t kDrawMax = std::numeric_limits<int16_t>::max();
// What a clipped stroke keeps beyond the visible part of the port: more than any pen is wide,
// so that the pen's pixels at the edge are the ones an unclipped stroke would have drawn.
constexpr int32_t kClipMargin = 32;

bool Fits(int32_t c) { return c >= kDrawMin && c <= kDrawMax; }
bool Fits(ViewPoint p) { return Fits(p.v) && Fits(p.h); }

// The part of the current port that can show: clip region and visible region.
struct BoxD {
  double top, left, bottom, right;
};

// When the two regions share nothing, the box returned has its bottom and right below its top and
// left. No point can satisfy that, so ClipSegment and ClipPolygon both reject whatever they are
// given.
BoxD ShowingBox() {
  media::GrafPtr port = media::GetQDPort();
  media::Rect clip = port->clipRgn ? port->clipRgn->Bounds() : media::Rect{};
  media::Rect vis = port->visRgn ? port->visRgn->Bounds() : media::Rect{};
  media::Rect both;
  if (!media::SectRect(&clip, &vis, &both)) return BoxD{0, 0, -1, -1};
  // A visible width of 0 to 800 becomes -32 to 832. The outer limits, -32736 and 32735, keep
  // clipped coordinates inside 16 bits, which the casts in StrokeLine rely on.
  return BoxD{std::max<double>(double(both.top) - kClipMargin, kDrawMin + kClipMargin),
              std::max<double>(double(both.left) - kClipMargin, kDrawMin + kClipMargin),
              std::min<double>(double(both.bottom) + kClipMargin, kDrawMax - kClipMargin),
              std::min<double>(double(both.right) + kClipMargin, kDrawMax - kClipMargin)};
}

// Liang-Barsky: the part of the segment a..b inside the box; false when none.
bool ClipSegment(double& ah, double& av, double& bh, double& bv, const BoxD& box) {
  // t runs from 0 at a to 1 at b, and each side of the box narrows the range t0..t1. For h from
  // -100 to 300 and a left side at -32, r is -68 / -400 = 0.17, so the kept part starts at -100 +
  // 0.17 * 400 = -32.
  double t0 = 0, t1 = 1;
  const double dh = bh - ah, dv = bv - av;
  const double p[4] = {-dh, dh, -dv, dv};
  const double q[4] = {ah - box.left, box.right - ah, av - box.top, box.bottom - av};
  for (int i = 0; i < 4; ++i) {
    // The segment runs parallel to this side, so there is no crossing to divide for: it is either
    // wholly outside, or this side does not limit it.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0) {
      if (r > t1) return false;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return false;
      t1 = std::min(t1, r);
    }
  }
  // Both new ends are worked out from the old a before anything is overwritten, because the
  // arguments are references.
  const double h0 = ah + t0 * dh, v0 = av + t0 * dv;
  const double h1 = ah + t1 * dh, v1 = av + t1 * dv;
  ah = h0, av = v0, bh = h1, bv = v1;
  return true;
}

struct PointD {
  double v, h;
};

// Sutherland-Hodgman against one side of the drawing range.
template <typename Inside, typename Cross>
std::vector<PointD> ClipSide(const std::vector<PointD>& in, Inside inside, Cross cross) {
  std::vector<PointD> out;
  for (size_t i = 0; i < in.size(); ++i) {
    const PointD& cur = in[i];
    // The first vertex is paired with the last one, which closes the polygon without the caller
    // repeating a point. An empty input never reaches the modulo.
    const PointD& prev = in[(i + in.size() - 1) % in.size()];
    if (inside(cur)) {
      if (!inside(prev)) out.push_back(cross(prev, cur));
      out.push_back(cur);
    } else if (inside(prev)) {
      out.push_back(cross(prev, cur));
    }
  }
  return out;
}

// Does not look at the port, so a region built from it stays the same when the window's clip
// changes, unlike one built from ShowingBox.
BoxD RangeBox() {
  return BoxD{kDrawMin + kClipMargin, kDrawMin + kClipMargin, kDrawMax - kClipMargin,
              kDrawMax - kClipMargin};
}

std::vector<media::Point> ClipPolygon(const std::vector<ViewPoint>& points, const BoxD& box) {
  std::vector<PointD> poly;
  poly.reserve(points.size());
  for (const ViewPoint& p : points) poly.push_back(PointD{double(p.v), double(p.h)});
  if (box.top > box.bottom || box.left > box.right) return {};
  // ClipSide asks for a crossing only when one end is inside and the other outside, so the two
  // coordinates differ and the divisor is not zero.
  auto atH = [](double edge) {
    return [edge](const PointD& a, const PointD& b) {
      const double t = (edge - a.h) / (b.h - a.h);
      return PointD{a.v + t * (b.v - a.v), edge};
    };
  };
  auto atV = [](double edge) {
    return [edge](const PointD& a, const PointD& b) {
      const double t = (edge - a.v) / (b.v - a.v);
      return PointD{edge, a.h + t * (b.h - a.h)};
    };
  };
  const double left = box.left, right = box.right, top = box.top, bottom = box.bottom;
  // Each pass works on the result of the one before. A concave shape cut into pieces stays one
  // outline, its pieces joined by edges along the box side that enclose no area.
  poly = ClipSide(
      poly, [left](const PointD& p) { return p.h >= left; }, atH(left));
  poly = ClipSide(
      poly, [right](const PointD& p) { return p.h <= right; }, atH(right));
  poly = ClipSide(
      poly, [top](const PointD& p) { return p.v >= top; }, atV(top));
  poly = ClipSide(
      poly, [bottom](const PointD& p) { return p.v <= bottom; }, atV(bottom));
  std::vector<media::Point> out;
  out.reserve(poly.size());
  for (const PointD& p : poly)
    out.push_back(media::MakePoint(RoundCoordinate(p.v), RoundCoordinate(p.h)));
  return out;
}

}  // namespace

int32_t RoundCoordinate(double value) {
  // Beyond the 32-bit range a coordinate is far outside any port: pinning it there keeps the
  // conversion defined, and such a point is never drawn.
  constexpr double kLimit = 2147483000.0;
  return RoundHalfAway(std::clamp(value, -kLimit, kLimit));
}

// The caller keeps `saved`, which is only read here, so several rectangles can be set in turn from
// the same one before RestoreClipRegion ends its life. A null `saved` counts as no earlier limit.
void ClipToRectangle(media::RgnHandle saved, const media::Rect& rect) {
  media::RgnHandle r = media::NewRgn();
  media::RgnHandle both = media::NewRgn();
  media::RectRgn(r, &rect);
  if (saved)
    media::SectRgn(saved, r, both);
  else
    media::CopyRgn(r, both);
  media::SetClip(both);
  media::DisposeRgn(both);
  media::DisposeRgn(r);
}

void RestoreClipRegion(media::RgnHandle saved) {
  if (!saved) return;
  media::SetClip(saved);
  media::DisposeRgn(saved);
}

std::optional<media::Point> ToDrawingPoint(ViewPoint point) {
  if (!Fits(point)) return std::nullopt;
  return media::MakePoint(point.v, point.h);
}

std::optional<media::Rect> ToDrawingRect(const ViewRect& rect) {
  if (!Fits(rect.top) || !Fits(rect.left) || !Fits(rect.bottom) || !Fits(rect.right))
    return std::nullopt;
  return media::MakeRect(rect.top, rect.left, rect.bottom, rect.right);
}

void StrokeLine(ViewPoint a, ViewPoint b) {
  // Only a segment with an end outside 16 bits is cut. A line from h 0 to h 40000 in a port
  // showing 0 to 800 is drawn to 832. Note that points are {v, h} while the pen calls take h
  // first.
  if (Fits(a) && Fits(b)) {
    media::MoveTo(static_cast<int16_t>(a.h), static_cast<int16_t>(a.v));
    media::LineTo(static_cast<int16_t>(b.h), static_cast<int16_t>(b.v));
    return;
  }
  double ah = a.h, av = a.v, bh = b.h, bv = b.v;
  if (!ClipSegment(ah, av, bh, bv, ShowingBox())) return;
  media::MoveTo(static_cast<int16_t>(RoundCoordinate(ah)),
                static_cast<int16_t>(RoundCoordinate(av)));
  media::LineTo(static_cast<int16_t>(RoundCoordinate(bh)),
                static_cast<int16_t>(RoundCoordinate(bv)));
}

namespace {

// The result is never null: too few points, before or after clipping, give an empty region that
// callers can use without a check.
std::unique_ptr<media::Region> ClippedPolygonRegion(const std::vector<ViewPoint>& points,
                                                    const BoxD& box) {
  auto region = std::make_unique<media::Region>();
  if (points.size() < 3) return region;
  const std::vector<media::Point> clipped = ClipPolygon(points, box);
  if (clipped.size() >= 3)
    *region = media::Region::Polygon(clipped.data(), static_cast<int32_t>(clipped.size()));
  return region;
}

}  // namespace

std::unique_ptr<media::Region> PolygonRegion(const std::vector<ViewPoint>& points,
                                             const ViewRect* within) {
  BoxD box = RangeBox();
  if (within) {
    // One pixel more than the area, so that clipping never moves an edge inside it.
    box.top = std::max(box.top, double(within->top) - 1);
    box.left = std::max(box.left, double(within->left) - 1);
    box.bottom = std::min(box.bottom, double(within->bottom) + 1);
    box.right = std::min(box.right, double(within->right) + 1);
  }
  return ClippedPolygonRegion(points, box);
}

void PaintPolygon(const std::vector<ViewPoint>& points) {
  std::unique_ptr<media::Region> region = ClippedPolygonRegion(points, ShowingBox());
  if (!region->IsEmpty()) media::PaintRgn(region.get());
}

// On each axis the end with the larger coordinate moves, whichever point that is, so the order of
// the points does not change the pixels covered. From h 10 to h 20 the pen covers 10 to 19. On a
// rising line, p2 may lose its column and p1 its row.
void DrawSegment(ViewPoint p1, ViewPoint p2) {
  if (p2.h > p1.h)
    --p2.h;
  else if (p1.h > p2.h)
    --p1.h;
  if (p2.v > p1.v)
    --p2.v;
  else if (p1.v > p2.v)
    --p1.v;
  StrokeLine(p1, p2);
}

void DrawDashedLine(ViewPoint p1, ViewPoint p2, uint32_t extension, const media::RGBColor& colour) {
  const double dh = double(p2.h) - p1.h, dv = double(p2.v) - p1.v;
  const double len = std::sqrt(dh * dh + dv * dv);
  const double ext = extension;
  double endH = p2.h, endV = p2.v;
  // Equal points give no direction, so the extension is ignored and the dashes fall on the one
  // spot.
  if (len > 0) {
    endH = RoundCoordinate(dh / len * ext + p2.h);
    endV = RoundCoordinate(dv / len * ext + p2.v);
  }
  // One dash and one gap make a period of at most about 8 pixels. Length 100 with extension 20
  // gives 15 periods, with dashes at 0 to 4, 8 to 12 and so on up to 112 to 116. The test below
  // also stops a count of zero before it is used as a divisor.
  const double periods = std::ceil((len + ext) * 0.125);
  // Far longer than any view: such a dash line is not drawn.
  if (!(periods >= 1) || periods > 1e6) return;
  const int32_t n = static_cast<int32_t>(periods);
  const double sh = (endH - p1.h) / n, sv = (endV - p1.v) / n;
  // The colour is changed only after the early return, so that path has nothing to put back.
  media::RGBColor saved;
  media::GetForeColor(&saved);
  media::RGBForeColor(&colour);
  for (int32_t i = 0; i < n; ++i) {
    // Each dash is placed from p1 rather than from the previous dash, so rounding errors do not
    // add up along the line.
    const ViewPoint from{RoundCoordinate(p1.v + i * sv), RoundCoordinate(p1.h + i * sh)};
    const ViewPoint to{RoundCoordinate(p1.v + i * sv + sv * 0.5),
                       RoundCoordinate(p1.h + i * sh + sh * 0.5)};
    StrokeLine(from, to);
  }
  media::RGBForeColor(&saved);
}

void RectCentre(const ViewRect* rect, ViewPoint* centre) {
  if (!rect || !centre) return;
  // The half width is what gets truncated, so the order of the sides matters: 10 and 15 give 12,
  // but 15 and 10 give 13.
  centre->h = rect->left + (rect->right - rect->left) / 2;
  centre->v = rect->top + (rect->bottom - rect->top) / 2;
}

void DrawCrossMark(ViewPoint point) {
  const int32_t h = point.h, v = point.v;
  StrokeLine(ViewPoint{v - 2, h - 2}, ViewPoint{v + 2, h + 2});
  StrokeLine(ViewPoint{v - 2, h + 2}, ViewPoint{v + 2, h - 2});
}

void RotationFromAngle(double angle, ViewPoint origin, Rotation* rotation) {
  if (!rotation) return;
  rotation->origin = origin;
  // fmod keeps the sign, so an angle below zero stays below zero; callers that need the range from
  // 0 must pass a non-negative one, as RotationFromPoints does.
  rotation->angle = std::fmod(angle, kTwoPi);
  rotation->sine = std::sin(rotation->angle);
  rotation->cosine = std::cos(rotation->angle);
}

void RotationFromPoints(ViewPoint p1, ViewPoint p2, Rotation* rotation) {
  const double dh = double(p2.h) - p1.h;
  // View v grows downward, so the difference is reversed to measure upward. For p2 straight below
  // p1, atan2 gives -pi/2, and adding a full turn makes it 3 pi/2.
  const double dv = double(p1.v) - p2.v;
  double angle = std::atan2(dv, dh);
  if (p2.v > p1.v) angle += kTwoPi;
  RotationFromAngle(angle, p1, rotation);
}

void RotatePoint(ViewPoint local, const Rotation& rotation, ViewPoint* view) {
  if (!view) return;
  const double x = local.h, y = local.v;
  // At a quarter turn the sine is 1 and the cosine 0, so local h 10 from origin {100, 50} lands at
  // v 90, h 50: straight up.
  view->h = RoundCoordinate(x * rotation.cosine + y * rotation.sine + rotation.origin.h);
  view->v = RoundCoordinate(y * rotation.cosine - x * rotation.sine + rotation.origin.v);
}

void RotatePointByAngle(double angle, ViewPoint local, ViewPoint origin, ViewPoint* view) {
  Rotation r;
  r.origin = origin;
  r.angle = angle;
  r.sine = std::sin(angle);
  r.cosine = std::cos(angle);
  RotatePoint(local, r, view);
}

void DrawRotatedSegment(const Rotation& rotation, ViewPoint a, ViewPoint b) {
  ViewPoint from, to;
  RotatePoint(a, rotation, &from);
  RotatePoint(b, rotation, &to);
  StrokeLine(from, to);
}

void DrawRotatedBand(const Rotation& rotation, int32_t length) {
  // Corners are {v, h}; the first is repeated at the end so that four segments close the outline.
  const ViewPoint corners[5] = {{-12, 0}, {-12, length}, {12, length}, {12, 0}, {-12, 0}};
  for (int i = 0; i + 1 < 5; ++i) DrawRotatedSegment(rotation, corners[i], corners[i + 1]);
}

}  // namespace measure
