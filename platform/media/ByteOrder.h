/*
 * Builds and splits values one byte at a time with shifts, so pointers need no alignment. The Get
 * and Put functions check no length: the caller must provide 2 or 4 bytes. The Append templates
 * grow their container instead.
 */
#pragma once
// Reading and writing 16- and 32-bit values in a given byte order, whatever the host's.

#include <cstdint>
#include <string>
#include <vector>

namespace media {

constexpr uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
constexpr uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to 32 unsigned bits before its shift; as a plain int, 0x80 shifted by 24
// would not fit.
constexpr uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
constexpr uint32_t GetLE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
constexpr uint16_t Get16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? GetBE16(p) : GetLE16(p);
}
constexpr uint32_t Get32(const uint8_t* p, bool bigEndian) {
  return bigEndian ? GetBE32(p) : GetLE32(p);
}

constexpr void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
constexpr void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void PutBE32(uint8_t* p, uint32_t v) {
  // The shifts run 24, 16, 8, 0, so 0x11223344 is stored as 11 22 33 44.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
constexpr void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Appends to a byte vector or a string.
template <typename Bytes>
void AppendBE16(Bytes& out, uint16_t v) {
  using C = typename Bytes::value_type;
  // The cast goes to the container's own element type, which is char for a string.
  out.push_back(static_cast<C>(v >> 8));
  out.push_back(static_cast<C>(v & 0xFF));
}
template <typename Bytes>
void AppendBE32(Bytes& out, uint32_t v) {
  // The high half must go first to keep the whole value big-endian.
  AppendBE16(out, static_cast<uint16_t>(v >> 16));
  AppendBE16(out, static_cast<uint16_t>(v));
}
template <typename Bytes>
void AppendLE16(Bytes& out, uint16_t v) {
  using C = typename Bytes::value_type;
  out.push_back(static_cast<C>(v & 0xFF));
  out.push_back(static_cast<C>(v >> 8));
}
template <typename Bytes>
void AppendLE32(Bytes& out, uint32_t v) {
  using C = typename Bytes::value_type;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<C>((v >> (8 * i)) & 0xFF));
}

}  // namespace media
