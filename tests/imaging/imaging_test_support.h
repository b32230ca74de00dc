/*
 * Gives the imaging tests owning pointers for objects that the media layer wants disposed by hand,
 * helpers that make, fill and read an off-screen world, and a fixture that starts the media layer
 * before each test. The deleters hand the layer's dispose calls to std::unique_ptr, so an ASSERT
 * that leaves a test early still releases what it owns. The helpers report failure through EXPECT,
 * so the calling test runs on after one.
 */
#pragma once
// Owners and small fixtures shared by the imaging tests.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "media/Components.h"
#include "media/GWorld.h"
#include "media/GraphicsImporter.h"
#include "media/ImageDescription.h"
#include "media/MediaLayer.h"

namespace imaging_test {

struct WorldDeleter {
  void operator()(media::GrafPort* w) const { media::DisposeGWorld(w); }
};
using World = std::unique_ptr<media::GrafPort, WorldDeleter>;

struct DescDeleter {
  void operator()(media::ImageDescription* d) const { media::DisposeImageDescription(d); }
};
using Desc = std::unique_ptr<media::ImageDescription, DescDeleter>;

// A handle is a char**, so the owner below is a unique_ptr over char* and get() yields the handle
// itself.
struct HandleDeleter {
  void operator()(char** h) const { media::DisposeHandle(h); }
};
using OwnedHandle = std::unique_ptr<char*, HandleDeleter>;

struct CTabDeleter {
  void operator()(media::ColorTable* t) const { media::DisposeCTab(t); }
};
using OwnedCTab = std::unique_ptr<media::ColorTable, CTabDeleter>;

inline World MakeWorld(media::OSType format, int w, int h, media::CTabHandle table = nullptr) {
  media::GWorldPtr g = nullptr;
  // MakeRect takes top, left, bottom, right, hence height before width.
  const media::Rect r = media::MakeRect(0, 0, h, w);
  EXPECT_EQ(media::QTNewGWorld(&g, format, &r, table, nullptr, 0), media::noErr);
  return World(g);
}

// Random raw pixels over the whole of every row (padding included).
inline void FillRandom(media::GWorldPtr world, uint32_t seed) {
  media::PixMap* pm = world->portPixMap;
  // The seed fixes the sequence, so two worlds of the same layout filled with the same seed hold
  // the same bytes.
  std::mt19937 rng(seed);
  auto* p = reinterpret_cast<uint8_t*>(pm->baseAddr);
  for (int64_t i = 0; i < pm->rowBytesFull * media::RectHeight(pm->bounds); ++i)
    p[i] = static_cast<uint8_t>(rng());
}

inline uint64_t Pixel(media::GWorldPtr world, int h, int v) {
  uint64_t value = 0;
  EXPECT_TRUE(media::GetPixelValue(world->portPixMap, h, v, &value));
  return value;
}

inline media::RGBColor Colour(media::GWorldPtr world, int h, int v) {
  media::RGBColor c;
  EXPECT_TRUE(media::GetPixelRGB(world->portPixMap, h, v, &c));
  return c;
}

class MediaTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(media::InitializeMediaLayer(), media::noErr); }
};

}  // namespace imaging_test
