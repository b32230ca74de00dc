#pragma once
// The modality filter of a query, edited in a small modal dialog: "Any", then the fourteen
// modalities in three rows. Cancel changes nothing; OK stores every box, and a filter with no
// box ticked means all modalities.

#include <array>
#include <cstdint>

#include "net/dk_NetFilters.h"

class CP_CheckBox;
class CP_Window;

class DCMNetModalitiesDialog {
 public:
  // The message of the "Any" box.
  static constexpr int32_t kAnyMessage = 7048;

  DCMNetModalitiesDialog() = default;
  virtual ~DCMNetModalitiesDialog() = default;

  // Edits the filter in place; true when the user chose OK. `parent` null: the main frame.
  virtual bool Run(CP_Window* parent, ModalityFilter& filter);

  // The boxes while the dialog runs (null otherwise): "Any", and the codes in filter order.
  CP_CheckBox* GetAnyBox() const { return any_; }
  CP_CheckBox* GetCodeBox(int index) const { return codes_[static_cast<size_t>(index)]; }

 private:
  void EnableCodes();

  CP_CheckBox* any_ = nullptr;
  std::array<CP_CheckBox*, kModalityCount> codes_{};
};
