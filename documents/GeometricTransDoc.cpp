/*
 * Converts points and rectangles between image and view coordinates. The rectangle helpers and the
 * overlay placement work through the common base class, whose derived classes supply the actual
 * mapping. One scales between two rectangles with an optional orientation, one passes points
 * through unchanged inside an area, and one goes through a cell of a frame grid. Image points are
 * 32-bit and view points 16-bit, so each step between them either clamps or fails.
 */
#include "documents/GeometricTransDoc.h"

#include <algorithm>

#include "dicom_model/dk_FrameDisplayState.h"
#include "documents/zut_FrameGridDoc.h"
#include "imaging/zut_FrameOrientation.h"

namespace {

// QuickDraw point mapping: proportional, truncating like MapPt.
int32_t MapAxis(int32_t x, int32_t fromA, int32_t fromB, int32_t toA, int32_t toB) {
  // The 64-bit arithmetic keeps the product from overflowing. Position 50 in 0..200 mapped to
  // 10..110 gives 50 * 100 / 200 + 10 = 35. An empty source range returns the start of the target
  // instead of dividing by zero.
  const int64_t from = int64_t{fromB} - fromA;
  if (from == 0) return toA;
  return static_cast<int32_t>((int64_t{x} - fromA) * (int64_t{toB} - toA) / from + toA);
}

media::Point ToPoint16(GridPoint p) {
  return media::Point{media::Clamp16(p.v), media::Clamp16(p.h)};
}

}  // namespace

// Fails rather than clamps when the result doesn't fit 16 bits, since a clamped point would be a
// wrong position. On failure `view` is left unwritten.
bool GeometricTransDoc::MapImageToView(GridPoint image, media::Point* view) {
  GridPoint wide;
  if (!view || !MapImageToView32(image, &wide)) return false;
  if (wide.v < INT16_MIN || wide.v > INT16_MAX || wide.h < INT16_MIN || wide.h > INT16_MAX)
    return false;
  *view = media::Point{static_cast<int16_t>(wide.v), static_cast<int16_t>(wide.h)};
  return true;
}

// The image area behind the whole view. The result is an empty rectangle if the view has none or a
// corner can't be mapped.
bool GeometricTransDoc::GetImageRectOfView(GridRect* out) {
  *out = GridRect{};
  media::Rect view;
  return GetViewRect(&view) && MapRectBackward(view, this, out);
}

// Two opposite corners are enough, because they stay opposite under quarter turns and mirroring.
// They may change places, though, so the minimum and maximum put the sides back in order. If
// either corner can't be mapped, the call fails and `view` is unchanged.
bool MapRectForward(const GridRect& image, GeometricTransDoc* transform, media::Rect* view) {
  media::Point a, b;
  if (transform == nullptr || view == nullptr ||
      !transform->MapImageToView(GridPoint{image.top, image.left}, &a) ||
      !transform->MapImageToView(GridPoint{image.bottom, image.right}, &b))
    return false;
  *view =
      media::Rect{std::min(a.v, b.v), std::min(a.h, b.h), std::max(a.v, b.v), std::max(a.h, b.h)};
  return true;
}

bool MapRectBackward(const media::Rect& view, GeometricTransDoc* transform, GridRect* image) {
  GridPoint a, b;
  if (transform == nullptr || image == nullptr ||
      !transform->TransformPoint(media::Point{view.top, view.left}, &a) ||
      !transform->TransformPoint(media::Point{view.bottom, view.right}, &b))
    return false;
  *image = GridRect{std::min(a.v, b.v), std::min(a.h, b.h), std::max(a.v, b.v), std::max(a.h, b.h)};
  return true;
}

// Both functions keep the bare `transform` pointer, so the transform must outlive the placement. A
// null transform makes them return false.
OverlayPlacement PlacementThrough(GeometricTransDoc* transform, const FrameDisplayState& display) {
  OverlayPlacement p;
  p.orientation = display;
  p.toImage = [transform](const media::Rect& destination, media::Rect* image) {
    GridRect r;
    // The result is mapped at 32 bits first and clamped only after success, so a failed call
    // leaves the caller's rectangle alone.
    if (!MapRectBackward(destination, transform, &r)) return false;
    *image = media::Rect{media::Clamp16(r.top), media::Clamp16(r.left), media::Clamp16(r.bottom),
                         media::Clamp16(r.right)};
    return true;
  };
  p.toDestination = [transform](const media::Rect& image, media::Rect* destination) {
    return MapRectForward(GridRect{image.top, image.left, image.bottom, image.right}, transform,
                          destination);
  };
  return p;
}

// The whole image serves as the source. `display` is kept as a pointer, not copied: it must
// outlive this object, and later changes to it affect the mapping. Null means no orientation is
// applied.
GenericTransDoc::GenericTransDoc(const media::Rect& image, const media::Rect& destination,
                                 const FrameDisplayState* display)
    : display_(display), imageBounds_(image), source_(image), destination_(destination) {}

// Here `source` is the part shown, while `bounds` remains the full image within which points are
// turned.
GenericTransDoc::GenericTransDoc(const media::Rect& bounds, const media::Rect& source,
                                 const media::Rect& destination, const FrameDisplayState* display)
    : display_(display), imageBounds_(bounds), source_(source), destination_(destination) {}

// Orientation comes first, scaling second. The point and the source rectangle are both turned
// within the full image bounds, so they are in the same oriented space when the axes are scaled to
// the destination.
bool GenericTransDoc::MapImageToView32(GridPoint image, GridPoint* view) {
  if (!view || EmptyRect(&imageBounds_) || EmptyRect(&source_)) return false;
  media::Point p = ToPoint16(image);
  media::Rect src = source_;
  if (display_) {
    FrameOrientation o = FrameOrientation::Of(*display_);
    media::Point turned;
    media::Rect turnedSource;
    if (MapPointToDisplay(p, imageBounds_, o, &turned) != media::noErr ||
        MapRectToDisplay(source_, imageBounds_, o, &turnedSource) != media::noErr) {
      return false;
    }
    p = turned;
    src = turnedSource;
  }
  view->v = MapAxis(p.v, src.top, src.bottom, destination_.top, destination_.bottom);
  view->h = MapAxis(p.h, src.left, src.right, destination_.left, destination_.right);
  return true;
}

// The reverse order of MapImageToView32: the view point is scaled into the turned source, then
// turned back.
bool GenericTransDoc::TransformPoint(media::Point view, GridPoint* image) {
  if (!image || EmptyRect(&imageBounds_) || EmptyRect(&source_)) return false;
  media::Rect src = source_;
  // Turning back needs the bounds as they are on the display side. After a quarter turn, an image
  // 200 wide and 100 high has bounds 100 wide and 200 high.
  media::Rect bounds = imageBounds_;
  FrameOrientation o;
  if (display_) {
    o = FrameOrientation::Of(*display_);
    if (MapRectToDisplay(source_, imageBounds_, o, &src) != media::noErr ||
        MapRectToDisplay(imageBounds_, imageBounds_, o, &bounds) != media::noErr) {
      return false;
    }
  }
  media::Point p{
      media::Clamp16(MapAxis(view.v, destination_.top, destination_.bottom, src.top, src.bottom)),
      media::Clamp16(MapAxis(view.h, destination_.left, destination_.right, src.left, src.right))};
  if (display_) {
    media::Point back;
    if (MapPointFromDisplay(p, bounds, o, &back) != media::noErr) return false;
    p = back;
  }
  *image = GridPoint{p.v, p.h};
  return true;
}

// `out` must not be null. It is written even when the destination is empty and the result is
// false.
bool GenericTransDoc::GetViewRect(media::Rect* out) {
  *out = destination_;
  return !EmptyRect(out);
}

// A null or empty area is not taken over, so `area_` keeps its initial value.
SimpleAreaTransDoc::SimpleAreaTransDoc(const media::Rect* area) {
  if (area && !EmptyRect(area)) area_ = *area;
}

bool SimpleAreaTransDoc::MapImageToView32(GridPoint image, GridPoint* view) {
  if (!view || EmptyRect(&area_)) return false;
  // All four edges count as inside, unlike the usual half-open rectangle. The bottom right corner
  // of the area can therefore be mapped, which the rectangle helpers need to convert the area as a
  // whole.
  if (image.v < area_.top || image.v > area_.bottom || image.h < area_.left ||
      image.h > area_.right) {
    return false;
  }
  *view = image;
  return true;
}

bool SimpleAreaTransDoc::TransformPoint(media::Point view, GridPoint* image) {
  if (!image || EmptyRect(&area_)) return false;
  if (view.v < area_.top || view.v > area_.bottom || view.h < area_.left || view.h > area_.right) {
    return false;
  }
  *image = GridPoint{view.v, view.h};
  return true;
}

bool SimpleAreaTransDoc::GetViewRect(media::Rect* out) {
  *out = area_;
  return !EmptyRect(out);
}

// Without a rectangle the cell is the grid's content area. The cell and the current-frame mark are
// both taken once, here, so a later change in the grid doesn't reach them through this
// constructor.
FrameGridTransDoc::FrameGridTransDoc(int32_t item, zut_FrameGridDoc* grid, const media::Rect* rect,
                                     zut_QTViewerDoc* viewer)
    : grid_(grid), viewer_(viewer), item_(item) {
  if (rect) {
    cell_ = *rect;
  } else if (grid) {
    grid->GetCellContentRect(&cell_);
  }
  current_ = grid && item == grid->GetCurrentFrame() ? 1 : 0;
}

bool FrameGridTransDoc::MapImageToView32(GridPoint image, GridPoint* view) {
  if (!grid_ || !view) return false;
  FrameDisplayState* display = grid_->GetItemDisplayState(item_);
  zut_FrameGridInfoItem* r = grid_->GetFrameItemRecord(item_);
  if (!display || !r) return false;
  // The rendered image is the oriented one; its unrotated bounds come back through the turn.
  media::Rect rendered{0, 0, media::Clamp16(r->imageHeight), media::Clamp16(r->imageWidth)};
  // With a quarter turn, a rendered image 100 wide and 200 high goes back to unturned bounds 200
  // wide and 100 high. The image point has to be turned within those bounds.
  FrameOrientation o = FrameOrientation::Of(*display);
  media::Rect unturned;
  media::Point turned;
  if (MapRectFromDisplay(rendered, rendered, o, &unturned) != media::noErr) return false;
  // Moves the bounds to the origin, because image coordinates count from the top left corner at 0,
  // 0.
  OffsetRect(&unturned, static_cast<int16_t>(-unturned.left), static_cast<int16_t>(-unturned.top));
  if (MapPointToDisplay(ToPoint16(image), unturned, o, &turned) != media::noErr) return false;
  // Outside: the cell stays.
  (void)grid_->MapItemVisiblePointToCell(view, item_, GridPoint{turned.v, turned.h}, cell_);
  return true;
}

bool FrameGridTransDoc::TransformPoint(media::Point view, GridPoint* image) {
  if (!grid_ || !image) return false;
  FrameDisplayState* display = grid_->GetItemDisplayState(item_);
  zut_FrameGridInfoItem* r = grid_->GetFrameItemRecord(item_);
  if (!display || !r) return false;
  GridPoint inImage;
  // `place_` holds one view point together with its fractional part. The fractions belong to that
  // point alone, so any other point is mapped with zero.
  const bool atPlace = media::EqualPt(view, place_.unit);
  if (!grid_->ItemPointToImagePoint(item_, &inImage, view, cell_, atPlace ? place_.fractionV : 0,
                                    atPlace ? place_.fractionH : 0))
    return false;
  media::Rect rendered{0, 0, media::Clamp16(r->imageHeight), media::Clamp16(r->imageWidth)};
  media::Point back;
  // The grid has returned a point in the oriented image, so the rendered size is the right bounds
  // for turning it back.
  if (MapPointFromDisplay(ToPoint16(inImage), rendered, FrameOrientation::Of(*display), &back) !=
      media::noErr) {
    return false;
  }
  *image = GridPoint{back.v, back.h};
  return true;
}

// Fails without a grid, when the grid can't map the item into the cell, or when the resulting
// rectangle is empty.
bool FrameGridTransDoc::GetViewRect(media::Rect* out) {
  if (!grid_) return false;
  if (!grid_->MapItemRect(item_, out, cell_)) return false;
  return !EmptyRect(out);
}
