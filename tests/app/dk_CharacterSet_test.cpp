#include "app/dk_CharacterSet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* set;  // (0008,0005) as stored
  std::string bytes;
  bool personName;
  std::string text;  // UTF-8
};

// The byte forms are those of pydicom's character set files (their FileInfo.txt) and of the
// standard's examples; the texts are what pydicom and the code set tables make of them.
TEST(dk_CharacterSet, DecodesEverySetTheStandardNames) {
  const Case cases[] = {
      {"ISO_IR 100", "Buc^J\xe9r\xf4me", true, "Buc^Jérôme"},
      {"ISO_IR 100",
       "\xc4neas^R\xfc"
       "diger",
       true, "Äneas^Rüdiger"},
      {"ISO_IR 101", "\xde", false, "Ţ"},
      {"ISO_IR 127", "\xe2\xc8\xc7\xe6\xea^\xe4\xe6\xd2\xc7\xd1", true, "قباني^لنزار"},
      {"ISO_IR 126", "\xc4\xe9\xef\xed\xf5\xf3\xe9\xef\xf2", true, "Διονυσιος"},
      {"ISO_IR 138", "\xf9\xf8\xe5\xef^\xe3\xe1\xe5\xf8\xe4", true, "שרון^דבורה"},
      {"ISO_IR 144",
       "\xbb\xee\xda"
       "ce\xdc\xd1yp\xd3",
       true, "Люкceмбypг"},
      {"ISO_IR 166", "\xca\xc7\xd1\xca\xb4\xd5", false, "สวัสดี"},
      {"ISO_IR 203", "\xa4uro", false, "€uro"},
      {"ISO_IR 13", "\xd4\xcf\xc0\xde^\xc0\xdb\xb3", true, "ﾔﾏﾀﾞ^ﾀﾛｳ"},
      // Japanese: ISO 2022 IR 87 in the three groups of a name.
      {"\\ISO 2022 IR 87",
       "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B", true,
       "Yamada^Tarou=山田^太郎=やまだ^たろう"},
      {"ISO 2022 IR 13\\ISO 2022 IR 87",
       "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J=\x1b$B$d$^$@\x1b(J^"
       "\x1b$B$?$m$&\x1b(J",
       true, "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"},
      {"ISO 2022 IR 6\\ISO 2022 IR 87", "\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B", true,
       "やまだ^たろう"},
      {"\\ISO 2022 IR 159", "\x1b$(D0!0\"\x1b(B", false, "丂丄"},
      // Korean and simplified Chinese: their sets go to G1.
      {"\\ISO 2022 IR 149",
       "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)"
       "C\xb1\xe6\xb5\xbf",
       true, "Hong^Gildong=洪^吉洞=홍^길동"},
      {"\\ISO 2022 IR 58", "Wang^XiaoDong=\x1b$)A\xcd\xf5^\x1b$)A\xd0\xa1\xb6\xab", true,
       "Wang^XiaoDong=王^小东"},
      {"ISO_IR 192", "Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1", true,
       "Wang^XiaoDong=王^小東"},
      {"GB18030", "Wang^XiaoDong=\xcd\xf5^\xd0\xa1\xb6\xab", true, "Wang^XiaoDong=王^小东"},
      {"GB18030", "\x95\x32\x83\x37", false, "𠀋"},
      // A trail byte of GBK may be a backslash: one character, not a value delimiter.
      {"GBK", "\x81\\", false, "乗"},
      // The code extensions of a single-byte set with a default first value.
      {"\\ISO 2022 IR 100", "\x1b-AJ\xe9r\xf4me", true, "Jérôme"},
      {"ISO 2022 IR 100\\ISO 2022 IR 126", "J\xe9r\xf4me \x1b-F\xc4\xe9\xef", false, "Jérôme Διο"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(dk_CharacterSet::FromElementValue(c.set).Decode(c.bytes, c.personName), c.text);
  }
}

TEST(dk_CharacterSet, DefaultRepertoireReadsItsUpperHalfAsLatin1) {
  const dk_CharacterSet none;
  EXPECT_EQ(none.Decode("Buc^J\xe9r\xf4me", true), "Buc^Jérôme");
  EXPECT_EQ(dk_CharacterSet::FromElementValue("").Decode("\xe9", false), "é");
  // A term no one defines leaves the default.
  EXPECT_EQ(dk_CharacterSet::FromElementValue("ISO_IR 999").Decode("\xe9", false), "é");
  // ASCII is the same in every set.
  EXPECT_EQ(
      dk_CharacterSet::FromElementValue("ISO 2022 IR 13\\ISO 2022 IR 87").Decode("DOE^JOHN", true),
      "DOE^JOHN");
}

TEST(dk_CharacterSet, ReadsTheTermsAsWritersSpellThem) {
  for (const char* set : {"ISO_IR 126", "ISO IR 126", "ISO-IR 126", "iso_ir 126 ", " ISO_IR 126\0"})
    EXPECT_EQ(dk_CharacterSet::FromElementValue(set).Decode("\xc4", false), "Δ") << set;
  EXPECT_EQ(dk_CharacterSet::FromElementValue("ISO 2022 IR 149").Decode("\xfb\xf3", false), "洪");
  EXPECT_EQ(dk_CharacterSet::FromElementValue("ISO_2022_IR_87\\").Decode("\x1b$B;3\x1b(B", false),
            "山");
  EXPECT_TRUE(dk_CharacterSet::FromElementValue("ISO_IR 192").IsUtf8());
  EXPECT_FALSE(dk_CharacterSet::FromElementValue("ISO_IR 100").IsUtf8());
}

// A standalone set allows no code extensions: what follows it is not looked at.
TEST(dk_CharacterSet, UsesAStandaloneSetAlone) {
  EXPECT_EQ(
      dk_CharacterSet::FromElementValue("ISO_IR 192\\ISO 2022 IR 87").Decode("\xc3\xa9", false),
      "é");
}

// Delimiters end a code extension: what follows them is in the first set again, even when the
// writer left out the escape back.
TEST(dk_CharacterSet, DelimitersEndACodeExtension) {
  const dk_CharacterSet korean = dk_CharacterSet::FromElementValue("\\ISO 2022 IR 149");
  // After "^" the high bytes are no longer Korean: they read as the first set's (none).
  EXPECT_EQ(korean.Decode("\x1b$)C\xfb\xf3^\xe9", true), "洪^é");
  // Outside person names "^" is a character like any other.
  EXPECT_EQ(korean.Decode("\x1b$)C\xfb\xf3^\xfb\xf3", false), "洪^洪");
  EXPECT_EQ(korean.Decode("\x1b$)C\xfb\xf3\r\n\xe9", false), "洪\r\né");
  // In a two-byte G0 set "=" and "^" are halves of characters (0x3D5E is one kanji).
  const dk_CharacterSet japanese = dk_CharacterSet::FromElementValue("\\ISO 2022 IR 87");
  const std::string kanji = japanese.Decode("\x1b$B=^\x1b(B", true);
  EXPECT_EQ(kanji.size(), 3u);
  EXPECT_EQ(kanji.find('^'), std::string::npos);
  EXPECT_EQ(japanese.Decode("\x1b$B;3\n;3", false), "山\n;3");
}

TEST(dk_CharacterSet, MarksWhatDoesNotDecodeAndDropsNothing) {
  const std::string mark = "\xEF\xBF\xBD";
  const Case cases[] = {
      // Invalid UTF-8: each byte that starts no character is one mark.
      {"ISO_IR 192",
       "A\xe9"
       "B\xc0\xaf",
       false, "A" + mark + "B" + mark + mark},
      {"ISO_IR 192", "\xe5\xb0", false, mark + mark},
      // Positions the code set leaves empty.
      {"ISO_IR 127", "\xa1Z", false, mark + "Z"},
      {"ISO_IR 138", "\xff", false, mark},
      // A Katakana byte outside the half-width forms.
      {"ISO_IR 13", "\xe0", false, mark},
      // An escape that designates nothing, and escapes where none may be.
      {"\\ISO 2022 IR 87", "A\x1b%GB", false, "A" + mark + "%GB"},
      {"ISO_IR 192", "A\x1b(BB", false, "A" + mark + "(BB"},
      {"GB18030", "A\x1b$BB", false, "A" + mark + "$BB"},
      // Half a two-byte character.
      {"\\ISO 2022 IR 87", "\x1b$B;", false, mark},
      {"\\ISO 2022 IR 149", "\x1b$)C\xfb", false, mark},
      {"GBK", "A\x81", false, "A" + mark},
      // A JIS character that no table holds.
      {"\\ISO 2022 IR 87", "\x1b$B\x7e\x7e\x1b(B.", false, mark + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(dk_CharacterSet::FromElementValue(c.set).Decode(c.bytes, c.personName), c.text);
  }
}

TEST(dk_CharacterSet, PersonNamesLoseEmptyTrailingGroups) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Wang^XiaoDong=王^小東=", "Wang^XiaoDong=王^小東"},
      {"Yamada^Tarou== ", "Yamada^Tarou"},
      {"DOE^JOHN ", "DOE^JOHN "},  // a padding blank alone stays as every text's does
      {"A=B", "A=B"},
      {"=", ""},
      {"", ""},
  };
  const dk_CharacterSet utf8 = dk_CharacterSet::FromElementValue("ISO_IR 192");
  for (const auto& c : cases) {
    EXPECT_EQ(utf8.Decode(c.in, true), c.out);
    if (PlainAscii(c.in)) EXPECT_EQ(dk_CharacterSet().Decode(c.in, true), c.out) << "default set";
  }
  // Other texts keep their "=".
  EXPECT_EQ(utf8.Decode("A=", false), "A=");
}

}  // namespace
