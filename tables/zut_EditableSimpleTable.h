#pragma once
// The viewer's flat tables of records: every cell of a row holds the row's record (a pointer),
// which the table owns; the subclasses say how a record is sorted, compared, shown and
// disposed of when its row goes. Every change of the rows closes an open cell editor first.
// Listeners (the dialog that owns the table) hear of edits through the broadcaster.

#include <cstdint>
#include <vector>

#include "kit/CP_Broadcaster.h"
#include "kit/CP_EditableSimpleTable.h"

class zut_EditableSimpleTable : public CP_EditableSimpleTable, public CP_M_Broadcaster {
 public:
  zut_EditableSimpleTable(const CP_Frame& frame, std::vector<int32_t> columnWidths,
                          int32_t rowHeight = 18);

  // A row that exists is handed to RowDeleted (which disposes of its record), then removed;
  // a missing row is left alone.
  void DeleteRow(int32_t row) override;
  // The same for many rows (numbers as they are now) in one pass, each handed to RowDeleted
  // once.
  void DeleteRows(const std::vector<int32_t>& rows);
  // Exchanges two rows' cells; the records stay owned as before. Rows that do not exist, or a
  // row with itself, change nothing.
  using CP_EditableSimpleTable::SwapRows;
  void SwapRows(int32_t a, int32_t b, bool redraw);

  // Subclass operations: sort by a key, dispose of a deleted row's record.
  virtual void Sort(int16_t key) {}
  virtual void RowDeleted(int32_t row) {}

  // The column title centred on the header's button face, a line along its bottom.
  void DrawColumnHeader(int32_t column, const CP_Frame& rect) override;
};
