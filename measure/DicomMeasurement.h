#pragma once
// The upper class of every measurement shape drawn over a frame: its settings (description,
// label position, colours, calibration), the operations every measurement class answers,
// and the helpers they share: drawing a shape into a rectangle, handles, colours, units and
// the ultrasound region that calibrates a shape.
//
// A shape's own coordinates are image pixels; it is drawn and hit-tested in a view through a
// transform document. Kinds, type names and label prefixes:
//   'line' Line L, 'arro' Arrow L, 'klbr' Line L, 'angl' Angle A, 'text' TextComment T,
//   'eyed' PixelValue E; the area shapes add their own.

#include <cstdint>
#include <string>

#include "dicom_model/dk_FrameShapes.h"
#include "measure/MeasurementGeometry.h"

struct UltrasoundRegion;
class zut_QTViewerDoc;

namespace measure {

constexpr uint32_t FourChars(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kKindLine = FourChars("line");
constexpr uint32_t kKindArrow = FourChars("arro");
constexpr uint32_t kKindCalibration = FourChars("klbr");
constexpr uint32_t kKindAngle = FourChars("angl");
constexpr uint32_t kKindText = FourChars("text");
constexpr uint32_t kKindPixelValue = FourChars("eyed");
constexpr uint32_t kKindUltrasoundRegion = FourChars("usrg");

// Label positions.
constexpr int16_t kLabelAtStart = 1;
constexpr int16_t kLabelInMiddle = 2;
constexpr int16_t kLabelAtEnd = 3;

// Cursors a shape asks for over its parts.
constexpr int32_t kCursorBody = 800;
// A shape moved whole by a drag.
constexpr int32_t kCursorMoveShape = 710;
constexpr int32_t kCursorHandle = 803;

// The height and width of a label's text.
struct TextExtent {
  int32_t height = 0;
  int32_t width = 0;
};

class DicomMeasurement : public BaseMeasurement {
 public:
  DicomMeasurement();

  // The size of a label as it is drawn (the label font at the shape's text size); {0, 0} for
  // an empty text.
  virtual TextExtent MeasureText(const std::string& text);

  bool IsEmpty() const override = 0;
  void DrawInRect(const media::Rect& rect, GeometricTransDoc* transform) override;

  // The shape's rectangle in the image.
  virtual ImageRect GetBounds() const = 0;
  // The bounds mapped into the view (normalised); empty when a corner cannot be mapped.
  virtual ViewRect GetViewBounds(GeometricTransDoc* transform);
  // The bounds grown by half the line width.
  virtual ImageRect GetDrawBounds() const;
  virtual int32_t HandleSize(const ViewRect& /*view*/) const { return 5; }
  virtual int32_t GetGrabSize(const ViewRect& /*view*/) const { return 12; }
  // The view rectangle of a handle; false when the part has none.
  virtual bool GetHandleRect(int32_t /*part*/, GeometricTransDoc* /*transform*/,
                             ViewRect* /*rect*/) {
    return false;
  }
  virtual int32_t FirstDrawnHandle() const { return 0; }
  virtual int32_t LastDrawnHandle() const { return 0; }
  virtual int32_t FirstHitHandle() const { return 0; }
  virtual int32_t LastHitHandle() const { return 0; }
  // The shape carries a description that the measurement commands show, shorten and move.
  virtual bool HasDescription() const = 0;
  virtual bool LiesInRegion(const UltrasoundRegion& /*region*/) const { return false; }
  virtual double GetValue() { return 0; }
  virtual void GetDeltas(double* dx, double* dy) const {
    *dx = 0;
    *dy = 0;
  }
  virtual double GetPixelArea(GeometricTransDoc* /*transform*/) { return 0; }
  virtual double GetCalibratedArea(GeometricTransDoc* /*transform*/) { return 0; }
  // One line describing the shape for a text export; false when the shape writes none.
  virtual bool GetExportLine(std::string* line) = 0;
  virtual const char* GetTypeName() const = 0;
  virtual char GetLabelPrefix() const = 0;
  // The label drawn beside the shape.
  virtual std::string GetValueText(GeometricTransDoc* transform) = 0;
  // Where that label is anchored in the view.
  virtual ViewPoint GetLabelOrigin(GeometricTransDoc* transform) = 0;

  // The text size of labels: the print text size while printing.
  int16_t LabelTextSize() const { return printFlag != 0 ? printTextSize : normalTextSize; }
  // The region of the sequence that calibrates the shape: the one chosen or found before, else
  // one found now among the regions the shape lies in (cm in both directions first, else the
  // last in the sequence's order). Null when the sequence has none for the shape; a later call
  // looks again.
  const UltrasoundRegion* FindCalibrationRegion(dk_SequenceBase* in);
  // The sequence whose regions a value label looks in: the data source's for a shared shape
  // (each frame has its own), else the transform's viewer document's.
  dk_SequenceBase* ValueTextSequence(GeometricTransDoc* transform) const;

  uint8_t frameFlag = 1;
  uint8_t fillFlag = 0;
  uint8_t descriptionFlag = 1;
  uint8_t shortDescription = 0;
  int16_t labelPosition = kLabelAtStart;
  uint8_t regionOff = 0;
  // The calibrating region as an index into the sequence's regions; -1 for none. An index, not
  // a pointer: a shape copied into another sequence must not point into a list it outlives.
  int32_t region = -1;
  uint8_t dicomFlag = 1;
  media::RGBColor secondColor{0, 0, 0};
};

// --- Helpers of every measurement class.
// Draws the shape in the rectangle through the transform, keeping the port's colours, pen
// and clip, and showing the shape's selection only on the transform's active item.
void DrawShapeInRect(DicomMeasurement* shape, const media::Rect& rect,
                     GeometricTransDoc* transform);
// The selection colour while the shape is selected and not printed, else its drawing colour
// (its own colour, or the print colour while it is printed).
media::RGBColor GetShapeColor(const BaseMeasurement& shape);
// Frames every drawn handle in the colour.
void DrawHandles(DicomMeasurement* shape, GeometricTransDoc* transform,
                 const media::RGBColor& colour);
// The first hit handle whose rectangle holds the view point (edges included); 0 for none.
int32_t FindHandleAt(DicomMeasurement* shape, media::Point point, GeometricTransDoc* transform);
bool PointInHandle(DicomMeasurement* shape, media::Point point, int32_t part,
                   GeometricTransDoc* transform);
// A label with its shadow, left-aligned, in the shape's label size; nothing when the anchor
// lies outside the range of the drawing calls. While a frame's shapes are drawn the label goes
// where the frame's label placer puts it, clear of the labels drawn before it; the answer is how
// far it went down (up when negative).
int32_t DrawShapeLabel(const DicomMeasurement& shape, const std::string& text, ViewPoint anchor,
                       const media::RGBColor& colour, int32_t alignment = -2);

// Copies of every field of each level, the reference count of the copy reset to 0.
void CopyBaseMeasurementFields(BaseMeasurement* to, const BaseMeasurement& from);
void CopyDicomMeasurementFields(DicomMeasurement* to, const DicomMeasurement& from);

// The key of the gestures that keep a centre, a direction or a tip: Alt, or Meta, as desktops
// often keep Alt-drag for moving windows.
bool AltOrMetaDown();

// The image point mapped into the view, 32-bit; false when the transform cannot map it.
bool MapToView(GeometricTransDoc* transform, ImagePoint image, ViewPoint* view);
// The view point taken into the image; false outside the image.
bool MapToImage(GeometricTransDoc* transform, media::Point view, ImagePoint* image);
// The transform's view area (where the image lies in the view) and image area (what of the
// image that shows); false without them.
bool GetViewArea(GeometricTransDoc* transform, ViewRect* area);
bool GetImageArea(GeometricTransDoc* transform, ImageRect* area);

}  // namespace measure
