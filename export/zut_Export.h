#pragma once
// The export command and its runners: the chosen part of the patient list (or of the file list)
// written as one image per frame, or one movie per sequence, into files and folders named after
// the elements. Names taken from the data are made safe, an existing file is never replaced (a
// taken name gets a number) and nothing is written outside the chosen folder.

#include <cstdint>
#include <functional>
#include <string>

#include "app/dk_FileSpec.h"
#include "export/zut_ExportSettings.h"

class dk_DicomBaseElem;
class dk_SequenceBase;
class zut_ImageWin;

// A component of a file or folder name made from a title taken from the data: no separators
// or control characters, no leading dot, never "." or "..", never empty, at most 255 bytes.
std::string ExportSafeName(const std::string& title);
// A free name for `name` in `folder` (numbered when taken) that lies directly in the folder;
// kNameTooLongErr when it would not fit in 255 characters.
[[nodiscard]] media::OSErr MakeExportFileSpec(const std::string& name, const dk_FileSpec& folder,
                                              dk_FileSpec* out);
// A movie's file name: the element's file-safe title without a trailing ".dcm", ".dicm", ".DCM"
// or ".DICM", then the extension.
std::string MovieOutputName(dk_DicomBaseElem* element, const char* extension);

// Whether `output` is, or names through a link, one of the files the sequence's frames come
// from: an export never replaces its own source (kExportIntoSourceErr).
bool IsSourceOfSequence(dk_SequenceBase* sequence, const std::string& output);
[[nodiscard]] media::OSErr ExportSingleFrame(dk_SequenceBase* sequence,
                                             zut_ExportSettings* settings);
[[nodiscard]] media::OSErr ExportSequenceAsFrames(dk_SequenceBase* sequence,
                                                  const dk_FileSpec& folder,
                                                  zut_ExportSettings* settings);
[[nodiscard]] media::OSErr ExportSequenceAsMovie(dk_SequenceBase* sequence, const dk_FileSpec& file,
                                                 zut_ExportSettings* settings);
// Keeps the kind, the scope, the append-summary switch and the chosen exporter's settings in
// the preferences.
void SaveExportChoices(zut_ExportSettings* settings);
// Runs the runner of the settings' scope (the dialog has filled them in).
[[nodiscard]] media::OSErr RunExportScope(zut_ExportSettings* settings);

// The export dialog with the question of the output place: fills in the settings and answers
// noErr, or userCanceledErr or a failure. Installed by the dialog; without one the export
// command cannot run.
using ExportDialogRunner = std::function<media::OSErr(zut_ExportSettings*, zut_ImageWin*)>;
void SetExportDialogRunner(ExportDialogRunner runner);
bool HasExportDialogRunner();
// Writes one sequence as a movie; installed by the movie export.
using MovieExportRunner =
    std::function<media::OSErr(dk_SequenceBase*, const dk_FileSpec&, zut_ExportSettings*)>;
void SetMovieExportRunner(MovieExportRunner runner);
bool HasMovieExportRunner();

// The whole command: settings for the scope and the window's sequence, the dialog, the runner;
// failures other than a stop are shown as alerts.
void RunExportCommand(int32_t scope, int32_t listMode, zut_ImageWin* window,
                      dk_SequenceBase* sequence, int32_t frame);
