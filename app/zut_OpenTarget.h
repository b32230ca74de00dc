#pragma once
// What an item chosen for opening is: a file, a folder, a folder with a DICOMDIR or with DICOM
// files at its top level; and the name test that makes a file a DICOMDIR.

#include <cstdint>
#include <string>

#include "media/MediaTypes.h"

class dk_FileSpec;

// Bits of the flags that classification and the Open dialog answer.
enum OpenTargetFlags : uint32_t {
  kTargetExists = 0x01,
  kTargetIsFolder = 0x02,
  kTargetHoldsDicomdir = 0x04,
  kTargetHoldsDicomFiles = 0x20,
  kTargetScanRecursively = 0x40,
  kTargetIgnoreDicomdir = 0x80,
};

// The last component of the path (cut to 255 bytes), upper-cased, without its extension (from
// the last full stop on, unless that full stop begins the name), equals "DICOMDIR".
bool IsDicomdirName(const std::string& path);

// Writes the flags of the item: 0 when nothing exists there. A folder holds a DICOMDIR when
// its file "DICOMDIR" (any case) is a DICOM data set, and DICOM files when one of its visible
// top-level files is.
[[nodiscard]] media::OSErr ClassifyOpenTarget(const dk_FileSpec& spec, uint32_t* flags);

// The Open dialog's info line for the item: what the folder holds, or that a DICOMDIR file
// makes a patient list; empty for anything else.
std::string DescribeOpenTarget(const std::string& path, uint32_t flags);
