#pragma once
// The export dialog's thumbnail: the frame that is exported, shown at the size of its picture
// (at most 256 pixels a side) with the crop rectangle over it. With the crop tool the user
// drags out a new rectangle or moves and resizes the one shown; the viewer then tells its
// listeners (ThumbNotice::CropDrawn). Rectangles go in and out in the coordinates of the full
// displayed frame that the export crops.

#include <cstdint>

#include "documents/zutOffscreenDoc.h"
#include "documents/zut_Notices.h"
#include "imaging/QTBaseView.h"
#include "kit/CP_Broadcaster.h"
#include "kit/CP_MouseTracker.h"
#include "media/Geometry.h"

class CP_Scroller;
namespace measure {
class CropMeasurement;
}

// The crop tool's number.
constexpr int32_t kThumbCropTool = 4;

class QTThumbView : public QTBaseView, public CP_M_Broadcaster {
 public:
  explicit QTThumbView(const CP_Frame& frame);
  ~QTThumbView() override;

  // The view shows the document's picture at its own size from the next drawing on.
  void SetDocument(zutOffscreenDoc* document) { document_ = document; }
  zutOffscreenDoc* GetDocument() const { return document_; }
  void SetTool(int32_t tool) { tool_ = tool; }
  int32_t GetTool() const { return tool_; }
  CP_Point GetPressPoint() const { return press_; }
  // Where the picture is drawn: centred in the view; empty without a picture.
  media::Rect GetImageDrawRect() const;
  // The part of the picture drawn there, in the picture's pixels.
  media::Rect GetShownPictureRect() const;

  void Draw(const CP_Frame& area) override;
  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  // The arrow, except over the picture with the crop tool while a crop rectangle is shown:
  // then the rectangle's own cursor for the part under the pointer.
  void AdjustCursor(const CP_Point& where) override;
  int16_t CursorAt(const CP_Point& where) const;

 private:
  // The picture's size when the document has one, else none.
  void FollowDocument();
  // Where the picture lies as the document and the view stand now.
  QTViewGeometry PictureGeometry() const;

  zutOffscreenDoc* document_ = nullptr;  // the viewer's
  int32_t tool_ = 0;
  CP_Point press_;
};

class zut_ThumbViewer : public CP_M_Broadcaster, public CP_M_Listener {
 public:
  zut_ThumbViewer() = default;
  ~zut_ThumbViewer() override;

  // Builds the scroller and the view in `parent` at `frame`; paramErr for a second call.
  [[nodiscard]] media::OSErr Create(CP_Pane* parent, const CP_Frame& frame);
  bool IsReady() const { return ready_; }
  zutOffscreenDoc& GetDocument() { return document_; }
  QTThumbView* GetView() const { return view_; }

  // Shows `crop` (in `reference`, the full frame 0, 0, height, width) as the crop rectangle.
  void SetCropArea(const media::Rect& crop, const media::Rect& reference);
  // The crop rectangle in the coordinates of `reference`; empty when there is none.
  media::Rect GetCropRectInView(const media::Rect& reference);
  // The crop rectangle in the picture's pixels; empty when there is none.
  media::Rect GetCropBoundsInDocument();
  static measure::CropMeasurement* CreateCropMeasurement(zutOffscreenDoc& document);
  static measure::CropMeasurement* GetCropMeasurement(zutOffscreenDoc& document);
  void RefreshViews();

  // A press in the view: with the crop tool on the picture, the crop is dragged.
  void HandleMouseDown(const CP_Point& where);
  void ListenToMessage(const CP_Message& message) override;
  // Tells the listeners that the user has drawn a rectangle.
  void CropDrawn();

 private:
  zutOffscreenDoc document_;
  CP_Scroller* scroller_ = nullptr;  // the pane tree's
  QTThumbView* view_ = nullptr;      // the pane tree's
  bool ready_ = false;
};

// Drags the thumbnail's crop rectangle: a press on the rectangle moves or resizes it, a press
// elsewhere starts a new one.
class zut_ThumbSelectionTracker : public CP_MouseTracker {
 public:
  zut_ThumbSelectionTracker(QTThumbView* view, zut_ThumbViewer* viewer);
  void BeginTracking(const CP_Point& where) override;
  void ContinueTracking(const CP_Point& where) override;
  void EndTracking(const CP_Point& where) override;
  ~zut_ThumbSelectionTracker() override;

 private:
  void RestoreCursor();

  QTThumbView* view_;
  zut_ThumbViewer* viewer_;
  measure::CropMeasurement* crop_ = nullptr;
  CP_Point last_;
  bool active_ = false;
  // While the rectangle is moved: the view's cursor before the drag.
  bool cursorShown_ = false;
  int16_t cursorBefore_ = 0;
};
