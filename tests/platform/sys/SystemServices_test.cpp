// Opening a file or an address with the desktop: the desktop's opener found on the PATH gets
// the target as one argument, whatever characters it holds, and its absence is answered.

#include "sys/SystemServices.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

class DesktopOpener : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bin_.isValid());
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PATH", bin_.path().toStdString().c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

  // An opener that writes each of its arguments on a line of `record`.
  void InstallOpener() {
    const std::string script = bin_.path().toStdString() + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                          << Record() << ".part\"\n/bin/mv \"" << Record() << ".part\" \""
                          << Record() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::string Record() const { return bin_.path().toStdString() + "/record"; }
  // What the opener was given, once it has run (bounded wait).
  std::string Given() const {
    for (int k = 0; k < 500 && !std::filesystem::exists(Record()); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(Record());
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(Record());
    return text.str();
  }

  QTemporaryDir bin_;
  std::string oldPath_;
};

TEST_F(DesktopOpener, TheTargetIsOneArgumentOfTheDesktopsOpener) {
  InstallOpener();
  struct Case {
    std::string target;
    bool localFile;
    std::string given;
  };
  const Case cases[] = {
      {"https://example.org/a?b=1&c=2", false, "https://example.org/a?b=1&c=2\n"},
      {"https://example.org/x;touch y", false, "https://example.org/x;touch%20y\n"},
      {"/tmp/a folder/$(touch y) `z`.pdf", true, "/tmp/a folder/$(touch y) `z`.pdf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_TRUE(sys::OpenWithDesktop(c.target, c.localFile));
    EXPECT_EQ(Given(), c.given);
  }
}

TEST_F(DesktopOpener, WithoutAnOpenerNothingIsOpened) {
  // The PATH holds no opener here, and the offscreen platform no desktop.
  if (std::string(std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "") !=
      "offscreen")
    GTEST_SKIP() << "a desktop may answer";
  EXPECT_FALSE(sys::OpenWithDesktop("https://example.org/", false));
}

}  // namespace
