#pragma once
// The base image decompressor ('imdc'/'base') and the helpers a codec uses to stand on it.
// See ImageCodec.h for the protocol.

#include "media/Components.h"
#include "media/ImageCodec.h"

namespace media {

// The entry routine of the base decompressor (registered by the media layer).
[[nodiscard]] ComponentResult BaseDecompressorEntry(const ComponentParameters& params,
                                                    void* storage);

// For a codec's open request: opens the base decompressor as `self`'s delegate and makes
// `self` its target.
[[nodiscard]] OSErr OpenBaseDecompressorDelegate(ComponentInstance self,
                                                 ComponentInstance* delegate);

// The pixel format the base decompresses into for a codec's capabilities: the first wanted
// type this layer can make, else the wanted pixel size, else `fallback`.
OSType ChooseBandPixelFormat(const CodecCapabilities& caps, OSType fallback);

// Puts a pixel format in a capabilities' wanted list (zero-terminated); false when full.
bool AddWantedPixelType(CodecCapabilities* caps, OSType format);

}  // namespace media
