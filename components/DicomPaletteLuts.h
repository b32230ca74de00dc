#pragma once
// The three palette colour lookup tables (red, green, blue) of a data set: read from the
// parser into one block, either with the data of each table in a handle of its own (mode 0) or
// with the data inline after the records (mode 1, the body of the 'DCLI' image description
// extension before its header and records are made big-endian), and turned into a colour table
// for 8-bit indexed frames.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "components/DicomColorPaths.h"
#include "components/DicomParser.h"
#include "media/ColorTable.h"
#include "media/MediaTypes.h"
#include "media/Memory.h"

namespace dicom {

// One table, eight 32-bit words in host order ('DCLI' stores them big-endian).
struct PaletteLutRecord {
  uint32_t dataLength = 0;    // bytes of table data
  uint32_t entryCount = 0;    // descriptor value 1, 16-bit zero-extended, 0 meaning 65536
  uint32_t firstValue = 0;    // descriptor value 2, 16-bit zero-extended
  uint32_t bitsPerEntry = 0;  // descriptor value 3
  uint32_t byteOrder = 0;     // of the data: 1 big-endian, 0 little-endian
  uint32_t dataPosition = 0;  // of the data element's value in the file
  uint32_t kind = 1;          // 1: palette channel
  uint32_t reserved = 0;
};

struct PaletteLutHeader {
  uint32_t byteOrder = 0;   // of the data set: 1 big-endian
  uint32_t tableCount = 3;  // red, green, blue
  uint32_t dataInline = 1;  // the mode the block was read in
  PaletteLutRecord records[3];
};
static_assert(sizeof(PaletteLutRecord) == 32 && sizeof(PaletteLutHeader) == 108,
              "the records are the 'DCLI' layout");

// Mode 1: the tables' data follow one after the other from this offset.
constexpr size_t kPaletteLutDataOffset = sizeof(PaletteLutHeader);

// Mode 0: the header, then a handle per table holding its record's dataLength bytes.
struct PaletteLutSeparate {
  PaletteLutHeader header;
  media::Handle data[3] = {};
  uint32_t segmented = 0;  // 1 when the data came from the segmented elements (0028,1221..1223)
};

// One table with its data (record.dataLength bytes at data).
struct PaletteChannel {
  PaletteLutRecord record;
  const uint8_t* data = nullptr;
};

// Reads the palette of the data set. -8962 for a mode other than 0 and 1; the parser's code
// (-40008) when a descriptor or data element is missing; -8969 for a data element without a
// usable length; -108 without memory. The caller frees *luts with DisposePaletteLuts.
[[nodiscard]] media::OSErr ReadPaletteLuts(media::ComponentInstance parser, int32_t mode,
                                           media::Handle* luts);
// Frees a block of ReadPaletteLuts (null: nothing). -8972 when the block is of neither mode
// (its own handle is freed all the same).
[[nodiscard]] media::OSErr DisposePaletteLuts(media::Handle luts);
// The three tables of a block of either mode, pointing into the block and its handles (valid
// until it is disposed). paramErr when the block is malformed or its data does not hold the
// lengths its records give.
[[nodiscard]] media::OSErr GetPaletteChannels(media::Handle luts, PaletteChannel channels[3]);

// A colour table of n entries (1..256, else paramErr): entry i has value i and the colour of
// entry i of each table, a byte replicated into both bytes of the 16-bit component (8-bit
// entries as they are, 16-bit entries by their most significant byte, which the red table's
// byte order locates). The first mapped value is not applied. A table whose data holds fewer
// than n entries repeats its last entry. -50 when a table has no entry, -8962 for bits per
// entry other than 8 and 16, -108 without memory. The caller disposes *table with DisposeCTab.
[[nodiscard]] media::OSErr BuildPaletteColorTable(const PaletteChannel channels[3], int32_t n,
                                                  media::CTabHandle* table);
// BuildPaletteColorTable on a block of ReadPaletteLuts; segmented data (mode 0) is expanded
// first (-8962 when it does not decode to the descriptor's entry count).
[[nodiscard]] media::OSErr BuildPaletteColorTableFromLuts(media::Handle luts, int32_t n,
                                                          media::CTabHandle* table);

// The palette tables a decompressor's description carries (its 'DCLI' extension).
bool HasAttachedColourTable(media::ImageDescriptionHandle desc);
[[nodiscard]] media::OSErr CheckPaletteDescriptors(const std::vector<uint8_t>& b);
[[nodiscard]] media::OSErr BuildPalette(const std::vector<uint8_t>& b, Palette* out);
// Entry `e` of a table as a byte (the high byte of 16-bit entries).
uint8_t PaletteByte(const PaletteLut& l, size_t e);

}  // namespace dicom
