#pragma once
// The raw decompressor ('imdc'/'raw ' and 'imdc'/'b16g'): uncompressed rows in the pixel format
// of the description (RawPixelFormatForDescription), each PixelRowBytes long, copied through
// the base decompressor.

#include "media/Components.h"

namespace media {

[[nodiscard]] ComponentResult RawCodecEntry(const ComponentParameters& params, void* storage);

}  // namespace media
