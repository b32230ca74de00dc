/*
 * Checks that the UIDs from MakeDerivedUID come out digit for digit as expected and stay valid as
 * DICOM UIDs. Clock, adapter address, organisation root and counter are state of the whole
 * program, so the fixture puts fixed values in their place before a test. With those, a UID reads
 * root, 1, adapter number, time, counter, suffix. A sweep then combines awkward clocks, counters,
 * suffixes and size limits, and the last test runs without the fixture.
 */
#include "dicom_model/dk_DerivedUID.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcvrui.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

namespace {

// TearDown does not put the counter back, so a test outside this fixture cannot expect a certain
// number.
class DerivedUIDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOrganisationUIDRoot("1.2.3");
    SetUIDClock([](std::tm* local, int32_t* ms) {
      *local = std::tm{};
      // std::tm counts years from 1900 and months from 0: this is 5 March 2026, 09:07:03, and with
      // 45 ms it gives the component 260305090703045.
      local->tm_year = 2026 - 1900;
      local->tm_mon = 2;
      local->tm_mday = 5;
      local->tm_hour = 9;
      local->tm_min = 7;
      local->tm_sec = 3;
      *ms = 45;
    });
    SetAdapterAddressSource([](uint8_t out[6]) {
      const uint8_t address[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
      std::memcpy(out, address, 6);
      return true;
    });
    // The counter moves on before it is used, so the first UID after this carries 1.
    SetUIDCounter(0);
  }
  void TearDown() override {
    SetUIDClock({});
    SetAdapterAddressSource({});
    SetOrganisationUIDRoot(root_);
  }

  // Read while the fixture is constructed, before SetUp puts in 1.2.3, so it holds the root to
  // restore.
  std::string root_ = GetOrganisationUIDRoot();
};

TEST_F(DerivedUIDTest, ComponentsInOrder) {
  EXPECT_EQ(MakeDerivedUID("7"), "1.2.3.1.725372254.260305090703045.1.7");
  // A suffix with its own dot gets no second one. An empty or null suffix adds nothing but still
  // uses up a counter value.
  EXPECT_EQ(MakeDerivedUID(".7"), "1.2.3.1.725372254.260305090703045.2.7");
  EXPECT_EQ(MakeDerivedUID(""), "1.2.3.1.725372254.260305090703045.3");
  EXPECT_EQ(MakeDerivedUID(nullptr), "1.2.3.1.725372254.260305090703045.4");
}

TEST_F(DerivedUIDTest, NoAdapterLeavesItsComponentOut) {
  SetAdapterAddressSource([](uint8_t*) { return false; });
  EXPECT_EQ(MakeDerivedUID("12"), "1.2.3.1.260305090703045.1.12");
}

TEST_F(DerivedUIDTest, CounterRunsToNineThousandNineHundredNinetyNineThenOne) {
  // 9998 moves on to 9999, and the step after that goes to 1, skipping 0.
  SetUIDCounter(9998);
  const std::string a = MakeDerivedUID(nullptr);
  const std::string b = MakeDerivedUID(nullptr);
  const std::string c = MakeDerivedUID(nullptr);
  EXPECT_EQ(a.substr(a.rfind('.')), ".9999");
  EXPECT_EQ(b.substr(b.rfind('.')), ".1");
  EXPECT_EQ(c.substr(c.rfind('.')), ".2");
  // The same millisecond, told apart by the counter.
  EXPECT_NE(b, c);
}

TEST_F(DerivedUIDTest, AdapterNumberIsBytesTwoToFive) {
  const uint8_t a[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const uint8_t b[6] = {0xFF, 0xFF, 0xC0, 0xA8, 0x01, 0x02};
  // The last four bytes, highest first: 0x2B3C4D5E is 725372254. The first two are left out, so
  // 0xFF 0xFF in b changes nothing.
  EXPECT_EQ(AdapterNumber(a), 725372254u);
  EXPECT_EQ(AdapterNumber(b), 3232235778u);
}

TEST_F(DerivedUIDTest, BufferFormIsCutToItsSizeAndTerminated) {
  char buffer[1024];
  MakeDerivedUID(buffer, sizeof buffer, "3");
  EXPECT_STREQ(buffer, "1.2.3.1.725372254.260305090703045.1.3");
  // Room for five characters and the terminator, so the cut falls right after the root.
  char small[6];
  MakeDerivedUID(small, sizeof small, "3");
  EXPECT_STREQ(small, "1.2.3");
}

// Valid as DICOM defines a UID: digits in components separated by single dots, no component
// with a leading zero, at most 64 characters; DCMTK's check of the value besides.
::testing::AssertionResult IsValidUID(const std::string& uid) {
  static const std::regex form("(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*))*");
  if (uid.size() > 64) return ::testing::AssertionFailure() << uid << " has " << uid.size();
  if (!std::regex_match(uid, form)) return ::testing::AssertionFailure() << uid << " is malformed";
  if (DcmUniqueIdentifier::checkStringValue(uid.c_str(), "1").bad())
    return ::testing::AssertionFailure() << uid << " is refused by DCMTK";
  return ::testing::AssertionSuccess();
}

// The longest machine and clock components with the counter past 999 and long suffixes, as a
// derived series of many frames asks for them, and clocks a UID component cannot hold as they
// stand: every UID is valid, and so is the series UID made from it.
TEST_F(DerivedUIDTest, EveryUIDFitsAndIsValidWhateverItsParts) {
  SetOrganisationUIDRoot(root_);  // the program's own root
  const struct {
    // Years such as 2005 matter because a time component starting with 05 would break the rule on
    // leading zeros.
    int year;
    bool adapter;
  } clocks[] = {{2026, true}, {2026, false}, {2005, true}, {2000, true},
                {1999, true}, {2100, true},  {2999, true}, {12000, true}};
  const int32_t counters[] = {0, 998, 999, 1000, 9998, 9999};
  const char* suffixes[] = {nullptr, "", "1", "512", "4096", "65535", "2147483647", ".1", ".3"};
  for (const auto& clock : clocks) {
    SetUIDClock([year = clock.year](std::tm* local, int32_t* ms) {
      *local = std::tm{};
      local->tm_year = year - 1900;
      local->tm_mon = 11;
      local->tm_mday = 31;
      local->tm_hour = 23;
      local->tm_min = 59;
      local->tm_sec = 59;
      *ms = 999;
    });
    SetAdapterAddressSource([adapter = clock.adapter](uint8_t out[6]) {
      std::memset(out, 0xFF, 6);  // 4294967295, the longest adapter number
      return adapter;
    });
    for (int32_t counter : counters) {
      for (const char* suffix : suffixes) {
        // 62 leaves room for the ".1" appended below: 62 + 2 = 64, the longest a UID may be.
        for (size_t room : {size_t{64}, size_t{62}}) {
          // Set anew for each UID, since making one moves the counter on: 999 tries 1000, and 9999
          // tries the return to 1.
          SetUIDCounter(counter);
          const std::string uid = MakeDerivedUID(suffix, room);
          SCOPED_TRACE(std::to_string(clock.year) + " counter " + std::to_string(counter) +
                       " suffix " + (suffix ? suffix : "null") + " room " + std::to_string(room));
          EXPECT_TRUE(IsValidUID(uid));
          EXPECT_LE(uid.size(), room);
          if (room == 62) EXPECT_TRUE(IsValidUID(uid + ".1"));
        }
      }
    }
  }
  // The suffix stays where it fits.
  SetUIDCounter(0);
  SetAdapterAddressSource({});
  SetUIDClock({});
  const std::string plain = MakeDerivedUID("7");
  EXPECT_EQ(plain.substr(plain.size() - 4), ".1.7");
}

// The two calls may fall in the same millisecond; the counter still tells their UIDs apart.
TEST(DerivedUIDMachine, RealUIDsAreValidAndDistinct) {
  const std::string a = MakeDerivedUID("1");
  const std::string b = MakeDerivedUID("1");
  EXPECT_NE(a, b);
  EXPECT_LE(a.size(), 64u);
  for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || c == '.') << a;
  EXPECT_EQ(a.find(".."), std::string::npos);
}

}  // namespace
