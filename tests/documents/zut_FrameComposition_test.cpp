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
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "viewer_doc_test_support.h"

namespace {

// A 64 x 64 image whose overlay plane covers its top half.
std::vector<uint8_t> ImageWithTopHalfOverlay() {
  parsertest::DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.1");
  d.Str(0x0008, 0x0060, "CS", "MR");
  d.US(0x0028, 0x0002, 1).Str(0x0028, 0x0004, "CS", "MONOCHROME2");
  d.US(0x0028, 0x0010, 64).US(0x0028, 0x0011, 64);
  d.US(0x0028, 0x0100, 16).US(0x0028, 0x0101, 12).US(0x0028, 0x0102, 11).US(0x0028, 0x0103, 0);
  d.US(0x6000, 0x0010, 64).US(0x6000, 0x0011, 64).Str(0x6000, 0x0040, "CS", "G");
  d.Elem(0x6000, 0x0050, "SS", std::vector<uint8_t>{1, 0, 1, 0});
  d.US(0x6000, 0x0100, 1).US(0x6000, 0x0102, 0);
  std::vector<uint8_t> bits(64 * 64 / 8, 0);
  std::fill(bits.begin(), bits.begin() + 32 * 64 / 8, 0xFF);
  d.Elem(0x6000, 0x3000, "OW", bits);
  d.Header(0x7FE0, 0x0010, "OW", 64 * 64 * 2);
  d.Raw(std::vector<uint8_t>(64 * 64 * 2, 0));
  return d.bytes;
}

TEST(FrameComposition, OverlayPlanesFollowTheFramesOrientation) {
  ASSERT_TRUE(doctest::SetUpComponents());
  testdata::TempDir dir;
  const std::string path = dir.file("overlay.dcm");
  importertest::WriteFile(path, ImageWithTopHalfOverlay());
  auto sequence = doctest::MakeSequence({path});
  ASSERT_NE(sequence, nullptr);
  const bool ownPrefs = gPrefs == nullptr;
  if (ownPrefs) gPrefs = new zut_Prefs("test", "prefs");
  const media::RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
  // Which quarter of the 64 x 64 picture is a point in: the plane's half, by orientation.
  struct Case {
    const char* name;
    int16_t rotation;
    uint8_t flipVertical;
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
    f->display.rotation = c.rotation;
    f->display.flipVertical = c.flipVertical;
    grid_test::World out(64, 64);
    {
      media::GWorldSaver saver(out.w);
      const media::Rect all{0, 0, 64, 64};
      media::RGBForeColor(&white);
      media::PaintRect(&all);
    }
    FrameRenderRequest r;
    r.sequence = sequence.get();
    r.frame = 1;
    r.destination = out.w;
    r.imageRect = r.annotationRect = r.transformImageRect = r.drawingRect =
        media::Rect{0, 0, 64, 64};
    r.drawOverlays = 1;
    ASSERT_EQ(RenderFrameWithOverlays(r), media::noErr);
    for (int32_t y : {4, 28, 36, 60})
      for (int32_t x : {4, 28, 36, 60})
        EXPECT_EQ(grid_test::PixelAt(out.w, x, y) == white, !c.inPlane(x, y)) << x << "," << y;
  }
  if (ownPrefs) DisposePrefs();
}

}  // namespace
