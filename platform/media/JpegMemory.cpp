#include "media/JpegMemory.h"

#include <malloc.h>

#include <cstdlib>

#include "media/Memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define OSTREL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define OSTREL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// No sanitizer: nothing to poison.
#define OSTREL_POISON(p, n) ((void)(p), (void)(n))
// No sanitizer: nothing to poison.
#define OSTREL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace media {
namespace {

constexpr uint32_t kSlots = 64;

// Trivially destructible, so that it stays usable while other thread-local objects are torn
// down after CacheCloser has emptied it.
struct Cache {
  void* block[kSlots];
  size_t usable[kSlots];
  uint32_t count;
  size_t keptBytes;
  uint64_t recycled;
  int64_t outstanding;
  bool closed;
};
thread_local Cache tCache;

void ReleaseAll(Cache& c) {
  for (uint32_t i = 0; i < c.count; ++i) {
    OSTREL_UNPOISON(c.block[i], c.usable[i]);
    std::free(c.block[i]);
  }
  c.count = 0;
  c.keptBytes = 0;
}

// Empties the thread's cache when the thread ends; made when the thread first keeps a block.
void CloseCacheAtThreadEnd() {
  thread_local const AtScopeEnd closer([] {
    ReleaseAll(tCache);
    tCache.closed = true;
  });
}

}  // namespace

void* JpegMemoryGet(size_t size) {
  Cache& c = tCache;
  // The best fit among kept blocks not much larger than asked for.
  const size_t slack = size / 8 + 64;
  uint32_t best = kSlots;
  for (uint32_t i = 0; i < c.count; ++i) {
    if (c.usable[i] >= size && c.usable[i] - size <= slack &&
        (best == kSlots || c.usable[i] < c.usable[best]))
      best = i;
  }
  if (best == kSlots) {
    void* fresh = std::malloc(size == 0 ? 1 : size);
    if (fresh != nullptr) ++c.outstanding;
    return fresh;
  }
  void* p = c.block[best];
  OSTREL_UNPOISON(p, c.usable[best]);
  c.keptBytes -= c.usable[best];
  --c.count;
  c.block[best] = c.block[c.count];
  c.usable[best] = c.usable[c.count];
  ++c.recycled;
  ++c.outstanding;
  return p;
}

void JpegMemoryFree(void* block) {
  if (block == nullptr) return;
  Cache& c = tCache;
  --c.outstanding;
  const size_t usable = malloc_usable_size(block);
  if (c.closed || c.count == kSlots || usable > kJpegMemoryKeptBytes - c.keptBytes) {
    std::free(block);
    return;
  }
  CloseCacheAtThreadEnd();
  OSTREL_POISON(block, usable);
  c.block[c.count] = block;
  c.usable[c.count] = usable;
  ++c.count;
  c.keptBytes += usable;
}

JpegMemoryStats JpegMemoryThreadStats() {
  const Cache& c = tCache;
  return JpegMemoryStats{c.recycled, c.count, c.keptBytes, c.outstanding};
}

void JpegMemoryRelease() { ReleaseAll(tCache); }

}  // namespace media

// libjpeg-turbo's back end. The library calls these through its symbol table, so the
// executable's definitions (exported by the media layer's link options) take the place of its
// own.
extern "C" {
void* jpeg_get_small(void*, size_t size) { return media::JpegMemoryGet(size); }
void jpeg_free_small(void*, void* object, size_t) { media::JpegMemoryFree(object); }
void* jpeg_get_large(void*, size_t size) { return media::JpegMemoryGet(size); }
void jpeg_free_large(void*, void* object, size_t) { media::JpegMemoryFree(object); }
}
