#pragma once
// A strip of equal-sized images (icons, button faces) with a transparency mask.

#include <QtGui/QImage>
#include <cstdint>
#include <string>
#include <vector>

#include "media/MediaTypes.h"

class CP_ImageList {
 public:
  // The colour that bitmaps use for "transparent" (magenta).
  static constexpr uint32_t kTransparentColor = 0xFFFF00FF;

  CP_ImageList(int cellWidth, int cellHeight);

  int GetCellWidth() const { return cellWidth_; }
  int GetCellHeight() const { return cellHeight_; }
  int Count() const { return static_cast<int>(images_.size()); }

  // Adds every whole cell of a bitmap, left to right; pixels of `maskColor` become
  // transparent. Answers paramErr for an empty bitmap or one smaller than a cell.
  [[nodiscard]] media::OSErr AddBitmap(const QImage& bitmap,
                                       uint32_t maskColor = kTransparentColor);
  // Adds the cells of a bitmap resource of the program ('BMP ' by id).
  [[nodiscard]] media::OSErr AddBitmapResource(int16_t id, uint32_t maskColor = kTransparentColor);

  // The image at a 0-based index, a null image when out of range.
  QImage GetImage(int index) const;

  // Draws the image at a 0-based index with its top-left corner at (h, v) of the current
  // media-layer port, inside the port's clip. Transparent pixels leave the port as it was;
  // dimmed, every pixel is drawn halfway to the port's background colour (the look of a
  // disabled control). An index out of range draws nothing.
  void Draw(int index, int32_t h, int32_t v, bool dimmed) const;

 private:
  int cellWidth_;
  int cellHeight_;
  std::vector<QImage> images_;
};
