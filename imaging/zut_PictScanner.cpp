/*
 * Steps through the opcodes of a PICT with one cursor, passing each opcode's data by its length
 * and looking inside pixel maps and compressed images. ScanPict gives the cursor and the answers
 * to a Walker, whose Run checks the version and then feeds Opcode until a handler returns false,
 * the end opcode comes or the data runs out. Lengths are checked before reading, since a failed
 * read looks like real data. The mode decides where the walk stops; only the deepest-pixel mode
 * goes on past the first image. A colour table left in the answers belongs to the caller.
 */
#include "imaging/zut_PictScanner.h"

#include <cstring>
#include <vector>

#include "media/ByteOrder.h"
#include "media/ImageDescription.h"

using namespace media;

bool PictCursor::Read(void* out, int64_t count) {
  if (count < 0 || count > size - position) return false;
  if (count) std::memcpy(out, data + position, static_cast<size_t>(count));
  position += count;
  return true;
}

int32_t PictCursor::ReadByte() {
  if (position >= size) return -1;
  return data[position++];
}

// A stored 0xFFFF looks the same as the failure value, so a caller that must tell them apart
// checks the remaining size first.
uint16_t PictCursor::Read16() {
  if (size - position < 2) return 0xFFFF;
  const uint16_t v = media::GetBE16(data + position);
  position += 2;
  return v;
}

int32_t PictCursor::Read32() {
  if (size - position < 4) return -1;
  const uint32_t v = media::GetBE32(data + position);
  position += 4;
  return static_cast<int32_t>(v);
}

void PictCursor::Write16(uint16_t value) {
  if (size - position < 2) return;
  data[position] = static_cast<uint8_t>(value >> 8);
  data[position + 1] = static_cast<uint8_t>(value);
  position += 2;
}

void PictCursor::Write32(uint32_t value) {
  if (size - position < 4) return;
  Write16(static_cast<uint16_t>(value >> 16));
  Write16(static_cast<uint16_t>(value));
}

// Unlike Read, a refused skip moves to the end, so AtEnd turns true and the walk cannot go on from
// a half-read opcode.
bool PictCursor::Skip(int64_t count) {
  if (count < 0 || count > size - position) {
    position = size;
    return false;
  }
  position += count;
  return true;
}

// n must be at least 1, because entry 0 is set to white after the loop has made the entries black.
CTabHandle NewDefaultColorTable(int32_t n) {
  CTabHandle t = NewColorTable(n);
  if (!t) return nullptr;
  t->ctSeed = GetCTSeed(t);
  t->ctFlags = 0;
  for (int32_t i = 0; i < n; ++i) {
    t->ctTable[i].value = static_cast<int16_t>(i);
    t->ctTable[i].rgb = RGBColor{0, 0, 0};
  }
  t->ctTable[0].rgb = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
  return t;
}

namespace {

// Data length of opcodes below 0xA2 that need no special reading; -1: a 16-bit length
// follows; -2: handled by the walk itself.
int32_t OpcodeLength(uint16_t op) {
  static const int8_t kLengths[0x30] = {
      0, -2, 8,  2,  1,  2,  4,  4,  2,  8,  8,  4,  4,  2,  4,  4,   // 0x00..0x0F
      8, 1,  -2, -2, -2, 2,  2,  0,  0,  0,  6,  6,  0,  6,  0,  6,   // 0x10..0x1F
      8, 4,  6,  2,  -1, -1, -1, -1, -2, -2, -2, -2, -1, -1, -1, -1,  // 0x20..0x2F
  };
  if (op < 0x30) return kLengths[op];
  if (op < 0x80) {
    // Clearing the low three bits handles opcodes in groups of eight: 0x35 becomes 0x30 and has 8
    // bytes, while 0x3B becomes 0x38, falls to the default and has none.
    switch (op & 0xF8) {
      case 0x30:
      case 0x40:
      case 0x50:
        return 8;
      case 0x60:
        return 12;
      case 0x68:
        return 4;
      case 0x70:
        return -2;  // polygons
      default:
        return 0;
    }
  }
  if (op < 0x88) return -2;  // regions
  if (op < 0x90) return 0;
  switch (op) {
    case 0x90:
    case 0x91:
    case 0x98:
    case 0x99:
    case 0x9A:
    case 0x9B:
      return -2;
    case 0xA0:
      return 2;
    case 0xA1:
      return -2;
    default:
      return -1;
  }
}

bool IsDrawing(uint16_t op) {
  return (op >= 0x20 && op <= 0x23) || (op >= 0x28 && op <= 0x2B) || (op >= 0x30 && op <= 0x8F);
}

class Walker {
 public:
  Walker(PictCursor& c, PictScanMode mode, PictScanAnswers* a) : c_(c), mode_(mode), a_(a) {}

  void Run() {
    if (!c_.Skip(10)) return RanOut();
    int32_t b = 0;
    // Version 2 stores the version opcode as the word 0x0011, so a zero byte comes before 0x11;
    // version 1 stores the single byte. The -1 of exhausted data also leaves the loop.
    while ((b = c_.ReadByte()) == 0) {
    }
    if (b < 0) return RanOut();
    if (b != 0x11) return;
    const int32_t v = c_.ReadByte();
    const int32_t v2 = v == 2 ? c_.ReadByte() : 0;
    if (v < 0 || v2 < 0) return RanOut();
    if (v == 1) {
      version_ = 1;
    } else if (v == 2 && v2 == 0xFF) {
      version_ = 2;
    } else {
      return;
    }
    while (!c_.AtEnd()) {
      uint16_t op;
      if (version_ == 1) {
        op = static_cast<uint16_t>(c_.ReadByte());
        if (op == 0xFF) return End();
      } else {
        // Version 2 opcodes start at even offsets in the data, so the pad byte after data of odd
        // length is passed here.
        if (c_.position & 1) c_.Skip(1);
        if (c_.size - c_.position < 2) return RanOut();
        op = c_.Read16();
        if (op == 0x00FF || op == 0xFFFF) return End();
      }
      if (!Opcode(op)) return;
    }
    RanOut();
  }

 private:
  void End() { a_->reachedEnd = true; }
  void RanOut() { a_->ranOut = true; }
  // Moves nothing on success. On failure the cursor goes to the end and ranOut is set, so handlers
  // can simply return false.
  bool Need(int64_t n) {
    if (c_.size - c_.position < n) {
      c_.position = c_.size;
      RanOut();
      return false;
    }
    return true;
  }
  bool SkipSized16() {  // a 16-bit size that counts itself
    if (!Need(2)) return false;
    const int32_t size = c_.Read16();
    // The size includes its own two bytes: 10 leaves 8 to skip, and anything below 2 counts as
    // empty.
    if (size < 2) return true;
    if (!Need(size - 2)) return false;
    return c_.Skip(size - 2);
  }
  bool SkipLength16() {
    if (!Need(2)) return false;
    const int32_t n = c_.Read16();
    if (!Need(n)) return false;
    return c_.Skip(n);
  }
  bool SkipLength32() {
    if (!Need(4)) return false;
    const int64_t n = static_cast<uint32_t>(c_.Read32());
    if (!Need(n)) return false;
    return c_.Skip(n);
  }
  // Takes ownership of the table, either storing it or disposing of it. Only a strictly greater
  // depth wins: of two 8-bit images the first one's table stays, and a later 32-bit image replaces
  // it with none.
  void SetDeepest(int16_t depth, CTabHandle table) {
    if (depth > a_->depth) {
      a_->depth = depth;
      DisposeCTab(a_->colorTable);
      a_->colorTable = table;
      return;
    }
    DisposeCTab(table);
  }

  // Returns false when the walk ends.
  bool Opcode(uint16_t op) {
    if (op == 0x0C00) return Need(24) && c_.Skip(24);
    if ((op >= 0xB0 && op <= 0xCF) || (op >= 0x8000 && op <= 0x80FF)) return true;
    if (op == 0x8200) return Compressed();
    if ((op >= 0xD0 && op <= 0xFE) || op >= 0x8100) return SkipLength32();
    if (op >= 0x100) {
      // Bits 7 to 14 of the opcode give its data length: 0x0100 has 2 bytes and 0x7F00 has 254.
      const int64_t n = (op >> 7) & 0xFF;
      return Need(n) && c_.Skip(n);
    }
    // Counted before the data is skipped, so a drawing opcode cut short by the end of the data
    // still raises the depth to 32.
    if (mode_ == PictScanMode::kDeepest && IsDrawing(op)) SetDeepest(32, nullptr);
    const int32_t length = OpcodeLength(op);
    if (length >= 0) return Need(length) && c_.Skip(length);
    if (length == -1) return SkipLength16();
    switch (op) {
      case 0x01:
        return SkipSized16();
      case 0x12:
      case 0x13:
      case 0x14:
        return PixelPattern();
      case 0x28:
      case 0x29:
      case 0x2A:
      case 0x2B: {
        const int64_t fixed = op == 0x28 ? 4 : (op == 0x2B ? 2 : 1);
        if (!Need(fixed + 1) || !c_.Skip(fixed)) return false;
        const int32_t n = c_.ReadByte();
        return Need(n) && c_.Skip(n);
      }
      case 0xA1:
        if (!Need(2)) return false;
        c_.Read16();
        return SkipLength16();
      default:
        break;
    }
    if ((op >= 0x70 && op <= 0x77) || (op >= 0x80 && op <= 0x87)) return SkipSized16();
    return Pixels(op);
  }

  // Steps over a pattern; type 1 holds a whole pixel map with its colour table and rows. A type
  // other than 1 or 2 has no known length, so the walk stops there without setting ranOut.
  bool PixelPattern() {
    if (!Need(10)) return false;
    const uint16_t type = c_.Read16();
    c_.Skip(8);
    if (type == 2) return Need(5) && c_.Skip(5);
    if (type != 1) return false;
    if (!Need(2 + 8 + 36)) return false;
    const uint16_t rowBytes = c_.Read16();
    const int16_t top = static_cast<int16_t>(c_.Read16());
    const int16_t left = static_cast<int16_t>(c_.Read16());
    const int16_t bottom = static_cast<int16_t>(c_.Read16());
    const int16_t right = static_cast<int16_t>(c_.Read16());
    c_.Skip(16);
    c_.Read16();
    const int16_t pixelSize = static_cast<int16_t>(c_.Read16());
    c_.Skip(16);
    if (!SkipColorTable()) return false;
    int32_t rowLength = rowBytes & 0x3FFF;
    if (pixelSize <= 8 && !(rowBytes & 0x8000)) rowLength = rowBytes;
    if (rowBytes == 0) rowLength = (int32_t{right} - left) * (pixelSize == 16 ? 2 : 1);
    // Rows under 8 bytes are stored plain. Longer ones are packed behind a byte count, which takes
    // two bytes once the row length passes 250.
    return SkipRows(int32_t{bottom} - top, rowLength, rowLength >= 8, rowLength > 250);
  }

  bool SkipColorTable() {
    if (!Need(8)) return false;
    c_.Skip(6);
    const int32_t n = c_.Read16() + 1;
    return Need(int64_t{n} * 8) && c_.Skip(int64_t{n} * 8);
  }

  bool SkipRows(int32_t rows, int32_t rowLength, bool packed, bool twoByteCounts) {
    if (rows < 0 || rowLength < 0) return false;
    for (int32_t r = 0; r < rows; ++r) {
      if (!packed) {
        if (!Need(rowLength)) return false;
        c_.Skip(rowLength);
        continue;
      }
      if (!Need(twoByteCounts ? 2 : 1)) return false;
      const int32_t n = twoByteCounts ? c_.Read16() : c_.ReadByte();
      if (!Need(n)) return false;
      c_.Skip(n);
    }
    return true;
  }

  bool Pixels(uint16_t op) {
    const bool direct = op == 0x9A || op == 0x9B;
    if (direct && !(Need(4) && c_.Skip(4))) return false;
    if (!Need(10)) return false;
    const uint16_t rowBytes = c_.Read16();
    const int16_t top = static_cast<int16_t>(c_.Read16());
    const int16_t left = static_cast<int16_t>(c_.Read16());
    const int16_t bottom = static_cast<int16_t>(c_.Read16());
    const int16_t right = static_cast<int16_t>(c_.Read16());
    // The top bit of row bytes marks a pixel map. Without it an indexed opcode holds a one-bit
    // bitmap with no further record fields and no colour table.
    const bool pixmap = direct || (rowBytes & 0x8000);
    int16_t packType = 0, pixelSize = 1, cmpCount = 1, cmpSize = 1;
    if (pixmap) {
      if (!Need(36)) return false;
      c_.Skip(2);
      packType = static_cast<int16_t>(c_.Read16());
      c_.Skip(4 + 8 + 2);
      pixelSize = static_cast<int16_t>(c_.Read16());
      const int64_t countAt = c_.position;
      cmpCount = static_cast<int16_t>(c_.Read16());
      cmpSize = static_cast<int16_t>(c_.Read16());
      c_.Skip(12);
      if (mode_ == PictScanMode::kRepairDirect && direct && (pixelSize == 32 || pixelSize == 24) &&
          (cmpCount == 3 || cmpCount == 4) && cmpSize > 8) {
        const int64_t after = c_.position;
        // The component size lies two bytes after the component count. It is changed in the
        // caller's own buffer, and the cursor then returns to where it was.
        c_.position = countAt + 2;
        c_.Write16(8);
        c_.position = after;
      }
    }
    if (mode_ != PictScanMode::kDeepest) {
      if (mode_ == PictScanMode::kColorTable && !direct && pixmap) ReadTable();
      return false;  // the first pixel opcode ends these scans
    }
    CTabHandle table = nullptr;
    if (!direct && pixmap) {
      const int64_t at = c_.position;
      table = TakeTable();
      if (!table) {
        // TakeTable may have stopped halfway, so the table is passed again from its start by its
        // stored count: a size field of 300 is refused there, but here skips 301 entries of 8
        // bytes.
        c_.position = at;
        if (!SkipColorTable()) return false;
      }
    }
    // Done before the pixels are passed, so a truncated image still counts. The table now belongs
    // to the answers, and the returns below need not release it.
    SetDeepest(pixmap ? pixelSize : 1, table);
    if (!Need(18)) return false;
    c_.Skip(18);
    if ((op == 0x91 || op == 0x99 || op == 0x9B) && !SkipSized16()) return false;
    const int32_t rows = int32_t{bottom} - top;
    const int32_t width = int32_t{right} - left;
    const int32_t rb = rowBytes & 0x3FFF;
    if (op == 0x90 || op == 0x91) return SkipRows(rows, rb, false, false);
    if (!direct) return SkipRows(rows, rb, rb >= 8, rb > 250);
    if (packType == 1 || rb < 8) return SkipRows(rows, rb, false, false);
    // Pack type 2 leaves out the unused byte of each pixel, so 100 pixels take 300 bytes and not
    // 400.
    if (packType == 2) return SkipRows(rows, width * 3, false, false);
    return SkipRows(rows, rb, true, rb > 250);
  }

  // The colour table at the cursor, in a new table (null when malformed).
  CTabHandle TakeTable() {
    if (!Need(8)) return nullptr;
    const int32_t seed = c_.Read32();
    const uint16_t flags = c_.Read16();
    const int32_t size = static_cast<int16_t>(c_.Read16());
    if (size < 0 || size > 255) return nullptr;
    const int32_t n = size + 1;
    if (!Need(int64_t{n} * 8)) return nullptr;
    CTabHandle t = NewDefaultColorTable(n);
    if (!t) return nullptr;
    for (int32_t i = 0; i < n; ++i) {
      const uint16_t value = c_.Read16();
      // With flag 0x8000 entries are placed by position, otherwise by their value, wrapped to stay
      // inside the table: with 16 entries, value 20 lands in entry 4. A repeated value overwrites
      // the earlier colour, and an entry that no value names keeps its default.
      ColorSpec& e = t->ctTable[(flags & 0x8000) ? i : value % n];
      e.value = static_cast<int16_t>((flags & 0x8000) ? i : value % n);
      e.rgb.red = c_.Read16();
      e.rgb.green = c_.Read16();
      e.rgb.blue = c_.Read16();
    }
    a_->seed = seed;
    return t;
  }

  void ReadTable() {
    CTabHandle t = TakeTable();
    if (!t) return;
    DisposeCTab(a_->colorTable);
    a_->colorTable = t;
  }

  bool Compressed() {
    if (!Need(4)) return false;
    const int64_t length = static_cast<uint32_t>(c_.Read32());
    if (!Need(length)) return false;
    const int64_t end = c_.position + length;
    if (mode_ != PictScanMode::kImageDescription && mode_ != PictScanMode::kDeepest) return false;
    // The inner cursor's size is an end offset in the same data, not a length. The outer cursor
    // passes the whole opcode before the contents are read, so malformed contents do not stop the
    // deepest scan, which goes on with the next opcode.
    PictCursor inner{c_.data, c_.position, end};
    c_.position = end;
    if (inner.size - inner.position < 2 + 36 + 4 + 8 + 2 + 8 + 4 + 4)
      return mode_ == PictScanMode::kDeepest;
    inner.Skip(2 + 36);
    const int32_t matteSize = inner.Read32();
    inner.Skip(8 + 2 + 8 + 4);
    const int32_t maskSize = inner.Read32();
    if (matteSize < 0 || maskSize < 0) return mode_ == PictScanMode::kDeepest;
    if (!inner.Skip(matteSize) || !inner.Skip(maskSize) || inner.size - inner.position < 86)
      return mode_ == PictScanMode::kDeepest;
    const int64_t descAt = inner.position;
    const int64_t idSize = static_cast<uint32_t>(inner.Read32());
    // Skips 78 bytes after the size field, which puts the depth at offset 82 and the table id at
    // 84 of the 86-byte description.
    inner.Skip(4 + 4 + 2 + 2 + 2 + 2 + 4 + 4 + 4 + 2 + 2 + 4 + 4 + 4 + 2 + 32);
    const int16_t depth = static_cast<int16_t>(inner.Read16());
    const int16_t clutID = static_cast<int16_t>(inner.Read16());
    CTabHandle table = nullptr;
    // Id 0 says that the description carries its own table. Its stated size must cover the fixed
    // fields and fit in this opcode's data before it is unpacked.
    if (clutID == 0 && idSize >= 86 && idSize <= inner.size - descAt) {
      ImageDescriptionHandle desc = nullptr;
      if (UnflattenImageDescription(inner.data + descAt, idSize, &desc) == noErr) {
        (void)GetImageDescriptionCTable(desc, &table);  // none: the default table
        DisposeImageDescription(desc);
      }
    }
    if (mode_ == PictScanMode::kDeepest) {
      // Depths 33 to 40 are the grey forms of 1 to 8 bits and keep a table as indexed ones do. For
      // other depths SetDeepest gets none, and the next line disposes of it.
      SetDeepest(depth, (depth <= 8 || (depth >= 33 && depth <= 40)) ? table : nullptr);
      if (depth > 8 && !(depth >= 33 && depth <= 40)) DisposeCTab(table);
      return true;
    }
    a_->depth = depth;
    a_->clutID = clutID;
    DisposeCTab(a_->colorTable);
    a_->colorTable = table;
    return false;
  }

  PictCursor& c_;
  PictScanMode mode_;
  PictScanAnswers* a_;
  int version_ = 2;
};

}  // namespace

// The walk starts at the cursor's position. The answers are not cleared first: a depth or table
// left from an earlier scan would take part in the new one, and that table would be disposed of
// when replaced.
void ScanPict(PictCursor& cursor, PictScanMode mode, PictScanAnswers* answers) {
  if (!answers || !cursor.data || cursor.size < 0) return;
  Walker(cursor, mode, answers).Run();
}

void ReadPictColorTable(const uint8_t* data, int64_t length, int32_t* seed, CTabHandle* table) {
  if (table) *table = nullptr;
  if (!data || length <= 0) return;
  // The scanner only reads in this mode.
  PictCursor c{const_cast<uint8_t*>(data), 0, length};
  PictScanAnswers a;
  ScanPict(c, PictScanMode::kColorTable, &a);
  // The seed is left alone when no table was found, whereas the table pointer has already been set
  // to null.
  if (seed && a.colorTable) *seed = a.seed;
  if (table)
    *table = a.colorTable;
  else
    DisposeCTab(a.colorTable);
}

void ReadPictImageDescription(const uint8_t* data, int64_t length, int16_t* depth,
                              CTabHandle* table) {
  if (table) *table = nullptr;
  if (!data || length <= 0) return;
  PictCursor c{const_cast<uint8_t*>(data), 0, length};
  PictScanAnswers a;
  ScanPict(c, PictScanMode::kImageDescription, &a);
  if (depth && a.depth) *depth = a.depth;
  if (table)
    *table = a.colorTable;
  else
    DisposeCTab(a.colorTable);
}
