/*
 * Turns grey samples of two bytes, or 32-bit values already worked out, into rows of big-endian
 * 16-bit pixels, and reads or offsets such 32-bit values in separate passes. A GreyDelivery16
 * carries a delivery's input, steps and output and takes back the smallest and largest value in lo
 * and hi. DeliverAny picks 16-bit or 32-bit arithmetic, and the templates below it turn the
 * runtime flags into constants, so the pixel loops never test them. The plain and AVX2 functions
 * inline the same bodies, so both give the same results; the public entry points choose between
 * them, except the portable one.
 */
#include "components/DicomGreyDelivery.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace dicom {
namespace {

// Where a delivery's values come from: the values, or little- or big-endian samples.
enum class From { kValues, kLittle, kBig };

// Written so that the compiler vectorises it for whichever instruction set the caller has.
template <From Source, bool Shift, bool Complement, int Statistics>
[[gnu::always_inline]] inline void DeliverRows(GreyDelivery16* d) {
  // Starting values that any counted value replaces. If nothing is counted they are handed back as
  // they are, so lo > hi tells the caller there are no statistics.
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  const uint32_t sub = static_cast<uint32_t>(d->sub), base = static_cast<uint32_t>(d->base);
  // Locals, not d's fields: the byte stores below could otherwise alias them, and the loop would
  // reload them for every value instead of vectorising.
  const int32_t width = d->width, height = d->height;
  const int64_t outRowBytes = d->outRowBytes;
  const int32_t* const values = d->values;
  const uint8_t* const samples = d->samples;
  const int32_t lowBit = d->lowBit, add = d->add;
  const uint32_t mask = d->mask, signBit = d->signBit;
  uint8_t* const out = d->out;
  for (int32_t y = 0; y < height; ++y) {
    // Input rows are packed without padding, while output rows lie outRowBytes apart; the index is
    // widened to size_t before multiplying so that large images don't overflow 32 bits.
    const size_t first = static_cast<size_t>(y) * static_cast<size_t>(width);
    const int32_t* __restrict in = Source == From::kValues ? values + first : nullptr;
    const uint8_t* __restrict raw = Source == From::kValues ? nullptr : samples + 2 * first;
    uint8_t* __restrict row = out + y * outRowBytes;
    for (int32_t x = 0; x < width; ++x) {
      // Unsigned arithmetic wraps as the 32-bit steps of the pipeline do.
      uint32_t u;
      if constexpr (Source == From::kValues) {
        u = static_cast<uint32_t>(in[x]);
      } else {
        const uint8_t* b = raw + 2 * x;
        const uint32_t r =
            Source == From::kBig ? uint32_t{b[0]} << 8 | b[1] : uint32_t{b[1]} << 8 | b[0];
        // Moves the stored bits down and drops what lies around them: 0xABC0 with lowBit 4 and
        // mask 0xFFF gives 0xABC.
        const uint32_t v = (r >> lowBit) & mask;
        // Sign extension without a branch: with signBit 0x800, 0xABC becomes 0x2BC - 0x800 =
        // -1348, while a signBit of 0 leaves the value unsigned.
        u = (v ^ signBit) - signBit + static_cast<uint32_t>(add);
      }
      // The shift has to come before the complement: the result is base - (u - sub), and the other
      // order would give base - u - sub.
      if constexpr (Shift) u -= sub;
      if constexpr (Complement) u = base - u;
      const auto w = static_cast<int32_t>(u);
      // Statistics are taken before clamping, so lo may be negative and hi may exceed 65535.
      if constexpr (Statistics == 1) {
        lo = std::min(lo, w);
        hi = std::max(hi, w);
      } else if constexpr (Statistics == 2) {
        // A zero is replaced by the neutral value of each comparison rather than skipped with a
        // jump, which keeps the loop free of branches and fit for vectorising.
        const bool skip = w == 0;
        lo = std::min(lo, skip ? INT32_MAX : w);
        hi = std::max(hi, skip ? INT32_MIN : w);
      }
      // Out-of-range values saturate instead of wrapping: -5 is stored as 0 and 70000 as 65535.
      const auto v = static_cast<uint16_t>(w < 0 ? 0 : w > 65535 ? 65535 : w);
      // Swapped so that the native little-endian store puts the high byte first: 0x1234 is written
      // as 12 34.
      const auto big = static_cast<uint16_t>(v << 8 | v >> 8);
      std::memcpy(row + 2 * x, &big, 2);
    }
  }
  d->lo = lo;
  d->hi = hi;
}

template <From Source, bool Shift, bool Complement>
[[gnu::always_inline]] inline void ByStatistics(GreyDelivery16* d) {
  // Mode 1 counts every value and mode 2 leaves zeros out; any other number means no statistics.
  if (d->statistics == 1)
    DeliverRows<Source, Shift, Complement, 1>(d);
  else if (d->statistics == 2)
    DeliverRows<Source, Shift, Complement, 2>(d);
  else
    DeliverRows<Source, Shift, Complement, 0>(d);
}

template <From Source>
[[gnu::always_inline]] inline void BySteps(GreyDelivery16* d) {
  if (d->shift) {
    if (d->complement)
      ByStatistics<Source, true, true>(d);
    else
      ByStatistics<Source, true, false>(d);
  } else if (d->complement) {
    ByStatistics<Source, false, true>(d);
  } else {
    ByStatistics<Source, false, false>(d);
  }
}

// Samples whose every delivered value lies within 0..65535 whatever they hold: the 32-bit steps
// never clamp, so 16-bit arithmetic, which wraps alike in the low 16 bits, gives the same values
// with twice the samples in a vector. `offset` is add - sub folded into one.
template <bool Big, bool Complement, int Statistics>
[[gnu::always_inline]] inline void DeliverNarrowRows(GreyDelivery16* d, uint16_t offset) {
  // Kept in 16 bits like the pixels, because wider extremes would halve the number of samples per
  // vector.
  uint16_t lo = 0xFFFF, hi = 0;
  const int32_t width = d->width, height = d->height;
  const int64_t outRowBytes = d->outRowBytes;
  const uint8_t* const samples = d->samples;
  const int32_t lowBit = d->lowBit;
  // The mask loses nothing here, since FitsNarrow refuses one above 0xFFFF; base may wrap, as only
  // the low 16 bits of the result count.
  const auto mask = static_cast<uint16_t>(d->mask), signBit = static_cast<uint16_t>(d->signBit);
  const auto base = static_cast<uint16_t>(d->base);
  uint8_t* const out = d->out;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* __restrict raw =
        samples + 2 * static_cast<size_t>(y) * static_cast<size_t>(width);
    uint8_t* __restrict row = out + y * outRowBytes;
    for (int32_t x = 0; x < width; ++x) {
      uint16_t r;
      std::memcpy(&r, raw + 2 * x, 2);
      if constexpr (Big) r = static_cast<uint16_t>(r << 8 | r >> 8);
      const auto v = static_cast<uint16_t>((r >> lowBit) & mask);
      // Intermediate results may wrap, but the last one is exact. With add 0, sub 1000 and base
      // 4095, offset is 64536; sample 0 gives w = 64536, and 4095 - 64536 wraps to 5095, the same
      // as 4095 - (0 - 1000).
      auto w = static_cast<uint16_t>((v ^ signBit) - signBit + offset);
      if constexpr (Complement) w = static_cast<uint16_t>(base - w);
      if constexpr (Statistics == 1) {
        lo = std::min(lo, w);
        hi = std::max(hi, w);
      } else if constexpr (Statistics == 2) {
        // Zeros left out: they count as the largest value for the smallest, and a zero can
        // never be the largest of what is counted.
        lo = std::min(lo, w == 0 ? uint16_t{0xFFFF} : w);
        hi = std::max(hi, w);
      }
      const auto big = static_cast<uint16_t>(w << 8 | w >> 8);
      std::memcpy(row + 2 * x, &big, 2);
    }
  }
  d->lo = lo;
  d->hi = hi;
  // The 16-bit start values can't stand for "nothing counted", since 65535 and 0 are also real
  // values. In this mode hi stays 0 only if no nonzero value was met, so the result is changed to
  // what the 32-bit loop reports.
  if (Statistics == 2 && hi == 0) {  // nothing but zeros: nothing counted
    d->lo = INT32_MAX;
    d->hi = INT32_MIN;
  }
  // Without statistics, lo and hi must likewise match the untouched start values of the 32-bit
  // loop.
  if (Statistics == 0) {
    d->lo = INT32_MAX;
    d->hi = INT32_MIN;
  }
}

template <bool Big, bool Complement>
[[gnu::always_inline]] inline void NarrowByStatistics(GreyDelivery16* d, uint16_t offset) {
  if (d->statistics == 1)
    DeliverNarrowRows<Big, Complement, 1>(d, offset);
  else if (d->statistics == 2)
    DeliverNarrowRows<Big, Complement, 2>(d, offset);
  else
    DeliverNarrowRows<Big, Complement, 0>(d, offset);
}

// Whether every sample the layout allows is delivered within 0..65535, and the offset then.
bool FitsNarrow(const GreyDelivery16* d, uint16_t* offset) {
  // The range follows from the layout alone, without reading a pixel. It relies on signBit being
  // the top bit of mask: mask 0xFFF with signBit 0x800 gives -2048..2047, and without a sign bit
  // 0..4095.
  const int64_t low = d->signBit != 0 ? -int64_t{d->signBit} : 0;
  const int64_t high = d->signBit != 0 ? int64_t{d->signBit} - 1 : int64_t{d->mask};
  // Computed in 64 bits so that extreme add, sub or base values can't wrap and make an unfit range
  // look fit.
  const int64_t k = int64_t{d->add} - (d->shift ? int64_t{d->sub} : 0);
  int64_t a = low + k, b = high + k;
  // Complementing mirrors the range, so the old upper end yields the new lower one. For 0..4095,
  // base 4095 gives 0..4095 again, but base 4000 gives -95..4000, which needs clamping and so the
  // 32-bit loop.
  if (d->complement) {
    const int64_t ca = int64_t{d->base} - b, cb = int64_t{d->base} - a;
    a = ca;
    b = cb;
  }
  // The 32-bit steps wrap only outside this; a range wider than 16 bits never fits.
  if (a < 0 || b > 65535 || d->mask > 0xFFFF) return false;
  *offset = static_cast<uint16_t>(k);
  return true;
}

// Samples take precedence when both inputs are set. Input from values always takes the 32-bit
// route, as nothing bounds those numbers beforehand.
[[gnu::always_inline]] inline void DeliverAny(GreyDelivery16* d) {
  uint16_t offset = 0;
  if (d->samples != nullptr && FitsNarrow(d, &offset)) {
    if (d->bigEndian) {
      d->complement ? NarrowByStatistics<true, true>(d, offset)
                    : NarrowByStatistics<true, false>(d, offset);
    } else {
      d->complement ? NarrowByStatistics<false, true>(d, offset)
                    : NarrowByStatistics<false, false>(d, offset);
    }
  } else if (d->samples == nullptr) {
    BySteps<From::kValues>(d);
  } else if (d->bigEndian) {
    BySteps<From::kBig>(d);
  } else {
    BySteps<From::kLittle>(d);
  }
}

// Everything below is forced inline, so the loops are compiled again here with AVX2 instructions.
// Call it only after HasAvx2 has returned true; another processor would stop on an illegal
// instruction.
__attribute__((target("avx2"))) void DeliverAvx2(GreyDelivery16* d) { DeliverAny(d); }

template <bool Big>
[[gnu::always_inline]] inline void ReadRows(const uint8_t* data, size_t n, int32_t lowBit,
                                            uint32_t mask, uint32_t signBit, int32_t* values) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* b = data + 2 * i;
    const uint32_t raw = Big ? uint32_t{b[0]} << 8 | b[1] : uint32_t{b[1]} << 8 | b[0];
    const uint32_t v = (raw >> lowBit) & mask;
    // Same sign extension as in the delivery loops, but the result stays a 32-bit value in native
    // byte order, with no offset, clamping or statistics.
    values[i] = static_cast<int32_t>(v ^ signBit) - static_cast<int32_t>(signBit);
  }
}

[[gnu::always_inline]] inline void ReadAny(const uint8_t* data, size_t n, bool big, int32_t lowBit,
                                           uint32_t mask, uint32_t signBit, int32_t* values) {
  if (big)
    ReadRows<true>(data, n, lowBit, mask, signBit, values);
  else
    ReadRows<false>(data, n, lowBit, mask, signBit, values);
}

__attribute__((target("avx2"))) void ReadAvx2(const uint8_t* data, size_t n, bool big,
                                              int32_t lowBit, uint32_t mask, uint32_t signBit,
                                              int32_t* values) {
  ReadAny(data, n, big, lowBit, mask, signBit, values);
}

// The same from 32-bit words whose low 16 bits are the samples.
[[gnu::always_inline]] inline void ReadWords(const int32_t* __restrict words, size_t n,
                                             int32_t lowBit, uint32_t mask, uint32_t signBit,
                                             int32_t* __restrict values) {
  for (size_t i = 0; i < n; ++i) {
    // Whatever the upper half holds, such as copies of a sign bit, is cleared first, or the shift
    // by lowBit could bring it into the masked bits.
    const uint32_t raw = static_cast<uint32_t>(words[i]) & 0xFFFFu;
    const uint32_t v = (raw >> lowBit) & mask;
    values[i] = static_cast<int32_t>(v ^ signBit) - static_cast<int32_t>(signBit);
  }
}

__attribute__((target("avx2"))) void ReadWordsAvx2(const int32_t* words, size_t n, int32_t lowBit,
                                                   uint32_t mask, uint32_t signBit,
                                                   int32_t* values) {
  ReadWords(words, n, lowBit, mask, signBit, values);
}

// Changes the values in place and returns the smallest one after the addition, or INT32_MAX when n
// is 0. The addition is signed, so each sum has to fit in int32_t.
[[gnu::always_inline]] inline int32_t AddAny(int32_t* values, size_t n, int32_t add) {
  int32_t minimum = INT32_MAX;
  for (size_t i = 0; i < n; ++i) {
    values[i] += add;
    minimum = std::min(minimum, values[i]);
  }
  return minimum;
}

__attribute__((target("avx2"))) int32_t AddAvx2(int32_t* values, size_t n, int32_t add) {
  return AddAny(values, n, add);
}

bool HasAvx2() {
  // The processor is asked once, on the first call; later calls reuse the answer.
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

}  // namespace

// Skips the processor check and runs the plain build even where AVX2 is available; the pixels, lo
// and hi come out the same as from DeliverGrey16.
void DeliverGrey16Portable(GreyDelivery16* d) { DeliverAny(d); }

void ReadGrey16(const uint8_t* data, size_t n, bool bigEndian, int32_t lowBit, uint32_t mask,
                uint32_t signBit, int32_t* values) {
  if (HasAvx2())
    ReadAvx2(data, n, bigEndian, lowBit, mask, signBit, values);
  else
    ReadAny(data, n, bigEndian, lowBit, mask, signBit, values);
}

// The two arrays must not overlap, not even as an in-place conversion, because the loop is
// compiled on the promise that they are separate.
void ReadGrey16Words(const int32_t* words, size_t n, int32_t lowBit, uint32_t mask,
                     uint32_t signBit, int32_t* values) {
  if (HasAvx2())
    ReadWordsAvx2(words, n, lowBit, mask, signBit, values);
  else
    ReadWords(words, n, lowBit, mask, signBit, values);
}

int32_t AddToGrey16(int32_t* values, size_t n, int32_t add) {
  return HasAvx2() ? AddAvx2(values, n, add) : AddAny(values, n, add);
}

void DeliverGrey16(GreyDelivery16* d) {
  if (HasAvx2())
    DeliverAvx2(d);
  else
    DeliverAny(d);
}

}  // namespace dicom
