// Values read and written in each byte order, against bytes written out by hand.

#include "media/ByteOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ByteOrder, ReadsAndWritesBothOrders) {
  // The four bytes differ, so a swapped pair changes the result, and 0xAB and 0xCD have their top
  // bit set, so a sign-extended byte would show in the 32-bit values.
  const uint8_t bytes[4] = {0x12, 0x34, 0xAB, 0xCD};
  EXPECT_EQ(media::GetBE16(bytes), 0x1234);
  EXPECT_EQ(media::GetLE16(bytes), 0x3412);
  EXPECT_EQ(media::GetBE32(bytes), 0x1234ABCDu);
  EXPECT_EQ(media::GetLE32(bytes), 0xCDAB3412u);
  // The flag picks the order at run time: true reads big-endian, false little-endian.
  EXPECT_EQ(media::Get16(bytes, true), 0x1234);
  EXPECT_EQ(media::Get32(bytes, false), 0xCDAB3412u);

  uint8_t out[4] = {};
  media::PutBE32(out, 0x01020304u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  media::PutLE32(out, 0x01020304u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
  // A 16-bit put fills just out[0] and out[1], which still hold 4 and 3 from the put before.
  media::PutBE16(out, 0xFF01);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x01);
  media::PutLE16(out, 0xFF01);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0xFF);

  std::vector<uint8_t> v;
  media::AppendBE16(v, 0x8001);
  media::AppendBE32(v, 0xFEDCBA98u);
  media::AppendLE32(v, 0xFEDCBA98u);
  media::AppendLE16(v, 0x8001);
  EXPECT_EQ(v, (std::vector<uint8_t>{0x80, 0x01, 0xFE, 0xDC, 0xBA, 0x98, 0x98, 0xBA, 0xDC, 0xFE,
                                     0x01, 0x80}));
  // Appending works on a string too: 0x41 to 0x44 are the ASCII codes of A to D.
  std::string s;
  media::AppendBE32(s, 0x41424344u);
  EXPECT_EQ(s, "ABCD");
}

}  // namespace
