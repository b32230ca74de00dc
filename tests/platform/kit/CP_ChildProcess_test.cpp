// Child processes: argument vectors reach the child whole, output comes before the end, a
// missing program fails at start, and Stop ends even a child that ignores termination.

#include "kit/CP_ChildProcess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/event_loop.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs small shell scripts through CP_ChildProcess and checks what a Recorder hears from them. The
// fixture gives each test a folder of its own, where Tool writes the script; the test calls Start,
// then turns the event loop with PumpUntil until the awaited output or ending has arrived, and
// after that compares text and exit code. The Recorder is declared before the child in each test,
// so the listener outlives the object that calls it. The last test starts nothing and checks the
// lookup rules of CP_FindExecutable.
constexpr auto kWaitLimit = std::chrono::seconds(20);

// Everything a child said, in arrival order, and how it ended.
struct Recorder : CP_ChildProcess::Listener {
  // Pieces are joined per stream, so where the output was cut does not matter to the later
  // comparisons, and how the two streams interleaved is not kept. An empty piece, or one that
  // comes after the end, fails the test without stopping it.
  void ChildOutput(const std::string& piece, bool standardError) override {
    EXPECT_FALSE(piece.empty());
    EXPECT_EQ(endings, 0) << "output after the end";
    (standardError ? err : out) += piece;
    ++pieces;
  }
  // Endings are counted, not flagged, so that a second notice would show. onEnd comes last because
  // it may delete the calling process object; the fields the tests read are set by then.
  void ChildEnded(int32_t exitCode) override {
    ++endings;
    code = exitCode;
    if (onEnd) onEnd();
  }
  std::string out, err;
  int pieces = 0;
  int endings = 0;
  // Neither an exit status (0 to 255) nor the -1 of a killed child, so an unreported code cannot
  // pass for a real one.
  int32_t code = -99;
  std::function<void()> onEnd;
};

// Runs the event loop until `done` or the wait limit; false on the limit.
bool PumpUntil(const std::function<bool()>& done) { return testdata::PumpUntil(done, kWaitLimit); }

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps simultaneous runs apart and the test name keeps the tests of one run
    // apart.
    dir_ = fs::temp_directory_path() /
           ("ostrel_child_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that broke off may have left a folder of the same name; its files must not mix with
    // this test's.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An executable shell script in the test's folder.
  std::string Tool(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    // The unnamed stream closes at the end of this statement. The script is therefore complete,
    // and no longer open for writing, when it is made executable and started.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0700);
    return path.string();
  }
  fs::path dir_;
};

TEST_F(ChildProcessTest, OutputOfBothStreamsComesWholeBeforeOneEndWithTheExitCode) {
  // Enough output to fill the pipes several times, so that reading goes on while the child runs.
  const std::string tool = Tool("talk",
                                "i=0\n"
                                "while [ $i -lt 2000 ]; do\n"
                                "  echo \"out line $i of the standard output\"\n"
                                "  echo \"err line $i\" >&2\n"
                                "  i=$((i+1))\n"
                                "done\n"
                                "printf 'last'\n"
                                "exit 3\n");
  Recorder r;
  CP_ChildProcess child(&r);
  std::string error;
  ASSERT_TRUE(child.Start(tool, {}, std::string(), &error)) << error;
  EXPECT_TRUE(child.IsRunning() || r.endings == 0);
  ASSERT_TRUE(PumpUntil([&] { return r.endings > 0; }));
  EXPECT_EQ(r.endings, 1);
  EXPECT_EQ(r.code, 3);
  std::string expectOut, expectErr;
  for (int i = 0; i < 2000; ++i) {
    expectOut += "out line " + std::to_string(i) + " of the standard output\n";
    expectErr += "err line " + std::to_string(i) + "\n";
  }
  // The last piece has no newline, so a reader that waits for whole lines would lose it.
  expectOut += "last";
  EXPECT_EQ(r.out, expectOut);
  EXPECT_EQ(r.err, expectErr);
  EXPECT_FALSE(child.IsRunning());
  // Nothing more arrives afterwards.
  QCoreApplication::processEvents();
  EXPECT_EQ(r.endings, 1);
}

TEST_F(ChildProcessTest, EachArgumentReachesTheChildAsItStands) {
  // The brackets make the borders visible: "MY AE" must print as [MY AE], where a split argument
  // would give [MY] and [AE], and an empty argument still prints [].
  const std::string tool = Tool("args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  // A command line passed through a shell would expand $HOME and *, run what follows the
  // semicolon, strip the quotes and drop the empty argument.
  const std::vector<std::string> args = {
      "-aet", "MY AE", "-leading-dash", "a \"quoted\" b", "$HOME; rm -rf x", "back\\slash\\",
      "",     "*"};
  Recorder r;
  CP_ChildProcess child(&r);
  std::string error;
  ASSERT_TRUE(child.Start(tool, args, std::string(), &error)) << error;
  ASSERT_TRUE(PumpUntil([&] { return r.endings > 0; }));
  std::string expected;
  for (const std::string& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.code, 0);
}

TEST_F(ChildProcessTest, RunsInTheGivenFolderWithNothingOnItsInput) {
  // `read` fails at once on an empty input and the script prints eof; with an input that stayed
  // open it would wait and the test would run into the limit.
  const std::string tool = Tool("where", "pwd\nif read line; then echo got; else echo eof; fi\n");
  // The space in the name shows that the folder is passed on as one piece.
  const fs::path work = dir_ / "work folder";
  fs::create_directories(work);
  Recorder r;
  CP_ChildProcess child(&r);
  std::string error;
  ASSERT_TRUE(child.Start(tool, {}, work.string(), &error)) << error;
  ASSERT_TRUE(PumpUntil([&] { return r.endings > 0; }));
  EXPECT_EQ(r.out, work.string() + "\neof\n");
}

TEST_F(ChildProcessTest, AProgramThatCannotStartFailsAtStartAndReportsNothing) {
  // One recorder serves all the cases, so the zero counts at the end cover each of them.
  Recorder r;
  const std::string notExecutable = (dir_ / "plain").string();
  // The file exists but is created without execute permission, unlike the ones from Tool.
  std::ofstream(notExecutable) << "just text\n";
  const struct {
    std::string program;
    std::string folder;
  } cases[] = {
      {(dir_ / "no-such-tool").string(), std::string()},
      {"ostrel-no-such-tool-on-path", std::string()},
      {notExecutable, std::string()},
      {Tool("fine", "exit 0\n"), (dir_ / "no such folder").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    CP_ChildProcess child(&r);
    std::string error;
    EXPECT_FALSE(child.Start(c.program, {"x"}, c.folder, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(child.IsRunning());
    // Stop must also be harmless on an object whose start failed.
    child.Stop();
  }
  // Gives a notice that was queued, not sent directly, the chance to arrive before the counts are
  // checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(r.pieces, 0);
  EXPECT_EQ(r.endings, 0);
}

TEST_F(ChildProcessTest, StopEndsAChildThatIgnoresTerminationWithinTwoSeconds) {
  // An empty trap makes the shell ignore these signals, so asking politely does nothing and Stop
  // has to go as far as a kill that cannot be ignored.
  const std::string tool = Tool("stubborn",
                                "trap '' TERM INT HUP\n"
                                "echo ready\n"
                                "while :; do sleep 1; done\n");
  Recorder r;
  CP_ChildProcess child(&r);
  std::string error;
  ASSERT_TRUE(child.Start(tool, {}, std::string(), &error)) << error;
  // "ready" is printed after the trap is set. Stopping earlier could end the script with the first
  // signal and prove nothing.
  ASSERT_TRUE(PumpUntil([&] { return r.out == "ready\n"; }));
  const int64_t pid = child.ProcessId();
  ASSERT_GT(pid, 0);
  const auto start = Clock::now();
  // No events are pumped between this call and the checks, so Stop itself has to wait until the
  // child is gone.
  child.Stop();
  const auto took = Clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_FALSE(child.IsRunning());
  // The process is gone (reaped), and its end is not reported after a stop.
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(r.endings, 0);
}

TEST_F(ChildProcessTest, AChildKilledBySignalEndsWithMinusOne) {
  // $$ is the shell's own process id: the script kills itself, and what it wrote before must still
  // be delivered.
  const std::string tool = Tool("crash", "echo bye\nkill -9 $$\n");
  Recorder r;
  CP_ChildProcess child(&r);
  std::string error;
  ASSERT_TRUE(child.Start(tool, {}, std::string(), &error)) << error;
  ASSERT_TRUE(PumpUntil([&] { return r.endings > 0; }));
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out, "bye\n");
}

TEST_F(ChildProcessTest, TheListenerMayDeleteTheProcessFromItsEndNotice) {
  Recorder r;
  auto child = std::make_unique<CP_ChildProcess>(&r);
  // Destroys the process object while it is still inside its call to ChildEnded, so it must not
  // touch its own members after that call returns.
  r.onEnd = [&] { child.reset(); };
  std::string error;
  ASSERT_TRUE(child->Start(Tool("quick", "echo hi\nexit 7\n"), {}, std::string(), &error));
  ASSERT_TRUE(PumpUntil([&] { return r.endings > 0; }));
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(r.code, 7);
  // Objects given to deleteLater are destroyed when this event is handled; sending it now makes
  // that happen within the test.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ChildProcessTest, ExecutablesAreFoundInTheGivenFolderOnlyOrOnThePath) {
  const std::string tool = Tool("findme", "exit 0\n");
  EXPECT_EQ(CP_FindExecutable("findme", dir_.string()), tool);
  // sh is on the path, yet a given folder replaces the path and is not searched in addition to it.
  EXPECT_EQ(CP_FindExecutable("sh", dir_.string()), "");
  EXPECT_FALSE(CP_FindExecutable("sh", std::string()).empty());
  EXPECT_EQ(CP_FindExecutable("findme", std::string()), "");
  // A name with a separator is never looked up.
  EXPECT_EQ(CP_FindExecutable("../findme", dir_.string()), "");
  // Being in the folder is not enough: a file without execute permission is not found.
  std::ofstream(dir_ / "plain") << "text\n";
  EXPECT_EQ(CP_FindExecutable("plain", dir_.string()), "");
}

}  // namespace
