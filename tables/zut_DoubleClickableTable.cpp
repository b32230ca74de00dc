/*
 * Both mouse handlers share one path: close the editor, choose an existing row that is not yet
 * selected, then run ClickCell whatever was hit.
 */
#include "tables/zut_DoubleClickableTable.h"

void zut_DoubleClickableTable::Click(const CP_Point& where) {
  CloseEditor(true);
  const CP_TableCell cell = CellAt(where);
  if (CellExists(cell) && cell.row != GetSelection().row) {
    SelectCell(cell);
    RowChosen(cell);
  }
  ClickCell(where);
}

void zut_DoubleClickableTable::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  Click(where);
}

void zut_DoubleClickableTable::HandleDoubleClick(const CP_Point& where, int32_t modifiers) {
  Click(where);
}
