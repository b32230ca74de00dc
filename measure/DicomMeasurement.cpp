/*
 * Supplies the parts of a measurement shape that do not depend on its geometry: clipped drawing,
 * handles, hit tests, the label and the copying of settings. DrawShapeInRect sets up the clip and
 * then hands over to the shape's own Draw. The helpers for handles and labels take the shape as an
 * argument and ask it for rectangles, text size and kind. Positions are worked out as 32-bit view
 * coordinates and tested with ToDrawingRect or ToDrawingPoint before painting, so a handle or
 * label without drawing coordinates is skipped. The mapping helpers report failure as false, and
 * their output must not be used then.
 */
#include "measure/DicomMeasurement.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_QTViewerDoc.h"
#include "imaging/zut_DrawingHelpers.h"
#include "kit/CP_KeyState.h"
#include "measure/MeasurementTexts.h"
#include "measure/zut_ShadowedText.h"
#include "media/CopyBits.h"
#include "media/QuickDraw.h"
#include "media/ScopeExit.h"

namespace measure {

namespace {

constexpr int32_t kCentimetreUnit = 3;

}  // namespace

DicomMeasurement::DicomMeasurement() {
  const MeasurementSettings settings = GetMeasurementSettings();
  ownColor = settings.measurementColour;
  color = ownColor;
}

// The height is ascent plus descent, without leading, and the width is that of the text after
// CapLabelBytes. Font and size must be set before the metrics are read, since both calls measure
// with the current text state.
TextExtent DicomMeasurement::MeasureText(const std::string& text) {
  if (text.empty()) return {};
  TextStateSaver saver;
  media::TextFont(media::applFont);
  media::TextSize(LabelTextSize());
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  return TextExtent{int32_t{fi.ascent} + fi.descent, media::UTF8Width(CapLabelBytes(text))};
}

void DicomMeasurement::DrawInRect(const media::Rect& rect, GeometricTransDoc* transform) {
  DrawShapeInRect(this, rect, transform);
}

// Two opposite corners are enough, but a flipped or rotated view can swap their order, hence the
// minimum and maximum of each coordinate. If either corner cannot be mapped the result is an empty
// rectangle.
ViewRect DicomMeasurement::GetViewBounds(GeometricTransDoc* transform) {
  const ImageRect b = GetBounds();
  ViewPoint a, c;
  if (!MapToView(transform, ImagePoint{b.top, b.left}, &a) ||
      !MapToView(transform, ImagePoint{b.bottom, b.right}, &c)) {
    return ViewRect{};
  }
  return ViewRect{std::min(a.v, c.v), std::min(a.h, c.h), std::max(a.v, c.v), std::max(a.h, c.h)};
}

// Half the line lies outside the geometric bounds. The division rounds down: a width of 3 adds 1
// pixel on each side, a width of 1 adds none.
ImageRect DicomMeasurement::GetDrawBounds() const {
  ImageRect b = GetBounds();
  const int32_t c = lineWidth / 2;
  return ImageRect{b.top - c, b.left - c, b.bottom + c, b.right + c};
}

// Picks the region that calibrates this shape and remembers its index in `region`. The search runs
// from the last region to the first and returns at once on a match measured in centimetres on both
// axes; otherwise it falls back to the matching region with the highest index. With regions 0
// (centimetres), 1 and 2 (other units) all holding the shape, 2 is noted as fallback, but 0 is
// returned.
const UltrasoundRegion* DicomMeasurement::FindCalibrationRegion(dk_SequenceBase* in) {
  if (!in) return nullptr;
  const UltrasoundRegion* regions = in->GetUltrasoundRegions();
  const int32_t n = regions ? in->GetUltrasoundRegionCount() : 0;
  // A remembered index is final: no new search is made, even if the shape has moved or this
  // sequence has too few regions, which gives null. A negative index asks for a search.
  if (region >= 0) return region < n ? &regions[region] : nullptr;
  int32_t first = -1;
  for (int32_t k = n - 1; k >= 0; --k) {
    if (!LiesInRegion(regions[k])) continue;
    if (regions[k].physicalUnitsXDirection == kCentimetreUnit &&
        regions[k].physicalUnitsYDirection == kCentimetreUnit) {
      region = k;
      return &regions[k];
    }
    if (first < 0) first = k;
  }
  if (first < 0) return nullptr;
  region = first;
  return &regions[first];
}

// A shape shared by all frames takes its sequence from its data source, so its text does not
// depend on which frame the transform shows; any other shape follows the transform's viewer.
// Either way the result can be null.
dk_SequenceBase* DicomMeasurement::ValueTextSequence(GeometricTransDoc* transform) const {
  if (sharedByAllFrames != 0) return dataSource ? dataSource->sequence() : nullptr;
  zut_QTViewerDoc* viewer = transform ? transform->GetViewerDoc() : nullptr;
  return viewer ? viewer->sequence() : nullptr;
}

void DrawShapeInRect(DicomMeasurement* shape, const media::Rect& rect,
                     GeometricTransDoc* transform) {
  if (!shape || shape->IsEmpty() || media::EmptyRect(&rect) || !transform) return;
  media::DrawStateSaver saver;
  media::Region saved;
  media::GetClip(&saved);
  ClipToRectangle(&saved, rect);
  if (transform->IsCurrentFrame()) {
    shape->Draw(rect, transform, true);
    return;
  }
  // A shape shows its selection only on the active item.
  const auto restore =
      media::MakeScopeExit([shape, selected = shape->selected, edit = shape->edit] {
        shape->selected = selected;
        shape->edit = edit;
      });
  // The guard above captured the old flags by value, so it has to be built before they are cleared
  // here. It puts them back on leaving the function, even by an exception.
  shape->selected = shape->edit = 0;
  shape->Draw(rect, transform, true);
}

// The selection colour is for the screen; a shape being printed keeps its own colour even while
// selected.
media::RGBColor GetShapeColor(const BaseMeasurement& shape) {
  if (shape.selected != 0 && shape.printFlag == 0) return GetMeasurementSettings().selectionColour;
  return shape.color;
}

// Both ends of the part range are included. The fore and back colours are put back at the end, but
// the pen stays as PenNormal leaves it.
void DrawHandles(DicomMeasurement* shape, GeometricTransDoc* transform,
                 const media::RGBColor& colour) {
  media::RGBColor fore, back;
  media::GetForeColor(&fore);
  media::GetBackColor(&back);
  media::PenNormal();
  for (int32_t part = shape->FirstDrawnHandle(); part <= shape->LastDrawnHandle(); ++part) {
    ViewRect r;
    if (!shape->GetHandleRect(part, transform, &r) || r.Empty()) continue;
    const std::optional<media::Rect> drawn = ToDrawingRect(r);
    if (!drawn) continue;
    media::RGBForeColor(&colour);
    media::FrameRect(&*drawn);
  }
  media::RGBForeColor(&fore);
  media::RGBBackColor(&back);
}

// Where handles overlap, the lowest part number wins. Zero means that nothing was hit, so a part
// numbered 0 is passed over.
int32_t FindHandleAt(DicomMeasurement* shape, media::Point point, GeometricTransDoc* transform) {
  for (int32_t part = shape->FirstHitHandle(); part <= shape->LastHitHandle(); ++part) {
    if (part != 0 && PointInHandle(shape, point, part, transform)) return part;
  }
  return 0;
}

// All four edges count as inside, unlike the usual half-open rectangle: a handle from top 10 to
// bottom 16 accepts the seven rows 10 to 16.
bool PointInHandle(DicomMeasurement* shape, media::Point point, int32_t part,
                   GeometricTransDoc* transform) {
  ViewRect r;
  if (!shape->GetHandleRect(part, transform, &r)) return false;
  return r.top <= point.v && point.v <= r.bottom && r.left <= point.h && point.h <= r.right;
}

namespace {

// The lines a label is drawn in: its own lines (a break in the text starts one), each whole
// when it is no wider than `width`, else its comma-separated parts ("E2, Area = ..., Mean =
// ...") gathered into as few lines as fit; a part wider than `width` alone stays one line. A
// comma inside a number ("75,43") has no blank after it and never breaks.
std::vector<std::string> LabelLines(const std::string& text, int32_t width, int16_t size) {
  const auto wide = [size](const std::string& s) {
    const CP_Rect r = ShadowedTextBounds(s, CP_Point{0, 0}, size, -2);
    return r.right - r.left;
  };
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const zut_FirstLine split = SplitFirstLine(text.data() + start, text.size() - start);
    std::string own = text.substr(start, split.secondLineStart);
    while (!own.empty() && (own.back() == '\n' || own.back() == '\r')) own.pop_back();
    // A width of zero or less turns wrapping off; the text's own line breaks still apply.
    if (width <= 0 || wide(own) <= width) {
      lines.push_back(own);
    } else {
      size_t from = 0;
      bool first = true;
      // Each part keeps its comma and loses the blank after it, which is added again when parts
      // are joined. "E2, Area = 5, Mean = 7" gives "E2,", "Area = 5," and "Mean = 7"; the last
      // part is the one found with no further separator.
      for (size_t at = own.find(", ");; at = own.find(", ", from)) {
        const std::string part =
            own.substr(from, at == std::string::npos ? std::string::npos : at + 1 - from);
        // The first part must open a new line: joining it would attach it to the previous own
        // line, or read the back of an empty vector.
        if (!first && wide(lines.back() + " " + part) <= width) {
          lines.back() += " " + part;
        } else {
          lines.push_back(part);
        }
        first = false;
        if (at == std::string::npos) break;
        from = at + 2;
      }
    }
    if (split.oneLine) break;
    start += split.secondLineStart;
  }
  return lines;
}

}  // namespace

// Breaks the text into lines, lets the current placer shift them as one block, then paints the
// shadow and the letters. Returns how far down the label was moved from its anchor, negative for
// up, and 0 when nothing is drawn; a sideways move is not reported.
int32_t DrawShapeLabel(const DicomMeasurement& shape, const std::string& text, ViewPoint anchor,
                       const media::RGBColor& colour, int32_t alignment) {
  if (text.empty() || !ToDrawingPoint(anchor)) return 0;
  const int16_t size = shape.LabelTextSize();
  ShapeLabelPlacer* placer = ShapeLabelPlacer::Current();
  // A text comment is its own label: it stays where and as the user put it. Any other label
  // wider than the area it is kept in goes on more lines rather than past the area's edge.
  const bool movable = shape.GetKind() != kKindText;
  const std::vector<std::string> lines =
      placer != nullptr && movable
          // The shadow under the letters reaches a pixel past them on either side.
          ? LabelLines(text, placer->Area().right - placer->Area().left - 2, size)
          : std::vector<std::string>{text};
  // Each line's box as it would be drawn from `at`: the first line's top there, or a line
  // above it for a text of two lines, which straddles its point.
  const bool straddles = !SplitFirstLine(text.data(), text.size()).oneLine;
  const CP_Rect one = ShadowedTextBounds("X", CP_Point{0, 0}, size, -2);
  const int32_t lineHeight = one.bottom - one.top - 1;
  const auto boxes = [&lines, size, alignment, straddles, lineHeight](ViewPoint at) {
    if (lines.size() == 1)
      return std::vector<CP_Rect>{ShadowedTextBounds(lines[0], at, size, alignment)};
    std::vector<CP_Rect> out;
    // With the anchor at 100 and a line height of 12, a text with its own break starts at 88,
    // while a single line that was merely wrapped starts at 100.
    int64_t top = int64_t{at.v} - (straddles ? lineHeight : 0);
    for (const std::string& line : lines) {
      // Clamping to half the 32-bit range leaves room for adding the text's height to the top.
      const CP_Rect r = ShadowedTextBounds(
          line,
          CP_Point{static_cast<int32_t>(std::clamp<int64_t>(top, INT32_MIN / 2, INT32_MAX / 2)),
                   at.h},
          size, alignment);
      out.push_back(r);
      top = r.bottom - 1;  // the next line starts where this one's letters end
    }
    return out;
  };
  // Needs at least one rectangle, which holds because `lines` is never empty for a text that is
  // not empty.
  const auto whole = [](const std::vector<CP_Rect>& rects) {
    CP_Rect u = rects.front();
    for (const CP_Rect& r : rects) {
      u.top = std::min(u.top, r.top);
      u.left = std::min(u.left, r.left);
      u.bottom = std::max(u.bottom, r.bottom);
      u.right = std::max(u.right, r.right);
    }
    return u;
  };
  ViewPoint at = anchor;
  if (placer != nullptr) {
    const CP_Rect wanted = whole(boxes(anchor));
    const CP_Rect placed = placer->Place(text, wanted, movable);
    // The placer's shift is applied to the anchor rather than to the boxes, so the alignment still
    // works from the same point. If the wanted top is 40 and the placed top 52, the anchor goes
    // down by 12, and 12 is returned.
    at.v += placed.top - wanted.top;
    at.h += placed.left - wanted.left;
    if (!ToDrawingPoint(at)) return 0;
  }
  const std::vector<CP_Rect> drawn = boxes(at);
  // On screen a label stands on a shadow that darkens what lies under it by half: its light
  // letters read over a white part of the image (bone, contrast, a white band) as over black.
  // A printed label is dark on a white page and needs none.
  if (shape.printFlag == 0) {
    const CP_Rect bounds = whole(drawn);
    if (!bounds.Empty()) {
      media::DrawStateSaver saver;
      const media::RGBColor black{0, 0, 0}, half{0x8000, 0x8000, 0x8000};
      media::RGBForeColor(&black);
      // In blend mode this colour is the weight of the source: black at one half adds nothing and
      // leaves half of what was there, so a grey of 200 becomes about 100.
      media::OpColor(&half);
      media::PenMode(media::blend);
      const media::Rect shadow{media::Clamp16(bounds.top - 1), media::Clamp16(bounds.left - 1),
                               media::Clamp16(bounds.bottom + 1), media::Clamp16(bounds.right + 1)};
      media::PaintRect(&shadow);
    }
  }
  if (lines.size() == 1) {
    DrawShadowedText(text, at, size, colour, alignment);
  } else {
    // Each line starts at the top of its computed box, but horizontally at the anchor, because
    // DrawShadowedText applies the alignment itself.
    for (size_t i = 0; i < lines.size(); ++i)
      DrawShadowedText(lines[i], ViewPoint{drawn[i].top, at.h}, size, colour, alignment);
  }
  return at.v - anchor.v;
}

// Copies interaction state as well as style, so the copy of a selected shape is selected too. A
// field not listed here keeps the value the target already had.
void CopyBaseMeasurementFields(BaseMeasurement* to, const BaseMeasurement& from) {
  to->labelNumber = from.labelNumber;
  to->pixelValueUnit = from.pixelValueUnit;
  to->newShape = from.newShape;
  to->sharedByAllFrames = from.sharedByAllFrames;
  to->sharedIdentity = from.sharedIdentity;
  to->propagateWhenFinished = from.propagateWhenFinished;
  to->selected = from.selected;
  to->edit = from.edit;
  to->lineWidth = from.lineWidth;
  to->draggedPart = from.draggedPart;
  to->sequence = from.sequence;
  to->pending = from.pending;
  to->printFlag = from.printFlag;
  to->color = from.color;
  to->fontNumber = from.fontNumber;
  to->textStyle = from.textStyle;
  to->normalTextSize = from.normalTextSize;
  to->printTextSize = from.printTextSize;
  to->ownColor = from.ownColor;
  to->dataSource = from.dataSource;
  to->pixelSpacing[0] = from.pixelSpacing[0];
  to->pixelSpacing[1] = from.pixelSpacing[1];
}

// The remembered region index goes along, so the copy uses the same calibration region without
// searching again.
void CopyDicomMeasurementFields(DicomMeasurement* to, const DicomMeasurement& from) {
  CopyBaseMeasurementFields(to, from);
  to->frameFlag = from.frameFlag;
  to->fillFlag = from.fillFlag;
  to->descriptionFlag = from.descriptionFlag;
  to->shortDescription = from.shortDescription;
  to->labelPosition = from.labelPosition;
  to->regionOff = from.regionOff;
  to->region = from.region;
  to->dicomFlag = from.dicomFlag;
  to->secondColor = from.secondColor;
}

bool AltOrMetaDown() {
  return CP_KeyState::IsDown(CP_Key::Alt) || CP_KeyState::IsDown(CP_Key::Meta);
}

// Without a transform this returns false and leaves the output untouched.
bool MapToView(GeometricTransDoc* transform, ImagePoint image, ViewPoint* view) {
  return transform != nullptr && transform->MapImageToView32(image, view);
}

bool MapToImage(GeometricTransDoc* transform, media::Point view, ImagePoint* image) {
  return transform != nullptr && transform->TransformPoint(view, image);
}

bool GetViewArea(GeometricTransDoc* transform, ViewRect* area) {
  media::Rect r;
  if (!transform || !transform->GetViewRect(&r)) return false;
  *area = ViewRect{r.top, r.left, r.bottom, r.right};
  return true;
}

bool GetImageArea(GeometricTransDoc* transform, ImageRect* area) {
  return transform != nullptr && transform->GetImageRectOfView(area);
}

}  // namespace measure
