// The query results table: what its cells show, how it sorts, and how ticks follow clicks
// (only studies with a valid UID can be ticked); and its base's row handling.

#include "tables/zut_QueryResultsTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_Strings.h"

namespace {

std::unique_ptr<QueryResultRow> Row(const char* name, const char* uid) {
  auto row = std::make_unique<QueryResultRow>();
  std::strcpy(row->patientName, name);
  std::strcpy(row->studyUID, uid);
  return row;
}

CP_Point CenterOf(const CP_Frame& f) {
  return CP_Point{f.top + f.height / 2, f.left + f.width / 2};
}

std::vector<std::string> Names(const zut_QueryResultsTable& table) {
  std::vector<std::string> names;
  for (int32_t r = 1; r <= table.CountRows(); ++r) names.emplace_back(table.GetRow(r)->patientName);
  return names;
}

class QueryResultsTableTest : public testing::Test {
 protected:
  zut_QueryResultsTable table_{CP_Frame{0, 0, 800, 300}};
  void Click(int32_t row, int32_t column) {
    table_.HandleMouseDown(CenterOf(table_.GetCellRect(CP_TableCell{row, column})), 0);
  }
};

TEST_F(QueryResultsTableTest, CellsShowTheStudyWithDatesSlashed) {
  auto row = Row("DOE^JANE", "1.2.3");
  std::strcpy(row->patientID, "P1");
  std::strcpy(row->description, "CHEST");
  std::strcpy(row->birthDate, "19700102");
  std::strcpy(row->studyDate, "202403");
  std::strcpy(row->modalities, "CT\\MR");
  row->images = 12;
  table_.AddRow(std::move(row));
  const std::vector<std::string> expected = {"",           "DOE^JANE", "P1", "CHEST",
                                             "1970/01/02", "CT\\MR",   "12", "202403"};
  for (int32_t c = 1; c <= 8; ++c)
    EXPECT_EQ(table_.GetCellText(CP_TableCell{1, c}), expected[c - 1]);
  EXPECT_EQ(table_.GetCellText(CP_TableCell{2, 2}), "");
  EXPECT_EQ(table_.GetCellText(CP_TableCell{1, 9}), "");
  const std::vector<std::string> titles = {
      "",    "Patient Name", "Patient ID", "Description", "Date of Birth",
      "Mod", "# Images",     "Study Date"};
  for (int32_t c = 1; c <= 8; ++c) EXPECT_EQ(table_.GetColumnTitle(c), titles[c - 1]);
  EXPECT_EQ(FormatQueryDate("19700102"), "1970/01/02");
  EXPECT_EQ(FormatQueryDate("700102"), "700102");
}

TEST_F(QueryResultsTableTest, TicksFollowClicksInTheFirstColumnOfRetrievableRows) {
  table_.AddRow(Row("A", "1.2.1"));
  table_.AddRow(Row("B", ""));
  table_.AddRow(Row("C", "1.2.x"));
  table_.AddRow(Row("D", "1.2.4"));
  EXPECT_EQ(table_.CountCheckedRows(), 0);
  EXPECT_EQ(table_.GetCheckedRow(1), 0);
  Click(4, 1);
  Click(1, 1);
  EXPECT_EQ(table_.CountCheckedRows(), 2);
  EXPECT_EQ(table_.GetCheckedRow(1), 1);
  EXPECT_EQ(table_.GetCheckedRow(2), 4);
  EXPECT_EQ(table_.GetCheckedRow(3), 0);
  // A study without a valid UID cannot be ticked: a retrieve could not name it.
  Click(2, 1);
  Click(3, 1);
  EXPECT_EQ(table_.CountCheckedRows(), 2);
  EXPECT_FALSE(table_.IsRetrievable(2));
  EXPECT_FALSE(table_.IsRetrievable(3));
  // Another column only selects the row.
  Click(4, 2);
  EXPECT_EQ(table_.GetRow(4)->checked, 1);
  EXPECT_EQ(table_.GetSelection().row, 4);
  Click(4, 1);
  EXPECT_EQ(table_.GetRow(4)->checked, 0);
  EXPECT_EQ(table_.CountCheckedRows(), 1);
  // A disabled table changes nothing.
  table_.Disable();
  Click(1, 1);
  EXPECT_EQ(table_.GetRow(1)->checked, 1);
}

TEST_F(QueryResultsTableTest, SortsByExchangesWithEmptyKeysComparingEqual) {
  for (const char* n : {"MM", "BB", "ZZ", "AA"}) table_.AddRow(Row(n, "1.2"));
  table_.Sort(zut_QueryResultsTable::kByPatientName);
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"AA", "BB", "MM", "ZZ"}));

  // Equal keys keep their order.
  table_.RemoveAllRows();
  table_.AddRow(Row("first", "1.5"));
  table_.AddRow(Row("second", "1.5"));
  table_.Sort(zut_QueryResultsTable::kByStudyUID);
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(table_.GetSortKey(), zut_QueryResultsTable::kByStudyUID);

  // An empty name compares equal to every row: it stays where the exchanges leave it.
  table_.RemoveAllRows();
  for (const char* n : {"B", "", "A"}) table_.AddRow(Row(n, "1"));
  EXPECT_EQ(table_.CompareRows(1, 2), 0);
  table_.Sort(zut_QueryResultsTable::kByPatientName);
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"A", "", "B"}));
  EXPECT_EQ(table_.CompareRows(1, 3), -1);
  EXPECT_EQ(table_.CompareRows(3, 1), 1);

  // Rows without a key keep their places among many; rows of one key keep their order.
  table_.RemoveAllRows();
  for (const char* n : {"C", "", "B", "A", "", "B", "C", "A", ""}) {
    const std::string uid = std::string("1.") + std::to_string(table_.CountRows());
    table_.AddRow(Row(n, uid.c_str()));
  }
  table_.Sort(zut_QueryResultsTable::kByPatientName);
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"A", "", "A", "B", "", "B", "C", "C", ""}));
  std::vector<std::string> uids;
  for (int32_t r = 1; r <= table_.CountRows(); ++r) uids.emplace_back(table_.GetRow(r)->studyUID);
  EXPECT_EQ(uids, (std::vector<std::string>{"1.3", "1.1", "1.7", "1.2", "1.4", "1.5", "1.0", "1.6",
                                            "1.8"}));
}

// The base: deleting gives the record back, swapping with a missing row or with itself does
// nothing, and row changes close an open editor first.
class EditedTable : public zut_EditableSimpleTable {
 public:
  EditedTable() : zut_EditableSimpleTable(CP_Frame{0, 0, 300, 200}, {100, 100}) {}
  bool CanEditCell(const CP_TableCell&) const override { return true; }
  void RowDeleted(int32_t row) override { deleted.push_back(GetCellValue(CP_TableCell{row, 1})); }
  std::vector<intptr_t> deleted;
};

TEST(EditableSimpleTable, RowChangesCloseTheEditorAndDeletedRowsAreHandedBack) {
  EditedTable t;
  t.AppendRow(10);
  t.AppendRow(20);
  t.AppendRow(30);
  t.DeleteRow(0);
  t.DeleteRow(4);
  EXPECT_TRUE(t.deleted.empty());
  ASSERT_TRUE(t.OpenEditor(CP_TableCell{1, 1}));
  t.SwapRows(1, 1, true);
  EXPECT_FALSE(t.IsEditing());
  t.SwapRows(1, 9, true);
  EXPECT_EQ(t.GetCellValue(CP_TableCell{1, 2}), 10);
  ASSERT_TRUE(t.OpenEditor(CP_TableCell{2, 2}));
  t.SwapRows(1, 3, true);
  EXPECT_FALSE(t.IsEditing());
  EXPECT_EQ(t.GetCellValue(CP_TableCell{1, 2}), 30);
  EXPECT_EQ(t.GetCellValue(CP_TableCell{3, 1}), 10);
  ASSERT_TRUE(t.OpenEditor(CP_TableCell{1, 1}));
  t.DeleteRow(2);
  EXPECT_FALSE(t.IsEditing());
  EXPECT_EQ(t.deleted, std::vector<intptr_t>{20});
  EXPECT_EQ(t.CountRows(), 2);
  EXPECT_EQ(t.GetColumnTitle(2), "Col 2");
}

// Many rows go in one pass: each is handed back once, missing ones are skipped, the others
// close up in their order and the selection moves up with its row.
TEST(EditableSimpleTable, ManyRowsGoAtOnce) {
  EditedTable t;
  for (intptr_t v = 1; v <= 8; ++v) t.AppendRow(v * 10);
  t.SelectCell(CP_TableCell{6, 2});
  ASSERT_TRUE(t.OpenEditor(CP_TableCell{1, 1}));
  t.DeleteRows({7, 2, 0, 9, 2, 4});
  EXPECT_FALSE(t.IsEditing());
  std::vector<intptr_t> deleted = t.deleted;
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<intptr_t>{20, 40, 70}));
  std::vector<intptr_t> left;
  for (int32_t r = 1; r <= t.CountRows(); ++r) left.push_back(t.GetCellValue(CP_TableCell{r, 1}));
  EXPECT_EQ(left, (std::vector<intptr_t>{10, 30, 50, 60, 80}));
  EXPECT_EQ(t.GetSelection(), (CP_TableCell{4, 2}));
  t.DeleteRows({4});
  EXPECT_EQ(t.GetSelection().row, 0);
}

}  // namespace
