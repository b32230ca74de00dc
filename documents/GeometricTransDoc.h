#pragma once
// Transform documents: small value objects that convert between a frame's source image
// coordinates and where that image is drawn (a view, a grid cell, an export world), for the
// measurements, overlays and mouse tools. Made on the stack by whoever draws or tracks.

#include <cstdint>

#include "documents/zut_BaseGridDoc.h"
#include "imaging/zut_QTOverlays.h"
#include "media/Geometry.h"

struct FrameDisplayState;
class zut_QTViewerDoc;

class GeometricTransDoc {
 public:
  virtual ~GeometricTransDoc() = default;
  // The image point in the view, in 32 bits: at high zoom a point of the image can lie far
  // beyond the 16-bit range of the drawing calls.
  virtual bool MapImageToView32(GridPoint image, GridPoint* view) = 0;
  // The same as a 16-bit view point; false when the point lies outside the 16-bit range, so
  // that it is left undrawn rather than wrapped or pinned to the edge of the range.
  bool MapImageToView(GridPoint image, media::Point* view);
  virtual bool TransformPoint(media::Point view, GridPoint* image) = 0;
  virtual bool GetViewRect(media::Rect* out) = 0;
  // The view rectangle taken back into image coordinates (both corners, normalised); all zero
  // when there is no view rectangle.
  bool GetImageRectOfView(GridRect* out);
  virtual zut_QTViewerDoc* GetViewerDoc() { return nullptr; }
  virtual bool IsCurrentFrame() = 0;
};

// Both corners of an image rectangle mapped into the view: the smallest rectangle holding the
// two view points. False (and the out rectangle untouched) when a corner does not map.
bool MapRectForward(const GridRect& image, GeometricTransDoc* transform, media::Rect* view);
// Both corners of a view rectangle taken back into the image, normalised. False (and the out
// rectangle untouched) when a corner does not map.
bool MapRectBackward(const media::Rect& view, GeometricTransDoc* transform, GridRect* image);

// The overlay placement of a frame shown with `display` through the transform (which must
// outlive it).
OverlayPlacement PlacementThrough(GeometricTransDoc* transform, const FrameDisplayState& display);

// Between an image rectangle and a destination rectangle, through a frame's orientation when a
// display state is given.
class GenericTransDoc : public GeometricTransDoc {
 public:
  GenericTransDoc(const media::Rect& image, const media::Rect& destination,
                  const FrameDisplayState* display);
  // A part (`source`, in the image's own orientation) of the image of `bounds` drawn onto the
  // destination.
  GenericTransDoc(const media::Rect& bounds, const media::Rect& source,
                  const media::Rect& destination, const FrameDisplayState* display);
  bool MapImageToView32(GridPoint image, GridPoint* view) override;
  bool TransformPoint(media::Point view, GridPoint* image) override;
  bool GetViewRect(media::Rect* out) override;
  bool IsCurrentFrame() override { return flag_ != 0; }

 private:
  const FrameDisplayState* display_;  // not owned
  media::Rect imageBounds_;
  media::Rect source_;
  media::Rect destination_;
  uint8_t flag_ = 0;
};

// A plain area whose points are taken as they are.
class SimpleAreaTransDoc : public GeometricTransDoc {
 public:
  explicit SimpleAreaTransDoc(const media::Rect* area);
  bool MapImageToView32(GridPoint image, GridPoint* view) override;
  bool TransformPoint(media::Point view, GridPoint* image) override;
  bool GetViewRect(media::Rect* out) override;
  bool IsCurrentFrame() override { return true; }

 private:
  media::Rect area_;
};

class zut_FrameGridDoc;

// A place in a cell to a fraction of its units: the point of the unit it lies in, and how far
// into that unit (each fraction in [0, 1)). The pointer on a dense screen is known to the
// screen's pixel, finer than the units.
struct CellPlace {
  media::Point unit{};
  double fractionV = 0;
  double fractionH = 0;
};

// One item of a frame grid document, in cell coordinates.
class FrameGridTransDoc : public GeometricTransDoc {
 public:
  FrameGridTransDoc(int32_t item, zut_FrameGridDoc* grid, const media::Rect* rect,
                    zut_QTViewerDoc* viewer);
  bool MapImageToView32(GridPoint image, GridPoint* view) override;
  bool TransformPoint(media::Point view, GridPoint* image) override;
  bool GetViewRect(media::Rect* out) override;
  zut_QTViewerDoc* GetViewerDoc() override { return viewer_; }
  bool IsCurrentFrame() override { return current_ != 0; }
  // The point place.unit, when it comes back to TransformPoint, stands for the finer place: a
  // shape given the pointer's point takes the image pixel the screen shows under the pointer.
  void SetPlace(const CellPlace& place) { place_ = place; }

 private:
  zut_FrameGridDoc* grid_;  // not owned
  zut_QTViewerDoc* viewer_;
  int32_t item_;
  media::Rect cell_;
  uint8_t current_ = 0;
  CellPlace place_;
};
