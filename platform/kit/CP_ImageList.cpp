#include "kit/CP_ImageList.h"

#include "media/GWorld.h"
#include "media/ImagePlugins.h"
#include "media/QuickDraw.h"
#include "media/Resources.h"

CP_ImageList::CP_ImageList(int cellWidth, int cellHeight)
    : cellWidth_(cellWidth), cellHeight_(cellHeight) {}

media::OSErr CP_ImageList::AddBitmap(const QImage& bitmap, uint32_t maskColor) {
  if (bitmap.isNull() || cellWidth_ <= 0 || cellHeight_ <= 0 || bitmap.width() < cellWidth_ ||
      bitmap.height() < cellHeight_) {
    return media::paramErr;
  }
  QImage argb = bitmap.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(argb.scanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      if ((row[x] | 0xFF000000u) == (maskColor | 0xFF000000u)) row[x] = 0;
    }
  }
  for (int x = 0; x + cellWidth_ <= argb.width(); x += cellWidth_) {
    images_.push_back(argb.copy(x, 0, cellWidth_, cellHeight_));
  }
  return media::noErr;
}

media::OSErr CP_ImageList::AddBitmapResource(int16_t id, uint32_t maskColor) {
  std::string bytes;
  media::OSErr err = media::GetResourceBytes(media::MakeFourCC("BMP "), id, bytes);
  if (err != media::noErr) return err;
  const QImage image =
      media::ReadImage(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (image.isNull()) return media::paramErr;
  return AddBitmap(image, maskColor);
}

QImage CP_ImageList::GetImage(int index) const {
  if (index < 0 || index >= Count()) return QImage();
  return images_[index];
}

void CP_ImageList::Draw(int index, int32_t h, int32_t v, bool dimmed) const {
  if (index < 0 || index >= Count()) return;
  const QImage& image = images_[index];
  media::GrafPtr port = media::GetQDPort();
  media::PixMapHandle pm = media::GetPortPixMap(port);
  media::RGBColor back;
  media::GetBackColor(&back);
  for (int y = 0; y < image.height(); ++y) {
    const int32_t pv = v + y;
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int32_t ph = h + x;
      if (qAlpha(row[x]) == 0) continue;
      if (port->clipRgn && !port->clipRgn->Contains(ph, pv)) continue;
      media::RGBColor c{media::Component8To16(qRed(row[x])), media::Component8To16(qGreen(row[x])),
                        media::Component8To16(qBlue(row[x]))};
      if (dimmed) {
        c.red = static_cast<uint16_t>((uint32_t{c.red} + back.red + 1) / 2);
        c.green = static_cast<uint16_t>((uint32_t{c.green} + back.green + 1) / 2);
        c.blue = static_cast<uint16_t>((uint32_t{c.blue} + back.blue + 1) / 2);
      }
      (void)media::SetPixelRGB(pm, ph, pv, c);  // always inside the map
    }
  }
}
