// Display texts of stored values and the default grid layout.

#include "dicom_model/dk_ValueTexts.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/Memory.h"

namespace {

// Only eight digits, with or without dots, are rearranged. Anything else, such as dashes or the
// seven digits of "2005031", is copied as it stands. A year beginning with 00 is shown with two
// digits, so 0005 becomes "05".
TEST(ValueTexts, FormatDicomDate) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"20050317", "17/03/2005"},
               {"2005.03.17", "17/03/2005"},
               {"00050317", "17/03/05"},
               {"2005-03-17", "2005-03-17"},
               {"", ""},
               {"2005031", "2005031"}};
  for (const auto& c : cases) {
    char out[32];
    EXPECT_STREQ(c.out, FormatDicomDate(out, c.in)) << c.in;
  }
}

// Codes outside 1 to 4 are shown as the bare number, so an unexpected value stays visible.
TEST(ValueTexts, PregnancyStatusText) {
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {{1, "Not pregnant (1)"},
               {2, "Possibly pregnant (2)"},
               {3, "Definitely pregnant (3)"},
               {4, "Unknown (4)"},
               {0, "0"},
               {-1, "-1"},
               {5, "5"}};
  for (const auto& c : cases) {
    char out[64];
    PregnancyStatusText(out, sizeof out, c.code);
    EXPECT_STREQ(c.text, out) << c.code;
  }
}

TEST(ValueTexts, GridLayoutForCount) {
  const struct {
    int32_t count, rows, columns;
  } cases[] = {{-3, 0, 0}, {0, 0, 0},  {1, 1, 1},  {2, 1, 2},   {3, 2, 2},  {4, 2, 2},
               {5, 2, 3},  {6, 2, 3},  {7, 3, 3},  {9, 3, 3},   {10, 3, 4}, {12, 3, 4},
               {13, 4, 4}, {16, 4, 4}, {17, 3, 3}, {1000, 3, 3}};
  for (const auto& c : cases) {
    // Started at -1 so that the zeros expected for empty and negative counts must really have been
    // written.
    int32_t rows = -1, columns = -1;
    GridLayoutForCount(c.count, &rows, &columns);
    EXPECT_EQ(c.rows, rows) << c.count;
    EXPECT_EQ(c.columns, columns) << c.count;
  }
}

TEST(ValueTexts, ExifCopiesSkipTheCharacterCodeOfAUserComment) {
  // Eight bytes of character code and four of text. The user comment copy skips the first eight,
  // 12 - 8 = 4, while the plain copy takes all twelve.
  media::Handle h = media::NewHandle(12);
  std::memcpy(*h, "ASCII\0\0\0abcd", 12);
  char out[16];
  // The filler shows where each copy ends: the first byte after the data must still be '#'.
  // Callers have to add a terminator themselves.
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(media::noErr, CopyExifUserComment(nullptr, true, h, out));
  EXPECT_EQ(0, std::memcmp(out, "abcd#", 5));  // four bytes, no terminator
  EXPECT_EQ(media::noErr, CopyExifValueBytes(nullptr, true, h, out));
  EXPECT_EQ(0, std::memcmp(out, "ASCII\0\0\0abcd#", 13));
  EXPECT_EQ(media::paramErr, CopyExifUserComment(nullptr, false, h, out));
  EXPECT_EQ(media::paramErr, CopyExifValueBytes(nullptr, true, h, nullptr));
  media::DisposeHandle(h);
}

// The search relies on rows in ascending order of unsigned code, closed by a null text. Code 2
// passes row 1 and stops at 3 without a match; of two rows with the same code the first wins.
TEST(ValueTexts, LookupCodeTextStopsAtTheFirstLargerCode) {
  const CodeTextRow table[] = {
      {1, "one"}, {3, "three"}, {3, "second three"}, {-1, "all bits"}, {0, nullptr}};
  EXPECT_STREQ("one", LookupCodeText(1, table));
  EXPECT_STREQ("three", LookupCodeText(3, table));
  EXPECT_STREQ("Unknown", LookupCodeText(0, table));  // below the first row
  EXPECT_STREQ("Unknown", LookupCodeText(2, table));
  // A row's code is a 16-bit value: -1 is 0xFFFF, the largest, listed last.
  EXPECT_STREQ("all bits", LookupCodeText(0xFFFF, table));
  EXPECT_STREQ("Unknown", LookupCodeText(0xFFFE, table));
  // A code above every row reaches the end of the table.
  const CodeTextRow small[] = {{1, "one"}, {3, "three"}, {0, nullptr}};
  EXPECT_STREQ("Unknown", LookupCodeText(0xFFFF, small));
}

}  // namespace
