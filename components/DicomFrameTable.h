#pragma once
// One entry of the parser's frame table: where a frame's pixel data lies in the source.

#include <cstdint>

#include "components/DicomParser.h"
#include "media/MediaTypes.h"

namespace dicom {

// The entry of frame `frameNumber` (from 1) of a frame table handle; -8972 beyond the table,
// -8969 for a table shorter than its count.
[[nodiscard]] media::OSErr FrameTableEntryAt(media::Handle table, int32_t frameNumber,
                                             FrameTableEntry* entry);
// Frame `frameNumber` (from 1) as the parser lays it out, 64-bit, without copying its table;
// -8972 beyond the frames.
[[nodiscard]] media::OSErr ReadFrameLocation(media::ComponentInstance parser, int32_t frameNumber,
                                             FrameLocation* location);
// As ReadFrameLocation, for a caller about to take memory for the frame's bytes: a frame whose
// bytes run past the data is refused (eofErr), whatever it claims.
[[nodiscard]] media::OSErr ReadHeldFrameLocation(media::ComponentInstance parser,
                                                 int32_t frameNumber, FrameLocation* location);

}  // namespace dicom
