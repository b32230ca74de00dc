// Cine frames through the viewer document's display stages. The movie gives each frame as it is
// stored; copying it into the raw offscreen and running orientation, brightness/contrast, VOI,
// colour table and inversion there shows it exactly as the same frame shown still.

#include "documents/zut_CineDisplayState.h"

#include <algorithm>
#include <cstring>

#include "app/zut_Alerts.h"
#include "dicom_model/dk_FrameInfo.h"
#include "documents/zut_QTViewerDoc.h"
#include "imaging/zut_QTUtils.h"
#include "media/GWorld.h"
#include "media/PixMap.h"

namespace {

bool SameSize(const media::Rect& a, const media::Rect& b) {
  return media::RectWidth(a) == media::RectWidth(b) && media::RectHeight(a) == media::RectHeight(b);
}

media::Rect BoundsOf(const zut_Offscreen& o) {
  media::Rect r{};
  media::GetPortBounds(o.GetGWorld(), &r);
  return r;
}

media::OSErr CopyPixels(const zut_Offscreen& from, const zut_Offscreen& to) {
  media::PixMapHandle src = from.GetPixMap();
  media::PixMapHandle dst = to.GetPixMap();
  if (media::GetPixMapPixelFormat(src) != media::GetPixMapPixelFormat(dst) ||
      !SameSize(BoundsOf(from), BoundsOf(to))) {
    return media::paramErr;
  }
  media::PixelsStateSaver srcLock(src);
  media::PixelsStateSaver dstLock(dst);
  if (!srcLock.locked() || !dstLock.locked()) return media::memFullErr;
  const int64_t srcStride = media::GetPixRowBytes(src);
  const int64_t dstStride = media::GetPixRowBytes(dst);
  const int64_t rowBytes = std::min<int64_t>(
      media::PixelRowBytes(media::GetPixMapPixelFormat(src), media::RectWidth(BoundsOf(from))),
      std::min(srcStride, dstStride));
  if (rowBytes <= 0) return media::paramErr;
  const auto* s = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(src));
  auto* d = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(dst));
  const int32_t rows = media::RectHeight(BoundsOf(from));
  if (srcStride == dstStride && rowBytes == srcStride) {
    std::memcpy(d, s, static_cast<size_t>(rowBytes) * static_cast<size_t>(rows));
  } else {
    for (int32_t row = 0; row < rows; ++row) {
      std::memcpy(d + row * dstStride, s + row * srcStride, static_cast<size_t>(rowBytes));
    }
  }
  return media::noErr;
}

}  // namespace

media::OSErr zut_QTViewerDoc::MakeCineFrameHolder(zut_CineFrameHolder* holder) {
  if (holder == nullptr) return RECORDED(media::paramErr);
  holder->frame.reset();
  if (state_ != kDocDrawable || raw_ == nullptr || frame_ == nullptr ||
      !(pixelKind_ & PixelKindDicom)) {
    return RECORDED(media::paramErr);
  }
  int16_t width = 0, height = 0;
  media::OSErr err = GetRenderSize(&width, &height);
  if (err != media::noErr) return RECORDED(err);
  // The raw offscreen's description at the stored size: a quarter-turned raw offscreen is
  // turned back by one clone, any other by two.
  std::unique_ptr<zut_Offscreen> turned;
  err = CloneOffscreen(raw_.get(), &turned);
  if (err == media::noErr && turned == nullptr) err = media::memFullErr;
  if (err != media::noErr) return RECORDED(err);
  const media::Rect stored = media::MakeRect(0, 0, height, width);
  if (SameSize(BoundsOf(*turned), stored)) {
    holder->frame = std::move(turned);
  } else {
    err = CloneOffscreen(turned.get(), &holder->frame);
    if (err == media::noErr && holder->frame == nullptr) err = media::memFullErr;
    if (err != media::noErr) return RECORDED(err);
  }
  if (!SameSize(BoundsOf(*holder->frame), stored)) {
    holder->frame.reset();
    return RECORDED(media::paramErr);
  }
  return media::noErr;
}

media::OSErr zut_QTViewerDoc::LoadCineFrame(int32_t frame, zut_CineFrameHolder* holder) {
  if (holder == nullptr || holder->frame == nullptr || sequence_ == nullptr) {
    return RECORDED(media::paramErr);
  }
  ResetFrameState();
  media::OSErr err = LoadFrame(frame);
  int16_t width = 0, height = 0;
  if (err == media::noErr) err = GetRenderSize(&width, &height);
  if (err == media::noErr && frame_->frameNumber <= 0) err = media::paramErr;
  if (err == media::noErr) err = importer_->SetImageIndex(frame_->frameNumber);
  if (err == media::noErr) err = MakeRawOffscreen(width, height);
  if (err == media::noErr) err = LoadStoredValueFrame();
  if (err == media::noErr) err = CopyPixels(*raw_, *holder->frame);
  return RECORDED(err);
}

media::OSErr zut_QTViewerDoc::ApplyDisplayStateToCineFrame(zut_CineFrameHolder* holder) {
  if (holder == nullptr || holder->frame == nullptr || state_ != kDocDrawable || raw_ == nullptr ||
      frame_ == nullptr || !(pixelKind_ & PixelKindDicom)) {
    return RECORDED(media::paramErr);
  }
  const media::Rect from = BoundsOf(*holder->frame);
  const media::Rect to = BoundsOf(*raw_);
  media::OSErr err = media::noErr;
  if (!SameSize(from, to)) {
    // The still frame turned the raw offscreen a quarter; the next frame arrives unturned.
    if (media::RectWidth(from) != media::RectHeight(to) ||
        media::RectHeight(from) != media::RectWidth(to)) {
      return RECORDED(media::paramErr);
    }
    std::unique_ptr<zut_Offscreen> unturned;
    err = CloneOffscreen(raw_.get(), &unturned);
    if (err == media::noErr && unturned == nullptr) err = media::memFullErr;
    if (err == media::noErr) err = ReplaceRaw(std::move(unturned));
    if (err != media::noErr) return RECORDED(err);
  }
  // The cine frame replaces whatever the raw and display pixels lagged behind.
  rawPending_ = false;
  voiPending_ = false;
  ForgetPickedSamples();
  flags_.Set(raw_.get(), 0);
  RestoreSavedColorTable(raw_.get());
  ResetDrawCache();
  if ((err = CopyPixels(*holder->frame, *raw_)) != media::noErr) return RECORDED(err);
  display_ = raw_.get();
  // The temporary store keeps the still frame for the brightness/contrast tool: a cine frame
  // must neither replace it nor cost a file write.
  std::unique_ptr<TempPixelStore> store = std::move(tempStore_);
  err = ApplyGeometry();
  tempStore_ = std::move(store);
  if (err == media::noErr) err = SelectDisplayOffscreen();
  if (err == media::noErr) err = ApplyVoi();
  return err;
}

media::OSErr zut_QTViewerDoc::RestoreDisplayColorTable(zut_CineFrameHolder* holder) {
  if (state_ < kDocDrawable || holder == nullptr || holder->frame == nullptr) {
    return RECORDED(media::paramErr);
  }
  RestoreSavedColorTable(display_);
  return media::noErr;
}
