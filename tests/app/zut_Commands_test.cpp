// The command table against the menu resources: every command a menu names has a name.

#include "app/zut_Commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_config.h"

namespace {

namespace fs = std::filesystem;

// One menu line whose command the table lacks, with enough to find it again: the file name, the
// line counted from 1, and the command. A command of -1 marks an item or submenu line on which no
// number could be read.
struct MenuCommand {
  std::string file;
  int line = 0;
  int32_t command = 0;
};

// The commands of the `item` and `submenu` lines of every menu resource in a folder that the
// table does not know. Item 0 is a text-only item and needs no name.
std::vector<MenuCommand> UnknownMenuCommands(const fs::path& folder) {
  // Entries from one file stand in line order. The order of the files is whatever
  // directory_iterator gives, which the standard leaves open, so a test that compares positions
  // should use a single menu file.
  std::vector<MenuCommand> unknown;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    if (e.path().extension() != ".menu") continue;
    std::ifstream in(e.path());
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
      // Counted before any of the skips below, so comments, separators and blank lines count too
      // and the number matches what an editor shows.
      ++line;
      std::istringstream words(text);
      std::string keyword;
      int32_t command = 0;
      // The first word decides. On a blank line the extraction itself fails, and a "#" or
      // "separator" line matches neither keyword.
      if (!(words >> keyword) || (keyword != "item" && keyword != "submenu")) continue;
      // A failed read stores 0 in command, which the test below would let through as a text-only
      // item. The line is therefore reported here, with -1.
      if (!(words >> command)) {
        unknown.push_back({e.path().filename().string(), line, -1});
        continue;
      }
      // Only the first number after the keyword is looked up: in "submenu 4322 151" that is 4322,
      // and 151 is never read.
      if (command != 0 && !cmd::IsKnown(command))
        unknown.push_back({e.path().filename().string(), line, command});
    }
  }
  return unknown;
}

TEST(CommandTable, NamesEveryCommandOfTheMenuResources) {
  const fs::path menus = fs::path(OSTREL_SOURCE_DIR) / "resources" / "menus";
  // Fatal, because directory_iterator throws on a folder that does not exist.
  ASSERT_TRUE(fs::is_directory(menus));
  for (const MenuCommand& m : UnknownMenuCommands(menus))
    ADD_FAILURE() << m.file << ":" << m.line << ": command " << m.command
                  << " is not in app/zut_Commands.def";
}

// Tries the checker on a menu with known gaps, so that a pass of the test above cannot come from a
// checker that finds nothing.
TEST(CommandTable, TheCheckFailsOnAMenuCommandTheTableLacks) {
  const fs::path folder =
      fs::temp_directory_path() /
      ("ostrel_menus_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(folder);
  std::ofstream(folder / "900.menu") << "# a test menu\nmenu 900 \"Test\"\nitem 1401 \"Play\"\n"
                                        "item 0 \"Heading\"\nseparator\nitem 4321 \"Unknown\"\n"
                                        "submenu 4322 151 \"Unknown too\"\nend\n";
  std::ofstream(folder / "notes.txt") << "item 4323 \"not a menu\"\n";
  const std::vector<MenuCommand> unknown = UnknownMenuCommands(folder);
  // Removed before the first assertion, since a failed ASSERT leaves the test at once and would
  // leave the folder behind.
  fs::remove_all(folder);
  ASSERT_EQ(unknown.size(), 2u);
  EXPECT_EQ(unknown[0].line, 6);
  EXPECT_EQ(unknown[0].command, 4321);
  EXPECT_EQ(unknown[1].line, 7);
  EXPECT_EQ(unknown[1].command, 4322);
}

// IndexOf answers -1 for a command outside the run, and At answers 0 for a position outside it. 0
// can stand for "none" because it is not a known command. With 13 zoom levels the valid positions
// are 0 to 12.
TEST(CommandTable, RunsMapPositionsBothWays) {
  EXPECT_EQ(cmd::ZoomLevels.Count(), 13);
  EXPECT_EQ(cmd::ZoomLevels.IndexOf(cmd::Zoom1600), 0);
  EXPECT_EQ(cmd::ZoomLevels.IndexOf(cmd::Zoom100), 6);
  EXPECT_EQ(cmd::ZoomLevels.IndexOf(cmd::Zoom5), 12);
  EXPECT_EQ(cmd::ZoomLevels.IndexOf(cmd::FitInWindow), -1);
  EXPECT_EQ(cmd::ZoomLevels.At(6), cmd::Zoom100);
  EXPECT_EQ(cmd::ZoomLevels.At(13), 0);
  EXPECT_EQ(cmd::ZoomLevels.At(-1), 0);
  EXPECT_EQ(cmd::Layouts.At(cmd::Layouts.Count() - 1), cmd::Layout4x4);
  EXPECT_EQ(cmd::LoopModes.IndexOf(cmd::Sweep), 2);
  EXPECT_EQ(cmd::StripSides.IndexOf(cmd::ThumbnailsAtRight), 3);
}

TEST(CommandTable, NamesCommandsRunMembersAndControls) {
  EXPECT_STREQ(cmd::NameOf(1401), "Play");
  EXPECT_STREQ(cmd::NameOf(10150), "RecentFiles");
  EXPECT_STREQ(cmd::NameOf(4321), "");
  EXPECT_FALSE(cmd::IsKnown(0));
  EXPECT_TRUE(ctl::IsKnown(ctl::ZoomField));
  EXPECT_FALSE(ctl::IsKnown(cmd::Play));
}

// A window's table of handlers: a command on its own before the run that also holds it.
struct TestEntry {
  // Built from a single command or from a whole run, so both kinds of entry can stand in one
  // table.
  cmd::Key key;
  int handler;
};
constexpr TestEntry kTestTable[] = {
    {cmd::Zoom100, 1}, {cmd::ZoomLevels, 2}, {cmd::Play, 3}, {cmd::LoopModes, 4}};

// The search goes from the top: Zoom100 lies in ZoomLevels too, yet gets handler 1 because its own
// entry comes first. Zoom1600 - 1 and Zoom5 + 1 are the numbers just outside the run and must find
// nothing.
TEST(CommandTable, FindsTheFirstEntryThatHoldsACommand) {
  const struct {
    CommandT command;
    int handler;  // 0: no entry
  } cases[] = {{cmd::Zoom100, 1}, {cmd::Zoom1600, 2},  {cmd::Zoom5, 2},
               {cmd::Play, 3},    {cmd::NoLoop, 4},    {cmd::Sweep, 4},
               {cmd::Stop, 0},    {cmd::Zoom5 + 1, 0}, {cmd::Zoom1600 - 1, 0}};
  for (const auto& c : cases) {
    const TestEntry* e = cmd::FindEntry(kTestTable, c.command);
    EXPECT_EQ(e ? e->handler : 0, c.handler) << "command " << c.command;
  }
}

TEST(CommandTable, AnEntryAfterARunThatHoldsItCannotBeReached) {
  // Checked while compiling, so a table with a dead entry can be refused before anything runs.
  static_assert(cmd::EveryEntryReachable(kTestTable));
  constexpr TestEntry kShadowed[] = {{cmd::ZoomLevels, 2}, {cmd::Zoom100, 1}};
  static_assert(!cmd::EveryEntryReachable(kShadowed));
  // The repeated Play is dead although another entry stands between the two.
  constexpr TestEntry kTwice[] = {{cmd::Play, 3}, {cmd::Stop, 5}, {cmd::Play, 6}};
  static_assert(!cmd::EveryEntryReachable(kTwice));
  // A run that overlaps an earlier one without lying inside it still has commands of its own.
  constexpr TestEntry kOverlap[] = {{cmd::Orientations, 1},
                                    {cmd::Run{cmd::Invert, cmd::FlipVertical}, 2}};
  static_assert(cmd::EveryEntryReachable(kOverlap));
  EXPECT_EQ(cmd::FindEntry(kOverlap, cmd::Invert)->handler, 2);
}

}  // namespace
