// A frame's overlay planes drawn over an exported or printed frame: placed like the frame,
// turned and mirrored with it.

#include "documents/zut_FrameComposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/dk_Preferences.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "grid_test_support.h"
#include "tests/components/importer_test_support.h"
#include "tests/documents/overlay_fixture.h"
#include "tests/support/dicom_fixtures.h"
#include "viewer_doc_test_support.h"

namespace {

// Renders one frame into a white 64 x 64 world under five orientations and probes 16 points in
// each. The overlay covers the top half of the stored picture, so a quarter turn must bring it to
// the right half and a half turn or vertical flip to the bottom.
TEST(FrameComposition, OverlayPlanesFollowTheFramesOrientation) {
  ASSERT_TRUE(doctest::SetUpComponents());
  testdata::TempDir dir;
  const std::string path = dir.file("overlay.dcm");
  importertest::WriteFile(path, overlaytest::ImageWithTopHalfOverlay());
  auto sequence = doctest::MakeSequence({path});
  ASSERT_NE(sequence, nullptr);
  zut_Prefs prefs("test", "prefs");  // the planes' palette
  const media::RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
  // Which quarter of the 64 x 64 picture is a point in: the plane's half, by orientation.
  struct Case {
    const char* name;
    int16_t rotation;
    uint8_t flipVertical;
    // Tells whether a point of the drawn picture should lie under the plane. The lambdas capture
    // nothing, so they convert to plain function pointers.
    bool (*inPlane)(int32_t x, int32_t y);
  } cases[] = {
      {"upright", 0, 0, [](int32_t, int32_t y) { return y < 32; }},
      {"quarter turn", 90, 0, [](int32_t x, int32_t) { return x >= 32; }},
      {"half turn", 180, 0, [](int32_t, int32_t y) { return y >= 32; }},
      {"three quarters", 270, 0, [](int32_t x, int32_t) { return x < 32; }},
      {"upside down", 0, 1, [](int32_t, int32_t y) { return y >= 32; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dk_FrameInfo* f = sequence->GetFrameInfo(1);
    ASSERT_NE(f, nullptr);
    // The same frame serves all cases, so both fields are set each time; otherwise the last case
    // would keep the 270 degree turn of the one before.
    f->display.rotation = c.rotation;
    f->display.flipVertical = c.flipVertical;
    grid_test::World out(64, 64);
    {
      media::GWorldSaver saver(out.w);
      const media::Rect all{0, 0, 64, 64};
      // The ground is painted white anew for each case, so marks from the previous orientation
      // cannot pass for this one's.
      media::RGBForeColor(&white);
      media::PaintRect(&all);
    }
    FrameRenderRequest r;
    r.prefs = &prefs;
    r.sequence = sequence.get();
    r.frame = 1;
    r.destination = out.w;
    // All four rectangles are the same 64 x 64 area, so nothing is scaled or shifted and the probe
    // points can be compared directly with the halves.
    r.imageRect = r.annotationRect = r.transformImageRect = r.drawingRect =
        media::Rect{0, 0, 64, 64};
    r.drawOverlays = 1;
    ASSERT_EQ(RenderFrameWithOverlays(r), media::noErr);
    // 28 and 36 lie four pixels either side of the middle at 32, and 4 and 60 lie near the edges,
    // so a plane that is shifted or the wrong size shows up as well as one turned the wrong way.
    for (int32_t y : {4, 28, 36, 60})
      for (int32_t x : {4, 28, 36, 60})
        EXPECT_EQ(grid_test::PixelAt(out.w, x, y) == white, !c.inPlane(x, y)) << x << "," << y;
  }
}

}  // namespace
