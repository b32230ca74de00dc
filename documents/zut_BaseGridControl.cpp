/*
 * Ties an owned grid document to a scroller and view that live in the window's pane tree. Creation
 * builds the scroller, binds the view to the document, places the grid on a side and sets the
 * caption height. Later changes rebuild the document first and then hand it to the view again, so
 * that the view picks up the new size. Messages from the view come back through ListenToMessage,
 * which drops both pane pointers when the view is destroyed. The queries about the current image
 * need an active view and otherwise answer null or false.
 */
#include "documents/zut_BaseGridControl.h"

#include "app/dk_FileSpec.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_InterfaceColors.h"
#include "dicom_model/dk_ImageSource.h"
#include "kit/CP_ToolTipManager.h"

namespace {
// Where the grids stand out from the window.
constexpr CP_RGBColor kGridBackground = kColorGridBackground;
constexpr CP_RGBColor kWindowBackground{0, 0, 0};
constexpr int32_t kSourceKindDicom = 2;
}  // namespace

zut_BaseGridControl::zut_BaseGridControl(std::unique_ptr<zut_BaseGridDoc> document)
    : document_(std::move(document)) {}

zut_BaseGridControl::~zut_BaseGridControl() {
  // The view can outlast the control, so the control takes itself off the view's listeners before
  // it goes.
  if (view_) view_->RemoveListener(this);
}

void zut_BaseGridControl::SetPrefs(const zut_Prefs* prefs) {
  if (document_) document_->SetPrefs(prefs);
}

// Both bars are made unless the props tie them to the side; then a grid at the top or bottom gets
// only the horizontal bar, and one at any other side only the vertical. The frame takes sizes, not
// edges: left 10 and right 210 give a width of 200.
media::OSErr zut_BaseGridControl::MakeScroller(const zut_GridProps& props, CP_Pane* parent) {
  bool horizontal = true, vertical = true;
  if (props.barsBySide) {
    bool across = props.side == kGridSideTop || props.side == kGridSideBottom;
    horizontal = across;
    vertical = !across;
  }
  CP_Frame frame{props.top, props.left, props.right - props.left, props.bottom - props.top};
  scroller_ = parent->MakeSubPane<zut_GridScroller>(frame, horizontal, vertical);
  if (!scroller_) return media::memFullErr;
  scroller_->SetBackgroundColor(kGridBackground);
  return media::noErr;
}

// The view is stored before anything can fail, so after an error the destructor still finds it.
// The document must be bound before SetPlacement, which may turn and rebuild it. An error returns
// at once and leaves the panes already made in place.
media::OSErr zut_BaseGridControl::FinishParts(const zut_GridProps& props, zut_GridBaseView* view) {
  view_ = view;
  media::OSErr err = view->AttachPort();
  if (err != media::noErr) return err;
  view->SetBackgroundColor(kWindowBackground);
  view->SetCentreImage(props.centreImage != 0);
  // A step factor of 2 scrolls by 30; a zero or negative factor falls back to 1, so a scroll step
  // still moves the view.
  const int32_t step = 15 * props.stepFactor;
  view->SetScrollUnit(step > 0 ? step : 1, step > 0 ? step : 1);
  scroller_->InstallView(view);
  view->AddListener(this);
  view->OnDocumentChanged(document_.get());
  err = SetPlacement(props.side, false);
  if (err != media::noErr) return err;
  // The placement may have turned the document; the view takes its new size.
  view->OnDocumentChanged(document_.get());
  showTips_ = props.showTips;
  return SetCaptionHeight(props.captionHeight);
}

bool zut_BaseGridControl::Update(int32_t changeKind) {
  if (!ready_ || !view_) return false;
  // The cells are fitted first so that the rebuild lays out with their new size. The view is then
  // given the document even if the rebuild reports false.
  FitCellsToView();
  bool rebuilt = document_->Rebuild(changeKind);
  if (view_) view_->OnDocumentChanged(document_.get());
  return rebuilt;
}

void zut_BaseGridControl::ShowScroller() {
  if (scroller_) scroller_->Show();
}

void zut_BaseGridControl::HideScroller() {
  if (scroller_) scroller_->Hide();
}

media::OSErr zut_BaseGridControl::SetCellSize(int16_t width, int16_t height) {
  return document_->SetCellSize(width, height);
}

void zut_BaseGridControl::SetFrame(const CP_Frame& frame, bool refresh) {
  if (!scroller_) return;
  scroller_->SetFrame(frame);
  if (refresh) scroller_->Refresh();
}

void zut_BaseGridControl::GetContextItem(int32_t* item) const {
  *item = view_ ? view_->GetContextItem() : 0;
}

media::OSErr zut_BaseGridControl::SetPlacement(int32_t side, bool relayout) {
  // The side already in use returns here, so even a requested relayout does not run.
  if (side == side_) return media::noErr;
  // The scroll position is kept as a share of the grid's length, because an offset across means
  // nothing once the grid runs down. A left edge of 300 in a width of 1200 gives 0.25, and in a
  // new height of 800 the view scrolls to 200. An empty length gives 0, which avoids a division by
  // zero.
  double fraction = 0;
  const bool active = IsViewActive();
  if (active) {
    GridRect visible = view_->GetVisibleRect();
    if (document_->GetOrientation() == 0) {
      int32_t w = document_->GetWidth();
      fraction = w > 0 ? static_cast<double>(visible.left) / w : 0;
    } else {
      int32_t h = document_->GetHeight();
      fraction = h > 0 ? static_cast<double>(visible.top) / h : 0;
    }
  }
  side_ = side;
  if (side == kGridSideTop || side == kGridSideBottom) {
    if (document_->GetOrientation() == 1) {
      document_->SetOrientation(0);
      (void)document_->Rebuild(kGridChangeOrientation);  // what it cannot lay out stays empty
      // Turning the grid leaves only the bar along its new direction, even when MakeScroller made
      // both.
      if (scroller_) {
        scroller_->ShowVerticalBar(false);
        scroller_->ShowHorizontalBar(true);
      }
    }
  } else if (side == kGridSideLeft || side == kGridSideRight) {
    if (document_->GetOrientation() == 0) {
      document_->SetOrientation(1);
      (void)document_->Rebuild(kGridChangeOrientation);  // what it cannot lay out stays empty
      if (scroller_) {
        scroller_->ShowVerticalBar(true);
        scroller_->ShowHorizontalBar(false);
      }
    }
  }
  // A relayout is left wholly to the subclass: the saved fraction is not applied on this path.
  if (relayout) return Relayout();
  if (active && view_) {
    view_->OnDocumentChanged(document_.get());
    if (document_->GetOrientation() == 0) {
      view_->ScrollTo(static_cast<int32_t>(fraction * document_->GetWidth()), 0, true);
    } else {
      view_->ScrollTo(0, static_cast<int32_t>(fraction * document_->GetHeight()), true);
    }
  }
  return media::noErr;
}

void ShowGridItemToolTip(CP_ToolTipManager* manager, const std::string& text, CP_Pane* pane) {
  if (pane == nullptr) return;
  if (manager == nullptr) {
    pane->SetToolTip(text);
    return;
  }
  (void)manager->ShowTip(text, CP_Point{0, 0}, pane);  // tips off: the manager shows none
}

void zut_BaseGridControl::HideItemTip() {
  if (view_) view_->SetToolTip("");
}

bool zut_BaseGridControl::IsViewShown() const {
  return ready_ && view_ && view_->IsVisible() && view_->GetViewState() == kGridViewBound &&
         document_->GetState() == kGridDocReady;
}

bool zut_BaseGridControl::IsViewActive() const { return IsViewShown() && view_->IsActive(); }

void zut_BaseGridControl::RefreshViews() {
  if (!view_) return;
  if (scroller_) scroller_->InvalidateAll();
  view_->InvalidateAll();
  view_->SetRepaintPending();
}

void zut_BaseGridControl::RefreshVisibleItems() {
  // Shown behind a dialog (the preferences, applied while their dialog is in front) the view is
  // not active: its cells are drawn again all the same, once its window is.
  if (!IsViewShown()) return;
  // Items count from 1. They are marked before the repaint is requested, so that it finds them
  // dirty; items out of sight are left alone.
  for (int32_t item = 1; item <= document_->GetCachedItemCount(); ++item) {
    if (view_->IsItemVisible(item, true)) document_->MarkItemDirty(item);
  }
  RefreshViews();
}

bool zut_BaseGridControl::ScrollToItem(int32_t item) {
  return view_ ? view_->ScrollToItem(item, true, false) : false;
}

dk_ImageSource* zut_BaseGridControl::GetCurrentImageSource() const {
  // An item of 0 or less means that no cell is chosen.
  if (!IsViewActive() || view_->GetContextItem() <= 0) return nullptr;
  return document_->GetItemImageSource(view_->GetContextItem());
}

bool zut_BaseGridControl::IsCurrentSourceDicom() const {
  dk_ImageSource* source = GetCurrentImageSource();
  return source && source->GetKind() == kSourceKindDicom;
}

bool zut_BaseGridControl::IsCurrentImageNonDicom() const {
  dk_ImageSource* source = GetCurrentImageSource();
  if (source == nullptr || !source->IsUsable()) return false;
  int32_t frames = 0;
  // A failed frame count is treated like an image without frames.
  if (source->GetFrameCount(&frames) != media::noErr || frames < 1) return false;
  dk_FileSpec spec;
  if (source->GetFileSpec(spec) != media::noErr) return true;
  return !IsDicomdirFile(spec, true);
}

bool zut_BaseGridControl::CurrentImageHasFile() const {
  dk_ImageSource* source = GetCurrentImageSource();
  if (!source || !source->IsRealFile()) return false;
  dk_FileSpec spec;
  return source->GetFileSpec(spec) == media::noErr;
}

media::OSErr zut_BaseGridControl::SetCaptionHeight(int16_t height) {
  if (height == document_->GetCaptionHeight()) return media::noErr;
  document_->SetCaptionHeight(height);
  // Before the first layout the height is only stored, for that layout to use. Afterwards the
  // cells must be laid out again, and paramErr reports that this failed while the new height stays
  // set.
  if (document_->GetState() >= kGridDocLaidOut && !document_->Rebuild(kGridChangeCellSize)) {
    return media::paramErr;
  }
  return media::noErr;
}

void zut_BaseGridControl::ListenToMessage(const CP_Message& message) {
  if (message.family != grid_msg::kFamily || view_ == nullptr || message.sender != view_) return;
  // Handled ahead of the activity test, which would call into the view being destroyed and would
  // drop the notice for an inactive one.
  if (message.code == grid_msg::kDestroyed) {
    view_ = nullptr;
    scroller_ = nullptr;
    return;
  }
  if (!IsViewActive()) return;
  switch (message.code) {
    case grid_msg::kEntered:
      // Showing a tip needs both the grid's own setting and the preference. Hiding asks only for
      // the grid's setting, so a tip already up still goes away after the preference is turned
      // off.
      if (showTips_ && RecordOrDefaults(GetPrefs()).showTips == 1) {
        ShowItemTip(message.payload.Number32(), view_->GetPointerPosition());
      }
      break;
    case grid_msg::kLeft:
      if (showTips_) HideItemTip();
      break;
    case grid_msg::kResized:
      FitCellsToView();
      break;
    default:
      break;
  }
}
