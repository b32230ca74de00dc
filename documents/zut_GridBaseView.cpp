#include "documents/zut_GridBaseView.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/zut_Alerts.h"
#include "kit/CP_Application.h"
#include "kit/CP_KeyState.h"
#include "media/CopyBits.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"

namespace {

// How long after a key or button press the user counts as at work.
constexpr int64_t kUserActiveMs = 250;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

zut_GridBaseView::zut_GridBaseView(const CP_Frame& frame) : QTBaseView(frame) {
  centerImage = false;
  // Every cell is drawn at its place in the grid: a scroll moves the cells drawn and draws only
  // those that come into view.
  SetMovesDrawnPixels(true);
}

zut_GridBaseView::~zut_GridBaseView() {
  // The document may be gone already (its grid control goes before the pane tree): what it
  // holds of this view is told that the view went.
  *self_ = nullptr;
  Broadcast(grid_msg::kDestroyed, 0);
  idler_.Unregister();
}

void zut_GridBaseView::WakeIdleWork(bool now) { idler_.Wake(now); }

void zut_GridBaseView::Broadcast(int32_t code, CP_Payload payload) {
  BroadcastMessage(CP_Message{code, grid_msg::kFamily, this, std::move(payload)});
}

media::OSErr zut_GridBaseView::AttachPort() {
  if (state == kGridViewNoPort && GetSuperView() != nullptr) {
    state = kGridViewAttached;
    if (!gIdleManager || !gIdleManager->IsListed(&idler_)) {
      idler_.SetOwner(GetWindow());
      (void)idler_.Register();  // makes the manager when there is none
    }
    return media::noErr;
  }
  if (state != kGridViewNoPort) return media::noErr;
  return media::paramErr;
}

media::OSErr zut_GridBaseView::BindDocument(zut_BaseGridDoc* document) {
  ClearVisibleCache();
  document_ = document;
  if (document_) {
    // Pictures made ahead of the first paint are made for the screen the view is on.
    document_->SetBackingScale(GetBackingScale());
    document_->SetWorkWaker([view = std::weak_ptr<zut_GridBaseView*>(self_)] {
      if (const auto held = view.lock(); held && *held) (*held)->idler_.Wake();
    });
  }
  idler_.Wake();
  if (!document || document->GetState() != kGridDocReady) {
    state = std::min(state, kGridViewAttached);
    if (GetImageWidth() != 0 || GetImageHeight() != 0) SetImageSize(0, 0);
    return media::paramErr;
  }
  if (state >= kGridViewAttached) state = kGridViewBound;
  if (document->GetWidth() != GetImageWidth() || document->GetHeight() != GetImageHeight()) {
    SetImageSize(document->GetWidth(), document->GetHeight());
    InvalidateAll();
  }
  return media::noErr;
}

void zut_GridBaseView::OnDocumentChanged(zut_BaseGridDoc* document) {
  // The pixels shown are the old document's even when the new one has the same size: another
  // element's thumbnails would stay until something scrolled.
  if (BindDocument(document) == media::noErr) InvalidateAll();
  if (hoverItem_ != 0) Broadcast(grid_msg::kLeft, hoverItem_);
  hoverItem_ = 0;
}

bool zut_GridBaseView::IsReady(bool requireActive) const {
  if (!IsVisible() || state != kGridViewBound || !document_ ||
      document_->GetState() != kGridDocReady) {
    return false;
  }
  return !requireActive || IsActive();
}

CP_Frame zut_GridBaseView::GetDrawnImageFrame() const {
  CP_Frame local = GetLocalFrame();
  CP_Frame f{0, 0, GetImageWidth(), GetImageHeight()};
  if (centerImage) {
    if (f.width < local.width) f.left = (local.width - f.width) / 2;
    if (f.height < local.height) f.top = (local.height - f.height) / 2;
  }
  return f;
}

GridRect zut_GridBaseView::GetVisibleRect() {
  if (visibleCache_.Empty()) {
    CP_Point pos = GetScrollPosition();
    CP_Frame local = GetLocalFrame();
    CP_Frame drawn = GetDrawnImageFrame();
    GridRect view{pos.v - drawn.top, pos.h - drawn.left, pos.v - drawn.top + local.height,
                  pos.h - drawn.left + local.width};
    // Disjoint: nothing visible.
    (void)CP_SectRect(view, GridRect{0, 0, GetImageHeight(), GetImageWidth()}, &visibleCache_);
  }
  return visibleCache_;
}

bool zut_GridBaseView::GetItemCellRect(int32_t item, GridRect* out) const {
  if (!IsReady(false)) return false;
  return document_->GetCellRect(item, out);
}

bool zut_GridBaseView::ItemCellRectInPort(int32_t item, CP_Frame* out) const {
  GridRect cell;
  if (!GetItemCellRect(item, &cell)) return false;
  CP_Point pos = GetScrollPosition();
  CP_Frame drawn = GetDrawnImageFrame();
  *out = CP_Frame{cell.top - pos.v + drawn.top, cell.left - pos.h + drawn.left,
                  cell.right - cell.left, cell.bottom - cell.top};
  return true;
}

bool zut_GridBaseView::GetVisibleItemCellRect(int32_t item, GridRect* out) {
  GridRect cell;
  if (!GetItemCellRect(item, &cell)) return false;
  return CP_SectRect(cell, GetVisibleRect(), out);
}

bool zut_GridBaseView::IsItemVisible(int32_t item, bool partly) {
  GridRect cell, met;
  if (!GetItemCellRect(item, &cell)) return false;
  if (!CP_SectRect(cell, GetVisibleRect(), &met)) return false;
  return partly || met == cell;
}

int32_t zut_GridBaseView::ItemAtPoint(const CP_Point& local) const {
  if (!IsReady(false)) return 0;
  CP_Point pos = GetScrollPosition();
  CP_Frame drawn = GetDrawnImageFrame();
  CP_Point inDrawn{local.v - drawn.top, local.h - drawn.left};
  if (inDrawn.v < 0 || inDrawn.h < 0 || !GetLocalFrame().Contains(local)) return 0;
  return document_->ItemAtPoint(GridPoint{inDrawn.v + pos.v, inDrawn.h + pos.h});
}

int32_t zut_GridBaseView::GetFirstVisibleItem(bool partly) {
  if (!IsReady(false)) return 0;
  for (int32_t item = 1; item <= document_->GetCachedItemCount(); ++item) {
    if (IsItemVisible(item, partly)) return item;
  }
  return 0;
}

int32_t zut_GridBaseView::FirstDirtyItem() const {
  if (!IsReady(false)) return 0;
  for (int32_t item = 1; item <= document_->GetCachedItemCount(); ++item) {
    zut_GridInfoItem* r = document_->GetItemRecord(item);
    if (r && r->redrawState != kGridItemUpToDate) return item;
  }
  return 0;
}

int32_t zut_GridBaseView::FindItemToRender(int32_t kind, bool visibleOnly) {
  if (!IsReady(false)) return 0;
  bool frames = (kind & 1) && document_->UsesFrameCache();
  bool pictures = (kind & 2) && document_->UsesItemCache();
  if (!frames && !pictures) return 0;
  auto needs = [&](int32_t item) {
    if (pictures && !document_->IsItemPictureValid(item)) return true;
    if (frames) {
      int32_t k1 = 0, k2 = 0;
      document_->GetItemFrameKeys(item, &k1, &k2);
      if ((k1 != 0 || k2 != 0) && !document_->IsItemFrameCached(item)) return true;
    }
    return false;
  };
  int32_t count = document_->GetCachedItemCount();
  int32_t lastVisible = 0;
  for (int32_t item = 1; item <= count; ++item) {
    if (!IsItemVisible(item, false)) continue;
    if (needs(item)) return item;
    lastVisible = item;
  }
  if (visibleOnly) return 0;
  // The items after those in sight first, where a user stepping on goes next, then the rest
  // from the first: the work ahead keeps ahead of the steps.
  for (int32_t n = 0; n < count; ++n) {
    const int32_t item = (lastVisible + n) % count + 1;
    if (!IsItemVisible(item, false) && needs(item)) return item;
  }
  return 0;
}

bool zut_GridBaseView::ScrollToItem(int32_t item, bool centred, bool refresh) {
  if (!document_ || item < 1 || item > document_->GetCachedItemCount()) return false;
  (void)BindDocument(document_);  // IsReady below tells
  if (!IsReady(false)) return false;
  CP_Frame local = GetLocalFrame();
  int32_t maxV = GetImageHeight() - local.height;
  int32_t maxH = GetImageWidth() - local.width;
  if (maxV < 1 && maxH < 1) return false;
  GridRect cell;
  if (!document_->GetCellRect(item, &cell)) return false;
  GridRect visible = GetVisibleRect();
  GridRect met;
  if (CP_SectRect(cell, visible, &met) && met == cell) return false;
  int32_t v = 0, h = 0;
  if (centred) {
    v = cell.top + (cell.bottom - local.height - cell.top) / 2;
    h = cell.left + (cell.right - local.width - cell.left) / 2;
    v = maxV < 1 ? 0 : std::clamp(v, 0, maxV);
    h = maxH < 1 ? 0 : std::clamp(h, 0, maxH);
  } else {
    CP_Point pos = GetScrollPosition();
    if (maxV >= 1) {
      v = pos.v;
      if (cell.top < visible.top) {
        v = cell.top;
      } else if (cell.bottom > visible.bottom) {
        v = cell.bottom - local.height;
      }
      v = std::clamp(v, 0, maxV);
    }
    if (maxH >= 1) {
      h = pos.h;
      if (cell.left < visible.left) {
        h = cell.left;
      } else if (cell.right > visible.right) {
        h = cell.right - local.width;
      }
      h = std::clamp(h, 0, maxH);
    }
  }
  ScrollTo(h, v, false);
  ClearVisibleCache();
  SnapToCells();
  if (refresh) Refresh();
  return true;
}

void zut_GridBaseView::ShowActiveItemChange(int32_t kind, int32_t newItem, int32_t oldItem,
                                            bool redraw) {
  if (!IsReady(false)) return;
  CP_Point before = GetScrollPosition();
  if (kind == 1 && newItem > 0) (void)ScrollToItem(newItem, false, false);  // out of range: stays
  if (kind == 2) (void)ScrollToItem(newItem, true, false);                  // out of range: stays
  if (!redraw) return;
  if (GetScrollPosition() == before) {
    for (int32_t item : {newItem, oldItem}) {
      if (item > 0 && IsItemVisible(item, true)) document_->MarkItemChanged(item);
    }
    (void)RedrawMarkedItems();  // a failed item is redrawn next time
  } else {
    Refresh();
  }
}

media::OSErr zut_GridBaseView::RedrawMarkedItems() {
  if (!IsVisible() || repaintPending_ || state <= 0 || !document_) return media::noErr;
  if (!IsReady(false)) return media::paramErr;
  bool deferred = document_->IsDeferredDrawing();
  // An area already waiting for its paint is painted whole first: painted with the changed
  // items only, the other items in it would be skipped and the area taken as painted.
  if (deferred && HasInvalidArea()) UpdateNow();
  bool saved = document_->GetChangedItemsOnly();
  for (int32_t item = 1; item <= document_->GetCachedItemCount(); ++item) {
    zut_GridInfoItem* r = document_->GetItemRecord(item);
    CP_Frame cell;
    if (r && r->redrawState == kGridItemChanged && ItemCellRectInPort(item, &cell)) {
      Invalidate(cell);
    }
  }
  if (deferred) document_->SetChangedItemsOnly(true);
  UpdateNow();
  if (deferred) document_->SetChangedItemsOnly(saved);
  return media::noErr;
}

void zut_GridBaseView::DrawBackground(const CP_Frame& area) {
  // Cells cover their own area; only the rest is painted in the background colour.
  if (!IsReady(false)) {
    CP_View::DrawBackground(area);
    return;
  }
  CP_Frame drawn = GetDrawnImageFrame();
  CP_Point pos = GetScrollPosition();
  media::RgnHandle rest = media::NewRgn();
  media::RgnHandle cells = media::NewRgn();
  media::RgnHandle one = media::NewRgn();
  if (!rest || !cells || !one) {
    RECORD_ERROR(media::memFullErr);
  } else {
    media::Rect a{media::Clamp16(area.top), media::Clamp16(area.left),
                  media::Clamp16(area.Bottom()), media::Clamp16(area.Right())};
    media::RectRgn(rest, &a);
    GridRect visible = GetVisibleRect();
    for (int32_t item = 1; item <= document_->GetCachedItemCount(); ++item) {
      GridRect met;
      if (!GetVisibleItemCellRect(item, &met)) continue;
      media::Rect r{media::Clamp16(met.top - pos.v + drawn.top),
                    media::Clamp16(met.left - pos.h + drawn.left),
                    media::Clamp16(met.bottom - pos.v + drawn.top),
                    media::Clamp16(met.right - pos.h + drawn.left)};
      media::RectRgn(one, &r);
      media::UnionRgn(cells, one, cells);
    }
    (void)visible;
    media::DiffRgn(rest, cells, rest);
    CP_RGBColor bg = GetBackgroundColor();
    media::RGBColor fore;
    media::GetForeColor(&fore);
    media::RGBForeColor(&bg);
    media::PaintRgn(rest);
    media::RGBForeColor(&fore);
  }
  if (one) media::DisposeRgn(one);
  if (cells) media::DisposeRgn(cells);
  if (rest) media::DisposeRgn(rest);
}

void zut_GridBaseView::Draw(const CP_Frame& area) {
  repaintPending_ = false;
  if (!IsVisible()) return;
  media::GWorldPtr world = GetPixelWorld();
  if (!world) return;
  if (!IsReady(false)) {
    // Load error 1 (nothing to show) gets the failure picture, any other state "not ready".
    const int16_t id = document_ && document_->GetLoadError() == kGridLoadNoItems
                           ? res::GridLoadFailedPicture
                           : res::GridNotReadyPicture;
    OwnedGWorld picture = LoadGridPicture(id);
    if (!picture) return;
    media::Rect b;
    media::GetPortBounds(picture.get(), &b);
    CP_Frame local = GetLocalFrame();
    int32_t top = (local.height - media::RectHeight(b)) / 2;
    int32_t left = (local.width - media::RectWidth(b)) / 2;
    media::Rect dst{media::Clamp16(top), media::Clamp16(left),
                    media::Clamp16(top + media::RectHeight(b)),
                    media::Clamp16(left + media::RectWidth(b))};
    // Else the cell stays blank.
    (void)media::CopyBits(media::GetGWorldPixMap(picture.get()), media::GetGWorldPixMap(world), &b,
                          &dst, media::srcCopy, nullptr);
    return;
  }
  CP_Point pos = GetScrollPosition();
  CP_Frame drawn = GetDrawnImageFrame();
  GridRect areaInDoc{area.top - drawn.top + pos.v, area.left - drawn.left + pos.h,
                     area.Bottom() - drawn.top + pos.v, area.Right() - drawn.left + pos.h};
  GridRect source;
  if (!CP_SectRect(areaInDoc, GridRect{0, 0, document_->GetHeight(), document_->GetWidth()},
                   &source)) {
    return;
  }
  media::Rect dst{media::Clamp16(source.top - pos.v + drawn.top),
                  media::Clamp16(source.left - pos.h + drawn.left),
                  media::Clamp16(source.bottom - pos.v + drawn.top),
                  media::Clamp16(source.right - pos.h + drawn.left)};
  // Cells are drawn at the ratio of the world they go to, pixel for pixel.
  document_->SetBackingScale(media::GetPortBackingScale(world));
  media::OSErr err =
      document_->DrawGrid(media::GetGWorldPixMap(world), source, dst, kGridCopyMode, nullptr);
  if (err != media::noErr) RECORD_ERROR(err);
  // Placeholders on screen: their pictures are made at the next idle pass, not after the
  // interval that paces the work ahead.
  idler_.Wake(FirstDirtyItem() != 0);
}

std::vector<CP_PaneText> zut_GridBaseView::GetShownTexts() {
  std::vector<CP_PaneText> shown;
  if (!IsReady(false) || document_ == nullptr) return shown;
  for (int32_t item = 1; item <= document_->GetCachedItemCount(); ++item) {
    CP_Frame cell;
    if (!IsItemVisible(item, false) || !ItemCellRectInPort(item, &cell)) continue;
    media::Rect content;
    for (const media::DrawnText& t : document_->ItemTexts(item, &content)) {
      shown.push_back({t.text,
                       CP_Frame{cell.top + t.box.top, cell.left + t.box.left,
                                media::RectWidth(t.box), media::RectHeight(t.box)},
                       CP_Frame{cell.top + content.top, cell.left + content.left,
                                media::RectWidth(content), media::RectHeight(content)}});
    }
  }
  return shown;
}

std::vector<CP_Frame> zut_GridBaseView::GetDrawnOverTexts() {
  if (!IsReady(false) || document_ == nullptr) return {};
  const int32_t item = document_->GetActiveItem();
  CP_Frame cell;
  if (!document_->FramesItem(item) || !ItemCellRectInPort(item, &cell)) return {};
  const int32_t w = zut_BaseGridDoc::kActiveFrameWidth;
  return {CP_Frame{cell.top, cell.left, cell.width, w},
          CP_Frame{cell.Bottom() - w, cell.left, cell.width, w},
          CP_Frame{cell.top, cell.left, w, cell.height},
          CP_Frame{cell.top, cell.Right() - w, w, cell.height}};
}

void zut_GridBaseView::HandleMouseDown(const CP_Point& where, int32_t) {
  if (!IsReady(true)) return;
  click_ = where;
  if (int32_t item = ItemAtPoint(where)) Broadcast(grid_msg::kPress, item);
}

void zut_GridBaseView::HandleDoubleClick(const CP_Point& where, int32_t) {
  if (!IsReady(true)) return;
  click_ = where;
  if (int32_t item = ItemAtPoint(where)) Broadcast(grid_msg::kDoubleClick, item);
}

void zut_GridBaseView::HandleContextClick(const CP_Point& where) {
  contextItem_ = ItemAtPoint(where);
  if (CP_GetCapturingPane() == nullptr) CP_View::HandleContextClick(where);
}

void zut_GridBaseView::MouseMoved(const CP_Point& where) {
  pointer_ = where;
  int32_t item = ItemAtPoint(where);
  if (item == hoverItem_) return;
  if (hoverItem_ != 0) Broadcast(grid_msg::kLeft, hoverItem_);
  hoverItem_ = item;
  if (item != 0) Broadcast(grid_msg::kEntered, item);
}

void zut_GridBaseView::MouseLeft() {
  if (hoverItem_ != 0) Broadcast(grid_msg::kLeft, hoverItem_);
  hoverItem_ = 0;
}

void zut_GridBaseView::FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) {
  CP_View::FrameChanged(oldFrame, newFrame);
  ClearVisibleCache();
  Broadcast(grid_msg::kResized, 0);
}

void zut_GridBaseView::BecameHidden() { Broadcast(grid_msg::kHidden, 0); }

void zut_GridBaseView::BackingScaleChanged() {
  if (document_) document_->SetBackingScale(GetBackingScale());
  idler_.Wake();
}

void zut_GridBaseView::BecameVisible() {
  idler_.Wake();
  Broadcast(grid_msg::kInUse, 0);
}

void zut_GridBaseView::ActivateSelf() {
  if (IsVisible()) Broadcast(grid_msg::kInUse, 0);
}

void zut_GridBaseView::ScrollBits(int32_t dh, int32_t dv) {
  QTBaseView::ScrollBits(dh, dv);
  // Other items in sight: the ones still to be rendered come first now.
  idler_.Wake();
}

media::OSErr zut_GridBaseView::RenderIntoCaches(int32_t item) {
  return document_->CacheItemFrame(item, kFramePriorityRender, kFramePriorityRender);
}

// Renders while the slice lasts and nothing waits for the loop; a pass that has rendered nothing
// yet always renders one item, so that a slow item cannot starve the work.
int32_t zut_GridBaseView::RenderPass(int32_t kind, bool visibleOnly, int64_t sliceStart,
                                     int32_t limitMs, int32_t renderedInPass, bool* failed,
                                     bool* exhausted) {
  int32_t rendered = 0;
  int32_t previous = 0;
  for (;;) {
    if (renderedInPass + rendered > 0) {
      if (NowMs() - sliceStart >= limitMs) break;
      if (CP_EventsWaiting()) {
        gaveWay_ = true;
        break;
      }
    }
    int32_t item = FindItemToRender(kind, visibleOnly);
    if (item == 0 && exhausted != nullptr) *exhausted = true;
    // An item that stays wanted after rendering cannot be cached; leave it for now.
    if (item == 0 || item == previous) break;
    media::OSErr err = RenderIntoCaches(item);
    if (err != media::noErr) {
      RECORD_ERROR(err);
      *failed = true;
      break;
    }
    ++rendered;
    previous = item;
  }
  return rendered;
}

void zut_GridBaseView::Idle() {
  // Shown and bound again, the view is woken; a pressed button holds the work only while the
  // mouse is down.
  if (!IsVisible() || !IsReady(false)) {
    idler_.Rest();
    return;
  }
  if (CP_GetCapturingPane() != nullptr) {
    idler_.ScheduleNext();
  } else if (DoBackgroundWork()) {
    idler_.ScheduleNext();
    // Work ahead that gave way to the loop goes on at its next turn: the pass was cut short
    // for what waited, not because the view had its share.
    if (gaveWay_) idler_.Wake(true);
  } else {
    idler_.Rest();
  }
}

bool zut_GridBaseView::DoBackgroundWork() {
  if (!IsReady(false)) return false;
  ++backgroundPasses_;
  gaveWay_ = false;
  const int64_t start = NowMs();
  // While the user is at work (a key or a button pressed a moment ago), a pass does one item
  // and hands the loop back: the next key must not wait behind work nobody sees yet.
  const bool userActive = CP_KeyState::MillisecondsSinceInput() < kUserActiveMs;
  const int32_t dirtySliceMs = userActive ? 0 : dirtySliceMs_;
  const int32_t renderSliceMs = userActive ? 0 : renderSliceMs_;
  int32_t first = FirstDirtyItem();
  // While the user steps, the cells in sight whose pictures are not cached (a window/level
  // changed) are rendered into the caches before dirty cells are drawn again: each step's
  // paint would otherwise leave them dirty again, drawn from their old pictures, and the one
  // dirty cell a pass draws is not cached, so they would stay out of date until the user stops.
  if (first != 0 && userActive && backgroundRendering_) {
    const int32_t item = FindItemToRender(3, true);
    if (item != 0) {
      const media::OSErr err = RenderIntoCaches(item);
      if (err != media::noErr) RECORD_ERROR(err);
      document_->MarkItemChanged(item);
      (void)RedrawMarkedItems();  // a failed item is redrawn next time
      gaveWay_ = true;
      return true;
    }
  }
  if (first != 0) {
    zut_CacheBusyGuard frames(document_, true, (idleOptions_ & kIdleBusyFrameCache) != 0);
    zut_CacheBusyGuard pictures(document_, false, (idleOptions_ & kIdleBusyItemCache) != 0);
    int32_t count = document_->GetCachedItemCount();
    for (int32_t item = first; item <= count; ++item) {
      if (NowMs() - start >= dirtySliceMs && item != first) break;
      zut_GridInfoItem* r = document_->GetItemRecord(item);
      if (!r || r->redrawState == kGridItemUpToDate) continue;
      // An item out of sight is drawn when it comes into view: nothing of it would be drawn
      // now, and with a great many items the redraw's walk over all of them is no small thing.
      if (!IsItemVisible(item, true)) {
        r->redrawState = kGridItemUpToDate;
        continue;
      }
      document_->MarkItemChanged(item);
      (void)RedrawMarkedItems();  // a failed item is redrawn next time
    }
    return true;
  }
  if (!backgroundRendering_) return false;
  // A paint of the view is due: what it shows comes first, the work ahead after (the paint
  // wakes the work again).
  if (IsVisible() && HasInvalidArea()) return false;
  const bool cacheA = document_->UsesFrameCache();
  const bool cacheB = document_->UsesItemCache();
  bool failed = false;
  int32_t rendered = RenderPass(3, true, start, renderSliceMs, 0, &failed);
  auto timeLeft = [&] { return rendered == 0 || (!gaveWay_ && NowMs() - start < renderSliceMs); };
  bool noFramesLeft = !cacheA;
  bool noPicturesLeft = !cacheB;
  if (!failed && cacheA && timeLeft()) {
    document_->SetItemCacheBusy(true);
    rendered += RenderPass(1, false, start, renderSliceMs, rendered, &failed, &noFramesLeft);
    document_->SetItemCacheBusy(false);
  }
  if (!failed && cacheB && timeLeft()) {
    document_->SetFrameCacheBusy(true);
    rendered += RenderPass(2, false, start, renderSliceMs, rendered, &failed, &noPicturesLeft);
    document_->SetFrameCacheBusy(false);
  }
  // One item a pass while the user is at work: the next pass comes at the loop's next turn.
  if (userActive) gaveWay_ = true;
  renderedSinceStart_ += rendered;
  // A pass that rendered nothing and found nothing left in either cache has changed nothing
  // since: no need to look through every item again (a pass comes after every step of a user
  // stepping through a series rendered ahead). While the user is at work, a pass that rendered
  // something leaves that look over every item (anything left? how far has the work got?) to
  // a pass that renders nothing: it costs a third of the item itself, and the next key waits
  // behind it.
  const bool lookOverAll = !userActive || rendered == 0;
  const bool finished = (rendered == 0 && noFramesLeft && noPicturesLeft) ||
                        (lookOverAll && FindItemToRender(3, false) == 0);
  if (finished && !renderFinishedSent_) {
    renderFinishedSent_ = true;
    Broadcast(grid_msg::kRenderFinished, renderedSinceStart_);
    renderedSinceStart_ = 0;
  } else if (!finished) {
    renderFinishedSent_ = false;
  }
  if (lookOverAll) {
    int32_t progress = 0;
    if (!finished) {
      // The share of items with everything cached: it only grows while the work goes on.
      int32_t count = document_->GetCachedItemCount();
      progress = count > 0 ? static_cast<int32_t>(int64_t{CountItemsDone()} * 100 / count) : 0;
    }
    Broadcast(grid_msg::kRenderProgress, progress);
  }
  // Nothing rendered in a whole pass: what is left cannot be rendered now (a cache that takes
  // no more, items that fail). It is tried again when something changes, not on every pass.
  return !finished && rendered > 0;
}

bool zut_GridBaseView::CellWaits(int32_t item, bool* render) {
  if (!IsItemVisible(item, true)) return false;
  zut_GridInfoItem* r = document_->GetItemRecord(item);
  if (r == nullptr || r->status != kGridItemGood) return false;
  *render = document_->UsesItemCache() && !document_->IsItemPictureValid(item);
  return *render || r->redrawState != kGridItemUpToDate;
}

bool zut_GridBaseView::DoWorkBetweenFrames(int32_t runItem,
                                           const std::function<int32_t()>& msToNextFrame) {
  if (!IsReady(false)) return false;
  ++backgroundPasses_;
  gaveWay_ = false;
  // One sweep over the cells: an item that a pass could not give its picture (a cache that
  // takes no more) is not tried again before something changes.
  for (int32_t item = 1; item <= document_->GetCachedItemCount(); ++item) {
    bool render = false;
    if (item == runItem || !CellWaits(item, &render)) continue;
    const int64_t now = NowMs();
    // An item that once took longer than every gap since would wait for ever: what it is
    // expected to take halves for every second it has waited, so that it is drawn in the end,
    // at the cost of one late frame of the run.
    const double waited = static_cast<double>(now - betweenFramesTriedMs_) / 1000.0;
    const double expected = betweenFramesCostMs_ * std::pow(0.5, std::max(0.0, waited));
    const int32_t gap = msToNextFrame();
    if (gap < 0 || static_cast<double>(gap) < expected + 1.0) return true;
    // Serving the run may have ended it, and what ends it may show other items.
    if (!IsReady(false) || !CellWaits(item, &render)) return true;
    betweenFramesTriedMs_ = now;
    if (render) {
      const media::OSErr err = RenderIntoCaches(item);
      if (err != media::noErr) RECORD_ERROR(err);
    }
    document_->MarkItemChanged(item);
    // The run's cell shows the run's frame: a redraw it waits for waits for the run's end.
    zut_GridInfoItem* run = document_->GetItemRecord(runItem);
    const int32_t runState = run != nullptr ? run->redrawState : kGridItemUpToDate;
    if (run != nullptr) run->redrawState = kGridItemUpToDate;
    (void)RedrawMarkedItems();  // a failed item is redrawn at a later pass
    if (run != nullptr) run->redrawState = runState;
    const double took = static_cast<double>(NowMs() - now);
    // Up at once, down slowly: one quick item does not let a slow one into a short gap.
    betweenFramesCostMs_ =
        took > betweenFramesCostMs_ ? took : 0.75 * betweenFramesCostMs_ + 0.25 * took;
    if (CP_EventsWaiting()) {
      gaveWay_ = true;
      return true;
    }
  }
  return false;
}

int32_t zut_GridBaseView::CountItemsDone() {
  int32_t done = 0;
  const bool frames = document_->UsesFrameCache();
  const bool pictures = document_->UsesItemCache();
  for (int32_t item = 1; item <= document_->GetCachedItemCount(); ++item) {
    bool missing = pictures && !document_->IsItemPictureValid(item);
    if (!missing && frames) {
      int32_t k1 = 0, k2 = 0;
      document_->GetItemFrameKeys(item, &k1, &k2);
      missing = (k1 != 0 || k2 != 0) && !document_->IsItemFrameCached(item);
    }
    done += missing ? 0 : 1;
  }
  return done;
}
