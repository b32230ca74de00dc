#pragma once
// How one frame is shown: orientation, invert, zoom, window, brightness and contrast, fit and
// pan, with the rules that keep flips and rotation consistent and values within their limits.

#include <cstdint>
#include <string>

constexpr int32_t kFixedOne = 0x10000;  // 1.0 in 16.16
constexpr int32_t kFixedHalf = 0x8000;

// How a frame's stored grey values were delivered, as its decompressor describes them.
struct StoredPixelDescription {
  int32_t photometric = 0;          // 0: stored values complemented from the invert base
  int32_t signedAfterModality = 0;  // the values are signed once rescaled
  int32_t invertBase = 0;
  int32_t pixelFormat = 0;  // the output pixel format; 0 until the frame is described
  int32_t shift = 0;        // added to a delivered sample to give the stored value
  // A frame of real values (32-bit integers, floats) is delivered through 16-bit values: the
  // real value of a stored value v is valueOffset + valueScale x v. Its window and limits are
  // kept in real values.
  uint8_t realValued = 0;
  double valueScale = 1, valueOffset = 0;

  double ToReal(double stored) const {
    return realValued ? valueOffset + valueScale * stored : stored;
  }
  double FromReal(double real) const {
    return realValued ? (real - valueOffset) / valueScale : real;
  }

  bool operator==(const StoredPixelDescription&) const = default;
};

struct FrameDisplayState {
  uint8_t flipVertical = 0;
  uint8_t flipHorizontal = 0;
  uint8_t invert = 0;
  int32_t zoom = kFixedOne;
  int16_t rotation = 0;  // 0, 90, 180 or 270
  float windowWidth = 0;
  float defaultWindowWidth = 0;
  float minWindowWidth = 0;
  float maxWindowWidth = 0;
  float windowCentre = 0;
  float defaultWindowCentre = 0;
  float minWindowCentre = 0;
  float maxWindowCentre = 0;
  int32_t brightness = 0;
  int32_t contrast = 0;
  StoredPixelDescription pixelDescription;
  uint8_t fitToWindow = 1;
  int32_t pan[2] = {0, 0};  // 16.16 fractions of the image; 0, 0 = never panned

  // The displayed image is the image turned clockwise by the rotation, then mirrored within
  // the turned image. Two flips become a half turn, so at most one flip is set after a toggle.
  void ToggleFlipVertical();
  void ToggleFlipHorizontal();
  // Quarter turns: 90 and 270 turn the other way while a flip is set; 180 adds a half turn;
  // any other angle (0 too) resets the rotation. Answers the whole turns the reduction took.
  int Rotate(int16_t angle);
  // Each clamped to -100..100.
  void SetBrightnessContrast(int32_t newBrightness, int32_t newContrast);
  // The current window, each value clamped to this frame's limits.
  void SetWindow(float width, float centre);
  // The same clamping into the defaults the frame returns to on reset.
  void SetDefaultWindow(float width, float centre);
};

// The decimals of the window values a frame's window fields show and take: none for whole stored
// values; for real values enough that a thousandth of the widest window shows (at most 9).
int32_t WindowDecimals(const FrameDisplayState& d);
// A window value as the fields show it, in the interface's number format: a whole number
// (rounded half away from zero) or WindowDecimals decimals; with `digits`, real values keep no
// more decimals than leave that many digits in all (a narrow field).
std::string WindowValueText(const FrameDisplayState& d, double value, int32_t digits = 0);

// Below the minimum gives the minimum; at or above the maximum gives the maximum.
template <typename T>
T ClampToLimits(T value, T minimum, T maximum) {
  if (value < minimum) return minimum;
  if (value >= maximum) return maximum;
  return value;
}
