/*
 * Answers questions about a frame grid and passes orders on to it, working through grid_ alone.
 * Some methods only forward; the others combine the grid's document, view and picture cache, and
 * check first whether the view is active or a part is there. Frames and grid items share one
 * numbering from 1, with 0 for none. Showing a frame means updating the grid, scrolling to the
 * current item and leaving the drawing to the next paint.
 */
#include "windows/zut_FrameGridWinPort.h"

#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_GridBaseView.h"
#include "documents/zut_PictureCache.h"
#include "documents/zut_QTViewerDoc.h"

bool zut_FrameGridWinPort::IsViewActive() { return grid_.IsViewActive(); }

bool zut_FrameGridWinPort::CanScrollCurrentImage() {
  zut_FrameGridDoc* doc = grid_.GetFrameDoc();
  int32_t vertical = 0, horizontal = 0;
  // One nonzero limit is enough: an image that fits in height but not in width can still be
  // scrolled.
  return doc != nullptr &&
         doc->GetItemScrollLimits(doc->GetCurrentFrame(), &vertical, &horizontal) &&
         (vertical != 0 || horizontal != 0);
}

bool zut_FrameGridWinPort::CanRunCine() { return grid_.CanRunCine(); }

bool zut_FrameGridWinPort::IsReadyToPlay() {
  if (!grid_.CanRunCine()) return false;
  dk_SequenceBase* sequence = grid_.GetFrameDoc()->GetSequence();
  // A sequence without a frame range is ready at once; one with a range has to wait until all its
  // frames are cached.
  return sequence != nullptr && (!sequence->HasFrameRange() || grid_.AreAllFramesCached());
}

bool zut_FrameGridWinPort::HasRenderedFrame() { return grid_.HasRenderedFrame(); }

bool zut_FrameGridWinPort::IsVoiWindowingActive() { return grid_.IsVoiWindowingActive(); }

GridLayout zut_FrameGridWinPort::GetLayout() {
  return GridLayout{grid_.GetLayoutRows(), grid_.GetLayoutColumns()};
}

media::OSErr zut_FrameGridWinPort::PlayCine(int32_t frame, bool forward, int32_t loopMode) {
  return grid_.PlayCine(frame, forward, loopMode);
}

void zut_FrameGridWinPort::StopCine() { grid_.StopCine(true); }

bool zut_FrameGridWinPort::AllFramesCached(dk_SequenceBase* sequence) {
  if (sequence == nullptr) return false;
  // The grid answers for its own sequence. Another sequence is looked up in the cache frame by
  // frame, by the pair of keys it gives for each frame, and the first frame not found ends the
  // search.
  if (sequence == grid_.GetFrameDoc()->GetSequence()) return grid_.AreAllFramesCached();
  zut_PictureCache* cache = grid_.GetFrameDoc()->GetFrameCacheView();
  // Without the count check, an empty sequence would pass the loop untested and count as fully
  // cached.
  if (cache == nullptr || sequence->GetFrameCount() < 1) return false;
  for (int32_t i = 1; i <= sequence->GetFrameCount(); ++i) {
    int32_t frameKey = 0;
    uint32_t ownerKey = 0;
    sequence->GetFrameCacheKey(i, &frameKey, &ownerKey);
    if (!cache->HasFrame(frameKey, ownerKey)) return false;
  }
  return true;
}

double zut_FrameGridWinPort::GetMeasuredFrameRate() { return grid_.GetMeasuredFrameRate(); }

int64_t zut_FrameGridWinPort::GetCineClockMs() { return grid_.GetCineClockMs(); }

void zut_FrameGridWinPort::NotifyFramesChanged(const FramesChange& change) {
  grid_.NotifyFramesChanged(change);
}

BaseMeasurement* zut_FrameGridWinPort::GetContextShape() {
  zut_FrameGridView* view = grid_.GetFrameView();
  return grid_.IsViewActive() && view != nullptr ? view->GetContextShape() : nullptr;
}

int32_t zut_FrameGridWinPort::GetContextFrame() {
  zut_FrameGridView* view = grid_.GetFrameView();
  if (!grid_.IsViewActive() || view == nullptr) return 0;
  // An item of the frame grid is the frame of the same number in its sequence.
  const int32_t item = view->GetContextItem();
  // An item number without a frame behind it is answered as 0, like an inactive view.
  return grid_.GetFrameDoc()->ItemFrame(item) != nullptr ? item : 0;
}

bool zut_FrameGridWinPort::IsContextItemCurrent() {
  zut_FrameGridView* view = grid_.GetFrameView();
  // The test for > 0 keeps "no item" from matching a current frame number of 0.
  return grid_.IsViewActive() && view != nullptr && view->GetContextItem() > 0 &&
         view->GetContextItem() == grid_.GetFrameDoc()->GetCurrentFrame();
}

void zut_FrameGridWinPort::ClearShapeSelection() { grid_.ClearShapeSelection(false, true); }

void zut_FrameGridWinPort::HideItemTip() { grid_.HideItemTip(); }

void zut_FrameGridWinPort::RedrawCurrentItem(int32_t kind) {
  zut_FrameGridDoc* doc = grid_.GetFrameDoc();
  if (!grid_.IsViewActive() || doc == nullptr) return;
  // The item is passed as both first and last below, so that one cell is redrawn and not the whole
  // grid.
  const int32_t item = doc->GetCurrentFrame();
  // False only for a grid that is not ready, which draws everything once it is.
  if (doc->IsValidItem(item)) (void)grid_.UpdateFrames(kind, item, item, true, true);
}

media::OSErr zut_FrameGridWinPort::CopyCurrentItemPicture() {
  zut_FrameGridDoc* doc = grid_.GetFrameDoc();
  return doc != nullptr ? doc->CopyCurrentItemToClipboard(nullptr) : media::paramErr;
}

bool zut_FrameGridWinPort::ShowCurrentItem(bool keepStrip) {
  // A rebind is enough to move the active-item ring; a full rebuild would remake every cell on
  // each frame step, cine included.
  (void)keepStrip;
  // The update comes before the scrolling, which is left out when the update fails; the view is
  // invalidated in both cases.
  const bool shown = grid_.Update(kGridChangeRebind);
  zut_GridBaseView* view = grid_.GetView();
  if (view == nullptr) return shown;
  // Out of range: stays.
  if (shown) (void)view->ScrollToItem(grid_.GetFrameDoc()->GetCurrentFrame(), true, false);
  // Drawn in the next paint: steps that come faster than paints draw only the last frame.
  view->InvalidateAll();
  return shown;
}

bool zut_FrameGridWinPort::ShowSteppedFrame() {
  // ShowCurrentItem runs only when the grid's own quicker step answers false; after a true answer
  // nothing more is updated or scrolled here.
  return grid_.ShowSteppedFrame() || ShowCurrentItem(false);
}

bool zut_FrameGridWinPort::SetDeferredDrawing(bool on) {
  zut_FrameGridDoc* doc = grid_.GetFrameDoc();
  if (doc == nullptr) return false;
  // Read before the flag is set, so the caller can put the old state back later. The qualified
  // name calls the base class's version directly, even if a derived class overrides it. Without a
  // document the answer is false, the same as for a flag that was off.
  const bool before = doc->zut_BaseGridDoc::IsDeferredDrawing();
  doc->SetDeferredDrawingFlag(on);
  return before;
}

void zut_FrameGridWinPort::RedrawVisibleItems() {
  if (zut_GridBaseView* view = grid_.GetView(); view != nullptr && grid_.IsViewActive())
    view->Refresh();
}

zut_QTViewerDoc* zut_FrameGridWinPort::CurrentFrameDocument() {
  // The pointer leads to the viewer that the grid hands out by reference, so the caller must not
  // delete it. It is null as long as no frame has been rendered.
  return grid_.HasRenderedFrame() ? &grid_.GetViewer() : nullptr;
}
