#pragma once
// A strip of equal-sized images (icons, button faces) with a transparency mask.

#include <QtGui/QImage>
#include <cstdint>
#include <string>
#include <vector>

#include "media/Geometry.h"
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
  // Adds the cells of a bitmap resource of the program ('BMP ' by id), with their drawings
  // when the bundle holds them beside the bitmap (<id>.mvg, one line a cell).
  [[nodiscard]] media::OSErr AddBitmapResource(int16_t id, uint32_t maskColor = kTransparentColor);
  // Gives the cells from `first` on drawings to use on a dense screen, one line a cell: a
  // screen of ratio 1 shows the bitmap's pixels, a denser one the drawing made at its own
  // pixels. Primitives are separated by ";", each from no fill, no stroke and a stroke one
  // bitmap pixel wide, in the bitmap's coordinates (pixel centres at whole numbers):
  // "fill C", "stroke C" (C "#RRGGBB" or "none"), "stroke-width W", "stroke-dasharray A B",
  // "rectangle x,y x,y", "line x,y x,y", "polygon x,y ...", "polyline x,y ...",
  // "circle cx,cy px,py", "ellipse cx,cy rx,ry a0,a1", "point x,y". Answers paramErr, and
  // keeps none, when the lines do not match the cells or one cannot be read.
  [[nodiscard]] media::OSErr SetDrawings(int first, const std::string& lines);
  bool HasDrawing(int index) const;

  // The image at a 0-based index, a null image when out of range.
  QImage GetImage(int index) const;
  // The cell's drawing made at `width` x `height` pixels (premultiplied ARGB), a null image
  // when the cell has none.
  QImage Render(int index, int width, int height) const;

  // Draws the image at a 0-based index with its top-left corner at (h, v) of the current
  // media-layer port, inside the port's clip. Transparent pixels leave the port as it was;
  // dimmed, every pixel is drawn halfway to the port's background colour (the look of a
  // disabled control). An index out of range draws nothing. In a port with a backing scale a
  // cell with a drawing is drawn at the port's pixels, its edges blended with what is there.
  void Draw(int index, int32_t h, int32_t v, bool dimmed) const;

 private:
  int cellWidth_;
  int cellHeight_;
  // Draws a cell's drawing at the pixels of a port with a backing scale.
  void DrawAtPixels(int index, int32_t h, int32_t v, bool dimmed,
                    const media::RGBColor& back) const;

  std::vector<QImage> images_;
  std::vector<std::string> drawings_;  // by cell; empty: none
};
