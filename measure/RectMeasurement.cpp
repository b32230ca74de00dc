/*
 * Draws, copies and measures three rectangle shapes that take their corners and dragging from
 * AreaBaseMeasurement. Name, label letter and both areas are worked out from GetBounds at each
 * call, so they follow a drag with no stored result to refresh. The crop draws itself with a
 * shaded surround, while the eraser takes its paint from the image. That sampling needs
 * samplingGrid: SetPoint and DragPart read through it, and FinishDrag lets it go.
 */
#include "measure/RectMeasurement.h"

#include <algorithm>
#include <cstdio>

#include "documents/zut_FrameGrid.h"
#include "media/QuickDraw.h"

namespace measure {

namespace {

// Compares exact pixel sizes: 40 by 41 is not a square, while an empty 0 by 0 rectangle is.
bool IsSquare(const ImageRect& b) { return b.right - b.left == b.bottom - b.top; }

// Limits before narrowing, so 40000 becomes 32767 instead of wrapping to a negative coordinate.
int16_t ToInt16(int32_t x) { return static_cast<int16_t>(std::clamp(x, -32768, 32767)); }

}  // namespace

std::unique_ptr<BaseMeasurement> RectMeasurement::Clone() const {
  auto copy = std::make_unique<RectMeasurement>();
  CopyAreaFields(copy.get());
  return copy;
}

const char* RectMeasurement::GetTypeName() const {
  return IsSquare(GetBounds()) ? "Square" : "Rectangle";
}

char RectMeasurement::GetLabelPrefix() const { return IsSquare(GetBounds()) ? 'S' : 'R'; }

double RectMeasurement::GetPixelArea(GeometricTransDoc*) {
  const ImageRect b = GetBounds();
  // The product is made in double: 70000 by 70000 pixels would overflow a 32-bit integer.
  return double(b.right - b.left) * double(b.bottom - b.top);
}

double RectMeasurement::GetCalibratedArea(GeometricTransDoc*) {
  const ImageRect b = GetBounds();
  double w = double(b.right - b.left), h = double(b.bottom - b.top);
  // A spacing of 0 leaves its axis in pixels: 10 by 20 pixels with spacings 0.5 and 0 give 5 * 20
  // = 100.
  if (pixelSpacing[0] != 0) w *= pixelSpacing[0];
  if (pixelSpacing[1] != 0) h *= pixelSpacing[1];
  return w * h;
}

std::unique_ptr<media::Region> RectMeasurement::BuildOutlineRegion(GeometricTransDoc* transform) {
  return RectangleOutline(transform, true);
}

void RectMeasurement::Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) {
  DrawArea(rect, transform, drawLabel, false);
}

// ---------------------------------------------------------------------------------------------

CropMeasurement::CropMeasurement() {
  color = ownColor = media::RGBColor{0, 0, 0};
  dicomFlag = 0;
}

// Returns the concrete type so that Clone and CloneCrop can each convert it to their own base
// class. A field added to the crop has to be copied here as well.
std::unique_ptr<CropMeasurement> CropMeasurement::CopyCrop() const {
  auto copy = std::make_unique<CropMeasurement>();
  CopyAreaFields(copy.get());
  copy->shadeColor = shadeColor;
  copy->shade = shade;
  return copy;
}

std::unique_ptr<BaseMeasurement> CropMeasurement::Clone() const { return CopyCrop(); }

std::unique_ptr<CropShape> CropMeasurement::CloneCrop() const { return CopyCrop(); }

media::Rect CropMeasurement::GetCropBounds() const {
  const ImageRect b = GetBounds();
  return media::Rect{ToInt16(b.top), ToInt16(b.left), ToInt16(b.bottom), ToInt16(b.right)};
}

std::unique_ptr<media::Region> CropMeasurement::BuildOutlineRegion(GeometricTransDoc* transform) {
  return RectangleOutline(transform, false);
}

void CropMeasurement::Draw(const media::Rect& rect, GeometricTransDoc* transform, bool) {
  if (media::EmptyRect(&rect) || IsEmpty()) return;
  const ViewRect V = GetViewBounds(transform);
  if (V.Empty()) return;
  const std::optional<media::Rect> exact = ToDrawingRect(V);
  // The limit of 30000 stays clear of the 16-bit range, so growing the box by a pixel below cannot
  // overflow.
  auto c = [](int32_t x) { return static_cast<int16_t>(std::clamp(x, -30000, 30000)); };
  const media::Rect box =
      exact ? *exact : media::Rect{c(V.top), c(V.left), c(V.bottom), c(V.right)};
  const media::RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
  ViewRect area;
  if (shade != 0 && GetViewArea(transform, &area)) {
    const media::Rect a{c(area.top), c(area.left), c(area.bottom), c(area.right)};
    media::Region outside = media::Region::Difference(media::Region(a), media::Region(box));
    media::PenNormal();
    // In blend mode the op colour is the weight of the white paint: 0x8080 of 0xFFFF covers the
    // image about half.
    media::PenMode(media::blend);
    media::OpColor(&shadeColor);
    media::RGBForeColor(&white);
    media::PaintRgn(&outside);
  }
  // Ends the blend mode, which would otherwise mix the frame into the image; the pen size must
  // follow, as PenNormal resets it.
  media::PenNormal();
  media::RGBForeColor(&white);
  media::PenSize(lineWidth, lineWidth);
  if ((edit != 0 || draggedPart != kShapePartNone) && V.right - V.left > 8 &&
      V.bottom - V.top > 8) {
    ViewPoint centre;
    RectCentre(&V, &centre);
    if (ToDrawingPoint(centre)) DrawCrossMark(centre);
  }
  // At rest a dark frame with a light one a pixel outside it stays visible on any image; a new or
  // dragged crop gets one grey frame.
  if (draggedPart == kShapePartNone && newShape == 0) {
    const media::RGBColor dark{0x5555, 0x5555, 0x5555}, light{0xAAAA, 0xAAAA, 0xAAAA};
    media::RGBForeColor(&dark);
    media::FrameRect(&box);
    media::Rect outer = box;
    media::InsetRect(&outer, -1, -1);
    media::RGBForeColor(&light);
    media::FrameRect(&outer);
  } else {
    const media::RGBColor grey{0x8080, 0x8080, 0x8080};
    media::RGBForeColor(&grey);
    media::FrameRect(&box);
  }
  if (edit != 0) DrawHandles(this, transform, white);
}

std::unique_ptr<CropShape> MakeCropMeasurement(const media::Rect& rect) {
  auto crop = std::make_unique<CropMeasurement>();
  crop->SetBounds(rect);
  // Marks the shape as finished, so Draw gives it the two-tone frame.
  crop->newShape = 0;
  return crop;
}

// ---------------------------------------------------------------------------------------------

RectEraserMeasurement::RectEraserMeasurement() {
  frameFlag = 0;
  fillFlag = 1;
  descriptionFlag = 0;
}

// The copy starts without a sampling grid, which is borrowed for one drag only.
std::unique_ptr<BaseMeasurement> RectEraserMeasurement::Clone() const {
  auto copy = std::make_unique<RectEraserMeasurement>();
  CopyAreaFields(copy.get());
  return copy;
}

std::string RectEraserMeasurement::GetLabelText() {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%sEr%d, from (%d, %d) to (%d, %d)",
                sharedByAllFrames != 0 ? "*" : "", labelNumber, firstCorner.h, firstCorner.v,
                secondCorner.h, secondCorner.v);
  return buffer;
}

void RectEraserMeasurement::Sample(ImagePoint at) {
  // The range is checked before the cast to 16 bits, which could wrap to a different pixel. Here
  // and on a failed read the paint keeps its colour.
  if (!samplingGrid || at.v < -32768 || at.v > 32767 || at.h < -32768 || at.h > 32767) return;
  PixelValueRecord pixel;
  if (samplingGrid->GetPixelValue(media::Point{int16_t(at.v), int16_t(at.h)}, &pixel) !=
      media::noErr)
    return;
  secondColor = media::RGBColor{uint16_t(pixel.displayed[0]), uint16_t(pixel.displayed[1]),
                                uint16_t(pixel.displayed[2])};
}

void RectEraserMeasurement::SetPoint(media::Point point, GeometricTransDoc* transform) {
  ImagePoint p;
  if (samplingGrid && MapToImage(transform, point, &p)) Sample(p);
  AreaBaseMeasurement::SetPoint(point, transform);
}

void RectEraserMeasurement::DragPart(media::Point point, GeometricTransDoc* transform) {
  // The corners move first, so the sample below is taken at the new top-left corner.
  AreaBaseMeasurement::DragPart(point, transform);
  if (samplingGrid && !IsEmpty() && AltOrMetaDown()) {
    const ImageRect b = GetBounds();
    Sample(ImagePoint{b.top, b.left});
  }
}

void RectEraserMeasurement::FinishDrag(media::Point point, GeometricTransDoc* transform) {
  // The last move still needs the grid for an Alt sample, so the pointer is cleared after it.
  DragPart(point, transform);
  samplingGrid = nullptr;
}

}  // namespace measure
