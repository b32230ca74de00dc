/*
 * Converts between integers, doubles, 16.16 and 2.30 values, and multiplies and divides them.
 * Products and quotients are worked out in a wider integer, rounded to nearest with halves upward
 * by ShiftRound or DivRoundHalfUp, and passed through Saturate, so an overflow gives the nearest
 * limit instead of wrapping. No state is kept between calls.
 */
#include "media/Fixed.h"

#include <algorithm>
#include <cmath>

namespace media {
namespace {

int32_t Saturate(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Rounds num / den to nearest with halves upward; den > 0.
int64_t DivRoundHalfUp(int64_t num, int64_t den) {
  // floor((2 * num + den) / (2 * den)), kept in range by splitting off the quotient.
  int64_t q = num / den;
  int64_t r = num % den;
  if (r < 0) {
    r += den;
    --q;
  }
  if (2 * r >= den) ++q;
  return q;
}

// A result beyond 32 bits comes back as one past the limit, because cutting the 128-bit value to
// 64 bits could wrap it into range; Saturate then makes it the limit. The shift must be at least
// 1.
int64_t ShiftRound(__int128 v, int shift) {
  __int128 half = __int128{1} << (shift - 1);
  __int128 r = (v + half) >> shift;  // arithmetic shift: floor, so halves go upward
  if (r > INT32_MAX) return int64_t{INT32_MAX} + 1;
  if (r < INT32_MIN) return int64_t{INT32_MIN} - 1;
  return static_cast<int64_t>(r);
}

}  // namespace

Fixed Long2Fix(int32_t x) { return Saturate(int64_t{x} * 65536); }

int32_t Fix2Long(Fixed x) { return static_cast<int32_t>((int64_t{x} + 0x8000) >> 16); }

Fixed FixRatio(int16_t numerator, int16_t denominator) {
  if (denominator == 0) return numerator < 0 ? kFixedMin : kFixedMax;
  int64_t num = int64_t{numerator} * 65536;
  int64_t den = denominator;
  // DivRoundHalfUp needs a positive divisor, so the sign moves to the numerator: 1 / -2 becomes
  // -65536 / 2 = -32768, which is -0.5.
  if (den < 0) {
    num = -num;
    den = -den;
  }
  return Saturate(DivRoundHalfUp(num, den));
}

Fixed FixMul(Fixed a, Fixed b) { return Saturate(ShiftRound(__int128{a} * b, 16)); }

Fixed FixDiv(Fixed a, Fixed b) {
  if (b == 0) return a < 0 ? kFixedMin : kFixedMax;
  int64_t num = int64_t{a} * 65536;
  int64_t den = b;
  if (den < 0) {
    num = -num;
    den = -den;
  }
  return Saturate(DivRoundHalfUp(num, den));
}

int16_t FixRound(Fixed x) { return static_cast<int16_t>((int64_t{x} + 0x8000) >> 16); }

double Fix2X(Fixed x) { return x / 65536.0; }

Fixed X2Fix(double x) {
  if (std::isnan(x)) return 0;
  // The clamp comes before the cast, since casting a double too large for int64_t is undefined.
  // Its bounds lie outside the 16.16 range, so Saturate still reaches the true limits.
  return Saturate(
      static_cast<int64_t>(std::floor(std::clamp(x, -40000.0, 40000.0) * 65536.0 + 0.5)));
}

Fract Fix2Frac(Fixed x) { return Saturate(int64_t{x} * 16384); }
Fixed Frac2Fix(Fract x) { return static_cast<Fixed>((int64_t{x} + 0x2000) >> 14); }
double Frac2X(Fract x) { return x / 1073741824.0; }

Fract X2Frac(double x) {
  if (std::isnan(x)) return 0;
  return Saturate(static_cast<int64_t>(std::floor(std::clamp(x, -3.0, 3.0) * 1073741824.0 + 0.5)));
}

Fract FracMul(Fract a, Fract b) { return Saturate(ShiftRound(__int128{a} * b, 30)); }

Fract FracDiv(Fract a, Fract b) {
  if (b == 0) return a < 0 ? kFixedMin : kFixedMax;
  int64_t num = int64_t{a} * 1073741824;
  int64_t den = b;
  if (den < 0) {
    num = -num;
    den = -den;
  }
  return Saturate(DivRoundHalfUp(num, den));
}

}  // namespace media
