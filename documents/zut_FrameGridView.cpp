#include "documents/zut_FrameGridView.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/zut_Alerts.h"
#include "app/zut_Commands.h"
#include "dicom_model/dk_FrameShapes.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_QTViewerDoc.h"
#include "kit/CP_Cursor.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_KeyState.h"
#include "media/GWorld.h"
#include "media/QuickDraw.h"
#include "media/Region.h"

namespace {

class SnapTask : public CP_M_DeferredTask {
 public:
  explicit SnapTask(std::shared_ptr<zut_FrameGridView*> view) : view_(std::move(view)) {}
  void DoTask() override {
    if (*view_) (*view_)->RunSnapTask();
  }

 private:
  std::shared_ptr<zut_FrameGridView*> view_;
};

// Position on an axis snapped to the nearer cell boundary, or unchanged at the end of range.
int32_t SnapAxis(int32_t position, int32_t unit, int32_t maximum) {
  if (unit <= 0 || position >= maximum) return position;
  int32_t remainder = position % unit;
  if (remainder == 0) return position;
  return remainder > unit / 2 ? position - remainder + unit : position - remainder;
}

media::Rect ToMediaRect(const CP_Frame& f) {
  return media::MakeRect(media::Clamp16(f.top), media::Clamp16(f.left), media::Clamp16(f.Bottom()),
                         media::Clamp16(f.Right()));
}

// Erases the item's content inside clip, except the image's rectangle when one is given.
media::OSErr EraseAround(zut_FrameGridDoc* doc, int32_t item, media::GWorldPtr world,
                         const media::Rect& content, const media::Rect& clip,
                         const media::Rect* image) {
  if (image == nullptr) return doc->EraseItem(item, world, content);
  media::RgnHandle around = media::NewRgn();
  media::RgnHandle hole = media::NewRgn();
  if (around == nullptr || hole == nullptr) {
    media::DisposeRgn(around);
    media::DisposeRgn(hole);
    return doc->EraseItem(item, world, content);
  }
  media::RectRgn(around, &clip);
  media::RectRgn(hole, image);
  media::DiffRgn(around, hole, around);
  media::SetClip(around);
  const media::OSErr err = doc->EraseItem(item, world, content);
  media::ClipRect(&clip);
  media::DisposeRgn(around);
  media::DisposeRgn(hole);
  return err;
}

}  // namespace

media::OSErr zut_FrameGridView::RedrawItemImage(int32_t item, zut_QTViewerDoc* viewer,
                                                int32_t quality) {
  auto* doc = dynamic_cast<zut_FrameGridDoc*>(GetDocument());
  media::GWorldPtr world = GetPixelWorld();
  CP_Frame cell;
  if (doc == nullptr || viewer == nullptr || world == nullptr || !doc->IsValidItem(item) ||
      !ItemCellRectInPort(item, &cell)) {
    return media::paramErr;
  }
  const media::Rect local = ToMediaRect(GetLocalFrame());
  media::Rect content;
  doc->GetCellContentRect(&content);
  media::OffsetRect(&content, media::Clamp16(cell.left), media::Clamp16(cell.top));
  media::Rect clip;
  if (!media::SectRect(&content, &local, &clip)) return media::noErr;
  media::OSErr err = media::noErr;
  {
    media::GWorldSaver saver(world);
    media::ClipRect(&clip);
    media::Rect area;
    doc->GetItemImageArea(content, &area);
    // A smaller image (zoomed out, panned to an edge) leaves no trace of the larger one. The
    // image covers the rectangle it is placed in, so only the cell around it is erased: a
    // drag redraws the item at every step, and erasing under the image would write its
    // pixels twice.
    media::Rect placed;
    const bool known = doc->ComputeItemGeometry(item, viewer) == media::noErr &&
                       doc->MapItemRect(item, &placed, area);
    const bool drag = quality == kGridDragQuality;
    if (drag && known && dragInk_.valid && dragInk_.item == item && dragInk_.placed == placed &&
        dragInk_.clip == clip) {
      err = RedrawDragStep(doc, item, viewer, world, content, area, clip, placed);
      media::ClipRect(&local);
      return err;
    }
    dragInk_.valid = false;
    err = EraseAround(doc, item, world, content, clip, known ? &placed : nullptr);
    if (err == media::noErr) {
      err = doc->DrawItemImageWithDocument(
          area, item, world, viewer,
          quality == kGridCineQuality || drag ? quality : media::CodecQ{kDocBestQuality});
    }
    // A failed draw leaves the cell empty rather than showing the old image.
    if (err != media::noErr && known) (void)doc->EraseItem(item, world, placed);  // see above
    if (err == media::noErr) {
      media::Region texts;
      (void)doc->DrawItemCrop(item, world, area);                 // extras: the image is drawn
      (void)doc->DrawItemUltrasoundRegions(item, world, area);    // extras: the image is drawn
      (void)doc->DrawItemAnnotations(item, world, area, &texts);  // extras: the image is drawn
      if (doc->GetCaptionHeight() > 0) doc->DrawItemCaption(item, world, content);
      if (drag && known) dragInk_ = DragInk{item, placed, clip, std::move(texts), true};
    }
    media::ClipRect(&local);
  }
  ShowDrawnArea(CP_Frame{clip.top, clip.left, media::RectWidth(clip), media::RectHeight(clip)});
  return err;
}

// The steps of a window or brightness drag after the first change only the image's pixels and
// the texts over and around it: the rest of the cell is still as the step before left it, so
// only the texts that step drew are erased, instead of the whole cell around the image (three
// times the image's pixels for a 512 image in a 1024 cell, at every step). The shapes, crop and
// regions do not change in such a drag; only their parts over the image are drawn again, so
// that nothing outside it is drawn twice.
media::OSErr zut_FrameGridView::RedrawDragStep(zut_FrameGridDoc* doc, int32_t item,
                                               zut_QTViewerDoc* viewer, media::GWorldPtr world,
                                               const media::Rect& content, const media::Rect& area,
                                               const media::Rect& clip, const media::Rect& placed) {
  media::Region stale = media::Region::Difference(
      media::Region::Intersection(dragInk_.texts, media::Region(clip)), media::Region(placed));
  if (!stale.IsEmpty()) {
    media::SetClip(&stale);
    (void)doc->EraseItem(item, world, content);  // best effort: redrawn over
  }
  media::Rect inside;
  media::OSErr err = media::noErr;
  if (media::SectRect(&placed, &clip, &inside)) {
    media::ClipRect(&inside);
    err = doc->DrawItemImageWithDocument(area, item, world, viewer, kGridDragQuality);
    if (err == media::noErr) {
      (void)doc->DrawItemCrop(item, world, area);               // extras: the image is drawn
      (void)doc->DrawItemUltrasoundRegions(item, world, area);  // extras: the image is drawn
    }
  }
  media::ClipRect(&clip);
  media::Region texts;
  // Extras: the image is drawn.
  if (err == media::noErr) (void)doc->DrawItemAnnotations(item, world, area, &texts);
  const media::Region shown = media::Region::Union(
      media::Region::Union(stale, media::Region::Intersection(texts, media::Region(clip))),
      media::Region(inside));
  for (const auto& band : shown.Bands())
    for (size_t i = 0; i + 1 < band.xs.size(); i += 2)
      ShowDrawnArea(
          CP_Frame{band.top, band.xs[i], band.xs[i + 1] - band.xs[i], band.bottom - band.top});
  if (err != media::noErr) {
    // The next step starts again from a whole cell.
    dragInk_.valid = false;
    (void)doc->EraseItem(item, world, placed);  // best effort: see above
    return err;
  }
  dragInk_.texts = std::move(texts);
  return err;
}

zut_FrameGridView::zut_FrameGridView(const CP_Frame& frame) : zut_GridBaseView(frame) {
  SetIdleOptions(kIdleBusyFrameCache | kIdleBusyItemCache);
  // Every 50 ms: the frames a user steps through next are rendered ahead of the steps.
  GetIdler().SetPriority(3);
  handle_ = std::make_shared<zut_FrameGridView*>(this);
}

zut_FrameGridView::~zut_FrameGridView() { *handle_ = nullptr; }

void zut_FrameGridView::Draw(const CP_Frame& area) {
  // A paint may draw over what the last drag step left around its item.
  dragInk_.valid = false;
  zut_GridBaseView::Draw(area);
  auto* doc = dynamic_cast<zut_FrameGridDoc*>(GetDocument());
  if (doc == nullptr || doc->GetZoomChangeCount() == zoomChangesTold_) return;
  zoomChangesTold_ = doc->GetZoomChangeCount();
  Broadcast(grid_msg::kCurrentItemChanged, 0);
}

void zut_FrameGridView::SnapToCells() {
  CP_Point pos = GetScrollPosition();
  int32_t v = SnapAxis(pos.v, GetVerticalUnit(), GetMaxScrollV());
  int32_t h = SnapAxis(pos.h, GetHorizontalUnit(), GetMaxScrollH());
  if (v != pos.v || h != pos.h) {
    snapping_ = true;
    ScrollTo(h, v, true);
    snapping_ = false;
    ClearVisibleCache();
  }
}

void zut_FrameGridView::ScrollViewBy(int32_t dh, int32_t dv, bool refresh) {
  CP_Frame local = GetLocalFrame();
  bool pageV = dh == 0 && dv != 0 && std::abs(dv) == GetVerticalPage();
  bool pageH = dv == 0 && dh != 0 && std::abs(dh) == GetHorizontalPage();
  if (pageV || pageH) {
    int32_t step =
        pageV ? (dv > 0 ? local.height : -local.height) : (dh > 0 ? local.width : -local.width);
    CP_Point pos = GetScrollPosition();
    snapping_ = true;
    if (pageV) {
      ScrollTo(pos.h, pos.v + step, false);
    } else {
      ScrollTo(pos.h + step, pos.v, false);
    }
    snapping_ = false;
    ClearVisibleCache();
    SnapToCells();
    Refresh();
  } else {
    ScrollBy(dh, dv, refresh);
    ClearVisibleCache();
  }
  // One frame to a view: the frame scrolled into sight becomes the current frame once the
  // scroll has settled on the cells (after a snap posted meanwhile).
  auto* doc = dynamic_cast<zut_FrameGridDoc*>(GetDocument());
  if (!activeItemPosted_ && !cinePlaying_ && doc != nullptr && doc->IsOneFramePerView() &&
      IsReady(false)) {
    activeItemPosted_ = true;
    CP_M_DeferredTask::Post(std::make_unique<CP_DeferredCall>([view = handle_] {
      if (*view) (*view)->RunActiveItemTask();
    }));
  }
}

void zut_FrameGridView::RunActiveItemTask() {
  activeItemPosted_ = false;
  auto* doc = dynamic_cast<zut_FrameGridDoc*>(GetDocument());
  if (cinePlaying_ || doc == nullptr || !doc->IsOneFramePerView() || !IsReady(false)) return;
  const int32_t shown = GetFirstVisibleItem(true);
  if (shown > 0 && shown != doc->GetCurrentFrame()) Broadcast(grid_msg::kScrolledToItem, shown);
}

void zut_FrameGridView::ScrollBits(int32_t dh, int32_t dv) {
  zut_GridBaseView::ScrollBits(dh, dv);
  // The last drag step's ink moved with the cells: the next step draws its whole cell.
  dragInk_.valid = false;
  ClearVisibleCache();
  if (snapping_ || snapPosted_) return;
  CP_Point pos = GetScrollPosition();
  bool offV = GetVerticalUnit() > 0 && pos.v < GetMaxScrollV() && pos.v % GetVerticalUnit() != 0;
  bool offH =
      GetHorizontalUnit() > 0 && pos.h < GetMaxScrollH() && pos.h % GetHorizontalUnit() != 0;
  if (offV || offH) {
    snapPosted_ = true;
    CP_M_DeferredTask::Post(std::make_unique<SnapTask>(handle_));
  }
}

void zut_FrameGridView::HandleContextClick(const CP_Point& where) {
  // The menu's commands start at this view: what it does not take goes on to the window.
  if (GetSuperCommander() == nullptr && GetSuperView() != nullptr)
    SetSuperCommander(GetSuperView()->GetCommander());
  contextShape_ = nullptr;
  auto* doc = dynamic_cast<zut_FrameGridDoc*>(GetDocument());
  int32_t item = 0;
  media::Point cellPoint{};
  CP_Frame image;
  const bool inCell = !cinePlaying_ && measurementMenu_ && IsReady(true) && doc &&
                      ItemPointFromViewPoint(where, &item, &cellPoint);
  dk_SequenceBase* sequence = doc ? doc->GetSequence() : nullptr;
  dk_FrameInfo* frame = inCell ? doc->ItemFrame(item) : nullptr;
  SequenceViewState* state = sequence ? sequence->GetViewState() : nullptr;
  BaseMeasurement* shape = nullptr;
  if (frame && state && state->showMeasurements != 0) {
    Broadcast(grid_msg::kEditOrCopy, 0);
    if (frame->shapes.List().Count() > 0 && ItemImageRectInView(item, &image) &&
        image.Contains(where)) {
      FrameGridTransDoc trans(item, doc, nullptr, nullptr);
      shape = frame->shapes.HitTestShapes(cellPoint, &trans);
    }
  }
  if (!shape) {
    zut_GridBaseView::HandleContextClick(where);
    return;
  }
  if (item != doc->GetCurrentFrame()) Broadcast(grid_msg::kPress, item);
  // Selected only while its menu is open, so that the user sees which shape the menu is about.
  const bool selectedForMenu = shape->selected == 0;
  if (selectedForMenu) {
    frame->shapes.SelectShape(shape);
    doc->MarkItemChanged(item);
    InvalidateAll();
  }
  contextShape_ = shape;
  contextShapePoint_ = where;
  const std::shared_ptr<CP_Menu> usual = GetContextMenu();
  SetContextMenu(measurementMenu_);
  zut_GridBaseView::HandleContextClick(where);
  SetContextMenu(usual);
  // The chosen command may have deleted the shape or rebuilt the document: look it up again.
  doc = dynamic_cast<zut_FrameGridDoc*>(GetDocument());
  frame = doc ? doc->ItemFrame(item) : nullptr;
  if (selectedForMenu && frame && frame->shapes.ContainsShape(shape)) {
    frame->shapes.DeselectShape(shape);
    doc->MarkItemChanged(item);
    InvalidateAll();
  }
}

namespace {

int16_t ToolCursor(Tool tool) {
  switch (tool) {
    case Tool::Hand:
      return grid_cursor::kHand;
    case Tool::Zoom:
      return grid_cursor::kZoom;
    case Tool::Crop:
      return grid_cursor::kCrop;
    case Tool::WindowLevel:
    case Tool::BrightnessContrast:
      return grid_cursor::kColours;
    case Tool::Select:
      return grid_cursor::kSelect;
    case Tool::Calibrate:
      return grid_cursor::kCalibrate;
    case Tool::Distance:
    case Tool::Rectangle:
    case Tool::Eraser:
    case Tool::Ellipse:
      return grid_cursor::kDraw;
    case Tool::Angle:
      return grid_cursor::kAngle;
    case Tool::Polygon:
      return grid_cursor::kPolygon;
    case Tool::Density:
      return grid_cursor::kPixelValue;
    case Tool::Comment:
      return grid_cursor::kText;
    case Tool::Arrow:
      return grid_cursor::kArrowTool;
    default:
      return CP_Cursor::kArrow;
  }
}

// Whether the tool edits a shape of that kind (the select tool any shape; calibration always
// draws a new line).
bool ToolEditsKind(Tool tool, media::FourCC kind) {
  switch (tool) {
    case Tool::Select:
      return true;
    case Tool::Distance:
      return kind == media::MakeFourCC("line");
    case Tool::Angle:
      return kind == media::MakeFourCC("angl");
    case Tool::Rectangle:
      return kind == media::MakeFourCC("rect");
    case Tool::Eraser:
      return kind == media::MakeFourCC("eras");
    case Tool::Ellipse:
      return kind == media::MakeFourCC("oval");
    case Tool::Polygon:
      return kind == media::MakeFourCC("poly");
    case Tool::Density:
      return kind == media::MakeFourCC("eyed");
    case Tool::Comment:
      return kind == media::MakeFourCC("text");
    case Tool::Arrow:
      return kind == media::MakeFourCC("arro");
    default:
      return false;
  }
}

}  // namespace

int16_t zut_FrameGridView::CursorAt(const CP_Point& where) {
  if (!GetLocalFrame().Contains(where) || GetViewState() != kGridViewBound || !IsVisible())
    return CP_Cursor::kArrow;
  if (CP_KeyState::IsDown(CP_Key::Ctrl))
    return GetContextMenu() != nullptr ? grid_cursor::kContextMenu : CP_Cursor::kArrow;
  const Tool tool = ToolOfGridCode(toolCode_);
  if (CP_KeyState::IsDown(CP_Key::Space) && SpaceMakesHand(tool)) return grid_cursor::kHand;
  auto* doc = dynamic_cast<zut_FrameGridDoc*>(GetDocument());
  const bool shapeTool = tool == Tool::Crop || (tool >= Tool::Select && tool <= Tool::Arrow);
  const int32_t item = doc != nullptr ? ItemAtPoint(where) : 0;
  CP_Frame image;
  if (shapeTool && item != 0 && item == doc->GetCurrentFrame() && IsReady(false) &&
      ItemImageRectInView(item, &image) && image.width > 0 && image.height > 0) {
    dk_FrameInfo* frame = doc->ItemFrame(item);
    BaseMeasurement* shape = nullptr;
    if (frame != nullptr && tool == Tool::Crop) {
      shape = dynamic_cast<BaseMeasurement*>(frame->crop.get());
    } else if (frame != nullptr && doc->GetSequence() != nullptr) {
      shape = doc->GetSequence()->GetSelectedShape();
      if (shape != nullptr &&
          (shape->selected == 0 || shape->edit == 0 || !ToolEditsKind(tool, shape->GetKind())))
        shape = nullptr;
    }
    // The point clamped into the image: the handles on its edges stay within reach.
    const CP_Point inside{std::clamp(where.v, image.top, image.Bottom() - 1),
                          std::clamp(where.h, image.left, image.Right() - 1)};
    int32_t at = 0;
    media::Point cellPoint{};
    if (shape != nullptr && ItemPointFromViewPoint(inside, &at, &cellPoint) && at == item) {
      FrameGridTransDoc trans(item, doc, nullptr, nullptr);
      const int32_t own = shape->CursorForPoint(cellPoint, &trans);
      if (own != 0 && own != CP_Cursor::kSystemArrow) return static_cast<int16_t>(own);
    }
  }
  return ToolCursor(tool);
}

void zut_FrameGridView::AdjustCursor(const CP_Point& where) { CP_Cursor::Set(CursorAt(where)); }

void zut_FrameGridView::RunSnapTask() {
  snapPosted_ = false;
  SnapToCells();
}

void zut_FrameGridView::FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) {
  // Keep the same cell row (and column) at the top-left across the resize.
  CP_Point pos = GetScrollPosition();
  int32_t unitV = GetVerticalUnit(), unitH = GetHorizontalUnit();
  int32_t rows = unitV > 0 ? (pos.v + unitV / 2) / unitV : 0;
  int32_t columns = unitH > 0 ? (pos.h + unitH / 2) / unitH : 0;
  zut_GridBaseView::FrameChanged(oldFrame, newFrame);
  if (GetDocument()) (void)BindDocument(GetDocument());  // IsReady tells later
  snapping_ = true;
  ScrollTo(columns * GetHorizontalUnit(), rows * GetVerticalUnit(), false);
  snapping_ = false;
  ClearVisibleCache();
}

void zut_FrameGridView::SetCinePlaying(bool playing, int32_t item) {
  cinePlaying_ = playing;
  cineItem_ = playing ? item : 0;
  // The other cells are drawn between the run's frames from its first gap on; the run over,
  // the work ahead goes on.
  WakeIdleWork(true);
}

void zut_FrameGridView::Idle() {
  // The movie is served by its own timer and comes first: the other cells in sight are drawn
  // in the time it leaves between its frames, and the work ahead waits for the run's end.
  if (cinePlaying_) {
    if (!IsVisible() || !IsReady(false) || !cineGap_ || !DoWorkBetweenFrames(cineItem_, cineGap_)) {
      GetIdler().Rest();
    } else {
      GetIdler().Wake(true);
    }
    return;
  }
  zut_GridBaseView::Idle();
}

bool zut_FrameGridView::FindCommandStatus(CommandT cmd, CP_CommandStatus& status) {
  const bool usable = CP_M_Commander::GetTarget() == this && IsReady(true);
  switch (cmd) {
    case cmd::Cut:
    case cmd::Paste:
      status.DisableCommand(cmd);
      return true;
    case cmd::Copy:
      if (usable) {
        status.EnableCommand(cmd);
      } else {
        status.DisableCommand(cmd);
      }
      return true;
    case cmd::Delete: {
      auto* doc = dynamic_cast<zut_FrameGridDoc*>(GetDocument());
      BaseMeasurement* shape =
          usable && doc && doc->GetSequence() ? doc->GetSequence()->GetSelectedShape() : nullptr;
      if (shape && shape->selected) {
        status.EnableCommand(cmd);
      } else {
        status.DisableCommand(cmd);
      }
      return true;
    }
    default:
      return false;
  }
}

int32_t zut_FrameGridView::ObeyCommand(CommandT cmd) {
  if (GetViewState() < kGridViewBound) return kCommandNotHandled;
  if (cmd == cmd::Copy && IsReady(true)) {
    Broadcast(grid_msg::kEditOrCopy, 0);
    if (auto* doc = dynamic_cast<zut_FrameGridDoc*>(GetDocument())) {
      media::OSErr err = doc->CopyCurrentItemToClipboard(nullptr);
      if (err != media::noErr) RECORD_ERROR(err);
    }
  }
  // Copy goes on along the chain too.
  return kCommandNotHandled;
}

bool zut_FrameGridView::ItemImageRectInView(int32_t item, CP_Frame* out) const {
  CP_Frame cell;
  zut_BaseGridDoc* doc = GetDocument();
  if (!doc || !ItemCellRectInPort(item, &cell)) return false;
  media::Rect content, placed;
  doc->GetCellContentRect(&content);
  if (!doc->MapItemRect(item, &placed, content)) return false;
  *out = CP_Frame{cell.top + placed.top, cell.left + placed.left, media::RectWidth(placed),
                  media::RectHeight(placed)};
  return true;
}

bool zut_FrameGridView::ItemPointFromViewPoint(const CP_Point& point, int32_t* item,
                                               media::Point* cellPoint) const {
  *item = ItemAtPoint(point);
  CP_Frame cell;
  if (*item == 0 || !ItemCellRectInPort(*item, &cell)) return false;
  *cellPoint =
      media::Point{media::Clamp16(point.v - cell.top), media::Clamp16(point.h - cell.left)};
  media::Rect content;
  GetDocument()->GetCellContentRect(&content);
  return cellPoint->v >= content.top && cellPoint->v < content.bottom &&
         cellPoint->h >= content.left && cellPoint->h < content.right;
}

bool zut_FrameGridView::ViewPointFromItemPoint(int32_t item, media::Point cellPoint,
                                               CP_Point* out) const {
  CP_Frame cell;
  if (!GetDocument() || !ItemCellRectInPort(item, &cell)) return false;
  media::Rect content;
  GetDocument()->GetCellContentRect(&content);
  if (cellPoint.v < content.top || cellPoint.v >= content.bottom || cellPoint.h < content.left ||
      cellPoint.h >= content.right) {
    return false;
  }
  *out = CP_Point{cell.top + cellPoint.v, cell.left + cellPoint.h};
  return true;
}
