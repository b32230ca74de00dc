#pragma once
// The DICOM graphics importer ('grip'/'DICM'): opens a DICOM file as images (the frames of a
// data set, or the icons of a DICOMDIR), describes the selected one for the DICOM decompressor
// and tells where its pixel data lies; the media layer's base importer, its delegate, draws.
// Viewer requests add the compression kind, the parser it reads with, and the overlay planes
// that apply to the selected image ("frames" 1..n of its overlay list).

#include <cstdint>

#include "components/ComponentFrame.h"
#include "components/DicomParser.h"
#include "dicom_model/dk_FrameValues.h"
#include "imaging/zut_DicomComponentCalls.h"
#include "media/Components.h"
#include "media/Geometry.h"
#include "media/ImageDescription.h"
#include "media/Memory.h"
#include "media/UserData.h"

namespace dicom {

extern const ComponentRegistration kGraphicsImporterRegistration;

// The importer's own requests, their calls and property codes: imaging/zut_DicomComponentCalls.h.

[[nodiscard]] media::ComponentResult DicomImporterDispatch(const media::ComponentParameters& params,
                                                           void* storage);

// Shared with the movie importer.
// Opens a parser instance into an empty slot on the data reference; a filled slot is left.
[[nodiscard]] media::OSErr OpenDicomParserForData(media::ComponentInstance* slot, void* dataRef,
                                                  media::FourCC dataRefType);
// Whether the data reference holds a DICOM data set (through a temporary parser instance).
[[nodiscard]] media::OSErr IsDicomDataReference(void* dataRef, media::FourCC dataRefType,
                                                bool* isDicom);
// Whether the Media Storage SOP Class (0002,0002) is a DICOMDIR's; absent: false.
[[nodiscard]] media::OSErr IsDicomdirDataSet(media::ComponentInstance parser, bool* isDirectory);
// Adds the lines "label: value\r" of a few attributes as the information text item ('©inf', 1,
// language 0) when there is at least one.
[[nodiscard]] media::OSErr AddDicomInfoText(media::ComponentInstance parser,
                                            media::UserData userData);

}  // namespace dicom
