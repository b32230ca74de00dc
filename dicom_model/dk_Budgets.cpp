/*
 * Keeps one running total of bytes per budget and makes room by having the listed holders give
 * back their oldest entries. Bytes enter a total through a BudgetAccount, which asks MakeRoom
 * first, and leave it when the account gives them back or ends. MakeRoom depends on a holder's
 * release lowering that total. Totals and limits are atomic and can be read from any thread; the
 * list of holders, the use counter and the hooks have no lock.
 */
#include "dicom_model/dk_Budgets.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "app/zut_SystemInfo.h"

namespace {

// In these four figures 0 means that none was given, and the computed or fixed one applies.
std::atomic<int64_t> gMemoryCeilingTest{0};
std::atomic<int64_t> gMemoryBudgetSet{0};
std::atomic<int64_t> gMemoryBudgetTest{0};
std::atomic<int64_t> gDiskBudgetTest{0};
std::atomic<int64_t> gInUse[2]{0, 0};
uint32_t gUseCounter = 0;
// The holders give back only on the thread that started the program, the one that uses them.
const std::thread::id gRoomThread = std::this_thread::get_id();

std::atomic<int64_t>& InUse(Budget budget) { return gInUse[budget == Budget::kMemory ? 0 : 1]; }

int64_t PhysicalMemory() {
  static const int64_t total = [] {
    const uint64_t bytes = GetMemoryStatus().totalBytes;
    // Without an answer assume a small machine rather than none.
    return bytes == 0 ? int64_t{2} << 30 : static_cast<int64_t>(bytes);
  }();
  return total;
}

// The list is built inside the first holder's constructor, so it outlives holders that are
// themselves static.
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

// ---------------------------------------------------------------------------------------------
// The budgets

int64_t DefaultImageMemoryBudget() {
  // 16 GiB of memory gives 512 MiB; 1 GiB gives 32 MiB, raised to the 64 MiB minimum. Half of
  // memory is applied last and wins over that minimum on a very small machine.
  return std::min(std::max(PhysicalMemory() / kImageMemoryShare, kMinImageMemoryBudget),
                  PhysicalMemory() / 2);
}

int64_t ImageMemoryCeiling() {
  const int64_t test = gMemoryCeilingTest.load();
  return test > 0 ? test : PhysicalMemory() / 2;
}

void SetImageMemoryCeilingForTesting(int64_t bytes) {
  gMemoryCeilingTest.store(std::max<int64_t>(bytes, 0));
}

// A test's figure skips the ceiling. A set figure is cut to it here, when read, and stays stored
// as it was given.
int64_t ImageMemoryBudget() {
  const int64_t test = gMemoryBudgetTest.load();
  if (test > 0) return test;
  const int64_t set = gMemoryBudgetSet.load();
  return std::min(set > 0 ? set : DefaultImageMemoryBudget(), ImageMemoryCeiling());
}

void SetImageMemoryBudget(int64_t bytes) {
  gMemoryBudgetSet.store(bytes <= 0 ? 0 : std::max(bytes, kMinImageMemoryBudget));
  (void)MakeRoom(Budget::kMemory, 0);  // what cannot be given back now goes as it is released
}

void SetImageMemoryBudgetForTesting(int64_t bytes) {
  gMemoryBudgetTest.store(std::max<int64_t>(bytes, 0));
  if (bytes > 0) (void)MakeRoom(Budget::kMemory, 0);  // as SetImageMemoryBudget
}

int64_t ImageMemoryInUse() { return InUse(Budget::kMemory).load(); }

uint32_t MostFramesOfOneFile() {
  // A budget of 512 MiB leaves 128 MiB for records, which at 2048 bytes each is 65536 frames.
  const int64_t frames = ImageMemoryBudget() / kFrameBookkeepingShare / kFrameBookkeepingBytes;
  return static_cast<uint32_t>(std::clamp<int64_t>(frames, 1, UINT32_MAX));
}

int64_t SpoolDiskBudget() {
  const int64_t test = gDiskBudgetTest.load();
  return test > 0 ? test : kSpoolDiskBudget;
}

void SetSpoolDiskBudgetForTesting(int64_t bytes) {
  gDiskBudgetTest.store(std::max<int64_t>(bytes, 0));
}

int64_t SpoolDiskInUse() { return InUse(Budget::kDisk).load(); }

int64_t BudgetLimit(Budget budget) {
  return budget == Budget::kMemory ? ImageMemoryBudget() : SpoolDiskBudget();
}

int64_t BudgetInUse(Budget budget) { return InUse(budget).load(); }

// ---------------------------------------------------------------------------------------------
// Making room, then counting

bool MakeRoom(Budget budget, int64_t needed, uint32_t evictionLimit) {
  if (needed < 0) return false;
  if (std::this_thread::get_id() != gRoomThread)
    return BudgetInUse(budget) + needed <= BudgetLimit(budget);
  while (BudgetInUse(budget) + needed > BudgetLimit(budget)) {
    CacheBudgetClient* chosen = nullptr;
    uint32_t chosenPriority = 0;
    uint32_t chosenUse = 0;
    for (CacheBudgetClient* client : Clients()) {
      uint32_t priority = 0;
      uint32_t use = 0;
      // Holders are asked again in each round, as a release changes what is oldest.
      if (!client->Oldest(budget, evictionLimit, &priority, &use)) continue;
      // Priority decides before age: an entry of priority 0 and stamp 9 goes before one of
      // priority 1 and stamp 5. Stamps only settle equal priorities.
      if (chosen == nullptr || priority < chosenPriority ||
          (priority == chosenPriority && use < chosenUse)) {
        chosen = client;
        chosenPriority = priority;
        chosenUse = use;
      }
    }
    if (chosen == nullptr) return false;
    const int64_t before = BudgetInUse(budget);
    if (!chosen->ReleaseOldest(budget, evictionLimit)) return false;
    // Without this check a release that left the total unchanged would keep the loop running for
    // ever.
    if (BudgetInUse(budget) >= before) return false;  // nothing more can go
  }
  return true;
}

bool CouldMakeRoom(Budget budget, int64_t needed, uint32_t evictionLimit) {
  // Negative when the budget is already exceeded. With a limit of 100, 90 in use and 30 needed,
  // the holders must be able to give back 20.
  int64_t room = BudgetLimit(budget) - BudgetInUse(budget);
  for (const CacheBudgetClient* client : Clients()) {
    if (room >= needed) return true;
    room += client->ReleasableBytes(budget, evictionLimit);
  }
  return room >= needed;
}

BudgetAccount::~BudgetAccount() { InUse(budget_) -= bytes_; }

void BudgetAccount::Count(int64_t bytes) {
  bytes_ += bytes;
  InUse(budget_) += bytes;
  // The hook wakes work of the thread that uses the holders.
  if (budget_ == Budget::kMemory && std::this_thread::get_id() == gRoomThread)
    NoteImageMemoryChanged();
}

bool BudgetAccount::Take(int64_t bytes, uint32_t evictionLimit) {
  // Taking 0 bytes still makes room, and fails if the budget stays exceeded.
  if (bytes < 0 || !MakeRoom(budget_, bytes, evictionLimit)) return false;
  if (bytes > 0) Count(bytes);
  return true;
}

// The total may pass the limit here; a later MakeRoom on the starting thread tries to bring it
// down again.
void BudgetAccount::TakeAnyway(int64_t bytes, uint32_t evictionLimit) {
  if (bytes <= 0) return;
  (void)MakeRoom(budget_, bytes, evictionLimit);  // counted all the same
  Count(bytes);
}

void BudgetAccount::GiveBack(int64_t bytes) {
  // Capped at what this account holds, so giving back too much cannot eat into the bytes of
  // others.
  bytes = std::min(bytes, bytes_);
  if (bytes <= 0) return;
  bytes_ -= bytes;
  InUse(budget_) -= bytes;
}

void BudgetAccount::Swap(BudgetAccount& other) {
  // Within one budget the total does not change, so only the two accounts' own figures trade
  // places.
  if (other.budget_ == budget_) {
    std::swap(bytes_, other.bytes_);
    return;
  }
  const int64_t mine = bytes_;
  const int64_t theirs = other.bytes_;
  // Between budgets the bytes change totals. Both accounts are emptied before either counts again,
  // and no room is made for what arrives.
  GiveBackAll();
  other.GiveBackAll();
  Count(theirs);
  other.Count(mine);
}

// ---------------------------------------------------------------------------------------------
// The holders

CacheBudgetClient::CacheBudgetClient() { Clients().push_back(this); }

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

// The list itself is walked, so no holder may be created or destroyed during these calls.
void ReleaseImageMemoryUnusedSince(int64_t sinceMs) {
  for (CacheBudgetClient* client : Clients()) client->ReleaseMemoryUnusedSince(sinceMs);
}

bool AnyReleasableImageMemory() {
  return std::any_of(Clients().begin(), Clients().end(), [](const CacheBudgetClient* c) {
    uint32_t priority = 0;
    uint32_t use = 0;
    return c->Oldest(Budget::kMemory, kAnyPriority, &priority, &use);
  });
}

// Freed blocks can otherwise stay with the process, so this is of use after images were released.
void ReleaseFreeHeapMemory() { (void)malloc_trim(0); }

void SetImageMemoryChangedHook(std::function<void()> hook) { ChangedHook() = std::move(hook); }

// Count calls this after adding the bytes, so the hook sees the new total. A hook that counts
// memory itself would be entered again.
void NoteImageMemoryChanged() {
  if (ChangedHook()) ChangedHook()();
}
