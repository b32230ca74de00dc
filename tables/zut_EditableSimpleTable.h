#pragma once
// The viewer's flat tables of records: every cell of a row holds the key of the row's record,
// which the table owns (zut_TableRecords); the subclasses say how a record is sorted, compared,
// shown and disposed of when its row goes. Every change of the rows closes an open cell editor
// first. Listeners (the dialog that owns the table) hear of edits through the broadcaster.

#include <cstdint>
#include <memory>
#include <unordered_map>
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

// The records a table's rows own, each under a key that every cell of its row holds: a number
// given out once, never an address, so a key whose row went away finds nothing.
template <class Record>
class zut_TableRecords {
 public:
  // Keeps the record; the key for its row's cells.
  intptr_t Add(std::unique_ptr<Record> record) {
    const intptr_t key = next_++;
    records_.emplace(key, std::move(record));
    return key;
  }
  // The record under a key; null for a key that holds none (0, a removed row's).
  Record* Find(intptr_t key) const {
    const auto it = records_.find(key);
    return it == records_.end() ? nullptr : it->second.get();
  }
  void Remove(intptr_t key) { records_.erase(key); }
  void Clear() { records_.clear(); }

 private:
  std::unordered_map<intptr_t, std::unique_ptr<Record>> records_;
  intptr_t next_ = 1;
};
