#pragma once
// The studies a query found, one row per study: a check box that marks the study for a
// retrieve, then patient name, patient ID, description, birth date, modalities, number of
// images and study date. The table owns its rows' records. Only a study with a valid Study
// Instance UID can be ticked: without one a retrieve could not name what it asks for.

#include <cstdint>
#include <memory>
#include <string>

#include "tables/QueryResultRow.h"
#include "tables/zut_DoubleClickableTable.h"

class zut_QueryResultsTable : public zut_DoubleClickableTable {
 public:
  // Sort keys.
  static constexpr int16_t kByPatientName = 1;
  static constexpr int16_t kByStudyUID = 2;
  // Broadcast (family 0, this table) when a click ticks or clears a row.
  static constexpr int32_t kTicksChanged = 'QTCK';

  explicit zut_QueryResultsTable(const CP_Frame& frame);
  ~zut_QueryResultsTable() override;

  // A new last row; the table takes the record.
  void AddRow(std::unique_ptr<QueryResultRow> row);
  // The record of a row; null for a row that does not exist.
  QueryResultRow* GetRow(int32_t row) const;
  void RemoveAllRows();

  // Orders the rows by the key's texts, bytewise. A row with an empty key compares equal to
  // every row and keeps its place; rows with equal keys keep their order.
  void Sort(int16_t key) override;
  int16_t GetSortKey() const { return sortKey_; }
  // -1, 0 or 1 by the sort key's texts, compared bytewise; 0 when either is empty.
  int32_t CompareRows(int32_t a, int32_t b) const override;

  int32_t CountCheckedRows() const;
  // The row number of the n-th ticked row from the top (n from 1); 0 when fewer are ticked.
  int32_t GetCheckedRow(int32_t n) const;
  // Whether a row's study can be retrieved (and so ticked).
  bool IsRetrievable(int32_t row) const;

  // Selects every cell of the row; (row, 1) becomes the current cell.
  void SelectRow(int32_t row);
  // While the table is enabled, a click in column 1 of a retrievable row flips its tick and
  // tells the listeners.
  void ClickCell(const CP_Point& where) override;

  std::string GetCellText(const CP_TableCell& cell) const override;
  std::string GetColumnTitle(int32_t column) const override;
  void DrawCell(const CP_TableCell& cell, const CP_Frame& rect) override;
  void RowDeleted(int32_t row) override;
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override;

 private:
  void FitColumnsToTitles();

  int16_t sortKey_ = kByPatientName;
  zut_TableRecords<QueryResultRow> records_;
};

// A DICOM date of eight characters (YYYYMMDD) as YYYY/MM/DD; any other text unchanged.
std::string FormatQueryDate(const std::string& date);
