#pragma once
// A grid document for tests: item N draws a flat colour whose red level is N * 20, items can
// be made to fail, and each rendering is counted. Helpers read pixels back.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "documents/zut_BaseGridDoc.h"
#include "media/GWorld.h"
#include "media/MediaLayer.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"
#include "media/Resources.h"

namespace grid_test {

inline media::RGBColor ItemColor(int32_t item) {
  return media::RGBColor{static_cast<uint16_t>(item * 20 * 257), 0x4040, 0x8080};
}

class ColorGridDoc : public zut_BaseGridDoc {
 public:
  int32_t count = 0;
  std::set<int32_t> failing;
  std::vector<int32_t> rendered;

  int32_t GetItemCount() override { return count; }
  void RebuildItemRecords() override { MakeItemRecords<zut_FrameGridInfoItem>(count); }
  void GetItemPictureKeys(int32_t item, int32_t* frameKey, int32_t* ownerKey) override {
    *frameKey = item;
    *ownerKey = 77;
  }
  media::OSErr DrawItemImage(int32_t item, media::GWorldPtr world,
                             const media::Rect& rect) override {
    rendered.push_back(item);
    if (failing.count(item)) return media::ioErr;
    media::GWorldSaver saver(world);
    media::RGBColor c = ItemColor(item);
    media::RGBForeColor(&c);
    media::PaintRect(&rect);
    return media::noErr;
  }
};

inline media::RGBColor PixelAt(media::GWorldPtr world, int32_t h, int32_t v) {
  media::RGBColor c;
  EXPECT_TRUE(media::GetPixelRGB(media::GetGWorldPixMap(world), h, v, &c));
  return c;
}

// Owns a 32-bit world.
struct World {
  media::GWorldPtr w = nullptr;
  World(int16_t width, int16_t height) {
    media::Rect b{0, 0, height, width};
    EXPECT_EQ(media::NewGWorld(&w, 32, &b, nullptr, nullptr, 0), media::noErr);
  }
  ~World() { media::DisposeGWorld(w); }
  World(const World&) = delete;
  World& operator=(const World&) = delete;
};

class MediaFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
  }
};

}  // namespace grid_test

#include "imaging/zut_ImageBuffer.h"
#include "kit/CP_Broadcaster.h"

namespace grid_test {

// Records every message it hears.
struct Recorder : CP_M_Listener {
  std::vector<CP_Message> heard;
  void ListenToMessage(const CP_Message& m) override { heard.push_back(m); }
  std::vector<std::pair<int32_t, intptr_t>> Codes(int32_t family) const {
    std::vector<std::pair<int32_t, intptr_t>> out;
    for (const CP_Message& m : heard) {
      if (m.family == family) out.emplace_back(m.code, m.payload.Number());
    }
    return out;
  }
};

// A colour grid whose items also have decoded frames: the background work fills a frame cache
// and the item picture cache.
class CachingGridDoc : public ColorGridDoc {
 public:
  void GetItemFrameKeys(int32_t item, int32_t* frameKey, int32_t* ownerKey) override {
    *frameKey = item;
    *ownerKey = 55;
  }
  media::OSErr CacheItemFrame(int32_t item, uint32_t priority, uint32_t limit) override {
    if (UsesItemCache() && !IsItemPictureValid(item)) {
      return PrepareItemPicture(item, priority, limit);
    }
    if (UsesFrameCache() && !IsItemFrameCached(item)) {
      World frame(8, 8);
      FrameStoreRequest request;
      request.world = frame.w;
      request.frameKey = item;
      request.ownerKey = 55;
      request.priority = priority;
      request.evictionLimit = limit;
      return GetFrameCache()->StoreFrame(&request);
    }
    return media::noErr;
  }
};

}  // namespace grid_test
