#pragma once
// What the program may hold of what its files claim, in two budgets shared by every window, so
// that opening many windows, long series or a small file claiming much cannot exhaust memory or
// fill the disk:
// - the memory budget: what stays in memory of images (the rows of spool files mapped for fast
//   reads, the frames a cine plays from memory, decoded frames, the records kept per frame), a
//   share of physical memory that the preferences may change, never above half of it;
// - the disk budget: every byte spooled to the disk.
// Whoever holds such bytes counts them in a BudgetAccount of one budget, and one rule serves
// both: room is made first, then the bytes are counted. Making room takes from the holders that
// can give back (CacheBudgetClient) what was used least recently across all of them, the lowest
// eviction priority first. Room is made only on the thread that started the program (the
// user-interface thread, which uses the holders); elsewhere bytes are counted where they fit.

#include <cstdint>
#include <functional>

enum class Budget : uint8_t { kMemory, kDisk };

// An eviction limit that lets every held image go.
constexpr uint32_t kAnyPriority = UINT32_MAX;

// The memory budget a machine gets unless the preferences set another: a share of its
// physical memory (kImageMemoryShare), at least kMinImageMemoryBudget.
constexpr int64_t kImageMemoryShare = 32;
constexpr int64_t kMinImageMemoryBudget = int64_t{64} << 20;
int64_t DefaultImageMemoryBudget();
// Half of physical memory, the most the memory budget may be (and the most one piece of work may
// hold in memory at once), or the figure a test set.
int64_t ImageMemoryCeiling();
// 0 restores the machine's figure.
void SetImageMemoryCeilingForTesting(int64_t bytes);
// The budget in force: the one set (0: the default), never above the ceiling.
int64_t ImageMemoryBudget();
// Sets the budget (0: the machine's default; else at least kMinImageMemoryBudget) and gives back
// at once whatever the holders can beyond it.
void SetImageMemoryBudget(int64_t bytes);
// Any budget, however small; 0 restores the one set.
void SetImageMemoryBudgetForTesting(int64_t bytes);
int64_t ImageMemoryInUse();

// What the records of one frame take across the program, measured on files of many small frames
// and rounded up: its records in the parsers of its file, the frame record, the grid's item
// record, the frame table's entries and a cine movie's sample.
constexpr int64_t kFrameBookkeepingBytes = 2048;
// The records of one file's frames take at most this share of the memory budget: the rest stays
// for the pictures, and for the other files.
constexpr int64_t kFrameBookkeepingShare = 4;
// The most frames of one file the program keeps records for; the frames of a file beyond them
// are left out (at least one frame is always kept).
uint32_t MostFramesOfOneFile();

// The disk budget, for every spooled byte.
constexpr int64_t kSpoolDiskBudget = int64_t{384} << 20;
int64_t SpoolDiskBudget();
// 0 restores kSpoolDiskBudget.
void SetSpoolDiskBudgetForTesting(int64_t bytes);
int64_t SpoolDiskInUse();

int64_t BudgetLimit(Budget budget);
int64_t BudgetInUse(Budget budget);

// Gives back, least recently used first across every holder and among those of a priority below
// `evictionLimit` the lowest priority first, until `needed` more bytes fit in the budget; false
// when they cannot.
bool MakeRoom(Budget budget, int64_t needed, uint32_t evictionLimit = kAnyPriority);
// Whether MakeRoom could make that room (nothing is given back): work ahead asks before it
// decodes a frame it could not keep.
bool CouldMakeRoom(Budget budget, int64_t needed, uint32_t evictionLimit);

// Bytes held in one budget. The account gives back what it holds when it ends.
class BudgetAccount {
 public:
  explicit BudgetAccount(Budget budget) : budget_(budget) {}
  ~BudgetAccount();
  BudgetAccount(const BudgetAccount&) = delete;
  BudgetAccount& operator=(const BudgetAccount&) = delete;

  // Makes room for `bytes` (MakeRoom), then counts them; false, counting nothing, when they do
  // not fit.
  [[nodiscard]] bool Take(int64_t bytes, uint32_t evictionLimit = kAnyPriority);
  // Makes what room it can, then counts the bytes whether they fit or not: for bytes that are
  // already held, or that their holder cannot do without.
  void TakeAnyway(int64_t bytes, uint32_t evictionLimit = kAnyPriority);
  void GiveBack(int64_t bytes);
  void GiveBackAll() { GiveBack(bytes_); }
  // Exchanges what two accounts of one budget hold (their holders exchanged what they count).
  void Swap(BudgetAccount& other);
  int64_t bytes() const { return bytes_; }
  Budget budget() const { return budget_; }

 private:
  void Count(int64_t bytes);

  Budget budget_;
  int64_t bytes_ = 0;
};

// A holder whose bytes may be given back for another holder's sake. It is listed while it lives.
// Use stamps come from one counter for all holders (NextCacheUseStamp), so that they compare
// across holders.
class CacheBudgetClient {
 public:
  CacheBudgetClient();
  virtual ~CacheBudgetClient();
  CacheBudgetClient(const CacheBudgetClient&) = delete;
  CacheBudgetClient& operator=(const CacheBudgetClient&) = delete;

  // The priority and last use of what this holder would give back first of the budget, among
  // what has a priority below `evictionLimit`; false when there is none.
  virtual bool Oldest(Budget budget, uint32_t evictionLimit, uint32_t* priority,
                      uint32_t* lastUse) const = 0;
  // Gives that back; false when nothing went.
  virtual bool ReleaseOldest(Budget budget, uint32_t evictionLimit) = 0;
  // The bytes of the budget this holder could give back among those of a priority below
  // `evictionLimit`.
  virtual int64_t ReleasableBytes(Budget budget, uint32_t evictionLimit) const = 0;
  // Gives back the memory of every image not used since `sinceMs` (CacheClockMs).
  virtual void ReleaseMemoryUnusedSince(int64_t sinceMs) = 0;
};

uint32_t NextCacheUseStamp();
// Milliseconds of the steady clock (tests may set it).
int64_t CacheClockMs();
// For tests: the clock (an empty function restores the steady clock).
void SetCacheClockForTesting(std::function<int64_t()> clock);

// Gives back the memory of every image not used since `sinceMs`: the program at rest keeps
// none of it.
void ReleaseImageMemoryUnusedSince(int64_t sinceMs);
// Whether a holder keeps memory it could give back.
bool AnyReleasableImageMemory();
// Hands the heap's free pages back to the system.
void ReleaseFreeHeapMemory();
// Called whenever memory is counted or a holder keeps some it may now give back (null:
// nothing), so that a trimmer can wake.
void SetImageMemoryChangedHook(std::function<void()> hook);
void NoteImageMemoryChanged();
