#pragma once
// The three tables of the preferences dialog: window width/center presets, summary fields and
// archive nodes. Each row owns a copy of its record (every cell of the row holds its key). A
// click on an editable cell opens its editor; the tables tell their listeners when an edit
// begins and ends ({code, family 17, no sender, 0}) so that the dialog can enable its buttons.
// The first rows of the node table are the administrator's nodes: shown, never changed.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "app/dk_Preferences.h"
#include "tables/zut_EditableSimpleTable.h"

// The table's own family of begin/end messages.
constexpr int32_t kPrefsTableMessageFamily = 17;

class zut_PrefsTableBase : public zut_EditableSimpleTable {
 public:
  zut_PrefsTableBase(const CP_Frame& frame, std::vector<int32_t> widths, int32_t beginCode,
                     int32_t endCode);

  // The cell being edited, else the one edited last; row 0 when none.
  CP_TableCell GetCurrentCell() const { return current_; }
  void SetCurrentCell(const CP_TableCell& cell) { current_ = cell; }
  bool IsCurrentCellValid() const { return CellExists(current_); }
  // Opens the editor over the cell and makes it current (when it may be edited).
  bool BeginEditing(const CP_TableCell& cell);
  // Ends an edit under way, keeping what was typed.
  void EndEditing() { CloseEditor(true); }

  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void EditorOpened(const CP_TableCell& cell) override;
  void EditorClosed(const CP_TableCell& cell, bool accepted) override;
  void RowDeleted(int32_t row) override;

 protected:
  // Deletes the record under a row's key (the subclass keeps the records).
  virtual void DeleteRecord(intptr_t key) = 0;
  // Every row's record, deleted; for the subclasses' destructors.
  void DeleteAllRecords();
  void DrawText(const std::string& text, const CP_Frame& rect, int align);

 private:
  int32_t beginCode_;
  int32_t endCode_;
  CP_TableCell current_;
};

// A table whose rows each own a copy of one Record: the cells hold its key, the table deletes it
// with its row and at the end.
template <class Record>
class zut_PrefsRecordTable : public zut_PrefsTableBase {
 public:
  using zut_PrefsTableBase::zut_PrefsTableBase;
  ~zut_PrefsRecordTable() override { DeleteAllRecords(); }

  // The record of a row; null for a row the table does not have.
  const Record* GetRecord(int32_t row) const { return RecordOf(CP_TableCell{row, 1}); }

 protected:
  Record* RecordOf(const CP_TableCell& cell) const {
    if (!CellExists(cell)) return nullptr;
    return records_.Find(GetCellValue(cell));
  }
  // A copy of the record in a new row: before row `before` when the table has it, else last.
  void InsertRecord(const Record& record, int32_t before, int32_t atEarliest = 1) {
    const intptr_t key = records_.Add(std::make_unique<Record>(record));
    if (before > 0 && before <= CountRows()) {
      InsertRow(std::max(before, atEarliest), key);
    } else {
      AppendRow(key);
    }
  }
  void DeleteRecord(intptr_t key) final { records_.Remove(key); }

 private:
  zut_TableRecords<Record> records_;
};

class zut_LevelPrefsTable : public zut_PrefsRecordTable<LevelPreset> {
 public:
  zut_LevelPrefsTable(const CP_Frame& frame, int32_t nameWidth);
  void AddPreset(const LevelPreset& preset, int32_t beforeRow = 0);
  const LevelPreset* GetPreset(int32_t row) const;

  std::string GetCellText(const CP_TableCell& cell) const override;
  std::string GetColumnTitle(int32_t column) const override;
  bool CanEditCell(const CP_TableCell& cell) const override;
  void CellEdited(const CP_TableCell& cell, const std::string& text) override;
  void DrawCell(const CP_TableCell& cell, const CP_Frame& rect) override;
};

class zut_FieldPrefsTable : public zut_PrefsRecordTable<SummaryField> {
 public:
  zut_FieldPrefsTable(const CP_Frame& frame, int32_t nameWidth);
  void AddField(const SummaryField& field, int32_t beforeRow = 0);
  const SummaryField* GetField(int32_t row) const;
  // " " and the dictionary's name of (group, element), " --" when it has none.
  static std::string StandardName(int32_t group, int32_t element);

  std::string GetCellText(const CP_TableCell& cell) const override;
  std::string GetColumnTitle(int32_t column) const override;
  bool CanEditCell(const CP_TableCell& cell) const override;
  void CellEdited(const CP_TableCell& cell, const std::string& text) override;
  void DrawCell(const CP_TableCell& cell, const CP_Frame& rect) override;
  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override;

 private:
  static constexpr int32_t kLeastLabelWidth = 128;
  static constexpr int32_t kLeastNameWidth = 120;
  // The label column takes from the standard names' what its longest label needs.
  void FitLabelColumn();
};

class zut_PacsPrefsTable : public zut_PrefsRecordTable<PacsEntry> {
 public:
  zut_PacsPrefsTable(const CP_Frame& frame, int32_t nameWidth);
  // The administrator's nodes come first: rows 1..count are never changed.
  void SetRegistryRowCount(int32_t count) { registryRows_ = count; }
  int32_t GetRegistryRowCount() const { return registryRows_; }
  void AddNode(const PacsEntry& node, int32_t beforeRow = 0);
  const PacsEntry* GetNode(int32_t row) const;
  // Exchanges two rows only when both are the user's.
  void SwapUserRows(int32_t a, int32_t b);
  void DeleteRow(int32_t row) override;

  std::string GetCellText(const CP_TableCell& cell) const override;
  std::string GetColumnTitle(int32_t column) const override;
  bool CanEditCell(const CP_TableCell& cell) const override;
  void CellEdited(const CP_TableCell& cell, const std::string& text) override;
  void DrawCell(const CP_TableCell& cell, const CP_Frame& rect) override;
  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  // False for a title, address or port (read from the file) that a run would refuse.
  bool HoldsUsableValue(const CP_TableCell& cell) const;
  // Times a port, an AE title or an address was refused, for those who check.
  int32_t refusedPorts = 0;
  int32_t refusedTitles = 0;
  int32_t refusedAddresses = 0;

 private:
  int32_t registryRows_ = 0;
};

// A new archive node: no names, port 11112, may send and may query/retrieve.
PacsEntry MakeDefaultPacsEntry();
