#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPolygon>
// The 18 x 18 warning icon: a yellow triangle with a black mark on magenta (transparent), drawn
// without anti-aliasing so that no edge pixel blends with the transparent colour.
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QImage img(18, 18, QImage::Format_RGB32);
  img.fill(QColor(255, 0, 255));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QColor(0x1F, 0x4E, 0x9A));
  p.setBrush(QColor(0x1F, 0x4E, 0x9A));
  p.drawPolygon(QPolygon({QPoint(9, 0), QPoint(17, 16), QPoint(0, 16)}));
  p.setPen(QColor(0xFF, 0xD2, 0x1F));
  p.setBrush(QColor(0xFF, 0xD2, 0x1F));
  p.drawPolygon(QPolygon({QPoint(9, 3), QPoint(15, 15), QPoint(2, 15)}));
  p.fillRect(8, 6, 2, 5, Qt::black);
  p.fillRect(8, 12, 2, 2, Qt::black);
  p.end();
  return img.save(argv[1], "PNG") ? 0 : 1;
}
