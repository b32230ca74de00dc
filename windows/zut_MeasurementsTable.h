#pragma once
// The measurements pane's table: one row per measurement of the current frame, in the frame's
// drawing order, each row keeping its shape. A click on a row is handed to `onRowClicked`
// with the row's 1-based number.

#include <cstdint>
#include <functional>

#include "kit/CP_TreeTable.h"

class BaseMeasurement;

class zut_MeasurementsTable : public CP_TreeTable {
 public:
  explicit zut_MeasurementsTable(const CP_Frame& frame) : CP_TreeTable(frame, 18, 0) {}

  void AddRow(BaseMeasurement* shape, const std::string& text);
  int32_t RowCount() const { return static_cast<int32_t>(GetRootItems().size()); }
  BaseMeasurement* ShapeAt(int32_t row) const;
  // 1-based; 0 when no row is selected.
  int32_t SelectedRow() const;
  void SelectRow(int32_t row);

  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;

  std::function<void(int32_t)> onRowClicked;
};
