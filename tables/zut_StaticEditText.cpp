/*
 * Lets a static text be edited where it stands by swapping it for an edit field with the same
 * frame. A press hides the text and shows the field, which is made on the first press and reused;
 * the field's end message delivers the result, while a press elsewhere, hiding, disabling or
 * deactivation drops it. CloseField is the common way out: it takes off the press watcher, hides
 * an open field and gives the tool tips back. Text and field hold plain pointers to each other,
 * and each destructor clears the other's.
 */
#include "tables/zut_StaticEditText.h"

#include "app/zut_Commands.h"
#include "kit/CP_Clipboard.h"
#include "kit/CP_PressWatch.h"
#include "kit/CP_Types.h"
#include "tables/zutToolTipManager.h"

zut_InplaceEditField::zut_InplaceEditField(const CP_Frame& frame, zut_StaticEditText* owner)
    : CP_TextField_SingleLine(frame), owner_(owner) {
  SetEndEditMessage(kEndEdit);
}

zut_InplaceEditField::~zut_InplaceEditField() {
  if (owner_ != nullptr) owner_->field_ = nullptr;
}

bool zut_InplaceEditField::HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) {
  if (CP_TextField_SingleLine::HandleKeyPress(key, ch, modifiers)) return true;
  return key == kit_key::Backspace || key == kit_key::Delete || key == 127;
}

void zut_InplaceEditField::FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) {
  CP_TextField_SingleLine::FrameChanged(oldFrame, newFrame);
  BroadcastMessage(CP_Message{kMoved, 17, this, 0});
}

int32_t zut_InplaceEditField::ObeyCommand(CommandT cmd) {
  if (!editCommandsOnly_) return kCommandNotHandled;
  if (!cmd::InPlaceEditCommands.Contains(cmd)) return 0;  // swallowed
  switch (cmd) {
    case cmd::Undo:
      Undo();
      break;
    case cmd::Redo:
      Redo();
      break;
    case cmd::SelectAll:
      SelectAll();
      break;
    // An in-place edit starts with its whole short text selected: the clipboard commands
    // act on the whole text, as changes Undo takes back.
    case cmd::Cut:
      CP_Clipboard::PutText(GetText());
      ReplaceText(std::string(), EditKind::Cut);
      break;
    case cmd::Copy:
      CP_Clipboard::PutText(GetText());
      break;
    case cmd::Paste:
      ReplaceText(CP_Clipboard::GetText(), EditKind::Paste);
      break;
    case cmd::Delete:
      ReplaceText(std::string(), EditKind::Clear);
      break;
    default:
      break;
  }
  return 0;
}

bool zut_InplaceEditField::FindCommandStatus(CommandT cmd, CP_CommandStatus& status) {
  if (!editCommandsOnly_) return false;
  if (cmd::InPlaceEditCommands.Contains(cmd)) {
    status.EnableCommand(cmd);
  } else {
    status.DisableCommand(cmd);
  }
  return true;
}

zut_StaticEditText::zut_StaticEditText(const CP_Frame& frame) : CP_StaticText(frame, "") {}

zut_StaticEditText::~zut_StaticEditText() {
  CP_RemovePressWatcher(this);
  // The field's link is cut first, so that its destructor, which may run later, does not write
  // into this deleted object.
  if (field_ != nullptr) {
    field_->owner_ = nullptr;
    field_->Hide();
  }
  SwitchTipsOff(false);
}

void zut_StaticEditText::SwitchTipsOff(bool off) {
  // The early return keeps the shared counter balanced: one edit takes 1 off and gives 1 back,
  // however often CloseField and the destructor call this.
  if (off == tipsOff_) return;
  tipsOff_ = off;
  if (auto* tips = zutToolTipManager::GetInstance())
    tips->AddToCounter(zutToolTipManager::kInplaceEditCounter, off ? -1 : 1);
}

void zut_StaticEditText::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  if (!IsVisible() || !IsEnabled() || !editingAllowed_ || GetSuperView() == nullptr) return;
  if (field_ == nullptr) {
    field_ = GetSuperView()->MakeSubPane<zut_InplaceEditField>(GetFrame(), this);
    field_->AddListener(this);
  }
  SwitchTipsOff(true);
  // Tells BecameHidden that this Hide belongs to the start of the edit; it would otherwise call
  // CloseField.
  selfHiding_ = true;
  Hide();
  selfHiding_ = false;
  field_->SetFrame(GetFrame());
  // The order matters: the text is loaded before the begin message, so that the owner can replace
  // it with SetEditedText, and only then does it go into the field.
  editedText_ = GetText();
  if (endEditCode_ != 0) BroadcastMessage(CP_Message{endEditCode_, kFamily, this, 1});
  field_->SetText(editedText_);
  field_->Show();
  field_->Focus();
  field_->SelectAll();
  // A press on any other pane ends the edit (a press in a text field, this one included, is
  // not counted).
  CP_AddPressWatcher(this, [this](CP_Pane* pressed) {
    if (pressed != this) OtherPanePressed();
  });
}

void zut_StaticEditText::ListenToMessage(const CP_Message& message) {
  if (field_ == nullptr || message.sender != field_ ||
      message.code != zut_InplaceEditField::kEndEdit || !field_->IsShownSelf())
    return;
  // Taken before the message goes out and cleared after it, so the owner must read the result
  // while it handles detail 0.
  editedText_ = field_->GetText();
  CloseField();
  if (endEditCode_ != 0) BroadcastMessage(CP_Message{endEditCode_, kFamily, this, 0});
  editedText_.clear();
  Show();
  Refresh();
}

void zut_StaticEditText::OtherPanePressed() {
  if (!IsEditing()) return;
  CloseField();
  Show();
}

void zut_StaticEditText::BecameHidden() {
  if (!selfHiding_) CloseField();
}

void zut_StaticEditText::CloseField() {
  CP_RemovePressWatcher(this);
  if (field_ == nullptr || !field_->IsShownSelf()) return;
  field_->Hide();
  SwitchTipsOff(false);
}
