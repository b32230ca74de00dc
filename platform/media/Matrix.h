#pragma once
// 3x3 transformation matrices. A point (x, y) maps as the row vector (x, y, 1) times the
// matrix: x' = x*m[0][0] + y*m[1][0] + m[2][0], y' = x*m[0][1] + y*m[1][1] + m[2][1], each
// divided by w = x*m[0][2] + y*m[1][2] + m[2][2]. The first two columns are 16.16 fixed,
// the third column 2.30 fractions.

#include "media/Fixed.h"
#include "media/Geometry.h"

namespace media {

struct MatrixRecord {
  Fixed matrix[3][3] = {{fixed1, 0, 0}, {0, fixed1, 0}, {0, 0, fract1}};
};

struct FixedPoint {
  Fixed x = 0;
  Fixed y = 0;
};

struct FixedRect {
  Fixed left = 0;
  Fixed top = 0;
  Fixed right = 0;
  Fixed bottom = 0;
};

enum : int16_t {
  identityMatrixType = 0x00,
  translateMatrixType = 0x01,
  scaleMatrixType = 0x02,
  scaleTranslateMatrixType = 0x03,
  linearMatrixType = 0x04,
  linearTranslateMatrixType = 0x05,
  perspectiveMatrixType = 0x06
};

void SetIdentityMatrix(MatrixRecord* m);
void CopyMatrix(const MatrixRecord* from, MatrixRecord* to);
bool EqualMatrix(const MatrixRecord* a, const MatrixRecord* b);
int16_t GetMatrixType(const MatrixRecord* m);
// m becomes m followed by a translation.
void TranslateMatrix(MatrixRecord* m, Fixed dx, Fixed dy);
// m becomes m followed by a scale about the point (aboutX, aboutY).
void ScaleMatrix(MatrixRecord* m, Fixed sx, Fixed sy, Fixed aboutX, Fixed aboutY);
// m becomes m followed by a rotation (degrees, counter-clockwise on screen) about a point.
void RotateMatrix(MatrixRecord* m, Fixed degrees, Fixed aboutX, Fixed aboutY);
// b becomes a followed by b.
void ConcatMatrix(const MatrixRecord* a, MatrixRecord* b);
// The matrix that maps rectangle src onto rectangle dst (scale and translation).
void RectMatrix(MatrixRecord* m, const Rect* src, const Rect* dst);
// false when m is not invertible (inverse left unchanged).
bool InverseMatrix(const MatrixRecord* m, MatrixRecord* inverse);
// Maps the four corners of r; r becomes their bounding rectangle (edges rounded to nearest,
// halves upward). When points is given it receives the four mapped corners (top-left,
// top-right, bottom-right, bottom-left). Returns true when the result is still an upright
// rectangle (no rotation, skew or perspective).
bool TransformRect(const MatrixRecord* m, Rect* r, FixedPoint* points);
bool TransformFixedRect(const MatrixRecord* m, FixedRect* r, FixedPoint* points);
void TransformFixedPoints(const MatrixRecord* m, FixedPoint* points, int32_t count);
void TransformPoints(const MatrixRecord* m, Point* points, int32_t count);

}  // namespace media
