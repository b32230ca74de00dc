// VR codes as read from an explicit-VR header (first character in the high byte) and the numbers
// the reader works with.

#include "components/DicomVR.h"

#include <gtest/gtest.h>

namespace {

uint16_t CodeOf(const char* c) {
  return static_cast<uint16_t>((static_cast<unsigned char>(c[0]) << 8) |
                               static_cast<unsigned char>(c[1]));
}

TEST(DicomVR, EveryCodeHasItsNumberAndNothingElseHasOne) {
  struct Case {
    const char* code;
    int32_t vr;
  };
  // Numbers 0-30 in the order of the reader's table, then the newer codes from 36.
  const Case known[] = {{"  ", 0},  {"AE", 1},  {"AS", 2},  {"AT", 3},  {"CS", 4},  {"DA", 5},
                        {"DS", 6},  {"DT", 7},  {"FL", 8},  {"FD", 9},  {"IS", 10}, {"LO", 11},
                        {"LT", 12}, {"OB", 13}, {"OF", 14}, {"OW", 15}, {"PN", 16}, {"SH", 17},
                        {"SL", 18}, {"SQ", 19}, {"SS", 20}, {"ST", 21}, {"TM", 22}, {"UI", 23},
                        {"UL", 24}, {"UN", 25}, {"US", 26}, {"UT", 27}, {"U2", 28}, {"U3", 29},
                        {"O2", 30}, {"OD", 36}, {"OL", 37}, {"OV", 38}, {"SV", 39}, {"UV", 40},
                        {"UC", 41}, {"UR", 42}};
  for (const Case& c : known) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(dicom::VRNumberFromCode(CodeOf(c.code)), c.vr);
  }
  // Near misses: lower case, a digit first, characters around the letters and digits, a lone
  // space, bytes of a length read as a VR.
  const char* unknown[] = {"ae", "us", "2U", "U1", "U4", "O3", "ZZ",       "A ",      " A",
                           "@A", "A@", "[A", "A[", "U/", "U:", "\x01\x02", "\xff\xff"};
  for (const char* c : unknown) {
    SCOPED_TRACE(c);
    EXPECT_EQ(dicom::VRNumberFromCode(CodeOf(c)), dicom::kVRUnknown);
  }
  EXPECT_EQ(dicom::VRNumberFromCode(0), dicom::kVRUnknown);
}

}  // namespace
