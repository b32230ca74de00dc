#pragma once
// The module "jpegls": CharLS, kept out of the program's global symbols. DCMTK's JPEG-LS codec
// carries an old CharLS of its own whose C entry points have the names CharLS 2 still exports;
// a process that linked both would let one stand in for the other. Opened on first use.

#include <cstddef>
#include <cstdint>

namespace dicom {

// A JPEG-LS stream's frame as its decoder reads it.
struct JpegLsModuleFrame {
  uint32_t width = 0, height = 0, components = 0, bitsPerSample = 0;
  int32_t interleave = 0;  // 0 none (planes one after the other), 1 line, 2 sample
};

// Told the frame once its header is read; answers 0 with where to decode it (every byte of
// `*size` written: samples of 1 byte for 8 bits or fewer, else 2 in host order, colour-by-pixel
// but for interleave 0), or an error that ends the decode with it.
using JpegLsTarget = int32_t (*)(void* context, const JpegLsModuleFrame& frame, uint8_t** buffer,
                                 size_t* size);

// ostrel_jpegls_decode(data, size, target, context): 0, the target's error, -8969 for a stream
// that does not decode, -108 without memory.
using JpegLsDecodeEntry = int32_t (*)(const uint8_t* data, size_t size, JpegLsTarget target,
                                      void* context);

}  // namespace dicom
