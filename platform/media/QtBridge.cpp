#include "media/QtBridge.h"

#include <QtCore/QBuffer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageWriter>
#include <cstring>

#include "media/AtomicFile.h"
#include "media/CopyBits.h"

namespace media {

QImage PixMapToQImage(const PixMap* pm, const Rect* rect, QtImageKind kind) {
  if (!pm || !pm->baseAddr || pm->pixelSize == 0) return QImage();
  Rect r = rect ? *rect : pm->bounds;
  if (!SectRect(&r, &pm->bounds, &r)) return QImage();
  const int w = RectWidth(r), h = RectHeight(r);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(pm->baseAddr);
  auto rowOf = [&](int y) {
    return base + (int64_t{r.top} - pm->bounds.top + y) * pm->rowBytesFull;
  };
  const int64_t x0 = int64_t{r.left} - pm->bounds.left;

  if (kind == QtImageKind::kPreserveGrey && pm->pixelFormat == k16GrayPixelFormat) {
    QImage img(w, h, QImage::Format_Grayscale16);
    if (img.isNull()) return img;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = rowOf(y) + 2 * x0;
      auto* d = reinterpret_cast<uint16_t*>(img.scanLine(y));
      for (int x = 0; x < w; ++x) d[x] = static_cast<uint16_t>((s[2 * x] << 8) | s[2 * x + 1]);
    }
    return img;
  }
  if (kind == QtImageKind::kPreserveGrey && IsGreyIndexedPixelFormat(pm->pixelFormat)) {
    QImage img(w, h, QImage::Format_Grayscale8);
    if (img.isNull()) return img;
    for (int y = 0; y < h; ++y) {
      uchar* d = img.scanLine(y);
      for (int x = 0; x < w; ++x) {
        RGBColor c{};
        GetPixelRGB(pm, r.left + x, r.top + y, &c);
        d[x] = Component16To8(Luminance16(c));
      }
    }
    return img;
  }

  // Everything else through a 32-bit map, then A,R,G,B bytes into Qt's native 0xAARRGGBB.
  std::unique_ptr<PixMap> temp;
  const PixMap* src32 = pm;
  Rect srcArea = r;
  if (pm->pixelFormat != k32ARGBPixelFormat) {
    PixMapHandle t = nullptr;
    Rect local = MakeRect(0, 0, h, w);
    if (NewPixMapForFormat(&t, k32ARGBPixelFormat, &local, nullptr) != noErr) return QImage();
    temp.reset(t);
    (void)CopyPixels(pm, t, &r, &local, srcCopy, nullptr, CopyQuality::kFast, CopyColors{});
    src32 = t;
    srcArea = local;
  }
  QImage img(w, h, QImage::Format_RGB32);
  if (img.isNull()) return img;
  const uint8_t* b32 = reinterpret_cast<const uint8_t*>(src32->baseAddr);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = b32 + (int64_t{srcArea.top} - src32->bounds.top + y) * src32->rowBytesFull +
                       4 * (int64_t{srcArea.left} - src32->bounds.left);
    auto* d = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) d[x] = qRgb(s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]);
  }
  return img;
}

QImage GWorldToQImage(GWorldPtr world, const Rect* rect, QtImageKind kind) {
  return PixMapToQImage(GetGWorldPixMap(world), rect, kind);
}

OSErr QImageToGWorld(const QImage& image, GWorldPtr* out, OSType pixelFormat) {
  if (!out) return paramErr;
  *out = nullptr;
  if (image.isNull() || image.width() > 32767 || image.height() > 32767) return paramErr;
  Rect bounds = MakeRect(0, 0, image.height(), image.width());
  GWorldPtr world32 = nullptr;
  OSErr err = QTNewGWorld(&world32, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0);
  if (err) return err;
  QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  PixMap* pm = world32->portPixMap;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* s = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    uint8_t* d = reinterpret_cast<uint8_t*>(pm->baseAddr) + int64_t{y} * pm->rowBytesFull;
    for (int x = 0; x < argb.width(); ++x) {
      d[4 * x] = static_cast<uint8_t>(qAlpha(s[x]));
      d[4 * x + 1] = static_cast<uint8_t>(qRed(s[x]));
      d[4 * x + 2] = static_cast<uint8_t>(qGreen(s[x]));
      d[4 * x + 3] = static_cast<uint8_t>(qBlue(s[x]));
    }
  }
  if (CanonicalPixelFormat(pixelFormat) == k32ARGBPixelFormat) {
    *out = world32;
    return noErr;
  }
  GWorldPtr world = nullptr;
  err = QTNewGWorld(&world, pixelFormat, &bounds, nullptr, nullptr, 0);
  if (err) {
    DisposeGWorld(world32);
    return err;
  }
  (void)CopyPixels(pm, world->portPixMap, &bounds, &bounds, srcCopy, nullptr, CopyQuality::kFast,
                   CopyColors{});
  DisposeGWorld(world32);
  *out = world;
  return noErr;
}

OSErr PutGWorldOnClipboard(GWorldPtr world) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!world || !app) return paramErr;
  QImage img = GWorldToQImage(world);
  if (img.isNull()) return paramErr;
  QGuiApplication::clipboard()->setImage(img);
  return noErr;
}

OSErr WriteGWorldToFile(GWorldPtr world, const std::string& path, const char* format, int quality) {
  if (!world || path.empty()) return paramErr;
  QImage img = GWorldToQImage(world, nullptr, QtImageKind::kPreserveGrey);
  if (img.isNull()) return paramErr;
  // Encoded whole in memory first, so that the file is replaced only by a complete image.
  QByteArray encoded;
  QBuffer buffer(&encoded);
  if (!buffer.open(QIODevice::WriteOnly)) return memFullErr;
  QImageWriter writer(&buffer, format ? QByteArray(format) : QByteArray());
  if (quality >= 0) writer.setQuality(quality);
  if (!writer.write(img)) return ioErr;
  return WriteFileAtomically(path, encoded.constData(), static_cast<size_t>(encoded.size()));
}

}  // namespace media
