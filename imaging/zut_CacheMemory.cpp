#include "imaging/zut_CacheMemory.h"

#include <algorithm>
#include <atomic>

#include "app/zut_SystemInfo.h"

namespace {

std::atomic<int64_t> gInUse{0};
std::atomic<int64_t> gTestLimit{0};

int64_t HalfPhysicalMemory() {
  const uint64_t total = GetMemoryStatus().totalBytes;
  // Without an answer assume a small machine rather than none.
  if (total == 0) return int64_t{1} << 30;
  return static_cast<int64_t>(total / 2);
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
