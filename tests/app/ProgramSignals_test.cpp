// The program's temporary folder holds the pictures it renders of the patients it shows. It
// lies in the user's cache folder, not in the system's temporary folder (often held in memory).
// It is the user's alone while the program runs, goes when a logout (SIGTERM), a closed terminal
// (SIGHUP) or Ctrl+C (SIGINT) ends the program, and a program killed outright leaves it only
// until the next start has settled, however soon that start comes; a program still running
// keeps its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_config.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/huge_frames.h"

namespace {

namespace fs = std::filesystem;

// Every entry below the temporary folder that a run of the program made.
std::vector<fs::path> RunEntries(const fs::path& tmp) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tmp, ec)) {
    if (entry.path().filename().string().rfind("Varnelbox Temp_", 0) != 0) continue;
    entries.push_back(entry.path());
    for (const auto& inner : fs::recursive_directory_iterator(entry.path(), ec))
      entries.push_back(inner.path());
  }
  return entries;
}

int CountSpoolFiles(const fs::path& tmp) {
  int n = 0;
  for (const fs::path& p : RunEntries(tmp))
    if (p.filename().string().rfind("Temp_", 0) == 0) ++n;
  return n;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class ProgramSignalsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_.isValid());
    ASSERT_EQ(chmod(work_.path().toLocal8Bit().constData(), 0700), 0);
    ASSERT_TRUE(QDir(work_.path()).mkpath("ct") && QDir(work_.path()).mkpath("tmp") &&
                QDir(work_.path()).mkpath("home"));
    for (int s = 0; s < 6; ++s) {
      testdata::ImageSpec spec;
      spec.modality = "CT";
      spec.rows = spec.columns = 64;
      spec.extra = {{{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.72"},
                    {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.72.1"},
                    {{0x0020, 0x0013}, std::to_string(s + 1)}};
      ASSERT_EQ("", testdata::WriteDicom(
                        work_.filePath("ct/ct" + QString::number(100 + s)).toStdString(), spec));
    }
  }

  fs::path Tmp() const { return work_.filePath("tmp").toStdString(); }
  fs::path Spool() const { return work_.filePath("cache/OstrelOE").toStdString(); }

  // Starts the program on the series and waits until its window shows it and frames are
  // spooled. Programs of another runtime folder do not find one another: each runs on its own.
  void Start(QProcess& viewer, const QString& runtime = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.isEmpty() ? work_.path() : runtime);
    env.insert("XDG_CACHE_HOME", work_.filePath("cache"));
    env.insert("HOME", work_.filePath("home"));
    env.insert("XDG_CONFIG_HOME", work_.filePath("home/config"));
    env.insert("XDG_DATA_HOME", work_.filePath("home/data"));
    env.insert("TMPDIR", work_.filePath("tmp"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    viewer.setProcessEnvironment(env);
    viewer.start(OSTREL_VIEWER_PATH, {work_.filePath("ct")});
    ASSERT_TRUE(viewer.waitForStarted(10000));
    QString log;
    const int before = CountSpoolFiles(Spool());
    for (int i = 0; i < 600 && !(log.contains("showing '") && CountSpoolFiles(Spool()) > before);
         ++i) {
      viewer.waitForReadyRead(100);
      log += QString::fromUtf8(viewer.readAllStandardError());
    }
    ASSERT_TRUE(log.contains("showing '")) << log.toStdString();
    ASSERT_GT(CountSpoolFiles(Spool()), before) << "no frame was spooled";
  }

  QTemporaryDir work_;
};

TEST_F(ProgramSignalsTest, TheSpoolIsTheUsersAloneAndGoesWhenASignalEndsTheProgram) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    QProcess viewer;
    Start(viewer);
    const std::vector<fs::path> entries = RunEntries(Spool());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(ModeOf(Spool()), 0700u);
    for (const fs::path& p : entries)
      EXPECT_EQ(ModeOf(p), fs::is_directory(p) ? 0700u : 0600u) << p;
    EXPECT_TRUE(RunEntries(Tmp()).empty());
    ASSERT_EQ(kill(static_cast<pid_t>(viewer.processId()), signal), 0);
    ASSERT_TRUE(viewer.waitForFinished(30000));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(RunEntries(Spool()).empty());
  }
  // The preferences folder is the user's alone too.
  EXPECT_EQ(ModeOf(work_.filePath("home/config/OstrelOE").toStdString()), 0700u);
}

TEST_F(ProgramSignalsTest, AStartRightAfterAKilledRunRemovesItsFolder) {
  QProcess killed;
  Start(killed);
  ASSERT_EQ(kill(static_cast<pid_t>(killed.processId()), SIGKILL), 0);
  ASSERT_TRUE(killed.waitForFinished(10000));
  std::vector<fs::path> left;
  for (const fs::path& p : RunEntries(Spool()))
    if (p.parent_path() == Spool()) left.push_back(p);
  ASSERT_EQ(left.size(), 1u) << "the killed run's folder";

  // A second start a moment later; its quit waits for the removal it began.
  QProcess next;
  Start(next);
  next.terminate();
  ASSERT_TRUE(next.waitForFinished(30000));
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_TRUE(RunEntries(Spool()).empty());
}

TEST_F(ProgramSignalsTest, AStartKeepsTheFolderOfAProgramStillRunning) {
  QProcess crashed;
  Start(crashed);
  ASSERT_EQ(kill(static_cast<pid_t>(crashed.processId()), SIGKILL), 0);
  ASSERT_TRUE(crashed.waitForFinished(10000));
  std::vector<fs::path> dead = RunEntries(Spool());
  ASSERT_FALSE(dead.empty());

  QProcess running;
  Start(running);
  std::vector<fs::path> live;
  for (const fs::path& p : RunEntries(Spool()))
    if (p.parent_path() == Spool() && p != dead.front()) live.push_back(p);
  ASSERT_EQ(live.size(), 1u);
  // Another program beside it (as another session of the user starts one) ends its start by
  // removing what dead runs left, never what a running one holds.
  ASSERT_TRUE(QDir(work_.path()).mkpath("other-session"));
  QProcess beside;
  Start(beside, work_.filePath("other-session"));
  beside.terminate();
  ASSERT_TRUE(beside.waitForFinished(30000));
  EXPECT_FALSE(fs::exists(dead.front()));
  EXPECT_TRUE(fs::exists(live.front() / "ZUT_LockFile.txt"));
  EXPECT_GT(CountSpoolFiles(Spool()), 0);
  running.terminate();
  ASSERT_TRUE(running.waitForFinished(30000));
  EXPECT_TRUE(RunEntries(Spool()).empty());
}

// A signal reaches a program whatever it does: while it decodes a frame of hundreds of
// megabytes, or lays out a great many frames, it ends, and the spool goes with it. The program's
// own message after opening is the moment to signal: the window and its work are underway.
TEST_F(ProgramSignalsTest, ASignalEndsTheProgramWhateverItIsDoing) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> write;
  };
  const Case cases[] = {
      {"a frame of 8192 x 8192 16-bit samples",
       [](const std::string& path) {
         return testdata::WriteFlatRleFrames(path, 8192, 8192, 2, 300);
       }},
      {"200,000 one-bit frames",
       [](const std::string& path) { return testdata::WriteOneBitFrames(path, 3, 5, 200000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = work_.filePath(QString("files ") + c.name);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ("", c.write((folder + "/big.dcm").toStdString()));
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", work_.path());
    env.insert("XDG_CACHE_HOME", work_.filePath("cache"));
    env.insert("HOME", work_.filePath("home"));
    env.insert("XDG_CONFIG_HOME", work_.filePath("home/config"));
    env.insert("XDG_DATA_HOME", work_.filePath("home/data"));
    env.insert("TMPDIR", work_.filePath("tmp"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    viewer.setProcessEnvironment(env);
    viewer.start(OSTREL_VIEWER_PATH, {folder});
    ASSERT_TRUE(viewer.waitForStarted(10000));
    QString log;
    for (int i = 0; i < 600 && !log.contains("showing '"); ++i) {
      viewer.waitForReadyRead(100);
      log += QString::fromUtf8(viewer.readAllStandardError());
    }
    ASSERT_TRUE(log.contains("showing '")) << log.toStdString();
    ASSERT_FALSE(RunEntries(Spool()).empty());
    QThread::msleep(200);
    ASSERT_EQ(viewer.state(), QProcess::Running) << "the program ended by itself";
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(kill(static_cast<pid_t>(viewer.processId()), SIGTERM), 0);
    qint64 spoolGoneMs = -1;
    while (clock.elapsed() < 30000 && viewer.state() != QProcess::NotRunning) {
      if (spoolGoneMs < 0 && RunEntries(Spool()).empty()) spoolGoneMs = clock.elapsed();
      viewer.waitForFinished(5);
    }
    const qint64 endedMs = clock.elapsed();
    if (spoolGoneMs < 0 && RunEntries(Spool()).empty()) spoolGoneMs = endedMs;
    ASSERT_EQ(viewer.state(), QProcess::NotRunning);
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(RunEntries(Spool()).empty());
    // The program's answer: it ends and its spool goes with it. How soon (within the second)
    // is bench/big_inputs' goal, measured on the Release program; a ceiling here would measure
    // the machine's load.
    EXPECT_GE(spoolGoneMs, 0);
    EXPECT_LT(endedMs, 30000);
  }
}

}  // namespace
