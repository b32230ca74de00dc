/*
 * Paints a 568 x 340 picture, a stylised slice and three lines of text on a blue gradient, and
 * saves it as PNG under the path in the first argument. The QGuiApplication comes first because Qt
 * needs it for fonts.
 */
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QRadialGradient>
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QImage img(568, 340, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 568, 340);
  g.setColorAt(0, QColor(10, 32, 64));
  g.setColorAt(1, QColor(18, 70, 110));
  p.fillRect(img.rect(), g);
  // A stylised axial slice: concentric rings on the left.
  QRadialGradient r(150, 190, 120);
  r.setColorAt(0, QColor(200, 210, 220));
  r.setColorAt(0.55, QColor(120, 140, 160));
  // Alpha 0 at the last stop lets the disc fade towards the background at its rim.
  r.setColorAt(1, QColor(18, 50, 85, 0));
  p.setBrush(r);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(150, 190), 120, 105);
  p.setPen(QPen(QColor(255, 255, 255, 90), 2));
  p.setBrush(Qt::NoBrush);
  // The radii grow to 100 x 88 at k = 4, inside the 120 x 105 disc.
  for (int k = 1; k <= 4; ++k) p.drawEllipse(QPointF(150, 190), 25.0 * k, 22.0 * k);
  p.setPen(QPen(QColor(255, 200, 0, 200), 2));
  p.drawLine(60, 190, 240, 190);
  p.drawLine(150, 100, 150, 280);
  QFont title("DejaVu Sans", 26, QFont::Bold);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRect(280, 120, 280, 40), Qt::AlignLeft, "Ostrel");
  QFont sub("DejaVu Sans", 17);
  p.setFont(sub);
  p.drawText(QRect(280, 165, 280, 30), Qt::AlignLeft, "Medical Viewer");
  QFont small("DejaVu Sans", 8);
  p.setFont(small);
  p.setPen(QColor(200, 215, 230));
  p.drawText(QRect(280, 300, 280, 20), Qt::AlignLeft, "DICOM images on Linux");
  p.end();
  return img.save(argv[1], "PNG") ? 0 : 1;
}
