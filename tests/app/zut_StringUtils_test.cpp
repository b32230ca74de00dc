/*
 * Checks the string helpers at the edges where text is cut, compared or refused: 255 bytes for
 * length-prefixed strings, the caller's buffer size for C strings, and whole characters for UTF-8.
 * Length-prefixed cases build a P from ordinary text, hand its raw buffer to the helper and read
 * the result back through the length byte. Some buffers are prefilled or reused, so that an
 * unwanted write or a leftover shows up; in those tests the order of calls matters.
 */
#include "app/zut_StringUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A length-prefixed string in a 256-byte buffer.
struct P {
  unsigned char b[256] = {};
  // The text may have at most 255 bytes: its length goes into one byte, and 255 bytes of the
  // buffer follow it.
  explicit P(const std::string& s) {
    b[0] = static_cast<unsigned char>(s.size());
    memcpy(b + 1, s.data(), s.size());
  }
  P() = default;
  std::string str() const { return std::string(reinterpret_cast<const char*>(b + 1), b[0]); }
};

struct CompareCase {
  std::string a, b;
  int expected;
};

class PStrCompareTable : public testing::TestWithParam<CompareCase> {};

TEST_P(PStrCompareTable, OrdersByUnsignedBytesThenLength) {
  const CompareCase& c = GetParam();
  P a(c.a), b(c.b);
  // The answer must be exactly -1, 0 or 1; a value with merely the right sign fails.
  EXPECT_EQ(PStrCompare(a.b, b.b), c.expected);
  EXPECT_EQ(PStrCompareCStr(a.b, c.b.c_str()), c.expected);
  // Swapping the arguments swaps the answer.
  EXPECT_EQ(PStrCompare(b.b, a.b), -c.expected);
}

// 0xE9 is 233 and sorts after z (122), which it would not as a signed char (-23). B (66) comes
// before a (97), so case counts. ab precedes abc because the shared bytes are equal and it is
// shorter.
INSTANTIATE_TEST_SUITE_P(Cases, PStrCompareTable,
                         testing::Values(CompareCase{"abc", "abd", -1},
                                         CompareCase{"ab", "abc", -1}, CompareCase{"abc", "ab", 1},
                                         CompareCase{"", "", 0}, CompareCase{"\xE9", "z", 1},
                                         CompareCase{"DICOMDIR", "DICOMDIR", 0},
                                         CompareCase{"B", "a", -1}, CompareCase{"", "a", -1}));

// The size includes the terminator, so size 4 leaves three bytes of text. Two euro signs in size 6
// have 5 bytes of room: the first takes 3, the second would end at 6 and is dropped.
TEST(CStrCopyLimited, CutsAtSizeMinusOneAndTerminates) {
  struct {
    const char* source;
    size_t size;
    const char* expected;
  } cases[] = {{"ABCDEFGH", 4, "ABC"},
               {"AB", 4, "AB"},
               {"ABC", 4, "ABC"},
               {"ABCD", 1, ""},
               // UTF-8: é is 2 bytes, € 3, 𝄞 4; a character that does not fit whole is left out.
               {"A\xC3\xA9", 3, "A"},
               {"A\xC3\xA9", 4, "A\xC3\xA9"},
               {"\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC"},
               {"AB\xF0\x9D\x84\x9E", 6, "AB"},
               {"AB\xF0\x9D\x84\x9E", 7, "AB\xF0\x9D\x84\x9E"}};
  for (const auto& c : cases) {
    char buffer[16];
    // The fill makes a write at or after c.size visible to the loop below.
    memset(buffer, 'x', sizeof buffer);
    CStrCopyLimited(c.source, buffer, c.size);
    EXPECT_STREQ(buffer, c.expected) << c.source << " size " << c.size;
    // Nothing written past the size.
    for (size_t i = c.size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 'x');
  }
  // With size 0 there is no room even for a terminator, so the first byte must stay.
  char untouched[2] = {'x', 'x'};
  CStrCopyLimited("A", untouched, 0);
  EXPECT_EQ(untouched[0], 'x');
}

TEST(CStrCopyAndAppend, SourceComesFirst) {
  char buffer[32];
  CStrCopy("DIR", buffer);
  CStrAppend("/IMG", buffer);
  EXPECT_STREQ(buffer, "DIR/IMG");
}

TEST(CStrToPStr, CutsAt255) {
  std::string longText(300, 'q');
  // Marks the 255th character, the last one kept, so a cut one byte early is noticed.
  longText[254] = 'E';
  P p;
  CStrToPStr(longText.c_str(), p.b);
  EXPECT_EQ(p.b[0], 255);
  EXPECT_EQ(p.str(), longText.substr(0, 255));
  CStrToPStr("", p.b);
  EXPECT_EQ(p.b[0], 0);
  // A two-byte character across the 255th byte is left out whole.
  std::string accented(254, 'q');
  // 254 bytes plus 2 would make 256, so the length stays at 254 rather than filling up to 255 with
  // half a character.
  accented += "\xC3\xA9\xC3\xA9";
  CStrToPStr(accented.c_str(), p.b);
  EXPECT_EQ(p.str(), std::string(254, 'q'));
}

TEST(PStrAppendCStr, StopsAt255) {
  P p(std::string(250, 'a'));
  PStrAppendCStr(p.b, "0123456789");
  EXPECT_EQ(p.b[0], 255);
  EXPECT_EQ(p.str(), std::string(250, 'a') + "01234");
  P q("ab");
  PStrAppendCStr(q.b, "cd");
  EXPECT_EQ(q.str(), "abcd");
  P r(std::string(252, 'a'));
  PStrAppendCStr(r.b, "\xE2\x82\xAC\xE2\x82\xAC");  // room for one euro sign of two
  EXPECT_EQ(r.str(), std::string(252, 'a') + "\xE2\x82\xAC");
}

TEST(OSTypeText, FourCharactersTrimmedAndLowered) {
  char text[5];
  OSTypeToString('DCM ', text);
  EXPECT_EQ(std::string(text, 4), "DCM ");
  EXPECT_EQ(text[4], '\0');
  // The bytes are 41 00 42 00 from the high end; they are checked singly because a C string
  // comparison would stop at the first zero.
  OSTypeToString(0x41004200, text);  // zero bytes stay
  EXPECT_EQ(text[0], 'A');
  EXPECT_EQ(text[1], '\0');
  EXPECT_EQ(text[2], 'B');

  struct {
    media::FourCC code;
    const char* trimmed;
  } trims[] = {{'DCM ', "DCM"}, {'    ', ""},     {0, ""},
               {'A B ', "A B"}, {' ABC', " ABC"}, {'JPEG', "JPEG"}};
  // Only blanks at the end go; an inner or leading blank stays.
  for (const auto& c : trims) {
    OSTypeToTrimmedText(c.code, text);
    EXPECT_STREQ(text, c.trimmed);
  }
  OSTypeToTrimmedText('DCM ', nullptr);  // no destination: nothing happens

  EXPECT_EQ(OSTypeToLowerText('JPEG', text), media::noErr);
  EXPECT_STREQ(text, "jpeg");
  // Unlike the trimmed text, the lower-case form loses the inner blank too.
  EXPECT_EQ(OSTypeToLowerText('A B ', text), media::noErr);
  EXPECT_STREQ(text, "ab");
  // Known text in the buffer shows that refusing code 0 leaves the destination as it was.
  strcpy(text, "keep");
  EXPECT_EQ(OSTypeToLowerText(0, text), media::paramErr);
  EXPECT_STREQ(text, "keep");
  EXPECT_EQ(OSTypeToLowerText('JPEG', nullptr), media::paramErr);
}

TEST(CaseConversion, ChangesOnlyAsciiLetters) {
  // The at sign, both opening brackets and the backquote border the ASCII letter ranges, so a
  // range check off by one would change them.
  char text[] = "aZ09.-_\xE9\x80\xFF{}@[`";
  CStrToUpper(text);
  EXPECT_STREQ(text, "AZ09.-_\xE9\x80\xFF{}@[`");
  CStrToLower(text);
  EXPECT_STREQ(text, "az09.-_\xE9\x80\xFF{}@[`");
  CStrToUpper(nullptr);
  CStrToLower(nullptr);
  P p("image.dcm\xE9");
  PStrToUpper(p.b);
  EXPECT_EQ(p.str(), "IMAGE.DCM\xE9");
}

struct ExtensionCase {
  std::string name, stripped, extension;
};

class ExtensionTable : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTable, StripsAndGetsTheLastExtension) {
  const ExtensionCase& c = GetParam();
  // out takes both results in turn, so the second call must replace the stripped name, even with
  // an empty extension.
  P source(c.name), out;
  PStrStripExtension(source.b, out.b);
  EXPECT_EQ(out.str(), c.stripped);
  PStrGetExtension(source.b, out.b);
  EXPECT_EQ(out.str(), c.extension);
  // In place.
  P inPlace(c.name);
  PStrStripExtension(inPlace.b, inPlace.b);
  EXPECT_EQ(inPlace.str(), c.stripped);
}

// The last dot decides, unless it is the first character: .dcm is all name. A final dot is removed
// and gives an empty extension.
INSTANTIATE_TEST_SUITE_P(Cases, ExtensionTable,
                         testing::Values(ExtensionCase{"image.dcm", "image", "dcm"},
                                         ExtensionCase{"archive.tar.gz", "archive.tar", "gz"},
                                         ExtensionCase{".dcm", ".dcm", ""},
                                         ExtensionCase{"noext", "noext", ""},
                                         ExtensionCase{"name.", "name", ""},
                                         ExtensionCase{"", "", ""},
                                         ExtensionCase{"a.b", "a", "b"}));

TEST(PStrFormat, KeepsTheFirst255Characters) {
  P p;
  EXPECT_EQ(PStrFormat(p.b, "%s", std::string(300, 'x').c_str()), 255);
  EXPECT_EQ(p.b[0], 255);
  EXPECT_EQ(PStrFormat(p.b, "%s_%08u", "img", 7u), 12);
  EXPECT_EQ(p.str(), "img_00000007");
  EXPECT_EQ(PStrFormat(p.b, "%s", ""), 0);
}

TEST(CStrAppendFormat, AppendsReportsOverflowAndRefusesNoRoom) {
  // The calls below build on the text left in this buffer, so their order matters. They return the
  // count appended, -1 when the text does not fit whole, and 0 when the arguments are refused.
  char buffer[8] = "ab";
  EXPECT_EQ(CStrAppendFormat(buffer, 8, "%d", 42), 2);
  EXPECT_STREQ(buffer, "ab42");
  // Too long: what fits is kept, terminated within the size.
  EXPECT_EQ(CStrAppendFormat(buffer, 8, "%s", "xyzw"), -1);
  EXPECT_STREQ(buffer, "ab42xyz");
  // The text already takes size-1 bytes: unchanged.
  EXPECT_EQ(CStrAppendFormat(buffer, 8, "%s", "q"), -1);
  EXPECT_STREQ(buffer, "ab42xyz");
  EXPECT_EQ(CStrAppendFormat(buffer, 0, "%s", "q"), 0);
  EXPECT_EQ(CStrAppendFormat(buffer, 7, "%s", "q"), 0);  // size not above the length
  EXPECT_EQ(CStrAppendFormat(buffer, 3, "%s", "q"), 0);
  EXPECT_EQ(CStrAppendFormat(nullptr, 8, "%s", "q"), 0);
  EXPECT_STREQ(buffer, "ab42xyz");
  // An unterminated buffer is not read beyond its size.
  char raw[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(CStrAppendFormat(raw, 4, "%s", "q"), 0);
}

}  // namespace

TEST(Utf8CharacterLength, TakesWellFormedCharactersOnly) {
  const struct {
    std::string in;
    size_t length;
  } cases[] = {
      {"D", 1},
      {"\xC3\xB4", 2},          // o circumflex
      {"\xE2\x82\xAC", 3},      // euro sign
      {"\xF0\x9F\x98\x80", 4},  // outside the basic plane
      {"\xF4", 0},              // a Latin-1 o circumflex is no UTF-8
      {"\xE2\x82", 0},          // a character cut short
      {"\xC0\xAF", 0},          // an overlong form
      {"\xED\xA0\x80", 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    const auto* p = reinterpret_cast<const unsigned char*>(c.in.data());
    // The size passed bounds the look-ahead: E2 announces three bytes, but with only two given the
    // answer is 0.
    EXPECT_EQ(Utf8CharacterLength(p, c.in.size()), c.length) << c.in;
  }
}

// Limits that count characters keep whole characters, however many bytes each takes.
TEST(Utf8CharacterCutLength, CountsCharactersNotBytes) {
  const std::string name = "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0";  // ...=山田
  // 13 ASCII characters and two of three bytes each make 15 characters in 19 bytes, so a cut after
  // 14 falls at 13 + 3 = 16.
  EXPECT_EQ(Utf8CharacterCount(name.data(), name.size()), 15u);
  EXPECT_EQ(Utf8CharacterCutLength(name.data(), name.size(), 14), 16u);  // after 山
  EXPECT_EQ(Utf8CharacterCutLength(name.data(), name.size(), 15), name.size());
  EXPECT_EQ(Utf8CharacterCutLength(name.data(), name.size(), 99), name.size());
  EXPECT_EQ(Utf8CharacterCutLength(name.data(), name.size(), 0), 0u);

  char field[Utf8FieldSize(14)];
  CStrCopyCharacters(name.c_str(), field, sizeof field, 14);
  EXPECT_STREQ(field, "Yamada^Tarou=\xE5\xB1\xB1");
  // The room of the buffer binds too, still at a character's end.
  char small[16];
  // 15 bytes of text fit beside the terminator; the 14th character would end at byte 16, so only
  // the 13 before it are kept.
  CStrCopyCharacters(name.c_str(), small, sizeof small, 14);
  EXPECT_STREQ(small, "Yamada^Tarou=");
}
