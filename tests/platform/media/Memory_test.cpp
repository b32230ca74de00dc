/*
 * Exercises the handle and pointer blocks: creation, resizing, appending, copying, state bits and
 * the errors for bad sizes. Calls that return no error code leave it in MemError, which has to be
 * read before the next memory call replaces it. A handle is a pointer to the block's pointer, so
 * the tests read *h afresh after each resize.
 */
#include "media/Memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace media {
namespace {

TEST(MemoryTest, HandlesKeepTheirContentsWhenResized) {
  Handle h = NewHandle(4);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetHandleSize(h), 4);
  std::memcpy(*h, "abcd", 4);
  SetHandleSize(h, 8);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetHandleSize(h), 8);
  // Growing from 4 to 8 bytes keeps the old contents and zeroes the new ones.
  EXPECT_EQ(std::memcmp(*h, "abcd\0\0\0\0", 8), 0);
  SetHandleSize(h, 2);
  EXPECT_EQ(std::memcmp(*h, "ab", 2), 0);
  EXPECT_EQ(PtrAndHand("xyz", h, 3), noErr);
  EXPECT_EQ(GetHandleSize(h), 5);
  EXPECT_EQ(std::memcmp(*h, "abxyz", 5), 0);
  // Source and destination are the same handle, so the 5 bytes to append lie in the very block
  // that grows to 10.
  EXPECT_EQ(HandAndHand(h, h), noErr);
  EXPECT_EQ(std::memcmp(*h, "abxyzabxyz", 10), 0);
  Handle copy = h;
  // HandToHand replaces the handle in the variable it is given; h still names the original, and
  // both need disposing.
  ASSERT_EQ(HandToHand(&copy), noErr);
  ASSERT_NE(copy, h);
  (*copy)[0] = 'Z';
  EXPECT_EQ((*h)[0], 'a');
  DisposeHandle(copy);
  DisposeHandle(h);
}

TEST(MemoryTest, ClearedHandlesAndLockState) {
  Handle h = NewHandleClear(16);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ((*h)[i], 0);
  EXPECT_EQ(HGetState(h), 0);
  HLock(h);
  EXPECT_EQ(HGetState(h) & kHandleLockedBit, kHandleLockedBit);
  int8_t saved = HGetState(h);
  HUnlock(h);
  EXPECT_EQ(HGetState(h) & kHandleLockedBit, 0);
  // The saved byte brings back the lock that HUnlock cleared.
  HSetState(h, saved);
  EXPECT_EQ(HGetState(h), saved);
  HPurge(h);
  EXPECT_NE(HGetState(h) & kHandlePurgeableBit, 0);
  DisposeHandle(h);
}

TEST(MemoryTest, BadSizesGiveErrorsNotBlocks) {
  EXPECT_EQ(NewHandle(-1), nullptr);
  EXPECT_EQ(MemError(), paramErr);
  EXPECT_EQ(NewHandle(kMaxBlockSize + 1), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(NewPtr(-5), nullptr);
  EXPECT_EQ(NewPtrClear(kMaxBlockSize + 1), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
  Handle h = NewHandle(0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 0);
  // A refused resize leaves the handle usable at its old size.
  SetHandleSize(h, -3);
  EXPECT_EQ(MemError(), paramErr);
  EXPECT_EQ(GetHandleSize(h), 0);
  DisposeHandle(h);
  EXPECT_EQ(GetHandleSize(nullptr), 0);
  EXPECT_EQ(MemError(), paramErr);
  // Disposing of null is accepted and clears the paramErr left by the call before.
  DisposeHandle(nullptr);
  EXPECT_EQ(MemError(), noErr);
  Handle none = nullptr;
  EXPECT_EQ(HandToHand(&none), paramErr);
}

TEST(MemoryTest, PointersKnowTheirSize) {
  Ptr p = NewPtrClear(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GetPtrSize(p), 10);
  EXPECT_EQ(p[9], 0);
  Handle h = nullptr;
  std::memcpy(p, "0123456789", 10);
  // PtrToHand creates the handle and copies the bytes, so p and h are freed separately.
  EXPECT_EQ(PtrToHand(p, &h, 10), noErr);
  EXPECT_EQ(GetHandleSize(h), 10);
  EXPECT_EQ(std::memcmp(*h, "0123456789", 10), 0);
  DisposeHandle(h);
  DisposePtr(p);
  EXPECT_EQ(GetPtrSize(nullptr), 0);
}

}  // namespace
}  // namespace media
