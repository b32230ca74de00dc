#include "components/DicomGreyPaths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>

#include "app/zut_AppHelpers.h"
#include "components/DicomFrameTable.h"
#include "components/DicomGreyDelivery.h"
#include "components/DicomParser.h"
#include "components/MaskSubtraction.h"
#include "components/VoiBlitter.h"
#include "imaging/zut_DrawingHelpers.h"
#include "media/GWorld.h"
#include "media/Memory.h"
#include "media/PixMapSerial.h"

namespace dicom {
namespace {

constexpr int32_t kUnknownValue = 'UNKN';

bool IsMonochrome1(const GreyFrameState& s) { return s.pixels.photometric == kMonochrome1; }

int32_t BytesPerPixelOf(media::OSType format) {
  switch (format) {
    case 8:
    case 40:
      return 1;
    case kGrey16PixelFormat:
      return 2;
    case 32:
      return 4;
    default:
      return 0;
  }
}

// The sample's stored bits, sign-extended for signed data. High Bit decides where they lie.
inline int32_t Extract(uint32_t raw, int32_t lowBit, int32_t bitsStored, bool isSigned) {
  const uint32_t mask = bitsStored >= 32 ? 0xFFFFFFFFu : (1u << bitsStored) - 1;
  uint32_t v = (raw >> lowBit) & mask;
  if (isSigned && bitsStored < 32 && (v & (1u << (bitsStored - 1))) != 0)
    return static_cast<int32_t>(v) - static_cast<int32_t>(1u << bitsStored);
  return static_cast<int32_t>(v);
}

// Bits Stored, High Bit and Bits Allocated that the readers can take without reading outside a
// sample.
media::OSErr CheckBits(const DicomPixelInfo& p, int32_t sampleBits) {
  if (p.bitsStored < 1 || p.bitsStored > sampleBits || p.highBit < p.bitsStored - 1 ||
      p.highBit >= sampleBits)
    return media::codecBadDataErr;
  return media::noErr;
}

bool FrameFits(size_t size, int32_t width, int32_t height, uint64_t bytesNeeded) {
  return width > 0 && height > 0 && size >= bytesNeeded;
}

// Every value through f (bytes of an 8-bit frame kept to 0..255), each kept in 32 bits; answers
// the smallest result. One loop per transform, so that each is compiled on its own.
template <typename F>
int64_t TransformValues(std::vector<int32_t>& values, bool sixteen, F f) {
  int64_t minimum = INT64_MAX;
  for (int32_t& v : values) {
    int64_t r = f(v);
    if (!sixteen) r = std::min<int64_t>(std::max<int64_t>(r, 0), 255);
    r = std::min<int64_t>(std::max<int64_t>(r, INT32_MIN), INT32_MAX);
    v = static_cast<int32_t>(r);
    minimum = std::min(minimum, r);
  }
  return minimum;
}

media::OSErr ApplyModality(GreyFrameState* s, std::vector<int32_t>& values, bool sixteen) {
  const DicomPixelInfo& p = s->pixels;
  if (p.rescaleKind == 0) return media::noErr;
  if (sixteen && p.modalityCode == static_cast<int32_t>('  PT')) return media::noErr;
  // The representable range through f, and the signedness of what came out (`minimum` being
  // the smallest transformed value).
  auto finish = [&](auto f, int64_t minimum) {
    const int64_t a = f(s->lowest), b = f(s->highest);
    s->lowest = static_cast<int32_t>(std::max<int64_t>(std::min(a, b), INT32_MIN / 2));
    s->highest = static_cast<int32_t>(std::min<int64_t>(std::max(a, b), INT32_MAX / 2));
    if (!sixteen) {
      s->lowest = std::clamp(s->lowest, 0, 255);
      s->highest = std::clamp(s->highest, 0, 255);
    } else if (int64_t{s->highest} - s->lowest > 65535 && !values.empty()) {
      // A slope widens the representable range past what 16-bit delivery holds: the range is
      // narrowed to one that holds the frame's own values, so that each is delivered as it is.
      // Its top stays as high as it may (the smallest value is not delivered as 0, which the
      // statistics of a frame without padding leave out).
      const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
      const int64_t low = int64_t{*hi} - *lo > 65535
                              ? int64_t{*lo}
                              : std::max<int64_t>(s->lowest, int64_t{*hi} - 65535);
      s->lowest = static_cast<int32_t>(low);
      s->highest = static_cast<int32_t>(std::min<int64_t>(s->highest, low + 65535));
    }
    // The representable range counts too, so that the sign shift brings every value to 0 or
    // above; values above 65535 are shifted down as negative ones are shifted up.
    minimum = std::min<int64_t>(minimum, s->lowest);
    s->workingSigned = minimum < 0 || (sixteen && s->highest > 65535) ? 1 : 0;
  };
  auto apply = [&](auto f) { finish(f, TransformValues(values, sixteen, f)); };
  if (p.rescaleKind == 1) {
    const double slope = p.rescaleSlope, intercept = p.rescaleIntercept;
    if (slope == 1.0 && intercept == 0.0) return media::noErr;
    if (sixteen && slope == 1.0) {
      const int64_t add = static_cast<int64_t>(std::floor(intercept + 0.5));
      // The values of a 16-bit frame are its samples (or its padding replaced by one of them):
      // with an intercept well inside 32 bits no sum needs the clamp.
      const auto plus = [add](int64_t v) { return v + add; };
      if (add > INT32_MIN + 65536 && add < INT32_MAX - 65536) {
        const int32_t minimum = AddToGrey16(values.data(), values.size(), int32_t(add));
        finish(plus, values.empty() ? INT64_MAX : minimum);
      } else {
        apply(plus);
      }
    } else {
      apply([slope, intercept](int64_t v) {
        return static_cast<int64_t>(std::trunc(intercept + slope * static_cast<double>(v)));
      });
    }
  } else if (p.rescaleKind == 2) {
    if (!s->haveModalityTable || s->modalityTable.entries.empty()) return media::codecConditionErr;
    const ModalityTable* t = &s->modalityTable;
    apply([t](int64_t v) -> int64_t {
      const int64_t count = static_cast<int64_t>(t->entries.size());
      int64_t i = v - t->first;
      if (i < 0) i = 0;
      if (i >= count) i = count - 1;
      return t->entries[static_cast<size_t>(i)];
    });
  } else {
    return sixteen ? media::codecBadDataErr : media::noErr;
  }
  return media::noErr;
}

// What the sign shift changes besides the values.
void SignShiftState(GreyFrameState* s) {
  if (s->workingSigned != 1) return;
  const int32_t sub = s->lowest;
  if (s->rangeKnown) {
    s->pixels.smallestValue -= sub;
    s->pixels.largestValue -= sub;
  }
  s->highest -= sub;
  if (s->pixels.paddingState == 1) s->pixels.paddingValue -= sub;
  s->lowest = 0;
  s->shift = sub;
  s->workingSigned = 0;
}

void SignShift(GreyFrameState* s, std::vector<int32_t>& values) {
  if (s->workingSigned != 1) return;
  const int32_t sub = s->lowest;
  for (int32_t& v : values) v -= sub;
  SignShiftState(s);
}

void Padding16(GreyFrameState* s, std::vector<int32_t>& values) {
  if (s->pixels.paddingState != 1) return;
  const int32_t pad = s->pixels.paddingValue;
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (int32_t v : values) {
    if (v == pad) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (lo <= hi) {
    s->pixels.smallestValue = lo;
    s->pixels.largestValue = hi;
    s->rangeKnown = true;
    const int32_t replacement = IsMonochrome1(*s) ? hi : lo;
    for (int32_t& v : values)
      if (v == pad) v = replacement;
  }
  s->pixels.paddingState = 2;
}

// The statistics of a 16-bit frame from the smallest and largest value counted (lo > hi when
// none was): a frame without padding also takes them as its value range.
void StatisticsFromRange(GreyFrameState* s, int32_t lo, int32_t hi) {
  if (s->pixels.paddingState != 2 && lo <= hi) {
    s->pixels.smallestValue = lo;
    s->pixels.largestValue = hi;
    s->rangeKnown = true;
  }
  if (lo > hi) {
    s->min16 = 0xFFFF;
    s->max16 = 0;
  } else {
    s->min16 = static_cast<uint16_t>(std::clamp(lo, 0, 65535));
    s->max16 = static_cast<uint16_t>(std::clamp(hi, 0, 65535));
  }
  s->statisticsComputed = true;
}

// Window taken from the measured range when the image brings none.
void DeriveWindow(GreyFrameState* s) {
  int32_t m, M;
  if (s->sampleClass == 0) {
    m = s->min8Complemented;
    M = s->max8Complemented;
  } else {
    m = s->min16;
    M = s->max16;
  }
  s->windowWidth = DeliveredWidthToFile(*s, static_cast<float>(M - m + 1));
  s->windowCenter = DeliveredToFile(*s, (m + M) / 2);
  s->windowPresent = true;
}

bool HasVoiTable(const GreyFrameState& s) { return s.haveVoiTable && !s.voiTable.entries.empty(); }

bool DecideWindow(GreyFrameState* s) {
  if ((s->options & kOptionApplyWindow) != 0 && !s->windowPresent && !HasVoiTable(*s) &&
      s->statisticsComputed)
    DeriveWindow(s);
  return (s->windowPresent && (s->options & kOptionApplyWindow) != 0) ||
         (!s->windowPresent && (s->options & kOptionVoiTable) != 0 && HasVoiTable(*s));
}

bool UsesVoiTable(const GreyFrameState& s) { return !s.windowPresent && HasVoiTable(s); }

// Display value of every delivered 16-bit value through the VOI table: the delivered value goes
// back to file units, indexes the table (clamped to its ends) and the entry is scaled over the
// table's first..last entry. `scale` is 255 (complemented 8-bit grey) or 65535 (brightness).
void BuildVoiDisplayTable(const GreyFrameState& s, int32_t scale, std::vector<uint16_t>* out) {
  const ModalityTable& t = s.voiTable;
  const int64_t count = static_cast<int64_t>(t.entries.size());
  const double e0 = t.entries.front(), span = double(t.entries.back()) - e0;
  out->resize(65536);
  for (int32_t v = 0; v < 65536; ++v) {
    const int64_t f = static_cast<int64_t>(DeliveredToFile(s, v));
    const int64_t i = std::clamp<int64_t>(f - t.first, 0, count - 1);
    const double g = span != 0 ? (t.entries[size_t(i)] - e0) * scale / span : 0;
    const int64_t r = std::clamp<int64_t>(RoundHalfUp(g), 0, scale);
    (*out)[size_t(v)] = static_cast<uint16_t>(scale == 255 ? 255 - r : r);
  }
}

// A file value in the units of the pipeline's values before the complement and the sign shift:
// itself, or for real values the 16-bit value that stands for it.
double FileToStored(const GreyFrameState& s, double fileValue) {
  if (s.valueScale == 1 && s.valueOffset == 0) return fileValue;
  return std::round((fileValue - s.valueOffset) / s.valueScale);
}

// Real values of a float frame may be infinite or not numbers at all, and their window with
// them: such a value takes the nearest integer of the type (nothing, for not a number).
template <typename Int>
Int Saturated(double v) {
  if (std::isnan(v)) return 0;
  // 64-bit results stay within the doubles' exact integers, so that a window's half width can
  // still be added or taken away.
  constexpr double kTop = sizeof(Int) < 8 ? double(std::numeric_limits<Int>::max()) : 0x1p53;
  constexpr double kBottom = sizeof(Int) < 8 ? double(std::numeric_limits<Int>::min()) : -0x1p53;
  return static_cast<Int>(std::clamp(std::trunc(v), kBottom, kTop));
}

int32_t StoredToDelivered(const GreyFrameState& s, double stored) {
  if (IsMonochrome1(s)) stored = s.invertBase - stored;
  return Saturated<int32_t>(stored - s.shift);
}

media::OSErr CurrentRange(const GreyFrameState& s, int32_t* low, int32_t* high) {
  const int32_t width = Saturated<int32_t>(FileWidthToDelivered(s, s.windowWidth));
  int32_t centre = FileToDelivered(s, s.windowCenter);
  if (IsMonochrome1(s)) {
    // Mirror the window's bounds, not its centre: an even width has no middle value.
    const int64_t lowFile =
        Saturated<int64_t>(FileToStored(s, s.windowCenter)) - (static_cast<uint32_t>(width) >> 1);
    // A one-wide window covers two values (see WindowToValueRange), so its top is one above.
    const int64_t highFile = lowFile + (width == 1 ? 1 : static_cast<uint32_t>(width) - 1);
    centre = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{StoredToDelivered(s, static_cast<double>(highFile))} +
                                (static_cast<uint32_t>(width) >> 1),
                            INT32_MIN, INT32_MAX));
  }
  return WindowToValueRange(s, centre, width, low, high);
}

}  // namespace

int32_t FileToDelivered(const GreyFrameState& s, float fileValue) {
  return StoredToDelivered(s, FileToStored(s, fileValue));
}

float DeliveredToFile(const GreyFrameState& s, int32_t delivered) {
  int64_t f = static_cast<int64_t>(delivered) + s.shift;
  if (IsMonochrome1(s)) f = s.invertBase - f;
  if (s.valueScale != 1 || s.valueOffset != 0)
    return static_cast<float>(s.valueOffset + s.valueScale * static_cast<double>(f));
  return static_cast<float>(f);
}

float FileWidthToDelivered(const GreyFrameState& s, float width) {
  return s.valueScale != 1 ? static_cast<float>(std::round(width / s.valueScale)) : width;
}

float DeliveredWidthToFile(const GreyFrameState& s, float width) {
  return s.valueScale != 1 ? static_cast<float>(width * s.valueScale) : width;
}

media::OSErr WindowToValueRange(const GreyFrameState& s, int32_t centre, int32_t width,
                                int32_t* low, int32_t* high) {
  int64_t lo = static_cast<int64_t>(centre) - (static_cast<uint32_t>(width) >> 1);
  int64_t hi = lo + static_cast<int64_t>(static_cast<uint32_t>(width)) - 1;
  int64_t rlo = 0, rhi = 0;
  const bool eight = s.sampleClass == 0;
  switch (s.windowMode) {
    case 1:
      rlo = eight ? s.min8Complemented : s.min16;
      rhi = eight ? s.max8Complemented : s.max16;
      break;
    case 2:
      rlo = s.lowest;
      rhi = s.highest;
      break;
    case 3:
      if (!s.valueRangeSet) return media::paramErr;
      rlo = s.valueRangeLow;
      rhi = s.valueRangeHigh;
      break;
    default:
      break;
  }
  if (s.windowMode >= 1 && s.windowMode <= 3) {
    lo = std::max(lo, rlo);
    hi = std::min(hi, rhi);
  }
  if (lo >= hi) {
    if (s.windowMode == 1 && centre == 0 && width == 0) {
      lo = rlo;
      hi = rhi;
    } else {
      hi = lo + 1;
    }
  }
  *low = static_cast<int32_t>(std::clamp<int64_t>(lo, INT32_MIN, INT32_MAX - 1));
  *high = static_cast<int32_t>(std::clamp<int64_t>(hi, *low + int64_t{1}, INT32_MAX));
  return media::noErr;
}

media::OSErr BeginGreyFrame(GreyFrameState* s, int32_t destBytesPerPixel) {
  DicomPixelInfo& p = s->pixels;
  const int32_t ba = p.bitsAllocated, bs = p.bitsStored, hb = p.highBit;
  if (p.isOverlayPlane && ba != bs)
    s->layout = {2, hb >= 0 && hb < 32 ? 1u << hb : 0u};
  else if (ba == bs)
    s->layout = {0, 0};
  else if (ba == hb + 1)
    s->layout = {1, static_cast<uint32_t>(ba - bs)};
  else
    s->layout = {2, hb >= 0 && hb < 31 ? (1u << (hb + 1)) - 1 : 0xFFFFFFFFu};
  if (bs < 1 || bs > 16) return media::codecBadDataErr;

  s->signedStored = s->workingSigned = p.pixelRepresentation == 0 || p.pixelRepresentation == 1
                                           ? p.pixelRepresentation
                                           : kUnknownValue;
  s->signedAfterModality = s->signedDelivered = s->notComplemented = kUnknownValue;
  s->shift = 0;
  s->invertBase = 0;
  s->rangeKnown = p.smallestValue < p.largestValue;
  if (p.isOverlayPlane) {
    s->lowest = p.smallestValue;
    s->highest = p.largestValue;
  } else if (s->workingSigned == 1) {
    s->lowest = -(1 << (bs - 1));
    s->highest = (1 << (bs - 1)) - 1;
  } else {
    s->lowest = 0;
    s->highest = (1 << bs) - 1;
  }
  if ((s->options & kOptionModality) == 0) {
    p.rescaleKind = 0;
    s->haveModalityTable = false;
    s->modalityTable.entries.clear();
  }
  s->wideModality = false;
  if ((s->options & kOptionModality) != 0 && p.bytesPerSample == 1 && p.monochrome) {
    if (p.rescaleKind == 2 && s->haveModalityTable && !s->modalityTable.entries.empty())
      s->wideModality =
          s->modalityTable.entries.front() > 255 || s->modalityTable.entries.back() > 255;
    else
      s->wideModality = RescaledBytesExceedRange(p);
  }
  // Bright stays bright in every destination: the flag only turns the complement of one-byte
  // samples around when they are delivered as 16-bit brightness values.
  s->polarityFlag = p.bytesPerSample == 1 && destBytesPerPixel == 2 ? 1 : 0;
  s->sampleClass = destBytesPerPixel == 1 && p.bytesPerSample == 1 ? 0 : 1;
  s->statisticsComputed = false;
  s->min16 = 0xFFFF;
  s->max16 = 0;
  s->min8 = 0xFF;
  s->max8 = 0;
  s->min8Complemented = 0xFF;
  s->max8Complemented = 0;
  s->windowPresent = p.windowValid != 0;
  s->windowCenter = p.windowCenter;
  s->windowWidth = p.windowWidth;
  return media::noErr;
}

media::OSErr ReadNative8(const GreyFrameState& s, const uint8_t* data, size_t size, int32_t width,
                         int32_t height, uint8_t* dst, int64_t dstRowBytes) {
  if (data == nullptr || dst == nullptr) return media::paramErr;
  if (!FrameFits(size, width, height, uint64_t(width) * uint64_t(height)))
    return media::codecSizeErr;
  const DicomPixelInfo& p = s.pixels;
  if (media::OSErr err = CheckBits(p, 8); err != media::noErr) return err;
  const int32_t lowBit = p.highBit + 1 - p.bitsStored;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = data + size_t(y) * size_t(width);
    uint8_t* out = dst + y * dstRowBytes;
    if (s.layout.mode == 0) {
      std::memcpy(out, in, size_t(width));
    } else {
      for (int32_t x = 0; x < width; ++x)
        out[x] = static_cast<uint8_t>(Extract(in[x], lowBit, p.bitsStored, false));
    }
  }
  return media::noErr;
}

bool Native16LayoutOf(const DicomPixelInfo& p, Native16Layout* layout) {
  if (p.pixelRepresentation != 0 && p.pixelRepresentation != 1) return false;
  if (CheckBits(p, 16) != media::noErr) return false;
  // What Extract gives, with the choices made once per frame so that the loop vectorises: the
  // stored bits, sign-extended by flipping and subtracting the sign bit.
  layout->lowBit = p.highBit + 1 - p.bitsStored;
  layout->mask = (1u << p.bitsStored) - 1;
  layout->signBit = p.pixelRepresentation == 1 ? 1u << (p.bitsStored - 1) : 0;
  return true;
}

media::OSErr ReadNative16(const GreyFrameState& s, const uint8_t* data, size_t size, int32_t width,
                          int32_t height, int32_t* dst) {
  if (data == nullptr || dst == nullptr) return media::paramErr;
  const DicomPixelInfo& p = s.pixels;
  if (p.bigEndianData > 1) return media::codecBadDataErr;
  if (p.pixelRepresentation != 0 && p.pixelRepresentation != 1) return media::paramErr;
  if (!FrameFits(size, width, height, uint64_t(width) * uint64_t(height) * 2))
    return media::codecSizeErr;
  if (media::OSErr err = CheckBits(p, 16); err != media::noErr) return err;
  Native16Layout layout;
  (void)Native16LayoutOf(p, &layout);  // both its checks passed above
  ReadGrey16(data, size_t(width) * size_t(height), p.bigEndianData == 1, layout.lowBit, layout.mask,
             layout.signBit, dst);
  return media::noErr;
}

media::OSErr ReadPacked12(const GreyFrameState& s, const uint8_t* data, size_t size, int32_t width,
                          int32_t height, int32_t* dst) {
  if (data == nullptr || dst == nullptr) return media::paramErr;
  const DicomPixelInfo& p = s.pixels;
  if (p.bigEndianData > 1) return media::codecBadDataErr;
  const uint64_t n = uint64_t(width) * uint64_t(height);
  if (!FrameFits(size, width, height, (n * 3 + 1) / 2)) return media::codecSizeErr;
  if (media::OSErr err = CheckBits(p, 12); err != media::noErr) return err;
  const int32_t lowBit = p.highBit + 1 - p.bitsStored;
  const bool sign = p.pixelRepresentation == 1;
  const bool big = p.bigEndianData == 1;
  // Big-endian data holds the same bytes as 16-bit big-endian words.
  auto byteAt = [&](uint64_t i) -> uint32_t {
    const uint64_t j = big ? (i ^ 1) : i;
    return j < size ? data[j] : 0;
  };
  for (uint64_t i = 0, b = 0; i < n; i += 2, b += 3) {
    const uint32_t A = byteAt(b), B = byteAt(b + 1), C = byteAt(b + 2);
    dst[i] = Extract(A | ((B & 0x0F) << 8), lowBit, p.bitsStored, sign);
    if (i + 1 < n) dst[i + 1] = Extract((C << 4) | (B >> 4), lowBit, p.bitsStored, sign);
  }
  return media::noErr;
}

media::OSErr ReadStoredGreyValues(GreyFrameState* s, const uint8_t* data, size_t size,
                                  std::vector<int32_t>* values) {
  const DicomPixelInfo& p = s->pixels;
  const int32_t w = p.columns, h = p.rows;
  if (w <= 0 || h <= 0) return media::codecBadDataErr;
  // Every reader writes every value: a buffer kept from the last frame needs no clearing.
  try {
    values->resize(size_t(w) * size_t(h));
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  switch (p.bitsAllocated) {
    case 8: {
      if (!FrameFits(size, w, h, uint64_t(w) * uint64_t(h))) return media::codecSizeErr;
      if (media::OSErr err = CheckBits(p, 8); err != media::noErr) return err;
      const int32_t lowBit = p.highBit + 1 - p.bitsStored;
      for (size_t i = 0; i < values->size(); ++i)
        (*values)[i] = Extract(data[i], lowBit, p.bitsStored, p.pixelRepresentation == 1);
      return media::noErr;
    }
    case 12:
      return ReadPacked12(*s, data, size, w, h, values->data());
    case 16:
      return ReadNative16(*s, data, size, w, h, values->data());
    default:
      return media::codecUnimpErr;
  }
}

namespace {

// The last steps of an 8-bit frame: its statistics (both polarities) and mask subtraction.
media::OSErr FinishValuePipeline8(GreyFrameState* s, uint8_t lo, uint8_t hi, uint8_t* pixels,
                                  int32_t width, int32_t height, int64_t rowBytes) {
  if (s->options & kOptionStatistics) {
    s->min8 = lo;
    s->max8 = hi;
    s->min8Complemented = static_cast<uint8_t>(255 - hi);
    s->max8Complemented = static_cast<uint8_t>(255 - lo);
    s->statisticsComputed = true;
  }
  if (s->options & kOptionMaskSubtraction)
    return SubtractMaskStage(*s, 8, pixels, width, height, rowBytes);
  return media::noErr;
}

}  // namespace

media::OSErr RunValuePipeline8(GreyFrameState* s, uint8_t* pixels, int32_t width, int32_t height,
                               int64_t rowBytes, const uint8_t* from, int64_t fromRowBytes) {
  const bool readSigned = s->workingSigned == 1;
  if (s->workingSigned == kUnknownValue)
    s->workingSigned = s->rangeKnown && s->pixels.smallestValue < 0 ? 1 : 0;
  const DicomPixelInfo& p = s->pixels;
  const bool modalityIdle =
      (p.rescaleKind != 1 && p.rescaleKind != 2) ||
      (p.rescaleKind == 1 && p.rescaleSlope == 1.0 && p.rescaleIntercept == 0.0);
  if (!readSigned && s->workingSigned != 1 && modalityIdle) {
    // Unsigned bytes that no transform or shift changes: the pipeline reduces to the complement
    // and the statistics, done on the bytes themselves.
    s->signedAfterModality = s->signedDelivered = s->workingSigned;
    const bool complement = (s->polarityFlag != 0 && IsMonochrome1(*s)) ||
                            (s->polarityFlag == 0 && p.photometric == kMonochrome2);
    s->invertBase = 255 + 2 * s->shift;
    s->notComplemented = complement ? 0 : 1;
    const uint8_t flip = complement ? 0xFF : 0;
    uint8_t lo = 255, hi = 0;
    // The bytes may be flipped in place (`in` the row itself): each is read before it is written.
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = pixels + y * rowBytes;
      const uint8_t* in = from != nullptr ? from + y * fromRowBytes : row;
      for (int32_t x = 0; x < width; ++x) {
        const auto b = static_cast<uint8_t>(in[x] ^ flip);  // 255 - v for a byte
        row[x] = b;
        lo = std::min(lo, b);
        hi = std::max(hi, b);
      }
    }
    return FinishValuePipeline8(s, lo, hi, pixels, width, height, rowBytes);
  }
  if (from != nullptr)
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(pixels + y * rowBytes, from + y * fromRowBytes, size_t(width));
  std::vector<int32_t> own;
  std::vector<int32_t>& values = s->scratch != nullptr ? s->scratch->values : own;
  try {
    values.resize(size_t(width) * size_t(height));  // every value is written below
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      values[size_t(y) * width + x] =
          readSigned ? static_cast<int8_t>(pixels[y * rowBytes + x]) : pixels[y * rowBytes + x];
  if (media::OSErr err = ApplyModality(s, values, false); err != media::noErr) return err;
  s->signedAfterModality = s->workingSigned;
  SignShift(s, values);
  s->signedDelivered = s->workingSigned;
  const bool complement = (s->polarityFlag != 0 && IsMonochrome1(*s)) ||
                          (s->polarityFlag == 0 && s->pixels.photometric == kMonochrome2);
  s->invertBase = 255 + 2 * s->shift;
  s->notComplemented = complement ? 0 : 1;
  uint8_t lo = 255, hi = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      int32_t v = std::clamp(values[size_t(y) * width + x], 0, 255);
      if (complement) v = 255 - v;
      const auto b = static_cast<uint8_t>(v);
      pixels[y * rowBytes + x] = b;
      lo = std::min(lo, b);
      hi = std::max(hi, b);
    }
  }
  return FinishValuePipeline8(s, lo, hi, pixels, width, height, rowBytes);
}

namespace {

// The steps after the modality transform, for values or samples as `d` holds them: the sign
// shift, the complement, the statistics and the delivery run as one pass; the frame's state
// changes here as each step would change it.
media::OSErr DeliverValuePipeline16(GreyFrameState* s, GreyDelivery16* d, int32_t width,
                                    int32_t height, uint8_t* out, int64_t outRowBytes) {
  s->signedAfterModality = s->workingSigned;
  d->width = width;
  d->height = height;
  d->out = out;
  d->outRowBytes = outRowBytes;
  d->shift = s->workingSigned == 1;
  d->sub = d->shift ? s->lowest : 0;
  SignShiftState(s);
  const bool complement = (s->polarityFlag != 0 && s->pixels.photometric == kMonochrome2) ||
                          (s->polarityFlag == 0 && IsMonochrome1(*s));
  const int32_t base = s->highest;
  s->invertBase = base + 2 * s->shift;
  d->complement = complement;
  d->base = base;
  if (complement) {
    s->highest = s->highest - s->lowest;
    s->lowest = 0;
  }
  s->notComplemented = complement ? 0 : 1;
  // Padding has been replaced by now: a frame with padding counts every value, any other
  // leaves zeros out.
  const bool statistics = (s->options & kOptionStatistics) != 0;
  d->statistics = !statistics ? 0 : s->pixels.paddingState == 2 ? 1 : 2;
  DeliverGrey16(d);
  if (statistics) StatisticsFromRange(s, d->lo, d->hi);
  s->signedDelivered = s->workingSigned;
  if (s->options & kOptionMaskSubtraction)
    return SubtractMaskStage(*s, 16, out, width, height, outRowBytes);
  return media::noErr;
}

// The modality transforms that add an integer to every value (or do nothing), as ApplyModality
// takes them for 16-bit values; false for any other.
bool ModalityAddsInteger(const DicomPixelInfo& p, bool* adds, int64_t* add) {
  *adds = false;
  *add = 0;
  if (p.rescaleKind == 0 || p.modalityCode == static_cast<int32_t>('  PT')) return true;
  if (p.rescaleKind != 1 || p.rescaleSlope != 1.0) return false;
  if (p.rescaleIntercept == 0.0) return true;
  *add = static_cast<int64_t>(std::floor(p.rescaleIntercept + 0.5));
  *adds = true;
  return *add > INT32_MIN + 65536 && *add < INT32_MAX - 65536;
}

bool SamplePipelineApplies(const GreyFrameState& s, const uint8_t* data, size_t size) {
  const DicomPixelInfo& p = s.pixels;
  Native16Layout layout;
  bool adds = false;
  int64_t add = 0;
  // Frames that need the value buffer (padding replaced, overlay planes with their own range)
  // and frames the readers refuse, which answer with the readers' own errors, take the steps
  // one by one.
  return data != nullptr && p.bitsAllocated == 16 && !p.isOverlayPlane && p.paddingState != 1 &&
         p.bigEndianData <= 1 && s.workingSigned != kUnknownValue &&
         FrameFits(size, p.columns, p.rows, uint64_t(p.columns) * uint64_t(p.rows) * 2) &&
         Native16LayoutOf(p, &layout) && ModalityAddsInteger(p, &adds, &add);
}

media::OSErr RunSamplePipeline16(GreyFrameState* s, const uint8_t* data, int32_t width,
                                 int32_t height, uint8_t* out, int64_t outRowBytes) {
  const DicomPixelInfo& p = s->pixels;
  Native16Layout layout;
  bool adds = false;
  int64_t add = 0;
  if (out == nullptr || !Native16LayoutOf(p, &layout) || !ModalityAddsInteger(p, &adds, &add))
    return media::paramErr;
  if (adds) {
    // ApplyModality's range and signedness: the samples' values lie within the representable
    // range (lowest .. highest), so their smallest sum is never below the range's and decides
    // nothing the range does not.
    const int64_t a = s->lowest + add, b = s->highest + add;
    s->lowest = static_cast<int32_t>(std::max<int64_t>(std::min(a, b), INT32_MIN / 2));
    s->highest = static_cast<int32_t>(std::min<int64_t>(std::max(a, b), INT32_MAX / 2));
    s->workingSigned = s->lowest < 0 || s->highest > 65535 ? 1 : 0;
  }
  GreyDelivery16 d;
  d.samples = data;
  d.bigEndian = p.bigEndianData == 1;
  d.lowBit = layout.lowBit;
  d.mask = layout.mask;
  d.signBit = layout.signBit;
  d.add = static_cast<int32_t>(add);
  return DeliverValuePipeline16(s, &d, width, height, out, outRowBytes);
}

}  // namespace

media::OSErr RunValuePipeline16(GreyFrameState* s, std::vector<int32_t>& values, int32_t width,
                                int32_t height, uint8_t* out, int64_t outRowBytes) {
  if (values.size() != size_t(width) * size_t(height) || out == nullptr) return media::paramErr;
  if (s->workingSigned == kUnknownValue)
    s->workingSigned = s->rangeKnown && s->pixels.smallestValue < 0 ? 1 : 0;
  Padding16(s, values);
  if (media::OSErr err = ApplyModality(s, values, true); err != media::noErr) return err;
  GreyDelivery16 d;
  d.values = values.data();
  return DeliverValuePipeline16(s, &d, width, height, out, outRowBytes);
}

namespace {

// The value ranges of the last few subtraction masks, and what they were measured from. A
// series is decoded frame by frame, each through a decompressor of its own, against one mask:
// the mask is read for its range once, not once a frame. The serial names the pixel map for its
// life, so a mask made where a disposed one lay is measured anew.
struct MaskRangeEntry {
  uint64_t serial = 0;  // 0: free
  const void* pixels = nullptr;
  size_t rowBytes = 0;
  int32_t bits = 0;
  uint32_t width = 0, height = 0;
  float low = 0, high = 0;
  bool Matches(const MaskRangeEntry& o) const {
    return serial == o.serial && pixels == o.pixels && rowBytes == o.rowBytes && bits == o.bits &&
           width == o.width && height == o.height;
  }
};

void KnownMaskRange(const SubtractionContext& c, uint64_t serial, float* low, float* high) {
  static std::mutex lock;
  static MaskRangeEntry known[4];
  static size_t next = 0;
  MaskRangeEntry now;
  now.serial = serial;
  now.pixels = c.mask;
  now.rowBytes = c.maskRowBytes;
  now.bits = c.bits;
  now.width = c.maskWidth;
  now.height = c.maskHeight;
  if (serial != 0) {
    const std::lock_guard<std::mutex> hold(lock);
    for (const MaskRangeEntry& e : known) {
      if (e.serial != 0 && e.Matches(now)) {
        *low = e.low;
        *high = e.high;
        return;
      }
    }
  }
  MaskValueRange(c, &now.low, &now.high);
  *low = now.low;
  *high = now.high;
  if (serial == 0) return;
  const std::lock_guard<std::mutex> hold(lock);
  known[next] = now;
  next = (next + 1) % std::size(known);
}

}  // namespace

media::OSErr SubtractMaskStage(const GreyFrameState& s, int32_t bits, uint8_t* pixels,
                               int32_t width, int32_t height, int64_t rowBytes) {
  const MaskSubtractionSettings& m = s.maskSubtraction;
  if (m.mask == nullptr) return kNoMaskErr;
  if (pixels == nullptr || width <= 0 || height <= 0 || rowBytes <= 0) return media::paramErr;
  // The mask pixel map is the caller's; its pixels are read, never written.
  auto* mask = const_cast<media::PixMap*>(m.mask);
  if (media::GetPixDepth(mask) != bits) return kMaskDepthErr;
  const media::PixelsStateSaver locked(mask);
  if (!locked.locked() || media::GetPixBaseAddr(mask) == nullptr) return media::paramErr;
  SubtractionContext c;
  c.bits = bits;
  c.width = static_cast<uint32_t>(width);
  c.height = static_cast<uint32_t>(height);
  const media::Rect& b = mask->bounds;
  c.maskWidth = static_cast<uint32_t>(std::max(0, b.right - b.left));
  c.maskHeight = static_cast<uint32_t>(std::max(0, b.bottom - b.top));
  c.shiftX = m.shiftX;
  c.shiftY = m.shiftY;
  c.live = pixels;
  c.liveRowBytes = static_cast<size_t>(rowBytes);
  c.mask = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(mask));
  c.maskRowBytes = static_cast<size_t>(media::QTGetPixMapHandleRowBytes(mask));
  if (bits == 8) {
    c.outputLow = s.statisticsComputed ? s.min8 : std::clamp(s.lowest, 0, 255);
    c.outputHigh = s.statisticsComputed ? s.max8 : std::clamp(s.highest, 0, 255);
  } else {
    c.outputLow = s.statisticsComputed ? s.min16 : std::clamp(s.lowest, 0, 65535);
    c.outputHigh = s.statisticsComputed ? s.max16 : std::clamp(s.highest, 0, 65535);
  }
  c.representableLow = std::clamp(s.lowest, 0, bits == 8 ? 255 : 65535);
  c.representableHigh = std::clamp(s.highest, 0, bits == 8 ? 255 : 65535);
  c.mode = m.mode;
  c.flags = m.flags;
  c.rangesGiven = m.rangesGiven;
  c.rangeOutLow = static_cast<uint16_t>(m.outputRange);
  c.rangeOutHigh = static_cast<uint16_t>(m.outputRange >> 16);
  c.rangeInLow = static_cast<uint16_t>(m.inputRange);
  c.rangeInHigh = static_cast<uint16_t>(m.inputRange >> 16);
  if (c.mode == 0 || c.mode == 5) {
    c.maskRangeGiven = true;
    KnownMaskRange(c, media::PixMapSerial(mask), &c.maskLow, &c.maskHigh);
  }
  return SubtractMask(c);
}

namespace {

// The stored values of an 8-bit frame as bytes, rows dstRowBytes apart: what
// ReadStoredGreyValues gives, each value's low byte, with the same checks in the same order.
// With `leaveWholeBytes`, samples of all eight bits are only checked: the pipeline takes them
// from the data itself.
media::OSErr ReadStored8Into(const GreyFrameState& s, const uint8_t* data, size_t size,
                             uint8_t* dst, int64_t dstRowBytes, bool leaveWholeBytes) {
  const DicomPixelInfo& p = s.pixels;
  const int32_t w = p.columns, h = p.rows;
  if (w <= 0 || h <= 0) return media::codecBadDataErr;
  if (!FrameFits(size, w, h, uint64_t(w) * uint64_t(h))) return media::codecSizeErr;
  if (media::OSErr err = CheckBits(p, 8); err != media::noErr) return err;
  const int32_t lowBit = p.highBit + 1 - p.bitsStored;
  const bool sign = p.pixelRepresentation == 1;
  if (leaveWholeBytes && p.bitsStored == 8) return media::noErr;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = data + size_t(y) * size_t(w);
    uint8_t* out = dst + y * dstRowBytes;
    if (p.bitsStored == 8) {
      std::memcpy(out, in, size_t(w));  // all eight bits: the byte is its value's low byte
      continue;
    }
    for (int32_t x = 0; x < w; ++x)
      out[x] = static_cast<uint8_t>(Extract(in[x], lowBit, p.bitsStored, sign));
  }
  return media::noErr;
}

// `valuesRead`: a 16-bit frame whose stored values a decoder has put in the scratch's values
// (data and size unused).
media::OSErr DecodeGreyFrameSteps(GreyFrameState* s, const uint8_t* data, size_t size,
                                  bool valuesRead, media::OSType destFormat, uint8_t* dst,
                                  int64_t dstRowBytes, const GreyProgress& step) {
  if (s == nullptr || (data == nullptr && !valuesRead) || dst == nullptr) return media::paramErr;
  const int32_t destBytes = BytesPerPixelOf(destFormat);
  if (destBytes == 0) return media::codecUnimpErr;
  DicomPixelInfo& p = s->pixels;
  if (!p.monochrome) return media::codecUnimpErr;
  if (p.codecClass != kCodecUnknown && p.codecClass != kCodecNative) return media::codecUnimpErr;
  if (p.bitsAllocated != 8 && p.bitsAllocated != 12 && p.bitsAllocated != 16)
    return media::codecUnimpErr;
  const int32_t w = p.columns, h = p.rows;
  if (w <= 0 || h <= 0) return media::codecBadDataErr;
  if (dstRowBytes < int64_t{w} * destBytes) return media::paramErr;
  if (media::OSErr err = BeginGreyFrame(s, destBytes); err != media::noErr) return err;
  if (p.bitsAllocated != 8)
    if (media::OSErr answer = step(2); answer != media::noErr) return answer;

  GreyScratch own;
  GreyScratch& scratch = s->scratch != nullptr ? *s->scratch : own;
  std::vector<int32_t>& values = scratch.values;
  media::OSErr err = media::noErr;
  if (p.bitsAllocated == 8 && !s->wideModality && destBytes == 1) {
    // 8-bit samples go straight into the destination bytes, as the stored values would.
    // Samples of all eight bits go from the data into the destination within the pipeline's
    // own pass.
    const bool wholeBytes = p.bitsStored == 8;
    err = ReadStored8Into(*s, data, size, dst, dstRowBytes, true);
    s->frameDecoded = true;
    if (err != media::noErr) return err;
    if ((err = step(8)) != media::noErr) return err;
    if ((err = RunValuePipeline8(s, dst, w, h, dstRowBytes, wholeBytes ? data : nullptr, w)) !=
        media::noErr)
      return err;
    if ((err = step(9)) != media::noErr) return err;
    if (DecideWindow(s)) {
      int32_t low = 0, high = 0;
      CurrentRange(*s, &low, &high);
      return BlitGrey8(w, h, low, high, dst, dstRowBytes, dst, dstRowBytes);
    }
    return media::noErr;
  }
  // 16-bit samples whose modality step adds an integer go from the samples to the delivered
  // values in one pass, without the value buffer.
  const bool fromSamples = !valuesRead && SamplePipelineApplies(*s, data, size);
  if (fromSamples) {
    // Read by the pipeline below.
  } else if (!valuesRead) {
    err = ReadStoredGreyValues(s, data, size, &values);
  } else if (p.pixelRepresentation != 0 && p.pixelRepresentation != 1) {
    err = media::paramErr;  // what the 16-bit reader answers
  } else if ((err = CheckBits(p, 16)) == media::noErr && values.size() != size_t(w) * size_t(h)) {
    err = media::paramErr;
  }
  s->frameDecoded = true;
  if (err != media::noErr) return err;
  if ((err = step(8)) != media::noErr) return err;

  if (p.bitsAllocated == 8) s->polarityFlag = 0;
  s->sampleClass = 1;
  auto pipeline16 = [&](uint8_t* out, int64_t outRowBytes) {
    return fromSamples ? RunSamplePipeline16(s, data, w, h, out, outRowBytes)
                       : RunValuePipeline16(s, values, w, h, out, outRowBytes);
  };
  if (destBytes == 2) {
    if ((err = pipeline16(dst, dstRowBytes)) != media::noErr) return err;
    if ((err = step(9)) != media::noErr) return err;
    if (!DecideWindow(s)) return media::noErr;
    if (UsesVoiTable(*s)) {
      std::vector<uint16_t> table;
      BuildVoiDisplayTable(*s, 65535, &table);
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = dst + y * dstRowBytes;
        for (int32_t x = 0; x < w; ++x) {
          const uint16_t r = table[size_t((row[2 * x] << 8) | row[2 * x + 1])];
          row[2 * x] = static_cast<uint8_t>(r >> 8);
          row[2 * x + 1] = static_cast<uint8_t>(r);
        }
      }
      return media::noErr;
    }
    int32_t low = 0, high = 0;
    CurrentRange(*s, &low, &high);
    // A 16-bit ramp over the window, in place. A window may reach far beyond the values a
    // 16-bit sample holds: the table holds the ramp's entries for those values only.
    const int32_t from = std::clamp(0, low, high), to = std::clamp(65535, low, high);
    media::Handle ramp = nullptr;
    if ((err = NewGreyRampTable(&ramp, low, high, from, to)) != media::noErr) return err;
    RemapPixels16SwappedThroughTable(dst, w, h, dstRowBytes, ramp, from, to);
    media::DisposeHandle(ramp);
    return media::noErr;
  }

  std::vector<uint8_t>& temp = scratch.wide;
  try {
    temp.resize(size_t(w) * size_t(h) * 2);
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  if ((err = pipeline16(temp.data(), int64_t{w} * 2)) != media::noErr) return err;
  if ((err = step(9)) != media::noErr) return err;
  int32_t low = 0, high = 0;
  const bool windowed = DecideWindow(s);
  if (windowed && UsesVoiTable(*s)) {
    std::vector<uint16_t> wide;
    BuildVoiDisplayTable(*s, 255, &wide);
    const std::vector<uint8_t> table(wide.begin(), wide.end());
    LutSource lut;
    lut.kind = 'UNKQ';
    lut.low = 0;
    lut.high = 65535;
    lut.tableLow = 0;
    lut.table = table.data();
    lut.tableSize = table.size();
    if (destBytes == 1)
      return BlitGrey16To8(lut, w, h, temp.data(), int64_t{w} * 2, dst, dstRowBytes);
    return BlitGrey16To32(lut, w, h, temp.data(), int64_t{w} * 2, dst, dstRowBytes);
  }
  if (windowed) {
    CurrentRange(*s, &low, &high);
  } else {
    // A 16-bit frame only fits a narrower destination through a window: the whole value range.
    low = s->lowest;
    high = std::max(s->highest, low + 1);
  }
  LutSource lut;
  lut.low = low;
  lut.high = high;
  if (destBytes == 1)
    return BlitGrey16To8(lut, w, h, temp.data(), int64_t{w} * 2, dst, dstRowBytes);
  return BlitGrey16To32(lut, w, h, temp.data(), int64_t{w} * 2, dst, dstRowBytes);
}

}  // namespace

media::OSErr DecodeGreyFrame(GreyFrameState* s, const uint8_t* data, size_t size,
                             media::OSType destFormat, uint8_t* dst, int64_t dstRowBytes,
                             const GreyProgress& progress) {
  const GreyProgress step = [&progress](int32_t tenths) {
    return progress ? progress(tenths) : media::noErr;
  };
  if (media::OSErr err =
          DecodeGreyFrameSteps(s, data, size, false, destFormat, dst, dstRowBytes, step);
      err != media::noErr)
    return err;
  return step(10);
}

media::OSErr DecodeGreyFrameFromValues(GreyFrameState* s, media::OSType destFormat, uint8_t* dst,
                                       int64_t dstRowBytes, const GreyProgress& progress) {
  if (s == nullptr || s->scratch == nullptr || s->pixels.bitsAllocated != 16)
    return media::paramErr;
  const GreyProgress step = [&progress](int32_t tenths) {
    return progress ? progress(tenths) : media::noErr;
  };
  if (media::OSErr err =
          DecodeGreyFrameSteps(s, nullptr, 0, true, destFormat, dst, dstRowBytes, step);
      err != media::noErr)
    return err;
  return step(10);
}

media::OSErr ReadFrameData(media::ComponentInstance parser, int32_t frameIndex,
                           std::vector<uint8_t>* bytes) {
  if (parser == nullptr || bytes == nullptr || frameIndex < 0) return media::paramErr;
  FrameLocation entry;
  const media::OSErr err = ReadHeldFrameLocation(parser, frameIndex + 1, &entry);
  if (err != media::noErr) return err;
  if (entry.size > SIZE_MAX) return media::memFullErr;
  try {
    bytes->resize(static_cast<size_t>(entry.size));  // the read fills every byte, or fails
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  if (entry.size == 0) return media::noErr;
  return DicomParserReadSource(parser, bytes->data(), entry.position, entry.size);
}

}  // namespace dicom
