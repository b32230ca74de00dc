/*
 * Caches frames of pixels as temporary spool files, found by owner key and frame key. StoreFrame
 * overwrites a fitting file in place or writes a new one, evicting frames of low priority and old
 * use when a budget is short. GetFrame reads the rows straight into a matching world or through a
 * temporary world that CopyGWorldBits converts. The map owns the entries; open_ and mapped_ hold
 * raw pointers to them, least recently used first, so an entry has to leave both lists before it
 * is erased. FreeEntry does that and also settles the budgets.
 */
#include "imaging/zut_ImageBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "app/dk_FileUtils.h"
#include "app/zut_Alerts.h"
#include "imaging/zut_GWorldBuilders.h"
#include "imaging/zut_MediaHelpers.h"
#include "imaging/zut_QTUtils.h"
#include "media/CopyBits.h"
#include "media/DataRef.h"
#include "media/Owners.h"

using namespace media;

namespace {

uint32_t NextUseStamp() { return NextCacheUseStamp(); }

// Too many open files counts as full too: SpoolPixMap answers any of the three by evicting frames
// and trying again, and StoreFrame reports them all as kFrameCacheFullErr.
bool IsFileSystemFull(OSErr err) { return err == dskFulErr || err == dirFulErr || err == tmfoErr; }

// Shared edges count as inside. An empty inner rectangle can pass, so callers that need pixels
// test NonEmpty as well.
bool InsideRect(const Rect& inner, const Rect& outer) {
  return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom &&
         inner.right <= outer.right;
}

bool NonEmpty(const Rect& r) { return r.bottom > r.top && r.right > r.left; }

// What a spool file takes of the disk: whole blocks. A file of a few bytes takes one, so that
// the disk budget also bounds how many entries (and the memory each keeps) tiny frames make.
constexpr int64_t kSpoolBlockBytes = 4096;
int64_t SpoolDiskBytes(int64_t fileLength) {
  // Rounds up to a whole block: 1 byte counts as 4096, 4096 stays 4096, and 4097 becomes 8192.
  return (fileLength + kSpoolBlockBytes - 1) / kSpoolBlockBytes * kSpoolBlockBytes;
}

int32_t FormatBits(OSType pixelFormat) {
  return pixelFormat == k24RGBPixelFormat ? 24 : QTGetPixelSize(pixelFormat);
}

}  // namespace

// Counts the pixels without row padding, which is the measure bytesInUse_ and budget_ use; the
// disk budget counts padded rows separately. The product is 64-bit because 32 bits at 32767 by
// 32767 is about 34 billion. A 32-bit frame of 1920 by 1080 gives 8294400.
int64_t FrameImageBytes(OSType pixelFormat, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  return int64_t{FormatBits(pixelFormat)} * width * height / 8;
}

zut_ImageBuffer::zut_ImageBuffer() = default;

// Goes through FreeEntry for each entry, so that the temporary files are deleted and their bytes
// go back to the disk budget.
zut_ImageBuffer::~zut_ImageBuffer() { RemoveAll(); }

// A failed allocation is not reported: staging_ and stagingSize_ stay as they were, and the next
// call tries again.
void zut_ImageBuffer::EnsureScratchBuffer() {
  if (stagingSize_ == kFrameCacheStagingSize) return;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kFrameCacheStagingSize]);
  if (!buffer) return;
  staging_ = std::move(buffer);
  stagingSize_ = kFrameCacheStagingSize;
}

// Frame key 0 stands for no frame, while owner key 0 is an ordinary key here. The pointer is
// borrowed from the map and dies with the entry, so don't keep it across a call that may evict.
FrameCacheEntry* zut_ImageBuffer::FindEntry(int32_t frameKey, int32_t ownerKey) {
  if (frameKey == 0) return nullptr;
  auto it = entries_.find(Key{ownerKey, frameKey});
  return it == entries_.end() ? nullptr : it->second.get();
}

// The pointers are borrowed, in key order, and go stale as soon as their entries are removed.
std::vector<const FrameCacheEntry*> zut_ImageBuffer::Entries() const {
  std::vector<const FrameCacheEntry*> out;
  out.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) out.push_back(entry.get());
  return out;
}

// Makes sure the entry's file is open and is the last in open_. With A, B, C open, asking for A
// leaves B, C, A, so B is the next to be closed. On failure the entry is not in the list.
OSErr zut_ImageBuffer::OpenEntry(FrameCacheEntry* entry) {
  auto it = std::find(open_.begin(), open_.end(), entry);
  if (it != open_.end()) {
    // Most recently used goes last.
    std::rotate(it, it + 1, open_.end());
    return noErr;
  }
  // Room is made before the new file opens, so the cache holds at most kMaxOpenSpoolFiles even for
  // a moment.
  while (open_.size() >= kMaxOpenSpoolFiles) {
    (void)CloseSpoolImageFile(open_.front()->spool.get());  // reopened when next needed
    open_.erase(open_.begin());
  }
  OSErr err = OpenSpoolImageFile(entry->spool.get());
  if (err == tmfoErr && !open_.empty()) {
    // Other parts of the program hold files too: give back ours and try once more.
    // Reopened when next needed.
    for (FrameCacheEntry* e : open_) (void)CloseSpoolImageFile(e->spool.get());
    open_.clear();
    err = OpenSpoolImageFile(entry->spool.get());
  }
  if (err == noErr) open_.push_back(entry);
  return err;
}

// Only drops the pointer and leaves the file open; FreeEntry disposes of the spool file
// afterwards.
void zut_ImageBuffer::ForgetOpen(FrameCacheEntry* entry) {
  auto it = std::find(open_.begin(), open_.end(), entry);
  if (it != open_.end()) open_.erase(it);
}

// Best effort: failure is not reported, because the caller can still read the rows from the open
// file. An entry already mapped just moves to the end of the list.
void zut_ImageBuffer::MapEntry(FrameCacheEntry* entry) {
  auto it = std::find(mapped_.begin(), mapped_.end(), entry);
  if (it != mapped_.end()) {
    std::rotate(it, it + 1, mapped_.end());
    return;
  }
  while (mapped_.size() >= kMaxMappedSpoolFiles) UnmapEntry(mapped_.front());
  // Without a mapping (no room in the memory budget, none from the system) the rows are read
  // from the file.
  const int64_t bytes = entry->spool->dataSize;
  // The bytes are counted before the mapping is made, so a failed mapping has to give them back.
  if (!memory_.Take(bytes)) return;
  if (MapSpoolRows(entry->spool.get()) != noErr) {
    memory_.GiveBack(bytes);
    return;
  }
  mapped_.push_back(entry);
  // Remembered so that UnmapEntry gives back exactly the amount taken here.
  entry->mappedBytes = bytes;
}

// Does nothing for an entry that is not mapped, which lets FreeEntry call it for any entry. The
// frame itself stays in its file.
void zut_ImageBuffer::UnmapEntry(FrameCacheEntry* entry) {
  auto it = std::find(mapped_.begin(), mapped_.end(), entry);
  if (it == mapped_.end()) return;
  mapped_.erase(it);
  UnmapSpoolRows(entry->spool.get());
  memory_.GiveBack(entry->mappedBytes);
  entry->mappedBytes = 0;
}

// Tells what ReleaseOldest would let go next, without releasing it. A mapping is reported with
// priority 0 whatever its frame's priority, since unmapping loses no frame; evictionLimit matters
// only for the disk.
bool zut_ImageBuffer::Oldest(Budget budget, uint32_t evictionLimit, uint32_t* priority,
                             uint32_t* lastUse) const {
  if (budget == Budget::kMemory) {
    if (mapped_.empty()) return false;
    *priority = 0;
    *lastUse = mapped_.front()->useStamp;
    return true;
  }
  const FrameCacheEntry* e = EvictionCandidate(evictionLimit);
  if (e == nullptr) return false;
  *priority = e->priority;
  *lastUse = e->useStamp;
  return true;
}

// For memory this only unmaps a file, and the frame stays readable. For the disk it removes a
// whole frame. False means there was nothing that may go.
bool zut_ImageBuffer::ReleaseOldest(Budget budget, uint32_t evictionLimit) {
  if (budget == Budget::kMemory) {
    if (mapped_.empty()) return false;
    UnmapEntry(mapped_.front());
    return true;
  }
  const FrameCacheEntry* e = EvictionCandidate(evictionLimit);
  return e != nullptr && RemoveFrame(e->frameKey, e->ownerKey);
}

// All mapped memory can go whatever the limit. On disk only entries with a priority strictly below
// the limit count, the same test EvictionCandidate applies.
int64_t zut_ImageBuffer::ReleasableBytes(Budget budget, uint32_t evictionLimit) const {
  if (budget == Budget::kMemory) return memory_.bytes();
  int64_t bytes = 0;
  for (const auto& [key, entry] : entries_)
    if (entry->priority < evictionLimit) bytes += entry->fileBytes;
  return bytes;
}

// The entry's read count is left alone, so the next GetFrame tries to map the file again at once.
void zut_ImageBuffer::ReleaseMemoryUnusedSince(int64_t sinceMs) {
  // Least recently read first: the walk ends at the first one read since.
  while (!mapped_.empty() && mapped_.front()->usedMs < sinceMs) UnmapEntry(mapped_.front());
}

OSErr zut_ImageBuffer::StoreFrame(const FrameStoreRequest* request) {
  if (!request || request->frameKey == 0 || request->requestKind == 0) return Recorded(paramErr);
  OSErr err = StoreSpooled(request);
  if (IsFileSystemFull(err)) err = kFrameCacheFullErr;
  return Recorded(err);
}

// Overwrites the existing file when the pixel format and the size in pixels are the same. The
// entry then keeps its flags and info record, and no budget changes because the size does not.
OSErr zut_ImageBuffer::StoreSpooled(const FrameStoreRequest* request) {
  FrameCacheEntry* entry = FindEntry(request->frameKey, request->ownerKey);
  if (request->requestKind == kFrameStorePixMap && entry && request->world) {
    const Rect port = request->world->portRect;
    const Rect& asked = request->rect;
    const bool askedEmpty = !NonEmpty(asked);
    if (askedEmpty || InsideRect(asked, port)) {
      const Rect r = askedEmpty ? port : asked;
      const Rect pixels = GetPixelBlockRect(request->world->portPixMap, &r);
      const SpoolImageFile* spool = entry->spool.get();
      if (spool->pixelFormat == GetGWorldPixelFormat(request->world) &&
          spool->Width() == RectWidth(pixels) && spool->Height() == RectHeight(pixels)) {
        entry->useStamp = NextUseStamp();
        entry->usedMs = CacheClockMs();
        if (OSErr err = OpenEntry(entry)) return err;
        return WritePixMapToSpool(r, request->world, entry->spool.get());
      }
    }
  }
  (void)RemoveFrame(request->frameKey, request->ownerKey);  // absent is fine
  // The old entry had to go first: its bytes are free again for the new file, and assigning over
  // it in the map would leave its pointer in open_ and mapped_. If the store fails from here on,
  // the key has no frame.
  return SpoolPixMap(request);
}

// Takes room in the image budget, then in the disk budget, then creates and fills the file, and
// only then enters the frame in the map. A failure at any step therefore leaves no half-written
// entry, though frames evicted for room stay gone.
OSErr zut_ImageBuffer::SpoolPixMap(const FrameStoreRequest* request) {
  GWorldPtr world = request->world;
  if (!world || !world->portPixMap) return paramErr;
  const Rect port = world->portRect;
  Rect r = request->rect;
  // An empty rectangle means the whole port; one that reaches outside the port is refused, not
  // clipped.
  if (NonEmpty(r)) {
    if (!InsideRect(r, port)) return paramErr;
  } else {
    r = port;
  }
  const OSType format = GetGWorldPixelFormat(world);
  CTabHandle table = nullptr;
  PixMapHandle pm = world->portPixMap;
  // An indexed world's colour table is passed on only when its seed differs from the format's own
  // number. Otherwise table stays null and the file is created without one.
  if ((format == k2IndexedPixelFormat || format == k4IndexedPixelFormat ||
       format == k8IndexedPixelFormat) &&
      pm->pmTable && pm->pmTable->ctSeed != static_cast<int32_t>(format))
    table = pm->pmTable;
  // A world of a dense screen keeps all its pixels.
  const Rect pixels = GetPixelBlockRect(pm, &r);
  const int32_t width = RectWidth(pixels);
  const int32_t height = RectHeight(pixels);
  const int64_t size = FrameImageBytes(format, width, height);
  if (OSErr err = MakeRoom(size, request->evictionLimit)) return err;
  // The file: the pixel atom, the description atom and a table of at most 256 entries.
  const int64_t fileBytes =
      SpoolDiskBytes(16 + SpoolRowBytes(width, FormatBits(format)) * height +
                     kImageDescriptionRecordSize + (table != nullptr ? 16 + 8 * 256 : 0));
  // This is an upper estimate, as the real table length is known only once the file is made: a
  // table is counted at its largest, 16 + 8 * 256 = 2064 bytes.
  if (!disk_.Take(fileBytes, request->evictionLimit)) return kFrameCacheFullErr;
  // Counted from here; given back on the way out but for what the entry's file holds.
  struct Planned {
    BudgetAccount& disk;
    int64_t bytes;
    ~Planned() { disk.GiveBack(bytes); }
  } planned{disk_, fileBytes};

  dk_FileSpec tempSpec;
  if (OSErr err = MakeTempFileSpec(tempSpec, "Temp")) return err;
  const FSSpec file{tempSpec.Path()};
  std::unique_ptr<SpoolImageFile> spool;
  OSErr err = CreateSpoolImageFile(&spool, file, format, width, height, table);
  if (IsFileSystemFull(err)) {
    // The disk itself is full although the budget is not, so frames worth at least twice this one
    // must go. Adding the unused budget forces that: with a budget of 100, 90 in use and a size of
    // 10, needed is 10 + 20 = 30, and MakeRoom evicts until at most 70 are in use. If too little
    // may be evicted, the store fails.
    const int64_t free = std::max<int64_t>(budget_ - bytesInUse_, 0);
    if (OSErr roomErr = MakeRoom(free + 2 * size, request->evictionLimit)) return roomErr;
    err = CreateSpoolImageFile(&spool, file, format, width, height, table);
  }
  if (err != noErr) return err;
  err = WritePixMapToSpool(r, world, spool.get());
  std::unique_ptr<FrameCacheEntry> entry;
  if (err == noErr) {
    entry.reset(new (std::nothrow) FrameCacheEntry);
    if (!entry) err = memFullErr;
  }
  // The entry does not exist yet, so nothing else would remove this file. It is disposed of first
  // and deleted after that.
  if (err != noErr) {
    (void)DisposeSpoolImageFile(spool.get());  // cleanup only
    (void)FSpDelete(file);                     // cleanup only
    return err;
  }
  entry->spool = std::move(spool);
  entry->frameKey = request->frameKey;
  entry->ownerKey = request->ownerKey;
  entry->useStamp = NextUseStamp();
  entry->usedMs = CacheClockMs();
  entry->priority = request->priority;
  entry->imageBytes = size;
  entry->fileBytes = SpoolDiskBytes(16 + entry->spool->dataSize + entry->spool->descriptionSize);
  // The map takes ownership on the next line and empties entry, so the raw pointer is kept for the
  // steps after it.
  FrameCacheEntry* raw = entry.get();
  entries_[Key{request->ownerKey, request->frameKey}] = std::move(entry);
  bytesInUse_ += size;
  // If 12288 bytes were planned and the file takes 8192, planned gives back 4096 on return and
  // 8192 stay counted until FreeEntry.
  planned.bytes = fileBytes - raw->fileBytes;  // a table of fewer entries
  // The new file is open: it joins the open set as the most recent.
  while (open_.size() >= kMaxOpenSpoolFiles) {
    (void)CloseSpoolImageFile(open_.front()->spool.get());  // reopened when next needed
    open_.erase(open_.begin());
  }
  open_.push_back(raw);
  return noErr;
}

// Writes the pixels of rect as the complete contents of the spool file, whose size must already
// match. Used both for a new file and for overwriting an old one.
OSErr zut_ImageBuffer::WritePixMapToSpool(const Rect& rect, GWorldPtr world,
                                          SpoolImageFile* spool) {
  PixMapHandle pm = GetGWorldPixMap(world);
  if (!pm) return paramErr;
  GWorldSaver saver(world);
  PixelsStateSaver lock(pm);
  // Has to come before baseAddr is used; it fails when the pixels have been purged.
  if (!LockPixels(pm)) return paramErr;
  const int64_t bits = pm->pixelSize;
  const Rect& bounds = pm->bounds;
  if (!InsideRect(rect, bounds)) return paramErr;
  const Rect pixels = GetPixelBlockRect(pm, &rect);
  // Rows are handled from a whole byte on. At 4 bits a left edge of 2 is bit 8 and passes, while 3
  // is bit 12 and is refused.
  if ((int64_t{pixels.left} * bits) % 8 != 0) return paramErr;
  const int64_t rowBytes = QTGetPixMapHandleRowBytes(pm);
  // The first byte of the rectangle: at 32 bits, left 10, top 2 and 400 bytes a row give 40 + 800
  // = 840 bytes past the base address.
  const auto* start = reinterpret_cast<const uint8_t*>(pm->baseAddr) +
                      int64_t{pixels.left} * bits / 8 + int64_t{pixels.top} * rowBytes;
  const Rect whole = MakeRect(0, 0, static_cast<int16_t>(RectHeight(pixels)),
                              static_cast<int16_t>(RectWidth(pixels)));
  return WriteSpoolRows(spool, &whole, start, rowBytes, staging_.get(), stagingSize_);
}

// A frame that is not in the cache gives paramErr, the same as a bad argument; HasFrame or
// GetFrameSize can tell the two apart beforehand.
OSErr zut_ImageBuffer::GetFrame(int32_t frameKey, int32_t ownerKey, GWorldPtr destination,
                                const Rect* rect) {
  if (frameKey == 0 || !destination) return Recorded(paramErr);
  FrameCacheEntry* entry = FindEntry(frameKey, ownerKey);
  if (!entry) return Recorded(paramErr);
  return Recorded(ReadSpooled(entry, destination, rect));
}

OSErr zut_ImageBuffer::ReadSpooled(FrameCacheEntry* entry, GWorldPtr destination,
                                   const Rect* rect) {
  SpoolImageFile* spool = entry->spool.get();
  if (!spool || spool->bitsPerPixel <= 0 || !spool->description) return paramErr;
  PixMapHandle pm = GetGWorldPixMap(destination);
  if (!pm) return paramErr;
  Rect r = destination->portRect;
  if (rect) {
    // Unlike in a store, an empty rectangle is an error here; only a null one means the whole
    // port.
    if (!NonEmpty(*rect)) return paramErr;
    r = *rect;
  }
  if (!InsideRect(r, pm->bounds)) return paramErr;
  const int32_t width = spool->Width();
  const int32_t height = spool->Height();
  const Rect whole = MakeRect(0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width));
  // Pixels go straight in only when the destination holds them the way they were stored;
  // any other destination gets them converted (and scaled) by a copy.
  const Rect pixels = GetPixelBlockRect(pm, &r);
  const bool straight = RectWidth(pixels) == width && RectHeight(pixels) == height &&
                        pm->pixelSize == spool->bitsPerPixel &&
                        GetGWorldPixelFormat(destination) == spool->pixelFormat;
  // Mapped rows need no open file.
  if (!spool->rowsView) {
    if (OSErr err = OpenEntry(entry)) return err;
  }
  // The count stops at 2. Starting from 0, the first read uses the file alone and the second maps
  // it, so a frame read just once takes no mapping memory.
  if (entry->reads < 2) ++entry->reads;
  entry->useStamp = NextUseStamp();
  entry->usedMs = CacheClockMs();
  if (entry->reads >= 2) MapEntry(entry);
  if (straight) {
    PixelsStateSaver lock(pm);
    if (!LockPixels(pm)) return paramErr;
    const int64_t bits = pm->pixelSize;
    if ((int64_t{pixels.left} * bits) % 8 != 0) return paramErr;
    const int64_t rowBytes = QTGetPixMapHandleRowBytes(pm);
    auto* start = reinterpret_cast<uint8_t*>(pm->baseAddr) + int64_t{pixels.left} * bits / 8 +
                  int64_t{pixels.top} * rowBytes;
    return ReadSpoolRows(spool, &whole, start, rowBytes, staging_.get(), stagingSize_);
  }
  GWorldPtr tempWorld = nullptr;
  // The temporary world takes the stored format, size and colour table, so the rows fit it
  // unconverted. CopyGWorldBits then does the conversion and any scaling into r.
  if (OSErr err =
          QTNewGWorld(&tempWorld, spool->pixelFormat, &whole, spool->colorTable.get(), nullptr, 0))
    return err;
  const media::GWorldOwner temp(tempWorld);
  PixMapHandle tpm = temp->portPixMap;
  {
    PixelsStateSaver lock(tpm);
    if (!LockPixels(tpm)) return paramErr;
    if (OSErr err = ReadSpoolRows(spool, &whole, tpm->baseAddr, QTGetPixMapHandleRowBytes(tpm),
                                  staging_.get(), stagingSize_))
      return err;
  }
  GWorldSaver saver(destination);
  return CopyGWorldBits(destination, temp.get(), &whole, &r, srcCopy);
}

// Gives the stored rows to a caller's buffer with no conversion: format, width and height must
// match exactly, and the buffer must hold height rows of rowBytes. The use stamp and read count
// don't change, so this neither delays eviction nor leads to a mapping.
OSErr zut_ImageBuffer::CopyFrameRows(int32_t frameKey, int32_t ownerKey, uint8_t* pixels,
                                     int64_t rowBytes, OSType format, int32_t width,
                                     int32_t height) {
  FrameCacheEntry* entry = FindEntry(frameKey, ownerKey);
  SpoolImageFile* spool = entry != nullptr ? entry->spool.get() : nullptr;
  if (!spool || !pixels || spool->pixelFormat != format || spool->Width() != width ||
      spool->Height() != height)
    return paramErr;
  // Mapped rows need no open file.
  if (!spool->rowsView) {
    if (OSErr err = OpenEntry(entry)) return err;
  }
  const Rect whole = MakeRect(0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width));
  return ReadSpoolRows(spool, &whole, pixels, rowBytes, staging_.get(), stagingSize_);
}

// Either output may be null. On false neither is written.
bool zut_ImageBuffer::GetFrameSize(int32_t frameKey, int32_t ownerKey, int32_t* width,
                                   int32_t* height) {
  FrameCacheEntry* entry = FindEntry(frameKey, ownerKey);
  if (!entry || !entry->spool || !entry->spool->description) return false;
  if (width) *width = entry->spool->Width();
  if (height) *height = entry->spool->Height();
  return true;
}

// Does more than look up the key: it also builds a data reference to the file and a copy of its
// description, and a failure of either gives false. Both are left in location on success.
bool zut_ImageBuffer::HasFrame(int32_t frameKey, int32_t ownerKey, SpoolDataLocation* location) {
  if (!location) return false;
  *location = SpoolDataLocation{};
  FrameCacheEntry* entry = FindEntry(frameKey, ownerKey);
  if (!entry || !entry->spool) return false;
  Handle ref = nullptr;
  FourCC type = 0;
  if (NewFileDataRef(entry->spool->file, &ref, &type) != noErr) return false;
  ImageDescriptionHandle desc = nullptr;
  if (CopySpoolDescription(&desc, entry->spool.get()) != noErr) {
    // The location has not been given the reference yet, so it has to be disposed of here.
    DisposeDataRef(ref);
    return false;
  }
  location->dataRef = ref;
  location->dataRefType = type;
  location->description = desc;
  location->dataOffset = entry->spool->dataOffset;
  location->dataSize = entry->spool->dataSize;
  return true;
}

// The caller's record may be larger than the stored one; only the stored bytes are written and the
// rest is left as it was. A smaller record is refused.
bool zut_ImageBuffer::GetFrameInfo(int32_t frameKey, int32_t ownerKey, void* record,
                                   size_t recordSize) {
  FrameCacheEntry* entry = FindEntry(frameKey, ownerKey);
  if (!entry || !record || entry->infoTag != kFrameInfoTag || entry->info.size() > recordSize)
    return false;
  std::memcpy(record, entry->info.data(), entry->info.size());
  return true;
}

bool zut_ImageBuffer::SetFrameInfo(int32_t frameKey, int32_t ownerKey, const void* record,
                                   size_t recordSize) {
  FrameCacheEntry* entry = FindEntry(frameKey, ownerKey);
  if (!entry) return false;
  // The tag is cleared first and set again only after the copy succeeds, so GetFrameInfo cannot
  // return a half-replaced record. A null record erases the info and also returns false.
  entry->infoTag = 0;
  if (!record) {
    entry->info.clear();
    entry->info.shrink_to_fit();
    return false;
  }
  try {
    entry->info.assign(static_cast<const uint8_t*>(record),
                       static_cast<const uint8_t*>(record) + recordSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
  entry->infoTag = kFrameInfoTag;
  return true;
}

// The order matters: the entry leaves open_ and mapped_ while its spool still exists, the budgets
// are settled from its own fields, and the erase comes last because it destroys the entry. The
// iterator and any pointer to the entry are dead afterwards.
void zut_ImageBuffer::FreeEntry(std::map<Key, std::unique_ptr<FrameCacheEntry>>::iterator it) {
  FrameCacheEntry* entry = it->second.get();
  ForgetOpen(entry);
  UnmapEntry(entry);
  bytesInUse_ -= entry->imageBytes;
  disk_.GiveBack(entry->fileBytes);
  if (entry->spool) {
    // The file is deleted only if the spool was disposed of without error.
    if (DisposeSpoolImageFile(entry->spool.get()) == noErr)
      (void)FSpDelete(entry->spool->file);  // cleanup only
  }
  entries_.erase(it);
}

bool zut_ImageBuffer::RemoveFrame(int32_t frameKey, int32_t ownerKey) {
  if (frameKey == 0) return false;
  auto it = entries_.find(Key{ownerKey, frameKey});
  if (it == entries_.end()) return false;
  FreeEntry(it);
  return true;
}

template <typename Match>
void zut_ImageBuffer::RemoveMatching(Match match) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Taken before FreeEntry erases the current element, which invalidates that iterator but no
    // other in a std::map.
    auto next = std::next(it);
    if (match(*it->second)) FreeEntry(it);
    it = next;
  }
}

// Owner key 0 is ignored, so frames stored under it go only one by one, by their flags, by
// eviction or with RemoveAll.
void zut_ImageBuffer::RemoveOwnerFrames(int32_t ownerKey) {
  if (ownerKey == 0) return;
  RemoveMatching([ownerKey](const FrameCacheEntry& e) { return e.ownerKey == ownerKey; });
}

void zut_ImageBuffer::PurgeFlagged(int32_t mask) {
  // Every bit of the mask must be set: with mask 3, flags 1 stay and flags 3 or 7 go. A mask of 0
  // matches every frame.
  RemoveMatching([mask](const FrameCacheEntry& e) { return (e.userFlags & mask) == mask; });
}

void zut_ImageBuffer::RemoveAll() {
  RemoveMatching([](const FrameCacheEntry&) { return true; });
  bytesInUse_ = 0;
}

// 0 means either no flags or no such frame.
int32_t zut_ImageBuffer::GetFrameFlags(int32_t frameKey, int32_t ownerKey) {
  FrameCacheEntry* entry = FindEntry(frameKey, ownerKey);
  return entry ? entry->userFlags : 0;
}

// Replaces the whole set, so a mark made by FlagFrame is lost unless flags includes it.
void zut_ImageBuffer::SetFrameFlags(int32_t frameKey, int32_t ownerKey, int32_t flags) {
  if (FrameCacheEntry* entry = FindEntry(frameKey, ownerKey)) entry->userFlags = flags;
}

void zut_ImageBuffer::FlagFrame(int32_t frameKey, int32_t ownerKey) {
  if (FrameCacheEntry* entry = FindEntry(frameKey, ownerKey)) entry->userFlags |= kFrameFlagMarked;
}

void zut_ImageBuffer::FlagOwnerFrames(int32_t ownerKey) {
  if (ownerKey == 0) return;
  for (auto& [key, entry] : entries_)
    if (entry->ownerKey == ownerKey) entry->userFlags |= kFrameFlagMarked;
}

// Never lowers a priority that is already higher. A kept frame can still be evicted by a request
// whose limit is above kFramePriorityKeep.
void zut_ImageBuffer::KeepFrame(int32_t frameKey, int32_t ownerKey) {
  if (FrameCacheEntry* entry = FindEntry(frameKey, ownerKey))
    entry->priority = std::max(entry->priority, kFramePriorityKeep);
}

// The priority from before KeepFrame is not recorded, so the frame gets 1 whatever it had. Frames
// above kFramePriorityKeep are not touched.
void zut_ImageBuffer::ReleaseKeptFrames() {
  for (auto& [key, entry] : entries_)
    if (entry->priority == kFramePriorityKeep) entry->priority = 1;
}

// Evicts one frame at a time until the image fits; an exact fit is enough, so 80 in use plus 20
// passes a budget of 100. On failure the frames already evicted stay gone.
OSErr zut_ImageBuffer::MakeRoom(int64_t needed, uint32_t evictionLimit) {
  if (needed < 0) return paramErr;
  // Within the cache's own budget; the disk budget, shared with every other holder, is kept
  // as each file is counted.
  while (bytesInUse_ + needed > budget_) {
    int32_t frameKey = 0;
    int32_t ownerKey = 0;
    if (!FindEvictionCandidate(&frameKey, &ownerKey, evictionLimit)) return kFrameCacheFullErr;
    if (!RemoveFrame(frameKey, ownerKey)) return kFrameCacheFullErr;
  }
  return noErr;
}

// Both keys are set to 0 when nothing may go. Use the return value to tell, since 0 is also a
// valid owner key.
bool zut_ImageBuffer::FindEvictionCandidate(int32_t* frameKey, int32_t* ownerKey,
                                            uint32_t evictionLimit) const {
  const FrameCacheEntry* best = EvictionCandidate(evictionLimit);
  if (frameKey) *frameKey = best ? best->frameKey : 0;
  if (ownerKey) *ownerKey = best ? best->ownerKey : 0;
  return best != nullptr;
}

// Picks the lowest priority, then the oldest use stamp. With limit 2 and frames of priority 2
// stamp 5, priority 1 stamp 9 and priority 1 stamp 7, the first is exempt and the last is chosen.
// A limit of 0 protects every frame.
const FrameCacheEntry* zut_ImageBuffer::EvictionCandidate(uint32_t evictionLimit) const {
  const FrameCacheEntry* best = nullptr;
  for (const auto& [key, entry] : entries_) {
    if (entry->priority >= evictionLimit) continue;
    if (!best || entry->priority < best->priority ||
        (entry->priority == best->priority && entry->useStamp < best->useStamp))
      best = entry.get();
  }
  return best;
}
