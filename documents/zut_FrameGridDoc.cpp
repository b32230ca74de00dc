#include "documents/zut_FrameGridDoc.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppHelpers.h"
#include "dicom_model/dk_Annotations.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceSavers.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_FrameComposition.h"
#include "documents/zut_QTViewerDoc.h"
#include "documents/zut_Tool.h"
#include "imaging/CImporterPlus.h"
#include "imaging/zut_FrameOrientation.h"
#include "imaging/zut_GWorldBuilders.h"
#include "imaging/zut_ImageBuffer.h"
#include "imaging/zut_ImageSource.h"
#include "imaging/zut_QTOverlays.h"
#include "kit/CP_Clipboard.h"
#include "media/CopyBits.h"
#include "media/QuickDraw.h"

using media::GWorldPtr;
using media::OSErr;
using media::Rect;

namespace {

// A new 32-bit world of the size, owned.
OwnedGWorld NewWorld(const media::Rect& size) {
  media::GWorldPtr world = nullptr;
  if (media::NewGWorld(&world, 32, &size, nullptr, nullptr, 0) != media::noErr) return {};
  return OwnedGWorld(world);
}

}  // namespace

zut_FrameGridDoc::zut_FrameGridDoc() = default;

zut_FrameGridDoc::~zut_FrameGridDoc() { DropMaskCache(); }

void zut_FrameGridDoc::SetFrameCacheTarget(zut_ImageBuffer* cache) {
  SetFrameCache(cache);
  frameCacheView_ = cache ? std::make_unique<zut_ImageBufferCache>(cache) : nullptr;
}

bool zut_FrameGridDoc::IsItemPictureValid(int32_t item) {
  if (!zut_BaseGridDoc::IsItemPictureValid(item)) return false;
  zut_FrameGridInfoItem* r = GetFrameItemRecord(item);
  const dk_FrameInfo* f = ItemFrame(item);
  if (r == nullptr || f == nullptr || !r->drawnWindowKnown) return true;
  if (r->drawnWindowWidth == f->display.windowWidth &&
      r->drawnWindowCentre == f->display.windowCentre)
    return true;
  // Shown with the old window, its cell is drawn again with the new one.
  int32_t k1 = 0, k2 = 0;
  GetItemPictureKeys(item, &k1, &k2);
  if (zut_ImageBuffer* pictures = GetItemCache()) pictures->FlagFrame(k1, k2);
  r->drawnWindowKnown = false;
  MarkItemChanged(item);
  return false;
}

dk_FrameInfo* zut_FrameGridDoc::ItemFrame(int32_t item) {
  if (!sequence_ || GetState() < kGridDocLaidOut || item < 1 || item > GetCachedItemCount()) {
    return nullptr;
  }
  return sequence_->GetFrameInfo(item);
}

dk_ImageSource* zut_FrameGridDoc::GetItemImageSource(int32_t item) {
  dk_FrameInfo* f = ItemFrame(item);
  return f ? f->imageSource : nullptr;
}

int32_t zut_FrameGridDoc::GetItemFrameNumber(int32_t item) {
  dk_FrameInfo* f = ItemFrame(item);
  return f ? f->frameNumber : 0;
}

FrameDisplayState* zut_FrameGridDoc::GetItemDisplayState(int32_t item) {
  dk_FrameInfo* f = ItemFrame(item);
  return f ? &f->display : nullptr;
}

dk_ImageFile* zut_FrameGridDoc::GetItemElement(int32_t item) {
  dk_FrameInfo* f = ItemFrame(item);
  return f ? f->element : nullptr;
}

bool zut_FrameGridDoc::HasFrameCache() {
  return GetFrameCache() != nullptr && sequence_ != nullptr && sequence_->IsDicom();
}

bool zut_FrameGridDoc::HasItemCache() { return GetItemCache() != nullptr && !oneFramePerView_; }

int32_t zut_FrameGridDoc::GetItemCount() { return sequence_ ? sequence_->GetFrameCount() : 0; }

bool zut_FrameGridDoc::IsDeferredDrawing() {
  return zut_BaseGridDoc::IsDeferredDrawing() && !oneFramePerView_;
}

bool zut_FrameGridDoc::Rebuild(int32_t changeKinds) {
  if (changeKinds & kGridChangeItemCount) DropMaskCache();
  return zut_BaseGridDoc::Rebuild(changeKinds);
}

void zut_FrameGridDoc::RebuildItemRecords() {
  int32_t count = GetItemCount();
  MakeItemRecords<zut_FrameGridInfoItem>(std::max(count, 0));
  if (zut_ImageBuffer* frames = GetFrameCache()) {
    frames->ReleaseKeptFrames();
    for (int32_t i = 1; i <= count; ++i) {
      int32_t k1 = 0, k2 = 0;
      GetItemFrameKeys(i, &k1, &k2);
      if (k1 != 0) frames->KeepFrame(k1, k2);
    }
  }
  if (zut_ImageBuffer* pictures = GetItemCache()) {
    // Out-of-date pictures go, but for those of the items: each shows until it is drawn again.
    std::set<std::pair<int32_t, int32_t>> shown;
    for (int32_t i = 1; i <= count; ++i) {
      int32_t k1 = 0, k2 = 0;
      GetItemPictureKeys(i, &k1, &k2);
      if (k1 != 0) shown.emplace(k1, k2);
    }
    std::vector<std::pair<int32_t, int32_t>> stale;
    for (const FrameCacheEntry* e : pictures->Entries()) {
      if ((e->userFlags & kFrameFlagMarked) != 0 && shown.count({e->frameKey, e->ownerKey}) == 0)
        stale.emplace_back(e->frameKey, e->ownerKey);
    }
    for (const auto& [k1, k2] : stale) (void)pictures->RemoveFrame(k1, k2);  // absent is fine
    // Entries of earlier sequences drop to priority 1, so that background rendering (limit 2)
    // may evict them but never the current sequence's.
    if (!IsItemCacheBusy()) {
      for (const FrameCacheEntry* e : pictures->Entries()) {
        if (e->priority != kFramePriorityKeep) continue;
        if (FrameCacheEntry* entry = pictures->FindEntry(e->frameKey, e->ownerKey)) {
          entry->priority = 1;
        }
      }
    }
    for (int32_t i = 1; i <= count; ++i) {
      int32_t k1 = 0, k2 = 0;
      GetItemPictureKeys(i, &k1, &k2);
      if (k1 != 0) pictures->KeepFrame(k1, k2);
    }
  }
}

void zut_FrameGridDoc::GetItemFrameKeys(int32_t item, int32_t* frameKey, int32_t* ownerKey) {
  *frameKey = 0;
  *ownerKey = 0;
  if (!sequence_ || GetState() < kGridDocLaidOut || item < 1 || item > GetCachedItemCount()) return;
  uint32_t key = 0;
  sequence_->GetFrameCacheKey(item, frameKey, &key);
  *ownerKey = static_cast<int32_t>(key);
  if (key == 0) *frameKey = 0;
}

namespace {

// The keys of a frame's picture: its number in its file and the file.
void PictureKeysOf(const dk_FrameInfo* f, int32_t* frameKey, int32_t* ownerKey) {
  *frameKey = 0;
  *ownerKey = 0;
  if (!f) return;
  uint32_t owner = 0;
  if (f->element) owner = static_cast<uint32_t>(f->element->GetElementNumber());
  if (owner == 0 && f->imageSource) {
    owner = f->imageSource->GetSerialNumber();
  }
  if (owner == 0 || f->frameNumber <= 0) return;
  *frameKey = f->frameNumber;
  *ownerKey = static_cast<int32_t>(owner);
}

}  // namespace

void zut_FrameGridDoc::GetItemPictureKeys(int32_t item, int32_t* frameKey, int32_t* ownerKey) {
  PictureKeysOf(ItemFrame(item), frameKey, ownerKey);
}

bool zut_FrameGridDoc::FlagFramePictures(dk_SequenceBase* sequence, int32_t frame) {
  zut_ImageBuffer* pictures = GetItemCache();
  if (!sequence || !pictures || IsItemCacheBusy()) return false;
  const int32_t first = frame > 0 ? frame : 1;
  const int32_t last = frame > 0 ? frame : sequence->GetFrameCount();
  for (int32_t i = first; i <= last; ++i) {
    int32_t k1 = 0, k2 = 0;
    PictureKeysOf(sequence->GetFrameInfo(i), &k1, &k2);
    if (k1 != 0) pictures->FlagFrame(k1, k2);
  }
  NoteNewWork();
  return true;
}

bool zut_FrameGridDoc::SetCurrentFrame(int32_t frame) {
  if (!sequence_ || frame < 1 || frame > GetCachedItemCount()) return false;
  // Answers the frame count only.
  if (frame <= sequence_->GetFrameCount()) (void)sequence_->SetCurrentFrame(frame);
  return true;
}

int32_t zut_FrameGridDoc::GetCurrentFrame() { return sequence_ ? sequence_->GetCurrentFrame() : 0; }

OSErr zut_FrameGridDoc::GoToItemFrame(int32_t item) {
  if (!sequence_ || GetState() < kGridDocLaidOut || item < 1 || item > GetCachedItemCount()) {
    return media::paramErr;
  }
  (void)sequence_->SetCurrentFrame(item);  // answers the frame count only
  return media::noErr;
}

void zut_FrameGridDoc::DropMaskCache() {
  mask_.reset();
  maskSequence_ = nullptr;
  maskFrame_ = 0;
  maskShift_[0] = maskShift_[1] = 0;
}

OSErr zut_FrameGridDoc::PrepareSubtractionMask(int32_t item, zut_QTViewerDoc* viewer) {
  if (GetState() != kGridDocReady || !viewer || !IsValidItem(item) || !sequence_) {
    return media::paramErr;
  }
  SequenceViewState* state = sequence_->GetViewState();
  if (!state || !state->subtractionOn) {
    DropMaskCache();
    viewer->SetMaskImage(nullptr);
    viewer->SetMaskShift(nullptr);
    return media::noErr;
  }
  if (item > sequence_->GetFrameCount() || item < state->contrastFirst ||
      item > state->contrastLast) {
    // Outside the range the frame is decoded plain.
    viewer->SetMaskImage(nullptr);
    viewer->SetMaskShift(nullptr);
    return media::noErr;
  }
  const bool reuse = mask_ && maskSequence_ == sequence_ && maskFrame_ == state->maskFrame &&
                     maskShift_[0] == state->maskShift[0] && maskShift_[1] == state->maskShift[1];
  if (!reuse) {
    DropMaskCache();
    if (state->maskFrame < 1 || state->maskFrame > GetCachedItemCount()) return media::paramErr;
    dk_FrameInfo* f = sequence_->GetFrameInfo(state->maskFrame);
    auto* source = f ? dynamic_cast<zut_ImageSource*>(f->imageSource) : nullptr;
    CImporter* importer = source ? source->GetImporter() : nullptr;
    if (!importer) return media::paramErr;
    int32_t previous = 0;
    (void)importer->GetImageIndex(&previous);  // unsaid: not put back
    OSErr err = importer->SetImageIndex(f->frameNumber);
    std::unique_ptr<zut_Offscreen> decoded;
    if (err == media::noErr) err = MakeDicomOffscreen(importer, &decoded);
    if (previous > 0) (void)importer->SetImageIndex(previous);  // best effort: put back
    if (err != media::noErr) return err;
    if (decoded) {
      ++maskDecodes_;
      mask_ = std::move(decoded);
      maskSequence_ = sequence_;
      maskFrame_ = state->maskFrame;
      maskShift_[0] = state->maskShift[0];
      maskShift_[1] = state->maskShift[1];
    }
  }
  viewer->SetMaskImage(mask_.get());
  viewer->SetMaskShift(mask_ ? maskShift_ : nullptr);
  return media::noErr;
}

namespace {

// The union of the window limits of a sequence's described frames.
struct SequenceRegion {
  bool known = false;
  uint32_t minWidth = 0, maxWidth = 0;
  int32_t lowCentre = 0, highCentre = 0;
  // The same for the frames of real values (a float map), in their values.
  bool realKnown = false;
  double realMinWidth = 0, realMaxWidth = 0, realLowCentre = 0, realHighCentre = 0;
  bool operator==(const SequenceRegion&) const = default;
};

// The pictures of every item but `item` are out of date and drawn again.
void RedrawOtherItemPictures(zut_FrameGridDoc* doc, int32_t item) {
  zut_ImageBuffer* pictures = doc->GetItemCache();
  for (int32_t i = 1; i <= doc->GetCachedItemCount(); ++i) {
    if (i == item) continue;
    if (pictures != nullptr && doc->IsItemPictureCached(i)) {
      int32_t k1 = 0, k2 = 0;
      doc->GetItemPictureKeys(i, &k1, &k2);
      pictures->FlagFrame(k1, k2);
    }
    doc->MarkItemChanged(i);
  }
}

SequenceRegion RegionOf(dk_SequenceBase* sequence) {
  SequenceRegion r;
  r.known = sequence->GetRegionBounds(&r.minWidth, &r.lowCentre, &r.maxWidth, &r.highCentre) ==
            media::noErr;
  r.realKnown = sequence->GetRealRegionBounds(&r.realMinWidth, &r.realLowCentre, &r.realMaxWidth,
                                              &r.realHighCentre);
  return r;
}

}  // namespace

OSErr zut_FrameGridDoc::PrepareItemDocument(zut_QTViewerDoc* viewer, int32_t item) {
  if (!viewer || !sequence_) return media::paramErr;
  if (item == 0) item = GetCurrentFrame();
  if (GetState() != kGridDocReady || !IsValidItem(item)) return media::paramErr;
  viewer->SetPrefs(prefs_);
  // A frame described for the first time may widen the sequence's window limits, and with them
  // the default window of the frames drawn before it: their pictures are drawn again.
  const SequenceRegion before = RegionOf(sequence_);
  OSErr err = media::noErr;
  {
    dk_CurrentFrameSaver keep(sequence_);
    err = viewer->SetSequence(sequence_);
    if (err == media::noErr && item != sequence_->GetCurrentFrame()) err = GoToItemFrame(item);
    if (err == media::noErr && (!HasFrameCache() || !IsItemFrameCached(item))) {
      err = PrepareSubtractionMask(item, viewer);
    }
    if (err == media::noErr) {
      if (HasFrameCache() && frameCacheView_) {
        viewer->SetPictureCache(frameCacheView_.get());
        viewer->SetCachePriorities(2, 3);
      } else {
        viewer->SetPictureCache(nullptr);
      }
      err = viewer->ReloadCurrentFrame();
    }
    viewer->SetMaskShift(nullptr);
    viewer->SetPictureCache(nullptr);
    viewer->SetMaskImage(nullptr);
  }
  if (err == media::noErr && !(RegionOf(sequence_) == before)) RedrawOtherItemPictures(this, item);
  if (err == media::noErr) err = ComputeItemGeometry(item, viewer);
  return err;
}

OSErr zut_FrameGridDoc::LoadItemStoredFrame(zut_QTViewerDoc* loader, int32_t item,
                                            zut_CineFrameHolder* holder) {
  if (!loader || !holder || !sequence_ || GetState() != kGridDocReady || !IsValidItem(item)) {
    return media::paramErr;
  }
  dk_CurrentFrameSaver keep(sequence_);
  OSErr err = loader->SetSequence(sequence_);
  if (err == media::noErr) err = GoToItemFrame(item);
  if (err == media::noErr && (!HasFrameCache() || !IsItemFrameCached(item))) {
    err = PrepareSubtractionMask(item, loader);
  }
  if (err == media::noErr) {
    loader->SetPictureCache(HasFrameCache() ? frameCacheView_.get() : nullptr);
    // A run plays its frames over and over: one that must evict a kept frame (of this run, of
    // a window's current sequence) or the inflated copy it is read from to be cached would
    // only evict what the run reads next, and every loop would write the spool again. Such a
    // frame is shown without being kept; it is read from its source in the next loop too.
    loader->SetCachePriorities(kFramePriorityKeep, kFramePriorityKeep);
    err = loader->LoadCineFrame(item, holder);
  }
  loader->SetMaskShift(nullptr);
  loader->SetPictureCache(nullptr);
  loader->SetMaskImage(nullptr);
  return err;
}

OSErr zut_FrameGridDoc::ComputeItemGeometry(int32_t item, zut_QTViewerDoc* viewer) {
  dk_FrameInfo* f = ItemFrame(item);
  if (!f || !viewer) return media::paramErr;
  FrameDisplayState& display = f->display;
  const int32_t W = viewer->GetWidth(), H = viewer->GetHeight();
  if (W <= 0 || H <= 0) return media::paramErr;
  Rect content;
  GetCellContentRect(&content);
  const int32_t aspect = f->GetPixelAspect();
  if (display.fitToWindow) {
    double fh = static_cast<double>(media::RectWidth(content)) / W;
    double fv = static_cast<double>(media::RectHeight(content)) / H;
    if (aspect > 0 && aspect != kFixedOne) {
      double a = aspect / 65536.0;
      if (a < 1.0) {
        fh *= a;
      } else {
        fv /= a;
      }
    }
    double fit = std::min(fh, fv);
    int32_t zoom = kFixedOne;
    // The document's own rule, or the user's choice in the preferences.
    const bool mayMagnify = GetFitMayMagnify() || (prefs_ != nullptr && prefs_->HasRecord() &&
                                                   prefs_->Record().fitMayMagnify == 1);
    if (mayMagnify || fit < 1.0) zoom = static_cast<int32_t>(fit * 65536.0);
    if (zoom > 0 && zoom != display.zoom) {
      display.zoom = zoom;
      if (item == GetActiveItem()) ++zoomChanges_;
    }
  }
  // Setting the zoom re-clamps the item's old scroll, which stores that scroll's centre as the
  // frame's pan: the pan the frame holds must be read before.
  const int32_t pan[2] = {display.pan[0], display.pan[1]};
  SetItemImageSize(item, H, W);
  SetItemZoom(item, display.zoom, aspect > 0 ? aspect : kFixedOne);
  if (pan[0] == 0 && pan[1] == 0) {
    // A frame never panned keeps no pan: the re-clamp of a scroll left from another geometry
    // (the cell before the window's layout settled) is not the user's, and would offer Revert.
    display.pan[0] = display.pan[1] = 0;
  } else {
    zut_FrameGridInfoItem* r = GetFrameItemRecord(item);
    int32_t h = 0, w = 0;
    if (r && GetItemScaledSize(item, &h, &w)) {
      double ph = pan[0] / 65536.0 * w;
      double pv = pan[1] / 65536.0 * h;
      if (ph >= 0 && pv >= 0) {
        int32_t sh = RoundHalfAway(ph - media::RectWidth(content) / 2.0);
        int32_t sv = RoundHalfAway(pv - media::RectHeight(content) / 2.0);
        SetItemScroll(item, sh, sv);
      }
    }
  }
  return media::noErr;
}

void zut_FrameGridDoc::ItemScrollChanged(int32_t item) {
  // The centre of the shown part becomes the frame's pan, so that a change of zoom keeps it.
  dk_FrameInfo* f = ItemFrame(item);
  zut_FrameGridInfoItem* r = GetFrameItemRecord(item);
  int32_t h = 0, w = 0;
  if (!f || !r || !GetItemScaledSize(item, &h, &w) || h <= 0 || w <= 0) return;
  int32_t limitV = 0, limitH = 0;
  if (!GetItemScrollLimits(item, &limitV, &limitH) || (limitV == 0 && limitH == 0)) return;
  Rect content;
  GetCellContentRect(&content);
  double cx = r->scrollH + std::min(media::RectWidth(content), w) / 2.0;
  double cy = r->scrollV + std::min(media::RectHeight(content), h) / 2.0;
  f->display.pan[0] = static_cast<int32_t>(cx / w * 65536.0);
  f->display.pan[1] = static_cast<int32_t>(cy / h * 65536.0);
}

OSErr zut_FrameGridDoc::DrawItemImageWithDocument(const Rect& rect, int32_t item,
                                                  media::GWorldPtr world, zut_QTViewerDoc* viewer,
                                                  media::CodecQ quality) {
  if (!viewer || viewer->GetState() != kDocDrawable || !world) return media::paramErr;
  OSErr err = ComputeItemGeometry(item, viewer);
  if (err != media::noErr) return err;
  GridRect visible;
  Rect placed;
  if (!GetItemVisibleImageRect(item, rect, &visible) || !MapItemRect(item, &placed, rect)) {
    return media::paramErr;
  }
  DocRect source{visible.top, visible.left, visible.bottom, visible.right};
  if (quality == kGridCineQuality) {
    err = viewer->DrawIntoGWorld(world, &source, &placed, kDocTransferMode, nullptr);
  } else if (quality == kGridDragQuality) {
    err = viewer->DrawIntoGWorldWithQuality(world, &source, &placed, media::srcCopy, quality,
                                            nullptr);
  } else {
    err = viewer->DrawIntoGWorldWithQuality(world, &source, &placed, kDocTransferMode, quality,
                                            nullptr);
  }
  if (err != media::noErr) return err;
  if (zut_FrameGridInfoItem* r = GetFrameItemRecord(item)) {
    if (const dk_FrameInfo* f = ItemFrame(item)) {
      r->drawnWindowKnown = true;
      r->drawnWindowWidth = f->display.windowWidth;
      r->drawnWindowCentre = f->display.windowCentre;
    }
  }
  // Overlays and shapes are drawn on a best-effort basis: their failure does not fail the item.
  media::OSErr overlays = DrawItemOverlays(item, world, rect);
  if (overlays != media::noErr) RECORD_ERROR(overlays);
  media::OSErr shapes = DrawItemShapes(item, world, rect, viewer);
  if (shapes != media::noErr) RECORD_ERROR(shapes);
  return media::noErr;
}

OSErr zut_FrameGridDoc::DrawItemOverlays(int32_t item, GWorldPtr world, const Rect& rect) {
  if (!drawOverlays_ || !sequence_ || !world || !sequence_->HasOverlayData()) return media::noErr;
  SequenceViewState* state = sequence_->GetViewState();
  if (!state || !state->showDicomOverlays) return media::noErr;
  dk_FrameInfo* f = ItemFrame(item);
  auto* source = f ? dynamic_cast<zut_ImageSource*>(f->imageSource) : nullptr;
  constexpr int32_t kDicomSource = 2;
  if (!source || source->GetKind() != kDicomSource || f->frameNumber <= 0) return media::noErr;
  const FrameOrientation o = FrameOrientation::Of(f->display);
  const bool turned = o.rotation != 0 || o.flipHorizontal || o.flipVertical;
  zut_FrameGridInfoItem* r = GetFrameItemRecord(item);
  int32_t h = 0, w = 0;
  Rect placed;
  if (!r || !GetItemScaledSize(item, &h, &w) || !MapItemRect(item, &placed, rect)) {
    return media::paramErr;
  }
  // The whole image at the item's scale, placed so that its shown part meets `placed`.
  const Rect whole{
      media::Clamp16(placed.top - r->scrollV), media::Clamp16(placed.left - r->scrollH),
      media::Clamp16(placed.top - r->scrollV + h), media::Clamp16(placed.left - r->scrollH + w)};
  media::GWorldSaver saver(world);
  media::RgnHandle saved = media::NewRgn();
  if (!saved) return media::memFullErr;
  media::GetClip(saved);
  media::ClipRect(&placed);
  OSErr err;
  if (turned) {
    // The planes are turned like the frame and placed by the transform the shapes use.
    FrameGridTransDoc transform(item, this, &rect, nullptr);
    const OverlayPlacement placement = PlacementThrough(&transform, f->display);
    err = DrawSourceFrame(source, f->frameNumber, world, &placed, GetFrameCache(),
                          static_cast<int32_t>(source->GetSerialNumber()), prefs_, &placement);
  } else {
    err = DrawSourceFrame(source, f->frameNumber, world, &whole, GetFrameCache(),
                          static_cast<int32_t>(source->GetSerialNumber()), prefs_);
  }
  media::SetClip(saved);
  media::DisposeRgn(saved);
  return err;
}

OSErr zut_FrameGridDoc::DrawItemImage(int32_t item, media::GWorldPtr world, const Rect& rect) {
  if (renderedViewer_) {
    if (zut_QTViewerDoc* rendered = renderedViewer_(item))
      return DrawItemImageWithDocument(rect, item, world, rendered, kDocBestQuality);
  }
  auto viewer = std::make_unique<zut_QTViewerDoc>();
  OSErr err = PrepareItemDocument(viewer.get(), item);
  if (err != media::noErr) return err;
  return DrawItemImageWithDocument(rect, item, world, viewer.get(), kDocBestQuality);
}

int64_t zut_FrameGridDoc::PictureBytes() {
  Rect content;
  GetCellContentRect(&content);
  const double scale = GetBackingScale();
  return 4 * int64_t{media::ScaleToPixels(scale, media::RectWidth(content))} *
         media::ScaleToPixels(scale, media::RectHeight(content));
}

int64_t zut_FrameGridDoc::FrameBytes() {
  dk_FrameSize size;
  if (sequence_ == nullptr || sequence_->GetFrameSize(&size) != media::noErr) return 0;
  return 2 * int64_t{size.width} * size.height;
}

int64_t zut_FrameGridDoc::WorkAheadItemBytes() {
  if (sequence_ == nullptr || sequence_->HasFrameRange()) return 0;
  // A cache not in use takes nothing; a frame of unknown size counts as one byte, so that the
  // work ahead stays bounded.
  const int64_t bytes =
      (UsesItemCache() ? PictureBytes() : 0) + (UsesFrameCache() ? FrameBytes() : 0);
  return std::max<int64_t>(bytes, 1);
}

OSErr zut_FrameGridDoc::CacheItemFrame(int32_t item, uint32_t priority, uint32_t evictionLimit) {
  if (GetState() != kGridDocReady) return media::paramErr;
  // A frame or picture the spool could not keep is not decoded: work ahead ends where the spool
  // is full of what it may not evict, rather than decode every frame for nothing.
  int64_t needed = 0;
  if (UsesItemCache() && !IsItemPictureValid(item)) needed += PictureBytes();
  if (UsesFrameCache() && !IsItemFrameCached(item)) needed += FrameBytes();
  if (needed > 0 && !CouldMakeRoom(Budget::kDisk, needed, evictionLimit)) return kFrameCacheFullErr;
  if (UsesItemCache() && !IsItemPictureValid(item)) {
    return PrepareItemPicture(item, priority, evictionLimit);
  }
  if (UsesFrameCache() && !IsItemFrameCached(item) && frameCacheView_) {
    auto viewer = std::make_unique<zut_QTViewerDoc>();
    viewer->SetPrefs(prefs_);
    OSErr err = media::noErr;
    {
      dk_CurrentFrameSaver keep(sequence_);
      err = viewer->SetSequence(sequence_);
      if (err == media::noErr) err = GoToItemFrame(item);
      if (err == media::noErr) err = PrepareSubtractionMask(item, viewer.get());
      if (err == media::noErr) {
        err = viewer->CacheCurrentFrame(frameCacheView_.get(), priority, evictionLimit);
      }
      viewer->SetMaskImage(nullptr);
    }
    if (err != media::noErr) return err;
    if (!IsItemFrameCached(item)) return kFrameCacheFullErr;
    if (AreAllItemFramesCached()) DropMaskCache();
  }
  return media::noErr;
}

void zut_FrameGridDoc::RemoveItemFrame(int32_t item) {
  int32_t k1 = 0, k2 = 0;
  GetItemFrameKeys(item, &k1, &k2);
  if (GetFrameCache() && k1 != 0 && GetFrameCache()->FindEntry(k1, k2)) {
    (void)GetFrameCache()->RemoveFrame(k1, k2);  // found just above
    NoteNewWork();
  }
}

OSErr zut_FrameGridDoc::CopyItemToClipboard(int32_t item, const Rect* rect) {
  if (GetState() != kGridDocReady) return media::paramErr;
  if (item == 0) item = GetCurrentFrame();
  if (item <= 0) return media::noErr;
  dk_FrameInfo* f = ItemFrame(item);
  if (!f || !IsValidItem(item)) return media::paramErr;
  Rect wanted{};
  if (rect && !EmptyRect(rect)) {
    wanted = *rect;
  } else {
    wanted = f->GetCropRect();
  }
  OwnedGWorld out;
  if (!EmptyRect(&wanted)) {
    // The part of the frame, oriented as shown and at the item's scale.
    auto viewer = std::make_unique<zut_QTViewerDoc>();
    OSErr err = PrepareItemDocument(viewer.get(), item);
    Rect bounds, display;
    if (err == media::noErr) err = viewer->GetImageBounds(&bounds);
    if (err == media::noErr) {
      err = MapRectToDisplay(wanted, bounds, FrameOrientation::Of(f->display), &display);
    }
    if (err != media::noErr) return err;
    zut_FrameGridInfoItem* r = GetFrameItemRecord(item);
    const int32_t h = static_cast<int32_t>(
        (static_cast<int64_t>(media::RectHeight(display)) * r->scaleV + 0x8000) >> 16);
    const int32_t w = static_cast<int32_t>(
        (static_cast<int64_t>(media::RectWidth(display)) * r->scaleH + 0x8000) >> 16);
    if (h < 1 || w < 1 || h > 0x7FFF || w > 0x7FFF) return media::paramErr;
    Rect size{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
    out = NewWorld(size);
    if (!out) return media::memFullErr;
    DocRect source{display.top, display.left, display.bottom, display.right};
    err = viewer->DrawIntoGWorldWithQuality(out.get(), &source, &size, kDocTransferMode,
                                            kDocBestQuality, nullptr);
    if (err != media::noErr) return err;
    // What the view shows over the frame comes along, as it does on a copy of the whole cell;
    // a layer that cannot be drawn leaves the copy as it is.
    const SequenceViewState* state = sequence_->GetViewState();
    const AnnotationManager* texts = state != nullptr ? state->annotations.get() : nullptr;
    FrameRenderRequest request;
    request.prefs = prefs_;
    request.sequence = sequence_;
    request.frame = item;
    request.destination = out.get();
    request.shapeDataSource = viewer.get();
    request.imageRect = bounds;
    request.annotationRect = size;
    request.transformImageRect = wanted;
    request.drawingRect = size;
    request.drawOverlays = drawOverlays_ && state != nullptr && state->showDicomOverlays ? 1 : 0;
    request.drawShapes = state != nullptr && state->showMeasurements ? 1 : 0;
    request.drawAnnotationText = texts != nullptr && texts->showText ? 1 : 0;
    request.drawRuler = texts != nullptr && texts->showRuler ? 1 : 0;
    if (request.drawOverlays || request.drawShapes || request.drawAnnotationText ||
        request.drawRuler)
      (void)RenderFrameWithOverlays(request);  // the frame is drawn either way
  } else {
    // The whole item as drawn in its cell, in units whatever the screen's ratio: what is
    // copied out of the program keeps its size.
    GWorldPtr cell = GetCellWorld();
    if (!cell) return media::paramErr;
    OwnedGWorld plainCell;
    if (media::GetPortBackingScale(cell) != 1.0) {
      Rect bounds;
      media::GetPortBounds(cell, &bounds);
      plainCell = NewWorld(bounds);
      if (!plainCell) return media::memFullErr;
      cell = plainCell.get();
    }
    Rect content;
    GetCellContentRect(&content);
    OSErr err = RenderItem(item, cell, content);
    if (err != media::noErr) return err;
    Rect size{0, 0, static_cast<int16_t>(media::RectHeight(content)),
              static_cast<int16_t>(media::RectWidth(content))};
    if (EmptyRect(&size)) return media::paramErr;
    out = NewWorld(size);
    if (!out) return media::memFullErr;
    err = media::CopyBits(media::GetGWorldPixMap(cell), media::GetGWorldPixMap(out.get()), &content,
                          &size, media::srcCopy, nullptr);
    if (err != media::noErr) return err;
  }
  // The copy goes on the clipboard as a picture, and as an image for the programs that do not
  // read pictures.
  media::PicHandle picture = nullptr;
  const OSErr made = GWorldToPicture(out.get(), nullptr, &picture, 0);
  media::HandleOwner pictureOwner(picture);
  if (made != media::noErr) return made;
  if (picture == nullptr || media::GetHandleSize(picture) < 1) return media::memFullErr;
  return CP_Clipboard::PutImageAndPicture(out.get(), picture);
}

bool zut_FrameGridDoc::IsShapeKindForTool(media::FourCC kind, int32_t tool) {
  switch (ToolOfGridCode(tool)) {
    case Tool::Crop:
      return kind == media::MakeFourCC("crop");
    case Tool::Select:
      return kind != 0;
    case Tool::Distance:
      return kind == media::MakeFourCC("line");
    case Tool::Rectangle:
      return kind == media::MakeFourCC("rect");
    case Tool::Eraser:
      return kind == media::MakeFourCC("eras");
    case Tool::Ellipse:
      return kind == media::MakeFourCC("oval");
    case Tool::Polygon:
      return kind == media::MakeFourCC("poly");
    case Tool::Density:
      return kind == media::MakeFourCC("eyed");
    case Tool::Comment:
      return kind == media::MakeFourCC("text");
    case Tool::Arrow:
      return kind == media::MakeFourCC("arro");
    default:
      return false;
  }
}
