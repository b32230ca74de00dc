#include "media/JpegMemory.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace media {
namespace {

TEST(JpegMemory, TheLibrarysPoolsComeBackFromTheCache) {
  // Made and destroyed twice: the second decompress object's pools are the first one's blocks,
  // which shows that libjpeg calls this program's back end and not its own.
  JpegMemoryRelease();
  const uint64_t before = JpegMemoryThreadStats().recycled;
  for (int round = 0; round < 2; ++round) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
  EXPECT_GT(JpegMemoryThreadStats().recycled, before);
  EXPECT_GT(JpegMemoryThreadStats().keptBlocks, 0u);
  JpegMemoryRelease();
  EXPECT_EQ(JpegMemoryThreadStats().keptBlocks, 0u);
  EXPECT_EQ(JpegMemoryThreadStats().keptBytes, 0u);
}

TEST(JpegMemory, AKeptBlockServesOnlyRequestsItFitsClosely) {
  struct Case {
    const char* name;
    size_t kept, asked;
    bool same;
  };
  const Case cases[] = {
      {"the same size", 4000, 4000, true},
      {"a little less", 4000, 3900, true},
      {"more", 4000, 4100, false},
      {"far less", 4000, 100, false},
  };
  for (const Case& c : cases) {
    JpegMemoryRelease();
    void* kept = JpegMemoryGet(c.kept);
    ASSERT_NE(kept, nullptr);
    JpegMemoryFree(kept);
    void* got = JpegMemoryGet(c.asked);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got == kept, c.same) << c.name;
    // All of a recycled block is usable again.
    std::vector<uint8_t> pattern(c.asked, 0xA5);
    std::memcpy(got, pattern.data(), c.asked);
    JpegMemoryFree(got);
  }
  JpegMemoryRelease();
}

TEST(JpegMemory, WhatAThreadKeepsIsBounded) {
  JpegMemoryRelease();
  // A block larger than the whole allowance is freed at once.
  JpegMemoryFree(JpegMemoryGet(kJpegMemoryKeptBytes + 1));
  EXPECT_EQ(JpegMemoryThreadStats().keptBytes, 0u);
  // Many blocks given back together: the cache keeps some, within its allowance, frees the rest.
  std::vector<void*> blocks;
  for (int i = 0; i < 200; ++i) blocks.push_back(JpegMemoryGet(size_t(1) << 20));
  for (void* p : blocks) JpegMemoryFree(p);
  const JpegMemoryStats s = JpegMemoryThreadStats();
  EXPECT_GT(s.keptBlocks, 0u);
  EXPECT_LT(s.keptBlocks, blocks.size());
  EXPECT_LE(s.keptBytes, kJpegMemoryKeptBytes);
  JpegMemoryRelease();
}

TEST(JpegMemory, AThreadThatEndsFreesWhatItKept) {
  // The leak checker of the test build reports the blocks should the thread's cache keep them.
  JpegMemoryStats inThread;
  std::thread t([&] {
    void* a = JpegMemoryGet(1000);
    void* b = JpegMemoryGet(50000);
    JpegMemoryFree(a);
    JpegMemoryFree(b);
    inThread = JpegMemoryThreadStats();
  });
  t.join();
  EXPECT_EQ(inThread.keptBlocks, 2u);
}

TEST(JpegMemory, EachThreadRecyclesItsOwnBlocks) {
  // Decoders on several threads at once (an image plugin's thread beside the viewer's): each gets
  // back the blocks it gave back, and a block given back on another thread than the one it came
  // from is kept there and freed with that thread.
  JpegMemoryRelease();
  void* fromMain = JpegMemoryGet(3000);
  const JpegMemoryStats mainBefore = JpegMemoryThreadStats();
  std::vector<std::thread> threads;
  bool same[4] = {};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 100; ++round) {
        void* p = JpegMemoryGet(1000 + 100 * size_t(t));
        JpegMemoryFree(p);
        void* q = JpegMemoryGet(1000 + 100 * size_t(t));
        same[t] = p == q;
        JpegMemoryFree(q);
        if (!same[t]) return;
      }
      if (t == 0) JpegMemoryFree(fromMain);
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(same[t]) << t;
  const JpegMemoryStats mainAfter = JpegMemoryThreadStats();
  EXPECT_EQ(mainAfter.keptBlocks, mainBefore.keptBlocks);
  EXPECT_EQ(mainAfter.recycled, mainBefore.recycled);
}

TEST(JpegMemory, QtsJpegReaderOnOtherThreadsWorksBesideOurs) {
  // Qt's image plugin uses the same library, so its decoders on worker threads get their memory
  // from this back end too: every image must still come out whole.
  if (!QImageReader::supportedImageFormats().contains("jpeg")) GTEST_SKIP() << "no jpeg plugin";
  QImage source(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) source.setPixel(x, y, qRgb(x * 4, y * 5, 255 - x));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(source.save(&buffer, "JPG", 90));
  const QImage reference = QImage::fromData(bytes, "JPG");
  ASSERT_FALSE(reference.isNull());

  bool whole[3] = {}, recycled[3] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      bool ok = true;
      for (int round = 0; round < 30 && ok; ++round)
        ok = QImage::fromData(bytes, "JPG") == reference;
      whole[t] = ok;
      recycled[t] = JpegMemoryThreadStats().recycled > 0;
    });
  }
  for (int round = 0; round < 30; ++round)
    ASSERT_EQ(QImage::fromData(bytes, "JPG"), reference) << round;
  for (auto& t : threads) t.join();
  for (int t = 0; t < 3; ++t) {
    EXPECT_TRUE(whole[t]) << t;
    EXPECT_TRUE(recycled[t]) << t;
  }
}

#if defined(__SANITIZE_ADDRESS__)
TEST(JpegMemory, AKeptBlockCannotBeTouchedUntilHandedOutAgain) {
  JpegMemoryRelease();
  auto* p = static_cast<uint8_t*>(JpegMemoryGet(256));
  JpegMemoryFree(p);
  EXPECT_TRUE(__asan_address_is_poisoned(p));
  EXPECT_TRUE(__asan_address_is_poisoned(p + 255));
  auto* q = static_cast<uint8_t*>(JpegMemoryGet(256));
  ASSERT_EQ(q, p);
  EXPECT_FALSE(__asan_address_is_poisoned(q));
  EXPECT_FALSE(__asan_address_is_poisoned(q + 255));
  JpegMemoryFree(q);
  JpegMemoryRelease();
}
#endif

}  // namespace
}  // namespace media
