#pragma once
// Little-endian field helpers for the stored preference records and their rows.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "app/zut_StringUtils.h"
#include "media/ByteOrder.h"

namespace prefs_bytes {

using media::GetBE32;
using media::GetLE16;
using media::GetLE32;
using media::PutBE32;
using media::PutLE16;
using media::PutLE32;

// Copies a text into a fixed field, cut to leave room for the terminating zero.
inline void CopyText(char* field, size_t fieldSize, const char* text, size_t maxChars) {
  std::memset(field, 0, fieldSize);
  if (!text) return;
  const size_t n = Utf8CutLength(text, std::strlen(text), std::min(maxChars, fieldSize - 1));
  std::memcpy(field, text, n);
}

// A stored row (a list entry of the preferences file) read field by field from its front: texts
// in fields of a fixed width, always ended by a zero, and little-endian numbers.
class RowReader {
 public:
  explicit RowReader(const uint8_t* row) : at_(row) {}
  template <size_t N>
  void Text(char (&field)[N]) {
    std::memcpy(field, at_, N);
    field[N - 1] = 0;
    at_ += N;
  }
  int16_t Int16() { return static_cast<int16_t>(GetLE16(Take(2))); }
  int32_t Int32() { return static_cast<int32_t>(GetLE32(Take(4))); }
  uint8_t Byte() { return *Take(1); }
  // `n` bytes as they are.
  const uint8_t* Take(size_t n) {
    const uint8_t* here = at_;
    at_ += n;
    return here;
  }

 private:
  const uint8_t* at_;
};

// The row's writing counterpart.
class RowWriter {
 public:
  explicit RowWriter(uint8_t* row) : at_(row) {}
  template <size_t N>
  void Text(const char (&field)[N]) {
    std::memcpy(at_, field, N);
    at_[N - 1] = 0;
    at_ += N;
  }
  void Int16(int16_t v) { PutLE16(Take(2), static_cast<uint16_t>(v)); }
  void Int32(int32_t v) { PutLE32(Take(4), static_cast<uint32_t>(v)); }
  void Byte(uint8_t v) { *Take(1) = v; }
  uint8_t* Take(size_t n) {
    uint8_t* here = at_;
    at_ += n;
    return here;
  }

 private:
  uint8_t* at_;
};

}  // namespace prefs_bytes
