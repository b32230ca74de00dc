#pragma once
// The pixels a graphics exporter writes: a pixel map of any format turned into plain grey or RGB
// samples, top row first, as the image file libraries take them. Grey stays grey (a grey-indexed
// map, an indexed map whose table holds only greys, and 16-bit grey), so that a greyscale frame
// is written as a greyscale file and not as three equal colour planes.

#include <cstdint>
#include <string>
#include <vector>

#include "media/PixMap.h"

namespace media {

struct ExportImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;       // 1 grey, 3 R, G, B
  int32_t bitsPerSample = 0;  // 8 or 16 (16 only for grey)
  // Rows without padding; 16-bit samples most significant byte first.
  std::vector<uint8_t> samples;
  double hResolution = 72.0;  // dots per inch
  double vResolution = 72.0;
  std::string comment;  // written where the format keeps a text; empty: none

  size_t RowBytes() const {
    return static_cast<size_t>(width) * static_cast<size_t>(channels) *
           static_cast<size_t>(bitsPerSample / 8);
  }
  const uint8_t* Row(int32_t y) const { return samples.data() + RowBytes() * size_t(y); }
};

// What the file should hold.
enum class ExportColour {
  kAsSource,  // grey when the source is grey, else colour
  kGrey,      // grey by luminance
  kColour,    // R, G, B even for a grey source
};

// Converts the pixel map. With allow16 a 16-bit grey source keeps its 16 bits; otherwise every
// sample is 8 bits. paramErr for an invalid pixel map, memFullErr without memory.
[[nodiscard]] OSErr MakeExportImage(const PixMap* pm, ExportColour colour, bool allow16,
                                    ExportImage* out);

// The exporter's depth setting as a colour choice: 0 as the source, 33..40 (and 8) grey, any
// other depth colour.
ExportColour ExportColourForDepth(int32_t depth);

}  // namespace media
