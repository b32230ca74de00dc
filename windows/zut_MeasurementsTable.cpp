/*
 * Keeps measurement shapes in the root rows of a tree table and translates between rows and their
 * 1-based numbers. The rows only point to the shapes.
 */
#include "windows/zut_MeasurementsTable.h"

#include <memory>
#include <string>

void zut_MeasurementsTable::AddRow(BaseMeasurement* shape, const std::string& text) {
  auto item = std::make_unique<CP_TreeTableItem>(text);
  item->data = shape;
  (void)InsertItem(std::move(item), nullptr);
}

// Row 0 gives null, so the result of SelectedRow can be passed straight in.
BaseMeasurement* zut_MeasurementsTable::ShapeAt(int32_t row) const {
  const auto& rows = GetRootItems();
  if (row < 1 || row > static_cast<int32_t>(rows.size())) return nullptr;
  return static_cast<BaseMeasurement*>(rows[static_cast<size_t>(row - 1)]->data);
}

int32_t zut_MeasurementsTable::SelectedRow() const {
  const auto& rows = GetRootItems();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].get() == GetSelectedItem()) return static_cast<int32_t>(i + 1);
  return 0;
}

// A number outside the rows, 0 included, clears the selection.
void zut_MeasurementsTable::SelectRow(int32_t row) {
  const auto& rows = GetRootItems();
  if (row < 1 || row > static_cast<int32_t>(rows.size())) {
    ClearSelection();
    return;
  }
  SelectItem(rows[static_cast<size_t>(row - 1)].get());
}

void zut_MeasurementsTable::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  // The base class goes first, since its click handling sets the selection read below.
  CP_TreeTable::HandleMouseDown(where, modifiers);
  const int32_t row = SelectedRow();
  // A click on empty space is not reported, even while a row is still selected.
  if (row > 0 && ItemAt(where) != nullptr && onRowClicked) onRowClicked(row);
}
