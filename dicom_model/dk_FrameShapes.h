#pragma once
// The measurement shapes of one frame as the object model holds them: shapes held through
// references (ShapeRef) in an ordered list per frame (first drawn first), some shared by all
// frames of a sequence. BaseMeasurement is the root of the measurement classes (measure/): it
// carries what the lists, the frame records and the windows read and write of every shape, and the
// operations every shape answers. Drawing and hit testing go through a transform document
// between the frame's image and a view (documents/), which the object model only passes on.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/zut_InterfaceMetrics.h"
#include "dicom_model/dk_Counted.h"
#include "kit/CP_Types.h"
#include "media/Geometry.h"
#include "media/Region.h"

class GeometricTransDoc;
class dk_SequenceBase;
class zut_QTViewerDoc;

// The parts of a shape handed between shapes, trackers and sketchers.
constexpr int32_t kShapePartNone = 0;
constexpr int32_t kShapePartStart = 1;
constexpr int32_t kShapePartEnd = 2;
constexpr int32_t kShapePartBody = 3;

// Pixel-value units stamped on shapes.
constexpr int32_t kUnitNone = -1;
constexpr int32_t kUnitHounsfield = 1;
constexpr int32_t kUnitOpticalDensity = 2;
constexpr int32_t kUnitGray = 3;          // a dose grid in Gy
constexpr int32_t kUnitRelativeDose = 4;  // a dose grid relative to a reference dose
// Units a data set names in words (the units of a real world value mapping): from this code up,
// each code stands for one name for as long as the program runs.
constexpr int32_t kUnitNamedFirst = 16;
// The code of a named unit (made at its first use); kUnitNone for an empty name.
int32_t PixelValueUnitNamed(std::string_view name);
// The name of a code from kUnitNamedFirst up; empty for any other code.
std::string PixelValueUnitName(int32_t unit);

// The tool image of a shape kind, as the measurements table shows it.
enum class MeasurementToolImage : int32_t {
  kNone = 0,
  kLine,
  kArrow,
  kAngle,
  kRectangle,
  kEraser,
  kEllipse,
  kPolygon,
  kPixelValue,
  kText,
};

// Held by the ShapeRefs of the frame lists that show it (and of an editor): the last one to let
// go deletes it. A shape held by no ShapeRef belongs to its unique_ptr (a frame's crop, a sketch
// being drawn).
class BaseMeasurement : public dk_Counted {
 public:
  BaseMeasurement() = default;
  ~BaseMeasurement() override = default;

  // --- What every drawn object of the viewer answers.
  // The kind as a four-character code ('line', 'angl', 'rect'...).
  virtual uint32_t GetKind() const { return 0x616E6F74; }  // 'anot'
  virtual void SetColor(const media::RGBColor& c) { color = c; }

  // --- The measurement operations. The defaults describe a shape with no geometry; the
  // measurement classes answer for theirs.
  // A copy for another frame, held by no one yet; null for shapes that are never copied
  // (calibration lines).
  virtual std::unique_ptr<BaseMeasurement> Clone() const = 0;
  // True when the view point lies on the shape drawn through the transform.
  virtual bool HitTest(GeometricTransDoc* transform, media::Point point);
  // The part under a view point (handles, body); 0 for none.
  virtual int32_t HitPart(media::Point point, GeometricTransDoc* transform) {
    return FindPart(point, transform);
  }
  // The area of the view that hits the shape; null for none.
  virtual std::unique_ptr<media::Region> BuildOutlineRegion(GeometricTransDoc* /*transform*/) {
    return nullptr;
  }
  virtual int32_t FindPart(media::Point /*point*/, GeometricTransDoc* /*transform*/) { return 0; }
  virtual int32_t CursorForPoint(media::Point /*point*/, GeometricTransDoc* /*transform*/) {
    return 0;
  }
  virtual bool IsEmpty() const { return false; }
  // A shape that can no longer stand (an angle without its legs) is purged from its list.
  virtual bool IsInvalid() const { return false; }
  // A multi-click operation on the shape is unfinished.
  virtual bool IsPending() const { return pending != 0; }
  virtual void CancelPending() {}
  // Ends an unfinished multi-click sketch as it stands (a polygon left open); false when too
  // little stands to be kept (a polygon of fewer than 3 points), which the caller removes.
  virtual bool EndSketch() {
    CancelPending();
    return true;
  }
  // Placing and dragging the dragged part at a view point.
  virtual void SetPoint(media::Point /*point*/, GeometricTransDoc* /*transform*/) {}
  virtual void DragPart(media::Point /*point*/, GeometricTransDoc* /*transform*/) {}
  virtual void FinishDrag(media::Point /*point*/, GeometricTransDoc* /*transform*/) {}
  // Another shape of the list is going: an angle forgets a leg that goes.
  virtual void ForgetShape(BaseMeasurement* /*shape*/) {}
  virtual bool UsesRegionCalibration() const { return false; }
  // The label the measurements list shows (the full description).
  virtual std::string GetLabelText() { return {}; }
  virtual MeasurementToolImage GetToolImage() const { return MeasurementToolImage::kNone; }
  // Draws the shape inside an image rectangle of the current port through the transform.
  virtual void Draw(const media::Rect& /*rect*/, GeometricTransDoc* /*transform*/,
                    bool /*drawLabel*/) {}
  // The one entry through which frame lists, export and printing draw a shape: the port's
  // state is kept, the drawing clipped to the rectangle and a selection shown only on the
  // active item. The measurement classes answer it with their drawing helper.
  virtual void DrawInRect(const media::Rect& /*rect*/, GeometricTransDoc* /*transform*/) {}

  // --- Angles: two shapes that join the same two lines, and their legs replaced by copies
  // (`copyOf` answers null for a leg not copied); other shapes have no legs.
  virtual bool HasSameLegs(const BaseMeasurement& /*other*/) const { return false; }
  virtual void ReplaceLegs(const std::function<BaseMeasurement*(BaseMeasurement*)>& /*copyOf*/) {}

  // --- Fields the lists, the frame records and the windows read and write.
  int32_t labelNumber = 0;
  int32_t pixelValueUnit = kUnitNone;
  uint8_t newShape = 1;  // cleared once the window's controller has taken the finished shape
  // The same object stands in every frame of its sequence: the program sets it when it
  // spreads a shape over the frames, and every rule that treats such a shape apart reads it.
  uint8_t sharedByAllFrames = 0;
  // Which shared shape this one is: given when the shape is first spread over the frames and
  // kept by its copies, so that rejoined parts of a split series tell the copies of one shared
  // shape from another shape that has come to bear the same name. 0 before it is shared.
  uint64_t sharedIdentity = 0;
  uint8_t propagateWhenFinished = 0;  // to be spread once drawn, when the scope is the sequence
  uint8_t selected = 0;               // set and cleared together with the edit flag
  uint8_t edit = 0;                   // the shape draws and hit-tests its handles
  int16_t lineWidth = 1;
  int32_t draggedPart = kShapePartNone;
  dk_SequenceBase* sequence = nullptr;  // whose ultrasound regions calibrate the shape
  uint8_t pending = 0;

  // The drawing settings every drawn object carries: the print flag, the colour it is drawn
  // in and its text settings.
  uint8_t printFlag = 0;
  media::RGBColor color{0xFFFF, 0xFFFF, 0x0000};
  int16_t fontNumber = 3;
  int16_t textStyle = 3;
  // Labels on screen are as large as the other texts over the image: the desktop's text size.
  int16_t normalTextSize = gAnnotationTextSize;
  int16_t printTextSize = 8;
  // The shape's own colour: the drawing colour outside print mode.
  media::RGBColor ownColor{0xFFFF, 0xFFFF, 0x0000};
  // The viewer document that renders the frame while it is exported (not owned).
  zut_QTViewerDoc* dataSource = nullptr;
  float pixelSpacing[2] = {0, 0};  // x, y in mm; 0 is uncalibrated
};

// One holder's reference on a shape; the last one to go deletes it.
using ShapeRef = dk_Ref<BaseMeasurement>;

// Positions are 1-based; 0 means not in the list. The list holds one reference on each shape.
class ShapeList {
 public:
  ShapeList() = default;
  // Lets go of each shape's reference as they stand, without telling the other shapes.
  virtual ~ShapeList() = default;
  ShapeList(const ShapeList&) = delete;
  ShapeList& operator=(const ShapeList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(shapes_.size()); }
  BaseMeasurement* GetShapeAt(int32_t position) const;
  int32_t PositionOf(const BaseMeasurement* shape) const;
  // Takes a reference on the shape (a shape no reference held is the list's from here).
  void Append(BaseMeasurement* shape) { shapes_.emplace_back(shape); }
  // The list holds `replacement` where it held `shape`, and lets go of `shape`;
  // false when `shape` is not in the list. Nothing is told of the change: angles that had
  // `shape` as a leg are given their new leg first.
  bool Replace(const BaseMeasurement* shape, BaseMeasurement* replacement);

  void RemoveAndRelease(BaseMeasurement* shape);
  void PurgeInvalid();
  void ReleaseAll();
  void BringToFront(BaseMeasurement* shape);
  void SendToBack(BaseMeasurement* shape);
  void MoveForward(BaseMeasurement* shape);
  void MoveBackward(BaseMeasurement* shape);
  void ForEach(const std::function<void(BaseMeasurement*)>& fn) const;

 private:
  // The shape's reference, out of the list; empty when the shape is not in it.
  ShapeRef Unlink(const BaseMeasurement* shape);
  // The shape's reference is out of the list: the list and the shape forget the shape, and
  // the reference goes; the last one deletes it.
  void Release(ShapeRef shape);

  std::vector<ShapeRef> shapes_;
};

// A label drawn over a frame: its text and the view rectangle it covers.
struct ShapeLabel {
  std::string text;
  CP_Rect bounds;
};

// Places the labels drawn while one frame's shapes are drawn: each is moved inside the drawing
// area where it would pass an edge of it, then goes up or down as little as it takes to stay
// clear of the labels placed before it, inside the drawing area when it can, so that the labels
// of shapes drawn close together or near an edge stay readable. A label that must stay where it
// is asked (a text comment, which is its own label) is only noted. While one lives, it is the
// placer of the drawing under way on its thread.
class ShapeLabelPlacer {
 public:
  explicit ShapeLabelPlacer(const CP_Rect& area);
  ~ShapeLabelPlacer();
  ShapeLabelPlacer(const ShapeLabelPlacer&) = delete;
  ShapeLabelPlacer& operator=(const ShapeLabelPlacer&) = delete;

  // Null when no frame's shapes are being drawn: labels then go where they are asked.
  static ShapeLabelPlacer* Current();
  // Where the label that would cover `asked` goes.
  CP_Rect Place(const std::string& text, const CP_Rect& asked, bool movable);
  // Where the labels are kept: the drawing area, less what is drawn over them afterwards.
  const CP_Rect& Area() const { return area_; }
  const std::vector<ShapeLabel>& Labels() const { return labels_; }

 private:
  CP_Rect area_;
  std::vector<ShapeLabel> labels_;
  ShapeLabelPlacer* previous_;
};

class FrameShapesMgr {
 public:
  FrameShapesMgr() = default;
  virtual ~FrameShapesMgr();
  FrameShapesMgr(const FrameShapesMgr&) = delete;
  FrameShapesMgr& operator=(const FrameShapesMgr&) = delete;

  // Draws every shape, first to last, inside the image rectangle through the transform, their
  // labels placed apart; nothing without shapes or for a rectangle of 32 pixels or less either
  // way.
  virtual void Draw(const media::Rect& rect, GeometricTransDoc* transform);
  // The same with the labels kept clear of parts of the rectangle that are drawn over them
  // afterwards (the ruler's scales along its bottom and right edges).
  void Draw(const media::Rect& rect, GeometricTransDoc* transform,
            const std::vector<media::Rect>& keepClear);
  // Draws one shape that no list holds (a frame's crop) as a list of it alone is drawn.
  static void DrawAlone(BaseMeasurement& shape, const media::Rect& rect,
                        GeometricTransDoc* transform);
  // The labels as the last drawing placed them, first drawn first.
  const std::vector<ShapeLabel>& DrawnLabels() const { return drawnLabels_; }

  ShapeList& List() { return Own(); }
  const ShapeList& List() const { return Shapes(); }
  int32_t Count() const { return list_ != nullptr ? list_->Count() : 0; }

  // Takes a new shape in on top, named with the next free label number of the frame; returns
  // it. The list holds a reference on it: a shape no reference held is the list's from here.
  BaseMeasurement* AddShape(std::unique_ptr<BaseMeasurement> shape);
  void AddShape(BaseMeasurement* shape);
  // Takes a shape in on top with the label number it has: a shape shared by all frames has
  // one name on every frame (the sequence makes the name free on the frame first), and a
  // frame's copy keeps the name of its source.
  void AddShapeKeepingName(BaseMeasurement* shape);
  // One above the highest label number of the frame.
  int32_t NextLabelNumber() const;
  // Puts `replacement` in the place of `shape`, which the list lets go (when the
  // list holds `replacement` already, `shape` just goes); nothing when `shape` is not in the
  // list.
  void ReplaceShape(BaseMeasurement* shape, BaseMeasurement* replacement);
  // The list lets go of the shape; the last reference to go deletes it.
  void RemoveShape(BaseMeasurement* shape);
  void RemoveSharedShapes();
  void RemoveOwnShapes();
  // Replaces this frame's shapes by the source frame's, each with its label number: shared
  // shapes are shared, the others cloned unselected, angles joined to the copies of their lines.
  void CopyFrom(const FrameShapesMgr& source);
  // Ends every unfinished multi-click operation (and purges what it leaves invalid); true
  // when one was ended.
  bool FinishPendingEdits();
  // Empties the list (every shape let go) and clears the current shape and the
  // selection count.
  void ReleaseAll();
  void SelectShape(BaseMeasurement* shape);
  void DeselectShape(BaseMeasurement* shape);
  void DeselectAll();
  void SetCurrentShape(BaseMeasurement* shape);
  BaseMeasurement* GetCurrentShape() const { return Shapes().GetShapeAt(currentIndex); }
  BaseMeasurement* GetShapeAt(int32_t position) const { return Shapes().GetShapeAt(position); }
  bool ContainsShape(const BaseMeasurement* shape) const {
    return shape != nullptr && Shapes().PositionOf(shape) > 0;
  }
  BaseMeasurement* GetTopSelectedShape() const;
  // The topmost shape (drawn last) that the view point hits through the transform; null for
  // none.
  BaseMeasurement* HitTestShapes(media::Point point, GeometricTransDoc* transform) const;
  // The position of an angle, nearest the top, that joins the same two lines as `angle`; 0
  // when there is none.
  int32_t FindAngleOfPair(const BaseMeasurement& angle) const;
  // Printing without keeping colours draws every shape white; leaving print mode gives every
  // shape its own colour back. The text size is the one printing uses.
  void SetPrintMode(bool printing, bool keepColours, int16_t textSize);
  // The drawing colour and the own colour of every shape (the measurement colour changed).
  void SetColor(const media::RGBColor& colour);
  void SetDataSource(zut_QTViewerDoc* source);
  void SetPixelSpacing(float x, float y);
  // The manager's and every shape's pixel-value unit.
  void SetPixelValueUnit(int32_t unit);
  // A shape of the frame is shared by all frames.
  bool HasMarkedShape() const;

  int32_t currentIndex = 0;
  int32_t selectedCount = 0;
  int32_t pixelValueUnit = kUnitNone;
  uint8_t printFlag = 0;
  // Kept from SetPrintMode, for shapes made only to be drawn (ultrasound region boxes).
  uint8_t printKeepsColours = 0;
  int16_t printTextSize = 0;

 private:
  void RemoveWhere(bool shared);
  void Recount();
  // The list, made when a shape first comes: most frames of a long series never hold one.
  const ShapeList& Shapes() const;
  ShapeList& Own();

  std::unique_ptr<ShapeList> list_;
  std::vector<ShapeLabel> drawnLabels_;
};
