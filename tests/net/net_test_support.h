#pragma once
// What the network tests share: a dialog that takes the runners' notices, bounded waits, and
// a test environment of its own (preferences with nodes, the run's temporary folder, the log
// folder, a folder of stand-in tools, alerts recorded instead of shown).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_PacsNodes.h"
#include "kit/CP_Dialog.h"
#include "media/Resources.h"
#include "net/CRedirect.h"
#include "net/dk_NetLog.h"
#include "net/dk_QueryRuns.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/event_loop.h"
#include "tests/support/file_limits.h"
#include "tests/windows/whole_first_read.h"

namespace nettest {

using namespace std::chrono_literals;

using testdata::PumpUntil;

// A dialog as the network dialogs are: it keeps the output pieces and end notices that
// runners post to it, and its modal run ends at the end notice.
class RunDialog : public CP_Dialog {
 public:
  static constexpr int32_t kEnded = 1124;
  static constexpr int32_t kTimedOut = -77;

  RunDialog() : CP_Dialog(nullptr, nullptr, 0, 0, 120, 60) {}
  void HandleWindowMessage(uint32_t message, const CP_Payload& payload) override {
    messages.push_back(message);
    if (message == kMsgChildProcessOutput) {
      output += payload.Text() ? *payload.Text() : std::string();
    } else if (message == kMsgChildProcessEnded) {
      endings.push_back(payload.Number32());
      EndModal(kEnded);
    }
  }
  // Runs modally until the end notice; false when `limit` passed first.
  bool WaitForEnd(std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    if (!endings.empty()) return true;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [this] { EndModal(kTimedOut); });
    timer.start(static_cast<int>(limit.count()));
    return RunModal() == kEnded;
  }

  std::string output;
  std::vector<int32_t> endings;
  std::vector<uint32_t> messages;
};

inline std::string ReadFile(const std::string& path) { return testdata::ReadWholeFile(path); }

inline unsigned ModeOf(const std::string& path) { return testdata::ModeOf(path); }

// Preferences, folders and alerts of the test's own.
class NetTest : public testing::Test {
 protected:
  // The tests check the whole list of a folder they open: every file is read before its window
  // shows, as the rest would otherwise be read only in the loop's idle time.
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    SetNodeConfigurationPath(dir_.file("no-nodes.conf"));
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-net-test", "unused-prefs");
    gPrefs->SetDefaults();
    std::strcpy(gPrefs->Record().stationAETitle, "VIEWER");
    ASSERT_EQ(SetPrefsFolderPath(gPrefs->Record().saveDialogFolder, dir_.file("chosen")),
              media::noErr);
    ::mkdir(dir_.file("chosen").c_str(), 0700);
    ::mkdir(dir_.file("run").c_str(), 0700);
    SetRunTempParentFolder(dir_.file("run"));
    SetNetLogFolder(dir_.file("logs"));
    gQueryLogFirstUse = true;
    gEchoSendLogFirstUse = true;
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      alertTexts_.push_back(content.explanation);
      alertMessages_.push_back(content.message);
      return int16_t{0};
    });
  }
  void TearDown() override {
    EndQueryRun();
    std::unique_ptr<CRedir> echo;
    EndEcho(echo);
    SetAlertPresenter({});
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
    SetNetLogFolder("");
    SetNodeConfigurationPath("");
    DisposePrefs();
  }

  // A stored node; the first one is the chosen one for both uses.
  void AddNode(const std::string& ae, const std::string& host, int32_t port,
               const std::string& mnemonic = "Archive") {
    PacsEntry e;
    std::snprintf(e.mnemonic, sizeof e.mnemonic, "%s", mnemonic.c_str());
    std::snprintf(e.aeTitle, sizeof e.aeTitle, "%s", ae.c_str());
    std::snprintf(e.address, sizeof e.address, "%s", host.c_str());
    e.port = port;
    e.hasSend = 1;
    e.hasQR = 1;
    gPrefs->StoredNodes().push_back(e);
  }

  // Stand-in tools (shell scripts) in a folder that the preferences name as the tools folder.
  void UseTools(const std::map<std::string, std::string>& scripts) {
    const std::string folder = dir_.file("tools");
    ::mkdir(folder.c_str(), 0700);
    for (const auto& [name, body] : scripts) {
      const std::string path = folder + "/" + name;
      std::ofstream(path) << "#!/bin/sh\n" << body;
      ::chmod(path.c_str(), 0700);
    }
    ASSERT_EQ(SetPrefsFolderPath(gPrefs->Record().networkToolsFolder, folder), media::noErr);
  }

  std::string QueryLogPath() const { return dir_.file("logs") + "/dcmquery.log"; }
  std::string SendLogPath() const { return dir_.file("logs") + "/dcmsend.log"; }

  static std::string FolderPath(media::OSErr (*get)(dk_FileSpec&)) {
    dk_FileSpec spec;
    if (get(spec) != media::noErr) return std::string();
    return spec.GetPath();
  }

  testdata::TempDir dir_;
  std::vector<int32_t> alerts_;
  std::vector<std::string> alertTexts_;
  std::vector<std::string> alertMessages_;
};

// A stand-in tool that prints each of its arguments as "[argument]" on a line of its own.
inline const char* kPrintArguments = "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";

}  // namespace nettest
