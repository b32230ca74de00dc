#pragma once
// Editable text fields: one line (with a key filter, undo and redo of its changes and
// select-all) or several lines. A field broadcasts its end-edit message {message, family 17, the
// field, 0} when an edit ends (Return, or the keyboard moving elsewhere after a change).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/CP_Control.h"
#include "kit/CP_KeyInputFilter.h"

class QLineEdit;
class QPlainTextEdit;

class CP_TextField_SingleLine : public CP_Control {
 public:
  CP_TextField_SingleLine(const CP_Frame& frame, const std::string& text = std::string());

  void SetText(const std::string& text);
  std::string GetText() const;
  // The text as a whole number; false when it is not one (empty, letters, out of range).
  bool GetNumber(int32_t& value) const;
  void SetNumber(int32_t value);
  void SetMaxLength(int32_t characters);
  void SetFilter(std::shared_ptr<const CP_KeyInputFilter> filter);
  std::shared_ptr<const CP_KeyInputFilter> GetFilter() const { return filter_; }
  void SetEndEditMessage(int32_t message) { endEditMessage_ = message; }
  // With an action, Return ends the edit and runs it, and goes no further (the dialog's
  // default button does not see it). The action runs inside the key's handling.
  void SetReturnAction(std::function<void()> action) { returnAction_ = std::move(action); }
  const std::function<void()>& GetReturnAction() const { return returnAction_; }
  int32_t GetEndEditMessage() const { return endEditMessage_; }
  void SetReadOnly(bool on);

  void SelectAll();

  // What a change of the field's text that can be undone was. Typing joins the keys typed one
  // after the other into one change; a paste, a cut or a deletion of the selection is a change
  // of its own.
  enum class EditKind { Typing, Cut, Paste, Clear };
  // Takes back the newest change, or makes again the one last taken back; a new change forgets
  // what was taken back. Nothing happens when there is nothing to do.
  void Undo();
  void Redo();
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  // What Undo or Redo would take back or make again (Typing when there is nothing).
  EditKind UndoKind() const;
  EditKind RedoKind() const;
  // Replaces the whole text as a change the user made, to be undone as `kind`.
  void ReplaceText(const std::string& text, EditKind kind);
  // Gives the field the keyboard.
  void Focus();

  // What the field does with one key: the filter's answer, carried out. Used by the
  // widget for every typed key; true when the key was dealt with (taken or refused).
  bool FilterTypedKey(int32_t key);
  // Broadcasts the end-edit message.
  void EndEdit();
  // Hook: a typed key (or Backspace through the filter) has just changed the text.
  virtual void TextTyped() {}
  // The text, which must lie within the field's inner margins to show whole.
  std::vector<CP_PaneText> GetShownTexts() override;
  // The width a field needs to show `text` whole, frame and margins included.
  static int32_t WidthToShow(const std::string& text);
  // A field for a text of any length (a path, an address) scrolls it as it is typed; the
  // layout check then takes as much of it as the field shows. Off by default.
  void SetScrollsLongText(bool on) { scrollsLongText_ = on; }

 private:
  friend class CP_FieldWidget;
  // The text with the caret and the selection.
  struct State {
    std::string text;
    int32_t cursor = 0;
    int32_t selectionStart = -1;
    int32_t selectionLength = 0;
  };
  struct Change {
    EditKind kind;
    State before, after;
  };
  QLineEdit* Edit() const;
  State Current() const;
  void ShowState(const State& state);
  // Keeps what the user's action changed since `before` as a change to undo.
  void Record(EditKind kind, const State& before);
  // The next typed key starts a change of its own.
  void EndTyping() { typingOpen_ = false; }

  std::vector<Change> undo_, redo_;
  bool typingOpen_ = false;
  std::shared_ptr<const CP_KeyInputFilter> filter_;
  bool scrollsLongText_ = false;
  int32_t endEditMessage_ = 0;
  std::function<void()> returnAction_;
};

class CP_TextField_MS_MultiLine : public CP_Control {
 public:
  CP_TextField_MS_MultiLine(const CP_Frame& frame, const std::string& text = std::string(),
                            bool readOnly = false);
  void SetText(const std::string& text);
  std::string GetText() const;
  void SetReadOnly(bool on);
  // The font of the whole text (a fixed-pitch one keeps columns of a report in line).
  void SetFont(const std::string& family, int pointSize);
  // Long lines wrap (the default) or scroll sideways.
  void SetWrapsLines(bool on);

 private:
  QPlainTextEdit* Edit() const;
};
