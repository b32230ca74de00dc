// The controller's answer to the messages of the window's tables, grids and commands.

#include <cmath>
#include <memory>

#include "app/dk_Preferences.h"
#include "app/zut_Commands.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "windows/DOController.h"
#include "windows/DOControllerPayloads.h"
#include "windows/DOControllerSave.h"
#include "windows/DOControllerUndo.h"
#include "windows/DOZoomLimits.h"

namespace {

// Packs four characters into one number, first character highest: "line" becomes 0x6C696E65. The
// parameter takes only arrays of five chars, so a literal of any other length does not compile.
constexpr uint32_t Kind(const char (&k)[5]) {
  // Each char passes through uint8_t first; a negative char would otherwise be sign-extended and
  // overwrite the bytes above it.
  return (uint32_t(uint8_t(k[0])) << 24) | (uint32_t(uint8_t(k[1])) << 16) |
         (uint32_t(uint8_t(k[2])) << 8) | uint32_t(uint8_t(k[3]));
}

// Kinds of shape that are spread over the frames of a sequence.
bool IsSpreadableKind(uint32_t kind) {
  // OnShapes asks this before it spreads or removes a shape across frames. A kind not listed here
  // is left alone by that step, whatever the scope.
  for (uint32_t k : {Kind("line"), Kind("arro"), Kind("angl"), Kind("text"), Kind("eyed"),
                     Kind("rect"), Kind("eras"), Kind("oval"), Kind("poly")})
    if (k == kind) return true;
  return false;
}

// A missing frame or image source counts as not greyscale, so OnDisplay then resets brightness and
// contrast instead of the window.
bool IsFrameDicomGreyscale(const dk_FrameInfo* frame) {
  return frame != nullptr && frame->imageSource != nullptr &&
         frame->imageSource->IsDicomGreyscale();
}

}  // namespace

// Works in two passes. Messages that bring an allocated record are handled first, so that the
// record is owned before anything can return; the rest are sent on by family, where the payload is
// a plain number or an object the handler only borrows. The answer is 0 on every path.
int32_t DOController::ListenToMessage(dk_Message* message) {
  if (message == nullptr) return 0;
  const int32_t family = message->family;
  const int32_t code = message->code;
  const dk_Payload& payload = message->payload;

  // Records the window allocated for this controller: ours to delete whatever happens below.
  if (family == kMsgFamilyDisplayChanged) {
    switch (code) {
      case kMsgCodeWindowCenterWidth: {
        // The unique_ptr holds the record from here on, so the early returns below still free it.
        std::unique_ptr<DOWindowRecord> r = TakeRecord<DOWindowRecord>(*message);
        if (r == nullptr) return 0;
        dk_SequenceBase* s = GetCurrentSequence();
        dk_SequenceFrameInfo* frames = s != nullptr ? s->GetFrameInfoArray() : nullptr;
        if (frames == nullptr) return 0;
        // -1 when the scope is the whole sequence, otherwise 0, the value AddPerpendicular also
        // reports after changing the current frame alone.
        const int32_t target = FamilyTarget(family, 0);
        DODisplayUndoRecord undo;
        // Begin comes before the change and End after it, so that the record can span both states.
        // End is called only if Begin agreed to record.
        const bool undoable = history_.Begin(kUndoNameWindow, kChangeWindow, target, &undo);
        frames->SetWindow(target, r->width, r->centre);
        if (undoable) history_.End(std::move(undo));
        Changed(kChangeWindow, target);
        if (window_ != nullptr) window_->Notice(WindowNotice::DisplayChanged);
        return 0;
      }
      case kMsgCodeBrightnessContrast: {
        std::unique_ptr<DOBrightnessRecord> r = TakeRecord<DOBrightnessRecord>(*message);
        if (r == nullptr) return 0;
        dk_SequenceBase* s = GetCurrentSequence();
        dk_SequenceFrameInfo* frames = s != nullptr ? s->GetFrameInfoArray() : nullptr;
        if (frames == nullptr) return 0;
        const int32_t target = FamilyTarget(family, 0);
        DODisplayUndoRecord undo;
        const bool undoable =
            history_.Begin(kUndoNameBrightnessContrast, kChangeBrightnessContrast, target, &undo);
        frames->SetBrightnessContrast(target, r->brightness, r->contrast);
        if (undoable) history_.End(std::move(undo));
        Changed(kChangeBrightnessContrast, target);
        if (window_ != nullptr) window_->Notice(WindowNotice::DisplayChanged);
        return 0;
      }
      case kMsgCodeZoom: {
        std::unique_ptr<DOZoomRecord> r = TakeRecord<DOZoomRecord>(*message);
        // OnZoom borrows the record, which is freed when this case ends.
        if (r != nullptr) OnZoom(*r);
        return 0;
      }
      case kMsgCodePan: {
        std::unique_ptr<DOPanRecord> r = TakeRecord<DOPanRecord>(*message);
        dk_SequenceBase* s = GetCurrentSequence();
        dk_SequenceFrameInfo* frames = s != nullptr ? s->GetFrameInfoArray() : nullptr;
        if (r == nullptr || frames == nullptr) return 0;
        const int32_t target = FamilyTarget(family, 0);
        const int32_t pan[2] = {r->panX, r->panY};
        DODisplayUndoRecord undo;
        const bool undoable = history_.Begin(kUndoNamePan, kChangePan, target, &undo);
        frames->SetPanOffset(target, pan);
        if (undoable) history_.End(std::move(undo));
        Changed(kChangePan, target);
        return 0;
      }
      // Display codes without a record leave this switch and reach OnDisplay through the family
      // switch below.
      default:
        break;
    }
  }

  if (family == kMsgFamilyWindowCommand && code == kMsgCodeMaskSubtractionSettings) {
    std::unique_ptr<DOMaskRecord> r = TakeRecord<DOMaskRecord>(*message);
    // A null record is passed on deliberately: OnMaskSubtraction takes it as the order to switch
    // subtraction off.
    OnMaskSubtraction(r.get());
    return 0;
  }

  switch (family) {
    case kMsgFamilyWindowCommand:
      OnWindowCommand(code, payload);
      break;
    case kMsgFamilySequenceShown:
      OnViewSwitch(payload.Number32());
      break;
    case kMsgFamilyPatientRowChosen:
      OnPatientRow(payload.Object<dk_DicomBaseElem>());
      break;
    case kMsgFamilyFileRowChosen:
      OnFileRow(payload.Object<dk_DicomBaseElem>());
      break;
    case kMsgFamilyGoToFrame:
      OnGoToFrame(payload.Number32());
      break;
    case kMsgFamilyGridRefresh:
      OnToggleOneUp(payload.Number32());
      break;
    case kMsgFamilyIndexSelection:
      OnStripItem(payload.Number32());
      break;
    case kMsgFamilyLayoutChosen:
      OnLayout(payload.Number32());
      break;
    case kMsgFamilyNavigation:
      OnNavigate(code, payload);
      break;
    case kMsgFamilyNavigationKeys:
      // These keys drive the grid directly and do not pass through OnNavigate, so its clamping and
      // AfterFrameMove are not run from here.
      if (frameGrid_ == nullptr) break;
      if (code == kMsgCodeKeyPreviousFrame) frameGrid_->GoToPreviousFrame();
      if (code == kMsgCodeKeyNextFrame) frameGrid_->GoToNextFrame();
      if (code == kMsgCodeKeyFirstFrame) frameGrid_->GoToFirstFrame();
      if (code == kMsgCodeKeyLastFrame) frameGrid_->GoToLastFrame();
      break;
    case kMsgFamilyCine:
      OnSequenceStep(code, payload);
      break;
    case kMsgFamilyOrientation:
      OnOrientation(code, payload);
      break;
    case kMsgFamilyDisplayChanged:
      OnDisplay(code, payload);
      break;
    case kMsgFamilyTreeChanged:
      if (IsCurrentSequenceDicom()) dataView_.OnTreeCommand(code);
      break;
    case kMsgFamilyKeys:
      dataView_.OnRowKey(code);
      break;
    case kMsgFamilyShapesChanged:
      // This code carries a row number while the other shape codes carry a shape, so it has to
      // leave before the payload is read as an object.
      if (code == kMsgCodeMeasurementRowChosen) {
        if (window_ != nullptr) window_->ChooseMeasurementRow(payload.Number32());
        break;
      }
      OnShapes(code, payload.Object<BaseMeasurement>());
      break;
    case kMsgFamilyContextCommand:
      OnContextCommand(code);
      break;
    default:
      break;
  }
  return 0;
}

// Turns the scope into the frame argument of the display calls: -1 for the whole sequence,
// whatever the payload says. In the other scope only orientation messages name their frame in the
// payload; other families get 0.
int32_t DOController::FamilyTarget(int32_t family, const dk_Payload& payload) const {
  if (scopeMode_ == kScopeWholeSequence) return -1;
  return family == kMsgFamilyOrientation ? payload.Number32() : 0;
}

// Gives the same target the display handlers compute for themselves. The payload of 0 is only a
// filler, as this family's payload is not read.
int32_t DOController::DisplayChangeTarget() const {
  return FamilyTarget(kMsgFamilyDisplayChanged, 0);
}

// Follows up an undo. A crop is put back here, on all frames; for other changes this only reports
// the recorded kind and target to the grid and brings the window's controls up to date.
void DOController::DisplayChangeUndone(const DODisplayUndoRecord& record) {
  if (record.crop) {
    const media::Rect& r = record.cropRect;
    // A rectangle without area stands for "no crop": with top 0 and bottom 0, bottom <= top holds
    // and the crop is cleared.
    const bool none = r.bottom <= r.top || r.right <= r.left;
    std::unique_ptr<CropShape> crop = none ? nullptr : makeCrop_(record.cropRect);
    // The record's sequence must still exist here. SequenceLeaving keeps this true by dropping the
    // history before a sequence is deleted.
    dk_SequenceFrameInfo* frames = record.sequence->GetFrameInfoArray();
    if (crop != nullptr) {
      frames->SetCropAll(*crop);
    } else {
      frames->ClearCropAll();
    }
    Changed(kChangeShapes, -1);
    if (contentMode_ == kContentImage && tool_ == Tool::Crop && window_ != nullptr)
      window_->ShowSelectionRect(record.cropRect);
    return;
  }
  Changed(record.changeKind, record.target);
  if (window_ == nullptr) return;
  // The name is compared rather than the change kind. Fit-to-window is recorded under the zoom
  // name too, so undoing it also updates the zoom controls.
  if (record.name == kUndoNameZoom) window_->UpdateZoomControls();
  window_->Notice(WindowNotice::DisplayChanged);
}

// The handlers report through here so that none of them has to check for the grid. Passing
// redrawItems as false lets a handler report several changes and have only the last one ask for
// the redraw.
void DOController::Changed(int32_t kind, int32_t target, bool redrawItems) {
  if (frameGrid_ != nullptr)
    frameGrid_->NotifyFramesChanged({.kind = kind, .frame = target, .redrawItems = redrawItems});
}

// ---------------------------------------------------------------------------------------------
// Family 17

void DOController::OnWindowCommand(int32_t code, const dk_Payload& payload) {
  // May be null. It is checked case by case because the export, request and derived-sequence
  // commands do not use it and must still run.
  SequenceViewState* v = GetCurrentViewState();
  switch (code) {
    case kMsgCodeShowDemographics:
      if (v == nullptr) return;
      v->showDemographics = v->showDemographics != 0 ? 0 : 1;
      // The flag is held twice, in the view state and in the annotations object, and both have to
      // change together. The same goes for the scale and its ruler below.
      if (v->annotations != nullptr) v->annotations->showText = v->showDemographics;
      // The setting is stored even while the DICOM data is on view; only the redraw is left out
      // then.
      if (contentMode_ == kContentImage && frameGrid_ != nullptr) frameGrid_->RefreshAllItems();
      return;
    case kMsgCodeShowScale:
      if (v == nullptr) return;
      v->showScale = v->showScale != 0 ? 0 : 1;
      if (v->annotations != nullptr) v->annotations->showRuler = v->showScale;
      if (contentMode_ == kContentImage && frameGrid_ != nullptr) frameGrid_->RefreshAllItems();
      return;
    case kMsgCodeShowDicomOverlays:
      if (v == nullptr) return;
      v->showDicomOverlays = v->showDicomOverlays != 0 ? 0 : 1;
      if (contentMode_ == kContentImage && frameGrid_ != nullptr) frameGrid_->RefreshAllItems();
      return;
    case kMsgCodeShowMeasurements:
      if (v == nullptr) return;
      v->showMeasurements = v->showMeasurements != 0 ? 0 : 1;
      // Only frames with shapes can look different after this toggle, so the other items are not
      // refreshed.
      if (contentMode_ == kContentImage && frameGrid_ != nullptr)
        frameGrid_->RedrawFramesWithShapes();
      return;
    case kMsgCodePropagateShape:
      PropagateShape(payload.Object<BaseMeasurement>());
      return;
    case kMsgCodePerpendicularLine:
      AddPerpendicular(payload.Object<BaseMeasurement>());
      return;
    case kMsgCodeAnonymize:
    case kMsgCodeExportDicomData:
    case kMsgCodeDicomSend:
      requests_.RunFileRequest(kMsgFamilyWindowCommand, code);
      return;
    case kMsgCodeExport:
      requests_.RunExport(code);
      return;
    case kMsgCodeSaveMIP:
      // Failures are shown to the user; anything but a derived sequence is left alone.
      if (viewMode_ == kViewPatientList) (void)SaveDerivedSequence(GetCurrentSequence());
      return;
    case kMsgCodeSplitSeriesSettings:
      derived_.OnSplit(payload.Number32());
      return;
    case kMsgCodeCalculateMIP:
    case kMsgCodeDeleteMIP:
      derived_.OnProjection(code, payload);
      return;
    case kMsgCodeCalculateMPR:
    case kMsgCodeDeleteMPR:
      derived_.OnReformat(code, payload);
      return;
    case cmd::Mark:
    case cmd::MarkAll:
    case cmd::UnmarkAll:
    case cmd::ToggleMarked:
      ApplyMarkCommand();
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Views, rows and navigation

void DOController::RefreshDataViewFor(dk_SequenceBase* sequence) {
  // The file is handed over even while the image is on view, so the data view already has the
  // right one when it is opened. The refresh itself is done only when the data is showing.
  if (sequence == nullptr) return;
  dataView_.SetFile(sequence->GetCurrentFile());
  if (contentMode_ == kContentDicomData) dataView_.Refresh();
}

void DOController::ShowAsCurrent(dk_SequenceBase* sequence) {
  SelectSequence(sequence);
  SelectTableRowOf(sequence);
}

// Has to run before the sequence is deleted, because both the undo history and the data view can
// refer to it.
void DOController::SequenceLeaving(dk_SequenceBase* sequence) {
  // The entire history goes, not just the entries of this sequence.
  history_.Forget();
  // The data view holds a file, not a sequence, so the match is made through the file's parent.
  if (dataView_.File() != nullptr && dataView_.File()->Parent() == sequence)
    dataView_.SetFile(nullptr);
}

// Each view has its own table, and only the table of the view in use gets the selection.
void DOController::SelectTableRowOf(dk_SequenceBase* sequence) {
  if (sequence == nullptr) return;
  if (viewMode_ == kViewPatientList) {
    if (patientTable_ != nullptr) patientTable_->SelectNode(sequence);
  } else if (fileTable_ != nullptr) {
    fileTable_->SelectNode(sequence);
  }
}

// Each view keeps a current sequence of its own, and switching puts the other one into the grid,
// strip and data view. Asking for the view already shown, or for an unknown one, changes nothing.
void DOController::OnViewSwitch(int32_t viewMode) {
  if (viewMode == viewMode_ || (viewMode != kViewPatientList && viewMode != kViewFiles)) return;
  // Done while viewMode_ still names the old view; it is changed further down.
  LeaveCurrentSequence();
  // Chosen by the requested mode, since viewMode_ still holds the old one. Null when that view has
  // no current sequence yet.
  dk_SequenceBase* s = viewMode == kViewFiles ? currentFilesSequence_ : currentPatientSequence_;
  if (frameGrid_ != nullptr) {
    // The selection belongs to frames of the old sequence, so it is cleared before the grid gets
    // another one.
    frameGrid_->ClearShapeSelection();
    frameGrid_->SetSequence(s);
  }
  if (indexStrip_ != nullptr) {
    if (s != nullptr)
      ShowSequenceInStrip(s);
    else
      indexStrip_->SetScope(lists_.FilesRoot());
  }
  viewMode_ = viewMode;
  // A switch always lands on the image, even if the DICOM data was showing before.
  if (contentMode_ == kContentDicomData) SetContentMode(kContentImage);
  if (s != nullptr) {
    dataView_.SetFile(s->GetCurrentFile());
    OnSequenceChanged();
  }
  if (window_ != nullptr) {
    window_->ShowViewTable(viewMode);
    window_->Notice(WindowNotice::ViewModeChanged);
    window_->UpdateToolPanel();
    window_->RefreshFileInfo();
  }
}

// A click on any row of the patient tree ends at one sequence. If that is another sequence it is
// made current; if it is the current one, only the frame moves.
void DOController::OnPatientRow(dk_DicomBaseElem* node) {
  if (node == nullptr || IsCurrentOrAncestor(node)) return;
  // The sequence the row leads to: a file's sequence, or the first sequence below a group row.
  dk_DicomBaseElem* e = node;
  // A file lies below its sequence, so it must go up first; the descent on the next line would
  // otherwise start beneath the sequence and never meet it. A group row without a sequence below
  // ends at null.
  if (dynamic_cast<dk_ImageFile*>(e) != nullptr) e = e->Parent();
  while (e != nullptr && dynamic_cast<dk_SequenceBase*>(e) == nullptr) e = e->FirstChild();
  auto* s = dynamic_cast<dk_SequenceBase*>(e);
  if (s == nullptr) return;
  if (frameGrid_ != nullptr) frameGrid_->ClearShapeSelection();
  auto* file = dynamic_cast<dk_ImageFile*>(node);
  if (s != GetCurrentSequence()) {
    if (file != nullptr) {
      const int32_t frame = s->FindFrameOfElement(file);
      // Set before SelectSequence so that the sequence opens at the clicked file. When the file
      // has no frame, the sequence keeps the frame it had.
      if (frame > 0) (void)s->SetCurrentFrame(frame);  // answers the frame count only
    }
    // The clicked node is selected, not the sequence it led to, so a file or group row stays
    // highlighted.
    if (patientTable_ != nullptr) patientTable_->SelectNode(node);
    SelectSequence(s);
    if (window_ != nullptr) window_->ShowCurrentItem();
  } else {
    if (patientTable_ != nullptr) patientTable_->SelectNode(node);
    const int32_t frame = file != nullptr ? s->FindFrameOfElement(file) : 0;
    // A file goes to its own frame, say 5. The sequence's row, or a file that is not found, gives
    // 0 and so goes to frame 1.
    GoToFrame(frame > 0 ? frame : 1);
    if (window_ != nullptr) window_->FillLevelPresetsMenu(s);
  }
  // Comes after the move in both branches, because it reads the sequence's current file.
  RefreshDataViewFor(s);
  if (window_ != nullptr) {
    window_->RefreshFileInfo();
    window_->UpdateToolPanel();
  }
}

void DOController::OnFileRow(dk_DicomBaseElem* node) {
  if (node == nullptr) return;
  // A folder row opens its first child that is not a folder. If there is none, node becomes null,
  // the cast below gives null as well and nothing happens.
  if (node->GetModality() == kModalityCodeFolder) node = node->GetFirstNonFolderChild();
  auto* s = dynamic_cast<dk_SequenceBase*>(node);
  if (s == nullptr || s == currentFilesSequence_) return;
  if (frameGrid_ != nullptr) frameGrid_->ClearShapeSelection();
  if (fileTable_ != nullptr) fileTable_->SelectNode(s);
  SelectSequence(s);
  if (window_ != nullptr) window_->ShowCurrentItem();
  dataView_.SetFile(s->GetCurrentFile());
  // Unlike OnPatientRow, this can lead to a sequence that is not DICOM and has no data to list, so
  // the content falls back to the image.
  if (contentMode_ == kContentDicomData) {
    if (s->IsDicom()) {
      dataView_.Refresh();
    } else {
      SetContentMode(kContentImage);
    }
  }
  if (window_ != nullptr) {
    window_->RefreshFileInfo();
    window_->UpdateToolPanel();
  }
}

// To be called after the frame has changed, with the number it had before. Brings the data view,
// file info, tables and presets menu into line with the new frame's file.
void DOController::AfterFrameMove(int32_t oldFrame, bool redrawPatientTableAlways) {
  dk_SequenceBase* s = GetCurrentSequence();
  if (s == nullptr) return;
  dk_ImageFile* before = s->GetFrameElement(oldFrame);
  dk_ImageFile* after = s->GetFrameElement(s->GetCurrentFrame());
  // Files are compared, not frame numbers. Stepping from frame 5 to 6 inside one multi-frame file
  // gives the same file twice, and nothing here needs renewing.
  if (before == nullptr || after == nullptr || before == after) return;
  dataView_.SetFile(after);
  if (window_ != nullptr) window_->RefreshFileInfo();
  // OnNavigate passes true, so that its steps also bring the patient table up to date while the
  // files view is showing.
  if (viewMode_ == kViewPatientList || redrawPatientTableAlways) {
    if (patientTable_ != nullptr) {
      // The table shows no frame: a step within the sequence whose row is selected already
      // leaves it as it was, and drawing it again on each step would slow stepping down.
      const bool moved = patientTable_->SelectedNode() != s;
      // `moved` is read before this call, which could change the table's answer.
      patientTable_->SelectNode(s);
      if (moved) patientTable_->Redraw();
    }
  } else if (fileTable_ != nullptr) {
    fileTable_->Redraw();
  }
  if (window_ != nullptr) window_->FillLevelPresetsMenu(s);
}

void DOController::OnGoToFrame(int32_t n) {
  dk_SequenceBase* s = GetCurrentSequence();
  if (s == nullptr || n == s->GetCurrentFrame()) return;
  // Kept before the move, since AfterFrameMove needs the old number and the sequence will only
  // know the new one.
  const int32_t old = s->GetCurrentFrame();
  GoToFrame(n);
  AfterFrameMove(old, false);
}

// Works out a target frame from the command, then makes a single move. The relative steps are held
// within 1 and the frame count, so no step wraps around.
void DOController::OnNavigate(int32_t code, const dk_Payload& payload) {
  dk_SequenceBase* s = GetCurrentSequence();
  if (s == nullptr) return;
  const int32_t c = s->GetCurrentFrame();
  const int32_t n = s->GetFrameCount();
  const SequenceViewState* v = s->GetViewState();
  // One grid row holds as many frames as there are columns, so a row step is the column count:
  // with 4 columns, row down from frame 6 goes to 10. Without a usable layout it is a step of 1.
  const int32_t step = v != nullptr && v->layoutColumns > 0 ? v->layoutColumns : 1;
  int32_t target = c;
  switch (code) {
    case kMsgCodeFirstFrame:
      target = 1;
      break;
    case kMsgCodePreviousFrame:
      target = c - 1 < 1 ? 1 : c - 1;
      break;
    case kMsgCodeNextFrame:
      target = c + 1 > n ? n : c + 1;
      break;
    case kMsgCodeLastFrame:
      target = n;
      break;
    case kMsgCodeGoToFrameDialog:
      target = payload.Number32();
      break;
    case kMsgCodeRowUp:
      // Too large a step goes to the first frame and does not keep the column: from frame 3 with 4
      // columns, 3 - 4 = -1 becomes 1.
      target = c - step < 1 ? 1 : c - step;
      break;
    case kMsgCodeRowDown:
      // Likewise at the end: frame 18 of 20 plus 4 gives 22, which becomes 20.
      target = c + step > n ? n : c + step;
      break;
    default:
      return;
  }
  // Also catches a step at either end, where the limit gives back the current frame.
  if (target == c) return;
  GoToFrame(target);
  AfterFrameMove(c, true);
}

// The patient list and the files view each have their own way of finding neighbours, and going to
// a given row works only in the patient list. When nothing is found, the current sequence stays.
void DOController::OnSequenceStep(int32_t code, const dk_Payload& payload) {
  dk_SequenceBase* current = GetCurrentSequence();
  dk_SequenceBase* found = nullptr;
  if (viewMode_ == kViewPatientList) {
    if (code == kMsgCodePreviousSequence) found = FindPreviousSequence(current);
    if (code == kMsgCodeNextSequence) found = FindNextSequence(current);
    if (code == kMsgCodeSequenceAtRow) found = GetSequenceAtRow(payload.Number32());
  } else {
    if (code == kMsgCodePreviousSequence) found = lists_.PreviousFilesViewItem(current);
    if (code == kMsgCodeNextSequence) found = lists_.NextFilesViewItem(current);
  }
  if (found != nullptr && found != current) {
    SelectSequence(found);
    SelectTableRowOf(found);
    RefreshDataViewFor(found);
    if (window_ != nullptr) window_->RefreshFileInfo();
  }
  // Runs even if no step was made, so the panel's state is renewed at the ends of the list as
  // well.
  if (window_ != nullptr) window_->UpdateToolPanel();
}

void DOController::OnStripItem(int32_t item) {
  if (indexStrip_ == nullptr) return;
  dk_DicomBaseElem* node = indexStrip_->GetItemNode(item);
  // A strip item can stand for a folder; it then opens the same child a click on that folder's row
  // in the file table would.
  if (node != nullptr && node->GetModality() == kModalityCodeFolder)
    node = node->GetFirstNonFolderChild();
  auto* s = dynamic_cast<dk_SequenceBase*>(node);
  if (s == nullptr || s == GetCurrentSequence()) return;
  SelectSequence(s);
  if (window_ != nullptr) window_->ShowCurrentItem();
  RefreshDataViewFor(s);
  if (window_ != nullptr) window_->RefreshFileInfo();
  SelectTableRowOf(s);
}

// The message packs the grid into one number, rows in the upper 16 bits and columns in the lower:
// 0x00020003 is 2 rows of 3 columns.
void DOController::OnLayout(int32_t packed) {
  SequenceViewState* v = GetCurrentViewState();
  if (v == nullptr) return;
  // Shifting as unsigned keeps the sign bit out of the result. The cast to int16_t then turns
  // 0xFFFF into -1, which the check below refuses.
  const auto rows = static_cast<int16_t>(static_cast<uint32_t>(packed) >> 16);
  const auto columns = static_cast<int16_t>(static_cast<uint32_t>(packed) & 0xFFFF);
  // A grid needs a row and a column; anything less would leave it no cell to lay out.
  if (rows < 1 || columns < 1) return;
  v->layoutRows = rows;
  v->layoutColumns = columns;
  // Any grid larger than a single cell is remembered as the one OnToggleOneUp goes back to. A 1 by
  // 1 choice must not overwrite it, or the toggle would have nothing to return to.
  if (rows != 1 || columns != 1) {
    v->alternateRows = rows;
    v->alternateColumns = columns;
  }
  if (frameGrid_ != nullptr) frameGrid_->ApplyLayout();
}

// Switches between one frame and the remembered grid. After a choice of 3 by 4, the first call
// gives 1 by 1 and the next gives 3 by 4 again; the remembered values are not changed here.
void DOController::OnToggleOneUp(int32_t item) {
  SequenceViewState* v = GetCurrentViewState();
  if (v == nullptr) return;
  if (v->layoutRows != 1 || v->layoutColumns != 1) {
    v->layoutRows = v->layoutColumns = 1;
  } else {
    v->layoutRows = v->alternateRows;
    v->layoutColumns = v->alternateColumns;
  }
  if (frameGrid_ == nullptr) return;
  frameGrid_->ApplyLayout();
  // Scrolling must follow ApplyLayout, because the item's place depends on the new grid. The views
  // are refreshed separately only when the scroll answers false.
  if (!frameGrid_->ScrollToItem(item)) frameGrid_->RefreshViews();
}

// ---------------------------------------------------------------------------------------------
// Display changes

void DOController::OnOrientation(int32_t code, const dk_Payload& payload) {
  // Orientation changes are not entered in the undo history; flips and inversion are undone by
  // giving the same command again.
  dk_SequenceBase* s = GetCurrentSequence();
  dk_SequenceFrameInfo* frames = s != nullptr ? s->GetFrameInfoArray() : nullptr;
  if (frames == nullptr) return;
  // Outside the whole-sequence scope, the payload names the frame to turn, unlike in the other
  // display handlers.
  const int32_t target = FamilyTarget(kMsgFamilyOrientation, payload);
  switch (code) {
    case kMsgCodeFlipVertical:
      frames->ToggleFlipVertical(target);
      Changed(kChangeFlipVertical, target);
      break;
    case kMsgCodeFlipHorizontal:
      frames->ToggleFlipHorizontal(target);
      Changed(kChangeFlipHorizontal, target);
      break;
    case kMsgCodeRotateRight:
      frames->Rotate(target, 90);
      Changed(kChangeRotate90, target);
      break;
    case kMsgCodeRotate180:
      frames->Rotate(target, 180);
      Changed(kChangeRotate180, target);
      break;
    case kMsgCodeRotateLeft:
      // A quarter turn to the left is passed as 270 degrees, as turns are counted to the right.
      frames->Rotate(target, 270);
      Changed(kChangeRotate270, target);
      break;
    case kMsgCodeInvert:
      frames->ToggleInvert(target);
      Changed(kChangeInvert, target);
      if (window_ != nullptr) window_->UpdateInvertButton();
      break;
    case kMsgCodeResetOrientation:
      frames->ClearFlips(target);
      frames->Rotate(target, 0);
      // Two changes but one redraw: the first notice asks for none and leaves it to the second.
      Changed(kChangeFlipsCleared, target, false);
      Changed(kChangeOrientationReset, target);
      break;
    default:
      break;
  }
}

void DOController::OnDisplay(int32_t code, const dk_Payload& payload) {
  dk_SequenceBase* s = GetCurrentSequence();
  dk_SequenceFrameInfo* frames = s != nullptr ? s->GetFrameInfoArray() : nullptr;
  if (frames == nullptr) return;
  const int32_t target = FamilyTarget(kMsgFamilyDisplayChanged, 0);
  switch (code) {
    case kMsgCodeDefaultColors:
      // The current frame decides which kind of reset is made, even when the target is the whole
      // sequence.
      if (IsFrameDicomGreyscale(GetCurrentFrameInfo())) {
        frames->ResetWindow(target);
        Changed(kChangeWindow, target);
      } else {
        frames->SetBrightnessContrast(target, 0, 0);
        Changed(kChangeBrightnessContrast, target);
      }
      if (window_ != nullptr) window_->Notice(WindowNotice::DisplayChanged);
      break;
    case kMsgCodeResetAdjustments:
      frames->ResetAdjustments(target);
      Changed(kChangeDisplayReset, target);
      if (window_ != nullptr) {
        window_->Notice(WindowNotice::DisplayChanged);
        window_->Notice(WindowNotice::AdjustmentsReset);
      }
      break;
    case kMsgCodeColorTable:
      frames->SetAdjustment(target, payload.Number32());
      Changed(kChangeAdjustment, target);
      break;
    case kMsgCodeFitToWindow: {
      DODisplayUndoRecord undo;
      // Recorded under the zoom's name and kind, because fitting replaces the zoom on screen and
      // its undo has to update the same controls.
      const bool undoable = history_.Begin(kUndoNameZoom, kChangeZoom, target, &undo);
      frames->SetFitToWindow(target, payload.Number() != 0);
      if (undoable) history_.End(std::move(undo));
      Changed(kChangeZoom, target);
      if (window_ != nullptr) window_->UpdateZoomControls();
      break;
    }
    case kMsgCodeSelectAll:
      OnCrop(payload.Object<const media::Rect>());
      break;
    case kMsgCodeSequenceCalibration: {
      OnCalibrate(static_cast<float>(payload.Real()));
      break;
    }
    case kMsgCodeRevert:
      OnRevert();
      break;
    default:
      break;
  }
}

// Sets zoom and pan together and turns fit-to-window off, all within one undo step, so that a
// single undo takes back the whole gesture.
void DOController::OnZoom(const DOZoomRecord& record) {
  dk_SequenceBase* s = GetCurrentSequence();
  dk_SequenceFrameInfo* frames = s != nullptr ? s->GetFrameInfoArray() : nullptr;
  if (frames == nullptr) return;
  dk_FrameSize size;
  // If the size cannot be read, a default one is put back so that the limits are not worked out
  // from a half-filled value.
  if (s->GetFrameSize(&size) != media::noErr) size = dk_FrameSize();
  int32_t minimum = 0, maximum = 0;
  ComputeZoomLimits(size.width, size.height, &minimum, &maximum);
  // The requested zoom is brought within the limits for this frame size, not refused.
  const int32_t zoom = record.zoom < minimum   ? minimum
                       : record.zoom > maximum ? maximum
                                               : record.zoom;
  const int32_t target = FamilyTarget(kMsgFamilyDisplayChanged, 0);
  const int32_t pan[2] = {record.panX, record.panY};
  DODisplayUndoRecord undo;
  const bool undoable = history_.Begin(kUndoNameZoom, kChangeZoom, target, &undo);
  frames->SetZoom(target, zoom);
  frames->SetPanOffset(target, pan);
  // With fitting left on, the window size and not the chosen zoom would govern the display.
  frames->SetFitToWindow(target, false);
  if (undoable) history_.End(std::move(undo));
  Changed(kChangeZoom, target);
  if (window_ != nullptr) window_->UpdateZoomControls();
}

// Sets, replaces or removes the crop. It applies to all frames whatever the scope, hence the -1 in
// the undo record and the notice.
void DOController::OnCrop(const media::Rect* rect) {
  dk_SequenceBase* s = GetCurrentSequence();
  dk_SequenceFrameInfo* frames = s != nullptr ? s->GetFrameInfoArray() : nullptr;
  dk_FrameInfo* current = GetCurrentFrameInfo();
  if (rect == nullptr || frames == nullptr || current == nullptr) return;
  // An unchanged rectangle returns before Begin, so it leaves no empty step in the undo history.
  if (current->GetCropRect() == *rect) return;
  dk_FrameSize size;
  if (s->GetFrameSize(&size) != media::noErr) return;
  // Cropping to the full frame is the same as no crop: for a 512 by 512 image, the rectangle 0, 0,
  // 512, 512 clears it. An empty rectangle does so too.
  const bool wholeFrame =
      rect->top == 0 && rect->left == 0 && rect->bottom == size.height && rect->right == size.width;
  const bool empty = rect->bottom <= rect->top || rect->right <= rect->left;
  DODisplayUndoRecord undo;
  const bool undoable = history_.Begin(kUndoNameCrop, kChangeShapes, -1, &undo);
  if (wholeFrame || empty) {
    frames->ClearCropAll();
  } else {
    std::unique_ptr<CropShape> crop = makeCrop_(*rect);
    if (crop == nullptr) return;
    frames->SetCropAll(*crop);
  }
  if (undoable) history_.End(std::move(undo));
  Changed(kChangeShapes, -1);
  if (contentMode_ == kContentImage && tool_ == Tool::Crop && window_ != nullptr)
    window_->ShowSelectionRect(*rect);
}

// Stores the calibration, passes a spacing to the shapes already drawn and shows or hides the
// scale. A value of 0 takes the calibration away.
void DOController::OnCalibrate(float value) {
  dk_SequenceBase* s = GetCurrentSequence();
  SequenceViewState* v = s != nullptr ? s->GetViewState() : nullptr;
  if (v == nullptr || value == v->calibration) return;
  v->calibration = value;
  // Spacing that comes with the images takes precedence for the shapes; the entered value is still
  // what v->calibration keeps and what the next call is compared with. A value of 0 skips this, so
  // removal reaches the shapes as 0.
  if (value != 0 && s->HasPixelSpacing()) {
    float row = 0, column = 0;
    s->GetPixelSpacing(&row, &column);
    value = row;
  }
  const int32_t n = s->GetFrameCount();
  // Frames are numbered from 1. Those without shapes are passed over, as they have nothing to
  // measure.
  for (int32_t i = 1; i <= n; ++i) {
    dk_FrameInfo* f = s->GetFrameInfo(i);
    if (f != nullptr && f->shapes.List().Count() > 0) f->shapes.SetPixelSpacing(value, value);
  }
  v->showScale = value != 0 ? 1 : 0;
  if (v->annotations != nullptr) v->annotations->showRuler = v->showScale;
  Changed(kChangeCalibration, -1);
}

// Puts the display back, deletes the shapes and turns fitting on, without an undo record. In
// whole-sequence scope the mask, layout and other view state are reset as well.
void DOController::OnRevert() {
  dk_SequenceBase* s = GetCurrentSequence();
  dk_SequenceFrameInfo* frames = s != nullptr ? s->GetFrameInfoArray() : nullptr;
  if (frames == nullptr) return;
  int32_t target = FamilyTarget(kMsgFamilyDisplayChanged, 0);
  if (scopeMode_ == kScopeWholeSequence) {
    SequenceViewState* v = s->GetViewState();
    // Must come before ResetViewState, because ClearMask reads the contrast range from the view
    // state to know which frames to draw again.
    if (v != nullptr) ClearMask(v);
    s->ResetViewState();
    if (frameGrid_ != nullptr) frameGrid_->ApplyLayout();
  } else {
    dk_FrameInfo* f = GetCurrentFrameInfo();
    // A marked shape on the current frame widens the revert: -1 then goes to all the calls below,
    // so every frame is reset, not only this one.
    if (f != nullptr && f->HasMarkedShape()) target = -1;
  }
  frames->ResetDisplay(target);
  // A frame found damaged is decoded again: the user asks for the frames as the file has them.
  frames->ForgetDamage(target);
  s->DeleteFrameShapes(target);
  // Comes after ResetDisplay, so that fitting is on whatever the reset leaves behind.
  frames->SetFitToWindow(target, true);
  Changed(kChangeDisplayReset, target);
  if (window_ != nullptr) window_->Notice(WindowNotice::Reverted);
}

// A record turns subtraction on, or changes its settings if it is on already; null turns it off.
// With subtraction already off, null only updates the tool panel.
void DOController::OnMaskSubtraction(const DOMaskRecord* record) {
  SequenceViewState* v = GetCurrentViewState();
  if (v == nullptr) return;
  constexpr int kShiftLeft = 0, kShiftTop = 1;
  if (record != nullptr) {
    v->subtractionOn = 1;
    v->maskFrame = record->maskFrame;
    v->maskShift[kShiftLeft] = record->leftShift;
    v->maskShift[kShiftTop] = record->topShift;
    v->contrastFirst = record->firstContrastFrame;
    v->contrastLast = record->lastContrastFrame;
    if (frameGrid_ != nullptr)
      frameGrid_->UpdateFrames(kChangeMaskRange, v->contrastFirst, v->contrastLast);
  } else if (v->subtractionOn != 0) {
    ClearMask(v);
  }
  if (window_ != nullptr) window_->UpdateToolPanel();
}

// Turns subtraction off and zeroes its settings. Used by the mask command and by OnRevert.
void DOController::ClearMask(SequenceViewState* v) {
  constexpr int kShiftLeft = 0, kShiftTop = 1;
  // Copied before the fields are zeroed, since the grid still has to be told which frames lose the
  // mask: with a range of 3 to 20, those are the ones updated. A last frame of 0 means no range
  // was set, and no update is sent.
  const int32_t first = v->contrastFirst, last = v->contrastLast;
  v->subtractionOn = 0;
  v->maskFrame = 0;
  v->maskShift[kShiftLeft] = v->maskShift[kShiftTop] = 0;
  v->contrastFirst = v->contrastLast = 0;
  if (last > 0 && frameGrid_ != nullptr) frameGrid_->UpdateFrames(kChangeMaskRange, first, last);
}

// ---------------------------------------------------------------------------------------------
// Shapes

void DOController::PropagateShape(BaseMeasurement* shape) {
  dk_SequenceBase* s = GetCurrentSequence();
  dk_FrameInfo* current = GetCurrentFrameInfo();
  if (shape == nullptr || s == nullptr || current == nullptr) return;
  // The shape may be on the frame already, as when AddPerpendicular calls; the check keeps it from
  // being added twice.
  if (!current->shapes.ContainsShape(shape)) current->shapes.AddShape(shape);
  current->shapes.SetCurrentShape(shape);
  current->shapes.SelectShape(shape);
  // Cleared because the spreading happens right here; OnShapes would otherwise find the request
  // still pending.
  shape->propagateWhenFinished = 0;
  s->ShareShapeWithAllFrames(shape);
  if (contentMode_ == kContentImage) Changed(kChangeShapes, -1);
}

// Points are given as row, then column. The point is projected onto the line, taken as endless, so
// the foot can lie beyond the drawn ends. For a line from (0,0) to (10,10) and a point at (10,0),
// t = 100 / 200 = 0.5 and the foot is (5,5).
void FootOfPerpendicular(const int32_t start[2], const int32_t end[2], const int32_t point[2],
                         int32_t foot[2]) {
  // Lines along an axis are answered exactly, without rounding. A line of no length also ends
  // here, so the division below never has a zero divisor.
  if (start[0] == end[0]) {
    foot[0] = start[0];
    foot[1] = point[1];
    return;
  }
  if (start[1] == end[1]) {
    foot[0] = point[0];
    foot[1] = start[1];
    return;
  }
  const double dr = end[0] - start[0], dc = end[1] - start[1];
  const double t = ((point[0] - start[0]) * dr + (point[1] - start[1]) * dc) / (dr * dr + dc * dc);
  // The cast cuts off the fraction rather than rounding it.
  foot[0] = static_cast<int32_t>(start[0] + t * dr);
  foot[1] = static_cast<int32_t>(start[1] + t * dc);
}

// Finds the far end of a perpendicular that starts at foot and stays inside the image. Answers
// false, leaving nothing usable in out, when the line has no direction, the image is too small or
// no tried length fits.
bool PerpendicularEnd(const int32_t start[2], const int32_t end[2], const int32_t foot[2],
                      int32_t width, int32_t height, int32_t out[2]) {
  int32_t length = 103;
  // The length is cut to fit both sides: in an image 100 wide and 80 high, 103 becomes 98 and then
  // 78.
  if (length > width - 2) length = width - 2;
  if (length > height - 2) length = height - 2;
  if (length < 1) return false;
  const int32_t dr = end[0] - start[0], dc = end[1] - start[1];
  if (dr == 0 && dc == 0) return false;
  auto inside = [&](int32_t row, int32_t column) {
    return row >= 0 && row < height && column >= 0 && column < width;
  };
  // Along an axis: the preferred way, else the other, else up to the image's edge.
  auto along = [&](int32_t first, int32_t limit, int32_t step) {
    int32_t v = first + step * length;
    // With a height of 200, foot row 50 and upwards preferred, 50 - 103 = -53 is outside, so the
    // other way gives 153.
    if (v < 0 || v >= limit) v = first - step * length;
    // Neither way fits when the foot is near the middle of a small image. The end then goes near
    // the edge farther away: with a limit of 150, a foot at 76 gives 1 and one at 75 gives 149.
    if (v < 0 || v >= limit) v = first > limit / 2 ? 1 : limit - 1;
    return v;
  };
  out[0] = foot[0];
  out[1] = foot[1];
  if (dr == 0) {  // a horizontal line: 0 degrees goes up first, 180 down first
    out[0] = along(foot[0], height, dc > 0 ? -1 : 1);
    return true;
  }
  if (dc == 0) {  // vertical: 90 degrees (drawn upwards) goes left first, -90 right first
    out[1] = along(foot[1], width, dr < 0 ? -1 : 1);
    return true;
  }
  // Rows grow downwards while angles are counted upwards, hence the minus on dr here and again
  // where the row is computed.
  const double angle = std::atan2(-static_cast<double>(dr), static_cast<double>(dc));
  const double turns[2] = {angle + M_PI / 2, angle - M_PI / 2};
  // Both sides are tried at each length before it is halved: 103, 51, 25, 12, 6, 3. A long line on
  // the second side is therefore preferred to a short one on the first.
  for (; length > 1; length /= 2) {
    for (double t : turns) {
      // For a line falling to the right at 45 degrees, the first turn points up and to the right:
      // from foot (100,100) with length 103, the end is row 27, column 173.
      const auto column = static_cast<int32_t>(std::lround(foot[1] + length * std::cos(t)));
      const auto row = static_cast<int32_t>(std::lround(foot[0] - length * std::sin(t)));
      if (inside(row, column)) {
        out[0] = row;
        out[1] = column;
        return true;
      }
    }
  }
  return false;
}

// Draws a line from the foot below the last click on `line` to the end found by PerpendicularEnd.
// Every lookup is made before a shape is created, so a failure leaves the frame as it was.
void DOController::AddPerpendicular(BaseMeasurement* line) {
  dk_FrameInfo* frame = GetCurrentFrameInfo();
  int32_t start[2], end[2], click[2];
  if (line == nullptr || frame == nullptr || lineShapes_ == nullptr || frameGrid_ == nullptr ||
      !lineShapes_->GetLineEnds(line, start, end) || !frameGrid_->GetClickImagePoint(click))
    return;
  dk_FrameSize size;
  if (frame->GetImageSize(&size) != media::noErr) return;
  int32_t foot[2], tip[2];
  FootOfPerpendicular(start, end, click, foot);
  if (!PerpendicularEnd(start, end, foot, size.width, size.height, tip)) return;
  // The work goes on with the shape AddShape answers, and stops if that is null.
  BaseMeasurement* m = frame->shapes.AddShape(lineShapes_->NewLineLike(line, foot, tip));
  if (m == nullptr) return;
  frame->shapes.SetCurrentShape(m);
  frame->shapes.SelectShape(m);
  // PropagateShape reports the change itself, so the notice for the single frame is sent only in
  // the other case.
  if (scopeMode_ == kScopeWholeSequence)
    PropagateShape(m);
  else if (contentMode_ == kContentImage)
    Changed(kChangeShapes, 0);
}

// Called when a shape has been added, changed or removed. It keeps shared shapes the same on all
// frames, spreads a newly finished one if that was asked for, and then renews the measurements
// pane.
void DOController::OnShapes(int32_t code, BaseMeasurement* shape) {
  dk_SequenceBase* s = GetCurrentSequence();
  // Taken in: an area shape now shows its statistics, not only its size.
  if (code == kMsgCodeShapeAddedOrChanged && shape != nullptr) shape->newShape = 0;
  if ((code == kMsgCodeShapeAddedOrChanged || code == kMsgCodeShapeRemoved) && shape != nullptr &&
      s != nullptr && IsSpreadableKind(shape->GetKind())) {
    // Read before the calls below, which can change the sharing or delete the shape.
    const bool propagated = shape->sharedByAllFrames != 0;
    // A shape already shared is handled in any scope. A new one spreads only in whole-sequence
    // scope, if it was flagged for it and there is another frame to take it.
    const bool spread = propagated || (scopeMode_ == kScopeWholeSequence &&
                                       shape->propagateWhenFinished != 0 && s->GetFrameCount() > 1);
    // The request counts once. Left set, a later edit could spread a shape that was finished on
    // one frame only.
    shape->propagateWhenFinished = 0;
    if (spread && code == kMsgCodeShapeAddedOrChanged) {
      s->ShareShapeWithAllFrames(shape);
      Changed(kChangeShapes, -1);
    } else if (spread && propagated) {
      // Only a shape that was already shared is on other frames to be removed from. The shape must
      // not be used after this call.
      s->RemoveShapeFromAllFrames(shape);  // the last frame to let go deletes it
      Changed(kChangeShapes, -1);
    }
  }
  if (window_ != nullptr) {
    window_->RefreshMeasurementsPane();
    window_->UpdateToolPanel();
  }
}

// ---------------------------------------------------------------------------------------------
// Context commands, export and file requests

void DOController::OnContextCommand(int32_t code) {
  // The codes are told apart by range, so the order of their values matters: a new code must be
  // placed inside the range of its group. Codes outside all three ranges, and the gap among the
  // marks, do nothing.
  if (code >= kMsgCodeContextExportFirst && code <= kMsgCodeContextExportLast) {
    requests_.RunExport(code);
  } else if (code >= kMsgCodeContextAnonymizeFirst && code <= kMsgCodeContextExportDicomLast) {
    // The family goes along with the code because OnWindowCommand uses the same call with its own
    // family.
    requests_.RunFileRequest(kMsgFamilyContextCommand, code);
  } else if (code >= kMsgCodeContextMarksFirst && code <= kMsgCodeContextMarksLast &&
             code != kMsgCodeContextMarksGap) {
    ApplyMarkCommand();
  }
}
