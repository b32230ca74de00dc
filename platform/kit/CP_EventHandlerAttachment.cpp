#include "kit/CP_EventHandlerAttachment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtGui/QMouseEvent>

class CP_EventHandlerAttachment::Filter : public QObject {
 public:
  explicit Filter(CP_EventHandlerAttachment* owner) : owner_(owner) {}
  void Forget() { owner_ = nullptr; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!owner_ || !watched->isWidgetType()) return false;
    uint32_t message = 0;
    if (event->type() == QEvent::KeyPress) {
      message = kKeyDown;
    } else if (event->type() == QEvent::MouseButtonPress &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      message = kLeftButtonDown;
    } else {
      return false;
    }
    // A press travels up the widget tree as several deliveries of one event; the owner hears
    // it once.
    const auto stamp = static_cast<QInputEvent*>(event)->timestamp();
    if (event == lastEvent_ && stamp == lastStamp_ && event->type() == lastType_) return false;
    lastEvent_ = event;
    lastStamp_ = stamp;
    lastType_ = event->type();
    // The owner may delete itself here; nothing of it is touched afterwards.
    (void)owner_->HandleEvent(kWindowEventCode, message);  // handled or not, Qt goes on
    return false;
  }

 private:
  CP_EventHandlerAttachment* owner_;
  const QEvent* lastEvent_ = nullptr;  // only compared
  quint64 lastStamp_ = 0;
  QEvent::Type lastType_ = QEvent::None;
};

CP_EventHandlerAttachment::CP_EventHandlerAttachment(int32_t attachmentCode)
    : code_(attachmentCode) {}

CP_EventHandlerAttachment::~CP_EventHandlerAttachment() { Detach(); }

void CP_EventHandlerAttachment::Attach() {
  if (filter_ || !QCoreApplication::instance()) return;
  filter_ = new Filter(this);
  QCoreApplication::instance()->installEventFilter(filter_);
}

void CP_EventHandlerAttachment::Detach() {
  if (!filter_) return;
  filter_->Forget();
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(filter_);
  // Possibly inside the filter's own call: it goes once the event is done.
  filter_->deleteLater();
  filter_ = nullptr;
}
