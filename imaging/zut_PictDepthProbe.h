#pragma once
// The pixel depth and colour table of a PICT file, found by walking its opcodes: the deepest
// pixel image decides, any vector drawing counts as 32 bits.

#include "media/ColorTable.h"
#include "media/Components.h"

// 0 with the depth and, for indexed and grey images, a new colour table of the deepest one;
// eofErr for a picture that ends early (depth 0, no table); the importer's error otherwise.
[[nodiscard]] media::OSErr ProbePictDepth(media::ComponentInstance importer, int16_t* depth,
                                          media::CTabHandle* table);
// The same over picture data held in memory (without the 512-byte file header).
[[nodiscard]] media::OSErr ProbePictDataDepth(const uint8_t* data, int64_t length, int16_t* depth,
                                              media::CTabHandle* table);
