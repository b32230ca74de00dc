#pragma once
// Basic types shared by every part of the media layer and its callers.

#include <cstdint>
#include <string>

namespace media {

// Result codes are 16-bit values in the layer's families, carried in one signed
// 32-bit type everywhere; 0 is success.
using OSErr = int32_t;

constexpr OSErr noErr = 0;
constexpr OSErr paramErr = -50;
constexpr OSErr fnfErr = -43;
constexpr OSErr eofErr = -39;
constexpr OSErr ioErr = -36;
constexpr OSErr dirFulErr = -33;
constexpr OSErr dskFulErr = -34;
constexpr OSErr memFullErr = -108;
constexpr OSErr userCanceledErr = -128;
constexpr OSErr resNotFound = -192;
constexpr OSErr badComponentInstance = static_cast<OSErr>(0x80008001);
constexpr OSErr badComponentSelector = static_cast<OSErr>(0x80008002);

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
