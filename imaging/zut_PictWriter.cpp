/*
 * Turns a locked pixel map into a complete PICT held in a handle. MakePictFromPixMap chooses the
 * form by pixel size, fills a PictPixMapRecord, gathers the rows into one block and passes both to
 * WritePictPicture, which works out the length, gets the handle and writes header, clip, pixel
 * opcode and end in that order. Multi-byte fields go through Writer, high byte first. Handles and
 * blocks come from one replaceable set of memory functions shared by all calls.
 */
#include "imaging/zut_PictWriter.h"

#include <cstring>
#include <memory>
#include <vector>

#include "media/CopyBits.h"
#include "media/PackBits.h"

using namespace media;

namespace {

PictMemoryTables& Tables() {
  static PictMemoryTables tables = DefaultPictMemoryTables();
  return tables;
}

// Looks the function up at release time, so replacing the tables while a block is alive would free
// it through a different table than the one that made it.
void DisposeBlock(Ptr block) {
  if (block) Tables().pointers.disposePtr(block);
}

// A block from the pointer table, released at the end of a scope; null when none could be had.
using PtrBlock = std::unique_ptr<char, void (*)(Ptr)>;

// A size of 0 or less gives null without asking the table, and the callers report null as
// memFullErr.
PtrBlock NewBlock(int64_t size) {
  const PictPointerTable& t = Tables().pointers;
  PtrBlock block(size > 0 ? t.newPtr(size) : nullptr, DisposeBlock);
  if (block && t.memError() != noErr) block.reset();
  return block;
}

// The block's bytes.
uint8_t* BlockBytes(const PtrBlock& block) { return reinterpret_cast<uint8_t*>(block.get()); }

// Advances through a buffer without checking its end, so whoever makes a Writer must have sized
// the buffer for everything written.
class Writer {
 public:
  explicit Writer(uint8_t* p) : p_(p) {}
  void U16(uint32_t v) {
    *p_++ = static_cast<uint8_t>(v >> 8);
    *p_++ = static_cast<uint8_t>(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v & 0xFFFF);
  }
  void R(const Rect& r) {
    U16(static_cast<uint16_t>(r.top));
    U16(static_cast<uint16_t>(r.left));
    U16(static_cast<uint16_t>(r.bottom));
    U16(static_cast<uint16_t>(r.right));
  }
  void Bytes(const uint8_t* data, int64_t n) {
    if (n > 0) std::memcpy(p_, data, static_cast<size_t>(n));
    p_ += n;
  }
  uint8_t* here() const { return p_; }

 private:
  uint8_t* p_;
};

// The count is known only after packing, so it is written last, into the one or two bytes kept
// free ahead of the row.
void WriteCount(uint8_t*& out, int64_t count, bool twoBytes) {
  if (twoBytes) *out++ = static_cast<uint8_t>(count >> 8);
  *out++ = static_cast<uint8_t>(count);
}

bool IsClassicDepth(const PixMap* pm) {
  const OSType f = pm->pixelFormat;
  return f == 0 || f <= 40;
}

}  // namespace

const PictMemoryTables& GetPictMemoryTables() { return Tables(); }
void SetPictMemoryTables(const PictMemoryTables& tables) { Tables() = tables; }

OSErr WritePictPicture(uint16_t opcode, const uint8_t* data, int64_t dataLength,
                       const PictPixMapRecord& pm, const uint8_t* colorTable,
                       int64_t colorTableLength, Handle* picture) {
  if (!picture || dataLength < 0 || colorTableLength < 0) return paramErr;
  const bool direct = opcode == 0x009A;
  // The fixed parts of a direct picture add up to 126 bytes with the final opcode. Indexed opcodes
  // have no base address, which saves 4, but add the colour table. The handle gets 6 more bytes,
  // which stay zero.
  const int64_t length = direct ? 126 + dataLength : 122 + colorTableLength + dataLength;
  const PictHandleTable& t = Tables().handles;
  if (*picture) {
    t.setHandleSize(*picture, length + 6);
  } else {
    *picture = t.newHandleClear(length + 6);
  }
  if (!*picture) return memFullErr;
  if (OSErr err = t.memError()) return err;
  t.lock(*picture);
  auto* start = reinterpret_cast<uint8_t*>(**picture);
  std::memset(start, 0, static_cast<size_t>(length + 6));
  Writer w(start);
  // The size field has 16 bits and keeps the low part of longer pictures: 70000 is stored as 4464.
  w.U16(static_cast<uint32_t>(length & 0xFFFF));
  w.R(pm.bounds);
  w.U16(0x0011);
  w.U16(0x02FF);
  w.U16(0x0C00);
  w.U16(0xFFFE);
  w.U16(0);
  w.U32(static_cast<uint32_t>(pm.hRes));
  w.U32(static_cast<uint32_t>(pm.vRes));
  w.R(pm.bounds);
  w.U32(0);
  w.U16(0x001E);
  // A rectangular clip region: its size of 10 counts itself and the 8-byte rectangle.
  w.U16(0x0001);
  w.U16(10);
  w.R(pm.bounds);
  w.U16(opcode);
  if (direct) w.U32(pm.baseAddr);
  w.U16(pm.rowBytes);
  w.R(pm.bounds);
  w.U16(static_cast<uint16_t>(pm.pmVersion));
  w.U16(static_cast<uint16_t>(pm.packType));
  w.U32(static_cast<uint32_t>(pm.packSize));
  w.U32(static_cast<uint32_t>(pm.hRes));
  w.U32(static_cast<uint32_t>(pm.vRes));
  w.U16(static_cast<uint16_t>(pm.pixelType));
  w.U16(static_cast<uint16_t>(pm.pixelSize));
  w.U16(static_cast<uint16_t>(pm.cmpCount));
  w.U16(static_cast<uint16_t>(pm.cmpSize));
  w.U32(static_cast<uint32_t>(pm.planeBytes));
  w.U32(pm.pmTable);
  w.U32(pm.pmReserved);
  if (!direct) w.Bytes(colorTable, colorTableLength);
  // Equal source and destination rectangles with mode 0 make the picture draw unscaled, as a plain
  // copy.
  w.R(pm.bounds);
  w.R(pm.bounds);
  w.U16(0);
  w.Bytes(data, dataLength);
  // Version 2 opcodes start at even offsets, so dataLength has to be even; MakePictFromPixMap adds
  // a zero byte where needed.
  w.U16(0x00FF);
  t.unlock(*picture);
  return noErr;
}

OSErr MakePictFromPixMap(PixMapHandle src, Handle* picture) {
  if (!src || !picture || !IsValidPixMap(src)) return paramErr;
  if (!IsClassicDepth(src)) {
    // 16-bit grey and the 16-bit-per-component formats have no PICT form of their own: their
    // 16-bit pixels are not 5-5-5 colour. They are written as 32-bit colour instead.
    PixMapHandle converted = nullptr;
    if (OSErr err = NewPixMapForFormat(&converted, k32ARGBPixelFormat, &src->bounds, nullptr))
      return err;
    converted->hRes = src->hRes;
    converted->vRes = src->vRes;
    OSErr err = CopyPixels(src, converted, nullptr, nullptr, srcCopy, nullptr, CopyQuality::kFast,
                           CopyColors{});
    // The converted map has a classic depth, so this second call takes the 32-bit branch and goes
    // no deeper.
    if (err == noErr) err = MakePictFromPixMap(converted, picture);
    DisposePixMap(converted);
    return err;
  }
  const int32_t width = RectWidth(src->bounds);
  const int32_t height = RectHeight(src->bounds);
  const int16_t size = src->pixelSize;
  const int64_t srcStride = QTGetPixMapHandleRowBytes(src);
  const auto* srcBase = reinterpret_cast<const uint8_t*>(src->baseAddr);

  PictPixMapRecord pm;
  pm.bounds = src->bounds;
  pm.hRes = src->hRes;
  pm.vRes = src->vRes;
  pm.pixelType = src->pixelType;
  pm.pixelSize = size;
  pm.cmpCount = src->cmpCount;
  pm.cmpSize = src->cmpSize;
  // Rounds a row up to whole 4-byte units: 33 pixels of 1 bit need 8 bytes. The direct forms below
  // replace this value.
  int64_t rowBytes = ((int64_t{width} * size + 31) / 32) * 4;

  if (size == 24 || size == 32) {
    // The record describes 4-byte pixels although three components are stored, so the widest map
    // accepted is 4095 pixels, or 16380 bytes.
    rowBytes = int64_t{width} * 4;
    if (rowBytes > 0x3FFF) return paramErr;  // beyond what the 14-bit row-bytes field holds
    pm.baseAddr = 0xFF;
    pm.packType = 4;
    pm.pixelType = 16;
    pm.pixelSize = 32;
    pm.cmpCount = 3;
    pm.cmpSize = 8;
    pm.rowBytes = static_cast<uint16_t>(rowBytes | 0x8000);
    const int64_t planeBytes = int64_t{width} * 3;
    // Leaves room for rows that packing makes longer: at 100 pixels, 300 bytes plus 3 of overhead
    // and 2 for the count make 305 a row. The one extra byte is for padding to an even length.
    const PtrBlock data = NewBlock(height * (planeBytes + (planeBytes + 126) / 127 + 2) + 1);
    const PtrBlock row = NewBlock(planeBytes);
    if (!BlockBytes(data) || !BlockBytes(row)) return memFullErr;
    // Readers choose the size of the count from the row-bytes field, so that value decides here
    // and not the length of the 3-byte rows: 63 pixels give 252 and need two bytes.
    const bool twoBytes = rowBytes > 250;
    uint8_t* out = BlockBytes(data);
    const int bpp = size / 8;
    const int skip = size == 32 ? 1 : 0;  // the alpha byte of 32-bit pixels is dropped
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* in = srcBase + y * srcStride;
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = in + x * bpp + skip;
        // The components are separated before packing: for 100 pixels the first fills bytes 0 to
        // 99, the second 100 to 199 and the third 200 to 299.
        BlockBytes(row)[x] = p[0];
        BlockBytes(row)[width + x] = p[1];
        BlockBytes(row)[2 * width + x] = p[2];
      }
      uint8_t* countAt = out;
      out += twoBytes ? 2 : 1;
      const int64_t n = PackBits(BlockBytes(row), planeBytes, out);
      WriteCount(countAt, n, twoBytes);
      out += n;
    }
    int64_t length = out - BlockBytes(data);
    if (length & 1) BlockBytes(data)[length++] = 0;
    return WritePictPicture(0x009A, BlockBytes(data), length, pm, nullptr, 0, picture);
  }
  if (size == 16) {
    rowBytes = int64_t{width} * 2;
    if (rowBytes > 0x3FFF) return paramErr;
    pm.baseAddr = 0xFF;
    pm.packType = 1;
    pm.pixelType = 16;
    pm.rowBytes = static_cast<uint16_t>(rowBytes | 0x8000);
    const PtrBlock data = NewBlock(height * rowBytes);
    if (!BlockBytes(data)) return memFullErr;
    // Drops any padding between source rows. Two bytes a pixel keep the total even, so no pad byte
    // is needed.
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(BlockBytes(data) + y * rowBytes, srcBase + y * srcStride,
                  static_cast<size_t>(rowBytes));
    return WritePictPicture(0x009A, BlockBytes(data), height * rowBytes, pm, nullptr, 0, picture);
  }
  if (size != 1 && size != 2 && size != 4 && size != 8) return paramErr;
  if (!src->pmTable) return paramErr;
  if (rowBytes > 0x3FFF) return paramErr;
  pm.rowBytes = static_cast<uint16_t>(rowBytes | 0x8000);
  pm.pixelType = 0;
  pm.cmpCount = 1;
  pm.cmpSize = size;
  // Row bytes are multiples of 4 here, so rows of 4 and 8 bytes go out plain under opcode 0x90,
  // which has no counts, and rows of 12 and up are packed under 0x98.
  const bool packed = rowBytes > 8;
  pm.packType = packed ? 0 : 1;

  const ColorTable& table = *src->pmTable;
  const int64_t entries = static_cast<int64_t>(table.ctTable.size());
  std::vector<uint8_t> ctab(static_cast<size_t>(8 + 8 * entries));
  Writer cw(ctab.data());
  cw.U32(static_cast<uint32_t>(table.ctSeed));
  cw.U16(0);
  cw.U16(static_cast<uint16_t>(entries - 1));
  for (int64_t i = 0; i < entries; ++i) {
    cw.U16(static_cast<uint16_t>(i));
    cw.U16(table.ctTable[i].rgb.red);
    cw.U16(table.ctTable[i].rgb.green);
    cw.U16(table.ctTable[i].rgb.blue);
  }
  // Bytes of a row that lie beyond the pixels of a narrower source row are written as 0.
  const int64_t copyBytes = std::min<int64_t>(rowBytes, srcStride);
  const PtrBlock rowBuffer = NewBlock(rowBytes);
  const PtrBlock data = NewBlock(height * (rowBytes + (rowBytes + 126) / 127 + 2) + 1);
  if (!BlockBytes(data) || !BlockBytes(rowBuffer)) return memFullErr;
  const bool twoBytes = rowBytes > 250;
  uint8_t* out = BlockBytes(data);
  for (int32_t y = 0; y < height; ++y) {
    std::memset(BlockBytes(rowBuffer), 0, static_cast<size_t>(rowBytes));
    std::memcpy(BlockBytes(rowBuffer), srcBase + y * srcStride, static_cast<size_t>(copyBytes));
    if (!packed) {
      std::memcpy(out, BlockBytes(rowBuffer), static_cast<size_t>(rowBytes));
      out += rowBytes;
      continue;
    }
    uint8_t* countAt = out;
    out += twoBytes ? 2 : 1;
    const int64_t n = PackBits(BlockBytes(rowBuffer), rowBytes, out);
    WriteCount(countAt, n, twoBytes);
    out += n;
  }
  int64_t length = out - BlockBytes(data);
  if (length & 1) BlockBytes(data)[length++] = 0;
  return WritePictPicture(packed ? 0x0098 : 0x0090, BlockBytes(data), length, pm, ctab.data(),
                          static_cast<int64_t>(ctab.size()), picture);
}
