#pragma once
// The browser window's localizer viewer: one localizer image (the window has drawn the
// reference lines into it) shown scaled down to fit its view, never enlarged, on black. A
// press on the image is reported to the window as a point in image pixels, so that the window
// can pick the frame whose reference line passes there.

#include <cstdint>
#include <memory>

#include "documents/zut_BaseDoc.h"
#include "imaging/COffscreen.h"
#include "imaging/QTBaseView.h"
#include "kit/CP_Broadcaster.h"
#include "media/Fixed.h"
#include "resources/zut_Resources.h"

class CP_Scroller;

// Messages (family 17): the view's press (no payload), and the viewer's report of the pressed
// image pixel (a media::Point).
namespace localizer_msg {
constexpr int32_t kFamily = 17;
constexpr int32_t kPressed = 3;
// The view is on a screen of another pixel ratio now: an image made for the old one is made
// again (sent after the event that found the change).
constexpr int32_t kScaleChanged = 14;
}  // namespace localizer_msg

// Fit modes of the localizer view.
constexpr int32_t kFitNone = 0;
constexpr int32_t kFitShrinkToView = kZoomFit;
constexpr int32_t kFitWidth = kZoomFitWidth;
constexpr int32_t kFitHeight = kZoomFitHeight;
constexpr int32_t kFitShrinkBoth = kZoomFitNoEnlarge;

// One offscreen image as a document. The document owns the image.
class LocalaOffscreenDoc : public zut_BaseDoc {
 public:
  // paramErr without an image (the document is emptied either way).
  [[nodiscard]] media::OSErr SetOffscreen(OwnedGWorld image);
  void Clear();
  media::GWorldPtr GetOffscreen() const { return image_.get(); }

  [[nodiscard]] media::OSErr Draw(media::PixMapHandle pixmap, const DocRect* source,
                                  const media::Rect* destination, int16_t mode,
                                  media::RgnHandle clip) override;
  int32_t GetWidth() override;
  int32_t GetHeight() override;

 private:
  OwnedGWorld image_;
};

// Creation record of a viewer, in the parent view's coordinates.
struct zut_ViewerProps {
  int16_t top = 0, left = 0, bottom = 0, right = 0;
  uint8_t scrollerOption = 0;  // set: the scroller has its bars
  uint8_t options[2] = {0, 0};
  // Set: the view leaves the area around its image unpainted.
  uint8_t viewOption = 0;
  uint8_t centre = 0;
};

// The only picture view with a zoom of its own: the scale that fits the localizer image.
class QTLocalaView : public QTBaseView, public CP_M_Broadcaster {
 public:
  explicit QTLocalaView(const CP_Frame& frame);
  ~QTLocalaView() override;

  // View states: 0 no port, 1 attached, 3 bound to a drawable document.
  [[nodiscard]] media::OSErr AttachPort();
  [[nodiscard]] media::OSErr BindDocument(LocalaOffscreenDoc* document);
  [[nodiscard]] media::OSErr ApplyFitMode();
  int32_t GetViewState() const { return state; }

  media::Fixed GetZoom() const override { return scale_; }
  [[nodiscard]] media::OSErr SetZoom(media::Fixed zoom) override {
    scale_ = zoom;
    return media::noErr;
  }
  media::Fixed GetScale() const { return scale_; }
  void SetScale(media::Fixed scale) { scale_ = scale; }
  void SetFitMode(int32_t mode) { zoomMode = mode; }
  int32_t GetFitMode() const { return zoomMode; }
  void SetCentreImage(bool on) { centerImage = on; }
  void SetLeavesSurroundings(bool on) { leavesSurroundings_ = on; }
  void SetPlaceholder(int16_t id) { placeholder_ = id; }
  int16_t GetPlaceholder() const { return placeholder_; }
  void SetDrawingEnabled(bool on) { drawingEnabled_ = on; }
  bool IsDrawingEnabled() const { return drawingEnabled_; }
  LocalaOffscreenDoc* GetDocument() const { return document_; }
  CP_Point GetPressPoint() const { return press_; }

  // Where the image is drawn, in the pane's coordinates (empty without an image).
  CP_Frame GetImageDrawRect() const;
  // An image pixel for a point of the pane inside the drawn image (edges count as inside).
  bool MapPointToImage(const CP_Point& local, int16_t* v, int16_t* h) const;

  void Draw(const CP_Frame& area) override;
  void DrawBackground(const CP_Frame& area) override;
  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void BackingScaleChanged() override;

 protected:
  // A fit of the picture views' own resizes the image at the view's scale.
  void ExtentChanged() override;

 private:
  [[nodiscard]] media::OSErr DrawDocument(const CP_Frame& area);
  void DrawPlaceholder();
  [[nodiscard]] media::OSErr SetImageSizeForScale();

  LocalaOffscreenDoc* document_ = nullptr;  // not owned
  media::Fixed scale_ = media::fixed1;
  bool leavesSurroundings_ = false;
  bool drawingEnabled_ = true;
  int16_t placeholder_ = res::GridNotReadyPicture;
  CP_Point press_;
  // Reaches the view from a deferred task; null once the view is gone.
  std::shared_ptr<QTLocalaView*> handle_ = std::make_shared<QTLocalaView*>(this);
};

class zut_LocalizerViewer : public CP_M_Broadcaster, public CP_M_Listener {
 public:
  zut_LocalizerViewer() = default;
  ~zut_LocalizerViewer() override;

  [[nodiscard]] media::OSErr Create(CP_Pane* parent, const zut_ViewerProps& props);
  // Shows this image (none: nothing). The viewer takes it.
  [[nodiscard]] media::OSErr SetImage(OwnedGWorld image);
  void HandleMouseDown(const CP_Point& where);
  void ListenToMessage(const CP_Message& message) override;
  void RefreshViews();

  bool IsReady() const { return ready_; }
  LocalaOffscreenDoc& GetDocument() { return document_; }
  QTLocalaView* GetView() const { return view_; }
  CP_Scroller* GetScroller() const { return scroller_; }

 private:
  LocalaOffscreenDoc document_;
  CP_Scroller* scroller_ = nullptr;  // the pane tree's
  QTLocalaView* view_ = nullptr;     // the pane tree's
  bool ready_ = false;
};
