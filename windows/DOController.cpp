/*
 * Holds the state of one browser window (current sequence, tool, content and scope modes) and
 * passes changes on to the window, the frame grid and the thumbnail strip through ports that may
 * be null. A new sequence comes in through SelectSequence, which tells the grid it is leaving the
 * old one, loads grid and strip, makes the sequence current and then lets OnSequenceChanged adjust
 * tool, menus and playback. The files view and the patient list have separate current sequences,
 * and the view mode decides which of them the getters answer. Preferences are read at construction
 * and again in ApplyPreferenceChanges, and some settings are written back.
 */
#include "windows/DOController.h"

#include "app/dk_Preferences.h"
#include "app/zut_Commands.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_Sequence.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "imaging/zut_ImageBuffer.h"

namespace {

// A crop rectangle that is only its bounds, until the measurement tools give the controller
// their own crop shape.
class PlainCrop : public CropShape {
 public:
  explicit PlainCrop(const media::Rect& rect) : rect_(rect) {}
  // Makes a separate object, so the copy can outlive the original or be replaced without touching
  // it.
  std::unique_ptr<CropShape> CloneCrop() const override {
    return std::make_unique<PlainCrop>(rect_);
  }
  media::Rect GetCropBounds() const override { return rect_; }

 private:
  media::Rect rect_;
};

}  // namespace

// A value that IsTool rejects gets the hand's code, so the grid is not handed a code for a tool
// that does not exist.
int32_t ViewToolCodeForTool(Tool tool) { return GridToolCode(IsTool(tool) ? tool : Tool::Hand); }

DOController::DOController(DOWindowPort* window, zut_Prefs* prefs)
    : window_(window),
      prefs_(prefs),
      makeCrop_([](const media::Rect& rect) { return std::make_unique<PlainCrop>(rect); }) {
  lists_.PatientRoot()->SetPrefs(prefs_);
  // Without a preferences record the members keep the values they were declared with. With one,
  // values outside the expected set fall to one side: a display scope other than the current frame
  // means the whole sequence, and a showThumbnails of 0 or 2 hides the strip, since only 1 shows
  // it.
  if (prefs_ != nullptr && prefs_->HasRecord()) {
    const PrefsRecord& r = prefs_->Record();
    scopeMode_ = r.displayScope == kScopeCurrentFrame ? kScopeCurrentFrame : kScopeWholeSequence;
    stripSide_ = r.thumbnailStripSide;
    thumbnailsHidden_ = r.showThumbnails != 1 ? 1 : 0;
    measurementsPaneShown_ = r.showToolsPanel == 1 ? 1 : 0;
    cineRate_ = r.cineLoopLevel;
    autoPlay_ = r.autoPlayCine == 1 ? 1 : 0;
    // The raw preference is kept beside the 0 or 1 made from it, so that ApplyPreferenceChanges
    // can tell whether the preference itself has changed.
    autoPlayPreference_ = r.autoPlayCine;
  }
}

// The ports are cleared first, so nothing done during teardown can call into a window, grid or
// strip. The cached frames are released here in the body because finding their keys means walking
// the sequences, which must still exist.
DOController::~DOController() {
  window_ = nullptr;
  frameGrid_ = nullptr;
  indexStrip_ = nullptr;
  ReleaseCachedFrames();
  // The listener base detaches from every broadcaster; the trees go with their owners.
}

void DOController::SetCropFactory(
    std::function<std::unique_ptr<CropShape>(const media::Rect& rect)> make) {
  // An empty function is ignored, which keeps makeCrop_ callable at any time.
  if (make) makeCrop_ = std::move(make);
}

// Walks the files of the sequences reached from GetFirstSequence and drops their frames from the
// cache. It needs the sequence tree intact, so it must run before the lists are emptied.
void DOController::ReleaseCachedFrames() {
  if (frameCache_ == nullptr) return;
  // Keys of 0 belong to no file: entries under them are left alone.
  auto release = [this](int32_t owner) {
    if (owner != 0) frameCache_->RemoveOwnerFrames(owner);
  };
  for (dk_SequenceBase* s = GetFirstSequence(); s != nullptr; s = FindNextSequence(s)) {
    for (dk_DicomBaseElem* c = s->FirstChild(); c != nullptr; c = c->Next()) {
      auto* file = dynamic_cast<dk_ImageFile*>(c);
      if (file == nullptr) continue;
      // Frames can be filed under the file's element number or its image source's serial number,
      // so both keys are released.
      release(file->GetElementNumber());
      if (file->GetImageSource() != nullptr)
        release(static_cast<int32_t>(file->GetImageSource()->GetSerialNumber()));
    }
  }
}

// Moves the controller's listening from the old grid to the new one; null just detaches. The new
// grid gets the current sequence before the controller starts listening to it, so loading that
// sequence is not reported back through this registration.
void DOController::SetFrameGrid(DOFrameGridPort* grid) {
  if (grid == frameGrid_) return;
  if (frameGrid_ != nullptr && frameGrid_->Broadcaster() != nullptr)
    dk_M_Broadcaster::RemoveListener(frameGrid_->Broadcaster(), this);
  frameGrid_ = grid;
  if (grid == nullptr) return;
  if (dk_SequenceBase* current = GetCurrentSequence(); current != nullptr)
    grid->SetSequence(current);
  if (grid->Broadcaster() != nullptr) dk_M_Broadcaster::AddListener(grid->Broadcaster(), this);
  // A press on the new grid starts the tool already chosen.
  if (tool_ != Tool::None) SetViewToolFor(tool_);
}

void DOController::SetIndexStrip(DOIndexStripPort* strip) {
  if (strip == indexStrip_) return;
  if (indexStrip_ != nullptr && indexStrip_->Broadcaster() != nullptr)
    dk_M_Broadcaster::RemoveListener(indexStrip_->Broadcaster(), this);
  indexStrip_ = strip;
  if (strip == nullptr) return;
  if (dk_SequenceBase* current = GetCurrentSequence(); current != nullptr) {
    // The scope goes in before the item, because the item number is the sequence's position within
    // that scope and means nothing in another one.
    dk_DicomBaseElem* scope = current->GetLocaliserScope();
    strip->SetScope(scope);
    if (auto* parent = dynamic_cast<dk_SequenceParent*>(scope); parent != nullptr)
      strip->SelectItem(parent->IndexOfSequence(current));
  }
  if (strip->Broadcaster() != nullptr) dk_M_Broadcaster::AddListener(strip->Broadcaster(), this);
}

void DOController::SetScopeMode(int32_t mode) {
  if (mode == scopeMode_) return;
  scopeMode_ = mode;
  // The choice is also stored in the preferences record, from which the constructor of a later
  // controller takes its starting scope.
  if (prefs_ != nullptr && prefs_->HasRecord()) prefs_->Record().displayScope = mode;
}

void DOController::SetContentMode(int32_t mode) {
  if (mode == contentMode_) return;
  // The panes are switched while contentMode_ still holds the old mode; the notice and the redraw
  // come after the assignment, so whoever asks for the mode then gets the new one.
  if (window_ != nullptr) window_->SwitchContentPanes(mode);
  contentMode_ = mode;
  if (window_ != nullptr) {
    window_->Notice(WindowNotice::ContentModeChanged);
    window_->ShowCurrentItem();
  }
}

void DOController::ToggleMeasurementsPane() {
  measurementsPaneShown_ = measurementsPaneShown_ != 0 ? 0 : 1;
  if (prefs_ != nullptr && prefs_->HasRecord())
    prefs_->Record().showToolsPanel = measurementsPaneShown_;
  if (window_ != nullptr) window_->ShowMeasurementsPane(measurementsPaneShown_ != 0);
}

void DOController::SetViewToolFor(Tool tool) {
  if (frameGrid_ == nullptr) return;
  const int32_t code = ViewToolCodeForTool(tool);
  const int32_t old = frameGrid_->GetViewToolCode();
  // A grid whose tool code is 0 is left as it is. An unchanged code returns too, so choosing the
  // same tool again does not clear the shape selection.
  if (old == 0 || old == code) return;
  frameGrid_->SetViewToolCode(code);
  frameGrid_->ClearShapeSelection();
}

void DOController::SetTool(Tool tool) {
  if (tool != tool_) {
    const Tool old = tool_;
    tool_ = tool;
    SetViewToolFor(tool);
    // While the crop tool is chosen the frame's current shape gives up its selection to the
    // crop rectangle, and takes it back afterwards.
    dk_FrameInfo* frame = GetCurrentFrameInfo();
    // The shape is tested for null before frame is used below: shape is non-null only if frame is,
    // so the calls through frame->shapes are covered by the test on shape.
    BaseMeasurement* shape = frame != nullptr ? frame->shapes.GetCurrentShape() : nullptr;
    if (tool == Tool::Crop && old != Tool::Crop) {
      const bool wasSelected = shape != nullptr && shape->selected != 0;
      if (wasSelected) frame->shapes.DeselectShape(shape);
      // The change is also announced when no shape was selected but the frame has a crop, since
      // the crop's appearance depends on the tool.
      if (wasSelected || (frame != nullptr && frame->crop != nullptr)) Changed(kChangeShapes, 0);
      if (window_ != nullptr) window_->ShowSelectionFields(true);
    } else if (old == Tool::Crop) {
      if (shape != nullptr) frame->shapes.SelectShape(shape);
      if (frame != nullptr) Changed(kChangeShapes, 0);
      if (window_ != nullptr) window_->ShowSelectionFields(false);
    }
  }
  // Runs even when the tool is unchanged, so that a button the user has just clicked is set to
  // match tool_ again.
  if (window_ != nullptr) window_->PressToolButton(tool_);
}

// ---------------------------------------------------------------------------------------------
// The current sequence and frame

dk_SequenceBase* DOController::GetCurrentSequence() const {
  // Each view remembers its own sequence, so changing the view mode changes the answer without a
  // call to SelectSequence.
  return viewMode_ == kViewFiles ? currentFilesSequence_ : currentPatientSequence_;
}

SequenceViewState* DOController::GetCurrentViewState() const {
  dk_SequenceBase* s = GetCurrentSequence();
  return s != nullptr ? s->GetViewState() : nullptr;
}

dk_FrameInfo* DOController::GetCurrentFrameInfo() const {
  dk_SequenceBase* s = GetCurrentSequence();
  if (s == nullptr) return nullptr;
  dk_SequenceFrameInfo* frames = s->GetFrameInfoArray();
  // The frame number is the sequence's current one; the answer is null when there is no sequence
  // or no frame information, and callers test for it.
  return frames != nullptr ? frames->At(s->GetCurrentFrame()) : nullptr;
}

FrameDisplayState* DOController::GetCurrentFrameDisplayState() const {
  dk_FrameInfo* f = GetCurrentFrameInfo();
  return f != nullptr ? &f->display : nullptr;
}

bool DOController::IsCurrentFrameReoriented() const {
  const FrameDisplayState* d = GetCurrentFrameDisplayState();
  return d != nullptr && (d->flipVertical != 0 || d->flipHorizontal != 0 || d->rotation != 0);
}

bool DOController::IsCurrentFrameCentred() const {
  const FrameDisplayState* d = GetCurrentFrameDisplayState();
  // A frame never panned (0, 0) is drawn centred too.
  return d != nullptr && ((d->pan[0] == 0 && d->pan[1] == 0) ||
                          (d->pan[0] == kFixedHalf && d->pan[1] == kFixedHalf));
}

bool DOController::HasCurrentImage() const {
  dk_SequenceBase* s = GetCurrentSequence();
  if (s == nullptr) return false;
  dk_ImageFile* file = s->GetCurrentFile();
  dk_ImageSource* source = file != nullptr ? file->GetImageSource() : nullptr;
  // A source alone is not enough: it must be a real file and the sequence must have at least one
  // frame.
  return source != nullptr && source->IsRealFile() && s->GetFrameCount() > 0;
}

bool DOController::IsCurrentFileDicomGreyscale() const {
  dk_SequenceBase* s = GetCurrentSequence();
  dk_ImageFile* file = s != nullptr ? s->GetCurrentFile() : nullptr;
  dk_ImageSource* source = file != nullptr ? file->GetImageSource() : nullptr;
  return source != nullptr && source->IsDicomGreyscale();
}

bool DOController::IsCurrentSequenceDicom() const {
  dk_SequenceBase* s = GetCurrentSequence();
  dk_ImageFile* file = s != nullptr ? s->GetCurrentFile() : nullptr;
  dk_ImageSource* source = file != nullptr ? file->GetImageSource() : nullptr;
  return source != nullptr && source->GetKind() == kSourceDicom;
}

// Takes the view mode as an argument, so the sequence of the view not on screen can be set as
// well.
void DOController::SetCurrentOfView(int32_t viewMode, dk_SequenceBase* sequence) {
  if (viewMode == kViewFiles)
    currentFilesSequence_ = sequence;
  else
    currentPatientSequence_ = sequence;
}

// Must run before the current sequence is replaced, so that the grid, which is handed the
// controller, still finds the old sequence when it asks.
void DOController::LeaveCurrentSequence() {
  history_.Forget();
  if (frameGrid_ != nullptr) frameGrid_->Notice(WindowNotice::SequenceLeaving, this);
}

void DOController::ShowSequenceInStrip(dk_SequenceBase* sequence) {
  if (indexStrip_ == nullptr) return;
  if (sequence == nullptr) {
    // No sequence is current when the patient list is about to be made anew: the strip lets
    // go of the old list's scope. Kept, it would be compared by address with the new list's
    // scopes, which the allocator may place at the same address, and the strip would go on
    // showing the old list's items. The files view's scope is not rebuilt.
    dk_DicomBaseElem* scope = indexStrip_->GetScope();
    if (scope != nullptr && scope != lists_.FilesRoot()) indexStrip_->SetScope(nullptr);
    return;
  }
  dk_DicomBaseElem* scope = sequence->GetLocaliserScope();
  if (scope != indexStrip_->GetScope()) indexStrip_->SetScope(scope);
  auto* parent = dynamic_cast<dk_SequenceParent*>(scope);
  // Item numbers start at 1 and 0 means not found, in which case the strip's selection stays. A
  // sequence third in its scope while item 2 is selected gives SelectItem(3); if item 3 is already
  // selected, nothing is sent.
  const int32_t item = parent != nullptr ? parent->IndexOfSequence(sequence) : 0;
  if (item > 0 && item != indexStrip_->GetCurrentItem()) indexStrip_->SelectItem(item);
}

void DOController::SelectSequence(dk_SequenceBase* sequence) {
  // Choosing the current sequence again does nothing, so the undo history and the counts are left
  // alone. Null is accepted and leaves no sequence current.
  if (sequence == GetCurrentSequence()) return;
  // The list builder makes a sequence current after every load: the counts are taken again.
  lists_.CountsStale();
  LeaveCurrentSequence();
  if (frameGrid_ != nullptr && frameGrid_->IsReady()) {
    frameGrid_->SetSequence(sequence);
    frameGrid_->ApplyLayout();
  }
  ShowSequenceInStrip(sequence);
  SetCurrentOfView(viewMode_, sequence);
  // Has to follow SetCurrentOfView, because it reads the sequence through GetCurrentSequence and
  // would otherwise adjust the tool and menus to the old one.
  OnSequenceChanged();
  // The grid told the panel of its new sequence before the sequence was made current here.
  if (window_ != nullptr) window_->UpdateToolPanel();
}

void DOController::OnSequenceChanged() {
  // The two contrast tools stand in for each other by image type: with WindowLevel chosen, moving
  // to an image that is not DICOM greyscale gives BrightnessContrast, and moving back gives
  // WindowLevel. Without an image the hand takes over. Other tools stay.
  if (tool_ == Tool::WindowLevel || tool_ == Tool::BrightnessContrast) {
    if (!HasCurrentImage())
      SetTool(Tool::Hand);
    else
      SetTool(IsCurrentFileDicomGreyscale() ? Tool::WindowLevel : Tool::BrightnessContrast);
  }
  dk_SequenceBase* s = GetCurrentSequence();
  if (s != nullptr && window_ != nullptr) window_->FillLevelPresetsMenu(s);
  if (s != nullptr && autoPlay_ != 0 && s->GetFrameCount() > 1 &&
      dk_ModalityTable::IsPerFileModality(s->GetModality()) && window_ != nullptr)
    window_->SetPendingCommand(cmd::Play);
  if (viewMode_ == kViewPatientList && window_ != nullptr) window_->UpdateSequencePopup();
  if (contentMode_ == kContentImage && tool_ == Tool::Crop) {
    dk_FrameInfo* f = GetCurrentFrameInfo();
    if (f != nullptr && f->crop != nullptr) Changed(kChangeShapes, 0);
  }
}

// A number outside 1 to the frame count leaves the current frame as it is, yet the shape selection
// is still cleared and the window still told to show the frame.
void DOController::GoToFrame(int32_t n) {
  dk_SequenceBase* s = GetCurrentSequence();
  if (s == nullptr) return;
  if (frameGrid_ != nullptr) frameGrid_->ClearShapeSelection();
  // Answers the frame count only.
  if (n >= 1 && n <= s->GetFrameCount()) (void)s->SetCurrentFrame(n);
  if (window_ != nullptr) window_->ShowSteppedFrame();
}

// ---------------------------------------------------------------------------------------------
// The patient list

void DOController::SequencesChanged(dk_DicomBaseElem* scope) {
  history_.Forget();
  lists_.CountsStale();
  // Localiser lists hold pointers to sequences: the scope's own (series and study) and those of
  // every sequence of the study. After sequences come or go they are built again on next use.
  dk_DicomBaseElem* study = scope;
  while (study != nullptr && study->GetLevel() > kLevelStudy) study = study->Parent();
  // When the climb reaches no study, the scope takes its place, so the loop below stops at the
  // scope itself.
  if (study == nullptr || study->GetLevel() != kLevelStudy) study = scope;
  // Starting from a series, this clears the series' list and then the study's, and stops there;
  // the patient above is not touched.
  for (dk_DicomBaseElem* e = scope; e != nullptr; e = e->Parent()) {
    if (auto* parent = dynamic_cast<dk_SequenceParent*>(e); parent != nullptr) {
      parent->localiserList.reset();
      parent->localiserCount = -1;
    }
    if (e == study) break;
  }
  if (study == nullptr) return;
  for (dk_DicomBaseElem* series = study->FirstChild(); series != nullptr; series = series->Next())
    for (dk_DicomBaseElem* c = series->FirstChild(); c != nullptr; c = c->Next())
      if (auto* sequence = dynamic_cast<dk_Sequence*>(c); sequence != nullptr)
        sequence->DropLocaliserLists();
}

bool DOController::IsCurrentOrAncestor(const dk_DicomBaseElem* node) const {
  dk_SequenceBase* s = GetCurrentSequence();
  if (s == nullptr || node == nullptr) return false;
  if (node == s || node == s->GetCurrentFile()) return true;
  const dk_DicomBaseElem* p = s->Parent();
  // Three steps up from a sequence are its series, study and patient; the root above them does not
  // count as an ancestor here.
  for (int i = 0; i < 3 && p != nullptr; ++i, p = p->Parent())
    if (node == p) return true;
  return false;
}

bool DOController::IsSequenceModified(dk_SequenceBase* sequence, int32_t mask) {
  if (sequence == nullptr) return false;
  dk_SequenceFrameInfo* frames = sequence->GetFrameInfoArray();
  if (scopeMode_ == kScopeCurrentFrame) return frames != nullptr && frames->HasChanges(0, mask);
  if (scopeMode_ != kScopeWholeSequence) return false;
  // A mask of -1 asks about changes of any kind, so the settings of the whole sequence count too.
  // A narrower mask looks at the frames alone.
  if (mask == -1) {
    const SequenceViewState* v = sequence->GetViewState();
    if (v != nullptr) {
      if (v->subtractionOn != 0 || v->calibration != 0) return true;
      int32_t rows = 0, columns = 0;
      GetModalityGridLayout(sequence->GetModality(), sequence->GetFrameCount(), &rows, &columns);
      // The layout is compared with the default for this modality and frame count: with a default
      // of 1 by 1, a layout of 2 by 2 counts as modified, and setting it back to 1 by 1 does not.
      if (v->layoutRows != rows || v->layoutColumns != columns) return true;
    }
  }
  return frames != nullptr && frames->HasChanges(-1, mask);
}

void DOController::ApplyPreferenceChanges(int32_t flags) {
  // Flags of 0 skip the sequences only; autoplay, cine rate and panel are still brought up to date
  // below.
  if (flags != 0) {
    bool changed = false;
    for (dk_SequenceBase* s = GetFirstSequence(); s != nullptr; s = FindNextSequence(s))
      ApplyPreferencesToSequence(s, flags, &changed);
    dk_DicomBaseElem* first = lists_.FilesRoot()->FirstChild();
    // The files view can begin with a folder, which is not a sequence: the cast below would give
    // null and end the loop at once, so the walk starts at the item after it.
    if (first != nullptr && first->GetModality() == kModalityCodeFolder)
      first = lists_.NextFilesViewItem(first);
    for (auto* s = dynamic_cast<dk_SequenceBase*>(first); s != nullptr;
         s = lists_.NextFilesViewItem(s))
      ApplyPreferencesToSequence(s, flags, &changed);
    // One refresh after both walks covers all the sequences changed.
    if (changed && frameGrid_ != nullptr) frameGrid_->RefreshVisibleItems();
  }
  if (prefs_ != nullptr && prefs_->HasRecord() &&
      prefs_->Record().autoPlayCine != autoPlayPreference_) {
    // Autoplay follows the preference only when that preference has changed, so altering another
    // one leaves this window's autoplay setting alone.
    autoPlayPreference_ = prefs_->Record().autoPlayCine;
    autoPlay_ = autoPlayPreference_ == 1 ? 1 : 0;
  }
  if (window_ != nullptr) {
    window_->UpdateCineRate();
    window_->RefreshPanel();
  }
  // A new side is taken up only while the thumbnails are hidden; a strip on screen stays where it
  // is.
  if (thumbnailsHidden_ != 0 && prefs_ != nullptr && prefs_->HasRecord())
    stripSide_ = prefs_->Record().thumbnailStripSide;
}

void DOController::ApplyPreferencesToSequence(dk_SequenceBase* sequence, int32_t flags,
                                              bool* changed) {
  // These are bits and can be combined. With flags of 5 the pictures are flagged once for
  // staleness, and the annotation colour is then stored without flagging them again. The changed
  // flag is only ever set to true, so it adds up over successive calls.
  constexpr int32_t kAnnotationColour = 1, kMeasurementColour = 2, kPicturesStale = 4;
  const bool havePrefs = prefs_ != nullptr && prefs_->HasRecord();
  // With stale pictures every picture is drawn again anyway: no single frames to flag. What a
  // colour changes is the pictures the grid keeps of its cells, not the decoded frames.
  const bool flagFrames = (flags & kPicturesStale) == 0 && frameGrid_ != nullptr;
  if ((flags & kPicturesStale) != 0) {
    // None cached is fine.
    if (frameGrid_ != nullptr) (void)frameGrid_->FlagCachedPictures(sequence, 0);
    *changed = true;
  }
  SequenceViewState* v = sequence->GetViewState();
  if ((flags & kAnnotationColour) != 0 && v != nullptr && v->annotations != nullptr) {
    if (havePrefs) {
      const PrefsColor& c = prefs_->Record().demographicsColor;
      v->annotations->SetColor({c.red, c.green, c.blue});
    }
    // Hidden text needs no redraw, but its colour has been stored above and is right when it is
    // shown again.
    if (v->showDemographics != 0 || v->showScale != 0) {
      // None cached is fine.
      if (flagFrames) (void)frameGrid_->FlagCachedPictures(sequence, 0);
      *changed = true;
    }
  }
  if ((flags & kMeasurementColour) != 0) {
    const int32_t n = sequence->GetFrameCount();
    for (int32_t i = 1; i <= n; ++i) {
      dk_FrameInfo* f = sequence->GetFrameInfo(i);
      // Frames are numbered from 1, and those without shapes are skipped, so only pictures with
      // measurements on them are flagged.
      if (f == nullptr || f->shapes.List().Count() == 0) continue;
      if (havePrefs) {
        const PrefsColor& c = prefs_->Record().measurementColor;
        f->shapes.SetColor(media::RGBColor{c.red, c.green, c.blue});
      }
      if (v != nullptr && v->showMeasurements != 0 && f->imageSource != nullptr) {
        // None cached is fine.
        if (flagFrames) (void)frameGrid_->FlagCachedPictures(sequence, i);
        *changed = true;
      }
    }
  }
}

void DOController::ApplyMarkCommand() {
  dk_SequenceBase* s = GetCurrentSequence();
  // Toggles the mark: a marked sequence is unmarked and the reverse. A sequence without frames
  // cannot be marked this way.
  if (s != nullptr && s->HasFrames()) s->SetMark(!s->IsMarked());
}

dk_SequenceBase* FindPreviousSequence(dk_SequenceBase* sequence) {
  if (sequence == nullptr) return nullptr;
  // The cast gives null both when there is no earlier element at this level and when that element
  // is not a sequence.
  return dynamic_cast<dk_SequenceBase*>(sequence->GetPreviousAtLevel());
}
