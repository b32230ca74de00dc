#pragma once
// Plain panes: one filled with a colour, and a one-pixel line (a separator). A line pane
// wider than high draws along its bottom row; otherwise down its middle column.

#include "kit/CP_Pane.h"

class CP_ColorPane : public CP_Pane {
 public:
  CP_ColorPane(const CP_Frame& frame, const CP_RGBColor& color) : CP_Pane(frame) {
    SetBackgroundColor(color);
  }
};

class CP_LinePane : public CP_Pane {
 public:
  CP_LinePane(const CP_Frame& frame, const CP_RGBColor& lineColor = CP_RGBColor{0, 0, 0})
      : CP_Pane(frame), color_(lineColor) {
    SetPaintsBackground(false);
  }
  void SetLineColor(const CP_RGBColor& color);
  const CP_RGBColor& GetLineColor() const { return color_; }
  void Draw(const CP_Frame& area) override;

 private:
  CP_RGBColor color_;
};

using CP_SeperatorLine = CP_LinePane;
