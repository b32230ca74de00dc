#pragma once
// Basic types shared by every part of the media layer and its callers.

#include <cstdint>
#include <string>

namespace media {

// Result codes are 16-bit values in the layer's families, carried in one signed
// 32-bit type everywhere; 0 is success.
using OSErr = int32_t;

// Every result code of the layer.
#include "media/MediaErrors.def"

// A four-character code: 'abcd' as a 32-bit value, first character in the high byte.
using FourCC = uint32_t;

constexpr FourCC MakeFourCC(const char (&s)[5]) {
  return (static_cast<FourCC>(static_cast<unsigned char>(s[0])) << 24) |
         (static_cast<FourCC>(static_cast<unsigned char>(s[1])) << 16) |
         (static_cast<FourCC>(static_cast<unsigned char>(s[2])) << 8) |
         static_cast<FourCC>(static_cast<unsigned char>(s[3]));
}

inline std::string FourCCToString(FourCC code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
  return s;
}

}  // namespace media
