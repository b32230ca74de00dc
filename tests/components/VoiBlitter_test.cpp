// The VOI blitter: window bounds, tables, blits and its request handling.

#include "components/VoiBlitter.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/Components.h"
#include "media/PixMap.h"

namespace {

using dicom::VoiBlitterState;

// Each row gives the state and the requested window, then the expected error and bounds. With
// centre 128 and width 256 the low bound is 128 − 128 = 0 and the high bound 0 + 256 − 1 = 255.
// Width 1 would end where it starts, so its high bound becomes 51, which keeps low below high. In
// mode 1 the window is then cut to the range: 150 and 400 give −50..349, cut to 100..200.
TEST(VoiBlitterTest, WindowBounds) {
  struct Case {
    const char* name;
    int32_t mode;
    bool rangeSet;
    int32_t rangeLow, rangeHigh, centre, width;
    media::OSErr err;
    int32_t low, high;
  } cases[] = {
      {"centre 128 width 256", 0, false, 0, 0, 128, 256, 0, 0, 255},
      {"width 1", 0, false, 0, 0, 50, 1, 0, 50, 51},
      {"clipped to range", 1, true, 100, 200, 150, 400, 0, 100, 200},
      {"negative range", 1, true, -1000, -10, 0, 4000, 0, -1000, -10},
      {"mode 1 without range", 1, false, 0, 0, 150, 400, -50, 0, 0},
      {"mode unset", 'UNKN', false, 0, 0, 150, 400, -8972, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state per case, so that no mode or range carries over from the row before.
    VoiBlitterState s;
    s.mode = c.mode;
    s.rangeSet = c.rangeSet;
    s.rangeLow = c.rangeLow;
    s.rangeHigh = c.rangeHigh;
    int32_t low = 0, high = 0;
    ASSERT_EQ(dicom::ComputeWindowBounds(s, c.centre, c.width, &low, &high), c.err);
    // On a refusal the bounds in the table are only fillers and are not compared.
    if (c.err != 0) continue;
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(high, c.high);
  }
}

// Works upwards from the bare tables to the blits that use them, on values small enough to check
// by hand.
TEST(VoiBlitterTest, Tables) {
  std::vector<uint8_t> lut;
  int32_t last = 0;
  // One entry per value from low to high, so 10..12 gives three and the last index is 12 − 10 = 2.
  // Entries fall from 255 to 0 because grey-40 holds black as 255; the middle, 127.5, is stored as
  // 127.
  ASSERT_EQ(dicom::BuildVoiLut(10, 12, &lut, &last), media::noErr);
  EXPECT_EQ(lut, (std::vector<uint8_t>{255, 127, 0}));
  EXPECT_EQ(last, 2);

  uint8_t t[256];
  // This table rises with the value, unlike the one above, so the full window maps each index to
  // itself.
  dicom::BuildWindowTable8(0, 255, t);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
  // An 8-bit window [0, 255] leaves 8-bit pixels unchanged.
  std::vector<uint8_t> pixels(256);
  for (int i = 0; i < 256; ++i) pixels[i] = static_cast<uint8_t>(i);
  const auto before = pixels;
  // Source and destination are the same buffer here, which is accepted when both row skips are
  // equal.
  ASSERT_EQ(dicom::BlitGrey8(16, 16, 0, 255, pixels.data(), 16, pixels.data(), 16), media::noErr);
  EXPECT_EQ(pixels, before);
  // In place with a shrinking row skip would overwrite unread source bytes.
  EXPECT_EQ(dicom::BlitGrey8(8, 2, 0, 255, pixels.data(), 16, pixels.data(), 8), -8962);

  // 'b16g' at low is black (255 in grey-40), at or above high white.
  dicom::LutSource src;
  src.low = 1000;
  src.high = 1002;
  // Big-endian words 1000, 1001, 1002, 65535 and 0: the three values of the window, then one far
  // above it and one below it, which must take the end values.
  const std::vector<uint8_t> b16 = {0x03, 0xE8, 0x03, 0xE9, 0x03, 0xEA, 0xFF, 0xFF, 0x00, 0x00};
  std::vector<uint8_t> out8(5);
  ASSERT_EQ(dicom::BlitGrey16To8(src, 5, 1, b16.data(), 10, out8.data(), 5), media::noErr);
  EXPECT_EQ(out8, (std::vector<uint8_t>{255, 127, 0, 0, 255}));
  std::vector<uint8_t> out32(20);
  ASSERT_EQ(dicom::BlitGrey16To32(src, 5, 1, b16.data(), 10, out32.data(), 20), media::noErr);
  // Four bytes per pixel with the 255 alpha first, then three equal greys. Here black is 0, so
  // each grey is 255 less the grey-40 byte: 127 above becomes 128.
  EXPECT_EQ(out32, (std::vector<uint8_t>{255, 0,   0,   0,   255, 128, 128, 128, 255, 255,
                                         255, 255, 255, 255, 255, 255, 255, 0,   0,   0}));
  // The two kinds are refused with different codes, so a caller can tell them apart; the blits
  // above ran with the kind that LutSource starts with.
  src.kind = 'UNKO';
  EXPECT_EQ(dicom::BlitGrey16To8(src, 5, 1, b16.data(), 10, out8.data(), 5), -8962);
  src.kind = 'ABCD';
  EXPECT_EQ(dicom::BlitGrey16To8(src, 5, 1, b16.data(), 10, out8.data(), 5), -8972);
}

TEST(VoiBlitterTest, BlitPixMaps) {
  // The rectangle is top, left, bottom, right: two rows of three pixels.
  media::Rect r{0, 0, 2, 3};
  media::PixMapHandle src = nullptr, dst8 = nullptr, dst32 = nullptr, dst16 = nullptr;
  ASSERT_EQ(media::NewPixMapForFormat(&src, 'b16g', &r, nullptr), media::noErr);
  ASSERT_EQ(media::NewPixMapForFormat(&dst8, 40, &r, nullptr), media::noErr);
  ASSERT_EQ(media::NewPixMapForFormat(&dst32, 32, &r, nullptr), media::noErr);
  ASSERT_EQ(media::NewPixMapForFormat(&dst16, 'b16g', &r, nullptr), media::noErr);
  media::LockPixels(src);
  auto* p = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(src));
  // Rows are addressed through the map's own row bytes, which need not equal the six bytes of
  // pixel data.
  const int32_t rb = media::GetPixRowBytes(src);
  const uint16_t values[2][3] = {{0, 100, 200}, {255, 300, 65535}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      p[y * rb + 2 * x] = static_cast<uint8_t>(values[y][x] >> 8);
      p[y * rb + 2 * x + 1] = static_cast<uint8_t>(values[y][x]);
    }
  VoiBlitterState s;
  // The state has no mode until one is set, and the blit passes on the same error that the bounds
  // calculation gives for an unset mode.
  EXPECT_EQ(dicom::VoiBlitterBlit(&s, 128, 256, src, dst8, &r, &r), -8972);  // mode unset
  ASSERT_EQ(dicom::VoiBlitterSetMode(&s, 0), media::noErr);
  ASSERT_EQ(dicom::VoiBlitterBlit(&s, 128, 256, src, dst8, &r, &r), media::noErr);
  media::LockPixels(dst8);
  const auto* g = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(dst8));
  const int32_t grb = media::GetPixRowBytes(dst8);
  // The window is 0..255 and the result is complemented: 100 gives 255 − 100 = 155 and 200 gives
  // 55. In the second row 255 is already white, and 65535 is held at white.
  EXPECT_EQ(g[0], 255);
  EXPECT_EQ(g[1], 155);
  EXPECT_EQ(g[2], 55);
  EXPECT_EQ(g[grb], 0);
  EXPECT_EQ(g[grb + 2], 0);
  ASSERT_EQ(dicom::VoiBlitterBlit(&s, 128, 256, src, dst32, &r, &r), media::noErr);
  EXPECT_EQ(dicom::VoiBlitterBlit(&s, 128, 256, src, dst16, &r, &r), -8962);
  // Source and destination rectangles must have the same size; nothing is scaled.
  media::Rect small{0, 0, 1, 1};
  EXPECT_EQ(dicom::VoiBlitterBlit(&s, 128, 256, src, dst8, &r, &small), -50);
  // Equal sizes this time, but three rows reach beyond the two-row maps.
  media::Rect outside{0, 0, 3, 3};
  EXPECT_EQ(dicom::VoiBlitterBlit(&s, 128, 256, src, dst8, &outside, &outside), -50);
  media::DisposePixMap(src);
  media::DisposePixMap(dst8);
  media::DisposePixMap(dst32);
  media::DisposePixMap(dst16);
}

TEST(VoiBlitterTest, MixedWordsBlitToColourAndWindowedGrey) {
  // 'DMXD' words in a 32-bit map: grey values in the low 16 bits, colour 0xFFRRGGBB, both
  // little-endian. A window over 0..255 shows grey v as v.
  media::Rect r{0, 0, 2, 3};
  media::PixMapHandle src = nullptr, dst = nullptr;
  ASSERT_EQ(media::NewPixMapForFormat(&src, 32, &r, nullptr), media::noErr);
  ASSERT_EQ(media::NewPixMapForFormat(&dst, 32, &r, nullptr), media::noErr);
  // The map is allocated as 32-bit for its four bytes per pixel and only then relabelled, so the
  // blitter reads the words as mixed.
  src->pixelFormat = dicom::kMixedPixelFormat;
  media::LockPixels(src);
  auto* p = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(src));
  const int32_t rb = media::GetPixRowBytes(src);
  const uint32_t words[2][3] = {{0, 100, 200}, {300, 0xFF123456u, 255}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int k = 0; k < 4; ++k)
        p[y * rb + 4 * x + k] = static_cast<uint8_t>(words[y][x] >> (8 * k));
  VoiBlitterState s;
  ASSERT_EQ(dicom::VoiBlitterSetMode(&s, 0), media::noErr);
  ASSERT_EQ(dicom::VoiBlitterBlit(&s, 128, 256, src, dst, &r, &r), media::noErr);
  media::LockPixels(dst);
  const auto* d = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(dst));
  const int32_t drb = media::GetPixRowBytes(dst);
  using Argb = std::vector<uint8_t>;
  // Bytes are alpha, red, green, blue. The grey 300 lies above the window and is held at 255,
  // while the colour word skips the window and only has its byte order turned round.
  const Argb expected[2][3] = {
      {{255, 0, 0, 0}, {255, 100, 100, 100}, {255, 200, 200, 200}},
      {{255, 255, 255, 255}, {255, 0x12, 0x34, 0x56}, {255, 255, 255, 255}}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(Argb(d + y * drb + 4 * x, d + y * drb + 4 * x + 4), expected[y][x])
          << y << "," << x;
  // Mixed words go to 32-bit colour only.
  media::PixMapHandle grey = nullptr;
  ASSERT_EQ(media::NewPixMapForFormat(&grey, 40, &r, nullptr), media::noErr);
  EXPECT_EQ(dicom::VoiBlitterBlit(&s, 128, 256, src, grey, &r, &r), -8962);
  media::DisposePixMap(grey);
  media::DisposePixMap(src);
  media::DisposePixMap(dst);
}

TEST(VoiBlitterTest, MapValue) {
  VoiBlitterState s;
  int32_t v = 10;
  float f = 0;
  ASSERT_EQ(dicom::VoiBlitterMapValue(&s, 1, 40, 0, 255, 5, &v, &f), media::noErr);
  // 240 is 255 − (10 + 5); with the fourth argument 1 the complement drops out and leaves 10 + 5 =
  // 15.
  EXPECT_FLOAT_EQ(f, 240);
  ASSERT_EQ(dicom::VoiBlitterMapValue(&s, 1, 40, 1, 255, 5, &v, &f), media::noErr);
  EXPECT_FLOAT_EQ(f, 15);
  // The way back: 255 − 240.7 − 5 = 9.3, delivered as the integer 9 and replacing the 10 in v.
  f = 240.7f;
  ASSERT_EQ(dicom::VoiBlitterMapValue(&s, 0, 40, 0, 255, 5, &v, &f), media::noErr);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(dicom::VoiBlitterMapValue(&s, 1, 32, 0, 255, 5, &v, &f), -8969);
  EXPECT_EQ(dicom::VoiBlitterMapValue(&s, 2, 40, 0, 255, 5, &v, &f), -50);
}

// The requests through the entry routine, as the component manager delivers them.
TEST(VoiBlitterTest, Requests) {
  media::Component c = dicom::RegisterVoiBlitter();
  // When registration yields no component, it is looked up by its type and subtype instead.
  if (c == nullptr) {
    media::ComponentDescription d{dicom::kVoiBlitterType, 'DICM', 0, 0, 0};
    c = media::FindNextComponent(nullptr, d);
  }
  ASSERT_NE(c, nullptr);
  media::ComponentInstance ci = media::OpenComponent(c);
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(media::GetComponentVersion(ci), static_cast<media::ComponentResult>(0x00010001));
  // A refused mode comes first, then a valid one, which the get request must return.
  EXPECT_EQ(media::CallComponentFunction(ci, dicom::kVoiBlitterSetModeSelect, int32_t{2}), -50);
  EXPECT_EQ(media::CallComponentFunction(ci, dicom::kVoiBlitterSetModeSelect, int32_t{1}), 0);
  int32_t mode = 0;
  EXPECT_EQ(media::CallComponentFunction(ci, dicom::kVoiBlitterGetModeSelect, &mode), 0);
  EXPECT_EQ(mode, 1);
  // The 7s are markers that show whether the request writes to its outputs.
  int32_t low = 7, high = 7;
  EXPECT_EQ(media::CallComponentFunction(ci, dicom::kVoiBlitterGetWindowRangeSelect, &low, &high),
            0);
  EXPECT_EQ(low, 7);  // untouched before a range is set
  // Bounds compare as signed numbers: a negative low is below a positive high.
  EXPECT_EQ(media::CallComponentFunction(ci, dicom::kVoiBlitterSetWindowRangeSelect, int32_t{-100},
                                         int32_t{100}),
            0);
  // Low above high is refused, and the range set just before must survive, as the next read shows.
  EXPECT_EQ(media::CallComponentFunction(ci, dicom::kVoiBlitterSetWindowRangeSelect, int32_t{5},
                                         int32_t{4}),
            -50);
  EXPECT_EQ(media::CallComponentFunction(ci, dicom::kVoiBlitterGetWindowRangeSelect, &low, &high),
            0);
  EXPECT_EQ(low, -100);
  EXPECT_EQ(high, 100);
  uint8_t table[256];
  // Depends on the mode 1 and the range set earlier in this test: centre 0 and width 100 give
  // −50..49, which the range leaves whole.
  EXPECT_EQ(media::CallComponentFunction(ci, dicom::kVoiBlitterApplyWindow8Select, int32_t{0},
                                         int32_t{100}, table),
            0);
  // [-50, 49], inside the range [-100, 100]: entry 0 is 50 × 255 / 99 truncated.
  EXPECT_EQ(table[0], 128);
  // Index 49 is the window's high bound, (49 + 50) × 255 / 99 = 255; indexes above it stay at 255.
  EXPECT_EQ(table[49], 255);
  EXPECT_EQ(table[100], 255);
  EXPECT_EQ(media::CallComponentFunction(ci, 0x007), media::badComponentSelector);
  EXPECT_EQ(media::CallComponentFunction(ci, media::kComponentTargetSelect, ci),
            media::badComponentSelector);
  // The answer is 1 for a supported selector and 0 otherwise; 7 is the selector refused above when
  // called directly.
  EXPECT_EQ(media::CallComponentFunction(ci, media::kComponentCanDoSelect, int16_t{6}), 1);
  EXPECT_EQ(media::CallComponentFunction(ci, media::kComponentCanDoSelect, int16_t{7}), 0);
  EXPECT_EQ(media::CloseComponent(ci), media::noErr);
}

}  // namespace
