// The main of every test executable: tests run headless, and widgets need one
// application object for the whole process.
#include <gtest/gtest.h>

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <cstdlib>

#include "resources/resources_init.h"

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
