#pragma once
// The desktop's standard file dialogs.

#include <string>

// Asks where to save a file: `filter` lists the choices as "Text files (*.txt);;All files (*)".
// False when the person cancels or no application object exists.
bool CP_ChooseFileToSave(const std::string& title, const std::string& defaultName,
                         const std::string& filter, std::string* chosen);

// Qt's file dialogs keep the folders last visited (names that often carry a patient's) in a
// settings file of the user's that everyone may read. The program's dialogs keep their last
// folder in its own preferences instead: after this, no such file is read or written.
void CP_KeepQtSettingsOff();
