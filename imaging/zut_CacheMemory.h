#pragma once
// One account of the memory that image caches hold, shared by the frame cache and every
// picture cache, so that together they stay within half of the machine's physical memory
// whatever their own budgets allow. Each cache owns one CacheMemoryAccount, keeps it up to
// date, and before it grows asks CacheMemoryRoom() and evicts by its own rules.

#include <cstdint>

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
