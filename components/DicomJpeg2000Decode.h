#pragma once
// JPEG 2000 frames from memory: a bare codestream or a JP2 file. Classic streams are decoded by
// OpenJPEG in this process; streams with High-Throughput code blocks in the decoding process
// (DicomDecodingProcess.h), whose decoders may abort on a damaged block.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "components/DicomDecodingProcess.h"
#include "components/DicomJpeg2000CodecReserve.h"
#include "components/DicomJpeg2000OpenJpeg.h"
#include "components/DicomJpeg2000Stream.h"
#include "media/MediaTypes.h"

namespace dicom {

struct J2kImage {
  uint32_t width = 0, height = 0, components = 0;
  std::vector<uint32_t> precision;  // per component
  std::vector<bool> isSigned;       // per component
  std::vector<int32_t> samples;     // colour-by-pixel, as decoded
};

// Decodes a frame that must be `width` × `height` with `components` components, each of the
// frame's size; the header is checked before anything is decoded. -8969 for a stream that does
// not decode or does not match the frame, or whose decode ended the decoding process; -108
// without memory. `threads` 0 decodes with J2kDecodeThreads(size, width × height × components);
// any count gives the same samples. `poll` is asked while the decoding process works.
[[nodiscard]] media::OSErr DecodeJ2kFrame(const uint8_t* data, size_t size, uint32_t width,
                                          uint32_t height, uint32_t components, J2kImage* out,
                                          int32_t threads = 0, DecodePoll poll = {});

// Decodes as DecodeJ2kFrame does, into samples as a native frame holds them: colour-by-pixel,
// bytesPerSample (1 or 2) a sample, the low bits of each decoded value, little-endian; -8969
// too when a component's precision exceeds the sample's bits, -50 when outSize cannot hold the
// frame. With a reserve, the decoder comes from it (the same samples, sooner frame after frame).
[[nodiscard]] media::OSErr DecodeJ2kFrameToSamples(const uint8_t* data, size_t size, uint32_t width,
                                                   uint32_t height, uint32_t components,
                                                   uint32_t bytesPerSample, uint8_t* out,
                                                   size_t outSize, int32_t threads = 0,
                                                   J2kCodecReserve* reserve = nullptr,
                                                   DecodePoll poll = {});

// Decodes a grey frame straight into the stored values that its samples, delivered as 16-bit
// native samples, would be read as: ReadGrey16Words over the decoded values (count at least
// width × height). The same answers as DecodeJ2kFrameToSamples with one 2-byte component.
[[nodiscard]] media::OSErr DecodeJ2kGreyValues(const uint8_t* data, size_t size, uint32_t width,
                                               uint32_t height, int32_t lowBit, uint32_t mask,
                                               uint32_t signBit, int32_t* values, size_t count,
                                               int32_t threads = 0,
                                               J2kCodecReserve* reserve = nullptr,
                                               DecodePoll poll = {});

// Copies into a destination of rows rowBytes apart (dstSize bytes in all):
// grey 8: one component of precision 1..8, its low byte; grey 16: precision 9..16, its low
// 16 bits in host order; colour: three components of precision 1..32, each made unsigned and
// brought to 8 bits rounding half up, pixelBytes 4 → 0xFF, c0, c1, c2; 3 → c0, c1, c2; another
// → -50. -8969 when the image does not fit the path.
[[nodiscard]] media::OSErr CopyJ2kGrey8(const J2kImage& image, uint8_t* dst, size_t rowBytes,
                                        size_t dstSize);
[[nodiscard]] media::OSErr CopyJ2kGrey16(const J2kImage& image, uint8_t* dst, size_t rowBytes,
                                         size_t dstSize);
[[nodiscard]] media::OSErr CopyJ2kColour(const J2kImage& image, uint32_t pixelBytes, uint8_t* dst,
                                         size_t rowBytes, size_t dstSize);

// The 8-bit value of a colour component sample.
uint8_t J2kColourTo8(int32_t value, uint32_t precision, bool isSigned);

}  // namespace dicom
