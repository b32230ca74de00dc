#include "dicom_model/dk_DerivedUID.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class DerivedUIDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOrganisationUIDRoot("1.2.3");
    SetUIDClock([](std::tm* local, int32_t* ms) {
      *local = std::tm{};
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
    SetUIDCounter(0);
  }
  void TearDown() override {
    SetUIDClock({});
    SetAdapterAddressSource({});
    SetOrganisationUIDRoot(root_);
  }

  std::string root_ = GetOrganisationUIDRoot();
};

TEST_F(DerivedUIDTest, ComponentsInOrder) {
  EXPECT_EQ(MakeDerivedUID("7"), "1.2.3.1.725372254.260305090703045.1.7");
  EXPECT_EQ(MakeDerivedUID(".7"), "1.2.3.1.725372254.260305090703045.2.7");
  EXPECT_EQ(MakeDerivedUID(""), "1.2.3.1.725372254.260305090703045.3");
  EXPECT_EQ(MakeDerivedUID(nullptr), "1.2.3.1.725372254.260305090703045.4");
}

TEST_F(DerivedUIDTest, NoAdapterLeavesItsComponentOut) {
  SetAdapterAddressSource([](uint8_t*) { return false; });
  EXPECT_EQ(MakeDerivedUID("12"), "1.2.3.1.260305090703045.1.12");
}

TEST_F(DerivedUIDTest, CounterRunsToNineThousandNineHundredNinetyNineThenOne) {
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
  EXPECT_EQ(AdapterNumber(a), 725372254u);
  EXPECT_EQ(AdapterNumber(b), 3232235778u);
}

TEST_F(DerivedUIDTest, BufferFormIsCutToItsSizeAndTerminated) {
  char buffer[1024];
  MakeDerivedUID(buffer, sizeof buffer, "3");
  EXPECT_STREQ(buffer, "1.2.3.1.725372254.260305090703045.1.3");
  char small[6];
  MakeDerivedUID(small, sizeof small, "3");
  EXPECT_STREQ(small, "1.2.3");
}

TEST(DerivedUIDMachine, RealUIDsAreValidAndDistinct) {
  const std::string a = MakeDerivedUID("1");
  const std::string b = MakeDerivedUID("1");
  EXPECT_NE(a, b);
  EXPECT_LE(a.size(), 64u);
  for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || c == '.') << a;
  EXPECT_EQ(a.find(".."), std::string::npos);
}

}  // namespace
