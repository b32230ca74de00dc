#pragma once
// The camera and file metadata of an image file (EXIF, TIFF, GPS and Nikon maker-note entries),
// read with Exiv2 into an atom container: one atom per entry under the root, its type the
// entry's key (a two-character family and the 16-bit tag), its id the entry's TIFF value type,
// its data the values in big-endian order. The first entry of a key wins.
//
// A damaged block (an IFD cut short, offsets that loop or point outside the file, counts larger
// than the file) is answered with noImageMetadataErr and adds nothing: half-read values are
// never shown as if they were the file's.

#include <cstddef>
#include <cstdint>

#include "media/AtomContainer.h"
#include "media/MediaTypes.h"

namespace media {

constexpr uint16_t kMetadataFamilyExif = 0x6578;   // 'ex': the EXIF sub-IFD
constexpr uint16_t kMetadataFamilyTiff = 0x7469;   // 'ti': IFD0, the image's own TIFF tags
constexpr uint16_t kMetadataFamilyGps = 0x6770;    // 'gp': the GPS sub-IFD
constexpr uint16_t kMetadataFamilyNikon = 0x4E49;  // 'NI': Nikon maker notes (type 3)

constexpr FourCC MetadataKey(uint16_t family, uint16_t tag) {
  return (static_cast<FourCC>(family) << 16) | tag;
}

// TIFF value types as stored in the atoms' ids.
enum : int32_t {
  kTiffByte = 1,
  kTiffAscii = 2,
  kTiffShort = 3,
  kTiffLong = 4,
  kTiffRational = 5,
  kTiffSByte = 6,
  kTiffUndefined = 7,
  kTiffSShort = 8,
  kTiffSLong = 9,
  kTiffSRational = 10,
  kTiffFloat = 11,
  kTiffDouble = 12,
};

// Adds the entries of the file held in `bytes` to `container`. noErr when at least one entry
// was added; noImageMetadataErr when there is none or the block is damaged; paramErr for bad
// arguments.
[[nodiscard]] OSErr AddImageMetadata(const void* bytes, size_t size, QTAtomContainer container);

}  // namespace media
