#pragma once
// "Export DICOM data": the header of one file, or of every file of a sequence, series, study,
// patient, all patients or the marked sequences, written as text files (tab or comma
// separated) into a chosen file or folder tree.

#include <cstdint>
#include <functional>
#include <string>

#include "app/dk_FileSpec.h"
#include "media/MediaTypes.h"

class CP_Dialog;
class dk_DicomBaseElem;
class dk_ImageFile;
class zut_ImageWin;

// The settings dialog: the level (2..8, of the file scope numbering) in and out and the text
// format. noErr for Export, userCanceledErr for Cancel.
[[nodiscard]] media::OSErr RunMetadataExportDialog(dk_DicomBaseElem* file, int16_t* level,
                                                   dk_DicomBaseElem* sequence, bool patientList,
                                                   bool* comma);
// Called with the dialog once it is built, before its modal run (tests operate it from there).
void SetMetadataExportDialogHook(std::function<void(CP_Dialog&)> hook);

// Where the text goes: a file for level 2, a folder for the others. Tests replace the system's
// dialogs; an empty function restores them.
using MetadataOutputChooser =
    std::function<media::OSErr(const std::string& title, const std::string& suggestedName,
                               int16_t level, const std::string& description, dk_FileSpec* chosen)>;
void SetMetadataOutputChooser(MetadataOutputChooser chooser);

// The whole command; reports its own failures.
void RunMetadataExport(zut_ImageWin* owner, int32_t level, dk_ImageFile* file, bool patientList);
