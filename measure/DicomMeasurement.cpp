#include "measure/DicomMeasurement.h"

#include <algorithm>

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

ViewRect DicomMeasurement::GetViewBounds(GeometricTransDoc* transform) {
  const ImageRect b = GetBounds();
  ViewPoint a, c;
  if (!MapToView(transform, ImagePoint{b.top, b.left}, &a) ||
      !MapToView(transform, ImagePoint{b.bottom, b.right}, &c)) {
    return ViewRect{};
  }
  return ViewRect{std::min(a.v, c.v), std::min(a.h, c.h), std::max(a.v, c.v), std::max(a.h, c.h)};
}

ImageRect DicomMeasurement::GetDrawBounds() const {
  ImageRect b = GetBounds();
  const int32_t c = lineWidth / 2;
  return ImageRect{b.top - c, b.left - c, b.bottom + c, b.right + c};
}

const UltrasoundRegion* DicomMeasurement::FindCalibrationRegion(dk_SequenceBase* in) {
  if (!in) return nullptr;
  const UltrasoundRegion* regions = in->GetUltrasoundRegions();
  const int32_t n = regions ? in->GetUltrasoundRegionCount() : 0;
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
  shape->selected = shape->edit = 0;
  shape->Draw(rect, transform, true);
}

media::RGBColor GetShapeColor(const BaseMeasurement& shape) {
  if (shape.selected != 0 && shape.printFlag == 0) return GetMeasurementSettings().selectionColour;
  return shape.color;
}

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

int32_t FindHandleAt(DicomMeasurement* shape, media::Point point, GeometricTransDoc* transform) {
  for (int32_t part = shape->FirstHitHandle(); part <= shape->LastHitHandle(); ++part) {
    if (part != 0 && PointInHandle(shape, point, part, transform)) return part;
  }
  return 0;
}

bool PointInHandle(DicomMeasurement* shape, media::Point point, int32_t part,
                   GeometricTransDoc* transform) {
  ViewRect r;
  if (!shape->GetHandleRect(part, transform, &r)) return false;
  return r.top <= point.v && point.v <= r.bottom && r.left <= point.h && point.h <= r.right;
}

int32_t DrawShapeLabel(const DicomMeasurement& shape, const std::string& text, ViewPoint anchor,
                       const media::RGBColor& colour, int32_t alignment) {
  if (text.empty() || !ToDrawingPoint(anchor)) return 0;
  ViewPoint at = anchor;
  if (ShapeLabelPlacer* placer = ShapeLabelPlacer::Current()) {
    const CP_Rect wanted = ShadowedTextBounds(text, anchor, shape.LabelTextSize(), alignment);
    // A text comment is its own label: it stays where the user put it.
    const CP_Rect placed = placer->Place(text, wanted, shape.GetKind() != kKindText);
    at.v += placed.top - wanted.top;
    at.h += placed.left - wanted.left;
    if (!ToDrawingPoint(at)) return 0;
  }
  // On screen a label stands on a shadow that darkens what lies under it by half: its light
  // letters read over a white part of the image (bone, contrast, a white band) as over black.
  // A printed label is dark on a white page and needs none.
  if (shape.printFlag == 0) {
    const CP_Rect bounds = ShadowedTextBounds(text, at, shape.LabelTextSize(), alignment);
    if (!bounds.Empty()) {
      media::DrawStateSaver saver;
      const media::RGBColor black{0, 0, 0}, half{0x8000, 0x8000, 0x8000};
      media::RGBForeColor(&black);
      media::OpColor(&half);
      media::PenMode(media::blend);
      const media::Rect shadow{media::Clamp16(bounds.top - 1), media::Clamp16(bounds.left - 1),
                               media::Clamp16(bounds.bottom + 1), media::Clamp16(bounds.right + 1)};
      media::PaintRect(&shadow);
    }
  }
  DrawShadowedText(text, at, shape.LabelTextSize(), colour, alignment);
  return at.v - anchor.v;
}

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
