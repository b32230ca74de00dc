// The logs (where, with which mode, truncated when), the tool checks with their alerts, the
// node popup and label, and the query filters' texts.

#include "net/dk_NetTools.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "net/dk_NetFilters.h"
#include "net/dk_NetLog.h"
#include "net_test_support.h"

namespace {

using nettest::NetTest;

// ---------------------------------------------------------------------------------------------
// Logs

using NetLogTest = NetTest;

// The slot itself decides what OpenNetLog does: a name opens a log only while the slot is null,
// and a null name closes it. The test walks one file through truncate, close, append and truncate
// again, and reads it back only once the log is closed.
TEST_F(NetLogTest, TruncatingWritesTheCreationLineAppendingKeepsWhatIsThere) {
  OpenNetLog(gQueryLog, kQueryLogName, true);
  ASSERT_NE(gQueryLog, nullptr);
  gQueryLog->Write("first run\n");
  // An open stream stays open and the same.
  dk_NetLog* open = gQueryLog.get();
  // Both the other name and the truncate flag are ignored here. If the flag took effect, "first
  // run" would be missing from the text compared below.
  OpenNetLog(gQueryLog, kSendLogName, true);
  EXPECT_EQ(gQueryLog.get(), open);
  OpenNetLog(gQueryLog, nullptr, false);
  EXPECT_EQ(gQueryLog, nullptr);
  // This call appends only because the slot was emptied just before; with the log still open it
  // would change nothing and the append mode would go untested.
  OpenNetLog(gQueryLog, kQueryLogName, false);
  gQueryLog->Write("second run\n");
  OpenNetLog(gQueryLog, nullptr, false);

  const std::string text = nettest::ReadFile(QueryLogPath());
  // rfind with position 0 can match only at the very start, so this is a "starts with" test.
  ASSERT_EQ(text.rfind("File created at: ", 0), 0u);
  // The creation line ends in a blank line. Skipping its two newlines leaves exactly the two runs,
  // so a second creation line written on appending would fail the comparison.
  const size_t blank = text.find("\n\n");
  ASSERT_NE(blank, std::string::npos);
  EXPECT_EQ(text.substr(blank + 2), "first run\nsecond run\n");
  // The seconds since the system started.
  const unsigned long seconds = std::stoul(text.substr(17, blank - 17));
  // The prefix "File created at: " is 17 characters long, hence the offset above. The clock is
  // read after the log was written, so the logged value may not exceed it.
  timespec ts{};
  ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &ts), 0);
  EXPECT_LE(seconds, static_cast<unsigned long>(ts.tv_sec));
  // The slack is added to the logged value, not taken from the clock, because both are unsigned
  // and a subtraction would wrap during the first minute after a boot. A log stamped 1000 passes
  // while the clock shows 1000 to 1060.
  EXPECT_GE(seconds + 60, static_cast<unsigned long>(ts.tv_sec));

  OpenNetLog(gQueryLog, kQueryLogName, true);
  OpenNetLog(gQueryLog, nullptr, false);
  EXPECT_EQ(nettest::ReadFile(QueryLogPath()).find("first run"), std::string::npos);
}

TEST_F(NetLogTest, LogsAreTheOwnersOnlyInAPrivateFolder) {
  ::mkdir(dir_.file("logs").c_str(), 0755);
  // The file exists beforehand, and the chmod makes it 0644 whatever the umask is. Opening it for
  // appending therefore has to narrow the mode to 0600 and still keep the old text.
  testdata::WriteWholeFile(SendLogPath(), "old\n");
  ASSERT_EQ(::chmod(SendLogPath().c_str(), 0644), 0);
  OpenNetLog(gSendLog, kSendLogName, false);
  ASSERT_NE(gSendLog, nullptr);
  OpenNetLog(gSendLog, nullptr, false);
  EXPECT_EQ(nettest::ModeOf(SendLogPath()), 0600u);
  EXPECT_EQ(nettest::ReadFile(SendLogPath()), "old\n");

  // A folder made for the logs is private too.
  SetNetLogFolder(dir_.file("state/OstrelOE"));
  OpenNetLog(gQueryLog, kQueryLogName, true);
  ASSERT_NE(gQueryLog, nullptr);
  OpenNetLog(gQueryLog, nullptr, false);
  EXPECT_EQ(nettest::ModeOf(dir_.file("state/OstrelOE")), 0700u);
  EXPECT_EQ(nettest::ModeOf(dir_.file("state/OstrelOE/dcmquery.log")), 0600u);

  // A link in the log's place is never written through; the run goes on without a log.
  SetNetLogFolder(dir_.file("logs"));
  testdata::WriteWholeFile(dir_.file("elsewhere"), "keep\n");
  ASSERT_EQ(::symlink(dir_.file("elsewhere").c_str(), QueryLogPath().c_str()), 0);
  // Truncating is the harsher mode to try: if the link were followed, the target would be emptied
  // even without a write.
  OpenNetLog(gQueryLog, kQueryLogName, true);
  // A refused open leaves the slot null, so code that writes to a log has to allow for having
  // none.
  EXPECT_EQ(gQueryLog, nullptr);
  EXPECT_EQ(nettest::ReadFile(dir_.file("elsewhere")), "keep\n");
}

TEST(NetLogFolder, IsTheUsersStateFolder) {
  const char* saved = std::getenv("XDG_STATE_HOME");
  // The value is copied because setenv may replace the storage that getenv pointed to. Afterwards
  // the pointer serves only to tell a variable that was set from one that was not.
  const std::string keep = saved != nullptr ? saved : "";
  ::setenv("XDG_STATE_HOME", "/somewhere/state", 1);
  EXPECT_EQ(NetLogFolder(), "/somewhere/state/OstrelOE");
  ::setenv("XDG_STATE_HOME", "relative", 1);
  // A relative XDG_STATE_HOME is ignored and the default below the home folder is used. HOME has
  // to be set for this check.
  EXPECT_EQ(NetLogFolder(), std::string(std::getenv("HOME")) + "/.local/state/OstrelOE");
  if (saved != nullptr) {
    ::setenv("XDG_STATE_HOME", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
}

// ---------------------------------------------------------------------------------------------
// Tool checks

using ToolCheckTest = NetTest;

TEST_F(ToolCheckTest, EachKindNamesItsToolAndItsAlert) {
  EXPECT_STREQ(GetNetToolName(kNetEcho), "echoscu");
  EXPECT_STREQ(GetNetToolName(kNetQuery), "findscu");
  EXPECT_STREQ(GetNetToolName(kNetRetrieve), "movescu");
  EXPECT_STREQ(GetNetToolName(kNetSend), "dcmsend");
  // An unknown kind gives null, not an empty name, so the result needs a check before it is used
  // as a string.
  EXPECT_EQ(GetNetToolName('XXXX'), nullptr);

  // A chosen tools folder that does not exist.
  ASSERT_EQ(SetPrefsFolderPath(gPrefs->Record().networkToolsFolder, dir_.file("gone")),
            media::noErr);
  // The missing folder is reported with its own alert, 20220, and not with 20225, which stands for
  // a missing findscu.
  EXPECT_FALSE(CheckNetTool(kNetQuery));
  EXPECT_EQ(alerts_, std::vector<int32_t>{20220});

  // A folder without the tools: each kind's own alert, the folder only is searched.
  alerts_.clear();
  UseTools({});
  const std::pair<int32_t, int32_t> missing[] = {
      {kNetEcho, 20222}, {kNetQuery, 20225}, {kNetRetrieve, 20226}, {kNetSend, 20221}};
  for (const auto& [kind, alert] : missing) {
    alerts_.clear();
    EXPECT_FALSE(CheckNetTool(kind));
    EXPECT_EQ(alerts_, std::vector<int32_t>{alert});
  }

  // The tools present but no node: echo and send refuse, query and retrieve go on.
  UseTools({{"echoscu", ""}, {"findscu", ""}, {"movescu", ""}, {"dcmsend", ""}});
  // An alert of 0 in this table means that the check passes and shows nothing.
  const std::pair<int32_t, int32_t> noNode[] = {
      {kNetEcho, 20223}, {kNetSend, 20224}, {kNetQuery, 0}, {kNetRetrieve, 0}};
  for (const auto& [kind, alert] : noNode) {
    alerts_.clear();
    EXPECT_EQ(CheckNetTool(kind), alert == 0);
    EXPECT_EQ(alerts_, alert == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{alert});
  }
  AddNode("PACS", "127.0.0.1", 104);
  alerts_.clear();
  EXPECT_TRUE(CheckNetTool(kNetEcho));
  EXPECT_TRUE(CheckNetTool(kNetSend));
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(ToolCheckTest, WithoutAChosenFolderTheToolsAreFoundOnThePath) {
  AddNode("PACS", "127.0.0.1", 104);
  EXPECT_TRUE(CheckNetTool(kNetEcho));
  EXPECT_TRUE(alerts_.empty());
  EXPECT_EQ(ToolPath("echoscu"), CP_FindExecutable("echoscu", std::string()));
}

// ---------------------------------------------------------------------------------------------
// Node popup and label

class NodeTest : public NetTest {
 protected:
  std::unique_ptr<CP_PopupMenu> MakePopup() {
    return std::make_unique<CP_PopupMenu>(CP_Frame{0, 0, 200, 20}, std::make_shared<CP_Menu>(),
                                          'QPCT');
  }
  // The texts come in menu order, so comparing the vector checks order and number of items as well
  // as their wording.
  static std::vector<std::string> Texts(const CP_PopupMenu& popup) {
    std::vector<std::string> texts;
    for (const CP_MenuItem& item : popup.GetMenu()->Items()) texts.push_back(item.text);
    return texts;
  }
};

// A node is listed by its mnemonic, else by its title, else as "address : port". The three nodes
// take one branch each: "Main & backup" wins over PACS1, the second has neither name, and the
// third has only its title.
TEST_F(NodeTest, ThePopupListsTheNodesOfItsUseByTheirBestName) {
  AddNode("PACS1", "pacs.example", 104, "Main & backup");
  AddNode("", "10.0.0.7", 11112, "");
  AddNode("ONLYTITLE", "h", 1, "");
  // Without hasQR the third node drops out of the query list (false) but stays in the send list
  // (true).
  gPrefs->StoredNodes()[2].hasQR = 0;
  auto popup = MakePopup();
  gQueryPacsListChanged = true;
  FillPacsPopup(popup.get(), false);
  // The ampersand is doubled in the menu text, the usual way to have a menu show a literal one.
  EXPECT_EQ(Texts(*popup), (std::vector<std::string>{"Main && backup", "10.0.0.7 : 11112"}));
  EXPECT_EQ(popup->GetValue(), 1);
  EXPECT_TRUE(popup->IsEnabled());
  EXPECT_FALSE(gQueryPacsListChanged);
  FillPacsPopup(popup.get(), true);
  EXPECT_EQ(Texts(*popup),
            (std::vector<std::string>{"Main && backup", "10.0.0.7 : 11112", "ONLYTITLE"}));

  // A stored choice beyond the usable nodes goes back to 1, in the preferences too.
  gPrefs->Record().queryNode = 5;
  FillPacsPopup(popup.get(), false);
  EXPECT_EQ(popup->GetValue(), 1);
  EXPECT_EQ(gPrefs->Record().queryNode, 1);
  // The send popup keeps its choice in a field of its own. Its list has three entries, so 3 is in
  // range here although the query list, with two, would reset it to 1.
  gPrefs->Record().defaultSendNode = 3;
  FillPacsPopup(popup.get(), true);
  EXPECT_EQ(popup->GetValue(), 3);
}

TEST_F(NodeTest, WithoutNodesThePopupSaysSoAndIsDisabled) {
  auto popup = MakePopup();
  FillPacsPopup(popup.get(), false);
  EXPECT_EQ(Texts(*popup), std::vector<std::string>{"No DICOM Servers were found"});
  // The message is itself item 1, so the value still points at an existing item.
  EXPECT_EQ(popup->GetValue(), 1);
  EXPECT_FALSE(popup->IsEnabled());
  AddNode("SENDONLY", "h", 1);
  gPrefs->StoredNodes()[0].hasQR = 0;
  FillPacsPopup(popup.get(), false);
  EXPECT_EQ(Texts(*popup), std::vector<std::string>{"No DICOM Servers were found"});
}

// An empty label means there are no nodes at all, while "N/A" means nodes exist but none can be
// queried. An empty title or address gets a substitute text.
TEST_F(NodeTest, TheLabelShowsTitleAddressAndPort) {
  EXPECT_EQ(GetPacsLabel(false), "");
  AddNode("PACS1", "pacs.example", 104);
  EXPECT_EQ(GetPacsLabel(false), "PACS1 @ pacs.example : 104");
  AddNode("", "", 104);
  gPrefs->Record().defaultSendNode = 2;
  EXPECT_EQ(GetPacsLabel(true), "Untitled AE @ No Defined Address : 104");
  for (PacsEntry& e : gPrefs->StoredNodes()) e.hasQR = 0;
  EXPECT_EQ(GetPacsLabel(false), "N/A");
}

// ---------------------------------------------------------------------------------------------
// Filters

// The days of the date filter are the local days: the tests fix the time zone.
class FilterTextTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    savedTZ_ = tz != nullptr ? tz : "";
    // Set and unset are remembered apart, since an empty TZ is not the same as none. tzset follows
    // each change because the C library may otherwise go on with the old zone.
    hadTZ_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (hadTZ_) {
      ::setenv("TZ", savedTZ_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // 2026-03-05 14:00 UTC.
  static constexpr std::time_t kNow = 1772719200;
  std::string savedTZ_;
  bool hadTZ_ = false;
};

// Flag 0 stands for all modalities and is set by default; flags 1 to 14 are the single ones in
// alphabetical order, so 2 is CT and 6 is MR.
TEST_F(FilterTextTest, ModalitiesJoinWithTheValueSeparatorAndTheDisplayShowsSeven) {
  ModalityFilter f;
  EXPECT_EQ(ModalityFilterText(f, true), "All modalities");
  EXPECT_EQ(ModalityFilterText(f, false), "");
  f.flags[0] = 0;
  f.flags[2] = f.flags[6] = 1;
  EXPECT_EQ(ModalityFilterText(f, false), "CT\\MR");
  EXPECT_EQ(ModalityFilterText(f, true), "CT\\MR");
  // Seven is the boundary: exactly seven are shown in full, and an eighth would bring the dots.
  for (int i = 1; i <= 7; ++i) f.flags[i] = 1;
  EXPECT_EQ(ModalityFilterText(f, true), "CR\\CT\\DR\\DX\\MG\\MR\\NM");
  for (int i = 1; i <= 14; ++i) f.flags[i] = 1;
  const std::string all = ModalityFilterText(f, false);
  EXPECT_EQ(all, "CR\\CT\\DR\\DX\\MG\\MR\\NM\\OT\\PT\\RF\\RG\\SC\\US\\XA");
  // Fourteen codes of two letters and thirteen separators make 28 + 13 = 41.
  EXPECT_EQ(all.size(), 41u);
  EXPECT_EQ(ModalityFilterText(f, true), "CR\\CT\\DR\\DX\\MG\\MR\\NM...");
}

TEST_F(FilterTextTest, DateChoicesGiveDICOMDatesAndRangesForTheQuery) {
  // A new filter already has today at both ends of its range but is switched off, so it adds
  // nothing to the query.
  DateFilter f = MakeDateFilter(kNow);
  EXPECT_STREQ(f.rangeStart, "03/05/26");
  EXPECT_STREQ(f.rangeEnd, "03/05/26");
  EXPECT_EQ(DateFilterText(f, false, kNow), "");
  f.filterOn = 1;
  EXPECT_EQ(DateFilterText(f, false, kNow), "");  // on, but no kind chosen
  struct Case {
    // A pointer to member lets each table row name the one flag that the loop sets on a fresh
    // filter.
    uint8_t DateFilter::*kind;
    const char* query;
    const char* display;
  };
  // The ranges count today as one of their days: seven days ending on 5 March 2026 start on 27
  // February, as that February has 28 days.
  const Case cases[] = {
      {&DateFilter::today, "20260305", "03/05/26"},
      {&DateFilter::yesterday, "20260304", "03/04/26"},
      {&DateFilter::lastTwoDays, "20260304-20260305", "03/04/26 - 03/05/26"},
      {&DateFilter::lastSevenDays, "20260227-20260305", "02/27/26 - 03/05/26"},
  };
  for (const Case& c : cases) {
    DateFilter g;
    g.filterOn = 1;
    g.*(c.kind) = 1;
    EXPECT_EQ(DateFilterText(g, false, kNow), c.query);
    EXPECT_EQ(DateFilterText(g, true, kNow), c.display);
  }
}

TEST_F(FilterTextTest, DateRangesReadMonthDayYear) {
  struct Case {
    const char* start;
    const char* end;
    const char* query;
    const char* display;
  };
  // A missing end stays open in the query ("20261201-"), while the display fills in today. A
  // missing start shows no display text, and with both missing the query ends today. Two-digit
  // years are placed in a century: 27 gives 2027, 69 gives 1969.
  const Case cases[] = {
      {"12/01/26", "", "20261201-", "12/01/26 - 2026/03/05"},
      {"12/01/26", "1/2/27", "20261201-20270102", "12/01/26 - 1/2/27"},
      {"", "1/2/69", "-19690102", ""},
      {"", "", "-20260305", ""},
      // A year written with four digits is that year.
      {"12/01/2026", "", "20261201-", "12/01/2026 - 2026/03/05"},
      // What cannot be read counts as 0, and a year 0 is 2000.
      {"x", "", "20000000-", "x - 2026/03/05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.end);
    DateFilter f;
    f.filterOn = 1;
    f.dateRange = 1;
    // strcpy needs room for the longest entry, "12/01/2026", which is ten characters and the final
    // null.
    std::strcpy(f.rangeStart, c.start);
    std::strcpy(f.rangeEnd, c.end);
    EXPECT_EQ(DateFilterText(f, false, kNow), c.query);
    EXPECT_EQ(DateFilterText(f, true, kNow), c.display);
  }
}

}  // namespace
