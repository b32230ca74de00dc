// The image window's context-menu commands on one measurement (the shape the grid's context
// menu is about), on the marks of a patient-list row or a thumbnail, on the DICOM data view's
// summary fields and on the clipboard, with the state their menu items are shown from.

#include "app/zut_Commands.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "media/MediaTypes.h"
#include "windows/zut_ImageWin.h"
#include "windows/zut_ToolPanel.h"

namespace {
constexpr int32_t kChangeKindShapes = 14;
constexpr int32_t kAllFrames = -1;
constexpr int32_t kCurrentFrame = 0;
constexpr media::FourCC kPolygon = media::MakeFourCC("poly");
constexpr media::FourCC kAngle = media::MakeFourCC("angl");
constexpr media::FourCC kLine = media::MakeFourCC("line");
}  // namespace

// The grid's shape is passed on only while the current frame's list holds it, so callers get null
// rather than a shape that belongs to another frame or is gone.
BaseMeasurement* zut_ImageWin::GetContextShape() {
  BaseMeasurement* shape = grid_->GetContextShape();
  dk_FrameInfo* f = controller_->GetCurrentFrameInfo();
  return f && f->shapes.ContainsShape(shape) ? shape : nullptr;
}

bool zut_ImageWin::IsPropagatable(BaseMeasurement* shape) {
  dk_FrameInfo* f = controller_->GetCurrentFrameInfo();
  // Membership is tested before the shape is read, which keeps a shape outside the current frame
  // from being touched.
  if (!f || !f->shapes.ContainsShape(shape) || shape->sharedByAllFrames) return false;
  // An angle also depends on its two lines: it qualifies only once both are shared. Other kinds
  // pass at this point.
  return shape->GetKind() != kAngle || measure_->AreLegsShared(shape);
}

// Finds the command in a table generated from the .def file and runs its action with a shape,
// sequence and frame that are known to exist. The actions rely on these checks and do not repeat
// them.
void zut_ImageWin::ObeyContextShapeCommand(int32_t command) {
  using Action = bool (zut_ImageWin::*)(int32_t, BaseMeasurement*, dk_FrameInfo*);
  static constexpr struct {
    cmd::Key key;
    Action action;
  } kActions[] = {
#define IMAGE_WIN_SHAPE_ACTION(key, action) {cmd::key, &zut_ImageWin::action},
#include "windows/zut_ImageWinCommands.def"
  };
  static_assert(cmd::EveryEntryReachable(kActions));
  if (!HasImageView()) return;
  BaseMeasurement* shape = GetContextShape();
  dk_SequenceBase* s = controller_->GetCurrentSequence();
  dk_FrameInfo* f = controller_->GetCurrentFrameInfo();
  if (!shape || !s || !f) return;
  // Read before the action runs, because the delete action removes the shape and it must not be
  // read afterwards.
  const bool shared = shape->sharedByAllFrames != 0;
  const auto* entry = cmd::FindEntry(kActions, command);
  // An action answers false when nothing changed, when it handed the work to the listeners or when
  // it has drawn the result itself; the grid is then not notified here.
  if (entry == nullptr || !(this->*entry->action)(command, shape, f)) return;
  // A shared shape appears on every frame, so all of them (-1) are redrawn; otherwise the current
  // one (0) is enough.
  grid_->NotifyFramesChanged({.frame = shared ? kAllFrames : kCurrentFrame});
}

// The sequence deletes whatever is selected and takes no shape, so the context shape has to be
// made the current one first. This replaces the user's earlier selection.
bool zut_ImageWin::DeleteContextShape(int32_t, BaseMeasurement* shape, dk_FrameInfo* f) {
  f->shapes.SetCurrentShape(shape);
  controller_->GetCurrentSequence()->DeleteSelectedShape();
  return true;
}

bool zut_ImageWin::ToggleShapeDescription(int32_t, BaseMeasurement* shape, dk_FrameInfo*) {
  ImageWinMeasurePort& m = *measure_;
  // A shape that cannot show a description is left alone, and false spares the grid a redraw.
  if (!m.CanShowDescription(shape)) return false;
  m.SetDescriptionShown(shape, !m.IsDescriptionShown(shape));
  return true;
}

bool zut_ImageWin::ToggleShortDescription(int32_t, BaseMeasurement* shape, dk_FrameInfo*) {
  ImageWinMeasurePort& m = *measure_;
  if (!m.CanShowDescription(shape)) return false;
  m.SetShortDescription(shape, !m.IsShortDescription(shape));
  return true;
}

bool zut_ImageWin::ToggleSideLabels(int32_t, BaseMeasurement* shape, dk_FrameInfo*) {
  if (shape->GetKind() != kPolygon) return false;
  measure_->SetSideLabels(shape, !measure_->HasSideLabels(shape));
  return true;
}

// Only sends the shape to the listeners, the controller first among them; false because nothing
// has been changed here for the grid to draw.
bool zut_ImageWin::PropagateContextShape(int32_t, BaseMeasurement* shape, dk_FrameInfo*) {
  Broadcast(kMsgFamilyWindowCommand, kMsgCodePropagateShape, shape);
  return false;
}

bool zut_ImageWin::DrawPerpendicularLine(int32_t, BaseMeasurement* shape, dk_FrameInfo*) {
  Broadcast(kMsgFamilyWindowCommand, kMsgCodePerpendicularLine, shape);
  return false;
}

bool zut_ImageWin::SetShapeLabelPosition(int32_t command, BaseMeasurement* shape, dk_FrameInfo*) {
  ImageWinMeasurePort& m = *measure_;
  // Positions count from 1 while the index counts from 0, so the first command in LabelPositions
  // gives position 1. The order of that list therefore fixes which position each command sets.
  const int32_t position = cmd::LabelPositions.IndexOf(command) + 1;
  // Choosing the position the label already has changes nothing, so no redraw follows.
  if (!m.CanShowDescription(shape) || m.GetLabelPosition(shape) == position) return false;
  m.SetLabelPosition(shape, position);
  return true;
}

// Moves the shape within the frame's drawing list, then redraws the current item and refills the
// measurements table itself, which is why it does not ask its caller for a redraw.
bool zut_ImageWin::RestackContextShape(int32_t command, BaseMeasurement* shape, dk_FrameInfo* f) {
  ShapeList& list = f->shapes.List();
  // The selection index is a position: it follows its shape to the new place, so that
  // Delete still takes the shape the user selected.
  BaseMeasurement* current = f->shapes.GetCurrentShape();
  if (command == cmd::BringToFront) list.BringToFront(shape);
  if (command == cmd::SendToBack) list.SendToBack(shape);
  if (command == cmd::MoveForward) list.MoveForward(shape);
  if (command == cmd::MoveBackwards) list.MoveBackward(shape);
  if (current) f->shapes.SetCurrentShape(current);
  grid_->RedrawCurrentItem(kChangeKindShapes);
  RefreshMeasurementsPane();
  return false;  // drawn already
}

// Serves two menus: PatientListMark acts on the selected patient-list row, and any other command
// on the clicked thumbnail. Without such an item nothing happens.
void zut_ImageWin::ToggleRowMark(int32_t command) {
  dk_DicomBaseElem* node = command == cmd::PatientListMark ? app_->GetSelectedSequenceRow()
                                                           : app_->GetClickedThumbnail();
  if (!node) return;
  node->SetMark(!node->IsMarked());
  app_->RefreshMarks(node);
}

void zut_ImageWin::CopyCurrentItem() {
  if (controller_->GetContentMode() != kContentImage) return;
  // Nothing is told when the clipboard cannot take the picture: the user sees it is not there.
  (void)grid_->CopyCurrentItemPicture();  // see above
}

void zut_ImageWin::RefreshMeasurementsPane() {
  if (panel_) panel_->FillMeasurementsTable(*this);
}

void zut_ImageWin::ChooseMeasurementRow(int32_t row) {
  if (panel_) panel_->SelectMeasurementRow(*this, row);
}

// True means the key was used for the Delete command, not that a measurement was removed, since
// the command's result is dropped.
bool zut_ImageWin::DeleteFromMeasurementsTable() {
  dk_FrameInfo* f = controller_->GetCurrentFrameInfo();
  if (!hasToolPanel_ || !f || f->shapes.Count() <= 0) return false;
  (void)ObeyCommand(cmd::Delete);  // it shows its own failures
  return true;
}

// Sets most fields only when the thing they describe exists; the others keep the values they came
// with, so `in` should arrive freshly initialised. With no context shape, for example, all the
// context-shape fields stay untouched.
void zut_ImageWin::GatherContextInputs(ImageWinStatusInputs& in) {
  DOController& c = *controller_;
  if (dk_FrameInfo* f = c.GetCurrentFrameInfo()) {
    BaseMeasurement* top = f->shapes.GetTopSelectedShape();
    // The selected shape and the one under the context menu can differ, so whether it can be
    // propagated is worked out for each separately.
    in.topSelectedPropagatable = top && IsPropagatable(top);
    if (BaseMeasurement* shape = GetContextShape()) {
      ImageWinMeasurePort& m = *measure_;
      const ShapeList& list = f->shapes.List();
      const uint32_t kind = shape->GetKind();
      in.hasContextShape = true;
      in.contextCanDescribe = m.CanShowDescription(shape);
      // The test in front keeps the measurement port from being asked about the description of a
      // shape that cannot have one.
      in.contextDescriptionShown = in.contextCanDescribe && m.IsDescriptionShown(shape);
      in.contextShortDescription = in.contextCanDescribe && m.IsShortDescription(shape);
      in.contextLabelPosition = m.GetLabelPosition(shape);
      in.contextIsPolygon = kind == kPolygon;
      in.contextSideLabels = in.contextIsPolygon && m.HasSideLabels(shape);
      in.contextIsLine = kind == kLine;
      in.contextIsAngle = kind == kAngle;
      // Positions start at 1: in a list of three, position 1 is first and 3 is last. A lone shape
      // is both at once.
      in.contextIsFirst = list.PositionOf(shape) == 1;
      in.contextIsLast = list.PositionOf(shape) == list.Count();
      in.contextPropagatable = IsPropagatable(shape);
    }
  }
  in.contextItemIsCurrent = grid_->IsContextItemCurrent();
  if (dk_SequenceBase* s = c.GetCurrentSequence()) {
    const int32_t frame = grid_->GetContextFrame();
    // The grid's frame number is checked against the sequence before use: with 20 frames, 1 to 20
    // are looked up, while 0 or 21 gives null and the frame reads as not inverted.
    dk_FrameInfo* f = frame > 0 && frame <= s->GetFrameCount() ? s->GetFrameInfo(frame) : nullptr;
    in.contextFrameInverted = f && f->display.invert != 0;
  }
  if (dk_DicomBaseElem* row = app_->GetSelectedSequenceRow()) {
    in.sequenceRowSelected = true;
    in.sequenceRowMarked = row->IsMarked();
  }
  in.thumbnailsShown = !c.AreThumbnailsHidden();
  if (dk_DicomBaseElem* thumb = app_->GetClickedThumbnail()) {
    in.hasClickedThumbnail = true;
    in.clickedThumbnailMarked = thumb->IsMarked();
  }
  in.canAddSummaryField = c.GetContentMode() == kContentDicomData && c.CanAddSummaryField();
}
