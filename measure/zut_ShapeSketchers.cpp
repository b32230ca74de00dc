/*
 * Runs the drag that draws a new shape on the current frame or edits the one already selected. A
 * press hits a part of the current shape or makes a new one; each movement is kept inside the
 * image, mapped to a place in the item's cell and handed to the shape; the release finishes the
 * shape, or removes it if it is empty. A finished shape keeps its coordinates until the mouse
 * leaves the press point. Derived sketchers choose which kind they accept and make, and some map
 * points differently. The crop and the calibration line have endings of their own.
 */
#include "measure/zut_ShapeSketchers.h"

#include <algorithm>
#include <cmath>

#include "app/zut_Alerts.h"
#include "app/zut_AppHelpers.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_Message.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_FrameGrid.h"
#include "kit/CP_Cursor.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_Pane.h"
#include "measure/AreaBaseMeasurement.h"
#include "measure/EllipseMeasurement.h"
#include "measure/LineMeasurement.h"
#include "measure/PolygonMeasurement.h"
#include "measure/RectMeasurement.h"
#include "measure/TextMeasurement.h"

using measure::AreaBaseMeasurement;
using measure::AreaUnitForImage;
using measure::ArrowMeasurement;
using measure::DicomMeasurement;
using measure::EllipseMeasurement;
using measure::LineMeasurement;
using measure::RectEraserMeasurement;
using measure::RectMeasurement;

namespace {

constexpr double kEighthTurn = 0.7853981635;
constexpr double kFullTurn = 6.283185307179586;

// The frame's image in the view with its right and bottom edges inclusive, as the pixels are.
bool ImageRectOf(zut_FrameGrid* grid, int32_t item, CP_Frame* out) {
  if (grid == nullptr || item == 0 || grid->GetFrameView() == nullptr) return false;
  if (!grid->GetFrameView()->ItemImageRectInView(item, out)) return false;
  return out->width > 0 && out->height > 0;
}

// The frame's far edges are exclusive, so with left 10 and width 100 an h of 110 becomes 109.
CP_Point ClampInto(const CP_Point& p, const CP_Frame& r) {
  return CP_Point{std::clamp(p.v, r.top, r.Bottom() - 1), std::clamp(p.h, r.left, r.Right() - 1)};
}

// Into the rectangle, at most onto its last screen pixel (its bottom and right edges less one
// pixel), as the whole units are at most onto the last unit.
CP_FinePoint ClampInto(const CP_FinePoint& p, const CP_Frame& r, double pixelsPerUnit) {
  // At two pixels per unit an image whose bottom edge is 100 admits v up to 99.5, where whole
  // units stop at 99. The inner max keeps the upper bound from falling below the lower one, which
  // std::clamp requires.
  const double pixel = 1 / pixelsPerUnit;
  return CP_FinePoint{std::clamp(p.v, double(r.top), std::max(double(r.top), r.Bottom() - pixel)),
                      std::clamp(p.h, double(r.left), std::max(double(r.left), r.Right() - pixel))};
}

bool InsideInclusive(const CP_Point& p, const CP_Frame& r) {
  return p.v >= r.top && p.v <= r.Bottom() - 1 && p.h >= r.left && p.h <= r.Right() - 1;
}

// The edge of the screen pixel nearest to a place, in units.
double OnPixel(double units, double pixelsPerUnit) {
  return RoundHalfAway(units * pixelsPerUnit) / pixelsPerUnit;
}

}  // namespace

// Works in screen pixels, with v flipped so that angles grow anticlockwise, and lays the rounded
// length off along the nearest eighth. At one pixel per unit, a point 10 right and 8 up of `from`
// has an angle of about 0.67, so k is 1; the length 12.8 becomes 13, and the result is 9 right and
// 9 up.
CP_FinePoint SnapToEighthTurn(const CP_FinePoint& from, const CP_FinePoint& point,
                              double pixelsPerUnit) {
  const double dh = (point.h - from.h) * pixelsPerUnit, dv = (from.v - point.v) * pixelsPerUnit;
  double angle = std::atan2(dv, dh);
  if (angle < 0) angle += kFullTurn;
  // Just under a full turn k comes out as 8, which sine and cosine treat as the same direction as
  // 0.
  const int32_t k = RoundHalfAway(angle / kEighthTurn);
  const int32_t length = RoundHalfAway(std::sqrt(dh * dh + dv * dv));
  const double turned = k * kEighthTurn;
  return CP_FinePoint{from.v - RoundHalfAway(length * std::sin(turned)) / pixelsPerUnit,
                      from.h + RoundHalfAway(length * std::cos(turned)) / pixelsPerUnit};
}

CP_FinePoint PinToImageAlongLine(const CP_FinePoint& from, const CP_FinePoint& point,
                                 const CP_Frame& image, double pixelsPerUnit) {
  if (InsideInclusive(point.Unit(), image)) return point;
  // The start may lie outside as well, for instance after a press beside the image, so it is
  // brought in before the way is measured.
  const CP_FinePoint a = ClampInto(from, image, pixelsPerUnit);
  // A point far beyond every image clamps to the last place allowed on both axes, which keeps
  // these limits in step with ClampInto.
  const CP_FinePoint far = ClampInto(CP_FinePoint{1e9, 1e9}, image, pixelsPerUnit);
  const double top = image.top, left = image.left, bottom = far.v, right = far.h;
  const double dv = point.v - a.v, dh = point.h - a.h;
  // The largest part of the way from `a` towards the point that stays inside the image.
  double t = 1;
  if (dh > 0) t = std::min(t, (right - a.h) / dh);
  if (dh < 0) t = std::min(t, (left - a.h) / dh);
  if (dv > 0) t = std::min(t, (bottom - a.v) / dv);
  if (dv < 0) t = std::min(t, (top - a.v) / dv);
  t = std::max(t, 0.0);
  // Rounding to a pixel edge can carry the place just over the border again, hence the second
  // clamp.
  return ClampInto(
      CP_FinePoint{OnPixel(a.v + t * dv, pixelsPerUnit), OnPixel(a.h + t * dh, pixelsPerUnit)},
      image, pixelsPerUnit);
}

// ---------------------------------------------------------------------------------------------
// The common sketch life

dk_FrameInfo* zut_ShapeSketcher::CurrentFrame(dk_SequenceBase** sequence) const {
  const int32_t item = CurrentItem();
  if (item == 0) return nullptr;
  zut_FrameGridDoc* doc = grid_->GetFrameDoc();
  dk_SequenceBase* s = doc->GetSequence();
  if (s == nullptr) return nullptr;
  // The array is built on first use, so that the frame lookup below has something to look in.
  if (s->GetFrameInfoArray() == nullptr) s->BuildFrameArray();
  // Filled in even if the lookup then finds no frame. The earlier returns leave the caller's
  // pointer as it was, so callers start it at null.
  if (sequence != nullptr) *sequence = s;
  return doc->ItemFrame(item);
}

media::Point zut_ShapeSketcher::MouseDownPoint(const CP_Point& point) const {
  const int32_t item = CurrentItem();
  CP_Frame image;
  // A press off the image gives the default point, as does one that the view assigns to another
  // item.
  if (!ImageRectOf(grid_, item, &image) || !InsideInclusive(point, image)) return media::Point{};
  media::Point cellPoint{};
  int32_t at = 0;
  CP_Point inside = ClampInto(point, image);
  (void)grid_->GetFrameView()->ItemPointFromViewPoint(inside, &at, &cellPoint);  // `at` tells below
  return at == item ? cellPoint : media::Point{};
}

// The fine point counts only while it lies in the same whole unit as `point`; one left from
// another event gives way to the plain unit.
CP_FinePoint zut_ShapeSketcher::FineOf(const CP_Point& point) const {
  const CP_FinePoint& fine = GetFinePoint();
  return fine.Unit() == point ? fine : CP_FinePoint::At(point);
}

// Never below 1, even without a view, because the pixel rounding divides by it.
double zut_ShapeSketcher::PixelsPerUnit() const {
  const double ratio = GetView() != nullptr ? GetView()->GetBackingScale() : 1;
  return ratio >= 1 ? ratio : 1;
}

bool zut_ShapeSketcher::ImageInView(CP_Frame* image) const {
  return ImageRectOf(grid_, CurrentItem(), image);
}

bool zut_ShapeSketcher::CellPlaceOf(const CP_FinePoint& point, CellPlace* out) const {
  const int32_t item = CurrentItem();
  if (item == 0 || grid_->GetFrameView() == nullptr) return false;
  const CP_Point unit = point.Unit();
  int32_t at = 0;
  // `at` tells below.
  (void)grid_->GetFrameView()->ItemPointFromViewPoint(unit, &at, &out->unit);
  // The part of the place that whole units lose: 20.5 in unit 20 gives 0.5.
  out->fractionV = std::clamp(point.v - unit.v, 0.0, 1.0);
  out->fractionH = std::clamp(point.h - unit.h, 0.0, 1.0);
  // `out` has been written by now even when the answer is false, so callers may use it only on
  // true.
  return at == item;
}

// Clamps v and h separately. Lines and polygons do not use this for their points, since it would
// change the direction of a side that leaves the image.
bool zut_ShapeSketcher::PlainMapping(const CP_FinePoint& point, CellPlace* out) const {
  CP_Frame image;
  if (shape_ == nullptr || !ImageInView(&image)) return false;
  return CellPlaceOf(ClampInto(point, image, PixelsPerUnit()), out);
}

// Call this only with a place that a mapping method accepted: that implies a current item and so a
// grid, which is dereferenced here without a test.
FrameGridTransDoc zut_ShapeSketcher::TransformAt(const CellPlace& place) const {
  FrameGridTransDoc transform(CurrentItem(), grid_->GetFrameDoc(), nullptr, viewer_);
  transform.SetPlace(place);
  return transform;
}

// The press goes through MapStartPoint, each movement through MapDragPoint and the release through
// ConstrainPoint. All three clamp alike unless a derived sketcher overrides them.
bool zut_ShapeSketcher::MapStartPoint(const CP_FinePoint& point, CellPlace* out) {
  return PlainMapping(point, out);
}

bool zut_ShapeSketcher::MapDragPoint(const CP_FinePoint& point, CellPlace* out) {
  return PlainMapping(point, out);
}

bool zut_ShapeSketcher::ConstrainPoint(const CP_FinePoint& point, CellPlace* out) {
  return PlainMapping(point, out);
}

void zut_ShapeSketcher::AnnounceShape(int32_t code, BaseMeasurement* shape) {
  if (grid_ == nullptr) return;
  dk_Message message(code, kMsgFamilyShapesChanged, grid_, shape);
  grid_->dk_M_Broadcaster::BroadcastMessage(&message);
}

// Gives the pane its cursor back even when a drag ends without reaching the common EndTracking.
zut_ShapeSketcher::~zut_ShapeSketcher() { RestoreCursor(); }

// Zero means that the cursor is left as it is; only dragging the whole shape shows the move
// cursor.
int16_t RectFamilyCursorForPart(int32_t part) {
  return part == kShapePartBody ? static_cast<int16_t>(measure::kCursorMoveShape) : int16_t{0};
}

void zut_ShapeSketcher::ShowPartCursor(int32_t part) {
  const int16_t cursor = CursorForPart(part);
  CP_Pane* view = GetView();
  if (cursor == 0 || view == nullptr) return;
  // Saved once per drag: BeginShape can run twice for a polygon, and a second save would keep the
  // drag's own cursor as the one to restore.
  if (!cursorShown_) cursorBefore_ = CP_Cursor::CurrentFor(*view);
  cursorShown_ = true;
  CP_Cursor::SetFor(*view, cursor);
}

void zut_ShapeSketcher::RestoreCursor() {
  if (!cursorShown_) return;
  cursorShown_ = false;
  if (CP_Pane* view = GetView()) CP_Cursor::SetFor(*view, cursorBefore_);
}

void zut_ShapeSketcher::BeginTracking(const CP_Point& point) {
  zut_BaseTracker::BeginTracking(point);
  active_ = false;
  shape_ = nullptr;
  dk_FrameInfo* frame = CurrentFrame();
  if (frame == nullptr) return;
  const media::Point down = MouseDownPoint(point);
  FrameGridTransDoc transform(CurrentItem(), grid_->GetFrameDoc(), nullptr, viewer_);
  int32_t part = kShapePartNone;
  BaseMeasurement* candidate = frame->shapes.GetCurrentShape();
  // Only a current shape of the right kind that is both selected and in edit state can be grabbed.
  // With any other, or when no part is hit, the press starts a new shape.
  if (candidate != nullptr && AcceptsMeasurement(*candidate) && candidate->selected != 0 &&
      candidate->edit != 0) {
    part = candidate->HitPart(down, &transform);
  }
  BeginShape(FineOf(point), part == kShapePartNone ? nullptr : candidate, part);
}

void zut_ShapeSketcher::BeginShape(const CP_FinePoint& point, BaseMeasurement* existing,
                                   int32_t part) {
  dk_SequenceBase* sequence = nullptr;
  dk_FrameInfo* frame = CurrentFrame(&sequence);
  if (frame == nullptr) return;
  FrameShapesMgr& shapes = frame->shapes;
  const bool isNew = existing == nullptr;
  std::unique_ptr<DicomMeasurement> made;
  if (isNew) {
    made = NewMeasurement();
    if (made != nullptr) made->dicomFlag = sequence->IsDicom() ? 1 : 0;
    // shape_ only borrows the shape: `made` owns it until the frame's list takes it below.
    shape_ = made.get();
  } else {
    shape_ = existing;
  }
  // NewMeasurement may decline with null, as the text sketcher does. The selection is then
  // untouched and active_ is not set, so later movements do nothing.
  if (shape_ == nullptr) return;
  if (isNew) shapes.DeselectAll();
  shapes.SelectShape(shape_);
  shape_->draggedPart = part;
  ShowPartCursor(part);
  float rowSpacing = 0, columnSpacing = 0;
  sequence->GetPixelSpacing(&rowSpacing, &columnSpacing);
  // The shape keeps the column spacing first, the reverse of the order in which GetPixelSpacing is
  // asked for them.
  shape_->pixelSpacing[0] = columnSpacing;
  shape_->pixelSpacing[1] = rowSpacing;
  if (isNew) {
    dk_FrameSize size;
    auto* area = dynamic_cast<AreaBaseMeasurement*>(shape_);
    if (area != nullptr && frame->GetImageSize(&size) == media::noErr)
      area->areaUnit = AreaUnitForImage(size.height, size.width, rowSpacing, columnSpacing);
    shapes.AddShape(std::move(made));  // the list holds its reference from here
    shapes.SetCurrentShape(shape_);
  }
  press_ = lastPlace_ = from_ = point;
  // A press alone must not move a finished shape, so its SetPoint waits for PlaceDeferredStart.
  // New shapes, and pending ones such as a polygon still being built, take the press at once.
  deferred_ = !isNew && !shape_->IsPending();
  CellPlace start;
  if (!deferred_ && MapStartPoint(point, &start)) {
    FrameGridTransDoc at = TransformAt(start);
    shape_->SetPoint(start.unit, &at);
  }
  active_ = true;
}

// Uses press_ and not the present point, so the shape learns where the drag began before it is
// told how far it went. The flag is cleared first, so the start is placed once per press.
void zut_ShapeSketcher::PlaceDeferredStart() {
  if (!deferred_ || shape_ == nullptr) return;
  deferred_ = false;
  CellPlace start;
  if (MapStartPoint(press_, &start)) {
    FrameGridTransDoc transform = TransformAt(start);
    shape_->SetPoint(start.unit, &transform);
  }
}

void zut_ShapeSketcher::ContinueTracking(const CP_Point& point) {
  const CP_FinePoint place = FineOf(point);
  // Events at the same fine place are dropped, which also keeps a deferred start waiting until the
  // mouse really moves.
  if (!active_ || place == lastPlace_) return;
  PlaceDeferredStart();
  CellPlace p;
  if (MapDragPoint(place, &p)) {
    FrameGridTransDoc transform = TransformAt(p);
    shape_->DragPart(p.unit, &transform);
    changed_ = true;
  }
  if (changed_) RedrawCurrentItem();
  last_ = point;
  lastPlace_ = place;
}

// Separate from EndTracking so that the calibrator can use the finished line before the base
// tracker's end.
void zut_ShapeSketcher::FinishSketch(const CP_Point& point) {
  if (!active_) return;
  const CP_FinePoint place = FineOf(point);
  // A click that never moved leaves the start deferred, and FinishDrag is skipped with it, so the
  // shape's coordinates stay as they were. A release elsewhere places the start even if no
  // movement was reported in between.
  if (!(place == press_)) PlaceDeferredStart();
  CellPlace p;
  if (!deferred_ && ConstrainPoint(place, &p)) {
    FrameGridTransDoc transform = TransformAt(p);
    shape_->FinishDrag(p.unit, &transform);
  }
  dk_FrameInfo* frame = CurrentFrame();
  if (frame == nullptr) return;
  FrameShapesMgr& shapes = frame->shapes;
  if (shape_->IsEmpty()) {
    if (shape_->sharedByAllFrames != 0) {
      // The window's controller takes a shared shape out of every frame.
      AnnounceShape(kMsgCodeShapeRemoved, shape_);
    } else {
      shapes.RemoveShape(shape_);
      shapes.currentIndex = 0;
    }
    // The removed shape may be gone by now, so the pointer is dropped. The calibrator takes the
    // null to mean that there is nothing to measure.
    shape_ = nullptr;
    // Nothing was made: the frame has not changed, and no one is told.
    return;
  } else {
    shape_->draggedPart = kShapePartNone;
    shape_->selected = 1;
    shape_->edit = 1;
    shapes.SetCurrentShape(shape_);
    if (announce_) AnnounceShape(kMsgCodeShapeAddedOrChanged, shape_);
  }
  // A polygon still being built answers false here, so its single clicks do not report the frame
  // as changed.
  if (HasChanged()) grid_->NotifyFramesChanged({.frame = CurrentItem()});
}

// The sketch is finished first because the base end asks HasChanged, whose answer can depend on
// what became of shape_.
void zut_ShapeSketcher::EndTracking(const CP_Point& point) {
  FinishSketch(point);
  RestoreCursor();
  zut_BaseTracker::EndTracking(point);
}

// ---------------------------------------------------------------------------------------------
// Lines and arrows

bool zut_LineSketcher::AcceptsMeasurement(const BaseMeasurement& shape) const {
  return shape.GetKind() == measure::kKindLine;
}

std::unique_ptr<DicomMeasurement> zut_LineSketcher::NewMeasurement() {
  auto line = std::make_unique<LineMeasurement>();
  line->labelPosition = measure::kLabelInMiddle;
  return line;
}

CP_FinePoint zut_LineSketcher::SnapPoint(const CP_FinePoint& point) const {
  const bool shift = CP_KeyState::IsDown(CP_Key::Shift);
  // Shift restricts the direction of a line, which means nothing while the whole line is moved, so
  // a body drag passes through unsnapped.
  if (!shift || shape_ == nullptr || shape_->draggedPart == kShapePartBody) return point;
  return SnapToEighthTurn(from_, point, PixelsPerUnit());
}

bool zut_LineSketcher::MapStartPoint(const CP_FinePoint& point, CellPlace* out) {
  auto* line = dynamic_cast<LineMeasurement*>(shape_);
  if (line != nullptr &&
      (line->draggedPart == kShapePartStart || line->draggedPart == kShapePartEnd)) {
    // The drag turns the line around its other end.
    FrameGridTransDoc transform(CurrentItem(), grid_->GetFrameDoc(), nullptr, viewer_);
    GridPoint fixed;
    CP_Point view;
    if (line->GetFixedEndInView(&transform, &fixed) &&
        grid_->GetFrameView()->ViewPointFromItemPoint(CurrentItem(),
                                                      media::MakePoint(fixed.v, fixed.h), &view)) {
      // From here on snapping and pinning are measured from the end that stays still. If it cannot
      // be found, from_ remains the press point, which is also the right origin for a new line.
      from_ = CP_FinePoint::At(view);
    }
  }
  // For a new line the point equals from_, so snapping with Shift held finds a length of 0 and
  // returns from_ itself.
  return MapDragPoint(point, out);
}

bool zut_LineSketcher::MapDragPoint(const CP_FinePoint& point, CellPlace* out) {
  CP_Frame image;
  if (shape_ == nullptr || !ImageInView(&image)) return false;
  // Snapped first and pinned second: in the reverse order the turn could carry a point on the
  // border out of the image again.
  return CellPlaceOf(PinToImageAlongLine(from_, SnapPoint(point), image, PixelsPerUnit()), out);
}

bool zut_LineSketcher::ConstrainPoint(const CP_FinePoint& point, CellPlace* out) {
  // A release beyond the image ends the line on its border as the drag did, not in the corner
  // the clamped point would give.
  return MapDragPoint(point, out);
}

std::unique_ptr<DicomMeasurement> zut_Calibrator::NewMeasurement() {
  auto line = std::make_unique<measure::CalibrateMeasurement>();
  line->labelPosition = measure::kLabelInMiddle;
  return line;
}

// Hands the length of the drawn line to runner_ and then takes the line off the frame, whatever
// came of the call. A line that was empty is already dropped by FinishSketch, so nothing is asked
// for it.
void zut_Calibrator::EndTracking(const CP_Point& point) {
  FinishSketch(point);
  if (shape_ != nullptr) {
    auto* line = dynamic_cast<DicomMeasurement*>(shape_);
    const float length = line != nullptr ? static_cast<float>(line->GetValue()) : 0;
    dk_SequenceBase* sequence = nullptr;
    (void)CurrentFrame(&sequence);  // only the sequence is wanted
    // The line stays on screen while the dialog asks; the dialog's own loop may change the
    // frame's list, so the line is looked up again afterwards rather than trusted.
    const BaseMeasurement* drawn = shape_;
    // Cleared before the dialog runs, so that nothing reached from its loop can use a pointer to a
    // line that the list has since let go.
    shape_ = nullptr;
    if (runner_ && sequence != nullptr && length > 0) runner_(sequence, length);
    if (dk_FrameInfo* frame = CurrentFrame()) {
      // Positions count from 1, so 0 means the line has already left the list and there is nothing
      // to remove.
      const int32_t at = frame->shapes.List().PositionOf(drawn);
      if (at > 0) {
        frame->shapes.RemoveShape(frame->shapes.GetShapeAt(at));
        frame->shapes.currentIndex = 0;
      }
    }
    // Drawn again without the line and with the new scale.
    if (grid_ != nullptr && CurrentItem() != 0)
      grid_->NotifyFramesChanged({.frame = CurrentItem()});
  }
  zut_BaseTracker::EndTracking(point);
}

bool zut_ArrowSketcher::AcceptsMeasurement(const BaseMeasurement& shape) const {
  return shape.GetKind() == measure::kKindArrow;
}

std::unique_ptr<DicomMeasurement> zut_ArrowSketcher::NewMeasurement() {
  return std::make_unique<ArrowMeasurement>();
}

// ---------------------------------------------------------------------------------------------
// The rectangle family

bool zut_RectSketcher::AcceptsMeasurement(const BaseMeasurement& shape) const {
  return shape.GetKind() == measure::kKindRectangle;
}

std::unique_ptr<DicomMeasurement> zut_RectSketcher::NewMeasurement() {
  return std::make_unique<RectMeasurement>();
}

bool zut_EraserSketcher::AcceptsMeasurement(const BaseMeasurement& shape) const {
  return shape.GetKind() == measure::kKindEraser;
}

std::unique_ptr<DicomMeasurement> zut_EraserSketcher::NewMeasurement() {
  auto eraser = std::make_unique<RectEraserMeasurement>();
  // Set while the shape is being made, so the grid is already there when BeginShape gives the
  // eraser its first point.
  eraser->samplingGrid = grid_;
  return eraser;
}

bool zut_OvalSketcher::AcceptsMeasurement(const BaseMeasurement& shape) const {
  return shape.GetKind() == measure::kKindEllipse;
}

std::unique_ptr<DicomMeasurement> zut_OvalSketcher::NewMeasurement() {
  return std::make_unique<EllipseMeasurement>();
}

// ---------------------------------------------------------------------------------------------
// The pixel value

void zut_EyedropSketcher::BeginTracking(const CP_Point& point) {
  zut_ShapeSketcher::BeginTracking(point);
  if (auto* probe = dynamic_cast<measure::EyeDropMeasurement*>(shape_)) {
    // Reaches a probe that was already on the frame as well as a new one.
    probe->samplingGrid = grid_;
    // Placed before the grid was known: read the pixel under it now.
    CellPlace start;
    // An existing probe that was grabbed is still deferred and keeps its place until the mouse
    // moves.
    if (!deferred_ && MapStartPoint(FineOf(point), &start)) {
      FrameGridTransDoc transform = TransformAt(start);
      probe->SetPoint(start.unit, &transform);
    }
  }
  // Shows the probe at the press itself, without waiting for a movement.
  if (active_) RedrawCurrentItem();
}

bool zut_EyedropSketcher::AcceptsMeasurement(const BaseMeasurement& shape) const {
  return shape.GetKind() == measure::kKindPixelValue;
}

std::unique_ptr<DicomMeasurement> zut_EyedropSketcher::NewMeasurement() {
  return std::make_unique<measure::EyeDropMeasurement>(grid_);
}

// ---------------------------------------------------------------------------------------------
// The polygon

void zut_PolygonSketcher::BeginTracking(const CP_Point& point) {
  zut_ShapeSketcher::BeginTracking(point);
  // A grabbed vertex of a finished polygon waits for movement like any other deferred edit; only a
  // vertex being placed goes on.
  if (!active_ || deferred_) return;
  CellPlace p;
  if (!MapDragPoint(FineOf(point), &p)) return;
  shape_->edit = 1;
  FrameGridTransDoc transform = TransformAt(p);
  // A drag step to the press place follows the start at once, so that a click without movement
  // already shows its effect.
  shape_->DragPart(p.unit, &transform);
  RedrawCurrentItem();
}

void zut_PolygonSketcher::EndTracking(const CP_Point& point) {
  if (active_ && deferred_ && FineOf(point) == press_) {
    // A click without motion on a finished polygon is a vertex of a new one, not an edit of
    // the old: clicks that start a polygon beside a selected one are not lost.
    shape_->draggedPart = kShapePartNone;
    BeginShape(press_, nullptr, kShapePartNone);
  }
  // After the switch above shape_ is the new polygon, and a new shape is not deferred, so the
  // common end finishes that one and leaves the old one's points alone.
  zut_ShapeSketcher::EndTracking(point);
}

bool zut_PolygonSketcher::HasChanged() const {
  // An unfinished polygon is no change of the frame yet.
  return shape_ == nullptr || !shape_->IsPending();
}

bool zut_PolygonSketcher::AcceptsMeasurement(const BaseMeasurement& shape) const {
  return shape.GetKind() == measure::kKindPolygon;
}

bool zut_PolygonSketcher::MapStartPoint(const CP_FinePoint& point, CellPlace* out) {
  if (auto* polygon = dynamic_cast<measure::PolygonMeasurement*>(shape_)) {
    // The new side is pinned and snapped around the vertex before the one dragged: for a vertex
    // being added, the last one placed.
    FrameGridTransDoc transform(CurrentItem(), grid_->GetFrameDoc(), nullptr, viewer_);
    GridPoint before;
    CP_Point view;
    // When a point is being added, the last of `points` is the neighbour; with none placed yet
    // nothing is found and from_ stays at the press.
    const bool found = polygon->draggedPart == measure::kPolygonAddPoint
                           ? !polygon->points.empty() &&
                                 transform.MapImageToView32(polygon->points.back(), &before)
                           : polygon->GetVertexInView(&transform, &before);
    if (found && grid_->GetFrameView()->ViewPointFromItemPoint(
                     CurrentItem(), media::MakePoint(before.v, before.h), &view)) {
      from_ = CP_FinePoint::At(view);
    }
  }
  CP_Frame image;
  if (shape_ == nullptr || !ImageInView(&image)) return false;
  // The press is pinned to the image around from_ but not turned by Shift at this step.
  return CellPlaceOf(PinToImageAlongLine(from_, point, image, PixelsPerUnit()), out);
}

std::unique_ptr<DicomMeasurement> zut_PolygonSketcher::NewMeasurement() {
  return std::make_unique<measure::PolygonMeasurement>();
}

// ---------------------------------------------------------------------------------------------
// Text comments

void zut_TextSketcher::BeginTracking(const CP_Point& point) {
  // Cleared before the base call, because that call is what sets it, by way of BeginShape and
  // NewMeasurement.
  newText_ = false;
  zut_ShapeSketcher::BeginTracking(point);
  if (newText_ && starter_) (void)starter_(point, grid_, viewer_);  // it reports its own refusal
}

bool zut_TextSketcher::AcceptsMeasurement(const BaseMeasurement& shape) const {
  return shape.GetKind() == measure::kKindText;
}

std::unique_ptr<DicomMeasurement> zut_TextSketcher::NewMeasurement() {
  newText_ = true;
  // Null keeps BeginShape from adding anything to the frame; the press goes to starter_ once the
  // base call has returned.
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The crop rectangle

zut_CropSketcher::~zut_CropSketcher() = default;

bool zut_CropSketcher::AcceptsMeasurement(const BaseMeasurement& shape) const {
  return shape.GetKind() == measure::kKindCrop;
}

std::unique_ptr<DicomMeasurement> zut_CropSketcher::NewMeasurement() {
  return std::make_unique<measure::CropMeasurement>();
}

// Replaces the common press instead of extending it, because the crop in force is held by
// frame->crop and is hit-tested there, not through the current shape of the list.
void zut_CropSketcher::BeginTracking(const CP_Point& point) {
  zut_BaseTracker::BeginTracking(point);
  active_ = false;
  shape_ = nullptr;
  dk_FrameInfo* frame = CurrentFrame();
  if (frame == nullptr) return;
  const media::Point down = MouseDownPoint(point);
  FrameGridTransDoc transform(CurrentItem(), grid_->GetFrameDoc(), nullptr, viewer_);
  int32_t part = kShapePartNone;
  auto* crop = dynamic_cast<BaseMeasurement*>(frame->crop.get());
  if (crop != nullptr) part = crop->HitPart(down, &transform);
  if (part != kShapePartNone) {
    shape_ = crop;
  } else {
    made_ = NewMeasurement();
    shape_ = made_.get();
  }
  if (shape_ == nullptr) return;
  // Taken before the temporary shape joins the list, so that EndTracking can return to the user's
  // own selection and not to the crop being drawn.
  topSelected_ = frame->shapes.GetTopSelectedShape();
  oldRect_ = frame->GetCropRect();
  shape_->selected = 1;
  shape_->edit = 1;
  shape_->draggedPart = part;
  ShowPartCursor(part);
  if (made_ != nullptr) {
    // Drawn with the frame's shapes while it is being drawn.
    frame->shapes.AddShape(made_.get());
    frame->shapes.SetCurrentShape(made_.get());
  }
  press_ = lastPlace_ = from_ = FineOf(point);
  // An existing crop stays put until the mouse moves; a new one gets its first corner from the
  // press.
  deferred_ = made_ == nullptr;
  CellPlace start;
  if (!deferred_ && MapStartPoint(press_, &start)) {
    FrameGridTransDoc at = TransformAt(start);
    shape_->SetPoint(start.unit, &at);
  }
  active_ = true;
}

void zut_CropSketcher::ContinueTracking(const CP_Point& point) {
  zut_ShapeSketcher::ContinueTracking(point);
  auto* crop = dynamic_cast<measure::CropMeasurement*>(shape_);
  if (!active_ || crop == nullptr) return;
  // The window's selection fields follow the rectangle.
  grid_->BroadcastInViewPort(
      NoticeMessage<GridNotice::SelectionRect>(grid_, crop->GetCropBounds()));
}

void zut_CropSketcher::EndTracking(const CP_Point& point) {
  if (!active_) return;
  const CP_FinePoint place = FineOf(point);
  if (!(place == press_)) PlaceDeferredStart();
  CellPlace p;
  if (!deferred_ && ConstrainPoint(place, &p)) {
    FrameGridTransDoc transform = TransformAt(p);
    shape_->FinishDrag(p.unit, &transform);
  }
  dk_FrameInfo* frame = CurrentFrame();
  if (frame != nullptr) {
    if (made_ != nullptr) frame->shapes.RemoveShape(made_.get());
    // Looked up after the removal, when the positions are final; 0 stands for no current shape.
    frame->shapes.currentIndex =
        topSelected_ != nullptr ? frame->shapes.List().PositionOf(topSelected_) : 0;
  }
  // Stays all zero when the shape is empty, and that is what is sent below unless the old
  // rectangle was the same.
  media::Rect rect{};
  auto* area = dynamic_cast<measure::CropMeasurement*>(shape_);
  if (!shape_->IsEmpty() && area != nullptr) {
    area->edit = 1;
    area->shade = 1;
    area->selected = 1;
    area->draggedPart = kShapePartNone;
    rect = area->GetCropBounds();
  }
  if (HasChanged()) grid_->NotifyFramesChanged({.frame = CurrentItem()});
  if (!(rect == oldRect_)) {
    // The controller makes the change, with undo; the shape shows the old rectangle till then.
    if (area != nullptr) area->SetBounds(oldRect_);
    // The message points at the local `rect`, which ends with this method, so a receiver has to
    // copy the values while it is being called.
    dk_Message message(kMsgCodeSelectAll, kMsgFamilyDisplayChanged, grid_, &rect);
    grid_->dk_M_Broadcaster::BroadcastMessage(&message);
    // Fetched again because the receivers may have changed the frame or put another crop on it.
    frame = CurrentFrame();
    if (frame != nullptr)
      if (auto* now = dynamic_cast<BaseMeasurement*>(frame->crop.get())) now->edit = 1;
  }
  // Dropped here because the receivers may have replaced the crop it pointed to.
  shape_ = nullptr;
  zut_BaseTracker::EndTracking(point);
}
