#pragma once
// The viewer's tree tables: rows drawn by the viewer's own row objects over the kit's tree
// table, a colour set, and (in the tree-list form) one current row whose path is marked. The
// patient and file tables derive from the tree-list form.

#include <cstdint>
#include <memory>

#include "kit/CP_TreeTable.h"

class zut_TableItem;

class zut_ColoredTable : public CP_TreeTable {
 public:
  static constexpr int32_t kRowHeight = 19;
  static constexpr int32_t kIndentPerLevel = 19;

  explicit zut_ColoredTable(const CP_Frame& frame);

  // Colour kinds 0, 1, 2, 4 and 5; any other kind is ignored (and reads as black).
  void SetColor(int32_t kind, const CP_RGBColor& color);
  CP_RGBColor GetColor(int32_t kind) const;
  CP_RGBColor GetHeadingColor() const { return GetColor(1); }
  // The light grey background of the tables in the viewer's windows.
  static void SetDefaultBackground(zut_ColoredTable* table);

  // Adds a row made by a builder under `parent` (null: top level) after `after` (null: last;
  // the parent itself: first); a row added to an expanded parent is shown at once.
  // Answers the row, now the table's; null (the row deleted) without a table.
  static zut_TableItem* AddRow(zut_ColoredTable* table, std::unique_ptr<zut_TableItem> row,
                               zut_TableItem* parent, zut_TableItem* after = nullptr);
  // Moves the current row of a tree-list table and its path mark; null clears the mark.
  static void SelectItem(zut_ColoredTable* table, zut_TableItem* row);

  zut_TableItem* GetHitRow() const { return hitRow_; }
  void SetHitRow(zut_TableItem* row) { hitRow_ = row; }
  zut_TableItem* GetCurrentRow() const { return currentRow_; }
  // Every row goes, the current one with them.
  void RemoveAllRows() {
    currentRow_ = nullptr;
    RemoveAll();
  }

  void EnableDrawing(bool on) { drawingEnabled_ = on; }
  bool IsDrawingEnabled() const { return drawingEnabled_; }

  // The row under a context click becomes the hit row for the menu's commands. No menu is
  // offered while the window holds its context menus back (a cine plays).
  void HandleContextClick(const CP_Point& where) override;
  // With Ctrl held over a table that has a context menu, the context-menu cursor; else the
  // arrow.
  void AdjustCursor(const CP_Point& where) override;
  void Draw(const CP_Frame& area) override;
  void DrawBackground(const CP_Frame& area) override;
  // Redraws one row now (when the table is visible).
  void RedrawRow(CP_TreeTableItem* row);

 protected:
  zut_TableItem* currentRow_ = nullptr;

 private:
  static int32_t SlotOf(int32_t kind);
  CP_RGBColor colors_[5];
  zut_TableItem* hitRow_ = nullptr;
  bool drawingEnabled_ = true;
};

class zut_TreeListTable : public zut_ColoredTable {
 public:
  explicit zut_TreeListTable(const CP_Frame& frame);

  // The row showing a model node: shown rows in order, and the hidden rows under collapsed
  // ones depth first; null when none.
  static CP_TreeTableItem* FindItemByData(zut_TreeListTable* table, const void* node);
  // Expands every collapsed top-level row with children. 0, or -108 when interrupted.
  [[nodiscard]] static int32_t ExpandRootRows(zut_TreeListTable* table);
  [[nodiscard]] static int32_t CollapseAll(zut_TreeListTable* table);

  // A click on a row's expand mark opens or closes it; elsewhere it tells the row it was
  // chosen. The click selects nothing: the window's controller moves the current row.
  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void HandleDoubleClick(const CP_Point& where, int32_t modifiers) override {}
  // Up and Down choose the row above or below the current one, as a click on it would; the
  // other keys as in any tree table.
  bool HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) override;
};
