/*
 * Shows one offscreen image in a scroller, scaled to its view, and reports presses on it in image
 * pixels. The viewer owns the document, the document owns the image, and the pane tree owns the
 * view and scroller, so the viewer listens to the view to learn when it goes. Each paint binds the
 * document again, fits the scale and copies the visible part, or draws a placeholder when there is
 * no image. A press travels as a message from the view to the viewer, which maps the point and
 * broadcasts its own message. Create must succeed before SetImage accepts an image.
 */
#include "documents/zut_LocalizerViewer.h"

#include <algorithm>

#include "app/zut_Alerts.h"
#include "app/zut_InterfaceColors.h"
#include "app/zut_Strings.h"
#include "documents/zut_BaseGridDoc.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_Scroller.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"

using media::Fixed;
using media::OSErr;

namespace {

// Sent by the view's destructor, so that the viewer drops its pointers to panes it does not own.
constexpr int32_t kViewDestroyed = 8;
constexpr int32_t kLanguageFrench = 1;

// The quotient in 16.16 fixed point, truncated: 300 over 600 gives 0x8000. A denominator of 0
// gives 1.0, so a missing image never lowers the minimum taken over several ratios.
Fixed Ratio(int32_t numerator, int32_t denominator) {
  if (denominator <= 0) return media::fixed1;
  const int64_t r = (static_cast<int64_t>(numerator) << 16) / denominator;
  return static_cast<Fixed>(std::clamp<int64_t>(r, 0, INT32_MAX));
}

// n x scale, rounded to the nearest whole pixel.
int32_t Scaled(int32_t n, Fixed scale) {
  // Rounding makes up for the truncation in Ratio: 300 over 601 is 32713, and 601 scaled by that
  // comes back as 300, where plain shifting would give 299.
  return static_cast<int32_t>((static_cast<int64_t>(n) * scale + 0x8000) >> 16);
}

}  // namespace

// --- LocalaOffscreenDoc

OSErr LocalaOffscreenDoc::SetOffscreen(OwnedGWorld image) {
  // Emptied first, so a null image also releases the old one and leaves the document without
  // anything to draw.
  Clear();
  if (!image) return media::paramErr;
  image_ = std::move(image);
  state_ = kDocDrawable;
  return media::noErr;
}

void LocalaOffscreenDoc::Clear() {
  image_.reset();
  state_ = kDocEmpty;
}

int32_t LocalaOffscreenDoc::GetWidth() {
  if (state_ < kDocDrawable || !image_) return 0;
  media::Rect b;
  media::GetPortBounds(image_.get(), &b);
  return media::RectWidth(b);
}

int32_t LocalaOffscreenDoc::GetHeight() {
  if (state_ < kDocDrawable || !image_) return 0;
  media::Rect b;
  media::GetPortBounds(image_.get(), &b);
  return media::RectHeight(b);
}

// Copies `source`, in image pixels, onto `destination`, scaling when their sizes differ. A null
// source means the whole image; one reaching outside the image is refused, not clipped.
OSErr LocalaOffscreenDoc::Draw(media::PixMapHandle pixmap, const DocRect* source,
                               const media::Rect* destination, int16_t mode,
                               media::RgnHandle clip) {
  if (state_ != kDocDrawable || !pixmap || !destination || !image_) return media::paramErr;
  media::Rect bounds;
  media::GetPortBounds(image_.get(), &bounds);
  media::Rect from = bounds;
  if (source) {
    // DocRect holds wider numbers than media::Rect, so they are checked before the casts below
    // could wrap them.
    auto fits16 = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
    if (!fits16(source->top) || !fits16(source->left) || !fits16(source->bottom) ||
        !fits16(source->right)) {
      return media::paramErr;
    }
    if (source->top < bounds.top || source->left < bounds.left || source->bottom > bounds.bottom ||
        source->right > bounds.right) {
      return media::paramErr;
    }
    from = media::Rect{static_cast<int16_t>(source->top), static_cast<int16_t>(source->left),
                       static_cast<int16_t>(source->bottom), static_cast<int16_t>(source->right)};
  }
  media::PixMapHandle image = media::GetGWorldPixMap(image_.get());
  if (!image) return media::paramErr;
  const OSErr err = media::CopyBits(image, pixmap, &from, destination, mode, clip);
  RECORD_ERROR(err);
  return err;
}

// --- QTLocalaView

QTLocalaView::QTLocalaView(const CP_Frame& frame) : QTBaseView(frame) {
  centerImage = false;
  SetScrollUnit(16, 16);
  SetImageSize(0, 0);
}

// The shared handle is cleared first, so a scale message still waiting in the deferred queue finds
// null and does nothing.
QTLocalaView::~QTLocalaView() {
  *handle_ = nullptr;
  BroadcastMessage(CP_Message{kViewDestroyed, localizer_msg::kFamily, this, 0});
}

void QTLocalaView::BackingScaleChanged() {
  // Found while a paint asks for the view's pixels: the image is not replaced under the paint.
  CP_M_DeferredTask::Post(std::make_unique<CP_DeferredCall>([view = handle_] {
    // The task holds its own reference to the handle, which therefore outlives the view and can be
    // tested here.
    if (*view)
      (*view)->BroadcastMessage(
          CP_Message{localizer_msg::kScaleChanged, localizer_msg::kFamily, *view, {}});
  }));
}

// Works once, and only after the view has been put into a parent pane.
OSErr QTLocalaView::AttachPort() {
  if (state != kViewNoPort || GetSuperView() == nullptr) return media::paramErr;
  state = kViewPortAttached;
  return media::noErr;
}

OSErr QTLocalaView::SetImageSizeForScale() {
  const int32_t w = Scaled(imageWidth, scale_), h = Scaled(imageHeight, scale_);
  // Draw returns at once while drawing is disabled, so no paint runs in the middle of the size
  // change. The earlier setting is put back, as the caller may have disabled drawing itself.
  if (w != GetImageWidth() || h != GetImageHeight()) {
    const bool drawing = drawingEnabled_;
    drawingEnabled_ = false;
    SetImageSize(w, h);  // keeps the scroll position in range
    drawingEnabled_ = drawing;
  }
  return media::noErr;
}

OSErr QTLocalaView::BindDocument(LocalaOffscreenDoc* document) {
  document_ = document;
  if (!document || document->GetState() < kDocDrawable) {
    // The minimum keeps a view that has no port yet from being raised to attached.
    state = std::min<int32_t>(state, kViewPortAttached);
    imageWidth = imageHeight = 0;
    SetImageSize(0, 0);
    return media::paramErr;
  }
  state = kViewImagePresent;
  imageWidth = document->GetWidth();
  imageHeight = document->GetHeight();
  const CP_Frame f = GetFrame();
  // The tighter direction decides, and 1.0 caps it: a 600 x 500 image in a 300 x 200 view has
  // ratios 0.5 and 0.4, so it is shown at 0.4 as 240 x 200.
  scale_ = std::min({Ratio(f.width, imageWidth), Ratio(f.height, imageHeight), media::fixed1});
  return SetImageSizeForScale();
}

OSErr QTLocalaView::ApplyFitMode() {
  if (zoomMode == kFitNone) return media::noErr;
  if (zoomMode != kFitShrinkToView) {
    // The other modes are the picture views' own fit; without an image nothing is fitted.
    if (state < kViewImagePresent && zoomMode >= kFitWidth && zoomMode <= kFitShrinkBoth)
      return media::noErr;
    // The base class computes this fit; the resulting size comes back through ExtentChanged.
    SyncGeometry();
    return ZoomToFit();
  }
  // Unlike the picture views' fit, the localizer never enlarges its image to the view.
  const int32_t nw = state >= kViewImagePresent ? imageWidth : 0;
  // Without an image both sizes are 0, Ratio answers 1.0 for each, and the scale becomes 1.0.
  const int32_t nh = state >= kViewImagePresent ? imageHeight : 0;
  const CP_Frame f = GetFrame();
  const Fixed scale = std::min({Ratio(f.width, nw), Ratio(f.height, nh), media::fixed1});
  if (scale != scale_) {
    scale_ = scale;
    return SetImageSizeForScale();
  }
  return media::noErr;
}

void QTLocalaView::ExtentChanged() { (void)SetImageSizeForScale(); }

CP_Frame QTLocalaView::GetImageDrawRect() const {
  const int32_t w = GetImageWidth(), h = GetImageHeight();
  if (w <= 0 || h <= 0) return CP_Frame{};
  const CP_Frame f = GetFrame();
  const CP_Point scroll = GetScrollPosition();
  // The scroll position moves the image up and left, so these can be negative.
  int32_t left = -scroll.h, top = -scroll.v;
  if (centerImage) {
    // Centred only in a direction where the image is smaller than the view: 240 pixels in a 300
    // pixel view start at 30. In the other direction the scroll offset stays in force.
    if (w < f.width) left = (f.width - w) / 2;
    if (h < f.height) top = (f.height - h) / 2;
  }
  return CP_Frame{top, left, w, h};
}

bool QTLocalaView::MapPointToImage(const CP_Point& local, int16_t* v, int16_t* h) const {
  const CP_Frame r = GetImageDrawRect();
  if (r.width <= 0 || r.height <= 0 || imageWidth <= 0 || imageHeight <= 0) return false;
  if (local.h < r.left || local.h > r.Right() || local.v < r.top || local.v > r.Bottom()) {
    return false;
  }
  // The right and bottom edges count as inside; they map to the last pixel.
  const int64_t x = static_cast<int64_t>(local.h - r.left) * imageWidth / r.width;
  // For 500 rows drawn 200 high from the top, a press at 100 gives row 250, and one on the bottom
  // edge at 200 gives 500, which the limit below turns into 499.
  const int64_t y = static_cast<int64_t>(local.v - r.top) * imageHeight / r.height;
  *h = static_cast<int16_t>(std::min<int64_t>(x, imageWidth - 1));
  *v = static_cast<int16_t>(std::min<int64_t>(y, imageHeight - 1));
  return true;
}

// Left empty because DrawPlaceholder and DrawDocument paint the background themselves, and
// DrawDocument must be able to leave it alone.
void QTLocalaView::DrawBackground(const CP_Frame&) {}

void QTLocalaView::DrawPlaceholder() {
  media::GWorldPtr world = GetPixelWorld();
  if (!world) return;
  const CP_Frame f = GetLocalFrame();
  media::Rect all{0, 0, media::Clamp16(f.height), media::Clamp16(f.width)};
  const CP_RGBColor bg = GetBackgroundColor();
  const media::RGBColor back{bg.red, bg.green, bg.blue};
  media::GWorldSaver saver(world);
  media::RGBColor fore;
  media::GetForeColor(&fore);
  media::RGBForeColor(&back);
  media::PaintRect(&all);
  media::RGBForeColor(&fore);
  // The placeholder bitmap when the program has it; else the background alone.
  OwnedGWorld picture = LoadGridPicture(placeholder_);
  if (!picture) return;
  media::Rect pb;
  media::GetPortBounds(picture.get(), &pb);
  const int32_t pw = media::RectWidth(pb), ph = media::RectHeight(pb);
  // A picture larger than the view is left out, not shrunk; the background is already painted by
  // now.
  if (pw > f.width || ph > f.height) return;
  const media::Rect to{media::Clamp16((f.height - ph) / 2), media::Clamp16((f.width - pw) / 2),
                       media::Clamp16((f.height - ph) / 2 + ph),
                       media::Clamp16((f.width - pw) / 2 + pw)};
  // Else the view stays blank.
  (void)media::CopyBits(media::GetGWorldPixMap(picture.get()), media::GetGWorldPixMap(world), &pb,
                        &to, kDocTransferMode, nullptr);
}

OSErr QTLocalaView::DrawDocument(const CP_Frame&) {
  media::GWorldPtr world = GetPixelWorld();
  if (!world) return media::paramErr;
  const CP_Frame f = GetLocalFrame();
  const CP_Frame r = GetImageDrawRect();
  const media::Rect all{0, 0, media::Clamp16(f.height), media::Clamp16(f.width)};
  media::GWorldSaver saver(world);
  media::RGBColor fore, back;
  media::GetForeColor(&fore);
  media::GetBackColor(&back);
  // Fills the whole view, including the part the image then covers.
  if (!leavesSurroundings_) {
    const CP_RGBColor bg = GetBackgroundColor();
    const media::RGBColor c{bg.red, bg.green, bg.blue};
    media::RGBForeColor(&c);
    media::PaintRect(&all);
  }
  // CopyBits tints the copy with the port's colours unless they are black on white.
  media::ForeColor(media::blackColor);
  media::BackColor(media::whiteColor);
  // Only the visible part of the image, drawn where it shows.
  const int32_t left = std::max(0, r.left), top = std::max(0, r.top);
  const int32_t right = std::min(f.width, r.Right()), bottom = std::min(f.height, r.Bottom());
  OSErr err = media::noErr;
  if (right > left && bottom > top) {
    auto toImage = [](int32_t local, int32_t origin, int32_t drawn, int32_t natural) {
      return static_cast<int32_t>(static_cast<int64_t>(local - origin) * natural / drawn);
    };
    // Maps the visible edges back to image pixels. A 600 pixel image drawn 240 wide and scrolled
    // by 40 in a 100 pixel view shows columns 100 to 350.
    DocRect source{
        toImage(top, r.top, r.height, imageHeight), toImage(left, r.left, r.width, imageWidth),
        toImage(bottom, r.top, r.height, imageHeight), toImage(right, r.left, r.width, imageWidth)};
    // In an enlarged image both edges of a thin strip can truncate to the same pixel. The start
    // lies inside the image, so adding one stays within the bounds that Draw checks.
    source.bottom = std::max(source.bottom, source.top + 1);
    source.right = std::max(source.right, source.left + 1);
    const media::Rect destination{media::Clamp16(top), media::Clamp16(left), media::Clamp16(bottom),
                                  media::Clamp16(right)};
    err = document_->Draw(media::GetGWorldPixMap(world), &source, &destination, kDocTransferMode,
                          nullptr);
  }
  // Reached after a failed copy too, so the port gets its colours back either way.
  media::RGBForeColor(&fore);
  media::RGBBackColor(&back);
  return err;
}

void QTLocalaView::Draw(const CP_Frame& area) {
  if (!drawingEnabled_ || !IsVisible()) return;
  // Binding on every paint picks up an image exchanged in the document since the last one, with
  // its size and scale. It fails when there is no image, which leads to the placeholder.
  if (BindDocument(document_) != media::noErr) {
    DrawPlaceholder();
    return;
  }
  OSErr err = ApplyFitMode();
  if (err == media::noErr) err = DrawDocument(area);
  RECORD_ERROR(err);
}

void QTLocalaView::HandleMouseDown(const CP_Point& where, int32_t) {
  if (state != kViewImagePresent || !IsVisible() || !IsActive() || !IsEnabled()) return;
  // Stored before the broadcast: the message carries no point, and the viewer fetches it with
  // GetPressPoint while handling the message.
  press_ = where;
  BroadcastMessage(CP_Message{localizer_msg::kPressed, localizer_msg::kFamily, this, {}});
}

// --- zut_LocalizerViewer

zut_LocalizerViewer::~zut_LocalizerViewer() {
  // The view can outlive the viewer and must not call it afterwards; if the view went first, view_
  // is already null.
  if (view_) view_->RemoveListener(this);
}

OSErr zut_LocalizerViewer::Create(CP_Pane* parent, const zut_ViewerProps& props) {
  // A viewer is created once; ready_ goes back to false only when its view is destroyed.
  if (ready_ || !parent) return media::paramErr;
  if (props.bottom <= props.top || props.right <= props.left) return media::paramErr;
  const CP_Frame frame{props.top, props.left, props.right - props.left, props.bottom - props.top};
  // The image always fits the view unless the window asks for another fit: bars only on request.
  const bool bars = props.scrollerOption != 0;
  scroller_ = parent->MakeSubPane<CP_Scroller>(frame, bars, bars);
  if (!scroller_) return media::memFullErr;
  scroller_->SetBackgroundColor(kColorGridBackground);
  const CP_Frame local = scroller_->GetLocalFrame();
  view_ = scroller_->MakeSubPane<QTLocalaView>(CP_Frame{0, 0, local.width, local.height});
  if (!view_) return media::memFullErr;
  // If this fails, the panes stay in the parent and the error is returned, but ready_ stays false,
  // so images and presses are refused.
  OSErr err = view_->AttachPort();
  if (err == media::noErr) {
    view_->SetBackgroundColor(kColorGridBackground);
    view_->AddListener(this);
    view_->SetCentreImage(props.centre != 0);
    view_->SetLeavesSurroundings(props.viewOption != 0);
    scroller_->InstallView(view_);
    const bool drawing = view_->IsDrawingEnabled();
    // Keeps the view from painting while it is being bound; an empty document makes the bind
    // return paramErr, which is expected here.
    view_->SetDrawingEnabled(false);
    (void)view_->BindDocument(&document_);  // normally still empty
    view_->SetDrawingEnabled(drawing);
    ready_ = true;
  }
  // Black replaces the grid background in the view alone; the scroller keeps its own colour.
  view_->SetBackgroundColor(CP_RGBColor{0, 0, 0});
  view_->SetPlaceholder(GetPreferredLanguage() == kLanguageFrench ? res::LocalizerPlaceholderFrench
                                                                  : res::LocalizerPlaceholder);
  view_->SetFitMode(kFitShrinkToView);
  RECORD_ERROR(err);
  return err;
}

// The old image is released in every case, and the new one too if the viewer is not ready. Nothing
// is repainted here; RefreshViews does that.
OSErr zut_LocalizerViewer::SetImage(OwnedGWorld image) {
  document_.Clear();
  if (!ready_) return media::paramErr;
  if (!image) return media::noErr;
  return document_.SetOffscreen(std::move(image));
}

void zut_LocalizerViewer::RefreshViews() {
  if (scroller_) scroller_->InvalidateAll();
  if (view_) view_->InvalidateAll();
}

void zut_LocalizerViewer::HandleMouseDown(const CP_Point& where) {
  if (!ready_ || !view_ || document_.GetState() != kDocDrawable) return;
  int16_t v = 0, h = 0;
  // A press beside the image is dropped without a message.
  if (!view_->MapPointToImage(where, &v, &h)) return;
  BroadcastMessage(
      CP_Message{localizer_msg::kPressed, localizer_msg::kFamily, this, media::Point{v, h}});
}

void zut_LocalizerViewer::ListenToMessage(const CP_Message& message) {
  // The viewer sends this family itself, so the sender is compared with its own view.
  if (message.family != localizer_msg::kFamily || !view_ || message.sender != view_) return;
  // The scroller pointer is dropped together with the view's. The document keeps its image, and
  // Create may be called again.
  if (message.code == kViewDestroyed) {
    view_ = nullptr;
    scroller_ = nullptr;
    ready_ = false;
    return;
  }
  if (message.code == localizer_msg::kPressed && ready_ && document_.GetState() > 0) {
    HandleMouseDown(view_->GetPressPoint());
  }
  if (message.code == localizer_msg::kScaleChanged)
    BroadcastMessage(CP_Message{localizer_msg::kScaleChanged, localizer_msg::kFamily, this, {}});
}
