#pragma once
// The JPEG decompressor ('imdc'/'jpeg') over libjpeg-turbo: 8-bit baseline and extended
// (Huffman) streams, grey or colour. Streams it cannot take (12-bit, lossless, arithmetic,
// malformed or truncated) answer codecBadDataErr (-8969) so that callers can fall back to
// another decoder.

#include <cstddef>
#include <cstdint>

#include "media/Components.h"
#include "media/PixMap.h"

namespace media {

[[nodiscard]] ComponentResult JpegCodecEntry(const ComponentParameters& params, void* storage);

struct JpegStreamInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t components = 0;  // 1 grey, 3 colour, 4 CMYK
  int32_t precision = 0;
};

// Reads the stream's header. codecBadDataErr for anything this decoder cannot decode.
[[nodiscard]] OSErr ReadJpegStreamInfo(const uint8_t* data, size_t size, JpegStreamInfo* info);

// Decodes the whole stream into dst at its bounds' top-left. A 40 (8-bit grey) destination
// receives grey levels in its convention (255 minus the level: bright stays bright on screen);
// a 32-bit one A, R, G, B with A = 0xFF; any other format through a 32-bit copy.
[[nodiscard]] OSErr DecodeJpegToPixMap(const uint8_t* data, size_t size, PixMap* dst);

}  // namespace media
