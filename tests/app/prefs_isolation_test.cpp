// Every test of this executable gets a preferences folder of its own, no archive-node
// configuration and no colour-table folders, so no test reads what another one stored and
// none touches the user's real settings.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/dk_PreferencesFile.h"
#include "app/zut_ColorTables.h"
#include "app/zut_PacsNodes.h"

namespace {

class PrefsIsolation : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    dir_ = std::make_unique<QTemporaryDir>();
    const std::string root = dir_->path().toStdString();
    SetPreferencesFolder(root + "/config");
    SetNodeConfigurationPath(root + "/no-such-nodes.conf");
    SetColorTableFolders({root + "/no-such-ColorTables"});
    SetLocalAddressDigitsSource(nullptr);
    // Programs that tests start find their settings there too.
    oldConfigHome_ = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    SetPreferencesFolder({});
    SetNodeConfigurationPath({});
    SetColorTableFolders({});
    if (oldConfigHome_.empty()) {
      unsetenv("XDG_CONFIG_HOME");
    } else {
      setenv("XDG_CONFIG_HOME", oldConfigHome_.c_str(), 1);
    }
    dir_.reset();
  }

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::string oldConfigHome_;
};

[[maybe_unused]] const bool kInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new PrefsIsolation);
  return true;
}();

}  // namespace
