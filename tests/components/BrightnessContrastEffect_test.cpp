/*
 * Checks the brightness and contrast effect from its arithmetic up to its life as a registered
 * component. The first tests compare lookup tables, row adjustment and whole renders with values
 * worked out by hand or by a second formula. The later ones open the effect through an Instance,
 * which registers it first, and read its codec record and its parameter list. That list comes in
 * two forms, an atom container and a resource handle; ResourceReader decodes the second so that
 * ExpectSameAs can hold it against the first. Registration is shared by the whole process, so a
 * test that changes it puts it back or leaves the next Instance to register again.
 */
#include "components/BrightnessContrastEffect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "components/ComponentFrame.h"
#include "imaging/zut_QTDrawing.h"
#include "media/AtomContainer.h"
#include "media/Components.h"
#include "media/CopyBits.h"
#include "media/Effects.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "media/Memory.h"
#include "media/Owners.h"
#include "tests/platform/media/media_test_support.h"

namespace {

using media::test_support::MakeWorld;
using media::test_support::World;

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
  // The samples of this format are two bytes each, high byte first. The values 0xFFFE and 0x0001
  // sit one step from the ends of the range, so a wrong byte order or an off-by-one clamp would
  // show here.
  const auto fmt = media::MakeFourCC("b48r");
  ASSERT_EQ(dicom::RenderBrightnessContrast(0, 0, fmt, b48.data(), 6, nullptr, fmt, out48.data(), 6,
                                            1, 1),
            0);
  EXPECT_EQ(out48, b48);
}

TEST(BrightnessContrastEffect, TableEdges) {
  // With slope 0 the input drops out: each entry is 127.5 plus 0.5 for rounding, cut to 128.
  auto t = dicom::BrightnessContrastTable8(0, -100);  // slope 0, offset 127.5
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 128) << i;
  t = dicom::BrightnessContrastTable8(0, 100);  // threshold
  // The threshold compares with 255 / 2 in whole numbers, which is 127, and the middle value
  // itself falls on the dark side.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i <= 127 ? 0 : 255) << i;
  t = dicom::BrightnessContrastTable8(100, 0);
  // The shift is trunc(255 + 0.5) = 255, so even sample 0 is moved to the top.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 255) << i;
  // Truncation goes towards zero, so -255 + 0.5 = -254.5 becomes -254, one less than the shift for
  // +100. That is why 255 ends at 1 while 254 and everything below it clamp to 0.
  t = dicom::BrightnessContrastTable8(-100, 0);  // shift −254
  for (int i = 0; i < 255; ++i) ASSERT_EQ(t[i], 0) << i;
  EXPECT_EQ(t[255], 1);
  // The 16-bit table is indexed by and holds stored big-endian values.
  const auto t16 = dicom::BrightnessContrastTable16(0, 100);
  // The bytes 0x80 0x00 are the sample 32768, the first one above the threshold 65535 / 2 = 32767.
  // Copying them into key with memcpy gives the index that a renderer gets by loading the sample
  // straight from memory, whatever the byte order of the host.
  uint8_t index[2] = {0x80, 0x00}, value[2];
  uint16_t key;
  std::memcpy(&key, index, 2);
  std::memcpy(value, &t16[key], 2);
  EXPECT_EQ(value[0], 0xFF);
  EXPECT_EQ(value[1], 0xFF);
}

// Samples with fewer significant bits than 16 are shifted and pivoted within their own range:
// brightness moves them by a share of that range and no result leaves it.
TEST(BrightnessContrastEffect, SixteenBitTablesKeepToTheSampleRange) {
  // Looks up one sample by its numeric value in a table kept in stored order: the value is laid
  // out high byte first, reread as a host integer for the index, and the result is taken apart the
  // same way.
  auto at = [](const std::vector<uint16_t>& t, uint16_t sample) {
    const uint8_t in[2] = {uint8_t(sample >> 8), uint8_t(sample)};
    uint16_t key;
    std::memcpy(&key, in, 2);
    uint8_t out[2];
    std::memcpy(out, &t[key], 2);
    return int((out[0] << 8) | out[1]);
  };
  // Worked results: 3000 + 1229 = 4229 is cut to 4095, and 1000 - 1228 = -228 is raised to 0. In
  // [1000, 3000] the span is 2000, so 1999 lies 999 above the low end and goes to 1000, while 2001
  // lies 1001 above it and goes to 3000.
  struct Case {
    int32_t b, c;
    uint16_t low, high, sample;
    int expected;
  } cases[] = {
      // 12 bits: brightness 30 moves by trunc(0.3 * 4095 + 0.5) = 1229, up to 4095 at most.
      {30, 0, 0, 4095, 0, 1229},
      {30, 0, 0, 4095, 100, 1329},
      {30, 0, 0, 4095, 3000, 4095},
      {-30, 0, 0, 4095, 1000, 0},
      // A threshold pivots on the middle of [1000, 3000].
      {0, 100, 1000, 3000, 1999, 1000},
      {0, 100, 1000, 3000, 2001, 3000},
      // The full range is the plain table.
      {30, 0, 0, 65535, 0, 19661},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.b << "/" << c.c << " in " << c.low << ".." << c.high << " at " << c.sample);
    EXPECT_EQ(at(dicom::BrightnessContrastTable16(c.b, c.c, c.low, c.high), c.sample), c.expected);
  }
  // The two-argument form must mean the full range 0..65535.
  EXPECT_EQ(dicom::BrightnessContrastTable16(30, -20, 0, 65535),
            dicom::BrightnessContrastTable16(30, -20));
}

// Every sample value, worked out alone by the shift, clamp and slope, against the plain table
// (which fills the runs that clamp to one value at once) and against the stored-order table.
TEST(BrightnessContrastEffect, PlainSixteenBitTableIsEverySampleAdjusted) {
  // The reference works in 64 bits, so that i + shift can't wrap before the clamp, and its result
  // is relative to low until the last line. With low = high the span is 0 and every sample becomes
  // low.
  auto alone = [](int32_t b, int32_t c, int64_t low, int64_t high, int64_t i) {
    const int64_t span = high - low;
    const double full = double(span);
    const int64_t shift = int64_t(std::trunc(b / 100.0 * full + 0.5));
    const int64_t u = std::clamp<int64_t>(i + shift, low, high) - low;
    // At contrast 100 the angle below would reach a quarter turn, where the tangent has no finite
    // value, so the threshold is a case of its own.
    if (c >= 100) return int64_t(u > span / 2 ? high : low);
    // Contrast 0 gives tan(pi / 4), a slope of 1; contrast -100 gives tan(0), a flat line. The
    // narrowing to float is part of the expected result, since rounding near a half could
    // otherwise differ from the table by one.
    const float slope = float(std::tan(3.14159265359 * (c * 0.5 / 200.0 + 0.25)));
    // This offset keeps the middle of the range in place for any slope: full / 2 * slope + offset
    // is full / 2 again.
    const float offset = float((1.0 - double(slope)) * (full / 2.0));
    const float f = float(u) * slope + offset;
    return low + (f < 0 ? 0 : f > float(full - 0.5) ? span : int64_t(f + 0.5f));
  };
  std::vector<uint16_t> plain(65536);
  // The ranges include a single value, 7..7, and one that ends at 65535, where a shifted sample
  // would overflow 16 bits.
  for (auto [low, high] :
       {std::pair<uint16_t, uint16_t>{0, 4095}, {1000, 3000}, {0, 65535}, {7, 7}, {65000, 65535}}) {
    for (int32_t b : {-100, -37, 0, 45, 100}) {
      for (int32_t c : {-100, -20, 0, 60, 100}) {
        SCOPED_TRACE(testing::Message() << b << "/" << c << " in " << low << ".." << high);
        // The call reports the bounds of the part that varies: entries before first equal entry 0,
        // and entries after last equal entry 65535. Were last left at -1, the second loop below
        // would demand that the whole table be constant.
        int32_t first = -1, last = -1;
        dicom::BrightnessContrastSamples16(b, c, low, high, plain.data(), &first, &last);
        for (int64_t i = 0; i < 65536; ++i) ASSERT_EQ(alone(b, c, low, high, i), plain[i]) << i;
        for (int32_t i = 0; i < first; ++i) ASSERT_EQ(plain[0], plain[i]) << i;
        for (int32_t i = last + 1; i < 65536; ++i) ASSERT_EQ(plain[65535], plain[i]) << i;
        const std::vector<uint16_t> stored = dicom::BrightnessContrastTable16(b, c, low, high);
        // A step of 251 shares no factor with 256, so the 262 samples taken run through every low
        // byte while the high byte climbs from 0 to 255. This tests both halves of the byte swap
        // without a full pass for each setting.
        for (uint32_t i = 0; i < 65536; i += 251) {
          const uint8_t in[2] = {uint8_t(i >> 8), uint8_t(i)};
          uint16_t key;
          std::memcpy(&key, in, 2);
          uint8_t out[2];
          std::memcpy(out, &stored[key], 2);
          ASSERT_EQ(plain[i], (out[0] << 8) | out[1]) << i;
        }
      }
    }
  }
}

// Samples adjusted one row at a time become what the table makes of them: every sample value,
// rows of every length up to a few steps (the tail of a row included), and nothing written past
// a row's end.
TEST(BrightnessContrastEffect, RowsAdjustEverySampleAsTheTableDoes) {
  // All sample values in order, high byte first, so sample v starts at byte 2 * v and any run of
  // samples can be used as a row.
  std::vector<uint8_t> every(2 * 65536);
  for (uint32_t v = 0; v < 65536; ++v) {
    every[2 * v] = uint8_t(v >> 8);
    every[2 * v + 1] = uint8_t(v);
  }
  std::vector<uint16_t> plain(65536);
  // The 8 bytes past the last sample leave room for a guard byte after a row.
  std::vector<uint8_t> out(2 * 65536 + 8);
  // The last range is 30720..34815, a 12-bit span across 32768, where the top bit of a sample
  // changes; arithmetic that took samples as signed would go wrong there.
  for (auto [low, high] : {std::pair<uint16_t, uint16_t>{0, 4095},
                           {1000, 3000},
                           {0, 65535},
                           {7, 7},
                           {65000, 65535},
                           {32768 - 2048, 32768 + 2047}}) {
    for (int32_t b : {-100, -37, 0, 1, 45, 100}) {
      for (int32_t c : {-100, -20, 0, 1, 60, 99, 100}) {
        SCOPED_TRACE(testing::Message() << b << "/" << c << " in " << low << ".." << high);
        int32_t first = -1, last = -1;
        dicom::BrightnessContrastSamples16(b, c, low, high, plain.data(), &first, &last);
        // The row is prepared once for a setting and range and then reused for each length below,
        // so AdjustSamples16 must not depend on the length of an earlier call.
        const dicom::BrightnessContrastRow row =
            dicom::PrepareBrightnessContrastRow(b, c, low, high);
        dicom::AdjustSamples16(row, every.data(), out.data(), 65536);
        for (uint32_t v = 0; v < 65536; ++v)
          ASSERT_EQ(plain[v], (out[2 * v] << 8) | out[2 * v + 1]) << v;
        for (int32_t count = 1; count <= 40; ++count) {
          // The start moves with the length so that short rows meet different values: for low = 0,
          // count 1 starts at 977 and count 40 at 39080. The remainder keeps it below 65000, so
          // start + 40 stays inside the 65536 samples.
          const uint32_t start = (uint32_t(low) + 977u * uint32_t(count)) % 65000u;
          // The buffer is refilled before each row, because the full pass and longer rows leave
          // results behind that would hide a missing write or a write past the end.
          std::fill(out.begin(), out.end(), 0x5A);
          dicom::AdjustSamples16(row, every.data() + 2 * start, out.data(), count);
          for (int32_t i = 0; i < count; ++i)
            ASSERT_EQ(plain[start + i], (out[2 * i] << 8) | out[2 * i + 1]) << count << " " << i;
          ASSERT_EQ(0x5A, out[2 * count]) << count;
        }
      }
    }
  }
}

// 8-bit grey of format 40 holds 255 minus the grey: brightness lightens what the pixel shows.
TEST(BrightnessContrastEffect, EightBitGreyIsAdjustedAsShown) {
  const uint8_t src[3] = {uint8_t(255 - 100), 255, 0};  // greys 100, 0 and 255
  uint8_t dst[3] = {};
  ASSERT_EQ(dicom::RenderBrightnessContrast(30, 0, dicom::kGrey8Format, src, 3, nullptr,
                                            dicom::kGrey8Format, dst, 3, 3, 1),
            0);
  // trunc(0.3 * 255 + 0.5) = 77 brighter.
  EXPECT_EQ(dst[0], 255 - 177);
  // Grey 0 becomes 77, stored as 178. The third pixel is already at grey 255, so it clamps there
  // and its stored byte stays 0; adding to the stored byte instead would have darkened all three.
  EXPECT_EQ(dst[1], 255 - 77);
  EXPECT_EQ(dst[2], 0);
}

TEST(BrightnessContrastEffect, IndexedSourcesGoThroughTheirColourTable) {
  // The colour table has three 16-bit components for each index, so index 5 begins at element 15.
  std::vector<uint16_t> clut(256 * 3, 0);
  clut[3 * 5] = 0x1000;
  clut[3 * 5 + 1] = 0x2000;
  clut[3 * 5 + 2] = 0x3000;
  const uint8_t src[1] = {5};
  uint8_t dst[4];
  // Each component is reduced to its high byte, 0x1000 to 0x10, and the table has no alpha, so the
  // first byte of the pixel comes out as 255.
  ASSERT_EQ(dicom::RenderBrightnessContrast(0, 0, 8, src, 1, clut.data(), 32, dst, 4, 1, 1), 0);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[1], 0x10);
  EXPECT_EQ(dst[2], 0x20);
  EXPECT_EQ(dst[3], 0x30);
  // An unsupported pair draws nothing.
  uint8_t untouched[4] = {1, 2, 3, 4};
  // The call still answers 0, so a caller can't learn from the result that nothing was drawn.
  ASSERT_EQ(dicom::RenderBrightnessContrast(0, 0, 16, src, 1, nullptr, 32, untouched, 4, 1, 1), 0);
  EXPECT_EQ(untouched[0], 1);
}

// Builds the effect description that the decompression call takes: one atom for the effect's type
// and one for each of the two settings. The caller owns the container and must dispose of it.
media::QTAtomContainer Description(int32_t brightness, int32_t contrast) {
  media::QTAtomContainer c = nullptr;
  EXPECT_EQ(media::QTNewAtomContainer(&c), media::noErr);
  auto put = [&](media::FourCC type, uint32_t v) {
    // Atom data is big-endian; a negative setting travels as its two's complement, -30 as FF FF FF
    // E2.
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
  // Red takes 0, 60, 120 and 180 across and green 0, 100 and 200 down, so both channels have
  // values on either side of the threshold at 127; blue stays at 7.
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
    ASSERT_EQ(DecompressIntoGWorld(desc, src.get(), dst.get()), media::noErr);
    (void)media::QTDisposeAtomContainer(desc);
    // The render through the media layer must equal the table applied to red, green and blue
    // separately, with alpha left at 255. At (0, 100) the pixel x = 3, y = 1 holds 180, 100, 7 and
    // becomes 255, 0, 0.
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

// An open instance of the registered effect, closed at the end of the scope.
struct Instance {
  media::ComponentInstance ci = nullptr;
  // Registering here makes each test independent of whether an earlier one removed the effect. A
  // constructor can't use ASSERT, which returns from its function, so ci may stay null and the
  // tests check it before use.
  Instance() {
    EXPECT_EQ(media::InitializeMediaLayer(), media::noErr);
    EXPECT_EQ(dicom::RegisterBrightnessContrast(), media::noErr);
    ci = media::OpenDefaultComponent(media::decompressorComponentType,
                                     dicom::kBrightnessContrastSubtype);
    EXPECT_NE(ci, nullptr);
  }
  ~Instance() {
    if (ci != nullptr) (void)media::CloseComponent(ci);
  }
};

// Takes numbers rather than a literal so that zero bytes are kept in the string.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(char(v));
  return s;
}

// One length byte and then the text, so it holds for texts of up to 255 bytes.
std::string PString(const std::string& s) { return char(s.size()) + s; }

std::string BE32(uint32_t v) {
  return Bytes({int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}

// The first byte, 0xA9, lies outside ASCII, so the code is put together from numbers; the result
// is 0xA9776E74.
constexpr media::FourCC kCopyrightWnt = 0xA9000000u | uint32_t('w') << 16 | 'n' << 8 | 't';

TEST(BrightnessContrastEffect, CodecInfoRecord) {
  Instance inst;
  ASSERT_NE(inst.ci, nullptr);
  for (int16_t what : {0x000, 0x01b, 0x01c, 0x300, 0x305})
    EXPECT_TRUE(media::ComponentFunctionImplemented(inst.ci, what)) << what;

  media::CodecInfo info;
  std::memset(static_cast<void*>(&info), 0x5A, sizeof info);  // every field must be written
  ASSERT_EQ(media::ImageCodecGetCodecInfo(inst.ci, &info), media::noErr);
  EXPECT_EQ(sizeof info, 72u);
  const std::string name = "Ostrel Brightness and Contrast";
  ASSERT_EQ(info.typeName[0], name.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.typeName + 1), name.size()), name);
  // The name takes 30 bytes after its length byte, and from byte 31 on the field must be zero, not
  // the 0x5A filled in above.
  for (size_t i = 1 + name.size(); i < sizeof info.typeName; ++i) EXPECT_EQ(info.typeName[i], 0);
  EXPECT_EQ(info.version, 1);
  // Version 1 and revision 11 are the same pair that the 'vers' atom of the parameter list carries
  // as 0x0001000B.
  EXPECT_EQ(info.revisionLevel, 11);
  EXPECT_EQ(uint32_t(info.vendor), 0x4F737420u);  // 'Ost '
  EXPECT_EQ(info.decompressFlags, 0x0004003F);
  EXPECT_EQ(info.compressFlags, 0);
  EXPECT_EQ(info.formatFlags, 0x00001828);
  EXPECT_EQ(info.compressionAccuracy, 100);
  EXPECT_EQ(info.decompressionAccuracy, 100);
  EXPECT_EQ(info.compressionSpeed, 100);
  EXPECT_EQ(info.decompressionSpeed, 100);
  EXPECT_EQ(info.compressionLevel, 100);
  EXPECT_EQ(info.resvd, 0);
  EXPECT_EQ(info.minimumHeight, 2);
  EXPECT_EQ(info.minimumWidth, 2);
  EXPECT_EQ(info.decompressPipelineLatency, 0);
  EXPECT_EQ(info.compressPipelineLatency, 0);
  EXPECT_EQ(info.privateData, 0);
}

TEST(BrightnessContrastEffect, TakesATargetAndPassesItOn) {
  Instance inst, other;
  ASSERT_NE(inst.ci, nullptr);
  ASSERT_NE(other.ci, nullptr);
  EXPECT_TRUE(media::ComponentFunctionImplemented(inst.ci, media::kComponentTargetSelect));
  EXPECT_EQ(media::SetComponentInstanceTarget(inst.ci, other.ci), media::noErr);
  EXPECT_EQ(media::GetComponentInstanceTarget(inst.ci), other.ci);
}

TEST(BrightnessContrastEffect, MissingOutputsAnswerParamErr) {
  Instance inst;
  ASSERT_NE(inst.ci, nullptr);
  for (int16_t what : {0x000, 0x01b, 0x01c}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(media::CallComponentFunction(inst.ci, what, nullptr), media::paramErr);
    // Here the parameter list is empty, so a handler has to check that an argument exists before
    // it reads the output pointer.
    EXPECT_EQ(media::CallComponent(inst.ci, what, {}), media::paramErr);  // no argument at all
  }
}

// The atom's data, or "<missing>".
std::string DataOf(media::QTAtomContainer c, media::QTAtom parent, media::FourCC type, int32_t id) {
  const media::QTAtom a = media::QTFindChildByID(c, parent, type, id, nullptr);
  if (a == 0) return "<missing>";
  int64_t size = 0;
  media::Ptr p = nullptr;
  if (media::QTGetAtomDataPtr(c, a, &size, &p) != media::noErr) return "<no data>";
  return std::string(p, size_t(size));
}

// The caller owns the container it gets. It is null if the request failed before making one, so
// callers check it first.
media::QTAtomContainer ParameterList(media::ComponentInstance ci) {
  media::QTAtomContainer c = nullptr;
  EXPECT_EQ(media::CallComponentFunction(ci, media::kImageCodecGetParameterListSelect, &c),
            media::noErr);
  return c;
}

TEST(BrightnessContrastEffect, ParameterListReadsBack) {
  Instance inst;
  ASSERT_NE(inst.ci, nullptr);
  media::QTAtomContainer c = ParameterList(inst.ci);
  ASSERT_NE(c, nullptr);
  // The owner disposes of the container on every way out, including the early return of a failed
  // ASSERT.
  media::AtomContainerOwner owner(c);
  const media::QTAtom top = media::kParentAtomIsContainer;
  // The count catches an additional atom, which the lookups by type and id below would not notice.
  EXPECT_EQ(media::QTCountChildren(c, top), 14);
  EXPECT_EQ(DataOf(c, top, 'what', 1), "BrCn");
  EXPECT_EQ(DataOf(c, top, 'vers', 1), Bytes({0, 1, 0, 0x0B}));
  EXPECT_EQ(DataOf(c, top, 'srcs', 1), Bytes({0, 0, 0, 1}));
  EXPECT_EQ(DataOf(c, top, 'clsa', 1), "filt");
  EXPECT_EQ(DataOf(c, top, 'name', 1), PString("Ostrel Brightness and Contrast Parameters"));
  EXPECT_EQ(DataOf(c, top, 'type', 100), "none" + BE32(0) + BE32(0) + Bytes({0}));
  EXPECT_EQ(DataOf(c, top, 'ditl', 100), "divi" + Bytes({0, 1, 0, 0}));
  const std::string wnt = DataOf(c, top, kCopyrightWnt, 1);
  ASSERT_GE(wnt.size(), 2u);
  EXPECT_EQ(size_t(uint8_t(wnt[0])), wnt.size() - 1);
  EXPECT_EQ(uint8_t(wnt.back()), 0xC9);
  // Dropping the length byte in front and the 0xC9 at the end, an ellipsis in Mac Roman, leaves
  // the plain text.
  EXPECT_EQ(wnt.substr(1, wnt.size() - 2),
            "Ostrel Brightness & Contrast Filter Effect Information");
  for (const char* three : {"nam", "cpy", "inf", "man"}) {
    const media::FourCC type = 0xA9000000u | uint32_t(uint8_t(three[0])) << 16 |
                               uint32_t(uint8_t(three[1])) << 8 | uint8_t(three[2]);
    const std::string text = DataOf(c, top, type, 1);
    ASSERT_GE(text.size(), 2u) << three;
    EXPECT_EQ(size_t(uint8_t(text[0])), text.size() - 1) << three;
  }
  EXPECT_EQ(DataOf(c, top, 0xA9000000u | 'n' << 16 | 'a' << 8 | 'm', 1),
            PString("Ostrel Brightness and Contrast"));

  // The parameters live under 'data' 100, none of them at the top.
  const media::QTAtom data = media::QTFindChildByID(c, top, 'data', 100, nullptr);
  ASSERT_NE(data, 0);
  // Two parameters with five atoms each: type, data, range, layout and default.
  EXPECT_EQ(media::QTCountChildren(c, data), 10);
  EXPECT_EQ(DataOf(c, top, 'rang', 2), "<missing>");
  const std::string range = BE32(uint32_t(-100)) + BE32(100) + BE32(1) + BE32(1);
  struct Param {
    int32_t id;
    const char* kind;
    const char* label;
  };
  for (const Param& k : {Param{2, "bryt", "Brightness"}, Param{3, "cntr", "Contrast"}}) {
    SCOPED_TRACE(k.label);
    EXPECT_EQ(DataOf(c, data, 'type', k.id), k.kind + BE32(1) + BE32(1) + PString(k.label));
    EXPECT_EQ(DataOf(c, data, 'data', k.id), BE32(2));
    EXPECT_EQ(DataOf(c, data, 'rang', k.id), range);
    EXPECT_EQ(DataOf(c, data, 'ditl', k.id), "cntl" + BE32(0));
    // The default of both parameters is 0, the setting at which the effect changes nothing.
    EXPECT_EQ(DataOf(c, data, 'dflt', k.id), BE32(0));
  }
  // The stored container is well formed.
  std::string flat;
  EXPECT_EQ(media::QTFlattenAtomContainer(c, &flat), media::noErr);
}

// A generic effect stand-in whose own parameter list wins over the built one.
media::ComponentResult AnsweringGenericEffect(const media::ComponentParameters& p, void*) {
  switch (p.what) {
    case media::kComponentOpenSelect:
    case media::kComponentCloseSelect:
    case media::kComponentTargetSelect:
      return media::noErr;
    case media::kImageCodecGetParameterListSelect: {
      // Parameters arrive as plain integers, so the address of the caller's container variable has
      // to be cast back.
      auto* out = reinterpret_cast<media::QTAtomContainer*>(p.Param(0));
      if (media::QTNewAtomContainer(out) != media::noErr) return media::memFullErr;
      return media::QTInsertChild(*out, media::kParentAtomIsContainer, 'mark', 1, 0, 0, nullptr,
                                  nullptr);
    }
    default:
      return media::badComponentSelector;
  }
}

TEST(BrightnessContrastEffect, ParameterListComesFromTheDelegateWhenItHasOne) {
  ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
  media::ComponentDescription cd;
  cd.componentType = media::decompressorComponentType;
  cd.componentSubType = media::kGenericEffectType;
  cd.componentManufacturer = 'test';
  const media::Component fake =
      media::RegisterComponent(cd, AnsweringGenericEffect, 0, "fake geff", "");
  ASSERT_NE(fake, nullptr);
  ASSERT_EQ(media::SetDefaultComponent(fake, media::defaultComponentAnyManufacturer), media::noErr);
  {
    Instance inst;
    ASSERT_NE(inst.ci, nullptr);
    media::QTAtomContainer c = ParameterList(inst.ci);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(media::QTFindChildByID(c, media::kParentAtomIsContainer, 'mark', 1, nullptr), 0);
    // A count of 1 shows that the delegate's list is handed on as it is, with none of the built
    // atoms added.
    EXPECT_EQ(media::QTCountChildren(c, media::kParentAtomIsContainer), 1);
    (void)media::QTDisposeAtomContainer(c);
  }
  EXPECT_EQ(media::UnregisterComponent(fake), media::noErr);
}

// The resource form decoded independently: atoms in depth-first order, each with its values as
// (type tag, text).
struct ResourceAtom {
  media::FourCC type = 0;
  int32_t id = 0;
  std::vector<std::pair<media::FourCC, std::string>> values;
  std::vector<ResourceAtom> children;
};

class ResourceReader {
 public:
  // Keeps a reference, so the string must outlive the reader.
  explicit ResourceReader(const std::string& b) : bytes_(b) {}
  bool U32(uint32_t* v) {
    // pos_ never passes the size, so this unsigned subtraction can't wrap.
    if (bytes_.size() - pos_ < 4) return false;
    *v = uint32_t(uint8_t(bytes_[pos_])) << 24 | uint32_t(uint8_t(bytes_[pos_ + 1])) << 16 |
         uint32_t(uint8_t(bytes_[pos_ + 2])) << 8 | uint8_t(bytes_[pos_ + 3]);
    pos_ += 4;
    return true;
  }
  bool PStr(std::string* s) {
    if (pos_ >= bytes_.size()) return false;
    const size_t n = uint8_t(bytes_[pos_++]);
    if (bytes_.size() - pos_ < n) return false;
    *s = bytes_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  // An atom is four big-endian numbers (type, id, child count, value count), then its values, then
  // its children in the same form. After a failure the position is somewhere inside the atom, so
  // reading can't go on.
  bool Atom(ResourceAtom* a, int depth) {
    uint32_t type, id, children, values;
    if (depth > 8 || !U32(&type) || !U32(&id) || !U32(&children) || !U32(&values)) return false;
    // The limits on counts and depth make misread data fail here rather than in a huge resize or a
    // deep recursion.
    if (children > 1000 || values > 1000) return false;
    a->type = type;
    a->id = int32_t(id);
    for (uint32_t i = 0; i < values; ++i) {
      uint32_t tag;
      std::string text;
      if (!U32(&tag) || !PStr(&text)) return false;
      a->values.emplace_back(tag, text);
    }
    a->children.resize(children);
    for (auto& c : a->children)
      if (!Atom(&c, depth + 1)) return false;
    return true;
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  size_t pos_ = 0;
};

// The container form of a resource value.
std::string Binary(const std::pair<media::FourCC, std::string>& v) {
  if (v.first == 'long') return BE32(uint32_t(std::stol(v.second)));
  if (v.first == 'str ') return PString(v.second);
  EXPECT_EQ(v.first, media::FourCC('osty'));
  EXPECT_EQ(v.second.size(), 4u);
  return v.second;
}

// Every atom of the resource form holds in the container the same values under the same parent.
void ExpectSameAs(media::QTAtomContainer c, media::QTAtom parent,
                  const std::vector<ResourceAtom>& atoms) {
  // Equal counts, together with finding each atom below, also rule out atoms that only the
  // container has.
  EXPECT_EQ(media::QTCountChildren(c, parent), int16_t(atoms.size()));
  for (const ResourceAtom& a : atoms) {
    SCOPED_TRACE(testing::Message() << std::hex << a.type << " " << std::dec << a.id);
    const media::QTAtom found = media::QTFindChildByID(c, parent, a.type, a.id, nullptr);
    // A failed ASSERT leaves only this level of the recursion; the levels above carry on with
    // their next atom.
    ASSERT_NE(found, 0);
    if (!a.children.empty()) {
      EXPECT_TRUE(a.values.empty());
      ExpectSameAs(c, found, a.children);
      continue;
    }
    std::string want;
    for (const auto& v : a.values) want += Binary(v);
    EXPECT_EQ(DataOf(c, parent, a.type, a.id), want);
  }
}

// The pointer leads into the vector and holds only while that vector is unchanged.
const ResourceAtom* Find(const std::vector<ResourceAtom>& atoms, media::FourCC type, int32_t id) {
  for (const ResourceAtom& a : atoms)
    if (a.type == type && a.id == id) return &a;
  return nullptr;
}

TEST(BrightnessContrastEffect, ParameterListResourceFormDecodes) {
  Instance inst;
  ASSERT_NE(inst.ci, nullptr);
  media::Handle h = media::NewHandle(16);  // the caller's old handle, replaced and disposed
  ASSERT_NE(h, nullptr);
  // Counted with the old handle alive, so one disposed and one created bring the number back to
  // the same value.
  const int64_t live = media::CountLiveHandles();
  ASSERT_EQ(
      media::CallComponentFunction(inst.ci, media::kImageCodecGetParameterListHandleSelect, &h),
      media::noErr);
  ASSERT_NE(h, nullptr);
  // The old handle went away and exactly one new one holds the list (an allocator may well
  // hand the new one the old one's address).
  EXPECT_EQ(media::CountLiveHandles(), live);
  const std::string bytes(*h, size_t(media::GetHandleSize(h)));
  media::DisposeHandle(h);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 4), BE32(14));

  ResourceReader reader(bytes);
  uint32_t count = 0;
  ASSERT_TRUE(reader.U32(&count));
  std::vector<ResourceAtom> atoms(count);
  for (auto& a : atoms) ASSERT_TRUE(reader.Atom(&a, 0));
  // Leftover bytes would mean that a count in the data was too small, even if each atom decoded.
  EXPECT_TRUE(reader.AtEnd());

  const ResourceAtom* data = Find(atoms, 'data', 100);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->children.size(), 10u);
  EXPECT_TRUE(data->values.empty());
  using V = std::vector<std::pair<media::FourCC, std::string>>;
  const ResourceAtom* vers = Find(atoms, 'vers', 1);
  ASSERT_NE(vers, nullptr);
  EXPECT_EQ(vers->values, (V{{'long', "65547"}}));  // 0x0001000B
  const ResourceAtom* type = Find(atoms, 'type', 100);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->values, (V{{'osty', "none"}, {'long', "0"}, {'long', "0"}, {'str ', ""}}));
  const ResourceAtom* what = Find(atoms, 'what', 1);
  ASSERT_NE(what, nullptr);
  EXPECT_EQ(what->values, (V{{'osty', "BrCn"}}));
  const ResourceAtom* rang = Find(data->children, 'rang', 3);
  ASSERT_NE(rang, nullptr);
  EXPECT_EQ(rang->values, (V{{'long', "-100"}, {'long', "100"}, {'long', "1"}, {'long', "1"}}));
  const ResourceAtom* wnt = Find(atoms, kCopyrightWnt, 1);
  ASSERT_NE(wnt, nullptr);
  ASSERT_EQ(wnt->values.size(), 1u);
  EXPECT_EQ(wnt->values[0].first, media::FourCC('str '));
  EXPECT_EQ(uint8_t(wnt->values[0].second.back()), 0xC9);

  // Both forms describe the same atoms.
  media::QTAtomContainer c = ParameterList(inst.ci);
  ASSERT_NE(c, nullptr);
  ExpectSameAs(c, media::kParentAtomIsContainer, atoms);
  (void)media::QTDisposeAtomContainer(c);

  // Without an old handle the request answers just the same.
  media::Handle fresh = nullptr;
  ASSERT_EQ(
      media::CallComponentFunction(inst.ci, media::kImageCodecGetParameterListHandleSelect, &fresh),
      media::noErr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(std::string(*fresh, size_t(media::GetHandleSize(fresh))), bytes);
  media::DisposeHandle(fresh);
}

int32_t CountEffects() {
  media::ComponentDescription look;
  look.componentType = media::decompressorComponentType;
  look.componentSubType = dicom::kBrightnessContrastSubtype;
  return media::CountComponents(look);
}

TEST(BrightnessContrastEffect, UnregisteringRemovesTheEffect) {
  ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
  ASSERT_EQ(dicom::RegisterBrightnessContrast(), media::noErr);
  ASSERT_EQ(CountEffects(), 1);
  // An open instance keeps it registered until it is closed.
  media::ComponentInstance ci = media::OpenDefaultComponent(media::decompressorComponentType,
                                                            dicom::kBrightnessContrastSubtype);
  ASSERT_NE(ci, nullptr);
  // The refusal must leave the registration whole, so that the open instance keeps working and a
  // later attempt can succeed.
  EXPECT_EQ(dicom::UnregisterBrightnessContrast(), media::validInstancesExist);
  EXPECT_EQ(CountEffects(), 1);
  (void)media::CloseComponent(ci);
  EXPECT_EQ(dicom::UnregisterBrightnessContrast(), media::noErr);
  EXPECT_EQ(CountEffects(), 0);
  EXPECT_EQ(dicom::UnregisterBrightnessContrast(), media::noErr);  // nothing left to remove

  // The application's set-up registers it and its clean-up removes it.
  ASSERT_EQ(dicom::SetUpMediaComponents(), media::noErr);
  // Set-up has to register the effect anew, because the explicit removal above left none behind.
  EXPECT_EQ(CountEffects(), 1);
  EXPECT_EQ(dicom::UnregisterDicomComponents(), media::noErr);
  EXPECT_EQ(CountEffects(), 0);
}

}  // namespace
