// What may reach a DICOM network tool: titles, addresses, ports and UIDs.

#include "app/dk_NetValidation.h"

#include <gtest/gtest.h>

#include <string>

TEST(NetValidation, AETitles) {
  // The longest title accepted has 16 characters: the hexadecimal string is exactly that long and
  // passes, while 17 letters fail below.
  for (const char* ok : {"PACS", "MY AE", "-LEADING", "A", "0123456789ABCDEF", " X ", "ae_t.1"}) {
    EXPECT_TRUE(IsValidAETitle(ok)) << ok;
  }
  // Three spaces fail where " X " passes, so a title needs something besides spaces. Backslash,
  // control characters and the two bytes of an accented letter are refused too.
  for (const std::string bad : {std::string(), std::string("   "), std::string(17, 'A'),
                                std::string("A\\B"), std::string("A\tB"), std::string("A\nB"),
                                std::string("caf\xC3\xA9"), std::string("A\x7F")}) {
    EXPECT_FALSE(IsValidAETitle(bad)) << bad;
  }
}

TEST(NetValidation, HostAddresses) {
  for (const char* ok :
       {"127.0.0.1", "pacs.example.org", "PACS-1", "localhost", "::1", "fe80::1", "a1.b2"}) {
    EXPECT_TRUE(IsValidHostAddress(ok)) << ok;
  }
  // The 64 letters fail as a single label, one past the 63 that DNS allows.
  for (const std::string bad :
       {std::string(), std::string("-oops"), std::string("pacs host"), std::string("a..b"),
        std::string("host-."), std::string("ho$t"), std::string(".lead"), std::string(64, 'a'),
        std::string("a;rm"), std::string(300, 'b')}) {
    EXPECT_FALSE(IsValidHostAddress(bad)) << bad;
  }
}

TEST(NetValidation, Ports) {
  EXPECT_FALSE(IsValidPort(0));
  EXPECT_TRUE(IsValidPort(1));
  EXPECT_TRUE(IsValidPort(104));
  EXPECT_TRUE(IsValidPort(65535));
  EXPECT_FALSE(IsValidPort(65536));
  EXPECT_FALSE(IsValidPort(-104));
  // 104 is fine as a remote port, but a port to listen on must lie above 1024.
  EXPECT_FALSE(IsValidIncomingPort(104));
  EXPECT_FALSE(IsValidIncomingPort(1024));
  EXPECT_TRUE(IsValidIncomingPort(1025));
  EXPECT_TRUE(IsValidIncomingPort(11113));
  EXPECT_FALSE(IsValidIncomingPort(70000));
}

TEST(NetValidation, UIDs) {
  // The limit is 64 characters: "1." with 62 nines is exactly 64, and with 63 nines it is 65 and
  // fails. A component may be a lone 0, but 02 is refused.
  for (const std::string ok : {std::string("1.2.840.10008.1.2"), std::string("0"),
                               std::string("1.0.3"), "1." + std::string(62, '9')}) {
    EXPECT_TRUE(IsValidUID(ok)) << ok;
  }
  for (const std::string bad :
       {std::string(), std::string("1..2"), std::string(".1.2"), std::string("1.2."),
        std::string("1.02"), std::string("1.2.x"), std::string("1.2.*"), std::string("1.2 "),
        "1." + std::string(63, '9')}) {
    EXPECT_FALSE(IsValidUID(bad)) << bad;
  }
}
