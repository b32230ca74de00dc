/*
 * Keeps a line as two image points and derives its length, angle, outline, handles, label and
 * strokes from them; the arrow and the calibration line reuse this with drawing and texts of their
 * own. A gesture runs SetPoint first, which records the pressed point and the line's direction,
 * and then DragPart, which relies on both and on draggedPart. Drawing maps the two ends into the
 * view, strokes the line there and adds the label and handles. Length texts go through
 * FormatLength, which tries an ultrasound region, then pixel spacing, then plain pixels.
 */
#include "measure/LineMeasurement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/zut_FormatHelpers.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "kit/CP_KeyState.h"
#include "measure/MeasurementTexts.h"
#include "media/QuickDraw.h"

namespace measure {

namespace {

// The direction of the line last placed; an Alt drag keeps the line on it. One drag runs at
// a time, so one value serves every line.
double gDragStartAngle = 0;

constexpr int32_t kBarHalf = 4;    // the end bars reach 4 pixels either side of the line
constexpr int32_t kBandHalf = 4;   // the outline that hits reaches 4 pixels either side
constexpr int32_t kMaxHandle = 5;  // handles are at most 5 pixels square
constexpr int32_t kLabelRaise = 17;
constexpr int32_t kLabelIndent = 3;
constexpr double kCentimetreStep = 1000.0;  // millimetres from which lengths show in cm

double ViewLength(ViewPoint a, ViewPoint b) {
  return std::hypot(double(b.h) - a.h, double(b.v) - a.v);
}

bool IsDown(CP_Key key) { return CP_KeyState::IsDown(key); }

// A move limited so that the shape's bounds stay in the area; a shape larger than the area
// on that axis (a zoomed view shows less than the line) moves freely.
int32_t KeepInside(int32_t delta, int32_t lowest, int32_t highest) {
  // std::clamp is undefined when its low bound exceeds the high one, hence the test. An area of 0
  // to 100 and bounds of 20 to 60 allow -20 to 40, so a move of 50 becomes 40.
  return lowest <= highest ? std::clamp(delta, lowest, highest) : delta;
}

}  // namespace

double GetDragStartAngle() { return gDragStartAngle; }

LineMeasurement::LineMeasurement() {
  pending = 0;
  labelPosition = kLabelInMiddle;
}

// Fills a copy the caller has made, so that the arrow's Clone can share it; a class that adds
// fields copies those itself.
void LineMeasurement::CopyLineFields(LineMeasurement* to) const {
  CopyDicomMeasurementFields(to, *this);
  to->start = start;
  to->end = end;
  to->last = last;
}

std::unique_ptr<BaseMeasurement> LineMeasurement::Clone() const {
  auto copy = std::make_unique<LineMeasurement>();
  CopyLineFields(copy.get());
  return copy;
}

// Degrees above -180 and up to 180, positive when the end lies higher than the start, as v grows
// downwards. Start {v 10, h 0} and end {v 0, h 10} give 45. Axis-parallel lines return exact
// constants, and a line without length gives 0.
double LineMeasurement::GetAngle() const {
  if (end.v == start.v) return end.h >= start.h ? 0.0 : 180.0;
  if (end.h == start.h) return end.v < start.v ? 90.0 : -90.0;
  return std::atan2(double(start.v) - end.v, double(end.h) - start.h) * 180.0 / kPi;
}

// Radians from 0 up to two pi, unlike GetAngle: an end straight below the start gives -pi/2, which
// becomes 3 pi/2. An end that cannot be mapped also gives 0, the same answer as a line pointing
// right.
double LineMeasurement::GetViewDirection(GeometricTransDoc* transform) const {
  ViewPoint s, e;
  if (!MapToView(transform, start, &s) || !MapToView(transform, end, &e)) return 0;
  double angle = std::atan2(double(s.v) - e.v, double(e.h) - s.h);
  if (e.v > s.v) angle += kTwoPi;
  return angle;
}

// The end that stays put while the other is dragged; false while the whole line moves or no part
// is held.
bool LineMeasurement::GetFixedEndInView(GeometricTransDoc* transform, ViewPoint* view) const {
  if (IsEmpty()) return false;
  if (draggedPart == kShapePartStart) return MapToView(transform, end, view);
  if (draggedPart == kShapePartEnd) return MapToView(transform, start, view);
  return false;
}

ImageRect LineMeasurement::GetBounds() const {
  return ImageRect{std::min(start.v, end.v), std::min(start.h, end.h), std::max(start.v, end.v),
                   std::max(start.h, end.h)};
}

bool LineMeasurement::IsEmpty() const { return start == end || lineWidth == 0; }

void LineMeasurement::CancelPending() { selected = edit = pending = 0; }

// Each axis is scaled before the root, so unequal spacings work; a spacing of 0 leaves its axis in
// pixels. Deltas of 3 and 4 with 0.5 on both axes give 2.5.
double LineMeasurement::GetValue() {
  double dh = double(end.h) - start.h, dv = double(start.v) - end.v;
  if (pixelSpacing[0] != 0) dh *= pixelSpacing[0];
  if (pixelSpacing[1] != 0) dv *= pixelSpacing[1];
  return std::sqrt(dh * dh + dv * dv);
}

void LineMeasurement::GetDeltas(double* dx, double* dy) const {
  *dx = double(end.h) - start.h;
  *dy = double(end.v) - start.v;
  if (pixelSpacing[0] != 0) *dx *= pixelSpacing[0];
  if (pixelSpacing[1] != 0) *dy *= pixelSpacing[1];
}

bool LineMeasurement::LiesInRegion(const UltrasoundRegion& r) const {
  // Unsigned, as the region's bounds are: a negative coordinate lies in no region.
  auto inside = [&r](ImagePoint p) {
    const auto h = uint32_t(p.h), v = uint32_t(p.v);
    // The upper limits take one pixel more: a maximum X of 99 still admits h = 100.
    return uint32_t(r.regionLocationMinX0) <= h && h <= uint32_t(r.regionLocationMaxX1) + 1 &&
           uint32_t(r.regionLocationMinY0) <= v && v <= uint32_t(r.regionLocationMaxY1) + 1;
  };
  return inside(start) && inside(end);
}

int32_t LineMeasurement::HandleSize(const ViewRect& view) const {
  if (view.top == view.bottom && view.left == view.right) return 0;
  const int32_t longest = std::max(view.right - view.left, view.bottom - view.top);
  // Handles shrink with the line: a longest side of 8 view pixels gives 3, and below 4 the size is
  // 0, so GetHandleRect offers none.
  return std::max(longest / 2 - 1, 0);
}

bool LineMeasurement::GetHandleRect(int32_t part, GeometricTransDoc* transform, ViewRect* rect) {
  *rect = ViewRect{};
  ViewPoint s, e;
  if (!MapToView(transform, start, &s)) s = ViewPoint{};
  if (!MapToView(transform, end, &e)) e = ViewPoint{};
  const ViewRect spanned{std::min(s.v, e.v), std::min(s.h, e.h), std::max(s.v, e.v),
                         std::max(s.h, e.h)};
  const int32_t f = std::min(HandleSize(spanned), kMaxHandle);
  if (f < 1) return false;
  if (part == kShapePartBody) return true;
  if (part != kShapePartStart && part != kShapePartEnd) return false;
  const ViewPoint p = part == kShapePartStart ? s : e;
  // Centres the square on the end: a size of 5 gives -2, so the rectangle runs from p - 2 to p +
  // 3.
  const int32_t c = -(f / 2);
  *rect = ViewRect{p.v + c, p.h + c, p.v + c + f, p.h + c + f};
  return true;
}

std::unique_ptr<media::Region> LineMeasurement::BuildOutlineRegion(GeometricTransDoc* transform) {
  ViewPoint s, e;
  if (!MapToView(transform, start, &s) || !MapToView(transform, end, &e)) return nullptr;
  // Local points have h along the line from its start and v across it. A view length of 100 gives
  // m = 99, so the band's corners lie at h 0 and 99 and v -4 and 4 before they are turned into the
  // view.
  const int32_t m = RoundCoordinate(ViewLength(s, e)) - 1;
  Rotation r;
  RotationFromPoints(s, e, &r);
  std::vector<ViewPoint> band(4);
  const ViewPoint local[4] = {{-kBandHalf, 0}, {-kBandHalf, m}, {kBandHalf, m}, {kBandHalf, 0}};
  for (int i = 0; i < 4; ++i) RotatePoint(local[i], r, &band[i]);
  ViewRect area;
  if (!GetViewArea(transform, &area)) return PolygonRegion(band);
  std::unique_ptr<media::Region> region = PolygonRegion(band, &area);
  if (const std::optional<media::Rect> a = ToDrawingRect(area))
    *region = media::Region::Intersection(*region, media::Region(*a));
  return region;
}

int32_t LineMeasurement::FindPart(media::Point point, GeometricTransDoc* transform) {
  if (IsEmpty()) return kShapePartNone;
  // Handles are tried before the body because they overlap the line's band; otherwise a press on
  // an end would move the whole line. Outside editing the ends count as body.
  if (edit != 0) {
    if (const int32_t handle = FindHandleAt(this, point, transform); handle != 0) return handle;
  }
  return HitTest(transform, point) ? kShapePartBody : kShapePartNone;
}

int32_t LineMeasurement::CursorForPoint(media::Point point, GeometricTransDoc* transform) {
  switch (FindPart(point, transform)) {
    case kShapePartStart:
    case kShapePartEnd:
      return kCursorHandle;
    case kShapePartBody:
      return kCursorBody;
    default:
      return 0;
  }
}

void LineMeasurement::SetPoint(media::Point point, GeometricTransDoc* transform) {
  ImagePoint p;
  if (!MapToImage(transform, point, &p)) return;
  // Taken before an end moves, so that it holds the direction the line had before the press.
  gDragStartAngle = GetAngle();
  switch (draggedPart) {
    case kShapePartStart:
      start = p;
      break;
    case kShapePartEnd:
      end = p;
      break;
    case kShapePartBody:
      break;
    default:
      // With no part held a new line starts at the point, and DragPart then pulls out its end.
      start = end = p;
      break;
  }
  last = p;
}

void LineMeasurement::DragPart(media::Point point, GeometricTransDoc* transform) {
  ImagePoint p;
  if (!MapToImage(transform, point, &p)) return;
  if (draggedPart == kShapePartStart) {
    start = last = p;
  } else if (draggedPart == kShapePartBody) {
    ImageRect area;
    if (!GetImageArea(transform, &area)) return;
    const ImageRect b = GetBounds();
    const int32_t dv = KeepInside(p.v - last.v, area.top - b.top, area.bottom - b.bottom);
    const int32_t dh = KeepInside(p.h - last.h, area.left - b.left, area.right - b.right);
    if (dv != 0 || dh != 0) {
      start = ImagePoint{start.v + dv, start.h + dh};
      end = ImagePoint{end.v + dv, end.h + dh};
      // last advances by the limited move instead of jumping to p, so the grip on the line
      // survives a drag past the edge. With last.h at 90, p.h at 150 and 40 allowed it becomes
      // 130, and the line leaves the edge once the pointer is back below 130.
      last = ImagePoint{last.v + dv, last.h + dh};
    }
    return;
  } else {
    end = last = p;
  }

  // Shift cuts the longer delta to the shorter: an end 30 down and 80 right becomes 30 and 30.
  // Axis-parallel lines are left out, since their shorter delta is 0 and the line would shrink to
  // a point.
  if (IsDown(CP_Key::Shift) && start.v != end.v && start.h != end.h) {
    const int32_t adh = std::abs(end.h - start.h), adv = std::abs(end.v - start.v);
    if (adh < adv)
      end.v = end.v >= start.v ? start.v + adh : start.v - adh;
    else if (adv < adh)
      end.h = end.h >= start.h ? start.h + adv : start.h - adv;
  }

  if (!AltOrMetaDown()) return;
  const double a = GetAngle(), g = gDragStartAngle;
  if (a == g) return;
  const double len = std::hypot(double(end.h) - start.h, double(end.v) - start.v);
  double w = a - g, t = g;
  if (IsDown(CP_Key::Ctrl)) {
    const double a360 = a < 0 ? a + 360 : a, g360 = g < 0 ? g + 360 : g;
    const double b = a360 - g360;
    const auto c = static_cast<int32_t>(b * 100);
    // Rounds to the nearest 45-degree step, in hundredths of a degree. Half a step is added or
    // taken away by sign because integer division truncates towards zero: 30 degrees give 5250 /
    // 4500 = 1 step, 20 give 4250 / 4500 = 0, and -30 give -1.
    const int32_t steps = b > 0 ? (c + 2250) / 4500 : (c - 2250) / 4500;
    w = steps * 45.0;
    t = g + w;
    // Cancels the half turn that the negated offsets below add. With g = 0 and w = 135, t is -45,
    // and turning it round points the line to 135.
    if (std::abs(w) > 90) t -= 180;
  }
  const double r = t * kPi / 180;
  // The offsets are whole pixels, truncated: a 45-degree step gives equal ones.
  const auto dh = static_cast<int32_t>(std::cos(r) * len);
  const auto dv = static_cast<int32_t>(std::sin(r) * len);
  // With g = 0 and a = 170 the end is placed at start.h - dh, so the line keeps its axis but
  // points the other way.
  const bool turned = std::abs(w) > 90;
  if (draggedPart == kShapePartEnd) {
    end = turned ? ImagePoint{start.v + dv, start.h - dh} : ImagePoint{start.v - dv, start.h + dh};
  } else if (draggedPart == kShapePartStart) {
    // The angle runs from start to end, so placing the start takes the offsets with their signs
    // reversed.
    start = turned ? ImagePoint{end.v - dv, end.h + dh} : ImagePoint{end.v + dv, end.h - dh};
  }
}

bool LineMeasurement::DrawStrokes(GeometricTransDoc* transform, const media::RGBColor& colour) {
  ViewPoint s, e;
  if (!MapToView(transform, start, &s) || !MapToView(transform, end, &e)) return false;
  const int32_t m = RoundCoordinate(ViewLength(s, e)) - 1;
  Rotation r;
  RotationFromPoints(s, e, &r);
  auto strokes = [&] {
    DrawSegment(s, e);
    DrawRotatedSegment(r, ViewPoint{-kBarHalf, 0}, ViewPoint{kBarHalf, 0});
    DrawRotatedSegment(r, ViewPoint{-kBarHalf, m}, ViewPoint{kBarHalf, m});
  };
  const int16_t w = lineWidth;
  // Black goes first with a pen one pixel wider and leaves a dark edge beside the coloured strokes
  // painted over it; in the other order it would cover them.
  media::ForeColor(media::blackColor);
  media::PenSize(static_cast<int16_t>(w + 1), static_cast<int16_t>(w + 1));
  strokes();
  media::RGBForeColor(&colour);
  media::PenSize(w, w);
  strokes();
  return true;
}

void LineMeasurement::Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) {
  if (media::EmptyRect(&rect)) return;
  const media::RGBColor colour = GetShapeColor(*this);
  if (!DrawStrokes(transform, colour)) return;
  if (drawLabel && descriptionFlag != 0)
    DrawShapeLabel(*this, GetValueText(transform), GetLabelOrigin(transform), colour);
  if (edit != 0) DrawHandles(this, transform, colour);
}

ViewPoint LineMeasurement::GetLabelOrigin(GeometricTransDoc* transform) {
  ViewPoint s, e, anchor;
  if (!MapToView(transform, start, &s)) s = ViewPoint{};
  if (!MapToView(transform, end, &e)) e = ViewPoint{};
  switch (labelPosition) {
    case kLabelAtStart:
      anchor.h = s.h + kLabelIndent;
      // A raised label would be cut by a line rising to the right, so there the anchor stays at
      // the end's own height. A line from {v 100, h 50} to {v 40, h 150} gives {100, 53}; with its
      // end at v 160 it gives {83, 53}.
      anchor.v = e.h > s.h && e.v < s.v ? s.v : s.v - kLabelRaise;
      break;
    case kLabelAtEnd:
      anchor.h = e.h + kLabelIndent;
      anchor.v = s.h > e.h && s.v < e.v ? e.v : e.v - kLabelRaise;
      break;
    case kLabelInMiddle: {
      anchor.h = s.h + (e.h - s.h) / 2 + kLabelIndent;
      const int32_t mid = s.v + (e.v - s.v) / 2;
      // Either drawing order counts here, as the slope alone matters at the middle.
      const bool rises = (e.h > s.h && e.v < s.v) || (e.h < s.h && e.v > s.v);
      anchor.v = rises ? mid : mid - kLabelRaise;
      break;
    }
    default:
      break;
  }
  return anchor;
}

std::string LineMeasurement::FormatLength(dk_SequenceBase* regions) {
  double value = GetValue();
  const MeasurementSettings settings = GetMeasurementSettings();
  const bool regionsApply = settings.regionCalibration && regionOff == 0 && UsesRegionCalibration();
  const UltrasoundRegion* r = nullptr;
  if (regionsApply) r = FindCalibrationRegion(regions);
  // A region without a horizontal unit is passed over, and the pixel spacing decides.
  if (r != nullptr && r->physicalUnitsXDirection != 0) {
    const int32_t ux = r->physicalUnitsXDirection, uy = r->physicalUnitsYDirection;
    if (ux == uy) {
      if (r->physicalDeltaX == r->physicalDeltaY) {
        if (r->physicalDeltaX != 0) value *= r->physicalDeltaX;
      } else {
        // Both axes in one unit but with their own scale: the length is measured in that unit
        // along each axis.
        double dx = 0, dy = 0;
        // Without pixel spacing, deltas of 30 and 20 scaled by 0.1 and 0.2 become 3 and 4, hence a
        // length of 5.
        GetDeltas(&dx, &dy);
        if (r->physicalDeltaX != 0) dx *= r->physicalDeltaX;
        if (r->physicalDeltaY != 0) dy *= r->physicalDeltaY;
        value = std::hypot(dx, dy);
      }
      return FormatMeasurementText(kTextLineRegion, "dfs", labelNumber, value,
                                   GetRegionUnitText(ux).c_str());
    }
    // Different units cannot be joined into one length, so the text gives both signed deltas, each
    // with its own unit.
    double dx = 0, dy = 0;
    GetDeltas(&dx, &dy);
    if (r->physicalDeltaX != 0) dx *= r->physicalDeltaX;
    if (r->physicalDeltaY != 0) dy *= r->physicalDeltaY;
    return FormatMeasurementText(kTextLineRegionDeltas, "dfsfs", labelNumber, dx,
                                 GetRegionUnitText(ux).c_str(), dy, GetRegionUnitText(uy).c_str());
  }
  if (pixelSpacing[0] != 0 || pixelSpacing[1] != 0) {
    int16_t unit = kTextMillimetres;
    if (value >= kCentimetreStep) {
      value /= 10;
      unit = kTextCentimetres;
    }
    return FormatMeasurementText(kTextLine, "dfs", labelNumber, value,
                                 GetMeasurementText(unit).c_str());
  }
  // Without spacing an axis-parallel line measures a whole number of pixels and takes the rounded
  // text; a slanted one can have a fraction.
  const bool straight = start.v == end.v || start.h == end.h;
  return FormatMeasurementText(straight ? kTextLineRound : kTextLine, "dfs", labelNumber, value,
                               GetMeasurementText(kTextPixels).c_str());
}

// The star marks a shape shared by all frames. Regions come from the shape's own sequence here,
// while GetValueText takes them from ValueTextSequence.
std::string LineMeasurement::GetLabelText() {
  const std::string star = sharedByAllFrames != 0 ? "*" : "";
  return star + FormatLength(sequence);
}

std::string LineMeasurement::GetValueText(GeometricTransDoc* transform) {
  std::string text = sharedByAllFrames != 0 ? "*" : "";
  if (shortDescription != 0) {
    char s[32];
    std::snprintf(s, sizeof s, "%c%d", GetLabelPrefix(), labelNumber);
    return text + s;
  }
  return text + FormatLength(ValueTextSequence(transform));
}

// Points are written as h, v. The length rests on the pixel spacing alone, so it can differ from a
// label calibrated by a region.
bool LineMeasurement::GetExportLine(std::string* line) {
  *line = FormatInCLocale("%s : From (%d,%d) to (%d,%d)\tLength: \t%f\tSlope:\t%f", GetTypeName(),
                          start.h, start.v, end.h, end.v, GetValue(), GetAngle());
  return true;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<BaseMeasurement> ArrowMeasurement::Clone() const {
  auto copy = std::make_unique<ArrowMeasurement>();
  CopyLineFields(copy.get());
  copy->arrowStyle = arrowStyle;
  return copy;
}

void ArrowMeasurement::SetPoint(media::Point point, GeometricTransDoc* transform) {
  // Settled at the first press, 1 for a head at the start and 2 for one at the end; later presses
  // keep it, so Alt can then hold the direction without turning the arrow round.
  if (arrowStyle == 0) arrowStyle = AltOrMetaDown() ? 1 : 2;
  LineMeasurement::SetPoint(point, transform);
}

void ArrowMeasurement::Draw(const media::Rect& rect, GeometricTransDoc* transform, bool) {
  if (media::EmptyRect(&rect)) return;
  ViewPoint s, e;
  if (!MapToView(transform, start, &s) || !MapToView(transform, end, &e)) return;
  constexpr int32_t kHead = 16;
  // The head needs 16 pixels, so a shorter arrow is drawn longer than it is: ends 6 view pixels
  // apart still give len = 16.
  const int32_t len = std::max(RoundCoordinate(ViewLength(s, e)) - 1, kHead);
  Rotation r;
  RotationFromPoints(s, e, &r);
  // A shaft 5 pixels wide and a head 16 pixels long and 13 wide, in local {v, h} points.
  const std::vector<ViewPoint> local =
      arrowStyle == 1 ? std::vector<ViewPoint>{{2, len},    {2, kHead},  {6, kHead}, {0, 0},
                                               {-6, kHead}, {-2, kHead}, {-2, len}}
                      : std::vector<ViewPoint>{{2, 0},   {2, len - kHead},  {6, len - kHead},
                                               {0, len}, {-6, len - kHead}, {-2, len - kHead},
                                               {-2, 0}};
  std::vector<ViewPoint> polygon(local.size());
  for (size_t i = 0; i < local.size(); ++i) RotatePoint(local[i], r, &polygon[i]);
  media::ForeColor(media::blackColor);
  media::PenSize(static_cast<int16_t>(lineWidth + 1), static_cast<int16_t>(lineWidth + 1));
  PaintPolygon(polygon);
  // The coloured copy moves one pixel up and left, so the black one stays visible as a shadow
  // below and to the right.
  for (ViewPoint& p : polygon) p = ViewPoint{p.v - 1, p.h - 1};
  const media::RGBColor colour = GetShapeColor(*this);
  media::RGBForeColor(&colour);
  PaintPolygon(polygon);
  if (edit != 0) DrawHandles(this, transform, colour);
}

std::string ArrowMeasurement::GetLabelText() {
  const ImagePoint tip = arrowStyle == 1 ? start : end;
  return (sharedByAllFrames != 0 ? "*" : "") +
         FormatMeasurementText(kTextArrowTip, "ddd", labelNumber, int(int16_t(tip.h)),
                               int(int16_t(tip.v)));
}

// ---------------------------------------------------------------------------------------------

void CalibrateMeasurement::Draw(const media::Rect& rect, GeometricTransDoc* transform,
                                bool drawLabel) {
  if (media::EmptyRect(&rect)) return;
  const media::RGBColor colour = GetShapeColor(*this);
  if (!DrawStrokes(transform, colour)) return;
  // Neither descriptionFlag nor edit is consulted: the label follows drawLabel alone, and no
  // handles are drawn.
  if (drawLabel) DrawShapeLabel(*this, GetValueText(transform), GetLabelOrigin(transform), colour);
}

// Uses the pixel spacing alone, without regions or a label number; 1200 mm becomes 120 for the
// centimetre text.
std::string CalibrateMeasurement::GetValueText(GeometricTransDoc*) {
  double value = GetValue();
  if (pixelSpacing[0] == 0 && pixelSpacing[1] == 0)
    return FormatMeasurementText(kTextCalibrationPixels, "f", value);
  if (value >= kCentimetreStep)
    return FormatMeasurementText(kTextCalibrationCentimetres, "f", value / 10);
  return FormatMeasurementText(kTextCalibrationMillimetres, "f", value);
}

}  // namespace measure
