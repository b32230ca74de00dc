/*
 * Ties the strip's document, view and scroller together. Once the parts exist, a change takes one
 * path: the cells are fitted to the view, the document is rebuilt with that size, and the view is
 * told last. A new element first drops the pictures kept for the old one. Relayout replaces the
 * scroller and the view, so pointers to them must be fetched again afterwards. A press in the view
 * leaves as a broadcast to the window's controller, while the context menu's questions start from
 * the view's context item.
 */
#include "documents/zut_IndexGrid.h"

#include <algorithm>

#include "app/dk_FileSpec.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "imaging/zut_ImageBuffer.h"
#include "kit/CP_ToolTipManager.h"

int32_t StripThickness(int32_t side, const CP_Frame& frame) {
  return side == kGridSideTop || side == kGridSideBottom ? frame.height : frame.width;
}

CP_Frame StripFrameForSide(int32_t side, int32_t thickness, const CP_Frame& area) {
  const bool across = side == kGridSideTop || side == kGridSideBottom;
  // In an area 150 wide, a side strip asked to be 200 thick gets 150, and one of 0 gets 1. The
  // inner max keeps the upper bound at 1 or more for an empty area, since std::clamp needs its
  // bounds in order.
  const int32_t t = std::clamp(thickness, 1, std::max(1, across ? area.height : area.width));
  switch (side) {
    case kGridSideTop:
      return CP_Frame{area.top, area.left, area.width, t};
    case kGridSideBottom:
      // Measured back from the far edge: an area from 0 to 600 with a thickness of 100 puts the
      // top at 500.
      return CP_Frame{area.Bottom() - t, area.left, area.width, t};
    case kGridSideLeft:
      return CP_Frame{area.top, area.left, t, area.height};
    default:
      return CP_Frame{area.top, area.Right() - t, t, area.height};
  }
}

zut_IndexGrid::zut_IndexGrid() : zut_BaseGridControl(std::make_unique<zut_IndexGridDoc>()) {}

zut_IndexGrid::~zut_IndexGrid() = default;

media::OSErr zut_IndexGrid::Create(const zut_GridProps& props, CP_Pane* parent) {
  zut_BaseGridDoc* doc = GetDocument();
  // A line count of 0 or less leaves the document's own count alone.
  if (props.lineCount > 0 && props.lineCount != doc->GetLineCount()) {
    doc->SetLineCount(props.lineCount);
    // What it cannot lay out stays empty.
    if (doc->GetState() >= kGridDocLaidOut) (void)doc->Rebuild(kGridChangeLineCount);
  }
  zut_IndexStripView* view = nullptr;
  media::OSErr err = CreateParts(props, parent, &view);
  SetReady(err == media::noErr);
  if (err != media::noErr) return err;
  parent_ = parent;
  props_ = props;
  return media::noErr;
}

bool zut_IndexGrid::Update(int32_t changeKind) {
  if (!IsCreated() || !GetView()) return false;
  FitCellsToView();
  // Compared as a whole value, not tested as a bit, so it expands only when passed alone.
  if (changeKind == kIndexChangeAll) {
    changeKind = kGridChangeOrientation | kGridChangeLineCount | kGridChangeCellSize |
                 kGridChangeItemCount | kGridChangeRebind;
  }
  const bool rebuilt = GetDocument()->Rebuild(changeKind);
  // The view is told even when the rebuild reports false, so that it follows whatever state the
  // document is now in.
  if (GetView()) GetView()->OnDocumentChanged(GetDocument());
  return rebuilt;
}

// Deletes the scroller with its view and creates both anew at the same frame, carrying over what
// the user or window had set on them. The document stays, and with it the element shown.
media::OSErr zut_IndexGrid::Relayout() {
  zut_GridScroller* scroller = GetScroller();
  zut_GridBaseView* view = GetView();
  // The scroller is rebuilt where it lives now: a window may have moved it into another pane.
  CP_Pane* parent = scroller != nullptr ? scroller->GetSuperView() : nullptr;
  if (!scroller || !view || !IsCreated() || !parent) return media::paramErr;
  parent_ = parent;
  const CP_Frame frame = scroller->GetFrame();
  props_.top = media::Clamp16(frame.top);
  props_.left = media::Clamp16(frame.left);
  props_.bottom = media::Clamp16(frame.Bottom());
  props_.right = media::Clamp16(frame.Right());
  props_.side = GetSide();
  props_.lineCount = GetDocument()->GetLineCount();
  // Checked before anything is deleted, so a frame without height or width leaves the present
  // scroller standing.
  if (!props_.IsValid()) return media::paramErr;

  // All that must survive is read here, because the scroller and the view are gone after
  // DeleteSubPane.
  const std::shared_ptr<CP_Menu> menu = view->GetContextMenu();
  const CP_RGBColor background = scroller->GetBackgroundColor();
  const bool hidden = !scroller->IsShownSelf();
  const CP_Bindings bindings = scroller->GetBindings();
  // The view's destruction notice clears the control's pointers to it and its scroller.
  parent_->DeleteSubPane(scroller);
  // Not ready from here until the new parts exist; if creating them fails, the strip stays that
  // way.
  SetReady(false);

  zut_IndexStripView* fresh = nullptr;
  media::OSErr err = CreateParts(props_, parent_, &fresh);
  SetReady(err == media::noErr);
  if (err != media::noErr) return err;
  fresh->SetBackgroundColor(CP_RGBColor{0, 0, 0});
  if (hidden) HideScroller();
  GetScroller()->SetBindings(bindings);
  GetScroller()->SetBackgroundColor(background);
  fresh->SetContextMenu(menu);
  FitCellsToView();
  (void)GetDocument()->Rebuild(kGridChangeCellSize);  // what it cannot lay out stays empty
  fresh->OnDocumentChanged(GetDocument());
  return media::noErr;
}

media::OSErr zut_IndexGrid::MoveToSide(int32_t side, const CP_Frame& area) {
  if (!IsCreated() || !GetScroller()) return media::paramErr;
  if (side < kGridSideTop || side > kGridSideRight) return media::paramErr;
  // Read with the old side and before SetFrame changes the frame. A strip on the right 120 wide
  // and 600 high gives 120, which becomes its height at the top.
  const int32_t thickness = StripThickness(GetSide(), GetScroller()->GetFrame());
  SetFrame(StripFrameForSide(side, thickness, area), false);
  return SetPlacement(side, true);
}

void zut_IndexGrid::ShowScroller() {
  zut_BaseGridControl::ShowScroller();
  if (companion_) companion_->Show();
}

void zut_IndexGrid::HideScroller() {
  if (companion_) companion_->Hide();
  zut_BaseGridControl::HideScroller();
}

void zut_IndexGrid::ShowItemTip(int32_t item, const CP_Point&) {
  if (!IsViewActive()) return;
  ShowGridItemToolTip(CP_ToolTipManager::GetCurrent(), GetIndexDoc()->GetItemCaption(item),
                      GetView());
}

// Leaves a square above the caption: with orientation 1 a view 100 wide gives cells of 100 by 113,
// otherwise a view 113 high gives the same cells.
void zut_IndexGrid::FitCellsToView() {
  if (!GetView()) return;
  const CP_Frame frame = GetView()->GetFrame();
  int32_t width = 0, height = 0;
  if (GetDocument()->GetOrientation() == 1) {
    width = frame.width;
    height = width + kIndexCaptionHeight;
  } else {
    height = frame.height;
    width = height - kIndexCaptionHeight;
  }
  // A row 13 high or less leaves no width for the picture, so the size is not touched.
  if (width > 0 && height > 0) {
    (void)SetCellSize(media::Clamp16(width), media::Clamp16(height));  // the old size stays
  }
}

void zut_IndexGrid::SetSequence(dk_SequenceParent* element) {
  if (!IsCreated()) return;
  zut_IndexGridDoc* doc = GetIndexDoc();
  // The same element again changes nothing and keeps the pictures, so a list made anew has to be
  // let go of with null in between.
  if (element == doc->GetParent()) return;
  // The pictures are of the old element's sequences: a strip that moves to another element, or
  // lets go of a list that is being made anew, never shows them again, and their spool files go.
  if (zut_ImageBuffer* pictures = doc->GetItemCache()) pictures->RemoveAll();
  doc->SetParent(element);
  FitCellsToView();
  (void)doc->Rebuild(kGridChangeItemCount);  // what it cannot lay out stays empty
  if (GetView()) GetView()->OnDocumentChanged(doc);
}

bool zut_IndexGrid::SelectItem(int32_t item, int32_t scrollKind, bool redraw) {
  zut_BaseGridDoc* doc = GetDocument();
  // Read before SetActiveItem replaces it, as the view needs both the old and the new item to show
  // the change.
  const int32_t previous = doc->GetActiveItem();
  // False covers both an item that is already active and one the document refuses.
  if (item == previous || !doc->SetActiveItem(item)) return false;
  if (GetView()) GetView()->ShowActiveItemChange(scrollKind, item, previous, redraw);
  return true;
}

void zut_IndexGrid::GetContextSequence(dk_DicomBaseElem** sequence, int32_t* item) const {
  *sequence = nullptr;
  *item = GetView() ? GetView()->GetContextItem() : 0;
  dk_SequenceParent* parent = GetIndexDoc()->GetParent();
  // The sequence can stay null while the item is above 0, so callers have to check both.
  if (parent && *item > 0) *sequence = parent->GetSequence(*item);
}

// Returns -1 when the view is inactive, when no item was under the context click, or when the
// element is not a dk_SequenceBase.
int32_t zut_IndexGrid::ContextSequenceType() const {
  if (!IsViewActive()) return -1;
  dk_DicomBaseElem* element = nullptr;
  int32_t item = 0;
  GetContextSequence(&element, &item);
  auto* sequence = dynamic_cast<dk_SequenceBase*>(element);
  return item > 0 && sequence ? sequence->GetSequenceType() : -1;
}

bool zut_IndexGrid::IsCurrentItemProjection() const {
  const int32_t type = ContextSequenceType();
  return type == kSequenceMIP || type == kSequenceMinIP || type == kSequenceProjection;
}

bool zut_IndexGrid::IsCurrentItemReformat() const {
  const int32_t type = ContextSequenceType();
  return type == kSequenceMPRX || type == kSequenceMPRY;
}

void zut_IndexGrid::ListenToMessage(const CP_Message& message) {
  // Only a press from this strip's own active view is passed on, with the item number as its
  // payload.
  if (message.family == grid_msg::kFamily && message.code == grid_msg::kPress &&
      GetView() != nullptr && message.sender == GetView() && IsViewActive()) {
    dk_Message out(index_strip_msg::kShowSequence, index_strip_msg::kFamily, this,
                   message.payload.Number());
    dk_M_Broadcaster::BroadcastMessage(&out);
  }
  // The base class gets every message, including a press that was just broadcast.
  zut_BaseGridControl::ListenToMessage(message);
}

media::OSErr zut_IndexGrid::GetContextItemFileSpec(dk_FileSpec* out) const {
  // Emptied first, so a failure does not leave the caller with an earlier file.
  if (!out) return media::paramErr;
  *out = dk_FileSpec();
  dk_ImageSource* source = GetCurrentImageSource();
  if (!source) return media::paramErr;
  return source->GetFileSpec(*out);
}

media::OSErr zut_IndexGrid::OpenContextItemFile() {
  if (!CurrentImageHasFile()) return media::paramErr;
  dk_FileSpec spec;
  media::OSErr err = GetContextItemFileSpec(&spec);
  if (err != media::noErr) return err;
  OpenDocument(&spec, kOpenImageFile);
  return media::noErr;
}
