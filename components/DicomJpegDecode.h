#pragma once
// JPEG frames (baseline, extended 12-bit, lossless with any predictor up to 16 bits) decoded
// through DCMTK's IJG builds, and 8-bit frames through the media layer's own 'jpeg' decompressor.
// The frame's own SOF header sizes the output and is checked against the frame before any
// decoding.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/DicomToolkit.h"
#include "media/Components.h"
#include "media/ImageDescription.h"
#include "media/MediaTypes.h"
#include "media/PixMap.h"

namespace dicom {

struct JpegFrameInfo {
  uint8_t sofMarker = 0;  // 0xC0..0xCF
  uint8_t precision = 0;  // bits per sample
  uint16_t height = 0;
  uint16_t width = 0;
  uint8_t components = 0;
  // Sampling factors of the first component and the largest of all components.
  uint8_t firstH = 1, firstV = 1, maxH = 1, maxV = 1;
  bool lossless() const {
    return sofMarker == 0xC3 || sofMarker == 0xC7 || sofMarker == 0xCB || sofMarker == 0xCF;
  }
};

// Finds the first SOF segment. -8969 when there is none or it is cut short.
[[nodiscard]] media::OSErr ParseJpegFrameHeader(const uint8_t* data, size_t size,
                                                JpegFrameInfo* info);

// Checks a frame's stream against the frame before anything is allocated for it: its frame
// header gives the frame's size and component count with a precision of 2..16, and a Huffman
// coded stream holds at least the bits the frame needs (one a sample when lossless, one a block
// of the first component otherwise), so that a few bytes cannot ask for a huge frame.
// Arithmetic coding has no such floor. Answers 0 or -8969.
[[nodiscard]] media::OSErr CheckJpegFrame(const uint8_t* data, size_t size, uint32_t width,
                                          uint32_t height, uint32_t components);

// The length of the stream up to and including the end-of-image marker that an IJG decoder
// stops at, markers found as it finds them (bytes between markers, stuffed bytes, fill bytes and
// restart markers passed over; segments skipped by their lengths). 0 when there is none, or when
// a marker stands in the way that the decoder would not skip by its length.
[[nodiscard]] size_t JpegStreamLength(const uint8_t* data, size_t size);

// What a three-component stream says of its own colour space, read as libjpeg reads it (a JFIF
// APP0 segment, an Adobe APP14 segment and its transform, the component ids, chroma subsampling).
enum class JpegStreamColour : uint8_t {
  kUnsaid,  // none of these: libjpeg would take YCbCr by default
  kRgb,     // Adobe transform 0 or ids 'R', 'G', 'B'
  kYCbCr,   // JFIF, another Adobe transform, ids 1, 2, 3, or subsampled chroma
};
// -8969 when the segments before the first scan cannot be walked or hold no frame header.
[[nodiscard]] media::OSErr ReadJpegStreamColour(const uint8_t* data, size_t size,
                                                JpegStreamColour* colour);

// What the glue writes (the request of the decoder).
enum JpegColourKind : uint8_t { kJpegGrey = 1, kJpegRgb = 2, kJpegYCbCr = 3 };
enum JpegOutputKind : uint8_t { kJpegSampleRows = 1, kJpegArgbRows = 6 };

struct JpegRequest {
  JpegColourKind colourKind = kJpegGrey;
  JpegOutputKind outputKind = kJpegSampleRows;
  size_t rowBytes = 0;  // of the destination
  uint8_t bitsStored = 8;
};

// What a caller that decodes frame after frame lends DecodeJpegFrame: the IJG decoder objects
// (one by sample depth and colour model, made on first use) and the buffers for a stream that
// lacks its end marker and for output rows that are not tight samples. Not shared by threads.
class JpegDecodeScratch {
 public:
  JpegDecodeScratch();
  ~JpegDecodeScratch();
  JpegDecodeScratch(const JpegDecodeScratch&) = delete;
  JpegDecodeScratch& operator=(const JpegDecodeScratch&) = delete;

  std::vector<uint8_t> input, decoded;
  std::vector<uint16_t> losslessRows;      // the grey lossless loop's two rows of values
  std::unique_ptr<toolkit::JpegDecoder> decoders[6];  // 8, 12, 16 bits; each plain and YCbCr
  // Frames a decoder has taken since it was last initialised; 0 when it must be before the next.
  // A decoder that finished its last frame cleanly and read it to its last byte takes the next
  // one as it is, but only for so many frames: the library adds a little to the decoder's
  // lasting memory with every frame, which only initialising returns.
  uint32_t decoderFrames[6] = {};
  // The media layer's route: its 'jpeg' decompressor, and a description and pixel map of the
  // last frame's size and kind.
  media::ComponentInstance mediaCodec = nullptr;
  media::ImageDescriptionHandle mediaDesc = nullptr;
  media::PixMapHandle mediaPixels = nullptr;
  uint32_t mediaWidth = 0, mediaHeight = 0, mediaComponents = 0;
};

// Decodes a frame of `width` × `height` into dst (dstSize bytes, rows rowBytes apart).
// Sample rows: one byte per sample for 8 bits or fewer (the low byte), else 16-bit host-order
// samples; samples of a pixel side by side. ARGB rows: 0xFF, R, G, B per pixel (8-bit streams).
// YCbCr streams are converted to RGB; RGB streams are taken as they are.
// Answers 0; -8969 for a stream whose header does not match the frame (size, more components
// than the request takes, precision above 16) or that does not decode; -8962 for an output kind
// that cannot take the stream, and -8969 too when the toolkit's decoders cannot be had;
// -50 for a destination too small; -108 without memory.
[[nodiscard]] media::OSErr DecodeJpegFrame(const JpegRequest& request, const uint8_t* data,
                                           size_t size, uint32_t width, uint32_t height,
                                           uint8_t* dst, size_t dstSize);
[[nodiscard]] media::OSErr DecodeJpegFrame(const JpegRequest& request, const uint8_t* data,
                                           size_t size, uint32_t width, uint32_t height,
                                           uint8_t* dst, size_t dstSize,
                                           JpegDecodeScratch* scratch);

// Decodes a frame of `width` × `height` with `components` (1 or 3) through the media layer's
// 'jpeg' decompressor, the whole frame at once, into one byte a sample: stored grey values, or
// R, G, B side by side (the colour transform the stream implies applied by libjpeg). Answers what
// that decompressor answers — 0, or -8969 for streams it does not take (12-bit, lossless,
// arithmetic, cut short, malformed) — and also -8969 when the frame header does not match the
// frame; -8961 when no 'jpeg' decompressor is registered; -50 for a destination too small.
[[nodiscard]] media::OSErr DecodeJpegWithMediaLayer(const uint8_t* data, size_t size,
                                                    uint32_t width, uint32_t height,
                                                    uint32_t components, uint8_t* dst,
                                                    size_t dstSize);
// The same keeping the decompressor instance, description and pixel map in `scratch`. A stream
// that is not 8-bit lossy is answered -8969 without the round trip, as that decoder answers it.
[[nodiscard]] media::OSErr DecodeJpegWithMediaLayer(const uint8_t* data, size_t size,
                                                    uint32_t width, uint32_t height,
                                                    uint32_t components, uint8_t* dst,
                                                    size_t dstSize, JpegDecodeScratch* scratch);

}  // namespace dicom
