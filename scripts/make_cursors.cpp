// Draws the program's cursors into a folder: <id>.png (32 x 32), <id>@1.5x.png (48 x 48) and
// <id>@2x.png (64 x 64) for screens at one and a half and twice the density, each with its hot spot
// (in 32 x 32 units) as the PNG text "HotSpot" = "x,y". Every shape is drawn in white with a black
// edge, so that it shows on the dark images and on the light panels alike.
//
//   g++ -std=c++20 -fPIC scripts/make_cursors.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/mc
//   QT_QPA_PLATFORM=offscreen /tmp/mc resources/cursors
#include <QtCore/QDir>
#include <QtCore/QPointF>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Cursor {
  int id;
  QPointF hot;
  std::function<QPainterPath()> shape;
};

// A crosshair with a gap at its centre, the tools' common base; the tool's mark sits in the
// lower right quarter.
QPainterPath Cross(double cx = 11, double cy = 11, double arm = 9, double gap = 2) {
  QPainterPath p;
  p.addRect(cx - 0.5, cy - arm, 1, arm - gap);
  p.addRect(cx - 0.5, cy + gap, 1, arm - gap + 1);
  p.addRect(cx - arm, cy - 0.5, arm - gap, 1);
  p.addRect(cx + gap, cy - 0.5, arm - gap + 1, 1);
  return p;
}

QPainterPath Arrow() {
  QPainterPath p;
  p.moveTo(1, 1);
  p.lineTo(1, 18);
  p.lineTo(5.5, 14);
  p.lineTo(8.5, 21);
  p.lineTo(11, 20);
  p.lineTo(8, 13);
  p.lineTo(14, 13);
  p.closeSubpath();
  return p;
}

// A double arrow from a to b, `w` wide.
QPainterPath DoubleArrow(QPointF a, QPointF b, double w = 2, double head = 5) {
  const QPointF d = b - a;
  const double len = std::hypot(d.x(), d.y());
  const QPointF u = d / len;
  const QPointF n(-u.y(), u.x());
  QPainterPath p;
  p.moveTo(a);
  p.lineTo(a + u * head + n * head);
  p.lineTo(a + u * head + n * (w / 2));
  p.lineTo(b - u * head + n * (w / 2));
  p.lineTo(b - u * head + n * head);
  p.lineTo(b);
  p.lineTo(b - u * head - n * head);
  p.lineTo(b - u * head - n * (w / 2));
  p.lineTo(a + u * head - n * (w / 2));
  p.lineTo(a + u * head - n * head);
  p.closeSubpath();
  return p;
}

QPainterPath Move(double cx, double cy, double r) {
  QPainterPath p = DoubleArrow({cx - r, cy}, {cx + r, cy});
  p = p.united(DoubleArrow({cx, cy - r}, {cx, cy + r}));
  return p;
}

QPainterPath Ring(QPointF c, double r, double w = 1.5) {
  QPainterPath p;
  p.addEllipse(c, r, r);
  QPainterPath inner;
  inner.addEllipse(c, r - w, r - w);
  return p.subtracted(inner);
}

QPainterPath Stroke(const QPainterPath& path, double w) {
  QPainterPathStroker s;
  s.setWidth(w);
  s.setCapStyle(Qt::SquareCap);
  s.setJoinStyle(Qt::MiterJoin);
  return s.createStroke(path);
}

QPainterPath Polyline(std::vector<QPointF> pts, bool closed = false) {
  QPainterPath p;
  p.moveTo(pts[0]);
  for (size_t i = 1; i < pts.size(); ++i) p.lineTo(pts[i]);
  if (closed) p.closeSubpath();
  return p;
}

QPainterPath Rect(double x, double y, double w, double h) {
  QPainterPath p;
  p.addRect(x, y, w, h);
  return p;
}

std::vector<Cursor> Cursors() {
  std::vector<Cursor> all;
  // Zoom: a lens.
  all.push_back({702, {10, 10}, [] {
                   QPainterPath p = Ring({10, 10}, 7.5, 2);
                   p = p.united(Stroke(Polyline({{16, 16}, {22, 22}}), 3.5));
                   return p;
                 }});
  // Hand: an open palm.
  all.push_back({704, {11, 12}, [] {
                   QPainterPath p;
                   p.addRoundedRect(4.5, 10, 13, 11, 4, 4);
                   const double tops[] = {6, 3, 3, 5};
                   for (int k = 0; k < 4; ++k) {
                     QPainterPath finger;
                     finger.addRoundedRect(5 + 3.2 * k, tops[k], 2.6, 12, 1.3, 1.3);
                     p = p.united(finger);
                   }
                   QPainterPath thumb;
                   thumb.addRoundedRect(1, 12, 7, 2.6, 1.3, 1.3);
                   QTransform t;
                   t.translate(4.5, 13);
                   t.rotate(35);
                   t.translate(-4.5, -13);
                   return p.united(t.map(thumb));
                 }});
  // Crop: two corner marks crossing at the hot spot.
  all.push_back({705, {8, 8}, [] {
                   QPainterPath p = Rect(7.5, 2, 1.5, 17);
                   p.addRect(2, 7.5, 17, 1.5);
                   p.addRect(7.5, 17.5, 13, 1.5);
                   p.addRect(19, 7.5, 1.5, 11.5);
                   return p.simplified();
                 }});
  // Pixel value: an eyedropper, its tip at the hot spot.
  all.push_back({706, {2, 21}, [] {
                   QPainterPath p = Stroke(Polyline({{3, 20}, {13, 10}}), 3);
                   QPainterPath bulb;
                   bulb.addRoundedRect(-3, -4, 6, 8, 2, 2);
                   QTransform t;
                   t.translate(16, 7);
                   t.rotate(45);
                   p = p.united(t.map(bulb));
                   p = p.united(Stroke(Polyline({{10.5, 7.5}, {15.5, 12.5}}), 2));
                   return p;
                 }});
  // Window and level: a crosshair over a half-filled disc.
  all.push_back({708, {11, 11}, [] {
                   QPainterPath p = Cross();
                   p = p.united(Ring({19, 19}, 5, 1.5));
                   QPainterPath half;
                   half.moveTo(19, 14);
                   half.arcTo(14, 14, 10, 10, 90, 180);
                   half.closeSubpath();
                   return p.united(half);
                 }});
  // A shape being moved: four arrows.
  all.push_back({710, {11, 11}, [] { return Move(11, 11, 10); }});
  // Over a shape's body: four arrows, smaller.
  all.push_back({800, {11, 11}, [] { return Move(11, 11, 8); }});
  // Over an edge handle: up and down; left and right.
  all.push_back({801, {11, 11}, [] { return DoubleArrow({11, 2}, {11, 20}); }});
  all.push_back({802, {11, 11}, [] { return DoubleArrow({2, 11}, {20, 11}); }});
  // Over a corner handle, a line's end or a vertex: falling and rising diagonals.
  all.push_back({803, {11, 11}, [] { return DoubleArrow({4, 4}, {18, 18}); }});
  all.push_back({804, {11, 11}, [] { return DoubleArrow({4, 18}, {18, 4}); }});
  // The context menu is at hand (Ctrl): the arrow with a menu beside it.
  all.push_back({810, {1, 1}, [] {
                   QPainterPath p = Arrow();
                   p.addRect(15, 14, 9, 11);
                   return p;
                 }});
  // Select: the arrow over a small dashed frame.
  all.push_back({811, {1, 1}, [] {
                   QPainterPath p = Arrow();
                   for (int k = 0; k < 3; ++k) {
                     p.addRect(14 + 3.5 * k, 15, 2, 1.5);
                     p.addRect(14 + 3.5 * k, 24, 2, 1.5);
                   }
                   p.addRect(14, 17.5, 1.5, 2);
                   p.addRect(14, 21, 1.5, 2);
                   p.addRect(23, 17.5, 1.5, 2);
                   p.addRect(23, 21, 1.5, 2);
                   return p.simplified();
                 }});
  // Calibrate: a crosshair and a ruler.
  all.push_back({813, {11, 11}, [] {
                   QPainterPath p = Cross();
                   p.addRect(13, 19, 12, 4);
                   return p.simplified();
                 }});
  // Line, rectangle, eraser and ellipse: the plain crosshair.
  all.push_back({814, {11, 11}, [] { return Cross(); }});
  // Angle: a crosshair and an angle's two legs.
  all.push_back({815, {11, 11}, [] {
                   QPainterPath p = Cross();
                   p = p.united(Stroke(Polyline({{24, 16}, {15, 24}, {25, 24}}), 1.5));
                   return p;
                 }});
  // Polygon: a crosshair and a polygon; closing it: a ring on its first vertex.
  all.push_back(
      {818, {11, 11}, [] {
         QPainterPath p = Cross();
         return p.united(Stroke(Polyline({{16, 17}, {23, 15}, {25, 22}, {18, 25}}, true), 1.5));
       }});
  all.push_back(
      {819, {11, 11}, [] {
         QPainterPath p = Cross();
         p = p.united(Stroke(Polyline({{16, 17}, {23, 15}, {25, 22}, {18, 25}}, true), 1.5));
         return p.united(Ring({16, 17}, 3.5, 1.5));
       }});
  // Arrow tool: a crosshair and an arrow.
  all.push_back({820, {11, 11}, [] {
                   QPainterPath p = Cross();
                   p = p.united(Stroke(Polyline({{25, 25}, {17, 17}}), 1.5));
                   return p.united(Polyline({{15.5, 15.5}, {21, 17}, {17, 21}}, true));
                 }});
  // Text: an insertion bar and a letter.
  all.push_back({821, {6, 11}, [] {
                   QPainterPath p = Rect(5.5, 3, 1.5, 17);
                   p.addRect(3, 2, 7, 1.5);
                   p.addRect(3, 19.5, 7, 1.5);
                   p = p.united(Stroke(Polyline({{13, 24}, {17.5, 13}, {22, 24}}), 1.5));
                   p.addRect(15, 20, 5, 1.5);
                   return p.simplified();
                 }});
  return all;
}

bool Write(const Cursor& c, double scale, const QString& path) {
  const int side = static_cast<int>(32 * scale + 0.5);
  QImage img(side, side, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(scale, scale);
  const QPainterPath shape = c.shape();
  // A black edge around white: the cursor shows on any image.
  p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::black);
  p.drawPath(shape);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPath(shape);
  p.end();
  img.setText("HotSpot", QString("%1,%2").arg(c.hot.x()).arg(c.hot.y()));
  return img.save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QString folder = argc > 1 ? argv[1] : ".";
  QDir().mkpath(folder);
  for (const Cursor& c : Cursors()) {
    if (!Write(c, 1, QString("%1/%2.png").arg(folder).arg(c.id)) ||
        !Write(c, 1.5, QString("%1/%2@1.5x.png").arg(folder).arg(c.id)) ||
        !Write(c, 2, QString("%1/%2@2x.png").arg(folder).arg(c.id))) {
      std::fprintf(stderr, "cannot write cursor %d\n", c.id);
      return 1;
    }
  }
  return 0;
}
