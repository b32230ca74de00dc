// The echo, query and retrieve runs with stand-in tools: the argument vectors they receive,
// the values refused before any tool starts, their working folders and logs; and the
// responses read back into the results table.

#include "net/dk_QueryRuns.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net_test_support.h"
#include "tables/zut_QueryResultsTable.h"

namespace {

using nettest::NetTest;
using nettest::RunDialog;

// The order counts, because whole vectors are compared. A key with nothing after its "=" matches
// any value and asks findscu to return that attribute; only the level has a fixed value. The
// closing -X makes findscu write each response to a file, which is the form the response tests
// read.
const std::vector<std::string> kEmptyFilterOptions = {
    "-v", "-S",           "-k", "(0008,0052)=STUDY", "-k", "(0010,0010)=", "-k", "(0010,0020)=",
    "-k", "(0008,0050)=", "-k", "(0010,0030)=",      "-k", "(0008,1030)=", "-k", "(0008,0020)=",
    "-k", "(0020,000d)=", "-k", "(0020,1208)=",      "-k", "(0020,0010)=", "-k", "(0008,0090)=",
    "-k", "(0008,0061)=", "-k", "(0008,0060)=",      "-X"};

// What a stand-in tool that prints its arguments gave, one argument per element.
std::vector<std::string> PrintedArguments(const std::string& text) {
  // Each argument is expected as "[text]" at the end of a line, so blanks inside it survive. In
  // "[a]\n" the bracket is at 0 and the end at 2, which gives one character and goes on at 4.
  // Anything before a bracket, such as the folder printed by pwd, is skipped, and a last argument
  // without its closing bracket is dropped.
  std::vector<std::string> args;
  size_t at = 0;
  while ((at = text.find('[', at)) != std::string::npos) {
    const size_t end = text.find("]\n", at);
    if (end == std::string::npos) break;
    args.push_back(text.substr(at + 1, end - at - 1));
    at = end + 2;
  }
  return args;
}

// The first vector is taken by value, so the shared constant lists can be passed without being
// changed.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A query response as findscu writes it: a small data set in a file.
void WriteResponse(const std::string& path,
                   const std::vector<std::pair<DcmTagKey, std::string>>& values) {
  // A failed ASSERT returns from this helper only: the test is marked as failed, but its caller
  // carries on with whatever file is there.
  DcmFileFormat file;
  DcmDataset* data = file.getDataset();
  ASSERT_TRUE(data->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY").good());
  for (const auto& [tag, value] : values) {
    ASSERT_TRUE(data->putAndInsertString(tag, value.c_str()).good()) << DcmTag(tag).getTagName();
  }
  ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
}

class QueryRunTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // The expected vectors and log lines below quote this node's title, address and port, so
    // changing it means changing them as well.
    AddNode("TESTQR", "127.0.0.1", 11112);
  }
  // Runs the query with stand-in tools that print their arguments and working folder.
  std::vector<std::string> QueryArguments(const QueryFilters& filters) {
    // pwd runs before the arguments are printed, so one log shows both where the tool ran and what
    // it was given.
    UseTools({{"findscu", std::string("pwd\n") + nettest::kPrintArguments}});
    RunDialog dialog;
    EXPECT_EQ(RunFindscu(filters, &dialog), media::noErr);
    EXPECT_TRUE(dialog.WaitForEnd());
    EndQueryRun();
    // The tool's output is taken from the query log and not from the dialog, so this also checks
    // that findscu's output reaches the log.
    const std::string log = nettest::ReadFile(QueryLogPath());
    EXPECT_NE(log.find(FolderPath(GetQueryResultsFolder) + "\n"), std::string::npos)
        << "findscu runs in Query_Results";
    return PrintedArguments(log);
  }
  std::string queryFolder() { return FolderPath(GetQueryResultsFolder); }
};

TEST_F(QueryRunTest, EmptyFiltersGiveTheGoldenQuery) {
  EXPECT_EQ(FindOptions(QueryFilters{}, 0), kEmptyFilterOptions);
  // The titles go before the options, and the address and port come last.
  const std::vector<std::string> expected = Joined(
      Joined({"-aet", "VIEWER", "-aec", "TESTQR"}, kEmptyFilterOptions), {"127.0.0.1", "11112"});
  EXPECT_EQ(QueryArguments(QueryFilters{}), expected);
}

// Stars are added only on a side that lacks one, so "*smith" becomes "*smith*". The patient ID
// gets none, because a star would turn an exact match into a wider one; its 70 digits are cut to
// 63.
TEST_F(QueryRunTest, TypedTextsGetWildcardsTheIDNeverAndModalitiesGoToBothKeys) {
  QueryFilters f;
  f.patientName = "*smith";
  f.patientID = std::string(70, '7');
  f.description = "chest*";
  // The quote, the backslash and the dash have to arrive unchanged: the value is one element of an
  // argument vector, so nothing is escaped for a shell.
  f.referringPhysician = "O\"Brien \\ -x";
  f.modalities.flags[0] = 0;
  f.modalities.flags[2] = 1;  // CT
  f.modalities.flags[6] = 1;  // MR
  const std::vector<std::string> options = FindOptions(f, 0);
  // This returns what follows "tag=". The "(missing)" text tells a key that was never sent from
  // one sent with an empty value.
  auto value = [&](const std::string& tag) {
    for (const std::string& o : options) {
      if (o.rfind(tag + "=", 0) == 0) return o.substr(tag.size() + 1);
    }
    return std::string("(missing)");
  };
  EXPECT_EQ(value("(0010,0010)"), "*smith*");
  EXPECT_EQ(value("(0010,0020)"), std::string(63, '7'));
  EXPECT_EQ(value("(0008,1030)"), "*chest*");
  EXPECT_EQ(value("(0008,0090)"), "*O\"Brien \\ -x*");
  // The same list goes to Modalities in Study (0008,0061) and to Modality (0008,0060).
  EXPECT_EQ(value("(0008,0061)"), "CT\\MR");
  EXPECT_EQ(value("(0008,0060)"), "CT\\MR");
}

TEST(Wildcards, StarsGoAroundTheTextWithinItsLimit) {
  // An empty text becomes a single star, while a text that already starts and ends with one is
  // left alone, including "*" and "**".
  const std::pair<std::string, std::string> cases[] = {
      {"", "*"},  {"smith", "*smith*"}, {"smith*", "*smith*"}, {"*smith", "*smith*"},
      {"*", "*"}, {"**", "**"}};
  for (const auto& [typed, sent] : cases) EXPECT_EQ(WildcardValue(typed, 63), sent) << typed;
  // A long text is cut so that the stars still fit, never inside a character.
  const std::string longName = std::string(61, 'a') + "\xC3\xA9" + "z";
  // The limit counts bytes, stars included: of 63, two are for stars and 61 remain. The text has
  // 61 letters, a two-byte character and a "z", so just the letters are kept.
  const std::string cut = WildcardValue(longName, 63);
  EXPECT_EQ(cut, "*" + std::string(61, 'a') + "*");
  // The limit is used in full: 253 letters and two stars make 255.
  EXPECT_EQ(WildcardValue(std::string(300, 'b'), 255).size(), 255u);
}

TEST_F(QueryRunTest, TitlesWithBlanksOrALeadingDashStayOneArgument) {
  std::strcpy(gPrefs->Record().stationAETitle, "STATION 1");
  // The option -aec takes the next argument as its value, so a title starting with a dash reaches
  // the tool as a title, provided that it stays a single element directly after -aec.
  std::strcpy(gPrefs->StoredNodes()[0].aeTitle, "-MY AE");
  gPrefs->StoredNodes()[0].port = 104;
  UseTools({{"echoscu", nettest::kPrintArguments}});
  RunDialog dialog;
  // The third argument receives the tool's output, so the arguments are read from the dialog here.
  // The tests that pass null look for the echo's output in the log instead.
  ASSERT_EQ(RunEcho(gQueryRunner, &dialog, &dialog, false), media::noErr);
  ASSERT_TRUE(dialog.WaitForEnd());
  EndEcho(gQueryRunner);
  EXPECT_EQ(
      PrintedArguments(dialog.output),
      (std::vector<std::string>{"-aet", "STATION 1", "-aec", "-MY AE", "-v", "127.0.0.1", "104"}));
  EXPECT_EQ(dialog.endings, std::vector<int32_t>{0});
}

TEST_F(QueryRunTest, ValuesThatMayNotReachAToolAreRefusedBeforeAnyToolStarts) {
  const std::string marker = dir_.file("tool-ran");
  const std::string script = "touch '" + marker + "'\n";
  UseTools({{"echoscu", script}, {"findscu", script}, {"movescu", script}});
  // This row is valid in itself and is copied for each case, so a refusal can come only from the
  // one value the case changes.
  QueryResultRow good;
  std::strcpy(good.studyUID, "1.2.840.113619.2.55.3");
  std::strcpy(good.patientName, "DOE^JANE");
  struct Case {
    const char* what;
    std::function<void(PrefsRecord&, PacsEntry&, QueryResultRow&)> change;
    // For a bad study UID the alert shows the patient's name, not the UID, which is why those
    // cases expect DOE^JANE.
    std::string shown;  // the refused value, as the alert shows it
    // The incoming port and the study UID are used by the retrieve alone, so echo and query are
    // not tried with them.
    bool retrieveOnly;
  };
  const Case cases[] = {
      {"called title with a backslash",
       [](PrefsRecord&, PacsEntry& n, QueryResultRow&) { std::strcpy(n.aeTitle, "A\\B"); }, "A\\B",
       false},
      {"called title of blanks",
       [](PrefsRecord&, PacsEntry& n, QueryResultRow&) { std::strcpy(n.aeTitle, "   "); }, "   ",
       false},
      {"station title with a control character",
       [](PrefsRecord& r, PacsEntry&, QueryResultRow&) { std::strcpy(r.stationAETitle, "A\tB"); },
       "A\tB", false},
      {"address with a leading dash",
       [](PrefsRecord&, PacsEntry& n, QueryResultRow&) { std::strcpy(n.address, "-oops"); },
       "-oops", false},
      {"address with a blank",
       [](PrefsRecord&, PacsEntry& n, QueryResultRow&) { std::strcpy(n.address, "pacs host"); },
       "pacs host", false},
      {"empty address", [](PrefsRecord&, PacsEntry& n, QueryResultRow&) { n.address[0] = '\0'; },
       "", false},
      {"port 0", [](PrefsRecord&, PacsEntry& n, QueryResultRow&) { n.port = 0; }, "0", false},
      {"port 70000", [](PrefsRecord&, PacsEntry& n, QueryResultRow&) { n.port = 70000; }, "70000",
       false},
      {"privileged incoming port",
       [](PrefsRecord& r, PacsEntry&, QueryResultRow&) { r.incomingPort = 104; }, "104", true},
      {"empty study UID",
       [](PrefsRecord&, PacsEntry&, QueryResultRow& row) { row.studyUID[0] = 0; }, "DOE^JANE",
       true},
      {"study UID with letters",
       [](PrefsRecord&, PacsEntry&, QueryResultRow& row) { std::strcpy(row.studyUID, "1.2.x"); },
       "DOE^JANE", true},
      {"study UID with a wildcard",
       [](PrefsRecord&, PacsEntry&, QueryResultRow& row) { std::strcpy(row.studyUID, "1.2.*"); },
       "DOE^JANE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The changes go into the shared preferences, so record and node are saved here and put back
    // at the end of the pass. Otherwise the next case would be refused for this one's value.
    const PrefsRecord savedRecord = gPrefs->Record();
    const PacsEntry savedNode = gPrefs->StoredNodes()[0];
    QueryResultRow row = good;
    c.change(gPrefs->Record(), gPrefs->StoredNodes()[0], row);
    std::vector<media::OSErr> answers;
    RunDialog dialog;
    if (!c.retrieveOnly) {
      answers.push_back(RunEcho(gQueryRunner, &dialog, nullptr, false));
      answers.push_back(RunFindscu(QueryFilters{}, &dialog));
    }
    answers.push_back(RunMovescu(row, &dialog));
    for (media::OSErr err : answers) EXPECT_EQ(err, kNetValueRefusedErr);
    // One alert is expected per refused run: three when echo, query and retrieve are all tried,
    // one when it is the retrieve alone.
    EXPECT_EQ(alerts_, std::vector<int32_t>(answers.size(), kAlertNetValueRefused));
    for (const std::string& text : alertTexts_) {
      // The value may stand in quotes or between blanks, and either form is accepted. The
      // delimiters keep a short value such as "0" from matching inside a longer number.
      EXPECT_TRUE(text.find("'" + c.shown + "'") != std::string::npos ||
                  text.find(" " + c.shown + " ") != std::string::npos)
          << "[" << text << "]";
    }
    EXPECT_EQ(gQueryRunner, nullptr);
    // Messages still waiting in the event queue are delivered first; without this, a late one
    // would go unnoticed by the next check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.messages.empty());
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "a tool ran";
    EXPECT_NE(::access(QueryLogPath().c_str(), F_OK), 0) << "a log was opened";
    alerts_.clear();
    alertTexts_.clear();
    gPrefs->Record() = savedRecord;
    gPrefs->StoredNodes()[0] = savedNode;
  }
  // The same runs with valid values start their tools.
  RunDialog dialog;
  // This is the counter-check: the same script does create the marker once the values are valid,
  // so its absence in the loop means something.
  ASSERT_EQ(RunMovescu(good, &dialog), media::noErr);
  ASSERT_TRUE(dialog.WaitForEnd());
  EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
}

// A title longer than 16 characters, read from the preferences file or the administrator's node
// list, is refused whole: its first 16 characters may name another peer. Called and calling
// titles alike, for echo, query and retrieve; no tool starts.
TEST_F(QueryRunTest, TitlesLongerThan16FromTheFileOrTheNodeListAreRefusedNotCut) {
  const std::string marker = dir_.file("tool-ran");
  const std::string script = "touch '" + marker + "'\n";
  UseTools({{"echoscu", script}, {"findscu", script}, {"movescu", script}});
  QueryResultRow row;
  std::strcpy(row.studyUID, "1.2.840.113619.2.55.3");
  std::strcpy(row.patientName, "DOE^JANE");
  const std::string calledTitle = "ARCHIVE_MAIN_1234";     // 17: its first 16 name another peer
  const std::string stationTitle = "VIEWER_STATION_2025";  // 19
  const std::string nodes = dir_.file("nodes.conf");
  const std::string prefsName =
      "query-runs-titles-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  // These are the sections of the node list: the first holds the station title, the second one
  // node under the key "a".
  const std::string sendKey = "[Software\\OstrelOE\\DodurezErediz\\DICOMSend]\n";
  const std::string listKey = "[Software\\OstrelOE\\DodurezErediz\\DICOMSend\\PACS List\\a]\n";
  struct Case {
    const char* what;
    bool stored;   // the title is in the preferences file, else in the node list
    bool station;  // the calling title, else the called one
  } cases[] = {{"called title in the preferences file", true, false},
               {"station title in the preferences file", true, true},
               {"called title in the node list", false, false},
               {"station title in the node list", false, true}};
  // Each case puts the long title in one place and valid values elsewhere. The preferences are
  // then saved and loaded again, so the title takes the same way in as in a real start and is not
  // just set in memory.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string title = c.station ? stationTitle : calledTitle;
    {
      // The inner block closes the stream, so the text is on disk before the path is handed over.
      // Opening also empties the file, which removes the previous case's entry; when the title is
      // in the preferences, the list stays empty.
      std::ofstream out(nodes);
      if (!c.stored && c.station) out << sendKey << "StationAET=\"" << title << "\"\n";
      if (!c.stored && !c.station) {
        out << listKey << "AETitle=\"" << title
            << "\"\nMnemonic=\"Archive\"\nAddress=\"127.0.0.1\"\nPort=11112\n";
      }
    }
    SetNodeConfigurationPath(nodes);
    // The path is copied into a string because the record it lives in goes away with the
    // preferences on the next line.
    const std::string tools = gPrefs->Record().networkToolsFolder.path;
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-net-test", prefsName);
    gPrefs->SetDefaults();
    std::strcpy(gPrefs->Record().stationAETitle, c.stored && c.station ? title.c_str() : "VIEWER");
    // With the long called title in the node list, this adds a valid second node, TESTQR. The
    // refusal then shows that the first node was the one used.
    AddNode(c.stored && !c.station ? title : "TESTQR", "127.0.0.1", 11112);
    ASSERT_EQ(SetPrefsFolderPath(gPrefs->Record().networkToolsFolder, tools), media::noErr);
    ASSERT_EQ(gPrefs->Save(), media::noErr);
    // What a later run of the program reads back.
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-net-test", prefsName);
    gPrefs->Record().queryNode = 1;  // the node list's node comes first
    std::vector<media::OSErr> answers;
    RunDialog dialog;
    answers.push_back(RunEcho(gQueryRunner, &dialog, nullptr, false));
    answers.push_back(RunFindscu(QueryFilters{}, &dialog));
    answers.push_back(RunMovescu(row, &dialog));
    for (media::OSErr err : answers) EXPECT_EQ(err, kNetValueRefusedErr);
    EXPECT_EQ(alerts_, std::vector<int32_t>(answers.size(), kAlertNetValueRefused));
    for (const std::string& text : alertTexts_) {
      // The whole title has to appear between the quotes; a title cut to 16 characters would not
      // match.
      EXPECT_NE(text.find("'" + title + "'"), std::string::npos) << "[" << text << "]";
      EXPECT_NE(text.find("1 to 16"), std::string::npos) << "[" << text << "]";
    }
    EXPECT_EQ(gQueryRunner, nullptr);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "a tool ran";
    alerts_.clear();
    alertTexts_.clear();
    // The file is removed so that the next case does not start with this one's title or node. The
    // path comes from the preferences, so they must still exist at this point.
    std::remove(gPrefs->GetFilePath().c_str());
  }
}

TEST_F(QueryRunTest, ARetrieveAsksForTheStudyOnItsOwnIncomingPortInRetrievedFiles) {
  // The station title is given as the move destination, so the node sends the images back to this
  // program, which listens on the port after +P.
  EXPECT_EQ(MoveOptions("VIEWER", 11113, "1.2.3"),
            (std::vector<std::string>{"-v", "-aem", "VIEWER", "+P", "11113", "+x=", "-S", "-k",
                                      "0008,0052=STUDY", "-k", "0020,000d=1.2.3", "+F"}));
  // Without a station title the -aem option is left out altogether and not sent with an empty
  // value, which would take an argument of its own.
  EXPECT_EQ(MoveOptions("", 2000, "1.2"),
            (std::vector<std::string>{"-v", "+P", "2000", "+x=", "-S", "-k", "0008,0052=STUDY",
                                      "-k", "0020,000d=1.2", "+F"}));
  UseTools({{"movescu", std::string("pwd\n") + nettest::kPrintArguments}});
  // The unusual port shows that the value after +P comes from the preferences and is not a fixed
  // default.
  gPrefs->Record().incomingPort = 40404;
  QueryResultRow row;
  std::strcpy(row.studyUID, "1.2.840.10008.99");
  RunDialog dialog;
  ASSERT_EQ(RunMovescu(row, &dialog), media::noErr);
  ASSERT_TRUE(dialog.WaitForEnd());
  EndQueryRun();
  const std::string log = nettest::ReadFile(QueryLogPath());
  EXPECT_NE(log.find("\nmovescu called for TESTQR @ 127.0.0.1 : 11112\n\n"), std::string::npos);
  EXPECT_NE(log.find(FolderPath(GetRetrievedFilesFolder) + "\n"), std::string::npos);
  EXPECT_EQ(PrintedArguments(log), Joined(Joined({"-aet", "VIEWER", "-aec", "TESTQR"},
                                                 MoveOptions("VIEWER", 40404, "1.2.840.10008.99")),
                                          {"127.0.0.1", "11112"}));
}

// The first use of a log in a program run truncates it; the echo shares its first-use flag
// with the send log, the query and retrieve runs have their own.
TEST_F(QueryRunTest, LogsAreTruncatedAtTheirFirstUseAndAppendedAfterwards) {
  UseTools({{"echoscu", "echo echo-ran\n"},
            {"findscu", "echo find-ran\n"},
            {"movescu", "echo move-ran\nexit 1\n"}});
  // A run is started, waited for and then closed with the function of its own kind, as echo and
  // query have separate ones. A failed ASSERT leaves only this lambda, not the test.
  auto run = [&](const std::function<media::OSErr(RunDialog&)>& start, bool echo) {
    RunDialog dialog;
    ASSERT_EQ(start(dialog), media::noErr);
    ASSERT_TRUE(dialog.WaitForEnd());
    if (echo) {
      EndEcho(gQueryRunner);
    } else {
      EndQueryRun();
    }
  };
  QueryResultRow row;
  std::strcpy(row.studyUID, "1.2.3");
  auto query = [&](RunDialog& d) { return RunFindscu(QueryFilters{}, &d); };
  auto retrieve = [&](RunDialog& d) { return RunMovescu(row, &d); };
  auto echo = [&](RunDialog& d) { return RunEcho(gQueryRunner, &d, nullptr, false); };
  auto count = [&](const std::string& what) {
    const std::string log = nettest::ReadFile(QueryLogPath());
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };

  // The first query truncates and writes the creation line; the retrieve and the second query
  // append. That gives one creation line, two findscu headers and one line from movescu.
  run(query, false);
  run(retrieve, false);
  run(query, false);
  EXPECT_EQ(count("File created at: "), 1u);
  EXPECT_EQ(nettest::ReadFile(QueryLogPath()).rfind("File created at: ", 0), 0u);
  EXPECT_EQ(count("\nfindscu called for TESTQR @ 127.0.0.1 : 11112\n\n"), 2u);
  EXPECT_EQ(count("move-ran\n"), 1u);
  EXPECT_EQ(nettest::ModeOf(QueryLogPath()), 0600u);

  // The first echo truncates the query log again: it goes by the echo and send flag.
  run(echo, true);
  EXPECT_EQ(count("find-ran"), 0u);
  EXPECT_EQ(count("\nechoscu called for TESTQR @ 127.0.0.1 : 11112\n\n"), 1u);
  // The flag is used up now, so this echo appends and the count rises to two.
  run(echo, true);
  EXPECT_EQ(count("echo-ran"), 2u);

  // An echo of the send dialog writes the send log, appending now.
  testdata::WriteWholeFile(SendLogPath(), "earlier\n");
  RunDialog dialog;
  // The last argument selects the send log. Since the query window's echoes have already used the
  // shared flag, "earlier" has to survive and the new header follows it directly, without a
  // creation line.
  ASSERT_EQ(RunEcho(gQueryRunner, &dialog, &dialog, true), media::noErr);
  ASSERT_TRUE(dialog.WaitForEnd());
  EndEcho(gQueryRunner);
  EXPECT_EQ(dialog.output, "echo-ran\n");
  EXPECT_EQ(nettest::ReadFile(SendLogPath()).rfind("earlier\n\nechoscu called for", 0), 0u);
}

TEST_F(QueryRunTest, AbortingNotesItInTheLogAndStopsTheTool) {
  // Neither script ends by itself, so the runs can finish only by being aborted.
  UseTools({{"findscu", "echo waiting\nwhile :; do sleep 1; done\n"},
            {"echoscu", "while :; do sleep 1; done\n"}});
  RunDialog dialog;
  ASSERT_EQ(RunFindscu(QueryFilters{}, &dialog), media::noErr);
  // The wait makes sure that the tool is running and its output has arrived before the abort;
  // otherwise the abort might hit a run that had barely begun.
  ASSERT_TRUE(nettest::PumpUntil(
      [&] { return nettest::ReadFile(QueryLogPath()).find("waiting") != std::string::npos; }));
  AbortQueryRun(false);
  EXPECT_EQ(gQueryRunner, nullptr);
  EXPECT_EQ(gQueryLog, nullptr);
  const std::string log = nettest::ReadFile(QueryLogPath());
  // The closing note is exactly 30 characters with its three newlines, so this compares the end of
  // the log and shows that nothing was written after it.
  EXPECT_EQ(log.substr(log.size() - 30), "\nfindscu aborted by the user\n\n");

  ASSERT_EQ(RunEcho(gQueryRunner, &dialog, nullptr, false), media::noErr);
  AbortEcho(gQueryRunner);
  EXPECT_EQ(gQueryRunner, nullptr);
  const std::string echoed = nettest::ReadFile(QueryLogPath());
  EXPECT_EQ(echoed.substr(echoed.size() - 30), "\nechoscu aborted by the user\n\n");
  // An ending that was still queued would be delivered here. None may arrive: an aborted run does
  // not report an ending to its dialog.
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialog.endings.empty());
}

// ---------------------------------------------------------------------------------------------
// Responses

class ResponseTest : public NetTest {
 protected:
  std::string Response(const std::string& name,
                       const std::vector<std::pair<DcmTagKey, std::string>>& values) {
    // The file goes into the folder that ReadQueryResults reads, so a test can write responses
    // here and then fill a table from them.
    const std::string path = FolderPath(GetQueryResultsFolder) + "/" + name;
    WriteResponse(path, values);
    return path;
  }
};

// The number of images is the study's count, else the patient's, else 0: with 12 and 5 present, 5
// is taken. Modalities in Study likewise comes before Modality, unless it is empty.
TEST_F(ResponseTest, ARowTakesTheAttributesOfItsResponse) {
  struct Case {
    const char* what;
    std::vector<std::pair<DcmTagKey, std::string>> values;
    int32_t images;
    const char* modalities;
  };
  const Case cases[] = {
      {"both counts",
       {{DCM_NumberOfPatientRelatedInstances, "12"}, {DCM_NumberOfStudyRelatedInstances, "5"}},
       5,
       ""},
      {"patient count only", {{DCM_NumberOfPatientRelatedInstances, "12"}}, 12, ""},
      {"no count", {}, 0, ""},
      {"modality when modalities in study is empty",
       {{DCM_ModalitiesInStudy, ""}, {DCM_Modality, "CT"}},
       0,
       "CT"},
      {"modalities in study",
       {{DCM_ModalitiesInStudy, "CT\\MR"}, {DCM_Modality, "OT"}},
       0,
       "CT\\MR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file name is used in each pass, so every case overwrites the response of the one
    // before it.
    auto row = ReadQueryResponse(Response("r", c.values));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->images, c.images);
    EXPECT_STREQ(row->modalities, c.modalities);
    EXPECT_EQ(row->checked, 0);
  }

  auto row = ReadQueryResponse(Response("full", {{DCM_SpecificCharacterSet, "ISO_IR 100"},
                                                 {DCM_PatientName, "M\xFCller^J\xFCrgen"},
                                                 {DCM_PatientID, "ID7"},
                                                 {DCM_PatientBirthDate, "19700102"},
                                                 {DCM_StudyDate, "20240315"},
                                                 {DCM_StudyDescription, std::string(70, 'd')},
                                                 {DCM_StudyInstanceUID, "1.2.3.4"}}));
  ASSERT_NE(row, nullptr);
  // The name is converted from Latin-1 to UTF-8, so the byte FC becomes C3 BC, and the caret
  // between the name parts becomes a blank.
  EXPECT_STREQ(row->patientName, "M\xC3\xBCller J\xC3\xBCrgen");
  EXPECT_STREQ(row->patientID, "ID7");
  EXPECT_STREQ(row->birthDate, "19700102");
  EXPECT_STREQ(row->studyDate, "20240315");
  // A description of 70 characters is cut to 63 and does not make the response unreadable.
  EXPECT_EQ(std::string(row->description), std::string(63, 'd'));
  EXPECT_STREQ(row->studyUID, "1.2.3.4");

  testdata::WriteWholeFile(dir_.file("junk"), "not DICOM at all");
  // A file that is not DICOM and a file that does not exist both give null, so callers need only
  // one check.
  EXPECT_EQ(ReadQueryResponse(dir_.file("junk")), nullptr);
  EXPECT_EQ(ReadQueryResponse(dir_.file("missing")), nullptr);
}

TEST_F(ResponseTest, ResponsesOfOneStudyGiveOneRowAndRowsAreSortedByPatient) {
  Response("rsp0001.dcm", {{DCM_PatientName, "ROE^RICHARD"}, {DCM_StudyInstanceUID, "1.2.9"}});
  Response("rsp0002.dcm", {{DCM_PatientName, "DOE^JANE"},
                           {DCM_StudyInstanceUID, "1.2.5"},
                           {DCM_StudyDescription, "first"}});
  Response("rsp0003.dcm", {{DCM_PatientName, "DOE^JANE"}, {DCM_StudyInstanceUID, "1.2.5"}});
  Response("rsp0004.dcm", {{DCM_PatientName, "DOE^JANE"}, {DCM_StudyInstanceUID, "1.2.6"}});
  Response("rsp0005.dcm", {{DCM_PatientName, "ABE^NO^UID"}});
  Response("rsp0006.dcm", {{DCM_PatientName, "ABE^NO^UID"}});
  testdata::WriteWholeFile(FolderPath(GetQueryResultsFolder) + "/broken", "junk");
  zut_QueryResultsTable table(CP_Frame{0, 0, 700, 300});
  ReadQueryResults(&table);
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> rows;
  // Table rows are numbered from 1, so the loop includes CountRows itself.
  for (int32_t r = 1; r <= table.CountRows(); ++r) {
    names.emplace_back(table.GetRow(r)->patientName);
    rows.emplace_back(table.GetRow(r)->patientName, table.GetRow(r)->studyUID);
  }
  // Sorted by patient; the two studies of one patient side by side in either order.
  EXPECT_EQ(names, (std::vector<std::string>{"ABE NO UID", "ABE NO UID", "DOE JANE", "DOE JANE",
                                             "ROE RICHARD"}));
  // Only the order by patient is promised, so the pairs are sorted before the comparison; the two
  // studies of DOE JANE may come in either order.
  std::sort(rows.begin(), rows.end());
  // Rows without a UID are never taken for duplicates.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"ABE NO UID", ""},
                                                                    {"ABE NO UID", ""},
                                                                    {"DOE JANE", "1.2.5"},
                                                                    {"DOE JANE", "1.2.6"},
                                                                    {"ROE RICHARD", "1.2.9"}}));
  EXPECT_EQ(table.GetSortKey(), zut_QueryResultsTable::kByPatientName);

  // Before the next query the table and the folder's files go; a sub-folder stays.
  ::mkdir((FolderPath(GetQueryResultsFolder) + "/sub").c_str(), 0700);
  ClearQueryResults(&table);
  EXPECT_EQ(table.CountRows(), 0);
  // Files that are no responses go as well, such as "broken", so the sub-folder is the only entry
  // left.
  EXPECT_EQ(testdata::FolderEntries(FolderPath(GetQueryResultsFolder)),
            std::vector<std::string>{"sub"});
}

// 20,000 responses (10,000 studies each answered twice, and 200 without a UID) give one row per
// study and every row without a UID, sorted by patient. Sorting and the duplicate check went
// pairwise, a minute and a half for this many.
TEST_F(ResponseTest, TwentyThousandResponsesGiveOneRowPerStudySortedByPatient) {
  constexpr int kStudies = 10000;
  constexpr int kWithoutUid = 200;
  // One response written by the toolkit, then copies with other digits in its fixed-width name
  // and UID: the same bytes findscu would write for each.
  const std::string folder = FolderPath(GetQueryResultsFolder);
  const std::string uidStem = "1.2.826.0.1.3680043.9.7433.77.";
  const std::string withUid = testdata::ReadWholeFile(Response(
      "template", {{DCM_PatientName, "PATIENT^#####"}, {DCM_StudyInstanceUID, uidStem + "#####"}}));
  const std::string noUid =
      testdata::ReadWholeFile(Response("template", {{DCM_PatientName, "NOUID^#####"}}));
  // The template lies in the results folder itself and would be read as one more response without
  // a UID, so it has to go before the table is filled.
  ASSERT_EQ(::unlink((folder + "/template").c_str()), 0);
  // The copies differ from the template only in digits of equal number, which keeps the length
  // fields stored in the DICOM file correct. A uidDigits of -1 stands for a response without a
  // UID.
  const auto copy = [&](std::string bytes, const std::string& path, int nameDigits, int uidDigits) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05d", nameDigits);
    // The first run of hashes is the name's, since the patient name (0010,0010) comes before the
    // study UID (0020,000d) in the file.
    const size_t at = bytes.find("#####");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 5, digits);
    if (uidDigits >= 0) {
      std::snprintf(digits, sizeof digits, "%05d", uidDigits);
      // The stem is part of the search so that the hit is surely the UID; only the five hashes
      // after it are replaced.
      const size_t uidAt = bytes.find(uidStem + "#####");
      ASSERT_NE(uidAt, std::string::npos);
      bytes.replace(uidAt + uidStem.size(), 5, digits);
    }
    testdata::WriteWholeFile(path, bytes);
  };
  // The names count down while the UIDs count up: i = 0 gives the name 09999 and the UID ending in
  // 00000. The table therefore cannot look sorted just because the files were taken in order of
  // creation. The prefixes a and b give each study its two answers.
  for (int i = 0; i < kStudies; ++i) {
    for (const char* prefix : {"/a", "/b"})
      copy(withUid, folder + prefix + std::to_string(i), kStudies - 1 - i, i);
  }
  for (int i = 0; i < kWithoutUid; ++i) copy(noUid, folder + "/n" + std::to_string(i), i, -1);
  zut_QueryResultsTable table(CP_Frame{0, 0, 700, 300});
  ReadQueryResults(&table);
  // The folder holds 20,200 files, and 10,000 studies with 200 rows without a UID make 10,200
  // rows.
  ASSERT_EQ(table.CountRows(), kStudies + kWithoutUid);
  std::set<std::string> uids;
  int withoutUid = 0;
  for (int32_t r = 1; r <= table.CountRows(); ++r) {
    const QueryResultRow* row = table.GetRow(r);
    if (row->studyUID[0] == '\0') {
      ++withoutUid;
    } else {
      // insert reports false for a UID seen before, so a study listed twice fails here and names
      // its UID.
      EXPECT_TRUE(uids.insert(row->studyUID).second) << row->studyUID;
    }
    if (r > 1) {
      // Comparing each row with its neighbour is enough to prove the whole order, and equal names
      // are allowed.
      EXPECT_LE(std::strcmp(table.GetRow(r - 1)->patientName, row->patientName), 0) << r;
    }
  }
  EXPECT_EQ(withoutUid, kWithoutUid);
  EXPECT_EQ(uids.size(), static_cast<size_t>(kStudies));
  // "NOUID" sorts before "PATIENT", so the two ends of the table are known by name.
  EXPECT_STREQ(table.GetRow(1)->patientName, "NOUID 00000");
  EXPECT_STREQ(table.GetRow(table.CountRows())->patientName, "PATIENT 09999");
}

TEST_F(ResponseTest, RetrievedFilesAreCopiedIntoTheChosenFolderReplacingOlderOnes) {
  const std::string received = FolderPath(GetRetrievedFilesFolder);
  // One received file has an older namesake in the chosen folder and the other has none, so both
  // replacing and adding are covered.
  testdata::WriteWholeFile(received + "/CT.1.2.3", "new image");
  testdata::WriteWholeFile(received + "/CT.1.2.4", "other image");
  testdata::WriteWholeFile(dir_.file("chosen/CT.1.2.3"), "old image");
  ASSERT_EQ(CopyRetrievedFiles(), media::noErr);
  EXPECT_EQ(nettest::ReadFile(dir_.file("chosen/CT.1.2.3")), "new image");
  EXPECT_EQ(nettest::ReadFile(dir_.file("chosen/CT.1.2.4")), "other image");

  // Emptying is a separate step after the copy, so the received files are still there if copying
  // fails.
  EmptyRetrievedFiles();
  EXPECT_TRUE(testdata::FolderEntries(received).empty());

  // Storing a folder that does not exist is accepted; it is the copy that reports it, with fnfErr.
  ASSERT_EQ(SetPrefsFolderPath(gPrefs->Record().saveDialogFolder, dir_.file("gone")), media::noErr);
  testdata::WriteWholeFile(received + "/CT.9", "x");
  EXPECT_EQ(CopyRetrievedFiles(), media::fnfErr);
}

}  // namespace
