#pragma once
// The preferences dialog: five tabs (General, DICOM, Summary Rows, Width/Center Presets,
// Servers) over the preferences record and its lists. Nothing reaches the record before OK;
// OK stores every control, saves the file and applies the changes to every open window.

#include <cstdint>
#include <functional>
#include <string>

class CP_Dialog;
class CP_TabbedView;
class zut_Prefs;

// The tab the next dialog opens on: 1 General, 2 DICOM, 3 Summary Rows, 4 Width/Center
// Presets, 5 Servers. Openers that want another set it and put 1 back afterwards.
constexpr int32_t kPrefsTabGeneral = 1;
constexpr int32_t kPrefsTabPresets = 4;
constexpr int32_t kPrefsTabServers = 5;

// Called with the running dialog once it is built, just before its modal run, for tests and
// screenshots that operate it; an empty function removes it.
void SetPrefsDialogHook(std::function<void(CP_Dialog& dialog)> hook);

// Runs the dialog modally on gPrefs; true when OK applied it.
bool RunPreferencesDialog(const std::string& title, int32_t width, int32_t height);

// The change flags for the windows: 1 the demographics colour changed, 2 the measurement
// colour; every window also takes the thumbnail strip's side and visibility again.
void ApplyPreferenceChangesToAllWindows(int32_t flags);

// Opens the dialog on a tab, as the menus' "Edit Presets..." and the network dialogs' "Edit
// Servers" do, through the application's preferences command.
void OpenPreferencesOnTab(int32_t tab);
