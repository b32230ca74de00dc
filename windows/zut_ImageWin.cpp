/*
 * Turns the keys, menu commands and idle work of an image window into messages to its controller,
 * calls to its frame grid and requests to an app port. A key becomes an accelerator command or
 * goes to HandleKeyPress; commands meet in ObeyCommand, which looks up a handler in a table and
 * leaves the rest to the base window. Menu states are judged from a snapshot of the window,
 * sequence and frame. The playing_ flag and the play count shared between windows must stay in
 * step, so a path that ends a play has to settle both once.
 */
#include "windows/zut_ImageWin.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_Commands.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "imaging/zut_AppFrameCache.h"
#include "kit/CP_Clipboard.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_TextField.h"
#include "kit/CP_TextFieldSupport.h"
#include "kit/CP_Types.h"
#include "measure/RectMeasurement.h"
#include "resources/zut_Resources.h"
#include "windows/DOControllerPayloads.h"
#include "windows/DOControllerServices.h"
#include "windows/DOControllerUndo.h"
#include "windows/DOZoomLimits.h"
#include "windows/zut_DerivedDialogs.h"
#include "windows/zut_ImageWinAppServices.h"
#include "windows/zut_ImageWinClose.h"
#include "windows/zut_ImageWinKeys.h"
#include "windows/zut_SeriesCine.h"
#include "windows/zut_ToolPanel.h"

namespace {

// What the Edit menu calls a change of a text field (string list 1201): "Typing", "Paste" ...
std::string FieldChangeName(CP_TextField_SingleLine::EditKind kind) {
  // Typing is the starting value, so its case below has nothing to set.
  int16_t entry = kUndoTextTyping;
  switch (kind) {
    case CP_TextField_SingleLine::EditKind::Typing:
      break;
    case CP_TextField_SingleLine::EditKind::Cut:
      entry = kUndoTextCut;
      break;
    case CP_TextField_SingleLine::EditKind::Paste:
      entry = kUndoTextPaste;
      break;
    case CP_TextField_SingleLine::EditKind::Clear:
      entry = kUndoTextClear;
      break;
  }
  // Trailing spaces are cut because the caller puts its own space between the verb and this name.
  // If nothing is left, the menu item shows the verb alone.
  std::string name = GetLocalizedString(res::UndoTexts, entry);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// The Undo or Redo item while a field has the keyboard: what it would take back or make again.
void FieldUndoStatus(const CP_TextField_SingleLine& field, bool redo, CommandT command,
                     CP_CommandStatus& status) {
  if (redo ? field.CanRedo() : field.CanUndo()) {
    const std::string word =
        GetLocalizedString(res::UndoTexts, redo ? kUndoTextRedo : kUndoTextUndo);
    const std::string name = FieldChangeName(redo ? field.RedoKind() : field.UndoKind());
    status.EnableCommand(command);
    status.SetCommandText(command, name.empty() ? word : word + " " + name);
  } else {
    status.DisableCommand(command);
    status.SetCommandText(
        command, GetLocalizedString(res::UndoTexts, redo ? kUndoTextCantRedo : kUndoTextCantUndo));
  }
}

// Cancelling is the user's own choice and not a failure, so it ends a command without an alert.
bool ShowsAlert(media::OSErr err) { return err != media::noErr && err != media::userCanceledErr; }

// Covers the root pane and passes key events on to the window. It is the step at which the typed
// character is still known, which the accelerator lookup needs and HandleKeyPress does not
// receive.
class zut_ImageWinContent : public CP_Pane {
 public:
  zut_ImageWinContent(const CP_Frame& frame, zut_ImageWin& window)
      : CP_Pane(frame), window_(window) {
    SetBindings(CP_Bindings{true, true, true, true});
  }
  bool HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) override {
    return window_.HandleContentKey(key, ch, modifiers);
  }
  bool HandleKeyRelease(int32_t key, int32_t modifiers) override {
    return window_.HandleKeyRelease(key, modifiers);
  }

 private:
  zut_ImageWin& window_;
};

// The accelerator table's virtual key of a kit key; 0 for none.
int32_t VirtualKeyOf(int32_t key, char32_t ch, int32_t modifiers) {
  // Keypad plus, minus and digits return here, so keypad 7 gives Numpad0 + 7 and not the code of
  // the main row's 7. Other keypad keys go on to the common tests below.
  if (modifiers & kit_mod::Keypad) {
    // The keypad's keys have accelerators of their own; some platforms give them no text.
    const char32_t c = ch != 0 ? ch : static_cast<char32_t>(key);
    if (c == '+') return vkey::Add;
    if (c == '-') return vkey::Subtract;
    if (c >= '0' && c <= '9') return vkey::Numpad0 + static_cast<int32_t>(c - '0');
  }
  switch (key) {
    case kit_key::PageUp:
      return vkey::PageUp;
    case kit_key::PageDown:
      return vkey::PageDown;
    case kit_key::Left:
      return vkey::Left;
    case kit_key::Right:
      return vkey::Right;
    case kit_key::Space:
      return vkey::Space;
    default:
      break;
  }
  // A letter gives its upper-case code in whatever form it arrives: 'c', 'C' and the control
  // character 3 (3 - 1 + 'A') all answer 'C'.
  if (ch >= 'a' && ch <= 'z') return static_cast<int32_t>(ch - 'a' + 'A');
  if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return static_cast<int32_t>(ch);
  if (ch == '[') return vkey::OpenBracket;
  if (ch == ']') return vkey::CloseBracket;
  // Ctrl turns letters into control characters on some platforms.
  if (ch >= 1 && ch <= 26) return static_cast<int32_t>(ch - 1 + 'A');
  return 0;
}
}  // namespace

zut_ImageWin::zut_ImageWin(CP_M_Commander* superCommander, const std::string& title, int32_t width,
                           int32_t height, zut_Prefs* prefs)
    : CP_DocumentWindow(superCommander, title, width, height), prefs_(prefs) {
  controller_ = std::make_unique<DOController>(this, prefs);
  controller_->SetLineShapes(&measures_);
  // grid_ is looked up when the function is called, not when it is stored, so it follows the grid
  // the window holds at that time.
  measures_.currentFrameDocument = [this] { return grid_->CurrentFrameDocument(); };
  // A crop drawn over the frame fades what lies outside it.
  controller_->SetCropFactory(&measure::MakeCropMeasurement);
  controller_->SetFrameCache(GetAppFrameCache());
  services_ = std::make_unique<zut_ImageWinAppServices>(*controller_, superCommander, this);
  // The window's own services act as the app port until SetAppPort names another one.
  app_ = services_.get();
  if (CP_Pane* root = GetRootPane()) {
    const CP_Frame f = root->GetFrame();
    content_ = root->MakeSubPane<zut_ImageWinContent>(CP_Frame{0, 0, f.width, f.height}, *this);
  }
  // From here on the controller hears what the window broadcasts; the destructor undoes this link.
  dk_M_Broadcaster::AddListener(this, controller_.get());
  // The idler starts at rest, since there is no work until SetPendingCommand wakes it.
  idler_.Rest();
  (void)idler_.Register();  // makes the manager when there is none
  constructed_ = true;
}

// The window does not own a port given here, so that port must outlive its use. Null goes back to
// the window's own services, which leaves app_ valid.
void zut_ImageWin::SetAppPort(ImageWinAppPort* app) { app_ = app ? app : services_.get(); }

bool zut_ImageWin::UsesFixedFrameRate() const { return Prefs() && Prefs()->useFixedFrameRate != 0; }

void zut_ImageWin::Beep() { CP_Beep(); }

void zut_ImageWin::UpdateCineRate() {
  if (panel_ && hasToolPanel_) panel_->UpdateCineRate(*this);
}

void zut_ImageWin::UpdateSequencePopup() {
  if (panel_ && hasToolPanel_) panel_->UpdateSequencePopup(*this);
}

void zut_ImageWin::ShowCurrentItem() {
  if (controller_->GetContentMode() != kContentImage) return;
  // A false answer from the grid is reported through the window's own grid notice instead of being
  // returned, as callers of this method get no result.
  if (!grid_->ShowCurrentItem(false)) OnGridNotice(GridNotice::EditOrCopy);
}

void zut_ImageWin::ShowSteppedFrame() {
  if (controller_->GetContentMode() != kContentImage) return;
  if (!grid_->ShowSteppedFrame()) OnGridNotice(GridNotice::EditOrCopy);
}

PrefsRecord* zut_ImageWin::Prefs() const {
  // Null when there are no preferences or they hold no record, so callers test the result before
  // they read or write through it.
  return prefs_ && prefs_->HasRecord() ? &prefs_->Record() : nullptr;
}

zut_ImageWin::~zut_ImageWin() {
  // Idle work tied to this window has to go before its members do, or a later idle round would
  // call into a destroyed window.
  if (gIdleManager) gIdleManager->RemoveWindowIdlers(this);
  // The window in front gone, the one behind it comes to the front: its work goes on, whether
  // or not the window system tells it so.
  if (!suspendedInBackground_) {
    // The first other image window in the desktop's list is woken and the search stops there;
    // windows of other kinds are passed over. If this window was itself suspended in the
    // background, nothing needs waking.
    for (CP_Window* w : CP_Desktop::Get().GetWindows()) {
      auto* other = dynamic_cast<zut_ImageWin*>(w);
      if (other != nullptr && other != this) {
        other->SetInBackground(false);
        break;
      }
    }
  }
  // AttemptClose clears playing_ when it has already given the count back, so a window closed
  // while playing is not counted down twice.
  if (playing_) CinePlayCount::Decrease();
  // This runs while the controller still exists: members are destroyed only after the destructor's
  // body has ended.
  dk_M_Broadcaster::RemoveListener(this, controller_.get());
}

void zut_ImageWin::Broadcast(int32_t family, int32_t code, dk_Payload payload) {
  // The message lives on the stack, so a listener may not keep a pointer to it beyond this call.
  dk_Message m(code, family, this, payload);
  BroadcastMessage(&m);
}

// ---------------------------------------------------------------------------------------------
// Window tests

bool zut_ImageWin::IsGridViewActive() { return grid_->IsViewActive(); }

bool zut_ImageWin::IsImageViewIdle() {
  return controller_->GetContentMode() == kContentImage && !playing_;
}

// The strictest of the image tests: image view showing, no cine running, a current image and an
// active grid. Commands that change zoom, selection or colours by hand ask for it.
bool zut_ImageWin::CanAdjustImage() {
  return IsImageViewIdle() && controller_->HasCurrentImage() && IsGridViewActive();
}

bool zut_ImageWin::CanPlayCine() {
  return controller_->GetContentMode() == kContentImage && grid_->CanRunCine();
}

bool zut_ImageWin::CanPlayCineNow() { return CanPlayCine() && grid_->IsReadyToPlay(); }

bool zut_ImageWin::CanStartCine() {
  if (controller_->GetContentMode() != kContentImage) return false;
  dk_SequenceBase* s = controller_->GetCurrentSequence();
  // A sequence with a frame range must be ready to play in full before it may start; for others it
  // is enough that the grid can run a cine.
  if (s && s->HasFrameRange()) return CanPlayCineNow();
  return CanPlayCine();
}

// Unlike CanAdjustImage, this does not ask for a stopped cine; it needs a frame that has been
// rendered.
bool zut_ImageWin::CanAdjustBrightnessContrast() {
  return HasImageView() && controller_->GetContentMode() == kContentImage &&
         grid_->HasRenderedFrame();
}

bool zut_ImageWin::UsesWindowLevel() { return CanAdjustImage() && grid_->IsVoiWindowingActive(); }

// ---------------------------------------------------------------------------------------------
// Keys and commands

bool zut_ImageWin::HandleKeyPress(int32_t key, int32_t modifiers) {
  // The key mapper sees nothing but this record, so whatever its decision depends on is filled in
  // first. Without a current frame, selectedShapes keeps its default.
  ImageWinKeyState state;
  state.playing = playing_;
  state.displayMode = controller_->GetContentMode();
  // Space is the grid's temporary hand for exactly the view tools that take it, so the key
  // is judged by the same numbering the grid uses.
  state.tool = ViewToolCodeForTool(controller_->GetTool());
  state.canPlayCineNow = CanPlayCineNow();
  if (dk_FrameInfo* f = controller_->GetCurrentFrameInfo())
    state.selectedShapes = f->shapes.selectedCount;
  // The measuring tools keep a held Space for the temporary hand. Cine still answers Space as
  // the Cine menu says: a press stops a playing cine, a tap (let go with nothing pressed in
  // between, not held) starts one.
  if (key == kit_key::Space && SpaceMakesHand(ToolOfGridCode(state.tool)) &&
      state.displayMode == kContentImage) {
    if (playing_) {
      // Disarmed, so that letting go of the same Space that stopped the cine does not start it
      // again.
      spaceTapArmed_ = false;
      (void)ObeyCommand(cmd::Stop);  // it shows its own failures
      return true;
    }
    // Key repeats arrive here too. Only the first press notes the input count, so the release is
    // compared with the moment the key went down.
    if (!spaceTapArmed_) {
      spaceTapArmed_ = true;
      spaceTapInputs_ = CP_KeyState::InputCount();
    }
    // Taken here: passed on, the key would be counted again by every window it reached.
    return true;
  }
  const ImageWinKeyAction action = MapImageWindowKey(key, modifiers, state);
  // It shows its own failures.
  if (action.kind == ImageWinKeyAction::kCommand) (void)ObeyCommand(action.command);
  // The answer comes from the mapper and tells whether the key was taken, not whether the command
  // or message had any effect.
  if (action.kind == ImageWinKeyAction::kBroadcast) Broadcast(action.family, action.code);
  return action.handled;
}

bool zut_ImageWin::HandleKeyRelease(int32_t key, int32_t /*modifiers*/) {
  // Only a release that follows an armed press counts. For example, a count of 10 at the press and
  // still 10 now is a tap and plays; 12 means other input came between and the release is left to
  // others.
  if (key != kit_key::Space || !spaceTapArmed_) return false;
  spaceTapArmed_ = false;
  // Held long enough to repeat, or a press meanwhile (a drag with the temporary hand): no tap.
  if (CP_KeyState::InputCount() != spaceTapInputs_ || playing_ || !CanPlayCineNow()) return false;
  (void)ObeyCommand(cmd::Play);  // it shows its own failures
  return true;
}

int32_t zut_ImageWin::GetCurrentZoom() {
  FrameDisplayState* d = controller_->GetCurrentFrameDisplayState();
  // 0 stands for no current frame. A new zoom worked out from it goes nowhere, because
  // BroadcastZoomChanged stops on the same missing display state.
  return d ? d->zoom : 0;
}

void zut_ImageWin::BroadcastZoomChanged(int32_t zoom) {
  FrameDisplayState* d = controller_->GetCurrentFrameDisplayState();
  if (!d) return;
  dk_Message m(kMsgCodeZoom, kMsgFamilyDisplayChanged, this, 0);
  // The current pan travels with the new zoom, so listeners get a complete position and the view
  // keeps its place. The record is handed over as a unique_ptr, and this method no longer owns it
  // after the call.
  BroadcastRecord(*this, m,
                  std::make_unique<DOZoomRecord>(DOZoomRecord{zoom, d->pan[0], d->pan[1]}));
}

void zut_ImageWin::Print() {
  if (controller_->GetContentMode() != kContentImage) return;
  dk_SequenceBase* s = controller_->GetCurrentSequence();
  // The buffer starts zeroed and at most 259 characters are read, so the title ends inside the
  // buffer even if it fills up. Without a sequence the title is empty.
  char buffer[260] = {};
  if (s) s->GetFileSafeTitle(buffer);
  const std::string title(buffer, strnlen(buffer, 259));
  const media::OSErr err = app_->Print(title);
  if (ShowsAlert(err)) ShowPrintingAlert(err);
}

void zut_ImageWin::Revert() {
  // The revert message goes out before the step to the first frame, which follows only when the
  // scope is wider than the current frame.
  Broadcast(kMsgFamilyDisplayChanged, kMsgCodeRevert);
  if (controller_->GetScopeMode() > kScopeCurrentFrame)
    Broadcast(kMsgFamilyNavigation, kMsgCodeFirstFrame);
}

void zut_ImageWin::ChangeScope(int32_t scope) {
  // Scope and preference are written only when they differ, but the buttons are refreshed in
  // either case, so a click on the scope already chosen still leaves them right. The preference
  // changes in memory only; nothing is saved here.
  if (controller_->GetScopeMode() != scope) controller_->SetScopeMode(scope);
  if (Prefs() && Prefs()->displayScope != scope) Prefs()->displayScope = scope;
  if (panel_) panel_->UpdateScopeButtons(*this);
}

void zut_ImageWin::ClearSeriesState() {
  seriesDirection_ = kSeriesNone;
  seriesFirstFrame_ = 0;
}

int32_t zut_ImageWin::ObeyCommand(CommandT command) {
  using Handler = int32_t (zut_ImageWin::*)(CommandT);
  struct Entry {
    cmd::Key key;
    Handler handler;
  };
  // The rows come from the included command list, so a new command needs a row there and a handler
  // here. This expansion does not use the status column. The assertion below stops the build if a
  // row could not be reached, and a command without a row goes to the base window.
  static constexpr Entry kHandlers[] = {
#define IMAGE_WIN_COMMAND(key, status, handler) {cmd::key, &zut_ImageWin::handler},
#include "windows/zut_ImageWinCommands.def"
  };
  static_assert(cmd::EveryEntryReachable(kHandlers));
  const Entry* entry = cmd::FindEntry(kHandlers, command);
  return entry ? (this->*entry->handler)(command) : PassOn(command);
}

// The handlers of windows/zut_ImageWinCommands.def. They answer 0 once they took the command
// (they show their own failures).

int32_t zut_ImageWin::PassOn(CommandT command) { return CP_DocumentWindow::ObeyCommand(command); }

int32_t zut_ImageWin::PassToController(CommandT command) {
  // The command number itself serves as the message code, so the controller can tell these
  // commands apart without a table here.
  Broadcast(kMsgFamilyWindowCommand, command);
  return 0;
}

int32_t zut_ImageWin::ObeyClose(CommandT) {
  (void)AttemptClose();  // a refused close keeps the window
  return 0;
}

int32_t zut_ImageWin::ObeyPrint(CommandT) {
  Print();
  return 0;
}

int32_t zut_ImageWin::ObeyDelete(CommandT) {
  if (HasImageView()) DeleteSelectedMeasurement();
  return 0;
}

int32_t zut_ImageWin::ObeyUndo(CommandT command) {
  // A field being edited comes first, so Undo takes back typing and leaves the image's own history
  // alone.
  if (CP_TextField_SingleLine* field = FieldWithKeyboard()) {
    if (command == cmd::Redo) {
      field->Redo();
    } else {
      field->Undo();
    }
    return 0;
  }
  return controller_->GetUndoManager().ObeyCommand(command, cmd::Undo, cmd::Redo);
}

CP_TextField_SingleLine* zut_ImageWin::FieldWithKeyboard() const {
  CP_TextField_SingleLine* field = CP_GetFocusedSingleLineField();
  // Keyboard focus is not tied to this window, so a field that belongs to another one is refused.
  return field != nullptr && field->GetWindow() == this ? field : nullptr;
}

int32_t zut_ImageWin::ObeyClearMeasurements(CommandT command) {
  // The argument is true for the whole sequence: when the command names it, or when the scope
  // reaches beyond the current frame.
  if (HasImageView())
    ClearMeasurements(command == cmd::ClearSequenceMeasurements ||
                      controller_->GetScopeMode() != kScopeCurrentFrame);
  return 0;
}

int32_t zut_ImageWin::ObeySelectAll(CommandT) {
  if (CanAdjustImage()) {
    // The payload is the address of this rectangle; being static, it stays valid even for a
    // listener that reads it after the handler has returned.
    static constexpr media::Rect kWholeImage{};
    Broadcast(kMsgFamilyDisplayChanged, kMsgCodeSelectAll, &kWholeImage);
  }
  return 0;
}

int32_t zut_ImageWin::ObeyRevert(CommandT) {
  Revert();
  return 0;
}

int32_t zut_ImageWin::ObeyInvert(CommandT) {
  Broadcast(kMsgFamilyOrientation, kMsgCodeInvert);
  return 0;
}

int32_t zut_ImageWin::ObeyImageInvert(CommandT) {
  // Unlike ObeyInvert, this names the frame to invert: the grid's context frame, which need not be
  // the current one.
  Broadcast(kMsgFamilyOrientation, kMsgCodeInvert, grid_->GetContextFrame());
  return 0;
}

int32_t zut_ImageWin::ObeyRowMark(CommandT command) {
  ToggleRowMark(command);
  return 0;
}

int32_t zut_ImageWin::ObeyAddToSummary(CommandT) {
  if (controller_->GetContentMode() == kContentDicomData)
    controller_->AddSummaryFieldFromSelection();
  return 0;
}

int32_t zut_ImageWin::ObeyImageCopy(CommandT) {
  CopyCurrentItem();
  return 0;
}

int32_t zut_ImageWin::ObeyPropagateMeasurement(CommandT) {
  if (HasImageView()) {
    dk_FrameInfo* f = controller_->GetCurrentFrameInfo();
    // Without a frame or a current shape no message is sent, so listeners do not get a null shape
    // from here.
    if (BaseMeasurement* shape = f ? f->shapes.GetCurrentShape() : nullptr)
      Broadcast(kMsgFamilyWindowCommand, kMsgCodePropagateShape, shape);
  }
  return 0;
}

int32_t zut_ImageWin::ObeyContextShape(CommandT command) {
  ObeyContextShapeCommand(command);
  return 0;
}

int32_t zut_ImageWin::ObeyOrientation(CommandT command) {
  // The order must match cmd::Orientations, since the command's index there picks the code.
  // Swapping two entries in one place alone would turn a flip into a rotation.
  static constexpr int32_t kCodes[] = {kMsgCodeFlipHorizontal, kMsgCodeFlipVertical,
                                       kMsgCodeRotateRight, kMsgCodeRotateLeft,
                                       kMsgCodeResetOrientation};
  if (HasImageView()) Broadcast(kMsgFamilyOrientation, kCodes[cmd::Orientations.IndexOf(command)]);
  return 0;
}

int32_t zut_ImageWin::ObeyGoToFrame(CommandT) {
  app_->RunGoToFrame();
  return 0;
}

int32_t zut_ImageWin::ObeyMark(CommandT) {
  controller_->ApplyMarkCommand();
  // Only the current sequence's mark can have changed, so it alone is named; ObeyMarkAll passes
  // null because its change may touch every sequence.
  app_->RefreshMarks(controller_->GetCurrentSequence());
  return 0;
}

int32_t zut_ImageWin::ObeyMarkAll(CommandT command) {
  if (dk_PatientListRoot* root = controller_->GetPatientRoot()) {
    if (command == cmd::ToggleMarked || command == cmd::PatientListToggleMarked) {
      root->InvertSequenceMarks();
    } else {
      // The commands left over here are the mark and unmark pairs, and the argument is true only
      // for the two that mark. Each exists twice, once for the patient list.
      root->MarkAllSequences(command == cmd::MarkAll || command == cmd::PatientListMarkAll);
    }
    app_->RefreshMarks(nullptr);
  }
  return 0;
}

int32_t zut_ImageWin::ObeyImageAnonymize(CommandT) {
  Broadcast(kMsgFamilyContextCommand, kMsgCodeContextAnonymizeFirst);
  return 0;
}

int32_t zut_ImageWin::ObeyImageExportDicomData(CommandT) {
  Broadcast(kMsgFamilyContextCommand, kMsgCodeContextExportDicomFirst);
  return 0;
}

int32_t zut_ImageWin::ObeyImageExport(CommandT) {
  if (controller_->GetContentMode() == kContentImage && controller_->HasCurrentImage())
    Broadcast(kMsgFamilyContextCommand, kMsgCodeContextExportFirst);
  return 0;
}

int32_t zut_ImageWin::ObeyMaskSubtraction(CommandT) {
  (void)RunMaskSubtractionDialog(*this);  // answers only the button pressed
  return 0;
}

int32_t zut_ImageWin::ObeySplitSeries(CommandT) {
  (void)RunSplitSeriesDialog(*this);  // answers only the button pressed
  return 0;
}

int32_t zut_ImageWin::ObeyRejoinSeries(CommandT) {
  Broadcast(kMsgFamilyWindowCommand, kMsgCodeSplitSeriesSettings);  // no settings: rejoin
  return 0;
}

int32_t zut_ImageWin::ObeyShowUSRegions(CommandT) {
  if (PrefsRecord* p = Prefs()) {
    // Any non-zero value counts as shown and becomes 0; otherwise it becomes 1, the value the
    // menu's check mark tests for.
    p->showUSRegions = p->showUSRegions ? 0 : 1;
    (void)prefs_->Save();  // still in memory if not saved
    grid_->NotifyFramesChanged({.frame = FramesChange::kAllFrames});
  }
  return 0;
}

int32_t zut_ImageWin::ObeyScope(CommandT command) {
  ChangeScope(command == cmd::FrameScope ? kScopeCurrentFrame : kScopeWholeSequence);
  return 0;
}

int32_t zut_ImageWin::ObeyEnlarge(CommandT) {
  if (HasImageView()) BroadcastZoomChanged(EnlargedZoom(GetCurrentZoom()));
  return 0;
}

int32_t zut_ImageWin::ObeyReduce(CommandT) {
  if (HasImageView()) BroadcastZoomChanged(ReducedZoom(GetCurrentZoom()));
  return 0;
}

int32_t zut_ImageWin::ObeyNormalSize(CommandT) {
  if (CanAdjustImage()) BroadcastZoomChanged(kFixedOne);
  return 0;
}

int32_t zut_ImageWin::ObeyFitInWindow(CommandT) {
  if (CanAdjustImage() && HasImageView())
    Broadcast(kMsgFamilyDisplayChanged, kMsgCodeFitToWindow, 1);
  return 0;
}

int32_t zut_ImageWin::ObeyZoomLevel(CommandT command) {
  const int32_t level = cmd::ZoomLevels.IndexOf(command);
  if (CanAdjustImage()) BroadcastZoomChanged(ZoomLevels()[static_cast<size_t>(level)]);
  return 0;
}

int32_t zut_ImageWin::ObeyStop(CommandT) {
  if (playing_) {
    StopCine(true);
    // The remembered series direction is dropped with the stop, so the next Play runs forward
    // again.
    ClearSeriesState();
  }
  return 0;
}

int32_t zut_ImageWin::ObeyPlay(CommandT) {
  if (!CanStartCine()) return 0;
  bool forward = true;
  if (playing_) {
    // A series play running backward goes on backward.
    forward = seriesDirection_ != kSeriesBackward;
    // The direction was read before this point because ClearSeriesState resets it. Play during a
    // running cine therefore stops it and starts it anew in the same series direction.
    StopCine(true);
    ClearSeriesState();
  } else if (seriesDirection_ == kSeriesBackward) {
    forward = false;
  }
  const media::OSErr err = StartCine(forward);
  if (ShowsAlert(err)) ShowAlert(err);
  return 0;
}

int32_t zut_ImageWin::ObeyPlayReverse(CommandT) {
  if (!CanStartCine()) return 0;
  const media::OSErr err = StartCine(false);
  if (ShowsAlert(err)) ShowAlert(err);
  return 0;
}

int32_t zut_ImageWin::ObeyLoopMode(CommandT command) {
  if (CanPlayCine() && hasCineControls_ && Prefs()) {
    // The stored loop mode counts from 1 and the index from 0: the first mode of the list is saved
    // as 1.
    Prefs()->cineLoopMode = cmd::LoopModes.IndexOf(command) + 1;
    (void)prefs_->Save();  // still in memory if not saved
  }
  return 0;
}

int32_t zut_ImageWin::ObeyPlayScope(CommandT command) {
  // Kept as the plain index from 0 and in this window only, whereas the loop mode goes to the
  // preferences.
  playScope_ = cmd::PlayScopes.IndexOf(command);
  if (panel_) panel_->UpdateCinePanel(*this);
  return 0;
}

// The test for a controller lets this answer false when there is none, where a direct call would
// go through a null pointer.
bool zut_ImageWin::IsAutoPlay() const { return controller_ && controller_->IsAutoPlay(); }

int32_t zut_ImageWin::ObeyAutoPlay(CommandT) {
  controller_->SetAutoPlay(!controller_->IsAutoPlay());
  if (panel_) panel_->UpdateCinePanel(*this);
  return 0;
}

int32_t zut_ImageWin::ObeyAdjustColors(CommandT) {
  if (!CanAdjustImage()) return 0;
  // Window and level are preferred where the image has them, and brightness and contrast are the
  // fallback. An image that takes neither gets an alert instead of an empty dialog.
  const bool windowLevel = CanAdjustWindowLevel();
  if (!windowLevel && !CanAdjustBrightnessContrast()) {
    ShowAlert(kAlertUnexpected);
    return 0;
  }
  // Deferred drawing is off while the dialog runs, so that the redraw callback shows each change
  // at once. The earlier setting is kept and put back afterwards, whichever it was.
  const bool deferred = grid_->SetDeferredDrawing(false);
  app_->RunAdjustColors(windowLevel, [this] { grid_->RedrawVisibleItems(); });
  (void)grid_->SetDeferredDrawing(deferred);  // the old setting is not needed
  return 0;
}

int32_t zut_ImageWin::ObeyDefaultColors(CommandT) {
  Broadcast(kMsgFamilyDisplayChanged, kMsgCodeDefaultColors);
  return 0;
}

int32_t zut_ImageWin::ObeyMakePreset(CommandT) {
  if (HasImageView()) app_->RunMakePreset();
  return 0;
}

int32_t zut_ImageWin::ObeyImageView(CommandT) {
  controller_->SetContentMode(kContentImage);
  return 0;
}

int32_t zut_ImageWin::ObeyDicomDataView(CommandT) {
  controller_->SetContentMode(kContentDicomData);
  return 0;
}

// Commands that only tell the window's listeners: steps through the frames and the texts
// shown over them.
int32_t zut_ImageWin::ObeyNotice(CommandT command) {
  // Steps go out as navigation messages and the overlay texts as window commands, so each table
  // has its own family. A command in neither table sends nothing.
  static constexpr dk_CodeFor kSteps[] = {{cmd::PreviousFrame, kMsgCodePreviousFrame},
                                          {cmd::NextFrame, kMsgCodeNextFrame},
                                          {cmd::FirstFrame, kMsgCodeFirstFrame},
                                          {cmd::LastFrame, kMsgCodeLastFrame}};
  static constexpr dk_CodeFor kToggles[] = {{cmd::ShowDemographics, kMsgCodeShowDemographics},
                                            {cmd::ShowScale, kMsgCodeShowScale},
                                            {cmd::ShowDicomOverlays, kMsgCodeShowDicomOverlays},
                                            {cmd::ShowMeasurements, kMsgCodeShowMeasurements}};
  if (const auto code = dk_CodeOf(kSteps, command)) Broadcast(kMsgFamilyNavigation, *code);
  if (const auto code = dk_CodeOf(kToggles, command)) Broadcast(kMsgFamilyWindowCommand, *code);
  return 0;
}

int32_t zut_ImageWin::ObeyLayout(CommandT command) {
  // The layout popup's items count from 1; the other layout is its ninth.
  if (controller_->GetContentMode() == kContentImage)
    ChooseLayout(command == cmd::LayoutOther ? 9 : cmd::Layouts.IndexOf(command) + 1);
  return 0;
}

int32_t zut_ImageWin::ObeyResetFramePosition(CommandT) {
  if (controller_->GetContentMode() == kContentImage) {
    // Half of kFixedOne on both axes is the centred position. Only the pan is sent, so the zoom
    // stays as it is.
    dk_Message m(kMsgCodePan, kMsgFamilyDisplayChanged, this, 0);
    BroadcastRecord(*this, m,
                    std::make_unique<DOPanRecord>(DOPanRecord{kFixedOne / 2, kFixedOne / 2}));
  }
  return 0;
}

int32_t zut_ImageWin::ObeyToggleMeasurementsPane(CommandT) {
  controller_->ToggleMeasurementsPane();
  return 0;
}

// Collects in one record all that the status rules may ask, so that they need not reach into the
// window. Parts that depend on a sequence, view state or frame are filled only if it exists; the
// has... flags tell the rules whether those fields mean anything. It runs again for each status
// query that gets this far, so additions should be cheap and change nothing.
ImageWinStatusInputs zut_ImageWin::GatherStatusInputs() {
  ImageWinStatusInputs in;
  DOController& c = *controller_;
  dk_SequenceBase* s = c.GetCurrentSequence();
  in.playing = playing_;
  in.exportAvailable = ExportCommandAvailable();
  in.anonymizeAvailable = AnonymizeCommandAvailable();
  in.displayMode = c.GetContentMode();
  in.viewMode = c.GetViewMode();
  in.changeScope = c.GetScopeMode();
  in.playScope = playScope_;
  in.autoPlay = IsAutoPlay();
  in.measurementsPane = c.IsMeasurementsPaneShown();
  in.dicom = c.IsCurrentSequenceDicom();
  in.dicomGreyscale = c.IsCurrentFileDicomGreyscale();
  in.hasImageView = HasImageView();
  in.isImageViewIdle = IsImageViewIdle();
  in.canAdjustImage = CanAdjustImage();
  in.canPlayCineNow = CanPlayCineNow();
  in.canAdjustBrightnessContrast = CanAdjustBrightnessContrast();
  in.canAdjustWindowLevel = CanAdjustWindowLevel();
  in.isGridViewActive = IsGridViewActive();
  in.layout = grid_->GetLayout();
  in.imageViewPaneVisible = c.GetContentMode() == kContentImage;
  in.dataViewPaneVisible = c.GetContentMode() == kContentDicomData;
  in.fullScreen = CP_Desktop::Get().GetMainFrame() != nullptr &&
                  CP_Desktop::Get().GetMainFrame()->IsFullScreen();
  if (Prefs()) {
    in.loopMode = Prefs()->cineLoopMode;
    in.usRegionsShown = Prefs()->showUSRegions == 1;
  }
  if (dk_PatientListRoot* root = c.GetPatientRoot()) {
    in.markedSequences = root->CountMarkedSequences();
    in.sequenceCount = root->CountLevel4();
  }
  if (s) {
    in.hasSequence = true;
    in.frameCount = s->GetFrameCount();
    in.currentFrame = s->GetCurrentFrame();
    in.sequenceModified = c.IsCurrentSequenceModified(-1);
    in.sequenceMarked = s->IsMarked();
    in.isUltrasound = s->IsUltrasound();
    in.ultrasoundRegions = s->GetUltrasoundRegionCount();
    in.hasPixelSpacing = s->HasPixelSpacing();
    in.hasOverlayData = s->HasOverlayData();
    in.hasFrameShapes = s->HasFrameShapes();
    in.derivedKind = s->GetSequenceType();
    // A sequence with a single part has not been split, so only a count of 2 or more makes it a
    // split part.
    in.isSplitPart = s->GetSplitPartCount() > 1;
    // A sequence may have no view state yet; the show flags and the calibration then keep their
    // defaults.
    if (SequenceViewState* v = c.GetCurrentViewState()) {
      in.hasViewState = true;
      in.showsDemographics = v->showDemographics != 0;
      in.showsScale = v->showScale != 0;
      in.showsOverlays = v->showDicomOverlays != 0;
      in.showsMeasurements = v->showMeasurements != 0;
      in.calibration = v->calibration;
    }
  }
  if (dk_FrameInfo* f = c.GetCurrentFrameInfo()) {
    in.hasFrameInfo = true;
    in.inverted = f->display.invert != 0;
    in.reoriented = c.IsCurrentFrameReoriented();
    in.frameShapeCount = f->shapes.List().Count();
    if (f->crop) {
      in.hasCropRect = true;
      in.cropRect = f->GetCropRect();
    }
    dk_FrameSize size;
    // If the size cannot be read, the image size and the zoom limits worked out from it keep their
    // defaults.
    if (f->GetImageSize(&size) == media::noErr) {
      in.imageWidth = size.width;
      in.imageHeight = size.height;
      ComputeZoomLimits(size.width, size.height, &in.zoomMinimum, &in.zoomMaximum);
    }
    in.hasDisplayState = true;
    in.zoom = f->display.zoom;
    in.fitToWindow = f->display.fitToWindow != 0;
    in.fitMayMagnify = Prefs() != nullptr && Prefs()->fitMayMagnify == 1;
    // A pan kept from a smaller cell does not show while the whole image fits its cell.
    in.centred = c.IsCurrentFrameCentred() || !grid_->CanScrollCurrentImage();
    // The pair of settings in use decides. With window width 400 and centre 40 as defaults, a
    // width of 350 is not at default; an image without windowing needs brightness and contrast
    // both at 0. The test relies on canAdjustWindowLevel, filled in further up.
    in.colorsAtDefault = in.canAdjustWindowLevel
                             ? (f->display.windowWidth == f->display.defaultWindowWidth &&
                                f->display.windowCentre == f->display.defaultWindowCentre)
                             : f->display.brightness == 0 && f->display.contrast == 0;
  }
  GatherContextInputs(in);
  return in;
}

bool zut_ImageWin::FindCommandStatus(CommandT command, CP_CommandStatus& status) {
  // While a field is edited, Undo and Redo take back and make again its typing, not a change
  // of the image.
  if (command == cmd::Undo || command == cmd::Redo) {
    if (CP_TextField_SingleLine* field = FieldWithKeyboard()) {
      FieldUndoStatus(*field, command == cmd::Redo, command, status);
      return true;
    }
  }
  // The first to know the command settles its status: the undo manager, then the window's own
  // rules, then the base window. The snapshot is taken only for commands that the undo manager
  // leaves.
  if (controller_->GetUndoManager().FindCommandStatus(command, cmd::Undo, status, cmd::Redo))
    return true;
  if (FindImageWinCommandStatus(command, GatherStatusInputs(), status)) return true;
  return CP_DocumentWindow::FindCommandStatus(command, status);
}

bool zut_ImageWin::AttemptClose() {
  // The close sequence is given its actions as functions: count unsaved results, save them, and
  // put the window away. This method supplies them, and AttemptCloseImageWindow decides which to
  // call; its answer is returned unchanged.
  ImageWinCloseSeam seam;
  seam.countUnsaved = [this](int32_t* mip, int32_t* mpr) { app_->CountUnsavedDerived(mip, mpr); };
  seam.saveUnsaved = [this] { return app_->SaveUnsavedDerived() == media::noErr; };
  // The window goes after the event that asked for it has been handled; its idle work ends
  // now.
  seam.queueCloser = [this] {
    // The cine ends with the window, and only then: a close cancelled at the question about
    // unsaved results leaves the window playing as it was.
    if (playing_) {
      // Clearing playing_ together with the count matters, because the destructor runs later and
      // would otherwise count the same play down again.
      grid_->StopCine();
      playing_ = false;
      SetCineBusy(false);
      CinePlayCount::Decrease();
    }
    // Out of the desktop's list at once: a quit or a close-all in the same event must not
    // reach a window that is already on its way out.
    CP_Desktop::Get().RemoveWindow(this);
    if (gIdleManager) gIdleManager->RemoveWindowIdlers(this);
    // Deletion waits for the end of the event, since this code still runs inside a method of the
    // window it removes.
    CP_DeleteAfterEvent(this);
  };
  return AttemptCloseImageWindow(seam, GetTitle(), app_->IsQuitting());
}

bool zut_ImageWin::HandleContentKey(int32_t key, char32_t ch, int32_t modifiers) {
  // Accelerators are tried only with Ctrl held. A Ctrl key without an entry in the table still
  // gets its chance as a plain window key.
  if ((modifiers & kit_mod::Ctrl) &&
      HandleAcceleratorKey(VirtualKeyOf(key, ch, modifiers), modifiers))
    return true;
  return HandleKeyPress(key, modifiers);
}

bool zut_ImageWin::HandleAcceleratorKey(int32_t virtualKey, int32_t modifiers) {
  const std::optional<int32_t> command = FindAcceleratorCommand(virtualKey, modifiers);
  if (!command) return false;
  (void)ProcessCommand(*command);  // it shows its own failures
  // The key counts as used once a command was found for it, even if that command did nothing, so
  // it is not tried again as a window key.
  return true;
}

void zut_ImageWin::SetPendingCommand(int32_t command) {
  // There is room for one command: a later one replaces an earlier one that has not run yet, and 0
  // cancels it without waking the idler.
  idleCommand_ = command;
  if (command != 0) idler_.Wake(true);
}

void zut_ImageWin::SpendTime() {
  if (idleCommand_ == 0) return;
  const int32_t command = idleCommand_;
  // The slot is emptied before the command runs. A command that queues another then keeps it, and
  // an idle round started from within does not run the same command twice.
  idleCommand_ = 0;
  (void)ObeyCommand(command);  // it shows its own failures
}
