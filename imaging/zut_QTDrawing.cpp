#include "imaging/zut_QTDrawing.h"

#include <memory>

#include "app/zut_Alerts.h"
#include "imaging/zut_GWorldBuilders.h"
#include "media/Effects.h"
#include "media/ImageCompression.h"
#include "media/Matrix.h"

using namespace media;

namespace {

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
  const int64_t size = (int64_t{s.bottom} - s.top) * stride;
  desc->height = static_cast<int16_t>(s.bottom - s.top);
  desc->dataSize = static_cast<int32_t>(size);
  s = MakeRect(0, static_cast<int16_t>(s.left - bounds.left),
               static_cast<int16_t>(s.bottom - s.top), static_cast<int16_t>(s.right - bounds.left));
  MatrixRecord matrix;
  RectMatrix(&matrix, &s, &d);
  ImageSequence sequence = 0;
  OSErr err = DecompressSequenceBegin(&sequence, desc.get(), port, device, &s, &matrix, mode, mask,
                                      0, accuracy, nullptr);
  if (err == noErr) err = DecompressSequenceFrameS(sequence, data, size, 0, nullptr, nullptr);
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
  PixMapHandle pm = GetGWorldPixMap(source);
  if (!pm) return noErr;
  PixelsStateSaver lock(pm);
  if (!LockPixels(pm)) return noErr;
  return Recorded(RunEffectOnWorld(effectDescription, source, port));
}
