#pragma once
// Files that claim much in a few bytes, made at test time: frames of hundreds of megabytes in RLE
// fragments of a few bytes a row, and a great many real frames of a few one-bit pixels.

#include <cstdint>
#include <string>

namespace testdata {

// An RLE Lossless multi-frame grey file of `frames` frames of rows x columns, 16 bits allocated
// and stored, every sample `value` (each row of each byte plane one run of repeats per 128
// samples). "" or the reason.
std::string WriteFlatRleFrames(const std::string& path, uint16_t rows, uint16_t columns,
                               uint32_t frames, uint16_t value = 0);

// A native multi-frame file of `frames` frames of rows x columns with one bit allocated and
// stored, the frames' bits packed one after another as the standard packs them; frame n holds
// the bits of n (its last pixel the lowest bit), so that neighbouring frames differ. "" or the
// reason.
std::string WriteOneBitFrames(const std::string& path, uint16_t rows, uint16_t columns,
                              uint32_t frames);

}  // namespace testdata
