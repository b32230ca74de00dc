/*
 * Moves images and text between the kit and Qt's clipboard, and sounds the beep or hands it to a
 * listener. Clipboard() is the shared gate for the code here that talks to Qt directly: without a
 * GUI application it gives null, and the callers then return paramErr, do nothing or answer with
 * an empty text.
 */
#include "kit/CP_Clipboard.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <utility>

#include "media/ImagePlugins.h"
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

media::OSErr CP_Clipboard::PutImageAndPicture(media::GWorldPtr world, media::Handle picture) {
  QClipboard* c = Clipboard();
  // Everything is checked before the clipboard is touched, so a failed call leaves its old
  // contents in place.
  if (!world || !picture || media::GetHandleSize(picture) <= 0 || !c) return media::paramErr;
  const QImage image = media::GWorldToQImage(world);
  if (image.isNull()) return media::paramErr;
  // A picture file: 512 bytes of header that readers skip, then the picture.
  QByteArray file(512, '\0');
  file.append(reinterpret_cast<const char*>(*picture),
              static_cast<qsizetype>(media::GetHandleSize(picture)));
  // Other programs may ask for the picture in any format Qt writes.
  media::ReleaseImagePlugins();
  // Both formats go into one object because setMimeData replaces the whole contents; a second call
  // would drop the first format.
  auto* data = new QMimeData;
  data->setImageData(image);
  data->setData(kPictMimeType, file);
  c->setMimeData(data);  // the clipboard owns it
  return media::noErr;
}

media::OSErr CP_Clipboard::GetImage(media::GWorldPtr* out) {
  if (!out) return media::paramErr;
  *out = nullptr;
  QClipboard* c = Clipboard();
  if (!c) return media::paramErr;
  // The picture may come in any format Qt reads.
  media::ReleaseImagePlugins();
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

namespace {
std::function<void()>& BeepListener() {
  static std::function<void()> listener;
  return listener;
}
}  // namespace

void CP_SetBeepListener(std::function<void()> listener) { BeepListener() = std::move(listener); }

void CP_Beep() {
  if (BeepListener()) {
    BeepListener()();
    return;
  }
  // With a plain core application, or none at all, the beep is silently dropped.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}
