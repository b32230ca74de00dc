#pragma once
// The in-place edit of a new text comment: the text tool places an empty comment on the
// current frame and opens a small edit field over it; confirming the field (Return, a click
// elsewhere in the grid, the field losing its place) puts the typed text on the comment, and
// confirming it empty removes the comment again. The editor outlives the press that made it,
// so it never trusts the grid, the field or the frame to be still there: it keeps its own
// reference on the comment and asks whether it still listens to the grid and the field.

#include <cstdint>
#include <string>

#include "dicom_model/dk_FrameShapes.h"
#include "kit/CP_Broadcaster.h"
#include "kit/CP_Idler.h"
#include "kit/CP_Types.h"

class dk_SequenceBase;
class zut_FrameGrid;
class zut_InplaceEditField;
class zut_QTViewerDoc;
namespace measure {
class TextMeasurement;
}

class TextMeasurementEditor : public CP_M_Listener, public CP_M_Idler {
 public:
  static constexpr int32_t kFieldWidth = 100;
  static constexpr int32_t kFieldHeight = 18;

  TextMeasurementEditor() = default;
  ~TextMeasurementEditor() override;

  // Places the comment at a view point of the grid's current frame and opens the field; false
  // (and nothing placed) outside the frame's image or without a grid.
  bool Start(const CP_Point& point, zut_FrameGrid* grid, zut_QTViewerDoc* viewer);
  // Ends the edit once; the editor deletes itself after the current event.
  void Finish();

  void ListenToMessage(const CP_Message& message) override;
  void Idle() override;

  measure::TextMeasurement* GetShape() const { return shape_; }
  zut_InplaceEditField* GetField() const { return field_; }

 private:
  bool CreateTextShape(zut_FrameGrid* grid, zut_QTViewerDoc* viewer, const CP_Point& point);
  // Gives up the editor's own reference on the comment; the last one deletes it.
  void ReleaseShape();

  FrameShapesMgr* frame_ = nullptr;            // trusted only while the comment is listed
  measure::TextMeasurement* shape_ = nullptr;  // held by `hold_`
  ShapeRef hold_;                              // the editor's reference on the comment
  dk_SequenceBase* sequence_ = nullptr;        // compared, never used
  int32_t frameNumber_ = 0;
  zut_InplaceEditField* field_ = nullptr;  // owned by the grid's view
  zut_FrameGrid* grid_ = nullptr;
  // The same two as the broadcasters this editor listens to, for asking whether they still are.
  const CP_M_Broadcaster* fieldBroadcaster_ = nullptr;
  const CP_M_Broadcaster* gridBroadcaster_ = nullptr;
  // Their messages' senders (each names itself as its own class).
  const void* fieldSender_ = nullptr;
  const void* gridSender_ = nullptr;
  bool tipsSuspended_ = false;
  bool finished_ = false;
};

// The text tool's start of an edit, for the grid's sketchers: a new editor that lives until
// its edit ends. False when no comment was placed.
bool StartTextMeasurementEdit(const CP_Point& point, zut_FrameGrid* grid, zut_QTViewerDoc* viewer);
