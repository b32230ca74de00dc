/*
 * Puts Qt's line edit and plain text edit behind the kit's text fields. In the single-line field,
 * CP_FieldWidget catches keys, pastes, menu choices and focus changes, asks the field's filter
 * about typed keys and pasted characters, and reports each change to Record with the state from
 * before it. Undo and Redo move changes between two stacks and show the stored states, independent
 * of the line edit's own history. A text set by the program empties both stacks. The multi-line
 * field is a thin layer over its widget and has neither filter nor history of its own.
 */
#include "kit/CP_TextField.h"

#include <QtGui/QClipboard>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFrame>
#include <algorithm>
#include <charconv>

#include "kit/CP_QtGlue.h"
#include "kit/CP_TextFieldSupport.h"

// Only digits are answered with Take, so a minus sign cannot be typed. The difference between Take
// and Pass matters for a paste, which keeps only characters answered with Take.
CP_KeyAction CP_KeyInputFilter_Numeric::FilterKey(int32_t key) const {
  if (key >= '0' && key <= '9') return CP_KeyAction::Take;
  switch (key) {
    case kit_key::Backspace:
      return CP_KeyAction::Backspace;
    case kit_key::Left:
    case kit_key::Right:
    case kit_key::Up:
    case kit_key::Down:
    case kit_key::Home:
    case kit_key::End:
    case kit_key::Delete:
    case kit_key::Tab:
    case kit_key::Return:
      return CP_KeyAction::Pass;
    default:
      return CP_KeyAction::Refuse;
  }
}

// The line edit of a field: every typed key and every paste goes through the field's filter,
// and every change of the text by the user goes into the field's own undo history (the line
// edit's own would join a paste to the typing before it).
class CP_FieldWidget : public QLineEdit {
 public:
  explicit CP_FieldWidget(CP_TextField_SingleLine* field) : field_(field) {
    // Dropped text would bypass the filter.
    setAcceptDrops(false);
  }
  CP_TextField_SingleLine* Field() const { return field_; }

  void PasteFiltered() {
    const QString text = QGuiApplication::clipboard()->text();
    auto filter = field_->GetFilter();
    QString kept;
    // Going by whole code points lets the filter see a character outside the 16-bit range once,
    // not as two halves. With the numeric filter, "a1 2" is pasted as "12".
    for (char32_t ch : text.toUcs4()) {
      if (!filter || filter->FilterKey(static_cast<int32_t>(ch)) == CP_KeyAction::Take) {
        kept += QString::fromUcs4(&ch, 1);
      }
    }
    // Inserting replaces the selection, so a paste of which nothing is kept must stop here or it
    // would delete the selected text.
    if (kept.isEmpty() || isReadOnly()) return;
    const CP_TextField_SingleLine::State before = field_->Current();
    insert(kept);
    field_->Record(CP_TextField_SingleLine::EditKind::Paste, before);
  }
  void CutSelection() {
    if (!hasSelectedText() || isReadOnly()) return;
    const CP_TextField_SingleLine::State before = field_->Current();
    cut();
    field_->Record(CP_TextField_SingleLine::EditKind::Cut, before);
  }
  void ClearSelection() {
    if (!hasSelectedText() || isReadOnly()) return;
    const CP_TextField_SingleLine::State before = field_->Current();
    del();
    field_->Record(CP_TextField_SingleLine::EditKind::Clear, before);
  }

 protected:
  // The order matters: undo, redo, paste and cut are caught first, because the line edit would
  // carry them out with its own history and without the filter. Other shortcuts come next, then
  // Return, then the filter, and only what is left reaches the line edit as plain typing.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->matches(QKeySequence::Undo)) {
      field_->Undo();
      return;
    }
    if (IsRedoKey(*e)) {
      field_->Redo();
      return;
    }
    if (e->matches(QKeySequence::Paste)) {
      PasteFiltered();
      return;
    }
    if (e->matches(QKeySequence::Cut)) {
      CutSelection();
      return;
    }
    const CP_TextField_SingleLine::State before = field_->Current();
    // Other shortcuts, such as deleting a whole word, are left to the line edit, and Record keeps
    // whatever they changed. The change may still join an open run of typing, but EndTyping makes
    // the next key start a new one.
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
      QLineEdit::keyPressEvent(e);
      field_->Record(CP_TextField_SingleLine::EditKind::Typing, before);
      field_->EndTyping();
      return;
    }
    const int32_t key = kit_glue::ToKitKey(*e);
    if (key == kit_key::Return && field_->GetReturnAction()) {
      field_->EndEdit();
      // The action is copied because it may replace the field's return action while it runs.
      // Listeners have had the end-edit message by then, and after the call neither the event nor
      // the field is touched.
      const std::function<void()> action = field_->GetReturnAction();
      e->accept();
      action();
      return;
    }
    if (key == kit_key::Return) field_->EndEdit();
    // A key with code 0 is not put to the filter and goes straight to the line edit.
    if (key != 0 && field_->FilterTypedKey(key)) return;
    QLineEdit::keyPressEvent(e);
    if (text() != QString::fromStdString(before.text)) {
      field_->Record(CP_TextField_SingleLine::EditKind::Typing, before);
      field_->TextTyped();
    } else {
      field_->EndTyping();  // the caret moved, or nothing happened
    }
  }

  // Composed text arrives here and not as key presses. As long as text() stays the same during
  // composition, Record returns without an entry; the committed text is recorded as typing and can
  // join the keys before it.
  void inputMethodEvent(QInputMethodEvent* e) override {
    const CP_TextField_SingleLine::State before = field_->Current();
    QLineEdit::inputMethodEvent(e);
    field_->Record(CP_TextField_SingleLine::EditKind::Typing, before);
  }

  void mousePressEvent(QMouseEvent* e) override {
    // A click can move the caret, so keys typed after it must not join the change from before.
    field_->EndTyping();
    QLineEdit::mousePressEvent(e);
  }

  void contextMenuEvent(QContextMenuEvent* e) override {
    // The standard menu pastes behind the filter's back.
    if (field_->GetFilter()) return;
    // The line edit's own menu would undo from its own history: this one acts as the keys do.
    QMenu menu(this);
    const auto add = [&](const QString& text, QKeySequence::StandardKey key, bool enabled,
                         const std::function<void()>& act) {
      QString label = text;
      const QKeySequence shortcut(key);
      // The tab character puts the shortcut in the menu's right column as mere text. The action
      // gets no shortcut of its own, so the keys stay with keyPressEvent.
      if (!shortcut.isEmpty()) label += u'\t' + shortcut.toString(QKeySequence::NativeText);
      QAction* action = menu.addAction(label);
      action->setEnabled(enabled);
      QObject::connect(action, &QAction::triggered, &menu, act);
    };
    const bool editable = !isReadOnly();
    add(QLineEdit::tr("&Undo"), QKeySequence::Undo, editable && field_->CanUndo(),
        [this] { field_->Undo(); });
    add(QLineEdit::tr("&Redo"), QKeySequence::Redo, editable && field_->CanRedo(),
        [this] { field_->Redo(); });
    menu.addSeparator();
    add(QLineEdit::tr("Cu&t"), QKeySequence::Cut, editable && hasSelectedText(),
        [this] { CutSelection(); });
    add(QLineEdit::tr("&Copy"), QKeySequence::Copy, hasSelectedText(), [this] { copy(); });
    add(QLineEdit::tr("&Paste"), QKeySequence::Paste,
        editable && !QGuiApplication::clipboard()->text().isEmpty(), [this] { PasteFiltered(); });
    add(QLineEdit::tr("Delete"), QKeySequence::UnknownKey, editable && hasSelectedText(),
        [this] { ClearSelection(); });
    menu.addSeparator();
    add(QLineEdit::tr("Select All"), QKeySequence::SelectAll, !text().isEmpty(),
        [this] { selectAll(); });
    menu.exec(e->globalPos());
  }

  void focusOutEvent(QFocusEvent* e) override {
    field_->EndTyping();
    const bool changed = isModified();
    QLineEdit::focusOutEvent(e);
    if (changed) {
      // The flag is cleared before the broadcast, so a listener that moves the focus again does
      // not cause a second message for the same change.
      setModified(false);
      field_->EndEdit();
    }
  }

 private:
  // Ctrl+Shift+Z and Ctrl+Y redo on every desktop, whatever its own redo key.
  static bool IsRedoKey(const QKeyEvent& e) {
    if (e.matches(QKeySequence::Redo)) return true;
    // Other modifier bits, such as the keypad's, are masked out so that the exact comparisons
    // below still match.
    const Qt::KeyboardModifiers mods = e.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier |
                                                        Qt::AltModifier | Qt::MetaModifier);
    return (e.key() == Qt::Key_Z && mods == (Qt::ControlModifier | Qt::ShiftModifier)) ||
           (e.key() == Qt::Key_Y && mods == Qt::ControlModifier);
  }

  CP_TextField_SingleLine* field_;
};

// The widget receives the field's address before the field's base and members are constructed, so
// its constructor may store the pointer but not use it.
CP_TextField_SingleLine::CP_TextField_SingleLine(const CP_Frame& frame, const std::string& text)
    : CP_Control(new CP_FieldWidget(this), frame) {
  SetText(text);
}

QLineEdit* CP_TextField_SingleLine::Edit() const { return static_cast<QLineEdit*>(GetWidget()); }

void CP_TextField_SingleLine::SetText(const std::string& text) {
  // Setting the text also clears the line edit's modified flag, so a text from the program alone
  // sends no end-edit message when the keyboard leaves.
  Edit()->setText(QString::fromStdString(text));
  // A text given by the program is where editing starts: nothing before it to undo.
  undo_.clear();
  redo_.clear();
  typingOpen_ = false;
}

// Caret and selection count UTF-16 units as Qt does, not bytes of the stored UTF-8 text: after "é"
// the caret is at 1 although the string has 2 bytes. Without a selection the start is -1 and the
// length 0.
CP_TextField_SingleLine::State CP_TextField_SingleLine::Current() const {
  const QLineEdit* edit = Edit();
  return State{edit->text().toStdString(), edit->cursorPosition(), edit->selectionStart(),
               static_cast<int32_t>(edit->selectedText().size())};
}

// The text must go in first, because setting it moves the caret and drops the selection. Restoring
// a selection leaves the caret at its end, whichever end it was at before.
void CP_TextField_SingleLine::ShowState(const State& state) {
  QLineEdit* edit = Edit();
  edit->setText(QString::fromStdString(state.text));
  if (state.selectionStart >= 0 && state.selectionLength > 0) {
    edit->setSelection(state.selectionStart, state.selectionLength);
  } else {
    edit->setCursorPosition(state.cursor);
  }
  // A change the field's owner has not seen yet, as typing is.
  edit->setModified(true);
}

// Typing "a" and then "b" into an empty field stores "" to "a", then extends that entry to "" to
// "ab", so one undo removes both. Joining needs an open run and an entry that ends exactly where
// this change begins; otherwise a new entry is added. An action that left the text alone is
// dropped and keeps the redo stack.
void CP_TextField_SingleLine::Record(EditKind kind, const State& before) {
  const State after = Current();
  if (after.text == before.text) return;
  redo_.clear();
  if (kind == EditKind::Typing && typingOpen_ && !undo_.empty() &&
      undo_.back().kind == EditKind::Typing && undo_.back().after.text == before.text) {
    undo_.back().after = after;
  } else {
    constexpr size_t kMostChanges = 100;
    // The oldest change goes when a 101st arrives, so at most 100 are kept by recording.
    if (undo_.size() == kMostChanges) undo_.erase(undo_.begin());
    undo_.push_back(Change{kind, before, after});
  }
  typingOpen_ = kind == EditKind::Typing;
}

// ShowState does not pass through Record, which would empty the redo stack. Closing the typing run
// first keeps the next key from extending an older entry.
void CP_TextField_SingleLine::Undo() {
  typingOpen_ = false;
  if (undo_.empty()) return;
  Change change = std::move(undo_.back());
  undo_.pop_back();
  ShowState(change.before);
  redo_.push_back(std::move(change));
}

void CP_TextField_SingleLine::Redo() {
  typingOpen_ = false;
  if (redo_.empty()) return;
  Change change = std::move(redo_.back());
  redo_.pop_back();
  ShowState(change.after);
  undo_.push_back(std::move(change));
}

CP_TextField_SingleLine::EditKind CP_TextField_SingleLine::UndoKind() const {
  return undo_.empty() ? EditKind::Typing : undo_.back().kind;
}

CP_TextField_SingleLine::EditKind CP_TextField_SingleLine::RedoKind() const {
  return redo_.empty() ? EditKind::Typing : redo_.back().kind;
}

void CP_TextField_SingleLine::ReplaceText(const std::string& text, EditKind kind) {
  const State before = Current();
  Edit()->setText(QString::fromStdString(text));
  Edit()->setModified(true);
  // Closed before Record so that the replacement never joins earlier typing, and again after it
  // because Record reopens the run when the kind is Typing.
  typingOpen_ = false;
  Record(kind, before);
  typingOpen_ = false;
}

std::string CP_TextField_SingleLine::GetText() const { return Edit()->text().toStdString(); }

namespace {
// Where a line edit draws its text: inside its frame and text margins, less the margin it keeps
// on each side.
QRect TextArea(const QLineEdit& edit) {
  QStyleOptionFrame option;
  // The line edit's own way of filling this option is protected, so the parts needed to find the
  // contents rectangle are set by hand.
  option.initFrom(&edit);
  option.rect = edit.contentsRect();
  option.lineWidth =
      edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
  option.midLineWidth = 0;
  constexpr int kSideMargin = 2;
  return edit.style()
      ->subElementRect(QStyle::SE_LineEditContents, &option, &edit)
      .marginsRemoved(edit.textMargins())
      .adjusted(kSideMargin, 0, -kSideMargin, 0);
}
}  // namespace

std::vector<CP_PaneText> CP_TextField_SingleLine::GetShownTexts() {
  QLineEdit* edit = Edit();
  if (edit->text().isEmpty()) return {};
  const QRect inside = TextArea(*edit);
  const QFontMetrics metrics(edit->font());
  int32_t width = metrics.horizontalAdvance(edit->text());
  if (scrollsLongText_) width = std::min<int32_t>(width, inside.width());
  int32_t left = inside.left();
  if (edit->alignment() & Qt::AlignHCenter) left = inside.left() + (inside.width() - width) / 2;
  // QRect's right() is the last pixel inside, hence the 1. With left 4 and width 100 it is 103, so
  // a text 30 wide starts at 74 and ends at the area's edge, 104.
  if (edit->alignment() & Qt::AlignRight) left = inside.right() + 1 - width;
  const int32_t top = inside.top() + (inside.height() - metrics.height()) / 2;
  return {{edit->text().toStdString(), CP_Frame{top, left, width, metrics.height()},
           CP_Frame{inside.top(), inside.left(), inside.width(), inside.height()}}};
}

int32_t CP_TextField_SingleLine::WidthToShow(const std::string& text) {
  CP_TextField_SingleLine probe(CP_Frame{0, 0, 200, 22});
  QLineEdit* edit = probe.Edit();
  // What frame and margins take is measured on a temporary field. If 190 of its 200 pixels are
  // left for text, a text of 50 needs 50 + 10 + 1 = 61.
  const int32_t around = edit->width() - TextArea(*edit).width();
  return QFontMetrics(edit->font()).horizontalAdvance(QString::fromStdString(text)) + around + 1;
}

bool CP_TextField_SingleLine::GetNumber(int32_t& value) const {
  const std::string t = GetText();
  const char* first = t.data();
  const char* last = t.data() + t.size();
  int32_t v = 0;
  const auto r = std::from_chars(first, last, v);
  // The number must fill the whole text: "12a" stops early, " 12" and "+12" do not parse, and
  // "99999999999" is out of range. A leading minus is accepted. On failure the caller's value
  // stays as it was.
  if (r.ec != std::errc() || r.ptr != last || t.empty()) return false;
  value = v;
  return true;
}

void CP_TextField_SingleLine::SetNumber(int32_t value) { SetText(std::to_string(value)); }

void CP_TextField_SingleLine::SetMaxLength(int32_t characters) {
  // Zero or less restores 32767, the line edit's default limit. A text already longer than a new
  // limit is truncated.
  Edit()->setMaxLength(characters > 0 ? characters : 32767);
}

void CP_TextField_SingleLine::SetFilter(std::shared_ptr<const CP_KeyInputFilter> filter) {
  filter_ = std::move(filter);
}

void CP_TextField_SingleLine::SetReadOnly(bool on) { Edit()->setReadOnly(on); }
void CP_TextField_SingleLine::SelectAll() { Edit()->selectAll(); }

CP_TextField_SingleLine* CP_GetFocusedSingleLineField() {
  // The cast gives null when nothing has the keyboard or another kind of widget has it, a
  // multi-line field included.
  auto* edit = dynamic_cast<CP_FieldWidget*>(QApplication::focusWidget());
  return edit != nullptr ? edit->Field() : nullptr;
}
void CP_TextField_SingleLine::Focus() { Edit()->setFocus(Qt::OtherFocusReason); }

// False means the line edit still has to handle the key. Backspace is carried out and recorded
// here, so it returns true even at the start of the text, where nothing changes and TextTyped is
// not called.
bool CP_TextField_SingleLine::FilterTypedKey(int32_t key) {
  if (!filter_) return false;
  switch (filter_->FilterKey(key)) {
    case CP_KeyAction::Take:
    case CP_KeyAction::Pass:
      return false;
    case CP_KeyAction::Backspace: {
      const State before = Current();
      Edit()->backspace();
      if (Edit()->text().toStdString() != before.text) {
        Record(EditKind::Typing, before);
        TextTyped();
      }
      return true;
    }
    case CP_KeyAction::Refuse:
      QApplication::beep();
      return true;
  }
  return true;
}

void CP_TextField_SingleLine::EndEdit() {
  // Message 0 stands for none, and the edit then ends silently.
  if (endEditMessage_ != 0)
    BroadcastMessage(CP_Message{endEditMessage_, kit_msg::PaneEvent, this, 0});
}

CP_TextField_MS_MultiLine::CP_TextField_MS_MultiLine(const CP_Frame& frame, const std::string& text,
                                                     bool readOnly)
    : CP_Control(new QPlainTextEdit, frame) {
  SetText(text);
  SetReadOnly(readOnly);
}

void CP_TextField_MS_MultiLine::SetFont(const std::string& family, int pointSize) {
  QFont font(QString::fromStdString(family), pointSize);
  // If the family is not installed, the hint steers Qt towards a typewriter font, which keeps
  // columns in line.
  font.setStyleHint(QFont::TypeWriter);
  Edit()->setFont(font);
}

void CP_TextField_MS_MultiLine::SetWrapsLines(bool on) {
  Edit()->setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

QPlainTextEdit* CP_TextField_MS_MultiLine::Edit() const {
  return static_cast<QPlainTextEdit*>(GetWidget());
}

void CP_TextField_MS_MultiLine::SetText(const std::string& text) {
  Edit()->setPlainText(QString::fromStdString(text));
}

std::string CP_TextField_MS_MultiLine::GetText() const {
  // toPlainText() turns no-break spaces into plain ones: the text read back is the text shown.
  QString text = Edit()->document()->toRawText();
  // The raw text separates paragraphs and lines with Unicode separators, so both become a newline:
  // the lines "a" and "b" read back as "a\nb".
  text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
  return text.toStdString();
}

void CP_TextField_MS_MultiLine::SetReadOnly(bool on) { Edit()->setReadOnly(on); }

void CP_ShowTextEnd(CP_TextField_MS_MultiLine& field) {
  auto* edit = static_cast<QPlainTextEdit*>(field.GetWidget());
  QTextCursor cursor = edit->textCursor();
  cursor.movePosition(QTextCursor::End);
  // textCursor() returned a copy, so the move takes effect only when the cursor is set back; this
  // also drops a selection.
  edit->setTextCursor(cursor);
  edit->ensureCursorVisible();
  // A field not laid out yet scrolls once its bar has its range.
  if (QScrollBar* bar = edit->verticalScrollBar()) bar->setValue(bar->maximum());
}
