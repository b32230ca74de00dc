#pragma once
// The frame grid's view: a grid view that scrolls by whole cells (a page step is exactly one
// frame of cells), snaps back onto the cell grid after the user dragged a scroll bar, and
// carries the current mouse tool.

#include <cstdint>
#include <functional>
#include <memory>

#include "documents/zut_GridBaseView.h"
#include "documents/zut_Tool.h"
#include "kit/CP_Commander.h"
#include "media/GWorld.h"
#include "media/Region.h"

class BaseMeasurement;
class CP_Menu;
class zut_FrameGridDoc;
class zut_QTViewerDoc;

// The program's cursors over the frame grid: each tool's, and the context menu's.
namespace grid_cursor {
constexpr int16_t kHand = 704;
constexpr int16_t kZoom = 702;
constexpr int16_t kCrop = 705;
constexpr int16_t kPixelValue = 706;
constexpr int16_t kColours = 708;
constexpr int16_t kMoveShape = 710;
constexpr int16_t kContextMenu = 810;
constexpr int16_t kSelect = 811;
constexpr int16_t kCalibrate = 813;
constexpr int16_t kDraw = 814;
constexpr int16_t kAngle = 815;
constexpr int16_t kPolygon = 818;
constexpr int16_t kArrowTool = 820;
constexpr int16_t kText = 821;
}  // namespace grid_cursor

class zut_FrameGridView : public zut_GridBaseView, public CP_M_Commander {
 public:
  explicit zut_FrameGridView(const CP_Frame& frame);
  ~zut_FrameGridView() override;

  // Cut and Paste are off; Copy while the view is the target and ready; Delete when the shown
  // sequence has a selected shape. Copy puts the current item on the clipboard and then goes
  // on up the chain.
  bool FindCommandStatus(CommandT cmd, CP_CommandStatus& status) override;
  int32_t ObeyCommand(CommandT cmd) override;
  // A paint that fitted the current frame to its cell at another zoom tells its listeners, so
  // that the zoom shown beside the grid is the zoom it is drawn at.
  void Draw(const CP_Frame& area) override;

  // Conversions for the trackers and sketchers, in the view's own coordinates. The image
  // rectangle of an item; a view point as a point of the item's cell (true inside the cell's
  // content), and back.
  bool ItemImageRectInView(int32_t item, CP_Frame* out) const;
  bool ItemPointFromViewPoint(const CP_Point& point, int32_t* item, media::Point* cellPoint) const;
  bool ViewPointFromItemPoint(int32_t item, media::Point cellPoint, CP_Point* out) const;

  // Draws the item's frame as `viewer` has rendered it straight into the view, outside the
  // paint cycle, with its shapes and annotations (the mouse tools, on every step of a drag).
  // `quality` 16 copies the pixels plainly; any other asks for the best scaling.
  [[nodiscard]] media::OSErr RedrawItemImage(int32_t item, zut_QTViewerDoc* viewer,
                                             int32_t quality);

  int32_t GetToolCode() const { return toolCode_; }
  void SetToolCode(int32_t tool) { toolCode_ = tool; }

  // A page step (one of dh, dv zero, the other the view's page) moves exactly one frame of
  // whole cells; other steps scroll as asked. Showing one frame to a view, the frame the
  // scroll leaves in sight is then told (kScrolledToItem) after the current event.
  void ScrollViewBy(int32_t dh, int32_t dv, bool refresh) override;
  void SnapToCells() override;
  void ScrollBits(int32_t dh, int32_t dv) override;
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override;

  // Set by the frame grid while a cine movie plays in `item`'s cell: the background work then
  // only draws the other cells in sight, in the gaps between the movie's frames that
  // `msToNextFrame` tells (milliseconds, negative while no frame is due).
  void SetCinePlaying(bool playing, int32_t item = 0);
  bool IsCinePlaying() const { return cinePlaying_; }
  void SetCineGapSource(std::function<int32_t()> msToNextFrame) {
    cineGap_ = std::move(msToNextFrame);
  }
  void Idle() override;
  // Told when the window's suspension of the view's idle work begins (true) and ends: the
  // cine, served in the view's stead, rests with it.
  void SetSuspensionHandler(std::function<void(bool)> handler) {
    suspensionHandler_ = std::move(handler);
  }

  // The cursor over the view: the tool's, the selected shape's own over its handles and
  // edges, the hand while the space bar holds it, the context-menu cursor with Ctrl.
  void AdjustCursor(const CP_Point& where) override;
  // What AdjustCursor shows at a point of the view.
  int16_t CursorAt(const CP_Point& where);

  // The posted snap task runs this; the task holds a handle that the view clears when it goes.
  void RunSnapTask();
  // The task a scroll posts: tells the first frame in sight when it is not the current one.
  void RunActiveItemTask();

  // A context click on a measurement of a frame offers `menu` (the measurement menu) instead
  // of the view's own, with that shape remembered as the context shape; null offers the
  // view's own menu everywhere.
  void SetMeasurementMenu(std::shared_ptr<CP_Menu> menu) { measurementMenu_ = std::move(menu); }
  void HandleContextClick(const CP_Point& where) override;
  // The measurement under the last context click, null for none: a pointer to compare with
  // the frame's shapes, not to use before the frame's shape list is known to hold it.
  BaseMeasurement* GetContextShape() const { return contextShape_; }
  CP_Point GetContextShapePoint() const { return contextShapePoint_; }

 private:
  media::OSErr RedrawDragStep(zut_FrameGridDoc* doc, int32_t item, zut_QTViewerDoc* viewer,
                              media::GWorldPtr world, const media::Rect& content,
                              const media::Rect& area, const media::Rect& clip,
                              const media::Rect& placed);

  // What the last window or brightness drag step drew: the item, where its image was placed,
  // the cell's visible part and the texts drawn. Any other drawing of the view forgets it.
  struct DragInk {
    int32_t item = 0;
    media::Rect placed{};
    media::Rect clip{};
    media::Region texts;
    bool valid = false;
  };
  DragInk dragInk_;
  int32_t toolCode_ = GridToolCode(Tool::Hand);
  int32_t zoomChangesTold_ = 0;
  bool cinePlaying_ = false;
  int32_t cineItem_ = 0;
  std::function<int32_t()> cineGap_;
  bool snapPosted_ = false;
  bool activeItemPosted_ = false;
  bool snapping_ = false;
  std::shared_ptr<zut_FrameGridView*> handle_;
  std::shared_ptr<CP_Menu> measurementMenu_;
  BaseMeasurement* contextShape_ = nullptr;
  CP_Point contextShapePoint_;
  std::function<void(bool)> suspensionHandler_;

 protected:
  void IdleSuspensionChanged(bool suspended) override {
    if (suspensionHandler_) suspensionHandler_(suspended);
  }
};
