/*
 * Pins down 16.16 fixed-point arithmetic, where 0x10000 stands for 1: how ratios, products,
 * quotients and conversions round, and where they stop at kFixedMax or kFixedMin.
 */
#include "media/Fixed.h"

#include <gtest/gtest.h>

namespace media {
namespace {

TEST(FixedTest, RatioRoundsToNearestAndSaturatesOnZero) {
  // 2/3 is 43690.67 units of 1/65536, so 0xAAAB shows rounding to nearest; truncation would give
  // 0xAAAA.
  struct Case {
    int16_t num, den;
    Fixed expected;
  } cases[] = {
      {1, 2, 0x8000},     {100, 400, 0x4000}, {1, 3, 0x5555},  {2, 3, 0xAAAB},
      {-1, 3, -0x5555},   {3, -2, -0x18000},  {7, 1, 0x70000}, {5, 0, kFixedMax},
      {-5, 0, kFixedMin}, {0, 7, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FixRatio(c.num, c.den), c.expected) << c.num << "/" << c.den;
}

TEST(FixedTest, RoundGoesHalvesUpward) {
  // Halves go toward positive infinity: -2.5 gives -2, and one unit further down, -0x28001, gives
  // -3.
  struct Case {
    Fixed x;
    int16_t expected;
  } cases[] = {
      {0x28000, 3}, {-0x28000, -2}, {0x27FFF, 2}, {-0x28001, -3},
      {0x8000, 1},  {-0x8000, 0},   {0x10000, 1}, {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FixRound(c.x), c.expected) << std::hex << c.x;
}

TEST(FixedTest, MultiplyDivideAndConvert) {
  EXPECT_EQ(FixMul(0x4000, Long2Fix(400)), Long2Fix(100));
  EXPECT_EQ(FixMul(Long2Fix(3), 0x8000), 0x18000);
  EXPECT_EQ(FixMul(Long2Fix(-3), 0x8000), -0x18000);
  EXPECT_EQ(FixMul(kFixedMax, Long2Fix(4)), kFixedMax);  // saturates instead of wrapping
  EXPECT_EQ(FixDiv(Long2Fix(1), Long2Fix(3)), 0x5555);
  EXPECT_EQ(FixDiv(Long2Fix(5), Long2Fix(2)), 0x28000);
  EXPECT_EQ(FixDiv(Long2Fix(1), 0), kFixedMax);
  EXPECT_EQ(FixDiv(Long2Fix(-1), 0), kFixedMin);
  // The integer part has 16 bits and ends at 32767, so 40000 cannot be held.
  EXPECT_EQ(Long2Fix(40000), kFixedMax);
  EXPECT_EQ(Long2Fix(-40000), kFixedMin);
  EXPECT_EQ(X2Fix(1.5), 0x18000);
  EXPECT_DOUBLE_EQ(Fix2X(0x8000), 0.5);
  // Fix2Long rounds, while FixedToInt below shifts and so goes down.
  EXPECT_EQ(Fix2Long(0x18000), 2);
  EXPECT_EQ(FixedToInt(-0x18000), -2);  // an arithmetic shift
  EXPECT_EQ(Frac2Fix(fract1), fixed1);
  EXPECT_EQ(Fix2Frac(fixed1), fract1);
}

TEST(FixedTest, CentringAFivePixelRectInTenPlacesItAtThree) {
  // The drawing helpers centre with FixRound(FixDiv(Long2Fix(10 - 5), Long2Fix(2))).
  EXPECT_EQ(FixRound(FixDiv(Long2Fix(10 - 5), Long2Fix(2))), 3);
}

}  // namespace
}  // namespace media
