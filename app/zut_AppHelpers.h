#pragma once
// Small helpers shared by many windows: four-character codes as text, the front window,
// DICOMDIR tests, numbered file names, and 16- and 32-bit rectangle, point and line geometry.
//
// 16-bit rectangles are top, left, bottom, right and points vertical then horizontal; 32-bit
// rectangles are left, top, right, bottom and points x then y. "Rounded" is half away from
// zero. A point lies in a rectangle when it is inside or on its bounds.

#include <cstdint>
#include <string>

#include "app/dk_FileSpec.h"
#include "app/zut_ErrorCodes.h"
#include "media/GWorld.h"
#include "media/Geometry.h"
#include "media/MediaTypes.h"

class CP_Pane;
class CP_SelectColorButton;
class CP_Window;

struct Rect32 {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};
struct Point32 {
  int32_t x = 0;
  int32_t y = 0;
};
// Fractional window coordinates; the frame's oriented grid has its own (v, h) kind.
namespace window_geometry {
struct RectF {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};
struct PointF {
  double x = 0;
  double y = 0;
};
}  // namespace window_geometry
inline bool operator==(const Rect32& a, const Rect32& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator==(const Point32& a, const Point32& b) { return a.x == b.x && a.y == b.y; }

// slope, intercept, angle in radians in [0, 2 pi) with the y axis pointing down.
struct LineEquation {
  double slope = 0;
  double intercept = 0;
  double angle = 0;
};
// The slopes that mark vertical lines (downwards and upwards on the screen).
constexpr double kVerticalSlopeUp = 1.7976931348623157e308;
constexpr double kVerticalSlopeDown = 2.2250738585072014e-308;

// Rounded half away from zero, held to the int32 range (NaN gives INT32_MIN).
int32_t RoundHalfAway(double v);
// The whole part toward zero, plus one where the rest is a half or more (so negative values
// never round down), as the decoders' window limits and grey levels are rounded.
int64_t RoundHalfUp(double v);

// The code's four characters, most significant first, and a zero; null answers null.
char* OSTypeToCStr(char* buffer, media::FourCC code);

// The front window, else the main frame; null when there is neither.
CP_Window* GetFrontWindow();

// Enables or disables the pane; with refresh, a pane whose state changed is redrawn. A null
// pane is ignored.
void EnablePane(bool refresh, CP_Pane* pane, bool enable);
// The same, and the pane is activated or deactivated with it.
void SetPaneEnabled(bool refresh, CP_Pane* pane, bool enable);

// The colour the colour-picking control shows now.
media::RGBColor ColorFromColorControl(const CP_SelectColorButton& control);

// Puts the bytes of a new empty atom container into the handle the field holds (made when the
// field is empty). paramErr for no field; on failure the handle is freed and the field cleared.
[[nodiscard]] media::OSErr MakeEmptyAtomContainer(media::Handle* field);

// When requireName is set the file must be named "DICOMDIR" in any case; it must then be a
// DICOM file (preamble and "DICM") whose meta header names the Media Storage Directory class.
bool IsDicomdirFile(const dk_FileSpec& spec, bool requireName);
bool IsFolderFileSpec(const dk_FileSpec& spec);
// The base name in the folder, or the first of base_1.ext, base_2.ext ... that does not exist
// (the stem cut so that the name stays within 31 characters, 30 without extension).
// kNameTooLongErr when folder and name exceed 255 characters; paramErr for an empty or
// separator-holding base name.
[[nodiscard]] media::OSErr MakeNumberedFileSpec(const std::string& baseName, dk_FileSpec& out,
                                                const dk_FileSpec& folder);

// Sets every pixel of the world to zero (locked while it clears); paramErr for no world.
[[nodiscard]] media::OSErr ClearPixMap(media::GWorldPtr world);

// The rectangle moved (not resized) so that its top, or else its bottom, and its left, or else
// its right, come inside the bounds.
media::Rect* PinPointToRect(const media::Rect& bounds, const media::Rect& rect,
                            media::Rect* result);
// Maps a point proportionally from source to destination, rounded. kPointOutsideErr when the
// point is outside the source, the result outside the destination or the source is empty.
[[nodiscard]] media::OSErr MapPointToRect(media::Point* result, const media::Rect& source,
                                          media::Point point, const media::Rect& destination);
bool MapPointChecked(const Rect32& destination, const Rect32& source, Point32 point,
                     Point32* result);
bool MapPointF(const window_geometry::RectF& source, const window_geometry::RectF& destination,
               window_geometry::PointF point, window_geometry::PointF* result);
void Pt2Rect32(Point32 a, Point32 b, Rect32* result);
// The intersection; false and an all-zero result when it is empty.
bool SectRect32(const Rect32& a, const Rect32& b, Rect32* result);
// Proportional mapping, rounded; a source of no width (height) maps onto the destination's
// left (top) side.
void MapPoint32(const Rect32& source, Point32* point, const Rect32& destination);
void MapRect32(const Rect32& destination, Rect32* rect, const Rect32& source);

void LineEquationFromPoints(double x1, double y1, double x2, double y2, LineEquation* line);
// False (and 0) for a vertical line; LineXAtY also for a horizontal one, which has no single x.
bool LineYAtX(const LineEquation& line, double x, double* y);
bool LineXAtY(const LineEquation& line, double y, double* x);
// A point outside the rectangle is brought to its edge along the line; false for an empty
// rectangle.
bool PinPointToRectAlongLine(media::Point point, const media::Rect& rect, const LineEquation& line,
                             media::Point* result);
