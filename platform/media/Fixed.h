#pragma once
// 16.16 fixed point and 2.30 fractions.

#include <cstdint>

namespace media {

using Fixed = int32_t;  // 16.16
using Fract = int32_t;  // 2.30

constexpr Fixed fixed1 = 0x00010000;
constexpr Fract fract1 = 0x40000000;
constexpr Fixed kFixedMax = 0x7FFFFFFF;
constexpr Fixed kFixedMin = static_cast<Fixed>(0x80000000u);

// Integer to fixed; values outside the fixed range saturate.
Fixed Long2Fix(int32_t x);
// Fixed to the nearest integer, halves upward (like FixRound).
int32_t Fix2Long(Fixed x);
// numerator / denominator; a zero denominator gives the largest value of the numerator's sign.
Fixed FixRatio(int16_t numerator, int16_t denominator);
// Product, rounded to nearest (halves upward); an integer times a fixed value gives an integer.
Fixed FixMul(Fixed a, Fixed b);
// Quotient a / b as fixed, rounded to nearest; division by zero saturates.
Fixed FixDiv(Fixed a, Fixed b);
// Nearest integer, halves upward: 2.5 -> 3, -2.5 -> -2.
int16_t FixRound(Fixed x);
double Fix2X(Fixed x);
Fixed X2Fix(double x);
Fract Fix2Frac(Fixed x);
Fixed Frac2Fix(Fract x);
double Frac2X(Fract x);
Fract X2Frac(double x);
Fract FracMul(Fract a, Fract b);
Fract FracDiv(Fract a, Fract b);

constexpr Fixed IntToFixed(int32_t x) { return static_cast<Fixed>(static_cast<uint32_t>(x) << 16); }
// Truncates toward minus infinity, as an arithmetic shift does.
constexpr int32_t FixedToInt(Fixed x) { return x >> 16; }
inline Fixed FloatToFixed(double x) { return X2Fix(x); }
inline double FixedToFloat(Fixed x) { return Fix2X(x); }

}  // namespace media
