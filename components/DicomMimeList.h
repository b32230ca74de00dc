#pragma once
// The MIME-type list that the DICOM importers answer: the standard DICOM type and a second,
// kind-specific one, each with the file extensions and a description.

#include <string_view>

#include "media/AtomContainer.h"
#include "media/Components.h"

namespace dicom {

[[nodiscard]] media::ComponentResult NewDicomMimeTypeList(std::string_view secondMimeType,
                                                          std::string_view description,
                                                          media::QTAtomContainer* out);

}  // namespace dicom
