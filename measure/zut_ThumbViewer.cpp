/*
 * Shows the picture of an offscreen document in a small scrolling view and lets the user draw,
 * move or reshape one crop rectangle on it. A press in the view is broadcast to the viewer, which
 * checks it and runs a tracker for the drag; the tracker edits the crop shape kept in the
 * document's shape list and has the viewer redraw and announce each change. The crop is held in
 * picture pixels, while callers give and receive it relative to a reference rectangle of their
 * own. Create must succeed before the viewer's crop and mouse methods do anything, and they stop
 * working once the view reports that it is gone.
 */
#include "measure/zut_ThumbViewer.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/zut_InterfaceColors.h"
#include "documents/GeometricTransDoc.h"
#include "kit/CP_Cursor.h"
#include "kit/CP_Scroller.h"
#include "measure/RectMeasurement.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"

using media::OSErr;

namespace {

// Inverted rectangles count as empty too, so callers can divide by a width or height once this has
// returned false.
bool Empty(const media::Rect& r) { return r.top >= r.bottom || r.left >= r.right; }

media::Rect DocumentBounds(zutOffscreenDoc& doc) {
  return media::MakeRect(0, 0, doc.GetHeight(), doc.GetWidth());
}

// v from a range of `from` units into one of `to` units, rounded to the nearest.
int32_t Rescale(int32_t v, int32_t from, int32_t to) {
  if (from <= 0) return 0;
  // Adding half the divisor before dividing rounds a non-negative value: 3 of 8 units into 100
  // gives (600 + 8) / 16 = 38 for an exact 37.5. The product is formed in 64 bits so that large
  // sizes do not overflow.
  return static_cast<int32_t>((static_cast<int64_t>(v) * to * 2 + from) / (2 * from));
}

media::Point ToPoint(const CP_Point& p) {
  return media::Point{media::Clamp16(p.v), media::Clamp16(p.h)};
}

}  // namespace

// --- QTThumbView

QTThumbView::QTThumbView(const CP_Frame& frame) : QTBaseView(frame) {
  SetScrollUnit(16, 16);
  SetImageDimensions(0, 0);
}

// The viewer keeps a bare pointer to this view, and this notice is what makes it let go.
QTThumbView::~QTThumbView() { BroadcastMessage(NoticeMessage(ThumbNotice::ViewGone, this)); }

// Brings the kit view's image size in line with the document, with 0 by 0 standing for one that is
// absent or not yet drawable. The size is set only when it differs or when the view's state
// disagrees with there being a picture, so repeated draws do not set it again.
void QTThumbView::FollowDocument() {
  const bool drawable = document_ && document_->GetState() >= kDocDrawable;
  const int32_t w = drawable ? document_->GetWidth() : 0, h = drawable ? document_->GetHeight() : 0;
  if (w != imageWidth || h != imageHeight || (w > 0) != (state >= kViewImagePresent))
    SetImageDimensions(w, h);
}

// Takes the size from the document at the moment of the call, so that hit tests and drags work
// with the right picture even before a draw has run FollowDocument.
QTViewGeometry QTThumbView::PictureGeometry() const {
  QTViewGeometry g = CurrentGeometry();
  const bool drawable = document_ && document_->GetState() >= kDocDrawable;
  g.imageWidth = drawable ? document_->GetWidth() : 0;
  g.imageHeight = drawable ? document_->GetHeight() : 0;
  // The picture is shown at its own size: the extent is the picture even before the kit view
  // has been told of it.
  g.extentWidth = g.imageWidth;
  g.extentHeight = g.imageHeight;
  g.state = g.imageWidth > 0 && g.imageHeight > 0 ? kViewImagePresent : kViewPortAttached;
  return g;
}

media::Rect QTThumbView::GetImageDrawRect() const {
  media::Rect r;
  PictureGeometry().GetImageDrawRect(&r);
  return r;
}

media::Rect QTThumbView::GetShownPictureRect() const {
  media::Rect r;
  PictureGeometry().GetVisibleSourceRect(&r);
  return r;
}

void QTThumbView::Draw(const CP_Frame&) {
  media::GWorldPtr world = GetPixelWorld();
  if (!world) return;
  const CP_Frame f = GetLocalFrame();
  const media::Rect all = media::MakeRect(0, 0, f.height, f.width);
  media::GWorldSaver saver(world);
  media::RGBColor fore, back;
  media::GetForeColor(&fore);
  media::GetBackColor(&back);
  const CP_RGBColor bg = GetBackgroundColor();
  const media::RGBColor ground{bg.red, bg.green, bg.blue};
  media::RGBForeColor(&ground);
  media::PaintRect(&all);
  // QuickDraw tints copied pixels with the port's colours, so they must be black on white before
  // the picture is drawn, not the ground colour just used for the fill. The colours found on entry
  // are put back at the end.
  media::ForeColor(media::blackColor);
  media::BackColor(media::whiteColor);
  FollowDocument();
  const QTViewGeometry g = PictureGeometry();
  media::Rect to, part;
  g.GetImageDrawRect(&to);
  g.GetVisibleSourceRect(&part);
  if (!Empty(to) && !Empty(part)) {
    const DocRect source{part.top, part.left, part.bottom, part.right};
    // Else the thumb stays blank.
    (void)document_->Draw(media::GetGWorldPixMap(world), &source, &to, kDocTransferMode, nullptr);
  }
  media::RGBForeColor(&fore);
  media::RGBBackColor(&back);
}

void QTThumbView::HandleMouseDown(const CP_Point& where, int32_t) {
  if (!document_ || document_->GetState() < kDocDrawable || !IsVisible() || !IsEnabled()) return;
  // Stored before the broadcast, because the viewer answers the notice by reading the point back
  // from the view.
  press_ = where;
  BroadcastMessage(NoticeMessage(ThumbNotice::Pressed, this));
}

// Gives the crop's own cursor where the shape names one, and the arrow in every other case:
// another tool, nothing drawable, a place off the picture, no crop, or a crop that returns 0.
int16_t QTThumbView::CursorAt(const CP_Point& where) const {
  if (tool_ != kThumbCropTool || document_ == nullptr || document_->GetState() < kDocDrawable ||
      !IsVisible())
    return CP_Cursor::kArrow;
  const media::Rect drawn = GetImageDrawRect();
  if (Empty(drawn) || where.v < drawn.top || where.v >= drawn.bottom || where.h < drawn.left ||
      where.h >= drawn.right)
    return CP_Cursor::kArrow;
  measure::CropMeasurement* crop = zut_ThumbViewer::GetCropMeasurement(*document_);
  if (crop == nullptr) return CP_Cursor::kArrow;
  // Built from the whole picture, the part of it on show and where that part is drawn, so a view
  // point finds its picture pixel when the view is scrolled as well.
  GenericTransDoc transform(DocumentBounds(*document_), GetShownPictureRect(), drawn, nullptr);
  const int32_t own = crop->CursorForPoint(ToPoint(where), &transform);
  return own != 0 ? static_cast<int16_t>(own) : CP_Cursor::kArrow;
}

void QTThumbView::AdjustCursor(const CP_Point& where) { CP_Cursor::Set(CursorAt(where)); }

// --- zut_ThumbViewer

zut_ThumbViewer::~zut_ThumbViewer() {
  // A view that outlives the viewer would otherwise go on sending notices to a dead listener. The
  // pointer is already null if the view went first.
  if (view_) view_->RemoveListener(this);
}

// Works once: a second call after success, a missing parent or an empty frame gives paramErr. The
// view only borrows the viewer's document, and ready_ is set last, so the methods that test it
// never see a half-built pane.
OSErr zut_ThumbViewer::Create(CP_Pane* parent, const CP_Frame& frame) {
  if (ready_ || !parent || frame.width <= 0 || frame.height <= 0) return media::paramErr;
  scroller_ = parent->MakeSubPane<CP_Scroller>(frame, false, false);
  if (!scroller_) return media::memFullErr;
  scroller_->SetBackgroundColor(kColorGridBackground);
  const CP_Frame local = scroller_->GetLocalFrame();
  view_ = scroller_->MakeSubPane<QTThumbView>(CP_Frame{0, 0, local.width, local.height});
  if (!view_) return media::memFullErr;
  view_->SetBackgroundColor(kColorGridBackground);
  view_->AddListener(this);
  view_->SetDocument(&document_);
  scroller_->InstallView(view_);
  ready_ = true;
  return media::noErr;
}

measure::CropMeasurement* zut_ThumbViewer::CreateCropMeasurement(zutOffscreenDoc& document) {
  if (document.GetState() < kDocDrawable) return nullptr;
  FrameShapesMgr& shapes = document.GetShapes();
  // Dropping every shape first keeps the document to a single crop. Pointers to an earlier crop
  // must not be used after this call.
  shapes.ReleaseAll();
  auto made = std::make_unique<measure::CropMeasurement>();
  // Taken before the move, since the list owns the shape from then on. Making it the current shape
  // is what lets GetCropMeasurement find it.
  measure::CropMeasurement* crop = made.get();
  shapes.AddShape(std::move(made));
  shapes.SetCurrentShape(crop);
  return crop;
}

measure::CropMeasurement* zut_ThumbViewer::GetCropMeasurement(zutOffscreenDoc& document) {
  if (document.GetState() < kDocDrawable) return nullptr;
  // Null both when there is no current shape and when it is of another kind.
  return dynamic_cast<measure::CropMeasurement*>(document.GetShapes().GetCurrentShape());
}

// Sets the crop from a rectangle given in the same coordinates as the reference, which stands for
// the whole picture. With a reference 400 wide from 10 and a picture 100 wide, a crop from 110 to
// 310 becomes 25 to 75. It does not call RefreshViews or CropDrawn itself.
void zut_ThumbViewer::SetCropArea(const media::Rect& crop, const media::Rect& reference) {
  if (!ready_ || document_.GetState() != kDocDrawable || Empty(reference)) return;
  measure::CropMeasurement* shape = GetCropMeasurement(document_);
  if (!shape) shape = CreateCropMeasurement(document_);
  if (!shape) return;
  const int32_t rw = reference.right - reference.left, rh = reference.bottom - reference.top;
  const int32_t dw = document_.GetWidth(), dh = document_.GetHeight();
  const media::Rect r = media::MakeRect(
      Rescale(crop.top - reference.top, rh, dh), Rescale(crop.left - reference.left, rw, dw),
      Rescale(crop.bottom - reference.top, rh, dh), Rescale(crop.right - reference.left, rw, dw));
  const media::Rect bounds = DocumentBounds(document_);
  // The rectangle is already in picture pixels, so the transform needs the picture's bounds alone
  // and no view geometry.
  SimpleAreaTransDoc transform(&bounds);
  shape->SetBoundsFromView(r, &transform);
  // The same flags a finished drag leaves behind, so a crop set by code can be taken up by the
  // mouse in the same way.
  shape->edit = 1;
  shape->selected = 1;
  shape->shade = 1;
}

media::Rect zut_ThumbViewer::GetCropBoundsInDocument() {
  if (!ready_ || document_.GetState() != kDocDrawable) return media::Rect{};
  measure::CropMeasurement* shape = GetCropMeasurement(document_);
  if (!shape || shape->IsEmpty()) return media::Rect{};
  media::Rect out = shape->GetCropBounds();
  const media::Rect bounds = DocumentBounds(document_);
  // Cut to the picture; a crop lying wholly outside it turns inverted or flat here and comes back
  // as an empty rectangle.
  out.top = std::max(out.top, bounds.top);
  out.left = std::max(out.left, bounds.left);
  out.bottom = std::min(out.bottom, bounds.bottom);
  out.right = std::min(out.right, bounds.right);
  return Empty(out) ? media::Rect{} : out;
}

// The reverse of SetCropArea, in the reference's coordinates. Rounding to picture pixels can shift
// an edge: with a reference 400 wide and a picture 100 wide, 101 is stored as 25 and comes back as
// 100.
media::Rect zut_ThumbViewer::GetCropRectInView(const media::Rect& reference) {
  if (!ready_ || document_.GetState() != kDocDrawable || Empty(reference)) return media::Rect{};
  const media::Rect d = GetCropBoundsInDocument();
  if (Empty(d)) return media::Rect{};
  const int32_t rw = reference.right - reference.left, rh = reference.bottom - reference.top;
  const int32_t dw = document_.GetWidth(), dh = document_.GetHeight();
  return media::MakeRect(
      reference.top + Rescale(d.top, dh, rh), reference.left + Rescale(d.left, dw, rw),
      reference.top + Rescale(d.bottom, dh, rh), reference.left + Rescale(d.right, dw, rw));
}

void zut_ThumbViewer::RefreshViews() {
  if (scroller_) scroller_->InvalidateAll();
  if (view_) view_->InvalidateAll();
}

void zut_ThumbViewer::HandleMouseDown(const CP_Point& where) {
  if (!ready_ || !view_ || document_.GetState() != kDocDrawable) return;
  const media::Rect r = view_->GetImageDrawRect();
  if (Empty(r) || view_->GetTool() != kThumbCropTool) return;
  // The bottom and right edges count as inside, matching the tracker, which holds dragged points
  // to these same limits.
  if (where.v < r.top || where.v > r.bottom || where.h < r.left || where.h > r.right) return;
  // The tracker lives only for this call, and its destructor puts the cursor back however the drag
  // ended.
  zut_ThumbSelectionTracker tracker(view_, this);
  tracker.TrackMouse(where);
}

void zut_ThumbViewer::ListenToMessage(const CP_Message& message) {
  if (!view_ || message.sender != view_) return;
  if (IsNotice(message, ThumbNotice::ViewGone)) {
    // The scroller pointer is dropped along with the view's, and clearing ready_ makes the crop
    // and mouse methods return early from here on.
    view_ = nullptr;
    scroller_ = nullptr;
    ready_ = false;
    return;
  }
  if (IsNotice(message, ThumbNotice::Pressed) && ready_) HandleMouseDown(view_->GetPressPoint());
}

// Sent for each handled drag step as well as at the end, so listeners must expect it many times in
// one drag.
void zut_ThumbViewer::CropDrawn() { BroadcastMessage(NoticeMessage(ThumbNotice::CropDrawn, this)); }

// --- zut_ThumbSelectionTracker

zut_ThumbSelectionTracker::zut_ThumbSelectionTracker(QTThumbView* view, zut_ThumbViewer* viewer)
    : CP_MouseTracker(view), view_(view), viewer_(viewer) {}

void zut_ThumbSelectionTracker::BeginTracking(const CP_Point& where) {
  last_ = where;
  // Stays false on the early returns below, which turns ContinueTracking and EndTracking into
  // no-ops for a press that took up no crop.
  active_ = false;
  zutOffscreenDoc& doc = viewer_->GetDocument();
  const media::Rect drawn = view_->GetImageDrawRect();
  if (Empty(drawn)) return;
  GenericTransDoc transform(DocumentBounds(doc), view_->GetShownPictureRect(), drawn, nullptr);
  crop_ = zut_ThumbViewer::GetCropMeasurement(doc);
  int32_t part = 0;
  if (crop_) part = crop_->HitPart(ToPoint(where), &transform);
  // A press that misses the old crop starts a new one, and creating it releases the old. A mere
  // click beside the crop therefore discards it.
  if (!crop_ || part == 0) crop_ = zut_ThumbViewer::CreateCropMeasurement(doc);
  if (!crop_) return;
  crop_->draggedPart = part;
  if (part == kShapePartBody) {
    // The rectangle is moved whole.
    cursorBefore_ = CP_Cursor::CurrentFor(*view_);
    cursorShown_ = true;
    CP_Cursor::SetFor(*view_, measure::kCursorMoveShape);
  }
  // Tells a crop being changed from one being newly drawn, for which the part is 0. Part and flags
  // are in place before SetPoint hands the shape the press.
  crop_->edit = part != 0 ? 1 : 0;
  crop_->selected = 1;
  crop_->shade = 1;
  crop_->SetPoint(ToPoint(where), &transform);
  active_ = true;
}

void zut_ThumbSelectionTracker::ContinueTracking(const CP_Point& where) {
  // Compares the raw mouse place, not the one held to the picture, since last_ stores the raw one.
  if (!active_ || where == last_) return;
  const media::Rect drawn = view_->GetImageDrawRect();
  // Rebuilt at every step from the view's present geometry instead of being kept from the press.
  GenericTransDoc transform(DocumentBounds(viewer_->GetDocument()), view_->GetShownPictureRect(),
                            drawn, nullptr);
  // The rectangle stays on the picture.
  const CP_Point inside{std::clamp<int32_t>(where.v, drawn.top, drawn.bottom),
                        std::clamp<int32_t>(where.h, drawn.left, drawn.right)};
  crop_->DragPart(ToPoint(inside), &transform);
  last_ = where;
  viewer_->RefreshViews();
  // The dialog's readouts follow the rectangle as it is dragged.
  viewer_->CropDrawn();
}

zut_ThumbSelectionTracker::~zut_ThumbSelectionTracker() { RestoreCursor(); }

// Harmless to call twice: the flag is cleared first, so the destructor does nothing after a normal
// EndTracking and still restores the cursor if the drag never got there.
void zut_ThumbSelectionTracker::RestoreCursor() {
  if (!cursorShown_) return;
  cursorShown_ = false;
  CP_Cursor::SetFor(*view_, cursorBefore_);
}

void zut_ThumbSelectionTracker::EndTracking(const CP_Point& where) {
  if (!active_) return;
  const media::Rect drawn = view_->GetImageDrawRect();
  GenericTransDoc transform(DocumentBounds(viewer_->GetDocument()), view_->GetShownPictureRect(),
                            drawn, nullptr);
  const CP_Point inside{std::clamp<int32_t>(where.v, drawn.top, drawn.bottom),
                        std::clamp<int32_t>(where.h, drawn.left, drawn.right)};
  crop_->FinishDrag(ToPoint(inside), &transform);
  // A newly drawn crop had this at 0 during its drag; from now on it counts as an existing one.
  crop_->edit = 1;
  active_ = false;
  RestoreCursor();
  viewer_->RefreshViews();
  // Comes after FinishDrag so that listeners asking for the crop bounds get the final rectangle,
  // which is empty if the shape reports itself empty.
  viewer_->CropDrawn();
}
