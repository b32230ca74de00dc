#pragma once
// The small progress displays that live in windows: a thin line in the tool panel, and a
// standard bar that a panel can hold.

#include <cstdint>

#include "documents/zut_FramePanes.h"
#include "kit/CP_Pane.h"
#include "kit/CP_ProgressIndicator.h"
#include "media/MediaTypes.h"

// The line is drawn on the panel colour; the filled part in its fill colour.
class OstProgressLine : public zut_OSXThemePane {
 public:
  static constexpr int32_t kRedrawInterval = 330;

  explicit OstProgressLine(const CP_Frame& bounds);

  // Puts the range to 1..100 (once; a line already there is left alone).
  void ResetRange();
  // Stores the value clamped into the range; draws at once at the ends of the range, and
  // inside it at most every 330 ms.
  void SetValue(int32_t value);
  int32_t GetValue() const { return value_; }
  void SetFillColor(const CP_RGBColor& color) { fill_ = color; }
  // The part of the pane that shows the value, in the pane's own coordinates; empty (zero
  // size) when nothing is to be filled.
  CP_Frame GetFilledRect() const;
  void Draw(const CP_Frame& area) override;

 private:
  CP_RGBColor fill_{0, 0, 0};
  int32_t min_ = 0;
  int32_t max_ = 100;
  int32_t value_ = 0;
  int32_t lastDrawn_ = 0;
  bool needsDrawing_ = true;
  uint32_t lastDrawTime_ = 0;
};

class OstProgressControl : public CP_ProgressIndicator {
 public:
  using CP_ProgressIndicator::CP_ProgressIndicator;
  ~OstProgressControl() override = default;
};

// Makes the panel's progress bar, bound to all four edges of the panel, and stores it in
// `slot`. paramErr when the slot already holds one (which stays).
[[nodiscard]] media::OSErr CreatePaneProgressControl(CP_Pane* panel, const CP_Frame& bounds,
                                                     OstProgressControl** slot);
