/*
 * Runs one edit of a new text comment from the click to its end. Start puts an empty comment on
 * the frame, opens a field over it and listens to the field and the grid; a message from either,
 * or an idle check that finds the field gone or hidden, leads to Finish. Finish stores the text or
 * removes the comment, then posts the editor's deletion. Since grid, field and frame can go away
 * in between, each step first asks what is still there.
 */
#include "tables/TextMeasurementEditor.h"

#include <memory>

#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_Message.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_FrameGrid.h"
#include "kit/CP_Commander.h"
#include "kit/CP_DeferredTask.h"
#include "measure/TextMeasurement.h"
#include "tables/zutToolTipManager.h"
#include "tables/zut_StaticEditText.h"

namespace {

// Start passes -1, and Finish or the destructor passes 1 to undo it; without a manager of this
// program's class nothing is counted.
void CountTipSuspension(int32_t delta) {
  if (auto* tips = zutToolTipManager::GetInstance())
    tips->AddToCounter(zutToolTipManager::kTextEditorCounter, delta);
}

}  // namespace

bool StartTextMeasurementEdit(const CP_Point& point, zut_FrameGrid* grid, zut_QTViewerDoc* viewer) {
  // When Start fails, the unique_ptr deletes the editor on return.
  auto editor = std::make_unique<TextMeasurementEditor>();
  if (!editor->Start(point, grid, viewer)) return false;
  // It ends itself: its end posts its deletion.
  (void)editor.release();  // see above
  return true;
}

TextMeasurementEditor::~TextMeasurementEditor() {
  StopIdling();
  // Finish only hides the field, so it is removed from its view here, and only while the listening
  // link shows that it still exists.
  if (field_ != nullptr && IsListeningTo(fieldBroadcaster_) && field_->GetSuperView() != nullptr)
    field_->GetSuperView()->DeleteSubPane(field_);
  // An edit that never ended (the program quits) still lets go of its comment.
  if (shape_ != nullptr) ReleaseShape();
  if (tipsSuspended_) CountTipSuspension(1);
}

bool TextMeasurementEditor::CreateTextShape(zut_FrameGrid* grid, zut_QTViewerDoc* viewer,
                                            const CP_Point& point) {
  if (shape_ != nullptr) return false;
  zut_FrameGridView* view = grid->GetFrameView();
  zut_FrameGridDoc* doc = grid->GetFrameDoc();
  const int32_t item = doc->GetCurrentFrame();
  CP_Frame image;
  if (view == nullptr || !doc->IsValidItem(item) || !view->ItemImageRectInView(item, &image))
    return false;
  // The last row and column inside are Bottom() - 1 and Right() - 1: an image with top 10 and
  // height 100 takes v from 10 to 109.
  if (point.v < image.top || point.v > image.Bottom() - 1 || point.h < image.left ||
      point.h > image.Right() - 1) {
    return false;
  }
  int32_t at = 0;
  media::Point cellPoint{};
  (void)view->ItemPointFromViewPoint(point, &at, &cellPoint);  // `at` tells below
  dk_SequenceBase* sequence = doc->GetSequence();
  if (at != item || sequence == nullptr) return false;
  if (sequence->GetFrameInfoArray() == nullptr) sequence->BuildFrameArray();
  dk_FrameInfo* frame = doc->ItemFrame(item);
  if (frame == nullptr) return false;

  // Every check that can refuse the click comes before this point, so a false answer leaves no
  // comment on the frame.
  auto made = std::make_unique<measure::TextMeasurement>();
  measure::TextMeasurement* shape = made.get();
  hold_ = ShapeRef(std::move(made));  // the frame's list and the editor share it
  shape->SetText(std::string());
  shape->dicomFlag = sequence->IsDicom() ? 1 : 0;
  frame->shapes.DeselectAll();
  frame->shapes.AddShape(shape);
  frame->shapes.SetCurrentShape(shape);
  frame->shapes.SelectShape(shape);
  FrameGridTransDoc transform(item, doc, nullptr, viewer);
  // All three calls get the same point, so the comment is placed like a drag that ends where it
  // began.
  shape->SetPoint(cellPoint, &transform);
  shape->DragPart(cellPoint, &transform);
  shape->FinishDrag(cellPoint, &transform);
  shape_ = shape;
  frame_ = &frame->shapes;
  sequence_ = sequence;
  frameNumber_ = item;
  return true;
}

bool TextMeasurementEditor::Start(const CP_Point& point, zut_FrameGrid* grid,
                                  zut_QTViewerDoc* viewer) {
  if (grid == nullptr || !CreateTextShape(grid, viewer, point)) return false;
  grid_ = grid;
  zut_FrameGridView* view = grid->GetFrameView();
  grid->GetFrameDoc()->ForgetItemPicture(frameNumber_);
  grid->GetFrameDoc()->MarkItemChanged(frameNumber_);
  view->InvalidateAll();

  // The field starts 14 above the click: a click at v 100 gives a field from 86 to 104.
  field_ = view->MakeSubPane<zut_InplaceEditField>(
      CP_Frame{point.v - 14, point.h, kFieldWidth, kFieldHeight});
  if (field_ == nullptr) {
    // Without a field nobody could type or end the edit, so the comment leaves the frame's list
    // before the editor drops its own reference.
    frame_->RemoveShape(shape_);
    ReleaseShape();
    frame_ = nullptr;
    return false;
  }
  field_->SetEditCommandsOnly(true);
  // The base-class pointers are taken now, while both objects surely exist; converting a pointer
  // to a deleted object later would not be allowed.
  fieldBroadcaster_ = field_;
  gridBroadcaster_ = grid;
  // The sender is compared as a bare address, and a base part may lie at another address than the
  // whole object, hence the cast to the class the field names itself as.
  fieldSender_ = static_cast<CP_TextField_SingleLine*>(field_);
  gridSender_ = grid;
  field_->AddListener(this);
  grid->CP_M_Broadcaster::AddListener(this);
  CountTipSuspension(-1);
  // Remembers that a -1 is outstanding, so that it is given back exactly once, by Finish or by the
  // destructor.
  tipsSuspended_ = true;
  field_->Show();
  field_->Focus();
  CP_M_Commander::SetTarget(field_);
  StartIdling();
  return true;
}

void TextMeasurementEditor::ReleaseShape() {
  shape_ = nullptr;
  hold_.reset();
}

void TextMeasurementEditor::ListenToMessage(const CP_Message& message) {
  if (finished_ || message.family != kit_msg::PaneEvent) return;
  const bool fromField =
      message.sender == fieldSender_ && (message.code == zut_InplaceEditField::kEndEdit ||
                                         message.code == zut_InplaceEditField::kMoved);
  const bool fromGrid =
      message.sender == gridSender_ && message.code == static_cast<int32_t>(GridNotice::EditOrCopy);
  if (fromField || fromGrid) Finish();
}

void TextMeasurementEditor::Idle() {
  // The field went with its view, or the user left it some other way.
  if (!finished_ && (!IsListeningTo(fieldBroadcaster_) || !field_->IsShownSelf())) Finish();
}

void TextMeasurementEditor::Finish() {
  if (finished_ || shape_ == nullptr) return;
  // Set before the steps below, so that a message or idle call arriving during them does not start
  // a second ending.
  finished_ = true;
  StopIdling();
  bool alive = true;
  // The count is 2 while the frame's list and the editor both hold the comment; at 1 the list has
  // let go, and frame_ must not be followed any more.
  if (shape_->ReferenceCount() <= 1) {
    // Only the editor holds it: the frame's shapes were cleared meanwhile.
    ReleaseShape();
    alive = false;
  }
  // Pointers to what may be gone are only compared, never converted or followed.
  zut_InplaceEditField* field = IsListeningTo(fieldBroadcaster_) ? field_ : nullptr;
  zut_FrameGrid* grid = IsListeningTo(gridBroadcaster_) ? grid_ : nullptr;
  if (field_ != nullptr && field == nullptr) field_ = nullptr;
  grid_ = grid;

  std::string text;
  if (field != nullptr) {
    // The keyboard target moves off the field before it is hidden, to the grid's view or, when the
    // grid is gone, to nobody.
    if (CP_M_Commander::GetTarget() == field) {
      CP_M_Commander* next = grid != nullptr ? grid->GetFrameView() : nullptr;
      CP_M_Commander::SetTarget(next);
    }
    field->Hide();
    text = field->GetText();
  }
  if (alive) {
    // The grid may show another sequence by now, where frameNumber_ would mean a different image.
    // The comment still gets its text or is removed, but no picture is refreshed and no message
    // sent.
    const bool sameSequence = grid != nullptr && grid->GetFrameDoc()->GetSequence() == sequence_;
    if (!text.empty()) {
      shape_->SetText(text);
      if (sameSequence) {
        grid->GetFrameDoc()->ForgetItemPicture(frameNumber_);
        grid->GetFrameDoc()->MarkItemDirty(frameNumber_);
        dk_Message message(kMsgCodeShapeAddedOrChanged, kMsgFamilyShapesChanged, grid,
                           static_cast<BaseMeasurement*>(shape_));
        grid->dk_M_Broadcaster::BroadcastMessage(&message);
      }
    } else {
      // Still listed (the count says so), so its frame is still there.
      frame_->RemoveShape(shape_);
      frame_ = nullptr;
      if (sameSequence) {
        grid->GetFrameDoc()->ForgetItemPicture(frameNumber_);
        grid->GetFrameDoc()->MarkItemDirty(frameNumber_);
      }
    }
    // The reference is dropped last, because the message above carries the comment's pointer.
    ReleaseShape();
  }
  if (tipsSuspended_) {
    CountTipSuspension(1);
    tipsSuspended_ = false;
  }
  // Finish can be running inside a call from the field, the grid or the idler, so the object has
  // to outlive the current event.
  CP_DeleteAfterEvent(this);
}
