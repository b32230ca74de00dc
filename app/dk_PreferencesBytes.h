#pragma once
// Little-endian field helpers for the stored preference records.

#include <cstdint>
#include <cstring>

namespace prefs_bytes {

inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
// Copies a text into a fixed field, cut to leave room for the terminating zero.
inline void CopyText(char* field, size_t fieldSize, const char* text, size_t maxChars) {
  std::memset(field, 0, fieldSize);
  if (!text) return;
  size_t n = std::strlen(text);
  if (n > maxChars) n = maxChars;
  if (n > fieldSize - 1) n = fieldSize - 1;
  // Never split a UTF-8 character.
  const size_t whole = std::strlen(text);
  while (n > 0 && n < whole && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(field, text, n);
}

}  // namespace prefs_bytes
