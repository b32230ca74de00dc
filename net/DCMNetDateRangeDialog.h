#pragma once
// The date range of a query's date filter, edited in a small modal dialog: "From:" and "to:"
// with a text field each, filled with the filter's range texts. OK stores both texts (at most
// 15 characters each) and makes the filter a date range; Cancel changes nothing.

#include "net/dk_NetFilters.h"

class CP_TextField_SingleLine;
class CP_Window;

class DCMNetDateRangeDialog {
 public:
  DCMNetDateRangeDialog() = default;
  virtual ~DCMNetDateRangeDialog() = default;

  // Edits the filter in place; true when the user chose OK. `parent` null: the main frame.
  virtual bool Run(CP_Window* parent, DateFilter& filter);

  // The fields while the dialog runs (null otherwise).
  CP_TextField_SingleLine* GetStartField() const { return start_; }
  CP_TextField_SingleLine* GetEndField() const { return end_; }

 private:
  CP_TextField_SingleLine* start_ = nullptr;
  CP_TextField_SingleLine* end_ = nullptr;
};
