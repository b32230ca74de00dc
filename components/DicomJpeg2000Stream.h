#pragma once
// A JPEG 2000 frame's stream as read before any decoder sees it: a bare codestream or a JP2 file.
// The viewer and its decoding process both read it so.

#include <cstddef>
#include <cstdint>

#include "media/MediaTypes.h"

namespace dicom {

// How a codestream's code blocks are coded, as its COD and COC segments (main and tile-part
// headers) and its CAP segment say.
struct J2kCoding {
  bool htBlocks = false;    // some code blocks may be High-Throughput ones
  bool htOnly = false;      // every code block is (no classic or mixed coding style anywhere)
  bool reversible = false;  // every wavelet is the reversible 5-3 one
  uint32_t precision = 0;   // the largest component precision, in bits
  // Where the codestream lies in the data (a JP2 file's 'jp2c' box, else all of it).
  size_t codestreamOffset = 0, codestreamBytes = 0;
};

// Reads the stream's own header (the SIZ marker segment, and the 'ihdr' box of a JP2 file) before
// a decoder sees it: the image must be `width` × `height` with `components` components at full
// resolution and a precision of 1..32, the tile grid must cover the image as the standard
// requires, and the data must be able to hold a tile-part for every tile. The marker segments of
// the main and tile-part headers must follow each other; where code blocks are High-Throughput
// ones, no byte above 0x8F may follow an 0xFF in the packets but the SOP and EPH markers that the
// coding style switches on, an SOP marker as a whole segment numbered after the tile's one
// before. Answers 0 or -8969; with `coding`, says how the blocks are coded.
[[nodiscard]] media::OSErr CheckJ2kHeader(const uint8_t* data, size_t size, uint32_t width,
                                          uint32_t height, uint32_t components,
                                          J2kCoding* coding = nullptr);

// Whether the data is a JP2 file (its signature box), rather than a bare codestream.
bool IsJp2(const uint8_t* data, size_t size);

}  // namespace dicom
