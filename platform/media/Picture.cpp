/*
 * Records drawing calls as a version 2 QuickDraw picture and plays such pictures back as drawing
 * calls. Opening hangs a recording on the current port's picSave; the Record functions append
 * opcodes to its byte vector, and ClosePicture copies the finished bytes into the handle returned
 * at opening. DrawPicture copies the handle's bytes and lets Play walk them with a bounds-checked
 * Cursor, acting on whichever port is current. Numbers are big-endian and opcodes begin on even
 * offsets, so the writing and reading halves must change together.
 */
#include "media/Picture.h"

#include <algorithm>
#include <cstring>

#include "media/ByteOrder.h"
#include "media/CopyBits.h"
#include "media/Owners.h"
#include "media/QuickDraw.h"

namespace media {

// The port's picSave owns this until ClosePicture deletes it. The handle belongs to whoever opened
// the picture, and becomes null here when KillPicture disposes of it during recording. The bytes
// start with the picture header, so offsets in the vector are offsets in the picture.
struct PictureRecording {
  PicHandle picture = nullptr;
  std::vector<uint8_t> bytes;
};

namespace detail {
// The struct is defined only here, so code that knows just its name has to delete it through this
// call. The picture handle is not disposed.
void DisposePictureRecording(PictureRecording* rec) { delete rec; }
}  // namespace detail

namespace {

// Built on first use, so setting a handler during static initialisation works. The setter and Play
// share this one object, without a lock.
CompressedPictureHandler& CompressedHandler() {
  static CompressedPictureHandler handler;
  return handler;
}

// ---------------- writing ----------------

void PutRect(std::vector<uint8_t>& b, const Rect& r) {
  // The casts keep the bit pattern: -1 is stored as FFFF and comes back as -1 through Cursor::S16.
  AppendBE16(b, static_cast<uint16_t>(r.top));
  AppendBE16(b, static_cast<uint16_t>(r.left));
  AppendBE16(b, static_cast<uint16_t>(r.bottom));
  AppendBE16(b, static_cast<uint16_t>(r.right));
}
// Vertical comes before horizontal, the order ReadPoint expects.
void PutPoint(std::vector<uint8_t>& b, Point p) {
  AppendBE16(b, static_cast<uint16_t>(p.v));
  AppendBE16(b, static_cast<uint16_t>(p.h));
}
// Opcodes start on even offsets.
void Align(std::vector<uint8_t>& b) {
  // Counted from the start of the picture. A face record takes 3 bytes, so the next opcode needs
  // one byte of padding, which Play steps over with AlignEven.
  if (b.size() & 1) b.push_back(0);
}

// Null when nothing is being recorded, which turns the Record functions into no-ops. The pointer
// dies with the recording in ClosePicture.
std::vector<uint8_t>* Bytes(GrafPtr port) {
  return detail::IsRecording(port) ? &port->picSave->bytes : nullptr;
}

// ---------------- reading ----------------

class Cursor {
 public:
  // The bytes are borrowed and must outlive the cursor. Failure is sticky: nothing sets ok_ back
  // to true, so a caller can read several fields and test ok() once afterwards.
  Cursor(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  int64_t pos() const { return pos_; }
  int64_t left() const { return size_ - pos_; }
  const uint8_t* here() const { return data_ + pos_; }
  bool Skip(int64_t n) {
    // A refused skip leaves the position where it was. Negative lengths are refused too, so the
    // cursor cannot move backwards.
    if (n < 0 || n > left()) return ok_ = false;
    pos_ += n;
    return true;
  }
  uint8_t U8() {
    if (left() < 1) {
      ok_ = false;
      return 0;
    }
    return data_[pos_++];
  }
  uint16_t U16() {
    // With a single byte left the read fails and that byte stays unread; the 0 returned is told
    // from a real 0 only by ok().
    if (left() < 2) {
      ok_ = false;
      return 0;
    }
    uint16_t v = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  int16_t S16() { return static_cast<int16_t>(U16()); }
  uint32_t U32() {
    // The high half needs a statement of its own, because the operands of | may be evaluated in
    // either order.
    uint32_t hi = U16();
    return (hi << 16) | U16();
  }
  Rect ReadRect() {
    Rect r;
    r.top = S16();
    r.left = S16();
    r.bottom = S16();
    r.right = S16();
    return r;
  }
  Point ReadPoint() {
    Point p;
    p.v = S16();
    p.h = S16();
    return p;
  }
  RGBColor ReadColor() {
    RGBColor c;
    c.red = U16();
    c.green = U16();
    c.blue = U16();
    return c;
  }
  void AlignEven() {
    // At an odd end of the data there is no byte to skip, and the cursor fails.
    if (pos_ & 1) Skip(1);
  }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t pos_ = 0;
  bool ok_ = true;
};

// Decodes a region whose 16-bit size counts itself and the 8-byte box, so a plain rectangle has
// size 10. Larger ones hold rows of a y, a list of x inversion points and 0x7FFF. On success the
// cursor stands exactly at the end given by the size; on failure *out is untouched.
bool ReadRegion(Cursor& c, Region* out) {
  const int64_t start = c.pos();
  const uint16_t size = c.U16();
  Rect box = c.ReadRect();
  if (!c.ok() || size < 10 || size - 10 > c.left()) return false;
  const int64_t end = start + size;
  if (size == 10) {
    *out = Region(box);
    return true;
  }
  Region::Builder builder;
  std::vector<int16_t> row;  // current span boundaries
  // Lower than any 16-bit y, so the first row passes the order test and closes no band.
  int32_t lastY = INT32_MIN;
  while (c.pos() < end) {
    const int16_t y = c.S16();
    if (!c.ok()) return false;
    if (y == 0x7FFF) break;
    // Rows must go strictly downwards, since each one ends the band begun by the one before.
    if (y <= lastY) return false;
    std::vector<int16_t> inv;
    while (true) {
      int16_t x = c.S16();
      // The list may not run past the region's own size, or it would swallow the following opcode.
      if (!c.ok() || c.pos() > end) return false;
      if (x == 0x7FFF) break;
      inv.push_back(x);
    }
    // The merge below needs both lists in ascending order.
    std::sort(inv.begin(), inv.end());
    // New boundaries: the symmetric difference of the old ones and the inversion points.
    std::vector<int16_t> next;
    // With old boundaries 10, 50 and inversion points 30, 50, the merge keeps 10, adds 30 and
    // drops 50 from both sides, leaving the span 10 to 30.
    size_t i = 0, j = 0;
    while (i < row.size() || j < inv.size()) {
      if (j == inv.size() || (i < row.size() && row[i] < inv[j])) {
        next.push_back(row[i++]);
      } else if (i == row.size() || inv[j] < row[i]) {
        next.push_back(inv[j++]);
      } else {
        ++i;
        ++j;
      }
    }
    // Boundaries pair up as the left and right of each span; an odd count leaves one open.
    if (next.size() & 1) return false;
    // The old boundaries held from lastY down to y, so that band is added before they are
    // replaced. An empty row is a vertical gap and adds nothing.
    if (lastY != INT32_MIN && !row.empty()) builder.AddBand(lastY, y, row);
    row = std::move(next);
    lastY = y;
  }
  if (!row.empty()) return false;  // every band must be closed
  // Bytes between the end marker and the stated size are skipped. If the reads went beyond the
  // end, the difference is negative and Skip refuses it.
  if (c.pos() != end && !c.Skip(end - c.pos())) return false;
  *out = builder.Finish();
  return true;
}

// PackBits: a count byte n, then n + 1 literal bytes (n < 128) or one byte repeated 257 - n
// times (n > 128); 128 is skipped.
bool UnpackBits(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstLen) {
  // The bytes FE 07 01 05 06 give three 07s (257 - 254) and then the literals 05 06. Success means
  // the output is exactly full: a run that would overshoot is refused rather than cut, and input
  // left over is not looked at, so the caller steps by the packed length itself.
  int64_t i = 0, o = 0;
  while (o < dstLen) {
    if (i >= srcLen) return false;
    const uint8_t n = src[i++];
    if (n < 128) {
      int64_t count = n + 1;
      if (i + count > srcLen || o + count > dstLen) return false;
      std::memcpy(dst + o, src + i, static_cast<size_t>(count));
      i += count;
      o += count;
    } else if (n > 128) {
      int64_t count = 257 - n;
      if (i >= srcLen || o + count > dstLen) return false;
      std::memset(dst + o, src[i++], static_cast<size_t>(count));
      o += count;
    }
  }
  return true;
}

// The defaults describe a plain one-bit bitmap, which carries none of the pixel map fields.
struct PictPixels {
  int16_t rowBytes = 0;
  Rect bounds;
  int16_t packType = 0;
  int16_t pixelSize = 1;
  int16_t cmpCount = 1;
  bool isPixMap = false;
};

// Reads a pixel opcode's data and copies it into the current port.
OSErr PlayPixels(Cursor& c, uint16_t op, int16_t dh, int16_t dv) {
  PictPixels px;
  // These two opcodes hold direct colour: they begin with a base address and have no colour table.
  const bool direct = op == 0x9A || op == 0x9B;
  if (direct) c.Skip(4);  // base address
  const uint16_t rb = c.U16();
  // The top bit of the row length marks a pixel map and the low 14 bits are the length, so 0x8190
  // is a pixel map with rows of 400 bytes.
  px.isPixMap = direct || (rb & 0x8000);
  px.rowBytes = static_cast<int16_t>(rb & 0x3FFF);
  px.bounds = c.ReadRect();
  CTabHandle table = nullptr;
  if (px.isPixMap) {
    c.Skip(2);  // version
    px.packType = c.S16();
    c.Skip(4 + 8);  // pack size, resolutions
    c.Skip(2);      // pixel type
    px.pixelSize = c.S16();
    px.cmpCount = c.S16();
    c.Skip(2 + 4 + 4 + 4);  // component size, plane bytes, table, reserved
  }
  ColorTableOwner owned;
  if (!direct && px.isPixMap) {
    // The table's seed is not needed.
    c.Skip(4);
    const uint16_t flags = c.U16();
    // The file stores the count less one: 255 means 256 entries and -1 means none.
    const int32_t count = int32_t{c.S16()} + 1;
    if (!c.ok() || count < 0 || count > 256 || px.pixelSize > 8 || px.pixelSize < 1)
      return paramErr;
    // Sized by the pixel depth, not by the count in the file, so 8-bit pixels get 256 entries even
    // when fewer are listed. Unlisted entries keep what NewColorTable gave them.
    owned.reset(NewColorTable(std::max(1, 1 << px.pixelSize)));
    table = owned.get();
    for (int32_t i = 0; i < count; ++i) {
      const int16_t value = c.S16();
      const RGBColor rgb = c.ReadColor();
      // With the top flag bit set, entries go by position; otherwise each names its own index. An
      // index outside the table is dropped, but its 8 bytes have been read, so the cursor stays in
      // step.
      const int32_t index = (flags & 0x8000) ? i : value;
      if (index >= 0 && index < static_cast<int32_t>(table->ctTable.size()))
        table->ctTable[index].rgb = rgb;
    }
  } else if (!px.isPixMap) {
    // A plain bitmap brings no colours of its own.
    owned.reset(GetCTable(1));
    table = owned.get();
  }
  const Rect srcRect = c.ReadRect();
  Rect dstRect = c.ReadRect();
  const int16_t mode = c.S16();
  Region mask;
  // The odd opcodes carry a mask region, placed between the transfer mode and the rows.
  const bool hasMask = op == 0x91 || op == 0x99 || op == 0x9B;
  if (hasMask && !ReadRegion(c, &mask)) return paramErr;
  if (!c.ok()) return noMemForPictPlaybackErr;

  const int32_t width = RectWidth(px.bounds), height = RectHeight(px.bounds);
  if (width <= 0 || height <= 0) return paramErr;
  OSType format = 0;
  switch (px.pixelSize) {
    case 1:
    case 2:
    case 4:
    case 8:
      format = static_cast<OSType>(px.pixelSize);
      break;
    case 16:
      format = 16;
      break;
    case 32:
      format = 32;
      break;
    default:
      return paramErr;
  }
  // Indexed depths need a table, which direct opcodes do not have.
  if (px.pixelSize <= 8 && direct) return paramErr;
  if (px.pixelSize == 32 && px.packType == 0) px.packType = 4;  // the default for 32 bits
  PixMapHandle pmRaw = nullptr;
  OSErr err = NewPixMapForFormat(&pmRaw, format, &px.bounds, table);
  if (err) return err;
  // Owns the pixel map from here on, so the early returns below release it.
  std::unique_ptr<PixMap> pm(pmRaw);
  // Bytes that hold pixels, rounded up: 10 one-bit pixels need 2. Stored rows may be longer
  // because of padding, but not shorter, since this many bytes are copied out of each.
  const int64_t need = (int64_t{px.pixelSize} * width + 7) / 8;
  int64_t rowBytes = px.rowBytes;
  // Pack type 2 leaves out the unused byte of each pixel: 10 pixels take 30 bytes in the data.
  if (px.pixelSize == 32 && (px.packType == 2)) rowBytes = int64_t{width} * 3;
  if (rowBytes < need && !(px.pixelSize == 32 && px.packType == 2)) return paramErr;
  // These rows have no packed length in front of them. Rows under 8 bytes are stored whole
  // whatever the pack type says.
  const bool unpacked =
      (op == 0x90 || op == 0x91) || px.rowBytes < 8 || px.packType == 1 || px.packType == 2;
  if (px.packType == 3 && !unpacked) return paramErr;  // 16-bit word runs are not supported
  std::vector<uint8_t> row;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* out = reinterpret_cast<uint8_t*>(pm->baseAddr) + int64_t{y} * pm->rowBytesFull;
    if (px.pixelSize == 32 && px.packType == 4 && !unpacked) {
      // Pack type 4 stores a row as separate component planes, one after another, with alpha first
      // if there are four.
      const int64_t planes = px.cmpCount == 4 ? 4 : 3;
      row.assign(static_cast<size_t>(planes * width), 0);
    } else {
      row.assign(static_cast<size_t>(rowBytes), 0);
    }
    if (unpacked) {
      // here() makes no check of its own, so the room is tested before copying.
      if (c.left() < static_cast<int64_t>(row.size())) return noMemForPictPlaybackErr;
      std::memcpy(row.data(), c.here(), row.size());
      c.Skip(static_cast<int64_t>(row.size()));
    } else {
      // The width of the packed length follows the picture's row length: 2 bytes for rows of 300,
      // 1 byte for rows of 200.
      const int64_t count = px.rowBytes > 250 ? c.U16() : c.U8();
      if (!c.ok() || count > c.left()) return noMemForPictPlaybackErr;
      if (!UnpackBits(c.here(), count, row.data(), static_cast<int64_t>(row.size())))
        return paramErr;
      c.Skip(count);
    }
    if (px.pixelSize == 32) {
      for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = out + 4 * int64_t{x};
        if (px.packType == 4 && !unpacked) {
          // Skips the alpha plane if there is one. For width 5 and four components, pixel 2 takes
          // red from row[7], green from row[12] and blue from row[17]; alpha is set to opaque.
          const int64_t off = px.cmpCount == 4 ? width : 0;
          p[0] = 0xFF;
          p[1] = row[off + x];
          p[2] = row[off + width + x];
          p[3] = row[off + 2 * int64_t{width} + x];
        } else if (px.packType == 2) {
          p[0] = 0xFF;
          std::memcpy(p + 1, &row[3 * int64_t{x}], 3);
        } else {
          // Whole pixels are copied with their stored first byte.
          std::memcpy(p, &row[4 * int64_t{x}], 4);
        }
      }
    } else {
      // Only the bytes holding pixels go across; row padding stays behind.
      std::memcpy(out, row.data(), static_cast<size_t>(need));
    }
  }
  c.AlignEven();
  // The destination and the mask are in drawing coordinates and move with the picture. The source
  // rectangle refers to the stored pixels and must not.
  OffsetRect(&dstRect, dh, dv);
  mask.Offset(dh, dv);
  GrafPtr port = GetQDPort();
  return CopyBits(pm.get(), port->portPixMap, &srcRect, &dstRect, mode, hasMask ? &mask : nullptr);
}

// The data length of opcodes that are skipped (-1: a 16-bit length follows, -2: a 32-bit
// length follows, -3: not skippable).
int64_t SkipLength(uint16_t op) {
  if (op >= 0x30 && op <= 0x8F) {
    // Besides the codes named above, -4 is returned for polygons and regions.
    if ((op & 0x0F) >= 8) return 0;  // the same shape again: no data
    switch (op & 0xF0) {
      case 0x60:
        // A rectangle of 8 bytes and two 16-bit angles.
        return 12;
      case 0x70:
      case 0x80:
        return -4;  // the data begins with its own 16-bit size
      default:
        return 8;
    }
  }
  // The tests run from the highest range down, so the size rule two lines below sees only 0x0100
  // to 0x7FFF.
  if (op >= 0x8100) return -2;
  if (op >= 0x8000) return 0;
  // The high byte counts 16-bit words: 0x0C00, the header opcode OpenCPicture writes, has 12 of
  // them, or 24 bytes.
  if (op >= 0x0100) return (op >> 8) * 2;
  if (op >= 0xD0 && op <= 0xFE) return -2;
  if ((op >= 0xA2 && op <= 0xAF) || (op >= 0x92 && op <= 0x97) || (op >= 0x9C && op <= 0x9F) ||
      (op >= 0x24 && op <= 0x27) || (op >= 0x2C && op <= 0x2F))
    return -1;
  if (op >= 0xB0 && op <= 0xCF) return 0;
  switch (op) {
    case 0x00:
    case 0x17:
    case 0x18:
    case 0x19:
    case 0x1C:
    case 0x1E:
      return 0;
    case 0x02:
    case 0x09:
    case 0x0A:
    case 0x10:
      return 8;
    case 0x06:
    case 0x0C:
    case 0x0E:
    case 0x0F:
      return 4;
    case 0x15:
    case 0x16:
      return 2;
    case 0x1D:
      return 6;
    default:
      // Without a known length the next opcode cannot be found, so playback has to stop.
      return -3;
  }
}

// Draws the opcodes into the current port, shifted by dh and dv. It changes the port's pen, text
// and colour settings, so the caller has to save them. Only the end opcode gives noErr; after an
// error, whatever was already drawn stays.
OSErr Play(const uint8_t* data, int64_t size, int16_t dh, int16_t dv) {
  Cursor c(data, size);
  // Steps over the size word and the frame. The size word is not used, as it holds just 16 bits of
  // the length.
  c.Skip(10);
  if (c.U16() != 0x0011 || c.U16() != 0x02FF) return paramErr;  // version 2 only
  // Kept in picture coordinates, so a "same" opcode shifts it once and not again on each repeat.
  // Rectangles, ovals, round rectangles and arcs share it.
  Rect lastRect{};
  // Set by opcode 0x000B and kept for the round rectangles that follow.
  Point ovSize{0, 0};
  auto moved = [dh, dv](Rect r) {
    OffsetRect(&r, dh, dv);
    return r;
  };
  auto movedPt = [dh, dv](Point p) {
    // Added in 32 bits, so the sum cannot wrap before Clamp16 narrows it.
    return Point{Clamp16(int32_t{p.v} + dv), Clamp16(int32_t{p.h} + dh)};
  };
  // Handled opcodes continue the loop; the rest fall out of the switch to the shape and skip code
  // below. A failed cursor ends the loop.
  while (c.ok()) {
    c.AlignEven();
    const uint16_t op = c.U16();
    if (!c.ok()) return noMemForPictPlaybackErr;
    if (op == 0x00FF) return noErr;
    switch (op) {
      case 0x0001: {
        // Read only to move past it: clip regions in a picture are not applied to the port.
        Region ignored;
        if (!ReadRegion(c, &ignored)) return paramErr;
        continue;
      }
      case 0x0003:
        TextFont(c.S16());
        continue;
      case 0x0004:
        TextFace(c.U8());
        continue;
      case 0x0005:
        TextMode(c.S16());
        continue;
      case 0x0007: {
        Point p = c.ReadPoint();
        PenSize(p.h, p.v);
        continue;
      }
      case 0x0008:
        PenMode(c.S16());
        continue;
      case 0x000B:
        ovSize = c.ReadPoint();
        continue;
      case 0x000D:
        TextSize(c.S16());
        continue;
      case 0x001A: {
        RGBColor col = c.ReadColor();
        RGBForeColor(&col);
        continue;
      }
      case 0x001B: {
        RGBColor col = c.ReadColor();
        RGBBackColor(&col);
        continue;
      }
      case 0x001F: {
        RGBColor col = c.ReadColor();
        OpColor(&col);
        continue;
      }
      case 0x0020: {
        // Declarators in one declaration are initialised left to right, so the start point is read
        // first. The byte pairs and arc angles below rely on the same order.
        Point a = movedPt(c.ReadPoint()), b = movedPt(c.ReadPoint());
        MoveTo(a.h, a.v);
        LineTo(b.h, b.v);
        continue;
      }
      case 0x0021: {
        // Starts at the pen position left by the previous drawing opcode.
        Point b = movedPt(c.ReadPoint());
        LineTo(b.h, b.v);
        continue;
      }
      case 0x0022: {
        Point a = movedPt(c.ReadPoint());
        // Signed byte offsets: 0xFE is -2. They are relative to the start point, so the picture's
        // shift does not apply to them.
        auto ddh = static_cast<int8_t>(c.U8()), ddv = static_cast<int8_t>(c.U8());
        MoveTo(a.h, a.v);
        Line(ddh, ddv);
        continue;
      }
      case 0x0023: {
        auto ddh = static_cast<int8_t>(c.U8()), ddv = static_cast<int8_t>(c.U8());
        Line(ddh, ddv);
        continue;
      }
      case 0x0028: {
        Point at = movedPt(c.ReadPoint());
        const uint8_t n = c.U8();
        if (c.left() < n) return noMemForPictPlaybackErr;
        // Points into the picture's bytes, without a copy.
        std::string_view text(reinterpret_cast<const char*>(c.here()), n);
        c.Skip(n);
        MoveTo(at.h, at.v);
        DrawUTF8(text);
        continue;
      }
      case 0x00A0:
        c.Skip(2);
        continue;
      case 0x00A1: {
        c.Skip(2);
        // The length word is read before the skip starts, so it does not count itself.
        c.Skip(c.U16());
        continue;
      }
      case 0x0090:
      case 0x0091:
      case 0x0098:
      case 0x0099:
      case 0x009A:
      case 0x009B: {
        OSErr err = PlayPixels(c, op, dh, dv);
        // The cursor may have stopped in the middle of the rows, where no opcode could be read.
        if (err) return err;
        continue;
      }
      case 0x8200: {
        const uint32_t len = c.U32();
        if (!c.ok() || len > static_cast<uint64_t>(c.left())) return noMemForPictPlaybackErr;
        // The handler sees the data but not the cursor. The skip below steps over the full length
        // whether or not a handler is set.
        if (CompressedHandler()) CompressedHandler()(c.here(), len, dh, dv);
        c.Skip(len);
        continue;
      }
      default:
        break;
    }
    // Shape opcodes are made of parts: the high digit is the shape, bit 3 repeats the last shape
    // and the low three bits are the verb. 0x5A is thus an oval (0x50), repeated (8), erased (2).
    if (op >= 0x30 && op <= 0x87 && (op & 0x0F) <= 0x0C && (op & 0x07) <= 4) {
      const int verb = op & 0x07;  // frame, paint, erase, invert, fill
      const int shape = op & 0xF0;
      const bool same = (op & 0x08) != 0;
      auto apply = [verb](void (*f)(const Rect*), void (*p)(const Rect*), void (*e)(const Rect*),
                          void (*i)(const Rect*), const Rect& r) {
        switch (verb) {
          case 0:
            f(&r);
            break;
          case 2:
            e(&r);
            break;
          case 3:
            i(&r);
            break;
          // Verbs 1 and 4 both arrive here, so a fill is drawn with the paint call.
          default:
            p(&r);
            break;
        }
      };
      if (shape == 0x30 || shape == 0x50) {
        if (!same) lastRect = c.ReadRect();
        Rect r = moved(lastRect);
        if (shape == 0x30)
          apply(FrameRect, PaintRect, EraseRect, InvertRect, r);
        else
          apply(FrameOval, PaintOval, EraseOval, InvertOval, r);
        continue;
      }
      if (shape == 0x40) {
        if (!same) lastRect = c.ReadRect();
        Rect r = moved(lastRect);
        switch (verb) {
          case 0:
            FrameRoundRect(&r, ovSize.h, ovSize.v);
            break;
          case 2:
            EraseRoundRect(&r, ovSize.h, ovSize.v);
            break;
          case 3:
            InvertRoundRect(&r, ovSize.h, ovSize.v);
            break;
          default:
            PaintRoundRect(&r, ovSize.h, ovSize.v);
            break;
        }
        continue;
      }
      if (shape == 0x60) {
        if (!same) lastRect = c.ReadRect();
        // The repeated form leaves out only the rectangle: 0x61 has 12 bytes of data, 0x69 just
        // the 4 of its angles.
        const int16_t start = c.S16(), arc = c.S16();
        Rect r = moved(lastRect);
        switch (verb) {
          case 0:
            FrameArc(&r, start, arc);
            break;
          case 2:
            EraseArc(&r, start, arc);
            break;
          case 3:
            InvertArc(&r, start, arc);
            break;
          default:
            PaintArc(&r, start, arc);
            break;
        }
        continue;
      }
      // Repeated polygons and regions have no case here and go on to SkipLength, which gives them
      // no data.
      if (shape == 0x70 && !same) {
        const int64_t start = c.pos();
        const uint16_t polySize = c.U16();
        // The box is read only to reach the points.
        c.ReadRect();
        // The size counts itself, the box and 4 bytes a point, so a triangle has 22.
        if (!c.ok() || polySize < 10 || (polySize - 10) % 4 != 0 || polySize - 10 > c.left())
          return paramErr;
        Polygon poly;
        for (int i = 0; i < (polySize - 10) / 4; ++i)
          poly.polyPoints.push_back(movedPt(c.ReadPoint()));
        if (c.pos() != start + polySize) return paramErr;
        switch (verb) {
          case 0:
            FramePoly(&poly);
            break;
          case 2:
            ErasePoly(&poly);
            break;
          case 3:
            InvertPoly(&poly);
            break;
          default:
            PaintPoly(&poly);
            break;
        }
        continue;
      }
      if (shape == 0x80 && !same) {
        Region rgn;
        if (!ReadRegion(c, &rgn)) return paramErr;
        rgn.Offset(dh, dv);
        switch (verb) {
          case 0:
            FrameRgn(&rgn);
            break;
          case 2:
            EraseRgn(&rgn);
            break;
          case 3:
            InvertRgn(&rgn);
            break;
          default:
            PaintRgn(&rgn);
            break;
        }
        continue;
      }
    }
    if (op == 0x29 || op == 0x2A || op == 0x2B) {  // relative text: skipped
      // The pen offset, a count byte and the text are passed over without moving the pen.
      c.Skip(op == 0x2B ? 2 : 1);
      c.Skip(c.U8());
      continue;
    }
    const int64_t len = SkipLength(op);
    if (len == -3) return paramErr;
    if (len == -4) {
      const uint16_t n = c.U16();
      if (n < 2) return paramErr;
      // The size includes its own 2 bytes, which have just been read.
      c.Skip(n - 2);
    } else if (len == -1) {
      // If the length cannot be read, this skips 0 bytes, but the cursor stays failed and the loop
      // ends.
      c.Skip(c.U16());
    } else if (len == -2) {
      c.Skip(c.U32());
    } else {
      c.Skip(len);
    }
  }
  // Reached when the data ran out before the end opcode.
  return noMemForPictPlaybackErr;
}

}  // namespace

// ---------------- recording interface ----------------

namespace detail {

// After KillPicture has cleared the handle this is false although picSave is still set, so drawing
// is no longer recorded.
bool IsRecording(GrafPtr port) { return port && port->picSave && port->picSave->picture; }

void RecordShort(GrafPtr port, uint16_t opcode, int16_t value) {
  if (auto* b = Bytes(port)) {
    Align(*b);
    AppendBE16(*b, opcode);
    AppendBE16(*b, static_cast<uint16_t>(value));
  }
}

void RecordPoint(GrafPtr port, uint16_t opcode, Point pt) {
  if (auto* b = Bytes(port)) {
    Align(*b);
    AppendBE16(*b, opcode);
    PutPoint(*b, pt);
  }
}

void RecordColor(GrafPtr port, uint16_t opcode, const RGBColor& color) {
  if (auto* b = Bytes(port)) {
    Align(*b);
    AppendBE16(*b, opcode);
    AppendBE16(*b, color.red);
    AppendBE16(*b, color.green);
    AppendBE16(*b, color.blue);
  }
}

void RecordFace(GrafPtr port, Style face) {
  if (auto* b = Bytes(port)) {
    Align(*b);
    AppendBE16(*b, 0x0004);
    // One byte of data leaves an odd length, which the next record's Align evens out.
    b->push_back(face);
  }
}

void RecordRect(GrafPtr port, uint16_t opcode, const Rect& r) {
  if (auto* b = Bytes(port)) {
    Align(*b);
    AppendBE16(*b, opcode);
    PutRect(*b, r);
  }
}

void RecordRoundRect(GrafPtr port, uint16_t opcode, const Rect& r, int16_t ovalWidth,
                     int16_t ovalHeight) {
  // The oval size must come before the shape, because Play draws with the last size it read.
  // Height goes into v and width into h.
  RecordPoint(port, 0x000B, Point{ovalHeight, ovalWidth});
  RecordRect(port, opcode, r);
}

void RecordArc(GrafPtr port, uint16_t opcode, const Rect& r, int16_t startAngle, int16_t arcAngle) {
  if (auto* b = Bytes(port)) {
    Align(*b);
    AppendBE16(*b, opcode);
    PutRect(*b, r);
    AppendBE16(*b, static_cast<uint16_t>(startAngle));
    AppendBE16(*b, static_cast<uint16_t>(arcAngle));
  }
}

void RecordPoly(GrafPtr port, uint16_t opcode, const std::vector<Point>& points) {
  auto* b = Bytes(port);
  // At most 8189 points, giving a size of 32766 that still fits a signed 16-bit number. Larger
  // polygons are left out whole, before any byte is written.
  if (!b || points.empty() || points.size() > (32767 - 10) / 4) return;
  // Starting from the first point, not from zero, keeps the box tight when all points lie to one
  // side of the origin.
  Rect box{points[0].v, points[0].h, points[0].v, points[0].h};
  for (const Point& p : points) {
    box.top = std::min(box.top, p.v);
    box.left = std::min(box.left, p.h);
    box.bottom = std::max(box.bottom, p.v);
    box.right = std::max(box.right, p.h);
  }
  Align(*b);
  AppendBE16(*b, opcode);
  AppendBE16(*b, static_cast<uint16_t>(10 + 4 * points.size()));
  PutRect(*b, box);
  for (const Point& p : points) PutPoint(*b, p);
}

// The inverse of ReadRegion: writes, for each y where the spans change, only the x positions that
// differ from the row above. An empty or rectangular region is just the size 10 and its box.
std::vector<uint8_t> EncodeRegion(const Region& rgn) {
  std::vector<uint8_t> out;
  AppendBE16(out, 10);
  PutRect(out, rgn.Bounds());
  if (rgn.IsEmpty() || rgn.IsRect()) return out;
  std::vector<int16_t> ys;
  for (const auto& band : rgn.Bands()) {
    ys.push_back(band.top);
    ys.push_back(band.bottom);
  }
  std::sort(ys.begin(), ys.end());
  // Touching bands share an edge, which must give one row and not two.
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  static const std::vector<int16_t> kNone;
  // prev and cur point at span lists instead of copying them; kNone stands for a row without
  // spans.
  const std::vector<int16_t>* prev = &kNone;
  size_t bandIndex = 0;
  // For bands 0 to 10 with spans 10, 50 and 10 to 20 with spans 10, 30, the rows are y 0: 10 50, y
  // 10: 30 50 and y 20: 10 30, the last one closing the region.
  for (int16_t y : ys) {
    while (bandIndex < rgn.Bands().size() && rgn.Bands()[bandIndex].bottom <= y) ++bandIndex;
    const std::vector<int16_t>* cur = &kNone;
    // A y that falls in a gap lies above the next band's top and gets no spans.
    if (bandIndex < rgn.Bands().size() && rgn.Bands()[bandIndex].top <= y)
      cur = &rgn.Bands()[bandIndex].xs;
    std::vector<int16_t> inv;
    size_t i = 0, j = 0;
    while (i < prev->size() || j < cur->size()) {
      if (j == cur->size() || (i < prev->size() && (*prev)[i] < (*cur)[j])) {
        inv.push_back((*prev)[i++]);
      } else if (i == prev->size() || (*cur)[j] < (*prev)[i]) {
        inv.push_back((*cur)[j++]);
      } else {
        ++i;
        ++j;
      }
    }
    // A row equal to the one above is not written, since the reader carries the old spans on.
    if (!inv.empty()) {
      AppendBE16(out, static_cast<uint16_t>(y));
      for (int16_t x : inv) AppendBE16(out, static_cast<uint16_t>(x));
      AppendBE16(out, 0x7FFF);
    }
    prev = cur;
  }
  AppendBE16(out, 0x7FFF);
  if (out.size() > 32767) {
    // Too large for the 16-bit size: the bounding rectangle stands in for it.
    out.resize(10);
    // The first two bytes still hold the 10 written at the start, so this reads back as a plain
    // rectangle.
    return out;
  }
  // The real size is known only now and replaces the 10, high byte first.
  out[0] = static_cast<uint8_t>(out.size() >> 8);
  out[1] = static_cast<uint8_t>(out.size());
  return out;
}

void RecordRgn(GrafPtr port, uint16_t opcode, const Region& rgn) {
  if (auto* b = Bytes(port)) {
    Align(*b);
    AppendBE16(*b, opcode);
    std::vector<uint8_t> data = EncodeRegion(rgn);
    b->insert(b->end(), data.begin(), data.end());
  }
}

void RecordLine(GrafPtr port, Point from, Point to) {
  if (auto* b = Bytes(port)) {
    Align(*b);
    // Both ends are stored, so replaying a line does not depend on where the pen was.
    AppendBE16(*b, 0x0020);
    PutPoint(*b, from);
    PutPoint(*b, to);
  }
}

void RecordText(GrafPtr port, Point at, std::string_view utf8) {
  auto* b = Bytes(port);
  if (!b) return;
  // LongText holds at most 255 bytes: longer texts go in pieces cut at character boundaries,
  // each placed after the width of the ones before.
  int32_t h = at.h;
  while (!utf8.empty()) {
    // If a two-byte character fills bytes 254 and 255, the cut at 255 would split it; byte 255 is
    // a continuation byte, so the loop below steps back to 254.
    size_t n = std::min<size_t>(utf8.size(), 255);
    while (n < utf8.size() && n > 0 && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80) --n;
    // A long run of continuation bytes offers no place to cut. The rest is dropped, as the loop
    // would otherwise never advance.
    if (n == 0) break;
    Align(*b);
    AppendBE16(*b, 0x0028);
    PutPoint(*b, Point{at.v, Clamp16(h)});
    b->push_back(static_cast<uint8_t>(n));
    b->insert(b->end(), utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(n));
    // Measured while recording, so the positions of later pieces are fixed in the picture.
    h += UTF8Width(utf8.substr(0, n));
    utf8.remove_prefix(n);
  }
}

void RecordCopyBits(GrafPtr port, const PixMap* src, const Rect* srcRect, const Rect* dstRect,
                    int16_t mode, RgnHandle maskRgn) {
  auto* b = Bytes(port);
  if (!b || !IsValidPixMap(src)) return;
  Rect s = srcRect ? *srcRect : src->bounds;
  Rect d = dstRect ? *dstRect : port->portPixMap->bounds;
  // Only the part of the source inside it is kept.
  Rect inside;
  // With no overlap there are no pixels to store, and nothing is recorded.
  if (!SectRect(&s, &src->bounds, &inside)) return;
  // Indexed sources keep their depth and colour table; all others are turned into 32-bit ARGB.
  const bool indexed = IsIndexedPixelFormat(src->pixelFormat) && src->pmTable;
  PixMapHandle copyRaw = nullptr;
  OSType format = indexed ? static_cast<OSType>(src->pixelSize) : k32ARGBPixelFormat;
  if (NewPixMapForFormat(&copyRaw, format, &inside, indexed ? src->pmTable : nullptr) != noErr)
    return;
  std::unique_ptr<PixMap> copy(copyRaw);
  // Same bounds, a format it copies to.
  (void)CopyPixels(src, copy.get(), &inside, &inside, srcCopy, nullptr, CopyQuality::kFast,
                   CopyColors{});
  const int32_t width = RectWidth(inside), height = RectHeight(inside);
  const int64_t rowBytes = indexed ? (int64_t{src->pixelSize} * width + 7) / 8 : int64_t{width} * 4;
  // In 32 bits this allows 4095 pixels (16380 bytes). The test stands before the first write, so a
  // refused image leaves no half-written opcode.
  if (rowBytes > 0x3FFF) return;  // beyond the 14-bit row length of a picture
  // The added 1 announces a mask region: 0x90 becomes 0x91 and 0x9A becomes 0x9B.
  const uint16_t op = static_cast<uint16_t>((indexed ? 0x90 : 0x9A) + (maskRgn ? 1 : 0));
  Align(*b);
  AppendBE16(*b, op);
  if (!indexed) AppendBE32(*b, 0x000000FF);
  // The top bit tells PlayPixels that pixel map fields follow.
  AppendBE16(*b, static_cast<uint16_t>(0x8000 | rowBytes));
  PutRect(*b, inside);
  AppendBE16(*b, 0);                // version
  AppendBE16(*b, indexed ? 0 : 1);  // pack type: rows as they are
  AppendBE32(*b, 0);                // pack size
  AppendBE32(*b, static_cast<uint32_t>(src->hRes));
  AppendBE32(*b, static_cast<uint32_t>(src->vRes));
  AppendBE16(*b, indexed ? 0 : 16);  // pixel type
  AppendBE16(*b, static_cast<uint16_t>(indexed ? src->pixelSize : 32));
  AppendBE16(*b, indexed ? 1 : 3);  // component count
  AppendBE16(*b, static_cast<uint16_t>(indexed ? src->pixelSize : 8));
  AppendBE32(*b, 0);  // plane bytes
  AppendBE32(*b, 0);  // table
  AppendBE32(*b, 0);  // reserved
  if (indexed) {
    const ColorTable* t = copy->pmTable;
    AppendBE32(*b, static_cast<uint32_t>(t->ctSeed));
    // With zero flags the reader places each colour by the index written with it.
    AppendBE16(*b, 0);
    AppendBE16(*b, static_cast<uint16_t>(t->ctTable.size() - 1));
    for (size_t i = 0; i < t->ctTable.size(); ++i) {
      AppendBE16(*b, static_cast<uint16_t>(i));
      AppendBE16(*b, t->ctTable[i].rgb.red);
      AppendBE16(*b, t->ctTable[i].rgb.green);
      AppendBE16(*b, t->ctTable[i].rgb.blue);
    }
  }
  // Both rectangles go out uncut although only the pixels inside the source were kept, so the
  // scale between them stays as requested.
  PutRect(*b, s);
  PutRect(*b, d);
  AppendBE16(*b, static_cast<uint16_t>(mode));
  if (maskRgn) {
    std::vector<uint8_t> m = EncodeRegion(*maskRgn);
    b->insert(b->end(), m.begin(), m.end());
  }
  // Rows of fewer than 8 bytes are never packed; BitsRect and pack type 1 keep all rows whole.
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row =
        reinterpret_cast<const uint8_t*>(copy->baseAddr) + int64_t{y} * copy->rowBytesFull;
    // Rows in memory may be padded to rowBytesFull; only the length announced above is written, or
    // the reader would lose its place.
    b->insert(b->end(), row, row + rowBytes);
  }
}

}  // namespace detail

// ---------------- public interface ----------------

PicHandle OpenPicture(const Rect* picFrame, OSErr* err) {
  OpenCPicParams params;
  if (!picFrame) {
    if (err) *err = paramErr;
    return nullptr;
  }
  // Only the frame is set, so the resolutions keep the defaults of OpenCPicParams.
  params.srcRect = *picFrame;
  return OpenCPicture(&params, err);
}

PicHandle OpenCPicture(const OpenCPicParams* params, OSErr* err) {
  GrafPtr port = GetQDPort();
  // A port records one picture at a time. One that was killed while recording still holds the port
  // until ClosePicture.
  if (!params || EmptyRect(&params->srcRect) || port->picSave) {
    if (err) *err = paramErr;
    return nullptr;
  }
  // Room for the size and frame, so QDGetPictureBounds works before the picture is closed.
  PicHandle pic = NewHandleClear(10);
  if (!pic) {
    if (err) *err = MemError();
    return nullptr;
  }
  auto* rec = new PictureRecording{pic, {}};
  auto& b = rec->bytes;
  // Placeholder for the size, filled in by ClosePicture.
  AppendBE16(b, 0);
  PutRect(b, params->srcRect);
  // Play refuses a picture that does not start with these two version words.
  AppendBE16(b, 0x0011);
  AppendBE16(b, 0x02FF);
  // The header opcode; the writes up to the zero after the second frame are its 24 bytes of data.
  AppendBE16(b, 0x0C00);
  AppendBE16(b, 0xFFFE);
  AppendBE16(b, 0);
  AppendBE32(b, static_cast<uint32_t>(params->hRes));
  AppendBE32(b, static_cast<uint32_t>(params->vRes));
  PutRect(b, params->srcRect);
  AppendBE32(b, 0);
  AppendBE16(b, 0x001E);
  // A clip region equal to the frame, in the 10-byte rectangular form.
  AppendBE16(b, 0x0001);
  AppendBE16(b, 10);
  PutRect(b, params->srcRect);
  std::memcpy(*pic, b.data(), 10);
  // Set last, so the failures above leave the port as it was.
  port->picSave = rec;
  if (err) *err = noErr;
  return pic;
}

OSErr ClosePicture() {
  GrafPtr port = GetQDPort();
  if (!port->picSave) return noErr;
  PictureRecording* rec = port->picSave;
  // Detached first, so the port is free for a new picture whatever happens below.
  port->picSave = nullptr;
  OSErr err = noErr;
  // A null handle means the picture was killed while open; its bytes are simply dropped.
  if (rec->picture) {
    auto& b = rec->bytes;
    Align(b);
    AppendBE16(b, 0x00FF);
    // Only the low 16 bits fit: 70000 bytes are stored as 4464. Playback goes by the handle's size
    // instead.
    b[0] = static_cast<uint8_t>(b.size() >> 8);
    b[1] = static_cast<uint8_t>(b.size());
    SetHandleSize(rec->picture, static_cast<Size>(b.size()));
    // Resizing can move the block, so the handle is dereferenced only afterwards. On failure
    // nothing is copied, and the recording is gone all the same.
    if (MemError() == noErr)
      std::memcpy(*rec->picture, b.data(), b.size());
    else
      err = MemError();
  }
  delete rec;
  return err;
}

void KillPicture(PicHandle picture) {
  if (!picture) return;
  GrafPtr port = GetQDPort();
  // Must come before the disposal: it stops further recording and keeps ClosePicture from writing
  // to a freed handle. Only the current port is looked at.
  if (port->picSave && port->picSave->picture == picture) port->picSave->picture = nullptr;
  DisposeHandle(picture);
}

Rect* QDGetPictureBounds(PicHandle picture, Rect* bounds) {
  if (!bounds) return bounds;
  *bounds = Rect{};
  // A null handle or one too short for a header gives an empty rectangle.
  if (!picture || GetHandleSize(picture) < 10) return bounds;
  Cursor c(reinterpret_cast<const uint8_t*>(*picture), 10);
  c.Skip(2);
  *bounds = c.ReadRect();
  return bounds;
}

void SetCompressedPictureHandler(CompressedPictureHandler handler) {
  // Replaces the handler for the whole process; an empty one makes Play skip compressed data.
  CompressedHandler() = std::move(handler);
}

OSErr DrawPicture(PicHandle picture, const Rect* dstRect) {
  Rect frame;
  // Comes before the null test on purpose: a null or short picture yields an empty frame, which
  // the next line refuses.
  QDGetPictureBounds(picture, &frame);
  if (!picture || !dstRect || EmptyRect(dstRect) || EmptyRect(&frame)) return paramErr;
  GrafPtr port = GetQDPort();
  // The picture's bytes are copied first: a picture drawn into the port that records it
  // would otherwise grow under the reader.
  const Size size = GetHandleSize(picture);
  std::vector<uint8_t> data(reinterpret_cast<const uint8_t*>(*picture),
                            reinterpret_cast<const uint8_t*>(*picture) + size);
  OSErr err = noErr;
  // At equal size the opcodes go straight to the port with a shift: a frame at left 10 drawn at
  // left 110 gives dh 100.
  if (RectWidth(*dstRect) == RectWidth(frame) && RectHeight(*dstRect) == RectHeight(frame)) {
    PortStateSaver saver(port);
    err = Play(data.data(), static_cast<int64_t>(data.size()),
               Clamp16(int32_t{dstRect->left} - frame.left),
               Clamp16(int32_t{dstRect->top} - frame.top));
  } else {
    // Other sizes are drawn unscaled into an offscreen world with the frame as its bounds, then
    // stretched once. This covers all of dstRect, background included, and happens even if Play
    // stopped early, so a partial picture shows while its error is returned.
    GWorldPtr world = nullptr;
    err = NewGWorld(&world, 32, &frame, nullptr, nullptr, 0);
    if (err == noErr) {
      {
        // The inner block ends this saver before CopyBits runs and the world is disposed, so the
        // world is no longer the current port by then.
        GWorldSaver saver(world);
        // Pictures may draw without setting colours, so the world starts with those of the
        // destination; EraseRect uses them too.
        world->rgbFgColor = port->rgbFgColor;
        world->rgbBkColor = port->rgbBkColor;
        EraseRect(&frame);
        err = Play(data.data(), static_cast<int64_t>(data.size()), 0, 0);
      }
      // On failure the port stays.
      (void)CopyBits(world->portPixMap, port->portPixMap, &frame, dstRect, ditherCopy, nullptr);
      DisposeGWorld(world);
    }
  }
  return err;
}

}  // namespace media
