/*
 * Places, moves and draws texts tied to one image point: a free text, and a probe that shows the
 * pixel value under its mark. The base class keeps the point in image coordinates and turns mouse
 * moves in the view into new positions, calling PositionChanged after each one so that the probe
 * can read its pixel again. Box, hit test and outline all start from GetLabelOrigin and the
 * measured value text, so they change with the text. The probe reads through samplingGrid during a
 * drag; a probe shared by all frames also reads through the viewer whenever its full text is
 * built.
 */
#include "measure/TextMeasurement.h"

#include <algorithm>
#include <cstdio>

#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageSource.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_FrameGrid.h"
#include "measure/MeasurementTexts.h"
#include "measure/zut_ShadowedText.h"
#include "media/QuickDraw.h"

namespace measure {

namespace {

constexpr int32_t kTextRaise = 13;  // labels are drawn this far above their anchor
constexpr int32_t kMarkHalf = 2;    // the probe's X and its hit square reach 2 pixels out

// All four edges count as inside, so a square reaching 2 pixels out from its centre accepts 5 by 5
// positions.
bool InRect(const ViewRect& r, media::Point p) {
  return r.top <= p.v && p.v <= r.bottom && r.left <= p.h && p.h <= r.right;
}

// Never null: a rectangle that has no drawing coordinates gives an empty region.
std::unique_ptr<media::Region> RegionOf(const ViewRect& r) {
  auto region = std::make_unique<media::Region>();
  if (const std::optional<media::Rect> drawn = ToDrawingRect(r)) region->SetRect(*drawn);
  return region;
}

// Without a view area, or with one that has no drawing coordinates, the region stays as it is.
void IntersectWithViewArea(media::Region* region, GeometricTransDoc* transform) {
  ViewRect area;
  if (!GetViewArea(transform, &area)) return;
  if (const std::optional<media::Rect> a = ToDrawingRect(area))
    *region = media::Region::Intersection(*region, media::Region(*a));
}

// The bottom and right edges are exclusive: with an area from 0 to 100, 120 becomes 99. The max
// keeps the upper limit from falling below the lower one in an empty area, which std::clamp does
// not allow.
ImagePoint ClampIntoArea(ImagePoint p, const ImageRect& area) {
  return ImagePoint{std::clamp(p.v, area.top, std::max(area.top, area.bottom - 1)),
                    std::clamp(p.h, area.left, std::max(area.left, area.right - 1))};
}

std::string ShortLabel(char prefix, int32_t number) {
  char s[32];
  std::snprintf(s, sizeof s, "%c%d", prefix, number);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ViewRect TextBaseMeasurement::GetViewBounds(GeometricTransDoc* transform) {
  // The text stands on its anchor: with the anchor at v 100, h 40 and a text 60 wide and 12 high,
  // the box runs from 88 to 100 down and from 40 to 100 across.
  const ViewPoint anchor = GetLabelOrigin(transform);
  const TextExtent size = MeasureText(GetValueText(transform));
  return ViewRect{anchor.v - size.height, anchor.h, anchor.v, anchor.h + size.width};
}

int32_t TextBaseMeasurement::CursorForPoint(media::Point point, GeometricTransDoc* transform) {
  return FindPart(point, transform) == kShapePartBody ? kCursorBody : 0;
}

void TextBaseMeasurement::SetPoint(media::Point point, GeometricTransDoc* transform) {
  ViewRect view;
  if (!CanMove() || !GetViewArea(transform, &view)) return;
  ImageRect area;
  ImagePoint p;
  // Only a press that starts the shape or hits no part places the anchor; a press on the body
  // leaves it where it is.
  if ((draggedPart == kShapePartNone || draggedPart == kShapePartStart) &&
      GetImageArea(transform, &area) && MapToImage(transform, point, &p)) {
    position = ClampIntoArea(p, area);
    PositionChanged();
  }
  // Kept for a press on the body too, because DragPart measures the mouse's movement from here.
  lastView = ViewPoint{point.v, point.h};
}

// Moves the anchor by the mouse's movement since lastView, not to the mouse itself, so the text
// keeps its distance from the point where it was grabbed.
void TextBaseMeasurement::DragPart(media::Point point, GeometricTransDoc* transform) {
  ViewRect view;
  ViewPoint at;
  if (!CanMove() || !GetViewArea(transform, &view) || !MapToView(transform, position, &at)) return;
  // The position's view point stays inside the view area.
  const int32_t dv = std::clamp(point.v - lastView.v, view.top - at.v,
                                std::max(view.top - at.v, view.bottom - 1 - at.v));
  // With the view's right edge at 200 and the anchor at 190, a move of 30 is cut to 199 - 190 = 9.
  const int32_t dh = std::clamp(point.h - lastView.h, view.left - at.h,
                                std::max(view.left - at.h, view.right - 1 - at.h));
  if (dv == 0 && dh == 0) return;
  const std::optional<media::Point> moved = ToDrawingPoint(ViewPoint{at.v + dv, at.h + dh});
  ImageRect area;
  ImagePoint p;
  if (!moved || !MapToImage(transform, *moved, &p) || !GetImageArea(transform, &area)) return;
  p = ClampIntoArea(p, area);
  // When zoomed in, a small move can end on the same image pixel. Returning before lastView
  // changes lets such moves add up until the next pixel is reached.
  if (p == position) return;
  position = p;
  PositionChanged();
  // Advances by the limited movement, not to the mouse: after 9 of 30 pixels at an edge, the mouse
  // must come back 21 before the text follows again.
  lastView = ViewPoint{lastView.v + dv, lastView.h + dh};
}

// Copies only what the base class holds; each Clone adds its own text or pixel fields afterwards.
void TextBaseMeasurement::CopyTextBaseFields(TextBaseMeasurement* to) const {
  CopyDicomMeasurementFields(to, *this);
  to->position = position;
  to->lastView = lastView;
}

// ---------------------------------------------------------------------------------------------

TextMeasurement::TextMeasurement() : text_("text annot") {}

std::unique_ptr<BaseMeasurement> TextMeasurement::Clone() const {
  auto copy = std::make_unique<TextMeasurement>();
  CopyTextBaseFields(copy.get());
  copy->text_ = text_;
  return copy;
}

void TextMeasurement::SetText(const std::string& text) { text_ = CapLabelBytes(text); }

// An empty shape gives null, but a text outside the view gives an empty region, so a caller has to
// expect both.
std::unique_ptr<media::Region> TextMeasurement::BuildOutlineRegion(GeometricTransDoc* transform) {
  if (IsEmpty()) return nullptr;
  std::unique_ptr<media::Region> region = RegionOf(GetViewBounds(transform));
  IntersectWithViewArea(region.get(), transform);
  return region;
}

int32_t TextMeasurement::FindPart(media::Point point, GeometricTransDoc* transform) {
  if (IsEmpty()) return kShapePartNone;
  return InRect(GetViewBounds(transform), point) ? kShapePartBody : kShapePartNone;
}

ViewPoint TextMeasurement::GetLabelOrigin(GeometricTransDoc* transform) {
  ViewPoint anchor;
  if (!MapToView(transform, position, &anchor)) anchor = ViewPoint{};
  return anchor;
}

void TextMeasurement::Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) {
  if (!drawLabel) return;
  media::Region saved;
  // The clip is saved here and put back on the last line; a return added in between would leave
  // the port clipped to rect.
  media::GetClip(&saved);
  ClipToRectangle(&saved, rect);
  const media::RGBColor colour = GetShapeColor(*this);
  const ViewPoint anchor = GetLabelOrigin(transform);
  DrawShapeLabel(*this, text_, ViewPoint{anchor.v - kTextRaise, anchor.h + 1}, colour);
  if (selected != 0) {
    const ViewRect b = GetViewBounds(transform);
    // Counts bytes, and the underline is shortened by one pixel for each: 10 bytes in a box from
    // 40 to 100 give a line from 41 to 91.
    const auto characters = static_cast<int32_t>(text_.size());
    media::RGBColor fore;
    media::GetForeColor(&fore);
    media::RGBForeColor(&colour);
    StrokeLine(ViewPoint{b.bottom + 1, b.left + 1},
               ViewPoint{b.bottom + 1, b.right - characters + 1});
    DrawCrossMark(ViewPoint{b.bottom + 1, b.left - 1});
    media::RGBForeColor(&fore);
  }
  media::SetClip(&saved);
}

std::string TextMeasurement::GetLabelText() {
  std::string text = sharedByAllFrames != 0 ? "*" : "";
  return text + ShortLabel(GetLabelPrefix(), labelNumber) + " : " + text_;
}

// ---------------------------------------------------------------------------------------------

EyeDropMeasurement::EyeDropMeasurement(zut_FrameGrid* grid) : samplingGrid(grid) {
  // Clone passes a null grid; grey is then 0 until Clone copies the real value over it.
  dk_FrameInfo* f = grid ? grid->CurrentFrameInfo() : nullptr;
  grey = f && f->imageSource && f->imageSource->IsDicomGreyscale() ? 1 : 0;
}

// The copy has no sampling grid and keeps the pixel read so far.
std::unique_ptr<BaseMeasurement> EyeDropMeasurement::Clone() const {
  auto copy = std::make_unique<EyeDropMeasurement>(nullptr);
  CopyTextBaseFields(copy.get());
  copy->pixel = pixel;
  copy->grey = grey;
  copy->empty = empty;
  return copy;
}

// Runs after position is stored. Reading into a local record means that a failed read, or a
// position without drawing coordinates, leaves the last pixel shown.
void EyeDropMeasurement::PositionChanged() {
  if (!samplingGrid) return;
  PixelValueRecord record;
  const std::optional<media::Point> at = ToDrawingPoint(position);
  if (at && samplingGrid->GetPixelValue(*at, &record) == media::noErr) pixel = record;
}

// The final move still reads through the grid, so it is released only afterwards. Without it
// PositionChanged does nothing.
void EyeDropMeasurement::FinishDrag(media::Point point, GeometricTransDoc* transform) {
  DragPart(point, transform);
  samplingGrid = nullptr;
}

// Joins the text box and the square around the mark, two separate areas, and returns null when
// neither gives any area.
std::unique_ptr<media::Region> EyeDropMeasurement::BuildOutlineRegion(
    GeometricTransDoc* transform) {
  ViewPoint at;
  const bool mapped = MapToView(transform, position, &at);
  const ViewRect bounds = GetViewBounds(transform);
  std::unique_ptr<media::Region> region =
      bounds.Empty() ? std::make_unique<media::Region>() : RegionOf(bounds);
  if (mapped) {
    const ViewRect square{at.v - kMarkHalf, at.h - kMarkHalf, at.v + kMarkHalf, at.h + kMarkHalf};
    *region = media::Region::Union(*region, *RegionOf(square));
  }
  if (region->IsEmpty()) return nullptr;
  return region;
}

// Either the text or the mark can be grabbed, and both move the whole probe.
int32_t EyeDropMeasurement::FindPart(media::Point point, GeometricTransDoc* transform) {
  if (IsEmpty()) return kShapePartNone;
  if (InRect(GetViewBounds(transform), point)) return kShapePartBody;
  ViewPoint at;
  if (MapToView(transform, position, &at) &&
      InRect(ViewRect{at.v - kMarkHalf, at.h - kMarkHalf, at.v + kMarkHalf, at.h + kMarkHalf},
             point)) {
    return kShapePartBody;
  }
  return kShapePartNone;
}

ViewPoint EyeDropMeasurement::GetLabelOrigin(GeometricTransDoc* transform) {
  ViewPoint at;
  if (!MapToView(transform, position, &at)) at = ViewPoint{};
  // Sets the text clear of the mark, which reaches only 2 pixels out: a mark at v 100, h 200 gives
  // a box with its bottom at 95 and its left at 204.
  return ViewPoint{at.v - 5, at.h + 4};
}

void EyeDropMeasurement::Draw(const media::Rect& rect, GeometricTransDoc* transform, bool) {
  ViewPoint at;
  if (!MapToView(transform, position, &at)) return;
  const media::RGBColor colour = GetShapeColor(*this);
  media::RGBForeColor(&colour);
  DrawCrossMark(at);
  const std::string text = GetValueText(transform);
  const ViewPoint anchor = GetLabelOrigin(transform);
  // The value may have been moved clear of other labels: its underline goes with it.
  const int32_t shift =
      DrawShapeLabel(*this, text, ViewPoint{anchor.v - kTextRaise, anchor.h}, colour);
  if (selected != 0) {
    const ViewRect b = GetViewBounds(transform);
    // Set again so that the underline does not depend on the colour DrawShapeLabel leaves behind.
    media::RGBForeColor(&colour);
    StrokeLine(ViewPoint{b.bottom + shift, b.left}, ViewPoint{b.bottom + shift, b.right});
  }
}

// Formats the stored pixel without its coordinates and without reading it again. The format
// letters must match the arguments in order and type: d an integer, f a double, s a C string.
std::string EyeDropMeasurement::FormatValue() const {
  if (grey != 0) {
    // Densities are held in thousandths: 1234 is shown as 1.234.
    if (pixelValueUnit == kUnitOpticalDensity)
      return FormatMeasurementText(kTextValueDensity, "fs", pixel.value / 1000.0,
                                   GetPixelUnitText(kUnitOpticalDensity).c_str());
    return FormatMeasurementText(kTextValue, "ds", pixel.value,
                                 GetPixelUnitText(pixelValueUnit).c_str());
  }
  // Only the low byte of each component is shown: 0x8080 gives 128.
  return FormatMeasurementText(kTextValueColour, "ddd", pixel.displayed[0] & 0xFF,
                               pixel.displayed[1] & 0xFF, pixel.displayed[2] & 0xFF);
}

// One stored pixel cannot serve several frames, so a shared probe asks the viewer each time; if
// that fails, the last pixel stays.
void EyeDropMeasurement::ReadSharedPixel(zut_QTViewerDoc* viewer) {
  if (sharedByAllFrames == 0 || viewer == nullptr) return;
  PixelValueRecord record;
  const std::optional<media::Point> at = ToDrawingPoint(position);
  if (at && viewer->GetPixelValue(&record, *at) == media::noErr) pixel = record;
}

std::string EyeDropMeasurement::GetValueText(GeometricTransDoc* transform) {
  std::string text = sharedByAllFrames != 0 ? "*" : "";
  // The short form shows no value, so it returns before any pixel is read.
  if (shortDescription != 0) return text + ShortLabel(GetLabelPrefix(), labelNumber);
  // Export, its preview and a copy of a cropped frame draw the frame without a viewer of the
  // grid: the document they render it with is the shapes' data source.
  zut_QTViewerDoc* viewer = transform != nullptr ? transform->GetViewerDoc() : nullptr;
  // This can change pixel, although the method is also reached from hit tests and bounds; it must
  // come before the formatting below.
  ReadSharedPixel(viewer != nullptr ? viewer : dataSource);
  // Positions count from 0 but are shown from 1: the top-left pixel reads 1, 1.
  const int32_t x = position.h + 1, y = position.v + 1;
  if (grey != 0) {
    if (pixelValueUnit == kUnitOpticalDensity)
      return text + FormatMeasurementText(kTextPixelValueDensity, "ddfs", x, y,
                                          pixel.value / 1000.0,
                                          GetPixelUnitText(kUnitOpticalDensity).c_str());
    return text + FormatMeasurementText(kTextPixelValue, "ddds", x, y, pixel.value,
                                        GetPixelUnitText(pixelValueUnit).c_str());
  }
  return text + FormatMeasurementText(kTextPixelValueColour, "ddddd", x, y,
                                      pixel.displayed[0] & 0xFF, pixel.displayed[1] & 0xFF,
                                      pixel.displayed[2] & 0xFF);
}

// Has no transform to find a viewer with, so it shows the pixel as last read.
std::string EyeDropMeasurement::GetLabelText() {
  std::string text = sharedByAllFrames != 0 ? "*" : "";
  return text + ShortLabel(GetLabelPrefix(), labelNumber) + ", " + FormatValue();
}

}  // namespace measure
