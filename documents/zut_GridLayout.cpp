/*
 * Lays out items in a grid of equal cells and converts between item numbers and document
 * coordinates. Arrange sets the row and column counts that sizes, cell rectangles and hit tests
 * rest on, so a changed item count needs a new call. Items count from 1 along each row in either
 * orientation.
 */
#include "documents/zut_GridLayout.h"

#include <algorithm>
#include <limits>

void zut_GridLayout::Arrange(int32_t itemCount) {
  Clear();
  if (lineCount_ <= 0) return;
  // Rounds up: 10 items over 4 lines give (10 + 3) / 4 = 3.
  int32_t n = static_cast<int32_t>((int64_t{itemCount} + lineCount_ - 1) / lineCount_);
  if (orientation_ == 0) {
    rows_ = lineCount_;
    columns_ = n;
  } else {
    rows_ = n;
    columns_ = lineCount_;
  }
}

int32_t zut_GridLayout::Width() const {
  return static_cast<int32_t>(
      std::min<int64_t>(int64_t{columns_} * cellWidth_, std::numeric_limits<int32_t>::max()));
}

int32_t zut_GridLayout::Height() const {
  return static_cast<int32_t>(
      std::min<int64_t>(int64_t{rows_} * cellHeight_, std::numeric_limits<int32_t>::max()));
}

bool zut_GridLayout::CellRect(int32_t item, GridRect* out) const {
  if (item < 1 || Width() <= 0 || Height() <= 0 || columns_ <= 0) return false;
  // With 3 columns, item 5 gets row 1, column 1, counted from 0.
  int32_t row = (item - 1) / columns_;
  int32_t column = (item - 1) % columns_;
  out->top = row * cellHeight_;
  out->left = column * cellWidth_;
  out->bottom = out->top + cellHeight_;
  out->right = out->left + cellWidth_;
  return true;
}

void zut_GridLayout::ContentRect(media::Rect* out) const {
  *out = media::Rect{0, 0, cellHeight_, cellWidth_};
  // Margins would turn an empty cell inside out.
  if (cellHeight_ == 0 || cellWidth_ == 0) return;
  out->top = static_cast<int16_t>(out->top + marginV_);
  out->bottom = static_cast<int16_t>(out->bottom - marginV_);
  out->left = static_cast<int16_t>(out->left + marginH_);
  out->right = static_cast<int16_t>(out->right - marginH_);
}

int32_t zut_GridLayout::ItemAt(GridPoint point, int32_t itemCount) const {
  if (columns_ <= 0 || cellWidth_ <= 0 || cellHeight_ <= 0) return 0;
  // Division truncates towards zero, so slightly negative points would otherwise hit the first
  // cells.
  if (point.v < 0 || point.h < 0) return 0;
  int32_t row = point.v / cellHeight_;
  int32_t column = point.h / cellWidth_;
  if (row >= rows_ || column >= columns_) return 0;
  int64_t item = int64_t{row} * columns_ + column + 1;
  // Cells after the last item give 0.
  return item <= itemCount ? static_cast<int32_t>(item) : 0;
}
