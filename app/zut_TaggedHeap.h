#pragma once
// Memory blocks that remember the heap they belong to, so that a family of blocks can be
// checked on release and freed in one call. Failures are reported through TaggedHeapError and
// a null result; nothing is printed.

#include <cstddef>
#include <cstdint>

#include "app/zut_ErrorCodes.h"
#include "media/MediaTypes.h"

struct TaggedBlockHeader;

struct TaggedHeap {
  media::FourCC tag;  // 'HEAP'
  TaggedBlockHeader* firstBlock;
  int32_t blockCount;
  int32_t unused;
};

// In front of every block. The fields keep their order; pointers are pointer-sized, so the
// header is larger than a 32-bit build's 28 bytes.
struct TaggedBlockHeader {
  media::FourCC tag;  // 'DUCS'
  TaggedBlockHeader* next;
  TaggedBlockHeader* previous;
  int32_t requestedSize;
  int64_t totalSize;  // requested + header
  TaggedHeap* heap;
  int32_t spare;
};

// Rounded up so that the caller's block stays aligned for any type.
constexpr size_t kTaggedBlockHeaderSize =
    (sizeof(TaggedBlockHeader) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

constexpr media::FourCC kTaggedHeapTag = 'HEAP';
constexpr media::FourCC kTaggedBlockTag = 'DUCS';

// Set to 0 at the start of every heap operation and to the error when one fails.
extern media::OSErr TaggedHeapError;

// A zero-filled heap record with its tag, to be released with TaggedHeapDispose; null when
// memory runs out.
TaggedHeap* TaggedHeapNew();
void* TaggedHeapAllocClear(TaggedHeap* heap, int32_t size);
void* TaggedHeapAlloc(int32_t size, TaggedHeap* heap);
void TaggedHeapFree(void* block, TaggedHeap* heap);
// Frees every block of the heap, then the heap record (which must come from TaggedHeapNew).
void TaggedHeapDispose(TaggedHeap* heap);
