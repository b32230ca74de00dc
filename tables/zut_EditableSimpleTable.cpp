/*
 * Changes the rows of a flat table so that each deleted row's record is dealt with before its
 * cells disappear, and paints the column headers. Each row change first closes the cell editor,
 * then checks that the rows exist, and only then alters anything.
 */
#include "tables/zut_EditableSimpleTable.h"

#include "media/QuickDraw.h"
#include "sys/SystemServices.h"

zut_EditableSimpleTable::zut_EditableSimpleTable(const CP_Frame& frame,
                                                 std::vector<int32_t> columnWidths,
                                                 int32_t rowHeight)
    : CP_EditableSimpleTable(frame, std::move(columnWidths), rowHeight) {}

void zut_EditableSimpleTable::DeleteRow(int32_t row) {
  CloseEditor(false);
  if (!CellExists(CP_TableCell{row, 1})) return;
  // RowDeleted goes first: the record's key is held in the row's cells, which the next call
  // removes.
  RowDeleted(row);
  CP_EditableSimpleTable::DeleteRow(row);
}

void zut_EditableSimpleTable::DeleteRows(const std::vector<int32_t>& rows) {
  CloseEditor(false);
  std::vector<bool> seen(static_cast<size_t>(CountRows()), false);
  for (int32_t row : rows) {
    // Rows count from 1, and CellExists comes first so that the index into seen stays in range:
    // with 5 rows, {3, 3, 9} hands over row 3 once.
    if (!CellExists(CP_TableCell{row, 1}) || seen[static_cast<size_t>(row) - 1]) continue;
    seen[static_cast<size_t>(row) - 1] = true;
    RowDeleted(row);
  }
  EraseRows(rows);
}

void zut_EditableSimpleTable::SwapRows(int32_t a, int32_t b, bool redraw) {
  CloseEditor(false);
  if (!CellExists(CP_TableCell{a, 1}) || !CellExists(CP_TableCell{b, 1})) return;
  CP_EditableSimpleTable::SwapRows(a, b);
  if (redraw) InvalidateAll();
}

void zut_EditableSimpleTable::DrawColumnHeader(int32_t column, const CP_Frame& rect) {
  sys::Colour8 face{0xF0, 0xF0, 0xF0};
  (void)sys::ButtonFaceColour(&face);  // before the application exists the grey above stays
  // Widens 8 bits to 16: 0xF0 * 0x101 = 0xF0F0, and 0xFF becomes the full 0xFFFF.
  const media::RGBColor fill{static_cast<uint16_t>(face.red * 0x101),
                             static_cast<uint16_t>(face.green * 0x101),
                             static_cast<uint16_t>(face.blue * 0x101)};
  const media::Rect r = media::MakeRect(rect.top, rect.left, rect.Bottom(), rect.Right());
  media::RGBForeColor(&fill);
  media::PaintRect(&r);
  media::ForeColor(media::blackColor);
  media::MoveTo(static_cast<int16_t>(r.left), static_cast<int16_t>(r.bottom - 1));
  media::LineTo(static_cast<int16_t>(r.right - 1), static_cast<int16_t>(r.bottom - 1));
  if (column < 1 || column > CountColumns()) return;
  const std::string title = GetColumnTitle(column);
  const int32_t width = media::UTF8Width(title);
  // Centres the title: in a column 100 wide, a title 40 wide starts 30 from the left.
  media::MoveTo(static_cast<int16_t>(rect.left + (rect.width - width) / 2),
                static_cast<int16_t>(rect.top + rect.height / 2 + 4));
  media::DrawUTF8(title);
}
