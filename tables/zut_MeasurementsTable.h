#pragma once
// The measurements of the frame an image window shows, one row per measurement in the frame's
// drawing order: the tool picture of its kind, then its label. Choosing a row tells the window
// (family 33, code 59, the row as payload), whose controller selects that measurement; rows
// whose measurement is selected are drawn selected, so the table follows the image too.
// Backspace or Delete asks the window to remove the selected measurement.

#include <cstdint>
#include <functional>
#include <string>

#include "tables/zut_DoubleClickableTable.h"

class BaseMeasurement;
class dk_M_Broadcaster;

class zut_MeasurementsTable : public zut_DoubleClickableTable {
 public:
  static constexpr int32_t kRowHeight = 30;
  static constexpr int32_t kPictureColumnWidth = 32;

  explicit zut_MeasurementsTable(const CP_Frame& frame);
  ~zut_MeasurementsTable() override;

  // The window whose listeners hear of a chosen row; not owned.
  void SetOwner(dk_M_Broadcaster* owner) { owner_ = owner; }
  // A shape's label as the window's current item shows it; the shape's own label without it.
  std::function<std::string(BaseMeasurement*)> labelOf;
  // Backspace or Delete on a chosen row: true when the window took the key (it removes the
  // selected measurement when it may).
  std::function<bool()> deleteKey;

  // A new last row for the shape; the table keeps a record of it.
  void AddRow(BaseMeasurement* shape);
  void RemoveAll();
  int32_t RowCount() const { return CountRows(); }
  // The shape of a row; null for a row that does not exist.
  BaseMeasurement* ShapeAt(int32_t row) const;
  // 1-based; 0 when no row is selected.
  int32_t SelectedRow() const { return GetSelection().row; }
  // Selects a row without telling the window (0 clears the selection).
  void SelectRow(int32_t row);

  void RowChosen(const CP_TableCell& cell) override;
  void ClickCell(const CP_Point& where) override;
  bool HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) override;
  std::string GetCellText(const CP_TableCell& cell) const override;
  std::string GetColumnTitle(int32_t column) const override;
  void DrawCell(const CP_TableCell& cell, const CP_Frame& rect) override;
  void RowDeleted(int32_t row) override;

 private:
  struct Row;
  void Report(int32_t row);

  dk_M_Broadcaster* owner_ = nullptr;
  zut_TableRecords<Row> records_;
};
