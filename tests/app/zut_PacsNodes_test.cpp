// Archive nodes from the administrator's configuration and from the preferences, and the
// station AE title.

#include "app/zut_PacsNodes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QTemporaryDir>
#include <cstdlib>
#include <cstring>

#include "app/dk_Preferences.h"
#include "prefs_test_support.h"

using namespace prefs_test;

namespace {

// The section header stops before the node's name; Node adds the name and the closing bracket.
constexpr const char* kList = "[Software\\OstrelOE\\DodurezErediz\\DICOMSend\\PACS List\\";

std::string Node(const std::string& name, const std::string& body) {
  return std::string(kList) + name + "]\n" + body + "\n";
}

// Gives each test a temporary folder and a path for a node configuration inside it. The file
// itself exists only once Configure has written it.
class PacsNodes : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.path().toStdString() + "/nodes.conf";
  }
  // Writes the file before pointing the lookup at it. The tests call this before Open, so that the
  // new preferences object works with these nodes.
  void Configure(const std::string& text) {
    WriteFile(path_, text);
    SetNodeConfigurationPath(path_);
  }
  // Uses one name for both the mnemonic and the AE title. strcpy checks no lengths, so a name may
  // have at most 63 characters.
  static PacsEntry Stored(const char* name, uint8_t send, uint8_t qr) {
    PacsEntry e;
    std::strcpy(e.mnemonic, name);
    std::strcpy(e.aeTitle, name);
    std::strcpy(e.address, "host");
    e.port = 104;
    e.hasSend = send;
    e.hasQR = qr;
    return e;
  }

  QTemporaryDir dir_;
  std::string path_;
};

}  // namespace

// Numbers start at 1 and run across both sources: the two configuration nodes in file order, b
// before a, then the three stored ones, 2 + 3 = 5.
TEST_F(PacsNodes, ConfigurationNodesComeFirstThenStoredOnes) {
  Configure(Node("b", "AETitle=\"ONE\"\nMnemonic=\"First\"\nAddress=\"h1\"\nPort=104\nHasQR=0") +
            Node("a", "AETitle=\"TWO\"\nMnemonic=\"Fifth\"\nAddress=\"h2\"\nPort=dword:0000006b"));
  auto p = Open();
  p->StoredNodes() = {Stored("S1", 1, 0), Stored("S2", 0, 1), Stored("S3", 1, 1)};
  EXPECT_EQ(p->GetRegistryPacsCount(), 2);
  EXPECT_EQ(p->GetPacsCount(), 5);
  EXPECT_STREQ(p->GetPacsEntry(1)->mnemonic, "First");
  EXPECT_STREQ(p->GetPacsEntry(2)->mnemonic, "Fifth");
  // A dword value is hexadecimal: 0x6b = 107.
  EXPECT_EQ(p->GetPacsEntry(2)->port, 107);
  EXPECT_STREQ(p->GetPacsEntry(3)->mnemonic, "S1");
  EXPECT_EQ(p->GetPacsEntry(0), nullptr);
  EXPECT_EQ(p->GetPacsEntry(6), nullptr);
  // Without HasQR a node serves query/retrieve; HasQR=0 turns it off.
  EXPECT_EQ(p->GetPacsEntry(1)->hasQR, 0);
  EXPECT_EQ(p->GetPacsEntry(2)->hasQR, 1);
  EXPECT_EQ(p->GetPacsEntry(2)->hasSend, 1);
  // With false the query nodes are counted, Fifth, S2 and S3; with true the send nodes, First,
  // Fifth, S1 and S3.
  EXPECT_EQ(p->CountPacsEntries(false), 3);
  EXPECT_EQ(p->CountPacsEntries(true), 4);
  EXPECT_STREQ(p->GetQueryPacsEntry(1)->mnemonic, "Fifth");
  EXPECT_STREQ(p->GetQueryPacsEntry(2)->mnemonic, "S2");
  // The query lookup numbers only the query nodes. A number out of range gives the first of them,
  // where GetPacsEntry gives null.
  EXPECT_STREQ(p->GetQueryPacsEntry(0)->mnemonic, "Fifth");
  EXPECT_STREQ(p->GetQueryPacsEntry(9)->mnemonic, "Fifth");
  EXPECT_STREQ(p->GetSendPacsEntry(4)->mnemonic, "S3");
  // Only the stored nodes are written.
  ASSERT_EQ(p->Save(), media::noErr);
  // With no configuration file to read, only the saved nodes remain, and S1 moves from number 3 to
  // number 1.
  SetNodeConfigurationPath(path_ + ".gone");
  auto q = Open();
  EXPECT_EQ(q->GetPacsCount(), 3);
  EXPECT_STREQ(q->GetPacsEntry(1)->mnemonic, "S1");
}

TEST_F(PacsNodes, UnusableConfigurationNodesAreLeftOut) {
  // Three of the nine sections survive: emptyName, five and cut. The others lack a usable address,
  // title or port, or go past the read limits, which are 32 characters for a title and 126 for a
  // mnemonic.
  Configure(Node("emptyAddress", "AETitle=\"A\"\nMnemonic=\"m\"\nAddress=\"\"\nPort=1") +
            Node("emptyName", "AETitle=\"B\"\nMnemonic=\"\"\nAddress=\"h\"\nPort=2") +
            Node("numberTitle", "AETitle=5\nMnemonic=\"m\"\nAddress=\"h\"\nPort=3") +
            Node("textPort", "AETitle=\"C\"\nMnemonic=\"m\"\nAddress=\"h\"\nPort=\"4\"") +
            Node("noPort", "AETitle=\"D\"\nMnemonic=\"m\"\nAddress=\"h\"") +
            Node("longTitle", "AETitle=\"" + std::string(33, 'T') +
                                  "\"\nMnemonic=\"m\"\nAddress=\"h\"\nPort=5") +
            Node("tooLong", "AETitle=\"E\"\nMnemonic=\"" + std::string(127, 'x') +
                                "\"\nAddress=\"h\"\nPort=6") +
            Node("five", "AETitle=\"" + std::string(32, 'F') + "\"\nMnemonic=\"abcde\"\n" +
                             "Address=\"" + std::string(126, 'a') + "\"\nPort=7\nHasSend=0") +
            Node("cut", "AETitle=\"G\"\nMnemonic=\"" + std::string(126, 'y') +
                            "\"\nAddress=\"h\"\nPort=8\nHasQR=\"text\""));
  auto p = Open();
  ASSERT_EQ(p->GetRegistryPacsCount(), 3);
  EXPECT_STREQ(p->GetPacsEntry(1)->mnemonic, "");
  EXPECT_STREQ(p->GetPacsEntry(2)->mnemonic, "abcde");
  // A 126-character value fits the read but not the field: cut to the field's 63.
  EXPECT_EQ(std::string(p->GetPacsEntry(2)->address), std::string(63, 'a'));
  // A title too long for a run is kept whole, so that the run refuses it rather than cut it.
  EXPECT_EQ(std::string(p->GetPacsEntry(2)->aeTitle), std::string(32, 'F'));
  EXPECT_EQ(p->GetPacsEntry(2)->hasSend, 0);
  EXPECT_EQ(std::string(p->GetPacsEntry(3)->mnemonic), std::string(63, 'y'));
  // HasQR is text here rather than a number, so the default of 1 stands and the node is still
  // kept.
  EXPECT_EQ(p->GetPacsEntry(3)->hasQR, 1);
  EXPECT_EQ(p->GetPacsEntry(3)->port, 8);
}

// The 20 characters exceed the 16 that DICOM allows for an AE title, yet they come back uncut.
// Source 1 marks a title taken from the configuration.
TEST_F(PacsNodes, StationTitleFromTheConfigurationIsKeptWhole) {
  Configure(
      "[Software\\OstrelOE\\DodurezErediz\\DICOMSend]\nStationAET=\"ABCDEFGHIJKLMNOPQRST\"\n");
  auto p = Open();
  EXPECT_STREQ(p->GetStationAETitle(), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(p->Record().stationAETitleSource, 1);
}

// The configured title overrides the typed one without replacing it: a save made while ADMIN is in
// force must leave TYPED stored. The inner scopes release each preferences object before the next
// one is opened.
TEST_F(PacsNodes, TypedTitleIsKeptWhileTheConfigurationsIsInForce) {
  {
    auto p = Open();
    std::strcpy(p->Record().stationAETitle, "TYPED");
    ASSERT_EQ(p->Save(), media::noErr);
  }
  Configure("[Software\\OstrelOE\\DodurezErediz\\DICOMSend]\nStationAET=\"ADMIN\"\n");
  {
    auto p = Open();
    EXPECT_STREQ(p->GetStationAETitle(), "ADMIN");
    ASSERT_EQ(p->Save(), media::noErr);
  }
  SetNodeConfigurationPath(path_ + ".gone");
  auto p = Open();
  EXPECT_STREQ(p->GetStationAETitle(), "TYPED");
  EXPECT_EQ(p->Record().stationAETitleSource, 0);
}

// The configured title is tried first, then the stored one, then OST followed by the digits of the
// local address. A configured title that is a number, or is 33 characters long, is passed over as
// if it were not there.
TEST_F(PacsNodes, TitleFallsBackToTheStoredOneThenTheAddress) {
  struct Case {
    const char* config;
    const char* stored;
    const char* expected;
  } cases[] = {
      {"", "", "OST192168120"},
      {"", "MINE", "MINE"},
      {"[Software\\OstrelOE\\DodurezErediz\\DICOMSend]\nStationAET=\"\"\n", "", "OST192168120"},
      {"[Software\\OstrelOE\\DodurezErediz\\DICOMSend]\nStationAET=7\n", "MINE", "MINE"},
      {"[Software\\OstrelOE\\DodurezErediz\\DICOMSend]\nStationAET=\""
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"
       "\"\n",
       "", "OST192168120"},
  };
  // A fixed source keeps the expected title independent of the machine's own address.
  SetLocalAddressDigitsSource([] { return std::string("192168120"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config) + "/" + c.stored);
    Configure(c.config);
    auto p = Open();
    std::strcpy(p->Record().stationAETitle, c.stored);
    // Overwrites any source recorded while opening with a value that is neither 0 nor 1, the two
    // that the tests above see for a stored and a configured title.
    p->Record().stationAETitleSource = -1;
    EXPECT_STREQ(p->GetStationAETitle(), c.expected);
  }
  std::string title;
  // The last case's configuration is still in force here. Reading an overlong title directly is an
  // error and leaves the output empty.
  EXPECT_EQ(ReadRegistryStationAETitle(&title), media::paramErr);  // the 33-character value
  EXPECT_TRUE(title.empty());
}

// The mnemonic starts at 0, the AE title at 64, the address at 128, the port at 192, and the send
// and query flags are at 196 and 197: 3 x 64 + 4 + 2 = 198.
TEST_F(PacsNodes, StoredFormIs198BytesWithALittleEndianPort) {
  PacsEntry e = Stored("N", 1, 0);
  e.port = 0x01020304;
  uint8_t bytes[kPacsEntryStoredSize];
  PacsEntryToBytes(e, bytes);
  EXPECT_EQ(bytes[0], 'N');
  EXPECT_EQ(bytes[64], 'N');
  EXPECT_EQ(bytes[128], 'h');
  // The lowest byte comes first, so 0x01020304 is stored as 04 03 02 01.
  EXPECT_EQ(bytes[192], 0x04);
  EXPECT_EQ(bytes[195], 0x01);
  EXPECT_EQ(bytes[196], 1);
  EXPECT_EQ(bytes[197], 0);
  // Unterminated fields come back terminated.
  std::memset(bytes, 'Z', 192);
  // The fill covered just the three 64-byte texts, so the port must come back unchanged. A full
  // text loses its last character to the terminating zero, which leaves 63.
  PacsEntry back = PacsEntryFromBytes(bytes, sizeof bytes);
  EXPECT_EQ(std::strlen(back.mnemonic), 63u);
  EXPECT_EQ(std::strlen(back.aeTitle), 63u);
  EXPECT_EQ(back.port, 0x01020304);
}

// The folders in XDG_CONFIG_DIRS are searched in order for an existing file, so second is chosen
// over first because only it holds one. If none does, the first absolute folder supplies the path.
// Relative entries are skipped.
TEST(PacsNodeConfiguration, IsFoundInTheSystemsConfigurationFolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string first = dir.path().toStdString() + "/first";
  const std::string second = dir.path().toStdString() + "/second";
  ASSERT_EQ(::mkdir(first.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((second).c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((second + "/OstrelOE").c_str(), 0700), 0);
  WriteFile(second + "/OstrelOE/DodurezErediz.conf", "");
  const char* saved = std::getenv("XDG_CONFIG_DIRS");
  // Copied because setenv may invalidate the text that getenv returned.
  const std::string kept = saved != nullptr ? saved : "";
  SetNodeConfigurationPath("");
  const std::pair<std::string, std::string> cases[] = {
      {"", "/etc/xdg/OstrelOE/DodurezErediz.conf"},
      {first + ":" + second, second + "/OstrelOE/DodurezErediz.conf"},
      {"relative:" + first, first + "/OstrelOE/DodurezErediz.conf"},
  };
  for (const auto& [dirs, expected] : cases) {
    ::setenv("XDG_CONFIG_DIRS", dirs.c_str(), 1);
    EXPECT_EQ(NodeConfigurationPath(), expected) << dirs;
  }
  // A variable that was unset is unset again rather than left empty, so that later tests see the
  // same environment.
  if (saved != nullptr) {
    ::setenv("XDG_CONFIG_DIRS", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_DIRS");
  }
}
