/*
 * Checks a temporary file that holds one image's pixels, whole or in parts, and converts between
 * depths on the way in and out. A store goes through a fixed order: create the file, set the
 * geometry, which sizes it, write, and only then read. The fixture gives the run's temporary
 * folder a parent of its own, so the files can be located and cleared away. The last test ties the
 * store to the disk budget it shares with the frame cache.
 */
#include "imaging/zut_TempPixelStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/dk_FileUtils.h"
#include "dicom_model/dk_Budgets.h"
#include "imaging/zut_ImageBuffer.h"
#include "imaging_test_support.h"

using namespace media;
using namespace imaging_test;

namespace {

class TempPixelStoreTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    // The process id keeps test runs going on at the same time out of each other's folders.
    parent_ = testing::TempDir() + "/ostrel_store_test_" + std::to_string(::getpid());
    std::filesystem::create_directories(parent_);
    SetRunTempParentFolder(parent_);
  }
  void TearDown() override {
    // The run folder goes first, while its parent is still set and still exists; only then is the
    // parent forgotten and removed.
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
    std::filesystem::remove_all(parent_);
  }
  std::string parent_;
};

// Disposes of the store even when an ASSERT leaves the test early. It must be declared after the
// store it points to, so that it is destroyed first.
struct StoreCloser {
  TempPixelStore* s;
  ~StoreCloser() { TempPixelStoreDispose(s); }
};

TEST_F(TempPixelStoreTest, RowsRoundTripAtEachDepthThroughAFileInTheRunFolder) {
  for (OSType format : {OSType{1}, OSType{8}, OSType{32}}) {
    SCOPED_TRACE(format);
    World src = MakeWorld(format, 37, 9);
    FillRandom(src.get(), format);
    TempPixelStore store;
    StoreCloser closer{&store};
    ASSERT_EQ(TempPixelStoreCreateFile(&store), noErr);
    EXPECT_EQ(store.state, kTempPixelStoreOpen);
    const std::filesystem::path file(store.file.path);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(file.filename().string().rfind("OST", 0), 0u);
    // The file lies two levels down: in the run's folder, which lies in the fixture's parent.
    EXPECT_EQ(file.parent_path().parent_path(), std::filesystem::path(parent_));
    ASSERT_EQ(TempPixelStoreSetGeometry(&store, src->portPixMap), noErr);
    EXPECT_EQ(std::filesystem::file_size(file),
              static_cast<uintmax_t>(9 * src->portPixMap->rowBytesFull));
    World early = MakeWorld(format, 37, 9);
    // The file already has its full size here, but its state is still open and not written, so the
    // read is refused instead of handing back meaningless pixels.
    EXPECT_EQ(TempPixelStoreReadIntoPixMap(&store, early->portPixMap), paramErr);  // not written
    ASSERT_EQ(TempPixelStoreWriteFromPixMap(&store, src->portPixMap), noErr);
    EXPECT_EQ(store.state, kTempPixelStoreWritten);
    // The world read into shares the source's colour table, so equal pixel values mean equal
    // colours and no conversion gets in the way.
    World back = MakeWorld(format, 37, 9, src->portPixMap->pmTable);
    ASSERT_EQ(TempPixelStoreReadIntoGWorld(back.get(), &store), noErr);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 37; ++x) ASSERT_EQ(Pixel(back.get(), x, y), Pixel(src.get(), x, y));
  }
}

TEST_F(TempPixelStoreTest, PartsOfRowsLeaveTheirNeighboursAlone) {
  World base = MakeWorld(1, 21, 5);
  FillRandom(base.get(), 3);
  TempPixelStore store;
  StoreCloser closer{&store};
  ASSERT_EQ(TempPixelStoreCreateFile(&store), noErr);
  ASSERT_EQ(TempPixelStoreSetGeometry(&store, base->portPixMap), noErr);
  ASSERT_EQ(TempPixelStoreWriteFromPixMap(&store, base->portPixMap), noErr);
  World patch = MakeWorld(1, 6, 2);
  FillRandom(patch.get(), 8);
  // Six columns by two rows, the size of the patch. Columns 3 to 7 lie in the first byte of a row
  // and column 8 in the second, so both bytes also hold bits of the base image that must survive.
  const Rect where = MakeRect(2, 3, 4, 9);  // odd bit offset inside the row
  ASSERT_EQ(TempPixelStoreWritePixMap(where, &store, patch->portPixMap, patch->portPixMap->bounds),
            noErr);
  World back = MakeWorld(1, 21, 5);
  ASSERT_EQ(TempPixelStoreReadIntoPixMap(&store, back->portPixMap), noErr);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 21; ++x) {
      const bool inside = y >= 2 && y < 4 && x >= 3 && x < 9;
      ASSERT_EQ(Pixel(back.get(), x, y),
                inside ? Pixel(patch.get(), x - 3, y - 2) : Pixel(base.get(), x, y))
          << x << "," << y;
    }
  // Also six by two, but it runs past the 5 rows and 21 columns. Such a rectangle is refused as a
  // whole, not clipped.
  const Rect outside = MakeRect(4, 18, 6, 24);
  EXPECT_EQ(
      TempPixelStoreWritePixMap(outside, &store, patch->portPixMap, patch->portPixMap->bounds),
      paramErr);
}

TEST_F(TempPixelStoreTest, OtherDepthsConvertOnTheWayInAndOut) {
  World grey = MakeWorld(40, 4, 2);
  TempPixelStore store;
  StoreCloser closer{&store};
  ASSERT_EQ(TempPixelStoreCreateFile(&store), noErr);
  ASSERT_EQ(TempPixelStoreSetGeometry(&store, grey->portPixMap), noErr);
  World colour = MakeWorld(32, 4, 2);
  for (int x = 0; x < 4; ++x) {
    // The multiplication copies one grey level into red, green and blue: for x = 2, 0x80 becomes
    // 0xFF808080. Stored as 8-bit grey it is 0x80, and read into 16 bits it is widened to 0x8080,
    // so that white comes out as the full 0xFFFF.
    ASSERT_TRUE(SetPixelValue(colour->portPixMap, x, 0, 0xFF000000u | (0x40u * x) * 0x010101u));
    ASSERT_TRUE(SetPixelValue(colour->portPixMap, x, 1, 0xFFFFFFFF));
  }
  ASSERT_EQ(TempPixelStoreWriteFromPixMap(&store, colour->portPixMap), noErr);
  World wide = MakeWorld(k16GrayPixelFormat, 4, 2);
  ASSERT_EQ(TempPixelStoreReadIntoPixMap(&store, wide->portPixMap), noErr);
  EXPECT_EQ(Pixel(wide.get(), 0, 0), 0u);
  EXPECT_EQ(Pixel(wide.get(), 2, 0), 0x8080u);
  EXPECT_EQ(Pixel(wide.get(), 3, 1), 0xFFFFu);
  // A store whose file was never created cannot be given a geometry.
  TempPixelStore empty;
  EXPECT_EQ(TempPixelStoreSetGeometry(&empty, grey->portPixMap), paramErr);
  EXPECT_EQ(TempPixelStoreWriteFromPixMap(nullptr, grey->portPixMap), paramErr);
}

// A window's working copy counts in the spool's disk budget: sized, it makes room by evicting
// what the caches used least recently, and it gives its bytes back when it goes.
TEST_F(TempPixelStoreTest, TheFileCountsInTheSpoolsDiskBudget) {
  World frame = MakeWorld(k16GrayPixelFormat, 64, 32);
  // Other users of the spool may already hold disk space, so the checks work from this starting
  // figure.
  const int64_t before = SpoolDiskInUse();
  zut_ImageBuffer cache;
  FrameStoreRequest r;
  r.world = frame.get();
  r.ownerKey = 1;
  for (int32_t key : {1, 2}) {
    r.frameKey = key;
    ASSERT_EQ(cache.StoreFrame(&r), noErr);
  }
  // The budget is set to exactly what is in use, so sizing the store's file cannot succeed without
  // evicting something. Frame 1 was stored first and is the one to go.
  SetSpoolDiskBudgetForTesting(SpoolDiskInUse());
  {
    TempPixelStore store;
    StoreCloser closer{&store};
    ASSERT_EQ(TempPixelStoreCreateFile(&store), noErr);
    ASSERT_EQ(TempPixelStoreSetGeometry(&store, frame->portPixMap), noErr);
    const int64_t bytes = int64_t{32} * frame->portPixMap->rowBytesFull;
    EXPECT_EQ(store.disk.bytes(), bytes);
    EXPECT_EQ(cache.FindEntry(1, 1), nullptr);  // the least recently used made room
    EXPECT_NE(cache.FindEntry(2, 1), nullptr);
    EXPECT_EQ(SpoolDiskInUse(), before + cache.spoolBytes() + bytes);
  }
  // The closer ran at the end of the block, so the store's bytes are off the account and only the
  // remaining frame is counted.
  EXPECT_EQ(SpoolDiskInUse(), before + cache.spoolBytes());
  SetSpoolDiskBudgetForTesting(0);
}

}  // namespace
