// The frame grid document over real DICOM files: items drawn as the viewer document draws their
// frames, the subtraction mask used inside the range only and decoded once, and item pictures
// of an earlier sequence giving way to the current one's.

#include "documents/zut_FrameGridDoc.h"

#include <gtest/gtest.h>

#include "app/dk_Preferences.h"
#include "dicom_model/dk_Annotations.h"
#include "dicom_model/dk_Budgets.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_QTViewerDoc.h"
#include "grid_test_support.h"
#include "imaging/zut_ImageBuffer.h"
#include "kit/CP_Clipboard.h"
#include "overlay_fixture.h"
#include "tests/components/importer_test_support.h"
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "viewer_doc_test_support.h"

namespace {

using doctest::MakeSequence;

std::string WriteFrames(const testdata::TempDir& dir, const std::string& name, uint16_t size,
                        uint32_t frames) {
  testdata::ImageSpec spec;
  spec.rows = size;
  spec.columns = size;
  spec.frames = frames;
  spec.modality = "XA";
  spec.windowCenter = 2048;
  spec.windowWidth = 4096;
  const std::string path = dir.file(name);
  EXPECT_EQ("", testdata::WriteDicom(path, spec));
  return path;
}

// Every pixel of two worlds of the same size equal.
bool SamePixels(media::GWorldPtr a, media::GWorldPtr b, int32_t w, int32_t h) {
  for (int32_t v = 0; v < h; ++v) {
    for (int32_t x = 0; x < w; ++x) {
      media::RGBColor ca, cb;
      if (!media::GetPixelRGB(media::GetGWorldPixMap(a), x, v, &ca) ||
          !media::GetPixelRGB(media::GetGWorldPixMap(b), x, v, &cb) || !(ca == cb)) {
        return false;
      }
    }
  }
  return true;
}

class FrameGridDocTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
  }
  // A grid over the sequence with cells of the frame's size and no margins.
  void Lay(zut_FrameGridDoc& doc, dk_SequenceBase* sequence, int16_t cell) {
    doc.SetSequence(sequence);
    doc.SetLineCount(3);
    doc.SetOrientation(1);
    ASSERT_EQ(doc.SetCellSize(cell, cell), media::noErr);
    ASSERT_TRUE(doc.Rebuild(kGridChangeItemCount));
  }
  // The viewer document's own rendering of a frame, without subtraction.
  void ViewerRendering(dk_SequenceBase* sequence, int32_t frame, grid_test::World& out,
                       int16_t size) {
    (void)sequence->SetCurrentFrame(frame);
    zut_QTViewerDoc viewer;
    ASSERT_EQ(viewer.SetSequence(sequence), media::noErr);
    ASSERT_EQ(viewer.ReloadCurrentFrame(), media::noErr);
    DocRect source{0, 0, size, size};
    media::Rect dst{0, 0, size, size};
    ASSERT_EQ(viewer.DrawIntoGWorldWithQuality(out.w, &source, &dst, kDocTransferMode,
                                               kDocBestQuality, nullptr),
              media::noErr);
  }
  testdata::TempDir dir_;
};

TEST_F(FrameGridDocTest, ItemsShowTheirFramesAsTheViewerDocumentDrawsThem) {
  auto sequence = MakeSequence({WriteFrames(dir_, "xa", 16, 5)});
  ASSERT_NE(sequence, nullptr);
  zut_FrameGridDoc doc;
  Lay(doc, sequence.get(), 16);
  EXPECT_EQ(doc.GetCachedItemCount(), 5);
  EXPECT_EQ(doc.GetRows(), 2);
  media::Rect rect{0, 0, 16, 16};
  for (int32_t item : {1, 4}) {
    grid_test::World item_world(16, 16), viewer_world(16, 16);
    ASSERT_EQ(doc.DrawItem(item, item_world.w, rect, false), media::noErr);
    ViewerRendering(sequence.get(), item, viewer_world, 16);
    EXPECT_TRUE(SamePixels(item_world.w, viewer_world.w, 16, 16)) << item;
  }
  // Rendering an item leaves the sequence's current frame alone.
  (void)sequence->SetCurrentFrame(2);
  grid_test::World scratch(16, 16);
  ASSERT_EQ(doc.DrawItem(5, scratch.w, rect, false), media::noErr);
  EXPECT_EQ(sequence->GetCurrentFrame(), 2);
}

// A white frame whose pixels are twice as tall (or as wide) as they are wide, and whose rows
// (or columns) are half as many: its true shape is a square, and the cell shows a square.
TEST_F(FrameGridDocTest, NonSquarePixelsAreCorrectedOnceInTheCell) {
  struct Case {
    const char* spacing;
    uint16_t rows, columns;
  };
  for (const Case& c : {Case{"2\\1", 16, 32}, Case{"1\\2", 32, 16}, Case{"1\\1", 24, 24}}) {
    SCOPED_TRACE(c.spacing);
    testdata::ImageSpec spec;
    spec.rows = c.rows;
    spec.columns = c.columns;
    spec.samples.assign(size_t{c.rows} * c.columns, 4095);
    spec.samples[0] = 0;
    spec.extra = {{{0x0028, 0x0030}, c.spacing}};
    const std::string path = dir_.file(std::string("px") + std::to_string(c.rows));
    ASSERT_EQ("", testdata::WriteDicom(path, spec));
    auto sequence = MakeSequence({path});
    ASSERT_NE(sequence, nullptr);
    zut_FrameGridDoc doc;
    doc.SetFitMayMagnify(true);
    Lay(doc, sequence.get(), 96);
    grid_test::World world(96, 96);
    media::Rect rect{0, 0, 96, 96};
    ASSERT_EQ(doc.DrawItem(1, world.w, rect, false), media::noErr);
    int width = 0, height = 0;
    for (int32_t x = 0; x < 96; ++x) {
      media::RGBColor p = grid_test::PixelAt(world.w, x, 48);
      width += p.red > 0xC000;
    }
    for (int32_t v = 0; v < 96; ++v) {
      media::RGBColor p = grid_test::PixelAt(world.w, 48, v);
      height += p.red > 0xC000;
    }
    EXPECT_GT(width, 48);
    EXPECT_NEAR(width, height, 1);
  }
}

TEST_F(FrameGridDocTest, TheMaskIsUsedInsideTheRangeOnlyAndDecodedOnce) {
  auto sequence = MakeSequence({WriteFrames(dir_, "dsa", 16, 6)});
  ASSERT_NE(sequence, nullptr);
  SequenceViewState* state = sequence->GetViewState();
  ASSERT_NE(state, nullptr);
  state->subtractionOn = 1;
  state->maskFrame = 1;
  state->contrastFirst = 3;
  state->contrastLast = 5;
  zut_FrameGridDoc doc;
  Lay(doc, sequence.get(), 16);
  media::Rect rect{0, 0, 16, 16};

  // Frame 2 lies outside the range: drawn plain, no mask decoded.
  grid_test::World outside(16, 16), plain2(16, 16);
  ASSERT_EQ(doc.DrawItem(2, outside.w, rect, false), media::noErr);
  EXPECT_EQ(doc.MaskDecodeCount(), 0);
  EXPECT_FALSE(doc.HasMaskCache());
  state->subtractionOn = 0;
  ViewerRendering(sequence.get(), 2, plain2, 16);
  state->subtractionOn = 1;
  EXPECT_TRUE(SamePixels(outside.w, plain2.w, 16, 16));

  // Frames 3..5 use the one decoded mask.
  grid_test::World inside(16, 16), plain4(16, 16);
  for (int32_t item : {3, 4, 5}) ASSERT_EQ(doc.DrawItem(item, inside.w, rect, false), media::noErr);
  EXPECT_EQ(doc.MaskDecodeCount(), 1);
  ASSERT_EQ(doc.DrawItem(4, inside.w, rect, false), media::noErr);
  state->subtractionOn = 0;
  ViewerRendering(sequence.get(), 4, plain4, 16);
  state->subtractionOn = 1;
  EXPECT_FALSE(SamePixels(inside.w, plain4.w, 16, 16));

  // A new shift or mask frame is a new mask; turning subtraction off drops it.
  state->maskShift[0] = 1;
  ASSERT_EQ(doc.DrawItem(4, inside.w, rect, false), media::noErr);
  EXPECT_EQ(doc.MaskDecodeCount(), 2);
  state->maskFrame = 2;
  ASSERT_EQ(doc.DrawItem(5, inside.w, rect, false), media::noErr);
  EXPECT_EQ(doc.MaskDecodeCount(), 3);
  state->subtractionOn = 0;
  ASSERT_EQ(doc.DrawItem(5, inside.w, rect, false), media::noErr);
  EXPECT_FALSE(doc.HasMaskCache());
}

// Work ahead asks the spool for room before it decodes: a frame the spool could not keep is not
// decoded, nor the mask it would be subtracted from.
TEST_F(FrameGridDocTest, WorkAheadDecodesNoFrameTheSpoolCouldNotKeep) {
  auto sequence = MakeSequence({WriteFrames(dir_, "full", 16, 6)});
  ASSERT_NE(sequence, nullptr);
  SequenceViewState* state = sequence->GetViewState();
  state->subtractionOn = 1;
  state->maskFrame = 1;
  state->contrastFirst = 3;
  state->contrastLast = 5;
  zut_ImageBuffer frames;
  zut_FrameGridDoc doc;
  doc.SetFrameCacheTarget(&frames);
  Lay(doc, sequence.get(), 16);
  ASSERT_TRUE(doc.UsesFrameCache());

  SetSpoolDiskBudgetForTesting(SpoolDiskInUse() + 1);
  EXPECT_EQ(doc.CacheItemFrame(4, kFramePriorityRender, kFramePriorityRender), kFrameCacheFullErr);
  EXPECT_FALSE(doc.IsItemFrameCached(4));
  EXPECT_EQ(doc.MaskDecodeCount(), 0);
  SetSpoolDiskBudgetForTesting(0);
  EXPECT_EQ(doc.CacheItemFrame(4, kFramePriorityRender, kFramePriorityRender), media::noErr);
  EXPECT_TRUE(doc.IsItemFrameCached(4));
  EXPECT_EQ(doc.MaskDecodeCount(), 1);
}

TEST_F(FrameGridDocTest, AfterAChangeOfSequenceOnlyTheEarlierPicturesGiveWay) {
  auto first = MakeSequence({WriteFrames(dir_, "a", 8, 4)});
  auto second = MakeSequence({WriteFrames(dir_, "b", 8, 5)});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  zut_FrameGridDoc doc;
  ASSERT_EQ(doc.EnsureItemPictureCache(), media::noErr);
  Lay(doc, first.get(), 8);
  zut_ImageBuffer* pictures = doc.GetItemCache();
  pictures->SetBudgetForTesting(4 * FrameImageBytes(media::k32ARGBPixelFormat, 8, 8));
  for (int32_t item = 1; item <= 4; ++item) {
    ASSERT_EQ(doc.PrepareItemPicture(item, 2, 3), media::noErr) << item;
  }
  std::vector<std::pair<int32_t, int32_t>> firstKeys;
  for (int32_t item = 1; item <= 4; ++item) {
    int32_t k1 = 0, k2 = 0;
    doc.GetItemPictureKeys(item, &k1, &k2);
    firstKeys.emplace_back(k1, k2);
  }

  doc.SetSequence(second.get());
  ASSERT_TRUE(doc.Rebuild(kGridChangeItemCount));
  for (int32_t item = 1; item <= 4; ++item) {
    EXPECT_EQ(doc.PrepareItemPicture(item, 2, 2), media::noErr) << item;
  }
  for (auto [k1, k2] : firstKeys) EXPECT_EQ(pictures->FindEntry(k1, k2), nullptr);
  for (int32_t item = 1; item <= 4; ++item) EXPECT_TRUE(doc.IsItemPictureValid(item)) << item;
  // The cache is full of the current sequence: a background store may not evict it.
  EXPECT_NE(doc.PrepareItemPicture(5, 2, 2), media::noErr);
  for (int32_t item = 1; item <= 4; ++item) EXPECT_TRUE(doc.IsItemPictureValid(item)) << item;
}

TEST(FrameGridDocTools, ToolsActOnTheirOwnShapeKinds) {
  struct Case {
    media::FourCC kind;
    int32_t tool;
    bool acts;
  };
  const Case cases[] = {
      {media::MakeFourCC("crop"), 4, true},   {media::MakeFourCC("line"), 9, true},
      {media::MakeFourCC("line"), 11, false}, {media::MakeFourCC("oval"), 7, true},
      {media::MakeFourCC("poly"), 14, true},  {media::MakeFourCC("arro"), 17, true},
      {media::MakeFourCC("line"), 10, false}, {media::MakeFourCC("text"), 16, true},
      {media::MakeFourCC("eyed"), 15, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(zut_FrameGridDoc::IsShapeKindForTool(c.kind, c.tool), c.acts) << c.tool;
  }
  EXPECT_FALSE(zut_FrameGridDoc::IsShapeKindForTool(0, 7));
}

}  // namespace

namespace {

class FixedCrop : public CropShape {
 public:
  explicit FixedCrop(const media::Rect& r) : rect_(r) {}
  std::unique_ptr<CropShape> CloneCrop() const override {
    return std::make_unique<FixedCrop>(rect_);
  }
  media::Rect GetCropBounds() const override { return rect_; }

 private:
  media::Rect rect_;
};

TEST_F(FrameGridDocTest, ACopyWithACropPutsTheCropAtTheItemsScaleOnTheClipboard) {
  auto sequence = MakeSequence({WriteFrames(dir_, "crop", 64, 2)});
  ASSERT_NE(sequence, nullptr);
  zut_FrameGridDoc doc;
  Lay(doc, sequence.get(), 36);          // content 36 x 36: a 64 x 64 frame fits at zoom 36/64
  const media::Rect crop{8, 4, 40, 52};  // 32 high, 48 wide
  sequence->GetFrameInfo(2)->crop = std::make_unique<FixedCrop>(crop);
  sequence->GetFrameInfo(2)->display.rotation = 90;  // shown turned: 48 high, 32 wide
  ASSERT_EQ(doc.CopyItemToClipboard(2, nullptr), media::noErr);
  media::GWorldPtr pasted = nullptr;
  ASSERT_EQ(CP_Clipboard::GetImage(&pasted), media::noErr);
  media::Rect b;
  media::GetPortBounds(pasted, &b);
  media::DisposeGWorld(pasted);
  EXPECT_EQ(media::RectHeight(b), 27);  // 48 * 36 / 64
  EXPECT_EQ(media::RectWidth(b), 18);   // 32 * 36 / 64

  // Without a crop or rectangle, the item as drawn in its cell.
  ASSERT_EQ(doc.CopyItemToClipboard(1, nullptr), media::noErr);
  ASSERT_EQ(CP_Clipboard::GetImage(&pasted), media::noErr);
  media::GetPortBounds(pasted, &b);
  media::DisposeGWorld(pasted);
  EXPECT_EQ(media::RectHeight(b), 36);
  EXPECT_EQ(media::RectWidth(b), 36);
}

}  // namespace

namespace {

using overlaytest::ImageWithTopHalfOverlay;

TEST_F(FrameGridDocTest, OverlayPlanesAreDrawnWhenShownAndTurnWithTheirItem) {
  const std::string path = dir_.file("overlay.dcm");
  importertest::WriteFile(path, ImageWithTopHalfOverlay());
  auto sequence = MakeSequence({path});
  ASSERT_NE(sequence, nullptr);
  ASSERT_TRUE(sequence->HasOverlayData());
  // The planes take their colours from the preferences' palette.
  zut_Prefs prefs("test", "prefs");
  zut_FrameGridDoc doc;
  doc.SetPrefs(&prefs);
  Lay(doc, sequence.get(), 64);
  media::Rect rect{0, 0, 64, 64};
  grid_test::World shown(64, 64), hidden(64, 64), turned(64, 64);
  ASSERT_EQ(doc.DrawItem(1, shown.w, rect, false), media::noErr);
  sequence->GetViewState()->showDicomOverlays = 0;
  ASSERT_EQ(doc.DrawItem(1, hidden.w, rect, false), media::noErr);
  EXPECT_EQ(grid_test::PixelAt(hidden.w, 10, 10), (media::RGBColor{0, 0, 0}));
  EXPECT_FALSE(grid_test::PixelAt(shown.w, 10, 10) == grid_test::PixelAt(hidden.w, 10, 10));
  EXPECT_EQ(grid_test::PixelAt(shown.w, 10, 50), grid_test::PixelAt(hidden.w, 10, 50));
  // A frame turned a quarter clockwise carries its planes along: the top half goes right.
  sequence->GetViewState()->showDicomOverlays = 1;
  sequence->GetFrameInfo(1)->display.rotation = 90;
  ASSERT_EQ(doc.DrawItem(1, turned.w, rect, false), media::noErr);
  EXPECT_EQ(grid_test::PixelAt(turned.w, 10, 10), (media::RGBColor{0, 0, 0}));
  EXPECT_EQ(grid_test::PixelAt(turned.w, 50, 10), grid_test::PixelAt(shown.w, 10, 10));
  EXPECT_EQ(grid_test::PixelAt(turned.w, 50, 60), grid_test::PixelAt(shown.w, 10, 10));
  EXPECT_EQ(grid_test::PixelAt(turned.w, 30, 60), (media::RGBColor{0, 0, 0}));
}

// Every frame step asks whether the sequence has overlay planes: a file's answer is read from
// its data set once, kept when the data set closes, and read again for another source.
TEST_F(FrameGridDocTest, AFileReadsItsOverlayAnswerOnceForItsSource) {
  const std::string path = dir_.file("overlay.dcm");
  importertest::WriteFile(path, ImageWithTopHalfOverlay());
  auto withPlanes = MakeSequence({path});
  auto plain = MakeSequence({WriteFrames(dir_, "plain", 16, 1)});
  ASSERT_NE(withPlanes, nullptr);
  ASSERT_NE(plain, nullptr);
  dk_ImageFile* file = withPlanes->GetFrameElement(1);
  dk_ImageFile* other = plain->GetFrameElement(1);
  ASSERT_NE(file, nullptr);
  ASSERT_NE(other, nullptr);
  file->GetImageSource()->CloseDataSet();
  EXPECT_EQ(file->HasOverlayPlanes(), -1);  // not known without opening the file
  ASSERT_NE(file->GetImageSource()->GetParser(), nullptr);
  EXPECT_EQ(file->HasOverlayPlanes(), 1);
  file->GetImageSource()->CloseDataSet();
  EXPECT_EQ(file->HasOverlayPlanes(), 1);
  EXPECT_TRUE(withPlanes->HasOverlayData());
  ASSERT_NE(other->GetImageSource()->GetParser(), nullptr);
  EXPECT_EQ(other->HasOverlayPlanes(), 0);
  EXPECT_FALSE(plain->HasOverlayData());
  // The file now reads another file's data set: that one's answer, not the one kept.
  file->SetImageSource(other->GetImageSource());
  EXPECT_EQ(file->HasOverlayPlanes(), 0);
}

// A copy of a cropped frame carries the overlay planes the view shows, as a copy of the whole
// cell does; hidden planes stay out of it.
TEST_F(FrameGridDocTest, ACroppedCopyCarriesTheOverlayPlanesTheViewShows) {
  const std::string path = dir_.file("overlay.dcm");
  importertest::WriteFile(path, ImageWithTopHalfOverlay());
  auto sequence = MakeSequence({path});
  ASSERT_NE(sequence, nullptr);
  zut_Prefs prefs("test", "prefs");
  zut_FrameGridDoc doc;
  doc.SetPrefs(&prefs);
  Lay(doc, sequence.get(), 64);
  const media::Rect crop{8, 8, 56, 56};
  sequence->GetFrameInfo(1)->crop = std::make_unique<FixedCrop>(crop);
  // No texts over the copy, which is compared with the planes alone.
  if (AnnotationManager* texts = sequence->GetViewState()->annotations.get())
    texts->showText = texts->showRuler = 0;
  const media::RGBColor black{0, 0, 0};
  // The copy's pixels at a row of the plane's half (image row 12) and below it (image row 48).
  auto copied = [&](media::RGBColor* inPlane, media::RGBColor* below) {
    ASSERT_EQ(doc.CopyItemToClipboard(1, nullptr), media::noErr);
    media::GWorldPtr pasted = nullptr;
    ASSERT_EQ(CP_Clipboard::GetImage(&pasted), media::noErr);
    OwnedGWorld owned(pasted);
    media::Rect b;
    media::GetPortBounds(pasted, &b);
    ASSERT_EQ(media::RectHeight(b), 48);
    ASSERT_EQ(media::RectWidth(b), 48);
    *inPlane = grid_test::PixelAt(pasted, 24, 4);
    *below = grid_test::PixelAt(pasted, 24, 40);
  };
  media::RGBColor inPlane, below;
  copied(&inPlane, &below);
  EXPECT_FALSE(inPlane == black);
  EXPECT_EQ(below, black);
  sequence->GetViewState()->showDicomOverlays = 0;
  copied(&inPlane, &below);
  EXPECT_EQ(inPlane, black);
}

}  // namespace
