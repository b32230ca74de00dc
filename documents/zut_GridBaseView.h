#pragma once
// The scrolling view of a grid document: paints the visible cells, tells its grid control
// about the pointer over items (messages of family 17), scrolls to items, and spends idle time
// first on items marked dirty, then on rendering item pictures and decoded frames into the
// document's caches, in short slices so that the window stays responsive.

#include <cstdint>
#include <functional>
#include <memory>

#include "app/zut_IdleManager.h"
#include "documents/zut_BaseGridDoc.h"
#include "imaging/QTBaseView.h"
#include "kit/CP_Broadcaster.h"

// Messages the view sends (family 17, sender the view).
namespace grid_msg {
constexpr int32_t kFamily = 17;
constexpr int32_t kPress = 1;
constexpr int32_t kDoubleClick = 2;
constexpr int32_t kEntered = 3;
constexpr int32_t kLeft = 4;
constexpr int32_t kHidden = 5;
constexpr int32_t kEditOrCopy = 6;
constexpr int32_t kResized = 7;
constexpr int32_t kDestroyed = 8;
constexpr int32_t kCurrentItemChanged = 9;
constexpr int32_t kCineEnded = 10;
constexpr int32_t kRenderProgress = 11;
constexpr int32_t kRenderFinished = 12;
// A scroll by the user left another item in sight of a view that shows one at a time (item).
constexpr int32_t kScrolledToItem = 13;
// The view was shown, or activated with its window: what depends on its being in use is set
// again.
constexpr int32_t kInUse = 14;
}  // namespace grid_msg

// View states: those of the picture view, "image present" once a ready document is bound.
constexpr int32_t kGridViewNoPort = kViewNoPort;
constexpr int32_t kGridViewAttached = kViewPortAttached;
constexpr int32_t kGridViewBound = kViewImagePresent;

// Idle options: the cache marked busy while dirty items are repainted.
constexpr int32_t kIdleBusyFrameCache = 1;
constexpr int32_t kIdleBusyItemCache = 2;

class zut_GridBaseView : public QTBaseView, public CP_M_Broadcaster {
 public:
  explicit zut_GridBaseView(const CP_Frame& frame);
  ~zut_GridBaseView() override;

  // --- Binding and state.
  [[nodiscard]] media::OSErr AttachPort();
  [[nodiscard]] media::OSErr BindDocument(zut_BaseGridDoc* document);
  void OnDocumentChanged(zut_BaseGridDoc* document);
  zut_BaseGridDoc* GetDocument() const { return document_; }
  int32_t GetViewState() const { return state; }
  bool IsReady(bool requireActive) const;
  void SetCentreImage(bool on) { centerImage = on; }
  // The rectangle (pane coordinates) in which the document image is drawn.
  CP_Frame GetDrawnImageFrame() const;
  // The visible part of the document (document coordinates).
  GridRect GetVisibleRect();

  // --- Geometry (document coordinates unless the name says otherwise).
  bool GetItemCellRect(int32_t item, GridRect* out) const;
  bool ItemCellRectInPort(int32_t item, CP_Frame* out) const;
  bool GetVisibleItemCellRect(int32_t item, GridRect* out);
  bool IsItemVisible(int32_t item, bool partly);
  // The item under a point of the pane, 0 for none.
  int32_t ItemAtPoint(const CP_Point& local) const;
  int32_t GetFirstVisibleItem(bool partly);
  int32_t FirstDirtyItem() const;
  // kind 1: frame missing from the frame cache; 2: picture missing or stale; 3: either.
  int32_t FindItemToRender(int32_t kind, bool visibleOnly);

  // --- Scrolling and items.
  bool ScrollToItem(int32_t item, bool centred, bool refresh);
  void ShowActiveItemChange(int32_t kind, int32_t newItem, int32_t oldItem, bool redraw);
  [[nodiscard]] media::OSErr RedrawMarkedItems();
  virtual void SnapToCells() {}
  // Whether a paint of the whole view is pending (direct drawing waits for it).
  void SetRepaintPending() { repaintPending_ = true; }

  int32_t GetHoverItem() const { return hoverItem_; }
  int32_t GetContextItem() const { return contextItem_; }
  CP_Point GetPointerPosition() const { return pointer_; }
  CP_Point GetClickPosition() const { return click_; }

  // --- Background work.
  void SetIdleOptions(int32_t options) { idleOptions_ = options; }
  void SetBackgroundRendering(bool on) { backgroundRendering_ = on; }
  // Slice lengths in milliseconds (dirty items, pre-rendering); tests shorten them.
  void SetSliceLimits(int32_t dirtyMs, int32_t renderMs) {
    dirtySliceMs_ = dirtyMs;
    renderSliceMs_ = renderMs;
  }
  // The view's turn in idle time: background work when the view may work, then the next run
  // by the idler's priority, or rest when nothing is left to do.
  virtual void Idle();
  // One pass of the background work (what Idle does when the view may work). True when work
  // is left for a later pass; false when everything is drawn and rendered, or when nothing
  // more can be done until something changes (a cache that takes no more).
  bool DoBackgroundWork();
  // While a cine run plays in `runItem`'s cell: the other cells in sight get their pictures,
  // one item at a time, each only when `msToNextFrame` (milliseconds before the run's next
  // frame, negative while none is due) leaves room for it as the items before took. The run's
  // cell is left to the run. True when such work is left for a later gap.
  bool DoWorkBetweenFrames(int32_t runItem, const std::function<int32_t()>& msToNextFrame);
  // The view's idler, listed with the idle manager under the view's window from the moment
  // the view has a port; the window's suspension (in the background, a long operation) stops
  // its work.
  dk_Idler& GetIdler() { return idler_; }
  bool IsIdleWorkResting() const { return idler_.IsResting(); }
  // Something may have given the view work: its idle work runs again (at once with `now`).
  void WakeIdleWork(bool now = false);
  // How many passes of background work ran (each reads the items' states).
  int64_t GetBackgroundPassCount() const { return backgroundPasses_; }

  // --- Pane hooks.
  void Draw(const CP_Frame& area) override;
  void DrawBackground(const CP_Frame& area) override;
  // The texts drawn over the wholly visible cells, each to stay in its cell, and the frame
  // around the active cell, which must leave them whole (the layout check).
  std::vector<CP_PaneText> GetShownTexts() override;
  std::vector<CP_Frame> GetDrawnOverTexts() override;
  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void HandleDoubleClick(const CP_Point& where, int32_t modifiers) override;
  void HandleContextClick(const CP_Point& where) override;
  void MouseMoved(const CP_Point& where) override;
  void MouseLeft() override;
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override;
  void BecameHidden() override;
  void BecameVisible() override;
  void ActivateSelf() override;
  void BackingScaleChanged() override;
  void ScrollBits(int32_t dh, int32_t dv) override;

 protected:
  // The window's suspension of the view's idle work began (true) or ended (false).
  virtual void IdleSuspensionChanged(bool /*suspended*/) {}
  void Broadcast(int32_t code, CP_Payload payload);
  void ClearVisibleCache() { visibleCache_ = GridRect{}; }
  // Renders one item into the caches; the frame grid's document decides how.
  [[nodiscard]] media::OSErr RenderIntoCaches(int32_t item);

 private:
  // `exhausted` (may be null) is set when the pass ended for want of items to render.
  int32_t RenderPass(int32_t kind, bool visibleOnly, int64_t sliceStart, int32_t limitMs,
                     int32_t renderedInPass, bool* failed, bool* exhausted = nullptr);
  // Items that need nothing more in the caches in use.
  int32_t CountItemsDone();
  // The item is in sight and its cell waits for a picture (to render first: `render`) or for
  // a redraw.
  bool CellWaits(int32_t item, bool* render);

  zut_BaseGridDoc* document_ = nullptr;
  int32_t hoverItem_ = 0;
  int32_t contextItem_ = 0;
  CP_Point pointer_;
  CP_Point click_;
  GridRect visibleCache_;
  int32_t idleOptions_ = 0;
  bool repaintPending_ = false;
  bool backgroundRendering_ = true;
  bool renderFinishedSent_ = false;
  int32_t renderedSinceStart_ = 0;
  int32_t dirtySliceMs_ = 300;
  int32_t renderSliceMs_ = 200;
  int64_t backgroundPasses_ = 0;
  // What one item drawn between a cine run's frames took (milliseconds), and when the last
  // was tried.
  double betweenFramesCostMs_ = 0;
  int64_t betweenFramesTriedMs_ = 0;
  // The last pass stopped its work ahead for the loop (waiting input, a paint, a due timer).
  bool gaveWay_ = false;

  class Idler : public dk_Idler {
   public:
    explicit Idler(zut_GridBaseView& view) : view_(view) {}
    void SpendTime() override { view_.Idle(); }
    void SuspensionChanged(bool suspended) override { view_.IdleSuspensionChanged(suspended); }
    void SetOwner(CP_Window* window) { SetOwnerWindow(window); }

   private:
    zut_GridBaseView& view_;
  };
  Idler idler_{*this};
  // What the document's waker holds of the view: cleared when the view goes.
  std::shared_ptr<zut_GridBaseView*> self_ = std::make_shared<zut_GridBaseView*>(this);
};
