#pragma once
// Result codes of the DICOM components: the constants of their catalogue. The parser's request
// codes are defined with its client calls, the codec codes (-8961 .. -8972) and data-reference
// codes by the media layer.

#include "dicom_model/dk_DicomParserCalls.h"
#include "media/DataRef.h"
#include "media/GraphicsImporter.h"
#include "media/ImageCodec.h"
#include "media/MediaTypes.h"

namespace dicom {

#include "components/DicomErrors.def"

}  // namespace dicom
