/*
 * Builds the arrows through the base class, then ties them to their text field.
 */
#include "tables/OstUpDownArrows.h"

OstUpDownArrows::OstUpDownArrows(int32_t minimum, int32_t maximum, int32_t value,
                                 const CP_Frame& frame, CP_TextField_SingleLine* buddy)
    : CP_UpDownArrows(frame, minimum, maximum, value) {
  SetBuddy(buddy);
}
