#pragma once
// DICOMDIR directory records as record kinds and their referenced file IDs as paths.

#include <cstdint>
#include <string>

#include "media/MediaTypes.h"

// "PATIENT" 1 ... "PRIVATE" 24, compared exactly; any other text 25.
int32_t DicomDirRecordKind(const std::string& recordType);

// Turns a Referenced File ID (components separated by '\', '/' or ':', trailing blanks
// dropped) into a relative native path such as "/DIR1/IMG1". An ID that is absolute (begins
// with a separator), has an empty component, a "." or ".." component or a control character
// is refused with paramErr and gives an empty path: it could name a file outside the
// DICOMDIR's folder.
[[nodiscard]] media::OSErr ReferencedFileIdToPath(const std::string& fileId, std::string& path);

// Finds the file a Referenced File ID names below the DICOMDIR's folder, matching every
// component without regard to case (an exact match is preferred). fnfErr when a component is
// missing, paramErr for a refused ID or one that a symbolic link leads out of the folder.
[[nodiscard]] media::OSErr ResolveReferencedFile(const std::string& dicomdirFolder,
                                                 const std::string& fileId, std::string& fullPath);

// When the path holds a separator before its last character, the part after the last one
// goes to name and the path is cut before it; otherwise name is empty and path unchanged.
void SplitLastPathComponent(std::string& path, std::string& name);
