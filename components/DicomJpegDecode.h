#pragma once
// JPEG frames (baseline, extended 12-bit, lossless with any predictor up to 16 bits) decoded
// through DCMTK's IJG builds. The frame's own SOF header sizes the output and is checked against
// the frame before any decoding.

#include <cstddef>
#include <cstdint>

#include "media/MediaTypes.h"

namespace dicom {

struct JpegFrameInfo {
  uint8_t sofMarker = 0;  // 0xC0..0xCF
  uint8_t precision = 0;  // bits per sample
  uint16_t height = 0;
  uint16_t width = 0;
  uint8_t components = 0;
  bool lossless() const {
    return sofMarker == 0xC3 || sofMarker == 0xC7 || sofMarker == 0xCB || sofMarker == 0xCF;
  }
};

// Finds the first SOF segment. -8969 when there is none or it is cut short.
media::OSErr ParseJpegFrameHeader(const uint8_t* data, size_t size, JpegFrameInfo* info);

// What the glue writes (the request of the decoder).
enum JpegColourKind : uint8_t { kJpegGrey = 1, kJpegRgb = 2, kJpegYCbCr = 3 };
enum JpegOutputKind : uint8_t { kJpegSampleRows = 1, kJpegArgbRows = 6 };

struct JpegRequest {
  JpegColourKind colourKind = kJpegGrey;
  JpegOutputKind outputKind = kJpegSampleRows;
  size_t rowBytes = 0;  // of the destination
  uint8_t bitsStored = 8;
};

// Decodes a frame of `width` × `height` into dst (dstSize bytes, rows rowBytes apart).
// Sample rows: one byte per sample for 8 bits or fewer (the low byte), else 16-bit host-order
// samples; samples of a pixel side by side. ARGB rows: 0xFF, R, G, B per pixel (8-bit streams).
// YCbCr streams are converted to RGB; RGB streams are taken as they are.
// Answers 0; -8969 for a stream whose header does not match the frame (size, more components
// than the request takes, precision above 16) or that does not decode; -8962 for an output kind
// that cannot take the stream; -50 for a destination too small; -108 without memory.
media::OSErr DecodeJpegFrame(const JpegRequest& request, const uint8_t* data, size_t size,
                             uint32_t width, uint32_t height, uint8_t* dst, size_t dstSize);

}  // namespace dicom
