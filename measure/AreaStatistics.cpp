#include "measure/AreaStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "documents/zut_QTViewerDoc.h"
#include "media/ByteOrder.h"

namespace measure {

namespace {

using Int128 = __int128;

// Sums of 16-bit stored samples before they are mapped to values: the map is linear unless
// an inverted frame's samples exceed its inversion value, which the caller checks.
struct SampleSums {
  uint64_t count = 0;
  uint64_t sum = 0;
  uint64_t squares = 0;
  uint32_t minimum = 0xFFFF;
  uint32_t maximum = 0;
};

// Sums of values that come already mapped.
struct ValueSums {
  uint64_t count = 0;
  int64_t sum = 0;
  Int128 squares = 0;
  int64_t minimum = std::numeric_limits<int64_t>::max();
  int64_t maximum = std::numeric_limits<int64_t>::min();
};

void AddSamplesStrided(const uint8_t* p, ptrdiff_t step, int32_t n, SampleSums* s) {
  uint64_t sum = 0, squares = 0;
  uint32_t lo = s->minimum, hi = s->maximum;
  for (int32_t i = 0; i < n; ++i, p += step) {
    const uint32_t x = media::GetBE16(p);
    sum += x;
    squares += uint64_t{x} * x;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  s->count += static_cast<uint64_t>(n);
  s->sum += sum;
  s->squares += squares;
  s->minimum = lo;
  s->maximum = hi;
}

// Adjacent samples, the common case of an upright frame: eight at a time. The samples are
// biased into signed 16 bits so that the multiply-add instruction gives their squares.
void AddSamplesAdjacent(const uint8_t* p, int32_t n, SampleSums* s) {
#if defined(__SSE2__)
  constexpr int32_t kBias = 32768;
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero, squares = zero;
  __m128i lo = _mm_set1_epi16(0x7FFF), hi = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  int32_t i = 0;
  // The 32-bit lanes of `sums` gain at most 2 x 32768 per step: far below overflow for any
  // row of a 16-bit image.
  for (; i + 16 <= n; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i + 16));
    a = _mm_xor_si128(_mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8)), bias);
    b = _mm_xor_si128(_mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8)), bias);
    lo = _mm_min_epi16(lo, _mm_min_epi16(a, b));
    hi = _mm_max_epi16(hi, _mm_max_epi16(a, b));
    sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_madd_epi16(a, ones), _mm_madd_epi16(b, ones)));
    // A pair of squares reaches 2^31 at most: it fits an unsigned 32-bit lane.
    const __m128i qa = _mm_madd_epi16(a, a), qb = _mm_madd_epi16(b, b);
    squares = _mm_add_epi64(
        squares,
        _mm_add_epi64(_mm_add_epi64(_mm_unpacklo_epi32(qa, zero), _mm_unpackhi_epi32(qa, zero)),
                      _mm_add_epi64(_mm_unpacklo_epi32(qb, zero), _mm_unpackhi_epi32(qb, zero))));
  }
  if (i > 0) {
    alignas(16) int32_t s4[4];
    alignas(16) uint64_t q2[2];
    alignas(16) int16_t l8[8], h8[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(s4), sums);
    _mm_store_si128(reinterpret_cast<__m128i*>(q2), squares);
    _mm_store_si128(reinterpret_cast<__m128i*>(l8), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(h8), hi);
    const int64_t biasedSum = int64_t{s4[0]} + s4[1] + s4[2] + s4[3];
    const uint64_t biasedSquares = q2[0] + q2[1];
    // Sum of x = Sum of (b + B) = Sum b + n B; Sum x^2 = Sum b^2 + 2 B Sum b + n B^2.
    const auto count = static_cast<int64_t>(i);
    s->count += static_cast<uint64_t>(count);
    s->sum += static_cast<uint64_t>(biasedSum + count * kBias);
    s->squares +=
        static_cast<uint64_t>(static_cast<Int128>(biasedSquares) + Int128{2} * kBias * biasedSum +
                              Int128{count} * kBias * kBias);
    for (int k = 0; k < 8; ++k) {
      s->minimum = std::min<uint32_t>(s->minimum, static_cast<uint32_t>(l8[k] + kBias));
      s->maximum = std::max<uint32_t>(s->maximum, static_cast<uint32_t>(h8[k] + kBias));
    }
  }
  if (i < n) AddSamplesStrided(p + 2 * i, 2, n - i, s);
#else
  AddSamplesStrided(p, 2, n, s);
#endif
}

void AddValues(const int32_t* values, int32_t n, ValueSums* s) {
  for (int32_t i = 0; i < n; ++i) {
    const int64_t x = values[i];
    s->sum += x;
    s->squares += static_cast<Int128>(x * x);
    s->minimum = std::min(s->minimum, x);
    s->maximum = std::max(s->maximum, x);
  }
  s->count += static_cast<uint64_t>(n);
}

// Sums of real values (frames of 32-bit integers or floats), in extended precision; values that
// are not numbers are left out.
struct RealSums {
  uint64_t count = 0;
  long double sum = 0;
  long double squares = 0;
  double minimum = std::numeric_limits<double>::infinity();
  double maximum = -std::numeric_limits<double>::infinity();
};

void AddReals(const double* values, int32_t n, RealSums* s) {
  for (int32_t i = 0; i < n; ++i) {
    const double x = values[i];
    if (std::isnan(x)) continue;
    s->sum += x;
    s->squares += static_cast<long double>(x) * x;
    s->minimum = std::min(s->minimum, x);
    s->maximum = std::max(s->maximum, x);
    ++s->count;
  }
}

int32_t MapSample(const PixelRow& row, uint32_t s) {
  const uint32_t mapped = row.invert ? (static_cast<uint32_t>(row.inversion) - s) & 0xFFFFu : s;
  return static_cast<int32_t>(mapped) + row.offset;
}

struct Walk {
  RowSpanSource* inside = nullptr;
  bool mapEachSample = false;  // the samples' map is not linear: map each one
  std::vector<PixelSpan> spans;
  std::vector<int32_t> mapped;
  SampleSums samples;
  ValueSums values;
  RealSums reals;
  bool sawReals = false;
  bool sawSamples = false;
  bool invert = false;
  int32_t inversion = 0;
  int32_t offset = 0;
};

void WalkRow(const PixelRow& row, void* context) {
  auto* w = static_cast<Walk*>(context);
  w->spans.clear();
  w->inside->RowSpans(row.v, row.left, row.right, &w->spans);
  for (const PixelSpan& span : w->spans) {
    const int32_t from = std::max(span.from, row.left), to = std::min(span.to, row.right);
    if (to <= from) continue;
    const int32_t n = to - from;
    if (row.reals != nullptr) {
      w->sawReals = true;
      AddReals(row.reals + (from - row.left), n, &w->reals);
      continue;
    }
    if (row.values != nullptr) {
      AddValues(row.values + (from - row.left), n, &w->values);
      continue;
    }
    const uint8_t* p = row.samples + ptrdiff_t{from - row.left} * row.step;
    if (w->mapEachSample) {
      w->mapped.resize(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i)
        w->mapped[static_cast<size_t>(i)] =
            MapSample(row, media::GetBE16(p + ptrdiff_t{i} * row.step));
      AddValues(w->mapped.data(), n, &w->values);
      continue;
    }
    w->sawSamples = true;
    w->invert = row.invert;
    w->inversion = row.inversion;
    w->offset = row.offset;
    if (row.step == 2)
      AddSamplesAdjacent(p, n, &w->samples);
    else
      AddSamplesStrided(p, row.step, n, &w->samples);
  }
}

// Mean and population deviation from exact sums: n^2 var = n Sum x^2 - (Sum x)^2.
void Finish(uint64_t count, Int128 sum, Int128 squares, AreaStatistics* out) {
  out->count = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
  if (count == 0) return;
  const auto n = static_cast<Int128>(count);
  const Int128 spread = n * squares - sum * sum;
  out->mean = static_cast<double>(sum) / static_cast<double>(count);
  const long double variance =
      static_cast<long double>(spread > 0 ? spread : 0) / (static_cast<long double>(count) * count);
  out->deviation = static_cast<double>(std::sqrt(variance));
}

}  // namespace

media::OSErr ComputeAreaStatistics(zut_QTViewerDoc* document, const ImageRect& bounds,
                                   RowSpanSource& inside, AreaStatistics* out) {
  *out = AreaStatistics{};
  if (document == nullptr) return media::paramErr;
  if (bounds.Empty()) return media::noErr;
  inside.BeginRows();
  Walk walk;
  walk.inside = &inside;
  media::OSErr err = document->IteratePixelRows(bounds, &WalkRow, &walk);
  if (err != media::noErr) return err;
  if (walk.sawSamples && walk.invert && walk.samples.count != 0 &&
      static_cast<int64_t>(walk.samples.maximum) > walk.inversion) {
    // Some samples wrap around when inverted: their values do not follow one line.
    walk = Walk{};
    walk.inside = &inside;
    walk.mapEachSample = true;
    err = document->IteratePixelRows(bounds, &WalkRow, &walk);
    if (err != media::noErr) return err;
  }
  if (walk.sawReals) {
    const RealSums& r = walk.reals;
    out->realValued = true;
    out->count = static_cast<uint32_t>(std::min<uint64_t>(r.count, UINT32_MAX));
    if (r.count == 0) return media::noErr;
    const auto n = static_cast<long double>(r.count);
    const long double mean = r.sum / n;
    const long double variance = r.squares / n - mean * mean;
    out->mean = static_cast<double>(mean);
    out->deviation = static_cast<double>(std::sqrt(variance > 0 ? variance : 0));
    out->minimum = r.minimum;
    out->maximum = r.maximum;
    return media::noErr;
  }
  if (walk.sawSamples) {
    const SampleSums& s = walk.samples;
    // value = a s + c with a = -1 (inverted) or 1.
    const int64_t a = walk.invert ? -1 : 1;
    const int64_t c = (walk.invert ? int64_t{walk.inversion} : 0) + walk.offset;
    const auto n = static_cast<Int128>(s.count);
    const Int128 sum = a * static_cast<Int128>(s.sum) + n * c;
    const Int128 squares = static_cast<Int128>(s.squares) + Int128{2} * a * c * s.sum + n * c * c;
    Finish(s.count, sum, squares, out);
    if (s.count != 0) {
      const int64_t first = a * int64_t{s.minimum} + c, second = a * int64_t{s.maximum} + c;
      out->minimum = static_cast<double>(std::min(first, second));
      out->maximum = static_cast<double>(std::max(first, second));
    }
    return media::noErr;
  }
  const ValueSums& v = walk.values;
  Finish(v.count, v.sum, v.squares, out);
  if (v.count != 0) {
    out->minimum = static_cast<double>(v.minimum);
    out->maximum = static_cast<double>(v.maximum);
  }
  return media::noErr;
}

}  // namespace measure
