/*
 * Common ground of the measurements that enclose an area: two image corners, their editing by
 * mouse, pixel statistics, labels and drawing. A drag starts with SetPoint, which orders the
 * corners and stores them as anchors, and goes on with DragPart, which derives new corners from
 * those anchors; draggedPart must be set before either. The corners may cross during a drag, so
 * other code reads them through GetBounds. Label methods pick region calibration, pixel spacing or
 * plain pixels, and call ComputeStatistics before they read the mean and its companions. Drawing
 * works on the view rectangle got from the transform.
 */
#include "measure/AreaBaseMeasurement.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/zut_FormatHelpers.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FrameInfo.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_QTViewerDoc.h"
#include "kit/CP_KeyState.h"
#include "measure/MeasurementTexts.h"
#include "media/QuickDraw.h"

namespace measure {

namespace {

constexpr int32_t kMaxHandle = 5;
constexpr int32_t kLabelRaise = 12;
// The DICOM code for centimetres in the physical units of an ultrasound region; 0 there means no
// unit.
constexpr int32_t kCentimetreUnit = 3;
constexpr double kSquareCentimetreStep = 10000.0;  // mm2 from which areas show in cm2
// Frames whose statistics a shape shared by all frames keeps at once.
constexpr size_t kKeptFrames = 64;

// Which sides of the rectangle a dragged part moves.
struct Sides {
  bool top = false;
  bool left = false;
  bool bottom = false;
  bool right = false;
};

// Top and left belong to firstCorner, bottom and right to secondCorner, which holds only once
// SetPoint has ordered them. A new shape (kShapePartNone) grows like one dragged by its bottom
// right handle.
Sides MovedSides(int32_t part) {
  switch (part) {
    case kShapePartNone:
    case kShapePartBody:
    case kHandleBottomRight:
      return {false, false, true, true};
    case kHandleTopLeft:
      return {true, true, false, false};
    case kHandleTop:
      return {true, false, false, false};
    case kHandleTopRight:
      return {true, false, false, true};
    case kHandleRight:
      return {false, false, false, true};
    case kHandleBottom:
      return {false, false, true, false};
    case kHandleBottomLeft:
      return {false, true, true, false};
    case kHandleLeft:
      return {false, true, false, false};
    default:
      if (part >= kEdgeTop && part <= kEdgeLeft) return {true, true, true, true};
      return {};
  }
}

// Limited to [lowest, highest]; an empty range gives its upper end.
int32_t Limit(int32_t value, int32_t lowest, int32_t highest) {
  return std::min(std::max(value, lowest), highest);
}

ImageRect Normalised(ImagePoint a, ImagePoint b) {
  return ImageRect{std::min(a.v, b.v), std::min(a.h, b.h), std::max(a.v, b.v), std::max(a.h, b.h)};
}

// A view rectangle the drawing calls can take: sides far outside any port are pulled in to
// the edge of their range, where they stay out of sight.
media::Rect Drawable(const ViewRect& r) {
  // The limit of 30000 leaves room below the 16-bit maximum of 32767, so the small offsets added
  // while drawing, such as the shadow's one pixel, cannot overflow.
  auto c = [](int32_t x) { return static_cast<int16_t>(std::clamp(x, -30000, 30000)); };
  return media::Rect{c(r.top), c(r.left), c(r.bottom), c(r.right)};
}

}  // namespace

// A line width of 0 counts as empty too, so FindPart finds nothing on such a shape even when its
// corners span an area.
bool AreaBaseMeasurement::IsEmpty() const {
  return firstCorner.v == secondCorner.v || firstCorner.h == secondCorner.h || lineWidth == 0;
}

// The corners are stored in any order, since a side can be dragged past its opposite; here top <=
// bottom and left <= right hold.
ImageRect AreaBaseMeasurement::GetBounds() const { return Normalised(firstCorner, secondCorner); }

bool AreaBaseMeasurement::LiesInRegion(const UltrasoundRegion& r) const {
  // Both directions must be in centimetres or both without a unit. A mixed region, such as
  // centimetres against time, gives no area.
  const bool units = (r.physicalUnitsXDirection == kCentimetreUnit &&
                      r.physicalUnitsYDirection == kCentimetreUnit) ||
                     (r.physicalUnitsXDirection == 0 && r.physicalUnitsYDirection == 0);
  if (!units) return false;
  // The right and bottom bounds lie one past the last pixel while the region's maxima are its last
  // pixels, hence the + 1 below: a region ending at column 199 accepts a right side of up to 200.
  const ImageRect b = GetBounds();
  // Unsigned, as the region's bounds are: a negative coordinate lies in no region.
  return uint32_t(r.regionLocationMinX0) <= uint32_t(b.left) &&
         uint32_t(b.right) <= uint32_t(r.regionLocationMaxX1) + 1 &&
         uint32_t(r.regionLocationMinY0) <= uint32_t(b.top) &&
         uint32_t(b.bottom) <= uint32_t(r.regionLocationMaxY1) + 1;
}

// Half the shorter side less one, which keeps the handles at two opposite corners from
// overlapping. A side of 9 pixels gives 3, and one of 3 gives 0, which means no handles.
int32_t AreaBaseMeasurement::HandleSize(const ViewRect& view) const {
  if (view.Empty()) return 0;
  return std::max(std::min(view.right - view.left, view.bottom - view.top) / 2 - 1, 0);
}

// Gives the view rectangle of a handle, an edge strip or the body. The result is emptied first, so
// it is defined when the answer is false: for an unknown part or a shape too small for handles,
// where even the body is refused.
bool AreaBaseMeasurement::GetHandleRect(int32_t part, GeometricTransDoc* transform,
                                        ViewRect* rect) {
  *rect = ViewRect{};
  const ViewRect V = GetViewBounds(transform);
  const int32_t a = std::min(HandleSize(V), kMaxHandle);
  if (a < 1) return false;
  // Handles are centred on the outline's pixels, and the extra - 1 at right and bottom allows for
  // the exclusive bound. With V from 100 to 200 and a = 5, b is 2: the left handle spans 98 to
  // 103, the middle one 148 to 153, and the right one 197 to 202, around pixel 199.
  const int32_t b = a / 2;
  const int32_t midH = V.left + (V.right - V.left) / 2 - b;
  const int32_t midV = V.top + (V.bottom - V.top) / 2 - b;
  int32_t top = 0, left = 0;
  switch (part) {
    case kShapePartBody:
      *rect = V;
      return true;
    case kHandleTopLeft:
      top = V.top - b, left = V.left - b;
      break;
    case kHandleTop:
      top = V.top - b, left = midH;
      break;
    case kHandleTopRight:
      top = V.top - b, left = V.right - b - 1;
      break;
    case kHandleRight:
      top = midV, left = V.right - b - 1;
      break;
    case kHandleBottomRight:
      top = V.bottom - b - 1, left = V.right - b - 1;
      break;
    case kHandleBottom:
      top = V.bottom - b - 1, left = midH;
      break;
    case kHandleBottomLeft:
      top = V.bottom - b - 1, left = V.left - b;
      break;
    case kHandleLeft:
      top = midV, left = V.left - b;
      break;
    // The four strips fill the outline between the corner handles. In the example above the top
    // strip runs from 103 to 197, as thick as a handle, and so also covers the place of the middle
    // handle.
    case kEdgeTop:
      *rect = ViewRect{V.top - b, V.left - b + a, V.top - b + a, V.right - b - 1};
      return true;
    case kEdgeTop + 1:  // right edge
      *rect = ViewRect{V.top - b + a, V.right - b - 1, V.bottom - b - 1, V.right - b - 1 + a};
      return true;
    case kEdgeTop + 2:  // bottom edge
      *rect = ViewRect{V.bottom - b - 1, V.left - b + a, V.bottom - b - 1 + a, V.right - b - 1};
      return true;
    case kEdgeLeft:
      *rect = ViewRect{V.top - b + a, V.left - b, V.bottom - b - 1, V.left - b + a};
      return true;
    default:
      return false;
  }
  *rect = ViewRect{top, left, top + a, left + a};
  return true;
}

int32_t AreaBaseMeasurement::FindPart(media::Point point, GeometricTransDoc* transform) {
  if (IsEmpty()) return kShapePartNone;
  const ViewRect V = GetViewBounds(transform);
  if (V.Empty()) return kShapePartNone;
  // In edit mode the handles are tried before the interior. The edge strips answer as the body, so
  // grabbing the outline between two handles moves the whole shape instead of resizing it.
  if (edit != 0) {
    const int32_t h = FindHandleAt(this, point, transform);
    if (h >= kHandleTopLeft && h <= kHandleLeft) return h;
    if (h >= kEdgeTop && h <= kEdgeLeft) return kShapePartBody;
    return HitTest(transform, point) ? kShapePartBody : kShapePartNone;
  }
  // Outside edit mode the full bounding rectangle counts, its right and bottom bounds included,
  // whatever the outline of the shape.
  const bool inside =
      V.top <= point.v && point.v <= V.bottom && V.left <= point.h && point.h <= V.right;
  return inside ? kShapePartBody : kShapePartNone;
}

// Goes through FindPart so that the cursor announces the part a click would grab. Opposite handles
// share a cursor because they resize along the same line; 0 means the point is not on the shape.
int32_t AreaBaseMeasurement::CursorForPoint(media::Point point, GeometricTransDoc* transform) {
  switch (FindPart(point, transform)) {
    case kShapePartBody:
      return kCursorBody;
    case kHandleTopLeft:
    case kHandleBottomRight:
      return kCursorHandle;
    case kHandleTop:
    case kHandleBottom:
      return kCursorVertical;
    case kHandleTopRight:
    case kHandleBottomLeft:
      return kCursorRising;
    case kHandleRight:
    case kHandleLeft:
      return kCursorHorizontal;
    default:
      return 0;
  }
}

// Begins a drag of draggedPart. A point that cannot be mapped to the image leaves everything as it
// was.
void AreaBaseMeasurement::SetPoint(media::Point point, GeometricTransDoc* transform) {
  ImagePoint p;
  if (!MapToImage(transform, point, &p)) return;
  // A new shape starts with no extent: all corners and both anchors fall on the click, and
  // DragPart then pulls the second corner away.
  if (draggedPart == kShapePartNone) {
    anchorTopLeft = anchorBottomRight = workingFirst = workingSecond = p;
    firstCorner = secondCorner = last = p;
    return;
  }
  // Reordering the corners here undoes any crossing left by an earlier drag. Without it, the top
  // handle could move the corner that is now at the bottom.
  const ImageRect n = GetBounds();
  firstCorner = ImagePoint{n.top, n.left};
  secondCorner = ImagePoint{n.bottom, n.right};
  anchorTopLeft = firstCorner;
  anchorBottomRight = secondCorner;
  last = p;
  if (draggedPart >= kHandleTopLeft && draggedPart <= kHandleLeft) {
    // The drag follows the grabbed side, wherever on the handle the click fell.
    const Sides s = MovedSides(draggedPart);
    if (s.top) last.v = n.top;
    if (s.bottom) last.v = n.bottom;
    if (s.left) last.h = n.left;
    if (s.right) last.h = n.right;
  }
  workingFirst = firstCorner;
  workingSecond = secondCorner;
}

// Moves or resizes the shape for a new pointer position. The result is worked out in workingFirst
// and workingSecond and then copied to the corners. The square cut is applied to the copy alone,
// so letting go of Shift brings the uncut rectangle back.
void AreaBaseMeasurement::DragPart(media::Point point, GeometricTransDoc* transform) {
  ImagePoint p;
  if (!MapToImage(transform, point, &p)) return;
  // Corner handles are told by having the parity of kHandleTopLeft, so the numbering must keep
  // alternating between corners and sides. The body is excluded separately below, as its number
  // says nothing about corners.
  const bool corner = draggedPart == kShapePartNone || (draggedPart % 2) == (kHandleTopLeft % 2);
  const bool square = draggedPart != kShapePartBody && CP_KeyState::IsDown(CP_Key::Shift) && corner;
  const bool centred = AltOrMetaDown();
  const Sides s = MovedSides(draggedPart);
  ImageRect A;
  // Without an image area, or when the pointer has not moved since the last call, the working
  // corners are kept; the square cut below is still applied afresh.
  if (GetImageArea(transform, &A) && !(p == last)) {
    if (draggedPart == kShapePartBody) {
      const ImageRect w = Normalised(workingFirst, workingSecond);
      // The body moves by the step since the last pointer position, limited so that it keeps its
      // size at the image edge. For a shape in rows 100 to 200 of an image with rows 0 to 512, the
      // step may be from -100 to 312.
      const int32_t dv = Limit(p.v - last.v, A.top - w.top, A.bottom - w.bottom);
      const int32_t dh = Limit(p.h - last.h, A.left - w.left, A.right - w.right);
      workingFirst = ImagePoint{workingFirst.v + dv, workingFirst.h + dh};
      workingSecond = ImagePoint{workingSecond.v + dv, workingSecond.h + dh};
    } else if (draggedPart == kShapePartNone ||
               (draggedPart >= kHandleTopLeft && draggedPart <= kEdgeLeft)) {
      // Resizing measures from the anchors of the drag's start, not from the last step, so limits
      // met on the way do not add up. For a new shape both anchors are the click, which stays the
      // centre if a centred drag is chosen.
      const ImagePoint at = anchorTopLeft, ab = anchorBottomRight;
      int32_t dTop = 0, dLeft = 0, dBottom = 0, dRight = 0;
      if (s.top) {
        int32_t d = Limit(p.v - at.v, A.top - at.v, A.bottom - at.v);
        // A centred drag moves the opposite side by -d, so d must also keep that side within the
        // image. With rows 0 to 512 and a shape from 100 to 450, dragging the top to 0 asks for
        // -100 but is held at -62: the shape then runs from 38 to 512.
        if (centred) d = Limit(d, -(A.bottom - ab.v), -(A.top - ab.v)), dBottom = -d;
        dTop = d;
      } else if (s.bottom) {
        int32_t d = Limit(p.v - ab.v, A.top - ab.v, A.bottom - ab.v);
        if (centred) d = Limit(d, -(A.bottom - at.v), -(A.top - at.v)), dTop = -d;
        dBottom = d;
      }
      if (s.left) {
        int32_t d = Limit(p.h - at.h, A.left - at.h, A.right - at.h);
        if (centred) d = Limit(d, -(A.right - ab.h), -(A.left - ab.h)), dRight = -d;
        dLeft = d;
      } else if (s.right) {
        int32_t d = Limit(p.h - ab.h, A.left - ab.h, A.right - ab.h);
        if (centred) d = Limit(d, -(A.right - at.h), -(A.left - at.h)), dLeft = -d;
        dRight = d;
      }
      workingFirst = ImagePoint{at.v + dTop, at.h + dLeft};
      workingSecond = ImagePoint{ab.v + dBottom, ab.h + dRight};
    }
  }
  last = p;
  firstCorner = workingFirst;
  secondCorner = workingSecond;
  if (!square) return;
  // The square is one of image pixels, regardless of the pixel spacing. Taking the shorter side
  // means the shape is only ever cut down, so it cannot leave the image area it was limited to.
  const int32_t W = std::abs(secondCorner.h - firstCorner.h);
  const int32_t H = std::abs(secondCorner.v - firstCorner.v);
  const int32_t S = std::min(W, H);
  // The opposite side stays (pulled in by half the cut when centred); the moving side comes
  // to S from it, on its own side.
  auto cut = [&](int32_t* moving, int32_t* fixed, int32_t extent) {
    // The sign keeps the moving side where it is relative to the fixed one, also after they have
    // crossed. Cutting 0 to 100 down to S = 60 gives 0 to 60, or 20 to 80 when centred, as the
    // fixed side first comes in by 20.
    const int32_t sign = *moving >= *fixed ? 1 : -1;
    if (centred) *fixed += sign * ((extent - S) / 2);
    *moving = *fixed + sign * S;
  };
  if (s.top)
    cut(&firstCorner.v, &secondCorner.v, H);
  else if (s.bottom)
    cut(&secondCorner.v, &firstCorner.v, H);
  if (s.left)
    cut(&firstCorner.h, &secondCorner.h, W);
  else if (s.right)
    cut(&secondCorner.h, &firstCorner.h, W);
}

// A flat or inverted rectangle is not reordered but makes the shape empty, with both corners at
// the origin.
void AreaBaseMeasurement::SetBounds(const media::Rect& rect) {
  if (rect.bottom > rect.top && rect.right > rect.left) {
    firstCorner = ImagePoint{rect.top, rect.left};
    secondCorner = ImagePoint{rect.bottom, rect.right};
  } else {
    firstCorner = secondCorner = ImagePoint{};
  }
}

// The same for a rectangle in view coordinates; one that cannot be mapped back, or shrinks to
// nothing in the image, also leaves the shape empty.
void AreaBaseMeasurement::SetBoundsFromView(const media::Rect& view, GeometricTransDoc* transform) {
  ImageRect r;
  if (!media::EmptyRect(&view) && MapRectBackward(view, transform, &r)) {
    if (!r.Empty()) {
      firstCorner = ImagePoint{r.top, r.left};
      secondCorner = ImagePoint{r.bottom, r.right};
      return;
    }
  }
  firstCorner = secondCorner = ImagePoint{};
}

// ---------------------------------------------------------------------------------------------
// Statistics

bool AreaBaseMeasurement::StatisticsStale() const { return !(GetBounds() == statisticsRect); }

void AreaBaseMeasurement::MarkStatisticsCurrent() { statisticsRect = GetBounds(); }

// Appends the pixels of one row that belong to the shape. A rectangle takes the full width, so the
// row number is not needed here.
void AreaBaseMeasurement::RowSpans(int32_t, int32_t left, int32_t right,
                                   std::vector<PixelSpan>* spans) {
  spans->push_back(PixelSpan{left, right});
}

// Fills mean, minimum, maximum and deviation for the current frame, walking the pixels only if no
// kept result matches. Changed bounds discard the results of every frame.
void AreaBaseMeasurement::ComputeStatistics(GeometricTransDoc* transform) {
  if (StatisticsStale()) {
    frames_.clear();
    MarkStatisticsCurrent();
  }
  // Cleared before the early returns, so a document that is not drawable or a failed walk shows
  // zeros and not the values of another frame.
  mean = minimum = maximum = deviation = 0;
  realValued = false;
  zut_QTViewerDoc* document = transform ? transform->GetViewerDoc() : nullptr;
  // Callers without a view, such as GetExportLine, pass a null transform and are served from
  // dataSource.
  if (!document) document = dataSource;
  dk_FrameInfo* frame = document ? document->frameRecord() : nullptr;
  if (!frame || document->GetState() != kDocDrawable) return;
  FrameStatistics key;
  // The address only identifies the frame and is not followed later. Brightness, contrast and
  // inversion are part of the key, so a change of display leads to a new walk.
  key.frame = reinterpret_cast<uintptr_t>(frame);
  key.frameNumber = frame->frameNumber;
  key.brightness = frame->display.brightness;
  key.contrast = frame->display.contrast;
  key.invert = frame->display.invert;
  key.stored = document->HasPixelKindFlags(PixelKindDicom | PixelKindGrey);
  auto same = [&key](const FrameStatistics& f) {
    return f.frame == key.frame && f.frameNumber == key.frameNumber &&
           f.brightness == key.brightness && f.contrast == key.contrast && f.invert == key.invert &&
           f.stored == key.stored;
  };
  auto found = std::find_if(frames_.begin(), frames_.end(), same);
  if (found == frames_.end()) {
    ++statisticsWalks;
    if (ComputeAreaStatistics(document, GetBounds(), *this, &key.statistics) != media::noErr)
      return;  // the frame is not ready: tried again on the next use
    // A full list drops its oldest entry, not the least used one. The iterator is taken anew after
    // push_back, which may have moved the elements.
    if (frames_.size() >= kKeptFrames) frames_.erase(frames_.begin());
    frames_.push_back(key);
    found = frames_.end() - 1;
  }
  mean = found->statistics.mean;
  minimum = found->statistics.minimum;
  maximum = found->statistics.maximum;
  deviation = found->statistics.deviation;
  realValued = found->statistics.realValued;
}

// ---------------------------------------------------------------------------------------------
// Labels

bool AreaBaseMeasurement::RegionArea(dk_SequenceBase* regions, GeometricTransDoc* transform,
                                     double* value, bool* centimetres) {
  // Answers false when region calibration is switched off or does not apply, and callers then fall
  // back on pixel spacing. Both results are written only when the answer is true.
  if (!GetMeasurementSettings().regionCalibration || !UsesRegionCalibration() || regionOff != 0)
    return false;
  const UltrasoundRegion* r = FindCalibrationRegion(regions);
  if (!r) return false;
  const int32_t ux = r->physicalUnitsXDirection;
  if ((ux != kCentimetreUnit && ux != 0) || ux != r->physicalUnitsYDirection) return false;
  *value = GetPixelArea(transform);
  if (r->physicalDeltaX != 0) *value *= r->physicalDeltaX * r->physicalDeltaY;
  *centimetres = ux == kCentimetreUnit && r->physicalDeltaX != 0;
  return true;
}

std::string AreaBaseMeasurement::GetShortLabel(GeometricTransDoc* transform) {
  return AreaLabel(transform);
}

// Chooses one unit from the area of the whole image, so that small and large shapes on it are
// labelled alike. An image of 512 by 512 pixels at 0.5 mm covers 65536 mm2 and takes cm2; 100 by
// 100 at 0.9 mm covers 8100 and takes mm2. A single zero spacing counts as 1, and two leave the
// choice to each shape's size.
AreaUnit AreaUnitForImage(int32_t rows, int32_t columns, float rowSpacing, float columnSpacing) {
  if (rowSpacing == 0 && columnSpacing == 0) return AreaUnit::kBySize;
  double area = double(std::max(rows, 0)) * std::max(columns, 0);
  if (rowSpacing != 0) area *= rowSpacing;
  if (columnSpacing != 0) area *= columnSpacing;
  return area >= kSquareCentimetreStep ? AreaUnit::kSquareCentimetres
                                       : AreaUnit::kSquareMillimetres;
}

bool AreaBaseMeasurement::ShowsSquareCentimetres(double squareMillimetres) const {
  if (areaUnit == AreaUnit::kBySize) return squareMillimetres >= kSquareCentimetreStep;
  return areaUnit == AreaUnit::kSquareCentimetres;
}

std::string AreaBaseMeasurement::AreaLabel(GeometricTransDoc* transform) {
  // One spacing other than zero is enough to count as calibrated. The letters in the format
  // argument give the types of the values after it, in order, and must be changed together with
  // them.
  if (pixelSpacing[0] != 0 || pixelSpacing[1] != 0) {
    const double value = GetCalibratedArea(transform);
    if (ShowsSquareCentimetres(value))
      return FormatMeasurementText(kTextAreaCentimetres, "cdf", GetLabelPrefix(), labelNumber,
                                   value / 100);
    return FormatMeasurementText(kTextAreaMillimetres, "cdf", GetLabelPrefix(), labelNumber, value);
  }
  return FormatMeasurementText(IsRectangleFamily() ? kTextAreaPixelsRound : kTextAreaPixels, "cdf",
                               GetLabelPrefix(), labelNumber, GetPixelArea(transform));
}

std::string AreaBaseMeasurement::GetLabelText() {
  std::string text = sharedByAllFrames != 0 ? "*" : "";
  double value = 0;
  bool centimetres = false;
  if (dicomFlag != 0 && RegionArea(sequence, nullptr, &value, &centimetres)) {
    const std::string unit =
        GetMeasurementText(centimetres ? kTextRegionCentimetres2 : kTextSquarePixels);
    return text + FormatMeasurementText(centimetres ? kTextAreaRegion : kTextAreaRegionRound,
                                        "cdfs", GetLabelPrefix(), labelNumber, value, unit.c_str());
  }
  // Handled apart from AreaLabel, which would give shapes of the rectangle family the rounded
  // pixel text.
  if (dicomFlag == 0 && pixelSpacing[0] == 0 && pixelSpacing[1] == 0)
    return text + FormatMeasurementText(kTextAreaPixels, "cdf", GetLabelPrefix(), labelNumber,
                                        GetPixelArea(nullptr));
  return text + AreaLabel(nullptr);
}

// The label with statistics where they apply: a short description gives only prefix and number,
// and a shape without the DICOM flag gives only its area.
std::string AreaBaseMeasurement::GetValueText(GeometricTransDoc* transform) {
  std::string text = sharedByAllFrames != 0 ? "*" : "";
  if (shortDescription != 0) {
    char s[32];
    std::snprintf(s, sizeof s, "%c%d", GetLabelPrefix(), labelNumber);
    return text + s;
  }
  const char prefix = GetLabelPrefix();
  const bool calibrated = pixelSpacing[0] != 0 || pixelSpacing[1] != 0;
  if (dicomFlag == 0) {
    if (calibrated) return text + GetShortLabel(transform);
    return text + FormatMeasurementText(kTextAreaPixels, "cdf", prefix, labelNumber,
                                        GetPixelArea(transform));
  }
  double value = 0;
  bool centimetres = false;
  if (RegionArea(ValueTextSequence(transform), transform, &value, &centimetres)) {
    ComputeStatistics(transform);
    const std::string unit =
        GetMeasurementText(centimetres ? kTextRegionCentimetres2 : kTextSquarePixels);
    return text + FormatMeasurementText(
                      centimetres ? kTextAreaStatisticsRegion : kTextAreaStatisticsRegionRound,
                      "cdfsffff", prefix, labelNumber, value, unit.c_str(), mean, minimum, maximum,
                      deviation);
  }
  const std::string u = GetPixelUnitText(pixelValueUnit);
  // Optical densities are shown with three decimals, real values to six digits; the statistics
  // are read first, as they tell real values.
  ComputeStatistics(transform);
  const int16_t first = realValued                              ? kTextAreaStatisticsReal
                        : pixelValueUnit == kUnitOpticalDensity ? kTextAreaStatisticsDensity
                                                                : kTextAreaStatistics;
  // Each group of texts must keep four entries in this order: rounded pixels, pixels, cm2, mm2. A
  // calibrated shape of 12000 mm2 sized by kBySize thus takes first + 2 and shows 120.
  int16_t entry = first;  // pixels, rounded
  if (calibrated) {
    value = GetCalibratedArea(transform);
    if (ShowsSquareCentimetres(value)) {
      value /= 100;
      entry = static_cast<int16_t>(first + 2);
    } else {
      entry = static_cast<int16_t>(first + 3);
    }
  } else {
    value = GetPixelArea(transform);
    if (!IsRectangleFamily()) entry = static_cast<int16_t>(first + 1);
  }
  const char* unit = u.c_str();
  // Real values need their own call because the type letters differ: g for the statistics in place
  // of f.
  if (realValued)
    return text + FormatMeasurementText(entry, "cdfgsgsgsgs", prefix, labelNumber, value, mean,
                                        unit, minimum, unit, maximum, unit, deviation, unit);
  return text + FormatMeasurementText(entry, "cdffsfsfsfs", prefix, labelNumber, value, mean, unit,
                                      minimum, unit, maximum, unit, deviation, unit);
}

// The final shift applies to all three positions. With V from row 100 to 200 and column 50 to 150,
// the middle position gives row 160 and column 104.
ViewPoint AreaBaseMeasurement::GetLabelOrigin(GeometricTransDoc* transform) {
  const ViewRect V = GetViewBounds(transform);
  ViewPoint base{V.top, V.left};
  if (labelPosition == kLabelInMiddle)
    base = ViewPoint{(V.top + V.bottom) / 2 + 15, (V.left + V.right) / 2};
  else if (labelPosition == kLabelAtEnd)
    base = ViewPoint{V.bottom + 26, V.right};
  return ViewPoint{base.v - 5, base.h + 4};
}

bool AreaBaseMeasurement::GetExportLine(std::string* line) {
  const ImageRect b = GetBounds();
  // Needed before the line is formatted, as it fills the figures used there. The C locale keeps a
  // decimal point whatever the language of the system.
  ComputeStatistics(nullptr);
  *line = FormatInCLocale(
      "%s : TopLeft (%d,%d) BottomRight (%d,%d)\tArea: \t%f\tMean:\t%f / %f / %f", GetTypeName(),
      b.top, b.left, b.bottom, b.right, GetCalibratedArea(nullptr), mean, mean, deviation);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Drawing

std::unique_ptr<media::Region> AreaBaseMeasurement::RectangleOutline(GeometricTransDoc* transform,
                                                                     bool ring) {
  // The region reaches 2 pixels beyond the shape on each side. It is null when the shape has no
  // extent in the view, so callers must check it.
  const ViewRect V = GetViewBounds(transform);
  if (V.Empty()) return nullptr;
  auto region = std::make_unique<media::Region>(
      Drawable(ViewRect{V.top - 2, V.left - 2, V.bottom + 2, V.right + 2}));
  // The hole of a ring starts this far inside. A line width of 1 gives a band 6 pixels wide, from
  // 2 outside to 4 inside. Filled shapes, and those too small for a hole, stay solid.
  const int32_t inset = lineWidth + 3;
  if (ring && fillFlag == 0) {
    const ViewRect inner{V.top + inset, V.left + inset, V.bottom - inset, V.right - inset};
    if (!inner.Empty())
      *region = media::Region::Difference(*region, media::Region(Drawable(inner)));
  }
  ViewRect area;
  if (GetViewArea(transform, &area))
    *region = media::Region::Intersection(*region, media::Region(Drawable(area)));
  return region;
}

std::string AreaBaseMeasurement::LabelToDraw(GeometricTransDoc* transform) {
  // While a shape is drawn or dragged, the short label is used: its area follows the pointer
  // without a walk over the pixels at every step.
  return draggedPart != kShapePartNone || newShape != 0 ? GetShortLabel(transform)
                                                        : GetValueText(transform);
}

void AreaBaseMeasurement::DrawAreaLabel(GeometricTransDoc* transform,
                                        const media::RGBColor& colour) {
  const std::string text = LabelToDraw(transform);
  ViewPoint anchor = GetLabelOrigin(transform);
  // Comes on top of the shift in GetLabelOrigin, so a label at the default position is anchored 17
  // pixels above the top side.
  anchor.v -= kLabelRaise;
  DrawShapeLabel(*this, text, anchor, colour);
}

void AreaBaseMeasurement::DrawArea(const media::Rect& rect, GeometricTransDoc* transform,
                                   bool drawLabel, bool oval) {
  // The rectangle passed in only tells whether there is anything to draw; the position comes from
  // the transform.
  if (media::EmptyRect(&rect)) return;
  const ViewRect V = GetViewBounds(transform);
  if (V.Empty()) return;
  // Ovals cannot be pulled in to the drawing range without changing their shape.
  const std::optional<media::Rect> exact = ToDrawingRect(V);
  if (oval && !exact) return;
  const media::Rect box = exact ? *exact : Drawable(V);
  const bool mark =
      (edit != 0 || draggedPart != kShapePartNone) && V.right - V.left > 8 && V.bottom - V.top > 8;
  media::PenNormal();
  const media::RGBColor colour = GetShapeColor(*this);
  // The order of drawing matters: the black shadow, one pixel down and right, lies beneath the
  // fill, and the coloured frame covers both.
  if (frameFlag != 0) {
    media::PenSize(lineWidth, lineWidth);
    media::ForeColor(media::blackColor);
    media::Rect shadow = box;
    media::OffsetRect(&shadow, 1, 1);
    oval ? media::FrameOval(&shadow) : media::FrameRect(&shadow);
  }
  if (fillFlag != 0) {
    media::RGBForeColor(&secondColor);
    oval ? media::PaintOval(&box) : media::PaintRect(&box);
  }
  if (frameFlag != 0) {
    media::RGBForeColor(&colour);
    if (mark) {
      ViewPoint centre;
      RectCentre(&V, &centre);
      if (ToDrawingPoint(centre)) DrawCrossMark(centre);
    }
    // Set again so that the frame does not depend on the pen the cross mark leaves behind.
    media::PenSize(lineWidth, lineWidth);
    if (oval) {
      media::FrameOval(&box);
      // In edit mode an oval also gets its bounding rectangle, on which its handles sit.
      if (edit != 0) media::FrameRect(&box);
    } else {
      media::FrameRect(&box);
    }
  }
  if (edit != 0) DrawHandles(this, transform, colour);
  if (drawLabel && descriptionFlag != 0) DrawAreaLabel(transform, colour);
}

void AreaBaseMeasurement::CopyAreaFields(AreaBaseMeasurement* to) const {
  // statisticsRect is copied as well, so the copy does not count as stale and ComputeStatistics
  // would not empty its kept frames by itself; that is why they are cleared at the end.
  CopyDicomMeasurementFields(to, *this);
  to->anchorTopLeft = anchorTopLeft;
  to->anchorBottomRight = anchorBottomRight;
  to->workingFirst = workingFirst;
  to->workingSecond = workingSecond;
  to->firstCorner = firstCorner;
  to->secondCorner = secondCorner;
  to->last = last;
  to->statisticsRect = statisticsRect;
  to->mean = mean;
  to->minimum = minimum;
  to->maximum = maximum;
  to->deviation = deviation;
  to->areaUnit = areaUnit;
  // A copy lands on another frame: it reads that frame's pixels.
  to->frames_.clear();
}

}  // namespace measure
