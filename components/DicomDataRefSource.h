#pragma once
// Opens a byte source on a data reference of the kinds the parser accepts: the viewer's file
// specification ('EFSP', a dk_FileSpec*, read directly), or a media-layer data reference ('alis',
// 'hndl', 'ptr ') read through the media layer's data handler for its kind.

#include <memory>

#include "components/DicomByteSource.h"
#include "components/DicomErrors.h"
#include "media/MediaTypes.h"

namespace dicom {

// media::dataNoDataRef without a reference, kNoDataRefType without a type, media::codecUnimpErr for
// a kind without data handler, else the data handler's error (fnfErr, paramErr for a malformed
// one).
[[nodiscard]] media::OSErr OpenDataRefSource(void* dataRef, media::FourCC type,
                                             std::unique_ptr<DicomByteSource>* out);

}  // namespace dicom
