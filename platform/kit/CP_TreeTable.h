#pragma once
// A tree table: rows in a tree, each row drawn by its owner (DrawRow), shown in display
// order (a row is shown when every ancestor is expanded). Rows of the same depth share an
// indent: the parent's plus the table's indent per level. The table owns its top-level
// rows, a row owns its children.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/CP_View.h"

class CP_TreeTable;

class CP_TreeTableItem {
 public:
  CP_TreeTableItem() = default;
  explicit CP_TreeTableItem(std::string label) : label_(std::move(label)) {}
  virtual ~CP_TreeTableItem() = default;
  CP_TreeTableItem(const CP_TreeTableItem&) = delete;
  CP_TreeTableItem& operator=(const CP_TreeTableItem&) = delete;

  CP_TreeTable* GetTable() const { return table_; }
  CP_TreeTableItem* GetParent() const { return parent_; }
  const std::vector<std::unique_ptr<CP_TreeTableItem>>& GetChildren() const { return children_; }
  virtual bool HasChildren() const { return !children_.empty(); }
  bool IsExpanded() const { return expanded_; }
  bool IsSelected() const { return selected_; }
  int32_t GetIndent() const { return indent_; }
  const std::string& GetLabel() const { return label_; }
  void SetLabel(const std::string& label) { label_ = label; }
  // The model object the row shows; not owned.
  void* data = nullptr;
  int16_t iconIndex = -1;

  // Draws the row into the table's current port; `row` is the row's rectangle in the
  // table's own coordinates. The default draws the expand mark and the label at the indent.
  virtual void DrawRow(const CP_Frame& row);
  // The row was double-clicked.
  virtual void Chosen() {}
  // Called when the row is about to open, so that rows made on demand (a folder's entries, a
  // header's elements) are made only when someone looks at them.
  virtual void InsertChildrenIntoView() {}

 private:
  friend class CP_TreeTable;
  CP_TreeTable* table_ = nullptr;
  CP_TreeTableItem* parent_ = nullptr;
  std::vector<std::unique_ptr<CP_TreeTableItem>> children_;
  std::string label_;
  int32_t indent_ = 0;
  bool expanded_ = false;
  bool selected_ = false;
};

class CP_TreeTable : public CP_View {
 public:
  CP_TreeTable(const CP_Frame& frame, int32_t rowHeight = 18, int32_t indentPerLevel = 19);
  ~CP_TreeTable() override;

  // Adds a row under `parent` (null: a top-level row) after the sibling `after` (null:
  // last; the parent itself: first). A row whose parent is expanded and shown is shown at
  // once, in its place among its siblings: after the whole subtree of the sibling before it.
  CP_TreeTableItem* InsertItem(std::unique_ptr<CP_TreeTableItem> item, CP_TreeTableItem* parent,
                               CP_TreeTableItem* after = nullptr);
  // Removes a row with its children.
  void RemoveItem(CP_TreeTableItem* item);
  void RemoveAll();
  void Expand(CP_TreeTableItem* item);
  void Collapse(CP_TreeTableItem* item);
  void ToggleExpand(CP_TreeTableItem* item);
  void ExpandAll();
  void CollapseAll();

  // The shown rows, top to bottom.
  const std::vector<CP_TreeTableItem*>& GetShownItems() const { return shown_; }
  // 0-based position among the shown rows, -1 when not shown.
  int32_t IndexOfShown(const CP_TreeTableItem* item) const;
  // The row's rectangle in the table's own coordinates (scrolling counted).
  CP_Frame GetItemRect(const CP_TreeTableItem* item) const;
  CP_TreeTableItem* ItemAt(const CP_Point& local) const;
  const std::vector<std::unique_ptr<CP_TreeTableItem>>& GetRootItems() const { return roots_; }

  void SelectItem(CP_TreeTableItem* item);
  void ClearSelection();
  CP_TreeTableItem* GetSelectedItem() const { return selected_; }
  void ScrollToItem(const CP_TreeTableItem* item);

  int32_t GetRowHeight() const { return rowHeight_; }
  int32_t GetIndentPerLevel() const { return indentPerLevel_; }

  void Draw(const CP_Frame& area) override;
  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void HandleDoubleClick(const CP_Point& where, int32_t modifiers) override;
  bool HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) override;

 private:
  // Shown rows from `item` down (the item itself and its expanded descendants).
  void AppendShownSubtree(CP_TreeTableItem* item, std::vector<CP_TreeTableItem*>& out) const;
  // One past the last shown row of the subtree that starts at shown position `index`.
  size_t EndOfShownSubtree(size_t index) const;
  void ForgetSelection(CP_TreeTableItem* removedRoot);
  void UpdateImageSize();

  int32_t rowHeight_;
  int32_t indentPerLevel_;
  std::vector<std::unique_ptr<CP_TreeTableItem>> roots_;
  std::vector<CP_TreeTableItem*> shown_;
  CP_TreeTableItem* selected_ = nullptr;
};
