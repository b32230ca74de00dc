/*
 * Draws one world into another by decompression, by offscreen copy and through effect components,
 * and compares the result with a plain copy or with values worked out by hand. Effects are picked
 * by the type atom that EffectDescription writes into the container. The last test registers
 * InverterEntry as a component, so DecompressIntoGWorld reaches it through that type. Its begin
 * step prepares the state that its render step reads, and selectors it does not handle go on to
 * the generic effect.
 */
#include "imaging/zut_QTDrawing.h"

#include <gtest/gtest.h>

#include "imaging/zut_GWorldBuilders.h"
#include "imaging/zut_Offscreen.h"
#include "imaging_test_support.h"
#include "media/AtomContainer.h"
#include "media/ComponentEntry.h"
#include "media/CopyBits.h"
#include "media/Effects.h"
#include "media/ImageCompression.h"

using namespace media;
using namespace imaging_test;

namespace {

class QTDrawingTest : public MediaTest {};

// Walks the bounds of a alone, so b has to cover the same coordinates. Raw pixel values are
// compared, which means something only for two worlds of one format.
bool SameWorlds(GWorldPtr a, GWorldPtr b) {
  const Rect& r = a->portRect;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (Pixel(a, x, y) != Pixel(b, x, y)) return false;
  return true;
}

// The decompression path must put the same pixels where an ordinary copy puts them, whether
// the source rectangle starts on a byte or inside one, scaled or not.
TEST_F(QTDrawingTest, DrawsTheSourceRectangleWhereACopyWouldPutIt) {
  // Rectangles are top, left, bottom, right in a source 32 wide and 8 high. Left 4 in the second
  // case starts a one-bit source inside a byte; left 8 in the third starts it on a byte. The first
  // case doubles the size: 4 rows of 8 columns go to 8 rows of 16.
  struct Case {
    OSType format;
    Rect source, dest;
  } cases[] = {
      {k8IndexedGrayPixelFormat, MakeRect(2, 4, 6, 12), MakeRect(0, 0, 8, 16)},
      {k1MonochromePixelFormat, MakeRect(1, 4, 7, 20), MakeRect(3, 5, 9, 21)},
      {k1MonochromePixelFormat, MakeRect(0, 8, 8, 24), MakeRect(0, 0, 16, 32)},
      {k32ARGBPixelFormat, MakeRect(5, 3, 8, 30), MakeRect(1, 1, 4, 28)},
      {k16GrayPixelFormat, MakeRect(0, 0, 8, 32), MakeRect(0, 0, 8, 32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    World src = MakeWorld(c.format, 32, 8);
    FillRandom(src.get(), c.format);
    // The whole 40 x 20 port is compared afterwards, not just the destination rectangle, so a
    // pixel drawn outside it would fail the case as well.
    World drawn = MakeWorld(k32ARGBPixelFormat, 40, 20);
    World copied = MakeWorld(k32ARGBPixelFormat, 40, 20);
    ASSERT_EQ(DrawGWorldWithMatrix(drawn.get(), src.get(), codecMaxQuality, &c.source, &c.dest, 0),
              noErr);
    ASSERT_EQ(CopyGWorldBits(copied.get(), src.get(), &c.source, &c.dest, 0), noErr);
    EXPECT_TRUE(SameWorlds(drawn.get(), copied.get()));
  }
}

TEST_F(QTDrawingTest, RefusesRectanglesOutsideTheirBoundsAndMissingWorlds) {
  World src = MakeWorld(k8IndexedPixelFormat, 10, 10);
  World dest = MakeWorld(k8IndexedPixelFormat, 10, 10);
  const Rect outside = MakeRect(0, 0, 11, 10);
  const Rect empty = MakeRect(2, 2, 2, 5);
  const Rect fine = MakeRect(0, 0, 10, 10);
  EXPECT_EQ(DrawGWorldWithMatrix(dest.get(), src.get(), 0, &outside, &fine, 0), paramErr);
  EXPECT_EQ(DrawGWorldWithMatrix(dest.get(), src.get(), 0, &fine, &outside, 0), paramErr);
  EXPECT_EQ(DrawGWorldWithMatrix(dest.get(), src.get(), 0, &empty, &fine, 0), paramErr);
  EXPECT_EQ(DrawGWorldWithMatrix(nullptr, src.get(), 0, nullptr, nullptr, 0), paramErr);
  // Null rectangles are accepted here, so the refusal just above comes from the missing
  // destination world.
  EXPECT_EQ(DrawGWorldWithMatrix(dest.get(), src.get(), 0, nullptr, nullptr, 0), noErr);
  EXPECT_EQ(DrawPixMapWithMatrix(nullptr, nullptr, nullptr, 0, nullptr, 0), paramErr);
}

TEST_F(QTDrawingTest, OffscreenCopiesScaleTheWholeSourceOntoTheWholeDestination) {
  std::unique_ptr<zut_Offscreen> from, to;
  ASSERT_EQ(NewZutOffscreen(&from, k32ARGBPixelFormat, 6, 4, 0), noErr);
  ASSERT_EQ(NewZutOffscreen(&to, k32ARGBPixelFormat, 12, 8, 0), noErr);
  FillRandom(from->GetGWorld(), 3);
  ASSERT_EQ(CopyOffscreenToOffscreen(to.get(), from.get()), noErr);
  // Twice the size both ways, so a source pixel covers a 2 x 2 block: (11, 7) must match source
  // (5, 3). The mask leaves the top byte out of the comparison.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x)
      ASSERT_EQ(Pixel(to->GetGWorld(), x, y) & 0xFFFFFF,
                Pixel(from->GetGWorld(), x / 2, y / 2) & 0xFFFFFF)
          << x << "," << y;
  EXPECT_EQ(CopyOffscreenToOffscreen(nullptr, from.get()), paramErr);
}

// Returns a container with one atom that holds the effect type; the caller must dispose of it.
// EXPECT is used because the ASSERT macros need a function that returns void.
QTAtomContainer EffectDescription(FourCC what) {
  QTAtomContainer c = nullptr;
  EXPECT_EQ(QTNewAtomContainer(&c), noErr);
  const uint8_t be[4] = {static_cast<uint8_t>(what >> 24), static_cast<uint8_t>(what >> 16),
                         static_cast<uint8_t>(what >> 8), static_cast<uint8_t>(what)};
  EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, kEffectWhatAtomType, 1, 0, 4, be, nullptr),
            noErr);
  return c;
}

// The generic effect draws its one source into the destination, converted to its format.
TEST_F(QTDrawingTest, OneSourceEffectDrawsTheWorldIntoThePort) {
  World src = MakeWorld(k8IndexedGrayPixelFormat, 9, 7);
  FillRandom(src.get(), 5);
  World dest = MakeWorld(k32ARGBPixelFormat, 9, 7);
  QTAtomContainer effect = EffectDescription(kGenericEffectType);
  ASSERT_EQ(DecompressIntoGWorld(effect, src.get(), dest.get()), noErr);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      // Grey indexes run from white at 0 to black at 255, the reverse of RGB levels. Index 55 is
      // level 200, so the destination must read C8C8C8 in hex.
      const uint64_t level = 255 - Pixel(src.get(), x, y);
      ASSERT_EQ(Pixel(dest.get(), x, y) & 0xFFFFFF, level << 16 | level << 8 | level)
          << x << "," << y;
    }
  // The caller's description is left as it was: the source is named in a copy.
  EXPECT_EQ(QTCountChildrenOfType(effect, kParentAtomIsContainer, kEffectSourceAtomType), 0);
  EXPECT_EQ(DecompressIntoGWorld(nullptr, src.get(), dest.get()), paramErr);
  EXPECT_EQ(DecompressIntoGWorld(effect, src.get(), nullptr), paramErr);
  (void)QTDisposeAtomContainer(effect);
  // A description without an effect type (type 0 would pick any decompressor), and one of a
  // type that no component draws.
  struct Bad {
    FourCC what;
    OSErr want;
  };
  for (const Bad bad : {Bad{0, paramErr}, Bad{MakeFourCC("nope"), noCodecErr}}) {
    QTAtomContainer description = EffectDescription(bad.what);
    EXPECT_EQ(DecompressIntoGWorld(description, src.get(), dest.get()), bad.want) << bad.what;
    (void)QTDisposeAtomContainer(description);
  }
  QTAtomContainer empty = nullptr;
  ASSERT_EQ(QTNewAtomContainer(&empty), noErr);
  EXPECT_EQ(DecompressIntoGWorld(empty, src.get(), dest.get()), paramErr);
  (void)QTDisposeAtomContainer(empty);
}

TEST_F(QTDrawingTest, GenericEffectDrawsItsSourceAsACopyWould) {
  World src = MakeWorld(k32ARGBPixelFormat, 4, 3);
  // Makes the twelve pixels differ: x steps the three channels together and y is added to blue, so
  // (3, 2) holds FFBDBDBF in hex.
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x)
      SetPixelValue(src->portPixMap, x, y, 0xFF000000u | ((x * 0x3F3F3Fu) + y));
  }
  for (OSType format : {OSType{32}, OSType{40}, OSType{'b16g'}}) {
    SCOPED_TRACE(format);
    World got = MakeWorld(format, 4, 3);
    World want = MakeWorld(format, 4, 3);
    QTAtomContainer desc = EffectDescription(kGenericEffectType);
    ASSERT_EQ(DecompressIntoGWorld(desc, src.get(), got.get()), noErr);
    (void)QTDisposeAtomContainer(desc);
    ASSERT_EQ(CopyBits(src->portPixMap, want->portPixMap, nullptr, nullptr, srcCopy, nullptr),
              noErr);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) ASSERT_EQ(Pixel(got.get(), x, y), Pixel(want.get(), x, y));
  }
}

// An effect written the way the viewer's brightness/contrast effect is: it stands on the
// generic effect, wants 32-bit sources, reads a parameter from the frame's description.
struct Inverter {
  ComponentInstance self = nullptr;
  ComponentInstance base = nullptr;
  // Borrowed from the decompress parameters at begin and used at render, so the begin step has to
  // come first.
  PixMap* dst = nullptr;
  Rect dstRect;
  int32_t offset = 0;
};

// Selectors arrive in p.what, and their arguments come as integers that are cast back to pointers.
// Storage is the Inverter made at open, so the open case must not use s.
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
      // The list of wanted formats ends at a 0 entry, so 32 is the one format asked for.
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
      // The conversion is asked for with a copy of the source's description in which the format
      // alone is changed. The copy is disposed of before the error is looked at, so both ways out
      // release it.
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
      // Cleared so that an offset read for an earlier frame cannot carry over when this
      // description has none.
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
          // Red and green are inverted, blue is not: it gets the offset and wraps at 256.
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

TEST_F(QTDrawingTest, AnEffectOnTheGenericEffectGetsConvertedSourcesAndItsParameters) {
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
  ASSERT_EQ(DecompressIntoGWorld(desc, src.get(), dst.get()), noErr);
  uint64_t v = 0;
  ASSERT_TRUE(GetPixelValue(dst->portPixMap, 1, 1, &v));
  // Level 200 gives 255 - 200 = 55 in red and green and 200 + 5 = 205 in blue.
  EXPECT_EQ(v, 0xFF000000u | (55u << 16) | (55u << 8) | 205u);
  ASSERT_TRUE(GetPixelValue(dst->portPixMap, 0, 0, &v));  // white: level 255
  // Red and green are 255 - 255 = 0; blue is 255 + 5 = 260, which wraps to 4.
  EXPECT_EQ(v, 0xFF000000u | 4u);
  (void)QTDisposeAtomContainer(desc);
  EXPECT_EQ(UnregisterComponent(c), noErr);
}

}  // namespace
