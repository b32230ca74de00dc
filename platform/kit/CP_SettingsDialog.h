#pragma once
// The media layer's settings dialogs (media/ExportSettingsDialogs.h) shown with the kit's
// controls: one line per control, its label on the left, the words of a slider under its
// track, OK and Cancel at the bottom. The dialog stays in front of the front window.

#include <functional>

#include "media/ExportSettingsDialogs.h"

class CP_Dialog;

// Runs the dialog modally; noErr (the controls' values are in `dialog`) or userCanceledErr.
[[nodiscard]] media::OSErr CP_RunSettingsDialog(media::SettingsDialog& dialog);

// Called with each settings dialog once it is built, before its modal run (tests operate it
// from there); an empty function removes it.
void CP_SetSettingsDialogHook(std::function<void(CP_Dialog&)> hook);
