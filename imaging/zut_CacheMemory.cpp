/*
 * Counts the bytes that image caches hold in memory and in spool files, and makes room across all
 * caches when a budget is short. Each account keeps its own tally and moves a shared counter by
 * the same amount; adding to an account checks no limit, so room has to be asked for beforehand.
 * The two room makers compare the registered clients, have the best candidate give something up
 * and look at the counter again. They make headway only if clients subtract the freed bytes from
 * their accounts while they release.
 */
#include "imaging/zut_CacheMemory.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/zut_SystemInfo.h"

namespace {

// In the limits and budgets below, zero means that nothing was set, and the getters then fall back
// to their computed or constant figure.
std::atomic<int64_t> gInUse{0};
std::atomic<int64_t> gTestLimit{0};
std::atomic<int64_t> gMemoryInUse{0};
std::atomic<int64_t> gMemoryBudgetSet{0};
std::atomic<int64_t> gMemoryBudgetTest{0};
std::atomic<int64_t> gDiskInUse{0};
std::atomic<int64_t> gDiskBudgetTest{0};
uint32_t gUseCounter = 0;

// Asked once and kept for the run, so that every limit derived from it stays the same.
int64_t PhysicalMemory() {
  static const int64_t total = [] {
    const uint64_t bytes = GetMemoryStatus().totalBytes;
    // Without an answer assume a small machine rather than none.
    return bytes == 0 ? int64_t{2} << 30 : static_cast<int64_t>(bytes);
  }();
  return total;
}

// Built on first use, so a client constructed during static initialization finds the list ready,
// and the list outlives that client at exit.
std::vector<CacheBudgetClient*>& Clients() {
  static std::vector<CacheBudgetClient*> clients;
  return clients;
}

std::function<int64_t()>& TestClock() {
  static std::function<int64_t()> clock;
  return clock;
}

std::function<void()>& ChangedHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

int64_t CacheMemoryLimit() {
  const int64_t test = gTestLimit.load();
  if (test > 0) return test;
  return PhysicalMemory() / 2;
}

void SetCacheMemoryLimitForTesting(int64_t bytes) { gTestLimit.store(std::max<int64_t>(bytes, 0)); }

int64_t CacheMemoryInUse() { return gInUse.load(); }

int64_t CacheMemoryRoom() { return std::max<int64_t>(CacheMemoryLimit() - CacheMemoryInUse(), 0); }

CacheMemoryAccount::~CacheMemoryAccount() { gInUse -= bytes_; }

void CacheMemoryAccount::Add(int64_t bytes) {
  bytes_ += bytes;
  gInUse += bytes;
}

void CacheMemoryAccount::Subtract(int64_t bytes) {
  // An account cannot give back more than it holds: with 100 bytes held, subtracting 150 takes 100
  // from both the account and the shared total.
  bytes = std::min(bytes, bytes_);
  bytes_ -= bytes;
  gInUse -= bytes;
}

// ---------------------------------------------------------------------------------------------
// The memory and disk budgets

int64_t DefaultImageMemoryBudget() {
  // With 16 GiB the share is 512 MiB; with 1 GiB it is 32 MiB, raised to the 64 MiB minimum. Half
  // of physical memory caps the result on very small machines.
  return std::min(std::max(PhysicalMemory() / kImageMemoryShare, kMinImageMemoryBudget),
                  PhysicalMemory() / 2);
}

int64_t ImageMemoryBudget() {
  const int64_t test = gMemoryBudgetTest.load();
  // Returned before the cap of half of physical memory is applied, so a test figure holds exactly
  // as given.
  if (test > 0) return test;
  const int64_t set = gMemoryBudgetSet.load();
  return std::min(set > 0 ? set : DefaultImageMemoryBudget(), PhysicalMemory() / 2);
}

void SetImageMemoryBudget(int64_t bytes) {
  gMemoryBudgetSet.store(bytes <= 0 ? 0 : std::max(bytes, kMinImageMemoryBudget));
  (void)MakeImageMemoryRoom(0);  // what cannot be given back now goes as it is released
}

void SetImageMemoryBudgetForTesting(int64_t bytes) {
  gMemoryBudgetTest.store(std::max<int64_t>(bytes, 0));
  if (bytes > 0) (void)MakeImageMemoryRoom(0);  // as SetImageMemoryBudget
}

int64_t ImageMemoryInUse() { return gMemoryInUse.load(); }

int64_t SpoolDiskBudget() {
  const int64_t test = gDiskBudgetTest.load();
  return test > 0 ? test : kSpoolDiskBudget;
}

void SetSpoolDiskBudgetForTesting(int64_t bytes) {
  gDiskBudgetTest.store(std::max<int64_t>(bytes, 0));
}

int64_t SpoolDiskInUse() { return gDiskInUse.load(); }

void TakeSpoolDiskBytes(int64_t bytes) {
  if (bytes <= 0) return;
  (void)MakeSpoolDiskRoom(bytes, UINT32_MAX);  // taken all the same: the window needs it
  // Counted even when no room could be made, so the total may pass the budget and later requests
  // for room see the shortage.
  gDiskInUse += bytes;
}

void GiveBackSpoolDiskBytes(int64_t bytes) {
  if (bytes > 0) gDiskInUse -= bytes;
}

ImageMemoryAccount::~ImageMemoryAccount() { gMemoryInUse -= bytes_; }

void ImageMemoryAccount::Add(int64_t bytes) {
  bytes_ += bytes;
  gMemoryInUse += bytes;
  // Called after the counters have moved, so the hook sees the new total. Subtracting does not
  // call it.
  NoteImageMemoryChanged();
}

void ImageMemoryAccount::Subtract(int64_t bytes) {
  bytes = std::min(bytes, bytes_);
  bytes_ -= bytes;
  gMemoryInUse -= bytes;
}

SpoolDiskAccount::~SpoolDiskAccount() { gDiskInUse -= bytes_; }

void SpoolDiskAccount::Add(int64_t bytes) {
  bytes_ += bytes;
  gDiskInUse += bytes;
}

void SpoolDiskAccount::Subtract(int64_t bytes) {
  bytes = std::min(bytes, bytes_);
  bytes_ -= bytes;
  gDiskInUse -= bytes;
}

// ---------------------------------------------------------------------------------------------
// Eviction across caches

CacheBudgetClient::CacheBudgetClient() { Clients().push_back(this); }

// The entry has to go with the client, since the room makers call through every pointer in the
// list.
CacheBudgetClient::~CacheBudgetClient() {
  auto& clients = Clients();
  clients.erase(std::remove(clients.begin(), clients.end(), this), clients.end());
}

uint32_t NextCacheUseStamp() { return ++gUseCounter; }

int64_t CacheClockMs() {
  if (TestClock()) return TestClock()();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetCacheClockForTesting(std::function<int64_t()> clock) { TestClock() = std::move(clock); }

// Asking for 0 bytes trims back to the budget. With a budget of 100 and 90 in use, asking for 30
// releases images until at most 70 remain in use.
bool MakeImageMemoryRoom(int64_t needed) {
  if (needed < 0) return false;
  while (ImageMemoryInUse() + needed > ImageMemoryBudget()) {
    CacheBudgetClient* oldest = nullptr;
    uint32_t oldestUse = 0;
    for (CacheBudgetClient* client : Clients()) {
      uint32_t use = 0;
      if (client->OldestInMemory(&use) && (oldest == nullptr || use < oldestUse)) {
        oldest = client;
        oldestUse = use;
      }
    }
    if (oldest == nullptr) return false;
    const int64_t before = ImageMemoryInUse();
    oldest->ReleaseOldestInMemory();
    // The total has to fall in every round; otherwise a client that frees nothing would be chosen
    // again without end.
    if (ImageMemoryInUse() >= before) return false;  // nothing more can go
  }
  return true;
}

bool MakeSpoolDiskRoom(int64_t needed, uint32_t evictionLimit) {
  if (needed < 0) return false;
  while (SpoolDiskInUse() + needed > SpoolDiskBudget()) {
    CacheBudgetClient* chosen = nullptr;
    uint32_t chosenPriority = 0;
    uint32_t chosenUse = 0;
    for (CacheBudgetClient* client : Clients()) {
      uint32_t priority = 0;
      uint32_t use = 0;
      if (!client->OldestSpooled(evictionLimit, &priority, &use)) continue;
      // Priority decides before age: an image of priority 1 last used at stamp 9 goes before one
      // of priority 2 used at stamp 3.
      if (chosen == nullptr || priority < chosenPriority ||
          (priority == chosenPriority && use < chosenUse)) {
        chosen = client;
        chosenPriority = priority;
        chosenUse = use;
      }
    }
    // The loop trusts this answer and does not measure the total, so a client must answer true
    // only when it has freed spool bytes.
    if (chosen == nullptr || !chosen->EvictOldestSpooled(evictionLimit)) return false;
  }
  return true;
}

bool CouldMakeSpoolDiskRoom(int64_t needed, uint32_t evictionLimit) {
  // Negative when the spool is over its budget, so evictable bytes first have to cover that excess
  // before they count towards the request.
  int64_t room = SpoolDiskBudget() - SpoolDiskInUse();
  for (const CacheBudgetClient* client : Clients()) {
    if (room >= needed) return true;
    room += client->EvictableSpoolBytes(evictionLimit);
  }
  return room >= needed;
}

void ReleaseImageMemoryUnusedSince(int64_t sinceMs) {
  // No client may be created or destroyed during this walk, because either changes the vector
  // being iterated.
  for (CacheBudgetClient* client : Clients()) client->ReleaseMemoryUnusedSince(sinceMs);
}

bool AnyReleasableImageMemory() {
  uint32_t use = 0;
  return std::any_of(Clients().begin(), Clients().end(),
                     [&use](const CacheBudgetClient* c) { return c->OldestInMemory(&use); });
}

void ReleaseFreeHeapMemory() { (void)malloc_trim(0); }

void SetImageMemoryChangedHook(std::function<void()> hook) { ChangedHook() = std::move(hook); }

void NoteImageMemoryChanged() {
  // An empty std::function throws when called, hence the test. The hook runs at once, inside the
  // caller's change.
  if (ChangedHook()) ChangedHook()();
}
