#pragma once
// Little-endian field helpers for the stored preference records.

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

}  // namespace prefs_bytes
