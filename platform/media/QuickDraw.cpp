/*
 * Draws lines, shapes, regions, polygons and text into the port that GetQDPort gives, and keeps
 * the colours, pen, clip and text settings that the drawing reads. A shape call builds a region of
 * covered units and, where curves or pens need it, a callback that rebuilds the shape at pixel
 * resolution. Shape then sends the call to the picture being recorded, to the region being
 * recorded, or to Fill, which clips and paints. Lines between an open and a close call are
 * collected as points instead. Text takes a path of its own: a cached coverage mask is composited
 * through the clip. Ink and text recorders are told along the way what was touched.
 */
#include "media/QuickDraw.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "media/InkRecorder.h"
#include "media/Picture.h"
#include "media/PixelBlock.h"

namespace media {

// The polygon being collected for a port. The port owns this record but not the polygon; poly
// turns null when KillPoly deletes the polygon before ClosePoly.
struct PolyRecording {
  PolyHandle poly = nullptr;
};

namespace detail {
// Frees the record and leaves the polygon to whoever opened it. Null is fine, as for any delete.
void DisposePolyRecording(PolyRecording* rec) { delete rec; }
}  // namespace detail

namespace {

// Line paths drawn while a region is being recorded, per port.
std::map<GrafPtr, std::vector<std::vector<Point>>>& RgnPaths() {
  // Each port has a list of paths, one started by each MoveTo. They wait here until CloseRgn turns
  // them into polygons.
  static std::map<GrafPtr, std::vector<std::vector<Point>>> paths;
  return paths;
}

CopyColors ColorsOf(GrafPtr port) {
  // Filled by position, so the order has to follow the fields of CopyColors.
  return CopyColors{port->rgbFgColor, port->rgbBkColor, port->rgbOpColor, port->rgbHiliteColor};
}

// Drawing must stay inside both the caller's clip and the port's visible part. Both regions are
// dereferenced, so a port needs both before it is drawn in.
Region ClipOf(GrafPtr port) { return Region::Intersection(*port->clipRgn, *port->visRgn); }

enum class Verb { kFrame, kPaint, kErase, kInvert };

// A shape as drawn at the resolution of a port's pixels, in the pixels of its block: lines and
// curves of a world with a backing scale are drawn there rather than in units and then enlarged.
// Null, or an empty answer, where the shape is only a union of whole units (rectangles, regions).
using PixelShape = std::function<Region(const PixelBlock&)>;

// A rectangle's place in the block, when it fits the shapes' 16-bit coordinates.
bool PixelRectOf(const PixelBlock& block, const Rect& r, Rect* out) {
  // In a block starting at 0 with scale 2, an edge at 20000 falls on pixel 40000, past 32767, and
  // the answer is false with *out untouched. The callers then return an empty region, which makes
  // Fill enlarge the unit shape instead.
  const PixelRect p = block.Map(r);
  for (int32_t v : {p.top, p.left, p.bottom, p.right})
    if (v < -32768 || v > 32767) return false;
  *out = MakeRect(p.top, p.left, p.bottom, p.right);
  return true;
}

// A pen length in a block's pixels: never thinner than a pixel. Every pen footprint of a port
// with a backing scale is this many pixels, hanging from where its point falls, and frames are
// that thick inside their shapes: at a fractional scale a unit is one pixel or two by where it
// lies, and a frame made of units would be thicker on some sides than on others.
int32_t PixelPen(const PixelBlock& block, int32_t units) {
  // Zero and negative lengths pass through unchanged, so that LineRegion still sees a pen that
  // draws nothing; only positive ones are raised to a pixel.
  return units <= 0 ? units : std::max(1, ScaleToPixels(block.scale(), units));
}

// Clips the shape in units first, so that a shape wholly outside costs no pixel work, and then
// paints it either as it is or as pixels of the block. It knows nothing of pictures or open
// regions: callers must have dealt with those.
void Fill(GrafPtr port, const Region& shape, Verb verb, const PixelShape& pixelShape = nullptr) {
  if (!port->portPixMap) return;
  // A hidden pen stops framing and painting; erasing and inverting still go on.
  if ((verb == Verb::kFrame || verb == Verb::kPaint) && port->pnVis < 0) return;
  Region area = Region::Intersection(shape, ClipOf(port));
  if (area.IsEmpty()) return;
  CopyColors colors = ColorsOf(port);
  const PixelBlock block(port->portPixMap);
  PixMap* target = port->portPixMap;
  if (block.scaled()) {
    Region pixels = pixelShape ? pixelShape(block) : Region();
    // Empty without a callback, or when the shape does not fit 16-bit pixel coordinates. The area
    // used instead is already clipped, while a region from the callback still has to be.
    if (pixels.IsEmpty()) {
      pixels = block.Map(area);
    } else {
      pixels = Region::Intersection(pixels, block.Map(ClipOf(port)));
    }
    // Ink is kept in units, so the pixels are mapped back; that work is skipped when nobody is
    // listening.
    if (InkRecorder::Any()) InkRecorder::Record(port, block.Unmap(pixels));
    area = std::move(pixels);
    target = block.get();
  } else {
    InkRecorder::Record(port, area);
  }
  switch (verb) {
    case Verb::kFrame:
    case Verb::kPaint:
      (void)PaintPixels(target, area, port->pnMode, colors);  // bad mode: pixels stay
      break;
    case Verb::kErase:
      // Erasing is a plain copy of the background colour. Like inverting below, it ignores the pen
      // mode.
      colors.fore = colors.back;
      (void)PaintPixels(target, area, patCopy, colors);  // bad mode: pixels stay
      break;
    case Verb::kInvert:
      (void)PaintPixels(target, area, patXor, colors);  // bad mode: pixels stay
      break;
  }
}

bool Recording(GrafPtr port) { return detail::IsRecording(port); }

// The pen's footprint along a line, both ends included.
Region LineRegion(Point a, Point b, int32_t pw, int32_t ph) {
  // Walks the line with Bresenham's steps and hangs the pen to the right of and below each point,
  // gathering spans by row. With a 1 by 1 pen from h 0, v 0 to h 2, v 1, row 0 covers 0 to 1 and
  // row 1 covers 1 to 3. A pen without width or height gives an empty region.
  if (pw <= 0 || ph <= 0) return Region();
  std::map<int32_t, std::vector<std::pair<int32_t, int32_t>>> rows;
  int32_t x0 = a.h, y0 = a.v, x1 = b.h, y1 = b.v;
  int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  // dy is held negative so that a single error term serves every slope and direction.
  int32_t err = dx + dy;
  for (;;) {
    for (int32_t r = y0; r < y0 + ph; ++r) rows[r].emplace_back(x0, x0 + pw);
    if (x0 == x1 && y0 == y1) break;
    // Both tests use the value from before either step, so a diagonal move changes x0 and y0 in
    // the same turn.
    int32_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
  Region::Builder builder;
  // The map is ordered by row, so the builder gets its rows from top to bottom.
  for (auto& [row, spans] : rows) {
    // A line running leftwards leaves its spans in falling order, and the merge below compares
    // only with the last end kept.
    std::sort(spans.begin(), spans.end());
    std::vector<int16_t> xs;
    for (const auto& [l, r] : spans) {
      // Touching spans are joined as well as overlapping ones: 1 to 2 and 2 to 3 become 1 to 3.
      if (!xs.empty() && l <= xs.back())
        xs.back() = static_cast<int16_t>(std::max<int32_t>(xs.back(), std::min(r, 32767)));
      else {
        // Adding the pen to a point near 32767 can pass 16 bits, so the ends are clamped.
        xs.push_back(Clamp16(l));
        xs.push_back(Clamp16(r));
      }
    }
    builder.AddRow(row, xs);
  }
  return builder.Finish();
}

// A line in a block's pixels: its ends where the units' corners fall, the pen as wide in pixels.
Region PixelLine(const PixelBlock& block, Point a, Point b, int32_t pw, int32_t ph) {
  const int32_t ah = block.H(a.h), av = block.V(a.v), bh = block.H(b.h), bv = block.V(b.v);
  // An end outside 16 bits gives an empty region, and Fill falls back on the enlarged unit line.
  for (int32_t c : {ah, av, bh, bv})
    if (c < -32768 || c > 32767) return Region();
  return LineRegion(MakePoint(av, ah), MakePoint(bv, bh), PixelPen(block, pw), PixelPen(block, ph));
}

Rect Inset(const Rect& r, int32_t dh, int32_t dv) {
  Rect i = r;
  // A pen scaled to pixels may not fit the 16-bit arguments of InsetRect, hence the clamps.
  InsetRect(&i, Clamp16(dh), Clamp16(dv));
  return i;
}

// Exclusive or: a shape drawn inside another cuts a hole in it, and the same shape drawn twice
// cancels out.
void AddToRecordedRgn(GrafPtr port, const Region& area) {
  *port->rgnSave = Region::Xor(*port->rgnSave, area);
}

void FlushRgnPaths(GrafPtr port) {
  auto it = RgnPaths().find(port);
  if (it == RgnPaths().end()) return;
  // Each path is its own polygon. Fewer than three points enclose nothing, which is the usual fate
  // of a MoveTo that no line follows.
  for (const auto& path : it->second)
    if (path.size() >= 3 && port->rgnSave)
      AddToRecordedRgn(port, Region::Polygon(path.data(), static_cast<int32_t>(path.size())));
  RgnPaths().erase(it);
}

// Shapes: every verb goes through here so that recording and clipping are handled once.
// `record` writes the call into the picture that the port records.
void Shape(Verb verb, const Region& area, const std::function<void(GrafPtr)>& record,
           const PixelShape& pixelShape = nullptr) {
  // The order of the tests matters. A picture being recorded takes the call first and nothing is
  // painted. Next, an open region takes frames and no other verb, so painting, erasing and
  // inverting still reach the pixels while a region is open.
  GrafPtr port = GetQDPort();
  if (Recording(port)) {
    record(port);
    return;
  }
  if (verb == Verb::kFrame && port->rgnSave) {
    AddToRecordedRgn(port, area);
    return;
  }
  Fill(port, area, verb, pixelShape);
}

// Added to a shape's base code in a picture: ovals start at 0x0050, so EraseOval is recorded as
// 0x0052.
uint16_t VerbOffset(Verb verb) {
  switch (verb) {
    case Verb::kFrame:
      return 0;
    case Verb::kPaint:
      return 1;
    case Verb::kErase:
      return 2;
    case Verb::kInvert:
      return 3;
  }
  // Reached only by a value outside the enum.
  return 1;
}

Region FrameOf(const Region& outer, const Region& inner) {
  return Region::Difference(outer, inner);
}

int32_t PenW(GrafPtr p) { return p->pnSize.h; }
int32_t PenH(GrafPtr p) { return p->pnSize.v; }

RGBColor ClassicColor(int32_t c) {
  switch (c) {
    case whiteColor:
      return RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
    case redColor:
      return RGBColor{0xDD6B, 0x08C2, 0x06A2};
    case greenColor:
      return RGBColor{0x0000, 0x8000, 0x11B0};
    case blueColor:
      return RGBColor{0x0000, 0x0000, 0xD400};
    case cyanColor:
      return RGBColor{0x0241, 0xAB54, 0xEAFF};
    case magentaColor:
      return RGBColor{0xF2D7, 0x0856, 0x84EC};
    case yellowColor:
      return RGBColor{0xFC00, 0xF37D, 0x052F};
    // Black, and any value not listed above.
    default:
      return RGBColor{0, 0, 0};
  }
}

}  // namespace

// ---------------- colours ----------------

void RGBForeColor(const RGBColor* color) {
  if (!color) return;
  GrafPtr port = GetQDPort();
  // The call goes into the picture and the port changes as well, because SetCPixel and
  // DrawStateSaver read the current colour back from the port.
  if (Recording(port)) detail::RecordColor(port, 0x001A, *color);
  port->rgbFgColor = *color;
}

void RGBBackColor(const RGBColor* color) {
  if (!color) return;
  GrafPtr port = GetQDPort();
  if (Recording(port)) detail::RecordColor(port, 0x001B, *color);
  port->rgbBkColor = *color;
}

void GetForeColor(RGBColor* color) {
  if (color) *color = GetQDPort()->rgbFgColor;
}

void GetBackColor(RGBColor* color) {
  if (color) *color = GetQDPort()->rgbBkColor;
}

void ForeColor(int32_t classicColor) {
  RGBColor c = ClassicColor(classicColor);
  // Passed on as an RGB colour, so a picture being recorded gets the call in that form too.
  RGBForeColor(&c);
}

void BackColor(int32_t classicColor) {
  RGBColor c = ClassicColor(classicColor);
  RGBBackColor(&c);
}

void OpColor(const RGBColor* color) {
  if (!color) return;
  GrafPtr port = GetQDPort();
  if (Recording(port)) detail::RecordColor(port, 0x001F, *color);
  port->rgbOpColor = *color;
}

void HiliteColor(const RGBColor* color) {
  // Unlike the foreground, background and op colours, this one is not written to a picture being
  // recorded.
  if (color) GetQDPort()->rgbHiliteColor = *color;
}

// ---------------- pen ----------------

void PenSize(int16_t width, int16_t height) {
  GrafPtr port = GetQDPort();
  if (Recording(port)) detail::RecordPoint(port, 0x0007, Point{height, width});
  // A Point holds v before h, so the height comes first.
  port->pnSize = Point{height, width};
}

void PenMode(int16_t mode) {
  GrafPtr port = GetQDPort();
  if (Recording(port)) detail::RecordShort(port, 0x0008, mode);
  port->pnMode = mode;
}

void PenNormal() {
  // Goes through the two calls so that a picture being recorded gets both.
  PenSize(1, 1);
  PenMode(patCopy);
}

// A counter and not a flag: starting from 0, two HidePen calls need two ShowPen calls before Fill
// frames or paints again.
void HidePen() { GetQDPort()->pnVis--; }
void ShowPen() { GetQDPort()->pnVis++; }

void GetPen(Point* pt) {
  if (pt) *pt = GetQDPort()->pnLoc;
}

void GetPenState(PenState* state) {
  if (!state) return;
  GrafPtr port = GetQDPort();
  *state = PenState{port->pnLoc, port->pnSize, port->pnMode};
}

void SetPenState(const PenState* state) {
  if (!state) return;
  GrafPtr port = GetQDPort();
  // The pen's location is not recorded: lines and text go into a picture with their own positions.
  if (Recording(port)) {
    detail::RecordPoint(port, 0x0007, state->pnSize);
    detail::RecordShort(port, 0x0008, state->pnMode);
  }
  port->pnLoc = state->pnLoc;
  port->pnSize = state->pnSize;
  port->pnMode = state->pnMode;
}

void MoveTo(int16_t h, int16_t v) {
  GrafPtr port = GetQDPort();
  // Only a MoveTo before the first point sets where the polygon starts. A later one moves the pen
  // and adds nothing, so the next LineTo continues from the last point collected.
  if (port->polySave && port->polySave->poly && port->polySave->poly->polyPoints.empty())
    port->polySave->poly->polyPoints.push_back(Point{v, h});
  // In an open region every MoveTo starts a new path, so one region can hold several separate
  // outlines.
  if (port->rgnSave) RgnPaths()[port].push_back({Point{v, h}});
  port->pnLoc = Point{v, h};
}

void Move(int16_t dh, int16_t dv) {
  GrafPtr port = GetQDPort();
  // Added in 32 bits and then clamped: from 32000, a move by 1000 stops at 32767 instead of
  // wrapping to a negative place.
  MoveTo(Clamp16(int32_t{port->pnLoc.h} + dh), Clamp16(int32_t{port->pnLoc.v} + dv));
}

void LineTo(int16_t h, int16_t v) {
  GrafPtr port = GetQDPort();
  Point from = port->pnLoc, to{v, h};
  // Set before the branches below, so the pen ends at the new point whether the line is collected,
  // recorded or painted, and also when the pen is hidden.
  port->pnLoc = to;
  // An open polygon takes the line first, then an open region, then a picture. Whatever takes it
  // ends the call, so a collected line leaves no pixels and no picture record of its own.
  if (port->polySave && port->polySave->poly) {
    auto& pts = port->polySave->poly->polyPoints;
    // Without a MoveTo since OpenPoly, the polygon starts where the pen stood.
    if (pts.empty()) pts.push_back(from);
    pts.push_back(to);
    return;
  }
  if (port->rgnSave) {
    auto& paths = RgnPaths()[port];
    // A region's first path starts at the pen's old place in the same way.
    if (paths.empty()) paths.push_back({from});
    paths.back().push_back(to);
    return;
  }
  if (Recording(port)) {
    detail::RecordLine(port, from, to);
    return;
  }
  const int32_t pw = PenW(port), ph = PenH(port);
  // Fill is called directly because recording and an open region were handled above. The callback
  // gets the ends and pen by value and draws the line again in pixels.
  Fill(port, LineRegion(from, to, pw, ph), Verb::kPaint,
       [=](const PixelBlock& block) { return PixelLine(block, from, to, pw, ph); });
}

void Line(int16_t dh, int16_t dv) {
  GrafPtr port = GetQDPort();
  LineTo(Clamp16(int32_t{port->pnLoc.h} + dh), Clamp16(int32_t{port->pnLoc.v} + dv));
}

// ---------------- shapes ----------------

namespace {

Region RectFrame(GrafPtr port, const Rect& r) {
  return FrameOf(Region(r), Region(Inset(r, PenW(port), PenH(port))));
}

}  // namespace

void FrameRect(const Rect* r) {
  if (!r) return;
  GrafPtr port = GetQDPort();
  Rect c = *r;
  const int32_t pw = PenW(port), ph = PenH(port);
  // An open region is bounded by the shape's outer edge, so it takes the whole rectangle and not
  // the band the pen would paint. Round rectangles and ovals below do the same.
  Region area = port->rgnSave ? Region(c) : RectFrame(port, c);
  Shape(
      Verb::kFrame, area, [c](GrafPtr p) { detail::RecordRect(p, 0x0030, c); },
      [=](const PixelBlock& block) {
        Rect pc;
        if (!PixelRectOf(block, c, &pc)) return Region();
        // In a block starting at 0 with scale 2, a rectangle from 0 to 10 with a pen of 1 becomes
        // 0 to 20 with a band 2 pixels thick, leaving 2 to 18 open.
        return FrameOf(Region(pc), Region(Inset(pc, PixelPen(block, pw), PixelPen(block, ph))));
      });
}

// The filled rectangle verbs. They give no pixel callback, because a rectangle's pixels are simply
// its units enlarged, which Fill does by itself.
#define MEDIA_RECT_VERB(Name, verb)                                                 \
  void Name(const Rect* r) {                                                        \
    if (!r) return;                                                                 \
    Rect c = *r;                                                                    \
    Shape(verb, Region(c),                                                          \
          [c](GrafPtr p) { detail::RecordRect(p, 0x0030 + VerbOffset(verb), c); }); \
  }
MEDIA_RECT_VERB(PaintRect, Verb::kPaint)
MEDIA_RECT_VERB(EraseRect, Verb::kErase)
MEDIA_RECT_VERB(InvertRect, Verb::kInvert)
#undef MEDIA_RECT_VERB

namespace {
// A round rectangle in a block's pixels, its corners' ovals scaled with it.
Region PixelRoundRect(const PixelBlock& block, const Rect& r, int32_t ow, int32_t oh) {
  Rect p;
  if (!PixelRectOf(block, r, &p)) return Region();
  // The corner ovals are scaled as lengths and not as positions, so they do not depend on where
  // the rectangle lies.
  return Region::RoundRect(p, ScaleToPixels(block.scale(), ow), ScaleToPixels(block.scale(), oh));
}
}  // namespace

void FrameRoundRect(const Rect* r, int16_t ow, int16_t oh) {
  if (!r) return;
  GrafPtr port = GetQDPort();
  Rect c = *r;
  const int32_t pw = PenW(port), ph = PenH(port);
  Region outer = Region::RoundRect(c, ow, oh);
  // The inner corners lose the pen on both sides: an oval 16 wide with a pen 2 wide leaves 12,
  // which keeps the band even round the corner.
  Region area = port->rgnSave
                    ? outer
                    : FrameOf(outer, Region::RoundRect(Inset(c, pw, ph), ow - 2 * pw, oh - 2 * ph));
  Shape(
      Verb::kFrame, area, [c, ow, oh](GrafPtr p) { detail::RecordRoundRect(p, 0x0040, c, ow, oh); },
      [=](const PixelBlock& block) {
        Rect pc;
        if (!PixelRectOf(block, c, &pc)) return Region();
        const int32_t ppw = PixelPen(block, pw), pph = PixelPen(block, ph);
        // Pen and ovals are turned into pixels before the subtraction: at scale 2 the same corner
        // is 32 - 2 * 4 = 24.
        const int32_t pow = ScaleToPixels(block.scale(), ow);
        const int32_t poh = ScaleToPixels(block.scale(), oh);
        return FrameOf(Region::RoundRect(pc, pow, poh),
                       Region::RoundRect(Inset(pc, ppw, pph), pow - 2 * ppw, poh - 2 * pph));
      });
}

// The callback draws the corners again at the block's resolution; enlarging the unit region would
// leave them in steps of whole units.
#define MEDIA_RRECT_VERB(Name, verb)                                                        \
  void Name(const Rect* r, int16_t ow, int16_t oh) {                                        \
    if (!r) return;                                                                         \
    Rect c = *r;                                                                            \
    Shape(                                                                                  \
        verb, Region::RoundRect(c, ow, oh),                                                 \
        [c, ow, oh](GrafPtr p) {                                                            \
          detail::RecordRoundRect(p, 0x0040 + VerbOffset(verb), c, ow, oh);                 \
        },                                                                                  \
        [c, ow, oh](const PixelBlock& block) { return PixelRoundRect(block, c, ow, oh); }); \
  }
MEDIA_RRECT_VERB(PaintRoundRect, Verb::kPaint)
MEDIA_RRECT_VERB(EraseRoundRect, Verb::kErase)
MEDIA_RRECT_VERB(InvertRoundRect, Verb::kInvert)
#undef MEDIA_RRECT_VERB

namespace {
Region PixelOval(const PixelBlock& block, const Rect& r) {
  Rect p;
  return PixelRectOf(block, r, &p) ? Region::Oval(p) : Region();
}

// The ring an oval's frame paints, in a block's pixels.
Region PixelOvalRing(const PixelBlock& block, const Rect& r, int32_t pw, int32_t ph) {
  Rect p;
  if (!PixelRectOf(block, r, &p)) return Region();
  // FrameArc cuts its wedge out of this same ring, so a framed arc lies on the framed oval of the
  // same rectangle and pen.
  return FrameOf(Region::Oval(p), Region::Oval(Inset(p, PixelPen(block, pw), PixelPen(block, ph))));
}
}  // namespace

void FrameOval(const Rect* r) {
  if (!r) return;
  GrafPtr port = GetQDPort();
  Rect c = *r;
  const int32_t pw = PenW(port), ph = PenH(port);
  Region outer = Region::Oval(c);
  Region area = port->rgnSave ? outer : FrameOf(outer, Region::Oval(Inset(c, pw, ph)));
  Shape(
      Verb::kFrame, area, [c](GrafPtr p) { detail::RecordRect(p, 0x0050, c); },
      [=](const PixelBlock& block) { return PixelOvalRing(block, c, pw, ph); });
}

#define MEDIA_OVAL_VERB(Name, verb)                                              \
  void Name(const Rect* r) {                                                     \
    if (!r) return;                                                              \
    Rect c = *r;                                                                 \
    Shape(                                                                       \
        verb, Region::Oval(c),                                                   \
        [c](GrafPtr p) { detail::RecordRect(p, 0x0050 + VerbOffset(verb), c); }, \
        [c](const PixelBlock& block) { return PixelOval(block, c); });           \
  }
MEDIA_OVAL_VERB(PaintOval, Verb::kPaint)
MEDIA_OVAL_VERB(EraseOval, Verb::kErase)
MEDIA_OVAL_VERB(InvertOval, Verb::kInvert)
#undef MEDIA_OVAL_VERB

void FrameArc(const Rect* r, int16_t startAngle, int16_t arcAngle) {
  if (!r) return;
  GrafPtr p = GetQDPort();
  Rect c = *r;
  // Recording is handled here and not in Shape, since Shape would add a frame to an open region. A
  // picture is still served first, as it is there.
  if (Recording(p)) {
    detail::RecordArc(p, 0x0060, c, startAngle, arcAngle);
    return;
  }
  if (p->rgnSave) return;  // arcs add nothing to a region being recorded
  const int32_t pw = PenW(p), ph = PenH(p);
  Region ring = FrameOf(Region::Oval(c), Region::Oval(Inset(c, pw, ph)));
  // The wedge is cut from a finished ring, so the pen follows the curve and draws no lines along
  // the two radii.
  Fill(p, Region::ClipToWedge(ring, c, startAngle, arcAngle), Verb::kFrame,
       [=](const PixelBlock& block) {
         Rect pc;
         if (!PixelRectOf(block, c, &pc)) return Region();
         // The wedge takes the pixel rectangle too, so that its centre and angles match the ring
         // it cuts.
         return Region::ClipToWedge(PixelOvalRing(block, c, pw, ph), pc, startAngle, arcAngle);
       });
}

// The filled arcs can go through Shape, because there only the frame verb adds to an open region.
#define MEDIA_ARC_VERB(Name, verb)                                                              \
  void Name(const Rect* r, int16_t startAngle, int16_t arcAngle) {                              \
    if (!r) return;                                                                             \
    Rect c = *r;                                                                                \
    Shape(                                                                                      \
        verb, Region::Arc(c, startAngle, arcAngle),                                             \
        [c, startAngle, arcAngle](GrafPtr p) {                                                  \
          detail::RecordArc(p, 0x0060 + VerbOffset(verb), c, startAngle, arcAngle);             \
        },                                                                                      \
        [c, startAngle, arcAngle](const PixelBlock& block) {                                    \
          Rect pc;                                                                              \
          return PixelRectOf(block, c, &pc) ? Region::Arc(pc, startAngle, arcAngle) : Region(); \
        });                                                                                     \
  }
MEDIA_ARC_VERB(PaintArc, Verb::kPaint)
MEDIA_ARC_VERB(EraseArc, Verb::kErase)
MEDIA_ARC_VERB(InvertArc, Verb::kInvert)
#undef MEDIA_ARC_VERB

void FrameRgn(RgnHandle rgn) {
  if (!rgn) return;
  GrafPtr port = GetQDPort();
  const Region& c = *rgn;
  Region area = c;
  // The inset is worked out only when the frame will be painted: a picture stores the region
  // itself, and an open region takes the whole of it.
  if (!port->rgnSave && !Recording(port)) {
    Region inner = c;
    InsetRgn(&inner, Clamp16(PenW(port)), Clamp16(PenH(port)));
    area = Region::Difference(c, inner);
  }
  const int32_t pw = PenW(port), ph = PenH(port);
  Shape(
      Verb::kFrame, area, [&c](GrafPtr p) { detail::RecordRgn(p, 0x0080, c); },
      [&c, pw, ph](const PixelBlock& block) {
        // Enlarged first and inset afterwards, so the frame's thickness is counted in pixels on
        // every side.
        const Region outer = block.Map(c);
        Region inner = outer;
        InsetRgn(&inner, Clamp16(PixelPen(block, pw)), Clamp16(PixelPen(block, ph)));
        return Region::Difference(outer, inner);
      });
}

// The callback refers to the caller's region without copying it. That holds because Shape runs the
// callback before it returns. A region is made of whole units, so no pixel callback is needed.
#define MEDIA_RGN_VERB(Name, verb)                                                           \
  void Name(RgnHandle rgn) {                                                                 \
    if (!rgn) return;                                                                        \
    const Region& c = *rgn;                                                                  \
    Shape(verb, c, [&c](GrafPtr p) { detail::RecordRgn(p, 0x0080 + VerbOffset(verb), c); }); \
  }
MEDIA_RGN_VERB(PaintRgn, Verb::kPaint)
MEDIA_RGN_VERB(EraseRgn, Verb::kErase)
MEDIA_RGN_VERB(InvertRgn, Verb::kInvert)
#undef MEDIA_RGN_VERB

// ---------------- polygons ----------------

PolyHandle OpenPoly() {
  GrafPtr port = GetQDPort();
  // A port collects one polygon at a time; a second call gets null and the first polygon goes on
  // growing.
  if (port->polySave) return nullptr;
  auto* poly = new Polygon();
  port->polySave = new PolyRecording{poly};
  // The caller owns the polygon from now on, though MoveTo and LineTo keep adding points to it
  // until ClosePoly.
  return poly;
}

void ClosePoly() {
  GrafPtr port = GetQDPort();
  if (!port->polySave) return;
  Polygon* poly = port->polySave->poly;
  // Only the record is freed, after the polygon pointer has been taken from it.
  delete port->polySave;
  port->polySave = nullptr;
  // Null when KillPoly deleted the polygon while it was still open.
  if (!poly) return;
  Rect box{};
  if (!poly->polyPoints.empty()) {
    // The box starts as the first point and grows from there. Starting from zeros would pull the
    // origin into the box of a polygon that lies elsewhere.
    box = Rect{poly->polyPoints[0].v, poly->polyPoints[0].h, poly->polyPoints[0].v,
               poly->polyPoints[0].h};
    for (const Point& p : poly->polyPoints) {
      box.top = std::min(box.top, p.v);
      box.left = std::min(box.left, p.h);
      box.bottom = std::max(box.bottom, p.v);
      box.right = std::max(box.right, p.h);
    }
  }
  poly->polyBBox = box;
  // Three points give 10 + 12 = 22. From 8190 points on, the sum would pass the 16-bit field and
  // is held at 32767.
  poly->polySize = static_cast<int16_t>(std::min<size_t>(10 + 4 * poly->polyPoints.size(), 32767));
}

void KillPoly(PolyHandle poly) {
  GrafPtr port = GetQDPort();
  // The record must forget the polygon before it is deleted, or the next LineTo or ClosePoly would
  // use freed memory. Only the current port is looked at, so an unfinished polygon has to be
  // killed with its own port current.
  if (port->polySave && port->polySave->poly == poly) port->polySave->poly = nullptr;
  delete poly;
}

void OffsetPoly(PolyHandle poly, int16_t dh, int16_t dv) {
  if (!poly) return;
  for (Point& p : poly->polyPoints) {
    // Widened before adding, so points stop at the 16-bit limits instead of wrapping.
    p.h = Clamp16(int32_t{p.h} + dh);
    p.v = Clamp16(int32_t{p.v} + dv);
  }
  OffsetRect(&poly->polyBBox, dh, dv);
}

void FramePoly(PolyHandle poly) {
  if (!poly || poly->polyPoints.empty()) return;
  GrafPtr port = GetQDPort();
  const auto& pts = poly->polyPoints;
  // Tested before Shape is reached, so an open region takes the filled polygon even while a
  // picture is being recorded, and the pen stays where it was.
  if (port->rgnSave) {
    AddToRecordedRgn(port, Region::Polygon(pts.data(), static_cast<int32_t>(pts.size())));
    return;
  }
  const int32_t pw = PenW(port), ph = PenH(port);
  Region area;
  // Lines join neighbouring points and nothing joins the last to the first, so a polygon that does
  // not return to its start is framed open. Writing i + 1 < size keeps the unsigned arithmetic
  // right for small counts.
  for (size_t i = 0; i + 1 < pts.size(); ++i)
    area = Region::Union(area, LineRegion(pts[i], pts[i + 1], pw, ph));
  // A single point has no segments and is framed as one dot of the pen's size.
  if (pts.size() == 1) area = LineRegion(pts[0], pts[0], pw, ph);
  Shape(
      Verb::kFrame, area, [&pts](GrafPtr p) { detail::RecordPoly(p, 0x0070, pts); },
      [&pts, pw, ph](const PixelBlock& block) {
        Region pixels;
        for (size_t i = 0; i + 1 < pts.size(); ++i)
          pixels = Region::Union(pixels, PixelLine(block, pts[i], pts[i + 1], pw, ph));
        if (pts.size() == 1) pixels = PixelLine(block, pts[0], pts[0], pw, ph);
        return pixels;
      });
  // The pen is left at the last point, as if the outline had been drawn with LineTo, also when it
  // went into a picture.
  port->pnLoc = pts.back();
}

namespace {
Region PixelPolygon(const PixelBlock& block, const std::vector<Point>& pts) {
  std::vector<Point> pixels;
  pixels.reserve(pts.size());
  for (const Point& p : pts) {
    const int32_t h = block.H(p.h), v = block.V(p.v);
    // One point outside 16 bits gives up the whole pixel polygon, and Fill enlarges the unit shape
    // instead; mixing the two would bend the outline.
    if (h < -32768 || h > 32767 || v < -32768 || v > 32767) return Region();
    pixels.push_back(MakePoint(v, h));
  }
  return Region::Polygon(pixels.data(), static_cast<int32_t>(pixels.size()));
}
}  // namespace

// Both callbacks refer to the points in the caller's polygon, which is enough because Shape uses
// them before it returns.
#define MEDIA_POLY_VERB(Name, verb)                                                   \
  void Name(PolyHandle poly) {                                                        \
    if (!poly) return;                                                                \
    const auto& pts = poly->polyPoints;                                               \
    Shape(                                                                            \
        verb, Region::Polygon(pts.data(), static_cast<int32_t>(pts.size())),          \
        [&pts](GrafPtr p) { detail::RecordPoly(p, 0x0070 + VerbOffset(verb), pts); }, \
        [&pts](const PixelBlock& block) { return PixelPolygon(block, pts); });        \
  }
MEDIA_POLY_VERB(PaintPoly, Verb::kPaint)
MEDIA_POLY_VERB(ErasePoly, Verb::kErase)
MEDIA_POLY_VERB(InvertPoly, Verb::kInvert)
#undef MEDIA_POLY_VERB

// ---------------- region recording ----------------

void OpenRgn() {
  GrafPtr port = GetQDPort();
  // Regions do not nest: a second call is ignored and the first recording goes on.
  if (port->rgnSave) return;
  port->rgnSave = NewRgn();
  // Drops paths that an earlier recording under the same port pointer may have left without
  // reaching CloseRgn.
  RgnPaths().erase(port);
}

void CloseRgn(RgnHandle dst) {
  GrafPtr port = GetQDPort();
  if (!port->rgnSave) {
    // Closing without an open region still gives the caller a defined, empty answer.
    if (dst) dst->SetEmpty();
    return;
  }
  // Collected lines join the region only at this point, so the flush must come before the copy. A
  // null dst throws the recording away.
  FlushRgnPaths(port);
  if (dst) *dst = *port->rgnSave;
  DisposeRgn(port->rgnSave);
  port->rgnSave = nullptr;
}

// ---------------- clipping ----------------

void ClipRect(const Rect* r) {
  if (!r) return;
  GetQDPort()->clipRgn->SetRect(*r);
}

void SetClip(RgnHandle rgn) {
  // The region is copied, so the caller keeps its own and may change or dispose of it afterwards.
  if (rgn) *GetQDPort()->clipRgn = *rgn;
}

void GetClip(RgnHandle rgn) {
  if (rgn) *rgn = *GetQDPort()->clipRgn;
}

// Keeps the colours, pen and clip of the port current at this moment. The text settings, the op
// and highlight colours and the pen's hide count are not part of it.
DrawStateSaver::DrawStateSaver() : port_(GetQDPort()) {
  fore_ = port_->rgbFgColor;
  back_ = port_->rgbBkColor;
  pen_ = PenState{port_->pnLoc, port_->pnSize, port_->pnMode};
  if (port_->clipRgn) clip_ = *port_->clipRgn;
}

DrawStateSaver::~DrawStateSaver() {
  if (GetQDPort() == port_) {
    // Through the calls, so that a picture being recorded gets the state back as well.
    RGBForeColor(&fore_);
    RGBBackColor(&back_);
    SetPenState(&pen_);
    SetClip(&clip_);
    return;
  }
  // Another port is current now, and the calls above would change that one, so the fields of the
  // saved port are set directly. The port must still exist when the saver ends.
  port_->rgbFgColor = fore_;
  port_->rgbBkColor = back_;
  port_->pnLoc = pen_.pnLoc;
  port_->pnSize = pen_.pnSize;
  port_->pnMode = pen_.pnMode;
  if (port_->clipRgn) *port_->clipRgn = clip_;
}

// ---------------- ink ----------------

namespace {
// The head of this thread's chain of recorders, linked through outer_. Drawing on one thread is
// not seen by recorders on another.
thread_local InkRecorder* gInnermostInk = nullptr;
}  // namespace

InkRecorder::InkRecorder(GrafPtr port, Region* ink)
    : port_(port), ink_(ink), outer_(gInnermostInk) {
  gInnermostInk = this;
}

// Puts the next outer recorder back at the head. Recorders must therefore end in the reverse order
// of their making, as local objects do.
InkRecorder::~InkRecorder() { gInnermostInk = outer_; }

void InkRecorder::Record(GrafPtr port, const Region& area) {
  // The whole chain is walked, so an outer recorder on the same port also gets what is drawn while
  // an inner one is open. The areas are united, so touching a place twice changes nothing.
  for (InkRecorder* r = gInnermostInk; r != nullptr; r = r->outer_) {
    if (r->port_ == port && r->ink_ != nullptr) *r->ink_ = Region::Union(*r->ink_, area);
  }
}

void InkRecorder::Record(GrafPtr port, const Rect& area) {
  // Checked first to save building a region when no recorder is open.
  if (Any()) Record(port, Region(area));
}

bool InkRecorder::Any() { return gInnermostInk != nullptr; }

namespace {
// Text recorders form a second chain with the same rules as the ink recorders.
thread_local TextRecorder* gInnermostText = nullptr;
}  // namespace

TextRecorder::TextRecorder(GrafPtr port, std::vector<DrawnText>* texts)
    : port_(port), texts_(texts), outer_(gInnermostText) {
  gInnermostText = this;
}

TextRecorder::~TextRecorder() { gInnermostText = outer_; }

bool TextRecorder::Any() { return gInnermostText != nullptr; }

void TextRecorder::Record(GrafPtr port, std::string_view text, const Rect& box) {
  for (TextRecorder* r = gInnermostText; r != nullptr; r = r->outer_) {
    // The text is copied because the view need not outlive the call. Entries keep the drawing
    // order, and a text drawn twice is listed twice.
    if (r->port_ == port && r->texts_ != nullptr)
      r->texts_->push_back(DrawnText{std::string(text), box});
  }
}

// ---------------- pixels ----------------

void GetCPixel(int16_t h, int16_t v, RGBColor* color) {
  if (!color) return;
  GrafPtr port = GetQDPort();
  // Where no pixel can be read the answer is the zero colour, so the caller's variable is set in
  // either case.
  if (!GetPixelRGB(port->portPixMap, h, v, color)) *color = RGBColor{};
}

void SetCPixel(int16_t h, int16_t v, const RGBColor* color) {
  if (!color) return;
  GrafPtr port = GetQDPort();
  if (Recording(port)) {
    // A one-pixel rectangle painted in the colour, then the port's colour and mode again.
    detail::RecordColor(port, 0x001A, *color);
    detail::RecordShort(port, 0x0008, patCopy);
    detail::RecordRect(port, 0x0031, MakeRect(v, h, v + 1, h + 1));
    detail::RecordShort(port, 0x0008, port->pnMode);
    detail::RecordColor(port, 0x001A, port->rgbFgColor);
    return;
  }
  // The clip is respected, but the pen's visibility and mode play no part in setting a pixel.
  if (!ClipOf(port).Contains(h, v)) return;
  InkRecorder::Record(port, MakeRect(v, h, v + 1, h + 1));
  SetPixelRGB(port->portPixMap, h, v, *color);
}

// ---------------- text ----------------

namespace {

// A font number with the name it was asked for, which FontNameForId gives back. Drawing uses the
// substitute family instead.
struct FontEntry {
  int16_t id;
  std::string name;
  int family = -1;  // the substitute the font is drawn in (Families())
};

std::mutex gFontMutex;

// The substitute families met so far, each once; FontEntry and the text caches hold indices,
// so that finding a port's font takes no string work. Few: only SubstituteFontFamily's
// answers go in. Guarded by gFontMutex.
std::vector<std::string>& Families() {
  static std::vector<std::string> families;
  return families;
}

// The caller must hold gFontMutex. Families are appended and not removed or reordered, so an index
// handed out stays good for the font table and for the cache keys.
int FamilyIndexLocked(const std::string& family) {
  auto& families = Families();
  for (size_t i = 0; i < families.size(); ++i)
    if (families[i] == family) return static_cast<int>(i);
  families.push_back(family);
  return static_cast<int>(families.size() - 1);
}

constexpr const char* kDefaultFontName = "Segoe UI";

std::vector<FontEntry>& FontTableLocked() {
  static std::vector<FontEntry> table = [] {
    // Several numbers may share a name; a search by name finds the first, so "Arial" gives 3 and
    // not 21. The caller holds gFontMutex, also while this first filling runs.
    std::vector<FontEntry> t = {{0, "Segoe UI"},    {1, "Segoe UI"},         {3, "Arial"},
                                {4, "Courier New"}, {20, "Times New Roman"}, {21, "Arial"},
                                {22, "Courier New"}};
    for (auto& e : t) e.family = FamilyIndexLocked(SubstituteFontFamily(e.name));
    return t;
  }();
  return table;
}

// The family index a font id is drawn in: the default font's for an unknown id.
int FamilyOf(int16_t familyID) {
  std::lock_guard<std::mutex> lock(gFontMutex);
  for (const auto& e : FontTableLocked())
    if (e.id == familyID) return e.family;
  // Worked out once, under the lock the function already holds. An unknown number is not added to
  // the table.
  static const int fallback = FamilyIndexLocked(SubstituteFontFamily(kDefaultFontName));
  return fallback;
}

std::string FamilyName(int family) {
  std::lock_guard<std::mutex> lock(gFontMutex);
  // Returned as a copy: the list may grow and move its strings once the lock is released.
  return Families().at(static_cast<size_t>(family));
}

// Qt needs its GUI application object for fonts. Without one, text measures 0 and draws nothing.
bool HaveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

QFont FontFor(GrafPtr port) {
  // FamilyOf has released the font lock before FamilyName takes it. Holding it across both would
  // deadlock, as std::mutex cannot be locked twice by one thread.
  QFont f(QString::fromStdString(FamilyName(FamilyOf(port->txFont))));
  // Sizes are in pixels; zero or a negative size means 12.
  f.setPixelSize(port->txSize > 0 ? port->txSize : 12);
  f.setBold(port->txFace & bold);
  f.setItalic(port->txFace & italic);
  f.setUnderline(port->txFace & underline);
  if (port->txFace & condense) f.setStretch(QFont::SemiCondensed);
  // With both condense and extend set, this later call wins.
  if (port->txFace & extend) f.setStretch(QFont::SemiExpanded);
  f.setHintingPreference(QFont::PreferFullHinting);
  return f;
}

// A text's coverage mask in a font, with the metrics that place it.
struct TextMask {
  // Kept in units even for a mask rendered at another scale, because the pen moves in units.
  int width = 0;  // advance
  int ascent = 0, descent = 0;
  // The mask's pixels, relative to the pen position on the base line (in pixels of the scale
  // it was rendered at, whose origin is where the pen's unit corner falls); empty: nothing.
  QRect box;
  // One byte for each pixel of the box, rows packed without padding: pixel (x, y) counted from the
  // box's corner is at y * box.width() + x.
  std::vector<uint8_t> coverage;
};

QString ToQString(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Texts drawn again and again (the texts over a frame, redrawn at every step of a drag or a
// cine run, most of them unchanged) are rendered once: Qt's text layout and rasterising cost
// far more than blending the kept mask. Texts are kept as their UTF-8 bytes, which give one
// QString each, so a kept text is found without converting it.
class TextMaskCache {
 public:
  // The advance of a text, measured once per font.
  int Width(GrafPtr port, std::string_view s) {
    // The key keeps its default scale of 1.0, since the advance is in units and the same at any
    // backing scale.
    return Find(widths_, kMostWidths, KeyOf(port, s),
                [&] { return QFontMetrics(FontFor(port)).horizontalAdvance(ToQString(s)); });
  }

  // The metrics of the port's font, read once per font.
  FontInfo Info(GrafPtr port) {
    return Find(infos_, kMostFonts, FontKey{FamilyOf(port->txFont), port->txSize, port->txFace},
                [&] {
                  QFontMetrics fm(FontFor(port));
                  FontInfo info{};
                  info.ascent = Clamp16(fm.ascent());
                  info.descent = Clamp16(fm.descent());
                  info.widMax = Clamp16(fm.maxWidth());
                  info.leading = Clamp16(std::max(fm.leading(), 0));
                  return info;
                });
  }

  // The mask at a backing scale: glyphs rasterised for the pixels they land on.
  std::shared_ptr<const TextMask> Get(GrafPtr port, std::string_view s, double scale) {
    KeyView key = KeyOf(port, s);
    // Scale is part of the key, so one text shown at 1.0 and at 1.5 has two masks.
    key.scale = scale;
    return Find(masks_, kMostMasks, key, [&] {
      // Shared ownership lets a caller go on drawing with a mask that a clear on another thread
      // has just dropped from the map.
      return std::make_shared<const TextMask>(Render(port, ToQString(s), scale));
    });
  }

 private:
  // Limits for Find: storing a 513th mask first drops the 512 that were kept.
  static constexpr size_t kMostMasks = 512;
  static constexpr size_t kMostWidths = 4096;
  static constexpr size_t kMostFonts = 256;
  using FontKey = std::tuple<int, int16_t, Style>;

  // A text in a font, looked up through a view of the text and kept with its own copy.
  struct KeyView {
    FontKey font;
    // Not owned, so a view key serves a single look-up and must not be stored.
    std::string_view text;
    double scale = 1.0;
  };
  struct Key {
    // The text is copied here, which happens only when a new entry is stored.
    explicit Key(const KeyView& v) : font(v.font), text(v.text), scale(v.scale) {}
    FontKey font;
    std::string text;
    double scale;
  };
  struct KeyLess {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      // The order must be the same for stored keys and views, or find would miss entries. Numbers
      // are compared first, so the text is read only when font and scale agree.
      if (a.font != b.font) return a.font < b.font;
      if (a.scale != b.scale) return a.scale < b.scale;
      return std::string_view(a.text) < std::string_view(b.text);
    }
  };

  static KeyView KeyOf(GrafPtr port, std::string_view s) {
    return KeyView{FontKey{FamilyOf(port->txFont), port->txSize, port->txFace}, s};
  }

  // The kept value of `key`, or the one `make` gives, kept. Made outside the lock: rendering
  // takes far longer than the look-up. Whole clears keep the bound simple; a working set is
  // far smaller.
  template <typename Map, typename Lookup, typename Make>
  typename Map::mapped_type Find(Map& map, size_t most, const Lookup& key, const Make& make) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (auto it = map.find(key); it != map.end()) return it->second;
    }
    // Two threads that miss together both make the value. The emplace below then keeps the first
    // one stored, and the other thread returns its own equal copy.
    typename Map::mapped_type value = make();
    std::lock_guard<std::mutex> hold(lock_);
    if (map.size() >= most) map.clear();
    map.emplace(typename Map::key_type(key), value);
    return value;
  }

  static TextMask Render(GrafPtr port, const QString& s, double scale) {
    TextMask out;
    QFont font = FontFor(port);
    QFontMetrics fm(font);
    out.width = fm.horizontalAdvance(s);
    out.ascent = fm.ascent();
    out.descent = fm.descent();
    // Relative to the pen on the base line, so the top is negative. The line's own box is added so
    // that a text without ink, such as a space, still has an area; one pixel more on each side
    // leaves room for soft edges.
    QRect box =
        fm.boundingRect(s).united(QRect(0, -fm.ascent(), std::max(out.width, 1), fm.height()));
    box.adjust(-1, -1, 1, 1);
    // The mask never needs to be larger than the coordinate space; absurd sizes draw nothing.
    if (box.width() <= 0 || box.height() <= 0 || box.width() > 32767 || box.height() > 32767 ||
        int64_t{box.width()} * box.height() > (int64_t{1} << 26))
      return out;
    // The advance and the line metrics are already in out, so they survive even when the scaled
    // mask comes to nothing.
    if (scale != 1.0) return RenderScaled(font, s, box, scale, std::move(out));
    QImage mask(box.width(), box.height(), QImage::Format_ARGB32_Premultiplied);
    // On a transparent ground a black pen leaves its coverage in the alpha channel, which is the
    // one channel read below. The colour comes in when the mask is composited.
    mask.fill(Qt::transparent);
    {
      QPainter painter(&mask);
      painter.setFont(font);
      painter.setPen(Qt::black);
      // Places the pen so that the box's corner lands on the image's corner: a box starting at -1,
      // -13 draws at 1, 13.
      painter.drawText(-box.left(), -box.top(), s);
    }
    out.coverage.resize(static_cast<size_t>(box.width()) * box.height());
    for (int y = 0; y < box.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
      for (int x = 0; x < box.width(); ++x)
        out.coverage[static_cast<size_t>(y) * box.width() + x] =
            static_cast<uint8_t>(qAlpha(line[x]));
    }
    out.box = box;
    return out;
  }

  // The glyphs as Qt draws its own text on a screen of that pixel ratio: laid out in units,
  // rasterised at the pixels' size. Hinting at that size may move a glyph edge by a pixel or
  // two past the box the units give: the mask is rendered with room to spare and cut to what
  // the glyphs cover. The pen stands on a whole unit that falls on a whole pixel (a multiple of
  // 2 units at a ratio of 1.5), so that Qt places the glyphs as it would at any such point.
  static TextMask RenderScaled(const QFont& font, const QString& s, const QRect& box, double scale,
                               TextMask out) {
    // The smallest number of units that is a whole number of pixels: 4 at a scale of 1.25, where 4
    // units are 5 pixels. A scale with no such number up to 15 ends the search at 16.
    int step = 1;
    while (step < 16 && std::abs(step * scale - std::round(step * scale)) > 1e-9) ++step;
    // In units, growing with the text because hinting shifts can add up along it: a box 160 wide
    // gets 12.
    const int margin = 2 + box.width() / 16;
    // The pen's place in the mask, in units: a multiple of `step` beyond the box's left and top.
    const int penH = (margin - box.left() + step - 1) / step * step;
    const int penV = (margin - box.top() + step - 1) / step * step;
    const int left = -static_cast<int>(std::lround(penH * scale));
    const int top = -static_cast<int>(std::lround(penV * scale));
    // QRect's right and bottom name the last pixel inside, hence the + 1 to reach the edge.
    const int right = static_cast<int>(std::ceil((box.right() + 1 + margin) * scale));
    const int bottom = static_cast<int>(std::ceil((box.bottom() + 1 + margin) * scale));
    const int w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0 || w > 32767 || h > 32767 || int64_t{w} * h > (int64_t{1} << 26))
      return out;
    QImage mask(w, h, QImage::Format_ARGB32_Premultiplied);
    if (mask.isNull()) return out;
    mask.fill(Qt::transparent);
    // The image is made at its full pixel size and then told its ratio, so the painter below takes
    // units while the glyphs are rasterised in pixels.
    mask.setDevicePixelRatio(scale);
    {
      QPainter painter(&mask);
      painter.setFont(font);
      painter.setPen(Qt::black);
      painter.drawText(QPoint(penH, penV), s);
    }
    // The limits start inside out, so the first covered pixel sets all four. If x1 is still -1
    // after the scan, nothing was covered and the box stays empty.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
      for (int x = 0; x < w; ++x) {
        if (qAlpha(line[x]) == 0) continue;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
    }
    if (x1 < 0) return out;
    const int cw = x1 - x0 + 1, ch = y1 - y0 + 1;
    out.coverage.resize(static_cast<size_t>(cw) * ch);
    for (int y = 0; y < ch; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y0 + y));
      for (int x = 0; x < cw; ++x)
        out.coverage[static_cast<size_t>(y) * cw + x] = static_cast<uint8_t>(qAlpha(line[x0 + x]));
    }
    // Moves the cut back to the pen: with left -21 and the first ink in column 19, the box starts
    // at -2.
    out.box = QRect(left + x0, top + y0, cw, ch);
    return out;
  }

  std::mutex lock_;
  std::map<Key, std::shared_ptr<const TextMask>, KeyLess> masks_;
  std::map<Key, int, KeyLess> widths_;
  std::map<FontKey, FontInfo> infos_;
};

TextMaskCache& TextMasks() {
  // Made at the first use and not deleted, so it stays usable while static objects are destroyed
  // at exit.
  static TextMaskCache* cache = new TextMaskCache;
  return *cache;
}

void DrawUTF8Text(std::string_view s) {
  GrafPtr port = GetQDPort();
  if (Recording(port)) {
    // What a picture keeps is valid UTF-8: malformed bytes as the replacement characters drawn.
    const QByteArray utf8 = ToQString(s).toUtf8();
    const std::string_view text(utf8.constData(), static_cast<size_t>(utf8.size()));
    detail::RecordText(port, port->pnLoc, text);
    // The pen advances while recording as it would when drawing, so that the next text is recorded
    // in its right place.
    port->pnLoc.h = Clamp16(int32_t{port->pnLoc.h} + UTF8Width(text));
    return;
  }
  if (!HaveGui() || s.empty() || !port->portPixMap) return;
  const PixelBlock block(port->portPixMap);
  const std::shared_ptr<const TextMask> text =
      TextMasks().Get(port, s, block.scaled() ? block.scale() : 1.0);
  const int width = text->width;
  const QRect& box = text->box;
  const Point origin = port->pnLoc;
  // The pen moves on even when nothing shows, as for a text of spaces or one wholly clipped. The
  // drawing below uses the saved origin.
  port->pnLoc.h = Clamp16(int32_t{origin.h} + width);
  if (box.isEmpty()) return;
  Region clip = ClipOf(port);
  CopyColors colors = ColorsOf(port);
  int16_t mode = port->txMode;
  const Rect whole =
      MakeRect(origin.v - text->ascent, origin.h, origin.v + text->descent, origin.h + width);
  // Only the low six bits choose the copy mode. It fills the line box with the background first
  // and then lays the glyphs over it as srcOr.
  if ((mode & 63) == srcCopy) {
    colors.fore = colors.back;
    const Region backArea = Region::Intersection(Region(whole), clip);
    InkRecorder::Record(port, backArea);
    (void)PaintPixels(port->portPixMap, backArea, patCopy, colors);  // bad mode: pixels stay
    // The fill had put the background colour in place of the foreground; the glyphs need the
    // port's own colours again.
    colors = ColorsOf(port);
    mode = srcOr;
  }
  // The mask's top-left pixel, in the block when the port has a backing scale.
  const int32_t left = block.H(origin.h) + box.left(), top = block.V(origin.v) + box.top();
  if (TextRecorder::Any()) {
    // A text counts as drawn if any part of its line box is inside the clip, and is then reported
    // with the uncut box.
    if (!Region::Intersection(Region(whole), clip).IsEmpty()) TextRecorder::Record(port, s, whole);
  }
  Region pixelClip;
  if (block.scaled()) pixelClip = block.Map(clip);
  const Region& maskClip = block.scaled() ? pixelClip : clip;
  if (InkRecorder::Any()) {
    // The ink of a text is the rectangle of its mask inside the clip, not the outline of the
    // glyphs.
    const Region inked = Region::Intersection(
        Region(MakeRect(Clamp16(top), Clamp16(left), Clamp16(top + box.height()),
                        Clamp16(left + box.width()))),
        maskClip);
    InkRecorder::Record(port, block.Unmap(inked));
  }
  // Bad mode: pixels stay.
  (void)CompositeCoverage(block.get(), maskClip, left, top, text->coverage.data(), box.width(),
                          box.height(), box.width(), mode, colors);
}

int32_t UTF8TextWidth(std::string_view s) {
  if (!HaveGui() || s.empty()) return 0;
  return TextMasks().Width(GetQDPort(), s);
}

}  // namespace

void TextFont(int16_t font) {
  GrafPtr port = GetQDPort();
  // The port takes the setting while recording too, because DrawUTF8Text measures with it to move
  // the pen.
  if (Recording(port)) detail::RecordShort(port, 0x0003, font);
  port->txFont = font;
}

void TextSize(int16_t size) {
  GrafPtr port = GetQDPort();
  if (Recording(port)) detail::RecordShort(port, 0x000D, size);
  port->txSize = size;
}

void TextFace(Style face) {
  GrafPtr port = GetQDPort();
  if (Recording(port)) detail::RecordFace(port, face);
  port->txFace = face;
}

void TextMode(int16_t mode) {
  GrafPtr port = GetQDPort();
  if (Recording(port)) detail::RecordShort(port, 0x0005, mode);
  port->txMode = mode;
}

void GetFontInfo(FontInfo* info) {
  if (!info) return;
  *info = FontInfo{};
  // The record was cleared just before, so without a GUI application the caller reads zeros.
  if (!HaveGui()) return;
  *info = TextMasks().Info(GetQDPort());
}

void DrawUTF8(std::string_view text) { DrawUTF8Text(text); }

int32_t UTF8Width(std::string_view text) { return UTF8TextWidth(text); }

void DrawString(ConstStr255Param s) {
  if (!s) return;
  // The first byte is the length and the text follows it without a terminator: 3, 'a', 'b', 'c'
  // draws "abc".
  DrawUTF8(std::string_view(reinterpret_cast<const char*>(s + 1), s[0]));
}

void DrawText(const void* text, int16_t firstByte, int16_t byteCount) {
  // A negative start or a count of zero or less draws nothing; the count could not be turned into
  // a size otherwise.
  if (!text || firstByte < 0 || byteCount <= 0) return;
  DrawUTF8(
      std::string_view(static_cast<const char*>(text) + firstByte, static_cast<size_t>(byteCount)));
}

void DrawChar(char16_t ch) {
  QString s(QChar(static_cast<ushort>(ch)));
  DrawUTF8(s.toStdString());
}

int16_t StringWidth(ConstStr255Param s) {
  if (!s) return 0;
  return Clamp16(UTF8Width(std::string_view(reinterpret_cast<const char*>(s + 1), s[0])));
}

int16_t TextWidth(const void* text, int16_t firstByte, int16_t byteCount) {
  if (!text || firstByte < 0 || byteCount <= 0) return 0;
  // Measured in 32 bits and clamped, so a very long text reports 32767 and not a wrapped, negative
  // width.
  return Clamp16(UTF8Width(std::string_view(static_cast<const char*>(text) + firstByte,
                                            static_cast<size_t>(byteCount))));
}

int16_t CharWidth(char16_t ch) {
  const QString s(QChar(static_cast<ushort>(ch)));
  if (!QChar::isSurrogate(ch)) return Clamp16(UTF8Width(s.toStdString()));
  // A lone surrogate has no UTF-8 form of its own: measured as it is, not kept.
  if (!HaveGui()) return 0;
  return Clamp16(QFontMetrics(FontFor(GetQDPort())).horizontalAdvance(s));
}

int16_t FontIdForName(std::string_view name) {
  std::lock_guard<std::mutex> lock(gFontMutex);
  auto& table = FontTableLocked();
  for (const auto& e : table)
    if (QString::fromUtf8(e.name.data(), static_cast<qsizetype>(e.name.size()))
            .compare(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                     Qt::CaseInsensitive) == 0)
      return e.id;
  // New numbers follow the table's size. It starts with seven entries, so the first unknown name
  // gets 1031, and asking again in any mix of capitals finds the same entry.
  int16_t id = static_cast<int16_t>(1024 + table.size());
  // The font lock is held here, and neither call takes it again.
  table.push_back(FontEntry{id, std::string(name), FamilyIndexLocked(SubstituteFontFamily(name))});
  return id;
}

std::string FontNameForId(int16_t familyID) {
  std::lock_guard<std::mutex> lock(gFontMutex);
  for (const auto& e : FontTableLocked())
    if (e.id == familyID) return e.name;
  return kDefaultFontName;
}

std::string SubstituteFontFamily(std::string_view name) {
  // Lower case makes the tests below ignore capitals. "Courier New" contains "courier" and gets
  // the fixed-width family; "Arial" matches none of them and gets the proportional one.
  QString n = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower();
  if (n.contains("courier") || n.contains("mono") || n.contains("consolas") ||
      n.contains("monaco") || n.contains("lucida console"))
    return "DejaVu Sans Mono";
  return "DejaVu Sans";
}

void GetFNum(ConstStr255Param name, int16_t* familyID) {
  // A null name asks for the system font.
  if (!familyID) return;
  *familyID =
      name ? FontIdForName(std::string_view(reinterpret_cast<const char*>(name + 1), name[0]))
           : static_cast<int16_t>(systemFont);
}

void GetFontName(int16_t familyID, Str255 name) {
  if (!name) return;
  std::string n = FontNameForId(familyID);
  // The length must fit the leading byte, so longer names are cut at 255 bytes. No terminating
  // zero is written.
  size_t len = std::min<size_t>(n.size(), 255);
  name[0] = static_cast<unsigned char>(len);
  std::memcpy(name + 1, n.data(), len);
}

}  // namespace media
