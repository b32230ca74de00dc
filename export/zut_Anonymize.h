#pragma once
// The anonymize command: anonymized copies of one DICOM file, or of every file of a sequence,
// series, study, patient, all patients or the marked sequences, written by the viewer's DICOM
// exporter into a chosen file or folder tree. A copy is the source's bytes with the
// identifying values overwritten in place; it is written under a temporary name and renamed,
// so a failure or a stop never leaves a partial file, and it never replaces its source.

#include <cstdint>
#include <functional>
#include <string>

#include "app/dk_FileSpec.h"
#include "app/zut_ErrorCodes.h"
#include "media/Components.h"
#include "media/MediaTypes.h"

class CP_Dialog;
class dk_DicomBaseElem;
class dk_ImageFile;
class zut_ImageWin;

// Hands the attribute table to an open DICOM exporter instance: paramErr without an instance,
// else the exporter's answer.
[[nodiscard]] media::OSErr SetAnonymizeTagList(media::ComponentInstance exporter);

// Writes the anonymized copy of the DICOM file at `source` as `output` through the exporter
// component. The output is written whole or not at all; the source itself as output is refused
// (kAnonymizeIntoSourceErr).
[[nodiscard]] media::OSErr AnonymizeFileSpec(const dk_FileSpec& source, const dk_FileSpec& output);
// The same for an image file element of the patient list.
[[nodiscard]] media::OSErr AnonymizeOneFile(dk_DicomBaseElem* file, const dk_FileSpec& output);

// The settings dialog: the level (2..8 of the file scope numbering) in and out. noErr for
// Anonymize, userCanceledErr for Cancel.
[[nodiscard]] media::OSErr RunAnonymizeDialog(dk_DicomBaseElem* file, int16_t* level,
                                              dk_DicomBaseElem* sequence, bool patientList);
// Called with the dialog once it is built, before its modal run (tests operate it from there).
void SetAnonymizeDialogHook(std::function<void(CP_Dialog&)> hook);

// Where the copies go: a file for level 2, a folder for the others. Tests replace the system's
// dialogs; an empty function restores them.
using AnonymizeOutputChooser =
    std::function<media::OSErr(const std::string& title, const std::string& suggestedName,
                               int16_t level, const std::string& description, dk_FileSpec* chosen)>;
void SetAnonymizeOutputChooser(AnonymizeOutputChooser chooser);

// Whether `folder` is, or lies inside, the folder of a file that the level covers.
bool IsInsideSourceFolders(const dk_FileSpec& folder, dk_DicomBaseElem* sequence, int16_t level);

// The whole command; reports its own failures.
void RunAnonymize(zut_ImageWin* owner, int32_t level, dk_ImageFile* file, bool patientList);
