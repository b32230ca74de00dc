/*
 * Draws the overlay planes of a DICOM image into white worlds and checks the result pixel by
 * pixel. ImageWithOverlays builds the file in memory, a zut_ImageSource opens it, and
 * DrawSourceFrame paints the planes over what the destination holds; the frame's own pixels, zero
 * throughout in this file, leave the white untouched. The plane that reaches outside the frame
 * must leave no mark. One test goes through the cache, the palette and scaling, the other through
 * a turned and a mirrored placement.
 */
#include "imaging/zut_QTOverlays.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "image_source_test_support.h"
#include "imaging/zut_DicomComponentCalls.h"
#include "imaging_test_support.h"
#include "tests/components/importer_test_support.h"

using namespace media;

namespace {

constexpr int kSide = 512;

// A 512 x 512 image with two overlay planes: the first (590 x 590 at row 11, column 11, so
// (10, 10, 600, 600)) reaches outside the frame; the second (8 rows of 16 at row 21, column 31,
// so (20, 30, 28, 46)) has the columns 0 and 7 of every 8 set.
std::vector<uint8_t> ImageWithOverlays() {
  parsertest::DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.1");
  d.US(0x0028, 0x0002, 1).Str(0x0028, 0x0004, "CS", "MONOCHROME2");
  d.US(0x0028, 0x0010, kSide).US(0x0028, 0x0011, kSide);
  d.US(0x0028, 0x0100, 16).US(0x0028, 0x0101, 12).US(0x0028, 0x0102, 11).US(0x0028, 0x0103, 0);
  // Packs row and column as two signed 16-bit values, low byte first to match the little-endian
  // transfer syntax above. Overlay origins count from 1, so (21, 31) puts the plane's first pixel
  // at row 20, column 30.
  auto origin = [](int16_t r, int16_t c) {
    return std::vector<uint8_t>{uint8_t(r), uint8_t(r >> 8), uint8_t(c), uint8_t(c >> 8)};
  };
  d.US(0x6000, 0x0010, 590).US(0x6000, 0x0011, 590).Str(0x6000, 0x0040, "CS", "G");
  d.Elem(0x6000, 0x0050, "SS", origin(11, 11)).US(0x6000, 0x0100, 1).US(0x6000, 0x0102, 0);
  // 590 x 590 is 348100 bits, or 43512 whole bytes and 4 bits over, hence the extra byte. With the
  // bits all set, drawing any part of this plane would show.
  d.Elem(0x6000, 0x3000, "OW", std::vector<uint8_t>(590 * 590 / 8 + 1, 0xFF));
  d.US(0x6002, 0x0010, 8).US(0x6002, 0x0011, 16).Str(0x6002, 0x0040, "CS", "G");
  d.Elem(0x6002, 0x0050, "SS", origin(21, 31)).US(0x6002, 0x0100, 1).US(0x6002, 0x0102, 0);
  // Sixteen bytes hold 8 rows of 16 bits. 81 in hex has bits 0 and 7 set, so a row shows columns
  // 0, 7, 8 and 15.
  d.Elem(0x6002, 0x3000, "OW", std::vector<uint8_t>(16, 0x81));
  d.Header(0x7FE0, 0x0010, "OW", kSide * kSide * 2);
  d.Raw(std::vector<uint8_t>(kSide * kSide * 2, 0));
  return d.bytes;
}

class QTOverlaysTest : public testing::Test {
 protected:
  void SetUp() override {
    image_source_test::SetUpComponents();
    // The process id keeps test runs that go on side by side out of each other's folder.
    parent_ = testing::TempDir() + "/ostrel_overlay_test_" + std::to_string(::getpid());
    std::filesystem::create_directories(parent_);
    SetRunTempParentFolder(parent_);
  }
  void TearDown() override {
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
    std::filesystem::remove_all(parent_);
  }
  std::string parent_;
  zut_Prefs prefs_{"test", "prefs"};  // the palette
  testdata::TempDir dir_;
};

TEST_F(QTOverlaysTest, PlanesInsideTheFrameAreDrawnInTheirPaletteColourAndCached) {
  const std::string path = dir_.file("overlays.dcm");
  importertest::WriteFile(path, ImageWithOverlays());
  auto source = std::make_unique<zut_ImageSource>();
  source->Init();
  dk_FileSpec spec;
  ASSERT_EQ(spec.SetFromPath(path), noErr);
  ASSERT_EQ(source->OpenFile(kOpenDicom, spec), noErr);

  imaging_test::World dest = imaging_test::MakeWorld(k32ARGBPixelFormat, kSide, kSide);
  std::memset(dest->portPixMap->baseAddr, 0xFF,
              static_cast<size_t>(dest->portPixMap->rowBytesFull * kSide));
  zut_ImageBuffer cache;
  const Rect all = MakeRect(0, 0, kSide, kSide);
  ASSERT_EQ(DrawSourceFrame(source.get(), 1, dest.get(), &all, &cache, 77, &prefs_), noErr);

  int32_t n = 0;
  ASSERT_EQ(dicom::DicomImporterGetFrameNumberAt(source->GetImporter()->instance(), 2, &n), noErr);
  const PrefsColor& c = prefs_.GetColorEntry(n);
  // Palette channels have 16 bits; the high byte of each goes into the opaque 32-bit pixel.
  const uint64_t colour =
      0xFF000000u | uint64_t(c.red >> 8) << 16 | uint64_t(c.green >> 8) << 8 | (c.blue >> 8);
  // A white palette colour would make drawn and untouched pixels look the same.
  ASSERT_NE(colour, 0xFFFFFFFFu);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const bool inPlane = y >= 20 && y < 28 && x >= 30 && x < 46;
      const bool set = inPlane && ((x - 30) % 8 == 0 || (x - 30) % 8 == 7);
      ASSERT_EQ(imaging_test::Pixel(dest.get(), x, y), set ? colour : 0xFFFFFFFFu) << x << "," << y;
    }
  // Two planes in the file but one entry: the plane outside the frame is not cached.
  EXPECT_EQ(cache.entryCount(), 1u);
  FrameCacheEntry* entry = cache.FindEntry(OverlayFrameKey(1, 2), 77);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->priority, kFramePriorityKeep);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(cache.GetFrameSize(OverlayFrameKey(1, 2), 77, &w, &h));
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);

  // Drawn again from the cache into a destination of twice the size: the plane scaled.
  const uint32_t stamp = entry->useStamp;
  imaging_test::World twice = imaging_test::MakeWorld(k32ARGBPixelFormat, 2 * kSide, 2 * kSide);
  std::memset(twice->portPixMap->baseAddr, 0xFF,
              static_cast<size_t>(twice->portPixMap->rowBytesFull * 2 * kSide));
  const Rect big = MakeRect(0, 0, 2 * kSide, 2 * kSide);
  ASSERT_EQ(DrawSourceFrame(source.get(), 1, twice.get(), &big, &cache, 77, &prefs_), noErr);
  EXPECT_GT(cache.FindEntry(OverlayFrameKey(1, 2), 77)->useStamp, stamp);
  // At twice the size, plane column 0 at x 30 covers 60 and 61, and x 62 falls in the unset column
  // 1. Point (74, 55) halves to (37, 27), the plane's column 7 in its last row.
  EXPECT_EQ(imaging_test::Pixel(twice.get(), 60, 40), colour);
  EXPECT_EQ(imaging_test::Pixel(twice.get(), 61, 41), colour);
  EXPECT_EQ(imaging_test::Pixel(twice.get(), 62, 40), 0xFFFFFFFFu);
  EXPECT_EQ(imaging_test::Pixel(twice.get(), 74, 55), colour);

  // Without a palette the planes are black.
  std::memset(dest->portPixMap->baseAddr, 0xFF,
              static_cast<size_t>(dest->portPixMap->rowBytesFull * kSide));
  ASSERT_EQ(DrawSourceFrame(source.get(), 1, dest.get(), &all, &cache, 77, nullptr), noErr);
  EXPECT_EQ(imaging_test::Pixel(dest.get(), 30, 20), 0xFF000000u);
  EXPECT_EQ(imaging_test::Pixel(dest.get(), 31, 20), 0xFFFFFFFFu);

  const Rect empty = MakeRect(0, 0, 0, 0);
  EXPECT_EQ(DrawSourceFrame(source.get(), 1, dest.get(), &empty, &cache, 77, &prefs_), paramErr);
  dk_ImageSource::Discard(std::move(source));
}

// On a turned or mirrored frame a plane is turned with it and lands where the transform puts
// it. The transform here is written out by hand: the frame fills the destination, turned a
// quarter clockwise ({t, l, b, r} goes to {l, 512 - b, r, 512 - t}) or mirrored left to right.
TEST_F(QTOverlaysTest, PlanesTurnWithTheFrame) {
  const std::string path = dir_.file("overlays.dcm");
  importertest::WriteFile(path, ImageWithOverlays());
  auto source = std::make_unique<zut_ImageSource>();
  source->Init();
  dk_FileSpec spec;
  ASSERT_EQ(spec.SetFromPath(path), noErr);
  ASSERT_EQ(source->OpenFile(kOpenDicom, spec), noErr);
  int32_t n = 0;
  ASSERT_EQ(dicom::DicomImporterGetFrameNumberAt(source->GetImporter()->instance(), 2, &n), noErr);
  const PrefsColor& c = prefs_.GetColorEntry(n);
  const uint64_t colour =
      0xFF000000u | uint64_t(c.red >> 8) << 16 | uint64_t(c.green >> 8) << 8 | (c.blue >> 8);

  // The plane at (20, 30, 28, 46) goes to (30, 484, 46, 492): its 8 rows become 8 columns, counted
  // from the right edge.
  auto turn = [](const Rect& r) {
    return MakeRect(r.left, int16_t(kSide - r.bottom), r.right, int16_t(kSide - r.top));
  };
  // Undoes turn: (30, 484, 46, 492) comes back as (20, 30, 28, 46).
  auto unturn = [](const Rect& r) {
    return MakeRect(int16_t(kSide - r.right), r.top, int16_t(kSide - r.left), r.bottom);
  };
  // Its own inverse, so it serves both directions: (20, 30, 28, 46) becomes (20, 466, 28, 482),
  // and that goes back again.
  auto mirror = [](const Rect& r) {
    return MakeRect(r.top, int16_t(kSide - r.right), r.bottom, int16_t(kSide - r.left));
  };
  struct Case {
    const char* name;
    int16_t rotation;
    uint8_t flipHorizontal;
    std::function<Rect(const Rect&)> toImage, toDestination;
    std::function<bool(int x, int y)> set;
  } cases[] = {
      {"quarter turn", 90, 0, unturn, turn,
       [](int x, int y) {
         const int row = y - 30;  // the plane's column x - 30 becomes row 30 + (x - 30)
         return x >= 484 && x < 492 && (row == 0 || row == 7 || row == 8 || row == 15);
       }},
      {"mirrored", 0, 1, mirror, mirror,
       [](int x, int y) {
         // Column x lands at 511 - x, so 30, 37, 38 and 45 become 481, 474, 473 and 466.
         return y >= 20 && y < 28 && (x == 466 || x == 473 || x == 474 || x == 481);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OverlayPlacement placement;
    placement.orientation.rotation = k.rotation;
    placement.orientation.flipHorizontal = k.flipHorizontal;
    // Holds k by reference, so the placement must not be used after this pass of the loop.
    placement.toImage = [&k](const Rect& d, Rect* image) {
      *image = k.toImage(d);
      return true;
    };
    placement.toDestination = [&k](const Rect& image, Rect* d) {
      *d = k.toDestination(image);
      return true;
    };
    imaging_test::World dest = imaging_test::MakeWorld(k32ARGBPixelFormat, kSide, kSide);
    std::memset(dest->portPixMap->baseAddr, 0xFF,
                static_cast<size_t>(dest->portPixMap->rowBytesFull * kSide));
    const Rect all = MakeRect(0, 0, kSide, kSide);
    // No cache is passed here, so the two cases share no stored plane.
    ASSERT_EQ(DrawSourceFrame(source.get(), 1, dest.get(), &all, nullptr, 0, &prefs_, &placement),
              noErr);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        ASSERT_EQ(imaging_test::Pixel(dest.get(), x, y), k.set(x, y) ? colour : 0xFFFFFFFFu)
            << x << "," << y;
  }
  dk_ImageSource::Discard(std::move(source));
}

}  // namespace
