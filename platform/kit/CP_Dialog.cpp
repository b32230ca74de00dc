/*
 * Runs kit dialogs on top of QDialog with a nested event loop. Keys, closing and posted messages
 * arrive at KitDialogWidget, which hands them to its CP_Dialog; a control's message or a close
 * then reaches EndModal, which records the result in RunState and asks the loop to exit, and
 * RunModal returns it. RunState is shared, so RunModal can finish even when the dialog is deleted
 * inside its own loop. Messages posted by number travel as Qt events owned by the event queue.
 */
#include "kit/CP_Dialog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMessageBox>
#include <algorithm>
#include <utility>

#include "kit/CP_PushButton.h"

namespace {

// One event type is registered for the whole process on first use. Initialising a local static is
// thread-safe, which matters because messages may be posted from several threads.
QEvent::Type WindowMessageEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

class WindowMessageEvent : public QEvent {
 public:
  WindowMessageEvent(uint32_t message, CP_Payload payload)
      : QEvent(WindowMessageEventType()), message(message), payload(std::move(payload)) {}
  WindowMessageEvent(uint32_t message, std::string text)
      : QEvent(WindowMessageEventType()), message(message), hasText(true), text(std::move(text)) {}
  uint32_t message;
  CP_Payload payload;
  bool hasText = false;
  std::string text;  // owned by the event: a dropped message frees it too
};

}  // namespace

// `alive` tells RunModal whether the dialog still exists, and `ended` whether EndModal was called,
// as opposed to the loop stopping because the window went away.
struct CP_Dialog::RunState {
  QEventLoop* loop = nullptr;
  bool running = false;
  bool alive = true;
  bool ended = false;
  int32_t result = kNoMessage;
};

namespace {

// The dialog's window. Qt's own reject and default-button rules would end it behind the
// kit's back, so keys and closing go through the kit dialog.
class KitDialogWidget : public QDialog {
 public:
  explicit KitDialogWidget(CP_Dialog* owner) : owner_(owner) {}
  // Called by the dialog's destructor: events that reach the widget afterwards find no owner and
  // are dropped.
  void Forget() { owner_ = nullptr; }

  bool event(QEvent* e) override {
    if (e->type() == WindowMessageEventType()) {
      if (owner_) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        if (m->hasText) {
          owner_->HandleWindowText(m->message, m->text);
        } else {
          owner_->HandleWindowMessage(m->message, m->payload);
        }
      }
      return true;
    }
    return QDialog::event(e);
  }

  void keyPressEvent(QKeyEvent* e) override {
    if (!owner_) return;
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
      owner_->HandleEscape();
      return;
    }
    // The Enter key of the number pad carries KeypadModifier, so that bit is masked out;
    // Shift+Return still falls through. The key is consumed even when there is no default button.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
        (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      if (CP_PushButton* button = owner_->GetDefaultButton()) button->Click();
      return;
    }
    // Calls QWidget's handler and skips QDialog's, which would apply Qt's own Escape and
    // default-button rules.
    QWidget::keyPressEvent(e);
  }

  void closeEvent(QCloseEvent* e) override {
    // Ignoring the event keeps Qt from hiding the window; RunModal hides it once its loop has
    // ended.
    e->ignore();
    if (owner_) owner_->AttemptClose();
  }

  void reject() override {
    if (owner_) owner_->AttemptClose();
  }

 private:
  CP_Dialog* owner_;
};

}  // namespace

CP_Dialog::CP_Dialog(CP_M_Commander* superCommander, CP_Window* parent, int32_t top, int32_t left,
                     int32_t width, int32_t height, const std::string& title)
    : CP_Window(superCommander), run_(std::make_shared<RunState>()) {
  auto* widget = new KitDialogWidget(this);
  widget->setObjectName(kKitClassName);
  widget->setWindowTitle(QString::fromStdString(title));
  widget->setFixedSize(std::max(1, width), std::max(1, height));
  widget->move(left, top);
  // Not a Qt child of the parent: the parent's widget may go first, and the kit window owns
  // its widget. The window system still keeps the dialog in front of it.
  if (parent && parent->GetWidget()) {
    // Asking for winId creates the native window; before that windowHandle may be null and no
    // transient parent could be set.
    widget->winId();
    QWidget* parentWindow = parent->GetWidget()->window();
    parentWindow->winId();
    if (widget->windowHandle() && parentWindow->windowHandle()) {
      widget->windowHandle()->setTransientParent(parentWindow->windowHandle());
    }
  }
  SetWidget(widget);
}

CP_Dialog::~CP_Dialog() {
  // The order matters: references answer null first, then a running RunModal learns through
  // `alive` not to touch the dialog, and the widget forgets its owner before the controls and root
  // pane are freed.
  life_.reset();
  run_->alive = false;
  if (run_->loop) run_->loop->exit(0);
  if (auto* widget = dynamic_cast<KitDialogWidget*>(GetWidget())) widget->Forget();
  defaultButton_ = nullptr;
  cancelButton_ = nullptr;
  controls_.clear();
  root_.reset();
}

namespace {
// The root pane of a dialog: a plain pane over the content area.
class DialogRootPane : public CP_Pane {
 public:
  DialogRootPane() : CP_Pane(CP_Frame{}) {}
};
}  // namespace

CP_Pane* CP_Dialog::GetRootPane() {
  if (!root_ && GetWidget()) {
    root_ = std::make_unique<DialogRootPane>();
    root_->SetWindow(this);
    root_->AttachWidgetTo(GetWidget());
    // Puts the root pane's widget beneath its siblings, so it does not cover controls made
    // directly on the dialog.
    root_->GetWidget()->lower();
  }
  return root_.get();
}

void CP_Dialog::ListenToControl(CP_Control* control) {
  if (control) control->AddListener(this);
}

void CP_Dialog::ShowModeless() {
  if (QWidget* widget = GetWidget()) {
    widget->setWindowModality(Qt::NonModal);
    widget->show();
  }
}

int32_t CP_Dialog::PumpOneStep() {
  if (!GetWidget()) return kCancel;
  // Cleared first, so an answer belongs to this step only; when several controls speak during it,
  // the last message wins.
  lastMessage_ = kNoControlMessage;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return lastMessage_;
}

bool CP_Dialog::AttemptClose() {
  EndModal(kNoMessage);
  return true;
}

void CP_Dialog::SetContentSize(int32_t width, int32_t height) {
  if (QWidget* widget = GetWidget()) widget->setFixedSize(std::max(1, width), std::max(1, height));
}

int32_t CP_Dialog::GetContentWidth() const { return GetWidget() ? GetWidget()->width() : 0; }

int32_t CP_Dialog::GetContentHeight() const { return GetWidget() ? GetWidget()->height() : 0; }

std::vector<CP_Control*> CP_Dialog::GetControls() const {
  std::vector<CP_Control*> out;
  for (const auto& c : controls_) out.push_back(c.get());
  return out;
}

void CP_Dialog::SetDefaultButton(CP_PushButton* button) {
  // The old button loses its look before the new one gains it; null leaves the dialog without a
  // default button.
  if (defaultButton_) defaultButton_->SetDefaultLook(false);
  defaultButton_ = button;
  if (defaultButton_) defaultButton_->SetDefaultLook(true);
}

void CP_Dialog::HandleEscape() {
  if (cancelButton_) cancelButton_->Click();
}

bool CP_Dialog::IsRunningModal() const { return run_->running; }

void CP_Dialog::EndModal(int32_t message) {
  // Outside a modal run this does nothing, so closing a modeless dialog has no effect here.
  // Otherwise exit only asks the loop to stop, and RunModal returns once control is back in it.
  if (!run_->running) return;
  run_->result = message;
  run_->ended = true;
  if (run_->loop) run_->loop->exit(0);
}

int32_t CP_Dialog::RunModal() {
  QWidget* widget = GetWidget();
  if (run_->running || !widget) return kNoMessage;
  // The state outlives the dialog, which may be deleted while its loop runs.
  std::shared_ptr<RunState> state = run_;
  QPointer<QWidget> guard(widget);
  QEventLoop loop;
  state->loop = &loop;
  state->running = true;
  state->ended = false;
  state->result = kNoMessage;

  QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  widget->setWindowModality(Qt::ApplicationModal);
  widget->show();
  widget->activateWindow();
  if (defaultButton_ && defaultButton_->GetWidget()) defaultButton_->GetWidget()->setFocus();
  // The window going away for any reason ends the run without a message.
  QObject::connect(widget, &QObject::destroyed, &loop, [&loop] { loop.exit(0); });

  // exec starts afresh and forgets an earlier exit, so an EndModal or a deletion that happened
  // while the window was being shown must be noticed here, or the loop would wait on.
  if (!state->ended && state->alive) loop.exec(QEventLoop::DialogExec);

  state->loop = nullptr;
  state->running = false;
  QGuiApplication::restoreOverrideCursor();
  // The kit dialog and the Qt widget can each go away during the loop, so both are checked before
  // the window is hidden.
  if (state->alive && guard) {
    guard->hide();
    guard->setWindowModality(Qt::NonModal);
  }
  return state->ended ? state->result : kNoMessage;
}

void CP_Dialog::HandleWindowText(uint32_t message, const std::string& text) {
  HandleWindowMessage(message, CP_Payload(text));
}

bool PostWindowMessage(CP_Dialog* dialog, uint32_t message, CP_Payload payload) {
  if (!dialog || !dialog->GetWidget()) return false;
  // Qt owns the event from here on and deletes it after delivery, or undelivered when the
  // receiving widget is destroyed.
  QCoreApplication::postEvent(dialog->GetWidget(),
                              new WindowMessageEvent(message, std::move(payload)));
  return true;
}

bool PostWindowMessage(CP_Dialog* dialog, uint32_t message, std::string text) {
  if (!dialog || !dialog->GetWidget()) return false;
  QCoreApplication::postEvent(dialog->GetWidget(),
                              new WindowMessageEvent(message, std::move(text)));
  return true;
}

// A null dialog leaves life_ empty, which counts as expired, so Get answers null without a
// separate check.
CP_DialogRef::CP_DialogRef(CP_Dialog* dialog)
    : dialog_(dialog), life_(dialog ? dialog->life_ : std::shared_ptr<const char>()) {}

CP_Dialog* CP_DialogRef::Get() const { return life_.expired() ? nullptr : dialog_; }

void CP_ShowSystemMessageBox(const std::string& caption, const std::string& text, int iconType) {
  QString body = QString::fromStdString(text);
  // Pairs go first: "a\r\nb\rc" becomes three lines, while replacing single returns first would
  // turn the pair into two line breaks.
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Only the icon bits are looked at: 49 & 0xF0 is 48, a warning, whatever the low four bits hold.
  switch (iconType & 0xF0) {
    case 16:
      icon = QMessageBox::Critical;
      break;
    case 32:
      icon = QMessageBox::Question;
      break;
    case 48:
      icon = QMessageBox::Warning;
      break;
    case 64:
      icon = QMessageBox::Information;
      break;
    default:
      break;
  }
  QMessageBox box(icon, QString::fromStdString(caption), body, QMessageBox::Ok);
  // Without this Qt guesses the format, and text that looks like markup would be rendered as rich
  // text.
  box.setTextFormat(Qt::PlainText);
  QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  QGuiApplication::restoreOverrideCursor();
}
