#pragma once
// Grey lossless JPEG frames (one component, Huffman coded, one scan, no restarts: what scanners
// write) decoded by a loop of their own, which gives the samples the IJG decoders give about
// three times as fast. Every other stream, and any stream whose decoding meets something
// unexpected, is left to the IJG decoders, so that their answer stays the answer for it; a scan
// whose Huffman table is unsound is told apart, since the IJG decoders would make noise of it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dicom {

// Decodes the frame of `width` × `height` that the stream [data, data + size) holds into dst,
// rows rowBytes apart: one byte a sample for a precision of 8 or fewer bits (the low byte), else
// 16-bit host-order samples, each decoded value shifted left by the point transform, as the IJG
// decoders deliver them. `rows` is working room kept by the caller (two rows of values).
// True when the frame is decoded; false, with dst partly written, when the stream is one this
// decoder leaves to the IJG decoders: more than one component or scan, arithmetic or lossy
// coding, a restart interval, sampling factors, a frame header that is not the frame's, a
// Huffman code the table does not hold, coded data that ends before the frame does, or
// anything but the end-of-image marker after the scan. A scan whose Huffman table is not sound
// (codes that do not fit their lengths, a code of all ones, a symbol above 16) also answers
// false, with `unsound` (when given) set: no decoder can give the frame's samples from it.
[[nodiscard]] bool DecodeGreyLosslessJpeg(const uint8_t* data, size_t size, uint32_t width,
                                          uint32_t height, uint32_t sampleBytes, uint8_t* dst,
                                          size_t rowBytes, std::vector<uint16_t>* rows,
                                          bool* unsound = nullptr);

}  // namespace dicom
