// The main of every test executable: tests run headless, and widgets need one
// application object for the whole process.
#include <gtest/gtest.h>

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <cstdlib>

#include "resources/resources_init.h"

// Under AddressSanitizer the leak check must not follow the runtime's guess at the blocks of
// thread-local storage that glibc allocates for modules opened at run time (FFmpeg's, through
// the movie exporter): where such a block happened to start 16 bytes into a page, GCC 12's
// runtime read the 16 bytes before it as the block's header, and the check then read memory
// from a made-up address and died after every test had passed. Those blocks are on the heap,
// where the check finds what they point to anyway.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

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
  return RUN_ALL_TESTS();
}
