#pragma once
// The geometry of a grid of equal cells: how many rows and columns a number of items takes when
// laid out in lines, where an item's cell lies, the part of a cell inside its margins, and which
// item a point falls on. Items are 1-based and fill the grid row by row.

#include <cstdint>

#include "kit/CP_Types.h"
#include "media/MediaTypes.h"

// Rectangles and points of 32-bit document coordinates.
using GridRect = CP_Rect;
using GridPoint = CP_Point;

class zut_GridLayout {
 public:
  // Lays `itemCount` items out in lines of the line count: orientation 0 makes the lines rows
  // (as many rows as the line count, the items running across), any other makes them columns.
  // With no line count the grid has no cells.
  void Arrange(int32_t itemCount);
  void Clear() { rows_ = columns_ = 0; }

  // The whole grid's size, at most the largest 32-bit coordinate.
  int32_t Width() const;
  int32_t Height() const;
  // The cell of `item` when the grid has cells and `item` >= 1; the item count is the caller's.
  bool CellRect(int32_t item, GridRect* out) const;
  // The cell's part inside the margins, in the cell's own coordinates; the whole (empty) cell
  // while no cell size is set.
  void ContentRect(media::Rect* out) const;
  // The item whose cell holds `point`, among `itemCount` items; 0 when none does.
  int32_t ItemAt(GridPoint point, int32_t itemCount) const;

  void SetCellSize(int16_t width, int16_t height) {
    cellWidth_ = width;
    cellHeight_ = height;
  }
  void SetMargins(uint16_t horizontal, uint16_t vertical) {
    marginH_ = horizontal;
    marginV_ = vertical;
  }
  int32_t Columns() const { return columns_; }
  int32_t Rows() const { return rows_; }
  int16_t CellWidth() const { return cellWidth_; }
  int16_t CellHeight() const { return cellHeight_; }
  uint16_t HorizontalMargin() const { return marginH_; }
  uint16_t VerticalMargin() const { return marginV_; }
  int32_t LineCount() const { return lineCount_; }
  void SetLineCount(int32_t count) { lineCount_ = count; }
  uint8_t Orientation() const { return orientation_; }
  void SetOrientation(uint8_t orientation) { orientation_ = orientation; }

 private:
  int32_t lineCount_ = 1;
  int32_t columns_ = 0;
  int32_t rows_ = 0;
  int16_t cellHeight_ = 0;
  int16_t cellWidth_ = 0;
  uint16_t marginV_ = 0;
  uint16_t marginH_ = 0;
  uint8_t orientation_ = 0;
};
