/*
 * Builds matrices with the translate, scale, rotate, concat and inverse calls, then checks their
 * reported type and where they move known rectangles and points. Rect and Point take the vertical
 * value before the horizontal one, while FixedPoint is read by x and y.
 */
#include "media/Matrix.h"

#include <gtest/gtest.h>

namespace media {
namespace {

// ScaleMatrix works on what the matrix already holds, so a scale after a translation reports the
// combined type.
TEST(MatrixTest, TypesOfBasicMatrices) {
  MatrixRecord m;
  EXPECT_EQ(GetMatrixType(&m), identityMatrixType);
  TranslateMatrix(&m, Long2Fix(5), 0);
  EXPECT_EQ(GetMatrixType(&m), translateMatrixType);
  ScaleMatrix(&m, Long2Fix(2), Long2Fix(2), 0, 0);
  EXPECT_EQ(GetMatrixType(&m), scaleTranslateMatrixType);
  MatrixRecord s;
  ScaleMatrix(&s, Long2Fix(2), fixed1, 0, 0);
  EXPECT_EQ(GetMatrixType(&s), scaleMatrixType);
  MatrixRecord r;
  RotateMatrix(&r, Long2Fix(90), 0, 0);
  EXPECT_EQ(GetMatrixType(&r), linearMatrixType);
  r.matrix[0][2] = 1;
  EXPECT_EQ(GetMatrixType(&r), perspectiveMatrixType);
}

TEST(MatrixTest, RectMatrixMapsOneRectangleOntoAnother) {
  Rect src = MakeRect(0, 0, 100, 200), dst = MakeRect(10, 20, 60, 120);
  MatrixRecord m;
  RectMatrix(&m, &src, &dst);
  EXPECT_EQ(GetMatrixType(&m), scaleTranslateMatrixType);
  Rect r = src;
  FixedPoint corners[4];
  EXPECT_TRUE(TransformRect(&m, &r, corners));
  EXPECT_EQ(r, dst);
  // The destination is 100 wide and 50 high, so both axes halve: the bottom right corner (200,
  // 100) goes to (120, 60).
  EXPECT_EQ(corners[2].x, Long2Fix(120));
  EXPECT_EQ(corners[2].y, Long2Fix(60));
}

TEST(MatrixTest, RotationGivesTheBoundingRectangle) {
  MatrixRecord m;
  RotateMatrix(&m, Long2Fix(90), 0, 0);
  Rect r = MakeRect(0, 0, 10, 20);  // 20 wide, 10 high
  EXPECT_FALSE(TransformRect(&m, &r, nullptr));
  // The turn takes (x, y) to (-y, x), so x spans -10 to 0 and y spans 0 to 20.
  EXPECT_EQ(r, MakeRect(0, -10, 20, 0));
}

TEST(MatrixTest, ScaleAboutAPointAndInverse) {
  MatrixRecord m;
  ScaleMatrix(&m, Long2Fix(2), Long2Fix(3), Long2Fix(10), Long2Fix(10));
  Point pts[2] = {MakePoint(10, 10), MakePoint(11, 12)};  // (v, h)
  TransformPoints(&m, pts, 2);
  EXPECT_EQ(pts[0], MakePoint(10, 10));
  // h is 10 + (12 - 10) * 2 = 14, v is 10 + (11 - 10) * 3 = 13.
  EXPECT_EQ(pts[1], MakePoint(13, 14));
  MatrixRecord inv;
  ASSERT_TRUE(InverseMatrix(&m, &inv));
  TransformPoints(&inv, pts, 2);
  EXPECT_EQ(pts[1], MakePoint(11, 12));
  MatrixRecord zero;
  zero.matrix[0][0] = 0;
  EXPECT_FALSE(InverseMatrix(&zero, &inv));
}

TEST(MatrixTest, ConcatAppliesTheFirstMatrixFirst) {
  MatrixRecord a, b;
  TranslateMatrix(&a, Long2Fix(1), 0);
  ScaleMatrix(&b, Long2Fix(2), Long2Fix(2), 0, 0);
  ConcatMatrix(&a, &b);  // translate, then scale
  Point p = MakePoint(0, 0);
  TransformPoints(&b, &p, 1);
  // (0 + 1) * 2 = 2; scaling first would give 1.
  EXPECT_EQ(p, MakePoint(0, 2));
}

}  // namespace
}  // namespace media
