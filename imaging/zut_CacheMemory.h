#pragma once
// What the image caches may hold, counted in accounts shared by the frame cache and the picture
// caches of every window, so that opening many windows or long series cannot exhaust memory or
// fill the disk:
// - every image they hold, spooled or in memory, within half of the machine's physical memory
//   whatever their own budgets allow (CacheMemoryAccount; each cache evicts by its own rules);
// - the image bytes they keep in memory (spool rows mapped for fast reads, the frames a cine
//   plays from memory) within one memory budget, a share of physical memory that the
//   preferences may change (ImageMemoryAccount);
// - the bytes of their spool files within one disk budget (SpoolDiskAccount).
// The caches that hold these bytes take part in eviction across one another (CacheBudgetClient):
// when the memory or the disk budget is short, the least recently used image of any cache goes
// first. Only the user-interface thread uses the caches and the clients.

#include <cstdint>
#include <functional>

// Half of physical memory, or the limit a test set.
int64_t CacheMemoryLimit();
// 0 restores the machine's figure.
void SetCacheMemoryLimitForTesting(int64_t bytes);
// Bytes held by all accounts together.
int64_t CacheMemoryInUse();
// Bytes the caches together may still take (0 when over the limit).
int64_t CacheMemoryRoom();

class CacheMemoryAccount {
 public:
  CacheMemoryAccount() = default;
  ~CacheMemoryAccount();
  CacheMemoryAccount(const CacheMemoryAccount&) = delete;
  CacheMemoryAccount& operator=(const CacheMemoryAccount&) = delete;

  void Add(int64_t bytes);
  void Subtract(int64_t bytes);
  int64_t bytes() const { return bytes_; }

 private:
  int64_t bytes_ = 0;
};

// The memory budget a machine gets unless the preferences set another: a share of its
// physical memory (kImageMemoryShare), at least kMinImageMemoryBudget.
constexpr int64_t kImageMemoryShare = 32;
constexpr int64_t kMinImageMemoryBudget = int64_t{64} << 20;
int64_t DefaultImageMemoryBudget();
// The budget in force: the one set (0: the default), never above half of physical memory.
int64_t ImageMemoryBudget();
// Sets the budget (0: the machine's default; else at least kMinImageMemoryBudget) and gives back
// at once whatever the caches keep in memory beyond it.
void SetImageMemoryBudget(int64_t bytes);
// Any budget, however small; 0 restores the one set.
void SetImageMemoryBudgetForTesting(int64_t bytes);
int64_t ImageMemoryInUse();

// The spool's disk budget, for the spool files of every cache together.
constexpr int64_t kSpoolDiskBudget = int64_t{384} << 20;
int64_t SpoolDiskBudget();
// 0 restores kSpoolDiskBudget.
void SetSpoolDiskBudgetForTesting(int64_t bytes);
int64_t SpoolDiskInUse();
// Spool bytes no cache can evict (a window's working copy of its frame): counted, after room is
// made for them.
void TakeSpoolDiskBytes(int64_t bytes);
void GiveBackSpoolDiskBytes(int64_t bytes);

class ImageMemoryAccount {
 public:
  ImageMemoryAccount() = default;
  ~ImageMemoryAccount();
  ImageMemoryAccount(const ImageMemoryAccount&) = delete;
  ImageMemoryAccount& operator=(const ImageMemoryAccount&) = delete;

  void Add(int64_t bytes);
  void Subtract(int64_t bytes);
  int64_t bytes() const { return bytes_; }

 private:
  int64_t bytes_ = 0;
};

class SpoolDiskAccount {
 public:
  SpoolDiskAccount() = default;
  ~SpoolDiskAccount();
  SpoolDiskAccount(const SpoolDiskAccount&) = delete;
  SpoolDiskAccount& operator=(const SpoolDiskAccount&) = delete;

  void Add(int64_t bytes);
  void Subtract(int64_t bytes);
  int64_t bytes() const { return bytes_; }

 private:
  int64_t bytes_ = 0;
};

// A cache whose images may be evicted for another cache's sake. It is listed while it lives.
// Use stamps come from one counter for all caches (NextCacheUseStamp), so that they compare
// across caches.
class CacheBudgetClient {
 public:
  CacheBudgetClient();
  virtual ~CacheBudgetClient();
  CacheBudgetClient(const CacheBudgetClient&) = delete;
  CacheBudgetClient& operator=(const CacheBudgetClient&) = delete;

  // The last use of the image whose memory this cache would give back first; false when it
  // keeps none in memory.
  virtual bool OldestInMemory(uint32_t* lastUse) const = 0;
  virtual void ReleaseOldestInMemory() = 0;
  // Gives back the memory of every image not used since `sinceMs` (CacheClockMs).
  virtual void ReleaseMemoryUnusedSince(int64_t sinceMs) = 0;
  // The priority and last use of the spooled image this cache would evict first among those
  // whose priority is below `evictionLimit`; false when there is none.
  virtual bool OldestSpooled(uint32_t evictionLimit, uint32_t* priority,
                             uint32_t* lastUse) const = 0;
  virtual bool EvictOldestSpooled(uint32_t evictionLimit) = 0;
  // The spool bytes of the images whose priority is below `evictionLimit`.
  virtual int64_t EvictableSpoolBytes(uint32_t evictionLimit) const = 0;
};

uint32_t NextCacheUseStamp();
// Milliseconds of the steady clock (tests may set it).
int64_t CacheClockMs();
// For tests: the clock (an empty function restores the steady clock).
void SetCacheClockForTesting(std::function<int64_t()> clock);

// Gives back memory, least recently used first across every cache, until `needed` more bytes
// fit in the memory budget; false when they cannot.
bool MakeImageMemoryRoom(int64_t needed);
// Evicts spooled images of a priority below `evictionLimit`, the lowest priority first and
// within one priority the least recently used, across every cache, until `needed` more bytes
// fit in the disk budget; false when they cannot.
bool MakeSpoolDiskRoom(int64_t needed, uint32_t evictionLimit);
// Whether MakeSpoolDiskRoom could make that room (nothing is evicted): work ahead asks before it
// decodes a frame it could not keep.
bool CouldMakeSpoolDiskRoom(int64_t needed, uint32_t evictionLimit);
// Gives back the memory of every image not used since `sinceMs`: the program at rest keeps
// none of it.
void ReleaseImageMemoryUnusedSince(int64_t sinceMs);
// Whether a cache keeps memory it could give back.
bool AnyReleasableImageMemory();
// Hands the heap's free pages back to the system.
void ReleaseFreeHeapMemory();
// Called whenever a cache takes memory or holds some it may now give back (null: nothing), so
// that a trimmer can wake.
void SetImageMemoryChangedHook(std::function<void()> hook);
void NoteImageMemoryChanged();
