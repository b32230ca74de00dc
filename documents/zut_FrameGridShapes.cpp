// The frame grid document's drawing of measurement shapes, of the frame's crop rectangle and
// of the sequence's ultrasound regions over an item, after its image and overlays, and of the
// sequence's annotations last.

#include <algorithm>
#include <climits>
#include <cstdint>

#include "app/dk_Preferences.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_FrameAnnotations.h"
#include "documents/zut_FrameGridDoc.h"
#include "media/QuickDraw.h"

namespace {

// Sums of values read from a file, kept within 32 bits.
int32_t Sum(int64_t a, int64_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(a + b, INT32_MIN, INT32_MAX));
}

}  // namespace

using media::GWorldPtr;
using media::OSErr;
using media::Rect;

OSErr zut_FrameGridDoc::DrawItemShapes(int32_t item, GWorldPtr world, const Rect& rect,
                                       zut_QTViewerDoc* viewer) {
  if (!drawShapes_ || !sequence_ || !world) return media::noErr;
  SequenceViewState* state = sequence_->GetViewState();
  dk_FrameInfo* f = ItemFrame(item);
  if (!state || state->showMeasurements == 0 || !f || f->shapes.Count() <= 0) return media::noErr;
  Rect area = rect;
  if (!overlaysInItemCoordinates_ && !MapItemRect(item, &area, rect)) return media::paramErr;
  // The labels keep clear of the ruler, drawn over them afterwards.
  const std::vector<Rect> ruler = FrameRulerAreas(sequence_, world, area, item);
  media::GWorldSaver saver(world);
  FrameGridTransDoc transform(item, this, &rect, viewer);
  f->shapes.Draw(area, &transform, ruler);
  return media::noErr;
}

OSErr zut_FrameGridDoc::DrawItemCrop(int32_t item, GWorldPtr world, const Rect& rect) {
  dk_FrameInfo* f = ItemFrame(item);
  // Only a crop that the measurement tools made can be drawn; the object model's own keeps
  // just its bounds.
  auto* crop = f ? dynamic_cast<BaseMeasurement*>(f->crop.get()) : nullptr;
  if (!crop || !world) return media::noErr;
  media::GWorldSaver saver(world);
  FrameGridTransDoc transform(item, this, &rect, nullptr);
  FrameShapesMgr::DrawAlone(*crop, rect, &transform);
  return media::noErr;
}

OSErr zut_FrameGridDoc::DrawItemUltrasoundRegions(int32_t item, GWorldPtr world, const Rect& rect) {
  if (!sequence_ || !world || !makeRegionShape_) return media::noErr;
  if (prefs_ == nullptr || !prefs_->HasRecord() || prefs_->Record().showUSRegions != 1)
    return media::noErr;
  const int32_t count = sequence_->GetUltrasoundRegionCount();
  const UltrasoundRegion* regions = count > 0 ? sequence_->GetUltrasoundRegions() : nullptr;
  if (!regions) return media::noErr;
  dk_FrameSize size;
  dk_FrameInfo* current = sequence_->GetFrameInfo(0);
  const bool sized = current && current->GetImageSize(&size) == media::noErr;
  media::GWorldSaver saver(world);
  media::ForeColor(media::blackColor);
  media::BackColor(media::whiteColor);
  FrameGridTransDoc transform(item, this, &rect, nullptr);
  FrameShapesMgr boxes;
  for (int32_t k = 0; k < count; ++k) {
    const UltrasoundRegion& r = regions[k];
    GridRect bounds{r.regionLocationMinY0, r.regionLocationMinX0, Sum(r.regionLocationMaxY1, 1),
                    Sum(r.regionLocationMaxX1, 1)};
    if (sized) {
      bounds.bottom = std::min<int32_t>(bounds.bottom, size.height);
      bounds.right = std::min<int32_t>(bounds.right, size.width);
    }
    if (bounds.Empty()) bounds = GridRect{};
    const GridPoint reference{Sum(r.regionLocationMinY0, r.referencePixelY0),
                              Sum(r.regionLocationMinX0, r.referencePixelX0)};
    boxes.AddShape(makeRegionShape_(bounds, reference));
  }
  // The boxes print as the frame's shapes do.
  if (dk_FrameInfo* f = ItemFrame(item); f && f->shapes.printFlag != 0)
    boxes.SetPrintMode(true, f->shapes.printKeepsColours != 0, f->shapes.printTextSize);
  boxes.Draw(rect, &transform);
  return media::noErr;
}

OSErr zut_FrameGridDoc::DrawItemAnnotations(int32_t item, GWorldPtr world, const Rect& rect) {
  return DrawItemAnnotations(item, world, rect, nullptr);
}

OSErr zut_FrameGridDoc::DrawItemAnnotations(int32_t item, GWorldPtr world, const Rect& rect,
                                            media::Region* drawn) {
  if (!sequence_ || !world || !IsValidItem(item)) return media::noErr;
  Rect area = rect;
  if (!overlaysInItemCoordinates_ && !MapItemRect(item, &area, rect)) return media::paramErr;
  // The corner texts' first line starts up to two pixels above the image, and a grid of several
  // cells frames the chosen one inside its edge: an image that reaches the top of its cell gives
  // its texts an area below the frame, so that the frame never covers the top of the first line
  // (the accent of "È"). Every cell's texts move alike, so that choosing a cell moves none.
  if (GetFrameActiveItem()) {
    constexpr int32_t kFirstLineRise = 2;
    const int32_t frameInside =
        rect.top - GetVerticalMargin() + zut_BaseGridDoc::kActiveFrameWidth + kFirstLineRise;
    if (area.top < frameInside && frameInside < area.bottom) area.top = media::Clamp16(frameInside);
  }
  return DrawFrameAnnotations(sequence_, world, area, item, drawn);
}
