/*
 * Cuts bitmaps into cells of one size, makes a mask colour transparent and paints single cells
 * into the current QuickDraw port. A cell can also carry a vector drawing, kept as one line of
 * text: SetDrawings checks and stores it, and Render parses it again and paints it at the pixel
 * size asked for. Draw uses the drawing when the port's backing scale is not 1 and otherwise
 * copies the cell's pixels. Images and drawings share their indexes, so a bitmap has to be added
 * before its drawings are set.
 */
#include "kit/CP_ImageList.h"

#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "media/GWorld.h"
#include "media/ImagePlugins.h"
#include "media/PixelBlock.h"
#include "media/QuickDraw.h"
#include "media/Resources.h"

namespace {

// One primitive of a cell's drawing, in the bitmap's coordinates.
struct Primitive {
  QPainterPath path;
  bool point = false;  // one bitmap pixel in the fill colour
  // Left unset, that part of the shape is not painted.
  std::optional<QColor> fill, stroke;
  double width = 1;
  // Lengths in bitmap units, on and off in turn; Render converts them for Qt.
  QList<qreal> dashes;
};

// Accepts the text only if the whole of it is one finite number of magnitude below 10000. Empty
// text is refused first, because strtod would stop at its start, which is also its end, and so
// pass the check.
bool ReadNumber(std::string_view text, double* out) {
  if (text.empty()) return false;
  const std::string s(text);
  char* end = nullptr;
  *out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(*out) && std::fabs(*out) < 1e4;
}

bool ReadPoint(std::string_view text, QPointF* out) {
  const size_t comma = text.find(',');
  double x = 0, y = 0;
  if (comma == std::string_view::npos || !ReadNumber(text.substr(0, comma), &x) ||
      !ReadNumber(text.substr(comma + 1), &y)) {
    return false;
  }
  *out = QPointF(x, y);
  return true;
}

// Takes "none", which clears the colour, or exactly "#" and six hexadecimal digits; other colour
// names are refused.
bool ReadColour(std::string_view text, std::optional<QColor>* out) {
  if (text == "none") {
    out->reset();
    return true;
  }
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  *out = QColor(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
  return true;
}

// Empty pieces are dropped, so repeated separators count as one. The parts are views into the text
// and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    // A missing separator gives npos, cut back here to the end of the text; start then passes the
    // end and the loop finishes.
    const size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Reads one primitive; false when it cannot be read.
bool ReadPrimitive(std::string_view text, Primitive* out) {
  // Settings come first and one shape ends the primitive: "fill #ff0000 rectangle 1,1 4,3" stores
  // the fill, then adds a rectangle 3 wide and 2 high. A setting placed after the shape makes the
  // reading fail.
  const std::vector<std::string_view> words = Split(text, ' ');
  size_t i = 0;
  // Reads the shape's points and succeeds only if there are enough of them and no word is left
  // over.
  auto points = [&](size_t least, size_t most, std::vector<QPointF>* pts) {
    for (; i < words.size() && pts->size() < most; ++i) {
      QPointF p;
      if (!ReadPoint(words[i], &p)) return false;
      pts->push_back(p);
    }
    return pts->size() >= least && i == words.size();
  };
  while (i < words.size()) {
    const std::string_view word = words[i++];
    if (word == "fill" || word == "stroke") {
      if (i >= words.size() || !ReadColour(words[i++], word == "fill" ? &out->fill : &out->stroke))
        return false;
    } else if (word == "stroke-width") {
      if (i >= words.size() || !ReadNumber(words[i++], &out->width) || out->width <= 0)
        return false;
    } else if (word == "stroke-dasharray") {
      double d = 0;
      // The list ends at the first word that is not a number, which the outer loop then reads as
      // the next keyword.
      while (i < words.size() && ReadNumber(words[i], &d)) {
        if (d <= 0) return false;
        out->dashes.push_back(d);
        ++i;
      }
      // Qt's dash pattern is made of pairs of dash and gap, so an odd count is refused.
      if (out->dashes.size() % 2 != 0) return false;
    } else {
      std::vector<QPointF> pts;
      if (word == "rectangle") {
        if (!points(2, 2, &pts)) return false;
        // Normalized, so that the two corners may come in either order.
        out->path.addRect(QRectF(pts[0], pts[1]).normalized());
      } else if (word == "line") {
        if (!points(2, 2, &pts)) return false;
        out->path.moveTo(pts[0]);
        out->path.lineTo(pts[1]);
      } else if (word == "polygon" || word == "polyline") {
        if (!points(2, 4096, &pts)) return false;
        out->path.moveTo(pts[0]);
        for (size_t k = 1; k < pts.size(); ++k) out->path.lineTo(pts[k]);
        if (word == "polygon") out->path.closeSubpath();
      } else if (word == "circle") {
        if (!points(2, 2, &pts)) return false;
        // The second point lies on the rim: "circle 5,5 8,9" has the radius hypot(3, 4) = 5.
        const QPointF d = pts[1] - pts[0];
        const double r = std::hypot(d.x(), d.y());
        out->path.addEllipse(pts[0], r, r);
      } else if (word == "ellipse") {
        if (!points(3, 3, &pts)) return false;
        // The points are the centre, the two radii and the start and end angles: "ellipse 8,8 5,3
        // 0,90" has a box from 3,5 to 13,11 and a sweep of 90.
        const QRectF box(pts[0] - pts[1], pts[0] + pts[1]);
        // Angles run clockwise on the screen from the positive x axis.
        const double sweep = pts[2].y() - pts[2].x();
        if (std::fabs(sweep) >= 360) {
          out->path.addEllipse(box);
        } else {
          // Qt counts angles anticlockwise, so both the start and the sweep are negated: 0,90
          // becomes a sweep of -90, from the right of the box to its bottom.
          out->path.arcMoveTo(box, -pts[2].x());
          out->path.arcTo(box, -pts[2].x(), -sweep);
        }
      } else if (word == "point") {
        if (!points(1, 1, &pts)) return false;
        // A unit square centred on the point, which the half-unit shift in Render turns into
        // exactly one bitmap pixel.
        out->path.addRect(QRectF(pts[0] - QPointF(0.5, 0.5), QSizeF(1, 1)));
        out->point = true;
      } else {
        return false;
      }
      return true;
    }
  }
  return false;  // settings without a shape
}

// Reads the primitives in painting order, later ones over earlier ones. One bad primitive fails
// the whole line, and so does a line without any; on failure the output may be partly filled.
bool ReadDrawing(std::string_view line, std::vector<Primitive>* out) {
  for (std::string_view part : Split(line, ';')) {
    Primitive p;
    if (!ReadPrimitive(part, &p)) return false;
    out->push_back(std::move(p));
  }
  return !out->empty();
}

}  // namespace

CP_ImageList::CP_ImageList(int cellWidth, int cellHeight)
    : cellWidth_(cellWidth), cellHeight_(cellHeight) {}

media::OSErr CP_ImageList::AddBitmap(const QImage& bitmap, uint32_t maskColor) {
  if (bitmap.isNull() || cellWidth_ <= 0 || cellHeight_ <= 0 || bitmap.width() < cellWidth_ ||
      bitmap.height() < cellHeight_) {
    return media::paramErr;
  }
  // In this format a pixel is a plain QRgb with unmultiplied colour, so it can be compared with
  // the mask directly.
  QImage argb = bitmap.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(argb.scanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      // Alpha is forced on both sides, so only the colour counts: a mask of 0xC0C0C0 matches just
      // as 0xFFC0C0C0 does.
      if ((row[x] | 0xFF000000u) == (maskColor | 0xFF000000u)) row[x] = 0;
    }
  }
  // Only full cells of the top row are taken: a bitmap 70 wide with cells of 16 gives four, and
  // the last 6 columns are dropped.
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
  // Taken before the cells are added, so that the drawings go to this bitmap's cells and not to
  // those of earlier ones.
  const int first = Count();
  err = AddBitmap(image, maskColor);
  if (err != media::noErr) return err;
  // The drawings for dense screens lie beside the bitmap; without them its pixels are shown
  // larger there.
  QString path = QString::fromStdString(media::ResourceBundlePath(media::MakeFourCC("BMP "), id));
  path.replace(".png", ".mvg");
  QFile file(path);
  // The result is ignored because the drawings are optional: if they are refused, the bitmap's
  // cells remain usable.
  if (file.open(QIODevice::ReadOnly)) (void)SetDrawings(first, file.readAll().toStdString());
  return media::noErr;
}

media::OSErr CP_ImageList::SetDrawings(int first, const std::string& lines) {
  // One line belongs to one cell, counted from first. Blank lines are dropped by Split and do not
  // hold a cell's place.
  std::vector<std::string_view> cells = Split(lines, '\n');
  if (first < 0 || cells.empty() || static_cast<size_t>(first) + cells.size() > images_.size())
    return media::paramErr;
  // The lines are checked before any is stored, so a bad one leaves the earlier drawings
  // untouched.
  for (std::string_view cell : cells) {
    std::vector<Primitive> drawing;
    if (!ReadDrawing(cell, &drawing)) return media::paramErr;
  }
  // Cells without a drawing get an empty string, which HasDrawing reports as none.
  drawings_.resize(images_.size());
  for (size_t k = 0; k < cells.size(); ++k) drawings_[first + k] = std::string(cells[k]);
  return media::noErr;
}

// drawings_ may be shorter than images_, since adding a bitmap does not extend it; the index is
// therefore checked against drawings_ itself.
bool CP_ImageList::HasDrawing(int index) const {
  return index >= 0 && static_cast<size_t>(index) < drawings_.size() && !drawings_[index].empty();
}

QImage CP_ImageList::Render(int index, int width, int height) const {
  std::vector<Primitive> drawing;
  // The result is a null image if the cell has no drawing or a side is outside 1 to 4096; callers
  // must test for it.
  if (!HasDrawing(index) || width <= 0 || height <= 0 || width > 4096 || height > 4096 ||
      !ReadDrawing(drawings_[index], &drawing)) {
    return QImage();
  }
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawing is done in bitmap units from here on. A 16 x 16 cell rendered at 32 x 32 has the scale
  // 2, so the point 3,2 covers the pixels 6 to 7 across and 4 to 5 down.
  painter.scale(double(width) / cellWidth_, double(height) / cellHeight_);
  // The bitmap's coordinates name pixel centres.
  painter.translate(0.5, 0.5);
  for (const Primitive& p : drawing) {
    // A point is only filled; the outline added to other shapes below would spread it beyond its
    // pixel.
    if (p.point) {
      if (p.fill) painter.fillPath(p.path, *p.fill);
      continue;
    }
    if (p.fill) {
      painter.fillPath(p.path, *p.fill);
      // A shape filled without an edge covers every pixel its outline passes through, as
      // on the bitmap.
      if (!p.stroke)
        painter.strokePath(p.path, QPen(*p.fill, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    }
    if (p.stroke) {
      QPen pen(*p.stroke, p.width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
      if (!p.dashes.isEmpty()) {
        QList<qreal> dashes = p.dashes;
        // At a pen width of 2, dashes of 4 and 2 units become 2 and 1.
        for (qreal& d : dashes) d /= p.width;  // Qt counts them in pen widths
        pen.setDashPattern(dashes);
        // Square caps would lengthen the dashes at both ends and eat into the gaps.
        pen.setCapStyle(Qt::FlatCap);
      }
      painter.strokePath(p.path, pen);
    }
  }
  return image;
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
  // The drawing is used only where a unit is not one pixel; otherwise the bitmap's own pixels fit
  // exactly.
  if (pm != nullptr && pm->backingScale != 1.0 && HasDrawing(index)) {
    DrawAtPixels(index, h, v, dimmed, back);
    return;
  }
  for (int y = 0; y < image.height(); ++y) {
    const int32_t pv = v + y;
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int32_t ph = h + x;
      // Pixels are either skipped or painted solid here: partial alpha is not blended.
      if (qAlpha(row[x]) == 0) continue;
      if (port->clipRgn && !port->clipRgn->Contains(ph, pv)) continue;
      media::RGBColor c{media::Component8To16(qRed(row[x])), media::Component8To16(qGreen(row[x])),
                        media::Component8To16(qBlue(row[x]))};
      if (dimmed) {
        // Dimming averages the colour with the port's background, rounding up. The sum is widened
        // to 32 bits because two 16-bit components can overflow: 0 and 65535 give 32768.
        c.red = static_cast<uint16_t>((uint32_t{c.red} + back.red + 1) / 2);
        c.green = static_cast<uint16_t>((uint32_t{c.green} + back.green + 1) / 2);
        c.blue = static_cast<uint16_t>((uint32_t{c.blue} + back.blue + 1) / 2);
      }
      (void)media::SetPixelRGB(pm, ph, pv, c);  // always inside the map
    }
  }
}

// Paints the cell's drawing at the port's real pixels. The cell and the clip region are both
// mapped from units to pixels, so the comparisons below are made in pixel coordinates.
void CP_ImageList::DrawAtPixels(int index, int32_t h, int32_t v, bool dimmed,
                                const media::RGBColor& back) const {
  media::GrafPtr port = media::GetQDPort();
  const media::PixelBlock block(media::GetPortPixMap(port));
  const media::PixelRect cell = block.Map(media::MakeRect(v, h, v + cellHeight_, h + cellWidth_));
  const QImage image = Render(index, cell.right - cell.left, cell.bottom - cell.top);
  if (image.isNull()) return;
  const media::PixelRect whole = block.Whole();
  std::optional<media::Region> clip;
  if (port->clipRgn) clip = block.Map(*port->clipRgn);
  for (int y = 0; y < image.height(); ++y) {
    const int32_t pv = cell.top + y;
    // Render covers the whole cell even if part of it lies outside the map, so rows and columns
    // beyond the map are skipped before a pixel is read or written.
    if (pv < whole.top || pv >= whole.bottom) continue;
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int32_t ph = cell.left + x;
      const int alpha = qAlpha(row[x]);
      if (alpha == 0 || ph < whole.left || ph >= whole.right) continue;
      if (clip && !clip->Contains(ph, pv)) continue;
      media::RGBColor under{};
      (void)media::GetPixelRGB(block.get(), ph, pv, &under);
      // Premultiplied: the drawing's colour plus what shows through its edge.
      auto mix = [&](int premultiplied, uint16_t backComponent, uint16_t underComponent) {
        double c = premultiplied / 255.0;  // the colour times its coverage
        // The background is weighted by the coverage, so that the mean stays premultiplied. Black
        // at alpha 51 (coverage 0.2) on a white background becomes 0.1, and over a white pixel the
        // sum below gives 0.1 + 0.8 = 0.9.
        if (dimmed) c = (c + alpha / 255.0 * backComponent / 65535.0) / 2;
        const double out = c + (1 - alpha / 255.0) * underComponent / 65535.0;
        // Clamped because rounding may carry the sum slightly past 1, which would not fit in 16
        // bits; adding 0.5 rounds to the nearest value.
        return static_cast<uint16_t>(std::clamp(out, 0.0, 1.0) * 65535 + 0.5);
      };
      const media::RGBColor c{mix(qRed(row[x]), back.red, under.red),
                              mix(qGreen(row[x]), back.green, under.green),
                              mix(qBlue(row[x]), back.blue, under.blue)};
      (void)media::SetPixelRGB(block.get(), ph, pv, c);
    }
  }
}
