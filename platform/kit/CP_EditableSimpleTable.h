#pragma once
// A flat table of rows and fixed columns (numbered from 1) under a row of column titles.
// Each cell holds one pointer-sized value; the owner says what a cell shows (GetCellText or
// DrawCell). One cell is selected at a time; a cell that may be edited opens an in-place
// text field over it. Every change of the rows closes an open editor first, so no editor is
// left over a row that moved or went away.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/CP_View.h"

class CP_TextField_SingleLine;

struct CP_TableCell {
  int32_t row = 0;
  int32_t column = 0;
  friend bool operator==(const CP_TableCell&, const CP_TableCell&) = default;
};

class CP_EditableSimpleTable : public CP_View {
 public:
  static constexpr int32_t kHeaderHeight = 20;

  CP_EditableSimpleTable(const CP_Frame& frame, std::vector<int32_t> columnWidths,
                         int32_t rowHeight = 18);
  ~CP_EditableSimpleTable() override;

  int32_t CountRows() const { return static_cast<int32_t>(rows_.size()); }
  int32_t CountColumns() const { return static_cast<int32_t>(widths_.size()); }
  int32_t GetColumnWidth(int32_t column) const;
  // New widths of every column (as many as the table has; any other count changes nothing).
  void SetColumnWidths(std::vector<int32_t> widths);
  bool CellExists(const CP_TableCell& cell) const;
  intptr_t GetCellValue(const CP_TableCell& cell) const;
  void SetCellValue(const CP_TableCell& cell, intptr_t value);

  // A new last row whose cells all hold `value`.
  virtual void AppendRow(intptr_t value);
  // A new row before `row` (0 counts as 1; at or past the end appends).
  virtual void InsertRow(int32_t row, intptr_t value);
  virtual void DeleteRow(int32_t row);
  void SwapRows(int32_t a, int32_t b);
  // Moves a row so that it ends up at position `to`.
  void MoveRow(int32_t from, int32_t to);
  // Orders the rows by CompareRows (stable: equal rows keep their order).
  void SortRows();
  // Puts the rows in a new order in one pass: row i (from 1) becomes the row that was
  // `order[i - 1]`. An order that is not a permutation of the rows changes nothing. The
  // selected cell stays at its row number.
  void ApplyRowOrder(const std::vector<int32_t>& order);
  // Removes the rows (numbers as they are now, in any order) in one pass; missing rows are
  // skipped. A selected cell in a removed row is cleared, one below moves up with its row.
  void EraseRows(const std::vector<int32_t>& rows);

  // Owner hooks.
  virtual std::string GetCellText(const CP_TableCell& cell) const { return std::string(); }
  virtual int32_t CompareRows(int32_t a, int32_t b) const { return 0; }
  virtual std::string GetColumnTitle(int32_t column) const;
  virtual bool CanEditCell(const CP_TableCell& cell) const { return false; }
  // The edit of a cell ended with the text typed (accepted only).
  virtual void CellEdited(const CP_TableCell& cell, const std::string& text) {}
  // The editor opened over a cell, and closed again (after CellEdited when accepted).
  virtual void EditorOpened(const CP_TableCell& cell) {}
  virtual void EditorClosed(const CP_TableCell& cell, bool accepted) {}
  virtual void DrawCell(const CP_TableCell& cell, const CP_Frame& rect);
  // One cell of the column titles; `rect` in the table's own coordinates.
  virtual void DrawColumnHeader(int32_t column, const CP_Frame& rect);

  void SelectCell(const CP_TableCell& cell);
  CP_TableCell GetSelection() const { return selection_; }
  // With whole rows on, every cell of the selected cell's row is drawn selected.
  void SetSelectsWholeRows(bool on) {
    wholeRows_ = on;
    InvalidateAll();
  }
  // The cell under a point (own coordinates), row 0 when none.
  CP_TableCell CellAt(const CP_Point& local) const;
  CP_Frame GetCellRect(const CP_TableCell& cell) const;

  // Opens the in-place editor over a cell that may be edited; false otherwise.
  bool OpenEditor(const CP_TableCell& cell);
  // Closes the editor; with accept the owner gets the text (CellEdited). Return closes it
  // accepting, Escape without: the cell keeps its value and the dialog around stays.
  void CloseEditor(bool accept);
  // Tab in the editor: keeps the text and edits the next (or, backwards, the previous)
  // editable cell.
  void MoveEditor(bool backwards);
  bool IsEditing() const { return editor_ != nullptr; }
  CP_TextField_SingleLine* GetEditor() const { return editor_; }
  CP_TableCell GetEditedCell() const { return editedCell_; }

  void Draw(const CP_Frame& area) override;
  // What each column title and each cell wholly in sight draws, each in its cell: a text a cell
  // does not hold whole passes its room.
  std::vector<CP_PaneText> GetShownTexts() override;
  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void HandleDoubleClick(const CP_Point& where, int32_t modifiers) override;

 private:
  void UpdateImageSize();

  std::vector<int32_t> widths_;
  int32_t rowHeight_;
  std::vector<std::vector<intptr_t>> rows_;
  CP_TableCell selection_;
  CP_TextField_SingleLine* editor_ = nullptr;  // a sub-pane while editing
  CP_TableCell editedCell_;
  bool wholeRows_ = false;
};
