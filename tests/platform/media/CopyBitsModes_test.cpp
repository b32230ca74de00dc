// Every transfer mode over every pixel format, scaled every way the copy treats differently,
// pinned to the bytes the reviewed drawing code gives. The tests in CopyBits_test.cpp state
// the rules with expected values of their own; these catch any byte that a change to the
// drawing code moves, in the corners those tests do not reach.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "media/CopyBits.h"
#include "tests/platform/media/media_test_support.h"

namespace media {
namespace {

using test_support::MakeWorld;
using test_support::World;

uint64_t SplitMix(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Fills every byte of the pixel rows, padding included, from a seed.
void Scramble(PixMap* pm, uint64_t seed) {
  auto* base = reinterpret_cast<uint8_t*>(pm->baseAddr);
  const int64_t size = pm->rowBytesFull * RectHeight(pm->bounds);
  for (int64_t i = 0; i < size; ++i) base[i] = static_cast<uint8_t>(SplitMix(&seed) >> 56);
}

// FNV-1a over the pixel bytes of every row (not the row padding).
void Hash(const PixMap* pm, uint64_t* h) {
  const auto* base = reinterpret_cast<const uint8_t*>(pm->baseAddr);
  const int64_t rowLen = (int64_t{pm->pixelSize} * RectWidth(pm->bounds) + 7) / 8;
  for (int32_t r = 0; r < RectHeight(pm->bounds); ++r)
    for (int64_t i = 0; i < rowLen; ++i) {
      *h ^= base[r * pm->rowBytesFull + i];
      *h *= 0x100000001B3u;
    }
}

void HashValue(uint64_t v, uint64_t* h) {
  for (int i = 0; i < 8; ++i) {
    *h ^= (v >> (8 * i)) & 0xFF;
    *h *= 0x100000001B3u;
  }
}

const OSType kFormats[] = {
    k1MonochromePixelFormat,  k2IndexedPixelFormat,     k4IndexedPixelFormat, k8IndexedPixelFormat,
    k2IndexedGrayPixelFormat, k8IndexedGrayPixelFormat, k16BE555PixelFormat,  k32ARGBPixelFormat,
    k16GrayPixelFormat,       k48RGBPixelFormat,        k64ARGBPixelFormat};

const int16_t kModes[] = {srcCopy,       srcOr,     srcXor,      srcBic,    notSrcCopy, notSrcOr,
                          notSrcXor,     notSrcBic, patCopy,     patOr,     patXor,     patBic,
                          notPatCopy,    notPatOr,  notPatXor,   notPatBic, blend,      addPin,
                          addOver,       subPin,    transparent, addMax,    subOver,    adMin,
                          grayishTextOr, hilite};

struct Scaling {
  const char* name;
  Rect s, d;  // source world 12 x 8, destination world 16 x 13
  bool clipped;
};

const Scaling kScalings[] = {
    {"equal", MakeRect(1, 2, 7, 11), MakeRect(3, 4, 9, 13), false},
    {"equal, clipped", MakeRect(1, 2, 7, 11), MakeRect(3, 4, 9, 13), true},
    {"twice", MakeRect(0, 0, 6, 8), MakeRect(0, 0, 12, 16), false},
    {"twice, clipped", MakeRect(0, 0, 6, 8), MakeRect(0, 0, 12, 16), true},
    {"three times", MakeRect(2, 3, 6, 8), MakeRect(0, 0, 12, 15), false},
    {"four times", MakeRect(2, 3, 5, 7), MakeRect(0, 0, 12, 16), false},
    {"uneven up", MakeRect(1, 1, 6, 8), MakeRect(1, 0, 13, 15), false},
    {"half", MakeRect(0, 0, 8, 12), MakeRect(2, 2, 6, 8), false},
    {"third", MakeRect(0, 0, 6, 12), MakeRect(5, 5, 7, 9), false},
    {"uneven down", MakeRect(0, 0, 8, 12), MakeRect(2, 1, 7, 8), false},
    {"uneven both ways", MakeRect(0, 1, 8, 6), MakeRect(1, 2, 5, 13), false},
    {"partly outside both", MakeRect(-3, -2, 6, 9), MakeRect(6, 7, 15, 18), false},
};

struct ColourSet {
  const char* name;
  CopyColors colors;
};

const ColourSet kColourSets[] = {
    {"black on white",
     {RGBColor{0, 0, 0}, RGBColor{0xFFFF, 0xFFFF, 0xFFFF}, RGBColor{0x4000, 0x9000, 0xC000},
      RGBColor{0x1234, 0x5678, 0x9ABC}}},
    {"coloured",
     {RGBColor{0xC000, 0x2000, 0x0800}, RGBColor{0x1000, 0xE000, 0x7000},
      RGBColor{0xA000, 0x3000, 0x6000}, RGBColor{0xFFFF, 0x8000, 0}}},
};

// The hash of every destination a mode (with or without ditherCopy) draws over every source
// and destination format, scaling, clip and colour set, and the answers of the copies.
uint64_t HashOfMode(int16_t mode) {
  std::vector<World> sources;
  for (size_t i = 0; i < std::size(kFormats); ++i) {
    sources.push_back(MakeWorld(kFormats[i], 12, 8));
    Scramble(sources.back()->portPixMap, 1000 + i);
  }
  World dst = MakeWorld(k32ARGBPixelFormat, 16, 13);
  const Region clip = Region::Union(Region(MakeRect(0, 0, 13, 6)), Region(MakeRect(5, 9, 11, 16)));
  uint64_t h = 0xCBF29CE484222325u;
  for (size_t j = 0; j < std::size(kFormats); ++j) {
    dst = MakeWorld(kFormats[j], 16, 13);
    for (size_t i = 0; i < std::size(kFormats); ++i)
      for (const Scaling& s : kScalings)
        for (const ColourSet& c : kColourSets) {
          Scramble(dst->portPixMap, 77 + j);
          const OSErr err = CopyPixels(sources[i]->portPixMap, dst->portPixMap, &s.s, &s.d, mode,
                                       s.clipped ? &clip : nullptr, CopyQuality::kFast, c.colors);
          HashValue(static_cast<uint64_t>(err), &h);
          Hash(dst->portPixMap, &h);
        }
  }
  // Copies within one world, overlapping and onto the same rectangle.
  const Rect within[][2] = {{MakeRect(0, 0, 6, 9), MakeRect(2, 3, 8, 12)},
                            {MakeRect(2, 3, 8, 12), MakeRect(0, 0, 6, 9)},
                            {MakeRect(1, 1, 7, 10), MakeRect(1, 1, 7, 10)},
                            {MakeRect(0, 0, 8, 12), MakeRect(1, 2, 5, 8)}};
  for (size_t i = 0; i < std::size(kFormats); ++i)
    for (const auto& r : within)
      for (const ColourSet& c : kColourSets) {
        World self = MakeWorld(kFormats[i], 12, 8);
        Scramble(self->portPixMap, 500 + i);
        const OSErr err = CopyPixels(self->portPixMap, self->portPixMap, &r[0], &r[1], mode,
                                     nullptr, CopyQuality::kFast, c.colors);
        HashValue(static_cast<uint64_t>(err), &h);
        Hash(self->portPixMap, &h);
      }
  return h;
}

// Recorded from the reviewed code; see the file's comment.
const std::map<int, uint64_t> kRecorded = {
    {0, 0x2243879dbc0b6a55u},   {64, 0x2cb0222ad37586beu},  {1, 0x26562c395c9618e3u},
    {65, 0xbb7065b65758b233u},  {2, 0xc497020001b41a9du},   {66, 0xee62c4d7ce5acf09u},
    {3, 0x45472d5733285ed0u},   {67, 0xf8f4aabbd573c8fcu},  {4, 0x899f967adc280b00u},
    {68, 0xae250ef25048b4dau},  {5, 0x9c0b4d20a4d770bdu},   {69, 0x446afc56ce53f259u},
    {6, 0x1b2b2b9f81bc5c3du},   {70, 0xd70d17bcb8488985u},  {7, 0xabaac0cc1bf38733u},
    {71, 0xb121e03209a10793u},  {8, 0x579cad79ab69d09du},   {72, 0x4e7746ce1f4e18d5u},
    {9, 0x26562c395c9618e3u},   {73, 0xbb7065b65758b233u},  {10, 0xc497020001b41a9du},
    {74, 0xee62c4d7ce5acf09u},  {11, 0x45472d5733285ed0u},  {75, 0xf8f4aabbd573c8fcu},
    {12, 0x926e2ebae65372cdu},  {76, 0xb6fc842e7aa7eaadu},  {13, 0x9c0b4d20a4d770bdu},
    {77, 0x446afc56ce53f259u},  {14, 0x1b2b2b9f81bc5c3du},  {78, 0xd70d17bcb8488985u},
    {15, 0xabaac0cc1bf38733u},  {79, 0xb121e03209a10793u},  {32, 0x44680fbb5cae0a4u},
    {96, 0x154f830748256ea1u},  {33, 0xa1a2058d345d79dbu},  {97, 0x77279bd2543180fdu},
    {34, 0x47746303371e1fd9u},  {98, 0xb089fcb6d874e35u},   {35, 0x87e49bd410a645bu},
    {99, 0x662563dca86c34cau},  {36, 0xe3a4f31f643d09efu},  {100, 0x6b83b29b882fb9a7u},
    {37, 0x6bd05d14b5328159u},  {101, 0x32240f1d3d68422du}, {38, 0x21bdb04c64185725u},
    {102, 0xece4f07e54b61ea9u}, {39, 0xef4b02bbd18490cdu},  {103, 0xb91a4080e00c9005u},
    {49, 0x26562c395c9618e3u},  {113, 0xbb7065b65758b233u}, {50, 0x7167493f42bfb1bu},
    {114, 0xb216ebad77d09dd9u},
};

TEST(CopyBitsModesTest, EveryModeDrawsTheRecordedBytesOverEveryFormatAndScaling) {
  std::ostringstream table;
  for (int16_t base : kModes)
    for (int16_t dither : {int16_t{0}, int16_t{ditherCopy}}) {
      const int mode = base | dither;
      const uint64_t got = HashOfMode(static_cast<int16_t>(mode));
      table << "    {" << mode << ", 0x" << std::hex << got << std::dec << "u},\n";
      auto it = kRecorded.find(mode);
      EXPECT_TRUE(it != kRecorded.end() && it->second == got) << "mode " << mode;
    }
  if (HasFailure()) ADD_FAILURE() << "hashes today:\n" << table.str();
}

// Grey sources reduced and enlarged across rows wide enough for the vector paths, into
// 32-bit and 8-bit grey, in both qualities.
TEST(CopyBitsModesTest, WideGreyCopiesDrawTheRecordedBytes) {
  CTabHandle ramp = NewColorTable(256), odd = NewColorTable(256);
  for (int i = 0; i < 256; ++i) {
    const auto up = static_cast<uint16_t>(i * 257);
    ramp->ctTable[i].rgb = RGBColor{up, up, up};
    const auto level = static_cast<uint16_t>((i * 7 % 256) * 257);
    odd->ctTable[i].rgb = RGBColor{level, level, level};
  }
  struct Source {
    OSType format;
    CTabHandle table;
  } sources[] = {{k8IndexedGrayPixelFormat, nullptr},
                 {k8IndexedPixelFormat, ramp},
                 {k8IndexedPixelFormat, odd},
                 {k16GrayPixelFormat, nullptr}};
  const Rect from = MakeRect(0, 0, 24, 96);
  const Rect onto[] = {MakeRect(0, 0, 12, 48),  MakeRect(1, 3, 7, 27),  MakeRect(0, 0, 6, 32),
                       MakeRect(0, 0, 24, 48),  MakeRect(0, 0, 12, 96), MakeRect(2, 1, 19, 70),
                       MakeRect(0, 0, 48, 192), MakeRect(0, 1, 24, 97), MakeRect(0, 0, 1, 3)};
  std::ostringstream table;
  uint64_t all = 0xCBF29CE484222325u;
  for (size_t i = 0; i < std::size(sources); ++i) {
    World src = MakeWorld(sources[i].format, 96, 24, sources[i].table);
    Scramble(src->portPixMap, 9000 + i);
    for (OSType to : {k32ARGBPixelFormat, k8IndexedGrayPixelFormat})
      for (const Rect& d : onto)
        for (int16_t mode : {srcCopy, ditherCopy}) {
          World dst = MakeWorld(to, 200, 50);
          Scramble(dst->portPixMap, 31);
          const OSErr err = CopyPixels(src->portPixMap, dst->portPixMap, &from, &d, mode, nullptr,
                                       CopyQuality::kFast, CopyColors{});
          HashValue(static_cast<uint64_t>(err), &all);
          Hash(dst->portPixMap, &all);
        }
  }
  DisposeCTab(ramp);
  DisposeCTab(odd);
  EXPECT_EQ(all, 0x5e99a0c3e5f55999u);
}

uint64_t Pixel(const World& w, int h) {
  uint64_t value = 0;
  EXPECT_TRUE(GetPixelValue(w->portPixMap, h, 0, &value));
  return value;
}

// The modes the rule tests in CopyBits_test.cpp leave out, worked by hand over two source
// pixels: a dark one (set) and white (not set). Pattern modes copy as their source modes.
TEST(CopyBitsModesTest, PatternSubtractAndHiliteModesFollowTheirDefinitions) {
  const CopyColors colours{RGBColor{0xFFFF, 0, 0}, RGBColor{0xFFFF, 0xFFFF, 0xFFFF},
                           RGBColor{0x1010, 0x1010, 0x1010}, RGBColor{0x8080, 0, 0xFFFF}};
  struct Case {
    int16_t mode;
    uint64_t under;        // the destination's pixels before
    uint64_t dark, white;  // after, under the dark and the white source pixel
  } cases[] = {
      // max(d - s, op): 0x3030 - 0x1010 = 0x2020; below zero for white, so the op colour.
      {subPin, 0xFF303030, 0xFF202020, 0xFF101010},
      // d - s modulo 2^16: 0x3030 - 0xFFFF = 0x3031, which narrows to 0x30.
      {subOver, 0xFF303030, 0xFF202020, 0xFF303030},
      {hilite, 0xFFFFFFFF, 0xFF8000FF, 0xFFFFFFFF},
      {hilite, 0xFF303030, 0xFF303030, 0xFF303030},
      {grayishTextOr, 0xFF303030, 0xFFFF0000, 0xFF303030},
      {patCopy, 0xFF303030, 0xFF101010, 0xFFFFFFFF},
      {patOr, 0xFF303030, 0xFFFF0000, 0xFF303030},
      {patXor, 0xFF303030, 0xFFCFCFCF, 0xFF303030},
      {patBic, 0xFF303030, 0xFFFFFFFF, 0xFF303030},
      {notPatCopy, 0xFF303030, 0xFFEFEFEF, 0xFF000000},
      {notPatOr, 0xFF303030, 0xFF303030, 0xFFFF0000},
      {notPatXor, 0xFF303030, 0xFF303030, 0xFFCFCFCF},
      {notPatBic, 0xFF303030, 0xFF303030, 0xFFFFFFFF},
  };
  World src = MakeWorld(k32ARGBPixelFormat, 2, 1);
  ASSERT_TRUE(SetPixelValue(src->portPixMap, 0, 0, 0xFF101010));
  ASSERT_TRUE(SetPixelValue(src->portPixMap, 1, 0, 0xFFFFFFFF));
  for (const Case& c : cases)
    for (int16_t dither : {int16_t{0}, int16_t{ditherCopy}}) {
      SCOPED_TRACE(testing::Message() << "mode " << (c.mode | dither));
      World dst = MakeWorld(k32ARGBPixelFormat, 2, 1);
      for (int h = 0; h < 2; ++h) ASSERT_TRUE(SetPixelValue(dst->portPixMap, h, 0, c.under));
      ASSERT_EQ(
          CopyPixels(src->portPixMap, dst->portPixMap, nullptr, nullptr,
                     static_cast<int16_t>(c.mode | dither), nullptr, CopyQuality::kFast, colours),
          noErr);
      EXPECT_EQ(Pixel(dst, 0), c.dark);
      EXPECT_EQ(Pixel(dst, 1), c.white);
    }
}

}  // namespace
}  // namespace media
