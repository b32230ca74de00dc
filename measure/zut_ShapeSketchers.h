#pragma once
// The sketchers: mouse trackers that draw a new measurement shape on the current frame of a
// frame grid, or move a part of the frame's selected shape of their kind. A new shape joins the
// frame's list at mouse-down; at mouse-up a shape that turned out empty leaves it again, and a
// finished one is announced (family 33) so that the window's controller and the measurements
// table take it up.

#include <cstdint>
#include <functional>
#include <memory>

#include "dicom_model/dk_FrameShapes.h"
#include "documents/GeometricTransDoc.h"
#include "kit/CP_FinePoint.h"
#include "measure/zut_MouseTracker.h"
#include "media/Geometry.h"

class BaseMeasurement;
namespace measure {
class DicomMeasurement;
}
class FrameShapesMgr;
class dk_FrameInfo;
class dk_SequenceBase;

class zut_ShapeSketcher : public zut_BaseTracker {
 public:
  explicit zut_ShapeSketcher(CP_Pane* view) : zut_BaseTracker(view) {}
  ~zut_ShapeSketcher() override;

  void BeginTracking(const CP_Point& point) override;
  void ContinueTracking(const CP_Point& point) override;
  void EndTracking(const CP_Point& point) override;

  virtual bool AcceptsMeasurement(const BaseMeasurement& shape) const = 0;
  // A place in the view as a place in the current item's cell, for the shape; false when it
  // has none.
  virtual bool MapStartPoint(const CP_FinePoint& point, CellPlace* out);
  virtual bool MapDragPoint(const CP_FinePoint& point, CellPlace* out);
  virtual bool ConstrainPoint(const CP_FinePoint& point, CellPlace* out);
  virtual std::unique_ptr<measure::DicomMeasurement> NewMeasurement() = 0;
  // The cursor shown while the part of an edited shape is dragged; 0 for none.
  virtual int16_t CursorForPart(int32_t /*part*/) const { return 0; }

  bool IsActive() const { return active_; }
  BaseMeasurement* GetShape() const { return shape_; }

 protected:
  // The current item's frame record and its sequence; null when the grid shows none.
  dk_FrameInfo* CurrentFrame(dk_SequenceBase** sequence = nullptr) const;
  // The view point inside the current item's image, as a point of its cell: (0, 0) outside.
  media::Point MouseDownPoint(const CP_Point& point) const;
  // Where in its unit the hook's point lies, as far as the tracking knows.
  CP_FinePoint FineOf(const CP_Point& point) const;
  // The view's screen pixels to a unit.
  double PixelsPerUnit() const;
  // The current item's image in the view; false when it has none.
  bool ImageInView(CP_Frame* image) const;
  // A place in the view as a place in the current item's cell; false when it is not the item's.
  bool CellPlaceOf(const CP_FinePoint& point, CellPlace* out) const;
  // The view place pinned into the current item's image, then as a place of its cell.
  bool PlainMapping(const CP_FinePoint& point, CellPlace* out) const;
  // The transform of the current item, taking the shape's point at `place`.
  FrameGridTransDoc TransformAt(const CellPlace& place) const;
  // Announces the shape (code 57 finished, 58 empty) to the grid's listeners.
  void AnnounceShape(int32_t code, BaseMeasurement* shape);
  // The common sketch end without the tracker's own end step.
  void FinishSketch(const CP_Point& point);
  // Shows the part's cursor over the view for the drag; the view's own comes back after.
  void ShowPartCursor(int32_t part);
  void RestoreCursor();

  // Takes up `existing` with its part `part` under the press, or a new shape of the sketcher's
  // kind (existing null), selected and made current.
  void BeginShape(const CP_FinePoint& point, BaseMeasurement* existing, int32_t part);
  // A part of a shape that was there before the press is placed only once the mouse moves: a
  // click without motion selects the shape and changes nothing of it.
  void PlaceDeferredStart();

  bool active_ = false;
  BaseMeasurement* shape_ = nullptr;  // held by the frame's list while it is in it
  bool deferred_ = false;             // the press's SetPoint waits for the first motion
  CP_FinePoint press_;
  CP_FinePoint lastPlace_;  // a move within a unit is a move on a dense screen
  // Where lines are pinned and turned around: the press, or the end that stays.
  CP_FinePoint from_;
  // Whether a finished shape is announced to the window (code 57).
  bool announce_ = true;
  bool cursorShown_ = false;
  int16_t cursorBefore_ = 0;
};

// The rectangle family moves its body under the moving cursor.
int16_t RectFamilyCursorForPart(int32_t part);

// Lines, arrows and calibration lines: Shift turns the line to a multiple of 45 degrees around
// its fixed end, and a drag beyond the image ends on its border along the line.
class zut_LineSketcher : public zut_ShapeSketcher {
 public:
  using zut_ShapeSketcher::zut_ShapeSketcher;
  bool AcceptsMeasurement(const BaseMeasurement& shape) const override;
  bool MapStartPoint(const CP_FinePoint& point, CellPlace* out) override;
  bool MapDragPoint(const CP_FinePoint& point, CellPlace* out) override;
  bool ConstrainPoint(const CP_FinePoint& point, CellPlace* out) override;
  std::unique_ptr<measure::DicomMeasurement> NewMeasurement() override;

 protected:
  // The Shift snap of `point` around the line's fixed place.
  CP_FinePoint SnapPoint(const CP_FinePoint& point) const;
};

// Asks the user for the true length of a calibration line of `length` (in the sequence's units)
// and applies the calibration; the dialog belongs to a layer above the sketchers.
using CalibrationRunner = std::function<void(dk_SequenceBase* sequence, float length)>;

// The calibration line: always a new line, which never outlives its drag. Once drawn, its
// length goes to the calibration dialog and the line leaves the frame.
class zut_Calibrator : public zut_LineSketcher {
 public:
  explicit zut_Calibrator(CP_Pane* view) : zut_LineSketcher(view) { announce_ = false; }
  void SetCalibrationRunner(CalibrationRunner runner) { runner_ = std::move(runner); }
  void EndTracking(const CP_Point& point) override;
  bool AcceptsMeasurement(const BaseMeasurement& shape) const override { return false; }
  std::unique_ptr<measure::DicomMeasurement> NewMeasurement() override;

 private:
  CalibrationRunner runner_;
};

class zut_ArrowSketcher : public zut_LineSketcher {
 public:
  using zut_LineSketcher::zut_LineSketcher;
  bool AcceptsMeasurement(const BaseMeasurement& shape) const override;
  std::unique_ptr<measure::DicomMeasurement> NewMeasurement() override;
};

class zut_RectSketcher : public zut_ShapeSketcher {
 public:
  using zut_ShapeSketcher::zut_ShapeSketcher;
  bool AcceptsMeasurement(const BaseMeasurement& shape) const override;
  int16_t CursorForPart(int32_t part) const override { return RectFamilyCursorForPart(part); }
  std::unique_ptr<measure::DicomMeasurement> NewMeasurement() override;
};

class zut_EraserSketcher : public zut_ShapeSketcher {
 public:
  using zut_ShapeSketcher::zut_ShapeSketcher;
  bool AcceptsMeasurement(const BaseMeasurement& shape) const override;
  int16_t CursorForPart(int32_t part) const override { return RectFamilyCursorForPart(part); }
  std::unique_ptr<measure::DicomMeasurement> NewMeasurement() override;
};

class zut_OvalSketcher : public zut_ShapeSketcher {
 public:
  using zut_ShapeSketcher::zut_ShapeSketcher;
  bool AcceptsMeasurement(const BaseMeasurement& shape) const override;
  int16_t CursorForPart(int32_t part) const override { return RectFamilyCursorForPart(part); }
  std::unique_ptr<measure::DicomMeasurement> NewMeasurement() override;
};

// The polygon: each press of the tool adds a vertex to the frame's unfinished polygon and drags
// it; the polygon closes when a vertex lands on its first one.
class zut_PolygonSketcher : public zut_LineSketcher {
 public:
  using zut_LineSketcher::zut_LineSketcher;
  void BeginTracking(const CP_Point& point) override;
  void EndTracking(const CP_Point& point) override;
  bool HasChanged() const override;
  bool AcceptsMeasurement(const BaseMeasurement& shape) const override;
  bool MapStartPoint(const CP_FinePoint& point, CellPlace* out) override;
  std::unique_ptr<measure::DicomMeasurement> NewMeasurement() override;
};

// Opens the in-place edit of a new text comment at a view point of the grid's current frame;
// false when no comment was placed. The edit field belongs to a layer above the sketchers.
using TextEditStarter = std::function<bool(const CP_Point&, zut_FrameGrid*, zut_QTViewerDoc*)>;

// The text tool: a press on the selected comment moves it; anywhere else on the image it
// places a new comment and opens its edit.
class zut_TextSketcher : public zut_ShapeSketcher {
 public:
  using zut_ShapeSketcher::zut_ShapeSketcher;
  void SetTextEditStarter(TextEditStarter starter) { starter_ = std::move(starter); }
  void BeginTracking(const CP_Point& point) override;
  bool AcceptsMeasurement(const BaseMeasurement& shape) const override;
  // No shape is made here: the edit places it once it knows where.
  std::unique_ptr<measure::DicomMeasurement> NewMeasurement() override;

 private:
  TextEditStarter starter_;
  bool newText_ = false;
};

// The crop rectangle: the frame record's crop is edited in place, or a new one drawn; the new
// rectangle goes to the window's controller (family 30), which makes it the frame's crop.
class zut_CropSketcher : public zut_ShapeSketcher {
 public:
  using zut_ShapeSketcher::zut_ShapeSketcher;
  ~zut_CropSketcher() override;
  void BeginTracking(const CP_Point& point) override;
  void ContinueTracking(const CP_Point& point) override;
  void EndTracking(const CP_Point& point) override;
  bool AcceptsMeasurement(const BaseMeasurement& shape) const override;
  std::unique_ptr<measure::DicomMeasurement> NewMeasurement() override;
  int16_t CursorForPart(int32_t part) const override { return RectFamilyCursorForPart(part); }

 private:
  BaseMeasurement* topSelected_ = nullptr;  // compared after the drag, never followed
  media::Rect oldRect_;
  // A new crop, drawn with the frame's shapes during the drag; the frame lets go of it after,
  // and the controller makes its own.
  ShapeRef made_;
};

// The pixel value: the probe reads the pixel under it while it is placed and dragged.
class zut_EyedropSketcher : public zut_ShapeSketcher {
 public:
  using zut_ShapeSketcher::zut_ShapeSketcher;
  void BeginTracking(const CP_Point& point) override;
  bool AcceptsMeasurement(const BaseMeasurement& shape) const override;
  std::unique_ptr<measure::DicomMeasurement> NewMeasurement() override;
};

// The line's end pinned into a rectangle along the line from `from` (both in view coordinates),
// on a pixel of a screen of `pixelsPerUnit` pixels to a unit.
CP_FinePoint PinToImageAlongLine(const CP_FinePoint& from, const CP_FinePoint& point,
                                 const CP_Frame& image, double pixelsPerUnit);
// `point` turned around `from` to the nearest multiple of 45 degrees, keeping its distance in
// whole pixels of a screen of `pixelsPerUnit` pixels to a unit.
CP_FinePoint SnapToEighthTurn(const CP_FinePoint& from, const CP_FinePoint& point,
                              double pixelsPerUnit);
