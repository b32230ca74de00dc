#include "kit/CP_TextField.h"

#include <QtGui/QClipboard>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextCursor>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFrame>
#include <algorithm>
#include <charconv>

#include "kit/CP_QtGlue.h"
#include "kit/CP_TextFieldSupport.h"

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

// The line edit of a field: every typed key and every paste goes through the field's filter.
class CP_FieldWidget : public QLineEdit {
 public:
  explicit CP_FieldWidget(CP_TextField_SingleLine* field) : field_(field) {
    // Dropped text would bypass the filter.
    setAcceptDrops(false);
  }
  CP_TextField_SingleLine* Field() const { return field_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->matches(QKeySequence::Paste)) {
      PasteFiltered();
      return;
    }
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
      QLineEdit::keyPressEvent(e);
      return;
    }
    const int32_t key = kit_glue::ToKitKey(*e);
    if (key == kit_key::Return && field_->GetReturnAction()) {
      field_->EndEdit();
      const std::function<void()> action = field_->GetReturnAction();
      e->accept();
      action();
      return;
    }
    if (key == kit_key::Return) field_->EndEdit();
    if (key != 0 && field_->FilterTypedKey(key)) return;
    const QString before = text();
    QLineEdit::keyPressEvent(e);
    if (text() != before) field_->TextTyped();
  }

  void contextMenuEvent(QContextMenuEvent* e) override {
    // The standard menu pastes behind the filter's back.
    if (!field_->GetFilter()) QLineEdit::contextMenuEvent(e);
  }

  void focusOutEvent(QFocusEvent* e) override {
    const bool changed = isModified();
    QLineEdit::focusOutEvent(e);
    if (changed) {
      setModified(false);
      field_->EndEdit();
    }
  }

 private:
  void PasteFiltered() {
    const QString text = QGuiApplication::clipboard()->text();
    auto filter = field_->GetFilter();
    QString kept;
    for (char32_t ch : text.toUcs4()) {
      if (!filter || filter->FilterKey(static_cast<int32_t>(ch)) == CP_KeyAction::Take) {
        kept += QString::fromUcs4(&ch, 1);
      }
    }
    if (!kept.isEmpty()) insert(kept);
  }

  CP_TextField_SingleLine* field_;
};

CP_TextField_SingleLine::CP_TextField_SingleLine(const CP_Frame& frame, const std::string& text)
    : CP_Control(new CP_FieldWidget(this), frame) {
  SetText(text);
}

QLineEdit* CP_TextField_SingleLine::Edit() const { return static_cast<QLineEdit*>(GetWidget()); }

void CP_TextField_SingleLine::SetText(const std::string& text) {
  Edit()->setText(QString::fromStdString(text));
}

std::string CP_TextField_SingleLine::GetText() const { return Edit()->text().toStdString(); }

namespace {
// Where a line edit draws its text: inside its frame and text margins, less the margin it keeps
// on each side.
QRect TextArea(const QLineEdit& edit) {
  QStyleOptionFrame option;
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
  if (edit->alignment() & Qt::AlignRight) left = inside.right() + 1 - width;
  const int32_t top = inside.top() + (inside.height() - metrics.height()) / 2;
  return {{edit->text().toStdString(), CP_Frame{top, left, width, metrics.height()},
           CP_Frame{inside.top(), inside.left(), inside.width(), inside.height()}}};
}

int32_t CP_TextField_SingleLine::WidthToShow(const std::string& text) {
  CP_TextField_SingleLine probe(CP_Frame{0, 0, 200, 22});
  QLineEdit* edit = probe.Edit();
  const int32_t around = edit->width() - TextArea(*edit).width();
  return QFontMetrics(edit->font()).horizontalAdvance(QString::fromStdString(text)) + around + 1;
}

bool CP_TextField_SingleLine::GetNumber(int32_t& value) const {
  const std::string t = GetText();
  const char* first = t.data();
  const char* last = t.data() + t.size();
  int32_t v = 0;
  const auto r = std::from_chars(first, last, v);
  if (r.ec != std::errc() || r.ptr != last || t.empty()) return false;
  value = v;
  return true;
}

void CP_TextField_SingleLine::SetNumber(int32_t value) { SetText(std::to_string(value)); }

void CP_TextField_SingleLine::SetMaxLength(int32_t characters) {
  Edit()->setMaxLength(characters > 0 ? characters : 32767);
}

void CP_TextField_SingleLine::SetFilter(std::shared_ptr<const CP_KeyInputFilter> filter) {
  filter_ = std::move(filter);
}

void CP_TextField_SingleLine::SetReadOnly(bool on) { Edit()->setReadOnly(on); }
void CP_TextField_SingleLine::SelectAll() { Edit()->selectAll(); }
void CP_TextField_SingleLine::Undo() { Edit()->undo(); }

CP_TextField_SingleLine* CP_GetFocusedSingleLineField() {
  auto* edit = dynamic_cast<CP_FieldWidget*>(QApplication::focusWidget());
  return edit != nullptr ? edit->Field() : nullptr;
}
bool CP_TextField_SingleLine::CanUndo() const { return Edit()->isUndoAvailable(); }
void CP_TextField_SingleLine::Focus() { Edit()->setFocus(Qt::OtherFocusReason); }

bool CP_TextField_SingleLine::FilterTypedKey(int32_t key) {
  if (!filter_) return false;
  switch (filter_->FilterKey(key)) {
    case CP_KeyAction::Take:
    case CP_KeyAction::Pass:
      return false;
    case CP_KeyAction::Backspace: {
      const QString before = Edit()->text();
      Edit()->backspace();
      if (Edit()->text() != before) TextTyped();
      return true;
    }
    case CP_KeyAction::Refuse:
      QApplication::beep();
      return true;
  }
  return true;
}

void CP_TextField_SingleLine::EndEdit() {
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
  return Edit()->toPlainText().toStdString();
}

void CP_TextField_MS_MultiLine::SetReadOnly(bool on) { Edit()->setReadOnly(on); }

void CP_ShowTextEnd(CP_TextField_MS_MultiLine& field) {
  auto* edit = static_cast<QPlainTextEdit*>(field.GetWidget());
  QTextCursor cursor = edit->textCursor();
  cursor.movePosition(QTextCursor::End);
  edit->setTextCursor(cursor);
  edit->ensureCursorVisible();
  // A field not laid out yet scrolls once its bar has its range.
  if (QScrollBar* bar = edit->verticalScrollBar()) bar->setValue(bar->maximum());
}
