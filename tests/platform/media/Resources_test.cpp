#include "media/Resources.h"

#include <gtest/gtest.h>

#include <string>

namespace media {
namespace {

// The test binary adds strings/32001.txt, strings/32002.txt and menus/32001.menu to the
// bundle (tests/platform/media/bundle).
constexpr int16_t kTestList = 32001;
constexpr int16_t kCrlfList = 32002;
constexpr int16_t kMissingList = 32099;

TEST(ProgramResourceFile, OpensWhenTheBundleIsPresent) {
  EXPECT_EQ(OpenProgramResourceFile(), noErr);
  EXPECT_TRUE(IsProgramResourceFileOpen());
  CloseProgramResourceFile();
  EXPECT_FALSE(IsProgramResourceFileOpen());
}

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

  bytes = "stale";
  EXPECT_EQ(GetResourceBytes(MakeFourCC("MENU"), 32002, bytes), resNotFound);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(GetResourceBytes(MakeFourCC("xxxx"), 32001, bytes), resNotFound);
  // The same number under another type is another resource.
  EXPECT_EQ(GetResourceBytes(MakeFourCC("clut"), 32001, bytes), resNotFound);
}

TEST(IndString, ReadsEntriesOfABundledList) {
  struct Case {
    int16_t index;
    std::string expected;
  };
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

TEST(IndString, AcceptsByteOrderMarkAndCrLf) {
  EXPECT_EQ(GetIndString(kCrlfList, 1), "First");
  EXPECT_EQ(GetIndString(kCrlfList, 2), "Second");
  EXPECT_EQ(GetIndString(kCrlfList, 3), "");
  EXPECT_EQ(GetIndString(kCrlfList, 4), "Fourth");
  EXPECT_EQ(GetIndString(kCrlfList, 5), "");
}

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
    for (size_t lead = 240; lead < 260; ++lead) {
      std::string text = std::string(lead, 'a');
      while (text.size() < 300) text += ch;
      const std::string got = GetIndStringFromText(text, 1);
      ASSERT_LE(got.size(), kMaxIndStringBytes);
      // The result is a prefix that ends at a character boundary and loses less than a
      // character's worth.
      EXPECT_EQ(text.compare(0, got.size(), got), 0);
      EXPECT_GT(got.size() + ch.size(), kMaxIndStringBytes) << lead;
      EXPECT_NE(static_cast<unsigned char>(text[got.size()]) & 0xC0, 0x80) << lead;
    }
  }
}

}  // namespace
}  // namespace media
