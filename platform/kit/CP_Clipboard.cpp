#include "kit/CP_Clipboard.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>

#include "media/QtBridge.h"

namespace {
QClipboard* Clipboard() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                      : nullptr;
}
}  // namespace

media::OSErr CP_Clipboard::PutImage(media::GWorldPtr world) {
  return media::PutGWorldOnClipboard(world);
}

media::OSErr CP_Clipboard::GetImage(media::GWorldPtr* out) {
  if (!out) return media::paramErr;
  *out = nullptr;
  QClipboard* c = Clipboard();
  if (!c) return media::paramErr;
  const QImage image = c->image();
  if (image.isNull()) return media::paramErr;
  return media::QImageToGWorld(image, out);
}

void CP_Clipboard::PutText(const std::string& text) {
  if (QClipboard* c = Clipboard()) c->setText(QString::fromStdString(text));
}

std::string CP_Clipboard::GetText() {
  QClipboard* c = Clipboard();
  return c ? c->text().toStdString() : std::string();
}

void CP_Beep() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}
