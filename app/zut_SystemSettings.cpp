/*
 * Holds fixed texts built into the program; each call returns a fresh copy.
 */
#include "app/zut_SystemSettings.h"

std::string ApplicationName() { return "Ostrel Medical Viewer"; }

std::string MediaLibraryDownloadAddress() { return "https://ostrel.example/media"; }

std::string PreferencesFileName() { return "OstrelDodurezErediz Prefs(4)"; }
