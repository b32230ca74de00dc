#pragma once
// DICOM RLE frames: a 64-byte header {segment count, 15 segment offsets} (little-endian) followed
// by PackBits segments, one per byte plane, most significant byte plane of each sample first.

#include <cstddef>
#include <cstdint>

#include "media/MediaTypes.h"

namespace dicom {

// Checks a frame's header against the frame before anything is allocated for it: exactly
// `segments` segments, offsets inside the data and in order, and each segment long enough to
// expand to width × height bytes (a PackBits run of two bytes yields at most 128). Answers 0,
// or what DecodeRleFrame would answer for that header.
[[nodiscard]] media::OSErr CheckRleFrame(const uint8_t* data, size_t size, uint32_t width,
                                         uint32_t height, uint32_t segments);

// Decodes a frame whose header must declare exactly `segments` segments (1..15). Segment k fills
// byte `firstByte + k` of every pixel; pixels are `pixelBytes` apart in a row and rows are
// `dstRowBytes` apart. Every segment must yield width × height bytes from inside its own bytes.
// Answers 0; -8961 for another segment count when `segments` is 3 (colour); -8969 for a bad
// header, offsets outside the frame or data that ends early; -50 for a destination too small.
// Nothing is written outside rows × dstRowBytes bytes.
[[nodiscard]] media::OSErr DecodeRleFrame(const uint8_t* data, size_t size, uint32_t width,
                                          uint32_t height, uint32_t segments, uint32_t firstByte,
                                          uint32_t pixelBytes, uint8_t* dst, size_t dstRowBytes,
                                          size_t dstSize);

// Samples colour-by-pixel, each sample big-endian with `bytesPerSample` bytes: the layout of an
// RLE frame of that many samples per pixel decoded into a tight buffer.
[[nodiscard]] media::OSErr DecodeRleSamples(const uint8_t* data, size_t size, uint32_t width,
                                            uint32_t height, uint32_t samplesPerPixel,
                                            uint32_t bytesPerSample, uint8_t* dst, size_t dstSize);
// The same samples in little-endian order, as a native frame holds them.
[[nodiscard]] media::OSErr DecodeRleSamplesLittleEndian(const uint8_t* data, size_t size,
                                                        uint32_t width, uint32_t height,
                                                        uint32_t samplesPerPixel,
                                                        uint32_t bytesPerSample, uint8_t* dst,
                                                        size_t dstSize);

}  // namespace dicom
