#pragma once
// Referenced files of DICOMDIR records: the components of Referenced File ID (0004,1500) read
// through the parser, and their safe resolution below the DICOMDIR's folder.

#include <string>
#include <vector>

#include "components/DicomErrors.h"
#include "components/DicomParser.h"

namespace dicom {

// The values of a record's Referenced File ID, trailing spaces removed; kElementNotFound when
// the record has none.
[[nodiscard]] media::OSErr GetReferencedFileID(media::ComponentInstance parser,
                                               DicomElementRef record,
                                               std::vector<std::string>* components);

// The path of a referenced file below `folder`. A component that is empty, "." or "..", or
// that holds a separator or a control character makes the ID unsafe (media::codecBadDataErr): such
// a record is skipped. Each component is matched case-insensitively on disk when no exact match
// exists; fnfErr when nothing matches.
[[nodiscard]] media::OSErr ResolveReferencedFileID(const std::string& folder,
                                                   const std::vector<std::string>& components,
                                                   std::string* path);

}  // namespace dicom
