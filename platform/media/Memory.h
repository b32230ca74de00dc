#pragma once
// Relocatable blocks (handles) and fixed blocks (pointers). Blocks are never purged; a size
// beyond kMaxBlockSize or one the system cannot supply gives memFullErr.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "media/MediaTypes.h"

namespace media {

using Ptr = char*;
using Handle = char**;
using Size = int64_t;

constexpr Size kMaxBlockSize = Size{1} << 32;  // 4 GiB

// Handle state bits (HGetState / HSetState).
enum : int8_t { kHandleLockedBit = static_cast<int8_t>(0x80), kHandlePurgeableBit = 0x40 };

// The result of the last memory call of this thread.
[[nodiscard]] OSErr MemError();

Handle NewHandle(Size size);
Handle NewHandleClear(Size size);
// Same as NewHandle: there is no separate temporary heap. err may be null.
Handle TempNewHandle(Size size, OSErr* err);
void DisposeHandle(Handle h);
// How many handles exist now in the whole process: lets a caller see that a call disposed
// what it took over, whatever addresses the allocator hands out.
int64_t CountLiveHandles();
Size GetHandleSize(Handle h);
// Keeps the contents up to the smaller size; new bytes are zero. The master pointer may change.
void SetHandleSize(Handle h, Size size);
void HLock(Handle h);
void HUnlock(Handle h);
void HPurge(Handle h);
void HNoPurge(Handle h);
int8_t HGetState(Handle h);
void HSetState(Handle h, int8_t state);
// A copy of the handle's contents in a new handle (*h replaced), as HandToHand does.
[[nodiscard]] OSErr HandToHand(Handle* h);
[[nodiscard]] OSErr PtrToHand(const void* src, Handle* dst, Size size);
// Appends the contents of a handle (or of a pointer) to the end of dst.
[[nodiscard]] OSErr HandAndHand(Handle src, Handle dst);
[[nodiscard]] OSErr PtrAndHand(const void* src, Handle dst, Size size);
// Empties the handle's block; the handle stays valid with size 0.
void EmptyHandle(Handle h);

Ptr NewPtr(Size size);
Ptr NewPtrClear(Size size);
void DisposePtr(Ptr p);
Size GetPtrSize(Ptr p);

void BlockMove(const void* src, void* dst, Size size);
void BlockMoveData(const void* src, void* dst, Size size);

// Compaction and free-space queries answer from what the process can allocate; nothing is
// ever moved or purged.
Size MaxBlock();
Size FreeMem();
void PurgeMem(Size needed);
Size CompactMem(Size needed);

// Runs a function at the end of a scope, also when an exception leaves it (or at the end of
// its thread, for a thread_local one).
template <class F>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(F f) : f_(std::move(f)) {}
  ~AtScopeEnd() { f_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  F f_;
};

// A handle held by a member or in a container (HandleOwner holds one for a scope).
struct HandleDisposer {
  void operator()(Handle h) const { DisposeHandle(h); }
};
using HandlePtr = std::unique_ptr<char*, HandleDisposer>;

// Memory from malloc, as the readers that say so hand it out.
struct FreeDisposer {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using MallocOwner = std::unique_ptr<T, FreeDisposer>;

// Owns a handle for the length of a scope.
class HandleOwner {
 public:
  explicit HandleOwner(Handle h = nullptr) : h_(h) {}
  ~HandleOwner() { DisposeHandle(h_); }
  HandleOwner(const HandleOwner&) = delete;
  HandleOwner& operator=(const HandleOwner&) = delete;
  Handle get() const { return h_; }
  Handle release() {
    Handle h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  Handle h_;
};

}  // namespace media
