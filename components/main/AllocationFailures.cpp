/*
 * Keeps one process-wide flag that goes up when an allocation returns null and stays up until it
 * is cleared. Where the data limit is kept, the C allocation functions are defined here over
 * glibc's own, and their results pass through Noted on the way out. A library that ignores a null
 * pointer therefore still leaves a trace, which its caller can read after clearing the flag
 * beforehand.
 */
#include "components/main/AllocationFailures.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {
// Constant-initialized, so allocations made before main can already set it. Relaxed order is
// enough: the flag publishes no other data.
std::atomic<bool> refused{false};
}  // namespace

namespace dicom::decoding {

bool AllocationFailed() { return refused.load(std::memory_order_relaxed); }
void ForgetAllocationFailures() { refused.store(false, std::memory_order_relaxed); }

}  // namespace dicom::decoding

#if OSTREL_DATA_LIMIT_KEPT
// The C library's allocator under this program's own entry points, which note each refusal: every
// allocation of the process, the decoders' included, comes through them.
extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* old, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);
void __libc_free(void* p);
}

namespace {
void* Noted(void* p) {
  if (p == nullptr) refused.store(true, std::memory_order_relaxed);
  return p;
}
}  // namespace

extern "C" {
void* malloc(size_t bytes) { return Noted(__libc_malloc(bytes)); }
void* calloc(size_t count, size_t bytes) { return Noted(__libc_calloc(count, bytes)); }
void* realloc(void* old, size_t bytes) {
  void* p = __libc_realloc(old, bytes);
  // A null from a resize to zero bytes means the old block was freed, not that memory was refused.
  return bytes == 0 ? p : Noted(p);
}
void free(void* p) { __libc_free(p); }
void* memalign(size_t alignment, size_t bytes) { return Noted(__libc_memalign(alignment, bytes)); }
void* aligned_alloc(size_t alignment, size_t bytes) {
  return Noted(__libc_memalign(alignment, bytes));
}
int posix_memalign(void** out, size_t alignment, size_t bytes) {
  // The alignment must be a power of two and a multiple of the pointer size: with 8-byte pointers
  // 16 passes, while 24 fails because 24 & 23 is 16. Such a rejection leaves the flag alone.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0)
    return EINVAL;
  void* p = Noted(__libc_memalign(alignment, bytes));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif
