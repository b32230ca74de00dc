#include "components/DicomJpegLossless.h"

#include <cstring>
#include <new>

namespace dicom {

namespace {

// Codes of up to this many bits are found by one table look-up, and with them, where code and
// extra bits fit, the difference itself; longer ones (rare: the encoders give the common
// differences the short codes) by the code ranges of each length.
constexpr int kLookBits = 12;

// A Huffman table of differences, its symbols the difference categories 0..16.
struct HuffmanTable {
  int32_t lookDifference[1 << kLookBits];
  uint8_t lookBits[1 << kLookBits];    // code and extra bits; 0: see lookLength
  uint8_t lookLength[1 << kLookBits];  // 0: the code is longer than kLookBits
  uint8_t lookSymbol[1 << kLookBits];
  int32_t maxCode[17];      // the largest code of each length, -1 for none
  int32_t valueOffset[17];  // values index of a code of that length, less the code
  uint8_t values[256];
};

// The difference that `extra`, `category` bits long, stands for.
inline int32_t Extend(uint32_t extra, uint32_t category) {
  return extra < (1u << (category - 1)) ? int32_t(extra) - int32_t((1u << category) - 1)
                                        : int32_t(extra);
}

// A table as a DHT segment defines it.
struct TableSpec {
  bool defined = false;
  uint8_t counts[16] = {};
  uint8_t values[256] = {};
};

// Whether the table is sound: its codes fit their lengths with none all ones, and no symbol is
// above 16 (a difference has at most 16 bits). Checked before anything is built from it, since
// the look-up tables are indexed by the codes.
bool IsUsableTable(const TableSpec& spec) {
  int32_t code = 0;
  int32_t total = 0;
  for (int length = 1; length <= 16; ++length) {
    code += spec.counts[length - 1];
    total += spec.counts[length - 1];
    if (code >= (int32_t{1} << length)) return false;
    code <<= 1;
  }
  if (total > int32_t(sizeof spec.values)) return false;
  for (int32_t i = 0; i < total; ++i)
    if (spec.values[i] > 16) return false;
  return true;
}

// Builds the decoding table of a table IsUsableTable takes; false for any other.
bool BuildTable(const TableSpec& spec, HuffmanTable* t) {
  if (!IsUsableTable(spec)) return false;
  std::memset(t->lookLength, 0, sizeof t->lookLength);
  std::memset(t->lookBits, 0, sizeof t->lookBits);
  int32_t code = 0;
  int32_t index = 0;
  for (int length = 1; length <= 16; ++length) {
    const int32_t count = spec.counts[length - 1];
    t->maxCode[length] = -1;
    t->valueOffset[length] = index - code;
    for (int32_t i = 0; i < count; ++i, ++code, ++index) {
      const uint8_t symbol = spec.values[index];
      t->values[index] = symbol;
      if (length <= kLookBits) {
        const int spare = kLookBits - length;
        const int32_t first = code << spare;
        for (int32_t k = 0; k < (1 << spare); ++k) {
          t->lookLength[first + k] = uint8_t(length);
          t->lookSymbol[first + k] = symbol;
          if (symbol == 0 || symbol == 16) {
            t->lookDifference[first + k] = symbol == 0 ? 0 : 32768;
            t->lookBits[first + k] = uint8_t(length);
          } else if (length + symbol <= kLookBits) {
            const auto extra = uint32_t(k >> (spare - symbol)) & ((1u << symbol) - 1);
            t->lookDifference[first + k] = Extend(extra, symbol);
            t->lookBits[first + k] = uint8_t(length + symbol);
          }
        }
      }
    }
    if (count != 0) t->maxCode[length] = code - 1;
    code <<= 1;
  }
  return true;
}

// The coded data from its start, bits taken from the top of a 64-bit buffer. Stuffed bytes are
// taken as 0xFF; at a marker or the end of the data the buffer is filled with zero bytes, which
// the frame must not need.
struct BitReader {
  const uint8_t* p;
  const uint8_t* end;
  uint64_t buffer = 0;
  int bits = 0;
  bool stopped = false;             // at a marker (or the end): nothing more is read
  const uint8_t* marker = nullptr;  // the 0xFF of the marker stopped at
  int64_t zeroBytes = 0;            // fed after the data stopped

  void Fill() {
    // Eight bytes without 0xFF among them are taken at once: coded data has few.
    if (!stopped && end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      const uint64_t inverted = ~word;
      const bool anyFF = ((inverted - 0x0101010101010101u) & ~inverted & 0x8080808080808080u) != 0;
      if (!anyFF) {
        const int add = (64 - bits) & ~7;
        const uint64_t bigEndian = __builtin_bswap64(word);
        buffer |= (bigEndian >> (64 - add)) << (64 - add - bits);
        bits += add;
        p += add / 8;
        return;
      }
    }
    while (bits <= 56) {
      uint32_t byte = 0;
      if (!stopped) {
        if (p >= end) {
          stopped = true;
        } else if (*p != 0xFF) {
          byte = *p++;
        } else {
          // Fill bytes before a stuffed zero or a marker are passed over, as the IJG reader does.
          const uint8_t* q = p + 1;
          while (q < end && *q == 0xFF) ++q;
          if (q < end && *q == 0x00) {
            byte = 0xFF;
            p = q + 1;
          } else {
            stopped = true;
            marker = q < end ? p : nullptr;
          }
        }
      }
      if (stopped) ++zeroBytes;
      buffer |= uint64_t(byte) << (56 - bits);
      bits += 8;
    }
  }

  // True when no bit of the fed zeros was taken.
  [[nodiscard]] bool TookOnlyData() const { return int64_t(bits) >= 8 * zeroBytes; }
};

// The next difference; false for a code the table does not hold.
[[gnu::always_inline]] inline bool NextDifference(const HuffmanTable& t, BitReader& r,
                                                  int32_t* difference) {
  if (r.bits < 32) r.Fill();  // a code and its extra bits take at most 31
  const auto look = uint32_t(r.buffer >> (64 - kLookBits));
  if (const int taken = t.lookBits[look]; taken != 0) {
    *difference = t.lookDifference[look];
    r.buffer <<= taken;
    r.bits -= taken;
    return true;
  }
  int length = t.lookLength[look];
  uint32_t category;
  if (length != 0) {
    category = t.lookSymbol[look];
  } else {
    length = kLookBits + 1;
    auto code = int32_t(r.buffer >> (64 - length));
    while (code > t.maxCode[length]) {
      if (++length > 16) return false;
      code = int32_t(r.buffer >> (64 - length));
    }
    category = t.values[t.valueOffset[length] + code];
  }
  r.buffer <<= length;
  r.bits -= length;
  if (category == 0) {
    *difference = 0;
  } else if (category == 16) {
    *difference = 32768;  // no extra bits
  } else {
    const auto extra = uint32_t(r.buffer >> (64 - category));
    r.buffer <<= category;
    r.bits -= int(category);
    *difference = Extend(extra, category);
  }
  return true;
}

template <int Predictor>
[[gnu::always_inline]] inline int32_t Predict(int32_t ra, int32_t rb, int32_t rc) {
  if constexpr (Predictor == 1) return ra;
  if constexpr (Predictor == 2) return rb;
  if constexpr (Predictor == 3) return rc;
  if constexpr (Predictor == 4) return ra + rb - rc;
  if constexpr (Predictor == 5) return ra + ((rb - rc) >> 1);
  if constexpr (Predictor == 6) return rb + ((ra - rc) >> 1);
  if constexpr (Predictor == 7) return (ra + rb) >> 1;
}

template <typename Sample>
[[gnu::always_inline]] inline void Put(uint8_t* row, uint32_t x, int32_t value, int shift) {
  const auto sample = static_cast<Sample>(uint32_t(value) << shift);
  std::memcpy(row + size_t(x) * sizeof(Sample), &sample, sizeof(Sample));
}

struct Frame {
  uint32_t width, height;
  int precision, pointTransform;
  uint8_t* dst;
  size_t rowBytes;
  uint16_t* previous;  // the values of the row above
  uint16_t* current;
};

// The values of each row undo the differences against the prediction, modulo 2^16: the first
// row from the value of half the range and then from the left, each later row's first value
// from above, the others by the scan's predictor.
template <int Predictor, typename Sample>
bool DecodeFrame(const HuffmanTable& table, BitReader& r, Frame f) {
  const int shift = f.pointTransform;
  uint16_t* above = f.previous;
  uint16_t* row = f.current;
  int32_t difference = 0;
  int32_t ra = int32_t{1} << (f.precision - f.pointTransform - 1);
  for (uint32_t x = 0; x < f.width; ++x) {
    if (!NextDifference(table, r, &difference)) return false;
    ra = (ra + difference) & 0xFFFF;
    row[x] = uint16_t(ra);
    Put<Sample>(f.dst, x, ra, shift);
  }
  for (uint32_t y = 1; y < f.height; ++y) {
    std::swap(above, row);
    uint8_t* out = f.dst + size_t(y) * f.rowBytes;
    int32_t rb = above[0];
    if (!NextDifference(table, r, &difference)) return false;
    ra = (rb + difference) & 0xFFFF;
    row[0] = uint16_t(ra);
    Put<Sample>(out, 0, ra, shift);
    for (uint32_t x = 1; x < f.width; ++x) {
      const int32_t rc = rb;
      rb = above[x];
      if (!NextDifference(table, r, &difference)) return false;
      ra = (Predict<Predictor>(ra, rb, rc) + difference) & 0xFFFF;
      row[x] = uint16_t(ra);
      Put<Sample>(out, x, ra, shift);
    }
  }
  return true;
}

template <typename Sample>
bool DecodeWithPredictor(int predictor, const HuffmanTable& table, BitReader& r, const Frame& f) {
  switch (predictor) {
    case 1:
      return DecodeFrame<1, Sample>(table, r, f);
    case 2:
      return DecodeFrame<2, Sample>(table, r, f);
    case 3:
      return DecodeFrame<3, Sample>(table, r, f);
    case 4:
      return DecodeFrame<4, Sample>(table, r, f);
    case 5:
      return DecodeFrame<5, Sample>(table, r, f);
    case 6:
      return DecodeFrame<6, Sample>(table, r, f);
    case 7:
      return DecodeFrame<7, Sample>(table, r, f);
    default:
      return false;
  }
}

uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// The first marker from p on as the IJG reader finds it after a scan (bytes before it passed
// over, stuffed zeros too); 0 when the data ends first.
uint8_t NextMarker(const uint8_t* p, const uint8_t* end) {
  for (;;) {
    while (p < end && *p != 0xFF) ++p;
    while (p < end && *p == 0xFF) ++p;
    if (p >= end) return 0;
    if (*p != 0) return *p;
    ++p;
  }
}

}  // namespace

bool DecodeGreyLosslessJpeg(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                            uint32_t sampleBytes, uint8_t* dst, size_t rowBytes,
                            std::vector<uint16_t>* rows, bool* unsound) {
  if (unsound != nullptr) *unsound = false;
  if (data == nullptr || dst == nullptr || rows == nullptr || width == 0 || height == 0 ||
      (sampleBytes != 1 && sampleBytes != 2) || rowBytes < size_t(width) * sampleBytes)
    return false;
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  TableSpec specs[4];
  bool haveFrame = false;
  int precision = 0;
  uint8_t componentId = 0;
  int predictor = 0, pointTransform = 0, tableIndex = 0;
  size_t pos = 2;
  // The segments before the scan, each as the IJG reader requires it; anything it would only
  // warn about, or that this loop does not decode, is left to it.
  for (bool scan = false; !scan;) {
    if (size - pos < 4 || data[pos] != 0xFF) return false;
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    const size_t length = Get16(data + pos + 2);
    if (length < 2 || length > size - pos - 2) return false;
    const uint8_t* s = data + pos + 4;
    const size_t n = length - 2;
    switch (marker) {
      case 0xC3: {  // lossless, Huffman coded
        if (haveFrame || n != 9 || s[5] != 1) return false;
        precision = s[0];
        if (precision < 2 || precision > 16 || Get16(s + 1) != height || Get16(s + 3) != width ||
            s[7] != 0x11)
          return false;
        componentId = s[6];
        haveFrame = true;
        break;
      }
      case 0xC4: {  // Huffman tables
        const uint8_t* q = s;
        const uint8_t* segmentEnd = s + n;
        while (q < segmentEnd) {
          if (segmentEnd - q < 17) return false;
          const int tableClass = q[0] >> 4, index = q[0] & 15;
          if (tableClass > 1 || index > 3) return false;
          size_t total = 0;
          for (int i = 0; i < 16; ++i) total += q[1 + i];
          if (total > 256 || size_t(segmentEnd - q) - 17 < total) return false;
          if (tableClass == 0) {
            TableSpec& spec = specs[index];
            spec.defined = true;
            std::memcpy(spec.counts, q + 1, 16);
            std::memcpy(spec.values, q + 17, total);
          }
          q += 17 + total;
        }
        break;
      }
      case 0xDD:  // restart interval: only none is decoded here
        if (n != 2 || Get16(s) != 0) return false;
        break;
      case 0xDA: {
        if (!haveFrame || n != 6 || s[0] != 1 || s[1] != componentId) return false;
        tableIndex = s[2] >> 4;
        predictor = s[3];
        if (tableIndex > 3 || predictor < 1 || predictor > 7 || s[4] != 0 || (s[5] >> 4) != 0)
          return false;
        pointTransform = s[5] & 15;
        if (pointTransform >= precision) return false;
        scan = true;
        break;
      }
      case 0xDB:  // quantisation tables, comments and application data: not needed
      case 0xFE:
        break;
      default:
        if (marker < 0xE0 || marker > 0xEF) return false;
        break;
    }
    pos += 2 + length;
  }
  if (!specs[tableIndex].defined) return false;
  HuffmanTable table;  // about 28 KB, built in a few microseconds
  if (!BuildTable(specs[tableIndex], &table)) {
    if (unsound != nullptr) *unsound = true;
    return false;
  }
  try {
    rows->resize(2 * size_t(width));
  } catch (const std::bad_alloc&) {
    return false;
  }
  BitReader reader{data + pos, data + size};
  const Frame frame{width, height,   precision,    pointTransform,
                    dst,   rowBytes, rows->data(), rows->data() + width};
  const bool decoded = sampleBytes == 1
                           ? DecodeWithPredictor<uint8_t>(predictor, table, reader, frame)
                           : DecodeWithPredictor<uint16_t>(predictor, table, reader, frame);
  if (!decoded || !reader.TookOnlyData()) return false;
  // The scan must be followed by the end of the image and nothing else.
  const uint8_t next = reader.stopped
                           ? (reader.marker != nullptr ? NextMarker(reader.marker, data + size) : 0)
                           : NextMarker(reader.p, data + size);
  return next == 0xD9;
}

}  // namespace dicom
