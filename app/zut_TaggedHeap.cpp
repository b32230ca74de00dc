#include "app/zut_TaggedHeap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

media::OSErr TaggedHeapError = 0;

namespace {

// Headers handed out and not yet freed. A pointer is looked up here before its header is
// read, so a pointer that never came from a heap is refused without reading memory in front
// of it.
std::unordered_set<const TaggedBlockHeader*>& LiveBlocks() {
  static std::unordered_set<const TaggedBlockHeader*> blocks;
  return blocks;
}
// Components may keep heaps on more than one thread; the registry is shared by all heaps.
std::mutex& LiveBlocksMutex() {
  static std::mutex mutex;
  return mutex;
}
void AddLiveBlock(const TaggedBlockHeader* header) {
  std::lock_guard<std::mutex> lock(LiveBlocksMutex());
  LiveBlocks().insert(header);
}
bool IsLiveBlock(const TaggedBlockHeader* header) {
  std::lock_guard<std::mutex> lock(LiveBlocksMutex());
  return LiveBlocks().count(header) != 0;
}
void RemoveLiveBlock(const TaggedBlockHeader* header) {
  std::lock_guard<std::mutex> lock(LiveBlocksMutex());
  LiveBlocks().erase(header);
}

bool IsValidHeap(const TaggedHeap* heap) { return heap && heap->tag == kTaggedHeapTag; }

void* Allocate(TaggedHeap* heap, int32_t size, bool clear) {
  TaggedHeapError = 0;
  if (!IsValidHeap(heap)) {
    TaggedHeapError = kTaggedHeapBadHeapErr;
    return nullptr;
  }
  if (size < 0) {
    TaggedHeapError = kTaggedHeapNegativeSizeErr;
    return nullptr;
  }
  size_t total = kTaggedBlockHeaderSize + static_cast<size_t>(size);
  void* memory = clear ? calloc(1, total) : malloc(total);
  if (!memory) {
    TaggedHeapError = kTaggedHeapMemoryErr;
    return nullptr;
  }
  try {
    AddLiveBlock(static_cast<TaggedBlockHeader*>(memory));
  } catch (...) {
    free(memory);
    TaggedHeapError = kTaggedHeapMemoryErr;
    return nullptr;
  }
  auto* header = static_cast<TaggedBlockHeader*>(memory);
  header->tag = kTaggedBlockTag;
  header->requestedSize = size;
  header->totalSize = static_cast<int64_t>(total);
  header->heap = heap;
  header->spare = 0;
  if (!heap->firstBlock) {
    header->next = header;
    header->previous = header;
    heap->firstBlock = header;
  } else {
    TaggedBlockHeader* first = heap->firstBlock;
    TaggedBlockHeader* last = first->previous;
    header->next = first;
    header->previous = last;
    last->next = header;
    first->previous = header;
  }
  ++heap->blockCount;
  return static_cast<char*>(memory) + kTaggedBlockHeaderSize;
}

// Unlinks and frees one block; the heap's own tag is not checked here.
media::OSErr Release(void* block, TaggedHeap* heap) {
  if (!heap || !block) return kTaggedHeapBadHeapErr;
  if (heap->blockCount <= 0 || !heap->firstBlock) return kTaggedHeapEmptyErr;
  auto* header =
      reinterpret_cast<TaggedBlockHeader*>(static_cast<char*>(block) - kTaggedBlockHeaderSize);
  if (!IsLiveBlock(header) || header->tag != kTaggedBlockTag) return kTaggedHeapBadBlockErr;
  if (header->heap != heap) return kTaggedHeapForeignBlockErr;
  if (heap->blockCount > 1) {
    header->previous->next = header->next;
    header->next->previous = header->previous;
    if (heap->firstBlock == header) heap->firstBlock = header->next;
    --heap->blockCount;
  } else {
    heap->firstBlock = nullptr;
    heap->blockCount = 0;
  }
  RemoveLiveBlock(header);
  header->tag = 0;
  free(header);
  return 0;
}

}  // namespace

TaggedHeap* TaggedHeapNew() {
  auto* heap = static_cast<TaggedHeap*>(calloc(1, sizeof(TaggedHeap)));
  if (heap) heap->tag = kTaggedHeapTag;
  return heap;
}

void* TaggedHeapAllocClear(TaggedHeap* heap, int32_t size) { return Allocate(heap, size, true); }

void* TaggedHeapAlloc(int32_t size, TaggedHeap* heap) { return Allocate(heap, size, false); }

void TaggedHeapFree(void* block, TaggedHeap* heap) {
  TaggedHeapError = 0;
  TaggedHeapError = Release(block, heap);
}

void TaggedHeapDispose(TaggedHeap* heap) {
  TaggedHeapError = 0;
  if (!IsValidHeap(heap)) {
    TaggedHeapError = kTaggedHeapBadHeapErr;
    return;
  }
  // A block that fails its checks stays where it is and the walk goes on round the circle.
  int32_t remaining = heap->blockCount;
  TaggedBlockHeader* header = heap->firstBlock;
  while (remaining-- > 0 && header && heap->firstBlock) {
    TaggedBlockHeader* next = header->next;
    Release(reinterpret_cast<char*>(header) + kTaggedBlockHeaderSize, heap);
    header = next;
  }
  TaggedHeapError = 0;
  heap->tag = 0;
  free(heap);
}
