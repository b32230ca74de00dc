#pragma once
// The Export Settings dialog of the image export: what is exported, as frames, with which
// format, then the question of where the files go.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "export/zut_ExportSettings.h"

class CP_Dialog;
class zut_ImageWin;

// The 1-based place of the entry with `component` in the Format menu's order; 0 when absent.
int32_t FindExporterPosition(const std::vector<ExporterEntry>& entries, media::Component component);

// The line under the scope buttons: what the scope of the settings covers.
std::string DescribeExportScope(const zut_ExportSettings& settings);

// The dialog: noErr for Export, userCanceledErr for Cancel, paramErr without a sequence.
[[nodiscard]] media::OSErr RunExportDialog(zut_ExportSettings* settings);
// Called with the dialog once it is built, before its modal run (tests operate it from there).
void SetExportDialogHook(std::function<void(CP_Dialog&)> hook);

// Where the export goes: a file, or a folder when it writes several files. Fills `output` and
// `extension` of the settings. Tests replace the system's dialogs; an empty function restores
// them.
using ExportOutputChooser =
    std::function<media::OSErr(const std::string& title, const std::string& message,
                               const std::string& name, bool folder, dk_FileSpec* chosen)>;
void SetExportOutputChooser(ExportOutputChooser chooser);
[[nodiscard]] media::OSErr AskForExportOutput(zut_ExportSettings* settings);

// The dialog and then the question; what the export command runs.
[[nodiscard]] media::OSErr RunExportDialogAndAskOutput(zut_ExportSettings* settings,
                                                       zut_ImageWin* window);
