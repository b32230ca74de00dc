// Menus: the resource text format, the menu bar's enabling through the commander chain, and
// the Qt mirror of the model.

#include "kit/CP_Menu.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/MediaTypes.h"
#include "media/Resources.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Resource text: well-formed

struct ExpectedItem {
  CommandT command;
  std::string text;
  bool separator;
  int16_t submenuId;
};

struct ExpectedMenu {
  int16_t id;
  std::string title;
  std::vector<ExpectedItem> items;
};

struct GoodCase {
  const char* name;
  std::string text;
  std::vector<ExpectedMenu> menus;
};

ExpectedItem Item(CommandT cmd, std::string text) { return {cmd, std::move(text), false, 0}; }
ExpectedItem Sub(CommandT cmd, int16_t sub, std::string text) {
  return {cmd, std::move(text), false, sub};
}
ExpectedItem Sep() { return {0, "", true, 0}; }

std::vector<GoodCase> GoodCases() {
  return {
      {"OneItem", "menu 1 \"A\"\nitem 2 \"x\"\nend\n", {{1, "A", {Item(2, "x")}}}},
      {"NoTrailingNewline", "menu 1 \"A\"\nitem 2 \"x\"\nend", {{1, "A", {Item(2, "x")}}}},
      {"EmptyText", "", {}},
      {"OnlyComments", "# nothing here\n\n   # indented comment\n", {}},
      {"EmptyMenu", "menu 151 \"Open Recent\"\nend\n", {{151, "Open Recent", {}}}},
      {"EmptyTitleAndText", "menu 3 \"\"\nitem 4 \"\"\nend\n", {{3, "", {Item(4, "")}}}},
      {"ItemsSeparatorsSubmenus",
       "menu 129 \"&File\"\n"
       "item 2 \"&Open...\"\n"
       "submenu 1019 151 \"Open Recent\"\n"
       "separator\n"
       "item 1022 \"Page Se&tup...\"\n"
       "separator\n"
       "item 9 \"Exit\"\n"
       "end\n",
       {{129,
         "&File",
         {Item(2, "&Open..."), Sub(1019, 151, "Open Recent"), Sep(), Item(1022, "Page Se&tup..."),
          Sep(), Item(9, "Exit")}}}},
      {"CommentsBlankLinesIndentationTabsAndCRLF",
       "# heading\r\n"
       "\r\n"
       "  menu\t7   \"T\"  \r\n"
       "\t# a comment inside the menu\r\n"
       "    item\t5\t\"five\"\t\r\n"
       "\r\n"
       "    separator  \r\n"
       "  end\r\n",
       {{7, "T", {Item(5, "five"), Sep()}}}},
      {"Escapes",
       "menu 1 \"Say \\\"hi\\\"\"\n"
       "item 2 \"&Open...\\tCtrl+O\"\n"
       "item 3 \"back\\\\slash\"\n"
       "item 4 \"\\\\t is not a tab\"\n"
       "item 5 \"#not a comment\"\n"
       "item 6 \"two\\nlines\"\n"
       "end\n",
       {{1,
         "Say \"hi\"",
         {Item(2, "&Open...\tCtrl+O"), Item(3, "back\\slash"), Item(4, "\\t is not a tab"),
          Item(5, "#not a comment"), Item(6, "two\nlines")}}}},
      {"SeveralMenus",
       "menu 10 \"One\"\nitem 100 \"a\"\nend\n"
       "# between the menus\n"
       "menu 11 \"Two\"\nseparator\nitem 101 \"b\"\nitem 102 \"c\"\nend\n"
       "menu 12 \"Three\"\nend\n",
       {{10, "One", {Item(100, "a")}},
        {11, "Two", {Sep(), Item(101, "b"), Item(102, "c")}},
        {12, "Three", {}}}},
      {"NumberLimits",
       "menu -32768 \"low\"\nitem -2147483648 \"min\"\nitem 2147483647 \"max\"\nend\n"
       "menu 32767 \"high\"\nsubmenu 0 32767 \"deep\"\nend\n",
       {{-32768, "low", {Item(INT32_MIN, "min"), Item(INT32_MAX, "max")}},
        {32767, "high", {Sub(0, 32767, "deep")}}}},
      {"MultibyteText",
       "menu 1 \"Fen\xc3\xaatre\"\nitem 2 \"\xc3\x9c\"\nend\n",
       {{1, "Fen\xc3\xaatre", {Item(2, "\xc3\x9c")}}}},
  };
}

class MenuResourceGood : public testing::TestWithParam<GoodCase> {};

TEST_P(MenuResourceGood, ParsesExactly) {
  const GoodCase& c = GetParam();
  std::vector<CP_Menu> menus{CP_Menu(77, "stale")};
  std::string error;
  ASSERT_EQ(ParseMenuResource(c.text, menus, &error), media::noErr) << error;
  ASSERT_EQ(menus.size(), c.menus.size());
  for (size_t m = 0; m < menus.size(); ++m) {
    SCOPED_TRACE("menu " + std::to_string(m));
    const ExpectedMenu& want = c.menus[m];
    EXPECT_EQ(menus[m].GetId(), want.id);
    EXPECT_EQ(menus[m].GetTitle(), want.title);
    ASSERT_EQ(menus[m].CountItems(), static_cast<int>(want.items.size()));
    for (size_t i = 0; i < want.items.size(); ++i) {
      SCOPED_TRACE("position " + std::to_string(i + 1));
      const CP_MenuItem* item = menus[m].GetItem(static_cast<int>(i) + 1);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->separator, want.items[i].separator);
      EXPECT_EQ(item->text, want.items[i].text);
      EXPECT_EQ(item->submenuId, want.items[i].submenuId);
      if (!want.items[i].separator) {
        EXPECT_EQ(item->command, want.items[i].command);
      }
      EXPECT_TRUE(item->enabled);
      EXPECT_FALSE(item->checked);
    }
    EXPECT_EQ(menus[m].GetItem(0), nullptr);
    EXPECT_EQ(menus[m].GetItem(menus[m].CountItems() + 1), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MenuResourceGood, testing::ValuesIn(GoodCases()),
                         [](const testing::TestParamInfo<GoodCase>& i) { return i.param.name; });

TEST(MenuResource, PositionsCountSeparatorsFromOne) {
  std::vector<CP_Menu> menus;
  ASSERT_EQ(ParseMenuResource("menu 1 \"M\"\n"
                              "separator\n"
                              "item 10 \"a\"\n"
                              "separator\n"
                              "separator\n"
                              "item 20 \"b\"\n"
                              "item 10 \"a again\"\n"
                              "end\n",
                              menus),
            media::noErr);
  ASSERT_EQ(menus.size(), 1u);
  const CP_Menu& m = menus[0];
  EXPECT_EQ(m.CountItems(), 6);
  EXPECT_EQ(m.FindItemByCommand(10), 2);  // the first of the two
  EXPECT_EQ(m.FindItemByCommand(20), 5);
  EXPECT_EQ(m.FindItemByCommand(30), 0);
  // Separators carry no command: looking for 0 must not find them.
  EXPECT_EQ(m.FindItemByCommand(0), 0);
  EXPECT_TRUE(m.GetItem(1)->separator);
  EXPECT_TRUE(m.GetItem(4)->separator);
}

TEST(MenuModel, InsertAndRemoveKeepPositions) {
  CP_Menu m(5, "M");
  m.AppendItem({1, "one"});
  m.AppendItem({3, "three"});
  m.InsertItem(2, {2, "two"});
  m.InsertItem(99, {4, "four"});  // past the end appends
  ASSERT_EQ(m.CountItems(), 4);
  for (int pos = 1; pos <= 4; ++pos) EXPECT_EQ(m.GetItem(pos)->command, pos);
  m.RemoveItem(1);
  m.RemoveItem(0);   // out of range: nothing
  m.RemoveItem(10);  // out of range: nothing
  ASSERT_EQ(m.CountItems(), 3);
  EXPECT_EQ(m.FindItemByCommand(2), 1);
  EXPECT_EQ(m.FindItemByCommand(4), 3);
}

// ---------------------------------------------------------------------------------------------
// Resource text: malformed

struct BadCase {
  const char* name;
  std::string text;
  int line;  // the line the error names; 0 when not checked
};

std::vector<BadCase> BadCases() {
  const std::string nul("menu 1 \"A\"\nitem 2\0x \"a\"\nend\n", 28);
  return {
      {"UnterminatedQuote", "menu 1 \"A\"\nitem 2 \"abc\nend\n", 2},
      {"UnterminatedTitle", "menu 1 \"A\nend\n", 1},
      {"QuoteEndsInBackslash", "menu 1 \"A\"\nitem 2 \"abc\\\nend\n", 2},
      {"EscapedClosingQuote", "menu 1 \"A\"\nitem 2 \"abc\\\"\nend\n", 2},
      {"UnknownEscape", "menu 1 \"A\"\nitem 2 \"a\\qb\"\nend\n", 2},
      {"UnquotedText", "menu 1 \"A\"\nitem 2 abc\nend\n", 2},
      {"MissingText", "menu 1 \"A\"\nitem 2\nend\n", 2},
      {"MissingTitle", "menu 1\nend\n", 1},
      {"ItemOutsideMenu", "item 2 \"x\"\n", 1},
      {"ItemAfterEnd", "menu 1 \"A\"\nend\nitem 2 \"x\"\n", 3},
      {"SubmenuOutsideMenu", "submenu 2 3 \"x\"\n", 1},
      {"SeparatorOutsideMenu", "separator\n", 1},
      {"EndWithoutMenu", "end\n", 1},
      {"MenuWithoutEnd", "menu 1 \"A\"\nitem 2 \"x\"\n", 0},
      {"SecondMenuWithoutEnd", "menu 1 \"A\"\nend\nmenu 2 \"B\"\n", 0},
      {"MenuInsideMenu", "menu 1 \"A\"\nmenu 2 \"B\"\nend\nend\n", 2},
      {"CommandNotANumber", "menu 1 \"A\"\nitem x \"a\"\nend\n", 2},
      {"CommandWithJunk", "menu 1 \"A\"\nitem 12x \"a\"\nend\n", 2},
      {"CommandFraction", "menu 1 \"A\"\nitem 1.5 \"a\"\nend\n", 2},
      {"CommandHex", "menu 1 \"A\"\nitem 0x10 \"a\"\nend\n", 2},
      {"CommandTooLarge", "menu 1 \"A\"\nitem 2147483648 \"a\"\nend\n", 2},
      {"CommandTooSmall", "menu 1 \"A\"\nitem -2147483649 \"a\"\nend\n", 2},
      {"CommandOverflowsLong", "menu 1 \"A\"\nitem 99999999999999999999999 \"a\"\nend\n", 2},
      {"CommandWithNul", nul, 2},
      {"MissingCommand", "menu 1 \"A\"\nitem \"a\"\nend\n", 2},
      {"MenuIdTooLarge", "menu 32768 \"A\"\nend\n", 1},
      {"MenuIdTooSmall", "menu -32769 \"A\"\nend\n", 1},
      {"MenuIdNotANumber", "menu File \"A\"\nend\n", 1},
      {"SubmenuIdZero", "menu 1 \"A\"\nsubmenu 5 0 \"s\"\nend\n", 2},
      {"SubmenuIdNegative", "menu 1 \"A\"\nsubmenu 5 -3 \"s\"\nend\n", 2},
      {"SubmenuIdTooLarge", "menu 1 \"A\"\nsubmenu 5 32768 \"s\"\nend\n", 2},
      {"SubmenuIdMissing", "menu 1 \"A\"\nsubmenu 5 \"s\"\nend\n", 2},
      {"JunkAfterItem", "menu 1 \"A\"\nitem 2 \"a\" extra\nend\n", 2},
      {"SecondQuotedText", "menu 1 \"A\"\nitem 2 \"a\"\"b\"\nend\n", 2},
      {"CommentAfterItem", "menu 1 \"A\"\nitem 2 \"a\" # why\nend\n", 2},
      {"JunkAfterTitle", "menu 1 \"A\" 5\nend\n", 1},
      {"JunkAfterSeparator", "menu 1 \"A\"\nseparator x\nend\n", 2},
      {"JunkAfterEnd", "menu 1 \"A\"\nend now\n", 2},
      {"UnknownKeyword", "menu 1 \"A\"\nitme 2 \"a\"\nend\n", 2},
      {"KeywordsAreCaseSensitive", "menu 1 \"A\"\nItem 2 \"a\"\nend\n", 2},
      {"KeywordGluedToNumber", "menu 1 \"A\"\nitem2 \"a\"\nend\n", 2},
      {"BareText", "\"A\"\n", 1},
      // The error may come late: earlier good menus are not handed out either.
      {"GoodMenuThenBad", "menu 1 \"A\"\nitem 2 \"a\"\nend\nmenu 2 \"B\"\nitem\nend\n", 5},
  };
}

class MenuResourceBad : public testing::TestWithParam<BadCase> {};

TEST_P(MenuResourceBad, AnswersParamErrAndLeavesTheOutputAlone) {
  const BadCase& c = GetParam();
  std::vector<CP_Menu> menus{CP_Menu(77, "untouched")};
  menus[0].AppendItem({42, "keep"});
  std::string error;
  EXPECT_EQ(ParseMenuResource(c.text, menus, &error), media::paramErr);
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].GetId(), 77);
  EXPECT_EQ(menus[0].GetTitle(), "untouched");
  ASSERT_EQ(menus[0].CountItems(), 1);
  EXPECT_EQ(menus[0].GetItem(1)->command, 42);
  EXPECT_FALSE(error.empty());
  if (c.line != 0) {
    EXPECT_EQ(error.rfind("line " + std::to_string(c.line) + ":", 0), 0u) << error;
  }
  // Without an error string the answer is the same.
  EXPECT_EQ(ParseMenuResource(c.text, menus), media::paramErr);
  EXPECT_EQ(menus.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, MenuResourceBad, testing::ValuesIn(BadCases()),
                         [](const testing::TestParamInfo<BadCase>& i) { return i.param.name; });

TEST(MenuText, SplitsLabelAndAccelerator) {
  struct Case {
    std::string text, label, accel;
  } cases[] = {
      {"&Open...\tCtrl+O", "&Open...", "Ctrl+O"},
      {"Plain", "Plain", ""},
      {"", "", ""},
      {"Trailing\t", "Trailing", ""},
      {"\tCtrl+Q", "", "Ctrl+Q"},
      {"Two\tTabs\tHere", "Two", "Tabs\tHere"},
  };
  for (const Case& c : cases) {
    std::string label = "x", accel = "y";
    SplitMenuText(c.text, label, accel);
    EXPECT_EQ(label, c.label) << c.text;
    EXPECT_EQ(accel, c.accel) << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// The program's own menu resources

TEST(MenuResourceFiles, EveryMenuResourceParses) {
  for (int16_t id : {128, 134, 135, 151}) {
    std::string bytes;
    ASSERT_EQ(media::GetResourceBytes(media::MakeFourCC("MENU"), id, bytes), media::noErr) << id;
    std::vector<CP_Menu> menus;
    std::string error;
    EXPECT_EQ(ParseMenuResource(bytes, menus, &error), media::noErr) << id << ": " << error;
    EXPECT_FALSE(menus.empty()) << id;
  }
}

TEST(MenuBarResource, MainBarBuildsWithItsSubmenu) {
  CP_MenuBar bar;
  ASSERT_EQ(bar.BuildFromResource(128, 0), media::noErr);
  ASSERT_GE(bar.CountMenus(), 1);
  CP_Menu* file = bar.GetMenu(1);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetId(), 129);
  EXPECT_EQ(file->GetTitle(), "&File");

  // The File menu's "Open Recent" item opens menu 151, which the bar pulled in.
  int recentPos = file->FindItemByCommand(1019);
  ASSERT_GT(recentPos, 0);
  EXPECT_EQ(file->GetItem(recentPos)->submenuId, 151);
  CP_Menu* recent = bar.FindMenu(151);
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(recent->GetTitle(), "Open Recent");
  // A submenu is reachable by id but is not a top-level menu.
  for (int i = 1; i <= bar.CountMenus(); ++i) EXPECT_NE(bar.GetMenu(i)->GetId(), 151);

  CP_MenuItem* exitItem = bar.FindCommandItem(9);
  ASSERT_NE(exitItem, nullptr);
  EXPECT_EQ(exitItem->text.rfind("Exit\t", 0), 0u) << exitItem->text;
  EXPECT_EQ(bar.FindCommandItem(123456), nullptr);
}

TEST(MenuBarResource, MissingLanguageFallsBackToEnglishAndMissingBarFails) {
  CP_MenuBar english;
  ASSERT_EQ(english.BuildFromResource(128, 0), media::noErr);
  CP_MenuBar other;
  ASSERT_EQ(other.BuildFromResource(128, 20000), media::noErr);
  ASSERT_EQ(other.CountMenus(), english.CountMenus());
  for (int i = 1; i <= other.CountMenus(); ++i) {
    EXPECT_EQ(other.GetMenu(i)->GetTitle(), english.GetMenu(i)->GetTitle());
  }

  CP_MenuBar none;
  EXPECT_EQ(none.BuildFromResource(4321, 0), media::resNotFound);
  EXPECT_EQ(none.CountMenus(), 0);
}

TEST(MenuResource, OneMenuInALanguageOrEnglishAndAMissingOneLeavesTheMenuAlone) {
  CP_Menu english;
  ASSERT_EQ(LoadMenuFromResource(134, 0, english), media::noErr);
  EXPECT_EQ(english.GetId(), 134);
  EXPECT_EQ(english.GetTitle(), "&Window");
  CP_Menu french;
  ASSERT_EQ(LoadMenuFromResource(134, 2000, french), media::noErr);
  EXPECT_EQ(french.GetTitle(), "Fe&nêtre");
  ASSERT_EQ(french.CountItems(), english.CountItems());
  CP_Menu fallback;
  ASSERT_EQ(LoadMenuFromResource(134, 20000, fallback), media::noErr);
  EXPECT_EQ(fallback.GetTitle(), "&Window");

  CP_Menu kept(7, "Kept");
  EXPECT_EQ(LoadMenuFromResource(4321, 0, kept), media::resNotFound);
  EXPECT_EQ(kept.GetTitle(), "Kept");
}

TEST(MenuBarResource, SubmenuWithoutResourceBecomesAnEmptyMenu) {
  CP_MenuBar bar;
  CP_Menu own(700, "Own");
  CP_MenuItem sub;
  sub.command = 701;
  sub.text = "More";
  sub.submenuId = 4444;  // no such resource
  own.AppendItem(sub);
  bar.AppendMenu(own);
  ASSERT_EQ(bar.BuildFromResource(128, 0), media::noErr);
  CP_Menu* more = bar.FindMenu(4444);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->CountItems(), 0);
  EXPECT_NE(bar.FindMenu(151), nullptr);
  EXPECT_EQ(bar.GetMenu(1)->GetId(), 700);
}

// ---------------------------------------------------------------------------------------------
// Enabling through the commander chain

// Answers from a table: command -> what to do with the status.
class TableCommander : public CP_M_Commander {
 public:
  enum class Answer { Enable, Disable, Check, Uncheck };
  explicit TableCommander(CP_M_Commander* super = nullptr) : CP_M_Commander(super) {}
  std::map<CommandT, Answer> answers;
  std::vector<CommandT> asked;

  bool FindCommandStatus(CommandT cmd, CP_CommandStatus& status) override {
    asked.push_back(cmd);
    auto it = answers.find(cmd);
    if (it == answers.end()) return false;
    switch (it->second) {
      case Answer::Enable:
        status.EnableCommand(cmd);
        break;
      case Answer::Disable:
        status.DisableCommand(cmd);
        break;
      case Answer::Check:
        status.EnableCommand(cmd);
        status.SetCommandCheck(cmd, true);
        break;
      case Answer::Uncheck:
        status.EnableCommand(cmd);
        status.SetCommandCheck(cmd, false);
        break;
    }
    return true;
  }
};

CP_MenuItem MakeItem(CommandT cmd, const std::string& text, bool enabled = true) {
  CP_MenuItem i;
  i.command = cmd;
  i.text = text;
  i.enabled = enabled;
  return i;
}

CP_MenuItem MakeSeparator() {
  CP_MenuItem i;
  i.separator = true;
  return i;
}

// A bar of two menus and a submenu; the kit defaults start disabled, the rest enabled, so
// that every expected state differs from the starting one.
void FillTestBar(CP_MenuBar& bar) {
  CP_Menu file(1, "&File");
  file.AppendItem(MakeItem(2, "&Open...\tCtrl+O"));
  file.AppendItem(MakeItem(500, "Nobody answers"));
  CP_MenuItem recent = MakeItem(501, "Recent");
  recent.submenuId = 3;
  file.AppendItem(recent);
  file.AppendItem(MakeSeparator());
  file.AppendItem(MakeItem(600, "App only"));
  file.AppendItem(MakeItem(700, "Both answer"));
  file.AppendItem(MakeItem(800, "Checked\tCtrl+Shift+K"));
  file.AppendItem(MakeItem(18, "About", false));
  file.AppendItem(MakeItem(9, "Exit\tCtrl+Q", false));
  CP_Menu window(2, "&Window");
  window.AppendItem(MakeItem(120, "&Cascade", false));
  window.AppendItem(MakeItem(121, "&Tile", false));
  window.AppendItem(MakeItem(123, "Close &All", false));
  window.AppendItem(MakeSeparator());
  window.AppendItem(MakeItem(900, "first window", false));
  window.AppendItem(MakeItem(999, "last window", false));
  window.AppendItem(MakeItem(600, "App only, again"));
  CP_Menu sub(3, "Recent");
  sub.AppendItem(MakeItem(502, "r1"));
  bar.AppendMenu(file);
  bar.AppendMenu(window);
  bar.AddSubmenu(sub);
}

struct Chain {
  TableCommander app;
  TableCommander window{&app};
  Chain() {
    using A = TableCommander::Answer;
    app.answers = {{600, A::Enable}, {700, A::Enable}, {800, A::Check}, {18, A::Disable}};
    window.answers = {{700, A::Disable}, {2, A::Enable}};
  }
};

TEST(MenuBarEnabling, ChainAnswersAndKitDefaults) {
  CP_MenuBar bar;
  FillTestBar(bar);
  Chain chain;
  bar.UpdateEnabling(&chain.window);

  struct Want {
    CommandT cmd;
    bool enabled;
  } wants[] = {
      {2, true},     // the window answers
      {500, false},  // nobody answers
      {501, true},   // opens a submenu
      {502, false},  // inside the submenu, nobody answers
      {600, true},   // the application answers
      {700, false},  // the window's answer wins over the application's
      {800, true},   // answered with a check mark
      {18, false},   // a kit default, but the application answered: its answer holds
      {9, true},     // kit default
      {120, true},   // kit default
      {121, true},   // kit default
      {123, true},   // kit default
      {900, true},   // a window item
      {999, true},   // a window item
  };
  for (const Want& w : wants) {
    CP_MenuItem* item = bar.FindCommandItem(w.cmd);
    ASSERT_NE(item, nullptr) << w.cmd;
    EXPECT_EQ(item->enabled, w.enabled) << w.cmd;
  }
  EXPECT_TRUE(bar.FindCommandItem(800)->checked);
  EXPECT_FALSE(bar.FindCommandItem(600)->checked);
  // Both items carrying 600 were answered.
  EXPECT_TRUE(bar.FindMenu(2)->GetItem(7)->enabled);
  // The window answered 700, so the application was never asked about it.
  EXPECT_EQ(std::count(chain.app.asked.begin(), chain.app.asked.end(), 700), 0);
  EXPECT_GT(std::count(chain.window.asked.begin(), chain.window.asked.end(), 700), 0);
}

TEST(MenuBarEnabling, AStateChangesWhenTheAnswerChanges) {
  CP_MenuBar bar;
  FillTestBar(bar);
  Chain chain;
  bar.UpdateEnabling(&chain.window);
  EXPECT_FALSE(bar.FindCommandItem(700)->enabled);
  EXPECT_TRUE(bar.FindCommandItem(800)->checked);

  chain.window.answers.erase(700);
  chain.app.answers[800] = TableCommander::Answer::Uncheck;
  chain.app.answers.erase(600);
  bar.UpdateEnabling(&chain.window);
  EXPECT_TRUE(bar.FindCommandItem(700)->enabled);
  EXPECT_FALSE(bar.FindCommandItem(800)->checked);
  EXPECT_FALSE(bar.FindMenu(1)->GetItem(5)->enabled);
  EXPECT_FALSE(bar.FindMenu(2)->GetItem(7)->enabled);
}

TEST(MenuBarEnabling, WithoutTargetOnlyKitDefaultsAndSubmenusStayEnabled) {
  CP_MenuBar bar;
  FillTestBar(bar);
  bar.UpdateEnabling(nullptr);
  for (CommandT cmd : {2, 500, 502, 600, 700, 800}) {
    EXPECT_FALSE(bar.FindCommandItem(cmd)->enabled) << cmd;
  }
  for (CommandT cmd : {9, 18, 120, 121, 123, 900, 999, 501}) {
    EXPECT_TRUE(bar.FindCommandItem(cmd)->enabled) << cmd;
  }
}

TEST(MenuBarEnabling, KitDefaultCommands) {
  for (CommandT cmd : {9, 18, 120, 121, 122, 123, 900, 950, 999}) {
    EXPECT_TRUE(CP_MenuBar::IsKitDefaultEnabled(cmd)) << cmd;
  }
  for (CommandT cmd : {0, 2, 17, 30, 119, 124, 899, 1000, -9}) {
    EXPECT_FALSE(CP_MenuBar::IsKitDefaultEnabled(cmd)) << cmd;
  }
}

TEST(MenuBarStatus, TextAndCheckChangeEveryItemWithTheCommand) {
  CP_MenuBar bar;
  FillTestBar(bar);
  bar.SetCommandText(600, "Renamed");
  bar.SetCommandCheck(600, true);
  for (auto [menu, pos] : {std::pair{1, 5}, std::pair{2, 7}}) {
    const CP_MenuItem* item = bar.FindMenu(static_cast<int16_t>(menu))->GetItem(pos);
    EXPECT_EQ(item->text, "Renamed");
    EXPECT_TRUE(item->checked);
  }
  bar.DisableCommand(600);
  EXPECT_FALSE(bar.FindMenu(1)->GetItem(5)->enabled);
  EXPECT_FALSE(bar.FindMenu(2)->GetItem(7)->enabled);
  bar.EnableCommand(600);
  EXPECT_TRUE(bar.FindMenu(1)->GetItem(5)->enabled);
  EXPECT_TRUE(bar.FindMenu(2)->GetItem(7)->enabled);
  // Others untouched, separators included.
  EXPECT_EQ(bar.FindCommandItem(700)->text, "Both answer");
  EXPECT_FALSE(bar.FindCommandItem(700)->checked);
  bar.SetCommandText(0, "not a separator");
  EXPECT_TRUE(bar.FindMenu(1)->GetItem(4)->separator);
  EXPECT_EQ(bar.FindMenu(1)->GetItem(4)->text, "");
}

// A name given at run time ("Unmark Sequence" for "Mark") keeps the item's key, also in the Qt
// menus built afterwards; a name with a key of its own brings that key.
TEST(MenuBarStatus, ARunTimeNameKeepsTheItemsKey) {
  CP_MenuBar bar;
  CP_Menu menu(1, "&Marks");
  CP_MenuItem mark;
  mark.command = 600;
  mark.text = "Mark\tCtrl+M";
  menu.AppendItem(mark);
  bar.AppendMenu(menu);
  bar.SetCommandText(600, "Unmark Sequence");
  EXPECT_EQ(bar.FindCommandItem(600)->text, "Unmark Sequence\tCtrl+M");
  bar.SetCommandText(600, "Mark");
  EXPECT_EQ(bar.FindCommandItem(600)->text, "Mark\tCtrl+M");
  QMenuBar qbar;
  bar.AttachTo(&qbar, [](CommandT) {});
  const QList<QAction*> actions = qbar.actions().at(0)->menu()->actions();
  ASSERT_EQ(actions.size(), 1);
  EXPECT_EQ(actions.at(0)->text(), "Mark");
  EXPECT_EQ(actions.at(0)->shortcut(), QKeySequence("Ctrl+M"));
  bar.SetCommandText(600, "Other\tCtrl+K");
  EXPECT_EQ(bar.FindCommandItem(600)->text, "Other\tCtrl+K");
}

// ---------------------------------------------------------------------------------------------
// The Qt mirror

QMenu* TopMenu(QMenuBar& qbar, int index) {
  QList<QAction*> actions = qbar.actions();
  if (index < 0 || index >= actions.size()) return nullptr;
  return actions[index]->menu();
}

QAction* ActionWithText(QMenu* menu, const QString& text) {
  if (!menu) return nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text() == text) return a;
  }
  return nullptr;
}

void DeleteDeferred() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST(MenuBarQt, MirrorsTextsShortcutsEnablingAndChecks) {
  CP_MenuBar bar;
  FillTestBar(bar);
  Chain chain;
  bar.UpdateEnabling(&chain.window);
  QMenuBar qbar;
  std::vector<CommandT> sent;
  bar.AttachTo(&qbar, [&](CommandT c) { sent.push_back(c); });
  EXPECT_EQ(bar.GetQtMenuBar(), &qbar);

  ASSERT_EQ(qbar.actions().size(), 2);
  QMenu* file = TopMenu(qbar, 0);
  QMenu* window = TopMenu(qbar, 1);
  ASSERT_NE(file, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(file->title(), "&File");
  EXPECT_EQ(window->title(), "&Window");

  // Every item, separators included, in order.
  QList<QAction*> fileActions = file->actions();
  ASSERT_EQ(fileActions.size(), 9);
  EXPECT_TRUE(fileActions[3]->isSeparator());
  EXPECT_EQ(fileActions[0]->text(), "&Open...");
  EXPECT_EQ(fileActions[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
  EXPECT_EQ(fileActions[8]->text(), "Exit");
  EXPECT_EQ(fileActions[8]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_EQ(fileActions[6]->text(), "Checked");
  EXPECT_EQ(fileActions[6]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
  EXPECT_TRUE(fileActions[1]->shortcut().isEmpty());
  for (QAction* a : fileActions) EXPECT_FALSE(a->text().contains('\t')) << a->text().toStdString();

  // Enabling and checks.
  EXPECT_FALSE(fileActions[1]->isEnabled());  // 500: nobody answers
  EXPECT_FALSE(fileActions[5]->isEnabled());  // 700: the window disabled it
  EXPECT_TRUE(fileActions[4]->isEnabled());
  EXPECT_TRUE(fileActions[6]->isChecked());
  EXPECT_FALSE(fileActions[4]->isChecked());
  EXPECT_TRUE(fileActions[8]->isEnabled());

  // The submenu item opens a Qt submenu with the submenu's items.
  QMenu* recent = fileActions[2]->menu();
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(recent->title(), "Recent");
  ASSERT_EQ(recent->actions().size(), 1);
  EXPECT_EQ(recent->actions()[0]->text(), "r1");
  EXPECT_FALSE(recent->actions()[0]->isEnabled());

  // Choosing an item sends its command; a disabled item sends nothing.
  fileActions[0]->trigger();
  fileActions[8]->trigger();
  window->actions()[6]->trigger();
  fileActions[1]->trigger();
  EXPECT_EQ(sent, (std::vector<CommandT>{2, 9, 600}));
}

TEST(MenuBarQt, StatusChangesReachTheQtMenusOnSync) {
  CP_MenuBar bar;
  FillTestBar(bar);
  QMenuBar qbar;
  bar.AttachTo(&qbar, [](CommandT) {});
  QAction* appOnly = ActionWithText(TopMenu(qbar, 0), "App only");
  ASSERT_NE(appOnly, nullptr);

  bar.SetCommandText(600, "New &name\tCtrl+N");
  bar.SetCommandCheck(600, true);
  bar.DisableCommand(600);
  bar.SyncToQt();
  QAction* renamed = ActionWithText(TopMenu(qbar, 0), "New &name");
  ASSERT_NE(renamed, nullptr);
  EXPECT_FALSE(renamed->isEnabled());
  EXPECT_TRUE(renamed->isChecked());
  QAction* renamedToo = ActionWithText(TopMenu(qbar, 1), "New &name");
  ASSERT_NE(renamedToo, nullptr);
  EXPECT_FALSE(renamedToo->isEnabled());

  bar.SetCommandCheck(600, false);
  bar.EnableCommand(600);
  bar.SyncToQt();
  renamed = ActionWithText(TopMenu(qbar, 0), "New &name");
  ASSERT_NE(renamed, nullptr);
  EXPECT_TRUE(renamed->isEnabled());
  EXPECT_FALSE(renamed->isChecked());
}

TEST(MenuBarQt, AppendedItemShowsUpAfterSync) {
  CP_MenuBar bar;
  FillTestBar(bar);
  QMenuBar qbar;
  std::vector<CommandT> sent;
  bar.AttachTo(&qbar, [&](CommandT c) { sent.push_back(c); });
  ASSERT_EQ(TopMenu(qbar, 1)->actions().size(), 7);

  bar.FindMenu(2)->AppendItem(MakeItem(901, "second window\tCtrl+2"));
  // While a Qt menu shows, the structure stays as it is.
  bar.SyncToQt(false);
  EXPECT_EQ(ActionWithText(TopMenu(qbar, 1), "second window"), nullptr);

  bar.SyncToQt();
  QMenu* window = TopMenu(qbar, 1);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->actions().size(), 8);
  QAction* added = ActionWithText(window, "second window");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(window->actions().last(), added);
  EXPECT_EQ(added->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_2));
  added->trigger();
  EXPECT_EQ(sent, std::vector<CommandT>{901});

  // An item taken away disappears too; a new top-level menu appears in its place.
  bar.FindMenu(2)->RemoveItem(1);
  CP_Menu help(4, "&Help");
  help.AppendItem(MakeItem(18, "About ..."));
  bar.InsertMenu(2, help);
  bar.SyncToQt();
  ASSERT_EQ(qbar.actions().size(), 3);
  EXPECT_EQ(TopMenu(qbar, 1)->title(), "&Help");
  EXPECT_EQ(ActionWithText(TopMenu(qbar, 2), "&Cascade"), nullptr);
  EXPECT_EQ(TopMenu(qbar, 2)->actions().size(), 7);
}

TEST(MenuBarQt, RebuildsDoNotPileUpOldMenus) {
  CP_MenuBar bar;
  FillTestBar(bar);
  QMenuBar qbar;
  const qsizetype qtOwnMenus = qbar.findChildren<QMenu*>().size();
  bar.AttachTo(&qbar, [](CommandT) {});
  DeleteDeferred();
  const qsizetype menusAfterFirstBuild = qbar.findChildren<QMenu*>().size();
  EXPECT_EQ(menusAfterFirstBuild, qtOwnMenus + 3);  // two top-level menus and the submenu
  for (int round = 0; round < 5; ++round) {
    bar.FindMenu(2)->AppendItem(MakeItem(900 + round, "window"));
    bar.SyncToQt();
  }
  DeleteDeferred();
  EXPECT_EQ(qbar.findChildren<QMenu*>().size(), menusAfterFirstBuild);
  EXPECT_EQ(TopMenu(qbar, 1)->actions().size(), 12);
}

TEST(MenuBarQt, AttachingToAnotherQtBarMovesTheMenus) {
  CP_MenuBar bar;
  FillTestBar(bar);
  QMenuBar first, second;
  std::vector<CommandT> sent;
  bar.AttachTo(&first, [&](CommandT c) { sent.push_back(c); });
  QAction* old = TopMenu(first, 0)->actions()[0];
  bar.AttachTo(&second, [&](CommandT c) { sent.push_back(-c); });
  EXPECT_TRUE(first.actions().isEmpty());
  ASSERT_EQ(second.actions().size(), 2);
  old->trigger();  // still alive until the deferred deletion, and silent
  TopMenu(second, 0)->actions()[0]->trigger();
  EXPECT_EQ(sent, std::vector<CommandT>{-2});
  DeleteDeferred();
}

TEST(MenuBarQt, RebuildFromInsideAChosenItem) {
  // A command may change the menus' structure while its own Qt action is still emitting.
  CP_MenuBar bar;
  FillTestBar(bar);
  bar.UpdateEnabling(nullptr);  // Exit and Cascade become usable
  QMenuBar qbar;
  int calls = 0;
  bar.AttachTo(&qbar, [&](CommandT c) {
    ++calls;
    bar.FindMenu(2)->AppendItem(MakeItem(950 + calls, "opened"));
    bar.UpdateEnabling(nullptr);
  });
  TopMenu(qbar, 0)->actions()[8]->trigger();
  TopMenu(qbar, 1)->actions()[0]->trigger();
  DeleteDeferred();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(TopMenu(qbar, 1)->actions().size(), 9);
}

TEST(MenuBarQt, ModelOutlivesTheQtMenuBar) {
  CP_MenuBar bar;
  FillTestBar(bar);
  auto qbar = std::make_unique<QMenuBar>();
  bar.AttachTo(qbar.get(), [](CommandT) {});
  qbar.reset();
  // The Qt bar went with its window; the model keeps working without it.
  EXPECT_EQ(bar.GetQtMenuBar(), nullptr);
  bar.SetCommandText(600, "still fine");
  bar.FindMenu(1)->AppendItem(MakeItem(1234, "late"));
  bar.SyncToQt();
  bar.UpdateEnabling(nullptr);
  EXPECT_FALSE(bar.FindCommandItem(1234)->enabled);
}

TEST(MenuBarQt, QtMenuBarOutlivesTheModel) {
  QMenuBar qbar;
  int calls = 0;
  {
    CP_MenuBar bar;
    FillTestBar(bar);
    bar.AttachTo(&qbar, [&](CommandT) { ++calls; });
  }
  DeleteDeferred();
  // Nothing that is left in the Qt bar may call into the model that is gone.
  for (QMenu* m : qbar.findChildren<QMenu*>()) {
    for (QAction* a : m->actions()) a->trigger();
  }
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(qbar.actions().isEmpty());
}

}  // namespace
