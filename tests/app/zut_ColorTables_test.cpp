// Built-in colour tables and the user's ".lut" files.

#include "app/zut_ColorTables.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include "app/dk_Preferences.h"
#include "prefs_test_support.h"

using namespace prefs_test;

TEST(ColorTables, BuiltInTablesPassThroughTheirGivenEntriesSmoothly) {
  const auto tables = BuiltInColorTables();
  ASSERT_EQ(tables.size(), 10u);
  EXPECT_STREQ(tables[0].name, "Blackbody");
  EXPECT_EQ(tables[0].resourceId, 128);
  EXPECT_STREQ(tables[9].name, "Spectrum");
  EXPECT_EQ(tables[9].resourceId, 137);
  // Entry 128 of Blackbody and entries 1 and 255 of Cardiac, as given.
  EXPECT_EQ(tables[0].entries[1].red, 771);
  EXPECT_EQ(tables[0].entries[128].red, 65535);
  EXPECT_EQ(tables[0].entries[128].green, 33153);
  EXPECT_EQ(tables[1].entries[1].green, 50115);
  EXPECT_EQ(tables[1].entries[255].blue, 771);
  for (const auto& t : tables) {
    EXPECT_EQ(t.entryCount, 256);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t.entries[i].value, i);
    // Smooth: neighbouring entries never jump by more than one step of the steepest ramp.
    for (int i = 2; i < 256; ++i) {
      EXPECT_LE(std::abs(int{t.entries[i].red} - int{t.entries[i - 1].red}), 65535 / 127 + 1)
          << t.name << " " << i;
    }
  }
  // Hot Iron halfway between its entries 1 and 128.
  EXPECT_NEAR(tables[7].entries[64].red, 514 + (65535 - 514) * 63 / 127.0, 1);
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
