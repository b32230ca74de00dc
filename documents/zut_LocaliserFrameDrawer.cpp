/*
 * Draws localiser frames and their overlays by driving one viewer document that the object keeps
 * from call to call. LoadFrame has to succeed first: the sizes and both drawing calls read the
 * document it filled, and without a drawable document the bounds come back empty and DrawFrame
 * fails. A caller then draws the frame into the current port and lays the overlays over the same
 * rectangle.
 */
#include "documents/zut_LocaliserFrameDrawer.h"

#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameComposition.h"

using media::OSErr;

zut_LocaliserFrameDrawer::zut_LocaliserFrameDrawer(zut_ImageBuffer* frameCache, bool* cacheBusy)
    : frameCache_(frameCache), cacheBusy_(cacheBusy) {}

zut_LocaliserFrameDrawer::~zut_LocaliserFrameDrawer() = default;

OSErr zut_LocaliserFrameDrawer::LoadFrame(dk_SequenceBase* sequence) {
  if (!sequence) return media::paramErr;
  OSErr err = document_.SetSequence(sequence);
  if (err != media::noErr) return err;
  document_.ResetFrameState();
  // The cache is lent only while nobody holds it busy. A null mark counts as not busy, and a mark
  // found set stays set, because the code below clears it only after lending.
  const bool lend = frameCache_ != nullptr && !(cacheBusy_ != nullptr && *cacheBusy_);
  if (lend) {
    if (!lent_) lent_ = std::make_unique<zut_ImageBufferCache>(frameCache_);
    if (cacheBusy_) *cacheBusy_ = true;
    document_.SetPictureCache(lent_.get());
  }
  err = document_.ReloadCurrentFrame();
  // Undone before the result is looked at, so a failed reload also detaches the cache and clears
  // the mark.
  if (lend) {
    document_.SetPictureCache(nullptr);
    if (cacheBusy_) *cacheBusy_ = false;
  }
  // A reload may report success and still leave nothing to draw; the caller gets paramErr then.
  if (err == media::noErr && document_.GetState() != kDocDrawable) err = media::paramErr;
  return err;
}

media::Rect zut_LocaliserFrameDrawer::GetImageBounds() {
  media::Rect r{};
  if (document_.GetState() != kDocDrawable || document_.GetImageBounds(&r) != media::noErr) {
    return media::Rect{};
  }
  return r;
}

dk_FrameSize zut_LocaliserFrameDrawer::GetAspectSize() {
  dk_FrameSize size;
  if (document_.GetState() != kDocDrawable) return size;
  size.width = media::Clamp16(document_.GetAspectWidth());
  size.height = media::Clamp16(document_.GetAspectHeight());
  return size;
}

OSErr zut_LocaliserFrameDrawer::DrawFrame(const media::Rect& into) {
  if (document_.GetState() != kDocDrawable) return media::paramErr;
  media::CGrafPtr port = nullptr;
  media::GDHandle device = nullptr;
  media::GetGWorld(&port, &device);
  if (!port) return media::paramErr;
  return document_.DrawIntoGWorldWithQuality(port, nullptr, &into, kDocTransferMode,
                                             kDocBestQuality, nullptr);
}

OSErr zut_LocaliserFrameDrawer::DrawOverlays(dk_SequenceBase* sequence, media::GWorldPtr world,
                                             const media::Rect& frameRect) {
  if (!sequence || !world) return media::paramErr;
  const media::Rect bounds = GetImageBounds();
  // Having nothing to draw over counts as success.
  if (!sequence->GetFrameInfo(sequence->GetCurrentFrame()) || media::EmptyRect(&bounds) ||
      media::EmptyRect(&frameRect))
    return media::noErr;
  // The overlay planes, placed and turned as the frame was drawn.
  FrameRenderRequest request;
  request.prefs = document_.GetPrefs();
  request.sequence = sequence;
  request.frame = sequence->GetCurrentFrame();
  request.destination = world;
  request.shapeDataSource = &document_;
  // The bounds come from the document but the frame number from the sequence, so `sequence` must
  // be the one last loaded, still at the same current frame.
  request.imageRect = request.transformImageRect = bounds;
  request.annotationRect = request.drawingRect = frameRect;
  request.drawOverlays = 1;
  return RenderFrameWithOverlays(request);
}
