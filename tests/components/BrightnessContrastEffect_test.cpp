#include "components/BrightnessContrastEffect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/CopyBits.h"
#include "media/Effects.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"

namespace {

TEST(BrightnessContrastEffect, ZeroZeroIsTheIdentity) {
  const auto t8 = dicom::BrightnessContrastTable8(0, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t8[i], i);
  const auto t16 = dicom::BrightnessContrastTable16(0, 0);
  for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(t16[i], i);
  // And so is rendering every format at (0, 0).
  const std::vector<uint8_t> argb = {7, 0, 128, 255, 9, 1, 2, 3};
  std::vector<uint8_t> out(8);
  ASSERT_EQ(
      dicom::RenderBrightnessContrast(0, 0, 32, argb.data(), 8, nullptr, 32, out.data(), 8, 2, 1),
      0);
  EXPECT_EQ(out, argb);
  const std::vector<uint8_t> b48 = {0x12, 0x34, 0xFF, 0xFE, 0, 1};
  std::vector<uint8_t> out48(6);
  const auto fmt = media::MakeFourCC("b48r");
  ASSERT_EQ(dicom::RenderBrightnessContrast(0, 0, fmt, b48.data(), 6, nullptr, fmt, out48.data(), 6,
                                            1, 1),
            0);
  EXPECT_EQ(out48, b48);
}

TEST(BrightnessContrastEffect, TableEdges) {
  auto t = dicom::BrightnessContrastTable8(0, -100);  // slope 0, offset 127.5
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 128) << i;
  t = dicom::BrightnessContrastTable8(0, 100);  // threshold
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i <= 127 ? 0 : 255) << i;
  t = dicom::BrightnessContrastTable8(100, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 255) << i;
  t = dicom::BrightnessContrastTable8(-100, 0);  // shift −254
  for (int i = 0; i < 255; ++i) ASSERT_EQ(t[i], 0) << i;
  EXPECT_EQ(t[255], 1);
  // The 16-bit table is indexed by and holds stored big-endian values.
  const auto t16 = dicom::BrightnessContrastTable16(0, 100);
  uint8_t index[2] = {0x80, 0x00}, value[2];
  uint16_t key;
  std::memcpy(&key, index, 2);
  std::memcpy(value, &t16[key], 2);
  EXPECT_EQ(value[0], 0xFF);
  EXPECT_EQ(value[1], 0xFF);
}

TEST(BrightnessContrastEffect, IndexedSourcesGoThroughTheirColourTable) {
  std::vector<uint16_t> clut(256 * 3, 0);
  clut[3 * 5] = 0x1000;
  clut[3 * 5 + 1] = 0x2000;
  clut[3 * 5 + 2] = 0x3000;
  const uint8_t src[1] = {5};
  uint8_t dst[4];
  ASSERT_EQ(dicom::RenderBrightnessContrast(0, 0, 8, src, 1, clut.data(), 32, dst, 4, 1, 1), 0);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[1], 0x10);
  EXPECT_EQ(dst[2], 0x20);
  EXPECT_EQ(dst[3], 0x30);
  // An unsupported pair draws nothing.
  uint8_t untouched[4] = {1, 2, 3, 4};
  ASSERT_EQ(dicom::RenderBrightnessContrast(0, 0, 16, src, 1, nullptr, 32, untouched, 4, 1, 1), 0);
  EXPECT_EQ(untouched[0], 1);
}

struct WorldDeleter {
  void operator()(media::GrafPort* w) const { media::DisposeGWorld(w); }
};
using World = std::unique_ptr<media::GrafPort, WorldDeleter>;

World MakeWorld(media::OSType format, int w, int h) {
  media::GWorldPtr g = nullptr;
  media::Rect r = media::MakeRect(0, 0, h, w);
  EXPECT_EQ(media::QTNewGWorld(&g, format, &r, nullptr, nullptr, 0), media::noErr);
  return World(g);
}

media::QTAtomContainer Description(int32_t brightness, int32_t contrast) {
  media::QTAtomContainer c = nullptr;
  EXPECT_EQ(media::QTNewAtomContainer(&c), media::noErr);
  auto put = [&](media::FourCC type, uint32_t v) {
    const uint8_t be[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    EXPECT_EQ(media::QTInsertChild(c, media::kParentAtomIsContainer, type, 1, 0, 4, be, nullptr),
              media::noErr);
  };
  put(media::kEffectWhatAtomType, dicom::kBrightnessContrastSubtype);
  put(media::MakeFourCC("bryt"), uint32_t(brightness));
  put(media::MakeFourCC("cntr"), uint32_t(contrast));
  return c;
}

TEST(BrightnessContrastEffect, RegisteredEffectRendersThroughTheMediaLayer) {
  ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
  ASSERT_EQ(dicom::RegisterBrightnessContrast(), media::noErr);
  ASSERT_EQ(dicom::RegisterBrightnessContrast(), media::noErr);  // again: the same one
  World src = MakeWorld(32, 4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      media::SetPixelValue(src->portPixMap, x, y,
                           0xFF000000u | uint32_t(x * 60 << 16 | y * 100 << 8 | 7));
  struct Case {
    int32_t b, c;
  };
  for (const Case k : {Case{0, 0}, Case{0, 100}, Case{40, -30}}) {
    SCOPED_TRACE(testing::Message() << k.b << "," << k.c);
    World dst = MakeWorld(32, 4, 3);
    media::QTAtomContainer desc = Description(k.b, k.c);
    ASSERT_EQ(media::RunEffectOnWorld(desc, src.get(), dst.get()), media::noErr);
    media::QTDisposeAtomContainer(desc);
    const auto t = dicom::BrightnessContrastTable8(k.b, k.c);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        uint64_t in = 0, out = 0;
        ASSERT_TRUE(media::GetPixelValue(src->portPixMap, x, y, &in));
        ASSERT_TRUE(media::GetPixelValue(dst->portPixMap, x, y, &out));
        const uint32_t want = 0xFF000000u | uint32_t(t[(in >> 16) & 0xFF]) << 16 |
                              uint32_t(t[(in >> 8) & 0xFF]) << 8 | t[in & 0xFF];
        ASSERT_EQ(out, want) << x << "," << y;
      }
  }
}

}  // namespace
