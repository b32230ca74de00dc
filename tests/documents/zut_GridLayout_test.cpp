// Grid layout arithmetic on its own: rows and columns for a count of items in lines, cell
// rectangles, the part inside the margins, and the item under a point. Expected values are
// worked by hand.

#include "documents/zut_GridLayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

zut_GridLayout Layout(int32_t items, int32_t lines, uint8_t orientation, int16_t cellWidth,
                      int16_t cellHeight) {
  zut_GridLayout layout;
  layout.SetLineCount(lines);
  layout.SetOrientation(orientation);
  layout.SetCellSize(cellWidth, cellHeight);
  layout.Arrange(items);
  return layout;
}

TEST(GridLayoutTest, RowsAndColumnsForItemsInLines) {
  struct Case {
    int32_t items, lines;
    uint8_t orientation;
    int32_t rows, columns;
  };
  const Case cases[] = {
      {1, 1, 0, 1, 1},   // one item, one row
      {7, 1, 0, 1, 7},   // a strip across
      {7, 1, 1, 7, 1},   // a strip down
      {7, 3, 0, 3, 3},   // three rows of ceil(7/3) = 3
      {7, 3, 1, 3, 3},   // three columns, as many rows
      {10, 3, 1, 4, 3},  // ceil(10/3) = 4 rows of three columns
      {10, 4, 0, 4, 3},  // four rows, ceil(10/4) = 3 columns
      {6, 3, 0, 3, 2},   // exact division leaves no partial line
      {2, 5, 1, 1, 5},   // more lines than items: one short row
      {7, 0, 0, 0, 0},   // no lines: no cells
      {7, -2, 1, 0, 0},  // nor with a nonsense count
      {std::numeric_limits<int32_t>::max(), 2, 1, 1073741824, 2},  // the count rounds up in 64 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.items << " items in " << c.lines
                                      << " lines, orientation " << int{c.orientation});
    zut_GridLayout layout = Layout(c.items, c.lines, c.orientation, 10, 10);
    EXPECT_EQ(layout.Rows(), c.rows);
    EXPECT_EQ(layout.Columns(), c.columns);
  }
}

TEST(GridLayoutTest, ArrangeAgainReplacesAndClearEmpties) {
  zut_GridLayout layout = Layout(10, 2, 0, 20, 30);
  EXPECT_EQ(layout.Columns(), 5);
  layout.SetOrientation(1);
  layout.Arrange(3);
  EXPECT_EQ(layout.Rows(), 2);
  EXPECT_EQ(layout.Columns(), 2);
  EXPECT_EQ(layout.Width(), 40);
  EXPECT_EQ(layout.Height(), 60);
  layout.Clear();
  EXPECT_EQ(layout.Rows(), 0);
  EXPECT_EQ(layout.Columns(), 0);
  EXPECT_EQ(layout.ItemAt(GridPoint{1, 1}, 3), 0);
  GridRect cell;
  EXPECT_FALSE(layout.CellRect(1, &cell));
}

TEST(GridLayoutTest, SizeStopsAtTheLargestCoordinate) {
  // 2^30 columns of 100 pixels is far past 32 bits.
  zut_GridLayout layout = Layout(std::numeric_limits<int32_t>::max(), 2, 0, 100, 50);
  EXPECT_EQ(layout.Width(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(layout.Height(), 100);
}

TEST(GridLayoutTest, CellRectsRunRowByRow) {
  // 7 items in 3 columns of 40 x 30 cells: rows 1-3, 4-6, 7.
  zut_GridLayout layout = Layout(7, 3, 1, 40, 30);
  struct Case {
    int32_t item;
    bool found;
    GridRect cell;
  };
  const Case cases[] = {
      {1, true, {0, 0, 30, 40}},
      {3, true, {0, 80, 30, 120}},
      {4, true, {30, 0, 60, 40}},
      {7, true, {60, 0, 90, 40}},
      {0, false, {}},
      {-1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    GridRect cell;
    ASSERT_EQ(layout.CellRect(c.item, &cell), c.found);
    if (c.found) EXPECT_EQ(cell, c.cell);
  }
  // Without a cell size there is nothing to place.
  zut_GridLayout sizeless = Layout(7, 3, 1, 0, 0);
  GridRect cell;
  EXPECT_FALSE(sizeless.CellRect(1, &cell));
}

TEST(GridLayoutTest, ItemAtPoint) {
  // 7 items in 3 columns of 40 x 30 cells: the last row holds item 7 only.
  const zut_GridLayout layout = Layout(7, 3, 1, 40, 30);
  struct Case {
    int32_t v, h;
    int32_t item;
  };
  const Case cases[] = {
      {0, 0, 1},     // top left corner
      {29, 39, 1},   // last pixel of the first cell
      {0, 40, 2},    // first pixel of the next column
      {30, 0, 4},    // first pixel of the next row
      {59, 119, 6},  // last pixel of the second row
      {60, 39, 7},   // the lone item of the last row
      {60, 40, 0},   // a cell of the last row with no item
      {89, 119, 0},  // the grid's last pixel, past the items
      {90, 0, 0},    // below the grid
      {0, 120, 0},   // right of the grid
      {-1, 0, 0},    // above
      {0, -1, 0},    // left; integer division alone would say column 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "v " << c.v << " h " << c.h);
    EXPECT_EQ(layout.ItemAt(GridPoint{c.v, c.h}, 7), c.item);
  }
  // The item count is the caller's: fewer items leave more cells empty.
  EXPECT_EQ(layout.ItemAt(GridPoint{30, 0}, 3), 0);
  EXPECT_EQ(Layout(7, 3, 1, 0, 30).ItemAt(GridPoint{0, 0}, 7), 0);
}

TEST(GridLayoutTest, ContentRectInsideTheMargins) {
  struct Case {
    int16_t width, height;
    uint16_t marginH, marginV;
    media::Rect content;
  };
  const Case cases[] = {
      {68, 68, 2, 2, {2, 2, 66, 66}},
      {100, 50, 10, 0, {0, 10, 50, 90}},
      {100, 50, 0, 5, {5, 0, 45, 100}},
      {0, 50, 4, 4, {0, 0, 50, 0}},  // no width yet: no margins either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    zut_GridLayout layout;
    layout.SetCellSize(c.width, c.height);
    layout.SetMargins(c.marginH, c.marginV);
    media::Rect content;
    layout.ContentRect(&content);
    EXPECT_EQ(content.top, c.content.top);
    EXPECT_EQ(content.left, c.content.left);
    EXPECT_EQ(content.bottom, c.content.bottom);
    EXPECT_EQ(content.right, c.content.right);
  }
}

}  // namespace
