// The tool runner: what reaches the dialog and the log, in which order, for a tool that talks
// on both streams, one that cannot start and one that must be stopped; the tools' argument
// vectors; the texts the dialogs are shown.

#include "net/CRedirect.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/dk_NetFile.h"
#include "net/dk_NetLog.h"
#include "net_test_support.h"

namespace {

using nettest::NetTest;
using nettest::RunDialog;

class RunnerTest : public NetTest {
 protected:
  // The query log, opened as a run opens it.
  dk_NetLog* OpenLog() {
    OpenNetLog(gQueryLog, kQueryLogName, true);
    return gQueryLog.get();
  }
  std::string CloseLogAndRead() {
    OpenNetLog(gQueryLog, nullptr, false);
    return nettest::ReadFile(QueryLogPath());
  }
};

TEST_F(RunnerTest, AToolOnBothStreamsGivesAllItsOutputThenOneEndWithItsExitCode) {
  UseTools({{"talker",
             "i=0\n"
             "while [ $i -lt 300 ]; do echo \"out $i\"; echo \"err $i\" >&2; i=$((i+1)); done\n"
             "exit 3\n"}});
  RunDialog dialog;
  CRedir runner(OpenLog(), &dialog, &dialog);
  ASSERT_TRUE(runner.Start(ToolPath("talker"), {"-v"}));
  EXPECT_TRUE(gChildRunning);
  ASSERT_TRUE(dialog.WaitForEnd());
  EXPECT_FALSE(gChildRunning);
  EXPECT_EQ(runner.GetExitCode(), 3);
  ASSERT_EQ(dialog.endings, std::vector<int32_t>{3});
  // The end notice comes last, after every piece.
  EXPECT_EQ(dialog.messages.back(), kMsgChildProcessEnded);
  std::string outLines, errLines;
  for (int i = 0; i < 300; ++i) {
    outLines += "out " + std::to_string(i) + "\n";
    errLines += "err " + std::to_string(i) + "\n";
  }
  // Both streams arrive whole; each stream's lines keep their order.
  std::string out, err;
  size_t at = 0;
  while (at < dialog.output.size()) {
    const size_t end = dialog.output.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = dialog.output.substr(at, end + 1 - at);
    (line.rfind("out ", 0) == 0 ? out : err) += line;
    at = end + 1;
  }
  EXPECT_EQ(out, outLines);
  EXPECT_EQ(err, errLines);
  runner.Stop();
  const std::string log = CloseLogAndRead();
  EXPECT_EQ(log.find(dir_.file("tools") + "/talker -v\n\n"), log.find("\n\n") + 2)
      << "the command line follows the first line";
  EXPECT_NE(log.find("out 299\n"), std::string::npos);
  EXPECT_NE(log.find("err 299\n"), std::string::npos);
}

TEST_F(RunnerTest, AToolThatPrintsNothingGivesOnlyItsEnd) {
  UseTools({{"silent", "exit 3\n"}});
  RunDialog dialog;
  CRedir runner(nullptr, &dialog, &dialog);
  ASSERT_TRUE(runner.Start(ToolPath("silent"), {}));
  ASSERT_TRUE(dialog.WaitForEnd());
  EXPECT_EQ(dialog.messages, std::vector<uint32_t>{kMsgChildProcessEnded});
  EXPECT_EQ(dialog.endings, std::vector<int32_t>{3});
}

TEST_F(RunnerTest, AMissingToolSaysItCannotStartAndTheRunEndsAtOnce) {
  UseTools({});
  RunDialog dialog;
  CRedir runner(OpenLog(), &dialog, &dialog);
  const std::string missing = ToolPath("echoscu");
  EXPECT_EQ(missing, dir_.file("tools") + "/echoscu");
  EXPECT_FALSE(runner.Start(missing, {"-aet", "MY AE", "127.0.0.1", "104"}));
  EXPECT_FALSE(gChildRunning);
  ASSERT_TRUE(dialog.WaitForEnd(std::chrono::milliseconds(5000)));
  const std::string expected = "Unable to start " + missing + " -aet \"MY AE\" 127.0.0.1 104\n";
  EXPECT_EQ(dialog.output, expected);
  EXPECT_EQ(dialog.endings, std::vector<int32_t>{-1});
  EXPECT_EQ(runner.GetExitCode(), -1);
  runner.Stop();
  const std::string log = CloseLogAndRead();
  EXPECT_EQ(log.substr(log.size() - expected.size()), expected);
}

// Stop waits out the tool's grace, then kills it. (The ceiling only catches a Stop that waits on
// the tool for ever.)
TEST_F(RunnerTest, StoppingAToolThatIgnoresItsInputEndsIt) {
  UseTools({{"stubborn", "trap '' TERM INT HUP\necho $$\nwhile :; do sleep 1; done\n"}});
  RunDialog dialog;
  auto runner = std::make_unique<CRedir>(nullptr, &dialog, &dialog);
  ASSERT_TRUE(runner->Start(ToolPath("stubborn"), {}));
  ASSERT_TRUE(nettest::PumpUntil([&] { return dialog.output.find('\n') != std::string::npos; }));
  const pid_t tool = static_cast<pid_t>(std::stol(dialog.output));
  ASSERT_GT(tool, 0);
  const auto start = std::chrono::steady_clock::now();
  runner->Stop();
  runner.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_TRUE(nettest::PumpUntil([&] { return kill(tool, 0) != 0; })) << "the tool still runs";
  EXPECT_FALSE(gChildRunning);
  // No end notice for a run that was stopped.
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialog.endings.empty());
}

TEST_F(RunnerTest, WithoutReceiversOutputGoesToTheLogOnlyAndADeletedDialogHearsNothing) {
  UseTools({{"hello", "echo hello\nexit 0\n"}});
  {
    CRedir runner(OpenLog(), nullptr, nullptr);
    ASSERT_TRUE(runner.Start(ToolPath("hello"), {}));
    ASSERT_TRUE(nettest::PumpUntil([&] { return !runner.IsRunning(); }));
    EXPECT_EQ(runner.GetExitCode(), 0);
  }
  EXPECT_NE(CloseLogAndRead().find("\nhello\n"), std::string::npos);

  auto dialog = std::make_unique<RunDialog>();
  CRedir runner(nullptr, dialog.get(), dialog.get());
  ASSERT_TRUE(runner.Start(ToolPath("hello"), {}));
  dialog.reset();
  ASSERT_TRUE(nettest::PumpUntil([&] { return !runner.IsRunning(); }));
  EXPECT_EQ(runner.GetExitCode(), 0);
}

TEST(ToolArguments, EveryValueIsOneArgumentInTheToolsOrder) {
  std::vector<dk_NetFile> items(3);
  items[0].SetPath("/data/a b.dcm");
  items[1].SetPath("/data/-b.dcm");
  items[1].noDecompression = true;
  items[2].SetPath("/data/c.dcm");
  struct Case {
    std::string tool, calling;
    int32_t index;
    const std::vector<dk_NetFile>* items;
    std::string called, host, port;
    std::vector<std::string> options;
    bool single;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"echoscu",
       "MY STATION",
       0,
       nullptr,
       "-ARCHIVE",
       "pacs.example",
       "104",
       {"-v"},
       false,
       {"-aet", "MY STATION", "-aec", "-ARCHIVE", "-v", "pacs.example", "104"}},
      // Empty titles leave out their options; an empty host or port is still an argument.
      {"echoscu", "", 0, nullptr, "", "", "", {"-v"}, false, {"-v", "", ""}},
      // "-dn" only for the send tool, and only for the chosen item when it asks for it.
      {"dcmsend",
       "A",
       1,
       &items,
       "B",
       "h",
       "1",
       {"-v"},
       true,
       {"-aet", "A", "-aec", "B", "-dn", "-v", "h", "1", "/data/-b.dcm"}},
      {"dcmsend",
       "A",
       0,
       &items,
       "B",
       "h",
       "1",
       {"-v"},
       true,
       {"-aet", "A", "-aec", "B", "-v", "h", "1", "/data/a b.dcm"}},
      {"DCMSEND",
       "A",
       1,
       &items,
       "B",
       "h",
       "1",
       {},
       true,
       {"-aet", "A", "-aec", "B", "h", "1", "/data/-b.dcm"}},
      // Otherwise the first `index` items.
      {"dcmsend",
       "",
       2,
       &items,
       "",
       "h",
       "1",
       {},
       false,
       {"h", "1", "/data/a b.dcm", "/data/-b.dcm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + std::to_string(c.index));
    EXPECT_EQ(ToolArguments(c.tool, c.calling, c.index, c.items, c.called, c.host, c.port,
                            c.options, c.single),
              c.expected);
  }
}

TEST(DisplayTexts, CommandLinesQuoteWhatNeedsIt) {
  EXPECT_EQ(DisplayCommandLine("/usr/bin/findscu", {"-k", "(0010,0010)=*O\"BRIEN*", "", "a\\b"}),
            "/usr/bin/findscu -k \"(0010,0010)=*O\\\"BRIEN*\" \"\" \"a\\\\b\"");
}

TEST(DisplayTexts, OutputBecomesUTF8EvenWhenACharacterIsSplitOrTheBytesAreLatin1) {
  std::string pending;
  // "é" split between two pieces stays one character.
  EXPECT_EQ(OutputToDisplayText(pending, "caf\xC3"), "caf");
  EXPECT_EQ(pending, "\xC3");
  EXPECT_EQ(OutputToDisplayText(pending, "\xA9 ok"), "\xC3\xA9 ok");
  EXPECT_TRUE(pending.empty());
  // Latin-1 bytes (a name as an archive may send it) become their characters.
  EXPECT_EQ(OutputToDisplayText(pending, "M\xFCller"), "M\xC3\xBCller");
  // Bytes that can start no character, overlong forms and surrogates are read as Latin-1.
  EXPECT_EQ(OutputToDisplayText(pending, "\xC0\xAF"), "\xC3\x80\xC2\xAF");
  EXPECT_EQ(OutputToDisplayText(pending, "\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xC2\x80");
  // An unfinished character at the very end is given as Latin-1 once no piece follows.
  EXPECT_EQ(OutputToDisplayText(pending, "x\xE2\x82"), "x");
  EXPECT_EQ(OutputToDisplayText(pending, "", true), "\xC3\xA2\xC2\x82");
  EXPECT_TRUE(pending.empty());
}

}  // namespace
