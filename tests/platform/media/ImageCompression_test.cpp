/*
 * Checks the decompression of single images and of sequences. Raw pixel data is decompressed,
 * enlarged and compared with CopyBits or with known pixel values. For the band protocol the tests
 * register a small codec, TestCodecEntry, which logs the requests the base decompressor sends and
 * writes a known pattern into the band. The log and the codec's choice of pixel format share the
 * global gLog, so a test resets it before decompressing and reads it afterwards.
 */
#include "media/ImageCompression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "media/BaseDecompressor.h"
#include "media/CopyBits.h"
#include "media/MediaLayer.h"
#include "tests/platform/media/media_test_support.h"

namespace media {
namespace {

using test_support::Desc;
using test_support::MakeWorld;
using test_support::World;

// The raw bytes of a pixel map as a raw codec stream: PixelRowBytes per row.
std::vector<char> RawBytes(PixMap* pm) {
  const int w = pm->bounds.right - pm->bounds.left;
  const int h = pm->bounds.bottom - pm->bounds.top;
  // The stream's rows are PixelRowBytes long, which need not be the distance between rows in the
  // pixel map. Each row is therefore read at the map's own row bytes and written right behind the
  // previous one.
  const int64_t rb = PixelRowBytes(GetPixMapPixelFormat(pm), w);
  std::vector<char> out(static_cast<size_t>(rb * h));
  for (int y = 0; y < h; ++y) {
    std::memcpy(out.data() + y * rb, GetPixBaseAddr(pm) + y * QTGetPixMapHandleRowBytes(pm),
                static_cast<size_t>(rb));
  }
  return out;
}

// Compares the colours GetPixelRGB reports, not the stored values. A failed ASSERT leaves this
// helper only, so the calling test goes on.
void ExpectSamePixels(PixMap* a, PixMap* b) {
  ASSERT_TRUE(a->bounds == b->bounds);
  for (int y = a->bounds.top; y < a->bounds.bottom; ++y) {
    for (int x = a->bounds.left; x < a->bounds.right; ++x) {
      RGBColor ca, cb;
      ASSERT_TRUE(GetPixelRGB(a, x, y, &ca));
      ASSERT_TRUE(GetPixelRGB(b, x, y, &cb));
      ASSERT_TRUE(ca == cb) << x << "," << y;
    }
  }
}

class ImageCompressionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitializeMediaLayer(), noErr); }
};

TEST_F(ImageCompressionTest, RawImagesScaleLikeCopyBits) {
  struct Case {
    OSType format;
    int16_t depth;
    FourCC cType;
  };
  // The numeric formats are described as 'raw ' with the number as their depth, while 'b16g' is
  // its own codec type with depth 16.
  for (const Case& c : {Case{32, 32, MakeFourCC("raw ")}, Case{40, 40, MakeFourCC("raw ")},
                        Case{16, 16, MakeFourCC("raw ")}, Case{'b16g', 16, 'b16g'}}) {
    SCOPED_TRACE(c.format);
    World src = MakeWorld(c.format, 5, 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) {
        // The factors keep the largest values inside 16 bits: 4 * 13000 = 52000, 2 * 20000 = 40000
        // and (4 + 2) * 7000 = 42000.
        RGBColor rgb{static_cast<uint16_t>(x * 13000), static_cast<uint16_t>(y * 20000),
                     static_cast<uint16_t>((x + y) * 7000)};
        SetPixelRGB(src->portPixMap, x, y, rgb);
      }
    }
    ImageDescriptionHandle d = nullptr;
    ASSERT_EQ(MakeImageDescriptionForPixMap(src->portPixMap, &d), noErr);
    Desc desc(d);
    EXPECT_EQ(desc->cType, c.cType);
    EXPECT_EQ(desc->depth, c.depth);
    EXPECT_EQ(desc->width, 5);
    EXPECT_EQ(desc->height, 3);
    std::vector<char> bytes = RawBytes(src->portPixMap);
    EXPECT_EQ(desc->dataSize, static_cast<int32_t>(bytes.size()));

    for (OSType dstFormat : {OSType{32}, OSType{40}}) {
      World got = MakeWorld(dstFormat, 10, 6);
      World want = MakeWorld(dstFormat, 10, 6);
      // Rectangles are top, left, bottom, right: 5 by 3 pixels go to 10 by 6.
      Rect s = MakeRect(0, 0, 3, 5);
      Rect r = MakeRect(0, 0, 6, 10);
      ASSERT_EQ(
          DecompressImage(bytes.data(), desc.get(), got->portPixMap, &s, &r, srcCopy, nullptr),
          noErr);
      ASSERT_EQ(CopyBits(src->portPixMap, want->portPixMap, &s, &r, srcCopy, nullptr), noErr);
      ExpectSamePixels(got->portPixMap, want->portPixMap);
    }
  }
}

// The cases share one description and change it step by step, so their order matters: the codec
// type and then the depth are put back before the next field is spoiled, which leaves a single
// cause for each error.
TEST_F(ImageCompressionTest, BadRequestsGiveErrorCodes) {
  World src = MakeWorld(32, 4, 4);
  World dst = MakeWorld(32, 4, 4);
  ImageDescriptionHandle d = nullptr;
  ASSERT_EQ(MakeImageDescriptionForPixMap(src->portPixMap, &d), noErr);
  Desc desc(d);
  std::vector<char> bytes = RawBytes(src->portPixMap);

  // Too few bytes for the rows the description promises.
  EXPECT_EQ(FDecompressImage(bytes.data(), 20, desc.get(), dst->portPixMap, nullptr, nullptr,
                             srcCopy, nullptr, codecNormalQuality, nullptr),
            codecSizeErr);
  // No decompressor of that type.
  desc->cType = MakeFourCC("zzzz");
  EXPECT_EQ(DecompressImage(bytes.data(), desc.get(), dst->portPixMap, nullptr, nullptr, srcCopy,
                            nullptr),
            noCodecErr);
  // A raw description of a depth no pixel map has.
  desc->cType = MakeFourCC("raw ");
  desc->depth = 7;
  EXPECT_EQ(DecompressImage(bytes.data(), desc.get(), dst->portPixMap, nullptr, nullptr, srcCopy,
                            nullptr),
            codecUnimpErr);
  desc->depth = 32;
  desc->width = 0;
  EXPECT_NE(DecompressImage(bytes.data(), desc.get(), dst->portPixMap, nullptr, nullptr, srcCopy,
                            nullptr),
            noErr);
  EXPECT_EQ(
      DecompressImage(bytes.data(), nullptr, dst->portPixMap, nullptr, nullptr, srcCopy, nullptr),
      paramErr);
}

// Description, port and matrix are given once at the start; each frame then brings only its data.
TEST_F(ImageCompressionTest, SequenceDrawsEachFrameIntoThePort) {
  World src = MakeWorld(32, 2, 2);
  World dst = MakeWorld(32, 4, 4);
  ImageDescriptionHandle d = nullptr;
  ASSERT_EQ(MakeImageDescriptionForPixMap(src->portPixMap, &d), noErr);
  Desc desc(d);
  MatrixRecord m;
  ScaleMatrix(&m, fixed1 * 2, fixed1 * 2, 0, 0);
  ImageSequence seq = 0;
  ASSERT_EQ(DecompressSequenceBegin(&seq, desc.get(), dst.get(), nullptr, nullptr, &m, srcCopy,
                                    nullptr, 0, codecNormalQuality, nullptr),
            noErr);
  // Two different values, with no clearing between them, show that the second frame replaces the
  // first.
  for (uint32_t value : {0xFF102030u, 0xFFA0B0C0u}) {
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) SetPixelValue(src->portPixMap, x, y, value);
    }
    std::vector<char> bytes = RawBytes(src->portPixMap);
    ASSERT_EQ(DecompressSequenceFrameS(seq, bytes.data(), static_cast<int64_t>(bytes.size()), 0,
                                       nullptr, nullptr),
              noErr);
    uint64_t got = 0;
    // Pixel (3, 3) lies outside an unscaled 2 by 2 frame, so it gets the value only if the
    // doubling matrix was applied.
    ASSERT_TRUE(GetPixelValue(dst->portPixMap, 3, 3, &got));
    EXPECT_EQ(got, value);
  }
  ComponentInstance codec = nullptr;
  EXPECT_EQ(GetDSequenceCodec(seq, &codec), noErr);
  EXPECT_NE(codec, nullptr);
  EXPECT_EQ(CDSequenceEnd(seq), noErr);
  // Ending a sequence retires its number, so a second end is refused.
  EXPECT_EQ(CDSequenceEnd(seq), paramErr);
  EXPECT_EQ(DecompressSequenceFrameS(seq, nullptr, 0, 0, nullptr, nullptr), paramErr);
}

// A codec written the way the viewer's own decompressor is: it stands on the base, answers
// the band protocol and writes 16-bit grey.
struct BandLog {
  // Selectors of the initialize, preflight and band requests in order of arrival. Open, close and
  // delegated requests are not logged, so a test can compare the whole list.
  std::vector<int16_t> requests;
  int64_t bandRowBytes = 0;
  OSType bandFormat = 0;
  OSType wanted = 'b16g';  // the codec writes 16-bit grey, or 8-bit indices x for format 8
};
// Outlives the codec instances, so a test can read it once the decompression is over. Assigning {}
// also sets wanted back to 'b16g', so a test that needs another format must choose it after the
// reset.
BandLog gLog;

// State of one open codec. The size is taken from the description at preflight and read when a
// band is drawn, so preflight has to come first.
struct TestCodec {
  ComponentInstance self = nullptr;
  ComponentInstance base = nullptr;
  int width = 0;
  int height = 0;
};

// The open request allocates the state, stores it in the instance and opens the base, to which
// requests without a case go. The band cases never look at the compressed data: what they write
// depends on the column alone.
ComponentResult TestCodecEntry(const ComponentParameters& p, void* storage) {
  auto* s = static_cast<TestCodec*>(storage);
  switch (p.what) {
    case kComponentOpenSelect: {
      auto* st = new TestCodec;
      st->self = reinterpret_cast<ComponentInstance>(p.Param(0));
      (void)SetComponentInstanceStorage(st->self, st);
      return OpenBaseDecompressorDelegate(st->self, &st->base);
    }
    case kComponentCloseSelect:
      if (s != nullptr) {
        (void)CloseComponent(s->base);
        delete s;
      }
      return noErr;
    case kComponentCanDoSelect:
      return 0;
    case kComponentVersionSelect:
      return 1;
    case kImageCodecInitializeSelect: {
      gLog.requests.push_back(p.what);
      auto* cap = reinterpret_cast<ImageSubCodecDecompressCapabilities*>(p.Param(0));
      // A size other than zero asks the base for a record of the codec's own; the BeginBand case
      // checks that one was supplied.
      cap->decompressRecordSize = 124;
      return noErr;
    }
    case kImageCodecPreflightSelect: {
      gLog.requests.push_back(p.what);
      auto* params = reinterpret_cast<CodecDecompressParams*>(p.Param(0));
      s->width = params->imageDescription->width;
      s->height = params->imageDescription->height;
      // The list of formats the codec is willing to write ends with a zero entry.
      params->capabilities->wantedDestinationPixelTypes[0] = gLog.wanted;
      params->capabilities->wantedDestinationPixelTypes[1] = 0;
      // A minimum and step equal to the full height make the whole image one band, so the log
      // holds a single begin, draw and end.
      params->capabilities->bandMin = params->capabilities->bandInc = s->height;
      return noErr;
    }
    case kImageCodecBeginBandSelect: {
      gLog.requests.push_back(p.what);
      auto* params = reinterpret_cast<CodecDecompressParams*>(p.Param(0));
      auto* drp = reinterpret_cast<ImageSubCodecDecompressRecord*>(p.Param(1));
      gLog.bandFormat = GetPixMapPixelFormat(params->dstPixMap);
      gLog.bandRowBytes = drp->rowBytes;
      EXPECT_NE(drp->userDecompressRecord, nullptr);
      return noErr;
    }
    case kImageCodecDrawBandSelect: {
      gLog.requests.push_back(p.what);
      auto* drp = reinterpret_cast<ImageSubCodecDecompressRecord*>(p.Param(0));
      if (gLog.wanted == 8) {
        for (int y = 0; y < s->height; ++y)
          for (int x = 0; x < s->width; ++x)
            reinterpret_cast<uint8_t*>(drp->baseAddr + y * drp->rowBytes)[x] =
                static_cast<uint8_t>(x);
        return noErr;
      }
      // Column x holds 16-bit grey x * 0x4000 + 0x80 (big-endian).
      for (int y = 0; y < s->height; ++y) {
        auto* row = reinterpret_cast<uint8_t*>(drp->baseAddr + y * drp->rowBytes);
        for (int x = 0; x < s->width; ++x) {
          // Column 3 gives 3 * 0x4000 + 0x80 = 0xC080, stored as 0xC0 and then 0x80 whatever the
          // machine's byte order. Column 4 would no longer fit 16 bits and would repeat column 0,
          // so the test images are four wide.
          const uint16_t v = static_cast<uint16_t>(x * 0x4000 + 0x80);
          row[2 * x] = static_cast<uint8_t>(v >> 8);
          row[2 * x + 1] = static_cast<uint8_t>(v & 0xFF);
        }
      }
      return noErr;
    }
    case kImageCodecEndBandSelect:
      gLog.requests.push_back(p.what);
      return noErr;
    default:
      return DelegateComponentCall(p, s->base);
  }
}

TEST_F(ImageCompressionTest, BaseDrivesARegisteredCodecThroughTheBandProtocol) {
  ComponentDescription cd;
  cd.componentType = decompressorComponentType;
  cd.componentSubType = MakeFourCC("TBND");
  cd.componentManufacturer = MakeFourCC("test");
  Component c = RegisterComponent(cd, TestCodecEntry, 0, "band test", "");
  ASSERT_NE(c, nullptr);
  ImageDescriptionHandle d = nullptr;
  ASSERT_EQ(NewImageDescription(&d), noErr);
  Desc desc(d);
  desc->cType = MakeFourCC("TBND");
  desc->width = 4;
  desc->height = 2;
  // The codec does not read these bytes; they only give the call some data to pass.
  const char data[4] = {1, 2, 3, 4};
  gLog = {};
  World dst = MakeWorld(32, 4, 2);
  ASSERT_EQ(FDecompressImage(data, sizeof data, desc.get(), dst->portPixMap, nullptr, nullptr,
                             srcCopy, nullptr, codecNormalQuality, nullptr),
            noErr);
  const std::vector<int16_t> expected = {kImageCodecInitializeSelect, kImageCodecPreflightSelect,
                                         kImageCodecBeginBandSelect, kImageCodecDrawBandSelect,
                                         kImageCodecEndBandSelect};
  EXPECT_EQ(gLog.requests, expected);
  EXPECT_EQ(gLog.bandFormat, OSType{'b16g'});
  // Four pixels of two bytes need 8 bytes; the base may make the row longer.
  EXPECT_GE(gLog.bandRowBytes, 8);
  for (int x = 0; x < 4; ++x) {
    uint64_t v = 0;
    // Reading row 1 rather than row 0 also tests that codec and base agree on the distance between
    // rows.
    ASSERT_TRUE(GetPixelValue(dst->portPixMap, x, 1, &v));
    // The expected level comes from the layer's own 16 to 8 bit conversion, and grey repeats it in
    // all three channels.
    const uint8_t level = Component16To8(static_cast<uint32_t>(x * 0x4000 + 0x80));
    EXPECT_EQ(v & 0xFFFFFF, (uint64_t{level} << 16) | (uint64_t{level} << 8) | level) << x;
  }
  EXPECT_EQ(UnregisterComponent(c), noErr);
}

// A band of the destination's own grey format is written straight into its pixels: wherever
// its bounds begin, the image lands on its own rectangle and nothing around it changes.
TEST_F(ImageCompressionTest, GreyBandGoesStraightIntoAGreyDestination) {
  ComponentDescription cd;
  cd.componentType = decompressorComponentType;
  cd.componentSubType = MakeFourCC("TBNG");
  cd.componentManufacturer = MakeFourCC("test");
  Component c = RegisterComponent(cd, TestCodecEntry, 0, "grey band test", "");
  ASSERT_NE(c, nullptr);
  ImageDescriptionHandle d = nullptr;
  ASSERT_EQ(NewImageDescription(&d), noErr);
  Desc desc(d);
  desc->cType = MakeFourCC("TBNG");
  desc->width = 4;
  desc->height = 2;
  const char data[4] = {1, 2, 3, 4};
  // The first map fits the image exactly. The second starts at column -2 and row -1 and is 8 wide
  // and 5 high, so the image belongs in columns 2 to 5 of rows 1 and 2 of its storage.
  for (const Rect bounds : {MakeRect(0, 0, 2, 4), MakeRect(-1, -2, 4, 6)}) {
    SCOPED_TRACE(bounds.left);
    gLog = {};
    PixMapHandle pm = nullptr;
    ASSERT_EQ(NewPixMapForFormat(&pm, 'b16g', &bounds, nullptr), noErr);
    ASSERT_TRUE(LockPixels(pm));
    auto* base = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pm));
    const int64_t rowBytes = QTGetPixMapHandleRowBytes(pm);
    const int height = bounds.bottom - bounds.top, width = bounds.right - bounds.left;
    // 0xEEEE is not among the values the codec writes (0x0080, 0x4080, 0x8080, 0xC080), so a pixel
    // written outside the image shows up.
    std::fill(base, base + rowBytes * height, uint8_t{0xEE});
    ASSERT_EQ(FDecompressImage(data, sizeof data, desc.get(), pm, nullptr, nullptr, srcCopy,
                               nullptr, codecNormalQuality, nullptr),
              noErr);
    EXPECT_EQ(gLog.bandFormat, OSType{'b16g'});
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // x and y count from the start of the storage, lx and ly in the map's coordinates. In the
        // second map x = 3, y = 1 is lx = 1, ly = 0, where 0x4080 is expected.
        const int ly = y + bounds.top, lx = x + bounds.left;  // local coordinates
        const bool inside = ly >= 0 && ly < 2 && lx >= 0 && lx < 4;
        const uint16_t want = inside ? static_cast<uint16_t>(lx * 0x4000 + 0x80) : 0xEEEE;
        const uint8_t* p = base + y * rowBytes + 2 * x;
        EXPECT_EQ(p[0] << 8 | p[1], want) << x << "," << y;
      }
    DisposePixMap(pm);
  }
  EXPECT_EQ(UnregisterComponent(c), noErr);
}

// Indices written into an 8-bit band mean the colours of the description's own table.
TEST_F(ImageCompressionTest, IndexedBandTakesTheDescriptionsColourTable) {
  ComponentDescription cd;
  cd.componentType = decompressorComponentType;
  cd.componentSubType = MakeFourCC("TBN8");
  cd.componentManufacturer = MakeFourCC("test");
  Component c = RegisterComponent(cd, TestCodecEntry, 0, "indexed band test", "");
  ASSERT_NE(c, nullptr);
  ImageDescriptionHandle d = nullptr;
  ASSERT_EQ(NewImageDescription(&d), noErr);
  Desc desc(d);
  desc->cType = MakeFourCC("TBN8");
  desc->width = 4;
  desc->height = 1;
  desc->depth = 8;
  CTabHandle table = NewColorTable(4);
  ASSERT_NE(table, nullptr);
  table->ctTable[0].rgb = {0xFFFF, 0, 0};
  table->ctTable[1].rgb = {0, 0xFFFF, 0};
  table->ctTable[2].rgb = {0, 0, 0xFFFF};
  table->ctTable[3].rgb = {0x8080, 0x4040, 0x2020};
  ASSERT_EQ(SetImageDescriptionCTable(desc.get(), table), noErr);
  // The table is disposed before the image is decompressed, so the description must hold its own
  // copy.
  DisposeCTab(table);
  const char data[4] = {0, 1, 2, 3};
  gLog = {};
  gLog.wanted = 8;
  World dst = MakeWorld(32, 4, 1);
  ASSERT_EQ(FDecompressImage(data, sizeof data, desc.get(), dst->portPixMap, nullptr, nullptr,
                             srcCopy, nullptr, codecNormalQuality, nullptr),
            noErr);
  EXPECT_EQ(gLog.bandFormat, OSType{8});
  // The table's colours at 8 bits a channel: 0x8080, 0x4040, 0x2020 becomes 0x804020. The codec
  // writes index x in column x, so they appear in table order.
  const uint64_t expected[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x804020};
  for (int x = 0; x < 4; ++x) {
    uint64_t v = 0;
    ASSERT_TRUE(GetPixelValue(dst->portPixMap, x, 0, &v));
    EXPECT_EQ(v & 0xFFFFFF, expected[x]) << x;
  }
  // Drops the 8-bit setting, so it does not carry over to a later test.
  gLog = {};
  EXPECT_EQ(UnregisterComponent(c), noErr);
}

}  // namespace
}  // namespace media
