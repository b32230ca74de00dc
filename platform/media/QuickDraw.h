#pragma once
// Drawing on the current port: colours, pen, lines, shapes, regions, clipping and text.
//
// Pixel rules. Coordinates lie between pixels; pixel (h, v) is the square to the right of and
// below the point (h, v).
// - A painted rectangle (t, l, b, r) covers rows t .. b-1 and columns l .. r-1.
// - A framed rectangle lies inside its bounds: with a pen w wide and h high it covers the
//   rectangle minus the rectangle inset by (w, h). With a 1-pixel pen, (10, 10, 20, 20) colours
//   rows and columns 10 and 19 only.
// - A line from p to q puts the pen rectangle (w x h, hanging below and to the right of the
//   point) at every point of the line, both ends included.
// - Ovals, round-rectangle corners and arcs: see Region.h. A framed oval is the oval minus
//   the oval of the rectangle inset by the pen size.
// - Every drawing call is clipped to the port's clip and visible regions and its pixel map.
// - Pen modes: patCopy paints the fore colour, patBic the back colour, patXor inverts
//   (indexed pixels: the index bits; direct pixels: the colour components), notPatCopy
//   paints the back colour; notPatOr, notPatXor, notPatBic leave the pixels alone; source
//   modes act as their pattern counterparts; blend and the other arithmetic modes combine
//   the fore colour with the pixels as CopyBits does.
// - Erase paints the back colour, Invert inverts, whatever the pen mode. A hidden pen
//   (HidePen) draws no lines, frames or painted shapes.
// - Text is drawn with its baseline at the pen location and moves the pen by its width.
//   Glyphs come from the system's font engine as coverage masks; srcOr mixes the fore colour
//   in by coverage (indexed destinations: where coverage is at least one half), srcCopy
//   first fills the text's box with the back colour, srcBic paints the back colour, srcXor
//   inverts where coverage is at least one half. Font names: "Segoe UI" (and every other
//   proportional name) is drawn with DejaVu Sans, "Courier New" (and other monospaced names)
//   with DejaVu Sans Mono, at the same sizes (1 point = 1 pixel). Text needs the process's
//   GUI application object; without one nothing is drawn and widths are 0.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/CopyBits.h"
#include "media/GWorld.h"
#include "media/Region.h"

namespace media {

using ConstStr255Param = const unsigned char*;  // length byte, then up to 255 bytes
using Str255 = unsigned char[256];

// Classic colour constants for ForeColor / BackColor.
enum : int32_t {
  blackColor = 33,
  whiteColor = 30,
  redColor = 205,
  greenColor = 341,
  blueColor = 409,
  cyanColor = 273,
  magentaColor = 137,
  yellowColor = 69
};

enum : int16_t { systemFont = 0, applFont = 1, kFontIDHelvetica = 21, kFontIDCourier = 22 };

struct PenState {
  Point pnLoc;
  Point pnSize;
  int16_t pnMode = patCopy;
};

struct FontInfo {
  int16_t ascent = 0;
  int16_t descent = 0;
  int16_t widMax = 0;
  int16_t leading = 0;
};

struct Polygon {
  int16_t polySize = 0;
  Rect polyBBox;
  std::vector<Point> polyPoints;
};
using PolyHandle = Polygon*;

// Colours.
void RGBForeColor(const RGBColor* color);
void RGBBackColor(const RGBColor* color);
void GetForeColor(RGBColor* color);
void GetBackColor(RGBColor* color);
void ForeColor(int32_t classicColor);
void BackColor(int32_t classicColor);
void OpColor(const RGBColor* color);
void HiliteColor(const RGBColor* color);

// Pen.
void PenSize(int16_t width, int16_t height);
void PenMode(int16_t mode);
void PenNormal();  // 1 x 1, patCopy
void HidePen();
void ShowPen();
void GetPen(Point* pt);
void GetPenState(PenState* state);
void SetPenState(const PenState* state);
void MoveTo(int16_t h, int16_t v);
void Move(int16_t dh, int16_t dv);
void LineTo(int16_t h, int16_t v);
void Line(int16_t dh, int16_t dv);

// Rectangles, round rectangles, ovals, arcs, polygons and regions.
void FrameRect(const Rect* r);
void PaintRect(const Rect* r);
void EraseRect(const Rect* r);
void InvertRect(const Rect* r);
void FrameRoundRect(const Rect* r, int16_t ovalWidth, int16_t ovalHeight);
void PaintRoundRect(const Rect* r, int16_t ovalWidth, int16_t ovalHeight);
void EraseRoundRect(const Rect* r, int16_t ovalWidth, int16_t ovalHeight);
void InvertRoundRect(const Rect* r, int16_t ovalWidth, int16_t ovalHeight);
void FrameOval(const Rect* r);
void PaintOval(const Rect* r);
void EraseOval(const Rect* r);
void InvertOval(const Rect* r);
void FrameArc(const Rect* r, int16_t startAngle, int16_t arcAngle);
void PaintArc(const Rect* r, int16_t startAngle, int16_t arcAngle);
void EraseArc(const Rect* r, int16_t startAngle, int16_t arcAngle);
void InvertArc(const Rect* r, int16_t startAngle, int16_t arcAngle);
void FrameRgn(RgnHandle rgn);
void PaintRgn(RgnHandle rgn);
void EraseRgn(RgnHandle rgn);
void InvertRgn(RgnHandle rgn);

// Polygons: MoveTo and LineTo between OpenPoly and ClosePoly add vertices, drawing nothing.
PolyHandle OpenPoly();
void ClosePoly();
void KillPoly(PolyHandle poly);
void OffsetPoly(PolyHandle poly, int16_t dh, int16_t dv);
void FramePoly(PolyHandle poly);
void PaintPoly(PolyHandle poly);
void ErasePoly(PolyHandle poly);
void InvertPoly(PolyHandle poly);

// Region recording: between OpenRgn and CloseRgn, framed shapes add their areas (each
// toggling the pixels it covers) and closed line paths add the polygon they enclose.
void OpenRgn();
void CloseRgn(RgnHandle dst);

// Clipping, in the port's coordinates.
void ClipRect(const Rect* r);
void SetClip(RgnHandle rgn);
void GetClip(RgnHandle rgn);

// Single pixels.
void GetCPixel(int16_t h, int16_t v, RGBColor* color);
void SetCPixel(int16_t h, int16_t v, const RGBColor* color);

// Text.
void TextFont(int16_t font);
void TextSize(int16_t size);
void TextFace(Style face);
void TextMode(int16_t mode);
void GetFontInfo(FontInfo* info);
void DrawString(ConstStr255Param s);
void DrawText(const void* text, int16_t firstByte, int16_t byteCount);
void DrawChar(char16_t ch);
int16_t StringWidth(ConstStr255Param s);
int16_t TextWidth(const void* text, int16_t firstByte, int16_t byteCount);
int16_t CharWidth(char16_t ch);
// Font numbers and names. Unknown names get new numbers; unknown numbers are the system font.
void GetFNum(ConstStr255Param name, int16_t* familyID);
void GetFontName(int16_t familyID, Str255 name);
int16_t FontIdForName(std::string_view name);
std::string FontNameForId(int16_t familyID);
// The family that actually draws a font name: "DejaVu Sans" or "DejaVu Sans Mono".
std::string SubstituteFontFamily(std::string_view name);

// Keeps the current port's fore and back colours, pen state and clip region for the length of
// a scope and puts them back at its end, also when an exception leaves it. The port that was
// current at construction gets them back, whichever port is current at the end.
class DrawStateSaver {
 public:
  DrawStateSaver();
  ~DrawStateSaver();
  DrawStateSaver(const DrawStateSaver&) = delete;
  DrawStateSaver& operator=(const DrawStateSaver&) = delete;

 private:
  GrafPtr port_;
  RGBColor fore_, back_;
  PenState pen_;
  Region clip_;
};

// Text of UTF-8 characters, drawn and measured like DrawText / TextWidth.
void DrawUTF8(std::string_view text);
int32_t UTF8Width(std::string_view text);

}  // namespace media
