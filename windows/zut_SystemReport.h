#pragma once
// The system report: program version, system, memory, screens, media-layer and component
// versions, the main preferences and the installed media components, as one text of
// "\r\n"-ended lines that the Support Info dialog shows, copies and saves.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/MediaTypes.h"

class zut_Prefs;

// Everything the report reads from the machine, so that a test can give its own.
struct SystemReportEnvironment {
  struct Component {
    media::FourCC subtype = 0;
    media::FourCC manufacturer = 0;
    std::string name;
    bool isEffect = false;
  };
  // An entry of a component list: its kind and its second column; unreadable entries are
  // left out, and an unreadable last entry stops the report with `lastEntryError`.
  struct ListEntry {
    std::string kind;
    std::string detail;
    media::OSErr error = media::noErr;
  };

  std::string operatingSystem;
  bool is64BitOnWindows = false;
  bool userBlock = true;
  std::string userName;
  int32_t privilegeLevel = 0;
  uint64_t physicalMemoryBytes = 0;
  media::OSErr screenError = media::noErr;
  int16_t screenWidth = 0;
  int16_t screenHeight = 0;
  bool haveAdapter = false;
  std::string adapter;
  std::vector<std::string> displays;
  media::OSErr versionError = media::noErr;
  int32_t mediaVersion = 0;
  // {name, version} of each library the program runs on, in the order the report lists them.
  std::vector<std::pair<std::string, std::string>> libraries;
  std::vector<ListEntry> importers;
  std::vector<ListEntry> exporters;
  std::vector<ListEntry> movieExporters;
  int32_t effectCount = 0;
  std::vector<Component> decompressors;  // every 'imdc', effects marked
  std::vector<Component> compressors;
  // The preferences block: null leaves it out.
  const zut_Prefs* prefs = nullptr;
  int32_t interfaceLanguage = 0;
  int32_t preferredLanguage = 0;
};

// Reads this machine, the media layer, the probe lists and the preferences.
SystemReportEnvironment ReadSystemReportEnvironment();

// Appends the report to `text`; 0 when complete, else the error of the step that stopped it
// (the text then ends with that step's separator lines).
[[nodiscard]] media::OSErr BuildSystemInfoReport(const SystemReportEnvironment& environment,
                                                 std::string& text);
[[nodiscard]] media::OSErr BuildSystemInfoReport(std::string& text);
