/*
 * Keeps a value within a range and paints the part reached as a bar from the left edge. SetValue
 * decides whether a change is worth a redraw, Draw lets the base class paint first and then fills
 * the rectangle that GetFilledRect works out. The last function adds a standard bar to a panel
 * instead.
 */
#include "tables/OstProgressLine.h"

#include <algorithm>

#include "app/zut_InterfaceColors.h"
#include "media/QuickDraw.h"
#include "tables/zut_ProgressDlog.h"

OstProgressLine::OstProgressLine(const CP_Frame& bounds)
    : zut_OSXThemePane(bounds, gDialogBackgroundColor) {
  SetPaintInDraw(true);
  SetPaintBackground(true);
}

void OstProgressLine::ResetRange() {
  if (min_ == 1 && max_ == 100) return;
  min_ = 1;
  max_ = 100;
  // A value still at 0 rises to 1 here, and the flag makes the next SetValue draw whatever the
  // interval says.
  value_ = std::clamp(value_, min_, max_);
  needsDrawing_ = true;
}

void OstProgressLine::SetValue(int32_t value) {
  value_ = std::clamp(value, min_, std::max(min_, max_));
  if (!needsDrawing_ && value_ == lastDrawn_) return;
  const uint32_t now = ProgressTickCount();
  // The unsigned difference stays right when the tick counter wraps. A value skipped here is still
  // stored, so the next redraw shows it.
  if (value_ > min_ && value_ < max_ && !needsDrawing_ &&
      now - lastDrawTime_ <= static_cast<uint32_t>(kRedrawInterval))
    return;
  Refresh();
  needsDrawing_ = false;
  lastDrawn_ = value_;
  lastDrawTime_ = now;
}

CP_Frame OstProgressLine::GetFilledRect() const {
  const CP_Frame f = GetLocalFrame();
  if (max_ <= min_ || f.width <= 0 || f.height <= 0 || value_ <= min_ || value_ > max_)
    return CP_Frame{};
  // Range 1..100, value 51 and width 200 give 50 * 200 / 99 = 101; the product is taken in 64 bits
  // so that it cannot overflow.
  const int64_t w = int64_t{value_ - min_} * f.width / (max_ - min_);
  return CP_Frame{0, 0, static_cast<int32_t>(w), f.height};
}

void OstProgressLine::Draw(const CP_Frame& area) {
  zut_OSXThemePane::Draw(area);
  const CP_Frame r = GetFilledRect();
  if (r.width <= 0 || r.height <= 0) return;
  media::RGBForeColor(&fill_);
  const media::Rect rect = media::MakeRect(r.top, r.left, r.Bottom(), r.Right());
  media::PaintRect(&rect);
  media::ForeColor(media::blackColor);
}

media::OSErr CreatePaneProgressControl(CP_Pane* panel, const CP_Frame& bounds,
                                       OstProgressControl** slot) {
  if (panel == nullptr || slot == nullptr || *slot != nullptr) return media::paramErr;
  auto* control = panel->MakeSubPane<OstProgressControl>(bounds);
  control->SetBindings(CP_Bindings{true, true, true, true});
  *slot = control;
  return media::noErr;
}
