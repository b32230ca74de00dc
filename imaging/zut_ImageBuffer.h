#pragma once
// The frame image cache: pixels of world rectangles kept under a frame key and an owner key,
// each image in a spool file of its own in the run's temporary folder, under a byte budget.
// Storing beyond the budget evicts entries of low priority, oldest first. Storing the same keys
// again with the same pixel format and size rewrites the file in place. The spool files of all
// caches together stay within the spool's disk budget: a store evicts what any cache used least
// recently among the entries its eviction limit allows (dicom_model/dk_Budgets.h).
//
// A hit must cost about a memory copy, so the pixel rows of spool files read again stay mapped
// into memory and a hit copies them from there without a system call (a first read takes the
// rows from the file: mapping costs several reads, and many entries are read once). The mapped
// rows of all caches together stay within the image memory budget, the least recently read of
// any cache unmapped first, and rows not read for a while are unmapped when the program rests.
// Recently used spool files stay open (a bounded set), and a read from a file whose destination
// rows are laid out as the file's moves the image in one transfer.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/zut_ErrorCodes.h"
#include "app/zut_FrameCacheSizes.h"
#include "dicom_model/dk_Budgets.h"
#include "imaging/zut_SpoolImageFile.h"
#include "media/GWorld.h"
#include "media/ImageDescription.h"
#include "media/Memory.h"

constexpr media::FourCC kFrameCacheKind = media::MakeFourCC("DSPX");
constexpr media::FourCC kFrameStorePixMap = media::MakeFourCC("PXMP");
constexpr media::FourCC kFrameInfoTag = media::MakeFourCC("FIPD");
constexpr uint32_t kFramePriorityKeep = 2;
constexpr uint32_t kFrameFlagMarked = 1;
// Spool files kept open at once.
constexpr size_t kMaxOpenSpoolFiles = 32;
// Spool files whose rows stay mapped into memory at once.
constexpr size_t kMaxMappedSpoolFiles = 1024;

struct FrameStoreRequest {
  media::GWorldPtr world = nullptr;
  media::Rect rect;  // empty: the world's whole port rectangle
  media::FourCC requestKind = kFrameStorePixMap;
  int32_t frameKey = 0;  // never 0
  int32_t ownerKey = 0;
  uint32_t priority = kFramePriorityKeep;
  uint32_t evictionLimit = 3;  // only entries of a lower priority may go to make room
};

// Where a cached image lies: an alias data reference of its spool file and a copy of its
// description, both the caller's to dispose, with the pixels' offset and size in the file.
struct SpoolDataLocation {
  media::Handle dataRef = nullptr;
  media::FourCC dataRefType = 0;
  media::ImageDescriptionHandle description = nullptr;
  int64_t dataOffset = 0;
  int64_t dataSize = 0;
};

struct FrameCacheEntry {
  media::FourCC kind = kFrameCacheKind;
  std::unique_ptr<SpoolImageFile> spool;
  std::vector<uint8_t> info;  // the caller's frame information record
  media::FourCC infoTag = 0;
  int32_t frameKey = 0;
  int32_t ownerKey = 0;
  uint32_t useStamp = 0;
  int64_t usedMs = 0;  // CacheClockMs at the last store or read
  uint32_t reads = 0;  // counted up to two
  uint32_t priority = 0;
  int32_t userFlags = 0;
  int64_t imageBytes = 0;
  int64_t fileBytes = 0;    // the disk the spool file takes: its length in whole blocks
  int64_t mappedBytes = 0;  // while its rows are mapped
};

class zut_ImageBuffer : public CacheBudgetClient {
 public:
  zut_ImageBuffer();
  ~zut_ImageBuffer() override;
  zut_ImageBuffer(const zut_ImageBuffer&) = delete;
  zut_ImageBuffer& operator=(const zut_ImageBuffer&) = delete;

  void EnsureScratchBuffer();

  [[nodiscard]] media::OSErr StoreFrame(const FrameStoreRequest* request);
  // Copies the image into `rect` of the destination (its port rectangle without one), scaled
  // when the sizes differ.
  [[nodiscard]] media::OSErr GetFrame(int32_t frameKey, int32_t ownerKey,
                                      media::GWorldPtr destination, const media::Rect* rect);
  // A one-off read of the image's rows, as they are stored, into `pixels` (rows `rowBytes` apart)
  // when the image is width x height of `format`: it counts neither as a use nor as a read again,
  // so a reader that takes every frame of a series once (a derived series) neither maps their
  // files into memory nor keeps them from eviction. paramErr when absent or of another layout.
  [[nodiscard]] media::OSErr CopyFrameRows(int32_t frameKey, int32_t ownerKey, uint8_t* pixels,
                                           int64_t rowBytes, media::OSType format, int32_t width,
                                           int32_t height);
  bool GetFrameSize(int32_t frameKey, int32_t ownerKey, int32_t* width, int32_t* height);
  bool HasFrame(int32_t frameKey, int32_t ownerKey, SpoolDataLocation* location);
  bool GetFrameInfo(int32_t frameKey, int32_t ownerKey, void* record, size_t recordSize);
  bool SetFrameInfo(int32_t frameKey, int32_t ownerKey, const void* record, size_t recordSize);
  bool RemoveFrame(int32_t frameKey, int32_t ownerKey);
  void RemoveOwnerFrames(int32_t ownerKey);
  void PurgeFlagged(int32_t mask);
  void RemoveAll();
  int32_t GetFrameFlags(int32_t frameKey, int32_t ownerKey);
  void SetFrameFlags(int32_t frameKey, int32_t ownerKey, int32_t flags);
  void FlagFrame(int32_t frameKey, int32_t ownerKey);
  void FlagOwnerFrames(int32_t ownerKey);
  void KeepFrame(int32_t frameKey, int32_t ownerKey);
  void ReleaseKeptFrames();
  [[nodiscard]] media::OSErr MakeRoom(int64_t needed, uint32_t evictionLimit);
  bool FindEvictionCandidate(int32_t* frameKey, int32_t* ownerKey, uint32_t evictionLimit) const;
  FrameCacheEntry* FindEntry(int32_t frameKey, int32_t ownerKey);

  int64_t budget() const { return budget_; }
  void SetBudget(int64_t bytes) { budget_ = bytes < 0 ? 0 : bytes; }
  void SetBudgetForTesting(int64_t bytes) { budget_ = bytes; }
  int64_t bytesInUse() const { return bytesInUse_; }
  // Bytes of this cache's spool files, and of its rows mapped into memory.
  int64_t spoolBytes() const { return disk_.bytes(); }
  int64_t mappedBytes() const { return memory_.bytes(); }
  size_t entryCount() const { return entries_.size(); }
  // Entries in list order (owner key, then frame key).
  std::vector<const FrameCacheEntry*> Entries() const;

  // Memory: mapped rows, the least recently read first, whatever their priority. Disk: the
  // spool files, as the cache evicts them.
  bool Oldest(Budget budget, uint32_t evictionLimit, uint32_t* priority,
              uint32_t* lastUse) const override;
  bool ReleaseOldest(Budget budget, uint32_t evictionLimit) override;
  int64_t ReleasableBytes(Budget budget, uint32_t evictionLimit) const override;
  void ReleaseMemoryUnusedSince(int64_t sinceMs) override;

 private:
  using Key = std::pair<int32_t, int32_t>;  // owner key, frame key

  [[nodiscard]] media::OSErr StoreSpooled(const FrameStoreRequest* request);
  [[nodiscard]] media::OSErr SpoolPixMap(const FrameStoreRequest* request);
  [[nodiscard]] media::OSErr WritePixMapToSpool(const media::Rect& rect, media::GWorldPtr world,
                                                SpoolImageFile* spool);
  [[nodiscard]] media::OSErr ReadSpooled(FrameCacheEntry* entry, media::GWorldPtr destination,
                                         const media::Rect* rect);
  [[nodiscard]] media::OSErr OpenEntry(FrameCacheEntry* entry);
  void ForgetOpen(FrameCacheEntry* entry);
  void MapEntry(FrameCacheEntry* entry);
  void UnmapEntry(FrameCacheEntry* entry);
  const FrameCacheEntry* EvictionCandidate(uint32_t evictionLimit) const;
  void FreeEntry(std::map<Key, std::unique_ptr<FrameCacheEntry>>::iterator it);
  template <typename Match>
  void RemoveMatching(Match match);

  media::FourCC kind_ = kFrameCacheKind;
  std::map<Key, std::unique_ptr<FrameCacheEntry>> entries_;
  std::unique_ptr<uint8_t[]> staging_;
  int64_t stagingSize_ = 0;
  int64_t budget_ = kFrameCacheBudget;
  int64_t bytesInUse_ = 0;  // image bytes, against the cache's own budget
  BudgetAccount memory_{Budget::kMemory};
  BudgetAccount disk_{Budget::kDisk};
  std::vector<FrameCacheEntry*> open_;    // least recently used first
  std::vector<FrameCacheEntry*> mapped_;  // least recently read first
};

// The byte count an image of the format and size counts against the budget.
int64_t FrameImageBytes(media::OSType pixelFormat, int32_t width, int32_t height);
