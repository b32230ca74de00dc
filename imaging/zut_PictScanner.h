#pragma once
// Walks the opcodes of PICT data (version 1 or 2) held in memory, without drawing: the colour
// table of the first indexed pixel map, the image description inside the first compressed
// image opcode, a repair of direct pixel maps with components above 8 bits, and the deepest
// pixel depth of the whole picture. Nothing is read outside the data; running out of data
// ends the walk.

#include <cstdint>

#include "media/ColorTable.h"
#include "media/MediaTypes.h"

// A byte range and a position in it. Reads past the end answer -1 (0xFFFF for 16 bits) and do
// not move; writes past the end are dropped.
struct PictCursor {
  uint8_t* data = nullptr;
  int64_t position = 0;
  int64_t size = 0;

  bool Read(void* out, int64_t count);
  int32_t ReadByte();
  uint16_t Read16();
  int32_t Read32();
  void Write16(uint16_t value);
  void Write32(uint32_t value);
  bool Skip(int64_t count);
  bool AtEnd() const { return position >= size; }
};

enum class PictScanMode {
  kColorTable = 0,        // the colour table of the first indexed pixel map
  kRepairDirect = 1,      // direct pixel maps with components above 8 bits get 8
  kImageDescription = 2,  // depth, table id and table of the first compressed image
  kDeepest = 3,           // the whole picture: deepest pixel depth, 32 for any vector drawing
};

struct PictScanAnswers {
  int32_t seed = 0;
  media::CTabHandle colorTable = nullptr;  // new, the caller's
  int16_t depth = 0;
  int16_t clutID = 0;
  bool reachedEnd = false;  // the end-of-picture opcode was seen
  bool ranOut = false;      // the data ended inside an opcode or before the end opcode
};

void ScanPict(PictCursor& cursor, PictScanMode mode, PictScanAnswers* answers);

// Mode 0 and mode 2 over picture data (after the 512-byte file header).
void ReadPictColorTable(const uint8_t* data, int64_t length, int32_t* seed,
                        media::CTabHandle* table);
void ReadPictImageDescription(const uint8_t* data, int64_t length, int16_t* depth,
                              media::CTabHandle* table);

// A table of n entries: values 0..n-1, the first white, the last black, the others black.
media::CTabHandle NewDefaultColorTable(int32_t n);
