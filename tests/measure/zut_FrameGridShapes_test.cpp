// Measurement shapes, the crop and the ultrasound regions drawn over frame grid items in the
// drawing order, only while the sequence shows measurements; and shapes at high zoom that land
// where they belong or not at all.

#include <gtest/gtest.h>

#include <cmath>

#include "app/dk_Preferences.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_FrameGridDoc.h"
#include "measure/LineMeasurement.h"
#include "measure/USRegionMeasurement.h"
#include "tests/components/importer_test_support.h"
#include "tests/components/parser_test_support.h"
#include "tests/documents/grid_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/measure/measure_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using measure::ImagePoint;
using measure::LineMeasurement;
using measure_test::NewLine;

// A black frame of size x size 8-bit pixels.
std::vector<uint8_t> BlackImage(uint16_t size, const char* modality) {
  parsertest::DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.1");
  d.Str(0x0008, 0x0060, "CS", modality);
  d.US(0x0028, 0x0002, 1).Str(0x0028, 0x0004, "CS", "MONOCHROME2");
  d.US(0x0028, 0x0010, size).US(0x0028, 0x0011, size);
  d.US(0x0028, 0x0100, 8).US(0x0028, 0x0101, 8).US(0x0028, 0x0102, 7).US(0x0028, 0x0103, 0);
  const uint32_t bytes = uint32_t{size} * size;
  d.Header(0x7FE0, 0x0010, "OW", bytes);
  d.Raw(std::vector<uint8_t>(bytes, 0));
  return d.bytes;
}

int CountYellow(media::GWorldPtr w, int width, int height) {
  int n = 0;
  for (int v = 0; v < height; ++v)
    for (int h = 0; h < width; ++h) {
      const media::RGBColor c = grid_test::PixelAt(w, h, v);
      n += c.red >= 0x8000 && c.green >= 0x8000 && c.blue < 0x8000 ? 1 : 0;
    }
  return n;
}

class FrameGridShapesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
  }
  std::unique_ptr<dk_Sequence> Sequence(uint16_t size, const char* modality = "MR") {
    const std::string path = dir_.file(std::string("black") + std::to_string(size) + ".dcm");
    importertest::WriteFile(path, BlackImage(size, modality));
    return doctest::MakeSequence({path});
  }
  void Lay(zut_FrameGridDoc& doc, dk_SequenceBase* sequence, int16_t cell) {
    doc.SetSequence(sequence);
    doc.SetLineCount(1);
    doc.SetOrientation(1);
    ASSERT_EQ(doc.SetCellSize(cell, cell), media::noErr);
    ASSERT_TRUE(doc.Rebuild(kGridChangeItemCount));
  }
  testdata::TempDir dir_;
};

TEST_F(FrameGridShapesTest, ShapesAreDrawnOverTheItemWhileMeasurementsAreShown) {
  auto sequence = Sequence(64);
  ASSERT_NE(sequence, nullptr);
  zut_FrameGridDoc doc;
  Lay(doc, sequence.get(), 64);
  sequence->GetFrameInfo(1)->shapes.AddShape(NewLine({20, 10}, {20, 50}));
  const media::Rect rect{0, 0, 64, 64};
  {
    grid_test::World w(64, 64);
    ASSERT_EQ(doc.DrawItem(1, w.w, rect, false), media::noErr);
    EXPECT_EQ(CountYellow(w.w, 64, 64), 40 + 2 * 8);  // the stroke and its two bars
    const media::RGBColor c = grid_test::PixelAt(w.w, 30, 20);
    EXPECT_TRUE(c.red >= 0x8000 && c.green >= 0x8000 && c.blue < 0x8000);
  }
  sequence->GetViewState()->showMeasurements = 0;
  {
    grid_test::World w(64, 64);
    ASSERT_EQ(doc.DrawItem(1, w.w, rect, false), media::noErr);
    EXPECT_EQ(CountYellow(w.w, 64, 64), 0);
  }
  sequence->GetViewState()->showMeasurements = 1;
  doc.SetDrawShapes(false);
  {
    grid_test::World w(64, 64);
    ASSERT_EQ(doc.DrawItem(1, w.w, rect, false), media::noErr);
    EXPECT_EQ(CountYellow(w.w, 64, 64), 0);
  }
}

// Printing draws the items with their shapes, white unless the colours are kept.
TEST_F(FrameGridShapesTest, PrintedItemsCarryTheirShapesInThePrintColour) {
  auto sequence = Sequence(64);
  ASSERT_NE(sequence, nullptr);
  zut_FrameGridDoc doc;
  Lay(doc, sequence.get(), 64);
  doc.SetDeferredDrawingFlag(false);
  FrameShapesMgr& shapes = sequence->GetFrameInfo(1)->shapes;
  shapes.AddShape(NewLine({20, 10}, {20, 50}));
  const auto count = [](media::GWorldPtr w, bool white) {
    int n = 0;
    for (int v = 0; v < 128; ++v)
      for (int h = 0; h < 128; ++h) {
        const media::RGBColor c = grid_test::PixelAt(w, h, v);
        const bool isWhite = c.red >= 0x8000 && c.green >= 0x8000 && c.blue >= 0x8000;
        const bool isYellow = c.red >= 0x8000 && c.green >= 0x8000 && c.blue < 0x8000;
        n += white ? isWhite : isYellow;
      }
    return n;
  };
  const GridRect all{0, 0, doc.GetHeight(), doc.GetWidth()};
  shapes.SetPrintMode(true, false, 16);
  grid_test::World page(128, 128);
  ASSERT_EQ(doc.DrawItemsForPrint(page.w, all, media::Rect{0, 0, 128, 128}), media::noErr);
  EXPECT_GT(count(page.w, true), 40) << "the stroke and its bars, in white";
  EXPECT_EQ(count(page.w, false), 0);
  shapes.SetPrintMode(false, false, 8);
  grid_test::World after(128, 128);
  ASSERT_EQ(doc.DrawItemsForPrint(after.w, all, media::Rect{0, 0, 128, 128}), media::noErr);
  EXPECT_EQ(count(after.w, true), 0);
  EXPECT_GT(count(after.w, false), 40);
}

// A crop that the measurement tools made is drawn, and the frame record keeps it.
class DrawnCrop : public measure::USRegionMeasurement, public CropShape {
 public:
  DrawnCrop() : USRegionMeasurement(measure::ImageRect{8, 8, 40, 40}, ImagePoint{-50, -50}) {}
  std::unique_ptr<CropShape> CloneCrop() const override { return std::make_unique<DrawnCrop>(); }
  media::Rect GetCropBounds() const override { return media::Rect{8, 8, 40, 40}; }
};

TEST_F(FrameGridShapesTest, TheCropIsDrawnAndStaysWithItsFrame) {
  auto sequence = Sequence(64);
  ASSERT_NE(sequence, nullptr);
  zut_FrameGridDoc doc;
  Lay(doc, sequence.get(), 64);
  auto crop = std::make_unique<DrawnCrop>();
  DrawnCrop* raw = crop.get();
  sequence->GetFrameInfo(1)->crop = std::move(crop);
  grid_test::World w(64, 64);
  ASSERT_EQ(doc.DrawItem(1, w.w, media::Rect{0, 0, 64, 64}, false), media::noErr);
  const media::RGBColor c = grid_test::PixelAt(w.w, 8, 20);
  EXPECT_GT(c.red, 0x8000);
  EXPECT_LT(c.green, 0x8000);
  EXPECT_EQ(raw->ReferenceCount(), 0);
  EXPECT_EQ(sequence->GetFrameInfo(1)->crop.get(), raw);
}

// A sequence with the ultrasound regions of a US file.
class RegionSequence : public dk_Sequence {
 public:
  const UltrasoundRegion* GetUltrasoundRegions() override { return regions.data(); }
  int32_t GetUltrasoundRegionCount() override { return static_cast<int32_t>(regions.size()); }
  std::vector<UltrasoundRegion> regions;
};

TEST_F(FrameGridShapesTest, UltrasoundRegionsAreFramedWhenThePreferenceSaysSo) {
  const std::string path = dir_.file("us.dcm");
  importertest::WriteFile(path, BlackImage(64, "US"));
  RegionSequence sequence;
  auto file = std::make_unique<dk_ImageFile>();
  ASSERT_EQ(file->OpenImageSource(kOpenDicom, dk_FileSpec(path, false)), media::noErr);
  dk_DicomBaseElem::AppendChild(&sequence, std::move(file));
  sequence.BuildFrameArray();
  (void)sequence.SetCurrentFrame(1);
  UltrasoundRegion r{};
  r.regionLocationMinX0 = 4;
  r.regionLocationMinY0 = 6;
  r.regionLocationMaxX1 = 100;  // beyond the image: cut at its width
  r.regionLocationMaxY1 = 30;
  r.referencePixelX0 = 10;
  r.referencePixelY0 = 10;
  sequence.regions = {r};
  zut_Prefs prefs("test", "prefs");
  ASSERT_TRUE(prefs.HasRecord());
  prefs.Record().showUSRegions = 1;
  zut_FrameGridDoc doc;
  doc.SetPrefs(&prefs);
  doc.SetRegionShapeMaker(&measure::MakeUltrasoundRegionBox);
  Lay(doc, &sequence, 64);
  const media::Rect rect{0, 0, 64, 64};
  const auto red = [](const media::RGBColor& c) { return c.red > 0x8000 && c.green < 0x8000; };
  {
    grid_test::World w(64, 64);
    ASSERT_EQ(doc.DrawItem(1, w.w, rect, false), media::noErr);
    EXPECT_TRUE(red(grid_test::PixelAt(w.w, 4, 6))) << "top-left corner";
    EXPECT_TRUE(red(grid_test::PixelAt(w.w, 63, 30))) << "bottom-right, cut at the width";
    EXPECT_TRUE(red(grid_test::PixelAt(w.w, 12, 14))) << "the reference mark";
  }
  // Printed with the frame's shapes: white, and red again afterwards.
  const auto white = [](const media::RGBColor& c) {
    return c.red > 0x8000 && c.green > 0x8000 && c.blue > 0x8000;
  };
  FrameShapesMgr& shapes = sequence.GetFrameInfo(1)->shapes;
  for (const bool printing : {true, false}) {
    shapes.SetPrintMode(printing, false, 16);
    grid_test::World w(64, 64);
    ASSERT_EQ(doc.DrawItem(1, w.w, rect, false), media::noErr);
    EXPECT_EQ(white(grid_test::PixelAt(w.w, 4, 6)), printing);
    EXPECT_EQ(red(grid_test::PixelAt(w.w, 4, 6)), !printing);
  }
  shapes.SetPrintMode(true, true, 16);
  {
    grid_test::World w(64, 64);
    ASSERT_EQ(doc.DrawItem(1, w.w, rect, false), media::noErr);
    EXPECT_TRUE(red(grid_test::PixelAt(w.w, 4, 6))) << "colours kept";
  }
  shapes.SetPrintMode(false, true, 8);
  prefs.Record().showUSRegions = 0;
  {
    grid_test::World w(64, 64);
    ASSERT_EQ(doc.DrawItem(1, w.w, rect, false), media::noErr);
    EXPECT_FALSE(red(grid_test::PixelAt(w.w, 4, 6)));
  }
  // Without preferences the boxes are not shown either.
  prefs.Record().showUSRegions = 1;
  doc.SetPrefs(nullptr);
  {
    grid_test::World w(64, 64);
    ASSERT_EQ(doc.DrawItem(1, w.w, rect, false), media::noErr);
    EXPECT_FALSE(red(grid_test::PixelAt(w.w, 4, 6)));
  }
}

// A 4096 x 4096 frame at 16 times its size shows its bottom-right corner: a shape point there
// lies beyond the 16-bit range of the view. Lines land where they belong, or not at all.
TEST_F(FrameGridShapesTest, AtSixteenTimesNearTheFarEdgeLinesLandWhereTheyBelong) {
  auto sequence = Sequence(4096);
  ASSERT_NE(sequence, nullptr);
  dk_FrameInfo* f = sequence->GetFrameInfo(1);
  f->display.fitToWindow = 0;
  f->display.zoom = 16 << 16;
  zut_FrameGridDoc doc;
  Lay(doc, sequence.get(), 160);
  const media::Rect rect{0, 0, 160, 160};
  {
    grid_test::World first(160, 160);
    ASSERT_EQ(doc.DrawItem(1, first.w, rect, false), media::noErr);
  }
  doc.SetItemScroll(1, 1 << 30, 1 << 30);  // as far as it goes: the bottom-right corner

  // A line from far up in the frame to the shown corner, steeper than a diagonal: pinning
  // its far end to the 16-bit range would bend it.
  f->shapes.AddShape(NewLine({10, 2000}, {4094, 4094}));
  grid_test::World w(160, 160);
  ASSERT_EQ(doc.DrawItem(1, w.w, rect, false), media::noErr);
  // The cell shows the last 10 image pixels of each axis, 16 view pixels each.
  const auto view = [](int32_t image) { return (image - 4086) * 16; };
  const GridPoint start{view(10), view(2000)}, end{view(4094), view(4094)};
  FrameGridTransDoc t(1, &doc, &rect, nullptr);
  GridPoint mapped;
  ASSERT_TRUE(t.MapImageToView32(GridPoint{10, 2000}, &mapped));
  EXPECT_EQ(mapped, start) << "beyond the 16-bit range";
  ASSERT_TRUE(t.MapImageToView32(GridPoint{4094, 4094}, &mapped));
  EXPECT_EQ(mapped, end);
  // On every shown row before the end, the stroke crosses where the line does.
  int rows = 0;
  for (int v = 0; v < end.v - 1; ++v) {
    const double slope = double(end.h - start.h) / double(end.v - start.v);
    const int h = static_cast<int>(std::lround(end.h + (v - end.v) * slope));
    if (h < 1 || h > 158) continue;
    int found = 0;
    for (int dh = -1; dh <= 1; ++dh) {
      const media::RGBColor c = grid_test::PixelAt(w.w, h + dh, v);
      found += c.red >= 0x8000 && c.green >= 0x8000 && c.blue < 0x8000 ? 1 : 0;
    }
    EXPECT_GT(found, 0) << "row " << v;
    ++rows;
  }
  EXPECT_GT(rows, 20);

  // A line wholly in the far, unshown part of the frame draws nothing: not wrapped into view.
  f->shapes.ReleaseAll();
  f->shapes.AddShape(NewLine({10, 10}, {20, 3000}));
  f->shapes.AddShape(NewLine({4000, 100}, {4010, 2000}));
  grid_test::World none(160, 160);
  ASSERT_EQ(doc.DrawItem(1, none.w, rect, false), media::noErr);
  EXPECT_EQ(CountYellow(none.w, 160, 160), 0);
}

}  // namespace
