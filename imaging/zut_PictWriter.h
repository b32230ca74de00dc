#pragma once
// Writes a pixel map as a PICT version 2 picture without drawing: one pixel opcode (direct
// bits for 16, 24 and 32 bits; packed bits or plain bits for indexed maps) framed by the
// picture's header and end.

#include <cstdint>

#include "imaging/zut_DrawingHelpers.h"
#include "media/Picture.h"

// The memory operations the writer uses; the media layer's until replaced.
const PictMemoryTables& GetPictMemoryTables();
void SetPictMemoryTables(const PictMemoryTables& tables);

// The picture of a pixel map whose pixels are locked, in *picture (an existing handle is
// resized, a null one made). paramErr for a missing map, an indexed map without a colour table
// or an unsupported pixel size; memFullErr when a buffer cannot be had. Formats other than the
// classic depths (16-bit grey, 48- and 64-bit colour) are written as 32-bit direct pixels.
[[nodiscard]] media::OSErr MakePictFromPixMap(media::PixMapHandle pixmap, media::Handle* picture);

// The fields of a pixel map as a picture stores them, host order until written.
struct PictPixMapRecord {
  uint32_t baseAddr = 0;
  uint16_t rowBytes = 0;
  media::Rect bounds;
  int16_t pmVersion = 0;
  int16_t packType = 0;
  int32_t packSize = 0;
  media::Fixed hRes = 0;
  media::Fixed vRes = 0;
  int16_t pixelType = 0;
  int16_t pixelSize = 0;
  int16_t cmpCount = 0;
  int16_t cmpSize = 0;
  int32_t planeBytes = 0;
  uint32_t pmTable = 0;
  uint32_t pmReserved = 0;
};

// Writes the picture around prepared pixel data: opcode 0x9A, 0x98 or 0x90, the record, the
// colour table bytes (stored form, indexed opcodes only) and the data.
[[nodiscard]] media::OSErr WritePictPicture(uint16_t opcode, const uint8_t* data,
                                            int64_t dataLength, const PictPixMapRecord& pixmap,
                                            const uint8_t* colorTable, int64_t colorTableLength,
                                            media::Handle* picture);
