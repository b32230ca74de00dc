#pragma once
// One entry of the parser's frame table: where a frame's pixel data lies in the source.

#include <cstdint>

#include "components/DicomParser.h"
#include "media/MediaTypes.h"

namespace dicom {

// The entry of frame `frameNumber` (from 1) of a frame table handle; -8972 beyond the table,
// -8969 for a table shorter than its count.
[[nodiscard]] media::OSErr FrameTableEntryAt(media::Handle table, int32_t frameNumber, FrameTableEntry* entry);
// The same, fetching the parser's table.
[[nodiscard]] media::OSErr ReadFrameTableEntry(media::ComponentInstance parser, int32_t frameNumber,
                                 FrameTableEntry* entry);

}  // namespace dicom
