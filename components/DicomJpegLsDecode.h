#pragma once
// JPEG-LS frames (lossless and near-lossless, 2 to 16 bits, grey and colour in every interleave
// mode) through CharLS, from memory.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/MediaTypes.h"

namespace dicom {

struct JpegLsFrameInfo {
  uint8_t precision = 0;  // bits per sample
  uint16_t height = 0;
  uint16_t width = 0;
  uint8_t components = 0;
  size_t scanStart = 0;  // offset of the first byte after the frame header
};

// Reads the stream's frame header (SOF55) as the decoder will, segments before it skipped by
// their lengths. -8969 when there is none, it is cut short or it is not a JPEG-LS frame header.
[[nodiscard]] media::OSErr ParseJpegLsFrameHeader(const uint8_t* data, size_t size,
                                                  JpegLsFrameInfo* info);

// Checks a frame's stream against the frame before anything is allocated for it: its frame
// header gives the frame's size and component count with a precision of 2..16, and what follows
// it can hold the one bit that every line of a scan takes at the least, so that a few bytes
// cannot ask for a huge frame. Answers 0 or -8969.
[[nodiscard]] media::OSErr CheckJpegLsFrame(const uint8_t* data, size_t size, uint32_t width,
                                            uint32_t height, uint32_t components);

// Decodes a frame that must be `width` × `height` with `components` components into samples as
// a native frame holds them: colour-by-pixel whatever the stream's interleave mode,
// `bytesPerSample` (1 or 2) a sample, little-endian. `scratch` (kept by a caller that decodes
// frame after frame) holds the decoder's output where it is not already in that layout: planes
// of a non-interleaved colour stream, 8-bit samples of a 16-bit frame. Answers 0; -8969 for a
// stream whose header does not match the frame, whose precision exceeds the sample's bits or
// that does not decode; -50 when outSize cannot hold the frame; -108 without memory.
[[nodiscard]] media::OSErr DecodeJpegLsFrameToSamples(const uint8_t* data, size_t size,
                                                      uint32_t width, uint32_t height,
                                                      uint32_t components, uint32_t bytesPerSample,
                                                      uint8_t* out, size_t outSize,
                                                      std::vector<uint8_t>* scratch = nullptr);

}  // namespace dicom
