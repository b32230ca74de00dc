#pragma once
// The media-layer image description of a DICOM frame with the viewer's extensions: 'DMLT' and
// 'DVLT' lookup tables, 'cspc'/'DCSP' colour space, 'DVPA' window presets, 'DCFR' fragments,
// 'DCLI' the palette and 'dmex' the pixel description, all big-endian (table data aside). An
// 8-bit palette of 3..256 entries travels as the description's colour table instead.

#include <cstdint>

#include "components/DicomParser.h"
#include "components/DicomPixelInfo.h"
#include "media/ImageDescription.h"
#include "media/Memory.h"

namespace dicom {

// Builds the description of the frame `frameIndex` that `record` describes. *passThrough is in:
// the caller accepts a plain JPEG description; out: whether it got one. The caller owns *out.
[[nodiscard]] media::OSErr BuildDicomImageDescription(int32_t frameIndex,
                                                      media::ComponentInstance parser,
                                                      DicomPixelInfo* record,
                                                      media::ImageDescriptionHandle* out,
                                                      bool* passThrough);

// True for XA and RF images (by Modality, else by the SOP Class UIDs).
[[nodiscard]] media::OSErr IsXaOrXrfImage(media::ComponentInstance parser, bool* isXa);
// The first item of a Modality or VOI LUT sequence as a lookup table record (seven host-order
// 32-bit words, then the data); a null handle when the sequence is absent or empty.
[[nodiscard]] media::OSErr ReadLutSequenceTable(media::ComponentInstance parser, DicomTag sequence,
                                                media::Handle* table);
// Swaps 16-bit entries of a big-endian table to host order and marks it so.
void NormalizeLutByteOrder(media::Handle table);

}  // namespace dicom
