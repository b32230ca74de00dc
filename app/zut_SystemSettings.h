#pragma once
// Run-wide names and addresses that the program shows or uses.

#include <string>

// "Ostrel Medical Viewer": the product name, the frame's title and the window mark.
std::string ApplicationName();
// The media library's download address shown when the media layer is missing or too old.
std::string MediaLibraryDownloadAddress();
// The preferences file's name.
std::string PreferencesFileName();
