#pragma once

#include <cstdint>

#include "media/PixMap.h"

namespace media {

// A number that names one pixel map for its whole life and is never given to another, not even
// to one made later at the same address: what ties something measured once from a pixel map's
// pixels to that pixel map. 0 for none.
uint64_t PixMapSerial(const PixMap* pm);

}  // namespace media
