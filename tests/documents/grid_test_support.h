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
