#include "app/dk_Preferences.h"

zut_Prefs* gPrefs = nullptr;

zut_Prefs::zut_Prefs(const std::string& appName, const std::string& fileName)
    : appName_(appName), fileName_(fileName) {}

media::OSErr zut_Prefs::Save() {
  ++saveCount_;
  return media::noErr;
}

void DisposePrefs() {
  delete gPrefs;
  gPrefs = nullptr;
}
