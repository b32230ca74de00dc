#pragma once
// A one-pixel line pane drawn in the themed slate until its owner gives it another colour.

#include "app/zut_InterfaceColors.h"
#include "kit/CP_ColorPane.h"

inline constexpr CP_RGBColor kThemedLineColor = kColorClassicFrame;

class zut_LinePane : public CP_LinePane {
 public:
  explicit zut_LinePane(const CP_Frame& frame) : CP_LinePane(frame, kThemedLineColor) {}
};
