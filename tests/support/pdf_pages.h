#pragma once
// Printed PDF files read back with poppler's tools: the number of pages, their text, a page
// rasterised by pdftoppm, and a comparison of pictures that forgives a rasteriser's placing of
// an edge one pixel either way.

#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QRect>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace pdftest {

// Runs a poppler tool with its arguments; its standard output, or "" when it failed.
inline std::string RunTool(const QString& tool, const QStringList& arguments) {
  QProcess p;
  p.start(tool, arguments);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << tool.toStdString() << " failed: " << p.readAllStandardError().toStdString();
    return {};
  }
  return p.readAllStandardOutput().toStdString();
}

inline int PageCount(const std::string& pdf) {
  const std::string info = RunTool("pdfinfo", {QString::fromStdString(pdf)});
  const auto at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// The text of one page (1-based).
inline std::string PageText(const std::string& pdf, int page) {
  const QString n = QString::number(page);
  return RunTool("pdftotext", {"-f", n, "-l", n, QString::fromStdString(pdf), "-"});
}

// One page rasterised by pdftoppm at `dpi` dots per inch. pdftoppm blends every pixel of an
// image with its neighbours at the size it draws it; drawn four times as large, the middle of
// each pixel's block keeps the pixel's own colour, and that is what is read back.
inline QImage RasterisePage(const std::string& pdf, int page, int dpi) {
  constexpr int kOver = 4;
  QTemporaryDir dir;
  const QString n = QString::number(page);
  const QString stem = dir.filePath("page");
  RunTool("pdftoppm", {"-r", QString::number(dpi * kOver), "-f", n, "-l", n, "-png", "-singlefile",
                       QString::fromStdString(pdf), stem});
  const QImage large = QImage(stem + ".png").convertToFormat(QImage::Format_RGB32);
  QImage out(large.width() / kOver, large.height() / kOver, QImage::Format_RGB32);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x)
      out.setPixel(x, y, large.pixel(x * kOver + kOver / 2, y * kOver + kOver / 2));
  return out;
}

inline bool Near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Pixels of `area` in `a` that have no pixel within one pixel's distance in `b` of nearly the
// same colour.
inline int UnmatchedPixels(const QImage& a, const QImage& b, const QRect& area, int tolerance) {
  int unmatched = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy)
        for (int dx = -1; dx <= 1 && !found; ++dx) {
          const int bx = x + dx, by = y + dy;
          if (bx < 0 || by < 0 || bx >= b.width() || by >= b.height()) continue;
          found = Near(a.pixel(x, y), b.pixel(bx, by), tolerance);
        }
      unmatched += found ? 0 : 1;
    }
  return unmatched;
}

// Pixels of `area` in `a` whose channels lie outside the range of the pixels within one
// pixel's distance in `b`: a rasteriser blends the two sides of an edge, never more.
inline int PixelsOutsideNeighbours(const QImage& a, const QImage& b, const QRect& area,
                                   int tolerance) {
  int outside = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int bx = x + dx, by = y + dy;
          if (bx < 0 || by < 0 || bx >= b.width() || by >= b.height()) continue;
          const QRgb p = b.pixel(bx, by);
          const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
          for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], c[i]);
            hi[i] = std::max(hi[i], c[i]);
          }
        }
      const QRgb p = a.pixel(x, y);
      const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
      bool in = true;
      for (int i = 0; i < 3; ++i) in = in && c[i] >= lo[i] - tolerance && c[i] <= hi[i] + tolerance;
      outside += in ? 0 : 1;
    }
  return outside;
}

// A printed page against the picture it should show: every pixel of the page is the picture's
// or a blend of its neighbours there, and every pixel of the picture shows on the page within
// one pixel's distance.
inline int Differences(const QImage& page, const QImage& expected, const QRect& area,
                       int tolerance = 6) {
  return PixelsOutsideNeighbours(page, expected, area, tolerance) +
         UnmatchedPixels(expected, page, area, tolerance);
}

}  // namespace pdftest
