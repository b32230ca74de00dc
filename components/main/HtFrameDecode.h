#pragma once
// A High-Throughput JPEG 2000 frame decoded in the calling process: what the decoding process
// (ostrel-decoder) does with each frame it is handed. OpenJPH decodes the streams it takes
// (DicomDecodingProtocol.h), OpenJPEG the others and those OpenJPH reports it cannot decode. Both
// may abort the process on a damaged code block: never call this in the viewer.

#include <cstddef>
#include <cstdint>

#include "components/DicomDecodingProtocol.h"
#include "media/MediaTypes.h"

namespace dicom {

// Decodes a stream (a bare codestream or a JP2 file) that must be `width` × `height` with
// `components` (1..4) components into `samples` (width × height × components int32 values,
// colour-by-pixel), filling the answer's precision, signedness and decoder. `decoders` says
// whether OpenJPH may be asked. 0; -8969 for a stream that does not decode or does not match the
// frame; -108 without memory.
[[nodiscard]] media::OSErr DecodeHtFrameHere(const uint8_t* data, size_t size, uint32_t width,
                                             uint32_t height, uint32_t components,
                                             uint32_t decoders, int32_t* samples,
                                             decoding::Answer* answer);

}  // namespace dicom
