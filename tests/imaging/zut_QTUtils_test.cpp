/*
 * Checks the helpers that size, create, turn and describe offscreen worlds, and those that make
 * mask frames and badges. Worlds are read into grids of raw values, so a turned or flipped result
 * can be compared with one computed here without the code under test. Tests that need a file write
 * a small DICOM image first and open an importer on it. An importer carries a current image index
 * that its callers share, and several tests check that a helper which moves it puts it back.
 */
#include "imaging/zut_QTUtils.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <cstring>
#include <vector>

#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_Sequence.h"
#include "image_source_test_support.h"
#include "imaging/zut_ImageSource.h"
#include "imaging_test_support.h"
#include "media/Owners.h"
#include "media/Resources.h"

using namespace media;
using namespace imaging_test;

namespace {

using Grid = std::vector<std::vector<uint64_t>>;  // [row][column]

// Sized from the port but read from (0, 0), so it suits worlds whose top left corner is there. The
// values are raw, so two grids compare only when their worlds have one format.
Grid Read(GWorldPtr w) {
  Grid g(RectHeight(w->portRect), std::vector<uint64_t>(RectWidth(w->portRect)));
  for (size_t y = 0; y < g.size(); ++y)
    for (size_t x = 0; x < g[y].size(); ++x)
      g[y][x] = Pixel(w, static_cast<int>(x), static_cast<int>(y));
  return g;
}

// Row y becomes column height - 1 - y and column x becomes row x. With 3 rows, the top left pixel
// goes to row 0, column 2. The grid needs at least one row, since the width is taken from the
// first.
Grid TurnClockwise(const Grid& g) {
  Grid out(g[0].size(), std::vector<uint64_t>(g.size()));
  for (size_t y = 0; y < g.size(); ++y)
    for (size_t x = 0; x < g[0].size(); ++x) out[x][g.size() - 1 - y] = g[y][x];
  return out;
}

TEST(QTUtilsKindFlags, FollowCodecFormatAndOffscreenCode) {
  // The expected flags are sums of bits. In these cases 1 goes with the DICM codec, 8 with formats
  // of at most eight bits, 2 with DICM and 8- or 16-bit grey, and 4 with the 16-bit grey offscreen
  // code. DICM in 8-bit grey is thus 1 + 2 + 8 = 11.
  struct Case {
    FourCC codec;
    OSType chosen, offscreenCode;
    uint32_t flags;
  } cases[] = {
      {MakeFourCC("DICM"), k16GrayPixelFormat, k16GrayPixelFormat, 7},
      {MakeFourCC("DICM"), k8IndexedGrayPixelFormat, 0, 11},
      {MakeFourCC("DICM"), k32ARGBPixelFormat, 0, 1},  // what a format-33 description is drawn into
      {MakeFourCC("raw "), k8IndexedPixelFormat, 0, 8},
      {MakeFourCC("raw "), k1MonochromePixelFormat, 0, 8},
      {MakeFourCC("jpeg"), k32ARGBPixelFormat, 0, 0},
      {MakeFourCC("DICM"), k4IndexedGrayPixelFormat, 0, 9},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OffscreenKindFlags(c.codec, c.chosen, c.offscreenCode), c.flags)
        << c.codec << " " << c.chosen;
}

class QTUtilsImporterTest : public testing::Test {
 protected:
  void SetUp() override { image_source_test::SetUpComponents(); }
  // EXPECT records a failed open without stopping the test, so the importer returned may then be
  // null. The caller owns it.
  std::unique_ptr<CImporter> Open(const std::string& path) {
    std::unique_ptr<CImporter> importer;
    const FSSpec file{path};
    EXPECT_EQ(MakeImporterForFile(&importer, &file, kOpenDicomImporter), noErr) << path;
    return importer;
  }
  testdata::TempDir dir_;
};

TEST_F(QTUtilsImporterTest, OffscreenForADicomImageHasItsKindSizeAndPutsTheIndexBack) {
  testdata::ImageSpec spec;
  spec.rows = 6;
  spec.columns = 5;
  spec.frames = 2;
  const std::string grey16 = dir_.file("grey16.dcm");
  ASSERT_EQ(testdata::WriteDicom(grey16, spec), "");
  spec.bitsAllocated = 8;
  spec.bitsStored = 8;
  spec.highBit = 7;
  const std::string grey8 = dir_.file("grey8.dcm");
  ASSERT_EQ(testdata::WriteDicom(grey8, spec), "");

  struct Case {
    std::string path;
    OSType format;
    uint32_t flags;
  } cases[] = {{grey16, k16GrayPixelFormat, 7}, {grey8, k8IndexedGrayPixelFormat, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<CImporter> importer = Open(c.path);
    ASSERT_NE(importer, nullptr);
    // The importer is left on image 1 while the offscreen is asked for image 2, so the index check
    // at the end of the loop fails if the helper does not restore it.
    ASSERT_EQ(importer->SetImageIndex(1), noErr);
    std::unique_ptr<zut_Offscreen> offscreen;
    uint32_t flags = 0;
    // Without a rectangle the size comes from the image, 5 wide and 6 high.
    ASSERT_EQ(MakeOffscreenForImporter(nullptr, importer.get(), 2, &offscreen, &flags), noErr);
    EXPECT_EQ(flags, c.flags);
    ASSERT_NE(offscreen, nullptr);
    EXPECT_EQ(GetGWorldPixelFormat(offscreen->GetGWorld()), c.format);
    EXPECT_EQ(RectWidth(offscreen->GetGWorld()->portRect), 5);
    EXPECT_EQ(RectHeight(offscreen->GetGWorld()->portRect), 6);
    int32_t index = 0;
    ASSERT_EQ(importer->GetImageIndex(&index), noErr);
    EXPECT_EQ(index, 1);
  }
  std::unique_ptr<CImporter> importer = Open(grey16);
  std::unique_ptr<zut_Offscreen> offscreen;
  // One row high, so width alone decides: 32000 is the widest accepted and 32001 is refused. The
  // flags pointer may be null.
  const Rect widest = MakeRect(0, 0, 1, 32000);
  EXPECT_EQ(MakeOffscreenForImporter(&widest, importer.get(), 1, &offscreen, nullptr), noErr);
  const Rect tooWide = MakeRect(0, 0, 1, 32001);
  EXPECT_EQ(MakeOffscreenForImporter(&tooWide, importer.get(), 1, &offscreen, nullptr), paramErr);
  EXPECT_EQ(MakeOffscreenForImporter(nullptr, nullptr, 1, &offscreen, nullptr), paramErr);
}

TEST(QTUtilsMemory, RowsRoundToSixteenBytesAndAMegabyteStaysInReserve) {
  struct Case {
    // Rows are padded to a multiple of 16 bytes before they are multiplied by the height. 1001
    // pixels of 32 bits take 4004 bytes and count as 4016, while 4000 is already 250 x 16. The
    // last case comes to 8192000000 bytes, which needs 64-bit arithmetic.
    int32_t width, height, bits;
    int64_t bytes;
  } cases[] = {{1000, 1, 32, 4000},
               {1001, 1, 32, 4016},
               {10, 1, 8, 16},
               {1001, 3, 32, 3 * 4016},
               {32000, 32000, 64, int64_t{256000} * 32000}};
  for (const Case& c : cases)
    EXPECT_EQ(PixelBytesForMemoryCheck(c.width, c.height, c.bits), c.bytes);
  // Beyond 32 bits the answer is still right: 8 GB of pixels do not fit in 4 GB.
  bool has = true;
  ASSERT_EQ(HasMemoryForPixelsWithFree(32000, 32000, 64, int64_t{4} << 30, &has), noErr);
  EXPECT_FALSE(has);
  // The pixels take 40000 bytes, and one megabyte has to be left besides. Free memory equal to the
  // sum is not enough; one byte more is.
  ASSERT_EQ(HasMemoryForPixelsWithFree(1000, 10, 32, 0x100000 + 40000, &has), noErr);
  EXPECT_FALSE(has);
  ASSERT_EQ(HasMemoryForPixelsWithFree(1000, 10, 32, 0x100000 + 40001, &has), noErr);
  EXPECT_TRUE(has);
  EXPECT_EQ(HasMemoryForPixels(0, 10, 32, &has), paramErr);
  EXPECT_EQ(HasMemoryForPixels(10, 0, 32, &has), paramErr);
  EXPECT_EQ(HasMemoryForPixels(10, 10, 0, &has), paramErr);
  EXPECT_EQ(HasMemoryForPixels(10, 10, 8, nullptr), paramErr);
  ASSERT_EQ(HasMemoryForPixels(64, 64, 32, &has), noErr);
  EXPECT_TRUE(has);
}

class QTUtilsTest : public MediaTest {};

TEST_F(QTUtilsTest, WorldPixelFormatNamesGreyTablesAsGrey) {
  OwnedCTab seeded(NewColorTable(256));
  seeded->ctSeed = 40;
  OwnedCTab ramp(NewColorTable(256));
  for (int i = 0; i < 256; ++i) {
    // Falls from FFFF in hex at entry 0 to 0 at entry 255, since 255 x 0101 is FFFF. Nothing here
    // gives this table the seed 40, so its entries have to show that it is grey.
    const uint16_t level = static_cast<uint16_t>(0xFFFF - i * 0x0101);
    ramp->ctTable[i].rgb = RGBColor{level, level, level};
  }
  CTabChanged(ramp.get());
  OwnedCTab coloured(CopyColorTable(ramp.get()));
  // One bit in one channel: entry 17 goes from EEEE to EFEE in red, and that is enough for the
  // world to count as plain 8-bit instead of 40.
  coloured->ctTable[17].rgb.red ^= 0x100;
  CTabChanged(coloured.get());
  struct Case {
    OSType format;
    ColorTable* table;
    OSType want;
  } cases[] = {{k8IndexedPixelFormat, seeded.get(), 40},  {k8IndexedPixelFormat, ramp.get(), 40},
               {k8IndexedPixelFormat, coloured.get(), 8}, {k8IndexedPixelFormat, nullptr, 8},
               {k16BE555PixelFormat, nullptr, 16},        {k16GrayPixelFormat, nullptr, 'b16g'},
               {k8IndexedGrayPixelFormat, nullptr, 40}};
  for (const Case& c : cases) {
    World w = MakeWorld(c.format, 4, 4, c.table);
    EXPECT_EQ(GetGWorldPixelFormat(w.get()), c.want) << c.format;
  }
  EXPECT_EQ(GetGWorldPixelFormat(nullptr), 0u);
}

TEST_F(QTUtilsTest, ColourTablesCopyOnlyBetweenEqualSizesAndMarkNonStandardSeeds) {
  OwnedCTab destination(NewColorTable(16));
  struct Case {
    int32_t seed;
    bool marked;
  } cases[] = {{40, false}, {8, false}, {3, true}, {1234, true}};
  // The entries must arrive for all four seeds. Seeds 40 and 8 are carried over, while after 3 or
  // 1234 the destination has to end with some other seed.
  for (const Case& c : cases) {
    OwnedCTab source(NewColorTable(16));
    source->ctTable[5].rgb = RGBColor{1, 2, 3};
    source->ctSeed = c.seed;
    ASSERT_EQ(CopyColorTableInto(source.get(), destination.get()), noErr);
    EXPECT_EQ(destination->ctTable[5].rgb.blue, 3);
    EXPECT_EQ(destination->ctSeed != c.seed, c.marked) << c.seed;
  }
  OwnedCTab other(NewColorTable(17));
  other->ctTable[0].rgb = RGBColor{9, 9, 9};
  const ColorSpec before = destination->ctTable[0];
  EXPECT_EQ(CopyColorTableInto(other.get(), destination.get()), paramErr);
  EXPECT_EQ(destination->ctTable[0].rgb.red, before.rgb.red);
  EXPECT_EQ(CopyColorTableInto(nullptr, destination.get()), paramErr);
}

// The pixels as the display state shows them, computed independently: turned clockwise a
// quarter at a time, then mirrored.
TEST_F(QTUtilsTest, OrientationTurnsThenFlipsAndRefusesTheWrongWorlds) {
  World src = MakeWorld(k8IndexedPixelFormat, 5, 3);
  FillRandom(src.get(), 42);
  const Grid original = Read(src.get());
  for (int16_t rotation : {0, 90, 180, 270})
    for (int flip = 0; flip < 3; ++flip) {
      SCOPED_TRACE(testing::Message() << rotation << " flip " << flip);
      FrameDisplayState state;
      state.rotation = rotation;
      state.flipVertical = flip == 1;
      state.flipHorizontal = flip == 2;
      // The order matters: flipping before a quarter turn would mirror the other axis. For 90
      // degrees the grid is first made 3 wide and 5 high, and a vertical flip then reverses those
      // 5 rows.
      Grid want = original;
      for (int turn = 0; turn < rotation / 90; ++turn) want = TurnClockwise(want);
      if (state.flipVertical) std::reverse(want.begin(), want.end());
      if (state.flipHorizontal)
        for (auto& row : want) std::reverse(row.begin(), row.end());
      // Works on a copy, because turns that are not quarters change the world in place and src has
      // to stay whole for the next case.
      World copy = MakeWorld(k8IndexedPixelFormat, 5, 3);
      std::memcpy(copy->portPixMap->baseAddr, src->portPixMap->baseAddr,
                  static_cast<size_t>(src->portPixMap->rowBytesFull * 3));
      const bool quarter = rotation % 180 != 0;
      World turned = quarter ? MakeWorld(k8IndexedPixelFormat, 3, 5) : nullptr;
      GWorldPtr dest = quarter ? turned.get() : copy.get();
      ASSERT_EQ(ApplyOrientationToGWorld(copy.get(), dest, state), noErr);
      EXPECT_EQ(Read(dest), want);
      // Quarter turns need a second world; the others work in place.
      World other = MakeWorld(k8IndexedPixelFormat, 5, 3);
      EXPECT_EQ(ApplyOrientationToGWorld(copy.get(), quarter ? copy.get() : other.get(), state),
                paramErr);
    }
  FrameDisplayState odd;
  odd.rotation = 45;
  EXPECT_EQ(ApplyOrientationToGWorld(src.get(), src.get(), odd), paramErr);
  EXPECT_EQ(ApplyOrientationToGWorld(nullptr, src.get(), FrameDisplayState{}), paramErr);
}

TEST_F(QTUtilsTest, ExtensionsAreReplacedAndThePixelRangeIsCheckedBeforeUse) {
  ImageDescriptionHandle raw = nullptr;
  ASSERT_EQ(NewImageDescription(&raw), noErr);
  Desc desc(raw);
  ASSERT_EQ(SetDescriptionHintExtension(desc.get()), noErr);
  ASSERT_EQ(SetDescriptionHintExtension(desc.get()), noErr);
  int32_t count = 0;
  ASSERT_EQ(CountImageDescriptionExtensionType(desc.get(), MakeFourCC("DHNT"), &count), noErr);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(SetDescriptionClutExtension(desc.get(), -2), noErr);
  Handle ext = nullptr;
  ASSERT_EQ(GetImageDescriptionExtension(desc.get(), &ext, MakeFourCC("DVCL"), 1), noErr);
  OwnedHandle owner(ext);
  ASSERT_EQ(GetHandleSize(ext), 4);
  // -2 as a 32-bit number, high byte first.
  EXPECT_EQ(std::memcmp(*ext, "\xFF\xFF\xFF\xFE", 4), 0);

  float low = 1, high = 1;
  EXPECT_EQ(GetDescriptionPixelRange(&low, &high, desc.get()), codecExtensionNotFoundErr);
  // Eight bytes, where a flag and two floats take twelve. It is refused although the flag says 1.
  const uint8_t shortRange[8] = {0, 0, 0, 1, 0, 0, 0, 0};
  ASSERT_EQ(AddImageDescriptionExtension(desc.get(), shortRange, 8, MakeFourCC("DVPA")), noErr);
  EXPECT_EQ(GetDescriptionPixelRange(&low, &high, desc.get()), paramErr);
  ASSERT_EQ(RemoveImageDescriptionExtension(desc.get(), MakeFourCC("DVPA"), 0), noErr);
  // -1024.0 and 3071.0 as big-endian floats.
  uint8_t range[12] = {0, 0, 0, 0, 0xC4, 0x80, 0, 0, 0x45, 0x3F, 0xF0, 0};
  ASSERT_EQ(AddImageDescriptionExtension(desc.get(), range, 12, MakeFourCC("DVPA")), noErr);
  // Set to 7 to show that both outputs are zeroed, not left alone, when the flag in the first four
  // bytes is 0 and the range counts as absent.
  low = high = 7;
  EXPECT_EQ(GetDescriptionPixelRange(&low, &high, desc.get()), codecExtensionNotFoundErr);
  EXPECT_EQ(low, 0.0f);
  EXPECT_EQ(high, 0.0f);
  ASSERT_EQ(RemoveImageDescriptionExtension(desc.get(), MakeFourCC("DVPA"), 0), noErr);
  // Byte 3 is the low end of the big-endian flag, which now reads 1, so the two floats behind it
  // are used.
  range[3] = 1;
  ASSERT_EQ(AddImageDescriptionExtension(desc.get(), range, 12, MakeFourCC("DVPA")), noErr);
  ASSERT_EQ(GetDescriptionPixelRange(&low, &high, desc.get()), noErr);
  EXPECT_EQ(low, -1024.0f);
  EXPECT_EQ(high, 3071.0f);
}

TEST_F(QTUtilsTest, ClonesTakeAQuarterTurnAndDepthsReadAsTheOffscreenHoldsThem) {
  std::unique_ptr<zut_Offscreen> grey;
  ASSERT_EQ(NewZutOffscreen(&grey, k8IndexedGrayPixelFormat, 5, 3, 0), noErr);
  FillRandom(grey->GetGWorld(), 9);
  std::unique_ptr<zut_Offscreen> clone;
  ASSERT_EQ(CloneOffscreen(grey.get(), &clone), noErr);
  // A clone has the source's format with width and height exchanged, 5 x 3 to 3 x 5, which makes
  // it the second world that a quarter turn needs.
  EXPECT_EQ(RectWidth(clone->GetGWorld()->portRect), 3);
  EXPECT_EQ(RectHeight(clone->GetGWorld()->portRect), 5);
  EXPECT_EQ(GetGWorldPixelFormat(clone->GetGWorld()), k8IndexedGrayPixelFormat);
  FrameDisplayState quarter;
  quarter.rotation = 90;
  ASSERT_EQ(ApplyOrientationToGWorld(grey->GetGWorld(), clone->GetGWorld(), quarter), noErr);
  EXPECT_EQ(Read(clone->GetGWorld()), TurnClockwise(Read(grey->GetGWorld())));
  EXPECT_EQ(CloneOffscreen(nullptr, &clone), paramErr);

  EXPECT_EQ(GetOffscreenPixelDepth(grey.get()), 40u);
  std::unique_ptr<zut_Offscreen> colour;
  ASSERT_EQ(NewZutOffscreen(&colour, k24RGBPixelFormat, 4, 4, 0), noErr);
  EXPECT_EQ(GetOffscreenPixelDepth(colour.get()), 32u);
  EXPECT_EQ(GetOffscreenPixelDepth(nullptr), 0u);
}

TEST_F(QTUtilsTest, PixelDataReferencePointsAtTheWholePixelBlock) {
  World w = MakeWorld(k16GrayPixelFormat, 7, 5);
  PixelDataReference ref;
  ASSERT_EQ(MakeImageDescriptionForGWorld(w->portPixMap, &ref), noErr);
  // The description belongs to the caller, whereas the data pointer leads into the world's own
  // pixels and holds only as long as w does.
  Desc owner(ref.description);
  EXPECT_EQ(ref.kind, MakeFourCC("PTR "));
  EXPECT_EQ(ref.data, w->portPixMap->baseAddr);
  EXPECT_EQ(ref.dataSize, static_cast<uint32_t>(w->portPixMap->rowBytesFull * 5));
  EXPECT_EQ(ref.description->width, 7);
  PixelDataReference untouched;
  EXPECT_EQ(MakeImageDescriptionForGWorld(nullptr, &untouched), paramErr);
  EXPECT_EQ(untouched.description, nullptr);
}

TEST_F(QTUtilsImporterTest, IndexSaverPutsTheImporterIndexBack) {
  const std::string path = dir_.file("three.dcm");
  ASSERT_EQ(image_source_test::WriteFrames(path, 3), "");
  std::unique_ptr<CImporter> importer = Open(path);
  ASSERT_NE(importer, nullptr);
  ASSERT_EQ(importer->SetImageIndex(2), noErr);
  {
    // The saver notes index 2 here and sets it again when the block ends, undoing the move to 3.
    ImporterIndexSaver saver(importer.get());
    ASSERT_EQ(importer->SetImageIndex(3), noErr);
  }
  int32_t index = 0;
  ASSERT_EQ(importer->GetImageIndex(&index), noErr);
  EXPECT_EQ(index, 2);
  ImporterIndexSaver nothing(nullptr);
}

// Frames 1..3 of one file; frame 1 is the mask of the contrast range 2..3.
TEST_F(QTUtilsImporterTest, MaskOffscreenIsTheViewStatesMaskFrameOnlyInsideTheContrastRange) {
  InstallImageSourceFactory();
  const std::string path = dir_.file("run.dcm");
  ASSERT_EQ(image_source_test::WriteFrames(path, 3), "");
  auto sequence = std::make_unique<dk_Sequence>();
  auto file = std::make_unique<dk_ImageFile>();
  ASSERT_EQ(file->OpenImageSource(kOpenDicom, dk_FileSpec(path, false)), noErr);
  dk_DicomBaseElem::AppendChild(sequence.get(), std::move(file));
  ASSERT_EQ(sequence->GetFrameCount(), 3);
  SequenceViewState* state = sequence->GetViewState();
  ASSERT_NE(state, nullptr);
  state->maskFrame = 1;
  state->contrastFirst = 2;
  state->contrastLast = 3;
  state->maskShift[0] = 1.5f;
  state->maskShift[1] = -2.0f;

  std::unique_ptr<zut_Offscreen> mask;
  float shift[2] = {0, 0};
  ASSERT_EQ(MakeFrameOffscreen(2, sequence.get(), &mask, shift), noErr);
  EXPECT_EQ(mask, nullptr);  // subtraction is off
  state->subtractionOn = 1;
  // 1 lies before the contrast range, 4 after it, and 0 is no frame number in the file. The answer
  // is success without an offscreen, not an error.
  for (int32_t outside : {1, 4, 0}) {
    ASSERT_EQ(MakeFrameOffscreen(outside, sequence.get(), &mask, shift), noErr);
    EXPECT_EQ(mask, nullptr) << outside;
  }

  auto* source = dynamic_cast<zut_ImageSource*>(sequence->GetFrameInfo(1)->imageSource);
  ASSERT_NE(source, nullptr);
  CImporter* importer = source->GetImporter();
  // The mask is frame 1, so the importer has to be moved to read it; standing on 3 beforehand
  // shows that it is put back.
  ASSERT_EQ(importer->SetImageIndex(3), noErr);
  ASSERT_EQ(MakeFrameOffscreen(3, sequence.get(), &mask, shift), noErr);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(shift[0], 1.5f);
  EXPECT_EQ(shift[1], -2.0f);
  int32_t index = 0;
  ASSERT_EQ(importer->GetImageIndex(&index), noErr);
  EXPECT_EQ(index, 3);
  // The pixels are frame 1's, not those of the frame asked about.
  std::unique_ptr<zut_Offscreen> first, third;
  ASSERT_EQ(importer->SetImageIndex(1), noErr);
  ASSERT_EQ(MakeDicomOffscreen(importer, &first), noErr);
  ASSERT_EQ(importer->SetImageIndex(3), noErr);
  ASSERT_EQ(MakeDicomOffscreen(importer, &third), noErr);
  EXPECT_EQ(Read(mask->GetGWorld()), Read(first->GetGWorld()));
  // Frames 1 and 3 must differ, or the match above would prove nothing.
  EXPECT_NE(Read(mask->GetGWorld()), Read(third->GetGWorld()));
}

}  // namespace

// The badge is the program's own 16 x 16 bitmap 2001, put at (6, 6) of a thumbnail; nothing
// outside (6, 6, 22, 22) changes.
TEST(ThumbnailBadge, DrawsBitmap2001AtSixSixAndNothingElse) {
  ASSERT_EQ(OpenProgramResourceFile(), noErr);
  const QImage badge(":/bundle/bitmaps/2001.png");
  ASSERT_EQ(badge.size(), QSize(16, 16));
  GWorldPtr world = nullptr;
  const Rect bounds = MakeRect(0, 0, 48, 48);
  ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
  GWorldOwner owner(world);
  // A background in an odd colour, so a pixel changed outside the badge shows up.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) SetPixelValue(GetGWorldPixMap(world), x, y, 0xFF123456u);
  DrawThumbnailBadge(world);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      uint64_t v = 0;
      ASSERT_TRUE(GetPixelValue(GetGWorldPixMap(world), x, y, &v));
      v &= 0xFFFFFF;
      const bool inside = x >= 6 && x < 22 && y >= 6 && y < 22;
      // World pixel (6, 6) is compared with badge pixel (0, 0) and (21, 21) with (15, 15), without
      // the top byte.
      const uint64_t want = inside ? badge.pixel(x - 6, y - 6) & 0xFFFFFF : 0x123456u;
      ASSERT_EQ(v, want) << x << "," << y;
    }
  }
  DrawThumbnailBadge(nullptr);  // no world: nothing to do
}
