// Tables and splitters: display order of a tree table across expanding, collapsing,
// inserting and removing; row changes of a flat table and its in-place editor; splitter
// limits.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <memory>
#include <string>
#include <vector>

#include "kit/CP_EditableSimpleTable.h"
#include "kit/CP_SplitterView.h"
#include "kit/CP_TextField.h"
#include "kit/CP_TreeTable.h"

namespace {

std::vector<std::string> Shown(const CP_TreeTable& t) {
  std::vector<std::string> out;
  for (const CP_TreeTableItem* i : t.GetShownItems()) out.push_back(i->GetLabel());
  return out;
}

CP_TreeTableItem* Add(CP_TreeTable& t, const std::string& label, CP_TreeTableItem* parent,
                      CP_TreeTableItem* after = nullptr) {
  return t.InsertItem(std::make_unique<CP_TreeTableItem>(label), parent, after);
}

class TreeTableTest : public testing::Test {
 protected:
  // patient P1 { study S1 { series A, B }, study S2 { series C } }, patient P2
  void SetUp() override {
    p1 = Add(table, "P1", nullptr);
    s1 = Add(table, "S1", p1);
    a = Add(table, "A", s1);
    b = Add(table, "B", s1);
    s2 = Add(table, "S2", p1);
    c = Add(table, "C", s2);
    p2 = Add(table, "P2", nullptr);
  }
  CP_TreeTable table{CP_Frame{0, 0, 200, 30}, 10, 19};
  CP_TreeTableItem *p1, *s1, *a, *b, *s2, *c, *p2;
};

TEST_F(TreeTableTest, RowIndicesFollowExpandAndCollapse) {
  EXPECT_EQ(Shown(table), (std::vector<std::string>{"P1", "P2"}));
  table.Expand(p1);
  EXPECT_EQ(Shown(table), (std::vector<std::string>{"P1", "S1", "S2", "P2"}));
  table.Expand(s2);
  table.Expand(s1);
  EXPECT_EQ(Shown(table), (std::vector<std::string>{"P1", "S1", "A", "B", "S2", "C", "P2"}));
  EXPECT_EQ(table.IndexOfShown(c), 5);
  EXPECT_EQ(table.IndexOfShown(p2), 6);
  EXPECT_EQ(a->GetIndent(), 38);
  // Collapsing the patient hides the expanded studies with it; expanding brings them back
  // as they were.
  table.Collapse(p1);
  EXPECT_EQ(Shown(table), (std::vector<std::string>{"P1", "P2"}));
  EXPECT_EQ(table.IndexOfShown(a), -1);
  EXPECT_EQ(table.IndexOfShown(p2), 1);
  table.Expand(p1);
  EXPECT_EQ(table.IndexOfShown(p2), 6);
  EXPECT_EQ(table.GetImageHeight(), 70);
  // Rows under the pointer, scrolling counted.
  EXPECT_EQ(table.ItemAt(CP_Point{25, 50}), a);
  table.ScrollTo(0, 20);
  EXPECT_EQ(table.ItemAt(CP_Point{25, 50}), s2);
  EXPECT_EQ(table.GetItemRect(s2), (CP_Frame{20, 0, 200, 10}));
}

TEST_F(TreeTableTest, ARowWithoutSiblingLandsAfterTheParentsWholeSubtree) {
  table.ExpandAll();
  // Under P1, whose last child S2 is expanded: after C, not between S2 and C (nor between
  // S1 and A, where the first row of another indent would be).
  CP_TreeTableItem* s3 = Add(table, "S3", p1);
  EXPECT_EQ(Shown(table), (std::vector<std::string>{"P1", "S1", "A", "B", "S2", "C", "S3", "P2"}));
  EXPECT_EQ(s3->GetIndent(), 19);
  // First among the siblings, and after a named sibling's subtree.
  Add(table, "S0", p1, p1);
  Add(table, "S1b", p1, s1);
  EXPECT_EQ(Shown(table),
            (std::vector<std::string>{"P1", "S0", "S1", "A", "B", "S1b", "S2", "C", "S3", "P2"}));
  // Under a collapsed parent: not shown until expanded, then in its place.
  table.Collapse(s2);
  Add(table, "D", s2);
  EXPECT_EQ(table.IndexOfShown(p2), 8);
  table.Expand(s2);
  EXPECT_EQ(Shown(table), (std::vector<std::string>{"P1", "S0", "S1", "A", "B", "S1b", "S2", "C",
                                                    "D", "S3", "P2"}));
}

TEST_F(TreeTableTest, RemovingARowTakesItsShownSubtreeAndSelection) {
  table.ExpandAll();
  table.SelectItem(b);
  table.RemoveItem(s1);
  EXPECT_EQ(Shown(table), (std::vector<std::string>{"P1", "S2", "C", "P2"}));
  EXPECT_EQ(table.GetSelectedItem(), nullptr);
  EXPECT_EQ(p1->GetChildren().size(), 1u);
  EXPECT_EQ(table.GetImageHeight(), 40);
  // Keys walk the shown rows; Left collapses.
  table.SelectItem(p1);
  table.HandleKeyPress(kit_key::Down, 0, 0);
  EXPECT_EQ(table.GetSelectedItem(), s2);
  table.HandleKeyPress(kit_key::Left, 0, 0);
  EXPECT_EQ(Shown(table), (std::vector<std::string>{"P1", "S2", "P2"}));
}

// A table of numbers, one per row, kept by the test.
class NumberTable : public CP_EditableSimpleTable {
 public:
  NumberTable() : CP_EditableSimpleTable(CP_Frame{0, 0, 200, 120}, {60, 60}) {}
  std::vector<std::string> edits;
  std::string GetCellText(const CP_TableCell& cell) const override {
    return std::to_string(GetCellValue(cell));
  }
  int32_t CompareRows(int32_t a, int32_t b) const override {
    const intptr_t x = GetCellValue({a, 1}), y = GetCellValue({b, 1});
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  bool CanEditCell(const CP_TableCell& cell) const override { return cell.column == 2; }
  void CellEdited(const CP_TableCell& cell, const std::string& text) override {
    edits.push_back(std::to_string(cell.row) + ":" + text);
  }
  std::vector<intptr_t> Column(int32_t column) const {
    std::vector<intptr_t> out;
    for (int32_t r = 1; r <= CountRows(); ++r) out.push_back(GetCellValue({r, column}));
    return out;
  }
};

// A row that makes its children only when it is first opened, as the header and file tables do.
class LazyRow : public CP_TreeTableItem {
 public:
  LazyRow(std::string label, int32_t depth) : CP_TreeTableItem(std::move(label)), depth_(depth) {}
  bool HasChildren() const override { return depth_ < 2; }
  void InsertChildrenIntoView() override {
    ++made;
    if (!GetChildren().empty() || depth_ >= 2) return;
    for (const char* name : {"x", "y"})
      GetTable()->InsertItem(std::make_unique<LazyRow>(GetLabel() + name, depth_ + 1), this);
  }
  int32_t made = 0;

 private:
  int32_t depth_;
};

TEST(TreeTable, RowsMadeOnDemandAppearWhenOpenedByAnyRoad) {
  CP_TreeTable table{CP_Frame{0, 0, 200, 30}, 10, 19};
  auto* root = static_cast<LazyRow*>(table.InsertItem(std::make_unique<LazyRow>("r", 0), nullptr));
  EXPECT_TRUE(root->GetChildren().empty());
  table.Expand(root);
  EXPECT_EQ(Shown(table), (std::vector<std::string>{"r", "rx", "ry"}));
  table.Collapse(root);
  table.Expand(root);
  EXPECT_EQ(root->GetChildren().size(), 2u);  // asked again, made once
  EXPECT_EQ(root->made, 2);
  // Opening everything opens the rows made on the way down too.
  table.CollapseAll();
  table.ExpandAll();
  EXPECT_EQ(Shown(table), (std::vector<std::string>{"r", "rx", "rxx", "rxy", "ry", "ryx", "ryy"}));
}

TEST(EditableSimpleTable, RowsInsertDeleteMoveAndSort) {
  NumberTable t;
  for (intptr_t v : {30, 10, 20}) t.AppendRow(v);
  t.InsertRow(0, 5);    // 0 counts as 1
  t.InsertRow(99, 40);  // past the end appends
  EXPECT_EQ(t.Column(1), (std::vector<intptr_t>{5, 30, 10, 20, 40}));
  EXPECT_EQ(t.Column(2), t.Column(1));  // a new row holds its value in every cell
  t.DeleteRow(2);
  t.DeleteRow(9);  // no such row: nothing
  EXPECT_EQ(t.Column(1), (std::vector<intptr_t>{5, 10, 20, 40}));
  t.MoveRow(1, 4);
  EXPECT_EQ(t.Column(1), (std::vector<intptr_t>{10, 20, 40, 5}));
  t.SwapRows(1, 3);
  EXPECT_EQ(t.Column(1), (std::vector<intptr_t>{40, 20, 10, 5}));
  // Equal rows keep their order: tell them apart by the second column.
  t.SetCellValue({2, 2}, 1);
  t.SetCellValue({1, 1}, 20);
  t.SetCellValue({1, 2}, 2);
  t.SortRows();
  EXPECT_EQ(t.Column(1), (std::vector<intptr_t>{5, 10, 20, 20}));
  EXPECT_EQ(t.Column(2), (std::vector<intptr_t>{5, 10, 2, 1}));
  EXPECT_EQ(t.GetColumnTitle(2), "Col 2");
}

TEST(EditableSimpleTable, RowChangesCloseTheEditorFirst) {
  NumberTable t;
  for (intptr_t v : {1, 2, 3}) t.AppendRow(v);
  EXPECT_FALSE(t.OpenEditor({2, 1}));  // column 1 may not be edited
  ASSERT_TRUE(t.OpenEditor({2, 2}));
  ASSERT_NE(t.GetEditor(), nullptr);
  EXPECT_EQ(t.GetEditor()->GetText(), "2");
  EXPECT_EQ(t.GetEditor()->GetFrame(), t.GetCellRect({2, 2}));
  t.GetEditor()->SetText("22");
  t.InsertRow(1, 0);  // rows move: the editor goes first, keeping what was typed in its cell
  EXPECT_FALSE(t.IsEditing());
  EXPECT_EQ(t.edits, (std::vector<std::string>{"2:22"}));
  t.edits.clear();
  ASSERT_TRUE(t.OpenEditor({3, 2}));
  t.GetEditor()->SetText("7");
  t.CloseEditor(true);
  EXPECT_EQ(t.edits, (std::vector<std::string>{"3:7"}));
  EXPECT_TRUE(t.GetSubPanes().empty());
  // The cell under a point: header first, then rows of 18.
  EXPECT_EQ(t.CellAt(CP_Point{10, 10}), (CP_TableCell{}));
  EXPECT_EQ(t.CellAt(CP_Point{CP_EditableSimpleTable::kHeaderHeight + 18 + 1, 61}),
            (CP_TableCell{2, 2}));
  EXPECT_EQ(t.CellAt(CP_Point{CP_EditableSimpleTable::kHeaderHeight + 1, 130}), (CP_TableCell{}));
}

TEST(EditableSimpleTable, ReturnKeepsTheTextAndClosesTheEditor) {
  NumberTable t;
  for (intptr_t v : {1, 2}) t.AppendRow(v);
  ASSERT_TRUE(t.OpenEditor({1, 2}));
  t.GetEditor()->SetText("15");
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  press.ignore();
  QCoreApplication::sendEvent(t.GetEditor()->GetWidget(), &press);
  // Taken by the editor: a dialog around the table does not press its default button.
  EXPECT_TRUE(press.isAccepted());
  EXPECT_TRUE(t.IsEditing());  // closed after the key, not inside it
  QCoreApplication::processEvents();
  EXPECT_FALSE(t.IsEditing());
  EXPECT_EQ(t.edits, (std::vector<std::string>{"1:15"}));
}

TEST(SplitterView, TheSplitKeepsBothMinimums) {
  CP_Pane root(CP_Frame{0, 0, 400, 300});
  auto* splitter = root.MakeSubPane<CP_SplitterView>(CP_Frame{0, 0, 400, 300}, 0, 150, 8);
  auto* left = splitter->MakeSubPane<CP_Pane>(CP_Frame{});
  auto* right = splitter->MakeSubPane<CP_Pane>(CP_Frame{});
  splitter->SetPanes(left, right);
  splitter->SetMinimumSizes(100, 120);
  EXPECT_EQ(left->GetFrame(), (CP_Frame{0, 0, 150, 300}));
  EXPECT_EQ(right->GetFrame(), (CP_Frame{0, 158, 242, 300}));
  struct Case {
    int32_t asked, split;
  };
  const Case cases[] = {{50, 100}, {300, 272}, {200, 200}};
  for (const Case& c : cases) {
    splitter->SetSplitPosition(c.asked);
    EXPECT_EQ(splitter->GetSplitPosition(), c.split) << c.asked;
  }
  EXPECT_EQ(splitter->GetBarRect(), (CP_Frame{0, 200, 8, 300}));
  // The splitter shrinks: the second pane keeps its minimum, the split gives way.
  splitter->ResizeFrameTo(300, 300);
  EXPECT_EQ(splitter->GetSplitPosition(), 172);
  EXPECT_EQ(right->GetFrame(), (CP_Frame{0, 180, 120, 300}));
  // Too small for both: the first pane's minimum wins.
  splitter->ResizeFrameTo(150, 300);
  EXPECT_EQ(splitter->GetSplitPosition(), 100);
  EXPECT_EQ(right->GetFrame().width, 42);

  // Stacked panes split along y.
  CP_SplitterView stacked(CP_Frame{0, 0, 100, 200}, 1, 80, 6);
  auto* top = stacked.MakeSubPane<CP_Pane>(CP_Frame{});
  auto* bottom = stacked.MakeSubPane<CP_Pane>(CP_Frame{});
  stacked.SetPanes(top, bottom);
  EXPECT_EQ(top->GetFrame(), (CP_Frame{0, 0, 100, 80}));
  EXPECT_EQ(bottom->GetFrame(), (CP_Frame{86, 0, 100, 114}));
}

}  // namespace
