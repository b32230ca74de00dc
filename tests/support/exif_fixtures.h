#pragma once
// Small EXIF blocks written byte by byte for the metadata tests: a big-endian TIFF structure
// with IFD0, the EXIF sub-IFD and the GPS sub-IFD, and a JPEG that carries it in an APP1
// segment. The layout is fixed so that tests can damage known places:
//   0 header, 8 IFD0 (its entries, then the EXIF and GPS pointers), then the EXIF IFD, then
//   the GPS IFD, then the values longer than four bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace exif_fixtures {

enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

struct Tag {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> value;  // big-endian, count values
};

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
inline void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}

inline Tag Ascii(uint16_t tag, const std::string& text) {
  std::vector<uint8_t> v(text.begin(), text.end());
  v.push_back(0);
  return {tag, kAscii, static_cast<uint32_t>(v.size()), v};
}
inline Tag Shorts(uint16_t tag, const std::vector<uint16_t>& values) {
  std::vector<uint8_t> v;
  for (uint16_t x : values) Put16(v, x);
  return {tag, kShort, static_cast<uint32_t>(values.size()), v};
}
inline Tag Longs(uint16_t tag, const std::vector<uint32_t>& values) {
  std::vector<uint8_t> v;
  for (uint32_t x : values) Put32(v, x);
  return {tag, kLong, static_cast<uint32_t>(values.size()), v};
}
inline Tag Rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& values) {
  std::vector<uint8_t> v;
  for (auto [n, d] : values) {
    Put32(v, n);
    Put32(v, d);
  }
  return {tag, kRational, static_cast<uint32_t>(values.size()), v};
}
inline Tag Undefined(uint16_t tag, const std::vector<uint8_t>& bytes) {
  return {tag, kUndefined, static_cast<uint32_t>(bytes.size()), bytes};
}

struct TiffBlock {
  std::vector<uint8_t> bytes;
  size_t exifIfd = 0;  // offsets in `bytes`; 0 when there is no such IFD
  size_t gpsIfd = 0;
  // Offset of the EXIF pointer entry in IFD0 (0 without an EXIF IFD).
  size_t exifPointerEntry = 0;
};

inline TiffBlock BuildTiff(const std::vector<Tag>& ifd0, const std::vector<Tag>& exif,
                           const std::vector<Tag>& gps = {}) {
  std::vector<Tag> first = ifd0;
  if (!exif.empty()) first.push_back({0x8769, kLong, 1, {0, 0, 0, 0}});
  if (!gps.empty()) first.push_back({0x8825, kLong, 1, {0, 0, 0, 0}});
  auto ifdSize = [](const std::vector<Tag>& t) { return t.empty() ? 0 : 2 + 12 * t.size() + 4; };
  TiffBlock out;
  const size_t ifd0At = 8;
  out.exifIfd = exif.empty() ? 0 : ifd0At + ifdSize(first);
  out.gpsIfd = gps.empty() ? 0 : ifd0At + ifdSize(first) + ifdSize(exif);
  size_t dataAt = ifd0At + ifdSize(first) + ifdSize(exif) + ifdSize(gps);
  std::vector<uint8_t>& b = out.bytes;
  b = {'M', 'M', 0, 42, 0, 0, 0, 8};
  std::vector<uint8_t> data;
  auto writeIfd = [&](const std::vector<Tag>& tags) {
    if (tags.empty()) return;
    Put16(b, static_cast<uint32_t>(tags.size()));
    for (const Tag& t : tags) {
      if (t.tag == 0x8769) out.exifPointerEntry = b.size();
      Put16(b, t.tag);
      Put16(b, t.type);
      Put32(b, t.count);
      std::vector<uint8_t> v = t.value;
      if (t.tag == 0x8769 || t.tag == 0x8825) {
        v.assign(4, 0);
        Set32(v, 0, static_cast<uint32_t>(t.tag == 0x8769 ? out.exifIfd : out.gpsIfd));
      }
      if (v.size() <= 4) {
        v.resize(4, 0);
        b.insert(b.end(), v.begin(), v.end());
      } else {
        Put32(b, static_cast<uint32_t>(dataAt + data.size()));
        data.insert(data.end(), v.begin(), v.end());
        if (data.size() % 2 != 0) data.push_back(0);
      }
    }
    Put32(b, 0);
  };
  writeIfd(first);
  writeIfd(exif);
  writeIfd(gps);
  b.insert(b.end(), data.begin(), data.end());
  return out;
}

// `jpeg` with an APP1 "Exif" segment holding `tiff` right after its start marker.
inline std::vector<uint8_t> JpegWithExif(const std::vector<uint8_t>& jpeg,
                                         const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  out.push_back(0xFF);
  out.push_back(0xE1);
  Put16(out, static_cast<uint32_t>(tiff.size() + 8));
  const char exif[6] = {'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), exif, exif + 6);
  out.insert(out.end(), tiff.begin(), tiff.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// A camera's usual entries: make and model, bits per sample, shutter, aperture, exposure
// program, colour space and a GPS position.
inline TiffBlock CameraTiff() {
  return BuildTiff({Ascii(0x010F, "NIKON"), Ascii(0x0110, "D70"), Shorts(0x0102, {8, 8, 8}),
                    Rationals(0x011A, {{300, 1}})},
                   {Undefined(0x9000, {'0', '2', '2', '1'}), Rationals(0x829A, {{1, 125}}),
                    Rationals(0x829D, {{28, 10}}), Shorts(0x8822, {9}), Shorts(0xA001, {0xFFFF})},
                   {Ascii(0x0001, "N"), Rationals(0x0002, {{48, 1}, {51, 1}, {30, 1}})});
}

}  // namespace exif_fixtures
