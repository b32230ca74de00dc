#include "kit/CP_PushButton.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QPushButton>

#include "kit/CP_Dialog.h"

CP_PushButton::CP_PushButton(CP_Dialog& dialog, const CP_ControlFrame& frame,
                             const std::string& title, int32_t message)
    : CP_Control(dialog, new QPushButton, frame), message_(message) {
  Init(title);
}

CP_PushButton::CP_PushButton(const CP_Frame& frame, const std::string& title, int32_t message)
    : CP_Control(new QPushButton, frame), message_(message) {
  Init(title);
}

void CP_PushButton::Init(const std::string& title) {
  SetValueMessage(message_);
  QPushButton* button = Button();
  button->setText(QString::fromStdString(title));
  button->setAutoDefault(false);
  QObject::connect(button, &QPushButton::clicked, [this] {
    if (message_ == 0) return;
    if (CP_Dialog* dialog = GetDialog()) {
      dialog->HandleControlMessage(message_);
    } else {
      BroadcastValue(0);
    }
  });
}

QPushButton* CP_PushButton::Button() const { return static_cast<QPushButton*>(GetWidget()); }

void CP_PushButton::SetTitle(const std::string& title) {
  if (QPushButton* button = Button()) button->setText(QString::fromStdString(title));
}

std::string CP_PushButton::GetTitle() const {
  QPushButton* button = Button();
  return button ? button->text().toStdString() : std::string();
}

int32_t CP_PushButton::GetBestWidth() const {
  QPushButton* button = Button();
  return button ? button->sizeHint().width() : 0;
}

std::vector<CP_PaneText> CP_PushButton::GetShownTexts() {
  QPushButton* button = Button();
  if (button == nullptr || button->text().isEmpty()) return {};
  constexpr int32_t kEdge = 4;
  const QFontMetrics metrics(button->font());
  // '&' marks the keyboard letter and is not drawn; "&&" draws one.
  QString shown = button->text();
  shown.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove('&').replace('\x01', '&');
  const int32_t width = metrics.horizontalAdvance(shown) + 2 * kEdge;
  const CP_Frame f = GetLocalFrame();
  return {
      {button->text().toStdString(),
       CP_Frame{(f.height - metrics.height()) / 2, (f.width - width) / 2, width, metrics.height()},
       f}};
}

void CP_PushButton::Click() {
  QPushButton* button = Button();
  if (button && button->isEnabled() && !button->isHidden()) button->click();
}

void CP_PushButton::SetDefaultLook(bool on) {
  if (QPushButton* button = Button()) button->setDefault(on);
}

bool CP_PushButton::HasDefaultLook() const {
  QPushButton* button = Button();
  return button && button->isDefault();
}
