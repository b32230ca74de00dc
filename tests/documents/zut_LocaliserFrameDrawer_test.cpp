// Rendering a localiser frame through the viewer document: the offscreen holds the frame as the
// viewer document renders it, and the program's frame cache is lent for the load (marked busy
// meanwhile) unless someone already holds it busy.

#include "documents/zut_LocaliserFrameDrawer.h"

#include <gtest/gtest.h>

#include "app/dk_Preferences.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "grid_test_support.h"
#include "overlay_fixture.h"
#include "tests/components/importer_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "viewer_doc_test_support.h"

namespace {

class LocaliserDrawerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    testdata::ImageSpec spec;
    spec.rows = 24;
    spec.columns = 32;
    spec.modality = "MR";
    spec.windowCenter = 2048;
    spec.windowWidth = 4096;
    path_ = dir_.file("loc");
    ASSERT_EQ("", testdata::WriteDicom(path_, spec));
    sequence_ = doctest::MakeSequence({path_});
    ASSERT_NE(sequence_, nullptr);
  }
  testdata::TempDir dir_;
  std::string path_;
  std::unique_ptr<dk_Sequence> sequence_;
};

TEST_F(LocaliserDrawerTest, TheLocaliserShowsTheFrameAsTheViewerDocumentRendersIt) {
  zut_ImageBuffer cache;
  bool busy = false;
  zut_LocaliserFrameDrawer drawer(&cache, &busy);
  media::GWorldPtr image = nullptr;
  media::Rect frameRect;
  ASSERT_EQ(RenderLocaliserWithReferenceLines(sequence_.get(), 1, drawer, &image, &frameRect),
            media::noErr);
  OwnedGWorld owned(image);
  EXPECT_FALSE(busy);
  // The decoded frame went into the lent cache.
  EXPECT_GE(cache.entryCount(), 1u);
  media::Rect bounds;
  media::GetPortBounds(image, &bounds);
  EXPECT_EQ(media::RectWidth(bounds), 32);
  EXPECT_EQ(media::RectHeight(bounds), 24);
  EXPECT_EQ(media::RectWidth(frameRect), 32);

  // The same frame drawn by a viewer document of its own.
  zut_QTViewerDoc reference;
  ASSERT_EQ(reference.SetSequence(sequence_.get()), media::noErr);
  ASSERT_EQ(reference.ReloadCurrentFrame(), media::noErr);
  grid_test::World expected(32, 24);
  ASSERT_EQ(reference.DrawIntoGWorldWithQuality(expected.w, nullptr, &bounds, kDocTransferMode,
                                                kDocBestQuality, nullptr),
            media::noErr);
  int differing = 0;
  for (int16_t v = 0; v < 24; ++v) {
    for (int16_t h = 0; h < 32; ++h) {
      const media::RGBColor a = grid_test::PixelAt(image, h, v);
      const media::RGBColor b = grid_test::PixelAt(expected.w, h, v);
      differing += (a.red >> 8) != (b.red >> 8) || (a.green >> 8) != (b.green >> 8) ||
                   (a.blue >> 8) != (b.blue >> 8);
    }
  }
  EXPECT_EQ(differing, 0);
  // Not a flat picture: the ramp runs from dark to bright.
  EXPECT_NE(grid_test::PixelAt(image, 0, 0).red >> 8, grid_test::PixelAt(image, 31, 23).red >> 8);
}

TEST_F(LocaliserDrawerTest, ABusyCacheIsNotLent) {
  zut_ImageBuffer cache;
  bool busy = true;
  zut_LocaliserFrameDrawer drawer(&cache, &busy);
  media::GWorldPtr image = nullptr;
  ASSERT_EQ(RenderLocaliserWithReferenceLines(sequence_.get(), 0, drawer, &image, nullptr),
            media::noErr);
  OwnedGWorld owned(image);
  EXPECT_TRUE(busy);
  EXPECT_EQ(cache.entryCount(), 0u);
  // Without any cache the frame still renders.
  zut_LocaliserFrameDrawer bare(nullptr, nullptr);
  ASSERT_EQ(RenderLocaliserWithReferenceLines(sequence_.get(), 0, bare, &image, nullptr),
            media::noErr);
  OwnedGWorld second(image);
  // A sequence that cannot load gives an error and no offscreen.
  EXPECT_NE(bare.LoadFrame(nullptr), media::noErr);
}

// The localiser's overlay planes are drawn where its frame shows them: a frame turned a quarter
// clockwise carries its plane from the top half to the right half.
TEST_F(LocaliserDrawerTest, OverlayPlanesTurnWithTheLocaliserFrame) {
  zut_Prefs prefs("test", "prefs");  // the planes' palette
  const std::string path = dir_.file("overlay.dcm");
  importertest::WriteFile(path, overlaytest::ImageWithTopHalfOverlay());
  auto sequence = doctest::MakeSequence({path});
  ASSERT_NE(sequence, nullptr);
  ASSERT_TRUE(sequence->HasOverlayData());
  const media::RGBColor black{0, 0, 0};
  for (const int16_t rotation : {0, 90}) {
    SCOPED_TRACE(rotation);
    sequence->GetFrameInfo(1)->display.rotation = rotation;
    zut_LocaliserFrameDrawer drawer(nullptr, nullptr);
    drawer.GetDocument().SetPrefs(&prefs);
    media::GWorldPtr image = nullptr;
    ASSERT_EQ(RenderLocaliserWithReferenceLines(sequence.get(), 1, drawer, &image, nullptr),
              media::noErr);
    OwnedGWorld owned(image);
    const bool top = !(grid_test::PixelAt(image, 32, 10) == black);
    const bool right = !(grid_test::PixelAt(image, 54, 32) == black);
    const bool left = !(grid_test::PixelAt(image, 10, 32) == black);
    const bool bottom = !(grid_test::PixelAt(image, 32, 54) == black);
    if (rotation == 0) {
      EXPECT_TRUE(top && !bottom);
    } else {
      EXPECT_TRUE(right && !left) << "left " << left << " right " << right;
    }
  }
}

}  // namespace
