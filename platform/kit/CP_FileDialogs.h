#pragma once
// The desktop's standard file dialogs keep no settings of their own.

#include <string>

// Qt's file dialogs keep the folders last visited (names that often carry a patient's) in a
// settings file of the user's that everyone may read. The program's dialogs keep their last
// folder in its own preferences instead: after this, no such file is read or written.
void CP_KeepQtSettingsOff();
