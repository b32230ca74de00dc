#pragma once
// Where the slices of one sequence cut a localiser image: each slice's corners projected into
// localiser pixels (a quadrilateral that collapses to a line for a perpendicular slice), drawn
// with a 2-pixel pen, and hit-tested against a mouse point.
//
// A frame's spacings come from Pixel Spacing as DICOM defines it (value 1 between rows, value
// 2 between columns). Image points are (v, h): row, column.

#include <cstdint>

#include "dicom_model/dk_FrameInfo.h"
#include "media/GWorld.h"
#include "media/Geometry.h"
#include "media/MediaTypes.h"

class dk_DicomBaseElem;
class dk_SequenceBase;

// The localiser's plane as the caller read it from the localiser's file.
struct dk_LocaliserPlane {
  double row[3] = {0, 0, 0};     // R
  double column[3] = {0, 0, 0};  // C
  double normal[3] = {0, 0, 0};  // N
  double origin[3] = {0, 0, 0};  // O, Image Position (Patient)
  double first = 0;              // F, spacing along R (between columns)
  double second = 0;             // S, spacing along C (between rows)
};

// The corners q0..q3 of a frame (0 = the current frame) projected onto the localiser.
// paramErr without the frame or with a localiser spacing that is not above 0.
[[nodiscard]] media::OSErr ComputeReferenceLine(media::Point quad[4],
                                                const dk_LocaliserPlane& plane,
                                                dk_SequenceBase* sequence, int32_t frame);
// The same, drawn edge by edge into the current port in the fore colour.
[[nodiscard]] media::OSErr ComputeReferenceLineForFrame(const dk_LocaliserPlane& plane,
                                                        dk_SequenceBase* sequence, int32_t frame);
// One edge with a 2 x 2 pen, covering exactly the pixels from one end to the other.
void DrawReferenceSegment(media::Point from, media::Point to);

// True when the quadrilateral has collapsed into a segment; its ends go to `segment`.
bool ClipSegmentToRect(const media::Point quad[4], media::Point segment[2]);
// True when the point lies in the 2-pixel band around the segment.
bool IntersectSegmentWithRect(media::Point point, const media::Point segment[2]);
// True when the point lies inside the quadrilateral (even-odd rule).
bool ClipPointToRect(const media::Point quad[4], media::Point point);

// q0, q1 and q3 of a frame (nine doubles).
[[nodiscard]] media::OSErr FramePlaneCorners(dk_SequenceBase* sequence, int32_t frame,
                                             double corners[9]);
// How often the slice orientation changes along the sequence's ordinary frames, plus 1.
int32_t CountOrientationChanges(dk_SequenceBase* sequence);
// The 1-based position of the first list entry whose frame is perpendicular to the
// sequence's current frame; 1 when none is.
int32_t FindPerpendicularLocaliserFrame(dk_SequenceBase* sequence, dk_DicomBaseElem* list);

// What the renderer needs of a viewer document (which lives above the object model): load a
// frame of a sequence, tell its size and draw it. The document lends the frame image cache
// (marked busy) for the load.
class dk_LocaliserFrameDrawer {
 public:
  virtual ~dk_LocaliserFrameDrawer() = default;
  // Loads and renders the sequence's current frame.
  [[nodiscard]] virtual media::OSErr LoadFrame(dk_SequenceBase* sequence) = 0;
  // The rendered image's bounds (empty when nothing was rendered).
  virtual media::Rect GetImageBounds() = 0;
  // The frame's size with the pixel aspect applied.
  virtual dk_FrameSize GetAspectSize() = 0;
  // Draws the loaded frame into `into` on the current port.
  [[nodiscard]] virtual media::OSErr DrawFrame(const media::Rect& into) = 0;
  // Draws the frame's overlays onto the offscreen, with the frame at `frameRect`.
  [[nodiscard]] virtual media::OSErr DrawOverlays(dk_SequenceBase* sequence, media::GWorldPtr world,
                                                  const media::Rect& frameRect) = 0;
};

// Renders a frame (0 or out of range: the current one) of a localiser sequence into a new
// 32-bit offscreen at most 512 x 512, ready for reference lines: at most 512 x 512 units of a
// screen of pixel ratio `backingScale` (1024 x 1024 pixels at 2), so that a view shrinking it
// to fit has a pixel of it for each of the screen's. The offscreen is the caller's on success;
// `frameRect` is where the frame landed in it.
[[nodiscard]] media::OSErr RenderLocaliserWithReferenceLines(
    dk_SequenceBase* sequence, int32_t frame, dk_LocaliserFrameDrawer& drawer,
    media::GWorldPtr* offscreen, media::Rect* frameRect, double backingScale = 1.0);
