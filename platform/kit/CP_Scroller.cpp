#include "kit/CP_Scroller.h"

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QWidget>
#include <algorithm>

#include "kit/CP_View.h"
#include "kit/CP_Window.h"

namespace {

// A bar that follows its view repaints at the loop's next turn: a view that shows its new
// picture at once (a key stepping a frame grid a row on) sends it to the screen without
// waiting behind the bar's own paint, which costs about as much as the picture.
void FollowView(QScrollBar* bar, int value) {
  if (bar->value() == value) return;
  const bool paintNow = !bar->isVisible() || !bar->updatesEnabled();
  if (!paintNow) bar->setUpdatesEnabled(false);
  bar->setValue(value);
  if (!paintNow) QTimer::singleShot(0, bar, [bar] { bar->setUpdatesEnabled(true); });
}

}  // namespace

CP_Scroller::CP_Scroller(const CP_Frame& frame, bool horizontalBar, bool verticalBar,
                         int32_t lineStepH, int32_t lineStepV)
    : CP_Pane(frame),
      hasH_(horizontalBar),
      hasV_(verticalBar),
      lineH_(lineStepH),
      lineV_(lineStepV) {
  barH_ = new QScrollBar(Qt::Horizontal, GetWidget());
  barV_ = new QScrollBar(Qt::Vertical, GetWidget());
  // A bar that fills its own ground is opaque to Qt: when its thumb moves (each step through
  // a frame grid) the pane behind it is not drawn first. The style may reset the opaque-paint
  // attribute when it polishes the bar; it leaves this one.
  for (QScrollBar* bar : {barH_, barV_}) bar->setAutoFillBackground(true);
  // A line or page click moves the bar's value by its step: the view sees the step as the
  // distance, and may take a page as a step of its own.
  // The bar then shows where the view went.
  QObject::connect(barH_, &QScrollBar::valueChanged, [this](int v) {
    if (!view_ || syncing_) return;
    view_->ScrollViewBy(v - view_->GetScrollPosition().h, 0, true);
    if (view_ && barH_->value() != view_->GetScrollPosition().h) SyncBars();
  });
  QObject::connect(barV_, &QScrollBar::valueChanged, [this](int v) {
    if (!view_ || syncing_) return;
    view_->ScrollViewBy(0, v - view_->GetScrollPosition().v, true);
    if (view_ && barV_->value() != view_->GetScrollPosition().v) SyncBars();
  });
  Layout();
}

CP_Scroller::~CP_Scroller() {
  if (view_) view_->SetScrollWatcher(nullptr);
}

int32_t CP_Scroller::GetBarThickness() const {
  if (CP_KitLayout::scrollerBarValue > 0) return CP_KitLayout::scrollerBarValue;
  return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

void CP_Scroller::InstallView(CP_View* view) {
  if (view_) view_->SetScrollWatcher(nullptr);
  view_ = view;
  if (view_) {
    if (view_->GetSuperView() != this) {
      if (view_->GetSuperView()) {
        (void)view_->MoveToSuperview(this);  // refused only for a loop
      }
    }
    view_->SetScrollWatcher(this);
    if (lineH_ > 0 || lineV_ > 0) {
      view_->SetScrollUnit(lineH_ > 0 ? lineH_ : view_->GetHorizontalUnit(),
                           lineV_ > 0 ? lineV_ : view_->GetVerticalUnit());
    }
  }
  Layout();
}

void CP_Scroller::ShowHorizontalBar(bool show) {
  if (hasH_ == show) return;
  hasH_ = show;
  Layout();
}

void CP_Scroller::ShowVerticalBar(bool show) {
  if (hasV_ == show) return;
  hasV_ = show;
  Layout();
}

void CP_Scroller::Layout() {
  const CP_Frame f = GetLocalFrame();
  const int32_t t = GetBarThickness();
  const int32_t viewW = std::max(0, f.width - (hasV_ ? t : 0));
  const int32_t viewH = std::max(0, f.height - (hasH_ ? t : 0));
  barH_->setVisible(hasH_);
  barV_->setVisible(hasV_);
  barH_->setGeometry(0, viewH, viewW, t);
  barV_->setGeometry(viewW, 0, t, viewH);
  if (view_) view_->SetFrame(CP_Frame{0, 0, viewW, viewH});
  SyncBars();
}

void CP_Scroller::FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) { Layout(); }

void CP_Scroller::SyncBars() {
  if (!view_) return;
  syncing_ = true;
  barH_->setRange(0, view_->GetMaxScrollH());
  barH_->setPageStep(view_->GetHorizontalPage());
  barH_->setSingleStep(view_->GetHorizontalUnit());
  FollowView(barH_, view_->GetScrollPosition().h);
  barV_->setRange(0, view_->GetMaxScrollV());
  barV_->setPageStep(view_->GetVerticalPage());
  barV_->setSingleStep(view_->GetVerticalUnit());
  FollowView(barV_, view_->GetScrollPosition().v);
  syncing_ = false;
}

CP_Scroller::BarState CP_Scroller::GetBarState(bool horizontal) const {
  const QScrollBar* b = horizontal ? barH_ : barV_;
  return BarState{b->minimum(),  b->maximum(),    b->value(),
                  b->pageStep(), b->singleStep(), horizontal ? hasH_ : hasV_};
}

bool CP_Scroller::HandleWheel(int32_t delta, bool horizontal) {
  if (!view_) return false;
  // A scroller with only a horizontal bar scrolls sideways on the plain wheel.
  return view_->HandleWheel(delta, horizontal || (hasH_ && !hasV_));
}
