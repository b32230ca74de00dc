#pragma once
// The grey decoding paths of the DICOM decompressor: native readers for 8-, 12- (packed) and
// 16-bit data, and the value pipeline every grey frame passes (padding, modality transform, sign
// shift, polarity, statistics, byte order) with the optional windowing into the destination.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "components/DicomErrors.h"
#include "components/DicomPixelInfo.h"
#include "media/Components.h"
#include "media/MediaTypes.h"
#include "media/PixMap.h"

namespace dicom {

// Option flags of the decompressor.
enum : uint32_t {
  kOptionApplyWindow = 0x01,
  kOptionModality = 0x02,
  kOptionStatistics = 0x20,
  kOptionMaskSubtraction = 0x40,
  kOptionVoiTable = 0x80,
  kDefaultOptions = 0xAF,
};

// Where the stored bits lie in a sample.
struct BitLayout {
  int32_t mode = 0;  // 0 whole sample, 1 stored bits at the top (shift), 2 low bits (mask)
  uint32_t shiftOrMask = 0;
};

// A modality lookup table in host order.
struct ModalityTable {
  int32_t first = 0;
  std::vector<uint16_t> entries;
};

// What the decompressor was told about mask subtraction (option 0x40): the mask pixel map
// (40 for 8-bit frames, 'b16g' for 16-bit ones), the shift, mode, flags and the given ranges.
struct MaskSubtractionSettings {
  const media::PixMap* mask = nullptr;
  float shiftX = 0, shiftY = 0;
  int32_t mode = 'UNKN';
  uint32_t flags = 0;
  bool rangesGiven = false;
  uint32_t outputRange = 0, inputRange = 0;  // low in the lower 16 bits, high in the upper
};

// Buffers a decoder keeps from frame to frame: once the first frame is decoded, the next of the
// same size allocates nothing here.
struct GreyScratch {
  std::vector<int32_t> values;  // the stored values, widened for the value pipeline
  std::vector<uint8_t> wide;    // 16-bit delivered values on their way to a narrower destination
  std::vector<uint8_t> native;  // a compressed frame decoded to native samples
};

// The per-frame values of the decompressor that the grey paths read and update.
struct GreyFrameState {
  DicomPixelInfo pixels;
  uint32_t options = kDefaultOptions;
  ModalityTable modalityTable;  // used when pixels.rescaleKind is 2
  bool haveModalityTable = false;
  ModalityTable voiTable;  // the VOI lookup table, used when the image has no window
  bool haveVoiTable = false;
  BitLayout layout;
  bool rangeKnown = false;
  int32_t workingSigned = 'UNKN';
  int32_t signedStored = 'UNKN', signedAfterModality = 'UNKN', signedDelivered = 'UNKN';
  int32_t notComplemented = 'UNKN';
  int32_t lowest = 0, highest = 0;
  bool statisticsComputed = false;
  // 16-bit class: min16/max16; 8-bit class: the raw and complemented byte pairs.
  uint16_t min16 = 0xFFFF, max16 = 0;
  uint8_t min8 = 0xFF, max8 = 0, min8Complemented = 0xFF, max8Complemented = 0;
  int32_t sampleClass = 0;
  int32_t shift = 0;
  int32_t invertBase = 0;
  int16_t polarityFlag = 0;
  bool wideModality = false;
  bool frameDecoded = false;
  // The window kept with the description (file units).
  bool windowPresent = false;
  float windowCenter = 0, windowWidth = 0;
  // 0 as given, 1 statistics range, 2 representable range, 3 the value range below
  int32_t windowMode = 0;
  bool valueRangeSet = false;
  int32_t valueRangeLow = 0, valueRangeHigh = 0;
  MaskSubtractionSettings maskSubtraction;
  // The owner's buffers, kept across frames; without them a frame uses buffers of its own.
  GreyScratch* scratch = nullptr;
};

// Sets the bit layout, the representable range, signedness and the wide-modality flag for a
// frame going into a destination with `destBytesPerPixel` bytes per pixel.
[[nodiscard]] media::OSErr BeginGreyFrame(GreyFrameState* s, int32_t destBytesPerPixel);

// Native readers into host-order values; `data` holds `size` bytes of the frame.
[[nodiscard]] media::OSErr ReadNative8(const GreyFrameState& s, const uint8_t* data, size_t size,
                                       int32_t width, int32_t height, uint8_t* dst,
                                       int64_t dstRowBytes);
// Where a 16-bit native sample's stored bits lie, as ReadNative16 reads them (see
// ReadGrey16); false for a layout it refuses.
struct Native16Layout {
  int32_t lowBit = 0;
  uint32_t mask = 0, signBit = 0;
};
bool Native16LayoutOf(const DicomPixelInfo& p, Native16Layout* layout);
// 16-bit samples (bits allocated 16) as sign-extended or zero-extended values by the layout.
[[nodiscard]] media::OSErr ReadNative16(const GreyFrameState& s, const uint8_t* data, size_t size,
                                        int32_t width, int32_t height, int32_t* dst);
// Bits allocated 12: two values in every three bytes.
[[nodiscard]] media::OSErr ReadPacked12(const GreyFrameState& s, const uint8_t* data, size_t size,
                                        int32_t width, int32_t height, int32_t* dst);
// The stored values of one native grey frame as the file holds them (signed when Pixel
// Representation is 1), before any transform.
[[nodiscard]] media::OSErr ReadStoredGreyValues(GreyFrameState* s, const uint8_t* data, size_t size,
                                                std::vector<int32_t>* values);

// The last stage of both pipelines with option 0x40: the mask subtracted from the delivered
// values in place (`bits` 8: bytes; 16: big-endian values). -41005 when the mask's depth is not
// the pipeline's; the subtraction's own errors otherwise.
[[nodiscard]] media::OSErr SubtractMaskStage(const GreyFrameState& s, int32_t bits, uint8_t* pixels,
                                             int32_t width, int32_t height, int64_t rowBytes);

// The value pipelines. 8-bit values are bytes, transformed in place; 16-bit values arrive as
// host-order integers and leave as big-endian 16-bit samples in `out` (width × height, rowBytes
// apart), `values` being the pipeline's working buffer (its contents are not the delivered
// samples afterwards).
// With `from`, the 8-bit pipeline takes the bytes from there (rows fromRowBytes apart) rather
// than from `pixels`, in the same pass that writes them.
[[nodiscard]] media::OSErr RunValuePipeline8(GreyFrameState* s, uint8_t* pixels, int32_t width,
                                             int32_t height, int64_t rowBytes,
                                             const uint8_t* from = nullptr,
                                             int64_t fromRowBytes = 0);
[[nodiscard]] media::OSErr RunValuePipeline16(GreyFrameState* s, std::vector<int32_t>& values,
                                              int32_t width, int32_t height, uint8_t* out,
                                              int64_t outRowBytes);

// Window to value range in delivered units (file window converted).
[[nodiscard]] media::OSErr WindowToValueRange(const GreyFrameState& s, int32_t centre,
                                              int32_t width, int32_t* low, int32_t* high);
int32_t FileToDelivered(const GreyFrameState& s, float fileValue);
float DeliveredToFile(const GreyFrameState& s, int32_t delivered);

// The bytes of frame `frameIndex` (from 0) as the parser's frame table locates them.
[[nodiscard]] media::OSErr ReadFrameData(media::ComponentInstance parser, int32_t frameIndex,
                                         std::vector<uint8_t>* bytes);

// Told each step of a decode in tenths of the whole; a non-zero answer stops the decode with it.
using GreyProgress = std::function<media::OSErr(int32_t tenths)>;

// Decodes one native grey frame into the destination pixels: format 40 (1 byte), 'b16g'
// (2 bytes) or 32 (4 bytes), windowing when the options and the window ask for it. Reports
// steps 2 (12- and 16-bit frames), 8, 9 and 10 through `progress`; the caller reports step 1.
[[nodiscard]] media::OSErr DecodeGreyFrame(GreyFrameState* s, const uint8_t* data, size_t size,
                                           media::OSType destFormat, uint8_t* dst,
                                           int64_t dstRowBytes, const GreyProgress& progress = {});
// The same for a 16-bit frame whose stored values a decoder has already put in the scratch's
// `values` (the frame's columns × rows), as ReadNative16 would have read them.
[[nodiscard]] media::OSErr DecodeGreyFrameFromValues(GreyFrameState* s, media::OSType destFormat,
                                                     uint8_t* dst, int64_t dstRowBytes,
                                                     const GreyProgress& progress = {});

}  // namespace dicom
