/*
 * Measures and draws the angle between two lines, deriving the geometry from the legs instead of
 * storing any of its own. Draw maps the four leg ends into the view, ComputeGeometry finds the
 * crossing point and radius, and ChooseSector settles which arc to show. The drawing steps, the
 * label origin and HitTest then read the fields left behind, so a hit is judged against the last
 * computed geometry. Drawing still changes that state: an arc pass records how far it reached
 * beyond the sector, and the connector moves the arc ends. Stored directions are degrees clockwise
 * from the top of the circle, and sweeps carry a sign.
 */
#include "measure/AngleMeasurement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "measure/LineMeasurement.h"
#include "measure/MeasurementTexts.h"
#include "media/QuickDraw.h"

namespace measure {

namespace {

// Kept when the vertex lies on at least one leg; otherwise the legs' distances from the vertex set
// the radius.
constexpr double kDefaultRadius = 40;
constexpr double kSmallestRadius = 20;
constexpr double kRadiusBeyondLegs = 10;
constexpr double kShortestArc = 20;     // pixels; shorter arcs are shown from outside
constexpr double kChordLength = 10;     // pixels per chord of a small arc
constexpr double kParallelSweep = 0.1;  // degrees at or below which the legs count as parallel
constexpr double kSmoothArc = 15;       // degrees above which the arc is a drawn arc
constexpr double kHitRing = 3;          // pixels either side of the arc that hit
constexpr double kLabelOnArc = 0.5;     // degrees above which the label sits on the arc
constexpr uint32_t kExtensionOverrun = 10;
// Mean absolute slope below which legs count as horizontal. The perpendicular slope -1/m grows
// without bound as m nears 0, so flat legs are handled apart.
constexpr double kFlatSlope = 0.000001;

double Radians(double degrees) { return degrees * kPi / 180; }
double Degrees(double radians) { return radians * 180 / kPi; }

// A leg's direction reduced into [0, pi).
double LegDirection(double dv, double dh) {
  // The same line drawn in either direction must give one value. A leg drawn leftwards (dv 0, dh
  // -5) gives pi here, which the second loop folds to 0, the value of a leg drawn rightwards.
  double d = std::atan2(dv, dh);
  while (d < 0) d += kPi;
  while (d >= kPi) d -= kPi;
  return d;
}

double Distance(double ah, double av, double bh, double bv) { return std::hypot(bh - ah, bv - av); }

}  // namespace

AngleMeasurement::AngleMeasurement(LineMeasurement* first, LineMeasurement* second)
    : legs_{first, second} {}

// The copy points at the same legs as the original; ReplaceLegs redirects it when the legs are
// copied too. The derived geometry is copied along with computed_, so HitTest and GetValue on the
// copy answer as the original does before the copy is ever drawn. A new geometry field has to be
// added here as well.
std::unique_ptr<BaseMeasurement> AngleMeasurement::Clone() const {
  auto copy = std::make_unique<AngleMeasurement>(legs_[0], legs_[1]);
  CopyDicomMeasurementFields(copy.get(), *this);
  std::copy(std::begin(viewPts_), std::end(viewPts_), std::begin(copy->viewPts_));
  std::copy(std::begin(pts_), std::end(pts_), std::begin(copy->pts_));
  copy->vertexD_ = vertexD_;
  copy->vertex_ = vertex_;
  copy->radius_ = radius_;
  copy->arcRect_ = arcRect_;
  copy->angle_ = angle_;
  copy->startDirection_ = startDirection_;
  copy->endDirection_ = endDirection_;
  copy->middleDirection_ = middleDirection_;
  std::copy(std::begin(vertexPosition_), std::end(vertexPosition_),
            std::begin(copy->vertexPosition_));
  std::copy(std::begin(arcEndPosition_), std::end(arcEndPosition_),
            std::begin(copy->arcEndPosition_));
  copy->sector_ = sector_;
  copy->arcStart_ = arcStart_;
  copy->arcEnd_ = arcEnd_;
  copy->arcMiddle_ = arcMiddle_;
  copy->crossing_ = crossing_;
  copy->extension_ = extension_;
  copy->computed_ = computed_;
  return copy;
}

// ComputeGeometry and the text methods follow the leg pointers only after this test, and the null
// checks must stay ahead of the calls on the legs.
bool AngleMeasurement::IsEmpty() const {
  return legs_[0] == nullptr || legs_[1] == nullptr || legs_[0]->IsEmpty() || legs_[1]->IsEmpty();
}

// Only the pointer is compared and cleared; the shape itself is not touched. One null leg is
// enough to make IsEmpty true, which also makes the angle invalid.
void AngleMeasurement::ForgetShape(BaseMeasurement* shape) {
  if (shape == nullptr) return;
  if (shape == legs_[0])
    legs_[0] = nullptr;
  else if (shape == legs_[1])
    legs_[1] = nullptr;
}

bool AngleMeasurement::HasSameLegs(const BaseMeasurement& other) const {
  const auto* angle = dynamic_cast<const AngleMeasurement*>(&other);
  if (angle == nullptr) return false;
  return (legs_[0] == angle->legs_[0] && legs_[1] == angle->legs_[1]) ||
         (legs_[0] == angle->legs_[1] && legs_[1] == angle->legs_[0]);
}

// A leg for which copyOf returns null, or something other than a line, becomes null, and the angle
// is then empty.
void AngleMeasurement::ReplaceLegs(
    const std::function<BaseMeasurement*(BaseMeasurement*)>& copyOf) {
  for (LineMeasurement*& leg : legs_)
    leg = leg != nullptr ? dynamic_cast<LineMeasurement*>(copyOf(leg)) : nullptr;
}

// Returns the signed sweep, which can be negative; the label methods take its absolute value. Once
// computed_ is set the stored angle is returned as it is, so a moved leg shows in the value only
// after the next ComputeGeometry.
double AngleMeasurement::GetValue() {
  // An angle not drawn yet is worked out in image coordinates, as an unturned view shows it.
  if (!computed_ && !IsEmpty()) {
    // An angle it cannot work out reads 0.
    (void)ComputeGeometry([](ImagePoint p, ViewPoint* v) {
      *v = p;
      return true;
    });
  }
  return angle_;
}

// Returns 0 when p lies before s, 1 between the ends (both included) and 2 beyond e. It takes for
// granted that p lies on the segment's line and compares v alone, or h when both ends share the
// same v. With s.v = 10 and e.v = 50, p.v = 60 gives 2. A segment shrunk to a point gives 1.
int32_t AngleMeasurement::PositionOnSegment(PointD s, PointD e, PointD p) {
  if (e.v > s.v) return s.v > p.v ? 0 : (e.v < p.v ? 2 : 1);
  if (e.v < s.v) return s.v < p.v ? 0 : (e.v > p.v ? 2 : 1);
  if (e.h > s.h) return s.h > p.h ? 0 : (e.h < p.h ? 2 : 1);
  if (e.h < s.h) return s.h < p.h ? 0 : (e.h > p.h ? 2 : 1);
  return 1;
}

// Takes degrees with 0 at the top, growing clockwise because v grows downwards: 90 gives the point
// radius_ to the right of the vertex. Both vertexD_ and radius_ must be set before the call.
ViewPoint AngleMeasurement::PointOnCircle(double direction) const {
  const double d = Radians(direction);
  return ViewPoint{RoundCoordinate(vertexD_.v - std::cos(d) * radius_),
                   RoundCoordinate(vertexD_.h + std::sin(d) * radius_)};
}

// Fills the geometry fields from the legs, with map turning image points into the coordinates to
// draw in. computed_ is set only at the end, so a first attempt that fails to map a leg end leaves
// the angle uncomputed.
bool AngleMeasurement::ComputeGeometry(const std::function<bool(ImagePoint, ViewPoint*)>& map) {
  if (IsEmpty()) return false;
  sector_ = -1;
  const LineMeasurement& a = *legs_[0];
  const LineMeasurement& b = *legs_[1];
  double dirA = LegDirection(double(a.end.v) - a.start.v, double(a.end.h) - a.start.h);
  double dirB = LegDirection(double(b.end.v) - b.start.v, double(b.end.h) - b.start.h);
  ImagePoint image[4] = {a.start, b.start, a.end, b.end};
  // Putting the smaller direction first keeps theta from 0 up to, but not including, pi. The end
  // points are swapped along with the directions, so from here on index 0 means the leg of smaller
  // direction, not legs_[0].
  if (dirA > dirB) {
    std::swap(image[0], image[1]);
    std::swap(image[2], image[3]);
    std::swap(dirA, dirB);
  }
  for (int i = 0; i < 4; ++i) {
    if (!map(image[i], &viewPts_[i])) return false;
    pts_[i] = PointD{double(viewPts_[i].h), double(viewPts_[i].v)};
  }
  // Otherwise the directions stay those measured in image coordinates. Here they are taken again
  // from the mapped points, which can reverse their order, so the points have to be sorted once
  // more.
  if (draggedPart != 0) {
    dirA = LegDirection(pts_[2].v - pts_[0].v, pts_[2].h - pts_[0].h);
    dirB = LegDirection(pts_[3].v - pts_[1].v, pts_[3].h - pts_[1].h);
    if (dirA > dirB) {
      std::swap(pts_[0], pts_[1]);
      std::swap(pts_[2], pts_[3]);
      std::swap(viewPts_[0], viewPts_[1]);
      std::swap(viewPts_[2], viewPts_[3]);
      std::swap(dirA, dirB);
    }
  }
  double theta = dirB - dirA;
  while (theta >= kPi) theta -= kPi;

  // The crossing point of the two lines, each written as a h + b v + c = 0.
  const double a1 = pts_[2].v - pts_[0].v, b1 = pts_[0].h - pts_[2].h;
  const double c1 = -(a1 * pts_[0].h + b1 * pts_[0].v);
  const double a2 = pts_[3].v - pts_[1].v, b2 = pts_[1].h - pts_[3].h;
  const double c2 = -(a2 * pts_[1].h + b2 * pts_[1].v);
  const double det = a1 * b2 - a2 * b1;
  // Equal directions make det 0, and so does a leg shrunk to a point; the division below would
  // then have no result. The mean of the four leg ends stands in for the vertex, which keeps the
  // radius and arc computations finite.
  if (det == 0) {
    const bool coincide =
        a1 * pts_[1].h + b1 * pts_[1].v + c1 == 0 && a1 * pts_[3].h + b1 * pts_[3].v + c1 == 0;
    crossing_ = coincide ? kLegsOnOneLine : kLegsParallel;
    vertexD_ = PointD{(pts_[0].h + pts_[1].h + pts_[2].h + pts_[3].h) / 4,
                      (pts_[0].v + pts_[1].v + pts_[2].v + pts_[3].v) / 4};
  } else {
    crossing_ = kLegsCrossing;
    vertexD_ = PointD{(b1 * c2 - b2 * c1) / det, (a2 * c1 - a1 * c2) / det};
  }
  vertex_ = ViewPoint{RoundCoordinate(vertexD_.v), RoundCoordinate(vertexD_.h)};

  // The radius: inside both legs' reach when the vertex lies on neither.
  double nearest[2], farthest[2];
  for (int leg = 0; leg < 2; ++leg) {
    const PointD s = pts_[leg], e = pts_[leg + 2];
    const double ds = Distance(s.h, s.v, vertexD_.h, vertexD_.v);
    const double de = Distance(e.h, e.v, vertexD_.h, vertexD_.v);
    nearest[leg] = std::min(ds, de);
    farthest[leg] = std::max(ds, de);
    vertexPosition_[leg] = PositionOnSegment(s, e, vertexD_);
  }
  // With the vertex on neither leg, the arc is placed by the legs' distances from it. Legs
  // spanning 10 to 30 and 50 to 90 leave a gap, and the radius is its middle, 40. Legs spanning 10
  // to 60 and 25 to 80 overlap, and the radius is the larger near distance plus 10, so 35.
  radius_ = kDefaultRadius;
  if (vertexPosition_[0] != 1 && vertexPosition_[1] != 1) {
    if (farthest[0] < nearest[1])
      radius_ = (farthest[0] + nearest[1]) / 2;
    else if (farthest[1] < nearest[0])
      radius_ = (farthest[1] + nearest[0]) / 2;
    else
      radius_ = std::max(nearest[0], nearest[1]) + kRadiusBeyondLegs;
  }
  if (radius_ <= kSmallestRadius) radius_ = kSmallestRadius;
  const int32_t r = RoundCoordinate(radius_);
  arcRect_ = ViewRect{vertex_.v - r, vertex_.h - r, vertex_.v + r, vertex_.h + r};

  ChooseSector(dirA, theta);
  computed_ = true;
  return true;
}

// Builds the four arcs that two crossing lines allow, measures how well each one meets the legs,
// and stores the best. PointOnCircle and pts_ are used throughout, so the vertex, radius and leg
// points have to be in place first.
void AngleMeasurement::ChooseSector(double firstDirection, double theta) {
  // Leg directions count from the right-hand side, PointOnCircle from the top, hence the 90
  // degrees: a horizontal leg, direction 0, becomes 90.
  const double base = Degrees(firstDirection) + 90;
  const double sweepDegrees = Degrees(theta);
  struct Candidate {
    double start, sweep;
    ViewPoint arcStart, arcEnd, arcMiddle;
    int32_t position[2];
    int32_t met;
    double distance[2];
  };
  Candidate c[4];
  // For a base of 90 and an angle of 30 the arcs run 90 to 120, 90 to -60, 270 to 300 and 270 to
  // 120. Each starts on the first leg's line and ends on the second's.
  const double starts[4] = {base, base, base + 180, base + 180};
  const double sweeps[4] = {sweepDegrees, sweepDegrees - 180, sweepDegrees, sweepDegrees - 180};
  for (int k = 0; k < 4; ++k) {
    Candidate& x = c[k];
    x.start = starts[k];
    x.sweep = sweeps[k];
    const double end = x.start + x.sweep;
    x.arcStart = PointOnCircle(x.start);
    x.arcEnd = PointOnCircle(end);
    x.arcMiddle = PointOnCircle((x.start + end) / 2);
    const ViewPoint onLeg[2] = {x.arcStart, x.arcEnd};
    x.met = 0;
    for (int leg = 0; leg < 2; ++leg) {
      const PointD p{double(onLeg[leg].h), double(onLeg[leg].v)};
      const PointD s = pts_[leg], e = pts_[leg + 2];
      x.position[leg] = PositionOnSegment(s, e, p);
      if (x.position[leg] == 1) ++x.met;
      x.distance[leg] = std::min(Distance(p.h, p.v, s.h, s.v), Distance(p.h, p.v, e.h, e.v));
    }
  }
  int best = 0;
  for (int k = 1; k < 4; ++k) {
    const Candidate& x = c[k];
    const Candidate& b = c[best];
    bool better = false;
    // Without a true crossing the smallest sweep wins. Otherwise the arc with more ends on the
    // legs does, and between two arcs with both ends on legs, the smaller. The comparisons are
    // strict, so a full tie keeps the earlier candidate.
    if (crossing_ != kLegsCrossing) {
      better = std::abs(x.sweep) < std::abs(b.sweep);
    } else if (x.met != b.met) {
      better = x.met > b.met;
    } else if (x.met == 2) {
      better = std::abs(x.sweep) < std::abs(b.sweep);
    } else {
      double dx, db;
      // Compares how far the arc ends that miss their legs are from the nearest leg end: the sum
      // when both miss, the single distance when one does. This picks the arc needing the shortest
      // extensions.
      if (x.met == 0) {
        dx = x.distance[0] + x.distance[1];
        db = b.distance[0] + b.distance[1];
      } else {
        dx = x.position[0] == 1 ? x.distance[1] : x.distance[0];
        db = b.position[0] == 1 ? b.distance[1] : b.distance[0];
      }
      better = dx < db || (dx == db && std::abs(x.sweep) < std::abs(b.sweep));
    }
    if (better) best = k;
  }
  const Candidate& chosen = c[best];
  sector_ = best;
  startDirection_ = chosen.start;
  angle_ = chosen.sweep;
  endDirection_ = chosen.start + chosen.sweep;
  middleDirection_ = (startDirection_ + endDirection_) / 2;
  arcStart_ = chosen.arcStart;
  arcEnd_ = chosen.arcEnd;
  arcMiddle_ = chosen.arcMiddle;
  arcEndPosition_[0] = chosen.position[0];
  arcEndPosition_[1] = chosen.position[1];
}

// Draws a line across the gap between the legs, through the mean of their four ends and square to
// their mean slope. It replaces vertexD_, the arc ends and their positions, so DrawExtensions and
// HitTest follow the connector. Working from pts_ alone, a second pass draws the same line as the
// first.
void AngleMeasurement::DrawConnector() {
  if (crossing_ == kLegsCrossing) crossing_ = kLegsParallel;
  vertexD_ = PointD{(pts_[0].h + pts_[1].h + pts_[2].h + pts_[3].h) / 4,
                    (pts_[0].v + pts_[1].v + pts_[2].v + pts_[3].v) / 4};
  const auto slope = [](PointD s, PointD e) { return (e.v - s.v) / (e.h - s.h); };
  const double m1 = slope(pts_[0], pts_[2]), m2 = slope(pts_[1], pts_[3]);
  const double s = (std::abs(m1) + std::abs(m2)) / 2;
  PointD ends[2];
  if (s >= kFlatSlope) {
    // Vertical legs have infinite slope, and their connector is level. Legs at h = 10 and h = 50
    // with a mean v of 100 are joined from (10, 100) to (50, 100).
    const double k = std::isinf(s) ? 0 : -1 / ((m1 + m2) / 2);
    const double m[2] = {m1, m2};
    for (int leg = 0; leg < 2; ++leg) {
      const PointD p = pts_[leg];
      if (std::isinf(m[leg])) {
        ends[leg] = PointD{p.h, vertexD_.v + k * (p.h - vertexD_.h)};
      } else {
        // Where the connector, slope k through the centre, meets the leg's line, slope m through
        // p: both expressions for v are set equal and solved for h.
        const double h = (p.v - vertexD_.v + k * vertexD_.h - m[leg] * p.h) / (k - m[leg]);
        ends[leg] = PointD{h, vertexD_.v + k * (h - vertexD_.h)};
      }
    }
  } else {
    const double m[2] = {m1, m2};
    for (int leg = 0; leg < 2; ++leg) {
      const PointD p = pts_[leg];
      ends[leg] = PointD{vertexD_.h, p.v + m[leg] * (vertexD_.h - p.h)};
    }
  }
  arcStart_ = ViewPoint{RoundCoordinate(ends[0].v), RoundCoordinate(ends[0].h)};
  arcEnd_ = ViewPoint{RoundCoordinate(ends[1].v), RoundCoordinate(ends[1].h)};
  for (int leg = 0; leg < 2; ++leg) {
    const ViewPoint e = leg == 0 ? arcStart_ : arcEnd_;
    arcEndPosition_[leg] =
        PositionOnSegment(pts_[leg], pts_[leg + 2], PointD{double(e.h), double(e.v)});
  }
  const double gap = Distance(arcStart_.h, arcStart_.v, arcEnd_.h, arcEnd_.v);
  if (gap >= kShortestArc) {
    DrawSegment(arcStart_, arcEnd_);
    return;
  }
  // Too short to see: two stubs come in from outside the gap, one ending at each end.
  double uh = 0, uv = 1;
  // With both ends on the same pixel there is no direction to normalise, and the stubs fall back
  // to vertical.
  if (gap > 0) {
    uh = (arcEnd_.h - arcStart_.h) / gap;
    uv = (arcEnd_.v - arcStart_.v) / gap;
  }
  const ViewPoint before{RoundCoordinate(arcStart_.v - uv * kShortestArc),
                         RoundCoordinate(arcStart_.h - uh * kShortestArc)};
  const ViewPoint after{RoundCoordinate(arcEnd_.v + uv * kShortestArc),
                        RoundCoordinate(arcEnd_.h + uh * kShortestArc)};
  DrawSegment(before, arcStart_);
  DrawSegment(after, arcEnd_);
}

// Picks the drawing by the size of the sweep: a framed arc above 15 degrees, chords for smaller
// ones, and the connector at 0.1 or below.
void AngleMeasurement::DrawArc(double start, double sweep) {
  const double size = std::abs(sweep);
  if (size > kSmoothArc) {
    const std::optional<media::Rect> r = ToDrawingRect(arcRect_);
    if (!r) return;
    // FrameArc takes whole degrees, and rounding start and sweep apart can shift the end by nearly
    // a degree. Start 10.4 with sweep 30.4 rounds to an end of 40 against a true 40.8, so the
    // sweep is raised to 31.
    const int32_t roundedStart = RoundCoordinate(start);
    int32_t roundedSweep = RoundCoordinate(sweep);
    const double trueEnd = start + sweep;
    const double roundedEnd = roundedStart + roundedSweep;
    if (trueEnd - roundedEnd > 0.5)
      ++roundedSweep;
    else if (roundedEnd - trueEnd > 0.5)
      --roundedSweep;
    media::FrameArc(&*r, static_cast<int16_t>(roundedStart % 360),
                    static_cast<int16_t>(roundedSweep));
    return;
  }
  if (size > kParallelSweep) {
    const double length = size * radius_ * kPi / 180;
    // Ten degrees at radius 200 is about 34.9 pixels and takes four chords. Whole degrees would be
    // too coarse for arcs this small.
    const int32_t n = std::max(2, static_cast<int32_t>(std::ceil(length / kChordLength)));
    ViewPoint from = PointOnCircle(start);
    for (int32_t k = 1; k <= n; ++k) {
      const ViewPoint to = PointOnCircle(start + k * sweep / n);
      DrawSegment(from, to);
      from = to;
    }
    return;
  }
  DrawConnector();
}

void AngleMeasurement::DrawArcPass(const media::RGBColor& colour, int16_t pen) {
  media::RGBForeColor(&colour);
  media::PenSize(pen, pen);
  const double start = startDirection_, sweep = angle_;
  const double length = std::abs(sweep) * radius_ * kPi / 180;
  // A 20 degree sweep at radius 40 is only about 14 pixels long, so two arcs of about 28.6 degrees
  // are drawn outside it, one on each side. The extension takes the sweep's sign so that both lead
  // away from the sector, and it is kept for HitTest.
  if (crossing_ == kLegsCrossing && std::abs(sweep) < 90 && length < kShortestArc) {
    extension_ = std::copysign(Degrees(kShortestArc / radius_), sweep);
    DrawArc(start - extension_, extension_);
    DrawArc(start + sweep, extension_);
  } else {
    extension_ = 0;
    DrawArc(start, sweep);
  }
}

// Must run after the arc passes, since the connector may have moved the arc ends. The dashes start
// from the leg end nearer to the arc.
void AngleMeasurement::DrawExtensions(const media::RGBColor& colour) {
  const uint32_t overrun = crossing_ == kLegsOnOneLine ? 0 : kExtensionOverrun;
  for (int leg = 0; leg < 2; ++leg) {
    if (arcEndPosition_[leg] == 1) continue;
    const ViewPoint arc = leg == 0 ? arcStart_ : arcEnd_;
    const ViewPoint s = viewPts_[leg], e = viewPts_[leg + 2];
    const double ds = Distance(s.h, s.v, arc.h, arc.v), de = Distance(e.h, e.v, arc.h, arc.v);
    DrawDashedLine(ds <= de ? s : e, arc, overrun, colour);
  }
}

void AngleMeasurement::Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) {
  ViewRect area;
  if (media::EmptyRect(&rect) || !GetViewArea(transform, &area)) return;
  const bool mapped = ComputeGeometry(
      [transform](ImagePoint p, ViewPoint* v) { return MapToView(transform, p, v); });
  if (!mapped) return;
  const media::RGBColor colour = GetShapeColor(*this);
  const bool legMoving =
      (legs_[0]->draggedPart != 0 || legs_[1]->draggedPart != 0) && crossing_ == kLegsCrossing;
  const media::RGBColor black{0, 0, 0}, red{0xFFFF, 0, 0};
  // The wider black pass goes first and the coloured one covers its middle, leaving a dark edge on
  // both sides. The vertex mark is layered in the same way while a leg of a crossing pair is being
  // dragged.
  DrawArcPass(black, static_cast<int16_t>(lineWidth + 1));
  const std::optional<media::Rect> mark =
      ToDrawingRect(ViewRect{vertex_.v - 3, vertex_.h - 3, vertex_.v + 3, vertex_.h + 3});
  if (legMoving && mark) {
    media::ForeColor(media::blackColor);
    media::PenSize(1, 1);
    media::FrameOval(&*mark);
  }
  DrawArcPass(legMoving ? red : colour, lineWidth);
  if (legMoving && mark) {
    media::Rect inner = *mark;
    media::InsetRect(&inner, 1, 1);
    media::RGBForeColor(&red);
    media::PaintOval(&inner);
  }
  media::PenSize(lineWidth, lineWidth);
  DrawExtensions(colour);
  if (drawLabel && descriptionFlag != 0)
    DrawShapeLabel(*this, GetValueText(transform), GetLabelOrigin(transform), colour, 0);
}

bool AngleMeasurement::HitTest(GeometricTransDoc* /*transform*/, media::Point point) {
  if (!computed_) return false;
  const double ph = point.h, pv = point.v;
  if (crossing_ == kLegsCrossing) {
    const double d = Distance(ph, pv, vertexD_.h, vertexD_.v);
    if (std::abs(d - radius_) > kHitRing) return false;
    // Angles about the vertex, turned so that the arc's start lies at 0.
    const double base = std::atan2(arcStart_.v - vertexD_.v, arcStart_.h - vertexD_.h);
    // Differences of atan2 values can leave the half-open range from -180 to 180, and the loops
    // bring them back. Angles grow clockwise here, as the sweep does.
    const auto turned = [&](double h, double v) {
      double a = Degrees(std::atan2(v - vertexD_.v, h - vertexD_.h) - base);
      while (a > 180) a -= 360;
      while (a <= -180) a += 360;
      return a;
    };
    const double startAngle = 0;
    const double endAngle = turned(arcEnd_.h, arcEnd_.v);
    const double at = turned(ph, pv);
    // The extension has the sweep's sign, so adding it widens the span either way. A sweep of 20
    // with an extension of 28.6 accepts -28.6 to 48.6.
    const double e = extension_;
    if (angle_ > 0) return startAngle - e <= at && at <= endAngle + e;
    return endAngle + e <= at && at <= startAngle - e;
  }
  PointD a{double(arcStart_.h), double(arcStart_.v)}, b{double(arcEnd_.h), double(arcEnd_.v)};
  const double ab = Distance(a.h, a.v, b.h, b.v);
  // Repeats the stubs of DrawConnector, so the area that hits covers what was drawn; both must use
  // the same length and fallback direction.
  if (ab < kShortestArc) {
    double uh = 0, uv = 1;
    if (ab > 0) {
      uh = (b.h - a.h) / ab;
      uv = (b.v - a.v) / ab;
    }
    a = PointD{a.h - uh * kShortestArc, a.v - uv * kShortestArc};
    b = PointD{b.h + uh * kShortestArc, b.v + uv * kShortestArc};
  }
  const double span = Distance(a.h, a.v, b.h, b.v);
  // The points allowed form a narrow ellipse around the ends. For a span of 100 it reaches about
  // 23 pixels to either side at the middle and 5 beyond each end.
  return Distance(ph, pv, a.h, a.v) + Distance(ph, pv, b.h, b.v) <= 1.1 * span;
}

// The short form is prefix and number alone, such as A3; the full form adds the size of the angle.
// A leading star marks a measurement shared by all frames.
std::string AngleMeasurement::GetValueText(GeometricTransDoc*) {
  if (IsEmpty()) return {};
  std::string text = sharedByAllFrames != 0 ? "*" : "";
  if (shortDescription != 0) {
    char s[32];
    std::snprintf(s, sizeof s, "%c%d", GetLabelPrefix(), labelNumber);
    return text + s;
  }
  return text + FormatMeasurementText(kTextAngle, "df", labelNumber, std::abs(GetValue()));
}

std::string AngleMeasurement::GetLabelText() {
  if (IsEmpty()) return {};
  std::string text = sharedByAllFrames != 0 ? "*" : "";
  text += FormatMeasurementText(kTextAngle, "df", labelNumber, std::abs(GetValue()));
  return text + FormatMeasurementText(kTextAngleLegs, "cdcd", legs_[0]->GetLabelPrefix(),
                                      legs_[0]->labelNumber, legs_[1]->GetLabelPrefix(),
                                      legs_[1]->labelNumber);
}

ViewPoint AngleMeasurement::GetLabelOrigin(GeometricTransDoc*) {
  // The vertex of nearly parallel lines can lie far away from both, so small angles are labelled
  // at the mean of the leg ends instead.
  if (std::abs(angle_) > kLabelOnArc) return PointOnCircle(middleDirection_);
  return ViewPoint{RoundCoordinate((pts_[0].v + pts_[1].v + pts_[2].v + pts_[3].v) / 4),
                   RoundCoordinate((pts_[0].h + pts_[1].h + pts_[2].h + pts_[3].h) / 4)};
}

}  // namespace measure
