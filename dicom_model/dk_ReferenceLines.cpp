/*
 * Projects the corners of a sequence's frames into the pixels of a localiser image, draws and
 * hit-tests the resulting lines, and renders the localiser they are drawn on. ReadCorners is the
 * base of the geometry: it turns a frame's DICOM position, orientation, spacing and size into four
 * points in patient space, which are then either projected onto the localiser's plane or crossed
 * into a normal for comparing slice directions. Projected corners are 16-bit points that go on to
 * the segment test, the drawing and the mouse test. The renderer works on a clone of the sequence
 * and leaves loading and drawing of the frame to a drawer object, which it calls in a fixed order:
 * load, ask the sizes, draw, overlays.
 */
#include "dicom_model/dk_ReferenceLines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/zut_Alerts.h"
#include "app/zut_FormatHelpers.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomTags.h"
#include "dicom_model/dk_FileInfoRecord.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_LocaliserElem.h"
#include "dicom_model/dk_Sequence.h"
#include "media/Owners.h"
#include "media/QuickDraw.h"
#include "media/Region.h"

namespace {

constexpr int16_t kMaxRenderSide = 512;

// Pixel Spacing as DICOM defines it: value 1 is the distance between rows (along the column
// direction), value 2 the distance between columns (along the row direction). The general
// spacing reader scales its second value by the pixel aspect, which would misplace the lines
// of an image with non-square pixels.
void ReadFrameSpacing(media::ComponentInstance parser, double* alongRow, double* alongColumn) {
  *alongRow = *alongColumn = 0;
  dicom::DicomElementRef e = FindTopLevelElement(parser, dicom::tag::PixelSpacing);
  const uint32_t n = e != nullptr ? CountReadableValues(parser, e) : 0;
  char text[64];
  // A single value serves both directions, so "0.5" alone means square pixels; a second value then
  // replaces only the one along the row.
  if (n >= 1 && ReadElementText(1, text, parser, e, sizeof text) == media::noErr)
    *alongColumn = *alongRow = ReadDecimal(text);
  if (n >= 2 && ReadElementText(2, text, parser, e, sizeof text) == media::noErr)
    *alongRow = ReadDecimal(text);
  // One infinite or NaN value clears both, so that it cannot spread through the corner arithmetic.
  if (!std::isfinite(*alongRow) || !std::isfinite(*alongColumn)) *alongRow = *alongColumn = 0;
}

// The order goes round the frame: q[0] at the image position, q[1] at the far end of the first
// row, q[2] diagonally opposite, q[3] at the far end of the first column. The edge drawing and the
// collapse test both rely on neighbouring indexes being neighbouring corners.
struct Corners {
  double q[4][3] = {};
};

// The four corners of a frame in patient coordinates. Missing position, orientation or
// spacing stay 0, so such a frame is drawn from the patient origin.
media::OSErr ReadCorners(dk_SequenceBase* sequence, int32_t frame, Corners* out) {
  *out = {};
  if (sequence == nullptr) return media::paramErr;
  dk_FrameInfo* f = sequence->GetFrameInfo(frame);
  if (f == nullptr || f->imageSource == nullptr) return media::paramErr;
  media::ComponentInstance parser = f->imageSource->GetParser();
  if (parser == nullptr) return media::paramErr;
  dk_FrameSize size;
  if (f->GetImageSize(&size) != media::noErr) size = {};
  double r[3] = {}, c[3] = {}, n[3] = {}, p[3] = {};
  // The normal is read only because the call returns it; the corners need just the row and column
  // directions. Whatever a failed call left in those is cleared, which puts all four corners on
  // the image position.
  if (ReadImageOrientation(parser, &r[0], &r[1], &r[2], &c[0], &c[1], &c[2], &n[0], &n[1], &n[2]) !=
      media::noErr) {
    std::fill(r, r + 3, 0.0);
    std::fill(c, c + 3, 0.0);
  }
  if (ReadImagePosition(parser, &p[0], &p[1], &p[2]) != media::noErr) std::fill(p, p + 3, 0.0);
  double alongRow = 0, alongColumn = 0;
  ReadFrameSpacing(parser, &alongRow, &alongColumn);
  // Width counts columns, so it goes with the spacing along the row: 512 columns at 0.5 mm span
  // 256 mm. Swapping the two spacings would go unnoticed until an image has non-square pixels.
  const double across = alongRow * static_cast<double>(size.width);
  const double down = alongColumn * static_cast<double>(size.height);
  for (int i = 0; i < 3; ++i) {
    out->q[0][i] = p[i];
    out->q[1][i] = p[i] + r[i] * across;
    out->q[2][i] = p[i] + r[i] * across + c[i] * down;
    out->q[3][i] = p[i] + c[i] * down;
  }
  return media::noErr;
}

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Half up, then toward zero (-0.7 gives 0), held to the 16-bit range.
int16_t ToPixel(double x) {
  // 2.5 becomes 3 and gives 3; -1.6 becomes -1.1 and gives -1.
  const double t = std::trunc(x + 0.5);
  // Written as a negated comparison so that NaN, which fails every comparison, also ends here and
  // never reaches the cast, where it would be undefined.
  if (!(t > -32768.0)) return -32768;
  if (t > 32767.0) return 32767;
  return static_cast<int16_t>(t);
}

// The cross product of two edges that meet in q1. Its length is the frame's area and its direction
// is opposite to row x column: a frame 2 wide and 3 high in the x-y plane gives (0, 0, -6). It is
// therefore only good for comparing angles with other normals from here. A frame without spacing
// or orientation gives a zero vector and still noErr.
media::OSErr FrameNormal(dk_SequenceBase* sequence, int32_t frame, double normal[3]) {
  Corners k;
  const media::OSErr err = ReadCorners(sequence, frame, &k);
  if (err != media::noErr) return err;
  double a[3], b[3];
  for (int i = 0; i < 3; ++i) {
    a[i] = k.q[0][i] - k.q[1][i];
    b[i] = k.q[3][i] - k.q[1][i];
  }
  normal[0] = a[1] * b[2] - a[2] * b[1];
  normal[1] = a[2] * b[0] - a[0] * b[2];
  normal[2] = a[0] * b[1] - a[1] * b[0];
  return media::noErr;
}

// The ordinary frames of a sequence: those between the localisers at its ends.
void OrdinaryRange(dk_SequenceBase* sequence, int32_t* first, int32_t* last) {
  const int32_t count = sequence->GetFrameCount();
  *first = 1;
  *last = count;
  // Only a dk_Sequence knows its localisers; any other kind keeps the full range. A last frame
  // below 1 is ignored, and the clamps keep both ends within the frames there are. The range can
  // still come out empty (first above last), which callers have to allow for.
  if (auto* s = dynamic_cast<dk_Sequence*>(sequence)) {
    *first = std::max(1, s->GetFirstNonLocaliserFrame());
    if (s->GetLastNonLocaliserFrame() >= 1) *last = std::min(count, s->GetLastNonLocaliserFrame());
  }
}

int16_t Width(const media::Rect& r) { return static_cast<int16_t>(r.right - r.left); }
int16_t Height(const media::Rect& r) { return static_cast<int16_t>(r.bottom - r.top); }

media::Rect SizedRect(int32_t width, int32_t height) {
  return {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
}

// A rectangle of the given size scaled (keeping its aspect) to fit into `box`, centred in it.
// A size that fits is only centred unless `alwaysScale`.
media::Rect FitCentred(int32_t width, int32_t height, const media::Rect& box, bool alwaysScale) {
  double w = width, h = height;
  // With `alwaysScale`, 100 x 50 in a 512 x 512 box takes the smaller factor 5.12 and becomes 512
  // x 256 with its top at 128. Without it, the same size stays 100 x 50. The lower bound of 1
  // keeps an empty size from dividing by zero.
  if (alwaysScale || w > Width(box) || h > Height(box)) {
    const double scale = std::min(Width(box) / std::max(w, 1.0), Height(box) / std::max(h, 1.0));
    w = std::round(w * scale);
    h = std::round(h * scale);
  }
  const int32_t left = box.left + static_cast<int32_t>((Width(box) - w) / 2);
  const int32_t top = box.top + static_cast<int32_t>((Height(box) - h) / 2);
  return {static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(top + h),
          static_cast<int16_t>(left + w)};
}

// Maps a rectangle in `from` to the same place in `to`.
media::Rect MapRect(const media::Rect& r, const media::Rect& from, const media::Rect& to) {
  // Edges are mapped one by one, not position and size, so rectangles that share an edge in `from`
  // still share it after rounding. The product is taken in double, since two 16-bit values
  // multiplied and rounded early would lose precision.
  auto mapH = [&](int16_t x) {
    return static_cast<int16_t>(to.left + std::lround(double(x - from.left) * Width(to) /
                                                      std::max<int16_t>(1, Width(from))));
  };
  auto mapV = [&](int16_t y) {
    return static_cast<int16_t>(to.top + std::lround(double(y - from.top) * Height(to) /
                                                     std::max<int16_t>(1, Height(from))));
  };
  return {mapV(r.top), mapH(r.left), mapV(r.bottom), mapH(r.right)};
}

media::Rect Grown(const media::Rect& r, int16_t by) {
  return {static_cast<int16_t>(r.top - by), static_cast<int16_t>(r.left - by),
          static_cast<int16_t>(r.bottom + by), static_cast<int16_t>(r.right + by)};
}

// `owner` holds the clone and `sequence` is the same object seen as a dk_SequenceBase, valid only
// as long as `owner` lives.
struct ClonedSequence {
  std::unique_ptr<dk_DicomBaseElem> owner;
  dk_SequenceBase* sequence = nullptr;
};

}  // namespace

media::OSErr ComputeReferenceLine(media::Point quad[4], const dk_LocaliserPlane& plane,
                                  dk_SequenceBase* sequence, int32_t frame) {
  // Cleared before any check, so that a caller who gets an error holds four (0, 0) points and not
  // stale ones.
  for (int i = 0; i < 4; ++i) quad[i] = {};
  // Both spacings are divisors below; the negated form turns NaN away too.
  if (!(plane.first > 0) || !(plane.second > 0)) return media::paramErr;
  Corners k;
  const media::OSErr err = ReadCorners(sequence, frame, &k);
  if (err != media::noErr) return err;
  for (int i = 0; i < 4; ++i) {
    const double d[3] = {k.q[i][0] - plane.origin[0], k.q[i][1] - plane.origin[1],
                         k.q[i][2] - plane.origin[2]};
    // The part of d along the localiser's normal is dropped, which is what flattens the slice onto
    // the image. A corner 30 mm along the row from the origin, at 0.5 mm between columns, lands on
    // h = 60.
    quad[i].h = ToPixel(Dot(d, plane.row) / plane.first);
    quad[i].v = ToPixel(Dot(d, plane.column) / plane.second);
  }
  return media::noErr;
}

media::OSErr ComputeReferenceLineForFrame(const dk_LocaliserPlane& plane, dk_SequenceBase* sequence,
                                          int32_t frame) {
  media::Point q[4];
  const media::OSErr err = ComputeReferenceLine(q, plane, sequence, frame);
  if (err != media::noErr) return err;
  // A slice across the localiser collapses into a segment. Its zero-length edges would put
  // the whole pen at the far end, one pixel past the line's end, so only the segment is drawn.
  media::Point segment[2];
  // Tested on the rounded pixel points, so a slice that is only nearly perpendicular is also drawn
  // as one line once its opposite corners share a pixel.
  if (ClipSegmentToRect(q, segment)) {
    DrawReferenceSegment(segment[0], segment[1]);
    return media::noErr;
  }
  // The modulo closes the outline with the edge from q3 back to q0.
  for (int i = 0; i < 4; ++i) DrawReferenceSegment(q[i], q[(i + 1) % 4]);
  return media::noErr;
}

void DrawReferenceSegment(media::Point from, media::Point to) {
  // The 2 x 2 pen hangs below and to the right of the line, so the larger end of each axis
  // comes in by one for the stroke to cover exactly the pixels between the ends.
  if (from.v > to.v)
    --from.v;
  else if (to.v > from.v)
    --to.v;
  // From h 10 to h 20 the line is drawn to 19, and the pen there covers 19 and 20. Equal ends are
  // left alone, as there is no larger one.
  if (from.h > to.h)
    --from.h;
  else if (to.h > from.h)
    --to.h;
  media::PenState saved;
  media::GetPenState(&saved);
  media::MoveTo(from.h, from.v);
  media::PenSize(2, 2);
  media::PenMode(media::ditherCopy);
  media::LineTo(to.h, to.v);
  // Size and mode go back to the caller's values; the pen's position stays at the end of the line.
  media::PenSize(saved.pnSize.h, saved.pnSize.v);
  media::PenMode(saved.pnMode);
}

// Nothing is clipped: this looks for two opposite edges of zero length. If q0 meets q1 and q2
// meets q3, the slice's rows run into the localiser and the segment follows its columns; in the
// second case it is the other way round. Four equal points match the first case and give a segment
// of no length.
bool ClipSegmentToRect(const media::Point quad[4], media::Point segment[2]) {
  if (quad[0] == quad[1] && quad[2] == quad[3]) {
    segment[0] = quad[0];
    segment[1] = quad[2];
    return true;
  }
  if (quad[1] == quad[2] && quad[3] == quad[0]) {
    segment[0] = quad[1];
    segment[1] = quad[3];
    return true;
  }
  return false;
}

bool IntersectSegmentWithRect(media::Point point, const media::Point segment[2]) {
  const media::Point& a = segment[0];
  const media::Point& b = segment[1];
  const int16_t vmin = std::min(a.v, b.v), vmax = std::max(a.v, b.v);
  const int16_t hmin = std::min(a.h, b.h), hmax = std::max(a.h, b.h);
  // Rising means that v and h grow together, which on screen runs down to the right. A horizontal
  // segment takes the other branch, where the band is a plain rectangle: v 50, h 10 to 100 gives v
  // 48 to 52 and h 8 to 102. Both branches list the corners in order round the outline, as
  // ClipPointToRect needs.
  const bool rising =
      (a.v < b.v && a.h < b.h) || (a.v > b.v && a.h > b.h) || (a.h == b.h && a.v > b.v);
  auto pt = [](int32_t v, int32_t h) {
    return media::Point{static_cast<int16_t>(v), static_cast<int16_t>(h)};
  };
  media::Point band[4];
  if (rising) {
    band[0] = pt(vmin - 2, hmin - 2);
    band[1] = pt(vmax - 2, hmax + 2);
    band[2] = pt(vmax + 2, hmax + 2);
    band[3] = pt(vmin + 2, hmin - 2);
  } else {
    band[0] = pt(vmin - 2, hmax + 2);
    band[1] = pt(vmin + 2, hmax + 2);
    band[2] = pt(vmax + 2, hmin - 2);
    band[3] = pt(vmax - 2, hmin - 2);
  }
  return ClipPointToRect(band, point);
}

// Counts the edges crossed by a ray going right from the point; an odd count is inside. In a
// square from 0 to 10, the point (5, 5) crosses only the right edge. Points on the left and top
// edges count as inside, those on the right and bottom edges as outside.
bool ClipPointToRect(const media::Point quad[4], media::Point point) {
  static const int kEdges[4][2] = {{0, 3}, {1, 0}, {2, 1}, {3, 2}};
  bool inside = false;
  for (const auto& edge : kEdges) {
    const media::Point& a = quad[edge[0]];
    const media::Point& b = quad[edge[1]];
    // One end is included and the other is not, so a ray through a corner counts it once for two
    // edges passing it. Horizontal edges never qualify, which also keeps the division below from a
    // zero divisor.
    if ((a.v <= point.v && b.v > point.v) || (b.v <= point.v && a.v > point.v)) {
      const int32_t h =
          a.h + (int32_t(b.h) - a.h) * (int32_t(point.v) - a.v) / (int32_t(b.v) - a.v);
      if (point.h < h) inside = !inside;
    }
  }
  return inside;
}

// The array is filled even on failure, with zeros, because ReadCorners clears its result first.
// The fourth corner is left out, being q1 + q3 - q0.
media::OSErr FramePlaneCorners(dk_SequenceBase* sequence, int32_t frame, double corners[9]) {
  Corners k;
  const media::OSErr err = ReadCorners(sequence, frame, &k);
  for (int i = 0; i < 3; ++i) {
    corners[i] = k.q[0][i];
    corners[3 + i] = k.q[1][i];
    corners[6 + i] = k.q[3][i];
  }
  return err;
}

int32_t CountOrientationChanges(dk_SequenceBase* sequence) {
  if (sequence == nullptr) return 0;
  int32_t first = 1, last = 0;
  OrdinaryRange(sequence, &first, &last);
  int32_t count = 1;
  double reference[3] = {};
  (void)FrameNormal(sequence, first, reference);  // unreadable: a zero normal
  for (int32_t i = first + 1; i <= last; ++i) {
    double normal[3] = {};
    if (FrameNormal(sequence, i, normal) != media::noErr) continue;
    // The reference moves only when a change is counted, so small steps add up: normals tilted by
    // 0, 0.006 and 0.012 radians count one change, at the third frame. Frames that cannot be read
    // are skipped above and leave the reference as it was.
    if (static_cast<float>(AngleBetweenVectors(reference, normal)) > 0.01f) {
      ++count;
      std::copy(normal, normal + 3, reference);
    }
  }
  return count;
}

int32_t FindPerpendicularLocaliserFrame(dk_SequenceBase* sequence, dk_DicomBaseElem* list) {
  if (sequence == nullptr || list == nullptr) return 1;
  int32_t first = 1, last = 0;
  OrdinaryRange(sequence, &first, &last);
  // A current frame among the localisers at the ends is replaced by the nearest ordinary one. The
  // inner max keeps the bounds in order for an empty range, since std::clamp is undefined with the
  // low bound above the high one.
  const int32_t current = std::clamp(sequence->GetCurrentFrame(), first, std::max(first, last));
  double normal[3] = {};
  if (FrameNormal(sequence, current, normal) != media::noErr) return 1;
  int32_t i = 1;
  // The position advances in the loop header, so entries skipped by `continue` are still counted
  // and the result matches the place in the list.
  for (dk_DicomBaseElem* e = list->FirstChild(); e != nullptr; e = e->Next(), ++i) {
    auto* entry = dynamic_cast<dk_LocaliserElem*>(e);
    double other[3] = {};
    if (entry == nullptr || FrameNormal(entry->sequence, entry->frame, other) != media::noErr)
      continue;
    // Within 0.01 radian (about 0.6 degrees) of a right angle, whichever way either normal points.
    // A result of 1 can mean the first entry or no match; callers cannot tell them apart.
    if (std::fabs(std::fabs(AngleBetweenVectors(normal, other)) - 1.570796327) < 0.01) return i;
  }
  return 1;
}

media::OSErr RenderLocaliserWithReferenceLines(dk_SequenceBase* sequence, int32_t frame,
                                               dk_LocaliserFrameDrawer& drawer,
                                               media::GWorldPtr* offscreen, media::Rect* frameRect,
                                               double backingScale) {
  if (offscreen == nullptr) return media::paramErr;
  *offscreen = nullptr;
  if (frameRect != nullptr) *frameRect = {};
  if (sequence == nullptr) return media::paramErr;
  ClonedSequence clone;
  // The frame is chosen on a copy, so the caller's sequence keeps its own current frame.
  clone.owner = sequence->Clone();
  clone.sequence = dynamic_cast<dk_SequenceBase*>(clone.owner.get());
  if (clone.sequence == nullptr) return media::memFullErr;
  if (frame > 0 && frame <= clone.sequence->GetFrameCount())
    (void)clone.sequence->SetCurrentFrame(frame);  // a frame in range is always taken

  // The sizes asked of the drawer below belong to the frame loaded here, so this has to come
  // first.
  media::OSErr err = drawer.LoadFrame(clone.sequence);
  RecordLastError(err, "RenderLocaliserWithReferenceLines", __LINE__);
  if (err != media::noErr) return err;
  const media::Rect image = drawer.GetImageBounds();
  if (Width(image) <= 0 || Height(image) <= 0) return media::paramErr;

  const dk_FrameSize aspect = drawer.GetAspectSize();
  dk_FrameSize display;
  // The display size is the canvas the frame is centred in; without a usable one the frame's own
  // size takes its place and no margin remains.
  if (clone.sequence->GetDisplaySize(&display) != media::noErr || display.width <= 0 ||
      display.height <= 0)
    display = aspect;
  if (display.width <= 0 || display.height <= 0) return media::paramErr;
  const media::Rect d = SizedRect(display.width, display.height);
  media::Rect t = d;
  // A ratio of 1.5 gives 768 pixels a side. Ratios below 1 still get 512, and those above 4 stop
  // at 2048.
  const int32_t most = std::clamp(static_cast<int32_t>(std::lround(kMaxRenderSide * backingScale)),
                                  int32_t{kMaxRenderSide}, int32_t{4 * kMaxRenderSide});
  if (Width(d) > most || Height(d) > most) {
    t = FitCentred(Width(d), Height(d), SizedRect(most, most), true);
    // FitCentred leaves an offset in the square box; the offscreen itself has to start at (0, 0).
    t = {0, 0, Height(t), Width(t)};
  }
  // Sizes are first centred in the unscaled canvas and then shrunk with it, so frames of different
  // sizes keep their proportions. On a 2000 x 1000 canvas reduced to 512 x 256, a 1000 x 1000
  // frame lies at h 500 to 1500 and lands at 128 to 384.
  auto place = [&](const dk_FrameSize& size) {
    return MapRect(FitCentred(size.width, size.height, d, false), d, t);
  };
  const media::Rect a = place(aspect);

  media::GWorldPtr made = nullptr;
  err = media::QTNewGWorld(&made, media::k32ARGBPixelFormat, &t, nullptr, nullptr, 0);
  // Ownership starts before the error check, so that every return from here on gives up the
  // offscreen unless it is released to the caller.
  media::GWorldOwner world(made);
  if (err != media::noErr) return err;
  {
    media::GWorldSaver saver(world.get());
    // The surroundings are painted only where the frame leaves some of the offscreen uncovered,
    // and before the frame, which then goes on top.
    if (Width(a) < Width(t) || Height(a) < Height(t)) {
      media::RGBColor fore, back;
      media::GetForeColor(&fore);
      media::GetBackColor(&back);
      media::ForeColor(media::blackColor);
      media::BackColor(media::whiteColor);
      media::PaintRect(&t);
      // Every frame's place, so that frames of other sizes show where they would lie.
      media::RgnHandle all = media::NewRgn();
      media::RgnHandle one = media::NewRgn();
      const int32_t count = clone.sequence->GetFrameCount();
      for (int32_t i = 1; i <= count; ++i) {
        dk_FrameInfo* f = clone.sequence->GetFrameInfo(i);
        dk_FrameSize size;
        if (f == nullptr || f->GetAspectCorrectedSize(&size, true) != media::noErr) continue;
        const media::Rect r = place(size);
        media::RectRgn(one, &r);
        // Joined into one region, overlapping places are painted as a single grey shape.
        media::UnionRgn(all, one, all);
      }
      const media::RGBColor dark{0x3F3F, 0x3F3F, 0x3F3F};
      media::RGBForeColor(&dark);
      media::PaintRgn(all);
      media::DisposeRgn(one);
      media::DisposeRgn(all);
      media::ForeColor(media::blackColor);
      // The black and grey outlines lie one and two pixels outside the frame's place, so drawing
      // the frame does not cover them.
      const media::Rect inner = Grown(a, 1);
      media::FrameRect(&inner);
      const media::RGBColor mid{0x8080, 0x8080, 0x8080};
      media::RGBForeColor(&mid);
      const media::Rect outer = Grown(a, 2);
      media::FrameRect(&outer);
      media::RGBForeColor(&fore);
      media::RGBBackColor(&back);
    }
    err = drawer.DrawFrame(a);
  }
  // Runs after the saver's block has ended, which is why the offscreen is passed explicitly. A
  // failed frame gets no overlays.
  if (err == media::noErr) err = drawer.DrawOverlays(clone.sequence, world.get(), a);
  RecordLastError(err, "RenderLocaliserWithReferenceLines", __LINE__);
  if (err != media::noErr) return err;
  *offscreen = world.release();
  if (frameRect != nullptr) *frameRect = a;
  return media::noErr;
}
