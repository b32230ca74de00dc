/*
 * Exercises a heap that puts a header in front of each block and links the blocks into a circle.
 * The tests look at those headers directly, so they depend on the header layout as well as on the
 * calls. Each call leaves its outcome in the shared TaggedHeapError, which must be read before the
 * next heap call overwrites it. Refused calls are also checked for leaving the block counts alone.
 */
#include "app/zut_TaggedHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class TaggedHeapTest : public testing::Test {
 protected:
  // Two heaps are made so that a block can be offered to the wrong one.
  void SetUp() override {
    heap = TaggedHeapNew();
    other = TaggedHeapNew();
    ASSERT_TRUE(heap && other);
  }
  void TearDown() override {
    // A test that disposes of a heap itself must set the pointer to null, or it would be disposed
    // of twice here.
    if (heap) TaggedHeapDispose(heap);
    if (other) TaggedHeapDispose(other);
  }
  // Steps back from the caller's pointer by the header size; valid only for a live block that came
  // from a tagged heap.
  static const TaggedBlockHeader* HeaderOf(void* block) {
    return reinterpret_cast<const TaggedBlockHeader*>(static_cast<char*>(block) -
                                                      kTaggedBlockHeaderSize);
  }
  TaggedHeap* heap = nullptr;
  TaggedHeap* other = nullptr;
};

TEST_F(TaggedHeapTest, ZeroBytesGiveAValidTaggedBlock) {
  void* block = TaggedHeapAlloc(0, heap);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(TaggedHeapError, 0);
  const TaggedBlockHeader* h = HeaderOf(block);
  EXPECT_EQ(h->tag, kTaggedBlockTag);
  EXPECT_EQ(h->requestedSize, 0);
  // With nothing requested, the total is the header alone.
  EXPECT_EQ(h->totalSize, static_cast<int64_t>(kTaggedBlockHeaderSize));
  EXPECT_EQ(h->heap, heap);
  EXPECT_EQ(heap->blockCount, 1);
  TaggedHeapFree(block, heap);
  EXPECT_EQ(TaggedHeapError, 0);
  EXPECT_EQ(heap->blockCount, 0);
  EXPECT_EQ(heap->firstBlock, nullptr);
}

TEST_F(TaggedHeapTest, RefusesBadSizesAndHeaps) {
  EXPECT_EQ(TaggedHeapAlloc(-1, heap), nullptr);
  EXPECT_EQ(TaggedHeapError, kTaggedHeapNegativeSizeErr);
  EXPECT_EQ(TaggedHeapAllocClear(nullptr, 4), nullptr);
  EXPECT_EQ(TaggedHeapError, kTaggedHeapBadHeapErr);
  // Zero-filled, so it lacks the tag that marks a real heap and must be refused although the
  // pointer is not null.
  TaggedHeap untagged{};
  EXPECT_EQ(TaggedHeapAlloc(4, &untagged), nullptr);
  EXPECT_EQ(TaggedHeapError, kTaggedHeapBadHeapErr);
  // A later success clears the error.
  void* block = TaggedHeapAlloc(4, heap);
  EXPECT_EQ(TaggedHeapError, 0);
  TaggedHeapFree(block, heap);
}

TEST_F(TaggedHeapTest, ClearedBlocksAreZeroAndAligned) {
  void* block = TaggedHeapAllocClear(heap, 100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
  std::vector<unsigned char> zeros(100, 0);
  EXPECT_EQ(memcmp(block, zeros.data(), 100), 0);
  memset(block, 0xAB, 100);  // the whole block is ours to write
}

TEST_F(TaggedHeapTest, BlockOfAnotherHeapIsRefusedAndBothStayIntact) {
  void* mine = TaggedHeapAlloc(8, heap);
  void* theirs = TaggedHeapAlloc(8, other);
  // The block is genuine, but its header names the other heap; unlinking it here would upset both
  // circles and counts.
  TaggedHeapFree(theirs, heap);
  EXPECT_EQ(TaggedHeapError, kTaggedHeapForeignBlockErr);
  EXPECT_EQ(heap->blockCount, 1);
  EXPECT_EQ(other->blockCount, 1);
  TaggedHeapFree(theirs, other);
  EXPECT_EQ(TaggedHeapError, 0);
  TaggedHeapFree(mine, heap);
  EXPECT_EQ(TaggedHeapError, 0);
}

TEST_F(TaggedHeapTest, PointerWithoutBlockHeaderIsRefused) {
  void* keep = TaggedHeapAlloc(8, heap);
  std::vector<char> plain(64, 0);
  // The pointer sits 48 bytes into zeroed storage, so looking back for a header reads the vector's
  // own zeros and finds no tag.
  TaggedHeapFree(plain.data() + 48, heap);
  EXPECT_EQ(TaggedHeapError, kTaggedHeapBadBlockErr);
  EXPECT_EQ(heap->blockCount, 1);
  TaggedHeapFree(nullptr, heap);
  // A null block is reported with the same code as a bad heap.
  EXPECT_EQ(TaggedHeapError, kTaggedHeapBadHeapErr);
  TaggedHeapFree(keep, heap);
  TaggedHeapFree(keep, heap);  // already gone: the heap is empty
  EXPECT_EQ(TaggedHeapError, kTaggedHeapEmptyErr);
}

TEST_F(TaggedHeapTest, BlocksFormACircleInAllocationOrder) {
  void* a = TaggedHeapAlloc(1, heap);
  void* b = TaggedHeapAlloc(2, heap);
  void* c = TaggedHeapAlloc(3, heap);
  const TaggedBlockHeader* ha = HeaderOf(a);
  const TaggedBlockHeader* hb = HeaderOf(b);
  const TaggedBlockHeader* hc = HeaderOf(c);
  EXPECT_EQ(heap->firstBlock, ha);
  EXPECT_EQ(ha->next, hb);
  EXPECT_EQ(hb->next, hc);
  // The last block points on to the first and the first points back to the last, so neither end is
  // null.
  EXPECT_EQ(hc->next, ha);
  EXPECT_EQ(ha->previous, hc);
  // Freeing the first block moves the heap's first block on.
  TaggedHeapFree(a, heap);
  // With a gone, b and c point at each other in both directions, and TearDown releases them.
  EXPECT_EQ(heap->firstBlock, hb);
  EXPECT_EQ(hb->previous, hc);
  EXPECT_EQ(hc->next, hb);
  EXPECT_EQ(heap->blockCount, 2);
}

TEST_F(TaggedHeapTest, DisposeFreesEveryBlockAndTheHeap) {
  TaggedHeapAlloc(1, heap);
  TaggedHeapAlloc(2, heap);
  TaggedHeapAlloc(3, heap);
  TaggedHeapDispose(heap);  // the address sanitizer reports any block left behind
  heap = nullptr;
  EXPECT_EQ(TaggedHeapError, 0);
  // This one lives on the stack, so disposal must refuse it before trying to release its memory.
  TaggedHeap untagged{};
  TaggedHeapDispose(&untagged);
  EXPECT_EQ(TaggedHeapError, kTaggedHeapBadHeapErr);
  TaggedHeapDispose(nullptr);
  EXPECT_EQ(TaggedHeapError, kTaggedHeapBadHeapErr);
}

}  // namespace
