#pragma once
// JPEG 2000 frames through OpenJPEG in the calling process, from memory.

#include <cstddef>
#include <cstdint>

#include "components/DicomJpeg2000CodecReserve.h"
#include "components/DicomJpeg2000Stream.h"
#include "media/MediaTypes.h"
#include "media/OpenJpegOwners.h"

namespace dicom {

// The frame decoded by OpenJPEG into its own image, checked to be exactly the frame: one
// full-size plane of width × height values per component. The header is checked (CheckJ2kHeader)
// before OpenJPEG sees the data. -8969 for a stream that does not decode or does not match the
// frame; -108 without memory. `threads` 0 decodes with J2kDecodeThreads(size, width × height ×
// components); any count gives the same samples. With a reserve, the decoder comes from it.
// OpenJPEG's High-Throughput block decoder aborts the process on some damaged blocks: the viewer
// hands such streams to its decoding process instead (DicomDecodingProcess.h).
[[nodiscard]] media::OSErr DecodeJ2kWithOpenJpeg(const uint8_t* data, size_t size, uint32_t width,
                                                 uint32_t height, uint32_t components,
                                                 int32_t threads, J2kCodecReserve* reserve,
                                                 media::OpjImageOwner* decoded);

// The threads a stream of that many bytes for an image of that many samples is decoded with: one
// per core this process may run on, fewer for a small image with a small stream.
int32_t J2kDecodeThreads(size_t streamBytes, uint64_t samples);

// Whether the decoders of frames decoded with `threads` threads are made ahead (through a
// reserve) on a process that may run on `cores` cores: only when a core is left over beside the
// decode's threads for the reserve's own thread.
bool J2kMakeDecodersAhead(int32_t threads, int32_t cores);

// The cores this process may run on (its affinity at the first call), which on a shared machine
// are fewer than the machine has.
int32_t J2kUsableCores();

}  // namespace dicom
