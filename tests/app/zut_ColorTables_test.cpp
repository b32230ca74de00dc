// Built-in colour tables and the user's ".lut" files.

#include "app/zut_ColorTables.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include "app/dk_Preferences.h"
#include "prefs_test_support.h"

using namespace prefs_test;

namespace {

// Luminance of an entry (Rec. 601 weights).
double Luminance(const ColorTableEntry& e) {
  return 0.299 * e.red + 0.587 * e.green + 0.114 * e.blue;
}

// How many times the luminance falls back by more than a rounding step: a table of n ramps
// falls n - 1 times.
int Falls(const ColorTableRecord& t) {
  int falls = 0;
  for (int i = 1; i < 256; ++i)
    if (Luminance(t.entries[i]) + 300 < Luminance(t.entries[i - 1])) ++falls;
  return falls;
}

}  // namespace

// Each built-in table is its public namesake through the three entries it is known by.
TEST(ColorTables, BuiltInTablesAreThePublicTablesThroughTheirGivenEntries) {
  const auto tables = BuiltInColorTables();
  ASSERT_EQ(tables.size(), 10u);
  struct Given {
    const char* name;
    int16_t id;
    uint16_t at1[3], at128[3], at255[3];
  };
  const Given given[] = {
      {"Blackbody", 128, {771, 0, 0}, {65535, 33153, 0}, {65535, 65535, 65535}},
      {"Cardiac", 129, {18504, 50115, 3084}, {23130, 0, 42405}, {18761, 49601, 771}},
      {"Five Ramps", 130, {0, 0, 1280}, {33280, 33280, 0}, {65535, 65535, 65535}},
      {"Flow", 131, {8224, 50629, 65535}, {0, 0, 0}, {65535, 65535, 65535}},
      {"Fusion 16", 132, {0, 488, 478}, {0, 0, 0}, {65535, 65535, 65535}},
      {"GE Color", 133, {0, 520, 510}, {32893, 0, 65280}, {65535, 65535, 65535}},
      {"Gray Rainbow", 134, {257, 257, 257}, {0, 65535, 32125}, {65535, 65535, 65535}},
      {"Hot Iron", 135, {514, 0, 0}, {65535, 0, 0}, {65535, 65535, 65535}},
      {"NIH", 136, {1285, 0, 2827}, {1285, 65535, 1285}, {65535, 65535, 65535}},
      {"Spectrum", 137, {64250, 0, 65535}, {0, 65535, 32125}, {65535, 0, 0}},
  };
  for (size_t k = 0; k < 10; ++k) {
    const ColorTableRecord& t = tables[k];
    const Given& g = given[k];
    SCOPED_TRACE(g.name);
    EXPECT_STREQ(t.name, g.name);
    EXPECT_EQ(t.resourceId, g.id);
    EXPECT_EQ(t.entryCount, 256);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t.entries[i].value, i);
    for (auto [i, rgb] : {std::pair{1, g.at1}, std::pair{128, g.at128}, std::pair{255, g.at255}}) {
      EXPECT_EQ(t.entries[i].red, rgb[0]) << i;
      EXPECT_EQ(t.entries[i].green, rgb[1]) << i;
      EXPECT_EQ(t.entries[i].blue, rgb[2]) << i;
    }
  }
  // Hot Iron is the DICOM standard palette (PS3.6 B.1.1): red 0, 2, 4 ... over the first
  // half, green over the second, blue 0, 4, 8 ... over the last quarter; its orange and
  // yellow lie on the way to white.
  const ColorTableRecord& hot = tables[7];
  for (int i = 2; i < 255; ++i) {
    if (i == 128) continue;
    EXPECT_EQ(hot.entries[i].red >> 8, i < 128 ? 2 * i : 255) << i;
    EXPECT_EQ(hot.entries[i].green >> 8, i < 128 ? 0 : 2 * (i - 128)) << i;
    EXPECT_EQ(hot.entries[i].blue >> 8, i < 192 ? 0 : 4 * (i - 192)) << i;
  }
  // Tables that run from dark to light never fall back.
  for (size_t k : {0u, 7u}) EXPECT_EQ(Falls(tables[k]), 0) << tables[k].name;
  // Five Ramps is five ramps, each from black.
  EXPECT_EQ(Falls(tables[2]), 4);
  // NIH and Spectrum are rainbows: blue, then green, then yellow and red in the upper part.
  for (size_t k : {8u, 9u}) {
    const ColorTableRecord& t = tables[k];
    EXPECT_GT(t.entries[64].blue, t.entries[64].red) << t.name;
    EXPECT_GT(t.entries[128].green, t.entries[128].red) << t.name;
    EXPECT_GT(t.entries[200].red, t.entries[200].blue) << t.name;
  }
  // The public NIH table's steps, not a straight line from entry 1 to entry 128.
  EXPECT_EQ(tables[8].entries[64].blue >> 8, 255);
  EXPECT_EQ(tables[8].entries[16].red >> 8, 79);
}

TEST(ColorTables, SLineAndItsLLineTwinGiveTheSameEntry) {
  ColorTableEntry s[256] = {}, l[256] = {};
  ASSERT_TRUE(ParseLutText(s, "S 10 255 128 0\r"));
  ASSERT_TRUE(ParseLutText(l, "L 10 65535 32896 0\r"));
  EXPECT_EQ(s[10].value, 10);
  EXPECT_EQ(s[10].red, 65535);
  EXPECT_EQ(s[10].green, 32896);
  EXPECT_EQ(s[10].blue, 0);
  EXPECT_EQ(std::memcmp(&s[10], &l[10], sizeof s[10]), 0);
}

TEST(ColorTables, LutWordsCommentsAndBadLines) {
  ColorTableEntry e[256] = {};
  // Comments end at a lone carriage return; names are skipped; unknown words too.
  ASSERT_TRUE(ParseLutText(e, "* comment S 1 1 1 1\rN name S 2 1 2 3\rX S 3 0 0 1\r"));
  EXPECT_EQ(e[1].red, 0);
  EXPECT_EQ(e[2].blue, 3 * 257);
  EXPECT_EQ(e[3].blue, 257);
  // With line feeds the comment runs to the end.
  ColorTableEntry f[256] = {};
  ASSERT_TRUE(ParseLutText(f, "* c\r\nS 4 1 1 1\nS 5 1 1 1\n"));
  EXPECT_EQ(f[4].red, 0);
  EXPECT_EQ(f[5].red, 0);
  // Indices over 255 and negative ones are refused; a missing colour number is -1 cut to 16 bits.
  ColorTableEntry g[256] = {};
  ASSERT_TRUE(ParseLutText(g, "S 256 9 9 9\rL 70000 9 9 9\rS -1 9 9 9\rL 7 1 2\r"));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(g[i].red, 0) << i;
  EXPECT_EQ(g[7].green, 2);
  EXPECT_EQ(g[7].blue, 0xFFFF);
  // An over-long word is skipped whole.
  ColorTableEntry h[256] = {};
  ASSERT_TRUE(ParseLutText(h, std::string(5000, 'S') + " S 8 1 1 1\r"));
  EXPECT_EQ(h[8].red, 257);
}

TEST(ColorTables, UserTablesFromTheColorTablesFolders) {
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString() + "/ColorTables";
  QDir().mkpath(QString::fromStdString(root + "/sub"));
  WriteFile(root + "/Hot Iron.lut", "S 10 255 128 0\r");
  WriteFile(root + "/sub/Second.lut", "L 0 1 2 3\r");
  WriteFile(root + "/Upper.LUT", "S 1 1 1 1\r");
  WriteFile(root + "/.hidden.lut", "S 1 1 1 1\r");
  WriteFile(root + "/" + std::string(64, 'n') + ".lut", "S 1 1 1 1\r");
  WriteFile(root + "/" + std::string(63, 'm') + ".lut", "S 1 1 1 1\r");
  SetColorTableFolders({root, dir.path().toStdString() + "/missing"});
  auto p = Open();
  EXPECT_EQ(p->BuiltInColorTableCount(), 10);
  ASSERT_EQ(p->UserColorTableCount(), 3);
  EXPECT_STREQ(p->UserColorTables()[0].name, "Hot Iron");
  EXPECT_EQ(p->UserColorTables()[0].userFlag, 1);
  EXPECT_EQ(p->UserColorTables()[0].entryCount, -1);
  EXPECT_EQ(std::string(p->UserColorTables()[1].name), std::string(63, 'm'));
  EXPECT_STREQ(p->UserColorTables()[2].name, "Second");
  const ColorTableEntry* hot = p->GetColorTable(-1);
  ASSERT_NE(hot, nullptr);
  EXPECT_EQ(hot[10].green, 32896);
  EXPECT_EQ(p->GetColorTable(-3)[0].blue, 3);
  EXPECT_EQ(p->GetColorTable(-4), nullptr);
  EXPECT_EQ(p->GetColorTable(0), nullptr);
  EXPECT_EQ(p->GetColorTable(11), nullptr);
  ASSERT_NE(p->GetColorTable(1), nullptr);
  EXPECT_EQ(p->GetColorTable(1)[1].red, 771);
}

TEST(ColorTables, NoFolderMeansNoUserTables) {
  auto p = Open();
  EXPECT_EQ(p->UserColorTableCount(), -1);
  EXPECT_EQ(p->GetColorTable(-1), nullptr);
}
