// Hexadecimal texts and dumps, version texts, seconds since 1904 and decimal numbers as files
// hold them, against hand-made values.

#include "app/zut_FormatHelpers.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/comma_locale.h"

namespace {

// FormatHex16 pads to four capital digits. ParseHexSuffix takes the hexadecimal digits at the end
// of the text: "(0028,0010" gives 0x0010 because the comma stops it, and "AB-" gives 0 because its
// last character is no digit. Of "12345" only the low 16 bits remain, 0x2345.
TEST(FormatHelpersTest, HexValues) {
  EXPECT_EQ(FormatHex16(0x0A1F), "0A1F");
  EXPECT_EQ(FormatHex16(0xFFFF), "FFFF");
  struct Case {
    const char* text;
    uint16_t value;
  };
  for (const Case& c : {Case{"x1F", 0x1F}, Case{"12345", 0x2345}, Case{"AB-", 0},
                        Case{"(0028,0010", 0x0010}, Case{"ab", 0xAB}, Case{"", 0}}) {
    EXPECT_EQ(ParseHexSuffix(c.text, int32_t(std::strlen(c.text))), c.value) << c.text;
  }
}

TEST(FormatHelpersTest, HexDumpBreaksAfterEveryEighthByte) {
  const std::vector<uint8_t> bytes = {0, 1, 2, 3, 4, 5, 6, 0xAB, 0xFF};
  // The line break takes the place of the blank after the eighth byte, while the ninth keeps its
  // trailing blank.
  EXPECT_EQ(FormatHexDump(9, bytes.data()), "00 01 02 03 04 05 06 AB\r\nFF ");
  EXPECT_EQ(FormatHexDump(0, bytes.data()), "");
}

// A line holds 16 bytes, so 19 bytes give one full line and one with three. The line number in
// front counts lines from 1, not bytes.
TEST(FormatHelpersTest, HexDumpLinesKeepTheirTextColumn) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 19; ++i) bytes.push_back(uint8_t(0x40 + i));
  bytes[1] = 0x20;  // a blank shows as '.'
  const std::string dump = FormatHexDumpLine(bytes.data(), 19);
  const std::string first =
      "   1:  40 20 42 43 44 45 46 47  48 49 4A 4B 4C 4D 4E 4F   @.BCDEFGHIJKLMNO\r\n";
  // The 13 missing bytes are filled with 3 blanks each, plus 1 for the gap between the two groups
  // of eight: 40 blanks, which put "PQR" under the text column of the first line.
  const std::string second = "   2:  50 51 52 " + std::string(1 + 3 * 13, ' ') + "  PQR";
  EXPECT_EQ(dump, first + second);
  // Text columns line up whatever the length of the last line.
  for (int32_t k : {1, 7, 8, 14, 15}) {
    const std::string line = FormatHexDumpLine(bytes.data(), k);
    // 7 characters of line number, 16 times 3 for the bytes, then 3 for the middle gap and the two
    // blanks before the text. One byte thus gives 59 characters. These lengths stay below 16
    // because a full line also ends in a line break, even when it is the last.
    EXPECT_EQ(line.size(), 7 + 48 + 3 + size_t(k)) << k;
  }
  EXPECT_EQ(FormatHexDumpLine(bytes.data(), 0), "");
  EXPECT_EQ(FormatHexDumpLine(bytes.data(), 16).substr(7 + 48 + 3), "@.BCDEFGHIJKLMNO\r\n");
}

// The number is read by its hexadecimal digits: the high byte is the main version and the two low
// digits follow, so 0x0716 gives 7, 1 and 6. Zeros at the front are dropped, which turns 0x0050
// into "5.0", but zeros at the end stay, as in "7.0.0".
TEST(FormatHelpersTest, VersionTexts) {
  struct Number {
    uint16_t v;
    const char* text;
  };
  for (const Number& n : {Number{0x0716, "7.1.6"}, Number{0x0700, "7.0.0"},
                          Number{0x1234, "12.3.4"}, Number{0x0050, "5.0"}, Number{0x0005, "5"}}) {
    EXPECT_EQ(FormatVersionNumber(n.v), n.text) << n.text;
  }
  struct Digits {
    const char* digits;
    const char* text;
  };
  // Here a last digit of 0 is dropped, unlike in FormatVersionNumber: "0410" gives "4.1". A 0 in
  // the third place stays when a digit follows it, as in "4.0.9".
  for (const Digits& d : {Digits{"0409", "4.0.9"}, Digits{"0410", "4.1"}, Digits{"1230", "12.3"},
                          Digits{"0716", "7.1.6"}}) {
    EXPECT_EQ(FormatVersionDigits(d.digits), d.text) << d.digits;
  }
}

TEST(FormatHelpersTest, SecondsSince1904) {
  struct Case {
    int year, month, day, hour, minute, second;
    uint64_t seconds;
  };
  // 1970 and 2000 lie 2082844800 and 3029529600 seconds after 1904 began.
  for (const Case& c :
       {Case{1904, 1, 1, 0, 0, 0, 0}, Case{1904, 1, 2, 0, 0, 1, 86401},
        Case{1970, 1, 1, 0, 0, 0, 2082844800u}, Case{2000, 1, 1, 0, 0, 0, 3029529600u},
        Case{2000, 3, 1, 12, 0, 0, 3029529600u + 60 * 86400u + 43200u}}) {
    // The weekday and the day of the year stay 0 even for 1 March, so the result has to come from
    // the fields set below. 1 March 2000 lies 31 + 29 = 60 days into a leap year, and noon adds
    // 43200 seconds.
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    EXPECT_EQ(SecondsSince1904(t), c.seconds) << c.year << "-" << c.month << "-" << c.day;
  }
  // Reads the real clock, so a lower bound is all that can be checked: the present lies after the
  // start of 2000.
  EXPECT_GT(LocalSecondsSince1904(), 3029529600u);
}

// Numbers from files read as the C locale reads them, under a locale whose decimal separator
// is a comma, as the desktop's locale is in force once the toolkit starts.
TEST(FormatHelpersTest, DecimalsFromFilesAreReadWithAPointUnderACommaLocale) {
  testdata::CommaLocale comma;
  // Without a comma locale in force the test would pass and prove nothing, so it stops here.
  ASSERT_TRUE(comma.ok()) << comma.problem();
  const struct {
    const char* text;
    double value;
    // The "0,5" case is the telling one: a reader that followed the locale would take all three
    // characters and give 0.5, while this one must stop at the comma with 0 and one character
    // taken. For "abc" nothing is taken and the end stays at the start.
    size_t used;  // characters taken
  } cases[] = {{"0.5", 0.5, 3},      {"-125.5", -125.5, 6}, {" +2.25", 2.25, 6},
               {"0,5", 0.0, 1},      {"1.5e-3", 0.0015, 6}, {".75", 0.75, 3},
               {"7.", 7.0, 2},       {"1.5mm", 1.5, 3},     {"abc", 0.0, 0},
               {"", 0.0, 0},         {"0x1.8p1", 3.0, 7},   {"-0.80446927", -0.80446927, 11},
               {"44.10\\2", 44.1, 5}};
  for (const auto& c : cases) {
    char* end = nullptr;
    // Allows a few units in the last place; the next test compares the exact bits.
    EXPECT_DOUBLE_EQ(ReadDecimal(c.text, &end), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
  }
  EXPECT_DOUBLE_EQ(ReadDecimal("3.25"), 3.25);
  EXPECT_TRUE(std::isinf(ReadDecimal("1e999")));
  EXPECT_TRUE(std::isnan(ReadDecimal("nan")));
}

// Every number reads to the very double the C library's strtod gives in the C locale, and ends
// where it ends: geometry read from a file must not move by a last digit with the way it is read.
TEST(FormatHelpersTest, DecimalsReadExactlyAsTheCLibraryReadsThem) {
  testdata::CommaLocale comma;
  ASSERT_TRUE(comma.ok()) << comma.problem();
  // strtod_l reads by the locale handed to it, so the expected values follow the C locale while
  // the comma locale is in force.
  const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  ASSERT_NE(c, static_cast<locale_t>(nullptr));
  // Among these are signs without digits, exponents cut short ("1e" reads as 1 and ends before the
  // "e") and values at the limits of a double. 9007199254740993 is 2^53 + 1, which no double can
  // hold, so it must round to 9007199254740992. 2e-324 lies below half the smallest double and
  // becomes 0.
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "+0",
                                    "00012",
                                    "7.",
                                    ".5",
                                    "-.5",
                                    "+.5",
                                    ".",
                                    "-",
                                    "+",
                                    "+-5",
                                    "-+5",
                                    "1e",
                                    "1e+",
                                    "1E-",
                                    "1e5",
                                    "1E+05",
                                    "2.5e-3x",
                                    "  \t\n-3.25",
                                    "\v1",
                                    "0.1",
                                    "0.3",
                                    "-179.2",
                                    "1.7976931348623157e308",
                                    "1e309",
                                    "-1e400",
                                    "4.9e-324",
                                    "2e-324",
                                    "1e-400",
                                    "2.2250738585072011e-308",
                                    "0x10",
                                    "-0X1p-2",
                                    "0x",
                                    "inf",
                                    "-Infinity",
                                    "nan",
                                    "NaN(123)",
                                    "1..2",
                                    "1.2.3",
                                    "12345678901234567890123",
                                    "0.000000000000000000000000000123456789",
                                    "9007199254740993",
                                    "-0.80446927",
                                    "44.10\\2",
                                    "1,5",
                                    "1 5"};
  // Geometry and window values as scanners write them.
  for (int i = 0; i < 2000; ++i) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", i % 9, (i - 1000) * 0.3712345678901);
    texts.emplace_back(buffer);
    std::snprintf(buffer, sizeof buffer, "%.17g", (i + 1) * 1.0e-7 * (i % 2 ? -1 : 1));
    texts.emplace_back(buffer);
  }
  for (const std::string& text : texts) {
    char* expectedEnd = nullptr;
    const double expected = strtod_l(text.c_str(), &expectedEnd, c);
    char* end = nullptr;
    const double read = ReadDecimal(text.c_str(), &end);
    EXPECT_EQ(end - text.c_str(), expectedEnd - text.c_str()) << text;
    // A NaN equals nothing, itself included, and its bits may differ, so it is enough that both
    // results are NaN.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(read)) << text;
    } else {
      // Compares bits because == would take -0 and 0 for the same number.
      EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0)
          << text << ": " << read << " against " << expected;
    }
  }
  freelocale(c);
}

TEST(FormatHelpersTest, NumbersWrittenToFilesHoldAPointUnderACommaLocale) {
  testdata::CommaLocale comma;
  ASSERT_TRUE(comma.ok()) << comma.problem();
  EXPECT_EQ(FormatInCLocale("%.8g", 0.80446927), "0.80446927");
  EXPECT_EQ(FormatInCLocale("%.8g\\%.8g", -125.5, 1e-5), "-125.5\\1e-05");
  EXPECT_EQ(FormatInCLocale("%f", 0.5), "0.500000");
  // %g counts significant digits and not decimals: six of them leave 33.3333, whereas %.2f further
  // down rounds 85.9375 to 85.94.
  EXPECT_EQ(FormatInCLocale("%.6g", 33.333333), "33.3333");
  EXPECT_EQ(FormatInCLocale("L%d: %.2f mm", 1, 85.9375), "L1: 85.94 mm");
  // Longer than the first attempt's buffer.
  EXPECT_EQ(FormatInCLocale("%s=%.1f", std::string(100, 'x').c_str(), 2.5),
            std::string(100, 'x') + "=2.5");
  EXPECT_EQ(FormatInCLocale("%s", ""), "");
  // The locale in force is left as it was: the interface still writes with a comma.
  char shown[16];
  // Plain snprintf follows the locale in force, so the comma shows that the calls above did not
  // change it.
  std::snprintf(shown, sizeof shown, "%.1f", 0.5);
  EXPECT_STREQ(shown, "0,5");
}

}  // namespace
