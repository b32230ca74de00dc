#include "media/Effects.h"

#include <gtest/gtest.h>

#include <memory>

#include "media/CopyBits.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "tests/platform/media/media_test_support.h"

namespace media {
namespace {

using test_support::MakeWorld;
using test_support::World;

QTAtomContainer EffectDescription(FourCC what) {
  QTAtomContainer c = nullptr;
  EXPECT_EQ(QTNewAtomContainer(&c), noErr);
  const uint8_t be[4] = {static_cast<uint8_t>(what >> 24), static_cast<uint8_t>(what >> 16),
                         static_cast<uint8_t>(what >> 8), static_cast<uint8_t>(what)};
  EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, kEffectWhatAtomType, 1, 0, 4, be, nullptr),
            noErr);
  return c;
}

class EffectsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitializeMediaLayer(), noErr); }
};

TEST_F(EffectsTest, GenericEffectConvertsItsSourceToTheDestinationFormat) {
  World src = MakeWorld(32, 4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x)
      SetPixelValue(src->portPixMap, x, y, 0xFF000000u | ((x * 0x3F3F3Fu) + y));
  }
  for (OSType format : {OSType{32}, OSType{40}, OSType{'b16g'}}) {
    SCOPED_TRACE(format);
    World got = MakeWorld(format, 4, 3);
    World want = MakeWorld(format, 4, 3);
    QTAtomContainer desc = EffectDescription(kGenericEffectType);
    ASSERT_EQ(RunEffectOnWorld(desc, src.get(), got.get()), noErr);
    (void)QTDisposeAtomContainer(desc);
    ASSERT_EQ(CopyBits(src->portPixMap, want->portPixMap, nullptr, nullptr, srcCopy, nullptr),
              noErr);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        uint64_t a = 0, b = 0;
        GetPixelValue(got->portPixMap, x, y, &a);
        GetPixelValue(want->portPixMap, x, y, &b);
        ASSERT_EQ(a, b) << x << "," << y;
      }
    }
  }
}

// An effect written the way the viewer's brightness/contrast effect is: it stands on the
// generic effect, wants 32-bit sources, reads a parameter from the frame's description.
struct Inverter {
  ComponentInstance self = nullptr;
  ComponentInstance base = nullptr;
  PixMap* dst = nullptr;
  Rect dstRect;
  int32_t offset = 0;
};

ComponentResult InverterEntry(const ComponentParameters& p, void* storage) {
  auto* s = static_cast<Inverter*>(storage);
  switch (p.what) {
    case kComponentOpenSelect: {
      auto* st = new Inverter;
      st->self = reinterpret_cast<ComponentInstance>(p.Param(0));
      (void)SetComponentInstanceStorage(st->self, st);
      return OpenGenericEffectDelegate(st->self, &st->base);
    }
    case kComponentCloseSelect:
      if (s != nullptr) {
        (void)CloseComponent(s->base);
        delete s;
      }
      return noErr;
    case kImageCodecEffectSetupSelect: {
      auto* params = reinterpret_cast<CodecDecompressParams*>(p.Param(0));
      params->capabilities->wantedDestinationPixelTypes[0] = 32;
      params->capabilities->wantedDestinationPixelTypes[1] = 0;
      return noErr;
    }
    case kImageCodecEffectBeginSelect: {
      auto* params = reinterpret_cast<CodecDecompressParams*>(p.Param(0));
      auto* frame = reinterpret_cast<EffectsFrameParams*>(p.Param(1));
      if (frame->sourceCount != 1) return paramErr;
      s->dst = params->dstPixMap;
      s->dstRect = params->dstRect;
      EffectSource* src = frame->source[0];
      if (src->pixelFormat != 32) {
        ImageDescriptionHandle want = nullptr;
        (void)CopyImageDescription(src->description, &want);
        want->cType = 32;
        OSErr err = ImageCodecEffectConvertEffectSourceToFormat(s->base, src, want);
        DisposeImageDescription(want);
        if (err != noErr) return err;
      }
      QTAtomContainer c = nullptr;
      OSErr err = QTNewAtomContainerFromBytes(frame->effectData, frame->effectDataSize, &c);
      if (err != noErr) return err;
      s->offset = 0;
      ReadEffectLong(c, MakeFourCC("offs"), 1, &s->offset);
      (void)QTDisposeAtomContainer(c);
      return noErr;
    }
    case kImageCodecEffectRenderFrameSelect: {
      auto* frame = reinterpret_cast<EffectsFrameParams*>(p.Param(0));
      EffectSource* src = frame->source[0];
      for (int y = 0; y < src->description->height; ++y) {
        for (int x = 0; x < src->description->width; ++x) {
          const auto* px = reinterpret_cast<const uint8_t*>(src->data + y * src->rowBytes + 4 * x);
          const uint32_t v = 0xFF000000u | (uint32_t(255 - px[1]) << 16) |
                             (uint32_t(255 - px[2]) << 8) | uint32_t((px[3] + s->offset) & 0xFF);
          SetPixelValue(s->dst, s->dstRect.left + x, s->dstRect.top + y, v);
        }
      }
      return noErr;
    }
    default:
      return DelegateComponentCall(p, s->base);
  }
}

TEST_F(EffectsTest, AnEffectOnTheGenericEffectGetsConvertedSourcesAndItsParameters) {
  ComponentDescription cd;
  cd.componentType = decompressorComponentType;
  cd.componentSubType = MakeFourCC("TINV");
  cd.componentManufacturer = MakeFourCC("test");
  Component c = RegisterComponent(cd, InverterEntry, 0, "inverter", "");
  ASSERT_NE(c, nullptr);
  World src = MakeWorld(40, 3, 2);                  // grey: the effect asks for it in 32 bits
  SetPixelValue(src->portPixMap, 1, 1, 255 - 200);  // level 200
  World dst = MakeWorld(32, 3, 2);
  QTAtomContainer desc = EffectDescription(MakeFourCC("TINV"));
  const uint8_t offs[4] = {0, 0, 0, 5};
  ASSERT_EQ(QTInsertChild(desc, kParentAtomIsContainer, MakeFourCC("offs"), 1, 0, 4, offs, nullptr),
            noErr);
  ASSERT_EQ(RunEffectOnWorld(desc, src.get(), dst.get()), noErr);
  uint64_t v = 0;
  ASSERT_TRUE(GetPixelValue(dst->portPixMap, 1, 1, &v));
  EXPECT_EQ(v, 0xFF000000u | (55u << 16) | (55u << 8) | 205u);
  ASSERT_TRUE(GetPixelValue(dst->portPixMap, 0, 0, &v));  // white: level 255
  EXPECT_EQ(v, 0xFF000000u | 4u);
  (void)QTDisposeAtomContainer(desc);
  EXPECT_EQ(UnregisterComponent(c), noErr);
}

TEST_F(EffectsTest, BadEffectRequestsGiveErrorCodes) {
  World src = MakeWorld(32, 2, 2);
  World dst = MakeWorld(32, 2, 2);
  QTAtomContainer noWhat = nullptr;
  ASSERT_EQ(QTNewAtomContainer(&noWhat), noErr);
  EXPECT_EQ(RunEffectOnWorld(noWhat, src.get(), dst.get()), paramErr);
  EXPECT_EQ(RunEffectOnWorld(nullptr, src.get(), dst.get()), paramErr);
  (void)QTDisposeAtomContainer(noWhat);
  QTAtomContainer unknown = EffectDescription(MakeFourCC("nope"));
  EXPECT_EQ(RunEffectOnWorld(unknown, src.get(), dst.get()), noCodecErr);
  (void)QTDisposeAtomContainer(unknown);

  // A description naming a source the sequence does not have, and bytes that are no container.
  ImageDescriptionHandle d = nullptr;
  ASSERT_EQ(MakeImageDescriptionForPixMap(src->portPixMap, &d), noErr);
  d->cType = kGenericEffectType;
  QTAtomContainer named = EffectDescription(kGenericEffectType);
  ASSERT_EQ(
      QTInsertChild(named, kParentAtomIsContainer, kEffectSourceAtomType, 1, 0, 4, "srcZ", nullptr),
      noErr);
  std::string bytes;
  ASSERT_EQ(QTFlattenAtomContainer(named, &bytes), noErr);
  (void)QTDisposeAtomContainer(named);
  ImageSequence seq = 0;
  ASSERT_EQ(DecompressSequenceBegin(&seq, d, dst.get(), nullptr, nullptr, nullptr, srcCopy, nullptr,
                                    0, codecNormalQuality, nullptr),
            noErr);
  EXPECT_EQ(DecompressSequenceFrameS(seq, bytes.data(), static_cast<int64_t>(bytes.size()), 0,
                                     nullptr, nullptr),
            paramErr);
  const char junk[12] = {0, 0, 0, 99, 'x', 'x', 'x', 'x', 1, 2, 3, 4};
  EXPECT_NE(DecompressSequenceFrameS(seq, junk, sizeof junk, 0, nullptr, nullptr), noErr);
  EXPECT_EQ(CDSequenceEnd(seq), noErr);
  DisposeImageDescription(d);
}

}  // namespace
}  // namespace media
