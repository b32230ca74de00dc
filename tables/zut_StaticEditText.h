#pragma once
// A static text that turns into an edit field when clicked: the owner learns of the edit by
// the end-edit code it sets (family 17; detail 1 when the edit begins, 0 when it ended through
// the field), may put the text to edit in during the begin message, and reads the result with
// GetEditedText. The static text never changes its own text; the owner does.

#include <cstdint>
#include <string>

#include "kit/CP_Broadcaster.h"
#include "kit/CP_Commander.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TextField.h"

// The edit field of an in-place edit: Backspace and Delete never travel up the command chain
// while it is open, and its end is broadcast as 'EEND'.
class zut_StaticEditText;

class zut_InplaceEditField : public CP_TextField_SingleLine, public CP_M_Commander {
 public:
  static constexpr int32_t kEndEdit = 'EEND';
  static constexpr int32_t kMoved = 'PNCN';
  explicit zut_InplaceEditField(const CP_Frame& frame, zut_StaticEditText* owner = nullptr);
  ~zut_InplaceEditField() override;
  bool HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) override;
  // Moving the field, or its superview's size changing it, is told as 'PNCN'.
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override;

  // With edit commands only, the edit commands (Undo to Select All) are the only ones
  // enabled and obeyed; every other is shown disabled and swallowed.
  void SetEditCommandsOnly(bool on) { editCommandsOnly_ = on; }
  int32_t ObeyCommand(CommandT cmd) override;
  bool FindCommandStatus(CommandT cmd, CP_CommandStatus& status) override;

 private:
  friend class zut_StaticEditText;
  // The static text the field edits for; each side forgets the other when it goes first,
  // since both are panes of one superview that deletes them in its own order.
  zut_StaticEditText* owner_;
  bool editCommandsOnly_ = false;
};

class zut_StaticEditText : public CP_StaticText, public CP_M_Listener {
 public:
  static constexpr int32_t kFamily = 17;

  explicit zut_StaticEditText(const CP_Frame& frame);
  ~zut_StaticEditText() override;

  void SetEndEditCode(int32_t code) { endEditCode_ = code; }
  int32_t GetEndEditCode() const { return endEditCode_; }
  void AllowEditing(bool on) { editingAllowed_ = on; }
  std::string GetEditedText() const { return editedText_; }
  // The owner's replacement of the text to edit, during the begin message.
  void SetEditedText(const std::string& text) { editedText_ = text; }

  bool IsEditing() const { return field_ != nullptr && field_->IsShownSelf(); }
  zut_InplaceEditField* GetField() const { return field_; }

  // Begins an edit when the text is visible, enabled and editing is allowed.
  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void ListenToMessage(const CP_Message& message) override;
  // A press elsewhere ends the edit without a result.
  void OtherPanePressed();
  void DeactivateSelf() override { CloseField(); }
  void BecameHidden() override;
  void DisableSelf() override { CloseField(); }

 private:
  friend class zut_InplaceEditField;
  void CloseField();
  void SwitchTipsOff(bool off);

  zut_InplaceEditField* field_ = nullptr;  // a pane of the superview, not owned
  bool tipsOff_ = false;
  std::string editedText_;
  bool editingAllowed_ = true;
  int32_t endEditCode_ = 0;
  bool selfHiding_ = false;
};
