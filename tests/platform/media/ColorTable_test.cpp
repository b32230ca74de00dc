/*
 * Checks colour tables fetched by number: the levels of the grey ones, chosen entries of the
 * colour ones, and the null answer for numbers that have no table. Further tests follow the seed
 * through an edit and a copy, and look up the nearest entry for a grey. Tables that were fetched
 * or copied are handed to DisposeCTab once their checks are done.
 */
#include "media/ColorTable.h"

#include <gtest/gtest.h>

namespace media {
namespace {

RGBColor Grey(uint16_t v) { return RGBColor{v, v, v}; }

TEST(ColorTableTest, GreyTablesRunFromWhiteToBlack) {
  struct Case {
    int16_t id;
    size_t entries;
    // Levels are evenly spaced from 65535 down to 0, so entry 1 is 65535 * (n - 2) / (n - 1): with
    // 4 entries 65535 * 2 / 3 = 43690.
    uint16_t second;  // the level of entry 1
  } cases[] = {{33, 2, 0}, {34, 4, 43690}, {36, 16, 61166}, {40, 256, 65278}, {1, 2, 0}};
  for (const auto& c : cases) {
    CTabHandle t = GetCTable(c.id);
    ASSERT_NE(t, nullptr) << c.id;
    ASSERT_EQ(t->ctTable.size(), c.entries) << c.id;
    // ctSize is the index of the last entry, not the count: 255 for 256 entries.
    EXPECT_EQ(t->ctSize(), static_cast<int16_t>(c.entries - 1));
    EXPECT_EQ(t->ctTable.front().rgb, Grey(65535)) << c.id;
    EXPECT_EQ(t->ctTable.back().rgb, Grey(0)) << c.id;
    EXPECT_EQ(t->ctTable[1].rgb, Grey(c.second)) << c.id;
    EXPECT_TRUE(IsGreyTable(t));
    DisposeCTab(t);
  }
  CTabHandle g = GetCTable(40);
  // 255 - 16 = 239, and times 257 widens 8 bits to 16, as 255 * 257 = 65535.
  EXPECT_EQ(g->ctTable[16].rgb, Grey(239 * 257));  // index i holds 255 - i
  DisposeCTab(g);
}

TEST(ColorTableTest, ColourTablesOfTheIndexedDepths) {
  CTabHandle t8 = GetCTable(8);
  ASSERT_NE(t8, nullptr);
  ASSERT_EQ(t8->ctTable.size(), 256u);
  EXPECT_EQ(t8->ctTable[0].rgb, Grey(65535));
  EXPECT_EQ(t8->ctTable[255].rgb, Grey(0));
  // Fits a cube of six levels in steps of 0x3333, counting down from white: 4 * 36 + 3 * 6 + 2 =
  // 164.
  EXPECT_EQ(t8->ctTable[164].rgb, (RGBColor{0x3333, 0x6666, 0x9999}));
  EXPECT_EQ(t8->ctTable[215].rgb, (RGBColor{0xEEEE, 0, 0}));
  EXPECT_FALSE(IsGreyTable(t8));
  CTabHandle t72 = GetCTable(72);
  EXPECT_TRUE(EqualColorTables(t8, t72));
  CTabHandle t4 = GetCTable(68);
  EXPECT_EQ(t4->ctTable.size(), 16u);
  CTabHandle t2 = GetCTable(66);
  EXPECT_EQ(t2->ctTable.size(), 4u);
  for (CTabHandle t : {t8, t72, t4, t2}) DisposeCTab(t);
  EXPECT_EQ(GetCTable(3), nullptr);
  EXPECT_EQ(GetCTable(0), nullptr);
}

TEST(ColorTableTest, ChangedTablesGetANewSeed) {
  CTabHandle t = GetCTable(40);
  int32_t seed = GetCTSeed(t);
  t->ctTable[0].rgb = Grey(0);
  CTabChanged(t);
  EXPECT_NE(GetCTSeed(t), seed);
  CTabHandle copy = CopyColorTable(t);
  // A copy keeps the seed of its source, so equal seeds still mean equal contents here.
  EXPECT_EQ(GetCTSeed(copy), GetCTSeed(t));
  EXPECT_TRUE(EqualColorTables(t, copy));
  DisposeCTab(copy);
  DisposeCTab(t);
  // Null tables are answered, not dereferenced.
  CTabChanged(nullptr);
  EXPECT_EQ(GetCTSeed(nullptr), 0);
  EXPECT_EQ(CopyColorTable(nullptr), nullptr);
  EXPECT_FALSE(IsGreyTable(nullptr));
  EXPECT_EQ(NearestColorIndex(nullptr, Grey(5)), 0);
  EXPECT_EQ(NewColorTable(0), nullptr);
  // One entry more than an 8-bit index can reach.
  EXPECT_EQ(NewColorTable(257), nullptr);
}

TEST(ColorTableTest, NearestEntry) {
  CTabHandle t = GetCTable(34);  // 65535, 43690, 21845, 0
  EXPECT_EQ(NearestColorIndex(t, Grey(40000)), 1);
  // The halfway point between 21845 and 0 is 10922.5, so 10000 falls to entry 3 and 11000 to entry
  // 2.
  EXPECT_EQ(NearestColorIndex(t, Grey(10000)), 3);
  EXPECT_EQ(NearestColorIndex(t, Grey(11000)), 2);
  DisposeCTab(t);
}

}  // namespace
}  // namespace media
