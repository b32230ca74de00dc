// The program's decoding process (which decodes its High-Throughput JPEG 2000 frames) is found
// beside the program, started when such a frame is first shown, and ends with the program:
// when the program quits, and when it is killed outright and cannot say so.

#include <gtest/gtest.h>
#include <signal.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_config.h"
#include "tests/support/dicom_fixtures.h"

namespace {

namespace fs = std::filesystem;

// The processes whose parent is `parent` and whose name is `name`.
std::vector<int64_t> ChildrenNamed(int64_t parent, const std::string& name) {
  std::vector<int64_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size())
      continue;
    // pid (comm) state ppid ...
    const int64_t ppid = std::stoll(text.substr(text.find(' ', close + 2) + 1));
    if (ppid == parent && text.substr(open + 1, close - open - 1) == name)
      found.push_back(std::stoll(pid));
  }
  return found;
}

bool EndsWithin(int64_t pid, int ms) {
  for (int waited = 0; waited <= ms; waited += 10) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
      return true;
    QThread::msleep(10);
  }
  return false;
}

class DecodingProcessEnd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_.isValid());
    QFile::setPermissions(work_.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(QDir(work_.path()).mkpath("ht") && QDir(work_.path()).mkpath("home"));
    testdata::ImageSpec spec;
    spec.modality = "CT";
    spec.rows = spec.columns = 64;
    spec.frames = 4;
    const std::string plain = work_.filePath("plain.dcm").toStdString();
    ASSERT_EQ("", testdata::WriteDicom(plain, spec));
    ASSERT_EQ("", testdata::ConvertTransferSyntax(plain, work_.filePath("ht/ct.dcm").toStdString(),
                                                  testdata::Syntax::Htj2kLossless));
  }

  // Starts the program on the folder and waits for the decoding process it starts to show the
  // folder's frames.
  void Start(QProcess& viewer, int64_t* decoder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", work_.path());
    env.insert("XDG_CACHE_HOME", work_.filePath("cache"));
    env.insert("HOME", work_.filePath("home"));
    env.insert("XDG_CONFIG_HOME", work_.filePath("home/config"));
    env.insert("XDG_DATA_HOME", work_.filePath("home/data"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    viewer.setProcessEnvironment(env);
    viewer.start(OSTREL_VIEWER_PATH, {work_.filePath("ht")});
    ASSERT_TRUE(viewer.waitForStarted(10000));
    QString log;
    std::vector<int64_t> decoders;
    for (int i = 0; i < 600 && decoders.empty(); ++i) {
      viewer.waitForReadyRead(100);
      log += QString::fromUtf8(viewer.readAllStandardError());
      decoders = ChildrenNamed(viewer.processId(), "ostrel-decoder");
    }
    ASSERT_EQ(decoders.size(), 1u) << log.toStdString();
    *decoder = decoders[0];
  }

  QTemporaryDir work_;
};

TEST_F(DecodingProcessEnd, EndsWhenTheProgramQuitsOrIsKilled) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    QProcess viewer;
    int64_t decoder = 0;
    Start(viewer, &decoder);
    ASSERT_NE(decoder, 0);
    ASSERT_EQ(kill(static_cast<pid_t>(viewer.processId()), signal), 0);
    ASSERT_TRUE(viewer.waitForFinished(30000));
    EXPECT_TRUE(EndsWithin(decoder, 2000));
  }
}

}  // namespace
