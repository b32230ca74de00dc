#pragma once
// The drawing and geometry helpers of the measurement shapes: clipping, plain and dashed
// segments, small marks, and a rotation that places points given along a line (its local
// frame: h along the line from its start, v across it) into the view. Every stroke uses the
// current port's pen, so it takes the pen's size and colour and hangs below and to the right
// of the points it joins.
//
// View coordinates are 32-bit: at high zoom a shape's points lie far beyond the 16-bit range
// of the drawing calls. Lines are clipped to the part of the port that can show before they
// reach those calls, so they land where they belong; marks and labels whose points cannot be
// drawn are left out, never wrapped.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "documents/zut_BaseGridDoc.h"
#include "media/Geometry.h"
#include "media/Region.h"

namespace measure {

// {v, h} and {top, left, bottom, right}, 32-bit, for view and image coordinates alike.
using ViewPoint = GridPoint;
using ViewRect = GridRect;
using ImagePoint = GridPoint;
using ImageRect = GridRect;

constexpr double kPi = 3.141592654;
constexpr double kTwoPi = 6.283185308;

// A line's direction in the view: origin, angle (radians in [0, 2 pi), measured upward from
// the h axis) with its sine and cosine.
struct Rotation {
  ViewPoint origin;
  double angle = 0;
  double sine = 0;
  double cosine = 1;
};

// Half away from zero, as every real coordinate of the shapes becomes an integer.
int32_t RoundCoordinate(double value);

// The port's clip region becomes the intersection of `saved` and the rectangle.
void ClipToRectangle(media::RgnHandle saved, const media::Rect& rect);
// Makes `saved` the port's clip region again and disposes of it; nothing for null.
void RestoreClipRegion(media::RgnHandle saved);

// The segment between two points, its far end pulled in by one pixel on each axis, so that a
// one-pixel pen covers exactly the pixels between them; equal points draw one pixel.
void DrawSegment(ViewPoint p1, ViewPoint p2);
// Dashes of about 8 pixels from p1 to `extension` pixels beyond p2, in the colour (the fore
// colour is put back afterwards).
void DrawDashedLine(ViewPoint p1, ViewPoint p2, uint32_t extension, const media::RGBColor& colour);
// Centre of the rectangle, halves truncated toward zero; nothing when either is null.
void RectCentre(const ViewRect* rect, ViewPoint* centre);
// An "X" of two strokes 2 pixels each way from the point.
void DrawCrossMark(ViewPoint point);

void RotationFromAngle(double angle, ViewPoint origin, Rotation* rotation);
// Origin p1, angle the direction from p1 to p2 (v upward).
void RotationFromPoints(ViewPoint p1, ViewPoint p2, Rotation* rotation);
// A local point {v across, h along} placed in the view.
void RotatePoint(ViewPoint local, const Rotation& rotation, ViewPoint* view);
void RotatePointByAngle(double angle, ViewPoint local, ViewPoint origin, ViewPoint* view);
// Move to the first local point and draw a line to the second, both placed in the view.
void DrawRotatedSegment(const Rotation& rotation, ViewPoint a, ViewPoint b);
// The closed outline of the band 12 pixels either side of the local segment h = 0 .. length.
void DrawRotatedBand(const Rotation& rotation, int32_t length);

// --- The 32-bit bridge to the drawing calls.
// The point as a point of the drawing calls; none outside their range.
std::optional<media::Point> ToDrawingPoint(ViewPoint point);
// The rectangle as a rectangle of the drawing calls; none when any side is outside their range.
std::optional<media::Rect> ToDrawingRect(const ViewRect& rect);
// Move to a, line to b with the current pen, the segment clipped to the part of the port that
// can show (less a margin for the pen): both ends included, exactly as the drawing calls draw
// it whenever it lies within their range.
void StrokeLine(ViewPoint a, ViewPoint b);
// The region of pixels whose centres lie inside the closed polygon, clipped to the range of
// the drawing calls and, when given, to an area; empty for fewer than three points.
std::unique_ptr<media::Region> PolygonRegion(const std::vector<ViewPoint>& points,
                                             const ViewRect* within = nullptr);
// Paints that region in the current pen's colour and mode.
void PaintPolygon(const std::vector<ViewPoint>& points);

}  // namespace measure
