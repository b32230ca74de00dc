#include "imaging/zut_CacheMemory.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int64_t> gInUse{0};
std::atomic<int64_t> gTestLimit{0};

int64_t HalfPhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // Without an answer assume a small machine rather than none.
  if (pages <= 0 || pageSize <= 0) return int64_t{1} << 30;
  return static_cast<int64_t>(pages) / 2 * static_cast<int64_t>(pageSize);
}

}  // namespace

int64_t CacheMemoryLimit() {
  const int64_t test = gTestLimit.load();
  if (test > 0) return test;
  static const int64_t half = HalfPhysicalMemory();
  return half;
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
  bytes = std::min(bytes, bytes_);
  bytes_ -= bytes;
  gInUse -= bytes;
}
