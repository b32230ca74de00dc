/*
 * Provides handles and fixed pointer blocks on top of the C heap, each with a record of its size
 * and a magic number by which it is recognised. A handle is the address of the data field in its
 * HandleBlock, so resizing can swap the data while the handle stays the same; a pointer block has
 * its header directly ahead of its bytes. Results go to a per-thread error code, which the
 * compound calls read after the inner ones, so its last write must be the one the caller should
 * see.
 */
#include "media/Memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace media {
namespace {

thread_local OSErr gMemErr = noErr;
// Relaxed order is enough, as the count orders no other memory.
std::atomic<int64_t> gLiveHandles{0};

// The master pointer comes first so that a Handle (pointer to it) also points at the record.
struct HandleBlock {
  char* data;
  Size size;
  int8_t state;
  uint32_t magic;
};
constexpr uint32_t kHandleMagic = 0x48444c21;  // "HDL!"

struct PtrHeader {
  Size size;
  uint64_t magic;
};
constexpr uint64_t kPtrMagic = 0x5054524b4e4f5721ull;

// Gives null both for a null handle and for a wrong magic; DisposeHandle looks at h again to tell
// the two apart.
HandleBlock* BlockOf(Handle h) {
  if (!h) return nullptr;
  auto* b = reinterpret_cast<HandleBlock*>(h);
  return b->magic == kHandleMagic ? b : nullptr;
}

// Sets gMemErr on refusal and leaves it alone on success. A size of exactly kMaxBlockSize passes.
bool SizeOk(Size size) {
  if (size < 0) {
    gMemErr = paramErr;
    return false;
  }
  if (size > kMaxBlockSize) {
    gMemErr = memFullErr;
    return false;
  }
  return true;
}

char* AllocData(Size size, bool clear) {
  // One byte at least, so that an empty handle still has a distinct master pointer.
  size_t n = static_cast<size_t>(size > 0 ? size : 1);
  void* p = clear ? std::calloc(n, 1) : std::malloc(n);
  return static_cast<char*>(p);
}

Handle MakeHandle(Size size, bool clear) {
  if (!SizeOk(size)) return nullptr;
  auto* b = new (std::nothrow) HandleBlock{nullptr, size, 0, kHandleMagic};
  if (!b) {
    gMemErr = memFullErr;
    return nullptr;
  }
  b->data = AllocData(size, clear);
  if (!b->data) {
    delete b;
    gMemErr = memFullErr;
    return nullptr;
  }
  // Counted once both allocations succeeded, so that each count matches one decrement in
  // DisposeHandle.
  gLiveHandles.fetch_add(1, std::memory_order_relaxed);
  gMemErr = noErr;
  return &b->data;
}

// Header and bytes are one allocation, so even a block of size 0 has an address of its own.
Ptr MakePtr(Size size, bool clear) {
  if (!SizeOk(size)) return nullptr;
  size_t n = sizeof(PtrHeader) + static_cast<size_t>(size);
  void* p = clear ? std::calloc(n, 1) : std::malloc(n);
  if (!p) {
    gMemErr = memFullErr;
    return nullptr;
  }
  auto* hdr = static_cast<PtrHeader*>(p);
  hdr->size = size;
  hdr->magic = kPtrMagic;
  gMemErr = noErr;
  return reinterpret_cast<Ptr>(hdr + 1);
}

PtrHeader* HeaderOf(Ptr p) {
  if (!p) return nullptr;
  auto* hdr = reinterpret_cast<PtrHeader*>(p) - 1;
  return hdr->magic == kPtrMagic ? hdr : nullptr;
}

}  // namespace

OSErr MemError() { return gMemErr; }

Handle NewHandle(Size size) { return MakeHandle(size, false); }
Handle NewHandleClear(Size size) { return MakeHandle(size, true); }

Handle TempNewHandle(Size size, OSErr* err) {
  Handle h = MakeHandle(size, false);
  if (err) *err = gMemErr;
  return h;
}

void DisposeHandle(Handle h) {
  HandleBlock* b = BlockOf(h);
  if (!b) {
    // Disposing of null is no error, which lets HandleOwner hand over an empty handle.
    gMemErr = h ? paramErr : noErr;
    return;
  }
  std::free(b->data);
  b->magic = 0;
  delete b;
  gLiveHandles.fetch_sub(1, std::memory_order_relaxed);
  gMemErr = noErr;
}

int64_t CountLiveHandles() { return gLiveHandles.load(std::memory_order_relaxed); }

Size GetHandleSize(Handle h) {
  HandleBlock* b = BlockOf(h);
  if (!b) {
    gMemErr = paramErr;
    return 0;
  }
  gMemErr = noErr;
  return b->size;
}

void SetHandleSize(Handle h, Size size) {
  HandleBlock* b = BlockOf(h);
  if (!b) {
    gMemErr = paramErr;
    return;
  }
  if (!SizeOk(size)) return;
  size_t n = static_cast<size_t>(size > 0 ? size : 1);
  // When realloc fails the old block is untouched, so the handle keeps its contents and size. On
  // success a copy of *h taken earlier may be stale.
  char* p = static_cast<char*>(std::realloc(b->data, n));
  if (!p) {
    gMemErr = memFullErr;
    return;
  }
  // Needs the old size, so it runs before b->size changes. Growing from 4 to 10 clears bytes 4 to
  // 9.
  if (size > b->size) std::memset(p + b->size, 0, static_cast<size_t>(size - b->size));
  b->data = p;
  b->size = size;
  gMemErr = noErr;
}

// Locking just records a bit; SetHandleSize does not look at it and may still move the data.
void HLock(Handle h) {
  if (HandleBlock* b = BlockOf(h)) b->state = static_cast<int8_t>(b->state | kHandleLockedBit);
  gMemErr = BlockOf(h) ? noErr : paramErr;
}

void HUnlock(Handle h) {
  if (HandleBlock* b = BlockOf(h)) b->state = static_cast<int8_t>(b->state & ~kHandleLockedBit);
  gMemErr = BlockOf(h) ? noErr : paramErr;
}

void HPurge(Handle h) {
  if (HandleBlock* b = BlockOf(h)) b->state = static_cast<int8_t>(b->state | kHandlePurgeableBit);
  gMemErr = BlockOf(h) ? noErr : paramErr;
}

void HNoPurge(Handle h) {
  if (HandleBlock* b = BlockOf(h)) b->state = static_cast<int8_t>(b->state & ~kHandlePurgeableBit);
  gMemErr = BlockOf(h) ? noErr : paramErr;
}

int8_t HGetState(Handle h) {
  HandleBlock* b = BlockOf(h);
  gMemErr = b ? noErr : paramErr;
  return b ? b->state : 0;
}

// Replaces the whole state byte, so a value from HGetState puts back both bits at once.
void HSetState(Handle h, int8_t state) {
  HandleBlock* b = BlockOf(h);
  gMemErr = b ? noErr : paramErr;
  if (b) b->state = state;
}

// The original is not disposed and stays the caller's to free; on failure *h still names it. The
// copy starts with state 0.
OSErr HandToHand(Handle* h) {
  if (!h) return gMemErr = paramErr;
  HandleBlock* b = BlockOf(*h);
  if (!b) return gMemErr = paramErr;
  Handle copy = NewHandle(b->size);
  if (!copy) return gMemErr;
  if (b->size > 0) std::memcpy(*copy, b->data, static_cast<size_t>(b->size));
  *h = copy;
  return gMemErr = noErr;
}

OSErr PtrToHand(const void* src, Handle* dst, Size size) {
  if (!dst || (!src && size > 0)) return gMemErr = paramErr;
  *dst = nullptr;
  Handle h = NewHandle(size);
  if (!h) return gMemErr;
  if (size > 0) std::memcpy(*h, src, static_cast<size_t>(size));
  *dst = h;
  return gMemErr = noErr;
}

OSErr PtrAndHand(const void* src, Handle dst, Size size) {
  HandleBlock* b = BlockOf(dst);
  if (!b || size < 0 || (!src && size > 0)) return gMemErr = paramErr;
  Size old = b->size;
  // Written as a subtraction so that the sum cannot overflow; size is known not to be negative
  // here.
  if (old > kMaxBlockSize - size) return gMemErr = memFullErr;
  SetHandleSize(dst, old + size);
  if (gMemErr != noErr) return gMemErr;
  // The record b does not move when its data does, so b->data is already the new address.
  if (size > 0) std::memmove(b->data + old, src, static_cast<size_t>(size));
  return gMemErr = noErr;
}

OSErr HandAndHand(Handle src, Handle dst) {
  HandleBlock* s = BlockOf(src);
  if (!s) return gMemErr = paramErr;
  // Growing dst could free the very bytes being appended, so they come from a copy: "abc" becomes
  // "abcabc".
  if (src == dst) {
    Handle copy = src;
    if (HandToHand(&copy) != noErr) return gMemErr;
    OSErr err = PtrAndHand(*copy, dst, GetHandleSize(copy));
    DisposeHandle(copy);
    // DisposeHandle has just set gMemErr to its own result, so the append's is put back.
    return gMemErr = err;
  }
  return PtrAndHand(s->data, dst, s->size);
}

void EmptyHandle(Handle h) { SetHandleSize(h, 0); }

Ptr NewPtr(Size size) { return MakePtr(size, false); }
Ptr NewPtrClear(Size size) { return MakePtr(size, true); }

void DisposePtr(Ptr p) {
  PtrHeader* hdr = HeaderOf(p);
  if (!hdr) {
    gMemErr = p ? paramErr : noErr;
    return;
  }
  hdr->magic = 0;
  std::free(hdr);
  gMemErr = noErr;
}

Size GetPtrSize(Ptr p) {
  PtrHeader* hdr = HeaderOf(p);
  gMemErr = hdr ? noErr : paramErr;
  return hdr ? hdr->size : 0;
}

void BlockMove(const void* src, void* dst, Size size) {
  if (src && dst && size > 0) std::memmove(dst, src, static_cast<size_t>(size));
}
void BlockMoveData(const void* src, void* dst, Size size) { BlockMove(src, dst, size); }

Size MaxBlock() { return kMaxBlockSize; }
Size FreeMem() { return kMaxBlockSize; }
void PurgeMem(Size) { gMemErr = noErr; }
Size CompactMem(Size) { return kMaxBlockSize; }

}  // namespace media
