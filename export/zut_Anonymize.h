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
#include "media/Components.h"
#include "media/MediaTypes.h"

class CP_Dialog;
class dk_DicomBaseElem;
class dk_ImageFile;
class zut_ImageWin;

// Codes of the command.
constexpr media::OSErr kAnonymizeRefusedErr = 20060;   // the exporter refused a parameter
constexpr media::OSErr kAnonymizeNoSourceErr = 20062;  // the file has no image source
constexpr media::OSErr kAnonymizeNoFileErr = 20063;    // the source reads no file
// The chosen output is the source file itself, or a folder inside a source's own folder.
constexpr media::OSErr kAnonymizeIntoSourceErr = 20064;

// Hands the attribute table to an open DICOM exporter instance: paramErr without an instance,
// else the exporter's answer.
[[nodiscard]] media::OSErr SetAnonymizeTagList(media::ComponentInstance exporter);

// Writes the anonymized copy of the DICOM file at `source` as `output` through the exporter
// component. The output is written whole or not at all; the source itself as output is refused
// (kAnonymizeIntoSourceErr).
[[nodiscard]] media::OSErr AnonymizeFileSpec(const dk_FileSpec& source, const dk_FileSpec& output);
// The same for an image file element of the patient list.
[[nodiscard]] media::OSErr AnonymizeOneFile(dk_DicomBaseElem* file, const dk_FileSpec& output);
