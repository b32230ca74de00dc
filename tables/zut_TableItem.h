#pragma once
// The rows of the viewer's tree tables: each draws itself (icon, label, selection) and carries
// the on-current-path mark of a tree-list table. A row holds the model node it shows (the
// kit's data field) without owning it.

#include <cstdint>
#include <string>

#include "kit/CP_TreeTable.h"

class zut_ColoredTable;

class zut_TableItem : public CP_TreeTableItem {
 public:
  static constexpr int32_t kExpandMarkWidth = 14;
  static constexpr int32_t kIconSize = 16;

  zut_TableItem() = default;
  explicit zut_TableItem(std::string label) : CP_TreeTableItem(std::move(label)) {}

  zut_ColoredTable* GetColoredTable() const;
  // Depth in the tree: the indent over the table's indent per level.
  int32_t GetLevel() const;

  // Single selection: clears the table's selection and selects this row.
  virtual void Select();
  // Opens or closes a row with children.
  virtual void ToggleExpand();
  virtual bool IsFolder() const { return false; }

  void DrawRow(const CP_Frame& row) override;
  // The row's icon at the left edge of the icon rectangle, vertically centred.
  virtual void DrawIcon(const CP_Frame& iconRect);
  // The label in the rectangle: the selection first, then the text, single line.
  virtual void DrawText(const CP_Frame& rect);
  // The selection behind the label; answers the rectangle it fills.
  virtual CP_Frame DrawSelection(const CP_Frame& textRect);
  // The part of the row right of its indent and expand mark.
  virtual CP_Frame ContentRect(const CP_Frame& row) const;
  CP_Frame IconRect(const CP_Frame& row) const;
  // Where the label starts: after the icon when the row has one.
  CP_Frame TextRect(const CP_Frame& row) const;

  // This row's descendant showing the node, searched depth first; null when none.
  CP_TreeTableItem* FindItemByData(const void* node) const;

  // 1 while the row is the current row of its tree-list table or one of its ancestors.
  uint8_t onCurrentPath = 0;

  // The label as last drawn: cut with dots when the row cuts labels to their room.
  const std::string& GetShownLabel() const { return shownLabel_; }

 protected:
  // Rows of lists that never scroll sideways end a label too wide for its room with dots;
  // the others draw it whole and widen what the table scrolls over.
  virtual bool CutsLabelToRoom() const { return false; }

  std::string shownLabel_;

  void DrawExpandMark(const CP_Frame& row) const;
};

class zut_TableListItem : public zut_TableItem {
 public:
  using zut_TableItem::zut_TableItem;
  // One pixel right of the icon rectangle's left edge, vertically centred in it.
  void DrawIcon(const CP_Frame& iconRect) override;
};

// The first leaf under a row: down through first children; the row itself when it has none.
CP_TreeTableItem* FirstLeafItem(CP_TreeTableItem* row);
// Opens the row in its table; false when the row has no table.
bool ExpandTableItem(CP_TreeTableItem* row);
