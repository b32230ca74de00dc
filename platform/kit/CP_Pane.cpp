#include "kit/CP_Pane.h"

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QEnterEvent>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEngine>
#include <QtGui/QPainter>
#include <QtGui/QRegion>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "kit/CP_Application.h"
#include "kit/CP_Commander.h"
#include "kit/CP_Cursor.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_Menu.h"
#include "kit/CP_MouseTracker.h"
#include "kit/CP_PaintState.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PressWatch.h"
#include "kit/CP_QtGlue.h"
#include "kit/CP_TextField.h"
#include "kit/CP_ToolTipManager.h"
#include "kit/CP_Window.h"
#include "media/QtBridge.h"
#include "media/QuickDraw.h"

namespace {

// The widget of a drawn pane: it only shows what the pane drew.
class PaneWidget : public QWidget {
 public:
  explicit PaneWidget(CP_Pane* pane) : pane_(pane) {
    // The pane covers every pixel itself; Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    // A click takes the keyboard from a text field elsewhere in the window, so that keys go
    // to what the user works in (the frame grid's arrows, Space, Home and End).
    setFocusPolicy(Qt::ClickFocus);
  }

 protected:
  void paintEvent(QPaintEvent* event) override { pane_->PaintWidget(event); }

 private:
  CP_Pane* pane_;
};

constexpr int32_t kMaxWorldSide = 32767;

media::Rect ToMediaRect(const CP_Frame& f) {
  return media::MakeRect(std::clamp(f.top, -32768, 32767), std::clamp(f.left, -32768, 32767),
                         std::clamp(f.Bottom(), -32768, 32767),
                         std::clamp(f.Right(), -32768, 32767));
}

// The pane the pointer last moved over, and where: its cursor follows the keys too (a
// modifier pressed while the pointer rests).
struct Hover {
  CP_Pane* pane = nullptr;
  QPointer<QWidget> widget;
  CP_Point at;
};
Hover gHover;

// Marks the widgets that show panes.
constexpr const char* kPaneWidgetProperty = "ostrelPane";

// A move that a pane inside left to its superviews (the window system hands an event the
// receiver ignores on to its parent) is that inner pane's.
bool IsAnInnerPanesMove(QWidget* w, const QPointF& at) {
  for (QWidget* c = w->childAt(at.toPoint()); c != nullptr && c != w; c = c->parentWidget()) {
    if (c->property(kPaneWidgetProperty).isValid()) return true;
  }
  return false;
}

// A pane's cursor is its own while no drag holds the mouse: the tracker then chooses.
void AdjustPaneCursor(CP_Pane* pane, const CP_Point& at) {
  if (CP_GetCapturingPane() != nullptr) return;
  CP_CursorScope scope(pane);
  pane->AdjustCursor(at);
}

bool IsInTree(const CP_Pane* root, const CP_Pane* pane) {
  for (const CP_Pane* p = pane; p; p = p->GetSuperView()) {
    if (p == root) return true;
  }
  return false;
}

// The buffer a pane's asked part passes through on its way to the window, at least that size;
// it grows to the largest part any pane has shown and stays.
QImage& PaneConversionBuffer(const QSize& size) {
  static QImage buffer;
  if (buffer.width() < size.width() || buffer.height() < size.height())
    buffer = QImage(std::max(buffer.width(), size.width()),
                    std::max(buffer.height(), size.height()), QImage::Format_RGB32);
  return buffer;
}

// The window's own picture that a paint of `widget` goes into, when it holds pixels as the
// conversion writes them (32-bit 0xffRRGGBB words, one to a pixel, `scale` pixels to a unit as
// the pane's world) and the widget's pixels land in it moved only: `offset` is the pixel where
// the widget's (0, 0) lands, `allowed` the part of the picture Qt lets this paint change (what
// the widget shows of the asked region). Null when any of that does not hold: the paint then
// goes through the painter.
QImage* PictureTakingRowsAsTheyAre(QPainter& painter, const QWidget* widget, double scale,
                                   QPoint* offset, QRegion* allowed) {
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return nullptr;
  QPaintDevice* device = engine->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return nullptr;
  auto* picture = static_cast<QImage*>(device);
  const QImage::Format format = picture->format();
  if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
       format != QImage::Format_ARGB32_Premultiplied) ||
      picture->devicePixelRatio() != scale)
    return nullptr;
  const QTransform toDevice = painter.deviceTransform();
  if (toDevice.type() > QTransform::TxScale || toDevice.m11() != scale || toDevice.m22() != scale)
    return nullptr;
  const QPoint moved(static_cast<int>(toDevice.dx()), static_cast<int>(toDevice.dy()));
  // The move Qt paints with is the widget's place in its window; anything else is a paint
  // this shortcut does not know (a widget drawn into a picture of its own). A place between
  // two pixels (a fractional ratio) goes through the painter, which knows where it rounds.
  const QPointF place = QPointF(widget->mapTo(widget->window(), QPoint(0, 0))) * scale;
  if (moved.x() != toDevice.dx() || moved.y() != toDevice.dy() || QPointF(moved) != place)
    return nullptr;
  const QRegion clip = engine->systemClip();
  if (clip.isEmpty()) return nullptr;
  *offset = moved;
  *allowed = clip & picture->rect();
  return picture;
}

// The last press of the mouse: the pane it went to, and the press itself, told apart from the
// copies of it that Qt hands on to the superviews of a pane that let it pass.
struct LastPress {
  CP_Pane* pane = nullptr;
  bool valid = false;
  quint64 timestamp = 0;
  QPointF global;
};
LastPress gLastPress;

// The left press whose mouse-down hook runs now, where it lies in its pane.
struct PressInHand {
  const CP_Pane* pane = nullptr;
  CP_FinePoint place;
};
PressInHand gPressInHand;

std::vector<std::pair<const void*, std::function<void(CP_Pane*)>>>& PressWatchers() {
  static std::vector<std::pair<const void*, std::function<void(CP_Pane*)>>> watchers;
  return watchers;
}

void NotePress(CP_Pane* pane, const QMouseEvent& press) {
  if (dynamic_cast<CP_TextField_SingleLine*>(pane) != nullptr ||
      dynamic_cast<CP_TextField_MS_MultiLine*>(pane) != nullptr)
    return;
  if (gLastPress.valid && gLastPress.timestamp == press.timestamp() &&
      gLastPress.global == press.globalPosition())
    return;
  gLastPress = LastPress{pane, true, press.timestamp(), press.globalPosition()};
  // A watcher may remove itself (or another) while told.
  const auto watchers = PressWatchers();
  for (const auto& [owner, watch] : watchers) {
    const auto& now = PressWatchers();
    if (std::any_of(now.begin(), now.end(), [o = owner](const auto& w) { return w.first == o; }))
      watch(pane);
  }
}

}  // namespace

CP_Pane* CP_GetLastPressedPane() { return gLastPress.pane; }

bool CP_GetPressPlace(const CP_Pane* pane, CP_FinePoint* place) {
  if (pane == nullptr || gPressInHand.pane != pane) return false;
  *place = gPressInHand.place;
  return true;
}

void CP_AddPressWatcher(const void* owner, std::function<void(CP_Pane*)> watcher) {
  CP_RemovePressWatcher(owner);
  if (watcher) PressWatchers().emplace_back(owner, std::move(watcher));
}

void CP_RemovePressWatcher(const void* owner) {
  std::erase_if(PressWatchers(), [owner](const auto& w) { return w.first == owner; });
}

// Carries the widget's events to the pane's hooks; also watches the host of a root pane.
class CP_PaneBridge : public QObject {
 public:
  explicit CP_PaneBridge(CP_Pane* pane) : pane_(pane), widget_(pane->GetWidget()) {}
  bool eventFilter(QObject* watched, QEvent* event) override;
  static bool IsShowPending(const CP_Pane& pane);

 private:
  bool Deliver(QObject* watched, QEvent* event);

  CP_Pane* pane_;
  // The host of a root pane deletes its children before its own last events (a closing
  // window's): the pane's widget may be gone while the host still reaches this filter.
  QPointer<QWidget> widget_;
};

bool CP_PaneBridge::eventFilter(QObject* watched, QEvent* event) {
  // A hook may delete its own pane (a click that closes the window): the widget, and this
  // bridge, are then gone, and the event must go no further.
  if (!widget_) return false;
  QPointer<QWidget> alive(widget_);
  CP_Pane* pane = pane_;
  ++pane->eventsInHand_;
  const bool consumed = Deliver(watched, event);
  if (!alive) return true;
  --pane->eventsInHand_;
  return consumed;
}

bool CP_PaneBridge::Deliver(QObject* watched, QEvent* event) {
  CP_Pane* p = pane_;
  QWidget* w = p->GetWidget();
  if (watched != w) {
    // The host widget of a root pane: the root pane fills it.
    if (event->type() == QEvent::Resize && watched == w->parentWidget()) {
      const QSize s = static_cast<QWidget*>(watched)->size();
      p->SetFrame(CP_Frame{0, 0, s.width(), s.height()});
    }
    return false;
  }
  auto local = [](const QPointF& pos) { return CP_FinePoint{pos.y(), pos.x()}.Unit(); };
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      QPointer<QWidget> alive(w);
      NotePress(p, *me);
      if (!alive || !p->IsEnabled()) return false;
      const CP_FinePoint place = kit_glue::FineMousePosition(*w, *w, *me);
      const CP_Point at = place.Unit();
      const int32_t mods = kit_glue::ToKitModifiers(me->modifiers());
      if (me->button() == Qt::LeftButton) {
        const PressInHand before = gPressInHand;
        gPressInHand = PressInHand{p, place};
        p->HandleMouseDown(at, mods);
        gPressInHand = before;
      }
      if (me->button() == Qt::RightButton) p->HandleContextClick(at);
      return false;
    }
    case QEvent::MouseButtonDblClick: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (p->IsEnabled() && me->button() == Qt::LeftButton) {
        p->HandleDoubleClick(local(me->position()), kit_glue::ToKitModifiers(me->modifiers()));
      }
      return false;
    }
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (p->IsEnabled() && me->button() == Qt::LeftButton) {
        p->HandleMouseUp(local(me->position()), kit_glue::ToKitModifiers(me->modifiers()));
      }
      return false;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      const CP_Point at = local(me->position());
      QPointer<QWidget> alive(w);
      p->MouseMoved(at);
      // The innermost pane under the pointer chooses the cursor.
      if (alive && !IsAnInnerPanesMove(w, me->position())) {
        gHover = Hover{p, alive, at};
        AdjustPaneCursor(p, at);
      }
      return false;
    }
    case QEvent::ScreenChangeInternal:
      // The window went to another screen, perhaps of another pixel ratio.
      p->FollowScreen();
      CP_Cursor::ScreenChanged(*p);
      return false;
    case QEvent::ToolTip: {
      // Tips switched off by any of the manager's users: the pane shows none.
      const CP_ToolTipManager* m = CP_ToolTipManager::GetCurrent();
      return m && !m->AreTipsEnabled();
    }
    case QEvent::Enter:
      p->MouseEntered(local(static_cast<QEnterEvent*>(event)->position()));
      return false;
    case QEvent::Leave:
      if (gHover.pane == p) gHover = Hover{};
      p->MouseLeft();
      return false;
    case QEvent::Wheel: {
      auto* we = static_cast<QWheelEvent*>(event);
      const QPoint d = we->angleDelta();
      const bool horizontal = d.y() == 0 && d.x() != 0;
      const int32_t delta = horizontal ? d.x() : d.y();
      // The wheel scrolls what the user works in (the kit's target) when that is a pane of
      // this window, else the pane under the pointer.
      CP_Pane* target = dynamic_cast<CP_Pane*>(CP_M_Commander::GetTarget());
      if (!target || target->GetWindow() != p->GetWindow() || !target->GetWindow()) target = p;
      if (target->HandleWheel(delta, horizontal)) event->accept();
      return true;
    }
    case QEvent::KeyPress: {
      auto* ke = static_cast<QKeyEvent*>(event);
      const int32_t key = kit_glue::ToKitKey(*ke);
      if (key == 0) return false;
      const char32_t ch = kit_glue::ToKitChar(*ke);
      const int32_t modifiers = kit_glue::ToKitModifiers(ke->modifiers());
      CP_Window* window = p->GetWindow();
      if (window != nullptr && window->FilterKeyPress(key, ch, modifiers)) return true;
      return p->HandleKeyPress(key, ch, modifiers);
    }
    case QEvent::KeyRelease: {
      auto* ke = static_cast<QKeyEvent*>(event);
      if (ke->isAutoRepeat()) return false;
      const int32_t key = kit_glue::ToKitKey(*ke);
      if (key == 0) return false;
      return p->HandleKeyRelease(key, kit_glue::ToKitModifiers(ke->modifiers()));
    }
    default:
      return false;
  }
}

struct CP_Pane::Display {
  QRegion invalid;
  bool showAsked = false;  // the widget was asked to paint and has not yet
  QRegion toShow;          // what it was asked to paint
};

CP_Pane::CP_Pane(const CP_Frame& frame) : frame_(frame) { Init(new PaneWidget(this)); }

CP_Pane::CP_Pane(QWidget* hostedWidget, const CP_Frame& frame) : frame_(frame) {
  Init(hostedWidget);
}

void CP_Pane::Init(QWidget* widget) {
  display_ = std::make_unique<Display>();
  widget_ = widget;
  widget_->setProperty(kPaneWidgetProperty, true);
  bridge_ = std::make_unique<CP_PaneBridge>(this);
  widget_->installEventFilter(bridge_.get());
  frame_.width = std::max(0, frame_.width);
  frame_.height = std::max(0, frame_.height);
  widget_->setGeometry(kit_glue::ToQRect(frame_));
  display_->invalid = QRegion(kit_glue::ToQRect(GetLocalFrame()));
}

CP_Pane::~CP_Pane() {
  if (gLastPress.pane == this) gLastPress.pane = nullptr;
  subs_.clear();
  if (widget_) {
    widget_->removeEventFilter(bridge_.get());
    if (widget_->parentWidget()) widget_->parentWidget()->removeEventFilter(bridge_.get());
    delete widget_;
  }
}

// --- Hierarchy

CP_Pane* CP_Pane::AddSubPane(std::unique_ptr<CP_Pane> pane) {
  if (!pane) return nullptr;
  CP_Pane* raw = pane.get();
  raw->super_ = this;
  if (!raw->ownBackground_) raw->background_ = background_;
  raw->widget_->setParent(widget_);
  raw->widget_->setGeometry(kit_glue::ToQRect(raw->frame_));
  raw->widget_->setVisible(raw->shown_);
  raw->widget_->setEnabled(raw->enabled_);
  raw->RememberMargins();
  subs_.push_back(std::move(pane));
  return raw;
}

std::unique_ptr<CP_Pane> CP_Pane::TakeSubPane(CP_Pane* pane) {
  auto it = std::find_if(subs_.begin(), subs_.end(),
                         [pane](const std::unique_ptr<CP_Pane>& p) { return p.get() == pane; });
  if (it == subs_.end()) return nullptr;
  std::unique_ptr<CP_Pane> out = std::move(*it);
  subs_.erase(it);
  out->super_ = nullptr;
  out->widget_->setParent(nullptr);
  return out;
}

namespace {
// Deletes a pane taken out of its tree while one of its events was still being handled.
class PaneDisposal : public CP_M_DeferredTask {
 public:
  explicit PaneDisposal(std::unique_ptr<CP_Pane> pane) : pane_(std::move(pane)) {}
  void DoTask() override { pane_.reset(); }

 private:
  std::unique_ptr<CP_Pane> pane_;
};
}  // namespace

void CP_Pane::DeleteSubPane(CP_Pane* pane) {
  std::unique_ptr<CP_Pane> taken = TakeSubPane(pane);
  // The handler up the stack still uses the pane and its widget (and Qt goes on with the
  // widget after the handler returns).
  if (taken && taken->IsHandlingEvent())
    CP_M_DeferredTask::Post(std::make_unique<PaneDisposal>(std::move(taken)));
}

bool CP_Pane::IsHandlingEvent() const {
  if (eventsInHand_ > 0) return true;
  return std::any_of(subs_.begin(), subs_.end(),
                     [](const std::unique_ptr<CP_Pane>& p) { return p->IsHandlingEvent(); });
}

bool CP_Pane::MoveToSuperview(CP_Pane* newSuperview) {
  if (!super_ || !newSuperview || IsInTree(this, newSuperview)) return false;
  if (newSuperview == super_) return true;
  std::unique_ptr<CP_Pane> self = super_->TakeSubPane(this);
  newSuperview->AddSubPane(std::move(self));
  return true;
}

CP_Window* CP_Pane::GetWindow() const {
  const CP_Pane* p = this;
  while (p->super_) p = p->super_;
  return p->window_;
}

// --- Frame and bindings

void CP_Pane::SetFrame(const CP_Frame& frame) { ApplyFrame(frame, false); }

void CP_Pane::MoveBy(int32_t dh, int32_t dv) {
  CP_Frame f = frame_;
  f.left += dh;
  f.top += dv;
  SetFrame(f);
}

void CP_Pane::ResizeFrameTo(int32_t width, int32_t height) {
  CP_Frame f = frame_;
  f.width = width;
  f.height = height;
  SetFrame(f);
}

void CP_Pane::SetBindings(const CP_Bindings& bindings) {
  bindings_ = bindings;
  RememberMargins();
}

void CP_Pane::RememberMargins() {
  if (!super_) return;
  rightMargin_ = super_->frame_.width - frame_.Right();
  bottomMargin_ = super_->frame_.height - frame_.Bottom();
}

void CP_Pane::ApplyFrame(const CP_Frame& requested, bool keepMargins) {
  CP_Frame f = requested;
  f.width = std::max(0, f.width);
  f.height = std::max(0, f.height);
  const CP_Frame old = frame_;
  if (!(f == old)) {
    frame_ = f;
    if (widget_) widget_->setGeometry(kit_glue::ToQRect(frame_));
    if (f.width != old.width || f.height != old.height) {
      display_->invalid = QRegion(kit_glue::ToQRect(GetLocalFrame()));
      AdaptSubPanes();
    }
    FrameChanged(old, f);
  }
  // A frame the owner sets is the one the bindings keep; one the bindings computed keeps
  // the distances it came from, so that shrinking below zero and growing back returns the
  // pane to where it was.
  if (!keepMargins) RememberMargins();
}

void CP_Pane::AdaptSubPanes() {
  const int32_t w = frame_.width, h = frame_.height;
  for (const auto& sub : subs_) {
    const CP_Bindings& b = sub->bindings_;
    CP_Frame f = sub->frame_;
    if (b.right) {
      if (b.left) {
        f.width = w - f.left - sub->rightMargin_;
      } else {
        f.left = w - sub->rightMargin_ - f.width;
      }
    }
    if (b.bottom) {
      if (b.top) {
        f.height = h - f.top - sub->bottomMargin_;
      } else {
        f.top = h - sub->bottomMargin_ - f.height;
      }
    }
    if (b.right || b.bottom) sub->ApplyFrame(f, true);
  }
}

CP_Point CP_Pane::LocalToGlobal(const CP_Point& local) const {
  const QPoint g = widget_->mapToGlobal(QPoint(local.h, local.v));
  return CP_Point{g.y(), g.x()};
}

CP_Point CP_Pane::GlobalToLocal(const CP_Point& global) const {
  const QPoint l = widget_->mapFromGlobal(QPoint(global.h, global.v));
  return CP_Point{l.y(), l.x()};
}

CP_Point CP_Pane::LocalToPane(const CP_Point& local, const CP_Pane& other) const {
  // Summed frames, so that the answer does not depend on the windows being placed yet.
  auto origin = [](const CP_Pane* p) {
    CP_Point o;
    for (; p; p = p->super_) {
      o.v += p->frame_.top;
      o.h += p->frame_.left;
    }
    return o;
  };
  const CP_Point a = origin(this), b = origin(&other);
  return CP_Point{local.v + a.v - b.v, local.h + a.h - b.h};
}

// --- States

void CP_Pane::TakeKeyboard() { widget_->setFocus(Qt::OtherFocusReason); }

bool CP_Pane::HasKeyboard() const {
  // A hidden window remembers the widget that will have the keyboard once it is shown.
  QWidget* top = widget_->window();
  return widget_->hasFocus() || (top != nullptr && top->focusWidget() == widget_);
}

void CP_Pane::Show() {
  if (shown_) return;
  const bool superVisible = !super_ || super_->IsVisible();
  shown_ = true;
  widget_->setVisible(true);
  if (superVisible) VisibilityChanged(true);
}

void CP_Pane::Hide() {
  if (!shown_) return;
  const bool wasVisible = IsVisible();
  shown_ = false;
  widget_->setVisible(false);
  if (wasVisible) VisibilityChanged(false);
}

void CP_Pane::VisibilityChanged(bool nowVisible) {
  if (nowVisible) {
    BecameVisible();
  } else {
    BecameHidden();
  }
  for (const auto& sub : subs_) {
    if (sub->shown_) sub->VisibilityChanged(nowVisible);
  }
}

bool CP_Pane::IsVisible() const {
  for (const CP_Pane* p = this; p; p = p->super_) {
    if (!p->shown_) return false;
  }
  return true;
}

void CP_Pane::Enable() {
  if (enabled_) return;
  enabled_ = true;
  widget_->setEnabled(true);
  EnableSelf();
  InvalidateAll();
}

void CP_Pane::Disable() {
  if (!enabled_) return;
  enabled_ = false;
  widget_->setEnabled(false);
  DisableSelf();
  InvalidateAll();
}

bool CP_Pane::IsEnabled() const {
  for (const CP_Pane* p = this; p; p = p->super_) {
    if (!p->enabled_) return false;
  }
  return true;
}

void CP_Pane::Activate() {
  if (!active_) {
    active_ = true;
    ActivateSelf();
    InvalidateAll();
  }
  for (const auto& sub : subs_) sub->Activate();
}

void CP_Pane::Deactivate() {
  if (active_) {
    active_ = false;
    DeactivateSelf();
    InvalidateAll();
  }
  for (const auto& sub : subs_) sub->Deactivate();
}

bool CP_Pane::IsActive() const { return active_; }

// --- Drawing

void CP_Pane::Invalidate(const CP_Frame& localArea) {
  const QRect r = kit_glue::ToQRect(localArea).intersected(kit_glue::ToQRect(GetLocalFrame()));
  if (r.isEmpty()) return;
  display_->invalid += r;
  display_->showAsked = true;
  display_->toShow += r;
  widget_->update(r);
}

void CP_Pane::InvalidateAll() { Invalidate(GetLocalFrame()); }

void CP_Pane::ShowDrawnArea(const CP_Frame& localArea) {
  const QRect r = kit_glue::ToQRect(localArea).intersected(kit_glue::ToQRect(GetLocalFrame()));
  if (r.isEmpty()) return;
  display_->showAsked = true;
  display_->toShow += r;
  widget_->update(r);
}

bool CP_Pane::HasInvalidArea() const { return !display_->invalid.isEmpty(); }

void CP_Pane::Refresh() {
  InvalidateAll();
  UpdateNow();
}

void CP_Pane::ShowNow() {
  UpdateNow();
  if (display_->showAsked) widget_->repaint(display_->toShow);
}

void CP_Pane::ScrollPixels(int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return;
  const CP_Frame local = GetLocalFrame();
  media::Rect b{};
  if (world_) media::GetPortBounds(world_.get(), &b);
  const int32_t w = media::RectWidth(b), h = media::RectHeight(b);
  // The move in the world's pixels: a whole number of them, or everything is drawn again.
  const double scale = world_ ? media::GetPortBackingScale(world_.get()) : 1.0;
  const double pdx = dx * scale, pdy = dy * scale;
  const bool wholePixels = pdx == std::floor(pdx) && pdy == std::floor(pdy);
  // Nothing drawn to move, or nothing of it stays in sight.
  if (!world_ || w != local.width || h != local.height || std::abs(dx) >= w || std::abs(dy) >= h ||
      !wholePixels || scale != GetBackingScale()) {
    InvalidateAll();
    return;
  }
  // Whether the widget shows the world as it is before the move.
  const bool shown = !display_->showAsked;
  media::PixMapHandle pm = media::GetGWorldPixMap(world_.get());
  const media::Rect block = media::GetPixelBlockRect(pm);
  const auto px = static_cast<int32_t>(pdx), py = static_cast<int32_t>(pdy);
  const int32_t pw = media::RectWidth(block), ph = media::RectHeight(block);
  auto* base = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(pm));
  const int64_t rowBytes = media::QTGetPixMapHandleRowBytes(pm);
  const int32_t rows = ph - std::abs(py);
  const size_t bytes = static_cast<size_t>(std::max(0, pw - std::abs(px))) * 4;
  const int64_t from = 4 * int64_t{std::max(0, -px)}, to = 4 * int64_t{std::max(0, px)};
  // Rows are taken in the order that reads each before it is written over.
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t y = py > 0 ? rows - 1 - i : i;
    const uint8_t* src = base + int64_t{y + std::max(0, -py)} * rowBytes + from;
    uint8_t* dst = base + int64_t{y + std::max(0, py)} * rowBytes + to;
    std::memmove(dst, src, bytes);
  }
  const QRect all(0, 0, w, h);
  const QRect kept(std::max(0, dx), std::max(0, dy), w - std::abs(dx), h - std::abs(dy));
  const QRegion moved = display_->invalid.translated(dx, dy) & kept;
  const QRegion exposed = QRegion(all) - kept;
  display_->invalid = moved + exposed;
  display_->showAsked = true;
  if (shown) {
    // The window moves what it shows the same way: only what comes into view, and what was
    // still to be drawn, are painted and sent to the screen again.
    display_->toShow += exposed + moved;
    widget_->scroll(dx, dy, all);
    if (!moved.isEmpty()) widget_->update(moved);
  } else {
    display_->toShow = QRegion(all);
    widget_->update();
  }
}

double CP_Pane::GetBackingScale() const {
  const double ratio = widget_ != nullptr ? widget_->devicePixelRatioF() : 1.0;
  return ratio > 0 && ratio <= media::kMaxBackingScale ? ratio : 1.0;
}

media::GWorldPtr CP_Pane::GetPixelWorld() {
  const int32_t w = std::min(frame_.width, kMaxWorldSide);
  const int32_t h = std::min(frame_.height, kMaxWorldSide);
  if (w <= 0 || h <= 0) {
    world_.reset();
    return nullptr;
  }
  const media::Rect bounds = media::MakeRect(0, 0, h, w);
  double scale = GetBackingScale();
  int32_t pixelWidth = 0, pixelHeight = 0;
  // A pane too large for its screen's pixels in one world keeps its units: Qt enlarges it.
  if (!media::PixelBlockSize(bounds, scale, &pixelWidth, &pixelHeight)) {
    scale = 1.0;
    pixelWidth = w;
    pixelHeight = h;
  }
  if (world_) {
    media::Rect b;
    media::GetPortBounds(world_.get(), &b);
    if (media::RectWidth(b) == w && media::RectHeight(b) == h &&
        media::GetPortBackingScale(world_.get()) == scale)
      return world_.get();
  }
  world_.reset();
  pixels_.reset();
  // The pane's own pixel block. The whole of it is invalid now and drawn before any of it
  // shows: a pane that paints its background erases every pixel then, so only one that does
  // not needs the block cleared (filling a window-sized block at every size a layout passes
  // through cost a start more than its drawing).
  const int64_t rowBytes = media::PixelRowBytes(media::k32ARGBPixelFormat, pixelWidth);
  if (rowBytes <= 0) return nullptr;
  const auto bytes = static_cast<size_t>(rowBytes * pixelHeight);
  pixels_.reset(paintsBackground_ ? new (std::nothrow) uint8_t[bytes]
                                  : new (std::nothrow) uint8_t[bytes]());
  if (!pixels_) return nullptr;
  media::GWorldPtr made = nullptr;
  if (media::NewGWorldFromPtr(&made, media::k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0,
                              reinterpret_cast<media::Ptr>(pixels_.get()), rowBytes, scale) != 0) {
    pixels_.reset();
    return nullptr;
  }
  world_.reset(made);
  display_->invalid = QRegion(kit_glue::ToQRect(GetLocalFrame()));
  const bool scaleChanged = worldScale_ != 0 && worldScale_ != scale;
  worldScale_ = scale;
  if (scaleChanged) BackingScaleChanged();
  return world_.get();
}

void CP_Pane::FollowScreen() {
  if (worldScale_ == 0 || worldScale_ == GetBackingScale()) return;
  // The world is made again at the new ratio when next drawn; the whole pane is drawn then.
  InvalidateAll();
}

void CP_Pane::UpdateNow() {
  if (!GetPixelWorld()) return;
  const QRegion todo = display_->invalid;
  display_->invalid = QRegion();
  for (const QRect& r : todo) RenderArea(kit_glue::ToFrame(r));
}

void CP_Pane::RenderArea(const CP_Frame& area) {
  media::GWorldPtr world = GetPixelWorld();
  if (!world) return;
  media::GWorldSaver saver(world);
  const media::Rect clip = ToMediaRect(area);
  media::ClipRect(&clip);
  media::PenNormal();
  DrawBackground(area);
  Draw(area);
  media::Rect whole;
  media::GetPortBounds(world, &whole);
  media::ClipRect(&whole);
}

void CP_Pane::DrawBackground(const CP_Frame& area) {
  if (!paintsBackground_) return;
  const media::RGBColor c{background_.red, background_.green, background_.blue};
  media::RGBBackColor(&c);
  const media::Rect r = ToMediaRect(area);
  media::EraseRect(&r);
}

void CP_Pane::SetBackgroundColor(const CP_RGBColor& color) {
  background_ = color;
  ownBackground_ = true;
  InvalidateAll();
}

bool CP_PaneBridge::IsShowPending(const CP_Pane& pane) {
  return pane.display_->showAsked && pane.widget_ != nullptr && pane.widget_->isVisible();
}

bool CP_IsShowPending(const CP_Pane& pane) { return CP_PaneBridge::IsShowPending(pane); }

void CP_Pane::PaintWidget(QPaintEvent* event) {
  CP_WindowCpuMeter meter(GetWindow());
  display_->showAsked = false;
  display_->toShow = QRegion();
  media::GWorldPtr world = GetPixelWorld();
  if (!world) return;
  const QRegion asked = event->region();
  // Parts of the asked region that were invalidated are drawn first; the rest is already
  // in the pixel world.
  const QRegion todo = display_->invalid.intersected(asked);
  display_->invalid -= todo;
  for (const QRect& r : todo) RenderArea(kit_glue::ToFrame(r));

  media::PixMapHandle pm = media::GetGWorldPixMap(world);
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
  const int64_t rowBytes = media::QTGetPixMapHandleRowBytes(pm);
  const double scale = media::GetPixMapBackingScale(pm);
  const media::Rect block = media::GetPixelBlockRect(pm);
  // The asked region in the world's pixels (on a dense screen every pixel a unit touches).
  const QRect all(0, 0, media::RectWidth(block), media::RectHeight(block));
  QRegion askedPixels;
  if (scale == 1.0) {
    askedPixels = asked & all;
  } else {
    for (const QRect& r : asked) {
      const auto left = static_cast<int>(std::floor(r.left() * scale));
      const auto top = static_cast<int>(std::floor(r.top() * scale));
      const auto right = static_cast<int>(std::ceil((r.right() + 1) * scale));
      const auto bottom = static_cast<int>(std::ceil((r.bottom() + 1) * scale));
      askedPixels += QRect(left, top, right - left, bottom - top) & all;
    }
  }
  // Qt draws its own 0xffRRGGBB words onto the window with a plain copy of each row, but any
  // other layout through its general per-pixel path, several times as slow: the asked parts
  // are converted here in one pass first, each into one buffer that every pane shares (the
  // painter copies it onto the window before the next part; a buffer per pane would keep a
  // second copy of every pane's world for the life of the window).
  QPainter painter(widget_);
  // Better still, the rows go straight into the window's own picture when it takes them as
  // they are: the painter's copy costs as much as the conversion twice.
  QPoint offset;
  QRegion allowed;
  if (QImage* picture = PictureTakingRowsAsTheyAre(painter, widget_, scale, &offset, &allowed)) {
    // The pixels the painter paints into, without the copy a shared picture would make.
    auto* pixels = const_cast<uint8_t*>(std::as_const(*picture).constBits());
    const QRegion shown = askedPixels.translated(offset) & allowed;
    for (const QRect& r : shown) {
      const QPoint from = r.topLeft() - offset;
      media::ARGBRowsToRGB32(
          base + int64_t{from.y()} * rowBytes + 4 * int64_t{from.x()}, rowBytes,
          pixels + int64_t{r.top()} * picture->bytesPerLine() + 4 * int64_t{r.left()},
          picture->bytesPerLine(), r.width(), r.height());
    }
    return;
  }
  for (const QRect& r : askedPixels) {
    if (r.isEmpty()) continue;
    QImage& shown = PaneConversionBuffer(r.size());
    if (shown.isNull()) return;
    media::ARGBRowsToRGB32(base + int64_t{r.top()} * rowBytes + 4 * int64_t{r.left()}, rowBytes,
                           shown.bits(), shown.bytesPerLine(), r.width(), r.height());
    // The pixels handed over with their ratio: Qt places them, one to one, and never stretches.
    shown.setDevicePixelRatio(scale);
    painter.drawImage(
        QRectF(r.left() / scale, r.top() / scale, r.width() / scale, r.height() / scale), shown,
        QRectF(QPoint(0, 0), r.size()));
  }
}

void CP_Pane::AttachWidgetTo(QWidget* parent) {
  widget_->setParent(parent);
  parent->installEventFilter(bridge_.get());
  SetFrame(CP_Frame{0, 0, parent->width(), parent->height()});
  widget_->setVisible(shown_);
}

// --- Identity, tips, menus, cursors

CP_Pane* CP_Pane::FindPaneByNumber(int32_t number) {
  if (paneNumber_ == number) return this;
  for (const auto& sub : subs_) {
    if (CP_Pane* found = sub->FindPaneByNumber(number)) return found;
  }
  return nullptr;
}

std::vector<CP_Pane*> CP_Pane::GetTabOrder() {
  std::vector<CP_Pane*> out;
  auto collect = [&out](auto&& self, CP_Pane* p) -> void {
    if (p->paneNumber_ > 0) out.push_back(p);
    for (const auto& sub : p->subs_) self(self, sub.get());
  };
  collect(collect, this);
  std::stable_sort(out.begin(), out.end(),
                   [](CP_Pane* a, CP_Pane* b) { return a->paneNumber_ < b->paneNumber_; });
  for (size_t i = 1; i < out.size(); ++i) {
    QWidget::setTabOrder(out[i - 1]->widget_, out[i]->widget_);
  }
  return out;
}

void CP_Pane::SetToolTip(const std::string& text) {
  toolTip_ = text;
  widget_->setToolTip(QString::fromStdString(text));
}

CP_M_Commander* CP_Pane::GetCommander() const {
  for (const CP_Pane* p = this; p; p = p->super_) {
    if (p->commander_) return p->commander_;
    if (auto* c = dynamic_cast<CP_M_Commander*>(const_cast<CP_Pane*>(p))) return c;
  }
  return GetWindow();
}

namespace {
// One context-menu item's status as the commanders answer it.
class MenuItemStatus : public CP_CommandStatus {
 public:
  explicit MenuItemStatus(CP_MenuItem& item) : item_(item) {}
  void EnableCommand(CommandT cmd) override {
    if (cmd == item_.command) item_.enabled = true;
  }
  void DisableCommand(CommandT cmd) override {
    if (cmd == item_.command) item_.enabled = false;
  }
  void SetCommandCheck(CommandT cmd, bool checked) override {
    if (cmd == item_.command) item_.checked = checked;
  }
  void SetCommandText(CommandT cmd, const std::string& text) override {
    if (cmd == item_.command) item_.text = text;
  }

 private:
  CP_MenuItem& item_;
};
}  // namespace

void CP_Pane::HandleContextClick(const CP_Point& where) {
  if (!contextMenu_) return;
  // A copy, as the commanders see it now: each item takes the status its commander answers
  // (an item nobody answers for stays as the menu has it). The menu itself may be shared.
  CP_Menu shown = *contextMenu_;
  CP_M_Commander* commander = GetCommander();
  for (int pos = 1; commander != nullptr && pos <= shown.CountItems(); ++pos) {
    CP_MenuItem* item = shown.GetItem(pos);
    if (item->separator || item->command == 0) continue;
    MenuItemStatus status(*item);
    (void)commander->ProcessCommandStatus(item->command, status);  // unanswered: state kept
  }
  const int item = CP_PopupMenu::Track(shown, LocalToGlobal(where));
  const CP_MenuItem* chosen = shown.GetItem(item);
  if (!chosen || chosen->separator || chosen->command == 0 || !chosen->enabled) return;
  if (CP_M_Commander* c = GetCommander()) {
    (void)c->ProcessCommand(chosen->command);  // unhandled: nothing to do
  } else if (CP_Application* app = CP_Application::GetApplication()) {
    app->DispatchCommand(chosen->command);
  }
}

void CP_Pane::AdjustCursor(const CP_Point& where) {
  if (cursorId_ != 0) CP_Cursor::Set(cursorId_);
}

void CP_Pane::AdjustCursorUnderPointer() {
  if (gHover.pane == nullptr || !gHover.widget) return;
  AdjustPaneCursor(gHover.pane, gHover.at);
}

bool CP_Pane::HandleWheel(int32_t delta, bool horizontal) {
  return super_ ? super_->HandleWheel(delta, horizontal) : false;
}
