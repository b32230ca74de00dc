#pragma once
// A one-pixel separator: along the bottom row when the pane is wider than high, else down its
// middle column.

#include "kit/CP_Pane.h"

class zut_SeparatorLine : public CP_Pane {
 public:
  explicit zut_SeparatorLine(const CP_Frame& frame);
  void SetLineColor(const CP_RGBColor& color) { color_ = color; }
  const CP_RGBColor& GetLineColor() const { return color_; }
  void Draw(const CP_Frame& area) override;

 private:
  CP_RGBColor color_;
};
