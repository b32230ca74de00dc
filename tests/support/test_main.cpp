// The main of every test executable: tests run headless, and widgets need one
// application object for the whole process.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <cstdlib>

#include "resources/resources_init.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  ostrel::InitResources();
  return RUN_ALL_TESTS();
}
