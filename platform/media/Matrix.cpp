/*
 * Builds, classifies, combines and applies 3x3 fixed-point matrices. Points are row vectors, so
 * offsets sit in the third row and a later step multiplies from the right. Translating and scaling
 * work directly in fixed point while a matrix has no rotation, skew or perspective; otherwise the
 * matrix goes to double, is multiplied and is converted back. A null matrix makes a function
 * return without touching anything.
 */
#include "media/Matrix.h"

#include <algorithm>
#include <cmath>

namespace media {
namespace {

struct D3 {
  double m[3][3];
};

// The third column is stored as Fract and the other two as Fixed, so each needs its own
// conversion, here and in FromDouble.
D3 ToDouble(const MatrixRecord& r) {
  D3 d{};
  for (int i = 0; i < 3; ++i) {
    d.m[i][0] = Fix2X(r.matrix[i][0]);
    d.m[i][1] = Fix2X(r.matrix[i][1]);
    d.m[i][2] = Frac2X(r.matrix[i][2]);
  }
  return d;
}

MatrixRecord FromDouble(const D3& d) {
  MatrixRecord r;
  for (int i = 0; i < 3; ++i) {
    r.matrix[i][0] = X2Fix(d.m[i][0]);
    r.matrix[i][1] = X2Fix(d.m[i][1]);
    r.matrix[i][2] = X2Frac(d.m[i][2]);
  }
  return r;
}

D3 Mul(const D3& a, const D3& b) {
  D3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += a.m[i][k] * b.m[k][j];
      c.m[i][j] = s;
    }
  return c;
}

// Multiplying on the right makes d act after what m already does.
void Append(MatrixRecord* m, const D3& d) { *m = FromDouble(Mul(ToDouble(*m), d)); }

// Divides by w only when perspective makes it differ from 1. At w = 0 the undivided sums are
// returned.
void Map(const D3& d, double x, double y, double* ox, double* oy) {
  double w = x * d.m[0][2] + y * d.m[1][2] + d.m[2][2];
  double nx = x * d.m[0][0] + y * d.m[1][0] + d.m[2][0];
  double ny = x * d.m[0][1] + y * d.m[1][1] + d.m[2][1];
  if (w != 0 && w != 1.0) {
    nx /= w;
    ny /= w;
  }
  *ox = nx;
  *oy = ny;
}

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2. Results beyond 16 bits are clamped
// rather than wrapped.
int16_t RoundHalfUp16(double v) {
  double r = std::floor(v + 0.5);
  return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

}  // namespace

void SetIdentityMatrix(MatrixRecord* m) {
  if (m) *m = MatrixRecord{};
}

void CopyMatrix(const MatrixRecord* from, MatrixRecord* to) {
  if (from && to) *to = *from;
}

// Compares the stored values exactly, with no tolerance. Null equals nothing, not even another
// null.
bool EqualMatrix(const MatrixRecord* a, const MatrixRecord* b) {
  if (!a || !b) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (a->matrix[i][j] != b->matrix[i][j]) return false;
  return true;
}

// Tests run from the most general kind to the simplest. Callers compare the result with <=, so the
// order of the type constants matters.
int16_t GetMatrixType(const MatrixRecord* m) {
  if (!m) return identityMatrixType;
  const auto& x = m->matrix;
  if (x[0][2] != 0 || x[1][2] != 0 || x[2][2] != fract1) return perspectiveMatrixType;
  bool translate = x[2][0] != 0 || x[2][1] != 0;
  if (x[0][1] != 0 || x[1][0] != 0) return translate ? linearTranslateMatrixType : linearMatrixType;
  bool scale = x[0][0] != fixed1 || x[1][1] != fixed1;
  if (scale) return translate ? scaleTranslateMatrixType : scaleMatrixType;
  return translate ? translateMatrixType : identityMatrixType;
}

void TranslateMatrix(MatrixRecord* m, Fixed dx, Fixed dy) {
  if (!m) return;
  // The offset is applied after the scale, so dx and dy are added as they are, not multiplied by
  // it.
  if (GetMatrixType(m) <= scaleTranslateMatrixType) {
    m->matrix[2][0] += dx;
    m->matrix[2][1] += dy;
    return;
  }
  D3 t{{{1, 0, 0}, {0, 1, 0}, {Fix2X(dx), Fix2X(dy), 1}}};
  Append(m, t);
}

void ScaleMatrix(MatrixRecord* m, Fixed sx, Fixed sy, Fixed aboutX, Fixed aboutY) {
  if (!m) return;
  if (GetMatrixType(m) <= scaleTranslateMatrixType) {
    // x' = (x - a) * s + a, exact in fixed point.
    auto& x = m->matrix;
    // An offset of 10 scaled by 2 about 4 becomes (10 - 4) * 2 + 4 = 16.
    x[0][0] = FixMul(x[0][0], sx);
    x[1][1] = FixMul(x[1][1], sy);
    x[2][0] = FixMul(x[2][0] - aboutX, sx) + aboutX;
    x[2][1] = FixMul(x[2][1] - aboutY, sy) + aboutY;
    return;
  }
  double ax = Fix2X(aboutX), ay = Fix2X(aboutY), fx = Fix2X(sx), fy = Fix2X(sy);
  // The third row keeps the about point fixed: with ax = 10 and fx = 3 it holds -20, and 10 maps
  // to 30 - 20 = 10.
  D3 s{{{fx, 0, 0}, {0, fy, 0}, {ax - ax * fx, ay - ay * fy, 1}}};
  Append(m, s);
}

// Positive angles turn the x axis towards the y axis, clockwise where y grows downwards: 90
// degrees about the origin takes (1, 0) to (0, 1).
void RotateMatrix(MatrixRecord* m, Fixed degrees, Fixed aboutX, Fixed aboutY) {
  if (!m) return;
  double a = Fix2X(degrees) * M_PI / 180.0;
  double c = std::cos(a), s = std::sin(a);
  // Snap the quarter turns so that they stay exact.
  if (std::fabs(c) < 1e-12) c = 0;
  if (std::fabs(s) < 1e-12) s = 0;
  double ax = Fix2X(aboutX), ay = Fix2X(aboutY);
  D3 r{{{c, s, 0}, {-s, c, 0}, {ax - ax * c + ay * s, ay - ax * s - ay * c, 1}}};
  Append(m, r);
}

// The result goes into b and applies a first, then the old b.
void ConcatMatrix(const MatrixRecord* a, MatrixRecord* b) {
  if (!a || !b) return;
  *b = FromDouble(Mul(ToDouble(*a), ToDouble(*b)));
}

void RectMatrix(MatrixRecord* m, const Rect* src, const Rect* dst) {
  if (!m || !src || !dst) return;
  SetIdentityMatrix(m);
  int32_t sw = RectWidth(*src), sh = RectHeight(*src);
  int32_t dw = RectWidth(*dst), dh = RectHeight(*dst);
  // An empty source leaves the identity set above and avoids dividing by zero. An empty
  // destination is accepted and gives a scale of 0.
  if (sw <= 0 || sh <= 0) return;
  Fixed fx = FixDiv(Long2Fix(dw), Long2Fix(sw));
  Fixed fy = FixDiv(Long2Fix(dh), Long2Fix(sh));
  m->matrix[0][0] = fx;
  m->matrix[1][1] = fy;
  // For a source from 10 to 110 and a destination from 50 to 250, fx is 2 and the offset 50 - 20 =
  // 30, so 10 maps to 50.
  m->matrix[2][0] = Long2Fix(dst->left) - FixMul(Long2Fix(src->left), fx);
  m->matrix[2][1] = Long2Fix(dst->top) - FixMul(Long2Fix(src->top), fy);
}

// Divides the matrix of cofactors by the determinant. Work is done on copies, so inverse may be
// the same matrix as m; it is left alone when false is returned.
bool InverseMatrix(const MatrixRecord* m, MatrixRecord* inverse) {
  if (!m || !inverse) return false;
  D3 d = ToDouble(*m);
  const auto& a = d.m;
  double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  if (std::fabs(det) < 1e-12) return false;
  D3 r{};
  r.m[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
  r.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  r.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  r.m[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
  r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  r.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  r.m[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
  r.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
  // Normalise so that w stays 1 for affine matrices.
  if (r.m[2][2] != 0 && r.m[0][2] == 0 && r.m[1][2] == 0) {
    // Copied first, because the loop also divides this element.
    double w = r.m[2][2];
    for (auto& row : r.m)
      for (double& v : row) v /= w;
  }
  *inverse = FromDouble(r);
  return true;
}

// Replaces r with the upright box around its four mapped corners. points, if given, must hold four
// and receives them from top-left through top-right and bottom-right to bottom-left. False means
// rotation, skew or perspective, where the box may be larger than the shape.
bool TransformFixedRect(const MatrixRecord* m, FixedRect* r, FixedPoint* points) {
  if (!m || !r) return false;
  D3 d = ToDouble(*m);
  double xs[4] = {Fix2X(r->left), Fix2X(r->right), Fix2X(r->right), Fix2X(r->left)};
  double ys[4] = {Fix2X(r->top), Fix2X(r->top), Fix2X(r->bottom), Fix2X(r->bottom)};
  double ox[4], oy[4];
  for (int i = 0; i < 4; ++i) Map(d, xs[i], ys[i], &ox[i], &oy[i]);
  if (points)
    for (int i = 0; i < 4; ++i) points[i] = FixedPoint{X2Fix(ox[i]), X2Fix(oy[i])};
  r->left = X2Fix(*std::min_element(ox, ox + 4));
  r->right = X2Fix(*std::max_element(ox, ox + 4));
  r->top = X2Fix(*std::min_element(oy, oy + 4));
  r->bottom = X2Fix(*std::max_element(oy, oy + 4));
  return GetMatrixType(m) <= scaleTranslateMatrixType;
}

// Only the rectangle is rounded to whole numbers; points keeps the fixed-point corners.
bool TransformRect(const MatrixRecord* m, Rect* r, FixedPoint* points) {
  if (!m || !r) return false;
  FixedRect f{Long2Fix(r->left), Long2Fix(r->top), Long2Fix(r->right), Long2Fix(r->bottom)};
  bool upright = TransformFixedRect(m, &f, points);
  r->left = RoundHalfUp16(Fix2X(f.left));
  r->right = RoundHalfUp16(Fix2X(f.right));
  r->top = RoundHalfUp16(Fix2X(f.top));
  r->bottom = RoundHalfUp16(Fix2X(f.bottom));
  return upright;
}

// Maps the points in place; a count of zero or less does nothing.
void TransformFixedPoints(const MatrixRecord* m, FixedPoint* points, int32_t count) {
  if (!m || !points) return;
  D3 d = ToDouble(*m);
  for (int32_t i = 0; i < count; ++i) {
    double x, y;
    Map(d, Fix2X(points[i].x), Fix2X(points[i].y), &x, &y);
    points[i] = FixedPoint{X2Fix(x), X2Fix(y)};
  }
}

void TransformPoints(const MatrixRecord* m, Point* points, int32_t count) {
  if (!m || !points) return;
  D3 d = ToDouble(*m);
  for (int32_t i = 0; i < count; ++i) {
    double x, y;
    Map(d, points[i].h, points[i].v, &x, &y);
    // Point takes the vertical coordinate first, hence y before x.
    points[i] = Point{RoundHalfUp16(y), RoundHalfUp16(x)};
  }
}

}  // namespace media
