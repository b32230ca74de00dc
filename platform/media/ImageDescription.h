#pragma once
// Image descriptions: the fixed record that tells a decompressor what an image is, with typed
// extensions (blocks of bytes under a four-character type, several of one type allowed, kept
// in the order added) and an optional colour table.
//
// In memory the record holds its fields natively. Its stored form is big-endian: the 86-byte
// record, then each extension as {32-bit size including these 8 bytes, type, data}, then the
// attached colour table (if any) in the same form under type 'ctab' with the classic table
// layout (32-bit seed, 16-bit flags, 16-bit entries - 1, per entry 16-bit value, red, green,
// blue). The record's idSize always equals the length of the stored form.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/ColorTable.h"
#include "media/Fixed.h"
#include "media/MediaTypes.h"
#include "media/Memory.h"

namespace media {

constexpr int32_t kImageDescriptionRecordSize = 86;
constexpr FourCC kImageDescriptionColorTableType = MakeFourCC("ctab");

struct ImageDescriptionExtension {
  FourCC type = 0;
  std::vector<uint8_t> data;
};

// The fixed record.
struct ImageDescriptionRecord {
  int32_t idSize = kImageDescriptionRecordSize;
  FourCC cType = 0;
  int32_t resvd1 = 0;
  int16_t resvd2 = 0;
  int16_t dataRefIndex = 0;
  int16_t version = 0;
  int16_t revisionLevel = 0;
  FourCC vendor = 0;
  uint32_t temporalQuality = 0;
  uint32_t spatialQuality = 0;
  int16_t width = 0;
  int16_t height = 0;
  Fixed hRes = 0;
  Fixed vRes = 0;
  int32_t dataSize = 0;
  int16_t frameCount = 0;
  std::array<uint8_t, 32> name{};  // length byte, then up to 31 bytes
  int16_t depth = 0;
  int16_t clutID = 0;
};

struct ColorTableDeleter {
  void operator()(ColorTable* table) const { DisposeCTab(table); }
};

struct ImageDescription : ImageDescriptionRecord {
  // Reached through the calls below.
  std::vector<ImageDescriptionExtension> extensions;
  std::unique_ptr<ColorTable, ColorTableDeleter> colorTable;
};

using ImageDescriptionHandle = ImageDescription*;

// A new record, all zero except idSize (86). The caller disposes of it.
[[nodiscard]] OSErr NewImageDescription(ImageDescriptionHandle* desc);
void DisposeImageDescription(ImageDescriptionHandle desc);
// A deep copy: record, extensions and colour table.
[[nodiscard]] OSErr CopyImageDescription(ImageDescriptionHandle src, ImageDescriptionHandle* copy);

// Sets the name; a longer text is cut to 31 bytes at the last whole UTF-8 character.
void SetImageDescriptionName(ImageDescriptionHandle desc, std::string_view name);
std::string GetImageDescriptionName(ImageDescriptionHandle desc);

// Adds a copy of the handle's bytes as an extension of `idType` after the others. Type 0 and
// the colour table's own type are refused with paramErr.
[[nodiscard]] OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension,
                                                 FourCC idType);
[[nodiscard]] OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, const void* data,
                                                 int64_t size, FourCC idType);
// How many extensions of `idType` there are (0: of any type).
[[nodiscard]] OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle desc, FourCC idType,
                                                       int32_t* count);
// A new handle holding a copy of extension `index` (from 1) of `idType`;
// codecExtensionNotFoundErr (and a null handle) when there is none.
[[nodiscard]] OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension,
                                                 FourCC idType, int32_t index);
// Removes extension `index` (from 1) of `idType`, or all of that type for index 0;
// codecExtensionNotFoundErr when none was removed.
[[nodiscard]] OSErr RemoveImageDescriptionExtension(ImageDescriptionHandle desc, FourCC idType,
                                                    int32_t index);
// The first extension type after *idType in the order the extensions were added, skipping the
// types already seen (start with 0); 0 after the last.
[[nodiscard]] OSErr GetNextImageDescriptionExtensionType(ImageDescriptionHandle desc,
                                                         FourCC* idType);

// Attaches a copy of `ctable` (null removes it).
[[nodiscard]] OSErr SetImageDescriptionCTable(ImageDescriptionHandle desc, CTabHandle ctable);
// A new copy of the attached table, or null (noErr) when there is none. The caller disposes of
// it with DisposeCTab.
[[nodiscard]] OSErr GetImageDescriptionCTable(ImageDescriptionHandle desc, CTabHandle* ctable);

// The stored form.
[[nodiscard]] OSErr FlattenImageDescription(ImageDescriptionHandle desc, std::string* bytes);
// Reads the stored form. The record's idSize says how many of the bytes belong to it (more
// bytes may follow); an idSize below 86 or past the bytes, an extension that does not fit, and
// a malformed colour table give paramErr.
[[nodiscard]] OSErr UnflattenImageDescription(const void* bytes, int64_t size,
                                              ImageDescriptionHandle* desc);

}  // namespace media
