// Labels with a drop shadow: line splitting, placement by alignment, the shadow's offset, and
// the port left as it was.

#include "imaging/zut_ShadowedText.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/GWorld.h"
#include "media/QuickDraw.h"

namespace {

// Each row gives the text, the index where the second line begins, and whether the text counts as
// one line. The index points past the whole break: "ab\ncd" gives 3, while "ab\r\ncd" gives 4
// because the pair is a single break. A break at the very end still moves the index to the text's
// length but leaves one line, since nothing follows it.
TEST(SplitFirstLine, FindsTheSecondLine) {
  struct Case {
    const char* text;
    size_t start;
    bool oneLine;
  };
  for (const Case& c : {Case{"abc", 3, true}, Case{"ab\ncd", 3, false}, Case{"ab\rcd", 3, false},
                        Case{"ab\r\ncd", 4, false}, Case{"ab\n", 3, true}, Case{"ab\r\n", 4, true},
                        Case{"", 0, true}}) {
    const zut_FirstLine f = SplitFirstLine(c.text, std::strlen(c.text));
    EXPECT_EQ(c.start, f.secondLineStart) << c.text;
    EXPECT_EQ(c.oneLine, f.oneLine) << c.text;
  }
  // A null text is treated as empty even when the length passed with it is 5.
  const zut_FirstLine none = SplitFirstLine(nullptr, 5);
  EXPECT_EQ(0u, none.secondLineStart);
  EXPECT_TRUE(none.oneLine);
}

// A half-open box grown pixel by pixel. It starts inside out, so the first pixel found sets all
// four sides through min and max. The bottom then becomes at least 1, which is why a negative
// bottom means that no pixel was found.
struct Box {
  int32_t top = 1 << 20, left = 1 << 20, bottom = -1, right = -1;
  bool Empty() const { return bottom < 0; }
};

class ShadowedTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media::GetGWorld(&savedPort_, &savedDevice_);
    const media::Rect bounds = media::MakeRect(0, 0, 100, 300);
    ASSERT_EQ(0, media::NewGWorld(&world_, 32, &bounds, nullptr, nullptr, 0));
    media::SetGWorld(world_, nullptr);
    media::EraseRect(&bounds);
  }
  void TearDown() override {
    // The saved port becomes current again before the offscreen world is disposed of, so the
    // current port does not refer to a world that has gone.
    media::SetGWorld(savedPort_, savedDevice_);
    media::DisposeGWorld(world_);
  }
  // The bounding boxes of the pure-red (label) and black (shadow) pixels.
  void Boxes(Box& red, Box& black) {
    media::PixMapHandle pm = media::GetGWorldPixMap(world_);
    for (int32_t v = 0; v < 100; ++v) {
      for (int32_t h = 0; h < 300; ++h) {
        media::RGBColor c{};
        ASSERT_TRUE(media::GetPixelRGB(pm, h, v, &c));
        Box* b = nullptr;
        // Pixels between the two thresholds, such as smoothed edges, belong to neither box. White
        // is left out of the red box by its high green value.
        if (c.red > 0xC000 && c.green < 0x4000) b = &red;
        if (c.red < 0x2000 && c.green < 0x2000) b = &black;
        if (b == nullptr) continue;
        b->top = std::min(b->top, v);
        b->left = std::min(b->left, h);
        b->bottom = std::max(b->bottom, v + 1);
        b->right = std::max(b->right, h + 1);
      }
    }
  }
  media::GWorldPtr world_ = nullptr;
  media::CGrafPtr savedPort_ = nullptr;
  media::GDHandle savedDevice_ = nullptr;
  const CP_RGBColor red_{0xFFFF, 0, 0};
};

TEST_F(ShadowedTextTest, AlignmentPlacesTheLabelAndTheShadowFollowsItByOnePixel) {
  struct Case {
    int32_t alignment;
    const char* where;
  };
  for (const Case& c : {Case{0, "left"}, Case{-2, "left"}, Case{-1, "right"}, Case{1, "centre"}}) {
    const media::Rect all = media::MakeRect(0, 0, 100, 300);
    // All cases draw into the same world, so the label of the case before must be wiped first.
    media::EraseRect(&all);
    // The point is given as vertical, then horizontal: row 20, column 150.
    DrawShadowedText("Label", CP_Point{20, 150}, 14, red_, c.alignment);
    Box red, black;
    Boxes(red, black);
    ASSERT_FALSE(red.Empty()) << c.alignment;
    ASSERT_FALSE(black.Empty()) << c.alignment;
    // Glyph edges are smoothed: the shadow's outer column may be too light to count.
    EXPECT_NEAR(red.right + 1, black.right, 1) << c.alignment;
    EXPECT_NEAR(red.bottom + 1, black.bottom, 1) << c.alignment;
    EXPECT_GE(black.right, red.right) << c.alignment;
    EXPECT_GE(red.top, 20) << "one line hangs below the point";
    const std::string where = c.where;
    if (where == "left") {
      EXPECT_GE(red.left, 150) << c.alignment;
    }
    if (where == "right") {
      EXPECT_LE(red.right, 151) << c.alignment;
    }
    if (where == "centre") {
      EXPECT_LT(red.left, 150);
      EXPECT_GT(red.right, 150);
      // The middle may miss column 150 by a few pixels, because ink does not fill a label's
      // measured width evenly.
      EXPECT_LE(std::abs((red.left + red.right) / 2 - 150), 3);
    }
  }
}

TEST_F(ShadowedTextTest, TwoLinesStraddleThePointAndTheTrailingBreakIsOneLine) {
  // The point is at row 50, and the checks expect ink on both sides of it: two lines are placed
  // around the point, whereas a single line hangs below it.
  DrawShadowedText("Top\nBottom", CP_Point{50, 20}, 14, red_, 0);
  Box red, black;
  Boxes(red, black);
  EXPECT_LT(red.top, 50);
  EXPECT_GT(red.bottom, 50);

  const media::Rect all = media::MakeRect(0, 0, 100, 300);
  media::EraseRect(&all);
  DrawShadowedText("Only\n", CP_Point{50, 20}, 14, red_, 0);
  Box one, oneShadow;
  Boxes(one, oneShadow);
  EXPECT_GE(one.top, 50);
}

TEST_F(ShadowedTextTest, LeavesThePortAsItWas) {
  // The font, size and colour set here differ from what the label is drawn with (size 9, red), so
  // a setting left behind by the drawing would show in the checks.
  media::TextFont(media::FontIdForName("Courier New"));
  media::TextSize(20);
  const media::RGBColor green{0, 0xFFFF, 0};
  media::RGBForeColor(&green);
  DrawShadowedText("x", CP_Point{10, 10}, 9, red_, 0);
  media::RGBColor fore{};
  media::GetForeColor(&fore);
  EXPECT_EQ(green, fore);
  EXPECT_EQ(20, world_->txSize);
  EXPECT_EQ(media::FontIdForName("Courier New"), world_->txFont);
}

TEST_F(ShadowedTextTest, CentredLabelIsCutToItsRectangle) {
  // The checks take the frame as top 10, left 100 and width 60, so its right edge is column 160.
  // The limits of 99 and 162 leave a little room for smoothing and for the shadow, which reaches
  // further right than the label.
  DrawCenteredLabel(CP_Frame{10, 100, 40, 60}, "A rather long label for a small cell", red_);
  Box red, black;
  Boxes(red, black);
  ASSERT_FALSE(red.Empty());
  EXPECT_GE(red.left, 99);
  EXPECT_LE(black.right, 162);
  EXPECT_GE(red.top, 10);
}

}  // namespace
