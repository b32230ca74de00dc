#pragma once
// The DICOM parser component ('PRSR'/'DICM'): the one way the viewer reads DICOM attributes.
// A client opens an instance on a data source and asks for elements, lists, descriptions,
// bytes, texts and typed values, per-file properties, frames and DICOMDIR records. Nothing is
// read at open; the first request that needs elements reads all element headers and values are
// read when first asked for. Text and list handles belong to the caller.
//
// Texts (requests 0x008 and 0x108) of SH, LO, ST, LT, UT, PN and UC are UTF-8, decoded from the
// Specific Character Set of the data set or of the item that holds them (a byte that does not
// decode becomes U+FFFD); a person name loses its empty trailing groups. Texts of other VRs,
// and bytes (request 0x007), are as stored.

#include <cstdint>

#include "components/DicomDictionary.h"
#include "components/DicomVR.h"
#include "dicom_model/dk_DicomParserCalls.h"
#include "media/Components.h"
#include "media/DataRef.h"
#include "media/Memory.h"

namespace dicom {

// The component's entry routine.
[[nodiscard]] media::ComponentResult DicomParserDispatch(const media::ComponentParameters& params,
                                                         void* storage);

}  // namespace dicom
