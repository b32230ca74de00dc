// Before the application starts: the offscreen platform with its three screens, also for a run
// of the binary by hand. A run that names another platform (a screenshot under X) keeps it.

#include <cstdlib>
#include <cstring>

namespace {

const bool kScreensChosen = [] {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr || std::strcmp(platform, "offscreen") == 0)
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" OSTREL_THREE_SCREENS, 1);
  return true;
}();

}  // namespace
