/*
 * Moves pixels between pixel maps and a temporary file in steps that the store's state records:
 * the file is created, sized from a pixel map, then written, and only a written store can be read.
 * Reads and writes all go through Transfer, which checks rectangles and depth and moves whole
 * rows, directly or by way of a band buffer. Pixel maps of another format pass through a temporary
 * map of the store's format.
 */
#include "imaging/zut_TempPixelStore.h"

#include <vector>

#include "app/dk_FileUtils.h"
#include "imaging/zut_GWorldBuilders.h"
#include "media/CopyBits.h"
#include "media/Owners.h"

using namespace media;

namespace {

bool SupportedSize(int16_t size) {
  return size == 1 || size == 2 || size == 4 || size == 8 || size == 16 || size == 24 || size == 32;
}

// Shared edges count as inside. An empty inner rectangle is refused, so later heights and widths
// are above zero.
bool Inside(const Rect& inner, const Rect& outer) {
  return !EmptyRect(&inner) && inner.top >= outer.top && inner.left >= outer.left &&
         inner.bottom <= outer.bottom && inner.right <= outer.right;
}

OSErr Seek(const TempPixelStore* s, int64_t offset) {
  return SetFPos(s->fileRef, fsFromStart, offset);
}

// Moves the store's rows top..bottom (store coordinates) between the file and `buffer`.
OSErr MoveRows(const TempPixelStore* s, int16_t top, int16_t bottom, uint8_t* buffer, bool write) {
  // Widened before subtracting, so the file position is worked out in 64 bits. With bounds.top
  // -10, top 5 and rowBytes 64 the rows start at 15 * 64 = 960.
  const int64_t offset = (int64_t{top} - s->bounds.top) * s->rowBytes;
  int64_t count = (int64_t{bottom} - top) * s->rowBytes;
  if (OSErr err = Seek(s, offset)) return err;
  return write ? FSWrite(s->fileRef, &count, buffer) : FSRead(s->fileRef, &count, buffer);
}

OSErr Transfer(const Rect& r, TempPixelStore* s, PixMapHandle pm, const Rect& pr, bool write) {
  if (!s || !pm) return paramErr;
  if (s->state < (write ? kTempPixelStoreSized : kTempPixelStoreWritten)) return paramErr;
  if (!Inside(r, s->bounds) || !Inside(pr, pm->bounds)) return paramErr;
  if (RectWidth(r) != RectWidth(pr) || RectHeight(r) != RectHeight(pr)) return paramErr;
  if (pm->pixelSize != s->pixelSize) return paramErr;
  PixelsStateSaver lock(pm);
  if (!lock.locked()) return paramErr;
  const int64_t stride = QTGetPixMapHandleRowBytes(pm);
  // When the whole store meets the whole map and the row lengths agree, file and memory share one
  // layout and no band is needed.
  if (EqualRect(&pr, &pm->bounds) && EqualRect(&r, &s->bounds) && stride == s->rowBytes) {
    return MoveRows(s, r.top, r.bottom, reinterpret_cast<uint8_t*>(pm->baseAddr), write);
  }
  // A band of whole store rows: pixels around the rectangle and the row padding keep their
  // bytes, whatever the pixel size.
  std::vector<uint8_t> band;
  try {
    band.resize(static_cast<size_t>(RectHeight(r) * s->rowBytes));
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  // The band keeps the store's coordinates and full width, so r serves unchanged as the rectangle
  // within it.
  const Rect bandBounds = MakeRect(r.top, s->bounds.left, r.bottom, s->bounds.right);
  // This map lies over band's memory: rows read into band appear in it, and pixels copied into it
  // go to the file. band must not be resized from here on.
  PixMapOwner bandMap;
  if (OSErr err = NewPixMapFromPtr(OutParam(bandMap), s->pixelFormat, &bandBounds, s->colorTable,
                                   reinterpret_cast<Ptr>(band.data()), s->rowBytes))
    return err;
  // A write reads the rows first too, so that pixels beside r go back unchanged. Only a read fails
  // at the end of the file; a write keeps the band's initial zeros there.
  if (OSErr err = MoveRows(s, r.top, r.bottom, band.data(), false);
      err != noErr && !(write && err == eofErr))
    return err;
  if (!write) return CopyPixMapBits(bandMap.get(), pm, &r, &pr, srcCopy, nullptr);
  if (OSErr err = CopyPixMapBits(pm, bandMap.get(), &pr, &r, srcCopy, nullptr)) return err;
  return MoveRows(s, r.top, r.bottom, band.data(), true);
}

// A pixel map of the store's format and table over `bounds`, for depth conversion.
OSErr StoreShapedPixMap(const TempPixelStore* s, const Rect& bounds, PixMapOwner* out) {
  return NewPixMapForFormat(OutParam(*out), s->pixelFormat, &bounds, s->colorTable);
}

OSErr CheckPixMap(const TempPixelStore* s, PixMapHandle pm, int32_t needed) {
  if (!s || !pm || s->state < needed) return paramErr;
  if (!Inside(pm->bounds, s->bounds) || !SupportedSize(pm->pixelSize)) return paramErr;
  return noErr;
}

}  // namespace

OSErr TempPixelStoreCreateFile(TempPixelStore* store) {
  if (!store) return paramErr;
  dk_FileSpec spec;
  OSErr err = MakeTempFileSpec(spec, "OST");
  if (err == noErr) {
    // fnfErr here says the name is free, which is what a new file needs.
    err = NativePathNameToFSSpec(spec.Path(), &store->file);
    if (err == fnfErr)
      err = noErr;
    else if (err == noErr)
      err = dupFNErr;
  }
  // Created exclusively: a file that appeared under the name meanwhile is never reused.
  if (err == noErr) err = FSpCreatePrivate(store->file);
  if (err != noErr) {
    // Cleared because TempPixelStoreDispose deletes whatever file is named here, and the store has
    // made none under this name.
    store->file = FSSpec{};
    store->state = kTempPixelStoreEmpty;
    return err;
  }
  err = FSpOpenDF(store->file, fsRdWrPerm, &store->fileRef);
  if (err != noErr) {
    store->fileRef = -1;
    (void)FSpDelete(store->file);  // cleanup only
    store->file = FSSpec{};
    return err;
  }
  store->state = kTempPixelStoreOpen;
  return noErr;
}

OSErr TempPixelStoreSetGeometry(TempPixelStore* store, PixMapHandle pm) {
  if (!store || !pm || store->state < kTempPixelStoreOpen) return paramErr;
  if (EmptyRect(&pm->bounds) || !SupportedSize(pm->pixelSize)) return paramErr;
  const int64_t rowBytes = QTGetPixMapHandleRowBytes(pm);
  if (rowBytes <= 0) return paramErr;
  const int64_t bytes = int64_t{RectHeight(pm->bounds)} * rowBytes;
  // An earlier charge goes back first, so a repeated call counts only the new length.
  store->disk.GiveBackAll();
  store->disk.TakeAnyway(bytes);  // the window needs it
  if (OSErr err = SetEOF(store->fileRef, bytes)) return err;
  store->bounds = pm->bounds;
  store->pixelSize = pm->pixelSize;
  store->pixelFormat = GetPixMapPixelFormat(pm);
  store->rowBytes = rowBytes;
  // Depths above 8 bits hold colours directly and need no table. The borrowed table must outlive
  // the store's transfers.
  store->colorTable = pm->pixelSize <= 8 ? pm->pmTable : nullptr;
  // This also takes a written store back to sized: its old rows may not fit the new geometry, so
  // reads are refused until TempPixelStoreWriteFromPixMap succeeds again.
  store->state = kTempPixelStoreSized;
  return noErr;
}

// Leaves the state alone: pixels written here become readable only once
// TempPixelStoreWriteFromPixMap has succeeded for this geometry.
OSErr TempPixelStoreWritePixMap(const Rect& storeRect, TempPixelStore* store, PixMapHandle pm,
                                const Rect& pmRect) {
  return Transfer(storeRect, store, pm, pmRect, true);
}

OSErr TempPixelStoreReadPixMap(const Rect& storeRect, TempPixelStore* store, PixMapHandle pm,
                               const Rect& pmRect) {
  return Transfer(storeRect, store, pm, pmRect, false);
}

OSErr TempPixelStoreWriteFromPixMap(TempPixelStore* store, PixMapHandle pm) {
  if (OSErr err = CheckPixMap(store, pm, kTempPixelStoreSized)) return err;
  OSErr err;
  // Formats are compared, not depths: two formats can share a pixel size, and Transfer, which
  // checks only the size, may move the bytes without converting them.
  if (GetPixMapPixelFormat(pm) == store->pixelFormat) {
    err = TempPixelStoreWritePixMap(pm->bounds, store, pm, pm->bounds);
  } else {
    PixMapOwner converted;
    err = StoreShapedPixMap(store, pm->bounds, &converted);
    if (err == noErr) err = CopyPixMapBits(pm, converted.get(), nullptr, nullptr, srcCopy, nullptr);
    if (err == noErr)
      err = TempPixelStoreWritePixMap(pm->bounds, store, converted.get(), pm->bounds);
  }
  if (err == noErr) store->state = kTempPixelStoreWritten;
  return err;
}

OSErr TempPixelStoreReadIntoPixMap(TempPixelStore* store, PixMapHandle pm) {
  if (OSErr err = CheckPixMap(store, pm, kTempPixelStoreWritten)) return err;
  if (GetPixMapPixelFormat(pm) == store->pixelFormat)
    return TempPixelStoreReadPixMap(pm->bounds, store, pm, pm->bounds);
  PixMapOwner converted;
  OSErr err = StoreShapedPixMap(store, pm->bounds, &converted);
  if (err == noErr) err = TempPixelStoreReadPixMap(pm->bounds, store, converted.get(), pm->bounds);
  if (err == noErr) err = CopyPixMapBits(converted.get(), pm, nullptr, nullptr, srcCopy, nullptr);
  return err;
}

OSErr TempPixelStoreReadIntoGWorld(GWorldPtr world, TempPixelStore* store) {
  if (!world) return paramErr;
  GWorldSaver saver(world);
  return TempPixelStoreReadIntoPixMap(store, GetGWorldPixMap(world));
}

void TempPixelStoreDispose(TempPixelStore* store) {
  if (!store) return;
  store->disk.GiveBackAll();
  // Closed before it is deleted. The fields reset below leave a second call no file to close or
  // delete.
  if (store->fileRef != -1) (void)FSClose(store->fileRef);      // cleanup only
  if (!store->file.path.empty()) (void)FSpDelete(store->file);  // cleanup only
  store->file = FSSpec{};
  store->fileRef = -1;
  store->pixelFormat = 0;
  store->pixelSize = 0;
  store->rowBytes = 0;
  store->bounds = Rect{};
  store->colorTable = nullptr;
  store->state = kTempPixelStoreEmpty;
}
