/*
 * Lays an image's pixel rows and its big-endian description out in a file and moves rectangles of
 * rows between that file and memory. Positions are derived from the SpoolImageFile record:
 * creation sets rowBytes and dataSize, the colour table step then settles descriptionSize, and the
 * file length and second atom follow from those. WriteSpoolRows and ReadSpoolRows share MoveRows,
 * which picks the mapped view, one single transfer, staged chunks or single rows. Every file
 * transfer goes through WriteAt or ReadAt with an explicit position, so none depends on where the
 * previous one ended.
 */
#include "imaging/zut_SpoolImageFile.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "imaging/zut_MediaHelpers.h"
#include "media/GWorld.h"
#include "media/ImageCodec.h"
#include "media/ImageCompression.h"
#include "media/Owners.h"

using namespace media;

namespace {

// 72 in 16.16 fixed point: the upper half 0x0048 is 72 and the fraction is zero.
constexpr Fixed k72Dpi = 0x00480000;
// The header is a 4-byte seed, 2 bytes of flags and a 2-byte size; an entry is four 16-bit values.
constexpr int64_t kColorTableHeaderSize = 8;
constexpr int64_t kColorTableEntrySize = 8;

// Shifting puts the high byte first whatever the host's byte order. Only the low 16 bits are kept,
// so a -1 cast to uint16_t is stored as FF FF.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Writes all `size` bytes or fails: a short write that the file system reports as success becomes
// ioErr. An eofErr from the first seek is let through because the steps below deal with a position
// past the end.
OSErr WriteAt(int16_t ref, int64_t position, const void* data, int64_t size) {
  if (OSErr err = SetFPos(ref, fsFromStart, position); err != noErr && err != eofErr) return err;
  // SetFPos stops at the end; a position past it is reached by growing the file first.
  int64_t mark = 0;
  if (OSErr err = GetFPos(ref, &mark)) return err;
  // With a file of 100 bytes and a position of 150 the mark stays at 100, so the file is grown to
  // 150 and the second seek can reach it.
  if (mark != position) {
    if (OSErr err = SetEOF(ref, position)) return err;
    if (OSErr err = SetFPos(ref, fsFromStart, position)) return err;
  }
  int64_t count = size;
  if (OSErr err = FSWrite(ref, &count, data)) return err;
  return count == size ? noErr : ioErr;
}

OSErr ReadAt(int16_t ref, int64_t position, void* data, int64_t size) {
  int64_t count = size;
  return FSReadAt(ref, position, &count, data);
}

// Depths whose own number can serve as the clutID when an image keeps no table. 34, 36 and 40 are
// the gray counterparts of 2, 4 and 8: the bits plus 32.
bool IsStandardTableDepth(int32_t depth) {
  return depth == 2 || depth == 4 || depth == 8 || depth == 34 || depth == 36 || depth == 40;
}

// Checks a rectangle against the image and works out the bytes of one of its rows.
OSErr CheckRows(const SpoolImageFile* spool, const Rect* rect, const void* memory, int64_t rowBytes,
                int64_t* rectRowBytes, bool mappedWillDo = false) {
  if (!spool || !rect || !memory || rowBytes <= 0 || !spool->description) return paramErr;
  // Mapped rows replace an open file only for a caller that reads through them; writes and the
  // row-by-row functions need fileRef.
  if (spool->fileRef == 0 && !(mappedWillDo && spool->rowsView)) return paramErr;
  const Rect& r = *rect;
  if (r.left < 0 || r.top < 0 || r.right > spool->Width() || r.bottom > spool->Height())
    return paramErr;
  // Equal edges pass: an empty rectangle is valid and moves nothing.
  if (r.right < r.left || r.bottom < r.top) return paramErr;
  const int32_t bits = spool->bitsPerPixel;
  // Rows are copied as whole bytes, so a rectangle has to start on a byte boundary. At 4 bits,
  // left = 2 is bit 8 and passes, while left = 3 is bit 12 and is refused.
  if (bits < 8 && (int64_t{r.left} * bits) % 8 != 0) return paramErr;
  *rectRowBytes = ((int64_t{r.right} - r.left) * bits + 7) / 8;
  // A row longer than the memory stride would run into the next row's memory.
  if (*rectRowBytes > rowBytes || *rectRowBytes > spool->rowBytes) return paramErr;
  return noErr;
}

// File offset of the rectangle's first byte in row y. With data at 8, rows of 100 bytes, 8 bits
// per pixel, left = 10 and y = 2 it is 8 + 200 + 10 = 218.
int64_t RowPosition(const SpoolImageFile* spool, int64_t y, const Rect& r) {
  return spool->dataOffset + y * spool->rowBytes + int64_t{r.left} * spool->bitsPerPixel / 8;
}

// Rows read from the mapped file: plain memory copies, no system call.
void CopyMappedRows(const SpoolImageFile* spool, const Rect& r, uint8_t* memory, int64_t rowBytes,
                    int64_t rowLength) {
  // The view begins at the first pixel row, not at the start of the file, which is why dataOffset
  // is taken off RowPosition below.
  const uint8_t* rows = spool->rowsView->data();
  const int64_t R = spool->rowBytes;
  const bool whole =
      r.top == 0 && r.left == 0 && r.bottom == spool->Height() && r.right == spool->Width();
  // With equal strides one copy does it, the padding at the row ends included.
  if (whole && rowBytes == R) {
    std::memcpy(memory, rows, static_cast<size_t>((int64_t{r.bottom} - r.top) * R));
    return;
  }
  for (int64_t y = r.top; y < r.bottom; ++y, memory += rowBytes)
    std::memcpy(memory, rows + RowPosition(spool, y, r) - spool->dataOffset,
                static_cast<size_t>(rowLength));
}

// Tries the cheapest way first: mapped view, then one transfer, then chunks through staging, then
// single rows. `memory` is only read when `write` is true.
OSErr MoveRows(SpoolImageFile* spool, const Rect* rect, uint8_t* memory, int64_t rowBytes,
               uint8_t* staging, int64_t stagingSize, bool write) {
  int64_t rowLength = 0;
  if (OSErr err = CheckRows(spool, rect, memory, rowBytes, &rowLength, !write)) return err;
  const Rect& r = *rect;
  // Needs no fileRef, so reads go on working after CloseSpoolImageFile as long as the view is
  // kept.
  if (!write && spool->rowsView) {
    CopyMappedRows(spool, r, memory, rowBytes, rowLength);
    return noErr;
  }
  const int64_t rows = int64_t{r.bottom} - r.top;
  const bool whole =
      r.top == 0 && r.left == 0 && r.bottom == spool->Height() && r.right == spool->Width();
  const int64_t R = spool->rowBytes;
  if (whole && rowBytes == R) {
    // Memory rows laid out as the file's: one transfer, no staging.
    return write ? WriteAt(spool->fileRef, spool->dataOffset, memory, rows * R)
                 : ReadAt(spool->fileRef, spool->dataOffset, memory, rows * R);
  }
  // With 100-byte file rows, a 450-byte staging buffer and 10 rows, perChunk is 4 and the loop
  // moves 4, 4 and 2 rows. A chunk of one row gains nothing over the row-by-row way.
  const int64_t perChunk = staging && stagingSize > R ? std::min(stagingSize / R, rows) : 0;
  if (!whole || perChunk <= 1) {
    return write ? WriteSpoolRowsByRow(spool, r, memory, rowBytes)
                 : ReadSpoolRowsByRow(spool, r, memory, rowBytes);
  }
  for (int64_t first = 0; first < rows; first += perChunk) {
    const int64_t n = std::min(perChunk, rows - first);
    const int64_t position = spool->dataOffset + first * R;
    if (write) {
      for (int64_t i = 0; i < n; ++i)
        std::memcpy(staging + i * R, memory + (first + i) * rowBytes,
                    static_cast<size_t>(rowLength));
      if (OSErr err = WriteAt(spool->fileRef, position, staging, n * R)) return err;
    } else {
      if (OSErr err = ReadAt(spool->fileRef, position, staging, n * R)) return err;
      // Only rowLength bytes of each row are copied out, so the file's padding never lands in the
      // gaps between the caller's rows.
      for (int64_t i = 0; i < n; ++i)
        std::memcpy(memory + (first + i) * rowBytes, staging + i * R,
                    static_cast<size_t>(rowLength));
    }
  }
  return noErr;
}

OSErr WriteSpoolColorTable(SpoolImageFile* spool) {
  const ColorTable* table = spool->colorTable.get();
  const int64_t count = table ? int64_t{table->ctSize()} : -1;
  // ctSize is the number of entries less one, so 16 + 8 * ctSize is the 8-byte header plus 8 bytes
  // per entry: 256 entries give 16 + 2040 = 2056. A recorded size that disagrees with the table is
  // refused before anything is written.
  if (!table || count < 0 || spool->colorTableSize != 16 + kColorTableEntrySize * count)
    return paramErr;
  std::vector<uint8_t> bytes;
  try {
    bytes.assign(static_cast<size_t>(spool->colorTableSize), 0);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  Put32(bytes.data(), static_cast<uint32_t>(table->ctSeed));
  Put16(bytes.data() + 4, static_cast<uint16_t>(table->ctFlags));
  Put16(bytes.data() + 6, static_cast<uint16_t>(table->ctSize()));
  uint8_t* p = bytes.data() + kColorTableHeaderSize;
  for (const ColorSpec& c : table->ctTable) {
    Put16(p, static_cast<uint16_t>(c.value));
    Put16(p + 2, c.rgb.red);
    Put16(p + 4, c.rgb.green);
    Put16(p + 6, c.rgb.blue);
    p += kColorTableEntrySize;
  }
  return WriteAt(spool->fileRef, spool->colorTableOffset, bytes.data(),
                 static_cast<int64_t>(bytes.size()));
}

}  // namespace

// Rounds up to 16-bit words: 5 pixels of 8 bits are 40 bits, (40 + 15) / 16 = 3 words, 6 bytes. A
// negative width or a depth of zero or less gives -1.
int64_t SpoolRowBytes(int32_t width, int32_t bitsPerPixel) {
  if (width < 0 || bitsPerPixel <= 0) return -1;
  return ((int64_t{width} * bitsPerPixel + 15) / 16) * 2;
}

OSErr CreateSpoolImageFile(std::unique_ptr<SpoolImageFile>* out, const FSSpec& file,
                           OSType pixelFormat, int32_t width, int32_t height,
                           CTabHandle colorTable) {
  if (!out || file.IsEmpty() || width <= 0 || height <= 0 ||
      width > std::numeric_limits<int16_t>::max() || height > std::numeric_limits<int16_t>::max())
    return paramErr;
  out->reset();
  int32_t bits = 24;
  if (pixelFormat != k24RGBPixelFormat) {
    if (OSErr err = GetPixelFormatBitsCached(pixelFormat, &bits)) return err;
  }
  // The media layer describes a pixel map of the format; a band of 16 rows is enough for it.
  GWorldPtr bandWorld = nullptr;
  const Rect bandRect = MakeRect(0, 0, 16, static_cast<int16_t>(width));
  if (OSErr err = QTNewGWorld(&bandWorld, pixelFormat, &bandRect, colorTable, nullptr, 0))
    return err;
  const media::GWorldOwner band(bandWorld);
  const int64_t R = SpoolRowBytes(width, bits);
  const int64_t D = R * height;
  // The data atom's size field has 32 bits and counts its own 8-byte header.
  if (D + 8 > std::numeric_limits<uint32_t>::max()) return paramErr;
  ImageDescriptionHandle made = nullptr;
  if (OSErr err = MakeImageDescriptionForPixMap(band->portPixMap, &made)) return err;
  auto spool = std::make_unique<SpoolImageFile>();
  spool->description.reset(made);
  ImageDescription* desc = made;
  if (pixelFormat == k2IndexedGrayPixelFormat || pixelFormat == k4IndexedGrayPixelFormat ||
      pixelFormat == k8IndexedGrayPixelFormat)
    desc->depth = static_cast<int16_t>(pixelFormat);
  if (pixelFormat == k24RGBPixelFormat) desc->depth = 24;
  // The description was made from the 16-row band, so the real height has to replace the band's.
  desc->height = static_cast<int16_t>(height);
  desc->hRes = k72Dpi;
  desc->vRes = k72Dpi;
  // This field is a signed 32-bit value and is capped; WriteSpoolDescriptionAtom takes the size
  // from the record's dataSize instead.
  desc->dataSize = static_cast<int32_t>(std::min<int64_t>(D, std::numeric_limits<int32_t>::max()));
  // The table the file keeps is the one given for an indexed image; the description does not
  // carry it.
  std::unique_ptr<ColorTable, ColorTableDeleter> table;
  if (colorTable && bits <= 8 && pixelFormat <= k8IndexedPixelFormat)
    table.reset(CopyColorTable(colorTable));
  (void)SetImageDescriptionCTable(desc, nullptr);  // clearing cannot fail
  if (table) desc->clutID = 0;

  // A failure here returns without deleting: a file already at this place is not ours to remove.
  // From here on, errors go through the cleanup below.
  if (OSErr err = FSpCreatePrivate(file)) return err;
  spool->file = file;
  spool->pixelFormat = pixelFormat;
  spool->bitsPerPixel = bits;
  spool->rowBytes = R;
  spool->dataSize = D;
  spool->descriptionOffset = 16 + D;
  spool->descriptionSize = kImageDescriptionRecordSize;
  OSErr err = FSpOpenDF(file, fsRdWrPerm, &spool->fileRef);
  // The order matters: the table step uses dataSize and settles descriptionSize, which the file
  // length and the description atom both depend on. For D = 60 the second atom starts at 68, its
  // description at 76 and a table at 162.
  if (err == noErr) err = SetSpoolColorTable(spool.get(), table.get());
  if (err == noErr) err = SetSpoolFileLength(spool.get());
  const SpoolAtomHeader data{static_cast<uint32_t>(D + 8), kSpoolDataAtom};
  if (err == noErr) err = WriteAtomHeaderAt(spool->fileRef, &data, 0);
  if (err == noErr) err = WriteSpoolDescriptionAtom(spool.get());
  if (err != noErr) {
    if (spool->fileRef != 0) (void)FSClose(spool->fileRef);  // cleanup only
    (void)FSpDelete(file);                                   // cleanup only
    return err;
  }
  *out = std::move(spool);
  return noErr;
}

OSErr OpenSpoolImageFile(SpoolImageFile* spool) {
  if (!spool || spool->file.IsEmpty()) return paramErr;
  if (spool->fileRef != 0) return noErr;
  return FSpOpenDF(spool->file, fsRdWrPerm, &spool->fileRef);
}

OSErr CloseSpoolImageFile(SpoolImageFile* spool) {
  if (!spool) return paramErr;
  if (spool->fileRef == 0) return noErr;
  const OSErr err = FSClose(spool->fileRef);
  // Cleared even when FSClose fails, so the same reference is never closed twice.
  spool->fileRef = 0;
  return err;
}

// The file must be open for this call, even if a view exists already; a repeated call then keeps
// that view.
OSErr MapSpoolRows(SpoolImageFile* spool) {
  if (!spool || spool->fileRef == 0 || spool->dataSize <= 0) return paramErr;
  if (spool->rowsView) return noErr;
  return FSMakeFileView(spool->fileRef, spool->dataOffset, spool->dataSize, &spool->rowsView);
}

void UnmapSpoolRows(SpoolImageFile* spool) {
  if (spool) spool->rowsView.reset();
}

// The description and table are dropped even when closing fails, and the close error is still
// returned. Without a description, CheckRows refuses further row transfers on this record.
OSErr DisposeSpoolImageFile(SpoolImageFile* spool) {
  if (!spool) return paramErr;
  UnmapSpoolRows(spool);
  const OSErr err = CloseSpoolImageFile(spool);
  spool->description.reset();
  spool->colorTable.reset();
  return err;
}

OSErr CopySpoolDescription(ImageDescriptionHandle* out, const SpoolImageFile* spool) {
  if (!out) return paramErr;
  *out = nullptr;
  if (!spool || !spool->description) return paramErr;
  return CopyImageDescription(spool->description.get(), out);
}

// Changes only the record. To bring the file into line, SetSpoolFileLength and
// WriteSpoolDescriptionAtom have to follow, in the order CreateSpoolImageFile uses.
OSErr SetSpoolColorTable(SpoolImageFile* spool, CTabHandle table) {
  if (!spool || !spool->description) return paramErr;
  ImageDescription* desc = spool->description.get();
  if (table) {
    std::unique_ptr<ColorTable, ColorTableDeleter> copy(CopyColorTable(table));
    // The copy is checked before any field changes, so running out of memory leaves the record as
    // it was.
    if (!copy) return memFullErr;
    spool->colorTableSize = 16 + kColorTableEntrySize * int64_t{copy->ctSize()};
    spool->colorTable = std::move(copy);
    spool->descriptionSize = kImageDescriptionRecordSize + spool->colorTableSize;
    spool->colorTableOffset = 16 + spool->dataSize + kImageDescriptionRecordSize;
    desc->clutID = 0;
  } else {
    spool->colorTable.reset();
    spool->descriptionSize = kImageDescriptionRecordSize;
    spool->colorTableOffset = 0;
    spool->colorTableSize = 0;
    // clutID 0 means that a table follows the description, which no longer holds; the depth itself
    // or -1 takes its place. Other values are kept.
    if (desc->clutID == 0) desc->clutID = IsStandardTableDepth(desc->depth) ? desc->depth : -1;
  }
  return noErr;
}

OSErr SetSpoolFileLength(SpoolImageFile* spool) {
  if (!spool || spool->fileRef == 0) return paramErr;
  // 16 is the two 8-byte atom headers.
  return SetEOF(spool->fileRef, 16 + spool->dataSize + spool->descriptionSize);
}

OSErr WriteAtomHeaderAt(int16_t fileRef, const SpoolAtomHeader* header, int64_t position) {
  if (!header || fileRef == 0) return paramErr;
  uint8_t bytes[8];
  Put32(bytes, header->size);
  Put32(bytes + 4, header->type);
  const OSErr err = WriteAt(fileRef, position, bytes, sizeof bytes);
  return err == ioErr ? paramErr : err;
}

OSErr WriteSpoolDescriptionAtom(SpoolImageFile* spool) {
  if (!spool || !spool->description || spool->kind != kSpoolFileKind) return paramErr;
  const ImageDescription* d = spool->description.get();
  const int64_t D = spool->dataSize;
  // A clutID of 0 promises a table right behind the 86-byte record, so its place and size must
  // match before the header is written.
  if (d->clutID == 0 &&
      (!spool->colorTable || spool->colorTableOffset != 16 + D + kImageDescriptionRecordSize ||
       spool->colorTableSize != spool->descriptionSize - kImageDescriptionRecordSize))
    return paramErr;
  // The atom's size covers its header, the record and the table, if there is one.
  const SpoolAtomHeader header{static_cast<uint32_t>(spool->descriptionSize + 8),
                               kSpoolDescriptionAtom};
  if (OSErr err = WriteAtomHeaderAt(spool->fileRef, &header, 8 + D)) return err;
  uint8_t b[kImageDescriptionRecordSize] = {};
  Put32(b + 0, static_cast<uint32_t>(spool->descriptionSize));
  Put32(b + 4, d->cType);
  Put32(b + 8, static_cast<uint32_t>(d->resvd1));
  Put16(b + 12, static_cast<uint16_t>(d->resvd2));
  Put16(b + 14, 1);
  Put16(b + 16, static_cast<uint16_t>(d->version));
  Put16(b + 18, static_cast<uint16_t>(d->revisionLevel));
  Put32(b + 20, kAppleManufacturerCode);
  Put32(b + 24, d->temporalQuality);
  Put32(b + 28, d->spatialQuality);
  Put16(b + 32, static_cast<uint16_t>(d->width));
  Put16(b + 34, static_cast<uint16_t>(d->height));
  Put32(b + 36, static_cast<uint32_t>(k72Dpi));
  Put32(b + 40, static_cast<uint32_t>(k72Dpi));
  Put32(b + 44, static_cast<uint32_t>(D));
  Put16(b + 48, 1);
  // The name is a length byte and up to 31 characters in a fixed 32-byte field, bytes 50 to 81; a
  // shorter name leaves zeros up to the depth at 82.
  const uint8_t nameLength = std::min<uint8_t>(d->name[0], 31);
  b[50] = nameLength;
  std::memcpy(b + 51, d->name.data() + 1, nameLength);
  Put16(b + 82, static_cast<uint16_t>(d->depth));
  Put16(b + 84, static_cast<uint16_t>(d->clutID));
  if (OSErr err = WriteAt(spool->fileRef, 16 + D, b, sizeof b)) return err;
  return d->clutID == 0 ? WriteSpoolColorTable(spool) : noErr;
}

OSErr WriteSpoolRows(SpoolImageFile* spool, const Rect* rect, const void* source, int64_t rowBytes,
                     uint8_t* staging, int64_t stagingSize) {
  // Casting const away is sound because MoveRows only reads from `memory` when writing to the
  // file.
  return MoveRows(spool, rect, static_cast<uint8_t*>(const_cast<void*>(source)), rowBytes, staging,
                  stagingSize, true);
}

OSErr ReadSpoolRows(SpoolImageFile* spool, const Rect* rect, void* destination, int64_t rowBytes,
                    uint8_t* staging, int64_t stagingSize) {
  return MoveRows(spool, rect, static_cast<uint8_t*>(destination), rowBytes, staging, stagingSize,
                  false);
}

// Checks its arguments itself because it can be called directly as well as from MoveRows. An error
// midway leaves the earlier rows written.
OSErr WriteSpoolRowsByRow(SpoolImageFile* spool, const Rect& rect, const void* source,
                          int64_t rowBytes) {
  int64_t length = 0;
  if (OSErr err = CheckRows(spool, &rect, source, rowBytes, &length)) return err;
  const auto* p = static_cast<const uint8_t*>(source);
  for (int64_t y = rect.top; y < rect.bottom; ++y, p += rowBytes)
    if (OSErr err = WriteAt(spool->fileRef, RowPosition(spool, y, rect), p, length)) return err;
  return noErr;
}

// Reads from the file even when the rows are mapped, so unlike ReadSpoolRows it needs the file
// open.
OSErr ReadSpoolRowsByRow(SpoolImageFile* spool, const Rect& rect, void* destination,
                         int64_t rowBytes) {
  int64_t length = 0;
  if (OSErr err = CheckRows(spool, &rect, destination, rowBytes, &length)) return err;
  auto* p = static_cast<uint8_t*>(destination);
  for (int64_t y = rect.top; y < rect.bottom; ++y, p += rowBytes)
    if (OSErr err = ReadAt(spool->fileRef, RowPosition(spool, y, rect), p, length)) return err;
  return noErr;
}
