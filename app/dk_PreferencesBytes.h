#pragma once
// Little-endian field helpers for the stored preference records.

#include <cstdint>
#include <cstring>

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
  size_t n = std::strlen(text);
  if (n > maxChars) n = maxChars;
  if (n > fieldSize - 1) n = fieldSize - 1;
  // Never split a UTF-8 character.
  const size_t whole = std::strlen(text);
  while (n > 0 && n < whole && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(field, text, n);
}

}  // namespace prefs_bytes
