// The DICOM decompressor's window state and its private requests: flags, window, window presets
// and limits, value ranges, unit conversions and drawing with a window.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/zut_AppHelpers.h"
#include "components/DicomDecompressorParts.h"
#include "media/GWorld.h"
#include "media/Memory.h"
#include "media/PixMap.h"

namespace dicom::decompressor {

// Holds the window of a decoded frame and answers the private requests about it. Width and centre
// are stored in delivered values, and the conversion helpers translate them to and from file units
// with the grey state left by the frame's path. StatisticsPair supplies the minimum and maximum,
// from the 8-bit or the 16-bit fields according to sampleClass, and RefreshStatistics vets that
// pair before requests rely on it. BuildWindowState has to come before drawing or reading the
// window, because it writes the tag that those requests test.
void StatisticsPair(const DecompressorState& s, int32_t* m, int32_t* M) {
  if (s.grey.sampleClass == 0) {
    *m = s.grey.min8Complemented;
    *M = s.grey.max8Complemented;
  } else {
    *m = s.grey.min16;
    *M = s.grey.max16;
  }
}

// Recomputes nothing: it checks that statistics exist, are in order for 16-bit samples and lie
// within lowest..highest. The last check is waived for 16-bit samples of codec class kCodecJpeg.
media::OSErr RefreshStatistics(DecompressorState* s) {
  const GreyFrameState& g = s->grey;
  if (!g.statisticsComputed) return media::paramErr;
  int32_t m, M;
  StatisticsPair(*s, &m, &M);
  if (g.sampleClass != 0 && m > M) return media::codecBadDataErr;
  if (g.sampleClass == 0 || g.pixels.codecClass != kCodecJpeg)
    if (m < g.lowest || M > g.highest) return media::codecBadDataErr;
  return media::noErr;
}

// Finds how far width and centre may travel: half a statistics width beyond either end, widened
// until each file preset fits. Statistics 0..100 give width 100 and centres -50..150; a preset
// with delivered centre 300 and width 400 raises these to a width of 400 and a high centre of 300.
void ComputeLimits(DecompressorState* s) {
  int32_t m, M;
  StatisticsPair(*s, &m, &M);
  // A flat frame, where minimum and maximum are equal, still gets a width of 1.
  int32_t w = std::max(1, M - m);
  int32_t lowC = static_cast<int32_t>(RoundHalfUp(m - w / 2.0f));
  int32_t highC = static_cast<int32_t>(RoundHalfUp(M + w / 2.0f));
  // Presets are stored as centre and width pairs in file units, so entry i sits at 2 * i and 2 * i
  // + 1.
  for (size_t i = s->presets.size() / 2; i-- > 0;) {
    const int32_t c = FileToDelivered(s->grey, s->presets[2 * i]);
    const auto pw = static_cast<int32_t>(FileWidthToDelivered(s->grey, s->presets[2 * i + 1]));
    highC = std::max(highC, c);
    lowC = std::min(lowC, c);
    w = std::max(w, pw);
  }
  s->window.minWidth = 1;
  s->window.maxWidth = w;
  s->window.lowCentre = lowC;
  s->window.highCentre = highC;
}

// Window preset k in file units.
media::OSErr WindowPreset(DecompressorState* s, int32_t k, float* width, float* centre) {
  if (width == nullptr || centre == nullptr) return media::paramErr;
  int32_t m, M;
  StatisticsPair(*s, &m, &M);
  const size_t count = s->presets.size() / 2;
  // Positive numbers count the file's own presets from 1: k = 2 reads elements 2 and 3.
  if (k >= 1) {
    if (static_cast<size_t>(k) > count) return kBadValueNumber;
    *centre = s->presets[2 * (k - 1)];
    *width = s->presets[2 * (k - 1) + 1];
    return media::noErr;
  }
  switch (k) {
    // The default window: the file's first preset, or without one the span of the statistics. A
    // minimum of 100 and a maximum of 300 give a delivered width of 200 and centre of 200, which
    // are then converted to file units.
    case 0:
      if (count > 0) {
        *centre = s->presets[0];
        *width = s->presets[1];
        return media::noErr;
      }
      if (M < m) return kNotAvailableErr;
      *width = DeliveredWidthToFile(s->grey, static_cast<float>(std::max(1, M - m)));
      *centre = DeliveredToFile(s->grey, (m + M) / 2);
      return media::noErr;
    // The statistics again, but even when the file has presets, and without the minimum width of
    // 1.
    case -1:
      *width = DeliveredWidthToFile(s->grey, static_cast<float>(M - m));
      *centre = DeliveredToFile(s->grey, static_cast<int32_t>((m + M) * 0.5));
      return media::noErr;
    // The whole range the frame's values can take, whether or not its pixels reach the ends.
    case -2:
      *width = DeliveredWidthToFile(s->grey, static_cast<float>(s->grey.highest - s->grey.lowest));
      *centre =
          DeliveredToFile(s->grey, static_cast<int32_t>((s->grey.lowest + s->grey.highest) * 0.5));
      return media::noErr;
    // The range stored by SetValueRange; BuildWindowState forgets it, after which this preset is
    // unavailable until a new range is set.
    case -3:
      if (!s->window.rangeSet) return kNoValueRangeErr;
      *width = DeliveredWidthToFile(s->grey,
                                    static_cast<float>(s->window.rangeHigh - s->window.rangeLow));
      *centre = DeliveredToFile(
          s->grey, static_cast<int32_t>((int64_t{s->window.rangeLow} + s->window.rangeHigh) * 0.5));
      return media::noErr;
    default:
      return kBadValueNumber;
  }
}

// Modes 1 to 3 all use the blitter's mode 1 and differ only in the range handed over first:
// statistics, possible values or the caller's range. If the range is refused, or mode 3 has none,
// the blitter's mode is left as it was.
void ApplyWindowModeToBlitter(DecompressorState* s) {
  int32_t m, M;
  StatisticsPair(*s, &m, &M);
  switch (s->windowMode) {
    case 0:
      (void)VoiBlitterSetMode(&s->blitter, 0);  // mode 0 is always taken
      break;
    case 1:
      if (VoiBlitterSetWindowRange(&s->blitter, m, M) == media::noErr)
        (void)VoiBlitterSetMode(&s->blitter, 1);  // mode 1 is always taken
      break;
    case 2:
      if (VoiBlitterSetWindowRange(&s->blitter, s->grey.lowest, s->grey.highest) == media::noErr)
        (void)VoiBlitterSetMode(&s->blitter, 1);  // mode 1 is always taken
      break;
    case 3:
      if (s->window.rangeSet && VoiBlitterSetWindowRange(&s->blitter, s->window.rangeLow,
                                                         s->window.rangeHigh) == media::noErr)
        (void)VoiBlitterSetMode(&s->blitter, 1);  // mode 1 is always taken
      break;
    default:
      break;
  }
}

// Starts a new window state from preset 0. Tag, format and limits are written before the preset is
// looked up, so they stand even when that fails; MixedPath relies on this when the file supplies
// its own window.
media::OSErr BuildWindowState(DecompressorState* s, media::OSType format) {
  s->window.tag = kWindowStateTag;
  s->window.outputFormat = format;
  // Drops a range set for an earlier state. The reversed bounds mark it as empty.
  s->window.rangeSet = false;
  s->window.rangeLow = INT32_MAX;
  s->window.rangeHigh = INT32_MIN;
  ComputeLimits(s);
  float w = 0, c = 0;
  media::OSErr err = WindowPreset(s, 0, &w, &c);
  if (err != media::noErr) return err;
  // WindowPreset answers in file units while the state holds delivered values, so both numbers are
  // converted back.
  s->window.width = FileWidthToDelivered(s->grey, w);
  s->window.centre = static_cast<float>(FileToDelivered(s->grey, c));
  ApplyWindowModeToBlitter(s);
  return media::noErr;
}

// ---- private requests ----

media::ComponentResult GetProperty(DecompressorState* s, media::FourCC code, void* result) {
  // The size of the answer depends on the code, from 4 bytes for 'S_IN' to 16 for 'S_MM' and
  // 'S_RV', and the caller's buffer must have room for it.
  if (result == nullptr) return media::paramErr;
  if (!s->grey.frameDecoded) return kNotDecodedErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  const GreyFrameState& g = s->grey;
  auto put = [&](std::initializer_list<int32_t> values) {
    int32_t* out = static_cast<int32_t*>(result);
    for (int32_t v : values) *out++ = v;
    return media::noErr;
  };
  int32_t m, M;
  StatisticsPair(*s, &m, &M);
  switch (code) {
    case 'S_IN':
      return put({g.notComplemented});
    case 'S_MM':
      return put({m, M, g.lowest, g.highest});
    case 'S_PI':
      return put({g.pixels.photometric});
    case 'S_PR':
      return put({g.invertBase});
    case 'S_PS':
      return put({g.shift});
    case 'S_PX':
      return put({g.signedStored, g.signedAfterModality, g.signedDelivered});
    case 'S_RV': {
      // A frame of real values: the file value of a delivered value v (the shift added, the
      // complement taken back) is offset + scale x v; {scale, offset} as two doubles.
      if (!g.realValued) return kNotAvailableErr;
      const double map[2] = {g.valueScale, g.valueOffset};
      // Copied as bytes, so the caller's buffer need not be aligned for doubles.
      std::memcpy(result, map, sizeof map);
      return media::noErr;
    }
    case 'S_VP': {
      // The first word tells whether the file gave a window; the two floats follow as bit
      // patterns, centre before width.
      int32_t bits[3] = {g.pixels.windowValid ? 1 : 0, 0, 0};
      std::memcpy(&bits[1], &g.pixels.windowCenter, 4);
      std::memcpy(&bits[2], &g.pixels.windowWidth, 4);
      std::memcpy(result, bits, 12);
      return media::noErr;
    }
    default:
      return media::paramErr;
  }
}

// Replaces the whole option word, so changing a single bit means reading GetFlags first. MixedPath
// looks at the options while it runs, so a frame already drawn is not affected.
media::ComponentResult SetFlags(DecompressorState* s, uint32_t flags) {
  s->options = flags;
  s->flagsSet = true;
  return media::noErr;
}

media::ComponentResult GetFlags(DecompressorState* s, uint32_t* flags) {
  if (flags == nullptr) return media::paramErr;
  *flags = s->options;
  return media::noErr;
}

// Rebuilds the whole window state for the new format: a window set by the caller gives way to
// preset 0, and a range from SetValueRange is dropped.
media::ComponentResult SetOutputPixelFormat(DecompressorState* s, media::OSType format) {
  if (format != 40 && format != kMixedPixelFormat && format != kGrey16PixelFormat)
    return media::paramErr;
  if (!s->grey.frameDecoded) return kNotDecodedErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  return BuildWindowState(s, format);
}

// The stored centre loses any fraction before conversion, because DeliveredToFile is given a whole
// delivered value.
media::ComponentResult GetWindowInFileUnits(DecompressorState* s, float* width, float* centre) {
  if (width == nullptr || centre == nullptr) return media::paramErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  *width = DeliveredWidthToFile(s->grey, s->window.width);
  *centre = DeliveredToFile(s->grey, static_cast<int32_t>(s->window.centre));
  return media::noErr;
}

// Floats travel as their bit patterns in the request's integer slots.
media::ComponentResult SetWindowFromFileUnits(DecompressorState* s, uint32_t widthBits,
                                              uint32_t centreBits) {
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  float w, c;
  // Copies the bits without converting the number: 0x43800000 arrives as 256.0.
  std::memcpy(&w, &widthBits, 4);
  std::memcpy(&c, &centreBits, 4);
  s->window.width = FileWidthToDelivered(s->grey, w);
  s->window.centre = static_cast<float>(FileToDelivered(s->grey, c));
  return media::noErr;
}

media::ComponentResult GetWindowPreset(DecompressorState* s, float* width, float* centre,
                                       int32_t k) {
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  return WindowPreset(s, k, width, centre);
}

// Draws with the window as it stands, its width and centre cut to whole numbers. The tag test
// requires that BuildWindowState has run for this state.
media::ComponentResult DrawWithWindow(DecompressorState* s, media::PixMapHandle src,
                                      media::PixMapHandle dst, const media::Rect* srcRect,
                                      const media::Rect* dstRect) {
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  if (s->window.tag != kWindowStateTag) return media::codecBadDataErr;
  return VoiBlitterBlit(&s->blitter, static_cast<int32_t>(s->window.centre),
                        static_cast<int32_t>(s->window.width), src, dst, srcRect, dstRect);
}

media::ComponentResult GetWindowLimits(DecompressorState* s, int32_t* minWidth, int32_t* lowCentre,
                                       int32_t* maxWidth, int32_t* highCentre) {
  if (!minWidth || !lowCentre || !maxWidth || !highCentre) return media::paramErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  if (s->window.tag != kWindowStateTag) return media::codecBadDataErr;
  // Worked out anew on each request, so the answer follows the current statistics and presets.
  ComputeLimits(s);
  *minWidth = s->window.minWidth;
  *lowCentre = s->window.lowCentre;
  *maxWidth = s->window.maxWidth;
  *highCentre = s->window.highCentre;
  return media::noErr;
}

media::ComponentResult GetWindow(DecompressorState* s, int32_t* width, int32_t* centre) {
  if (width == nullptr || centre == nullptr) return media::paramErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  if (s->window.tag != kWindowStateTag) return media::codecBadDataErr;
  *width = static_cast<int32_t>(s->window.width);
  *centre = static_cast<int32_t>(s->window.centre);
  return media::noErr;
}

// Takes delivered values and holds them to no limits; it needs no decoded frame. Nothing is
// redrawn here: the values are used by the next DrawWithWindow or GetPixelValue.
media::ComponentResult SetWindow(DecompressorState* s, uint32_t width, int32_t centre) {
  s->window.width = static_cast<float>(width);
  s->window.centre = static_cast<float>(centre);
  return media::noErr;
}

// The range is kept in the state for mode 3 and preset -3, and is also passed to the blitter,
// whose answer is returned. The window mode itself does not change.
media::ComponentResult SetValueRange(DecompressorState* s, int32_t low, int32_t high) {
  s->window.rangeSet = true;
  s->window.rangeLow = low;
  s->window.rangeHigh = high;
  return VoiBlitterSetWindowRange(&s->blitter, low, high);
}

media::ComponentResult SetWindowMode(DecompressorState* s, int32_t mode) {
  if (mode < 0 || mode > 3) return media::paramErr;
  // Stored before the statistics are checked, so a mode chosen before a frame is decoded returns
  // an error but is still applied by the next BuildWindowState. Mode 0 uses no range and needs no
  // statistics.
  s->windowMode = mode;
  if (mode != 0) {
    media::OSErr err = RefreshStatistics(s);
    if (err != media::noErr) return err;
  }
  ApplyWindowModeToBlitter(s);
  return media::noErr;
}

media::ComponentResult GetWindowMode(DecompressorState* s, int32_t* mode) {
  if (mode == nullptr) return media::paramErr;
  *mode = s->windowMode;
  return media::noErr;
}

// Kind 0 carries the mask pixel map itself (a pointer-sized value); kind 5 the mask's value map
// (two doubles); the other kinds one or two 32-bit values.
media::ComponentResult SetParameter(DecompressorState* s, int32_t kind, const void* value) {
  // The bounds on kind also protect the index into parameters below.
  if (value == nullptr || kind < 0 || kind > 5) return media::paramErr;
  if (kind == 0) {
    // Copies the pointer-sized value, not the pixels behind it. Since this also clears the map
    // flag, kind 5 has to be sent after kind 0.
    std::memcpy(&s->maskPixMap, value, sizeof s->maskPixMap);
    // A new mask brings its own map, if any.
    s->maskMapGiven = false;
    return media::noErr;
  }
  if (kind == 5) {
    double map[2];
    std::memcpy(map, value, sizeof map);
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(map[0] > 0) || !std::isfinite(map[0]) || !std::isfinite(map[1])) return media::paramErr;
    std::memcpy(s->maskMap, map, sizeof map);
    s->maskMapGiven = true;
    return media::noErr;
  }
  // Kinds 1 and 4 carry two 32-bit values, kinds 2 and 3 one; GetParameter must use the same
  // sizes.
  const size_t count = kind == 1 || kind == 4 ? 2 : 1;
  std::memcpy(s->parameters[kind], value, 4 * count);
  if (kind == 4) s->rangeParameterGiven = true;
  return media::noErr;
}

media::ComponentResult GetParameter(DecompressorState* s, int32_t kind, media::Handle* result) {
  if (result == nullptr || kind < 0 || kind > 5) return media::paramErr;
  if (kind == 5 && !s->maskMapGiven) return kNotAvailableErr;
  const media::Size size = kind == 0                ? media::Size{sizeof s->maskPixMap}
                           : kind == 5              ? media::Size{sizeof s->maskMap}
                           : kind == 1 || kind == 4 ? 8
                                                    : 4;
  // Each call makes a new handle that is not kept here, so the caller has to dispose of it.
  media::Handle h = media::NewHandle(size);
  if (h == nullptr) return media::memFullErr;
  if (kind == 0)
    std::memcpy(*h, &s->maskPixMap, sizeof s->maskPixMap);
  else if (kind == 5)
    std::memcpy(*h, s->maskMap, sizeof s->maskMap);
  else
    std::memcpy(*h, s->parameters[kind], static_cast<size_t>(size));
  *result = h;
  return media::noErr;
}

// Refuses values above what a pixel of the output format can hold: 255 for format 40, 65535 for
// the grey 16-bit and mixed formats. Bit 0 of flags skips the test, including the error for an
// unknown format.
media::OSErr CheckValueLimit(const DecompressorState& s, int64_t value, uint32_t flags) {
  if (flags & 1) return media::noErr;
  const media::OSType f = s.window.outputFormat;
  if (f == 40) return value > 255 ? media::paramErr : media::noErr;
  if (f == kGrey16PixelFormat || f == kMixedPixelFormat)
    return value > 65535 ? media::paramErr : media::noErr;
  return media::codecBadDataErr;
}

// The limit is tested on the delivered value before conversion, so with format 40 a request for
// 300 fails unless bit 0 of flags is set.
media::ComponentResult ToFileUnits(DecompressorState* s, int32_t delivered, float* result,
                                   uint32_t flags) {
  if (result == nullptr) return media::paramErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  if ((err = CheckValueLimit(*s, delivered, flags)) != media::noErr) return err;
  *result = DeliveredToFile(s->grey, delivered);
  return media::noErr;
}

media::ComponentResult ToDeliveredUnits(DecompressorState* s, uint32_t fileBits, int32_t* result,
                                        uint32_t flags) {
  if (result == nullptr) return media::paramErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  float f;
  std::memcpy(&f, &fileBits, 4);
  if ((err = CheckValueLimit(*s, static_cast<int64_t>(f), flags)) != media::noErr) return err;
  *result = FileToDelivered(s->grey, f);
  return media::noErr;
}

// Converts the limits from ComputeLimits and then widens them to take in the default window.
media::ComponentResult GetWindowLimitsInFileUnits(DecompressorState* s, float* minWidth,
                                                  float* maxWidth, float* lowCentre,
                                                  float* highCentre) {
  if (!minWidth || !maxWidth || !lowCentre || !highCentre) return media::paramErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  ComputeLimits(s);
  *minWidth = DeliveredWidthToFile(s->grey, 1.0f);
  *lowCentre = DeliveredToFile(s->grey, s->window.lowCentre);
  *maxWidth = DeliveredWidthToFile(s->grey, static_cast<float>(s->window.maxWidth));
  *highCentre = DeliveredToFile(s->grey, s->window.highCentre);
  float w = 0, c = 0;
  // Delivered centres are whole numbers, so a preset with a fraction may land just outside the
  // converted limits; comparing with preset 0 in file units brings it back inside.
  if ((err = WindowPreset(s, 0, &w, &c)) != media::noErr) return err;
  *maxWidth = std::max(*maxWidth, w);
  *highCentre = std::max(*highCentre, c);
  *minWidth = std::min(*minWidth, w);
  *lowCentre = std::min(*lowCentre, c);
  return media::noErr;
}

media::ComponentResult GetPixelValue(DecompressorState* s, media::PixMapHandle pm, int16_t column,
                                     int16_t row, uint16_t* stored, int32_t* display) {
  if (s->window.tag != kWindowStateTag) return media::codecBadDataErr;
  if (pm == nullptr || stored == nullptr || display == nullptr) return media::paramErr;
  const int32_t w = pm->bounds.right - pm->bounds.left, h = pm->bounds.bottom - pm->bounds.top;
  if (column < 0 || row < 0 || column >= w || row >= h) return media::paramErr;
  const int16_t depth = media::GetPixDepth(pm);
  // The pixel map's depth and the output format must agree, 16 bits with grey 16 or 8 bits with
  // format 40; the mixed format is not read here.
  const bool sixteen = depth == 16 && s->window.outputFormat == kGrey16PixelFormat;
  if (!sixteen && !(depth == 8 && s->window.outputFormat == 40)) return media::codecUnimpErr;
  int32_t value = 0;
  {
    // The base address is used only while the pixels are locked; the lock ends with this block,
    // once the value has been copied out.
    const media::PixelsStateSaver locked(pm);
    if (!locked.locked() || media::GetPixBaseAddr(pm) == nullptr) return media::paramErr;
    const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm)) +
                       int64_t{row} * media::QTGetPixMapHandleRowBytes(pm);
    // 16-bit pixels are read high byte first: bytes 0x01 and 0x2C give 300.
    value = sixteen ? (base[2 * column] << 8) | base[2 * column + 1] : base[column];
  }
  *stored = static_cast<uint16_t>(value);
  int32_t low = 0, high = 0;
  // A bad window leaves 0..0.
  (void)WindowToValueRange(s->grey, static_cast<int32_t>(s->window.centre),
                           static_cast<int32_t>(s->window.width), &low, &high);
  const int32_t v = std::clamp(value, low, high);
  const double g = static_cast<double>(v - low) / (static_cast<double>(high) - low) * 255.0;
  int32_t rounded = std::min(255, static_cast<int32_t>(RoundHalfUp(g)));
  // The 8-bit format displays inverted, while the 16-bit one undoes the inversion on the next
  // line. In a range of 0..200, value 50 scales to 63.75 and rounds to 64, so 8 bits report 191
  // and 16 bits report 64.
  rounded = 255 - rounded;
  *display = sixteen ? 255 - rounded : rounded;
  return media::noErr;
}

}  // namespace dicom::decompressor
