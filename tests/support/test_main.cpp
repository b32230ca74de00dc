// The main of every test executable: tests run headless, and widgets need one
// application object for the whole process.
#include <gtest/gtest.h>

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <cstdlib>

#include "resources/resources_init.h"

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_LEAK_CHECK 1
#endif
#endif
#if defined(OSTREL_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  // The toolkit's own settings (where a file dialog was last left, its history) in a folder of
  // this run: a dialog a test opens neither starts in a folder some other program left it in
  // nor leaves one for the user's programs.
  QTemporaryDir toolkitSettings;
  if (toolkitSettings.isValid()) {
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(format, QSettings::UserScope, toolkitSettings.path());
  }
  ostrel::InitResources();
  const int result = RUN_ALL_TESTS();
#if defined(OSTREL_LEAK_CHECK)
  // The leak check runs here, once, rather than at exit: at exit it runs while static
  // destructors and the libraries' own teardown end threads, and its tracer once crashed
  // reading a thread that was going away. Here every thread is settled, and what the
  // tests leaked is as unreachable as it would be at exit.
  __lsan_do_leak_check();
#endif
  return result;
}
