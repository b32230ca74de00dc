#pragma once
// A read-only flat table that reacts to clicks: a click or a double click on a row other than
// the selected one selects it and tells RowChosen; then the cell-click step runs (ClickCell).

#include "tables/zut_EditableSimpleTable.h"

class zut_DoubleClickableTable : public zut_EditableSimpleTable {
 public:
  using zut_EditableSimpleTable::zut_EditableSimpleTable;

  // A row other than the selected one was clicked (or double-clicked).
  virtual void RowChosen(const CP_TableCell& cell) {}
  // The click's own step, after the row choice: a point in the table's coordinates.
  virtual void ClickCell(const CP_Point& where) {}

  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void HandleDoubleClick(const CP_Point& where, int32_t modifiers) override;

 private:
  void Click(const CP_Point& where);
};
