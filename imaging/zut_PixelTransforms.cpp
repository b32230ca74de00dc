#include "imaging/zut_PixelTransforms.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

using namespace media;

namespace {

int32_t Width(const PixelBlock& b) { return int32_t{b.bounds.right} - b.bounds.left; }
int32_t Height(const PixelBlock& b) { return int32_t{b.bounds.bottom} - b.bounds.top; }
uint8_t* Row(const PixelBlock& b, int32_t y) { return b.baseAddr + int64_t{y} * b.stride; }

// Sub-byte pixels: pixel 0 of a byte lies in its top bits.
uint32_t GetSub(const uint8_t* row, int32_t x, int32_t bits) {
  const int32_t bit = x * bits;
  const int32_t shift = 8 - bits - (bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}
void SetSub(uint8_t* row, int32_t x, int32_t bits, uint32_t v) {
  const int32_t bit = x * bits;
  const int32_t shift = 8 - bits - (bit & 7);
  const uint8_t mask = static_cast<uint8_t>(((1u << bits) - 1) << shift);
  uint8_t& byte = row[bit >> 3];
  byte = static_cast<uint8_t>((byte & ~mask) | ((v << shift) & mask));
}

// Rows need not be aligned to their pixel size: pixels move through memcpy.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename T>
void MirrorUnits(uint8_t* row, int32_t w) {
  for (int32_t i = 0, n = w / 2; i < n; ++i) {
    uint8_t* a = row + i * sizeof(T);
    uint8_t* b = row + (w - 1 - i) * sizeof(T);
    const T v = Load<T>(a);
    Store<T>(a, Load<T>(b));
    Store<T>(b, v);
  }
}

void Mirror24(uint8_t* row, int32_t w) {
  for (int32_t i = 0, j = w - 1; i < j; ++i, --j) {
    uint8_t* a = row + 3 * i;
    uint8_t* b = row + 3 * j;
    std::swap(a[0], b[0]);
    std::swap(a[1], b[1]);
    std::swap(a[2], b[2]);
  }
}

void MirrorRow(uint8_t* row, int32_t w, int32_t bits) {
  switch (bits) {
    case 8:
      MirrorUnits<uint8_t>(row, w);
      return;
    case 16:
      MirrorUnits<uint16_t>(row, w);
      return;
    case 24:
      Mirror24(row, w);
      return;
    case 32:
      MirrorUnits<uint32_t>(row, w);
      return;
    default:
      for (int32_t i = 0, j = w - 1; i < j; ++i, --j) {
        const uint32_t a = GetSub(row, i, bits);
        SetSub(row, i, bits, GetSub(row, j, bits));
        SetSub(row, j, bits, a);
      }
  }
}

// Upper row a and lower row b exchange pixel x of a with pixel w - 1 - x of b.
template <typename T>
void CrossUnits(uint8_t* a, uint8_t* b, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    uint8_t* pa = a + x * sizeof(T);
    uint8_t* pb = b + (w - 1 - x) * sizeof(T);
    const T v = Load<T>(pa);
    Store<T>(pa, Load<T>(pb));
    Store<T>(pb, v);
  }
}

void CrossRows(uint8_t* a, uint8_t* b, int32_t w, int32_t bits) {
  switch (bits) {
    case 8:
      CrossUnits<uint8_t>(a, b, w);
      return;
    case 16:
      CrossUnits<uint16_t>(a, b, w);
      return;
    case 32:
      CrossUnits<uint32_t>(a, b, w);
      return;
    case 24:
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = a + 3 * x;
        uint8_t* q = b + 3 * (w - 1 - x);
        std::swap(p[0], q[0]);
        std::swap(p[1], q[1]);
        std::swap(p[2], q[2]);
      }
      return;
    default:
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = GetSub(a, x, bits);
        SetSub(a, x, bits, GetSub(b, w - 1 - x, bits));
        SetSub(b, w - 1 - x, bits, v);
      }
  }
}

// A quarter turn walks the source in tiles and gathers each tile's destination rows in a stage
// before copying them out whole. Written straight into the destination, the pieces of a tile's
// rows fall, when rows are a power of two bytes apart (4096 for 2048 16-bit pixels), into the same
// few cache sets and evict one another long before their lines are complete; the stage's rows
// spread over the sets. A tile is 32 source columns (destination rows) by as many source rows as
// fill the stage, and tiles go along the source rows, which stay in cache from one to the next.
constexpr int32_t kStageRows = 32;
constexpr int32_t kStageBytes = 16 * 1024;
// From this size on the destination's rows are written with streaming stores, which write whole
// lines without first reading them into the cache (measured on a 2048 x 2048 16-bit frame: the
// turn in half the time). A smaller destination keeps ordinary stores, which leave it in the
// cache for the drawing that follows.
constexpr uint64_t kStreamedBytes = 4u << 20;

// Turns a tile of `rows` source rows by `columns` source columns from `from` into the stage, whose
// row r becomes destination row r of the tile.
using TileTurner = void (*)(const uint8_t* from, int64_t stride, int32_t rows, int32_t columns,
                            uint8_t* stage, int64_t stageStride);

void CopyOut(uint8_t* to, const uint8_t* from, size_t n, bool streamed) {
#if defined(__SSE2__)
  if (streamed) {
    size_t head = (0 - reinterpret_cast<uintptr_t>(to)) & 15;
    if (head > n) head = n;
    std::memcpy(to, from, head);
    size_t i = head;
    for (; i + 16 <= n; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    std::memcpy(to + i, from + i, n - i);
    return;
  }
#else
  (void)streamed;
#endif
  std::memcpy(to, from, n);
}

// Turns the top left w x h pixels of the source, w and h multiples of `block` (the size of the
// blocks `turn` works in), into the destination of a source fullH pixels high.
void TurnStaged(const PixelBlock& s, const PixelBlock& d, int32_t w, int32_t h, int32_t fullH,
                int32_t bytes, int32_t block, TileTurner turn) {
  const int32_t tileRows = kStageBytes / (kStageRows * bytes) / block * block;
  const int64_t stageStride = int64_t{tileRows} * bytes;
  const bool streamed =
      uint64_t(Width(d)) * uint64_t(Height(d)) * uint64_t(bytes) >= kStreamedBytes;
  alignas(64) uint8_t stage[kStageBytes];
  for (int32_t y0 = 0; y0 < h; y0 += tileRows) {
    const int32_t rows = std::min(h - y0, tileRows);
    // The destination column of the tile's last source row.
    const int64_t column = int64_t{fullH} - y0 - rows;
    for (int32_t x0 = 0; x0 < w; x0 += kStageRows) {
      const int32_t columns = std::min(w - x0, kStageRows);
      turn(Row(s, y0) + int64_t{x0} * bytes, s.stride, rows, columns, stage, stageStride);
      for (int32_t i = 0; i < columns; ++i)
        CopyOut(Row(d, x0 + i) + column * bytes, stage + i * stageStride,
                static_cast<size_t>(rows) * bytes, streamed);
    }
  }
#if defined(__SSE2__)
  // Streaming stores are ordered with the ones that follow only by a fence.
  if (streamed) _mm_sfence();
#endif
}

template <typename T>
void TurnTileUnits(const uint8_t* from, int64_t stride, int32_t rows, int32_t columns,
                   uint8_t* stage, int64_t stageStride) {
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* in = from + y * stride;
    uint8_t* out = stage + (rows - 1 - y) * int64_t{sizeof(T)};
    for (int32_t x = 0; x < columns; ++x)
      Store<T>(out + x * stageStride, Load<T>(in + x * int64_t{sizeof(T)}));
  }
}

// A pixel of three bytes, moved whole.
struct Pixel24 {
  uint8_t bytes[3];
};

template <typename T>
void RotateUnits(const PixelBlock& s, const PixelBlock& d, int32_t w, int32_t h) {
  TurnStaged(s, d, w, h, h, sizeof(T), 1, TurnTileUnits<T>);
}

#if defined(__SSE2__)
bool gWideTurns = true;

bool WideTurns() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has && gWideTurns;
}

// An 8 x 8 block of 16-bit pixels turned in registers: `from` points at the block's top left
// pixel, `to` at the top left of its place in the destination (row x, column H - 1 - y - 7).
// Source rows are loaded last first, so that after the transpose each register holds one
// destination row piece in order.
void Turn8x8(const uint8_t* from, int64_t fromStride, uint8_t* to, int64_t toStride) {
  __m128i r[8];
  for (int i = 0; i < 8; ++i)
    r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + (7 - i) * fromStride));
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
  const __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
  const __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
  const __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
  const __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
  const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
  const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
  const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
  const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
  const __m128i c[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4),
                        _mm_unpacklo_epi64(b1, b5), _mm_unpackhi_epi64(b1, b5),
                        _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                        _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * toStride), c[i]);
}

// The same block with half the shuffles: source rows 7 .. 4 fill the low halves and rows 3 .. 0
// the high halves, so one 256-bit shuffle does the work of two 128-bit ones.
[[gnu::always_inline]] inline __attribute__((target("avx2"))) void Turn8x8Wide(const uint8_t* from,
                                                                               int64_t fromStride,
                                                                               uint8_t* to,
                                                                               int64_t toStride) {
  __m256i r[4];
  for (int i = 0; i < 4; ++i) {
    const __m128i low =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + (7 - i) * fromStride));
    const __m128i high =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + (3 - i) * fromStride));
    r[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  }
  const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]);
  const __m256i a1 = _mm256_unpackhi_epi16(r[0], r[1]);
  const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]);
  const __m256i a3 = _mm256_unpackhi_epi16(r[2], r[3]);
  // After the 32-bit unpacks a destination row's first four pixels sit in the low half and its
  // last four in the high half; the 64-bit permutation brings each row's pieces together, two
  // rows to a register.
  const __m256i q[4] = {_mm256_permute4x64_epi64(_mm256_unpacklo_epi32(a0, a2), 0xD8),
                        _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(a0, a2), 0xD8),
                        _mm256_permute4x64_epi64(_mm256_unpacklo_epi32(a1, a3), 0xD8),
                        _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(a1, a3), 0xD8)};
  for (int i = 0; i < 4; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * i * toStride),
                     _mm256_castsi256_si128(q[i]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (2 * i + 1) * toStride),
                     _mm256_extracti128_si256(q[i], 1));
  }
}

// The blocks of one tile: `rows` source rows from `from` (a multiple of eight) by `columns`
// source columns (a multiple of eight), turned into the stage, whose row r is destination row r of
// the tile.
void TurnTile16(const uint8_t* from, int64_t stride, int32_t rows, int32_t columns, uint8_t* stage,
                int64_t stageStride) {
  for (int32_t y = 0; y < rows; y += 8)
    for (int32_t x = 0; x < columns; x += 8)
      Turn8x8(from + y * stride + 2 * x, stride, stage + x * stageStride + 2 * (rows - 8 - y),
              stageStride);
}

// The same with the 256-bit blocks, compiled for them as a whole so that each block is turned in
// place in the loop.
__attribute__((target("avx2"))) void TurnTile16Wide(const uint8_t* from, int64_t stride,
                                                    int32_t rows, int32_t columns, uint8_t* stage,
                                                    int64_t stageStride) {
  for (int32_t y = 0; y < rows; y += 8)
    for (int32_t x = 0; x < columns; x += 8)
      Turn8x8Wide(from + y * stride + 2 * x, stride, stage + x * stageStride + 2 * (rows - 8 - y),
                  stageStride);
}

void Rotate16(const PixelBlock& s, const PixelBlock& d, int32_t w, int32_t h) {
  const int32_t w8 = w & ~7;
  const int32_t h8 = h & ~7;
  TurnStaged(s, d, w8, h8, h, 2, 8, WideTurns() ? TurnTile16Wide : TurnTile16);
  // The edges that do not fill a block of eight.
  for (int32_t y = 0; y < h; ++y) {
    const int32_t xStart = y < h8 ? w8 : 0;
    for (int32_t x = xStart; x < w; ++x)
      Store<uint16_t>(Row(d, x) + 2 * (h - 1 - y), Load<uint16_t>(Row(s, y) + 2 * x));
  }
}
#endif

}  // namespace

int32_t PixelBlockBits(const PixelBlock& block) {
  switch (block.pixelFormat) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return static_cast<int32_t>(block.pixelFormat);
    default:
      return QTGetPixelSize(block.pixelFormat);
  }
}

OSErr ValidatePixelBlock(const PixelBlock& block) {
  if (!block.baseAddr || block.bounds.bottom <= block.bounds.top ||
      block.bounds.right <= block.bounds.left)
    return paramErr;
  const int32_t bits = PixelBlockBits(block);
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return paramErr;
  // Rows too short for their pixels would send the routines past the pixel block.
  if (block.stride < (int64_t{bits} * Width(block) + 7) / 8) return paramErr;
  return noErr;
}

OSErr MirrorPixelRows(const PixelBlock& block) {
  const int32_t bits = PixelBlockBits(block);
  const int32_t w = Width(block);
  for (int32_t y = 0, h = Height(block); y < h; ++y) MirrorRow(Row(block, y), w, bits);
  return noErr;
}

OSErr SwapPixelRows(const PixelBlock& block) {
  const int64_t usedBits = int64_t{PixelBlockBits(block)} * Width(block);
  const size_t u = static_cast<size_t>((usedBits + 7) / 8);
  const int32_t tailBits = static_cast<int32_t>(usedBits % 8);
  const size_t whole = tailBits ? u - 1 : u;
  const uint8_t tailMask = static_cast<uint8_t>(tailBits ? 0xFF00 >> tailBits : 0);
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(whole);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  const int32_t h = Height(block);
  for (int32_t i = 0; i < h / 2; ++i) {
    uint8_t* a = Row(block, i);
    uint8_t* b = Row(block, h - 1 - i);
    if (whole) {
      std::memcpy(buffer.data(), a, whole);
      std::memcpy(a, b, whole);
      std::memcpy(b, buffer.data(), whole);
    }
    if (tailBits) {
      const uint8_t ta = a[whole];
      const uint8_t tb = b[whole];
      a[whole] = static_cast<uint8_t>((ta & ~tailMask) | (tb & tailMask));
      b[whole] = static_cast<uint8_t>((tb & ~tailMask) | (ta & tailMask));
    }
  }
  return noErr;
}

OSErr ReversePixelBlock(const PixelBlock& block) {
  const int32_t bits = PixelBlockBits(block);
  const int32_t w = Width(block);
  const int32_t h = Height(block);
  for (int32_t y = 0; y < h / 2; ++y) CrossRows(Row(block, y), Row(block, h - 1 - y), w, bits);
  if (h % 2) MirrorRow(Row(block, h / 2), w, bits);
  return noErr;
}

OSErr RotatePixelBlock90(const PixelBlock& source, const PixelBlock& destination) {
  const int32_t bits = PixelBlockBits(source);
  // Turning into another pixel size is not something the callers ask for.
  if (PixelBlockBits(destination) != bits) return paramErr;
  const int32_t w = Width(source);
  const int32_t h = Height(source);
  if (Width(destination) != h || Height(destination) != w) return paramErr;
  switch (bits) {
    case 8:
      RotateUnits<uint8_t>(source, destination, w, h);
      return noErr;
    case 16:
#if defined(__SSE2__)
      Rotate16(source, destination, w, h);
#else
      RotateUnits<uint16_t>(source, destination, w, h);
#endif
      return noErr;
    case 32:
      RotateUnits<uint32_t>(source, destination, w, h);
      return noErr;
    case 24:
      RotateUnits<Pixel24>(source, destination, w, h);
      return noErr;
    default:
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = Row(source, y);
        for (int32_t x = 0; x < w; ++x)
          SetSub(Row(destination, x), h - 1 - y, bits, GetSub(in, x, bits));
      }
      return noErr;
  }
}

namespace {

PixelBlock BlockOf(PixMapHandle pm) {
  PixelBlock b;
  b.baseAddr = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pm));
  const int64_t stride = QTGetPixMapHandleRowBytes(pm);
  b.stride = stride > INT32_MAX ? 0 : static_cast<int32_t>(stride);
  b.bounds = pm->bounds;
  b.pixelFormat = pm->pixelFormat ? pm->pixelFormat : static_cast<uint32_t>(pm->pixelSize);
  return b;
}

template <typename F>
OSErr OnPixMap(PixMapHandle pm, F&& routine) {
  if (!pm || pm->packType != 0) return paramErr;
  PixelsStateSaver lock(pm);
  if (!lock.locked()) return noErr;
  const PixelBlock block = BlockOf(pm);
  if (OSErr err = ValidatePixelBlock(block)) return err;
  return routine(block);
}

}  // namespace

OSErr FlipPixMapHorizontal(PixMapHandle pm) { return OnPixMap(pm, MirrorPixelRows); }
OSErr FlipPixMapVertical(PixMapHandle pm) { return OnPixMap(pm, SwapPixelRows); }
OSErr RotatePixMap180(PixMapHandle pm) { return OnPixMap(pm, ReversePixelBlock); }

OSErr RotatePixMap90(PixMapHandle destination, PixMapHandle source) {
  if (!destination || !source || destination->packType != 0 || source->packType != 0)
    return paramErr;
  PixelsStateSaver lockSource(source);
  PixelsStateSaver lockDestination(destination);
  if (!lockSource.locked() || !lockDestination.locked()) return noErr;
  const PixelBlock s = BlockOf(source);
  const PixelBlock d = BlockOf(destination);
  if (OSErr err = ValidatePixelBlock(s)) return err;
  if (OSErr err = ValidatePixelBlock(d)) return err;
  if (s.baseAddr == d.baseAddr) return paramErr;  // a quarter turn cannot work in place
  const OSErr err = RotatePixelBlock90(s, d);
  if (err == noErr) {
    destination->hRes = source->vRes;
    destination->vRes = source->hRes;
  }
  return err;
}

OSErr FlipGWorldHorizontal(GWorldPtr world) {
  return world ? FlipPixMapHorizontal(GetGWorldPixMap(world)) : paramErr;
}
OSErr FlipGWorldVertical(GWorldPtr world) {
  return world ? FlipPixMapVertical(GetGWorldPixMap(world)) : paramErr;
}
OSErr RotateGWorld180(GWorldPtr world) {
  return world ? RotatePixMap180(GetGWorldPixMap(world)) : paramErr;
}
OSErr RotateGWorld90(GWorldPtr destination, GWorldPtr source) {
  if (!destination || !source) return paramErr;
  return RotatePixMap90(GetGWorldPixMap(destination), GetGWorldPixMap(source));
}

void AllowWidePixelTransforms(bool allow) {
#if defined(__SSE2__)
  gWideTurns = allow;
#else
  (void)allow;
#endif
}
