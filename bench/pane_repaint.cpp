// A full repaint of a 1024 x 1024 pane from its pixel world to its widget, against a plain
// memory copy of the same bytes. Runs headless (offscreen platform) without arguments.

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kit/CP_Pane.h"
#include "media/GWorld.h"

namespace {

constexpr int kSide = 1024;

// A pane whose drawing is already in its world: the repaint measures only the way out.
class StillPane : public CP_Pane {
 public:
  StillPane() : CP_Pane(CP_Frame{0, 0, kSide, kSide}) { SetPaintsBackground(false); }
};

template <typename F>
double BestSeconds(int rounds, F f) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  StillPane pane;
  media::GWorldPtr world = pane.GetPixelWorld();
  media::PixMapHandle pm = media::GetGWorldPixMap(world);
  auto* pixels = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(pm));
  const size_t bytes = static_cast<size_t>(media::QTGetPixMapHandleRowBytes(pm)) * kSide;
  for (size_t i = 0; i < bytes; ++i) pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  pane.UpdateNow();  // nothing invalid afterwards: the paint only copies

  // The widget's own paint path, into a 32-bit image as the backing store of a window.
  QImage target(kSide, kSide, QImage::Format_RGB32);
  const int rounds = 30;
  const double repaint = BestSeconds(rounds, [&] {
    pane.GetWidget()->render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
  });

  std::vector<uint8_t> copy(bytes);
  const double memcopy = BestSeconds(rounds, [&] {
    std::memcpy(copy.data(), pixels, bytes);
    asm volatile("" : : "r"(copy.data()) : "memory");
  });

  // Check that the repaint showed the world: one pixel, A,R,G,B bytes against Qt's word.
  const uint8_t* p = pixels + (5 * media::QTGetPixMapHandleRowBytes(pm) + 7 * 4);
  const QRgb shown = target.pixel(7, 5);
  if (qRed(shown) != p[1] || qGreen(shown) != p[2] || qBlue(shown) != p[3]) {
    std::fprintf(stderr, "the repaint did not show the pixel world\n");
    return 1;
  }
  std::printf("repaint 1024x1024\t%.3f ms\n", repaint * 1e3);
  std::printf("memcpy %zu bytes\t%.3f ms\n", bytes, memcopy * 1e3);
  std::printf("goal\tpane_repaint/memcpy\t%.2f\t<=3\n", repaint / memcopy);
  return 0;
}
