/*
 * Binds a grid view to a frame document: it sizes the cells, chooses the tracker for a press,
 * steps between frames and drops cell pictures when frames change. A wish to go to another frame
 * leaves as a message, and the grid then reads the current frame back from its document. One
 * viewer document holds the current frame in rendered form and is filled on demand: changes mark
 * it stale, and the next use renders it. While cine shows its frames, that rendering waits.
 */
#include "documents/zut_FrameGrid.h"

#include "app/zut_Alerts.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_CineTimer.h"
#include "documents/zut_SequenceCine.h"
#include "kit/CP_Commander.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_ToolTipManager.h"
#include "resources/zut_Resources.h"

// With the pattern noted below, "CT1" and item 3 give "CT1 frame #3".
std::string FrameItemTipText(const std::string& longFileName, int32_t item) {
  constexpr int16_t kFrameTipEntry = 100;  // "%s frame #%d"
  return FillLocalizedString(res::MenuTexts, kFrameTipEntry, {longFileName}, {item});
}

void zut_FrameGrid::ShowItemTip(int32_t item, const CP_Point&) {
  if (!IsViewActive()) return;
  dk_ImageSource* source = GetDocument()->GetItemImageSource(item);
  if (!source) return;
  ShowGridItemToolTip(CP_ToolTipManager::GetCurrent(),
                      FrameItemTipText(source->GetLongFileName(), item), GetView());
}

// A held space bar wins over the tool wherever SpaceMakesHand allows it. Select and Angle give no
// tracker while measurements are hidden; tools such as Distance keep theirs, because
// HandleMouseDown issues the command that shows measurements before it runs the tracker.
GridTracker ChooseGridTracker(Tool tool, bool spaceHeld, bool measurementsShown) {
  if (spaceHeld && SpaceMakesHand(tool)) return GridTracker::Hand;
  switch (tool) {
    case Tool::Hand:
      return GridTracker::Hand;
    case Tool::Zoom:
      return GridTracker::Zoom;
    case Tool::Crop:
      return GridTracker::Crop;
    case Tool::WindowLevel:
      return GridTracker::Window;
    case Tool::BrightnessContrast:
      return GridTracker::BrightnessContrast;
    case Tool::Select:
      return measurementsShown ? GridTracker::Select : GridTracker::None;
    case Tool::Calibrate:
      return GridTracker::Calibrate;
    case Tool::Distance:
      return GridTracker::Line;
    case Tool::Angle:
      return measurementsShown ? GridTracker::Angle : GridTracker::None;
    case Tool::Rectangle:
      return GridTracker::Rectangle;
    case Tool::Eraser:
      return GridTracker::Eraser;
    case Tool::Ellipse:
      return GridTracker::Oval;
    case Tool::Polygon:
      return GridTracker::Polygon;
    case Tool::Density:
      return GridTracker::PixelValue;
    case Tool::Comment:
      return GridTracker::Text;
    case Tool::Arrow:
      return GridTracker::Arrow;
    default:
      return GridTracker::None;
  }
}

// The grid starts in single-frame mode, the one ApplyLayout sets for a 1 by 1 layout. The document
// also gets a way back into this grid, through which it can borrow the frame the viewer already
// holds rendered.
zut_FrameGrid::zut_FrameGrid() : zut_BaseGridControl(std::make_unique<zut_FrameGridDoc>()) {
  GetFrameDoc()->SetOneFramePerView(true);
  GetFrameDoc()->SetFrameActiveItem(false);
  GetFrameDoc()->SetRenderedViewerSource([this](int32_t item) { return RenderedViewerFor(item); });
}

zut_FrameGrid::~zut_FrameGrid() {
  // The run's movie, world and timer go before the members they use.
  StopCine(false);
  // The timer's tick calls Idle through a pointer it does not own, so the timer has to go before
  // the player.
  cineTimer_.reset();
  player_.reset();
  if (GetFrameView()) {
    GetFrameView()->SetCinePlaying(false);
    // The gap source captures this grid and reads its player, so the view must not keep it once
    // the grid goes.
    GetFrameView()->SetCineGapSource(nullptr);
  }
}

media::OSErr zut_FrameGrid::Create(const zut_FrameGridProps& props, CP_Pane* parent) {
  zut_FrameGridView* view = nullptr;
  media::OSErr err = CreateParts(props, parent, &view);
  // CreateParts can hand back a view along with an error, so the handlers depend on the view and
  // readiness depends on the error code.
  if (view != nullptr) {
    view->SetSuspensionHandler([this](bool suspended) { SuspendCine(suspended); });
    // The run is served before the view looks for a gap between its frames: a frame due now
    // is drawn first.
    view->SetCineGapSource([this] {
      ServeCine();
      // The wait is asked for after serving, so it counts from the frame just drawn; without a
      // player the answer is -1.
      return player_ ? player_->MillisecondsToNextFrame() : -1;
    });
    // What the view does not take itself (the commands the grid issues, Show Measurements
    // when a measuring tool is pressed while they are hidden) goes on to the window.
    if (view->GetSuperCommander() == nullptr && view->GetSuperView() != nullptr)
      view->SetSuperCommander(view->GetSuperView()->GetCommander());
  }
  if (err == media::noErr) err = GetDocument()->EnsureItemPictureCache();
  SetReady(err == media::noErr);
  if (err != media::noErr) return err;
  zut_BaseGridDoc* doc = GetDocument();
  // Readiness is already settled here, so margins that are refused do not make Create fail.
  if (doc->GetHorizontalMargin() != 2 || doc->GetVerticalMargin() != 2) {
    (void)doc->SetMargins(2, 2);  // the old margins stay
  }
  return media::noErr;
}

// The message lives on the stack, so a listener must not keep its address. HandleMouseDown reads
// the document's current frame right after this returns and therefore relies on listeners acting
// during the broadcast.
void zut_FrameGrid::SendDk(int32_t family, int32_t code, dk_Payload payload) {
  dk_Message message(code, family, this, payload);
  dk_M_Broadcaster::BroadcastMessage(&message);
}

// Listeners compare the sender, so a copy goes out in the grid's own name and the caller's message
// stays as it was.
void zut_FrameGrid::BroadcastInViewPort(const CP_Message& message) {
  CP_Message own = message;
  own.sender = this;
  CP_M_Broadcaster::BroadcastMessage(own);
}

void zut_FrameGrid::IssueCommand(int32_t command) {
  if (GetView() == nullptr) return;
  if (CP_M_Commander* commander = GetView()->GetCommander()) {
    (void)commander->ProcessCommand(command);  // unhandled: nothing to do
  }
}

// The view's scroll unit changes only after the base class has accepted the size, which keeps
// scrolling in step with the cells.
media::OSErr zut_FrameGrid::SetCellSize(int16_t width, int16_t height) {
  media::OSErr err = zut_BaseGridControl::SetCellSize(width, height);
  if (err == media::noErr && GetView()) GetView()->SetScrollUnit(width, height);
  return err;
}

// Whole-number division leaves the remainder unused at the edge: a view of 800 by 600 with 3
// columns and 2 rows gets cells of 266 by 300, and 2 pixels of width stay over. A view too small
// to give each cell a pixel changes nothing.
void zut_FrameGrid::FitCellsToView() {
  if (!GetView() || rows_ < 1 || columns_ < 1) return;
  const CP_Frame frame = GetView()->GetFrame();
  const int32_t w = frame.width / columns_, h = frame.height / rows_;
  // The old size stays.
  if (w > 0 && h > 0) (void)SetCellSize(media::Clamp16(w), media::Clamp16(h));
}

// A rebind only points the view at the document again. Other changes fit the cells, rebuild, and
// fit once more, because the rebuild may have altered the layout. A failed rebuild still tells the
// view about the document, but returns false before the active item is synchronised and the update
// is announced.
bool zut_FrameGrid::Update(int32_t changeKind) {
  if (changeKind == kGridChangeRebind) {
    if (GetView()) GetView()->OnDocumentChanged(GetDocument());
  } else if (IsCreated()) {
    FitCellsToView();
    bool rebuilt = GetDocument()->Rebuild(changeKind);
    if (GetView()) GetView()->OnDocumentChanged(GetDocument());
    if (!rebuilt) return false;
    FitCellsToView();
  }
  SyncActiveItem(0, true);
  return true;
}

void zut_FrameGrid::SetSequence(dk_SequenceBase* sequence) {
  if (!IsCreated()) return;
  if (IsCineRunning() && sequence != GetFrameDoc()->GetSequence()) {
    // The run belongs to the sequence shown so far: it ends here, and the window hears so.
    StopCine(false);
    BroadcastCine(kCineMessageEnded);
  }
  zut_FrameGridDoc* doc = GetFrameDoc();
  doc->SetSequence(sequence);
  (void)doc->Rebuild(kGridChangeItemCount);  // what it cannot lay out stays empty
  if (GetView()) GetView()->OnDocumentChanged(doc);
  // The new sequence brings its own rows and columns in its view state, so the layout comes last,
  // when the document already holds that sequence's items.
  ApplyLayout(false, false);
}

// Takes rows and columns from the sequence's view state and returns at once if they are missing,
// below 1 or already in force. Otherwise it notes which frame stood at the top, switches the
// document's mode, resizes the cells and scrolls back to that frame.
void zut_FrameGrid::ApplyLayout(bool refresh, bool broadcast) {
  zut_FrameGridDoc* doc = GetFrameDoc();
  dk_SequenceBase* sequence = doc->GetSequence();
  if (!sequence) return;
  SequenceViewState* state = sequence->GetViewState();
  if (!state) return;
  const int32_t rows = state->layoutRows, columns = state->layoutColumns;
  if (rows < 1 || columns < 1 || (rows == rows_ && columns == columns_)) return;
  const bool active = IsViewActive();
  // The frame to keep in view is the first one of the row nearest the top, worked out with the old
  // columns and cell height, so this must run before either changes. With cells 100 high, 4
  // columns and a scroll of 160, (160 + 50) / 100 gives row 2, and 2 * 4 + 1 gives frame 9.
  int32_t d = 1;
  if (active) {
    const int32_t cell = doc->GetCellHeight();
    const int32_t v = GetView()->GetScrollPosition().v;
    d = cell > 0 ? ((v + cell / 2) / cell) * columns_ + 1 : 1;
  }
  if (rows == 1 && columns == 1) {
    int32_t current = doc->GetCurrentFrame();
    // For a single cell the current frame takes precedence over the top row, provided it could be
    // seen in the old layout.
    if (active && current > 0 && GetView()->IsItemVisible(current, false)) d = current;
    if (doc->GetState() == kGridDocReady) doc->ForgetAllItemPictures();
    doc->SetOneFramePerView(true);
    doc->SetFrameActiveItem(false);
  } else {
    doc->SetOneFramePerView(false);
    doc->SetFrameActiveItem(true);
  }
  rows_ = static_cast<int16_t>(rows);
  columns_ = static_cast<int16_t>(columns);
  // Only a new column count moves items to other rows. Going from 2 by 3 to 4 by 3 skips this
  // rebuild and just resizes the cells.
  if (columns != doc->GetLineCount() && columns > 0) {
    doc->SetLineCount(columns);
    (void)doc->Rebuild(kGridChangeLineCount);  // what it cannot lay out stays empty
  }
  // The cells take the new layout's size even while the grid is not the active pane (a dialog
  // that chose the layout has just closed): left at the old size, the new columns would run
  // past the view's edge.
  if (GetView() != nullptr) {
    FitCellsToView();
    GetView()->OnDocumentChanged(doc);
  }
  if (IsViewActive()) {
    if (d > 0) {
      // Rounds up to the row that holds the kept frame, counted from 0. Frame 9 in 2 columns gives
      // (9 + 1) / 2 - 1 = 4, the row of frames 9 and 10. The height it is multiplied by is the new
      // one, since the cells have been fitted above.
      const int32_t row = (d + columns - 1) / columns - 1;
      GetView()->ScrollTo(0, row * doc->GetCellHeight(), false);
    }
    ClearShapeSelection(false, false);
    if (refresh) RefreshViews();
  }
  if (broadcast) Notify<GridNotice::LayoutApplied>();
}

// Brings the document's active item to its current frame and tells the view only if the document
// accepted the change. The viewer is marked stale even when the item stayed the same.
void zut_FrameGrid::SyncActiveItem(int32_t scrollKind, bool broadcast) {
  zut_FrameGridDoc* doc = GetFrameDoc();
  const int32_t current = doc->GetCurrentFrame();
  const int32_t old = doc->GetActiveItem();
  if (current != old && doc->SetActiveItem(current) && GetView()) {
    GetView()->ShowActiveItemChange(scrollKind, current, old, false);
  }
  RenderCurrentFrame();
  if (broadcast) Notify<GridNotice::Updated>();
}

// Shows a step to another frame without redrawing the whole grid. It returns false, with nothing
// changed, when the view is not ready or is showing another document.
bool zut_FrameGrid::ShowSteppedFrame() {
  zut_GridBaseView* view = GetView();
  zut_FrameGridDoc* doc = GetFrameDoc();
  if (!IsCreated() || view == nullptr || doc == nullptr || view->GetDocument() != doc ||
      !view->IsReady(false))
    return false;
  // Read before the synchronisation, which moves the active item: the cell losing the ring has to
  // be redrawn as well.
  const int32_t old = doc->GetActiveItem();
  SyncActiveItem(0, false);
  const int32_t current = doc->GetCurrentFrame();
  (void)view->ScrollToItem(current, true, false);  // already in view: stays
  // The cells already drawn stay, those the scroll brought in are drawn: only the ring's two
  // cells, at their places after the scroll, are drawn again.
  for (const int32_t item : {old, current}) {
    CP_Frame cell;
    if (item > 0 && view->ItemCellRectInPort(item, &cell)) view->Invalidate(cell);
  }
  // A key's frame does not wait for the paints of the counters and buttons told below. A frame
  // still to be decoded waits for the paint, so that keys faster than decodes skip the frames
  // between.
  if (view->FindItemToRender(3, true) == 0) view->ShowNow();
  Notify<GridNotice::Updated>();
  return true;
}

namespace {

// The display values that change a rendered frame's pixels (zoom and pan only place it).
bool SameRendering(const FrameDisplayState& a, const FrameDisplayState& b) {
  // The values are compared exactly, so even a tiny change of window or contrast counts as another
  // rendering.
  return a.flipVertical == b.flipVertical && a.flipHorizontal == b.flipHorizontal &&
         a.invert == b.invert && a.rotation == b.rotation && a.windowWidth == b.windowWidth &&
         a.windowCentre == b.windowCentre && a.brightness == b.brightness &&
         a.contrast == b.contrast;
}

}  // namespace

// Only marks the viewer; RenderPendingFrame does the work at the next use, so several changes in a
// row cost one rendering.
void zut_FrameGrid::RenderCurrentFrame() { viewerStale_ = true; }

// Fills the viewer from the document if it is stale. When the document is not ready or has no
// current frame, the mark stays and a later call tries again.
void zut_FrameGrid::RenderPendingFrame() const {
  // While cine plays, the viewer document shows the movie's frames.
  if (!viewerStale_ || cineShowing_) return;
  zut_FrameGridDoc* doc = GetFrameDoc();
  const int32_t current = doc->GetCurrentFrame();
  if (doc->GetState() != kGridDocReady || current < 1) return;
  // The mark is cleared and the frame recorded before the document is prepared, so a call that
  // comes back here meanwhile does not start a second rendering. A failure is recorded as an error
  // and not retried until something marks the viewer stale again.
  viewerStale_ = false;
  renderedSequence_ = doc->GetSequence();
  renderedFrame_ = current;
  if (FrameDisplayState* d = doc->GetItemDisplayState(current)) renderedDisplay_ = *d;
  media::OSErr err = doc->PrepareItemDocument(&viewer_, 0);
  if (err != media::noErr) RECORD_ERROR(err);
}

// Brings the viewer up to date before handing it out. During cine, or while the document is not
// ready, it comes back as it stands.
zut_QTViewerDoc& zut_FrameGrid::Viewer() const {
  RenderPendingFrame();
  return viewer_;
}

// Accepts a stale viewer as long as it is loaded and belongs to the same sequence, so that asking
// whether windowing is on does not force a rendering. Code that needs the current frame's own
// pixels has to use Viewer() instead.
const zut_QTViewerDoc& zut_FrameGrid::KindViewer() const {
  if (viewerStale_ && renderedSequence_ == GetFrameDoc()->GetSequence() &&
      viewer_.GetState() > kDocLoaded)
    return viewer_;
  return Viewer();
}

// Lends out the viewer only for the current frame and only if it really holds that frame; null
// means there is nothing to borrow, as during cine.
zut_QTViewerDoc* zut_FrameGrid::RenderedViewerFor(int32_t item) {
  zut_FrameGridDoc* doc = GetFrameDoc();
  if (cineShowing_ || item < 1 || item != doc->GetCurrentFrame()) return nullptr;
  const FrameDisplayState* d = doc->GetItemDisplayState(item);
  if (d == nullptr) return nullptr;
  // Catches display values changed without notice to the grid. A window width going from 400 to
  // 350 forces a new rendering, while a change of zoom alone keeps the old one.
  if (renderedSequence_ != doc->GetSequence() || renderedFrame_ != item ||
      !SameRendering(renderedDisplay_, *d))
    viewerStale_ = true;
  RenderPendingFrame();
  if (viewerStale_ || viewer_.GetState() <= kDocLoaded) return nullptr;
  return &viewer_;
}

// Drops the pictures of only those frames that carry shapes, so the rest need not be made again.
// The result is true even when no frame had a shape; false means there was no sequence or the
// document was not ready.
bool zut_FrameGrid::RedrawFramesWithShapes() {
  zut_FrameGridDoc* doc = GetFrameDoc();
  dk_SequenceBase* sequence = doc->GetSequence();
  if (!sequence || doc->GetState() != kGridDocReady) return false;
  bool any = false;
  for (int32_t item = 1; item <= doc->GetCachedItemCount(); ++item) {
    dk_FrameInfo* f = sequence->GetFrameInfo(item);
    if (f && f->shapes.List().Count() > 0) {
      doc->ForgetItemPicture(item);
      any = true;
    }
  }
  if (any && IsViewActive()) RefreshVisibleItems();
  ClearShapeSelection(false, true);
  return true;
}

// With keepSelection set, only unfinished edits are ended. With redraw off, changed pictures are
// still dropped from the cache, but no cell is marked for drawing now.
void zut_FrameGrid::ClearShapeSelection(bool keepSelection, bool redraw) {
  dk_FrameInfo* f = CurrentFrameInfo();
  if (!f) return;
  // A polygon or an angle's first leg left half-drawn ends here: the tool, the frame or the
  // sequence is changing.
  bool changed = f->shapes.FinishPendingEdits();
  if (!keepSelection && f->shapes.selectedCount > 0) {
    f->shapes.DeselectAll();
    changed = true;
  }
  if (changed) NotifyFramesChanged({.redrawItems = redraw, .rerender = redraw});
}

// Sets the fit-to-window flag and nothing more: no picture is dropped and no drawing is started
// here.
void zut_FrameGrid::MarkAllFramesForRefresh() {
  dk_SequenceBase* sequence = GetFrameDoc()->GetSequence();
  if (!IsViewActive() || !sequence) return;
  for (int32_t i = 1; i <= sequence->GetFrameCount(); ++i) {
    if (dk_FrameInfo* f = sequence->GetFrameInfo(i)) f->display.fitToWindow = 1;
  }
}

std::unique_ptr<dk_SequenceBase> zut_FrameGrid::CloneSequenceFittedToCells() {
  zut_FrameGridDoc* doc = GetFrameDoc();
  dk_SequenceBase* sequence = doc->GetSequence();
  if (!IsViewActive() || !sequence || doc->GetState() != kGridDocReady) return nullptr;
  std::unique_ptr<dk_DicomBaseElem> copy = sequence->Clone();
  auto* clone = dynamic_cast<dk_SequenceBase*>(copy.get());
  // Until this cast succeeds the copy keeps ownership, so an element of another type is freed on
  // return.
  if (!clone) return nullptr;
  (void)copy.release();  // owned just below
  std::unique_ptr<dk_SequenceBase> owned(clone);
  // The flags below are set on frame infos, so they are built first if the clone came without
  // them.
  if (owned->GetFrameInfo(1) == nullptr) owned->BuildFrameArray();
  for (int32_t i = 1; i <= owned->GetFrameCount(); ++i) {
    if (dk_FrameInfo* f = owned->GetFrameInfo(i)) f->display.fitToWindow = 1;
  }
  return owned;
}

bool zut_FrameGrid::IsVoiWindowingActive() const {
  return HasRenderedFrame() && KindViewer().voiOn();
}

// Goes through Viewer(), so a pending rendering is finished first and the value comes from the
// current frame, not from the one shown before.
media::OSErr zut_FrameGrid::GetPixelValue(media::Point point, PixelValueRecord* out) {
  if (!HasRenderedFrame() || !out) return media::paramErr;
  return Viewer().GetPixelValue(out, point);
}

// This test can cost a rendering: if the viewer holds nothing usable from this sequence,
// KindViewer renders the current frame before its state is read.
bool zut_FrameGrid::HasRenderedFrame() const {
  return IsViewActive() && KindViewer().GetState() > kDocLoaded;
}

// Null when there is no sequence or the current frame lies outside the items the document holds,
// so callers have to test the result.
dk_FrameInfo* zut_FrameGrid::CurrentFrameInfo() {
  zut_FrameGridDoc* doc = GetFrameDoc();
  const int32_t current = doc->GetCurrentFrame();
  if (!doc->GetSequence() || doc->GetCachedItemCount() < 1 || current < 1 ||
      current > doc->GetCachedItemCount()) {
    return nullptr;
  }
  return doc->GetSequence()->GetFrameInfo(current);
}

// The result tells that the view was active, not that anything moved: on frame 5 of 5 no message
// is sent and the answer is still true. With several cells it scrolls by a page and sends no
// message itself.
bool zut_FrameGrid::GoToNextFrame() {
  if (!IsViewActive()) return false;
  zut_FrameGridDoc* doc = GetFrameDoc();
  const int32_t current = doc->GetCurrentFrame(), count = doc->GetCachedItemCount();
  if (doc->IsOneFramePerView()) {
    if (current >= 1 && current < count) {
      SendDk(frame_grid_msg::kGoToFrameFamily, frame_grid_msg::kGoToFrameCode, current + 1);
    }
  } else {
    GetFrameView()->ScrollViewBy(0, GetView()->GetVerticalPage(), true);
  }
  return true;
}

bool zut_FrameGrid::GoToPreviousFrame() {
  if (!IsViewActive()) return false;
  zut_FrameGridDoc* doc = GetFrameDoc();
  const int32_t current = doc->GetCurrentFrame(), count = doc->GetCachedItemCount();
  if (doc->IsOneFramePerView()) {
    // Frame 1 has nothing before it, and a current frame beyond the document's items is left
    // alone.
    if (current >= 2 && current <= count) {
      SendDk(frame_grid_msg::kGoToFrameFamily, frame_grid_msg::kGoToFrameCode, current - 1);
    }
  } else {
    GetFrameView()->ScrollViewBy(0, -GetView()->GetVerticalPage(), true);
  }
  return true;
}

bool zut_FrameGrid::GoToFirstFrame() {
  if (!IsViewActive()) return false;
  zut_FrameGridDoc* doc = GetFrameDoc();
  const int32_t current = doc->GetCurrentFrame(), count = doc->GetCachedItemCount();
  if (doc->IsOneFramePerView()) {
    if (current >= 2 && current <= count) {
      SendDk(frame_grid_msg::kGoToFrameFamily, frame_grid_msg::kGoToFrameCode, 1);
    }
  } else {
    // The horizontal position is kept; only the rows go back to the top.
    GetView()->ScrollTo(GetView()->GetScrollPosition().h, 0, true);
  }
  return true;
}

bool zut_FrameGrid::GoToLastFrame() {
  if (!IsViewActive()) return false;
  zut_FrameGridDoc* doc = GetFrameDoc();
  const int32_t current = doc->GetCurrentFrame(), count = doc->GetCachedItemCount();
  if (doc->IsOneFramePerView()) {
    if (current >= 1 && current < count) {
      SendDk(frame_grid_msg::kGoToFrameFamily, frame_grid_msg::kGoToFrameCode, count);
    }
  } else {
    // The whole document's height is at least the distance left from wherever the view stands, and
    // the view is relied on to stop at its end.
    GetView()->ScrollBy(0, doc->GetHeight(), true);
  }
  return true;
}

// Makes the pressed frame current if needed, then chooses a tracker from the tool, the space bar
// and whether measurements are shown, and runs it from the click position.
void zut_FrameGrid::HandleMouseDown(int32_t item) {
  zut_FrameGridDoc* doc = GetFrameDoc();
  if (!IsViewActive() || item < 1 || item > doc->GetCachedItemCount()) return;
  if (item != doc->GetCurrentFrame()) {
    // The press makes the frame current and then acts on it: the tool's drag on a frame that
    // was not current is not lost (a press without motion changes nothing).
    SendDk(frame_grid_msg::kGoToFrameFamily, frame_grid_msg::kGoToFrameCode, item);
    // Listeners decide whether the frame really changes. If it did not, the tool would act on the
    // wrong frame, so the press ends here.
    if (item != doc->GetCurrentFrame()) return;
  }
  const CP_Point where = GetView()->GetClickPosition();
  SequenceViewState* state = doc->GetSequence() ? doc->GetSequence()->GetViewState() : nullptr;
  const bool shown = state && state->showMeasurements;
  const Tool tool = ToolOfGridCode(GetFrameView()->GetToolCode());
  const GridTracker tracker = ChooseGridTracker(tool, CP_KeyState::IsDown(CP_Key::Space), shown);
  // The range relies on the order of the Tool enumeration: a tool inserted between Distance and
  // Arrow counts as a measuring one. Angle is left out because it gets no tracker while
  // measurements are hidden.
  const bool makesMeasurement =
      tool == Tool::Calibrate ||
      (tool >= Tool::Distance && tool <= Tool::Arrow && tool != Tool::Angle);
  // With the space bar held the press only drags the image, so hidden measurements stay hidden.
  if (makesMeasurement && !shown && tracker != GridTracker::Hand) {
    IssueCommand(kShowMeasurementsCommand);
  }
  if (tracker != GridTracker::None) RunTracker(tracker, where);
}

void zut_FrameGrid::HandleDoubleClick(int32_t item) {
  zut_FrameGridDoc* doc = GetFrameDoc();
  if (!IsViewActive() || item < 1 || item > doc->GetCachedItemCount()) return;
  if (ToolOfGridCode(GetFrameView()->GetToolCode()) == Tool::Polygon &&
      item == doc->GetCurrentFrame()) {
    dk_FrameInfo* frame = doc->ItemFrame(item);
    BaseMeasurement* shape = frame != nullptr ? frame->shapes.GetCurrentShape() : nullptr;
    CP_Frame image;
    const CP_Point where = GetView()->GetClickPosition();
    // The click ends a sketch only if the current shape is a selected, unfinished polygon and the
    // click lies on the image. Otherwise it goes on as an ordinary double click.
    if (shape != nullptr && shape->GetKind() == media::MakeFourCC("poly") && shape->selected &&
        shape->IsPending() && GetFrameView()->ItemImageRectInView(item, &image) &&
        image.Contains(where)) {
      // The double click ends the polygon being sketched: open, as it stands; one of fewer
      // than 3 points is no polygon and goes.
      if (!shape->EndSketch()) frame->shapes.RemoveShape(shape);
      NotifyFramesChanged({});
      return;
    }
  }
  // The code is the one used for going to a frame, so listeners have to look at the family to tell
  // the two apart.
  SendDk(frame_grid_msg::kDoubleClickFamily, frame_grid_msg::kGoToFrameCode, item);
}

// Frame 0 stands for the current frame, -1 for the whole range and a positive number for itself.
// With 40 items, -1 gives 1 to 40 and 41 is ignored; other negative numbers are turned away by the
// range test in UpdateFrames.
void zut_FrameGrid::NotifyFramesChanged(const FramesChange& change) {
  const int32_t frame = change.frame;
  zut_FrameGridDoc* doc = GetFrameDoc();
  if (!IsCreated() || doc->GetState() != kGridDocReady) return;
  const int32_t count = doc->GetCachedItemCount();
  int32_t first = frame, last = frame;
  if (frame == 0) {
    first = last = doc->GetCurrentFrame();
  } else if (frame == -1) {
    first = 1;
    last = count;
  } else if (frame > count) {
    return;
  }
  // A failed item is redrawn next time.
  (void)UpdateFrames(change.kind, first, last, change.redrawItems, change.rerender);
}

// Drops the pictures of a range of frames and decides from the kind how much of the viewer's work
// must be repeated. A range that is reversed or reaches outside the document's items is refused as
// a whole.
bool zut_FrameGrid::UpdateFrames(int32_t kind, int32_t first, int32_t last, bool redrawNow,
                                 bool rerender) {
  zut_FrameGridDoc* doc = GetFrameDoc();
  if (!IsCreated() || doc->GetState() != kGridDocReady || first < 1 || first > last ||
      last > doc->GetCachedItemCount()) {
    return false;
  }
  // Reload means the frame has to be prepared again, redisplay that its display stages have to be.
  // Kinds 9, 10, 14 and 16 need neither, kind 11 needs only the second, and kinds not named below
  // need both.
  bool reload = true, redisplay = true, framesChanged = false;
  if (kind == 9 || kind == 10 || kind == 14 || kind == 16) {
    reload = redisplay = false;
    framesChanged = kind == 14 || kind == 16;
  } else if (kind == 11) {
    reload = false;
  } else if (kind == 8 || kind == 13) {
    // For pixels reported as grey or indexed, a refresh of the display stages is enough. Asking
    // may itself render a pending frame, since it goes through Viewer().
    reload = !Viewer().HasPixelKindFlags(PixelKindGrey | PixelKindIndexed);
  }
  const bool mark = redrawNow && GetView() && IsViewActive();
  for (int32_t item = first; item <= last; ++item) {
    // Pictures go for the whole range whatever the kind, but only cells in view are marked for
    // drawing. Kind 15 also removes the frame itself from the frame cache.
    doc->ForgetItemPicture(item);
    if (kind == 15 && doc->UsesFrameCache()) doc->RemoveItemFrame(item);
    if (mark && GetView()->IsItemVisible(item, true)) doc->MarkItemDirty(item);
  }
  const int32_t current = doc->GetCurrentFrame();
  // The viewer holds just the current frame, so for a change to frames 3 to 5 it turns stale if
  // frame 4 is current and is kept if frame 8 is.
  if (!rerender && (reload || redisplay) && current >= first && current <= last) {
    // Rendered again when next needed, from the display values as they are then.
    RenderCurrentFrame();
  }
  if (rerender && (reload || redisplay)) {
    // A loaded, up-to-date viewer can redo its display stages at once without preparing the frame
    // again. A stale one would refresh an outdated frame, so it is left to the next full
    // rendering.
    if (!reload && !viewerStale_ && viewer_.GetState() > kDocLoaded) {
      media::OSErr err = viewer_.RefreshDisplayStages();
      if (err != media::noErr) RECORD_ERROR(err);
    } else {
      RenderCurrentFrame();
    }
  }
  if (framesChanged) {
    SendDk(frame_grid_msg::kFramesChangedFamily, frame_grid_msg::kFramesChangedCode, 0);
  }
  return true;
}

// The pictures are dropped even if the view is inactive, so cells shown later are not drawn from
// old ones.
bool zut_FrameGrid::RefreshAllItems() {
  if (GetDocument()->GetState() != kGridDocReady) return false;
  GetDocument()->ForgetAllItemPictures();
  if (IsViewActive()) RefreshVisibleItems();
  return true;
}

// Takes grid messages from its own view only; others are dropped without reaching the base class,
// which sees just the codes not handled here.
void zut_FrameGrid::ListenToMessage(const CP_Message& message) {
  if (message.family != grid_msg::kFamily || GetView() == nullptr || message.sender != GetView()) {
    return;
  }
  switch (message.code) {
    case grid_msg::kPress:
      HandleMouseDown(message.payload.Number32());
      return;
    case grid_msg::kDoubleClick:
      HandleDoubleClick(message.payload.Number32());
      return;
    case grid_msg::kScrolledToItem: {
      // The frame the user scrolled to is the one every command and readout then acts on. The
      // wheel turns a window that is not the active one too: its frame follows all the same.
      const int32_t item = message.payload.Number32();
      zut_FrameGridDoc* doc = GetFrameDoc();
      if (IsViewShown() && item >= 1 && item <= doc->GetCachedItemCount() &&
          item != doc->GetCurrentFrame())
        SendDk(frame_grid_msg::kGoToFrameFamily, frame_grid_msg::kGoToFrameCode, item);
      return;
    }
    case grid_msg::kHidden:
      ClearShapeSelection(false, true);
      return;
    case grid_msg::kInUse:
      Notify<GridNotice::ViewInUse>();
      return;
    case grid_msg::kEditOrCopy:
      Notify<GridNotice::EditOrCopy>(message.payload.Number());
      ClearShapeSelection(false, true);
      return;
    case grid_msg::kResized:
      // The cells are fitted before the notice goes out, so its receivers find the new size.
      FitCellsToView();
      Notify<GridNotice::CurrentItemChanged>();
      return;
    case grid_msg::kCurrentItemChanged:
      Notify<GridNotice::CurrentItemChanged>();
      return;
    case grid_msg::kCineEnded:
      Notify<GridNotice::CineEnded>();
      return;
    case grid_msg::kRenderProgress:
      Notify<GridNotice::RenderProgress>(message.payload.Number());
      return;
    case grid_msg::kRenderFinished:
      // The value is 1 only if the document uses a frame cache and that cache holds the frames of
      // its items; without a cache it is 0.
      Notify<GridNotice::RenderFinished>(
          GetDocument()->UsesFrameCache() && GetDocument()->AreAllItemFramesCached() ? 1 : 0);
      return;
    default:
      zut_BaseGridControl::ListenToMessage(message);
  }
}
