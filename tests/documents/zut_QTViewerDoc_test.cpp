// The viewer document over generated DICOM files: loading, the shared picture cache, drawing,
// zoom limits and frames rendered at the sequence's size.

#include "documents/zut_QTViewerDoc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_FileUtils.h"
#include "dicom_model/dk_FrameInfo.h"
#include "documents/zut_ImageBufferCache.h"
#include "media/GWorld.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using doctest::MakeSequence;
using doctest::MemoryPictureCache;

// A 16-bit (12 stored) grey file of the given size with the helper's ramp.
std::string WriteGrey(const testdata::TempDir& dir, const std::string& name, uint16_t rows,
                      uint16_t columns, uint32_t frames = 1) {
  testdata::ImageSpec spec;
  spec.rows = rows;
  spec.columns = columns;
  spec.frames = frames;
  spec.modality = "CT";
  const std::string path = dir.file(name);
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed write is
  // recorded here and the path is returned all the same.
  EXPECT_EQ("", testdata::WriteDicom(path, spec));
  return path;
}

// Displayed grey (0 black .. 255 white) of a pixel of the document's display offscreen.
int DisplayedGrey(zut_QTViewerDoc& doc, int h, int v) {
  media::RGBColor rgb;
  EXPECT_TRUE(media::GetPixelRGB(doc.displayOffscreen()->GetPixMap(), h, v, &rgb));
  // Colour components are 16 bits wide, so the shift leaves the high byte: 0xFFFF becomes 255. Red
  // alone stands for the grey of the pixel.
  return rgb.red >> 8;
}

class ViewerDoc : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
  // components.
  void SetUp() override { ASSERT_TRUE(doctest::SetUpComponents()); }
  testdata::TempDir dir_;
};

// The in-memory cache counts its requests; the program's frame cache counts its entries.
class CountingFrameCache : public zut_ImageBufferCache {
 public:
  explicit CountingFrameCache(zut_ImageBuffer* buffer) : zut_ImageBufferCache(buffer) {}
  media::OSErr GetFrame(int32_t frameKey, uint32_t ownerKey, media::GWorldPtr world) override {
    // Counted before the call is forwarded, so a request that fails counts as well.
    ++gets;
    return zut_ImageBufferCache::GetFrame(frameKey, ownerKey, world);
  }
  media::OSErr StoreFrame(media::GWorldPtr world, int32_t frameKey, uint32_t ownerKey,
                          uint32_t priority, uint32_t limit) override {
    ++stores;
    return zut_ImageBufferCache::StoreFrame(world, frameKey, ownerKey, priority, limit);
  }
  int stores = 0;
  int gets = 0;
};

TEST_F(ViewerDoc, TwoDocumentsSharingTheCacheDecodeTheFrameOnce) {
  // The sides differ so that swapped rows and columns would show: the width must come out as 48
  // and the height as 64.
  const std::string path = WriteGrey(dir_, "ct", 64, 48);
  const std::string spoolParent = dir_.file("spool");
  std::filesystem::create_directories(spoolParent);
  SetRunTempParentFolder(spoolParent);
  // Each pass builds its own sequence and caches. Nothing from the memory pass can make the frame
  // look cached to the first document of the frame cache pass.
  for (bool frameCache : {false, true}) {
    SCOPED_TRACE(frameCache ? "frame cache" : "memory cache");
    auto sequence = MakeSequence({path});
    ASSERT_NE(nullptr, sequence);
    MemoryPictureCache memory;
    zut_ImageBuffer buffer;
    buffer.EnsureScratchBuffer();
    CountingFrameCache spooled(&buffer);
    // The two caches are unrelated derived types, so one arm must be cast to the base before the
    // conditional has a common type.
    zut_PictureCache* cache = frameCache ? static_cast<zut_PictureCache*>(&spooled) : &memory;
    // Declared after the caches, the documents are destroyed before them, so the raw cache pointer
    // each one holds stays valid for as long as the document lives.
    zut_QTViewerDoc first, second;
    for (zut_QTViewerDoc* doc : {&first, &second}) {
      doc->SetPictureCache(cache);
      ASSERT_EQ(media::noErr, doc->SetSequence(sequence.get()));
      EXPECT_EQ(kDocLoaded, doc->GetState());
      // This must be asked before RenderFrame, which stores a decoded frame. The first document
      // finds nothing, and the second finds what the first one stored.
      EXPECT_EQ(doc == &second, doc->IsCurrentFrameCached());
      ASSERT_EQ(media::noErr, doc->RenderFrame());
      EXPECT_EQ(kDocDrawable, doc->GetState());
      EXPECT_EQ(0, doc->GetLoadError());
    }
    // One store and one get over both documents: the first decodes and stores, the second fetches.
    // Two stores would mean that the second had decoded the frame again.
    EXPECT_EQ(1, frameCache ? spooled.stores : memory.stores);
    EXPECT_EQ(1, frameCache ? spooled.gets : memory.gets);
    if (frameCache) {
      EXPECT_EQ(1u, buffer.entryCount());
    }
    ASSERT_EQ(48, second.GetWidth());
    ASSERT_EQ(64, second.GetHeight());
    // A grid of 10 rows by 10 columns is enough of a sample; v runs 0, 7, ... 63 and so includes
    // the last row.
    for (int v = 0; v < 64; v += 7)
      for (int h = 0; h < 48; h += 5)
        ASSERT_EQ(DisplayedGrey(first, h, v), DisplayedGrey(second, h, v));
  }
  // The run folder lies below this test's own directory, so it is disposed of and the parent
  // setting, which outlives the test, is put back for the tests that follow.
  DisposeRunTemporaryFolder();
  SetRunTempParentFolder("");
}

TEST_F(ViewerDoc, VoiValuesTravelWithTheCachedFrame) {
  // A second sequence over the same file shares the source, so its frame comes from the cache
  // with the VOI record instead of the decompressor.
  const std::string path = WriteGrey(dir_, "ct", 16, 16);
  auto sequence = MakeSequence({path});
  ASSERT_NE(nullptr, sequence);
  MemoryPictureCache cache;
  zut_QTViewerDoc first;
  first.SetPictureCache(&cache);
  ASSERT_EQ(media::noErr, first.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, first.RenderFrame());
  // A copy, not a reference: the sequence's record is wiped below, and these are the values it has
  // to get back.
  const FrameDisplayState described = *first.GetDisplayState();

  // A reference into the sequence's own record for frame 1, so the checks at the end read what the
  // second rendering wrote there.
  FrameDisplayState& d = sequence->GetFrameInfo(1)->display;
  d.pixelDescription = StoredPixelDescription{};
  d = FrameDisplayState{};
  zut_QTViewerDoc second;
  second.SetPictureCache(&cache);
  ASSERT_EQ(media::noErr, second.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, second.RenderFrame());
  // One get shows that the second document took its frame from the cache. With the record wiped
  // before, the description and window compared below had to travel with the cached entry.
  EXPECT_EQ(1, cache.gets);
  EXPECT_TRUE(second.voiOn());
  EXPECT_EQ(described.pixelDescription, d.pixelDescription);
  EXPECT_EQ(described.defaultWindowWidth, d.defaultWindowWidth);
  EXPECT_EQ(described.defaultWindowCentre, d.defaultWindowCentre);
}

TEST_F(ViewerDoc, LoadFailuresLeaveTheDocumentEmptyWithTheirLoadError) {
  zut_QTViewerDoc doc;
  EXPECT_EQ(kDocEmpty, doc.GetState());
  // Setting no sequence, or one without frames, is not an error of the call itself; the reason is
  // found through GetLoadError.
  EXPECT_EQ(media::noErr, doc.SetSequence(nullptr));
  EXPECT_EQ(kLoadNoSequence, doc.GetLoadError());
  EXPECT_EQ(media::paramErr, doc.RenderFrame());

  dk_Sequence empty;
  EXPECT_EQ(media::noErr, doc.SetSequence(&empty));
  EXPECT_EQ(kLoadNoFrames, doc.GetLoadError());

  auto sequence = MakeSequence({WriteGrey(dir_, "two", 4, 4, 2)});
  ASSERT_NE(nullptr, sequence);
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  // Frames are numbered from 1, so with two frames 0 and -1 lie below the range and 3 lies just
  // above it.
  for (int32_t frame : {0, -1, 3}) {
    EXPECT_EQ(media::paramErr, doc.LoadFrame(frame)) << frame;
    // A refused number also drops the frame that was loaded before: the first pass starts from the
    // frame SetSequence loaded and still ends with an empty document.
    EXPECT_EQ(kDocEmpty, doc.GetState());
    EXPECT_EQ(kLoadFailed, doc.GetLoadError());
    EXPECT_EQ(nullptr, doc.GetDisplayState());
    EXPECT_EQ(-1, doc.GetFrameCount());
  }
  ASSERT_EQ(media::noErr, doc.LoadFrame(2));
  EXPECT_EQ(2, doc.GetFrameCount());
  // The size belongs to the rendered picture, so it stays 0 while the frame is merely loaded,
  // although the frame count is already known.
  EXPECT_EQ(0, doc.GetWidth());
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  EXPECT_EQ(0, doc.GetLoadError());
}

TEST_F(ViewerDoc, DrawScalesTheFrameAndRefusesSourcesOutsideIt) {
  auto sequence = MakeSequence({WriteGrey(dir_, "ct", 8, 8)});
  ASSERT_NE(nullptr, sequence);
  zut_QTViewerDoc doc;
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());

  media::GWorldPtr target = nullptr;
  const media::Rect bounds = media::MakeRect(0, 0, 16, 16);
  ASSERT_EQ(media::noErr, media::QTNewGWorld(&target, 32, &bounds, nullptr, nullptr, 0));
  // The owner disposes of the offscreen even when an ASSERT leaves the test early; the pixmap
  // handle below belongs to that offscreen and is not released separately.
  std::unique_ptr<media::GrafPort, void (*)(media::GrafPort*)> owner(target, media::DisposeGWorld);
  media::PixMapHandle pm = media::GetGWorldPixMap(target);
  // A marker put in each target pixel, so that anything a refused draw paints can be seen.
  constexpr uint64_t kUntouched = 0xFF123456;
  for (int v = 0; v < 16; ++v)
    for (int h = 0; h < 16; ++h) media::SetPixelValue(pm, h, v, kUntouched);

  // Sides are top, left, bottom, right on an 8 x 8 frame. Some values would turn into others if
  // cut to 16 bits: 32768 would become -32768 and 40000 would become -25536. The rest are one
  // pixel too far (9, -1) or upside down (top 4, bottom 2).
  const DocRect refused[] = {{0, 0, 8, 32768}, {-32768, 0, 8, 8}, {0, 0, 9, 8},
                             {0, -1, 8, 8},    {4, 0, 2, 8},      {0, 0, 8, 40000}};
  for (const DocRect& r : refused) {
    EXPECT_EQ(media::paramErr, doc.DrawIntoGWorld(target, &r, nullptr, kDocTransferMode, nullptr))
        << r.top << "," << r.left << "," << r.bottom << "," << r.right;
  }
  // Checked after all six refusals: the rectangle has to be rejected before any pixel is drawn.
  for (int v = 0; v < 16; ++v)
    for (int h = 0; h < 16; ++h) {
      uint64_t value = 0;
      ASSERT_TRUE(media::GetPixelValue(pm, h, v, &value));
      ASSERT_EQ(kUntouched, value) << h << "," << v;
    }

  // The whole frame twice its size: each frame pixel covers 2 x 2 target pixels, in grey
  // whatever colours the target's port has.
  {
    // The colours are set on the current port, so the target is made current for this block.
    // QuickDraw tints a copied picture with the port's colours, and red and blue would show at
    // once if the draw did not deal with them.
    media::GWorldSaver port(target);
    media::ForeColor(media::redColor);
    media::BackColor(media::blueColor);
  }
  // Without rectangles the whole frame fills the whole target, here 8 x 8 onto 16 x 16.
  ASSERT_EQ(media::noErr, doc.DrawIntoGWorld(target, nullptr, nullptr, kDocTransferMode, nullptr));
  for (int v = 0; v < 16; ++v)
    for (int h = 0; h < 16; ++h) {
      media::RGBColor rgb;
      ASSERT_TRUE(media::GetPixelRGB(pm, h, v, &rgb));
      // Integer halving finds the source pixel: target columns 6 and 7 both show frame column 3.
      ASSERT_EQ(DisplayedGrey(doc, h / 2, v / 2), rgb.red >> 8) << h << "," << v;
      ASSERT_EQ(rgb.red, rgb.green) << h << "," << v;
      ASSERT_EQ(rgb.red, rgb.blue) << h << "," << v;
    }
  // Through the draw cache the picture is the same, and a second draw reuses it.
  doc.EnableDrawCache();
  // The top left 4 x 4 pixels fill the 16 x 16 target, four target pixels to each frame pixel
  // along a side, so target (15, 15) shows frame pixel (3, 3).
  const DocRect quarter{0, 0, 4, 4};
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(media::noErr,
              doc.DrawIntoGWorld(target, &quarter, nullptr, kDocTransferMode, nullptr));
    media::RGBColor rgb;
    ASSERT_TRUE(media::GetPixelRGB(pm, 15, 15, &rgb));
    EXPECT_EQ(DisplayedGrey(doc, 3, 3), rgb.red >> 8);
  }
}

TEST_F(ViewerDoc, ZoomStaysWithinLimitsThatKeepBothSidesBetween32And32000Pixels) {
  auto small = MakeSequence({WriteGrey(dir_, "small", 20, 20)});
  auto large = MakeSequence({WriteGrey(dir_, "large", 512, 256)});
  ASSERT_TRUE(small && large);
  // The minimum is the larger of 32/width and 32/height, at most 1.0; the maximum is the smaller
  // of 32000/width and 32000/height. For the 256 wide, 512 high frame, zoom 1/8 gives 32 x 64
  // pixels and zoom 62.5 gives 16000 x 32000.
  struct Case {
    dk_Sequence* sequence;
    int32_t minimum, maximum;
    int32_t requested, stored;
  } cases[] = {
      // 32/20 = 1.6 is capped to 1.0; 32000/20 = 1600.
      {small.get(), kFixedOne, 1600 * kFixedOne, kFixedHalf, kFixedOne},
      {small.get(), kFixedOne, 1600 * kFixedOne, 3000 * kFixedOne, 1600 * kFixedOne},
      // 32/256 = 0.125 beats 32/512; 32000/512 = 62.5.
      {large.get(), kFixedOne / 8, 62 * kFixedOne + kFixedHalf, kFixedOne / 32, kFixedOne / 8},
      {large.get(), kFixedOne / 8, 62 * kFixedOne + kFixedHalf, 3 * kFixedOne, 3 * kFixedOne},
  };
  for (const Case& c : cases) {
    zut_QTViewerDoc doc;
    EXPECT_EQ(kFixedOne, doc.GetZoom());
    // Without a rendered frame there are no sides to derive limits from, and the request is
    // refused.
    EXPECT_EQ(media::paramErr, doc.SetZoom(c.requested));
    ASSERT_EQ(media::noErr, doc.SetSequence(c.sequence));
    ASSERT_EQ(media::noErr, doc.RenderFrame());
    int32_t minimum = 0, maximum = 0;
    doc.GetZoomLimits(&minimum, &maximum);
    EXPECT_EQ(c.minimum, minimum);
    EXPECT_EQ(c.maximum, maximum);
    // A request outside the limits is no error but is moved to the nearest limit: 1/32 becomes 1/8
    // for the large frame, while 3.0 lies inside and is kept.
    ASSERT_EQ(media::noErr, doc.SetZoom(c.requested));
    EXPECT_EQ(c.stored, doc.GetZoom());
    // The zoom is also written to the frame's record in the sequence, so it outlives the document.
    // The second case of each pair therefore starts with the zoom its predecessor left there.
    EXPECT_EQ(c.stored, c.sequence->GetFrameInfo(1)->display.zoom);
  }
}

TEST_F(ViewerDoc, SmallerFrameAtTheSequenceSizeIsCentredOnBlackAndNeverCached) {
  auto sequence =
      MakeSequence({WriteGrey(dir_, "big", 512, 512), WriteGrey(dir_, "small", 256, 256)});
  ASSERT_NE(nullptr, sequence);
  MemoryPictureCache cache;
  zut_QTViewerDoc doc;
  doc.SetPictureCache(&cache);
  doc.SetFrameSizeMode(kFrameSizeSequence);
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, doc.LoadFrame(2));
  // The cache is asked by frame and owner key, with nothing about the size mode. A padded copy
  // stored there could reach a document that shows the frame at its own size.
  EXPECT_FALSE(doc.IsCachingFrames());
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  EXPECT_EQ(0, cache.stores);
  EXPECT_EQ(0, cache.gets);
  ASSERT_EQ(512, doc.GetWidth());
  ASSERT_EQ(512, doc.GetHeight());

  // The same frame at its own size, for the pixels of the centred copy.
  zut_QTViewerDoc own;
  ASSERT_EQ(media::noErr, own.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, own.LoadFrame(2));
  ASSERT_EQ(media::noErr, own.RenderFrame());
  for (int v = 0; v < 512; v += 17)
    for (int h = 0; h < 512; h += 13) {
      // The border is (512 - 256) / 2 = 128 on each side, so the frame covers 128 to 383 both
      // ways; pixel (130, 140) here is pixel (2, 12) of the frame at its own size.
      const bool inside = v >= 128 && v < 384 && h >= 128 && h < 384;
      const int expected = inside ? DisplayedGrey(own, h - 128, v - 128) : 0;
      ASSERT_EQ(expected, DisplayedGrey(doc, h, v)) << h << "," << v;
    }

  // The frame of the sequence's size is cached as usual.
  ASSERT_EQ(media::noErr, doc.LoadFrame(1));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  // The count goes from 0 to 1 in the same document and mode, so caching is decided frame by
  // frame.
  EXPECT_EQ(1, cache.stores);
}

TEST_F(ViewerDoc, AspectSizesFollowThePixelSpacing) {
  testdata::ImageSpec spec;
  spec.rows = 10;
  spec.columns = 10;
  spec.extra = {{{0x0028, 0x0030}, "2\\1"}};  // rows 2 mm apart, columns 1 mm
  const std::string spaced = dir_.file("spaced");
  ASSERT_EQ("", testdata::WriteDicom(spaced, spec));
  auto plain = MakeSequence({WriteGrey(dir_, "plain", 10, 10)});
  auto tall = MakeSequence({spaced});
  ASSERT_TRUE(plain && tall);
  zut_QTViewerDoc doc;
  // As with the plain width, there is no aspect size before a frame is rendered.
  EXPECT_EQ(0, doc.GetAspectWidth());
  ASSERT_EQ(media::noErr, doc.SetSequence(plain.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  EXPECT_EQ(10, doc.GetAspectWidth());
  EXPECT_EQ(10, doc.GetAspectHeight());
  ASSERT_EQ(media::noErr, doc.SetSequence(tall.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  // Rows 2 mm apart: the frame shows twice as tall as wide.
  EXPECT_EQ(10, doc.GetAspectWidth());
  // The side with the wider spacing is stretched and the other keeps its pixel count: 10 rows x 2
  // / 1 = 20.
  EXPECT_EQ(20, doc.GetAspectHeight());
  // Columns 2 mm apart: twice as wide as tall.
  spec.extra = {{{0x0028, 0x0030}, "1\\2"}};
  const std::string wideFile = dir_.file("wide");
  ASSERT_EQ("", testdata::WriteDicom(wideFile, spec));
  auto wide = MakeSequence({wideFile});
  ASSERT_TRUE(wide);
  ASSERT_EQ(media::noErr, doc.SetSequence(wide.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  EXPECT_EQ(20, doc.GetAspectWidth());
  EXPECT_EQ(10, doc.GetAspectHeight());
}

}  // namespace

namespace {

TEST_F(ViewerDoc, TruncatedPixelDataLeavesTheFrameLoadedButNotDrawable) {
  const std::string path = testdata::PydicomFile("MR_truncated.dcm");
  if (path.empty()) GTEST_SKIP() << "pydicom's test files are not installed";
  auto sequence = MakeSequence({path});
  ASSERT_NE(nullptr, sequence);
  zut_QTViewerDoc doc;
  // Loading succeeds on the truncated file; the missing pixel data comes to light when RenderFrame
  // needs it.
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  EXPECT_NE(media::noErr, doc.RenderFrame());
  EXPECT_EQ(kDocLoaded, doc.GetState());
  EXPECT_EQ(0, doc.GetWidth());
  // One pixel would lie inside any rendered frame, so the refusal below is due to the missing
  // picture and not to the rectangle.
  const DocRect all{0, 0, 1, 1};
  media::GWorldPtr target = nullptr;
  const media::Rect bounds = media::MakeRect(0, 0, 4, 4);
  ASSERT_EQ(media::noErr, media::QTNewGWorld(&target, 32, &bounds, nullptr, nullptr, 0));
  EXPECT_EQ(media::paramErr, doc.DrawIntoGWorld(target, &all, nullptr, kDocTransferMode, nullptr));
  media::DisposeGWorld(target);
}

}  // namespace

#include "kit/CP_Clipboard.h"

namespace {

TEST_F(ViewerDoc, MakePictureCopiesTheShownRectangleToTheClipboard) {
  auto sequence = MakeSequence({WriteGrey(dir_, "ct", 12, 10)});
  ASSERT_NE(nullptr, sequence);
  zut_QTViewerDoc doc;
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  // There is nothing to copy before the frame is rendered, so this is refused.
  EXPECT_EQ(media::paramErr, doc.MakePicture(nullptr));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  // Top 2, left 3, bottom 8, right 7, with the far edges excluded: 6 rows and 4 columns.
  const media::Rect part = media::MakeRect(2, 3, 8, 7);
  ASSERT_EQ(media::noErr, doc.MakePicture(&part));
  media::GWorldPtr image = nullptr;
  ASSERT_EQ(media::noErr, CP_Clipboard::GetImage(&image));
  media::PixMapHandle pm = media::GetGWorldPixMap(image);
  EXPECT_EQ(6, pm->bounds.bottom - pm->bounds.top);
  EXPECT_EQ(4, pm->bounds.right - pm->bounds.left);
  for (int v = 0; v < 6; ++v)
    for (int h = 0; h < 4; ++h) {
      media::RGBColor rgb;
      // The offsets start from the image's own bounds, which need not begin at 0, 0.
      ASSERT_TRUE(media::GetPixelRGB(pm, pm->bounds.left + h, pm->bounds.top + v, &rgb));
      // The first pixel of the copy is column 3, row 2 of the frame, the corner of the requested
      // part.
      EXPECT_EQ(DisplayedGrey(doc, 3 + h, 2 + v), rgb.red >> 8) << h << "," << v;
    }
  media::DisposeGWorld(image);
}

}  // namespace

namespace {

// A cache that takes no frames, as a full one.
class FullCache : public MemoryPictureCache {
 public:
  // Nothing is ever handed on to the memory cache, so later lookups find no frame and each
  // rendering has to decode.
  media::OSErr StoreFrame(media::GWorldPtr, int32_t, uint32_t, uint32_t, uint32_t) override {
    ++refused;
    return kFrameCacheFullErr;
  }
  int refused = 0;
};

TEST_F(ViewerDoc, FramesAreCachedUnderTheirOwnKeysAndShownWhenTheCacheIsFull) {
  testdata::ImageSpec dark, bright;
  dark.rows = bright.rows = 6;
  dark.columns = bright.columns = 6;
  // The dark frame climbs from 0 to 35 and the bright one falls from 4000 to 4000 - 35 x 50 =
  // 2250. The ranges do not meet and the ramps run opposite ways, so one frame shown for the other
  // would be noticed.
  for (int i = 0; i < 36; ++i) {
    dark.samples.push_back(i);
    bright.samples.push_back(4000 - i * 50);
  }
  const std::string first = dir_.file("dark"), second = dir_.file("bright");
  ASSERT_EQ("", testdata::WriteDicom(first, dark));
  ASSERT_EQ("", testdata::WriteDicom(second, bright));
  auto sequence = MakeSequence({first, second});
  ASSERT_NE(nullptr, sequence);
  // Shows one frame in a new document and returns window width, centre and the 36 greys in a
  // single vector, so that whole renderings can be compared. A frame that is not drawable gives an
  // empty vector.
  auto shown = [&](zut_PictureCache* cache, int32_t frame) {
    zut_QTViewerDoc doc;
    doc.SetPictureCache(cache);
    std::vector<int> pixels;
    EXPECT_EQ(media::noErr, doc.SetSequence(sequence.get()));
    EXPECT_EQ(media::noErr, doc.LoadFrame(frame));
    EXPECT_EQ(media::noErr, doc.RenderFrame());
    if (doc.GetState() != kDocDrawable) return pixels;
    int32_t width = 0, centre = 0;
    EXPECT_EQ(media::noErr, doc.GetWindow(&width, &centre));
    pixels = {width, centre};
    // Row by row: i = 13 is column 1, row 2.
    for (int i = 0; i < 36; ++i) pixels.push_back(DisplayedGrey(doc, i % 6, i / 6));
    return pixels;
  };
  // The second frame is rendered while the first is current, then the first.
  auto both = [&](zut_PictureCache* cache) {
    // Both records are wiped before each run, so the window has to come from the decoding or the
    // cache and not from an earlier run.
    for (int i = 1; i <= 2; ++i) sequence->GetFrameInfo(i)->display = FrameDisplayState{};
    std::vector<int> second = shown(cache, 2);
    std::vector<int> first = shown(cache, 1);
    return std::make_pair(first, second);
  };
  const auto uncached = both(nullptr);
  // If the two frames looked alike, the comparisons below could not tell a mixed-up key from a
  // right one.
  ASSERT_NE(uncached.first, uncached.second);

  MemoryPictureCache cache;
  EXPECT_EQ(uncached, both(&cache));
  EXPECT_EQ(2, cache.stores);
  EXPECT_EQ(uncached, both(&cache));
  // Both gets belong to the second run; the first found an empty cache and made the two stores
  // counted above.
  EXPECT_EQ(2, cache.gets);

  FullCache full;
  // A refused store must not fail the rendering: the pictures equal the uncached ones although
  // both frames were turned away.
  EXPECT_EQ(uncached, both(&full));
  EXPECT_EQ(2, full.refused);
}

}  // namespace

namespace {

// The viewer's own decoding of a deflated file: it renders, and as the same file undeflated.
TEST_F(ViewerDoc, ADeflatedFileRendersAsTheSameFileUndeflated) {
  const std::string deflated = testdata::PydicomFile("image_dfl.dcm");
  if (deflated.empty()) GTEST_SKIP() << "pydicom's test files are not installed";
  const std::string plain = dir_.file("plain.dcm");
  std::string output;
  // The option +te makes dcmconv write explicit VR little endian without deflation, so the data
  // set is the same and just its encoding differs.
  ASSERT_EQ("", testdata::RunProgram({"dcmconv", "+te", deflated, plain}, output)) << output;
  auto render = [](const std::string& path) {
    std::vector<uint8_t> pixels;
    auto sequence = MakeSequence({path});
    EXPECT_NE(nullptr, sequence);
    // The EXPECT above does not stop the function, so the null sequence has to be caught before it
    // is used.
    if (sequence == nullptr) return pixels;
    zut_QTViewerDoc doc;
    EXPECT_EQ(media::noErr, doc.SetSequence(sequence.get()));
    EXPECT_EQ(media::noErr, doc.RenderFrame());
    const int w = doc.GetWidth(), h = doc.GetHeight();
    if (w <= 0 || h <= 0) return pixels;
    media::GWorldPtr target = nullptr;
    const media::Rect bounds =
        media::MakeRect(0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w));
    EXPECT_EQ(media::noErr, media::QTNewGWorld(&target, 32, &bounds, nullptr, nullptr, 0));
    const DocRect all{0, 0, w, h};
    EXPECT_EQ(media::noErr, doc.DrawIntoGWorld(target, &all, nullptr, kDocTransferMode, nullptr));
    media::PixMapHandle pm = media::GetGWorldPixMap(target);
    const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
    const int64_t rowBytes = media::GetPixRowBytes(pm);
    // Rows are copied one at a time, 4 bytes to a pixel, because a row in memory may be longer
    // than its pixels and the bytes after them are not part of the picture.
    for (int y = 0; y < h; ++y)
      pixels.insert(pixels.end(), base + y * rowBytes, base + y * rowBytes + 4 * w);
    media::DisposeGWorld(target);
    return pixels;
  };
  const std::vector<uint8_t> fromDeflated = render(deflated);
  // Two failed renderings would both be empty and compare as equal, so the first is checked on its
  // own.
  ASSERT_FALSE(fromDeflated.empty());
  EXPECT_EQ(fromDeflated, render(plain));
}

}  // namespace
