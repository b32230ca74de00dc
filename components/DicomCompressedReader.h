#pragma once
// The bytes of one encapsulated frame put back together from its fragments.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/MediaTypes.h"

namespace dicom {

// `data` holds `size` bytes starting at the first fragment's value (as the parser's frame table
// locates it): the first fragment of `firstFragmentSize` bytes, then for each further fragment an
// item tag (FFFE,E000), a 4-byte length and that many bytes. Lengths are little-endian, or
// big-endian with `bigEndian`. Answers 0 with the joined bytes in `out`; -8969 when a fragment
// header is not an item or a length runs past `size`; -108 without memory.
[[nodiscard]] media::OSErr GatherFrameFragments(const uint8_t* data, size_t size,
                                                uint32_t fragments, uint32_t firstFragmentSize,
                                                bool bigEndian, std::vector<uint8_t>* out);

}  // namespace dicom

#include "components/DicomJpeg2000Decode.h"
#include "components/DicomJpegDecode.h"
#include "components/DicomPixelInfo.h"
#include "media/ImageDescription.h"

namespace dicom {

// True for the codec classes whose frames are compressed (JPEG, RLE, JPEG 2000, JPEG-LS).
bool IsCompressedCodecClass(int32_t codecClass);

// Checks the stream of one compressed frame (its fragments gathered) against the frame, as its
// decoder does before allocating anything for the frame: JPEG frame header and least size, RLE
// header and segment lengths, JPEG 2000 SIZ and JP2 header, JPEG-LS frame header and least size.
// Answers 0, the decoder's error for the header, or -8962 for classes that are not compressed.
[[nodiscard]] media::OSErr CheckFrameStream(const DicomPixelInfo& pixels, uint32_t width,
                                            uint32_t height, const uint8_t* data, size_t size);

// Decodes one compressed frame into the bytes a native frame of the same pixel description would
// hold (little-endian, 1 byte a sample for 8 bits allocated, else 2; colour samples side by side,
// YBR JPEG converted to RGB), so that the native paths take it from there. The fragments are
// gathered first when the frame has more than one (`fragments`, `firstFragmentSize`; the grey
// overload reads them from the description's 'DCFR' extension).
// JPEG (lossy, lossless with any predictor): grey and RGB lossy frames go to the media layer's
// 'jpeg' decompressor first and to DCMTK's IJG builds when it answers -8969 (12-bit, lossless,
// cut short) or is not registered; YBR frames, lossless frames and RGB frames whose stream does
// not say how its colours are coded go to IJG directly (the latter untransformed, as the
// photometric says). Grey JPEG frames need a monochrome photometric (palette too when lossless):
// else -8972. JPEG 2000 goes to OpenJPEG (its streams with High-Throughput code blocks in the
// decoding process, DicomDecodingProcess.h), JPEG-LS to CharLS, whose colour samples stay as the
// photometric says. Answers 0, the codec's error, or -8962 for classes and depths these decoders
// do not take.
[[nodiscard]] media::OSErr DecompressFrameToNative(const DicomPixelInfo& pixels, uint32_t fragments,
                                                   uint32_t firstFragmentSize, uint32_t width,
                                                   uint32_t height, const uint8_t* data,
                                                   size_t size, std::vector<uint8_t>* native);
[[nodiscard]] media::OSErr DecompressGreyFrameToNative(const DicomPixelInfo& pixels,
                                                       media::ImageDescriptionHandle desc,
                                                       uint32_t width, uint32_t height,
                                                       const uint8_t* data, size_t size,
                                                       std::vector<uint8_t>* native);

// Which decoder gave a frame its samples, for callers that report it.
enum class FrameDecoder : uint8_t { kNone, kMediaJpeg, kLibJpeg, kRle, kJpeg2000, kJpegLs };
struct FrameDecodeTrace {
  FrameDecoder decoder = FrameDecoder::kNone;
  bool mediaTried = false;       // the media layer's JPEG decompressor was asked first
  media::OSErr mediaAnswer = 0;  // and answered this
};
[[nodiscard]] media::OSErr DecompressFrameToNative(const DicomPixelInfo& pixels, uint32_t fragments,
                                                   uint32_t firstFragmentSize, uint32_t width,
                                                   uint32_t height, const uint8_t* data,
                                                   size_t size, std::vector<uint8_t>* native,
                                                   FrameDecodeTrace* trace);

// What a caller that decodes frame after frame keeps for DecompressFrameToNative: once a frame
// is decoded, the next of the same kind and size allocates nothing here (the codec libraries
// still manage their own memory). Not shared by threads.
struct CompressedFrameScratch {
  std::vector<uint8_t> gathered;  // a frame's fragments joined
  std::vector<uint8_t> samples;   // decoded samples narrower or wider than the frame's
  JpegDecodeScratch jpeg;
  J2kCodecReserve j2kCodecs;  // JPEG 2000 decoders made ahead, from the second frame on
};
// `native` keeps its capacity: resized, never cleared, and every byte is written. `poll` is asked
// while a frame is decoded in the decoding process (High-Throughput JPEG 2000).
[[nodiscard]] media::OSErr DecompressFrameToNative(
    const DicomPixelInfo& pixels, uint32_t fragments, uint32_t firstFragmentSize, uint32_t width,
    uint32_t height, const uint8_t* data, size_t size, std::vector<uint8_t>* native,
    FrameDecodeTrace* trace, CompressedFrameScratch* scratch, DecodePoll poll = {});

}  // namespace dicom
