// What every measurement shares: drawing through one entry that keeps the port's state and
// shows a selection only on the active item, colours in and out of print mode, draw bounds,
// unit texts and the label formats of every language.

#include "measure/DicomMeasurement.h"

#include <gtest/gtest.h>

#include <tuple>

#include "app/dk_Preferences.h"
#include "app/zut_Strings.h"
#include "measure/LineMeasurement.h"
#include "measure/MeasurementTexts.h"
#include "measure/USRegionMeasurement.h"
#include "media/Resources.h"
#include "resources/zut_Resources.h"
#include "tests/measure/measure_test_support.h"

namespace {

using measure::ImagePoint;
using measure::LineMeasurement;
using measure_test::Canvas;
using measure_test::Identity;
using measure_test::NewLine;
using measure_test::OtherItem;

// Points and rectangles here give the vertical coordinate first, while Canvas::Code takes h first.
// The line runs along row 30 from h 0 to 59 and the rectangle covers columns 20 to 39, so just
// those columns may hold ink.
TEST(DrawShapeInRect, KeepsThePortStateAndClipsToTheRectangle) {
  Canvas canvas(60, 60);
  SimpleAreaTransDoc t = Identity(60, 60);
  std::unique_ptr<LineMeasurement> line(NewLine({30, 0}, {30, 59}));
  // A pen size and colour unlike those a shape draws with, so that a drawing call that leaves its
  // own settings behind, or resets the port to defaults, shows up.
  media::PenSize(3, 3);
  const media::RGBColor blue{0, 0, 0xFFFF};
  media::RGBForeColor(&blue);
  measure::DrawShapeInRect(line.get(), media::MakeRect(0, 20, 60, 40), &t);
  media::PenState pen;
  media::GetPenState(&pen);
  EXPECT_EQ(pen.pnSize, media::MakePoint(3, 3));
  media::RGBColor fore;
  media::GetForeColor(&fore);
  EXPECT_EQ(fore, blue);
  media::Region clip;
  media::GetClip(&clip);
  // Drawing has to narrow the clip to the rectangle, so the wide-open clip must be back
  // afterwards; otherwise whatever is drawn next would be cut to columns 20 to 39.
  EXPECT_EQ(clip.Bounds(), media::MakeRect(-32767, -32767, 32767, 32767));
  for (int h = 0; h < 60; ++h) {
    const bool inside = h >= 20 && h < 40;
    EXPECT_EQ(canvas.Code(h, 30) != '.', inside) << h;
  }
}

// An exported frame at another size: the shape scales with it.
TEST(DrawShapeInRect, ThroughAScalingTransformIntoAnotherWorld) {
  Canvas canvas(128, 128);
  GenericTransDoc t(media::MakeRect(0, 0, 64, 64), media::MakeRect(0, 0, 128, 128), nullptr);
  std::unique_ptr<LineMeasurement> line(NewLine({10, 10}, {10, 30}));
  measure::DrawShapeInRect(line.get(), media::MakeRect(0, 0, 128, 128), &t);
  // The transform doubles 64 to 128, so row 10 becomes row 20 and h 10 to 30 becomes 20 to 60. The
  // end is exclusive for the line's own colour: 59 is its last yellow pixel.
  for (int h = 20; h < 60; ++h) EXPECT_EQ(canvas.Code(h, 20), 'Y') << h;
  EXPECT_EQ(canvas.Code(60, 20), '#') << "the shadow's extra pixel";
  EXPECT_EQ(canvas.Code(61, 20), '.');
}

TEST(DrawShapeInRect, EmptyShapesAndRectanglesDrawNothing) {
  Canvas canvas(60, 60);
  SimpleAreaTransDoc t = Identity(60, 60);
  // Start and end coincide, which makes the shape empty although the point lies well inside the
  // rectangle.
  std::unique_ptr<LineMeasurement> point(NewLine({30, 30}, {30, 30}));
  measure::DrawShapeInRect(point.get(), media::MakeRect(0, 0, 60, 60), &t);
  std::unique_ptr<LineMeasurement> line(NewLine({30, 0}, {30, 59}));
  // Top and bottom are both 10: a rectangle without height, tried with a line that does draw
  // elsewhere.
  measure::DrawShapeInRect(line.get(), media::MakeRect(10, 10, 10, 50), &t);
  // A null transform is accepted and draws nothing.
  measure::DrawShapeInRect(line.get(), media::MakeRect(0, 0, 60, 60), nullptr);
  EXPECT_EQ(canvas.CountNotWhite(), 0);
}

// A selected shape shows its colour and handles on the active item only, and keeps its flags.
TEST(DrawShapeInRect, TheSelectionShowsOnlyOnTheActiveItem) {
  std::unique_ptr<LineMeasurement> line(NewLine({30, 10}, {30, 50}));
  line->selected = line->edit = 1;
  {
    Canvas canvas(60, 60);
    SimpleAreaTransDoc active = Identity(60, 60);
    measure::DrawShapeInRect(line.get(), media::MakeRect(0, 0, 60, 60), &active);
    EXPECT_GT(canvas.Count('G'), 0);
    EXPECT_EQ(canvas.Count('Y'), 0);
    // The start is at h 10, row 30. A pixel two to the left and two up is off the line itself, so
    // ink there can come just from the handle.
    EXPECT_EQ(canvas.Code(8, 28), 'G') << "the start's handle";
  }
  {
    Canvas canvas(60, 60);
    GenericTransDoc other = OtherItem(60, 60);
    measure::DrawShapeInRect(line.get(), media::MakeRect(0, 0, 60, 60), &other);
    EXPECT_EQ(canvas.Count('G'), 0);
    EXPECT_GT(canvas.Count('Y'), 0);
    EXPECT_EQ(canvas.Code(8, 28), '.') << "no handles";
  }
  // The second drawing showed the shape as unselected, yet the flags must survive it, since the
  // same shape is still selected on the active item.
  EXPECT_EQ(line->selected, 1);
  EXPECT_EQ(line->edit, 1);
}

// Shapes take their colours and calibration rule from the source the program installs; a
// preferences record gives them, and without a source or a record the defaults stand.
TEST(MeasurementSettings, ComeFromTheInstalledSourceOrTheDefaults) {
  // One channel per colour is enough to tell the sources apart: the record below gives 2 and 5,
  // the defaults 0xFFFF for both.
  const auto green = [](const measure::MeasurementSettings& s) {
    return std::make_tuple(s.measurementColour.green, s.selectionColour.green, s.regionCalibration);
  };
  const auto defaults = std::make_tuple(uint16_t{0xFFFF}, uint16_t{0xFFFF}, true);
  zut_Prefs prefs("ostrel-test", "unused-prefs");
  EXPECT_EQ(green(measure::MeasurementSettingsFrom(nullptr)), defaults);
  EXPECT_EQ(green(measure::MeasurementSettingsFrom(&prefs)), defaults) << "no record yet";
  prefs.SetDefaults();
  prefs.Record().measurementColor = {1, 2, 3};
  prefs.Record().currentMeasurementColor = {4, 5, 6};
  prefs.Record().usloFlag = 0;
  const auto chosen = std::make_tuple(uint16_t{2}, uint16_t{5}, false);
  EXPECT_EQ(green(measure::MeasurementSettingsFrom(&prefs)), chosen);

  EXPECT_EQ(green(measure::GetMeasurementSettings()), defaults) << "no source installed";
  // The lambda holds a reference to the local prefs, so the source has to be removed again before
  // this test ends; the setting is shared by the whole program.
  measure::SetMeasurementSettingsSource(
      [&prefs] { return measure::MeasurementSettingsFrom(&prefs); });
  EXPECT_EQ(green(measure::GetMeasurementSettings()), chosen);
  prefs.Record().usloFlag = 1;  // read at each ask, not kept
  EXPECT_TRUE(measure::GetMeasurementSettings().regionCalibration);
  measure::SetMeasurementSettingsSource(nullptr);
  EXPECT_EQ(green(measure::GetMeasurementSettings()), defaults);
}

// Printing without keeping colours draws every shape white, region boxes included; leaving
// print mode gives each its own colour back.
TEST(FrameShapesPrintMode, WhiteWhilePrintingAndTheOwnColourAfterwards) {
  FrameShapesMgr frame;
  LineMeasurement* line = NewLine({10, 10}, {10, 50});
  frame.AddShape(line);
  auto* region = new measure::USRegionMeasurement(measure::ImageRect{20, 20, 40, 40}, {25, 25});
  frame.AddShape(region);
  // Kept before printing starts, because the region's colour is its own and not the yellow of the
  // measurements.
  const media::RGBColor regionRed = region->color;
  line->selected = 1;
  // The arguments are printing, keeping colours, and label text size. The line is selected at this
  // point, which shows that print white takes precedence over the selection colour.
  frame.SetPrintMode(true, false, 24);
  EXPECT_EQ(frame.printFlag, 1);
  EXPECT_EQ(line->printTextSize, 24);
  EXPECT_EQ(line->LabelTextSize(), 24);
  EXPECT_EQ(measure::GetShapeColor(*line), measure_test::kWhite) << "printed: no selection";
  EXPECT_EQ(region->color, measure_test::kWhite);
  frame.SetPrintMode(false, false, 8);
  EXPECT_EQ(measure::GetShapeColor(*line), measure_test::kGreen);
  line->selected = 0;
  EXPECT_EQ(measure::GetShapeColor(*line), measure_test::kYellow);
  EXPECT_EQ(region->color, regionRed);
  EXPECT_EQ(line->LabelTextSize(), 8);
  // Keeping colours changes none.
  frame.SetPrintMode(true, true, 24);
  EXPECT_EQ(measure::GetShapeColor(*line), measure_test::kYellow);
  // A new measurement colour reaches the drawing and the own colour of every shape.
  frame.SetPrintMode(false, true, 8);
  const media::RGBColor cyan{0, 0xFFFF, 0xFFFF};
  frame.SetColor(cyan);
  EXPECT_EQ(line->color, cyan);
  EXPECT_EQ(line->ownColor, cyan);
}

TEST(FrameShapesDraw, NothingInARectangleOf32PixelsOrLess) {
  FrameShapesMgr frame;
  // The line ends at h 30 and so lies inside both narrow rectangles below. The blank canvas
  // therefore comes from the size limit, not from clipping, and one side of 32 is enough to
  // trigger it.
  frame.AddShape(NewLine({2, 2}, {2, 30}));
  SimpleAreaTransDoc t = Identity(60, 60);
  {
    Canvas canvas(60, 60);
    frame.Draw(media::MakeRect(0, 0, 32, 60), &t);
    frame.Draw(media::MakeRect(0, 0, 60, 32), &t);
    EXPECT_EQ(canvas.CountNotWhite(), 0);
  }
  Canvas canvas(60, 60);
  frame.Draw(media::MakeRect(0, 0, 33, 33), &t);
  EXPECT_GT(canvas.CountNotWhite(), 0);
  // A manager without shapes must simply return; there is nothing to check but that the call comes
  // back.
  FrameShapesMgr none;
  none.Draw(media::MakeRect(0, 0, 60, 60), &t);
}

TEST(FrameShapesHits, TheTopmostShapeUnderThePointWins) {
  FrameShapesMgr frame;
  LineMeasurement* low = NewLine({20, 0}, {20, 50});
  LineMeasurement* high = NewLine({21, 10}, {21, 30});
  frame.AddShape(low);
  frame.AddShape(high);
  SimpleAreaTransDoc t = Identity(60, 60);
  // Both lines are in reach here: the next check shows that the low one is hit from a pixel away.
  // The one added last wins.
  EXPECT_EQ(frame.HitTestShapes(media::MakePoint(21, 20), &t), high);
  // At h 40 the upper line has already ended, at 30, so the lower one answers.
  EXPECT_EQ(frame.HitTestShapes(media::MakePoint(21, 40), &t), low);
  EXPECT_EQ(frame.HitTestShapes(media::MakePoint(50, 40), &t), nullptr);
}

TEST(DicomMeasurement, DrawBoundsGrowByHalfTheLineWidth) {
  std::unique_ptr<LineMeasurement> line(NewLine({10, 20}, {30, 5}));
  // The ends are given with h running from 20 back to 5; the bounds come out sorted.
  EXPECT_EQ(line->GetDrawBounds(), (measure::ImageRect{10, 5, 30, 20}));
  line->lineWidth = 3;
  // Half of 3 is taken as a whole pixel, 1, and added on each side: 10 to 30 becomes 9 to 31.
  EXPECT_EQ(line->GetDrawBounds(), (measure::ImageRect{9, 4, 31, 21}));
}

TEST(DicomMeasurement, UnitTexts) {
  // Pixel unit texts bring their own leading space, region unit texts do not. Pixel units of 0 or
  // below have no text, whereas region unit 0 reads as pixels.
  EXPECT_EQ(measure::GetPixelUnitText(-1), "");
  EXPECT_EQ(measure::GetPixelUnitText(0), "");
  EXPECT_EQ(measure::GetPixelUnitText(1), " HU");
  EXPECT_EQ(measure::GetPixelUnitText(2), " OD");
  EXPECT_EQ(measure::GetRegionUnitText(3), "cm");
  EXPECT_EQ(measure::GetRegionUnitText(12), "deg");
  EXPECT_EQ(measure::GetRegionUnitText(0), "pix");
}

// Every language fills the label formats with the English conversions, in the same order.
TEST(MeasurementTexts, EveryLanguageHasTheEnglishConversions) {
  // Offsets added to the number of the English list; a translated list uses the same entry
  // numbers.
  for (int16_t language : {2000, 6000, 8000, 10000}) {
    for (int16_t entry = 10; entry <= 59; ++entry) {
      const std::string english = media::GetIndString(res::MeasurementTexts, entry);
      const std::string other =
          media::GetIndString(static_cast<int16_t>(res::MeasurementTexts + language), entry);
      EXPECT_FALSE(other.empty()) << language << " " << entry;
      if (english == "%") continue;  // the percent unit, never a format
      std::string a, b;
      ASSERT_TRUE(measure::FormatConversions(english, &a)) << entry;
      ASSERT_TRUE(measure::FormatConversions(other, &b)) << language << " " << entry;
      // Only the conversion letters are compared, so wording, width and precision may differ.
      // Their order may not: the arguments are passed in English order, and a printf-style format
      // reading one as another type has undefined behaviour.
      EXPECT_EQ(a, b) << language << " " << entry << ": " << other;
    }
  }
}

// A translation whose conversions differ is never used as a format.
TEST(MeasurementTexts, AMismatchedTranslationFallsBackToEnglish) {
  const int16_t saved = gInterfaceLanguage;
  gInterfaceLanguage = 1;
  SetStringListReader([](int16_t list, int16_t entry) -> std::string {
    // This has the wrong conversions, and %n would write through an argument, so the English
    // format must be used instead. The angle entry matches and is used as it stands.
    if (list == 3212 && entry == measure::kTextLine) return "L%s %s %n";
    if (list == 3212 && entry == measure::kTextAngle) return "Angle %d : %.1f degrés";
    return media::GetIndString(list, entry);
  });
  SimpleAreaTransDoc t = Identity(100, 100);
  std::unique_ptr<LineMeasurement> line(NewLine({0, 0}, {3, 4}));
  line->labelNumber = 1;
  // The ends are 3 and 4 pixels apart in the two directions, so the length is the root of 9 + 16,
  // which is 5.
  EXPECT_EQ(line->GetValueText(&t), "L1, 5.00 pix");
  // The letters state what the caller passes, here an integer and a double; %.1f turns 12.34 into
  // 12.3.
  EXPECT_EQ(measure::FormatMeasurementText(measure::kTextAngle, "df", 2, 12.34),
            "Angle 2 : 12.3 degrés");
  EXPECT_EQ(measure::FormatMeasurementText(measure::kTextAngle, "dd", 2, 3), "")
      << "a caller that passes other conversions gets nothing";
  // Reader and language are global, so both are put back before the next test.
  SetStringListReader({});
  gInterfaceLanguage = saved;
  std::string letters;
  // The star would consume an extra integer and %ld expects a long. Letters alone could not
  // express either, so such formats are refused.
  EXPECT_FALSE(measure::FormatConversions("%*d", &letters));
  EXPECT_FALSE(measure::FormatConversions("%ld", &letters));
  // A doubled percent sign takes no argument and adds no letter; flags, width and precision are
  // dropped, so %-5.2f counts as f.
  EXPECT_TRUE(measure::FormatConversions("100%% %c%d %-5.2f %s", &letters));
  EXPECT_EQ(letters, "cdfs");
}

TEST(USRegionMeasurement, FramesTheRegionAndItsReferencePoint) {
  Canvas canvas(60, 60);
  SimpleAreaTransDoc t = Identity(60, 60);
  measure::USRegionMeasurement box(measure::ImageRect{10, 10, 40, 50}, ImagePoint{20, 30});
  measure::DrawShapeInRect(&box, media::MakeRect(0, 0, 60, 60), &t);
  // Bottom 40 and right 50 are exclusive, which puts the last frame pixel at h 49, row 39.
  EXPECT_EQ(canvas.Code(10, 10), 'R');
  EXPECT_EQ(canvas.Code(49, 39), 'R');
  EXPECT_EQ(canvas.Code(50, 40), '.') << "the frame lies inside the rectangle";
  // The reference point is h 30, row 20. The mark inks pixels two away on the diagonal and leaves
  // the point itself clear, so the image shows through there.
  EXPECT_EQ(canvas.Code(28, 18), 'R') << "the reference mark";
  EXPECT_EQ(canvas.Code(32, 22), 'R');
  EXPECT_EQ(canvas.Code(30, 20), '.');
  // The bottom, 5, lies above the top, 10; such an inverted rectangle counts as empty.
  measure::USRegionMeasurement empty(measure::ImageRect{10, 10, 5, 50}, ImagePoint{});
  EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace
