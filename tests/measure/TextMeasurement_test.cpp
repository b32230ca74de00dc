// Text comments and pixel values: their texts, places in the image, hits and drags.

#include "measure/TextMeasurement.h"

#include <gtest/gtest.h>

#include "tests/measure/measure_test_support.h"

namespace {

using measure::EyeDropMeasurement;
using measure::ImagePoint;
using measure::TextMeasurement;
using measure_test::Canvas;
using measure_test::Identity;

// The limit counts bytes, not characters. 254 letters and a two-byte UTF-8 character make 256
// bytes; cutting at 255 would leave half a character, so the whole character goes and 254 bytes
// remain.
TEST(TextMeasurement, KeepsAtMost255BytesCutBetweenCharacters) {
  TextMeasurement t;
  EXPECT_EQ(t.GetText(), "text annot");
  t.SetText(std::string(300, 'a'));
  EXPECT_EQ(t.GetText().size(), 255u);
  t.SetText(std::string(254, 'a') + "\xC3\xA9");  // the last character would be cut in half
  EXPECT_EQ(t.GetText(), std::string(254, 'a'));
  t.labelNumber = 2;
  t.SetText("note");
  EXPECT_EQ(t.GetLabelText(), "T2 : note");
  t.sharedByAllFrames = 1;
  EXPECT_EQ(t.GetLabelText(), "*T2 : note");
  t.SetText("");
  EXPECT_TRUE(t.IsEmpty());
}

// The longest text allowed, in a wide letter, must pass through drawing, measuring and labelling
// without being shortened.
TEST(TextMeasurement, ALongCommentIsDrawnAndMeasuredWithinItsBuffer) {
  Canvas canvas(400, 60);
  SimpleAreaTransDoc view = Identity(400, 60);
  TextMeasurement t;
  t.SetText(std::string(255, 'W'));
  t.position = ImagePoint{40, 10};
  t.selected = t.edit = 1;
  measure::DrawShapeInRect(&t, media::MakeRect(0, 0, 60, 400), &view);
  EXPECT_GT(canvas.Count('G'), 0) << "selected: the selection colour";
  const measure::ViewRect b = t.GetViewBounds(&view);
  // The position is the lower left corner of the text: row 40 is the bottom and column 10 the left
  // side.
  EXPECT_EQ(b.left, 10);
  EXPECT_EQ(b.bottom, 40);
  EXPECT_GT(b.right, 400) << "wider than the view: it is clipped, not wrapped";
  // The five extra bytes are the T, a one-digit number and the " : " between number and text, so
  // the 255-byte limit applies to the text and not to the whole label.
  EXPECT_EQ(t.GetLabelText().size(), 255u + 5u);
}

TEST(TextMeasurement, DraggedPastTheEdgeItStaysOnTheLastRowOrColumn) {
  SimpleAreaTransDoc view = Identity(100, 80);
  TextMeasurement t;
  // With no part grabbed, SetPoint puts the text at the point. With the body grabbed it starts a
  // drag, and DragPart does the moving.
  t.draggedPart = 0;
  t.SetPoint(media::MakePoint(50, 50), &view);
  EXPECT_EQ(t.position, (ImagePoint{50, 50}));
  t.draggedPart = kShapePartBody;
  t.SetPoint(media::MakePoint(50, 50), &view);
  // The view is 100 wide and 80 high, so the last column is 99 and the last row 79. Each axis is
  // limited by itself: here the row stays 50 while the column stops at 99.
  t.DragPart(media::MakePoint(50, 500), &view);
  EXPECT_EQ(t.position, (ImagePoint{50, 99}));
  t.DragPart(media::MakePoint(900, 500), &view);
  EXPECT_EQ(t.position, (ImagePoint{79, 99}));
  t.DragPart(media::MakePoint(-300, -300), &view);
  EXPECT_EQ(t.position, (ImagePoint{0, 0}));
}

TEST(TextMeasurement, AClickOnTheTextHitsIt) {
  SimpleAreaTransDoc view = Identity(200, 100);
  TextMeasurement t;
  t.position = ImagePoint{50, 20};
  const measure::ViewRect b = t.GetViewBounds(&view);
  ASSERT_FALSE(b.Empty());
  // The bounds include their last row and column: the bottom right corner still hits, and one row
  // further down misses.
  EXPECT_EQ(t.FindPart(media::MakePoint(b.top, b.left), &view), kShapePartBody);
  EXPECT_EQ(t.FindPart(media::MakePoint(b.bottom, b.right), &view), kShapePartBody);
  EXPECT_EQ(t.FindPart(media::MakePoint(b.bottom + 1, b.left), &view), 0);
  EXPECT_TRUE(t.HitTest(&view, media::MakePoint(b.top + 1, b.left + 1)));
  EXPECT_EQ(t.CursorForPoint(media::MakePoint(b.top, b.left), &view), measure::kCursorBody);
}

// Positions are stored row first from 0 but shown as x, y from 1, so {9, 4} reads x:5, y:10. The
// grey flag chooses between the single value and the three displayed channels.
TEST(EyeDropMeasurement, TextsOfGreyDensityAndColourPixels) {
  SimpleAreaTransDoc view = Identity(100, 100);
  EyeDropMeasurement e(nullptr);
  e.labelNumber = 1;
  e.position = ImagePoint{0, 0};
  e.grey = 1;
  e.pixelValueUnit = kUnitHounsfield;
  e.pixel.value = -1000;
  EXPECT_EQ(e.GetValueText(&view), "(x:1, y:1) -1000 HU");
  EXPECT_EQ(e.GetLabelText(), "E1, -1000 HU");
  e.pixelValueUnit = kUnitOpticalDensity;
  // Densities are held in thousandths: 1500 reads 1.500.
  e.pixel.value = 1500;
  EXPECT_EQ(e.GetValueText(&view), "(x:1, y:1) 1.500 OD");
  EXPECT_EQ(e.GetLabelText(), "E1, 1.500 OD");
  e.pixelValueUnit = kUnitNone;
  e.pixel.value = 37;
  e.position = ImagePoint{9, 4};
  EXPECT_EQ(e.GetValueText(&view), "(x:5, y:10) 37");
  e.grey = 0;
  // Channels hold 16 bits, and the text shows the high byte: 0x1212 gives 0x12 = 18. 0xFEFE is
  // negative once cast to int16_t and must still read 254.
  e.pixel.displayed[0] = static_cast<int16_t>(0x1212);
  e.pixel.displayed[1] = static_cast<int16_t>(0xFEFE);
  e.pixel.displayed[2] = 0;
  EXPECT_EQ(e.GetValueText(&view), "(x:5, y:10) 18/254/0 RGB");
  EXPECT_EQ(e.GetLabelText(), "E1, 18/254/0 RGB");
  e.shortDescription = 1;
  e.sharedByAllFrames = 1;
  EXPECT_EQ(e.GetValueText(&view), "*E1");
  // The call returns true yet leaves the line empty; the starting text proves that the old content
  // is cleared.
  std::string line = "untouched";
  EXPECT_TRUE(e.GetExportLine(&line));
  EXPECT_EQ(line, "");
}

TEST(EyeDropMeasurement, TheMarkAndTheLabelHitAndWithoutAGridItStaysPut) {
  SimpleAreaTransDoc view = Identity(200, 200);
  EyeDropMeasurement e(nullptr);
  e.position = ImagePoint{100, 50};
  // The mark reaches two pixels along its diagonals from (100, 50). Three rows straight down is
  // already a miss.
  EXPECT_EQ(e.FindPart(media::MakePoint(102, 48), &view), kShapePartBody) << "the X";
  EXPECT_EQ(e.FindPart(media::MakePoint(103, 50), &view), 0);
  const measure::ViewRect b = e.GetViewBounds(&view);
  EXPECT_EQ(e.FindPart(media::MakePoint(b.top + 1, b.right - 1), &view), kShapePartBody);
  EXPECT_TRUE(e.HitTest(&view, media::MakePoint(100, 50)));
  // The probe was built with a null grid, so press and drag must leave its position alone.
  e.SetPoint(media::MakePoint(10, 10), &view);
  e.DragPart(media::MakePoint(20, 20), &view);
  EXPECT_EQ(e.position, (ImagePoint{100, 50})) << "only a probe with a grid follows the mouse";
  // Clone returns an object the caller owns, and the copy must carry the position along.
  std::unique_ptr<BaseMeasurement> copy(e.Clone());
  EXPECT_EQ(static_cast<EyeDropMeasurement*>(copy.get())->position, e.position);
}

}  // namespace
