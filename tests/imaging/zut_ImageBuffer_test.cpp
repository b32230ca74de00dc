/*
 * Checks a cache that keeps image frames in spool files, each under a pair of frame key and owner
 * key. The tests fill small worlds with known pixels, store them through a FrameStoreRequest and
 * read them back with GetFrame to compare. Three limits act on the entries: a byte budget of the
 * single cache, a disk budget shared with other holders, and a memory budget for rows mapped from
 * the files. Priority and last use decide what goes first. The fixture supplies a folder in which
 * files can be counted and resets the shared budgets and clock.
 */
#include "imaging/zut_ImageBuffer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "app/dk_FileUtils.h"
#include "imaging_test_support.h"
#include "media/CopyBits.h"

using namespace media;
using namespace imaging_test;
namespace fs = std::filesystem;

namespace {

class ImageBufferTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    // The process number keeps test programs that run at the same time out of each other's
    // folders. The parent has to be set before a cache stores its first frame, since the run's
    // folder is made inside it.
    parent_ = testing::TempDir() + "/ostrel_frame_cache_test_" + std::to_string(::getpid());
    fs::create_directories(parent_);
    SetRunTempParentFolder(parent_);
  }
  void TearDown() override {
    // Budgets, clock and folder belong to the whole program and would otherwise carry over into
    // the next test. The clock matters most, as one test installs a lambda that refers to its own
    // local variable. The run's folder is disposed of while its parent is still set.
    SetImageMemoryBudgetForTesting(0);
    SetSpoolDiskBudgetForTesting(0);
    SetCacheClockForTesting({});
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
    fs::remove_all(parent_);
  }

  // The spool files in the run's temporary folder.
  std::set<std::string> SpoolFiles() {
    // Looks one level down, into the folders below parent_, and takes names that begin with Temp
    // (rfind at position 0 is a prefix test). Full paths are returned, so two sets are equal only
    // if they name the very same files.
    std::set<std::string> out;
    for (const auto& folder : fs::directory_iterator(parent_))
      for (const auto& f : fs::directory_iterator(folder.path()))
        if (f.path().filename().string().rfind("Temp", 0) == 0) out.insert(f.path().string());
    return out;
  }

  // The rectangle is left unset, which stores the whole world. An entry may be evicted for a
  // request if its priority is below the limit, so the default of 3 gives up priorities 1 and 2,
  // and a limit of 2 gives up only priority 1.
  static FrameStoreRequest Request(GWorldPtr world, int32_t frame, int32_t owner,
                                   uint32_t priority = 1, uint32_t limit = 3) {
    FrameStoreRequest r;
    r.world = world;
    r.frameKey = frame;
    r.ownerKey = owner;
    r.priority = priority;
    r.evictionLimit = limit;
    return r;
  }

  // The spool file's bytes of one image of the world, as a cache of its own keeps it.
  static int64_t FileBytesOfOneImage(GWorldPtr world) {
    // The size is measured and not computed, because a file holds more than the pixels. The probe
    // cache ends with the function and its file goes with it, so the measuring does not count in
    // the disk use afterwards.
    zut_ImageBuffer probe;
    FrameStoreRequest r = Request(world, 1, 1);
    EXPECT_EQ(probe.StoreFrame(&r), noErr);
    return probe.spoolBytes();
  }

  static bool SamePixels(GWorldPtr a, GWorldPtr b) {
    // The bounds come from a, so b must be at least as large. Comparing pixel values and not
    // memory leaves out padding at the row ends.
    const Rect& r = a->portRect;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (Pixel(a, x, y) != Pixel(b, x, y)) return false;
    return true;
  }

  std::string parent_;
};

TEST_F(ImageBufferTest, SameKeysSameFormatAndSizeRewriteInPlaceAnotherSizeReplaces) {
  zut_ImageBuffer cache;
  cache.EnsureScratchBuffer();
  World first = MakeWorld(k16GrayPixelFormat, 20, 10);
  World second = MakeWorld(k16GrayPixelFormat, 20, 10);
  FillRandom(first.get(), 1);
  FillRandom(second.get(), 2);
  FrameStoreRequest request = Request(first.get(), 5, 9);
  ASSERT_EQ(cache.StoreFrame(&request), noErr);
  const std::set<std::string> files = SpoolFiles();
  ASSERT_EQ(files.size(), 1u);
  const uint32_t stamp = cache.FindEntry(5, 9)->useStamp;
  // The flags tell a rewrite from a replacement: 6 must outlive the store in place and be 0 once
  // the entry is replaced.
  cache.SetFrameFlags(5, 9, 6);

  request.world = second.get();
  ASSERT_EQ(cache.StoreFrame(&request), noErr);
  EXPECT_EQ(SpoolFiles(), files);
  EXPECT_EQ(cache.entryCount(), 1u);
  EXPECT_GT(cache.FindEntry(5, 9)->useStamp, stamp);
  EXPECT_EQ(cache.GetFrameFlags(5, 9), 6);
  EXPECT_EQ(cache.bytesInUse(), 20 * 10 * 2);
  World back = MakeWorld(k16GrayPixelFormat, 20, 10);
  ASSERT_EQ(cache.GetFrame(5, 9, back.get(), nullptr), noErr);
  EXPECT_TRUE(SamePixels(back.get(), second.get()));

  // One more column and the stored size no longer matches, so the entry is replaced: another file
  // name, cleared flags, and 21 x 10 x 2 = 420 bytes in use, not 820 for old and new together.
  World larger = MakeWorld(k16GrayPixelFormat, 21, 10);
  FillRandom(larger.get(), 3);
  request.world = larger.get();
  ASSERT_EQ(cache.StoreFrame(&request), noErr);
  const std::set<std::string> now = SpoolFiles();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now, files);
  EXPECT_EQ(cache.GetFrameFlags(5, 9), 0);
  EXPECT_EQ(cache.bytesInUse(), 21 * 10 * 2);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(cache.GetFrameSize(5, 9, &w, &h));
  EXPECT_EQ(w, 21);
  EXPECT_EQ(h, 10);
}

// Entries of priority 1 with stamps 5 and 3 and one of priority 2 with stamp 1 (in storing
// order: the priority-2 one first).
TEST_F(ImageBufferTest, EvictsLowestPriorityThenOldestAndKeepsWhatTheLimitProtects) {
  zut_ImageBuffer cache;
  World w = MakeWorld(k8IndexedGrayPixelFormat, 10, 10);
  FrameStoreRequest kept = Request(w.get(), 1, 1, 2);
  FrameStoreRequest older = Request(w.get(), 2, 1, 1);
  FrameStoreRequest newer = Request(w.get(), 3, 1, 1);
  ASSERT_EQ(cache.StoreFrame(&kept), noErr);
  ASSERT_EQ(cache.StoreFrame(&older), noErr);
  ASSERT_EQ(cache.StoreFrame(&newer), noErr);

  int32_t frame = 0, owner = 0;
  std::vector<int32_t> order;
  // Each candidate must be removed before the next question, or the same one would come back.
  // Limit 2 reaches the two entries of priority 1, older first; then the search fails although the
  // entry of priority 2 is still there.
  while (cache.FindEvictionCandidate(&frame, &owner, 2)) {
    order.push_back(frame);
    ASSERT_TRUE(cache.RemoveFrame(frame, owner));
  }
  EXPECT_EQ(order, (std::vector<int32_t>{2, 3}));
  ASSERT_TRUE(cache.FindEvictionCandidate(&frame, &owner, 3));
  EXPECT_EQ(frame, 1);

  // The same order when storing needs room: budget for three images, a fourth stored.
  ASSERT_EQ(cache.StoreFrame(&older), noErr);
  ASSERT_EQ(cache.StoreFrame(&newer), noErr);
  // Three images of 100 bytes fill this budget exactly, so the fourth needs one of them gone.
  // Frame 2 has the lowest priority and the older stamp.
  cache.SetBudgetForTesting(3 * 100);
  FrameStoreRequest fourth = Request(w.get(), 4, 1, 1, 2);
  ASSERT_EQ(cache.StoreFrame(&fourth), noErr);
  EXPECT_EQ(cache.FindEntry(2, 1), nullptr);
  EXPECT_NE(cache.FindEntry(3, 1), nullptr);
  EXPECT_NE(cache.FindEntry(1, 1), nullptr);

  // More than the evictable entries hold: 20053, and nothing stays under the new keys.
  World big = MakeWorld(k8IndexedGrayPixelFormat, 30, 10);
  // The image needs all 300 bytes, but limit 2 protects frame 1 with its 100, so at most 200 can
  // be freed.
  FrameStoreRequest tooBig = Request(big.get(), 9, 1, 1, 2);
  EXPECT_EQ(cache.StoreFrame(&tooBig), kFrameCacheFullErr);
  EXPECT_EQ(cache.FindEntry(9, 1), nullptr);
  EXPECT_NE(cache.FindEntry(1, 1), nullptr);
  EXPECT_LE(cache.bytesInUse(), cache.budget());
}

TEST_F(ImageBufferTest, PurgesFlaggedOwnersAndReleasesKeptFrames) {
  zut_ImageBuffer cache;
  World w = MakeWorld(k8IndexedGrayPixelFormat, 4, 4);
  for (int32_t owner : {1, 2})
    for (int32_t frame : {1, 2, 3}) {
      FrameStoreRequest r = Request(w.get(), frame, owner, static_cast<uint32_t>(frame));
      ASSERT_EQ(cache.StoreFrame(&r), noErr);
    }
  // Lowers priority 2 to 1 and leaves 3 alone; KeepFrame below is the way back to 2.
  cache.ReleaseKeptFrames();
  EXPECT_EQ(cache.FindEntry(1, 1)->priority, 1u);
  EXPECT_EQ(cache.FindEntry(2, 1)->priority, 1u);
  EXPECT_EQ(cache.FindEntry(3, 1)->priority, 3u);
  cache.KeepFrame(1, 2);
  EXPECT_EQ(cache.FindEntry(1, 2)->priority, 2u);

  // Marked are the three frames of owner 2 and frame 3 of owner 1. Flag value 4 on frame 2 is not
  // what the purge looks for, and owner 0 matches nothing, so two entries stay.
  cache.FlagOwnerFrames(2);
  cache.FlagFrame(3, 1);
  cache.SetFrameFlags(2, 1, 4);
  cache.FlagOwnerFrames(0);
  cache.PurgeFlagged(1);
  std::vector<std::pair<int32_t, int32_t>> left;
  for (const FrameCacheEntry* e : cache.Entries()) left.emplace_back(e->ownerKey, e->frameKey);
  EXPECT_EQ(left, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 2}}));
  EXPECT_EQ(SpoolFiles().size(), 2u);
  cache.RemoveOwnerFrames(0);
  EXPECT_EQ(cache.entryCount(), 2u);
  // With 0 the mark is not asked for, so the two entries that survived the first purge go as well.
  cache.PurgeFlagged(0);
  EXPECT_EQ(cache.entryCount(), 0u);
  EXPECT_EQ(cache.bytesInUse(), 0);
  EXPECT_TRUE(SpoolFiles().empty());
}

TEST_F(ImageBufferTest, RefusesBadRequestsAndUnalignedRectangles) {
  zut_ImageBuffer cache;
  World one = MakeWorld(k1MonochromePixelFormat, 32, 4);
  FrameStoreRequest r = Request(one.get(), 1, 1);
  // At one bit a pixel, column 3 lies inside a byte, and a stored part has to start on a byte
  // boundary. Column 8 starts the second byte and is accepted; the right edge 40 fails because the
  // world is 32 wide.
  r.rect = MakeRect(0, 3, 4, 20);
  EXPECT_EQ(cache.StoreFrame(&r), paramErr);
  r.rect = MakeRect(0, 8, 4, 40);  // outside the world
  EXPECT_EQ(cache.StoreFrame(&r), paramErr);
  r.rect = MakeRect(0, 8, 4, 24);
  EXPECT_EQ(cache.StoreFrame(&r), noErr);
  FrameStoreRequest noKey = Request(one.get(), 0, 1);
  EXPECT_EQ(cache.StoreFrame(&noKey), paramErr);
  EXPECT_EQ(cache.StoreFrame(nullptr), paramErr);
  World dest = MakeWorld(k1MonochromePixelFormat, 16, 4);
  const Rect empty = MakeRect(0, 0, 0, 0);
  EXPECT_EQ(cache.GetFrame(1, 1, dest.get(), &empty), paramErr);
  const Rect pastDestination = MakeRect(0, 8, 4, 24);
  EXPECT_EQ(cache.GetFrame(1, 1, dest.get(), &pastDestination), paramErr);
  EXPECT_EQ(cache.GetFrame(2, 1, dest.get(), nullptr), paramErr);
  EXPECT_EQ(cache.GetFrame(1, 1, nullptr, nullptr), paramErr);
  EXPECT_EQ(cache.MakeRoom(-1, 3), paramErr);
  EXPECT_EQ(cache.GetFrame(1, 1, dest.get(), nullptr), noErr);
  // The stored part began at column 8, so destination column x shows source column x + 8.
  for (int x = 0; x < 16; ++x) EXPECT_EQ(Pixel(dest.get(), x, 2), Pixel(one.get(), x + 8, 2));
}

TEST_F(ImageBufferTest, ReadsIntoALargerRectangleScaledAndIntoAnotherFormatConverted) {
  zut_ImageBuffer cache;
  World src = MakeWorld(k8IndexedGrayPixelFormat, 2, 2);
  const uint64_t values[2][2] = {{0, 80}, {160, 255}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) ASSERT_TRUE(SetPixelValue(src->portPixMap, x, y, values[y][x]));
  FrameStoreRequest r = Request(src.get(), 1, 1);
  ASSERT_EQ(cache.StoreFrame(&r), noErr);
  World dest = MakeWorld(k8IndexedGrayPixelFormat, 6, 6);
  const Rect twice = MakeRect(1, 1, 5, 5);
  ASSERT_EQ(cache.GetFrame(1, 1, dest.get(), &twice), noErr);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      // Each stored pixel covers a 2 by 2 block from (1, 1) on: column 3 gives (3 - 1) / 2 = 1,
      // the second source column. The border around the blocks must stay 0.
      const bool inside = x >= 1 && x < 5 && y >= 1 && y < 5;
      EXPECT_EQ(Pixel(dest.get(), x, y), inside ? values[(y - 1) / 2][(x - 1) / 2] : 0u)
          << x << "," << y;
    }
  // A 32-bit destination receives the grey levels (index 0 is white).
  World colour = MakeWorld(k32ARGBPixelFormat, 2, 2);
  ASSERT_EQ(cache.GetFrame(1, 1, colour.get(), nullptr), noErr);
  EXPECT_EQ(Pixel(colour.get(), 1, 0) & 0xFFFFFF, 0xAFAFAFu);  // 255 - 80 = 175
  EXPECT_EQ(Pixel(colour.get(), 0, 0) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(ImageBufferTest, LocationInfoRecordsAndTheFileHoldTheStoredPixels) {
  zut_ImageBuffer cache;
  World src = MakeWorld(k32ARGBPixelFormat, 7, 3);
  FillRandom(src.get(), 11);
  FrameStoreRequest r = Request(src.get(), 0x1000002, -4);
  ASSERT_EQ(cache.StoreFrame(&r), noErr);
  SpoolDataLocation where;
  ASSERT_TRUE(cache.HasFrame(0x1000002, -4, &where));
  std::string path;
  ASSERT_EQ(GetAliasPath(where.dataRef, &path), noErr);
  EXPECT_EQ(where.dataRefType, AliasDataHandlerSubType);
  // The pixels start 8 bytes into the file and take 7 x 4 x 3 = 84 bytes, with no gaps between the
  // rows.
  EXPECT_EQ(where.dataOffset, 8);
  EXPECT_EQ(where.dataSize, 7 * 4 * 3);
  EXPECT_EQ(where.description->width, 7);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes(static_cast<size_t>(where.dataSize));
  in.seekg(where.dataOffset);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(std::memcmp(bytes.data(), src->portPixMap->baseAddr, bytes.size()), 0);
  // The reference and the description handed out by HasFrame are the caller's to dispose of. The
  // failing call after this must set dataRef to null and not leave the reference just disposed of.
  DisposeDataRef(where.dataRef);
  DisposeImageDescription(where.description);
  EXPECT_FALSE(cache.HasFrame(1, -4, &where));
  EXPECT_EQ(where.dataRef, nullptr);

  const uint8_t record[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t out[12] = {};
  EXPECT_FALSE(cache.GetFrameInfo(0x1000002, -4, out, sizeof out));
  ASSERT_TRUE(cache.SetFrameInfo(0x1000002, -4, record, sizeof record));
  // A buffer of 8 bytes is refused for a record of 12. Further down, setting a null record of
  // length 0 deletes the stored one and returns false.
  EXPECT_FALSE(cache.GetFrameInfo(0x1000002, -4, out, 8));
  ASSERT_TRUE(cache.GetFrameInfo(0x1000002, -4, out, sizeof out));
  EXPECT_EQ(std::memcmp(out, record, sizeof out), 0);
  EXPECT_FALSE(cache.SetFrameInfo(0x1000002, -4, nullptr, 0));
  EXPECT_FALSE(cache.GetFrameInfo(0x1000002, -4, out, sizeof out));
}

// Other holders' spooled bytes count: with a shared disk budget of three images' files and a
// window's working copy holding one that cannot go, the frame cache keeps at most two.
TEST_F(ImageBufferTest, StaysWithinTheDiskBudgetBesideOtherHolders) {
  World w = MakeWorld(k32ARGBPixelFormat, 16, 16);
  const int64_t image = FileBytesOfOneImage(w.get());
  SetSpoolDiskBudgetForTesting(SpoolDiskInUse() + 3 * image);
  BudgetAccount pictures{Budget::kDisk};
  // Books one image against the disk budget, so two of the three places are left. Frame 3 then
  // pushes out frame 1, frame 4 pushes out frame 2, and frame 5 pushes out frame 3.
  pictures.TakeAnyway(image);
  zut_ImageBuffer cache;
  for (int32_t frame = 1; frame <= 5; ++frame) {
    FrameStoreRequest r = Request(w.get(), frame, 1);
    ASSERT_EQ(cache.StoreFrame(&r), noErr);
    EXPECT_LE(cache.spoolBytes(), 2 * image);
  }
  EXPECT_NE(cache.FindEntry(5, 1), nullptr);
  EXPECT_NE(cache.FindEntry(4, 1), nullptr);
  EXPECT_EQ(cache.FindEntry(3, 1), nullptr);
}

// Two caches (two windows' picture caches, or a window's and the program's frame cache) share
// one disk budget: a store evicts what any cache used least recently (a read is a use), among
// the priorities its limit allows; a store that cannot make room leaves nothing under its keys.
TEST_F(ImageBufferTest, TheSpoolDiskBudgetEvictsTheLeastRecentlyUsedEntryOfAnyCache) {
  World w = MakeWorld(k8IndexedGrayPixelFormat, 32, 32);
  FillRandom(w.get(), 5);
  const int64_t before = SpoolDiskInUse();
  zut_ImageBuffer a, b;
  FrameStoreRequest r = Request(w.get(), 1, 1);
  ASSERT_EQ(a.StoreFrame(&r), noErr);
  const int64_t file = a.spoolBytes();
  ASSERT_GT(file, 32 * 32);
  // Leaves room for three files on top of what was in use before, so the fourth store has to
  // evict. The oldest entry is frame 1 of a, although b does the storing.
  SetSpoolDiskBudgetForTesting(before + 3 * file);
  for (int32_t frame : {1, 2}) {
    r = Request(w.get(), frame, 2);
    ASSERT_EQ(b.StoreFrame(&r), noErr);
  }
  r = Request(w.get(), 3, 2);
  ASSERT_EQ(b.StoreFrame(&r), noErr);
  EXPECT_EQ(a.FindEntry(1, 1), nullptr);
  EXPECT_EQ(b.entryCount(), 3u);
  EXPECT_EQ(SpoolDiskInUse(), before + 3 * file);

  World back = MakeWorld(k8IndexedGrayPixelFormat, 32, 32);
  // The read makes frame 1 the most recently used entry of b, so the next store takes frame 2,
  // although frame 1 was stored earlier.
  ASSERT_EQ(b.GetFrame(1, 2, back.get(), nullptr), noErr);
  r = Request(w.get(), 1, 1);
  ASSERT_EQ(a.StoreFrame(&r), noErr);
  EXPECT_NE(b.FindEntry(1, 2), nullptr);
  EXPECT_EQ(b.FindEntry(2, 2), nullptr);
  EXPECT_NE(b.FindEntry(3, 2), nullptr);

  // Work ahead (limit 2) takes only room that entries of a lower priority free.
  b.KeepFrame(1, 2);
  b.KeepFrame(3, 2);
  a.KeepFrame(1, 1);
  // The three entries now have priority 2, which a limit of 2 protects, so nothing can be freed
  // and the store fails without costing an entry.
  r = Request(w.get(), 2, 1, 2, 2);
  EXPECT_EQ(a.StoreFrame(&r), kFrameCacheFullErr);
  EXPECT_EQ(a.FindEntry(2, 1), nullptr);
  EXPECT_EQ(a.entryCount() + b.entryCount(), 3u);
  EXPECT_EQ(SpoolFiles().size(), 3u);
  EXPECT_LE(SpoolDiskInUse(), SpoolDiskBudget());
}

// The rows mapped into memory by every cache together stay within the memory budget: mapping
// another unmaps what any cache read least recently; a lowered budget gives back at once; at
// rest nothing stays mapped; reads give the stored pixels throughout.
TEST_F(ImageBufferTest, MappedRowsOfAllCachesStayWithinTheMemoryBudget) {
  // Declared before the caches, so it outlives them: the clock lambda refers to it. Time moves
  // only when the test adds to it.
  int64_t now = 1000;
  SetCacheClockForTesting([&now] { return now; });
  // An image takes 8192 bytes. The budget is set relative to the memory already in use, which
  // leaves room for two mapped images whatever else is counted.
  const int64_t image = 64 * 64 * 2;
  SetImageMemoryBudgetForTesting(ImageMemoryInUse() + 2 * image);
  zut_ImageBuffer a, b;
  std::map<std::pair<zut_ImageBuffer*, int32_t>, World> stored;
  for (auto [cache, frame] : {std::pair{&a, 1}, {&b, 1}, {&b, 2}}) {
    World w = MakeWorld(k16GrayPixelFormat, 64, 64);
    FillRandom(w.get(), static_cast<uint32_t>(frame * 10 + (cache == &a)));
    FrameStoreRequest r = Request(w.get(), frame, 7);
    ASSERT_EQ(cache->StoreFrame(&r), noErr);
    stored[{cache, frame}] = std::move(w);
  }
  auto readTwice = [&](zut_ImageBuffer* cache, int32_t frame) {
    // Rows are mapped once a frame is read again, so the second read is what brings them into
    // memory.
    for (int i = 0; i < 2; ++i) {
      World back = MakeWorld(k16GrayPixelFormat, 64, 64);
      ASSERT_EQ(cache->GetFrame(frame, 7, back.get(), nullptr), noErr);
      ASSERT_TRUE(SamePixels(back.get(), stored[{cache, frame}].get()));
    }
  };
  readTwice(&a, 1);
  readTwice(&b, 1);
  EXPECT_EQ(a.mappedBytes(), image);
  EXPECT_EQ(b.mappedBytes(), image);
  // A third image exceeds the room for two. The one read longest ago belongs to a, so reading from
  // b unmaps rows of the other cache.
  readTwice(&b, 2);
  EXPECT_EQ(a.mappedBytes(), 0);
  EXPECT_EQ(b.mappedBytes(), 2 * image);
  readTwice(&a, 1);
  EXPECT_EQ(a.mappedBytes(), image);
  EXPECT_NE(b.FindEntry(2, 7)->spool->rowsView, nullptr);
  EXPECT_EQ(b.FindEntry(1, 7)->spool->rowsView, nullptr);

  // Takes away the room of one image. The unmapping must happen in this call, without waiting for
  // a read.
  SetImageMemoryBudgetForTesting(ImageMemoryInUse() - image);
  EXPECT_EQ(a.mappedBytes() + b.mappedBytes(), image);
  EXPECT_EQ(a.mappedBytes(), image);  // read last

  now += 5000;
  readTwice(&b, 2);
  // Rows read at exactly the given time stay mapped; one unit later they go. Nothing of a is
  // mapped by then, because the lowered budget holds one image and the read from b took its place.
  ReleaseImageMemoryUnusedSince(now);
  EXPECT_EQ(a.mappedBytes(), 0);
  EXPECT_EQ(b.mappedBytes(), image);
  ReleaseImageMemoryUnusedSince(now + 1);
  EXPECT_EQ(b.mappedBytes(), 0);
  readTwice(&a, 1);
  readTwice(&b, 1);
  readTwice(&b, 2);
}

// Random stores (sizes and formats vary), reads, removals and budget changes against a model
// of what each key last held: the budget always holds, a read gives that key's pixels, and
// every file lives in the run folder until the cache goes.
TEST_F(ImageBufferTest, RandomSequencesKeepTheBudgetAndNeverMixUpKeys) {
  std::mt19937 rng(20261214);
  std::set<std::string> seen;
  {
    // The inner scope ends the cache before the files are looked for below.
    zut_ImageBuffer cache;
    cache.EnsureScratchBuffer();
    cache.SetBudgetForTesting(40000);
    std::map<std::pair<int32_t, int32_t>, World> model;
    const OSType formats[] = {k8IndexedGrayPixelFormat, k16GrayPixelFormat, k32ARGBPixelFormat};
    for (int step = 0; step < 600; ++step) {
      // 40 frames and owners -1 to 1 make 120 keys. On average half of the steps store, three in
      // ten read, and the rest remove an entry or release kept ones.
      const int32_t frame = 1 + static_cast<int32_t>(rng() % 40);
      const int32_t owner = static_cast<int32_t>(rng() % 3) - 1;
      const auto key = std::make_pair(owner, frame);
      const unsigned op = rng() % 10;
      if (op < 5) {
        const OSType format = formats[rng() % 3];
        const int w = 1 + static_cast<int>(rng() % 60), h = 1 + static_cast<int>(rng() % 40);
        World world = MakeWorld(format, w, h);
        FillRandom(world.get(), rng());
        FrameStoreRequest r = Request(world.get(), frame, owner, 1 + rng() % 2, 2 + rng() % 2);
        const OSErr err = cache.StoreFrame(&r);
        if (err == noErr) {
          model[key] = std::move(world);
        } else {
          ASSERT_EQ(err, kFrameCacheFullErr);
          EXPECT_EQ(cache.FindEntry(frame, owner), nullptr);
        }
      } else if (op < 8) {
        // The model keeps its old world for a key that was evicted or refused. That does no harm,
        // because the cache is asked first whether the entry exists, and a successful store
        // refreshes the model.
        FrameCacheEntry* entry = cache.FindEntry(frame, owner);
        if (!entry) continue;
        ASSERT_TRUE(model.count(key));
        GWorldPtr want = model[key].get();
        World back = MakeWorld(GetPixMapPixelFormat(want->portPixMap), RectWidth(want->portRect),
                               RectHeight(want->portRect));
        ASSERT_EQ(cache.GetFrame(frame, owner, back.get(), nullptr), noErr);
        ASSERT_TRUE(SamePixels(back.get(), want)) << "key " << owner << "," << frame;
      } else if (op < 9) {
        (void)cache.RemoveFrame(frame, owner);
      } else {
        cache.ReleaseKeptFrames();
      }
      ASSERT_LE(cache.bytesInUse(), cache.budget());
      // After a step the running total must equal the sum over the entries, and there must be one
      // file per entry, so an eviction that left a file or a count behind would show at once.
      int64_t sum = 0;
      for (const FrameCacheEntry* e : cache.Entries()) sum += e->imageBytes;
      ASSERT_EQ(sum, cache.bytesInUse());
      const std::set<std::string> files = SpoolFiles();
      ASSERT_EQ(files.size(), cache.entryCount());
      seen.insert(files.begin(), files.end());
    }
  }
  EXPECT_GT(seen.size(), 40u);
  for (const std::string& f : seen) {
    EXPECT_EQ(fs::path(f).parent_path().parent_path(), fs::path(parent_));
    EXPECT_FALSE(fs::exists(f)) << f;
  }
}

// More entries than the cache keeps files open for: closed files reopen for reads and
// in-place rewrites alike.
TEST_F(ImageBufferTest, EntriesBeyondTheOpenFilesReadAndRewriteCorrectly) {
  zut_ImageBuffer cache;
  const int count = static_cast<int>(kMaxOpenSpoolFiles) + 9;
  std::vector<World> worlds;
  for (int i = 1; i <= count; ++i) {
    worlds.push_back(MakeWorld(k16GrayPixelFormat, 6, 5));
    FillRandom(worlds.back().get(), static_cast<uint32_t>(i));
    FrameStoreRequest r = Request(worlds.back().get(), i, 3);
    ASSERT_EQ(cache.StoreFrame(&r), noErr);
  }
  // Frame 1 was stored first, with more entries after it than files may be open. Same format and
  // size make this a rewrite in place, and the file count below stays the same.
  FillRandom(worlds[0].get(), 999);
  FrameStoreRequest again = Request(worlds[0].get(), 1, 3);
  ASSERT_EQ(cache.StoreFrame(&again), noErr);
  EXPECT_EQ(SpoolFiles().size(), static_cast<size_t>(count));
  for (int round = 0; round < 2; ++round)
    for (int i = 1; i <= count; ++i) {
      World back = MakeWorld(k16GrayPixelFormat, 6, 5);
      ASSERT_EQ(cache.GetFrame(i, 3, back.get(), nullptr), noErr);
      ASSERT_TRUE(SamePixels(back.get(), worlds[static_cast<size_t>(i - 1)].get())) << i;
    }
}

// Hits copy the rows from memory once a frame is read again: a rewrite in place after that
// shows in the next read, whether the frame is read whole, as a part of a larger world or
// converted; more entries than stay mapped read correctly on every round.
TEST_F(ImageBufferTest, MappedRowsFollowRewritesAndEntriesBeyondTheMappedSet) {
  zut_ImageBuffer cache;
  cache.EnsureScratchBuffer();
  World frame = MakeWorld(k16GrayPixelFormat, 7, 5);
  FillRandom(frame.get(), 1);
  FrameStoreRequest request = Request(frame.get(), 1, 4);
  ASSERT_EQ(cache.StoreFrame(&request), noErr);
  World back = MakeWorld(k16GrayPixelFormat, 7, 5);
  // The second read brings the mapped rows into use; the store that follows must not leave them
  // stale.
  for (int read = 0; read < 2; ++read) {
    ASSERT_EQ(cache.GetFrame(1, 4, back.get(), nullptr), noErr);
    ASSERT_TRUE(SamePixels(back.get(), frame.get()));
  }
  FillRandom(frame.get(), 2);
  ASSERT_EQ(cache.StoreFrame(&request), noErr);
  ASSERT_EQ(cache.GetFrame(1, 4, back.get(), nullptr), noErr);
  EXPECT_TRUE(SamePixels(back.get(), frame.get()));
  // Into rows 2..6, columns 3..9 of a wider world, whose other pixels stay.
  World wide = MakeWorld(k16GrayPixelFormat, 12, 9);
  FillRandom(wide.get(), 3);
  World before = MakeWorld(k16GrayPixelFormat, 12, 9);
  std::memcpy(before->portPixMap->baseAddr, wide->portPixMap->baseAddr,
              static_cast<size_t>(wide->portPixMap->rowBytesFull) * 9);
  // 5 rows by 7 columns is the frame's own size, so this is a plain copy into a larger world and
  // not a scaled one.
  const Rect part = MakeRect(2, 3, 7, 10);
  ASSERT_EQ(cache.GetFrame(1, 4, wide.get(), &part), noErr);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool inside = y >= 2 && y < 7 && x >= 3 && x < 10;
      EXPECT_EQ(Pixel(wide.get(), x, y),
                inside ? Pixel(frame.get(), x - 3, y - 2) : Pixel(before.get(), x, y))
          << x << "," << y;
    }
  // Converted to 32 bits as a copy of the frame itself converts it.
  World colour = MakeWorld(k32ARGBPixelFormat, 7, 5);
  World expected = MakeWorld(k32ARGBPixelFormat, 7, 5);
  ASSERT_EQ(cache.GetFrame(1, 4, colour.get(), nullptr), noErr);
  const Rect whole = MakeRect(0, 0, 5, 7);
  // CopyBits from the original supplies the expected pixels, so the test needs no numbers of its
  // own for the conversion.
  ASSERT_EQ(CopyBits(frame->portPixMap, expected->portPixMap, &whole, &whole, srcCopy, nullptr),
            noErr);
  EXPECT_TRUE(SamePixels(colour.get(), expected.get()));

  const int count = static_cast<int>(kMaxMappedSpoolFiles) + 5;
  std::vector<World> worlds;
  for (int i = 2; i <= count + 1; ++i) {
    worlds.push_back(MakeWorld(k8IndexedGrayPixelFormat, 3, 2));
    FillRandom(worlds.back().get(), static_cast<uint32_t>(i));
    FrameStoreRequest r = Request(worlds.back().get(), i, 4);
    ASSERT_EQ(cache.StoreFrame(&r), noErr);
  }
  // Keys start at 2, so key i belongs to worlds[i - 2]. Rows are mapped from the second reading
  // on, so the third round also meets entries whose mapping has been pushed out.
  for (int round = 0; round < 3; ++round)
    for (int i = 2; i <= count + 1; ++i) {
      World small = MakeWorld(k8IndexedGrayPixelFormat, 3, 2);
      ASSERT_EQ(cache.GetFrame(i, 4, small.get(), nullptr), noErr);
      ASSERT_TRUE(SamePixels(small.get(), worlds[static_cast<size_t>(i - 2)].get())) << i;
    }
  // The first entry, long pushed out of the mapped set, still reads its last pixels.
  ASSERT_EQ(cache.GetFrame(1, 4, back.get(), nullptr), noErr);
  EXPECT_TRUE(SamePixels(back.get(), frame.get()));
}

// A file system that refuses to grow the files: after one retry with room made the store
// reports the cache alert, and no entry or file is left for its keys.
TEST_F(ImageBufferTest, AFullDiskEndsInTheCacheAlertWithNothingLeftBehind) {
  zut_ImageBuffer cache;
  World small = MakeWorld(k8IndexedGrayPixelFormat, 8, 8);
  FrameStoreRequest first = Request(small.get(), 1, 1);
  ASSERT_EQ(cache.StoreFrame(&first), noErr);
  World big = MakeWorld(k32ARGBPixelFormat, 64, 64);
  FrameStoreRequest request = Request(big.get(), 2, 1);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the file size limit raises SIGXFSZ, which by default ends the process. When it is
  // ignored, the write fails with an error that the cache can handle.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = old;
  // Only the soft limit drops, so it can be raised again without privileges. 4096 bytes are too
  // few for the 64 x 64 x 4 = 16384 of the big image.
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The result is kept and judged after the limit and the signal handler are back, since a fatal
  // assertion before that would leave the limit on the tests that follow.
  const OSErr err = cache.StoreFrame(&request);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(err, kFrameCacheFullErr);
  EXPECT_EQ(cache.FindEntry(2, 1), nullptr);
  EXPECT_EQ(cache.FindEntry(1, 1), nullptr);  // evicted to make room for the retry
  EXPECT_EQ(SpoolFiles().size(), cache.entryCount());
  // With the limit gone the same request succeeds, so the failure left the cache usable.
  ASSERT_EQ(cache.StoreFrame(&request), noErr);
}

}  // namespace
