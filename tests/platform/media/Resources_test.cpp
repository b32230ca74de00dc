/*
 * Checks how resources kept as files in a bundle are addressed, read and decoded. The tests go
 * from raw bytes looked up by type and number, through numbered string lists and language copies
 * of a resource, to color tables parsed from text. Where a parser can be called on text in memory,
 * the edge cases are run that way, and bundle files cover the path through storage. Several tests
 * fill an output with stale data first, so that a failed call is seen to clear it.
 */
#include "media/Resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace media {
namespace {

// The test binary adds strings/32001.txt, strings/32002.txt and menus/32001.menu to the
// bundle (tests/platform/media/bundle).
constexpr int16_t kTestList = 32001;
constexpr int16_t kCrlfList = 32002;
// No file with this number is among those the test binary adds, so lookups in this list take the
// path for a missing one.
constexpr int16_t kMissingList = 32099;

// None of the tests below opens the resource file first, so their reads must work without an
// explicit open, even after this test has closed it.
TEST(ProgramResourceFile, OpensWhenTheBundleIsPresent) {
  EXPECT_EQ(OpenProgramResourceFile(), noErr);
  EXPECT_TRUE(IsProgramResourceFileOpen());
  CloseProgramResourceFile();
  EXPECT_FALSE(IsProgramResourceFileOpen());
}

// The number goes into the file name in plain decimal, sign included, so -3 gives "-3.txt". The
// type is compared with case and with its trailing blank: "STR " and "str#" are not "STR#", and an
// unknown type gives an empty path instead of a guess.
TEST(ProgramResourceFile, MapsTypesToBundleFiles) {
  struct Case {
    FourCC type;
    int16_t id;
    const char* path;
  };
  const Case cases[] = {
      {MakeFourCC("STR#"), 1200, ":/bundle/strings/1200.txt"},
      {MakeFourCC("MENU"), 128, ":/bundle/menus/128.menu"},
      {MakeFourCC("clut"), 5, ":/bundle/clut/5.txt"},
      {MakeFourCC("PICT"), 20500, ":/bundle/pictures/20500.pict"},
      {MakeFourCC("BMP "), 300, ":/bundle/bitmaps/300.png"},
      {MakeFourCC("STR#"), -3, ":/bundle/strings/-3.txt"},
      {MakeFourCC("STR "), 1200, ""},
      {MakeFourCC("str#"), 1200, ""},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ResourceBundlePath(k.type, k.id), k.path) << FourCCToString(k.type) << k.id;
  }
}

TEST(ProgramResourceFile, ReadsResourceBytes) {
  std::string bytes = "stale";
  ASSERT_EQ(GetResourceBytes(MakeFourCC("MENU"), 32001, bytes), noErr);
  EXPECT_EQ(bytes, "test menu bytes\n");

  // Filled again so that the next call, which fails, must empty the buffer; otherwise a caller
  // that ignored the error would go on with the bytes of an earlier resource.
  bytes = "stale";
  EXPECT_EQ(GetResourceBytes(MakeFourCC("MENU"), 32002, bytes), resNotFound);
  EXPECT_EQ(bytes, "");
  // An unknown type is reported just like an unknown number.
  EXPECT_EQ(GetResourceBytes(MakeFourCC("xxxx"), 32001, bytes), resNotFound);
  // The same number under another type is another resource.
  EXPECT_EQ(GetResourceBytes(MakeFourCC("clut"), 32001, bytes), resNotFound);
}

// Entries are lines of the list, counted from 1. Index 0, negative indexes and those past the end
// give an empty string, the same result as an empty line.
TEST(IndString, ReadsEntriesOfABundledList) {
  struct Case {
    int16_t index;
    std::string expected;
  };
  // The limit of 255 bytes applies to whole characters. In entry 8 the two-byte character would
  // take offsets 254 and 255 and so end at 256 bytes; it is dropped whole and 254 bytes remain. In
  // entry 10, 251 + 4 is exactly 255, so the character stays.
  const Case cases[] = {
      {1, "Plain entry"},
      {2, "Tab\there, line\nbreak, CR\r end"},
      {3, "Back\\slash, \\q stays, trailing \\ "},
      {4, ""},  // empty line: missing
      {5, " "},
      {6,
       "Fran\xC3\xA7"
       "ais \xC3\xBCn\xC3\xAF"
       "code"},
      {7, std::string(255, 'a')},
      {8, std::string(254, 'a')},                        // 2-byte char at 254..255
      {9, std::string(253, 'a')},                        // 3-byte char at 253..255
      {10, std::string(251, 'a') + "\xF0\x9F\x98\x80"},  // 4-byte char ends at 255
      {11, std::string(200, '\n')},  // 400 bytes of escapes make 200 bytes: nothing cut
      {12, "Last line without newline"},
      {13, ""},  // past the end
      {0, ""},
      {-1, ""},
      {32767, ""},
  };
  for (const Case& k : cases) {
    const std::string got = GetIndString(kTestList, k.index);
    EXPECT_EQ(got, k.expected) << "entry " << k.index;
    EXPECT_LE(got.size(), kMaxIndStringBytes);
  }
}

// The byte order mark must not become part of the first entry, nor the CR part of any. The blank
// third line still counts as an entry, which keeps "Fourth" at index 4.
TEST(IndString, AcceptsByteOrderMarkAndCrLf) {
  EXPECT_EQ(GetIndString(kCrlfList, 1), "First");
  EXPECT_EQ(GetIndString(kCrlfList, 2), "Second");
  EXPECT_EQ(GetIndString(kCrlfList, 3), "");
  EXPECT_EQ(GetIndString(kCrlfList, 4), "Fourth");
  EXPECT_EQ(GetIndString(kCrlfList, 5), "");
}

// A caller cannot tell a missing list from a missing entry, as both give an empty string.
TEST(IndString, MissingListIsEmpty) {
  EXPECT_EQ(GetIndString(kMissingList, 1), "");
  EXPECT_EQ(GetIndString(-1, 1), "");
}

TEST(IndString, ParsesListText) {
  struct Case {
    const char* what;
    std::string text;
    int16_t index;
    std::string expected;
  };
  // The expected values fix the order of the steps: split at line feeds, drop a CR at the end of
  // the line, replace escapes, then cut. Because splitting comes first, an escaped newline does
  // not start a new entry. Because cutting comes last, 254 letters and an escaped tab, 256 bytes
  // of text, give 255 bytes and lose nothing.
  const Case cases[] = {
      {"empty text", "", 1, ""},
      {"single line", "one", 1, "one"},
      {"trailing newline makes no entry", "one\n", 2, ""},
      {"second of three", "a\nb\nc", 2, "b"},
      {"empty entry between", "a\n\nc", 2, ""},
      {"after an empty entry", "a\n\nc", 3, "c"},
      {"only a CR is empty", "a\r\n\r\nc", 2, ""},
      {"CR kept when not at the end", "a\rb\n", 1, "a\rb"},
      {"escaped backslash before n", "x\\\\ny", 1, "x\\ny"},
      {"lone trailing backslash", "end\\", 1, "end\\"},
      {"unknown escape kept", "\\a\\b", 1, "\\a\\b"},
      {"escaped tab", "\\t", 1, "\t"},
      {"BOM only at the start", "\xEF\xBB\xBFone\n\xEF\xBB\xBFtwo", 2, "\xEF\xBB\xBFtwo"},
      {"BOM removed", "\xEF\xBB\xBFone", 1, "one"},
      {"escaped newline is not a line break", "a\\nb\nc", 2, "c"},
      {"NUL byte is kept", std::string("a\0b", 3), 1, std::string("a\0b", 3)},
      {"255 bytes untouched", std::string(255, 'x'), 1, std::string(255, 'x')},
      {"256 bytes cut", std::string(256, 'x'), 1, std::string(255, 'x')},
      {"escape straddling the limit", std::string(254, 'x') + "\\t", 1,
       std::string(254, 'x') + "\t"},
      {"cut after unescaping", std::string(255, 'x') + "\\t", 1, std::string(255, 'x')},
      // Not UTF-8: a run of continuation bytes is cut at the limit, never before.
      {"continuation bytes only", std::string(300, '\x80'), 1, std::string(255, '\x80')},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(GetIndStringFromText(k.text, k.index), k.expected) << k.what;
  }
}

TEST(IndString, CutNeverSplitsACharacter) {
  // Every alignment of two-, three- and four-byte characters around the limit.
  for (const std::string ch : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    // Leads below 255 move the character across the limit one byte at a time. From 255 on, the
    // first 255 bytes are all plain letters, so the cut falls exactly at the limit.
    for (size_t lead = 240; lead < 260; ++lead) {
      std::string text = std::string(lead, 'a');
      while (text.size() < 300) text += ch;
      const std::string got = GetIndStringFromText(text, 1);
      ASSERT_LE(got.size(), kMaxIndStringBytes);
      // The result is a prefix that ends at a character boundary and loses less than a
      // character's worth.
      EXPECT_EQ(text.compare(0, got.size(), got), 0);
      // With a three-byte character and a lead of 253, the result has 253 bytes, and 253 + 3 = 256
      // is above the limit. Had one more character fitted, the sum would be 255 or less.
      EXPECT_GT(got.size() + ch.size(), kMaxIndStringBytes) << lead;
      // Looks at the first byte left out. In UTF-8 a byte whose top bits are 10 continues a
      // character, so finding one here would mean the cut went through its middle. The index is
      // valid because the text has at least 300 bytes and the result at most 255.
      EXPECT_NE(static_cast<unsigned char>(text[got.size()]) & 0xC0, 0x80) << lead;
    }
  }
}

// Language copies in the test bundle: strings/20001 (English "One", "Two", "Three"),
// 22001 (French "Un", missing, "Trois"), 30001 (Portuguese "Um"); menus/20001 and 22001.
constexpr int16_t kLocalizedList = 20001;

TEST(LocalizedResources, LanguageOffsets) {
  struct Case {
    int16_t language;
    int16_t offset;
  };
  const Case cases[] = {
      {kLanguageEnglish, 0},
      {kLanguageFrench, 2000},
      {kLanguageItalian, 6000},
      {kLanguageSpanish, 8000},
      {kLanguagePortuguese, 10000},
      {2, 0},  // a code without resources of its own
      {-1, 0},
      {9, 0},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(LanguageResourceOffset(k.language), k.offset) << k.language;
    EXPECT_EQ(LocalizedResourceId(1200, k.language), 1200 + k.offset) << k.language;
  }
  // A copy whose number would not fit stays at the base.
  EXPECT_EQ(LocalizedResourceId(30000, kLanguagePortuguese), 30000);
  // 22767 + 10000 is 32767, the largest 16-bit number, so this copy still fits, while 30000 +
  // 10000 above does not.
  EXPECT_EQ(LocalizedResourceId(22767, kLanguagePortuguese), 32767);
}

// The fallback works for each entry, not for the whole list: the French list exists, yet its
// missing second entry comes from the English one. An empty result means that both lack the entry.
TEST(LocalizedResources, StringsFallBackToEnglish) {
  struct Case {
    int16_t language;
    int16_t index;
    const char* expected;
  };
  const Case cases[] = {
      {kLanguageEnglish, 1, "One"},
      {kLanguageFrench, 1, "Un"},
      {kLanguageFrench, 2, "Two"},  // missing in the French list
      {kLanguageFrench, 3, "Trois"},
      {kLanguageFrench, 4, ""},      // missing in both
      {kLanguageItalian, 1, "One"},  // no Italian list at all
      {kLanguagePortuguese, 1, "Um"},
      {kLanguagePortuguese, 3, "Three"},
      {2, 1, "One"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(GetLocalizedIndString(kLocalizedList, k.index, k.language), k.expected)
        << k.language << "/" << k.index;
  }
  std::string bytes;
  ASSERT_EQ(GetLocalizedResourceBytes(MakeFourCC("MENU"), kLocalizedList, kLanguageFrench, bytes),
            noErr);
  EXPECT_EQ(bytes, "menu french\n");
  // The Spanish copy would be 20001 + 8000 = 28001, which the bundle does not have, so the base
  // menu is read and the call still succeeds.
  ASSERT_EQ(GetLocalizedResourceBytes(MakeFourCC("MENU"), kLocalizedList, kLanguageSpanish, bytes),
            noErr);
  EXPECT_EQ(bytes, "menu english\n");
  // Neither the French number 22002 nor the base 20002 exists, and only then is the resource
  // reported as not found.
  EXPECT_EQ(GetLocalizedResourceBytes(MakeFourCC("MENU"), 20002, kLanguageFrench, bytes),
            resNotFound);
}

TEST(ColorTableResources, IndexedInAscendingOrder) {
  const std::vector<int16_t> ids = GetResourceIds(MakeFourCC("clut"));
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // Only presence is checked, so the bundle may hold further color tables. 32013 is listed
  // although reading it as a table fails in the next test: the index does not depend on the
  // contents.
  for (int16_t id : {32011, 32012, 32013, 32014}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  }
  EXPECT_EQ(CountResources(MakeFourCC("clut")), static_cast<int16_t>(ids.size()));
  const auto at = std::find(ids.begin(), ids.end(), int16_t{32011});
  // Resource indexes count from 1, so the position in the sorted list is raised by one. The calls
  // below try both ends of the range, 0 and count + 1.
  const int16_t index = static_cast<int16_t>(at - ids.begin() + 1);
  int16_t id = 0;
  EXPECT_EQ(GetIndResourceId(MakeFourCC("clut"), index, &id), noErr);
  EXPECT_EQ(id, 32011);
  EXPECT_EQ(GetIndResourceId(MakeFourCC("clut"), 0, &id), resNotFound);
  EXPECT_EQ(GetIndResourceId(MakeFourCC("clut"), static_cast<int16_t>(ids.size() + 1), &id),
            resNotFound);
  EXPECT_EQ(CountResources(MakeFourCC("xxxx")), 0);
  // The program's own string lists are there too.
  const std::vector<int16_t> lists = GetResourceIds(MakeFourCC("STR#"));
  EXPECT_NE(std::find(lists.begin(), lists.end(), int16_t{1200}), lists.end());
}

TEST(ColorTableResources, ReadsTablesById) {
  ColorTableResource res;
  ASSERT_EQ(GetColorTableResource(32011, &res), noErr);
  EXPECT_EQ(res.id, 32011);
  EXPECT_EQ(res.name, "Test Ramp");
  ASSERT_EQ(res.table.ctTable.size(), 4u);
  // Holds the number of entries less one, so four entries give 3.
  EXPECT_EQ(res.table.ctSize(), 3);
  EXPECT_EQ(res.table.ctTable[2].value, 2);
  EXPECT_EQ(res.table.ctTable[2].rgb, (RGBColor{43690, 43690, 43690}));

  // Explicit values, CRLF lines.
  ASSERT_EQ(GetColorTableResource(32012, &res), noErr);
  EXPECT_EQ(res.name, "Explicit");
  ASSERT_EQ(res.table.ctTable.size(), 2u);
  EXPECT_EQ(res.table.ctTable[0].value, 7);
  EXPECT_EQ(res.table.ctTable[1].value, -3);
  EXPECT_EQ(res.table.ctTable[1].rgb, (RGBColor{0, 65535, 0}));

  // Empty name allowed.
  ASSERT_EQ(GetColorTableResource(32014, &res), noErr);
  EXPECT_EQ(res.name, "");

  // A table that exists but cannot be parsed is told apart from one that does not exist.
  EXPECT_EQ(GetColorTableResource(32013, &res), mapReadErr);
  EXPECT_EQ(GetColorTableResource(32019, &res), resNotFound);

  // The classic layout, written out by hand for the two-entry table.
  std::string bytes;
  ASSERT_EQ(GetColorTableResourceBytes(32012, &bytes), noErr);
  // Eight header bytes end in the entry count less one, here 1. Each entry then takes eight bytes:
  // value, red, green and blue, two bytes each with the high byte first, so -3 becomes FF FD. That
  // makes 8 + 2 * 8 = 24, and the length must be given because the literal contains zero bytes.
  const std::string expected(
      "\0\0\0\0\0\0\0\x01"
      "\0\x07\xFF\xFF\0\0\0\0"
      "\xFF\xFD\0\0\xFF\xFF\0\0",
      24);
  EXPECT_EQ(bytes, expected);

  CTabHandle table = GetColorTableFromResource(32011);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->ctTable.size(), 4u);
  // The caller owns the table it was given and has to dispose of it.
  DisposeCTab(table);
  EXPECT_EQ(GetColorTableFromResource(32013), nullptr);
}

TEST(ColorTableResources, MalformedTextIsRefused) {
  struct Case {
    const char* what;
    std::string text;
  };
  // 256 entries are the most a table may have; the same text is refused with one more line and
  // accepted without it.
  const std::string entries256 = [] {
    std::string s = "name Big\n";
    for (int i = 0; i < 256; ++i) s += "1 2 3\n";
    return s;
  }();
  // A name line must come first and at least one entry must follow. An entry has three color
  // components, or four numbers of which the first is its value. Components range from 0 to 65535
  // and values end at 32767, so 65536 and 32768 are each one too many.
  const Case cases[] = {
      {"empty", ""},
      {"no name line", "0 0 0\n"},
      {"name only", "name X\n"},
      {"two numbers", "name X\n1 2\n"},
      {"five numbers", "name X\n1 2 3 4 5\n"},
      {"component too large", "name X\n0 0 65536\n"},
      {"negative component", "name X\n0 -1 0\n"},
      {"value too large", "name X\n32768 0 0 0\n"},
      {"not a number", "name X\n0 0 zero\n"},
      {"trailing junk in a number", "name X\n0 0 1x\n"},
      {"257 entries", entries256 + "1 2 3\n"},
  };
  for (const Case& k : cases) {
    ColorTableResource res;
    // The parser must clear the result even when it fails, or the name of an earlier table would
    // survive.
    res.name = "stale";
    EXPECT_EQ(ParseColorTableResourceText(k.text, &res), mapReadErr) << k.what;
    EXPECT_EQ(res.name, "") << k.what;
  }
  ColorTableResource res;
  EXPECT_EQ(ParseColorTableResourceText(entries256, &res), noErr);
  EXPECT_EQ(res.table.ctTable.size(), 256u);
  // A byte order mark, a comment line before the name and a last line without a newline are all
  // accepted. Blanks around the name are dropped, the one inside it is kept.
  EXPECT_EQ(ParseColorTableResourceText("\xEF\xBB\xBF# c\nname  Spaced name \n1 2 3", &res), noErr);
  EXPECT_EQ(res.name, "Spaced name");
}

}  // namespace
}  // namespace media
