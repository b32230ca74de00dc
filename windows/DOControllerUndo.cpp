// Display changes with undo: the controller keeps what the frames showed before each change.

#include "windows/DOControllerUndo.h"

#include <memory>

#include "app/zut_Strings.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "resources/zut_Resources.h"
#include "windows/DOControllerPorts.h"

namespace {

// Copies the display settings that undo keeps. Records are filled and later compared through this
// one function, so a setting added to DOFrameDisplayValues must be copied here or its changes go
// unnoticed.
DOFrameDisplayValues ValuesOf(const FrameDisplayState& d) {
  DOFrameDisplayValues v;
  v.windowWidth = d.windowWidth;
  v.windowCentre = d.windowCentre;
  v.brightness = d.brightness;
  v.contrast = d.contrast;
  v.zoom = d.zoom;
  v.pan[0] = d.pan[0];
  v.pan[1] = d.pan[1];
  v.fitToWindow = d.fitToWindow;
  return v;
}

// Only what a change of this name may have touched goes back: the window's limits and the
// frame's other settings may have been learnt or changed since.
void Restore(FrameDisplayState& d, const DOFrameDisplayValues& v, int16_t name) {
  switch (name) {
    case kUndoNameWindow:
      d.windowWidth = v.windowWidth;
      d.windowCentre = v.windowCentre;
      break;
    case kUndoNameBrightnessContrast:
      d.brightness = v.brightness;
      d.contrast = v.contrast;
      break;
    // Taking back a zoom also takes back the pan, hence the fall through; taking back a pan leaves
    // the zoom alone.
    case kUndoNameZoom:
      d.zoom = v.zoom;
      d.fitToWindow = v.fitToWindow;
      [[fallthrough]];
    case kUndoNamePan:
      d.pan[0] = v.pan[0];
      d.pan[1] = v.pan[1];
      break;
    default:
      break;
  }
}

// The current frame's record of the sequence.
dk_FrameInfo* CurrentFrameOf(dk_SequenceBase* s) {
  // Null when there is no sequence, no frame array or no record for the current frame; callers
  // must test it.
  dk_SequenceFrameInfo* frames = s != nullptr ? s->GetFrameInfoArray() : nullptr;
  return frames != nullptr ? frames->At(s->GetCurrentFrame()) : nullptr;
}

}  // namespace

// Fills the action's own record with the present values on the way, and Redo reads them from
// there. Redo therefore depends on an Undo having run before it.
void DODisplayUndo::Undo() { history_.UndoKeepingAfter(&record_); }

void DODisplayUndo::Redo() { history_.Redo(record_); }

std::string DODisplayUndo::GetName() const {
  // The change names are themselves entries of the string list, so 12 fetches the text for a zoom.
  return GetLocalizedString(res::UndoTexts, record_.name);
}

bool DODisplayUndo::IsStillValid() const { return history_.IsCurrent(record_); }

DODisplayHistory::DODisplayHistory(Host& host) : host_(host) { UpdateTexts(); }

void DODisplayHistory::UpdateTexts() {
  undo_.SetMenuTexts(GetLocalizedString(res::UndoTexts, kUndoTextUndo),
                     GetLocalizedString(res::UndoTexts, kUndoTextCantUndo));
  undo_.SetRedoMenuTexts(GetLocalizedString(res::UndoTexts, kUndoTextRedo),
                         GetLocalizedString(res::UndoTexts, kUndoTextCantRedo));
}

bool DODisplayHistory::IsCurrent(const DODisplayUndoRecord& record) const {
  // The epoch is compared as well as the pointer, since a new sequence may come to lie at the
  // address of a removed one. The pointer is only compared here, so a stale record does no harm.
  return record.epoch == epoch_ && record.sequence != nullptr &&
         record.sequence == host_.GetCurrentSequence();
}

void DODisplayHistory::Forget() {
  // Clearing the undo manager does not reach records held elsewhere, such as a dialog's snapshot.
  // Raising the count makes those stale too: a record made at epoch 3 is refused once the count is
  // 4.
  ++epoch_;
  undo_.Clear();
}

// Expects a fresh record, because the frame values are appended to whatever `before` holds. On
// false the record may be partly filled and should be dropped.
bool DODisplayHistory::Begin(int16_t name, int32_t changeKind, int32_t target,
                             DODisplayUndoRecord* record) {
  dk_SequenceBase* s = host_.GetCurrentSequence();
  dk_SequenceFrameInfo* frames = s != nullptr ? s->GetFrameInfoArray() : nullptr;
  if (frames == nullptr) return false;
  record->sequence = s;
  record->epoch = epoch_;
  record->name = name;
  record->changeKind = changeKind;
  // A crop is kept as the current frame's rectangle alone, and `before` stays empty. The target of
  // -1 marks every frame for the redraw.
  if (name == kUndoNameCrop) {
    dk_FrameInfo* current = CurrentFrameOf(s);
    if (current == nullptr) return false;
    record->crop = true;
    record->cropRect = current->GetCropRect();
    record->target = -1;
    return true;
  }
  if (target == -1) {
    record->target = -1;
    // Frame numbers run from 1. Each entry carries its own number, so frames without a record are
    // skipped without shifting the others.
    for (int32_t i = 1; i <= frames->RecordCount(); ++i)
      if (dk_FrameInfo* f = frames->At(i)) record->before.emplace_back(i, ValuesOf(f->display));
    return !record->before.empty();
  }
  // The current frame by its number, which stays right when another frame becomes current.
  const int32_t n = target == 0 ? frames->currentFrame : target;
  dk_FrameInfo* f = frames->At(n);
  if (f == nullptr || n < 1) return false;
  record->target = n;
  record->before.emplace_back(n, ValuesOf(f->display));
  return true;
}

bool DODisplayHistory::Snapshot(int16_t name, DODisplayUndoRecord* record) {
  // Pairs each change name with the redraw kind that a caller of Begin would otherwise pass; a
  // name not listed here gives no snapshot.
  static const struct {
    int16_t name;
    int32_t kind;
  } kKinds[] = {{kUndoNameWindow, kChangeWindow},
                {kUndoNameBrightnessContrast, kChangeBrightnessContrast},
                {kUndoNameZoom, kChangeZoom},
                {kUndoNamePan, kChangePan},
                {kUndoNameCrop, kChangeShapes}};
  for (const auto& k : kKinds)
    if (k.name == name) return Begin(name, k.kind, host_.DisplayChangeTarget(), record);
  return false;
}

// Runs after the new values are in place and compares them with the record. Nothing is posted
// while recording is off, when another sequence is shown by now, or when every value came out the
// same.
void DODisplayHistory::End(DODisplayUndoRecord&& record) {
  if (!recording_) return;
  if (record.sequence == nullptr || record.sequence != host_.GetCurrentSequence()) return;
  dk_SequenceFrameInfo* frames = record.sequence->GetFrameInfoArray();
  if (frames == nullptr) return;
  bool changed = false;
  if (record.crop) {
    dk_FrameInfo* current = CurrentFrameOf(record.sequence);
    const media::Rect now = current != nullptr ? current->GetCropRect() : media::Rect{};
    // A missing frame record counts as the all-zero rectangle, the same as having no crop.
    changed = !(now == record.cropRect);
  } else {
    for (const auto& [n, values] : record.before) {
      dk_FrameInfo* f = frames->At(n);
      if (f != nullptr && !(ValuesOf(f->display) == values)) {
        changed = true;
        // One differing frame is enough, as the record is posted whole.
        break;
      }
    }
  }
  if (changed) undo_.PostAction(std::make_unique<DODisplayUndo>(*this, std::move(record)));
}

void DODisplayHistory::UndoKeepingAfter(DODisplayUndoRecord* record) {
  if (!IsCurrent(*record)) return;
  dk_SequenceFrameInfo* frames = record->sequence->GetFrameInfoArray();
  if (frames == nullptr) return;
  // An action can be undone, redone and undone again, so values from the earlier round must go
  // before new ones are appended.
  record->after.clear();
  if (record->crop) {
    dk_FrameInfo* current = CurrentFrameOf(record->sequence);
    record->cropAfter = current != nullptr ? current->GetCropRect() : media::Rect{};
  } else {
    for (const auto& [n, values] : record->before)
      if (dk_FrameInfo* f = frames->At(n)) record->after.emplace_back(n, ValuesOf(f->display));
  }
  // Must come last: it overwrites the very values just saved for Redo.
  Undo(*record);
}

void DODisplayHistory::Redo(const DODisplayUndoRecord& record) {
  if (!IsCurrent(record)) return;
  dk_SequenceFrameInfo* frames = record.sequence->GetFrameInfoArray();
  if (frames == nullptr) return;
  if (record.crop) {
    // The host puts the record's rectangle in place: here the one the change drew.
    DODisplayUndoRecord made;
    made.sequence = record.sequence;
    made.epoch = record.epoch;
    made.name = record.name;
    made.changeKind = record.changeKind;
    made.target = record.target;
    made.crop = true;
    made.cropRect = record.cropAfter;
    host_.DisplayChangeUndone(made);
    return;
  }
  // Goes through the same selective restore as Undo, so settings outside this kind of change keep
  // what they show now.
  for (const auto& [n, values] : record.after)
    if (dk_FrameInfo* f = frames->At(n)) Restore(f->display, values, record.name);
  host_.DisplayChangeUndone(record);
}

// Also called directly with a snapshot, so it checks the record itself even though
// UndoKeepingAfter has done so.
void DODisplayHistory::Undo(const DODisplayUndoRecord& record) {
  if (!IsCurrent(record)) return;
  dk_SequenceFrameInfo* frames = record.sequence->GetFrameInfoArray();
  if (frames == nullptr) return;
  if (!record.crop)
    for (const auto& [n, values] : record.before)
      if (dk_FrameInfo* f = frames->At(n)) Restore(f->display, values, record.name);
  host_.DisplayChangeUndone(record);
}
