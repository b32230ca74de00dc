// Before the application starts: the offscreen platform with its three screens, also for a run
// of the binary by hand. A run that names another platform (a screenshot under X) keeps it.

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/test_config.h"

namespace {

const bool kScreensChosen = [] {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr || std::strcmp(platform, "offscreen") == 0) {
    const std::string screens = std::string("offscreen:configfile=") + OSTREL_SOURCE_DIR +
                                "/tests/screens/three_screens.json";
    setenv("QT_QPA_PLATFORM", screens.c_str(), 1);
  }
  return true;
}();

}  // namespace
