#pragma once
// The VOI blitter ('VOIB'/'DICM'): copies stored DICOM grey values into display pixels through a
// value-of-interest window. Its table builders and blit loops are also used directly by the
// decompressor's grey paths.
//
// 8-bit grey (format 40) is complemented: 255 is black. Every 8-bit table here follows that.

#include <cstdint>
#include <vector>

#include "media/ComponentRequests.h"
#include "media/Components.h"
#include "media/Geometry.h"
#include "media/MediaTypes.h"
#include "media/PixMap.h"

namespace dicom {

constexpr media::FourCC kVoiBlitterType = 'VOIB';
constexpr uint32_t kVoiBlitterVersion = 0x00010001;
constexpr media::FourCC kMixedPixelFormat = 'DMXD';
constexpr media::FourCC kGrey16PixelFormat = 'b16g';

// Request numbers.
enum : int16_t {
#define VOI_BLITTER_REQUEST MEDIA_REQUEST_CONSTANT
#include "components/VoiBlitter.def"
};

// The instance's mode and value range.
struct VoiBlitterState {
  media::ComponentInstance self = nullptr;
  int32_t mode = 'UNKN';  // 0 window as given, 1 limited to the range
  int32_t rangeLow = 0;
  int32_t rangeHigh = 0;
  uint8_t rangeSet = 0;
};

// The table a 16-bit blit maps through.
struct LutSource {
  media::FourCC kind = 'UNKP';  // 'UNKP' linear over [low, high]; 'UNKQ' the supplied table
  int32_t low = 0;
  int32_t high = 0;
  // 'UNKQ': the table covers tableLow .. tableLow + tableSize - 1.
  int32_t tableLow = 0;
  const uint8_t* table = nullptr;
  size_t tableSize = 0;
};

[[nodiscard]] media::OSErr ComputeWindowBounds(const VoiBlitterState& state, int32_t centre,
                                               int32_t width, int32_t* low, int32_t* high);
// The complemented 8-bit ramp over [low, high], high - low + 1 entries; memFullErr when too big.
[[nodiscard]] media::OSErr BuildVoiLut(int32_t low, int32_t high, std::vector<uint8_t>* table,
                                       int32_t* lastIndex);
void BuildWindowTable8(int32_t low, int32_t high, uint8_t table[256]);
[[nodiscard]] media::OSErr BlitGrey8(int32_t width, int32_t height, int32_t low, int32_t high,
                                     const uint8_t* src, int64_t srcRowBytes, uint8_t* dst,
                                     int64_t dstRowBytes);
// Sources are 16-bit big-endian unsigned values.
[[nodiscard]] media::OSErr BlitGrey16To8(const LutSource& lut, int32_t width, int32_t height,
                                         const uint8_t* src, int64_t srcRowBytes, uint8_t* dst,
                                         int64_t dstRowBytes);
[[nodiscard]] media::OSErr BlitGrey16To32(const LutSource& lut, int32_t width, int32_t height,
                                          const uint8_t* src, int64_t srcRowBytes, uint8_t* dst,
                                          int64_t dstRowBytes);
// 'DMXD' words (32 bits, little-endian) into 32-bit ARGB: a word whose top byte is not 0 is a
// colour pixel (memory order blue, green, red, 0xFF) and is copied as it shows; any other word
// holds a grey value in its lower 16 bits, clamped into [low, high] and shown through the
// window ramp as the grey 0xFF, g, g, g.
[[nodiscard]] media::OSErr BlitMixedTo32(int32_t low, int32_t high, int32_t width, int32_t height,
                                         const uint8_t* src, int64_t srcRowBytes, uint8_t* dst,
                                         int64_t dstRowBytes);
int32_t PixelFormatDepth(media::OSType format);

// Requests, callable directly on a state.
[[nodiscard]] media::OSErr VoiBlitterSetMode(VoiBlitterState* s, int32_t mode);
[[nodiscard]] media::OSErr VoiBlitterGetMode(VoiBlitterState* s, int32_t* mode);
[[nodiscard]] media::OSErr VoiBlitterSetWindowRange(VoiBlitterState* s, int32_t low, int32_t high);
[[nodiscard]] media::OSErr VoiBlitterGetWindowRange(VoiBlitterState* s, int32_t* low,
                                                    int32_t* high);
[[nodiscard]] media::OSErr VoiBlitterBlit(VoiBlitterState* s, int32_t centre, int32_t width,
                                          media::PixMapHandle src, media::PixMapHandle dst,
                                          const media::Rect* srcRect, const media::Rect* dstRect);
[[nodiscard]] media::OSErr VoiBlitterMapValue(VoiBlitterState* s, int32_t direction,
                                              media::OSType format, int32_t plain, int32_t maximum,
                                              int32_t offset, int32_t* value, float* display);
[[nodiscard]] media::OSErr VoiBlitterApplyWindow8(VoiBlitterState* s, int32_t centre, int32_t width,
                                                  uint8_t* table);

// Client calls: one per request of components/VoiBlitter.def, its arguments in order.
#define VOI_BLITTER_REQUEST MEDIA_REQUEST_CALL
#include "components/VoiBlitter.def"

// The requests as the blitter answers them: one method per request, named after its call.
class VoiBlitterRequests {
 public:
  virtual ~VoiBlitterRequests() = default;
#define VOI_BLITTER_REQUEST MEDIA_REQUEST_METHOD
#include "components/VoiBlitter.def"
};

// The component's entry routine, and registration for this process.
[[nodiscard]] media::ComponentResult VoiBlitterDispatch(const media::ComponentParameters& params,
                                                        void* storage);
media::Component RegisterVoiBlitter();

}  // namespace dicom
