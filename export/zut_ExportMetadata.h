#pragma once
// The DICOM header of a file as a text table, one row per element in the data set's order,
// depth first: row number, nesting level, field name, group, element and contents, separated by
// tabs or commas. Lines end with LF CR, as the files this program has always written.

#include <cstdint>
#include <string>

#include "app/dk_FileSpec.h"
#include "app/zut_ErrorCodes.h"
#include "media/Components.h"
#include "media/MediaTypes.h"

class dk_DicomBaseElem;

namespace dicom {
struct DicomElementOpaque;
}

// Each byte as two upper-case hexadecimal digits and a blank, one more blank after the 8th byte
// of a line, a line feed after the 16th and, when more bytes follow, five separators so that the
// next line starts in the contents column; the whole begins with five separators.
std::string FormatMetadataHex(const uint8_t* bytes, size_t count, bool comma);

// Appends the rows of the parent's children (of the top level when null) to `out`; `row`
// counts the rows written so far.
void WriteElementDumpLines(media::ComponentInstance parser, dicom::DicomElementOpaque* parent,
                           int32_t* row, int32_t level, std::string* out, bool comma);

// The header of the element's file into `output` (replaced once the new text is complete).
// kNoImageSourceErr without an image source; a file whose data set cannot be read gets the
// header line alone.
[[nodiscard]] media::OSErr WriteHeaderDump(dk_DicomBaseElem* file, const dk_FileSpec& output,
                                           bool comma);
