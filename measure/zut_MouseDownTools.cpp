/*
 * Decides what a mouse press does for the select, angle and crop tools. Each finds the press on
 * the current item through PressOnFrame and tests it against that frame's shapes or crop. The
 * select and crop tools return a sketcher, owned by the caller, for the drag that follows, or null
 * when there is nothing to drag. The angle tool finishes within the press; between its two clicks
 * the first line is remembered in the frame's shapes, as the selected line with pending set.
 */
#include "measure/zut_MouseDownTools.h"

#include <algorithm>

#include "app/zut_Alerts.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_Message.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_FrameGrid.h"
#include "measure/AngleMeasurement.h"
#include "measure/AreaBaseMeasurement.h"
#include "measure/LineMeasurement.h"
#include "measure/TextMeasurement.h"
#include "measure/zut_ShapeSketchers.h"

namespace {

// The current item of the grid, its frame record and the press as a point of the item's cell;
// false for a press outside the item's image.
struct PressOnFrame {
  int32_t item = 0;
  // Not owned, and set only by the last step of Find, so it stays null whenever Find fails.
  dk_FrameInfo* frame = nullptr;
  media::Point cellPoint{};

  bool Find(zut_FrameGrid* grid, const CP_Point& point) {
    if (grid == nullptr || grid->GetFrameView() == nullptr) return false;
    zut_FrameGridDoc* doc = grid->GetFrameDoc();
    item = doc->GetCurrentFrame();
    CP_Frame image;
    if (!doc->IsValidItem(item) || !grid->GetFrameView()->ItemImageRectInView(item, &image))
      return false;
    // Bottom and right lie outside: an image from 0 with height 100 takes rows 0 to 99.
    if (point.v < image.top || point.v > image.Bottom() - 1 || point.h < image.left ||
        point.h > image.Right() - 1) {
      return false;
    }
    int32_t at = 0;
    (void)grid->GetFrameView()->ItemPointFromViewPoint(point, &at, &cellPoint);  // `at` tells below
    if (at != item) return false;
    dk_SequenceBase* sequence = doc->GetSequence();
    if (sequence == nullptr) return false;
    // The frame array is made on first need, before the item's frame is looked up.
    if (sequence->GetFrameInfoArray() == nullptr) sequence->BuildFrameArray();
    frame = doc->ItemFrame(item);
    return frame != nullptr;
  }
};

// The selection shows at once; the item's picture is made again with it afterwards.
void RedrawItem(zut_FrameGrid* grid, zut_QTViewerDoc* viewer, int32_t item) {
  zut_FrameGridView* view = grid->GetFrameView();
  const media::OSErr err = view->RedrawItemImage(item, viewer, kGridCineQuality);
  if (err != media::noErr) RECORD_ERROR(err);
  // Done even after a failed redraw, so the picture with the old selection is not kept.
  grid->GetFrameDoc()->ForgetItemPicture(item);
  grid->GetFrameDoc()->MarkItemChanged(item);
  view->InvalidateAll();
}

void AnnounceSelection(zut_FrameGrid* grid, BaseMeasurement* shape) {
  // A null shape tells only that the selection changed. The message lives on the stack, so its
  // address is good only during the broadcast.
  dk_Message message(kMsgCodeShapeAddedOrChanged, kMsgFamilyShapesChanged, grid, shape);
  grid->dk_M_Broadcaster::BroadcastMessage(&message);
}

bool IsLine(const BaseMeasurement* shape) {
  return shape != nullptr && shape->GetKind() == measure::kKindLine;
}

// The clicked line waits for the second leg of an angle.
void MarkFirstLeg(FrameShapesMgr& shapes, BaseMeasurement* line) {
  shapes.SelectShape(line);
  // These follow SelectShape so that they have the last word: the line stays selected, but is
  // neither the current shape nor under edit.
  shapes.currentIndex = 0;
  line->edit = 0;
  line->pending = 1;
}

}  // namespace

std::unique_ptr<zut_ShapeSketcher> SketcherForMeasurement(const BaseMeasurement* shape,
                                                          CP_Pane* view) {
  if (shape == nullptr) return nullptr;
  switch (shape->GetKind()) {
    case measure::kKindArrow:
      return std::make_unique<zut_ArrowSketcher>(view);
    case measure::kKindCrop:
      return std::make_unique<zut_CropSketcher>(view);
    case measure::kKindEraser:
      return std::make_unique<zut_EraserSketcher>(view);
    case measure::kKindLine:
      return std::make_unique<zut_LineSketcher>(view);
    case measure::kKindPixelValue:
      return std::make_unique<zut_EyedropSketcher>(view);
    case measure::kKindPolygon:
      return std::make_unique<zut_PolygonSketcher>(view);
    case measure::kKindText:
      return std::make_unique<zut_TextSketcher>(view);
    case measure::kKindEllipse:
      return std::make_unique<zut_OvalSketcher>(view);
    case measure::kKindRectangle:
      return std::make_unique<zut_RectSketcher>(view);
    // A kind without a case, such as kKindUltrasoundRegion, gets no sketcher, so the select tool
    // starts no drag for it.
    default:
      return nullptr;
  }
}

std::unique_ptr<zut_ShapeSketcher> BeginSelectTool(zut_FrameGrid* grid, zut_QTViewerDoc* viewer,
                                                   const CP_Point& point) {
  PressOnFrame press;
  if (!press.Find(grid, point) || press.frame->shapes.List().Count() == 0) return nullptr;
  FrameShapesMgr& shapes = press.frame->shapes;
  FrameGridTransDoc transform(press.item, grid->GetFrameDoc(), nullptr, viewer);

  BaseMeasurement* hit = nullptr;
  BaseMeasurement* current = shapes.GetCurrentShape();
  // The shape under edit is asked first, so its parts win over another shape lying across them.
  if (shapes.selectedCount > 0 && current != nullptr && current->selected != 0 &&
      current->edit != 0 && current->HitPart(press.cellPoint, &transform) != kShapePartNone) {
    hit = current;
  } else {
    hit = shapes.HitTestShapes(press.cellPoint, &transform);
  }
  bool changed = false;
  int32_t part = kShapePartNone;
  if (hit != nullptr) {
    const bool alreadyEdited = hit->selected != 0 && hit->edit != 0;
    // Pressing the one shape already under edit changes nothing and goes straight to the drag.
    // With two shapes selected, pressing either leaves only that one.
    if (!alreadyEdited || shapes.selectedCount > 1) {
      shapes.DeselectAll();
      shapes.SelectShape(hit);
      changed = true;
    }
    shapes.SetCurrentShape(hit);
    // Asked after the selection is settled, so the answer fits the shape as it now stands.
    part = hit->HitPart(press.cellPoint, &transform);
  } else {
    shapes.DeselectAll();
    changed = true;
  }
  if (changed) {
    RedrawItem(grid, viewer, press.item);
    AnnounceSelection(grid, nullptr);
  }
  if (part == kShapePartNone) return nullptr;
  return SketcherForMeasurement(hit, grid->GetFrameView());
}

void BeginAngleTool(zut_FrameGrid* grid, zut_QTViewerDoc* viewer, const CP_Point& point) {
  PressOnFrame press;
  if (!press.Find(grid, point) || press.frame->shapes.List().Count() == 0) return;
  FrameShapesMgr& shapes = press.frame->shapes;
  FrameGridTransDoc transform(press.item, grid->GetFrameDoc(), nullptr, viewer);
  BaseMeasurement* hit = shapes.HitTestShapes(press.cellPoint, &transform);

  bool changed = false;
  // IsLine is false for null too, so a press on empty image and one on another kind of shape both
  // drop the selection, including a waiting first line. With nothing selected the press has no
  // effect.
  if (!IsLine(hit)) {
    if (shapes.GetTopSelectedShape() == nullptr) return;
    shapes.DeselectAll();
    changed = true;
  } else {
    BaseMeasurement* first = shapes.GetTopSelectedShape();
    if (first == nullptr) {
      MarkFirstLeg(shapes, hit);
    } else if (IsLine(first)) {
      shapes.DeselectShape(first);
      first->pending = 0;
      // A second click on the same line only takes back the first, leaving it deselected and no
      // longer pending.
      if (first != hit) {
        // The casts rely on IsLine having checked the kind of both shapes.
        auto made = std::make_unique<measure::AngleMeasurement>(
            static_cast<measure::LineMeasurement*>(first),
            static_cast<measure::LineMeasurement*>(hit));
        // Any result above 0 is the place of an angle these two lines already have. That one is
        // selected again and the new object is dropped, so a pair does not get a second angle;
        // otherwise the list takes ownership.
        const int32_t existing = shapes.FindAngleOfPair(*made);
        BaseMeasurement* angle =
            existing > 0 ? shapes.GetShapeAt(existing) : shapes.AddShape(std::move(made));
        shapes.SetCurrentShape(angle);
        shapes.SelectShape(angle);
        if (first->sharedByAllFrames != 0 && hit->sharedByAllFrames != 0) {
          // The angle of two shared lines is shared with them: the window's controller puts it
          // on every frame and redraws them.
          angle->sharedByAllFrames = 1;
          AnnounceSelection(grid, angle);
          return;
        }
      }
    } else {
      // The selected shape was no line, so it gives way and the clicked line becomes the first
      // leg.
      shapes.DeselectShape(first);
      MarkFirstLeg(shapes, hit);
    }
    changed = true;
  }
  RedrawItem(grid, viewer, press.item);
  if (changed) AnnounceSelection(grid, nullptr);
}

std::unique_ptr<zut_ShapeSketcher> BeginCropTool(zut_FrameGrid* grid, zut_QTViewerDoc* viewer,
                                                 const CP_Point& point) {
  if (grid == nullptr || grid->GetFrameView() == nullptr) return nullptr;
  PressOnFrame press;
  const bool onImage = press.Find(grid, point);
  // A press beside the image leaves press.frame null, so it finds no crop, sends no clearing
  // message and goes straight to a new sketcher.
  auto* crop =
      press.frame != nullptr ? dynamic_cast<BaseMeasurement*>(press.frame->crop.get()) : nullptr;
  if (crop != nullptr) {
    FrameGridTransDoc transform(press.item, grid->GetFrameDoc(), nullptr, viewer);
    if (onImage && crop->HitPart(press.cellPoint, &transform) != kShapePartNone)
      return SketcherForMeasurement(crop, grid->GetFrameView());
    // Missed: the frame's crop is cleared before a new one is drawn.
    const media::Rect none{};
    // The empty rectangle is a local passed by address, so receivers have to read it during the
    // broadcast.
    dk_Message message(kMsgCodeSelectAll, kMsgFamilyDisplayChanged, grid, &none);
    grid->dk_M_Broadcaster::BroadcastMessage(&message);
  }
  return std::make_unique<zut_CropSketcher>(grid->GetFrameView());
}
