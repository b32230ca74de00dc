/*
 * Changes one frame's orientation, window, brightness and contrast, and writes window values as
 * text. Both flip toggles share one helper that folds a double flip into the rotation. The window
 * setters clamp to the limits held in the state, so those must be filled in first.
 */
#include "dicom_model/dk_FrameDisplayState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/zut_AppHelpers.h"

namespace {

void Toggle(uint8_t& flip, uint8_t& other, int16_t& rotation) {
  flip = flip != 0 ? 0 : 1;
  // Mirroring both ways equals a half turn: at rotation 270 the second flip leaves no flips and
  // 450 % 360 = 90.
  if (flip != 0 && other != 0) {
    flip = 0;
    other = 0;
    rotation = static_cast<int16_t>((rotation + 180) % 360);
  }
}

}  // namespace

void FrameDisplayState::ToggleFlipVertical() { Toggle(flipVertical, flipHorizontal, rotation); }

void FrameDisplayState::ToggleFlipHorizontal() { Toggle(flipHorizontal, flipVertical, rotation); }

int FrameDisplayState::Rotate(int16_t angle) {
  int a = angle % 360;
  if (a < 0) a += 360;
  int r = rotation;
  // With a flip set, 90 from rotation 0 gives r = -90, stored as 270 with 0 turns answered;
  // unflipped, 270 + 90 gives 0 and 1 turn.
  if (a == 90 || a == 270)
    r += (flipVertical != 0 || flipHorizontal != 0) ? -a : a;
  else if (a == 180)
    r += 180;
  else
    r = 0;
  const int turns = r / 360;
  r %= 360;
  if (r < 0) r += 360;
  rotation = static_cast<int16_t>(r);
  return turns;
}

void FrameDisplayState::SetBrightnessContrast(int32_t newBrightness, int32_t newContrast) {
  brightness = ClampToLimits(newBrightness, -100, 100);
  contrast = ClampToLimits(newContrast, -100, 100);
}

void FrameDisplayState::SetWindow(float width, float centre) {
  windowWidth = ClampToLimits(width, minWindowWidth, maxWindowWidth);
  windowCentre = ClampToLimits(centre, minWindowCentre, maxWindowCentre);
}

void FrameDisplayState::SetDefaultWindow(float width, float centre) {
  defaultWindowWidth = ClampToLimits(width, minWindowWidth, maxWindowWidth);
  defaultWindowCentre = ClampToLimits(centre, minWindowCentre, maxWindowCentre);
}

int32_t WindowDecimals(const FrameDisplayState& d) {
  if (!d.pixelDescription.realValued || !(d.maxWindowWidth > 0)) return 0;
  // A widest window of 2.0 gives -log10(0.002) = 2.7, hence 3 decimals.
  const double digits = std::ceil(-std::log10(double{d.maxWindowWidth} / 1000));
  return static_cast<int32_t>(std::clamp(digits, 0.0, 9.0));
}

std::string WindowValueText(const FrameDisplayState& d, double value, int32_t digits) {
  int32_t decimals = WindowDecimals(d);
  if (decimals == 0 && !d.pixelDescription.realValued) return std::to_string(RoundHalfAway(value));
  if (digits > 0) {
    int32_t whole = 1;
    // Counts the digits before the point: 123.4 with digits = 5 leaves room for 2 decimals.
    for (double v = std::fabs(value); v >= 10 && whole < digits; v /= 10) ++whole;
    decimals = std::min(decimals, std::max(0, digits - whole));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", static_cast<int>(decimals), value);
  return text;
}
