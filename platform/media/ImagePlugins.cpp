#include "media/ImagePlugins.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <optional>

namespace media {

namespace {
std::optional<QStringList>& HeldPaths() {
  static std::optional<QStringList> paths;
  return paths;
}
}  // namespace

void HoldImagePlugins() {
  if (HeldPaths() || QCoreApplication::instance() == nullptr) return;
  // Plugins are looked up under the library paths when a kind of plugin is first wanted; the
  // kinds a start needs (the platform, its input methods) are found by now and stay found.
  HeldPaths() = QCoreApplication::libraryPaths();
  QCoreApplication::setLibraryPaths({});
}

void ReleaseImagePlugins() {
  if (!HeldPaths()) return;
  const QStringList paths = std::move(*HeldPaths());
  HeldPaths().reset();
  QCoreApplication::setLibraryPaths(paths);
}

bool IsBuiltInImageFormat(const QByteArray& format) {
  const QByteArray f = format.toLower();
  return f == "png" || f == "bmp" || f == "ppm" || f == "pgm" || f == "pbm" || f == "xbm" ||
         f == "xpm";
}

QByteArray BuiltInImageFormatOf(const QByteArray& data) {
  if (data.startsWith("\x89PNG\r\n\x1a\n")) return "png";
  if (data.startsWith("BM")) return "bmp";
  return {};
}

void PrepareReader(QImageReader& reader) {
  if (IsBuiltInImageFormat(reader.format())) {
    reader.setAutoDetectImageFormat(false);
  } else {
    ReleaseImagePlugins();
  }
}

QImage ReadImage(const QByteArray& data) {
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  const QByteArray format = BuiltInImageFormatOf(data);
  QImageReader reader(&buffer, format);
  PrepareReader(reader);
  QImage image = reader.read();
  // Data that only began like a built-in format: Qt's detection has the last word.
  if (image.isNull() && !format.isEmpty()) {
    ReleaseImagePlugins();
    image = QImage::fromData(data);
  }
  return image;
}

}  // namespace media
