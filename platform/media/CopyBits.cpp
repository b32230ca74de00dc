#include "media/CopyBits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "media/ByteOrder.h"
#include "media/GreyHalving.h"
#include "media/ParallelRows.h"
#include "media/Picture.h"
#include "media/PixelBlock.h"

namespace media {
namespace {

struct Rgb16 {
  uint16_t r, g, b;
};

bool operator==(const Rgb16& a, const Rgb16& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

const std::array<uint8_t, 65536>& Lut16To8() {
  static const auto lut = [] {
    std::array<uint8_t, 65536> t{};
    for (uint32_t v = 0; v < 65536; ++v) t[v] = Component16To8(v);
    return t;
  }();
  return lut;
}

inline uint16_t Lum(const Rgb16& c) { return Luminance16(RGBColor{c.r, c.g, c.b}); }
inline Rgb16 Invert(const Rgb16& c) {
  return Rgb16{static_cast<uint16_t>(~c.r), static_cast<uint16_t>(~c.g),
               static_cast<uint16_t>(~c.b)};
}
inline Rgb16 FromRGB(const RGBColor& c) { return Rgb16{c.red, c.green, c.blue}; }

// The nearest entry of a grey table for each 8-bit grey level. Every new grey world is
// erased through a writer, so the common tables (each level present exactly) are answered
// without a search: the first entry equal to the level is the nearest one.
void GreyIndices(const ColorTable* table, std::array<uint8_t, 256>* out) {
  std::array<int32_t, 256> exact;
  exact.fill(-1);
  const size_t n = table ? std::min<size_t>(table->ctTable.size(), 256) : 0;
  for (size_t i = 0; i < n; ++i) {
    const uint16_t v = table->ctTable[i].rgb.red;
    if (v % 257 == 0 && exact[v / 257] < 0) exact[v / 257] = static_cast<int32_t>(i);
  }
  for (int g = 0; g < 256; ++g) {
    const uint16_t v = Component8To16(static_cast<uint32_t>(g));
    (*out)[g] = static_cast<uint8_t>(exact[g] >= 0 ? exact[g]
                                                   : NearestColorIndex(table, RGBColor{v, v, v}));
  }
}

// Reads pixels of one pixel map as 16-bit components. Columns are memory columns (0-based).
class Reader {
 public:
  explicit Reader(const PixMap* pm) : pm_(pm), bits_(pm->pixelSize), fmt_(pm->pixelFormat) {
    if (IsIndexedPixelFormat(fmt_)) {
      lut_.assign(size_t{1} << bits_, Rgb16{0, 0, 0});
      if (pm->pmTable)
        for (size_t i = 0; i < lut_.size() && i < pm->pmTable->ctTable.size(); ++i)
          lut_[i] = FromRGB(pm->pmTable->ctTable[i].rgb);
    }
  }

  const uint8_t* Row(int32_t memRow) const {
    return reinterpret_cast<const uint8_t*>(pm_->baseAddr) + int64_t{memRow} * pm_->rowBytesFull;
  }

  Rgb16 At(const uint8_t* row, int32_t x) const {
    switch (bits_) {
      case 1:
      case 2:
      case 4: {
        int64_t bit = int64_t{x} * bits_;
        int shift = 8 - bits_ - static_cast<int>(bit & 7);
        return lut_[(row[bit >> 3] >> shift) & ((1u << bits_) - 1)];
      }
      case 8:
        return lut_[row[x]];
      case 16: {
        if (fmt_ == k16GrayPixelFormat) {
          uint16_t g = GetBE16(row + 2 * int64_t{x});
          return Rgb16{g, g, g};
        }
        uint16_t v = GetBE16(row + 2 * int64_t{x});
        return Rgb16{W5((v >> 10) & 31), W5((v >> 5) & 31), W5(v & 31)};
      }
      case 32: {
        const uint8_t* p = row + 4 * int64_t{x};
        return Rgb16{Component8To16(p[1]), Component8To16(p[2]), Component8To16(p[3])};
      }
      case 48: {
        const uint8_t* p = row + 6 * int64_t{x};
        return Rgb16{GetBE16(p), GetBE16(p + 2), GetBE16(p + 4)};
      }
      default: {
        const uint8_t* p = row + 8 * int64_t{x};
        return Rgb16{GetBE16(p + 2), GetBE16(p + 4), GetBE16(p + 6)};
      }
    }
  }

  // Columns [c0, c1) of a row into 16-bit components: one value per pixel (the red component,
  // which is the level for grey sources) or three.
  void ConvertRow(const uint8_t* row, int32_t c0, int32_t c1, bool grey, uint16_t* out) const {
    if (bits_ == 8 && grey) {
      uint16_t levels[256];
      for (int i = 0; i < 256; ++i) levels[i] = lut_[i].r;
      for (int32_t c = c0; c < c1; ++c) *out++ = levels[row[c]];
      return;
    }
    if (fmt_ == k16GrayPixelFormat) {
      for (int32_t c = c0; c < c1; ++c) {
        const uint8_t* p = row + 2 * int64_t{c};
        uint16_t g = GetBE16(p);
        *out++ = g;
        if (!grey) {
          *out++ = g;
          *out++ = g;
        }
      }
      return;
    }
    if (bits_ == 32 && !grey) {
      for (int32_t c = c0; c < c1; ++c) {
        const uint8_t* p = row + 4 * int64_t{c};
        *out++ = Component8To16(p[1]);
        *out++ = Component8To16(p[2]);
        *out++ = Component8To16(p[3]);
      }
      return;
    }
    for (int32_t c = c0; c < c1; ++c) {
      Rgb16 px = At(row, c);
      *out++ = px.r;
      if (!grey) {
        *out++ = px.g;
        *out++ = px.b;
      }
    }
  }

 private:
  static uint16_t W5(uint32_t c) { return static_cast<uint16_t>((c * 65535u + 15u) / 31u); }
  const PixMap* pm_;
  int bits_;
  OSType fmt_;
  std::vector<Rgb16> lut_;
};

// Writes 16-bit colours into one pixel map, matching colours for indexed maps.
class Writer {
 public:
  explicit Writer(PixMap* pm) : pm_(pm), bits_(pm->pixelSize), fmt_(pm->pixelFormat) {
    if (IsIndexedPixelFormat(fmt_)) {
      grey_ = IsGreyTable(pm->pmTable);
      if (grey_) GreyIndices(pm->pmTable, &greyLut_);
    }
  }

  uint8_t* Row(int32_t memRow) const {
    return reinterpret_cast<uint8_t*>(pm_->baseAddr) + int64_t{memRow} * pm_->rowBytesFull;
  }

  void Put(uint8_t* row, int32_t x, const Rgb16& c) {
    const auto& lut = Lut16To8();
    switch (bits_) {
      case 1:
      case 2:
      case 4: {
        uint32_t idx = Match(c);
        int64_t bit = int64_t{x} * bits_;
        int shift = 8 - bits_ - static_cast<int>(bit & 7);
        uint8_t mask = static_cast<uint8_t>(((1u << bits_) - 1) << shift);
        uint8_t& byte = row[bit >> 3];
        byte = static_cast<uint8_t>((byte & ~mask) | ((idx << shift) & mask));
        return;
      }
      case 8:
        row[x] = static_cast<uint8_t>(Match(c));
        return;
      case 16:
        if (fmt_ == k16GrayPixelFormat) {
          PutBE16(row + 2 * int64_t{x}, Lum(c));
        } else {
          auto n5 = [](uint32_t v) { return (v * 31u + 32767u) / 65535u; };
          PutBE16(row + 2 * int64_t{x},
                  static_cast<uint16_t>((n5(c.r) << 10) | (n5(c.g) << 5) | n5(c.b)));
        }
        return;
      case 32: {
        uint8_t* p = row + 4 * int64_t{x};
        p[0] = 0xFF;
        p[1] = lut[c.r];
        p[2] = lut[c.g];
        p[3] = lut[c.b];
        return;
      }
      case 48: {
        uint8_t* p = row + 6 * int64_t{x};
        PutBE16(p, c.r);
        PutBE16(p + 2, c.g);
        PutBE16(p + 4, c.b);
        return;
      }
      default: {
        uint8_t* p = row + 8 * int64_t{x};
        PutBE16(p, 0xFFFF);
        PutBE16(p + 2, c.r);
        PutBE16(p + 4, c.g);
        PutBE16(p + 6, c.b);
        return;
      }
    }
  }

 private:
  uint32_t Match(const Rgb16& c) {
    if (grey_) return greyLut_[Lut16To8()[Lum(c)]];
    uint64_t key = (uint64_t{c.r} << 32) | (uint64_t{c.g} << 16) | c.b;
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    auto idx = static_cast<uint32_t>(NearestColorIndex(pm_->pmTable, RGBColor{c.r, c.g, c.b}));
    if (cache_.size() < 65536) cache_.emplace(key, idx);
    return idx;
  }

  PixMap* pm_;
  int bits_;
  OSType fmt_;
  bool grey_ = false;
  std::array<uint8_t, 256> greyLut_{};
  std::unordered_map<uint64_t, uint32_t> cache_;
};

struct Plan {
  PixelRect S, D;  // bounds coordinates of the pixel maps the copy works on
  int32_t sw, sh, dw, dh;
  std::vector<int32_t> colMap;  // nearest source memory column per destination column of D
  std::vector<int32_t> rowMap;
};

bool ValidMode(int base) {
  return (base >= 0 && base <= 15) || (base >= 32 && base <= 39) || base == 49 || base == 50;
}

bool NeedsDest(int base) { return !(base == srcCopy || base == notSrcCopy); }

inline uint16_t BlendC(uint32_t s, uint32_t d, uint32_t w) {
  return static_cast<uint16_t>((s * w + d * (65535u - w) + 32767u) / 65535u);
}

Rgb16 Colourise(const Rgb16& s, const CopyColors& c) {
  uint32_t y = Lum(s);
  auto mix = [y](uint32_t f, uint32_t b) {
    // f at y = 0 (black), b at y = 65535 (white)
    int64_t v = int64_t{f} + ((int64_t{b} - int64_t{f}) * y + 32767) / 65535;
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
  };
  return Rgb16{mix(c.fore.red, c.back.red), mix(c.fore.green, c.back.green),
               mix(c.fore.blue, c.back.blue)};
}

// The modes that test each source pixel (source copies aside): set when its luminance is
// below one half. Pattern modes are their source modes here.
Rgb16 ApplyLogical(int base, const Rgb16& s, const Rgb16& d, const CopyColors& c, bool colourise) {
  bool set = Lum(s) < 32768;
  switch (base) {
    case srcCopy:
      return colourise ? Colourise(s, c) : s;
    case notSrcCopy:
      return colourise ? Colourise(Invert(s), c) : Invert(s);
    case srcOr:
    case grayishTextOr:
      return set ? FromRGB(c.fore) : d;
    case srcXor:
      return set ? Invert(d) : d;
    case srcBic:
      return set ? FromRGB(c.back) : d;
    case notSrcOr:
      return !set ? FromRGB(c.fore) : d;
    case notSrcXor:
      return !set ? Invert(d) : d;
    case notSrcBic:
      return !set ? FromRGB(c.back) : d;
    case hilite:
      return (set && d == FromRGB(c.back)) ? FromRGB(c.hilite) : d;
    default:
      return d;
  }
}

// The arithmetic modes, component by component, the op colour as the weight or the pin.
Rgb16 ApplyArithmetic(int base, const Rgb16& s, const Rgb16& d, const CopyColors& c) {
  switch (base) {
    case blend:
      return Rgb16{BlendC(s.r, d.r, c.op.red), BlendC(s.g, d.g, c.op.green),
                   BlendC(s.b, d.b, c.op.blue)};
    case addPin:
      return Rgb16{static_cast<uint16_t>(std::min<uint32_t>(uint32_t{s.r} + d.r, c.op.red)),
                   static_cast<uint16_t>(std::min<uint32_t>(uint32_t{s.g} + d.g, c.op.green)),
                   static_cast<uint16_t>(std::min<uint32_t>(uint32_t{s.b} + d.b, c.op.blue))};
    case addOver:
      return Rgb16{static_cast<uint16_t>(s.r + d.r), static_cast<uint16_t>(s.g + d.g),
                   static_cast<uint16_t>(s.b + d.b)};
    case subPin:
      return Rgb16{static_cast<uint16_t>(std::max<int32_t>(int32_t{d.r} - s.r, c.op.red)),
                   static_cast<uint16_t>(std::max<int32_t>(int32_t{d.g} - s.g, c.op.green)),
                   static_cast<uint16_t>(std::max<int32_t>(int32_t{d.b} - s.b, c.op.blue))};
    case transparent:
      return s == FromRGB(c.back) ? d : s;
    case addMax:
      return Rgb16{std::max(s.r, d.r), std::max(s.g, d.g), std::max(s.b, d.b)};
    case subOver:
      return Rgb16{static_cast<uint16_t>(d.r - s.r), static_cast<uint16_t>(d.g - s.g),
                   static_cast<uint16_t>(d.b - s.b)};
    case adMin:
      return Rgb16{std::min(s.r, d.r), std::min(s.g, d.g), std::min(s.b, d.b)};
    default:
      return d;
  }
}

Rgb16 Apply(int base, const Rgb16& s, const Rgb16& d, const CopyColors& c, bool colourise) {
  if (base >= 8 && base <= 15) base -= 8;
  if (base >= blend && base <= adMin) return ApplyArithmetic(base, s, d, c);
  return ApplyLogical(base, s, d, c, colourise);
}

// Source taps of destination pixel k along one axis: source pixel j (relative to the source
// rectangle's start) covers [j * dn, (j + 1) * dn), destination pixel k covers
// [k * sn, (k + 1) * sn); weights are the overlaps, summing to sn.
struct Tap {
  int32_t src;  // memory index, clamped into the pixel map
  uint32_t weight;
};

void TapsFor(int64_t k, int64_t sn, int64_t dn, int64_t srcStart, int64_t limit,
             std::vector<Tap>& out) {
  out.clear();
  int64_t a = k * sn, b = (k + 1) * sn;
  for (int64_t j = a / dn; j * dn < b; ++j) {
    int64_t lo = std::max(a, j * dn), hi = std::min(b, (j + 1) * dn);
    if (hi <= lo) continue;
    int64_t s = std::clamp<int64_t>(srcStart + j, 0, limit - 1);
    out.push_back(Tap{static_cast<int32_t>(s), static_cast<uint32_t>(hi - lo)});
  }
}

// Division by one divisor many times: round(x / d), halves upward, exactly, without a
// hardware division per pixel.
class Divider {
 public:
  explicit Divider(uint64_t d) : d_(d ? d : 1), inv_(1.0 / static_cast<double>(d ? d : 1)) {
    if ((d_ & (d_ - 1)) == 0)
      while ((uint64_t{1} << shift_) < d_) ++shift_;
    else
      shift_ = -1;
  }
  uint64_t RoundedQuotient(uint64_t x) const {
    const uint64_t y = x + d_ / 2;  // floor((x + d / 2) / d): halves upward, odd d included
    if (shift_ >= 0) return y >> shift_;
    auto q = static_cast<uint64_t>(static_cast<double>(y) * inv_);
    while (q > 0 && q * d_ > y) --q;
    while ((q + 1) * d_ <= y) ++q;
    return q;
  }

 private:
  uint64_t d_;
  double inv_;
  int shift_ = 0;
};

struct Job {
  const PixMap* src;
  PixMap* dst;
  Plan plan;
  int base;
  bool averaging;
  bool colourise;
  CopyColors colors;
  bool sameIndexed;  // equal formats and tables: copy raw values
};

// --- fast kernels for a source copy at nearest quality ---

using RowKernel = void (*)(const Job&, const uint8_t* srcRow, uint8_t* dstRow, const int32_t* cols,
                           int32_t dstX, int32_t n, const void* lut);

void KernelSameBytes(const Job& job, const uint8_t* s, uint8_t* d, const int32_t* cols, int32_t dx,
                     int32_t n, const void*) {
  const int bpp = job.src->pixelSize / 8;
  uint8_t* out = d + int64_t{dx} * bpp;
  if (job.plan.sw == job.plan.dw) {
    std::memmove(out, s + int64_t{cols[0]} * bpp, static_cast<size_t>(n) * bpp);
    return;
  }
  switch (bpp) {
    case 1:
      for (int32_t i = 0; i < n; ++i) out[i] = s[cols[i]];
      break;
    case 2:
      for (int32_t i = 0; i < n; ++i) std::memcpy(out + 2 * i, s + 2 * int64_t{cols[i]}, 2);
      break;
    case 4:
      for (int32_t i = 0; i < n; ++i) std::memcpy(out + 4 * i, s + 4 * int64_t{cols[i]}, 4);
      break;
    default:
      for (int32_t i = 0; i < n; ++i)
        std::memcpy(out + int64_t{i} * bpp, s + int64_t{cols[i]} * bpp, static_cast<size_t>(bpp));
      break;
  }
}

void KernelSubByte(const Job& job, const uint8_t* s, uint8_t* d, const int32_t* cols, int32_t dx,
                   int32_t n, const void*) {
  const int b = job.src->pixelSize;
  const uint32_t m = (1u << b) - 1;
  for (int32_t i = 0; i < n; ++i) {
    int64_t sb = int64_t{cols[i]} * b;
    uint32_t v = (s[sb >> 3] >> (8 - b - (sb & 7))) & m;
    int64_t db = (int64_t{dx} + i) * b;
    int shift = 8 - b - static_cast<int>(db & 7);
    uint8_t& byte = d[db >> 3];
    byte = static_cast<uint8_t>((byte & ~(m << shift)) | (v << shift));
  }
}

// A grey level as a 32-bit pixel, bytes A, R, G, B in memory order. Shifts rather than a
// multiply so that loops over it vectorise with plain SSE2.
inline uint32_t GreyPixel32(uint32_t g) {
  if constexpr (std::endian::native == std::endian::little)
    return 0x000000FFu | (g << 8) | (g << 16) | (g << 24);
  else
    return 0xFF000000u | g | (g << 8) | (g << 16);
}

// The same with a multiply, for scalar loops (cheaper there than three shifts).
inline uint32_t GreyPixel32Mul(uint8_t g) {
  if constexpr (std::endian::native == std::endian::little)
    return 0x000000FFu | (uint32_t{g} * 0x01010100u);
  else
    return 0xFF000000u | (uint32_t{g} * 0x00010101u);
}

// Component16To8 without a division: x / 65535 == (x + (x >> 16) + 1) >> 16 for every x this
// can see (x < 2^24; checked over all 65536 inputs by the tests of every 'b16g' value).
inline uint32_t Grey16Level(uint32_t v) {
  const uint32_t x = (v << 8) - v + 32767u;
  return (x + (x >> 16) + 1u) >> 16;
}

// Plain-copy kernels into 32-bit: everything they need, prepared once per copy.
struct To32Context {
  enum Kind { kTable, kGreyUp, kGreyDown } kind = kTable;  // 8-bit: via table, g, 255 - g
  const uint32_t* table = nullptr;  // 8-bit sources: ready-made bytes A, R, G, B per index
  int32_t upFactor = 0;
  int32_t downFactor = 0;  // > 1: destination column k takes source column first + k * this // > 1:
                           // every source column repeats exactly this often (edges aside)
  uint32_t* scratch = nullptr;  // one converted source row
  // 'b16g' with its pixels ready-made: sample s is pixels[s].
  const uint32_t* pixels = nullptr;
  const SampleRowConverter* rows = nullptr;  // converts whole rows at equal size instead
};

// Source pixels [0, n) of a row as 32-bit pixels, with no per-pixel branch.
void ConvertRun(OSType fmt, const To32Context& ctx, const uint8_t* __restrict s, int32_t n,
                uint32_t* __restrict out) {
  if (ctx.pixels != nullptr) {
    const uint32_t* __restrict t = ctx.pixels;
    for (int32_t i = 0; i < n; ++i) out[i] = t[GetBE16(s + 2 * i)];
  } else if (fmt == k16GrayPixelFormat) {
    for (int32_t i = 0; i < n; ++i)
      out[i] = GreyPixel32(Grey16Level((uint32_t{s[2 * i]} << 8) | s[2 * i + 1]));
  } else if (ctx.kind == To32Context::kGreyUp) {
    for (int32_t i = 0; i < n; ++i) out[i] = GreyPixel32(s[i]);
  } else if (ctx.kind == To32Context::kGreyDown) {
    for (int32_t i = 0; i < n; ++i) out[i] = GreyPixel32(255u - s[i]);
  } else {
    const uint32_t* t = ctx.table;
    for (int32_t i = 0; i < n; ++i) out[i] = t[s[i]];
  }
}

// Nearest-neighbour rows from 'b16g' or 8-bit indexed into 32-bit. Equal widths convert
// straight into the row; scaling up converts the source columns once and spreads them;
// scaling down picks the columns it needs.
void KernelTo32(const Job& job, const uint8_t* s, uint8_t* d, const int32_t* cols, int32_t dx,
                int32_t n, const void* context) {
  const auto& ctx = *static_cast<const To32Context*>(context);
  const OSType fmt = job.src->pixelFormat;
  const int bpp = job.src->pixelSize / 8;
  uint8_t* out = d + 4 * int64_t{dx};
  const bool aligned = reinterpret_cast<uintptr_t>(out) % alignof(uint32_t) == 0;
  uint32_t* o = aligned ? reinterpret_cast<uint32_t*>(out) : ctx.scratch;
  if (job.plan.sw == job.plan.dw && ctx.rows != nullptr) {
    ctx.rows->convert(ctx.rows->context, s + int64_t{cols[0]} * bpp, reinterpret_cast<uint8_t*>(o),
                      n);
  } else if (job.plan.sw == job.plan.dw) {
    ConvertRun(fmt, ctx, s + int64_t{cols[0]} * bpp, n, o);
  } else if (job.plan.sw < job.plan.dw) {
    const int32_t c0 = cols[0], c1 = cols[n - 1] + 1;
    uint32_t* conv = ctx.scratch + (aligned ? 0 : n);
    ConvertRun(fmt, ctx, s + int64_t{c0} * bpp, c1 - c0, conv);
    const int32_t f = ctx.upFactor;
    if (f == 2 || f == 3 || f == 4) {
      // Leading partial run, whole runs of f, trailing partial run.
      int32_t i = 0;
      while (i < n && cols[i] == c0) o[i++] = conv[0];
      const int32_t whole = (n - i) / f;
      uint32_t* __restrict w = o + i;
      const uint32_t* __restrict c = conv + 1;
      if (f == 2) {
        for (int32_t k = 0; k < whole; ++k) w[2 * k] = w[2 * k + 1] = c[k];
      } else if (f == 3) {
        for (int32_t k = 0; k < whole; ++k) w[3 * k] = w[3 * k + 1] = w[3 * k + 2] = c[k];
      } else {
        for (int32_t k = 0; k < whole; ++k)
          w[4 * k] = w[4 * k + 1] = w[4 * k + 2] = w[4 * k + 3] = c[k];
      }
      i += whole * f;
      for (; i < n; ++i) o[i] = conv[cols[i] - c0];
    } else {
      for (int32_t i = 0; i < n; ++i) o[i] = conv[cols[i] - c0];
    }
  } else if (ctx.downFactor == 2 && fmt != k16GrayPixelFormat && ctx.kind != To32Context::kTable) {
    // Halving a grey ramp: every other byte, no column map needed.
    const uint8_t* __restrict p = s + cols[0];
    const uint32_t flip = ctx.kind == To32Context::kGreyDown ? 255u : 0u;
    for (int32_t i = 0; i < n; ++i) o[i] = GreyPixel32(flip ^ p[2 * i]);
  } else if (ctx.pixels != nullptr) {
    const uint32_t* __restrict t = ctx.pixels;
    for (int32_t i = 0; i < n; ++i) o[i] = t[GetBE16(s + 2 * int64_t{cols[i]})];
  } else if (fmt == k16GrayPixelFormat) {
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* p = s + 2 * int64_t{cols[i]};
      o[i] = GreyPixel32(Grey16Level(GetBE16(p)));
    }
  } else {
    // Picking columns does not vectorise; a table look-up is the cheapest scalar step.
    for (int32_t i = 0; i < n; ++i) o[i] = ctx.table[s[cols[i]]];
  }
  if (!aligned) std::memcpy(out, o, static_cast<size_t>(n) * 4);
}

void KernelGrey16To8(const Job&, const uint8_t* s, uint8_t* d, const int32_t* cols, int32_t dx,
                     int32_t n, const void* lut) {
  const auto* t = static_cast<const uint8_t*>(lut);  // index for each 8-bit grey level
  const auto& l8 = Lut16To8();
  uint8_t* out = d + dx;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* p = s + 2 * int64_t{cols[i]};
    out[i] = t[l8[GetBE16(p)]];
  }
}

// A 'b16g' source read through 65536 ready-made 32-bit pixels.
struct SamplePixels {
  const uint32_t* pixels;
  const SampleRowConverter* rows;
};

// --- setup: arguments, rectangles, clipping ---

OSErr CheckCopy(const PixMap* src, const PixMap* dst, int16_t mode, CopyQuality quality,
                const SamplePixels* levels) {
  if (!IsValidPixMap(src) || !IsValidPixMap(dst)) return paramErr;
  if (levels != nullptr &&
      ((levels->pixels == nullptr && levels->rows == nullptr) || mode != srcCopy ||
       quality != CopyQuality::kFast || src->pixelFormat != k16GrayPixelFormat ||
       dst->pixelFormat != k32ARGBPixelFormat))
    return paramErr;
  if (!ValidMode(mode & 63)) return paramErr;
  return noErr;
}

// The destination pixels that have a source pixel, and the clip over them.
struct Placement {
  Region target;
  int32_t x0, x1, y0, y1;    // the columns and rows with a source pixel
  int32_t colBase, rowBase;  // the destination column and row of colMap[0] and rowMap[0]
};

// Nearest source index per destination index in [first, last), -1 outside [sLo, sHi);
// [*lo, *hi) the destination indices that have one.
void MapAxis(int32_t first, int32_t last, int32_t dStart, int32_t sStart, int32_t sn, int32_t dn,
             int32_t sLo, int32_t sHi, std::vector<int32_t>& map, int32_t* lo, int32_t* hi) {
  map.assign(static_cast<size_t>(last - first), -1);
  *lo = INT32_MAX;
  *hi = INT32_MIN;
  // s = sStart + (x - dStart) * sn / dn, stepped without a division per pixel (first >=
  // dStart, so the numerator never goes negative).
  const int64_t qStep = int64_t{sn} / dn, rStep = int64_t{sn} % dn;
  int64_t num = (int64_t{first} - dStart) * sn;
  int64_t q = num / dn, r = num % dn;
  for (int32_t x = first; x < last; ++x, q += qStep, r += rStep) {
    if (r >= dn) {
      r -= dn;
      ++q;
    }
    const int64_t s = sStart + q;
    if (s < sLo || s >= sHi) continue;
    map[static_cast<size_t>(x - first)] = static_cast<int32_t>(s - sLo);
    *lo = std::min(*lo, x);
    *hi = std::max(*hi, x + 1);
  }
}

// Fills the plan's maps and `at`; false when nothing is to be drawn. Destination pixels whose
// nearest source pixel lies inside the source form one rectangle, since the mapping is
// monotonic.
bool Place(const PixMap* src, const PixMap* dst, Plan& p, const Region* clip, Placement* at) {
  const PixelRect area{std::max<int32_t>(p.D.top, dst->bounds.top),
                       std::max<int32_t>(p.D.left, dst->bounds.left),
                       std::min<int32_t>(p.D.bottom, dst->bounds.bottom),
                       std::min<int32_t>(p.D.right, dst->bounds.right)};
  if (area.left >= area.right || area.top >= area.bottom) return false;
  MapAxis(area.left, area.right, p.D.left, p.S.left, p.sw, p.dw, src->bounds.left,
          src->bounds.right, p.colMap, &at->x0, &at->x1);
  MapAxis(area.top, area.bottom, p.D.top, p.S.top, p.sh, p.dh, src->bounds.top, src->bounds.bottom,
          p.rowMap, &at->y0, &at->y1);
  if (at->x0 >= at->x1 || at->y0 >= at->y1) return false;
  at->colBase = area.left;
  at->rowBase = area.top;
  at->target = Region(MakeRect(at->y0, at->x0, at->y1, at->x1));
  if (clip) at->target = Region::Intersection(at->target, *clip);
  return !at->target.IsEmpty();
}

// A copy onto itself reads from a snapshot so that overlapping rectangles come out right;
// onto the same rectangle every pixel reads only itself, before it is written.
OSErr SnapshotOverlappingSource(Job& job, std::unique_ptr<PixMap>* snapshot) {
  const PixMap* src = job.src;
  const PixelRect& S = job.plan.S;
  const PixelRect& D = job.plan.D;
  const bool sameRect =
      S.top == D.top && S.left == D.left && S.bottom == D.bottom && S.right == D.right;
  if (src->baseAddr != job.dst->baseAddr || (sameRect && src == job.dst)) return noErr;
  PixMapHandle copy = nullptr;
  OSErr err = NewPixMapForFormat(&copy, src->pixelFormat, &src->bounds, src->pmTable);
  if (err) return err;
  snapshot->reset(copy);
  int64_t rowLen = std::min(src->rowBytesFull, copy->rowBytesFull);
  for (int32_t r = 0; r < RectHeight(src->bounds); ++r)
    std::memcpy(copy->baseAddr + int64_t{r} * copy->rowBytesFull,
                src->baseAddr + int64_t{r} * src->rowBytesFull, static_cast<size_t>(rowLen));
  job.src = copy;
  return noErr;
}

// --- plain copies at nearest quality: row kernels ---

// The kernel of a copy and what it needs, prepared once per copy (not moved once prepared:
// lut may point at to32).
struct FastCopy {
  RowKernel kernel = nullptr;
  std::vector<uint32_t> lut32;
  std::array<uint8_t, 256> lut8{};
  To32Context to32;
  std::vector<uint32_t> scratch;
  const void* lut = nullptr;
};

// The 32-bit pixel of every index of an 8-bit source; the standard grey ramps need no table.
void Prepare8To32Table(const PixMap* src, FastCopy* fast) {
  fast->lut32.assign(256, 0);
  const auto& l8 = Lut16To8();
  bool up = true, down = true;
  for (uint32_t i = 0; i < 256; ++i) {
    RGBColor c{};
    if (src->pmTable && i < src->pmTable->ctTable.size()) c = src->pmTable->ctTable[i].rgb;
    uint8_t bytes[4] = {0xFF, l8[c.red], l8[c.green], l8[c.blue]};
    std::memcpy(&fast->lut32[i], bytes, 4);
    up = up && fast->lut32[i] == GreyPixel32(i);
    down = down && fast->lut32[i] == GreyPixel32(255 - i);
  }
  fast->to32.table = fast->lut32.data();
  fast->to32.kind = up ? To32Context::kGreyUp : down ? To32Context::kGreyDown : To32Context::kTable;
}

void PrepareTo32(const Job& job, int32_t runWidth, FastCopy* fast) {
  const Plan& p = job.plan;
  if (p.dw % p.sw == 0) fast->to32.upFactor = p.dw / p.sw;
  if (p.sw % p.dw == 0) fast->to32.downFactor = p.sw / p.dw;
  // Room for one converted source row plus one destination run (for unaligned rows).
  fast->scratch.resize(static_cast<size_t>(RectWidth(job.src->bounds)) + runWidth + 1);
  fast->to32.scratch = fast->scratch.data();
  fast->lut = &fast->to32;
  fast->kernel = KernelTo32;
}

// Chooses a kernel for plain copies; none for anything else. runWidth: destination columns
// with a source pixel.
void ChooseKernel(const Job& job, const SamplePixels* levels, int32_t runWidth, FastCopy* fast) {
  const PixMap* src = job.src;
  const PixMap* dst = job.dst;
  if (levels != nullptr) {
    fast->to32.pixels = levels->pixels;
    fast->to32.rows = levels->rows;
    PrepareTo32(job, runWidth, fast);
    return;
  }
  if (job.base != srcCopy || job.averaging || job.colourise) return;
  if (job.sameIndexed) {
    fast->kernel = src->pixelSize >= 8 ? KernelSameBytes : KernelSubByte;
  } else if (dst->pixelFormat == k32ARGBPixelFormat &&
             (src->pixelFormat == k16GrayPixelFormat ||
              (src->pixelSize == 8 && IsIndexedPixelFormat(src->pixelFormat)))) {
    if (src->pixelSize == 8) Prepare8To32Table(src, fast);
    PrepareTo32(job, runWidth, fast);
  } else if (src->pixelFormat == k16GrayPixelFormat && dst->pixelSize == 8 &&
             IsGreyTable(dst->pmTable)) {
    GreyIndices(dst->pmTable, &fast->lut8);
    fast->lut = fast->lut8.data();
    fast->kernel = KernelGrey16To8;
  }
}

// Rows [first, last) of one band through the kernel. A 32-bit copy gets its own scratch row.
void KernelRows(const Job& job, const FastCopy& fast, const Placement& at, const Reader& reader,
                const Writer& writer, const Region::Band& band, int32_t first, int32_t last) {
  const PixMap* dst = job.dst;
  const Plan& p = job.plan;
  const int bpp = dst->pixelSize / 8;
  To32Context partContext;
  std::vector<uint32_t> partScratch;
  const void* partLut = fast.lut;
  if (fast.kernel == KernelTo32) {
    partContext = fast.to32;
    partScratch.resize(fast.scratch.size());
    partContext.scratch = partScratch.data();
    partLut = &partContext;
  }
  for (int32_t y = first; y < last; ++y) {
    uint8_t* drow = writer.Row(y - dst->bounds.top);
    const int32_t srow = p.rowMap[static_cast<size_t>(y - at.rowBase)];
    // A row that repeats the previous row's source row is a copy of it (within a part: the
    // row above may belong to another part, not written yet).
    const bool repeat =
        y > first && bpp >= 1 && p.rowMap[static_cast<size_t>(y - 1 - at.rowBase)] == srow;
    for (size_t i = 0; i + 1 < band.xs.size(); i += 2) {
      const int32_t xa = band.xs[i], xb = band.xs[i + 1];
      const int32_t n = xb - xa;
      const int32_t dx = xa - dst->bounds.left;
      if (repeat) {
        std::memcpy(drow + int64_t{dx} * bpp, drow - dst->rowBytesFull + int64_t{dx} * bpp,
                    static_cast<size_t>(n) * bpp);
        continue;
      }
      fast.kernel(job, reader.Row(srow), drow, p.colMap.data() + (xa - at.colBase), dx, n, partLut);
    }
  }
}

// Plain copies touch only their own destination rows, so bands of rows go to the row helpers.
void CopyThroughKernel(const Job& job, const FastCopy& fast, const Placement& at) {
  const Reader reader(job.src);
  const Writer writer(job.dst);
  for (const auto& band : at.target.Bands()) {
    const int32_t width = band.xs.empty() ? 0 : band.xs.back() - band.xs.front();
    const int32_t minRows = PixelPartRows(width, band.bottom - band.top);
    ParallelRows(band.top, band.bottom, minRows, [&](int32_t first, int32_t last) {
      KernelRows(job, fast, at, reader, writer, band, first, last);
    });
  }
}

// --- averaging: taps, converted rows, sums ---

// Horizontal taps of every destination column with a source pixel, flattened: column k's
// taps are [first[k], first[k + 1]) of idx (memory columns less lo) and weight.
struct ColumnTaps {
  std::vector<int32_t> first, idx;
  std::vector<uint32_t> weight;
  int32_t lo = 0, hi = 0;  // the memory columns the taps read
  int32_t fx = 0;          // > 0: uniform runs of fx source pixels per destination column
};

void BuildColumnTaps(const Job& job, const Placement& at, ColumnTaps* taps) {
  const Plan& p = job.plan;
  const Rect& sb = job.src->bounds;
  std::vector<Tap> xtaps;
  taps->lo = INT32_MAX;
  taps->hi = INT32_MIN;
  taps->first.resize(static_cast<size_t>(at.x1 - at.x0) + 1);
  for (int32_t x = at.x0; x < at.x1; ++x) {
    TapsFor(int64_t{x} - p.D.left, p.sw, p.dw, int64_t{p.S.left} - sb.left, RectWidth(sb), xtaps);
    taps->first[static_cast<size_t>(x - at.x0)] = static_cast<int32_t>(taps->idx.size());
    for (const Tap& t : xtaps) {
      taps->idx.push_back(t.src);
      taps->weight.push_back(t.weight);
      taps->lo = std::min(taps->lo, t.src);
      taps->hi = std::max(taps->hi, t.src + 1);
    }
  }
  taps->first[static_cast<size_t>(at.x1 - at.x0)] = static_cast<int32_t>(taps->idx.size());
  for (int32_t& i : taps->idx) i -= taps->lo;
  // Whole-number reductions (each destination pixel the mean of an fx-wide run of source
  // pixels, runs side by side) are summed without weights.
  if (p.sw % p.dw != 0) return;
  int32_t fx = p.sw / p.dw;
  const std::vector<int32_t>& first = taps->first;
  const std::vector<int32_t>& idx = taps->idx;
  for (int32_t k = 0; k < at.x1 - at.x0 && fx > 0; ++k) {
    const int32_t f = first[k];
    if (first[k + 1] - f != fx || idx[f] != idx[0] + k * fx) fx = 0;
    for (int32_t t = f; t < first[k + 1] && fx > 0; ++t)
      if (idx[t] != idx[f] + (t - f)) fx = 0;
  }
  taps->fx = fx;
}

// Source rows converted once into 16-bit components (one channel for grey sources) and kept
// while needed: the eight most recently used.
class ConvertedRows {
 public:
  ConvertedRows(const Reader& reader, int32_t lo, int32_t hi, bool grey)
      : reader_(reader), lo_(lo), hi_(hi), grey_(grey) {}

  const uint16_t* Get(int32_t row) {
    CachedRow* slot = &cache_[0];
    for (auto& c : cache_) {
      if (c.row == row) {
        c.used = ++clock_;
        return c.data.data();
      }
      if (c.used < slot->used) slot = &c;
    }
    slot->row = row;
    slot->used = ++clock_;
    slot->data.resize(static_cast<size_t>(hi_ - lo_) * (grey_ ? 1 : 3));
    reader_.ConvertRow(reader_.Row(row), lo_, hi_, grey_, slot->data.data());
    return slot->data.data();
  }

 private:
  struct CachedRow {
    int32_t row = -1;
    uint64_t used = 0;
    std::vector<uint16_t> data;
  };
  const Reader& reader_;
  int32_t lo_, hi_;
  bool grey_;
  std::array<CachedRow, 8> cache_;
  uint64_t clock_ = 0;
};

// Adds one converted source row r, weighted yw, to the sums acc of n destination pixels whose
// taps start at first: whole-number reductions, where every weight is the same (the
// destination width in units), so plain sums do and the weight goes back in once per row.
void AddRuns(const uint16_t* r, uint64_t yw, const int32_t* first, const ColumnTaps& taps,
             int32_t n, bool grey, int32_t dw, uint64_t* acc) {
  const int32_t fx = taps.fx;
  const uint64_t w = yw * static_cast<uint64_t>(dw);
  if (grey) {
    const uint16_t* run = r + taps.idx[first[0]];
    for (int32_t k = 0; k < n; ++k, run += fx) {
      uint32_t sum = 0;
      for (int32_t j = 0; j < fx; ++j) sum += run[j];
      acc[k] += sum * w;
    }
    return;
  }
  const uint16_t* run = r + 3 * int64_t{taps.idx[first[0]]};
  for (int32_t k = 0; k < n; ++k) {
    uint32_t sr = 0, sg = 0, sb = 0;
    for (int32_t j = 0; j < fx; ++j, run += 3) {
      sr += run[0];
      sg += run[1];
      sb += run[2];
    }
    acc[3 * k] += sr * w;
    acc[3 * k + 1] += sg * w;
    acc[3 * k + 2] += sb * w;
  }
}

// The same with each tap's own weight.
void AddWeighted(const uint16_t* r, uint64_t yw, const int32_t* first, const ColumnTaps& taps,
                 int32_t n, bool grey, uint64_t* acc) {
  const int32_t* idx = taps.idx.data();
  const uint32_t* wts = taps.weight.data();
  if (grey) {
    // A column's weights sum to the source width (< 2^15), so a row sum fits 32 bits.
    for (int32_t k = 0; k < n; ++k) {
      uint32_t sum = 0;
      for (int32_t t = first[k]; t < first[k + 1]; ++t) sum += uint32_t{r[idx[t]]} * wts[t];
      acc[k] += sum * yw;
    }
    return;
  }
  for (int32_t k = 0; k < n; ++k) {
    uint32_t sr = 0, sg = 0, sb = 0;
    for (int32_t t = first[k]; t < first[k + 1]; ++t) {
      const uint16_t* px = r + 3 * int64_t{idx[t]};
      sr += uint32_t{px[0]} * wts[t];
      sg += uint32_t{px[1]} * wts[t];
      sb += uint32_t{px[2]} * wts[t];
    }
    acc[3 * k] += sr * yw;
    acc[3 * k + 1] += sg * yw;
    acc[3 * k + 2] += sb * yw;
  }
}

// --- averaging: grey box means ---

// Grey box means into 32-bit pixels or 8-bit grey (whole-number reductions on both axes): each
// destination pixel's mean is its block's sum rounded by one divider, summed straight from the
// source rows. The same value as the weighted sums: with every weight equal they reduce to
// floor((2 sum + N) / 2N), N the block's pixel count (at most 65536, so sums fit 32 bits).
class GreyBoxMeans {
 public:
  GreyBoxMeans(const Job& job, const Reader& reader, Writer& writer, bool greySrc, int32_t fx);

  bool Applies() const { return applies_; }
  int BytesPerPixel() const { return box8_ ? 1 : 4; }
  // Whether the vertical taps of a row are one block of fy rows.
  bool RowsUniform(const std::vector<Tap>& ytaps) const;
  // The means of the blocks of `n` destination pixels from memory column `c0` into out.
  void Means(const std::vector<Tap>& ytaps, int32_t c0, int32_t n, uint8_t* out);

 private:
  void PrepareLevels();
  void PrepareTables();
  bool MeansOfHalving(const std::vector<Tap>& ytaps, int32_t c0, int32_t n, uint8_t* out);
  void SumBlocks(const std::vector<Tap>& ytaps, int32_t c0, int32_t n);
  // The destination pixel of a 16-bit grey level, as the component path writes it.
  void Pixel(uint16_t level, uint8_t* out) {
    if (box8_) {
      writer_.Put(out, 0, Rgb16{level, level, level});
    } else {
      const uint32_t px = GreyPixel32Mul(Lut16To8()[level]);
      std::memcpy(out, &px, 4);
    }
  }

  const Reader& reader_;
  Writer& writer_;
  const PixMap* src_;
  int32_t dh_;
  bool box8_;
  bool applies_ = false;
  int32_t fx_, fy_;
  Divider divider_;
  uint16_t levels_[256] = {};
  int ramp_ = 0;  // 8-bit sources: 1 levels are i * 257, -1 (255 - i) * 257, 0 neither
  std::vector<uint32_t> sums_;
  std::vector<uint32_t> pixels_;  // grey ramps with small blocks: the pixel of each byte sum
  std::vector<uint8_t> greys_;    // the same for 8-bit grey destinations
  bool halveByKernel_ = false;
};

GreyBoxMeans::GreyBoxMeans(const Job& job, const Reader& reader, Writer& writer, bool greySrc,
                           int32_t fx)
    : reader_(reader),
      writer_(writer),
      src_(job.src),
      dh_(job.plan.dh),
      box8_(job.dst->pixelSize == 8 && IsIndexedPixelFormat(job.dst->pixelFormat) &&
            IsGreyTable(job.dst->pmTable)),
      fx_(fx),
      fy_(job.plan.sh / job.plan.dh),
      divider_(uint64_t(fx) * uint64_t(job.plan.sh / job.plan.dh)) {
  const Plan& p = job.plan;
  applies_ = job.averaging && greySrc && fx > 0 && job.base == srcCopy && !job.colourise &&
             (job.dst->pixelFormat == k32ARGBPixelFormat || box8_) && p.sh % p.dh == 0 &&
             uint64_t(fx) * uint64_t(p.sh / p.dh) <= 65536 &&
             (src_->pixelFormat == k16GrayPixelFormat || src_->pixelSize == 8);
  if (applies_ && src_->pixelSize == 8) PrepareLevels();
  PrepareTables();
}

void GreyBoxMeans::PrepareLevels() {
  uint8_t every[256];
  for (int i = 0; i < 256; ++i) every[i] = static_cast<uint8_t>(i);
  reader_.ConvertRow(every, 0, 256, true, levels_);
  bool up = true, down = true;
  for (uint32_t i = 0; i < 256; ++i) {
    up = up && levels_[i] == i * 257u;
    down = down && levels_[i] == (255u - i) * 257u;
  }
  ramp_ = up ? 1 : down ? -1 : 0;
}

void GreyBoxMeans::PrepareTables() {
  if (ramp_ == 0 || uint64_t(fx_) * uint64_t(fy_) * 255u >= 65536u) return;
  const uint32_t blockMax = 255u * static_cast<uint32_t>(fx_ * fy_);
  if (box8_) {
    greys_.resize(blockMax + 1);
  } else {
    pixels_.resize(blockMax + 1);
  }
  for (uint32_t b = 0; b <= blockMax; ++b) {
    const auto level = static_cast<uint16_t>(
        divider_.RoundedQuotient(uint64_t{ramp_ == 1 ? b : blockMax - b} * 257u));
    Pixel(level, box8_ ? &greys_[b] : reinterpret_cast<uint8_t*>(&pixels_[b]));
  }
  // Halving a grey ramp computes each mean instead of looking it up, where the table is the
  // halving kernel's own rule.
  if (pixels_.empty() || fx_ != 2 || fy_ != 2 || !GreyHalvingAvailable()) return;
  halveByKernel_ = true;
  for (uint32_t b = 0; b < pixels_.size() && halveByKernel_; ++b)
    halveByKernel_ =
        pixels_[b] ==
        GreyPixel32Mul(static_cast<uint8_t>(ramp_ == 1 ? (b + 2) >> 2 : (1022 - b) >> 2));
}

bool GreyBoxMeans::RowsUniform(const std::vector<Tap>& ytaps) const {
  if (static_cast<int32_t>(ytaps.size()) != fy_) return false;
  for (int32_t j = 0; j < fy_; ++j)
    if (ytaps[j].weight != static_cast<uint32_t>(dh_) || ytaps[j].src != ytaps[0].src + j)
      return false;
  return true;
}

// Halving, the commonest reduction: both rows summed and looked up in one pass.
bool GreyBoxMeans::MeansOfHalving(const std::vector<Tap>& ytaps, int32_t c0, int32_t n,
                                  uint8_t* out) {
  if (fx_ != 2 || fy_ != 2 || (greys_.empty() && pixels_.empty())) return false;
  const uint8_t* __restrict a = reader_.Row(ytaps[0].src) + c0;
  const uint8_t* __restrict b = reader_.Row(ytaps[1].src) + c0;
  if (!greys_.empty()) {
    const uint8_t* __restrict table = greys_.data();
    for (int32_t k = 0; k < n; ++k)
      out[k] = table[uint32_t{a[2 * k]} + a[2 * k + 1] + b[2 * k] + b[2 * k + 1]];
    return true;
  }
  if (halveByKernel_) {
    HalveGreyRowsTo32(a, b, n, ramp_ == -1, out);
    return true;
  }
  const uint32_t* __restrict table = pixels_.data();
  for (int32_t k = 0; k < n; ++k) {
    const uint32_t sum = uint32_t{a[2 * k]} + a[2 * k + 1] + b[2 * k] + b[2 * k + 1];
    std::memcpy(out + 4 * int64_t{k}, &table[sum], 4);
  }
  return true;
}

void GreyBoxMeans::SumBlocks(const std::vector<Tap>& ytaps, int32_t c0, int32_t n) {
  sums_.assign(static_cast<size_t>(n), 0);
  uint32_t* __restrict sums = sums_.data();
  const int32_t fx = fx_;
  for (int32_t j = 0; j < fy_; ++j) {
    const uint8_t* __restrict r = reader_.Row(ytaps[j].src);
    if (src_->pixelFormat == k16GrayPixelFormat) {
      const uint8_t* q = r + 2 * int64_t{c0};
      for (int32_t k = 0; k < n; ++k, q += 2 * fx) {
        uint32_t sum = 0;
        for (int32_t t = 0; t < fx; ++t) sum += (uint32_t{q[2 * t]} << 8) | q[2 * t + 1];
        sums[k] += sum;
      }
    } else if (ramp_ != 0 && fx == 2) {
      const uint8_t* q = r + c0;
      for (int32_t k = 0; k < n; ++k) sums[k] += uint32_t{q[2 * k]} + q[2 * k + 1];
    } else if (ramp_ != 0) {
      const uint8_t* q = r + c0;
      for (int32_t k = 0; k < n; ++k, q += fx) {
        uint32_t sum = 0;
        for (int32_t t = 0; t < fx; ++t) sum += q[t];
        sums[k] += sum;
      }
    } else {
      const uint8_t* q = r + c0;
      for (int32_t k = 0; k < n; ++k, q += fx) {
        uint32_t sum = 0;
        for (int32_t t = 0; t < fx; ++t) sum += levels_[q[t]];
        sums[k] += sum;
      }
    }
  }
}

void GreyBoxMeans::Means(const std::vector<Tap>& ytaps, int32_t c0, int32_t n, uint8_t* out) {
  if (MeansOfHalving(ytaps, c0, n, out)) return;
  SumBlocks(ytaps, c0, n);
  const uint32_t* sums = sums_.data();
  if (!greys_.empty()) {
    const uint8_t* __restrict table = greys_.data();
    for (int32_t k = 0; k < n; ++k) out[k] = table[sums[k]];
    return;
  }
  if (!pixels_.empty()) {
    const uint32_t* __restrict table = pixels_.data();
    for (int32_t k = 0; k < n; ++k) std::memcpy(out + 4 * int64_t{k}, &table[sums[k]], 4);
    return;
  }
  const uint32_t blockMax = 255u * static_cast<uint32_t>(fx_ * fy_);
  const int bytes = BytesPerPixel();
  for (int32_t k = 0; k < n; ++k) {
    uint64_t sum = sums[k];
    if (ramp_ == 1) sum *= 257u;
    if (ramp_ == -1) sum = (blockMax - sum) * 257u;
    Pixel(static_cast<uint16_t>(divider_.RoundedQuotient(sum)), out + bytes * int64_t{k});
  }
}

// --- every mode and quality, through 16-bit components ---

class ComponentCopy {
 public:
  ComponentCopy(const Job& job, const Placement& at);
  void Run();

 private:
  // One span [xa, xb) of destination row y (memory row drow).
  void Span(int32_t y, uint8_t* drow, int32_t xa, int32_t xb);
  // The averaged source colours of a span into sbuf_; false when written straight out.
  bool AverageSpan(uint8_t* drow, int32_t xa, int32_t n, int32_t dx);
  bool WriteGreyMeansTo32(uint8_t* drow, int32_t n, int32_t dx);
  void WritePlainCopy(uint8_t* drow, int32_t n, int32_t dx);
  void WriteThroughMode(uint8_t* drow, int32_t n, int32_t dx);

  const Job& job_;
  const Placement& at_;
  const PixMap* src_;
  PixMap* dst_;
  Reader reader_;
  Reader destReader_;
  Writer writer_;
  const bool needDest_;
  const bool greySrc_;
  const int channels_;
  ColumnTaps taps_;
  std::vector<Tap> ytaps_;
  std::vector<Rgb16> sbuf_, dbuf_;
  std::vector<uint64_t> acc_;
  const Divider divider_;
  ConvertedRows rows_;
  GreyBoxMeans box_;
};

bool IsGreySource(const PixMap* src) {
  return src->pixelFormat == k16GrayPixelFormat ||
         (IsIndexedPixelFormat(src->pixelFormat) && IsGreyTable(src->pmTable));
}

ColumnTaps ColumnTapsOf(const Job& job, const Placement& at) {
  ColumnTaps taps;
  if (job.averaging) BuildColumnTaps(job, at, &taps);
  return taps;
}

ComponentCopy::ComponentCopy(const Job& job, const Placement& at)
    : job_(job),
      at_(at),
      src_(job.src),
      dst_(job.dst),
      reader_(job.src),
      destReader_(job.dst),
      writer_(job.dst),
      needDest_(NeedsDest(job.base)),
      greySrc_(IsGreySource(job.src)),
      channels_(greySrc_ ? 1 : 3),
      taps_(ColumnTapsOf(job, at)),
      divider_(uint64_t(job.plan.sw) * uint64_t(job.plan.sh)),
      rows_(reader_, taps_.lo, taps_.hi, greySrc_),
      box_(job, reader_, writer_, greySrc_, taps_.fx) {}

void ComponentCopy::Run() {
  const Plan& p = job_.plan;
  const int32_t srcH = RectHeight(src_->bounds);
  for (const auto& band : at_.target.Bands()) {
    for (int32_t y = band.top; y < band.bottom; ++y) {
      uint8_t* drow = writer_.Row(y - dst_->bounds.top);
      if (job_.averaging)
        TapsFor(int64_t{y} - p.D.top, p.sh, p.dh, int64_t{p.S.top} - src_->bounds.top, srcH,
                ytaps_);
      for (size_t i = 0; i + 1 < band.xs.size(); i += 2) Span(y, drow, band.xs[i], band.xs[i + 1]);
    }
  }
}

void ComponentCopy::Span(int32_t y, uint8_t* drow, int32_t xa, int32_t xb) {
  const int32_t n = xb - xa;
  const int32_t dx = xa - dst_->bounds.left;
  sbuf_.resize(static_cast<size_t>(n));
  if (job_.averaging) {
    if (!AverageSpan(drow, xa, n, dx)) return;
  } else {
    const int32_t srow = job_.plan.rowMap[static_cast<size_t>(y - at_.rowBase)];
    const int32_t* cols = job_.plan.colMap.data() + (xa - at_.colBase);
    const uint8_t* r = reader_.Row(srow);
    for (int32_t k = 0; k < n; ++k) sbuf_[k] = reader_.At(r, cols[k]);
  }
  if (job_.base == srcCopy && !job_.colourise) {
    WritePlainCopy(drow, n, dx);
  } else {
    WriteThroughMode(drow, n, dx);
  }
}

bool ComponentCopy::AverageSpan(uint8_t* drow, int32_t xa, int32_t n, int32_t dx) {
  const int32_t* first = taps_.first.data() + (xa - at_.x0);
  if (box_.Applies() && box_.RowsUniform(ytaps_)) {
    box_.Means(ytaps_, taps_.lo + taps_.idx[first[0]], n,
               drow + box_.BytesPerPixel() * int64_t{dx});
    return false;
  }
  acc_.assign(static_cast<size_t>(n) * channels_, 0);
  for (const Tap& yt : ytaps_) {
    const uint16_t* r = rows_.Get(yt.src);
    if (taps_.fx > 0) {
      AddRuns(r, yt.weight, first, taps_, n, greySrc_, job_.plan.dw, acc_.data());
    } else {
      AddWeighted(r, yt.weight, first, taps_, n, greySrc_, acc_.data());
    }
  }
  if (WriteGreyMeansTo32(drow, n, dx)) return false;
  for (int32_t k = 0; k < n * channels_; ++k) acc_[k] = divider_.RoundedQuotient(acc_[k]);
  for (int32_t k = 0; k < n; ++k) {
    if (greySrc_) {
      auto g = static_cast<uint16_t>(acc_[k]);
      sbuf_[k] = Rgb16{g, g, g};
    } else {
      sbuf_[k] = Rgb16{static_cast<uint16_t>(acc_[3 * k]), static_cast<uint16_t>(acc_[3 * k + 1]),
                       static_cast<uint16_t>(acc_[3 * k + 2])};
    }
  }
  return true;
}

// Grey means copied plainly into 32 bits go straight from the sums to the pixels.
bool ComponentCopy::WriteGreyMeansTo32(uint8_t* drow, int32_t n, int32_t dx) {
  if (!greySrc_ || job_.base != srcCopy || job_.colourise ||
      dst_->pixelFormat != k32ARGBPixelFormat)
    return false;
  const uint8_t* l8 = Lut16To8().data();
  uint8_t* o = drow + 4 * int64_t{dx};
  for (int32_t k = 0; k < n; ++k) {
    const uint32_t px = GreyPixel32Mul(l8[divider_.RoundedQuotient(acc_[k])]);
    std::memcpy(o + 4 * int64_t{k}, &px, 4);
  }
  return true;
}

void ComponentCopy::WritePlainCopy(uint8_t* drow, int32_t n, int32_t dx) {
  if (dst_->pixelFormat != k32ARGBPixelFormat) {
    for (int32_t k = 0; k < n; ++k) writer_.Put(drow, dx + k, sbuf_[k]);
    return;
  }
  const auto& l8 = Lut16To8();
  uint8_t* o = drow + 4 * int64_t{dx};
  for (int32_t k = 0; k < n; ++k, o += 4) {
    o[0] = 0xFF;
    o[1] = l8[sbuf_[k].r];
    o[2] = l8[sbuf_[k].g];
    o[3] = l8[sbuf_[k].b];
  }
}

void ComponentCopy::WriteThroughMode(uint8_t* drow, int32_t n, int32_t dx) {
  dbuf_.resize(static_cast<size_t>(n));
  if (needDest_) {
    for (int32_t k = 0; k < n; ++k) dbuf_[k] = destReader_.At(drow, dx + k);
  }
  for (int32_t k = 0; k < n; ++k) {
    Rgb16 out = Apply(job_.base, sbuf_[k], dbuf_[k], job_.colors, job_.colourise);
    if (needDest_ && out == dbuf_[k]) continue;  // unchanged: keep the exact pixel bits
    writer_.Put(drow, dx + k, out);
  }
}

// --- the copy ---

// The job of a copy whose arguments CheckCopy accepted, with its rectangles in the pixel blocks
// of the two maps.
Job MakeJob(const PixelBlock& src, const PixelBlock& dst, const Rect* srcRect, const Rect* dstRect,
            int16_t mode, CopyQuality quality, const CopyColors& colors) {
  Job job{src.get(), dst.get(), {}, mode & 63, false, false, colors, false};
  job.averaging = quality == CopyQuality::kAveraging || (mode & ditherCopy) != 0;
  Plan& p = job.plan;
  p.S = srcRect ? src.Map(*srcRect) : src.Whole();
  p.D = dstRect ? dst.Map(*dstRect) : dst.Whole();
  p.sw = p.S.right - p.S.left;
  p.sh = p.S.bottom - p.S.top;
  p.dw = p.D.right - p.D.left;
  p.dh = p.D.bottom - p.D.top;
  // At equal size, and when every destination pixel lies within one source pixel (whole
  // multiples), the mean of a pixel's footprint is its nearest source pixel.
  if (p.sw > 0 && p.sh > 0 && p.dw % p.sw == 0 && p.dh % p.sh == 0) job.averaging = false;
  // Equal sizes in units may differ by a pixel in blocks of a fractional scale, by where the
  // rectangles lie: that pixel is no reduction to average over, which would soften everything.
  const bool rounding = (src.scaled() || dst.scaled()) && srcRect && dstRect &&
                        RectWidth(*srcRect) == RectWidth(*dstRect) &&
                        RectHeight(*srcRect) == RectHeight(*dstRect) && src.scale() == dst.scale();
  if (rounding) job.averaging = false;
  return job;
}

OSErr CopyPixelsWith(const PixMap* src, PixMap* dst, const Rect* srcRect, const Rect* dstRect,
                     int16_t mode, const Region* clip, CopyQuality quality,
                     const CopyColors& colors, const SamplePixels* levels) {
  if (OSErr err = CheckCopy(src, dst, mode, quality, levels); err != noErr) return err;
  // Maps with a backing scale are copied between their pixel blocks.
  const PixelBlock dstBlock(dst);
  const PixelBlock srcBlock(src == dst ? nullptr : src);
  const PixelBlock& from = src == dst ? dstBlock : srcBlock;
  Region pixelClip;
  if (clip != nullptr && dstBlock.scaled()) {
    pixelClip = dstBlock.Map(*clip);
    clip = &pixelClip;
  }
  src = from.get();
  dst = dstBlock.get();
  Job job = MakeJob(from, dstBlock, srcRect, dstRect, mode, quality, colors);
  const Plan& p = job.plan;
  if (p.sw <= 0 || p.sh <= 0 || p.dw <= 0 || p.dh <= 0) return noErr;
  // Rows alone convert only copies at equal size.
  if (levels != nullptr && levels->pixels == nullptr && (p.sw != p.dw || p.sh != p.dh))
    return paramErr;
  Placement at;
  if (!Place(src, dst, job.plan, clip, &at)) return noErr;
  std::unique_ptr<PixMap> snapshot;
  if (OSErr err = SnapshotOverlappingSource(job, &snapshot); err != noErr) return err;

  const bool blackWhite =
      colors.fore == RGBColor{0, 0, 0} && colors.back == RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
  job.colourise =
      job.src->pixelSize == 1 && (job.base == srcCopy || job.base == notSrcCopy) && !blackWhite;
  job.sameIndexed = job.src->pixelFormat == dst->pixelFormat &&
                    (!IsIndexedPixelFormat(job.src->pixelFormat) ||
                     EqualColorTables(job.src->pmTable, dst->pmTable));

  FastCopy fast;
  ChooseKernel(job, levels, at.x1 - at.x0, &fast);
  if (fast.kernel) {
    CopyThroughKernel(job, fast, at);
  } else {
    ComponentCopy(job, at).Run();
  }
  return noErr;
}

}  // namespace

OSErr CopyPixels(const PixMap* src, PixMap* dst, const Rect* srcRect, const Rect* dstRect,
                 int16_t mode, const Region* clip, CopyQuality quality, const CopyColors& colors) {
  return CopyPixelsWith(src, dst, srcRect, dstRect, mode, clip, quality, colors, nullptr);
}

namespace {

void InvertValue(PixMap* pm, uint8_t* row, int32_t x) {
  switch (pm->pixelSize) {
    case 1:
    case 2:
    case 4: {
      int b = pm->pixelSize;
      int64_t bit = int64_t{x} * b;
      int shift = 8 - b - static_cast<int>(bit & 7);
      row[bit >> 3] = static_cast<uint8_t>(row[bit >> 3] ^ (((1u << b) - 1) << shift));
      return;
    }
    case 8:
      row[x] = static_cast<uint8_t>(~row[x]);
      return;
    case 16: {
      uint8_t* p = row + 2 * int64_t{x};
      if (pm->pixelFormat == k16GrayPixelFormat) {
        p[0] = static_cast<uint8_t>(~p[0]);
      } else {
        p[0] = static_cast<uint8_t>(p[0] ^ 0x7F);
      }
      p[1] = static_cast<uint8_t>(~p[1]);
      return;
    }
    case 32: {
      uint8_t* p = row + 4 * int64_t{x};
      for (int i = 1; i < 4; ++i) p[i] = static_cast<uint8_t>(~p[i]);
      return;
    }
    case 48: {
      uint8_t* p = row + 6 * int64_t{x};
      for (int i = 0; i < 6; ++i) p[i] = static_cast<uint8_t>(~p[i]);
      return;
    }
    default: {
      uint8_t* p = row + 8 * int64_t{x};
      for (int i = 2; i < 8; ++i) p[i] = static_cast<uint8_t>(~p[i]);
      return;
    }
  }
}

// Writes one raw value over a run of pixels.
void FillValue(PixMap* pm, uint8_t* row, int32_t x, int32_t n, uint64_t value) {
  switch (pm->pixelSize) {
    case 8:
      std::memset(row + x, static_cast<int>(value & 0xFF), static_cast<size_t>(n));
      return;
    case 32: {
      // One pixel's bytes stored over the run: plain wide stores, nothing read back.
      const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24),
                                static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                                static_cast<uint8_t>(value)};
      uint32_t pixel;
      std::memcpy(&pixel, bytes, 4);
      uint8_t* __restrict p = row + int64_t{x} * 4;
      for (int32_t k = 0; k < n; ++k) std::memcpy(p + 4 * int64_t{k}, &pixel, 4);
      return;
    }
    case 16:
    case 48:
    case 64: {
      const int bpp = pm->pixelSize / 8;
      uint8_t* p = row + int64_t{x} * bpp;
      const size_t total = static_cast<size_t>(n) * static_cast<size_t>(bpp);
      if (n <= 0) return;
      for (int i = 0; i < bpp; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (bpp - 1 - i)));
      // The pixels written so far copied after themselves, doubling: a few block copies for a
      // whole row instead of one small copy per pixel.
      for (size_t done = static_cast<size_t>(bpp); done < total; done *= 2)
        std::memcpy(p + done, p, std::min(done, total - done));
      return;
    }
    default: {
      int b = pm->pixelSize;
      for (int32_t k = 0; k < n; ++k) {
        int64_t bit = (int64_t{x} + k) * b;
        int shift = 8 - b - static_cast<int>(bit & 7);
        uint8_t mask = static_cast<uint8_t>(((1u << b) - 1) << shift);
        uint8_t& byte = row[bit >> 3];
        byte = static_cast<uint8_t>((byte & ~mask) | ((value << shift) & mask));
      }
      return;
    }
  }
}

}  // namespace

OSErr PaintPixels(PixMap* dst, const Region& area, int16_t penMode, const CopyColors& colors) {
  if (!IsValidPixMap(dst)) return paramErr;
  if (dst->backingScale != 1.0) {
    const PixelBlock block(dst);
    return PaintPixels(block.get(), block.Map(area), penMode, colors);
  }
  int mode = penMode & 63;
  if (mode < 8) mode += 8;
  if (!ValidMode(mode)) return paramErr;
  Region target = Region::Intersection(area, Region(dst->bounds));
  if (target.IsEmpty()) return noErr;
  enum { kFill, kInvert, kNothing, kMix } kind = kMix;
  RGBColor fill = colors.fore;
  switch (mode) {
    case patCopy:
    case patOr:
      kind = kFill;
      break;
    case patBic:
    case notPatCopy:
      kind = kFill;
      fill = colors.back;
      break;
    case patXor:
      kind = kInvert;
      break;
    case notPatOr:
    case notPatXor:
    case notPatBic:
      kind = kNothing;
      break;
    default:
      kind = kMix;
      break;
  }
  if (kind == kNothing) return noErr;
  const uint64_t value = RGBToPixelValue(dst, fill);
  Reader reader(dst);
  Writer writer(dst);
  const Rgb16 fore = FromRGB(colors.fore);
  if (kind == kFill) {
    // Each row is filled alone: large fills (a cell erased around its image at every step of a
    // drag) go to the row helpers.
    for (const auto& band : target.Bands()) {
      int32_t width = 0;
      for (size_t i = 0; i + 1 < band.xs.size(); i += 2) width += band.xs[i + 1] - band.xs[i];
      const int32_t minRows = PixelPartRows(width, band.bottom - band.top);
      ParallelRows(band.top, band.bottom, minRows, [&](int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
          uint8_t* row = writer.Row(y - dst->bounds.top);
          for (size_t i = 0; i + 1 < band.xs.size(); i += 2)
            FillValue(dst, row, band.xs[i] - dst->bounds.left, band.xs[i + 1] - band.xs[i], value);
        }
      });
    }
    return noErr;
  }
  for (const auto& band : target.Bands()) {
    for (int32_t y = band.top; y < band.bottom; ++y) {
      uint8_t* row = writer.Row(y - dst->bounds.top);
      for (size_t i = 0; i + 1 < band.xs.size(); i += 2) {
        const int32_t x = band.xs[i] - dst->bounds.left, n = band.xs[i + 1] - band.xs[i];
        if (kind == kFill) {
          FillValue(dst, row, x, n, value);
        } else if (kind == kInvert) {
          for (int32_t k = 0; k < n; ++k) InvertValue(dst, row, x + k);
        } else {
          for (int32_t k = 0; k < n; ++k) {
            Rgb16 d = reader.At(row, x + k);
            Rgb16 out = Apply(mode, fore, d, colors, false);
            if (!(out == d)) writer.Put(row, x + k, out);
          }
        }
      }
    }
  }
  return noErr;
}

namespace {

// Calls span(y, x0, x1) for the rows and spans of clip, box and dst's bounds all together.
// A rectangular clip (the usual case: a cell's frame) needs no region built.
template <typename Span>
void ForEachCoverageSpan(const PixMap* dst, const Region& clip, const Rect& box, const Span& span) {
  if (clip.IsRect()) {
    const Rect& c = clip.Bounds();
    const Rect& b = dst->bounds;
    const int32_t t = std::max({c.top, box.top, b.top}), l = std::max({c.left, box.left, b.left});
    const int32_t bt = std::min({c.bottom, box.bottom, b.bottom});
    const int32_t r = std::min({c.right, box.right, b.right});
    if (t >= bt || l >= r) return;
    for (int32_t y = t; y < bt; ++y) span(y, l, r);
    return;
  }
  const Region target =
      Region::Intersection(Region::Intersection(clip, Region(box)), Region(dst->bounds));
  for (const auto& band : target.Bands())
    for (int32_t y = band.top; y < band.bottom; ++y)
      for (size_t i = 0; i + 1 < band.xs.size(); i += 2) span(y, band.xs[i], band.xs[i + 1]);
}

struct CoverageJob {
  PixMap* dst;
  Rect box;
  int32_t left, top, stride;
  const uint8_t* coverage;
  int mode;
  CopyColors colors;
};

bool PrepareCoverage(PixMap* dst, int32_t left, int32_t top, const uint8_t* coverage, int32_t w,
                     int32_t h, int32_t stride, int16_t textMode, const CopyColors& colors,
                     CoverageJob* job) {
  if (!IsValidPixMap(dst) || !coverage || w <= 0 || h <= 0 || stride < w) return false;
  // In 64 bits: a mask placed near the end of the coordinate range must not wrap around.
  const auto clamp16 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767));
  };
  const Rect box =
      MakeRect(clamp16(top), clamp16(left), clamp16(int64_t{top} + h), clamp16(int64_t{left} + w));
  *job = CoverageJob{dst, box, left, top, stride, coverage, textMode & 63, colors};
  return true;
}

// Works for every pixel format, through 16-bit components.
void CompositeAnyFormat(const CoverageJob& job, const Region& clip) {
  PixMap* dst = job.dst;
  const int mode = job.mode;
  const bool indexed = IsIndexedPixelFormat(dst->pixelFormat);
  Reader reader(dst);
  Writer writer(dst);
  const Rgb16 fore = FromRGB(job.colors.fore), back = FromRGB(job.colors.back);
  ForEachCoverageSpan(dst, clip, job.box, [&](int32_t y, int32_t x0, int32_t x1) {
    uint8_t* row = writer.Row(y - dst->bounds.top);
    const uint8_t* cov = job.coverage + (int64_t{y} - job.top) * job.stride;
    for (int32_t x = x0; x < x1; ++x) {
      uint32_t a = cov[int64_t{x} - job.left];
      const int32_t mx = x - dst->bounds.left;
      if (mode == srcXor || mode == patXor) {
        if (a >= 128) InvertValue(dst, row, mx);
        continue;
      }
      if (a == 0) continue;
      const Rgb16 ink = (mode == srcBic || mode == patBic) ? back : fore;
      if (indexed || a == 255) {
        if (a >= 128) writer.Put(row, mx, ink);
        continue;
      }
      Rgb16 d = reader.At(row, mx);
      auto mix = [a](uint32_t s, uint32_t t) {
        return static_cast<uint16_t>((s * a + t * (255u - a) + 127u) / 255u);
      };
      writer.Put(row, mx, Rgb16{mix(ink.r, d.r), mix(ink.g, d.g), mix(ink.b, d.b)});
    }
  });
}

// A partly covered 8-bit component: the 16-bit mix of ink component s and the widened
// destination d at coverage a, narrowed again. No coverage gives d, full coverage the ink.
inline uint8_t MixCovered(uint32_t s, uint32_t d, uint32_t a) {
  const uint32_t mixed = (s * a + d * 257u * (255u - a) + 127u) / 255u;
  return static_cast<uint8_t>((mixed * 255u + 32767u) / 65535u);
}

// MixCovered of one ink component for every coverage and destination byte, [a * 256 + d].
// Texts come in few colours (a black shadow under one or two colours), so the tables of the
// first ink components met are kept for good; others are mixed pixel by pixel.
const uint8_t* MixTableFor(uint16_t ink) {
  constexpr size_t kMostMixTables = 16;
  static std::mutex lock;
  static std::array<std::pair<uint16_t, std::unique_ptr<uint8_t[]>>, kMostMixTables> tables;
  static size_t count = 0;
  std::lock_guard<std::mutex> hold(lock);
  for (size_t i = 0; i < count; ++i)
    if (tables[i].first == ink) return tables[i].second.get();
  if (count == kMostMixTables) return nullptr;
  auto table = std::make_unique<uint8_t[]>(256 * 256);
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t d = 0; d < 256; ++d) table[a * 256 + d] = MixCovered(ink, d, a);
  tables[count] = {ink, std::move(table)};
  return tables[count++].second.get();
}

// Whether pixel k of n is uncovered. Most of a text's box is empty: when the eight pixels from
// k all are, k moves on to the last of them, and the caller's step passes over the eight.
inline bool SkipUncovered(const uint8_t* cov, int32_t n, int32_t* k) {
  if (*k + 8 <= n) {
    uint64_t eight;
    std::memcpy(&eight, cov + *k, 8);
    if (eight == 0) {
      *k += 7;
      return true;
    }
  }
  return cov[*k] == 0;
}

// One span of 32-bit pixels p under coverage cov; mix(a, px) mixes a partly covered pixel.
template <typename Mix>
void CoverSpan32(uint8_t* p, const uint8_t* cov, int32_t n, const uint8_t* full, const Mix& mix) {
  for (int32_t k = 0; k < n; ++k) {
    if (SkipUncovered(cov, n, &k)) continue;
    const uint32_t a = cov[k];
    uint8_t* px = p + 4 * int64_t{k};
    if (a == 255) {
      std::memcpy(px, full, 4);
      continue;
    }
    px[0] = 0xFF;
    mix(a, px);
  }
}

// The same results for 32-bit pixels (every text over a frame) without the per-pixel format
// and mode tests and 16-bit round trips.
void Composite32(const CoverageJob& job, const Region& clip) {
  PixMap* dst = job.dst;
  const bool invert = job.mode == srcXor || job.mode == patXor;
  const RGBColor& inkColour =
      (job.mode == srcBic || job.mode == patBic) ? job.colors.back : job.colors.fore;
  const uint32_t ink[3] = {inkColour.red, inkColour.green, inkColour.blue};
  const uint8_t full[4] = {0xFF, Component16To8(ink[0]), Component16To8(ink[1]),
                           Component16To8(ink[2])};
  const uint8_t* mix[3] = {nullptr, nullptr, nullptr};
  if (!invert)
    for (int i = 0; i < 3; ++i) mix[i] = MixTableFor(static_cast<uint16_t>(ink[i]));
  const uint8_t* const r = mix[0];
  const uint8_t* const g = mix[1];
  const uint8_t* const b = mix[2];
  const bool tabled = r && g && b;
  ForEachCoverageSpan(dst, clip, job.box, [&](int32_t y, int32_t x0, int32_t x1) {
    uint8_t* p = reinterpret_cast<uint8_t*>(dst->baseAddr) +
                 (int64_t{y} - dst->bounds.top) * dst->rowBytesFull +
                 4 * (int64_t{x0} - dst->bounds.left);
    const uint8_t* cov = job.coverage + (int64_t{y} - job.top) * job.stride + (x0 - job.left);
    const int32_t n = x1 - x0;
    if (invert) {
      for (int32_t k = 0; k < n; ++k)
        if (cov[k] >= 128)
          for (int i = 1; i < 4; ++i) p[4 * k + i] = static_cast<uint8_t>(~p[4 * k + i]);
    } else if (tabled) {
      CoverSpan32(p, cov, n, full, [r, g, b](uint32_t a, uint8_t* px) {
        const size_t row = size_t{a} * 256;
        px[1] = r[row + px[1]];
        px[2] = g[row + px[2]];
        px[3] = b[row + px[3]];
      });
    } else {
      CoverSpan32(p, cov, n, full, [&ink](uint32_t a, uint8_t* px) {
        for (int i = 0; i < 3; ++i) px[i + 1] = MixCovered(ink[i], px[i + 1], a);
      });
    }
  });
}

OSErr CompositeCoverageWith(bool fast32, PixMap* dst, const Region& clip, int32_t left, int32_t top,
                            const uint8_t* coverage, int32_t w, int32_t h, int32_t stride,
                            int16_t textMode, const CopyColors& colors) {
  CoverageJob job{};
  if (!PrepareCoverage(dst, left, top, coverage, w, h, stride, textMode, colors, &job))
    return paramErr;
  if (fast32 && dst->pixelFormat == k32ARGBPixelFormat) {
    Composite32(job, clip);
  } else {
    CompositeAnyFormat(job, clip);
  }
  return noErr;
}

}  // namespace

OSErr CompositeCoverage(PixMap* dst, const Region& clip, int32_t left, int32_t top,
                        const uint8_t* coverage, int32_t w, int32_t h, int32_t stride,
                        int16_t textMode, const CopyColors& colors) {
  if (dst != nullptr && dst->backingScale != 1.0 && IsValidPixMap(dst)) {
    const PixelBlock block(dst);
    return CompositeCoverageWith(true, block.get(), block.Map(clip), left, top, coverage, w, h,
                                 stride, textMode, colors);
  }
  return CompositeCoverageWith(true, dst, clip, left, top, coverage, w, h, stride, textMode,
                               colors);
}

namespace detail {

OSErr CompositeCoverageAnyFormat(PixMap* dst, const Region& clip, int32_t left, int32_t top,
                                 const uint8_t* coverage, int32_t w, int32_t h, int32_t stride,
                                 int16_t textMode, const CopyColors& colors) {
  return CompositeCoverageWith(false, dst, clip, left, top, coverage, w, h, stride, textMode,
                               colors);
}

}  // namespace detail

namespace {

OSErr CopyBitsWith(const PixMap* src, PixMap* dst, const Rect* srcRect, const Rect* dstRect,
                   int16_t mode, RgnHandle maskRgn, const SamplePixels* levels) {
  GrafPtr port = GetQDPort();
  if (port->portPixMap && dst == port->portPixMap && detail::IsRecording(port)) {
    // A picture records the source's own pixels, which do not stand for themselves here.
    if (levels != nullptr) return paramErr;
    detail::RecordCopyBits(port, src, srcRect, dstRect, mode, maskRgn);
    return noErr;
  }
  CopyColors colors{port->rgbFgColor, port->rgbBkColor, port->rgbOpColor, port->rgbHiliteColor};
  const Region* clip = maskRgn;
  Region combined;
  if (port->portPixMap && dst == port->portPixMap) {
    combined = Region::Intersection(*port->clipRgn, *port->visRgn);
    if (maskRgn) combined = Region::Intersection(combined, *maskRgn);
    clip = &combined;
  }
  return CopyPixelsWith(src, dst, srcRect, dstRect, mode, clip, CopyQuality::kFast, colors, levels);
}

}  // namespace

OSErr CopyBits(const PixMap* src, PixMap* dst, const Rect* srcRect, const Rect* dstRect,
               int16_t mode, RgnHandle maskRgn) {
  return CopyBitsWith(src, dst, srcRect, dstRect, mode, maskRgn, nullptr);
}

OSErr CopyBitsThroughPixels(const PixMap* src, const uint32_t* pixels, PixMap* dst,
                            const Rect* srcRect, const Rect* dstRect, int16_t mode,
                            RgnHandle maskRgn, const SampleRowConverter* rows) {
  const SamplePixels through{pixels, rows};
  return CopyBitsWith(src, dst, srcRect, dstRect, mode, maskRgn, &through);
}

}  // namespace media
