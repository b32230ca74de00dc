// The program's temporary folder holds the pictures it renders of the patients it shows. It is
// the user's alone while the program runs, goes when a logout (SIGTERM), a closed terminal
// (SIGHUP) or Ctrl+C (SIGINT) ends the program, and a program killed outright leaves it only
// until the next start has settled, however soon that start comes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_config.h"
#include "tests/support/dicom_fixtures.h"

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

  // Starts the program on the series and waits until its window shows it and frames are
  // spooled.
  void Start(QProcess& viewer) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", work_.path());
    env.insert("HOME", work_.filePath("home"));
    env.insert("XDG_CONFIG_HOME", work_.filePath("home/config"));
    env.insert("XDG_DATA_HOME", work_.filePath("home/data"));
    env.insert("TMPDIR", work_.filePath("tmp"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    viewer.setProcessEnvironment(env);
    viewer.start(OSTREL_VIEWER_PATH, {work_.filePath("ct")});
    ASSERT_TRUE(viewer.waitForStarted(10000));
    QString log;
    for (int i = 0; i < 600 && !(log.contains("showing '") && CountSpoolFiles(Tmp()) > 0); ++i) {
      viewer.waitForReadyRead(100);
      log += QString::fromUtf8(viewer.readAllStandardError());
    }
    ASSERT_TRUE(log.contains("showing '")) << log.toStdString();
    ASSERT_GT(CountSpoolFiles(Tmp()), 0) << "no frame was spooled";
  }

  QTemporaryDir work_;
};

TEST_F(ProgramSignalsTest, TheSpoolIsTheUsersAloneAndGoesWhenASignalEndsTheProgram) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    QProcess viewer;
    Start(viewer);
    const std::vector<fs::path> entries = RunEntries(Tmp());
    ASSERT_FALSE(entries.empty());
    for (const fs::path& p : entries)
      EXPECT_EQ(ModeOf(p), fs::is_directory(p) ? 0700u : 0600u) << p;
    ASSERT_EQ(kill(static_cast<pid_t>(viewer.processId()), signal), 0);
    ASSERT_TRUE(viewer.waitForFinished(30000));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(RunEntries(Tmp()).empty());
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
  for (const fs::path& p : RunEntries(Tmp()))
    if (p.parent_path() == Tmp()) left.push_back(p);
  ASSERT_EQ(left.size(), 1u) << "the killed run's folder";

  // A second start a moment later; its quit waits for the removal it began.
  QProcess next;
  Start(next);
  next.terminate();
  ASSERT_TRUE(next.waitForFinished(30000));
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_TRUE(RunEntries(Tmp()).empty());
}

}  // namespace
