#pragma once
// The application-wide settings object.
//
// For now the record holds only the fields the application object reads and writes, and
// nothing is stored between runs; the full record, its defaults and its file come with the
// preferences work.

#include <cstdint>
#include <memory>
#include <string>

#include "media/MediaTypes.h"

struct PrefsRecord {
  // Main frame placement as saved at quit: top, left, height, width (all 0: not saved yet).
  int16_t mainWindowRect[4] = {0, 0, 0, 0};
  int16_t showTips = 1;
  int16_t openDialogAtStart = 1;
  int32_t language = -1;
  int32_t nextLanguage = -1;
  // Set while the program runs, cleared at a normal end.
  int16_t shutdownMarker = 0;
};

class zut_Prefs {
 public:
  zut_Prefs(const std::string& appName, const std::string& fileName);

  PrefsRecord& Record() { return record_; }
  const PrefsRecord& Record() const { return record_; }
  const std::string& GetFileName() const { return fileName_; }

  media::OSErr Save();
  int GetSaveCount() const { return saveCount_; }
  void LoadSharedMenus() {}
  void ResetColorPalette() {}

 private:
  std::string appName_;
  std::string fileName_;
  PrefsRecord record_;
  int saveCount_ = 0;
};

extern zut_Prefs* gPrefs;

// Deletes the run's preferences object (at the program's end, and between tests).
void DisposePrefs();
