/*
 * Adjusts the brightness and contrast of grey and colour pixels and offers the adjustment as an
 * image effect component. The two settings become a shift, a slope and an offset, which either
 * fill a lookup table that RenderBrightnessContrast applies to a frame, or go into a prepared row
 * that AdjustSamples16 applies to samples directly. Both ways must give the same result for a
 * sample, so their float steps have to stay in step. In the component, the begin request stores
 * source, destination and settings in the instance and the render request works from them, so a
 * begin has to come first. Requests the effect does not answer itself go to a delegate component.
 */
#include "components/BrightnessContrastEffect.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "media/AtomContainer.h"
#include "media/ByteOrder.h"
#include "media/ColorTable.h"
#include "media/ComponentEntry.h"
#include "media/Components.h"
#include "media/Effects.h"
#include "media/ImageDescription.h"
#include "media/Memory.h"
#include "media/Owners.h"
#include "media/PixMap.h"

namespace dicom {

namespace {

// The adjustment's brightness shift, contrast slope and the offset that pivots on the middle.
int64_t Shift(int32_t b, double full) { return int64_t(std::trunc(b / 100.0 * full + 0.5)); }
// The angle runs from 0 at contrast -100 through 45 degrees at 0 to 90 degrees at 100, giving
// slopes 0 and 1 and then the tangent's pole, which is why callers treat 100 and above separately.
// Contrast 50 gives 67.5 degrees and a slope of about 2.414.
float Slope(int32_t c) { return float(std::tan(3.14159265359 * (c * 0.5 / 200.0 + 0.25))); }
// Chosen so that full / 2 maps to itself whatever the slope. At slope 0 the offset alone remains:
// 127.5 for a span of 255, so each entry rounds to 128.
float Offset(float slope, double full) { return float((1.0 - double(slope)) * (full / 2.0)); }

// Entries 0..top; the shift and the pivot act within [low, high], which every result keeps to.
// Each entry depends only on its shifted value clamped into [low, high], so the entries up to
// low - shift all take the value of low and those from high - shift on the value of high: only
// the entries between are worked out one by one. Answers that range, [*first, *last].
template <typename T>
void BuildTable(int32_t b, int32_t c, int64_t low, int64_t high, int64_t top, T* out,
                int64_t* first = nullptr, int64_t* last = nullptr) {
  const int64_t span = high - low;
  const double full = double(span);
  // Brightness is a percentage of the span: 20 on a span of 255 is 51.
  const int64_t shift = Shift(b, full);
  const float slope = Slope(c);
  const float offset = Offset(slope, full);
  auto entry = [&](int64_t u) {
    // At the pole the line becomes a step: with a span of 255, offset 127 goes to low and 128 to
    // high.
    if (c >= 100) return T(u > span / 2 ? high : low);
    const float f = float(u) * slope + offset;
    // Rounds to the nearest whole offset and holds it within 0..span. With contrast 50 on a span
    // of 255, u = 100 gives about 61.1 and so 61, u = 50 falls below 0 and gives 0, and u = 200
    // lies past 254.5 and gives 255.
    const int64_t r = f < 0 ? 0 : f > float(full - 0.5) ? span : int64_t(f + 0.5f);
    return T(low + r);
  };
  // For the 8-bit table at brightness 20 the shift is 51, so from is -51 clamped to 0 and to is
  // 204; entries 205..255 then repeat the top value.
  const int64_t from = std::clamp<int64_t>(low - shift, 0, top + 1);
  // The lower limit from - 1 stands for an empty range: the loop then does nothing and the second
  // fill starts right at from, so no entry is left unset or written twice.
  const int64_t to = std::clamp<int64_t>(high - shift, from - 1, top);
  std::fill(out, out + from, entry(0));
  for (int64_t i = from; i <= to; ++i) out[i] = entry(i + shift - low);
  std::fill(out + to + 1, out + top + 1, entry(span));
  if (first != nullptr) *first = from;
  if (last != nullptr) *last = to;
}

// One sample as BuildTable's entry for it: the entries below the range's start take offset 0
// and those past its end the range's width, so the offset is the sample's, clamped.
inline uint16_t AdjustSample(const BrightnessContrastRow& r, uint32_t sample) {
  // start is the shift less low, so this is the same u that BuildTable passes to entry. For a
  // range 1000..3000 at brightness 10, start is 200 - 1000 = -800 and sample 1500 gives u = 700.
  const int32_t u = std::clamp(int32_t(sample) + r.start, 0, r.span);
  if (r.contrast >= 100) return uint16_t(r.low + (u > r.span / 2 ? r.span : 0));
  const float f = float(u) * r.slope + r.offset;
  // The bounds are tested in BuildTable's order, with top holding full - 0.5. The span is at most
  // 65535, so a float holds that half exactly and the comparison agrees with the table's.
  const int32_t o = f < 0 ? 0 : f > r.top ? r.span : int32_t(f + 0.5f);
  return uint16_t(r.low + o);
}

// Asked once and kept. Both features are needed, since the byte shuffles and the packing on
// 512-bit registers belong to avx512bw. AdjustSamplesAvx512 must not be called when this is false.
bool CpuHasAvx512Words() {
  static const bool has =
      __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  return has;
}

// The intrinsics' own headers trip the uninitialised-value warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// 32 samples at a time, with the steps of AdjustSample in its order: a multiply and then an
// add (no fused multiply-add, which would round once where the table rounds twice).
__attribute__((target("avx512f,avx512bw"))) int32_t AdjustSamplesAvx512(
    const BrightnessContrastRow& r, const uint8_t* src, uint8_t* dst, int32_t count) {
  // Per 128-bit lane: its samples 0-3 and 4-7, byte-swapped into 32-bit lanes; the unsigned
  // pack of the two puts them back in order, and the word swap makes them big-endian again.
  const __m512i first = _mm512_broadcast_i32x4(
      _mm_setr_epi8(1, 0, -128, -128, 3, 2, -128, -128, 5, 4, -128, -128, 7, 6, -128, -128));
  // An index with its top bit set, here -128, writes a zero byte, so each sample arrives
  // zero-extended. Stored bytes 12 34 (hex) are picked as 34 12 00 00, which a little-endian lane
  // reads as 0x1234.
  const __m512i second = _mm512_broadcast_i32x4(
      _mm_setr_epi8(9, 8, -128, -128, 11, 10, -128, -128, 13, 12, -128, -128, 15, 14, -128, -128));
  const __m512i swap =
      _mm512_broadcast_i32x4(_mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  const __m512i start = _mm512_set1_epi32(r.start), zero = _mm512_setzero_si512();
  const __m512i span = _mm512_set1_epi32(r.span), low = _mm512_set1_epi32(r.low);
  const __m512i half = _mm512_set1_epi32(r.span / 2);
  const __m512 slope = _mm512_set1_ps(r.slope), offset = _mm512_set1_ps(r.offset);
  const __m512 point5 = _mm512_set1_ps(0.5f), zeroF = _mm512_setzero_ps();
  const bool steep = r.contrast >= 100;
  // An offset below 0 gives 0 and one past the top the span: the clamp below 0 before the
  // rounding, and the cap at the span after it, as every offset past the top rounds to the
  // span or beyond (the top is the span less one half, exactly).
  auto adjust = [&](__m512i v) __attribute__((target("avx512f,avx512bw"))) {
    // The clamp leaves u within 0..span, at most 65535, so the conversion to float below is exact.
    const __m512i u = _mm512_min_epi32(_mm512_max_epi32(_mm512_add_epi32(v, start), zero), span);
    if (steep)
      return _mm512_add_epi32(low, _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(u, half), span));
    const __m512 f = _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(u), slope), offset);
    // Truncates towards zero as the scalar cast does. For contrasts from -100 to 99 the slope
    // stays below 128, so the sum is far inside the 32-bit range; steeper settings have already
    // returned above.
    const __m512i o = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_max_ps(f, zeroF), point5));
    return _mm512_add_epi32(low, _mm512_min_epi32(o, span));
  };
  int32_t x = 0;
  // Whole blocks of 32 only, so the count returned is a multiple of 32, and 0 when fewer samples
  // are given. The caller handles the remainder.
  for (; x + 32 <= count; x += 32) {
    const __m512i raw = _mm512_loadu_si512(src + 2 * x);
    // low plus an offset of at most span never passes 65535, so the saturation of the unsigned
    // pack does not change a value.
    const __m512i words = _mm512_packus_epi32(adjust(_mm512_shuffle_epi8(raw, first)),
                                              adjust(_mm512_shuffle_epi8(raw, second)));
    _mm512_storeu_si512(dst + 2 * x, _mm512_shuffle_epi8(words, swap));
  }
  return x;
}
#pragma GCC diagnostic pop

}  // namespace

// Works out once what is the same for each sample of a row. Bounds given in reverse are swapped.
// Brightness 10 and contrast 0 over 1000..3000 give start -800, span 2000, slope 1, offset 0 and
// top 1999.5; sample 1500 becomes 1700, and 3500 is clamped to offset 2000 and becomes 3000.
BrightnessContrastRow PrepareBrightnessContrastRow(int32_t brightness, int32_t contrast,
                                                   uint16_t rangeLow, uint16_t rangeHigh) {
  if (rangeHigh < rangeLow) std::swap(rangeLow, rangeHigh);
  BrightnessContrastRow r;
  const int64_t span = int64_t{rangeHigh} - rangeLow;
  const double full = double(span);
  r.contrast = contrast;
  r.low = rangeLow;
  r.span = int32_t(span);
  r.start = int32_t(Shift(brightness, full) - rangeLow);
  r.slope = Slope(contrast);
  r.offset = Offset(r.slope, full);
  r.top = float(full - 0.5);
  return r;
}

// Samples are big-endian in both src and dst, and neither needs alignment. src and dst may be the
// same buffer, as each block or sample is read before its place is written.
void AdjustSamples16(const BrightnessContrastRow& row, const uint8_t* src, uint8_t* dst,
                     int32_t count) {
  int32_t x = 0;
  if (CpuHasAvx512Words()) {
    x = AdjustSamplesAvx512(row, src, dst, count);
    if (x < count) {
      // The vector code reads and writes full 64-byte blocks, so a shorter remainder passes
      // through local buffers; working in place would touch memory past the row. With 70 samples,
      // 64 go directly and 6 this way, and just those 6 are copied back.
      uint8_t in[64] = {}, out[64];
      std::memcpy(in, src + 2 * int64_t{x}, 2 * size_t(count - x));
      AdjustSamplesAvx512(row, in, out, 32);
      std::memcpy(dst + 2 * int64_t{x}, out, 2 * size_t(count - x));
      return;
    }
  }
  // Does the whole row when the vector path is unavailable, and nothing when that path ended
  // exactly on the last sample.
  for (; x < count; ++x)
    media::PutBE16(dst + 2 * x, AdjustSample(row, media::GetBE16(src + 2 * x)));
}

// The table for 8-bit values over the full range 0..255; brightness 0 and contrast 0 leave each
// value as it is.
std::array<uint8_t, 256> BrightnessContrastTable8(int32_t brightness, int32_t contrast) {
  std::array<uint8_t, 256> t{};
  BuildTable(brightness, contrast, 0, 255, 255, t.data());
  return t;
}

// Unlike BrightnessContrastTable16, index and value are plain numbers in host order. out must hold
// 65536 entries, and first and last are written without a null check.
void BrightnessContrastSamples16(int32_t brightness, int32_t contrast, uint16_t rangeLow,
                                 uint16_t rangeHigh, uint16_t* out, int32_t* first, int32_t* last) {
  if (rangeHigh < rangeLow) std::swap(rangeLow, rangeHigh);
  int64_t from = 0, to = 0;
  BuildTable(brightness, contrast, rangeLow, rangeHigh, 65535, out, &from, &to);
  *first = static_cast<int32_t>(from);
  *last = static_cast<int32_t>(to);
}

std::vector<uint16_t> BrightnessContrastTable16(int32_t brightness, int32_t contrast) {
  return BrightnessContrastTable16(brightness, contrast, 0, 65535);
}

// Lets a caller look up a stored sample without swapping bytes on either side. On a little-endian
// host the sample 0x1234, stored as 12 34, reads as 0x3412, so t[0x3412] holds the result for
// 0x1234, itself arranged so that a plain copy writes it big-endian.
std::vector<uint16_t> BrightnessContrastTable16(int32_t brightness, int32_t contrast,
                                                uint16_t rangeLow, uint16_t rangeHigh) {
  if (rangeHigh < rangeLow) std::swap(rangeLow, rangeHigh);
  std::vector<uint16_t> plain(65536), t(65536);
  BuildTable(brightness, contrast, rangeLow, rangeHigh, 65535, plain.data());
  // Index and value as stored big-endian, read in host order.
  for (uint32_t i = 0; i < 65536; ++i) {
    const uint8_t ib[2] = {uint8_t(i >> 8), uint8_t(i)};
    const uint8_t vb[2] = {uint8_t(plain[i] >> 8), uint8_t(plain[i])};
    uint16_t index, value;
    std::memcpy(&index, ib, 2);
    std::memcpy(&value, vb, 2);
    t[index] = value;
  }
  return t;
}

// Picks a loop by the pair of formats: inverted 8-bit grey to itself, 32-bit or indexed to 32-bit,
// and 16-bit grey or 48-bit colour to itself. Any other pair returns 0 with dst untouched. Source
// and destination may have different row strides but share width and height. The range applies to
// b16g alone; the other formats use their full range.
media::OSErr RenderBrightnessContrast(int32_t brightness, int32_t contrast, media::FourCC srcFormat,
                                      const uint8_t* src, size_t srcRowBytes, const uint16_t* clut,
                                      media::FourCC dstFormat, uint8_t* dst, size_t dstRowBytes,
                                      uint32_t width, uint32_t height, uint16_t rangeLow,
                                      uint16_t rangeHigh) {
  if (src == nullptr || dst == nullptr) return media::paramErr;
  if (srcFormat == kGrey8Format && dstFormat == kGrey8Format) {
    // The bytes hold 255 minus the grey the pixel shows; the table acts on that grey.
    const auto t = BrightnessContrastTable8(brightness, contrast);
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* s = src + size_t(y) * srcRowBytes;
      uint8_t* d = dst + size_t(y) * dstRowBytes;
      // Inverts, looks up and inverts back. At brightness 20 and contrast 0, byte 55 shows grey
      // 200, which becomes 251 and is stored as 4.
      for (uint32_t x = 0; x < width; ++x) d[x] = uint8_t(255 - t[255 - s[x]]);
    }
    return 0;
  }
  const media::FourCC b16g = media::MakeFourCC("b16g"), b48r = media::MakeFourCC("b48r");
  if (dstFormat == 32 && (srcFormat == 32 || (srcFormat == 8 && clut != nullptr))) {
    const auto t = BrightnessContrastTable8(brightness, contrast);
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* s = src + size_t(y) * srcRowBytes;
      uint8_t* d = dst + size_t(y) * dstRowBytes;
      for (uint32_t x = 0; x < width; ++x, d += 4) {
        if (srcFormat == 32) {
          const uint8_t* p = s + 4 * size_t(x);
          // The first byte of a 32-bit pixel is alpha and is copied unchanged; the colour bytes
          // after it go through the table.
          d[0] = p[0];
          d[1] = t[p[1]];
          d[2] = t[p[2]];
          d[3] = t[p[3]];
        } else {
          // The index can be any byte value, so clut must hold 256 entries of three 16-bit
          // components, red, green, blue. The shifts below keep each component's high byte.
          const uint16_t* e = clut + 3 * size_t(s[x]);
          d[0] = 0xFF;
          d[1] = t[e[0] >> 8];
          d[2] = t[e[1] >> 8];
          d[3] = t[e[2] >> 8];
        }
      }
    }
    return 0;
  }
  const bool grey = srcFormat == b16g && dstFormat == b16g;
  const bool rgb = srcFormat == b48r && dstFormat == b48r;
  if (!grey && !rgb) return 0;
  const auto t = grey ? BrightnessContrastTable16(brightness, contrast, rangeLow, rangeHigh)
                      : BrightnessContrastTable16(brightness, contrast);
  // Colour is handled as three independent samples per pixel, with one table for the three
  // channels.
  const size_t samples = size_t(width) * (grey ? 1 : 3);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + size_t(y) * srcRowBytes;
    uint8_t* d = dst + size_t(y) * dstRowBytes;
    for (size_t i = 0; i < samples; ++i) {
      uint16_t v;
      // Rows need not be aligned to two bytes, hence the copies in place of 16-bit pointers. v is
      // in stored order, which is how the table is indexed.
      std::memcpy(&v, s + 2 * i, 2);
      std::memcpy(d + 2 * i, &t[v], 2);
    }
  }
  return 0;
}

namespace {

// The high half is 1 and the low half 11, the same numbers FillCodecInfo reports as version and
// revisionLevel, so they have to change together.
constexpr int32_t kVersion = 0x0001000B;
// Its length goes into a single byte, and FillCodecInfo copies the text without a bound, so a
// longer name must still fit typeName.
constexpr std::string_view kEffectName = "Ostrel Brightness and Contrast";
constexpr std::string_view kEffectInfo =
    "Allows you to adjust the brightness and contrast of your images.";
constexpr media::FourCC kManufacturer = media::MakeFourCC("Ost ");
constexpr uint32_t kComponentFlags = 0x0004003F;

// One value of a parameter description atom. Strings are Mac Roman bytes.
struct AtomValue {
  // The kind decides which field counts: text for kString, number for the other two. An OSType
  // keeps its four characters packed into number.
  enum Kind : uint8_t { kString, kOSType, kLong };
  Kind kind;
  std::string_view text;
  int32_t number;
};

constexpr AtomValue Str(std::string_view s) { return {AtomValue::kString, s, 0}; }
// Taking an array of five characters makes the compiler refuse a literal that is not four
// characters and its terminator.
constexpr AtomValue Code(const char (&s)[5]) {
  return {AtomValue::kOSType, {}, int32_t(media::MakeFourCC(s))};
}
constexpr AtomValue Long(int32_t v) { return {AtomValue::kLong, {}, v}; }

// An atom of the description in depth-first order: an atom with children is followed by them.
struct AtomSpec {
  media::FourCC type;
  int32_t id;
  // The number of direct children. Both writers below derive the nesting from it, so it has to
  // match the atoms that follow.
  int32_t children;
  std::vector<AtomValue> values;
};

// The effect's parameter description, from which both its atom container and its resource form
// are made, so the two cannot disagree.
const std::vector<AtomSpec>& ParameterAtoms() {
  using media::MakeFourCC;
  // The ten atoms after the data atom 100 are its children, five for each setting; another setting
  // means raising that 10. The codes bryt and cntr in the type atoms are the ones Begin reads the
  // values by, and the limits of -100 and 100 match its clamps.
  static const std::vector<AtomSpec> atoms = {
      {MakeFourCC("name"), 1, 0, {Str("Ostrel Brightness and Contrast Parameters")}},
      {MakeFourCC("what"), 1, 0, {Code("BrCn")}},
      {MakeFourCC("vers"), 1, 0, {Long(kVersion)}},
      {MakeFourCC("srcs"), 1, 0, {Long(1)}},
      {MakeFourCC("clsa"), 1, 0, {Code("filt")}},
      {MakeFourCC("clsi"), 1, 0, {Code("adst")}},
      {MakeFourCC("\xA9"
                  "nam"),
       1,
       0,
       {Str(kEffectName)}},
      {MakeFourCC("\xA9"
                  "cpy"),
       1,
       0,
       {Str("Ostrel Brightness and Contrast, made by Ostrel")}},
      {MakeFourCC("\xA9"
                  "inf"),
       1,
       0,
       {Str(kEffectInfo)}},
      // Ends with the Mac Roman ellipsis.
      {MakeFourCC("\xA9"
                  "wnt"),
       1,
       0,
       {Str("Ostrel Brightness & Contrast Filter Effect Information"
            "\xC9")}},
      {MakeFourCC("\xA9"
                  "man"),
       1,
       0,
       {Str("Ostrel")}},
      {MakeFourCC("type"), 100, 0, {Code("none"), Long(0), Long(0), Str("")}},
      {MakeFourCC("ditl"), 100, 0, {Code("divi"), Long(0x00010000)}},
      {MakeFourCC("data"), 100, 10, {}},
      {MakeFourCC("type"), 2, 0, {Code("bryt"), Long(1), Long(1), Str("Brightness")}},
      {MakeFourCC("data"), 2, 0, {Long(2)}},
      {MakeFourCC("rang"), 2, 0, {Long(-100), Long(100), Long(1), Long(1)}},
      {MakeFourCC("ditl"), 2, 0, {Code("cntl"), Long(0)}},
      {MakeFourCC("dflt"), 2, 0, {Long(0)}},
      {MakeFourCC("type"), 3, 0, {Code("cntr"), Long(1), Long(1), Str("Contrast")}},
      {MakeFourCC("data"), 3, 0, {Long(2)}},
      {MakeFourCC("rang"), 3, 0, {Long(-100), Long(100), Long(1), Long(1)}},
      {MakeFourCC("ditl"), 3, 0, {Code("cntl"), Long(0)}},
      {MakeFourCC("dflt"), 3, 0, {Long(0)}},
  };
  return atoms;
}

// Every text of the table fits a length byte.
void AppendPString(std::string& out, std::string_view s) {
  const size_t n = std::min<size_t>(s.size(), 255);
  out.push_back(char(n));
  out.append(s.data(), n);
}

// An atom's data in the container: the values one after another, numbers and OSTypes as
// big-endian 32-bit words, strings length-prefixed.
std::string AtomData(const AtomSpec& a) {
  // The type atom for Brightness comes to 23 bytes: three words of four, a length byte and ten
  // letters.
  std::string out;
  for (const AtomValue& v : a.values) {
    if (v.kind == AtomValue::kString)
      AppendPString(out, v.text);
    else
      media::AppendBE32(out, uint32_t(v.number));
  }
  return out;
}

// Inserts the atoms in list order, with a stack of the parents still waiting for children. On
// failure *out stays null and the owner disposes of the half-built container; on success ownership
// passes to the caller.
media::OSErr BuildParameterList(media::QTAtomContainer* out) {
  *out = nullptr;
  media::QTAtomContainer c = nullptr;
  media::OSErr err = media::QTNewAtomContainer(&c);
  if (err != media::noErr) return err;
  media::AtomContainerOwner owner(c);
  struct Open {
    media::FourCC type;
    int32_t id;
    int32_t remaining;
  };
  std::vector<Open> path;
  for (const AtomSpec& a : ParameterAtoms()) {
    // Parents are found again for every child: inserting moves what follows them.
    media::QTAtom parent = media::kParentAtomIsContainer;
    // Walks from the container down through the open parents to the innermost one, which receives
    // the new atom.
    for (const Open& o : path) {
      parent = media::QTFindChildByID(c, parent, o.type, o.id, nullptr);
      if (parent == 0) return media::invalidAtomErr;
    }
    const std::string data = AtomData(a);
    err = media::QTInsertChild(c, parent, a.type, a.id, 0, int64_t(data.size()), data.data(),
                               nullptr);
    if (err != media::noErr) return err;
    // An atom is first counted off at its parent and only then becomes a parent itself; the other
    // order would count it against its own children. After its tenth child the data atom reaches 0
    // and is popped, so what follows would be top level again.
    if (!path.empty()) --path.back().remaining;
    if (a.children > 0) path.push_back({a.type, a.id, a.children});
    while (!path.empty() && path.back().remaining == 0) path.pop_back();
  }
  *out = owner.release();
  return media::noErr;
}

// The resource form: the count of top-level atoms, then each atom in depth-first order as type,
// id, child count and value count, followed by its values, each a type tag and its text.
std::string ParameterListResource() {
  const auto& atoms = ParameterAtoms();
  int32_t children = 0;
  for (const AtomSpec& a : atoms) children += a.children;
  std::string out;
  // Each nested atom is counted by exactly one parent, so the rest are top level: 24 atoms less 10
  // children gives 14.
  media::AppendBE32(out, uint32_t(int32_t(atoms.size()) - children));
  for (const AtomSpec& a : atoms) {
    media::AppendBE32(out, a.type);
    media::AppendBE32(out, uint32_t(a.id));
    media::AppendBE32(out, uint32_t(a.children));
    media::AppendBE32(out, uint32_t(a.values.size()));
    for (const AtomValue& v : a.values) {
      switch (v.kind) {
        case AtomValue::kString:
          media::AppendBE32(out, media::MakeFourCC("str "));
          AppendPString(out, v.text);
          break;
        case AtomValue::kOSType: {
          media::AppendBE32(out, media::MakeFourCC("osty"));
          // Unlike in AtomData, a code is written here as text: a length byte of 4 and then its
          // four characters.
          std::string code;
          media::AppendBE32(code, uint32_t(v.number));
          AppendPString(out, code);
          break;
        }
        case AtomValue::kLong:
          media::AppendBE32(out, media::MakeFourCC("long"));
          // Numbers are written in decimal, so -100 becomes a length byte of 4 followed by the
          // characters -100, and 0x00010000 becomes 65536.
          AppendPString(out, std::to_string(v.number));
          break;
      }
    }
  }
  return out;
}

void FillCodecInfo(media::CodecInfo* info) {
  *info = media::CodecInfo{};
  info->typeName[0] = uint8_t(kEffectName.size());
  std::memcpy(info->typeName + 1, kEffectName.data(), kEffectName.size());
  info->version = 1;
  info->revisionLevel = 11;
  info->vendor = int32_t(kManufacturer);
  info->decompressFlags = int32_t(kComponentFlags);
  info->compressFlags = 0;
  info->formatFlags = 0x00001828;
  info->compressionAccuracy = 100;
  info->decompressionAccuracy = 100;
  info->compressionSpeed = 100;
  info->decompressionSpeed = 100;
  info->compressionLevel = 100;
  info->minimumHeight = 2;
  info->minimumWidth = 2;
}

// State of one open instance. Begin sets the fields from source on, and RenderFrame reads them.
// source and dst point into what the caller passed to Begin and are not owned, so both must stay
// valid until rendering is done.
struct BrightnessContrast {
  media::ComponentInstance self = nullptr;
  // Opened with the instance and closed with it. Null means there is no delegate, which the
  // request handling checks before passing anything on.
  media::ComponentInstance delegate = nullptr;
  media::ComponentInstance target = nullptr;
  media::EffectSource* source = nullptr;
  uint8_t* dst = nullptr;
  size_t dstRowBytes = 0;
  media::FourCC dstFormat = 0;
  uint32_t width = 0, height = 0;
  int32_t brightness = 0, contrast = 0;
  uint16_t rangeLow = 0, rangeHigh = 65535;
};

// A pixel map that names no format is described by its depth, so an ordinary 32-bit one gives 32,
// the value the format tests compare with.
media::FourCC FormatOf(media::PixMap* pm) {
  const media::FourCC f = media::GetPixMapPixelFormat(pm);
  return f != 0 ? f : media::FourCC(pm->pixelSize);
}

// Checks the request, finds the first destination pixel, has the source converted where it does
// not fit and reads the settings. Nothing is drawn here. An unknown destination format or an empty
// rectangle ends in an error before the source is touched.
media::OSErr Begin(BrightnessContrast* s, media::CodecDecompressParams* params,
                   media::EffectsFrameParams* frame) {
  if (params == nullptr || frame == nullptr || params->dstPixMap == nullptr) return media::paramErr;
  if (frame->sourceCount < 1 || frame->source[0] == nullptr) return media::paramErr;
  media::PixMap* pm = params->dstPixMap;
  s->dstFormat = FormatOf(pm);
  const int bytes = s->dstFormat == 32                          ? 4
                    : s->dstFormat == media::MakeFourCC("b16g") ? 2
                    : s->dstFormat == media::MakeFourCC("b48r") ? 6
                    : s->dstFormat == kGrey8Format              ? 1
                                                                : 0;
  if (bytes == 0) return media::codecConditionErr;
  const media::Rect& r = params->dstRect;
  if (r.right <= r.left || r.bottom <= r.top) return media::paramErr;
  s->width = uint32_t(r.right - r.left);
  s->height = uint32_t(r.bottom - r.top);
  s->dstRowBytes = size_t(media::GetPixRowBytes(pm));
  // The base address belongs to the top left corner of bounds, not to coordinate 0,0. With bounds
  // starting at top 10, left 20 and a rectangle at top 12, left 25, a 32-bit destination starts 2
  // rows and 20 bytes in.
  s->dst = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(pm)) +
           int64_t(r.top - pm->bounds.top) * int64_t(s->dstRowBytes) +
           int64_t(r.left - pm->bounds.left) * bytes;
  media::EffectSource* src = frame->source[0];
  if (src->description == nullptr) return media::paramErr;
  const bool sameSize = uint32_t(src->description->width) == s->width &&
                        uint32_t(src->description->height) == s->height;
  // RenderBrightnessContrast steps through source and destination pixel by pixel with one width
  // and height and does not scale, so a source of another size or format is converted by the
  // delegate first.
  if (src->pixelFormat != s->dstFormat || !sameSize) {
    media::ImageDescriptionHandle want = nullptr;
    media::OSErr err = media::CopyImageDescription(src->description, &want);
    if (err != media::noErr) return err;
    want->cType = s->dstFormat;
    want->width = int16_t(s->width);
    want->height = int16_t(s->height);
    err = media::ImageCodecEffectConvertEffectSourceToFormat(s->delegate, src, want);
    // Disposed of before the result is looked at, so that the copy is freed on failure too.
    media::DisposeImageDescription(want);
    if (err != media::noErr) return err;
  }
  s->source = src;
  // Reset on each Begin, so a frame without readable effect data is drawn unadjusted over the full
  // range and not with the previous frame's settings.
  s->brightness = s->contrast = 0;
  s->rangeLow = 0;
  s->rangeHigh = 65535;
  media::QTAtomContainer c = nullptr;
  if (frame->effectData != nullptr &&
      media::QTNewAtomContainerFromBytes(frame->effectData, frame->effectDataSize, &c) ==
          media::noErr) {
    media::ReadEffectLong(c, media::MakeFourCC("bryt"), 1, &s->brightness);
    media::ReadEffectLong(c, media::MakeFourCC("cntr"), 1, &s->contrast);
    int32_t low = 0, high = 65535;
    media::ReadEffectLong(c, kRangeLowAtom, 1, &low);
    media::ReadEffectLong(c, kRangeHighAtom, 1, &high);
    // A range that is not one of 16-bit samples is ignored, never trusted.
    if (low >= 0 && low <= high && high <= 65535) {
      s->rangeLow = uint16_t(low);
      s->rangeHigh = uint16_t(high);
    }
    (void)media::QTDisposeAtomContainer(c);  // freed even on error
  }
  // Below -100 the slope would turn negative and invert the picture; above 100 the shift would
  // exceed the range.
  s->brightness = std::clamp(s->brightness, -100, 100);
  s->contrast = std::clamp(s->contrast, -100, 100);
  return media::noErr;
}

// One frame of the effect into the destination the last Begin set.
media::OSErr RenderFrame(BrightnessContrast* s) {
  media::EffectSource* src = s->source;
  // source and dst are null until a Begin has succeeded in setting them, so rendering without one
  // is refused here.
  if (src == nullptr || src->data == nullptr || s->dst == nullptr) return media::paramErr;
  // An indexed source draws through its description's colour table; entries it lacks
  // stay black.
  uint16_t clut[256 * 3] = {};
  if (src->pixelFormat == 8 && src->description != nullptr) {
    media::CTabHandle table = nullptr;
    if (media::GetImageDescriptionCTable(src->description, &table) == media::noErr &&
        table != nullptr) {
      for (size_t i = 0; i < table->ctTable.size(); ++i) {
        const media::ColorSpec& e = table->ctTable[i];
        // An entry is placed by its own value where that is a valid index, otherwise by its
        // position in the table. If two entries name one index, the later one wins.
        const size_t index = e.value >= 0 && e.value < 256 ? size_t(e.value) : i;
        if (index >= 256) continue;
        clut[3 * index] = e.rgb.red;
        clut[3 * index + 1] = e.rgb.green;
        clut[3 * index + 2] = e.rgb.blue;
      }
      media::DisposeCTab(table);
    }
  }
  return RenderBrightnessContrast(s->brightness, s->contrast, src->pixelFormat,
                                  reinterpret_cast<const uint8_t*>(src->data),
                                  size_t(src->rowBytes), clut, s->dstFormat, s->dst, s->dstRowBytes,
                                  s->width, s->height, s->rangeLow, s->rangeHigh);
}

// The requests the effect answers itself; the rest go to its delegate.
bool Answers(int16_t what) {
  // This list has to match the overrides in Requests, since a selector named here is dispatched to
  // them and not to the delegate.
  switch (what) {
    case media::kImageCodecEffectSetupSelect:
    case media::kImageCodecGetCodecInfoSelect:
    case media::kImageCodecGetParameterListHandleSelect:
    case media::kImageCodecGetParameterListSelect:
    case media::kImageCodecEffectBeginSelect:
    case media::kImageCodecEffectRenderFrameSelect:
    case media::kImageCodecEffectCancelSelect:
    case media::kImageCodecEffectGetSpeedSelect:
      return true;
    default:
      return false;
  }
}

// The requests as the effect answers them, over one instance's state.
struct Requests final : media::ImageCodecRequests, media::ImageCodecEffectRequests {
  // Made anew for each request; what must last between requests lives in the BrightnessContrast it
  // points to.
  explicit Requests(BrightnessContrast* state) : s(state) {}

  media::ComponentResult ImageCodecEffectSetup(media::CodecDecompressParams* params) override {
    if (params == nullptr || params->capabilities == nullptr || params->dstPixMap == nullptr)
      return media::paramErr;
    const media::FourCC f = FormatOf(params->dstPixMap);
    auto* wanted = params->capabilities->wantedDestinationPixelTypes;
    const bool deep = f == media::MakeFourCC("b16g") || f == media::MakeFourCC("b48r");
    const bool own = deep || f == kGrey8Format;
    // A list in order of preference, ended by 0. A b16g destination gives b16g, 32, 0; one of 32
    // bits, or of a depth the effect cannot write, gives 32, 0.
    wanted[0] = own ? f : 32;
    wanted[1] = own ? 32 : 0;
    wanted[2] = 0;
    return media::noErr;
  }
  // The program carries no public codec-information resource, so the record is built here.
  media::ComponentResult ImageCodecGetCodecInfo(media::CodecInfo* info) override {
    if (info == nullptr) return media::paramErr;
    FillCodecInfo(info);
    return media::noErr;
  }
  media::ComponentResult ImageCodecGetParameterListHandle(media::Handle* out) override {
    if (out == nullptr) return media::paramErr;
    // *out must be null or a valid handle on entry, as an old one is disposed of. It is then
    // cleared so that a failure below cannot leave the caller with the freed handle.
    if (*out != nullptr) media::DisposeHandle(*out);
    *out = nullptr;
    const std::string bytes = ParameterListResource();
    return media::PtrToHand(bytes.data(), out, media::Size(bytes.size()));
  }
  media::ComponentResult ImageCodecGetParameterList(media::QTAtomContainer* out) override {
    if (out == nullptr) return media::paramErr;
    // The delegate's list is preferred; the effect's own is built when there is no delegate or it
    // fails.
    if (s->delegate != nullptr &&
        media::ImageCodecGetParameterList(s->delegate, out) == media::noErr)
      return media::noErr;
    return BuildParameterList(out);
  }
  media::ComponentResult ImageCodecEffectBegin(media::CodecDecompressParams* params,
                                               media::EffectsFrameParams* frame) override {
    return Begin(s, params, frame);
  }
  media::ComponentResult ImageCodecEffectRenderFrame(media::EffectsFrameParams*) override {
    return RenderFrame(s);
  }
  // RenderFrame finishes its frame before it returns, so there is no work under way to stop.
  media::ComponentResult ImageCodecEffectCancel() override { return media::noErr; }
  // A constant, whatever the frame's size: 30.0 in 16.16 fixed point, which is 1966080.
  media::ComponentResult ImageCodecEffectGetSpeed(media::Fixed* speed) override {
    if (speed == nullptr) return media::paramErr;
    *speed = 30 << 16;
    return media::noErr;
  }

  BrightnessContrast* s;
};

// Requests are tried in a fixed order: the standard ones through traits, then the target request,
// then those the effect answers, and last the delegate. The check for null storage comes after the
// standard requests because these can arrive without an instance.
media::ComponentResult BrightnessContrastEntry(const media::ComponentParameters& p, void* storage) {
  static const media::ComponentEntryTraits<BrightnessContrast> traits = {
      .version = kVersion,
      .opened =
          [](BrightnessContrast* st) {
            st->target = st->self;
            return media::OpenGenericEffectDelegate(st->self, &st->delegate);
          },
      .closing =
          [](BrightnessContrast* st) {
            if (st->delegate != nullptr)
              (void)media::CloseComponent(st->delegate);  // closed even on error
          },
      .canDo =
          [](const BrightnessContrast* st, int16_t what) {
            if (what == media::kComponentTargetSelect) return true;
            // The whole effect range is reported as supported, though some of it is left to the
            // delegate. 0x0303 is the exception and falls through to the delegate's own answer
            // below.
            if (what >= media::kImageCodecEffectSetupSelect &&
                what <= media::kImageCodecEffectGetSpeedSelect && what != 0x0303)
              return true;
            if (what == media::kImageCodecGetCodecInfoSelect ||
                what == media::kImageCodecGetParameterListHandleSelect ||
                what == media::kImageCodecGetParameterListSelect)
              return true;
            return st != nullptr && st->delegate != nullptr &&
                   media::ComponentFunctionImplemented(st->delegate, what);
          }};
  bool handled = false;
  const media::ComponentResult standard =
      media::StandardComponentRequest(traits, p, storage, &handled);
  if (handled) return standard;
  auto* s = static_cast<BrightnessContrast*>(storage);
  if (s == nullptr) return media::paramErr;
  if (p.what == media::kComponentTargetSelect) {
    // Kept in the instance and handed on, so that the delegate has the same target as the effect.
    s->target = media::RequestArgument<media::ComponentInstance>(p, 0);
    // Best effort: the delegate keeps its own.
    if (s->delegate != nullptr) (void)media::SetComponentInstanceTarget(s->delegate, s->target);
    return media::noErr;
  }
  Requests requests(s);
  if (Answers(p.what)) {
    return media::IsImageCodecRequest(p.what) ? media::DispatchImageCodecRequest(requests, p)
                                              : media::DispatchImageCodecEffectRequest(requests, p);
  }
  return s->delegate != nullptr ? media::DelegateComponentCall(p, s->delegate)
                                : media::ComponentResult(media::badComponentSelector);
}

}  // namespace

media::OSErr RegisterBrightnessContrast() {
  media::ComponentDescription cd;
  cd.componentType = media::decompressorComponentType;
  cd.componentSubType = kBrightnessContrastSubtype;
  cd.componentManufacturer = kManufacturer;
  cd.componentFlags = kComponentFlags;
  cd.componentFlagsMask = 0;
  // Registering again (the export code does) finds the one already there.
  media::ComponentDescription look = cd;
  // With the flags and their mask both zero, the search goes by type, subtype and manufacturer.
  look.componentFlags = 0;
  if (media::FindNextComponent(nullptr, look) != nullptr) return media::noErr;
  const media::Component c =
      media::RegisterComponent(cd, BrightnessContrastEntry, 0, kEffectName, kEffectInfo);
  return c != nullptr ? media::noErr : media::componentDontRegister;
}

media::OSErr UnregisterBrightnessContrast() {
  media::ComponentDescription look;
  look.componentType = media::decompressorComponentType;
  look.componentSubType = kBrightnessContrastSubtype;
  look.componentManufacturer = kManufacturer;
  media::OSErr result = media::noErr;
  // The walk goes on past a component that was just removed.
  media::Component c = nullptr;
  while ((c = media::FindNextComponent(c, look)) != nullptr) {
    const media::OSErr err = media::UnregisterComponent(c);
    // Keeps the first error but goes on, so one component that cannot be removed does not leave
    // the others registered. Finding none at all counts as success.
    if (err != media::noErr && result == media::noErr) result = err;
  }
  return result;
}

}  // namespace dicom
