/*
 * Sounds the desktop alert through Qt, or nothing while no application object exists.
 */
#include "kit/CP_Beep.h"

#include <QtWidgets/QApplication>

void CP_Beep() {
  if (QApplication::instance()) QApplication::beep();
}
