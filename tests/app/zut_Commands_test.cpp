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

struct MenuCommand {
  std::string file;
  int line = 0;
  int32_t command = 0;
};

// The commands of the `item` and `submenu` lines of every menu resource in a folder that the
// table does not know. Item 0 is a text-only item and needs no name.
std::vector<MenuCommand> UnknownMenuCommands(const fs::path& folder) {
  std::vector<MenuCommand> unknown;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    if (e.path().extension() != ".menu") continue;
    std::ifstream in(e.path());
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
      ++line;
      std::istringstream words(text);
      std::string keyword;
      int32_t command = 0;
      if (!(words >> keyword) || (keyword != "item" && keyword != "submenu")) continue;
      if (!(words >> command)) {
        unknown.push_back({e.path().filename().string(), line, -1});
        continue;
      }
      if (command != 0 && !cmd::IsKnown(command))
        unknown.push_back({e.path().filename().string(), line, command});
    }
  }
  return unknown;
}

TEST(CommandTable, NamesEveryCommandOfTheMenuResources) {
  const fs::path menus = fs::path(OSTREL_SOURCE_DIR) / "resources" / "menus";
  ASSERT_TRUE(fs::is_directory(menus));
  for (const MenuCommand& m : UnknownMenuCommands(menus))
    ADD_FAILURE() << m.file << ":" << m.line << ": command " << m.command
                  << " is not in app/zut_Commands.def";
}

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
  fs::remove_all(folder);
  ASSERT_EQ(unknown.size(), 2u);
  EXPECT_EQ(unknown[0].line, 6);
  EXPECT_EQ(unknown[0].command, 4321);
  EXPECT_EQ(unknown[1].line, 7);
  EXPECT_EQ(unknown[1].command, 4322);
}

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

}  // namespace
