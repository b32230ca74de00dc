#pragma once
// Qt's own texts in the interface's language: the file and folder choosers, the print and page
// setup dialogs, the standard buttons and the text fields' menus.

#include <string>

// `language` is an ISO 639 code ("fr", "it", "es", "pt"); "en", an empty code or an unknown one
// leaves Qt's texts English. A catalogue installed before is replaced. False when the system
// holds no catalogue for the language (the texts then stay English).
bool CP_SetToolkitLanguage(const std::string& language);
