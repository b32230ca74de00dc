#pragma once
// Up/down arrows whose value shows in a text field beside them: every change of the value is
// written into the field, and a finished edit of the field sets the value, limited to the
// range.

#include <cstdint>

#include "kit/CP_UpDownArrows.h"

class OstUpDownArrows : public CP_UpDownArrows {
 public:
  // The buddy is a pane of the same superview; it is not owned.
  OstUpDownArrows(int32_t minimum, int32_t maximum, int32_t value, const CP_Frame& frame,
                  CP_TextField_SingleLine* buddy);
};
