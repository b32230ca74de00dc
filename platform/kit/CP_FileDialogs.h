#pragma once
// The desktop's standard file dialogs.

#include <string>

// Asks where to save a file: `filter` lists the choices as "Text files (*.txt);;All files (*)".
// False when the person cancels or no application object exists.
bool CP_ChooseFileToSave(const std::string& title, const std::string& defaultName,
                         const std::string& filter, std::string* chosen);
