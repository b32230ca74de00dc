// The line the controller draws perpendicular to a chosen line through the clicked point.

#include <gtest/gtest.h>

#include <map>

#include "controller_fixtures.h"

namespace {

using controllertest::Wired;

// Table tests check the two geometry functions on their own: one finds the foot of the
// perpendicular, the other how far the new line runs from that foot inside the image. The last
// test sends the window command with a line and looks at the shape the controller adds, using a
// small line class and line service defined here. Points are row first, column second throughout.
struct Pt {
  int32_t row, column;
};

// The foot is start + t * (end - start), with t the projection of the point on the line. For the
// diagonal, t = (0 * 10 + 10 * 10) / 200 = 0.5, giving (5, 5). The last case tells truncation from
// rounding, since 1.5 must become column 1, not 2.
TEST(Perpendicular, FootOnTheLine) {
  const struct {
    Pt start, end, point, foot;
  } cases[] = {
      {{1, 0}, {1, 9}, {5, 4}, {1, 4}},     // horizontal
      {{0, 2}, {9, 2}, {5, 7}, {5, 2}},     // vertical
      {{0, 0}, {10, 10}, {0, 10}, {5, 5}},  // diagonal: projection
      {{0, 0}, {3, 9}, {5, 0}, {0, 1}},     // t = 15/90: (0.5, 1.5) truncated
  };
  for (const auto& c : cases) {
    const int32_t s[2] = {c.start.row, c.start.column}, e[2] = {c.end.row, c.end.column};
    const int32_t p[2] = {c.point.row, c.point.column};
    int32_t f[2];
    FootOfPerpendicular(s, e, p, f);
    EXPECT_EQ(c.foot.row, f[0]) << c.point.row << "," << c.point.column;
    EXPECT_EQ(c.foot.column, f[1]) << c.point.row << "," << c.point.column;
  }
}

// In the first case the length is 38: up from row 30 ends at -8 and down at 68, both outside, so
// the line goes to the edge instead. In the last case the length is 18; halved to 9 it still ends
// near row -1.4, so it must be halved again before it fits at (2, 8).
TEST(Perpendicular, EndInsideTheImage) {
  const struct {
    const char* name;
    Pt start, end, foot;
    // Width comes first here, unlike the points: 10, 3 is an image with rows 0 to 2.
    int32_t width, height;
    bool made;
    Pt tip;
  } cases[] = {
      // Length min(103, w - 2, h - 2): 103 in 200 x 200, 38 in 40 x 40.
      {"horizontal: up, else down, else to the edge",
       {30, 0},
       {30, 30},
       {30, 5},
       40,
       40,
       true,
       {1, 5}},
      {"horizontal in the upper half: to the bottom",
       {10, 0},
       {10, 30},
       {10, 5},
       40,
       40,
       true,
       {39, 5}},
      {"horizontal with room above", {150, 0}, {150, 30}, {150, 5}, 200, 200, true, {47, 5}},
      {"horizontal near the top: down", {1, 0}, {1, 3}, {1, 2}, 4, 4, true, {3, 2}},
      {"horizontal drawn leftwards: down", {20, 30}, {20, 0}, {20, 5}, 200, 200, true, {123, 5}},
      {"vertical drawn upwards: left, else right, else to the edge",
       {9, 10},
       {0, 10},
       {5, 10},
       40,
       40,
       true,
       {5, 39}},
      {"vertical with room to the left", {9, 150}, {0, 150}, {5, 150}, 200, 200, true, {5, 47}},
      {"vertical drawn downwards: right", {0, 1}, {3, 1}, {2, 1}, 4, 4, true, {2, 3}},
      {"three pixels high, horizontal: one pixel", {1, 0}, {1, 5}, {1, 2}, 10, 3, true, {0, 2}},
      {"three pixels high, oblique: none", {0, 0}, {2, 5}, {1, 2}, 10, 3, false, {0, 0}},
      {"oblique: halved until inside", {0, 0}, {10, 10}, {5, 5}, 20, 20, true, {2, 8}},
  };
  for (const auto& c : cases) {
    const int32_t s[2] = {c.start.row, c.start.column}, e[2] = {c.end.row, c.end.column};
    const int32_t f[2] = {c.foot.row, c.foot.column};
    int32_t tip[2] = {0, 0};
    const bool made = PerpendicularEnd(s, e, f, c.width, c.height, tip);
    EXPECT_EQ(c.made, made) << c.name;
    // The tip is compared only when a line was both expected and made; a mismatch between the two
    // is already reported above.
    if (!c.made || !made) continue;
    EXPECT_EQ(c.tip.row, tip[0]) << c.name;
    EXPECT_EQ(c.tip.column, tip[1]) << c.name;
  }
}

class TestLine : public BaseMeasurement {
 public:
  TestLine(Pt a, Pt b) : a(a), b(b) {}
  // Only the two ends are carried over; base fields such as the pixel spacing start afresh in the
  // clone.
  std::unique_ptr<BaseMeasurement> Clone() const override {
    return std::make_unique<TestLine>(a, b);
  }
  uint32_t GetKind() const override { return 'line'; }
  Pt a, b;
};

class Lines : public DOLineShapes {
 public:
  bool GetLineEnds(BaseMeasurement* line, int32_t start[2], int32_t end[2]) override {
    auto* l = dynamic_cast<TestLine*>(line);
    // A null pointer or another kind of shape ends here too, with both output arrays left
    // untouched.
    if (l == nullptr) return false;
    start[0] = l->a.row, start[1] = l->a.column, end[0] = l->b.row, end[1] = l->b.column;
    return true;
  }
  std::unique_ptr<BaseMeasurement> NewLineLike(BaseMeasurement* source, const int32_t start[2],
                                               const int32_t end[2]) override {
    auto m = std::make_unique<TestLine>(Pt{start[0], start[1]}, Pt{end[0], end[1]});
    m->pixelSpacing[0] = source->pixelSpacing[0];
    return m;
  }
};

using controllertest::ClickGrid;

// Each scope gets a fresh setup, so shapes from one pass cannot affect the counts of the next.
TEST(Perpendicular, AddedToTheFrameOrSpreadByScope) {
  for (int32_t scope : {kScopeCurrentFrame, kScopeWholeSequence}) {
    Wired w(scope);
    ClickGrid grid;
    Lines lines;
    w.controller.SetFrameGrid(&grid);
    w.controller.SetLineShapes(&lines);
    w.Show(w.list.usGrey, 2);
    auto* l = new TestLine({1, 0}, {1, 3});
    w.list.usGrey->GetFrameInfo(2)->shapes.AddShape(l);
    w.Send(kMsgFamilyWindowCommand, 107, static_cast<BaseMeasurement*>(l));
    FrameShapesMgr& shapes = w.list.usGrey->GetFrameInfo(2)->shapes;
    ASSERT_EQ(2, shapes.List().Count());
    // The added line must have become the current shape, which is how the test gets hold of it.
    auto* m = dynamic_cast<TestLine*>(shapes.GetCurrentShape());
    ASSERT_NE(nullptr, m);
    EXPECT_NE(l, m);
    // Click (3, 2) on the line of row 1: foot (1, 2), two pixels down in a 4 x 4 image.
    EXPECT_EQ(1, m->a.row);
    EXPECT_EQ(2, m->a.column);
    EXPECT_EQ(3, m->b.row);
    EXPECT_EQ(2, m->b.column);
    EXPECT_EQ(1, m->selected);
    // Frame 4 was not on show, so it gains a line only when the scope is the whole sequence.
    EXPECT_EQ(scope == kScopeWholeSequence ? 1 : 0,
              w.list.usGrey->GetFrameInfo(4)->shapes.List().Count());
    // Comparing the whole vector also proves that the grid was told exactly once.
    EXPECT_EQ((std::vector<controllertest::GridCall>{{14, scope == kScopeWholeSequence ? -1 : 0}}),
              grid.changes);
  }
}

}  // namespace
