/*
 * Draws pixel maps through image decompression sequences. DrawPixMap does the work for
 * DrawPixMapWithMatrix and DrawGWorldWithMatrix: it checks both rectangles, describes the source
 * rows as an image and runs one frame through a sequence whose matrix scales them into the current
 * port. That port is a hidden input, so DrawGWorldWithMatrix switches it to its destination first.
 * CopyOffscreenToOffscreen leaves the scaling to the source offscreen, and DecompressIntoGWorld
 * feeds raw pixels to an effect as a named data source.
 */
#include "imaging/zut_QTDrawing.h"

#include <cstring>
#include <memory>

#include "app/zut_Alerts.h"
#include "imaging/zut_ComponentLists.h"
#include "imaging/zut_GWorldBuilders.h"
#include "imaging/zut_ImporterGuards.h"
#include "imaging/zut_QTUtils.h"
#include "media/AtomContainer.h"
#include "media/Effects.h"
#include "media/ImageCompression.h"
#include "media/Matrix.h"
#include "media/Owners.h"

using namespace media;

namespace {

// Empty and inverted rectangles fail, as does one that sticks out. Touching an edge is allowed,
// since bottom and right are exclusive.
bool NonEmptyInside(const Rect& r, const Rect& bounds) {
  return r.bottom > r.top && r.right > r.left && r.top >= bounds.top && r.left >= bounds.left &&
         r.bottom <= bounds.bottom && r.right <= bounds.right;
}

OSErr DrawPixMap(PixMapHandle pm, RgnHandle mask, const Rect* destRect, CodecQ accuracy,
                 const Rect* sourceRect, int16_t mode) {
  if (!pm) return paramErr;
  const Rect bounds = pm->bounds;
  Rect s = sourceRect ? *sourceRect : bounds;
  if (!NonEmptyInside(s, bounds)) return paramErr;
  CGrafPtr port = nullptr;
  GDHandle device = nullptr;
  GetGWorld(&port, &device);
  if (!port) return paramErr;
  const Rect p = port->portRect;
  // Without destRect the source coordinates serve as port coordinates. They must be copied here,
  // because s is rebased further down and then no longer names the original place.
  Rect d = destRect ? *destRect : s;
  if (!NonEmptyInside(d, p)) return paramErr;
  const int64_t stride = QTGetPixMapHandleRowBytes(pm);
  if (stride != PixelRowBytes(GetPixMapPixelFormat(pm), bounds.right - bounds.left)) {
    // Rows the media layer would not describe with this stride: an ordinary copy does it.
    return CopyPixMapBits(pm, port->portPixMap, &s, &d, mode, mask);
  }
  ImageDescriptionHandle made = nullptr;
  if (OSErr err = MakeImageDescriptionForPixMap(pm, &made)) return err;
  std::unique_ptr<ImageDescription, void (*)(ImageDescriptionHandle)> desc(made,
                                                                           DisposeImageDescription);
  PixelsStateSaver lock(pm);
  if (!LockPixels(pm)) return paramErr;
  // Only the rows of the source rectangle go to the decompressor, described as an image of
  // those whole rows: a start inside a row would make the last row reach past the pixels.
  const auto* data =
      reinterpret_cast<const uint8_t*>(pm->baseAddr) + (int64_t{s.top} - bounds.top) * stride;
  // With bounds starting at 0, a stride of 200 and s covering rows 10 to 60, data begins 2000
  // bytes into the pixels and size is 10000. The check on s above keeps these rows within the map.
  const int64_t size = (int64_t{s.bottom} - s.top) * stride;
  desc->height = static_cast<int16_t>(s.bottom - s.top);
  desc->dataSize = static_cast<int32_t>(size);
  // The vertical offset is already in data, so top becomes 0, while left and right still count
  // from the start of the row. Columns 20 to 120 of rows 10 to 60 become top 0, left 20, bottom
  // 50, right 120. The matrix has to be built after this, as it maps these coordinates onto d.
  s = MakeRect(0, static_cast<int16_t>(s.left - bounds.left),
               static_cast<int16_t>(s.bottom - s.top), static_cast<int16_t>(s.right - bounds.left));
  MatrixRecord matrix;
  RectMatrix(&matrix, &s, &d);
  ImageSequence sequence = 0;
  OSErr err = DecompressSequenceBegin(&sequence, desc.get(), port, device, &s, &matrix, mode, mask,
                                      0, accuracy, nullptr);
  if (err == noErr) err = DecompressSequenceFrameS(sequence, data, size, 0, nullptr, nullptr);
  // A sequence that was begun is ended even when its frame failed, and the earlier error is the
  // one returned.
  if (sequence != 0) {
    const OSErr ended = CDSequenceEnd(sequence);
    if (err == noErr) err = ended;
  }
  return err;
}

}  // namespace

OSErr DrawPixMapWithMatrix(PixMapHandle pixMap, RgnHandle mask, const Rect* destRect,
                           CodecQ accuracy, const Rect* sourceRect, int16_t mode) {
  return Recorded(DrawPixMap(pixMap, mask, destRect, accuracy, sourceRect, mode));
}

// The rectangles come in the opposite order to DrawPixMapWithMatrix: source first, then
// destination. A destination that cannot be locked gives memFullErr, while a source without a
// pixel map gives paramErr from DrawPixMap.
OSErr DrawGWorldWithMatrix(GWorldPtr destination, GWorldPtr source, CodecQ accuracy,
                           const Rect* sourceRect, const Rect* destRect, int16_t mode) {
  if (!destination || !source) return Recorded(paramErr);
  GWorldSaver saver(destination);
  PixMapHandle pm = GetGWorldPixMap(destination);
  PixelsStateSaver lock(pm);
  if (!LockPixels(pm)) return Recorded(memFullErr);
  return Recorded(
      DrawPixMap(GetGWorldPixMap(source), nullptr, destRect, accuracy, sourceRect, mode));
}

OSErr CopyOffscreenToOffscreen(COffscreen* destination, COffscreen* source) {
  if (!destination || !source) return Recorded(paramErr);
  PixMapHandle dst = destination->GetPixMap();
  PixMapHandle src = source->GetPixMap();
  GWorldPtr world = destination->GetGWorld();
  if (!dst || !src || !world) return Recorded(paramErr);
  // Both state savers exist before either map is locked, so an early return after a failed second
  // lock still runs the destructor for the first.
  PixelsStateSaver dstState(dst);
  PixelsStateSaver srcState(src);
  GWorldSaver saver(world);
  if (!LockPixels(dst) || !LockPixels(src)) return Recorded(paramErr);
  const Rect from = src->bounds;
  const Rect to = dst->bounds;
  return Recorded(source->CopyToGWorldBest(world, &from, &to, codecMaxQuality, 0, nullptr));
}

OSErr DecompressIntoGWorld(QTAtomContainer effectDescription, GWorldPtr source, CGrafPtr port) {
  if (!effectDescription || !source || !port) return Recorded(paramErr);
  // The effect reads its one source under the name "srcA".
  Handle copied = nullptr;
  // The source atom goes into a copy, which leaves the caller's container unchanged for the next
  // call. On failure no owner exists yet, so the handle is disposed of by hand.
  if (OSErr err = CopyHandleData(effectDescription, &copied)) {
    DisposeHandle(copied);
    return Recorded(err);
  }
  AtomContainerOwner copy(copied);
  // The length 4 leaves out the terminating zero. The data source made further down must carry the
  // same four characters to be matched with this atom.
  if (OSErr err = QTInsertChild(copy.get(), kParentAtomIsContainer, kEffectSourceAtomType, 1, 0, 4,
                                "srcA", nullptr))
    return Recorded(err);
  // Locked only after the insertion, which may have to grow the handle. The frame call
  // dereferences it, so the block must not move from here on.
  HandleLocker locked(copy.get());
  PixMapHandle pm = GetGWorldPixMap(source);
  if (!pm) return noErr;
  PixelsStateSaver lock(pm);
  if (!LockPixels(pm)) return noErr;
  ImageDescriptionHandle made = nullptr;
  if (OSErr err = MakeImageDescriptionForPixMap(pm, &made)) return Recorded(err);
  // The owner takes the first description before the same variable receives the effect's.
  ImageDescriptionOwner pixelsDescription(made);
  // Type 0 would match any decompressor in the component search, so a description without an
  // effect type is refused here.
  const auto effectType = static_cast<FourCC>(ReadContainerLong(copy.get()));
  if (effectType == 0) return Recorded(paramErr);
  if (OSErr err = NewImageDescriptionHandle(&made, pixelsDescription.get(), effectType))
    return Recorded(err);
  ImageDescriptionOwner effect(made);

  // The source pixels in raw rows; every byte is copied, so the buffer is not cleared first
  // (a drag runs this at every step).
  const int32_t width = pixelsDescription->width, height = pixelsDescription->height;
  // The buffer uses the stride PixelRowBytes gives for the width, which can differ from the pixel
  // map's own. At 300 bytes a row and 200 rows it holds 60000 bytes, and row 5 starts at 1500.
  const int64_t rowBytes = PixelRowBytes(GetPixMapPixelFormat(pm), width);
  const size_t rawSize = static_cast<size_t>(rowBytes * height);
  const auto raw = std::make_unique_for_overwrite<char[]>(rawSize);
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(raw.get() + y * rowBytes, GetPixBaseAddr(pm) + y * QTGetPixMapHandleRowBytes(pm),
                static_cast<size_t>(rowBytes));

  // Measured after the insertion, so that the source atom is counted.
  const int64_t size = GetHandleSize(copy.get());
  ImageSequence sequence = 0;
  OSErr err = DecompressSequenceBegin(&sequence, effect.get(), port, nullptr, nullptr, nullptr,
                                      ditherCopy, nullptr, 0, codecMaxQuality, nullptr);
  if (err != noErr) return Recorded(err);
  ImageSequenceDataSource pixels = nullptr;
  err = CDSequenceNewDataSource(sequence, &pixels, MakeFourCC("srcA"), 1, pixelsDescription.get());
  // The raw buffer lives until the function returns, after the sequence has ended, so this pointer
  // stays valid for the frame.
  if (err == noErr) err = CDSequenceSetSourceData(pixels, raw.get(), static_cast<int64_t>(rawSize));
  if (err == noErr) {
    ICMFrameTimeRecord time;
    time.scale = 1;
    time.duration = 1;
    time.frameNumber = 1;
    time.flags = 1;  // the virtual start time and duration are given
    time.virtualDuration = 1;
    err = DecompressSequenceFrameWhen(sequence, *copy.get(), size, 0, nullptr, nullptr, &time);
  }
  const OSErr ended = CDSequenceEnd(sequence);
  return Recorded(err != noErr ? err : ended);
}
