/*
 * Creates, copies, scales and converts offscreen pixel worlds. Each object keeps a world, its size
 * and two descriptions: the one its world was asked for, used to make similar worlds, and the one
 * that describes its actual pixels, used to hand them to the decompressor. Copies leave by two
 * routes, CopyBits for plain transfers and FDecompressImage for converting ones, and the larger
 * operations build a second offscreen and draw into it by one of these. The factories run creation
 * on a finished object, so that a derived class can replace the world builders. A failed creation
 * leaves the object empty, and most operations answer paramErr without a world.
 */
#include "imaging/COffscreen.h"

#include "dicom_model/dk_IntrusiveList.h"
#include "imaging/zut_DrawingHelpers.h"
#include "imaging/zut_GWorldBuilders.h"
#include "media/CopyBits.h"
#include "media/ImageCompression.h"
#include "media/QuickDraw.h"

using namespace media;

namespace {

// The decompression path: `rect` of the pixels the description describes, mapped onto `to` of
// the destination.
OSErr DecompressOnto(PixMapHandle source, ImageDescriptionHandle desc, PixMapHandle destination,
                     const Rect& from, const Rect& to, int16_t mode, RgnHandle mask,
                     CodecQ accuracy) {
  // The matrix carries both scaling and position: a source 200 wide going to a destination 100
  // wide gives a horizontal scale of 0.5, and the offset puts the top left corner of `from` on
  // that of `to`.
  MatrixRecord m;
  RectMatrix(&m, &from, &to);
  // The size covers every row of the pixel map, not just those of `from`, because the data pointer
  // is the start of the whole block.
  const int64_t size = QTGetPixMapHandleRowBytes(source) * RectHeight(source->bounds);
  return FDecompressImage(source->baseAddr, size, desc, destination, &from, &m, mode, mask,
                          accuracy, nullptr);
}

// Both depths hold eight bits for each of red, green and blue, so a request for one is met by a
// world of the other without a change of depth.
bool SameOrSwapped24And32(int16_t a, int16_t b) {
  return a == b || (a == 24 && b == 32) || (a == 32 && b == 24);
}

}  // namespace

COffscreen::~COffscreen() = default;

// The format is a depth code such as 8 or 32 here. It is narrowed to 16 bits, so a four-character
// pixel format would lose its upper half on this path; a class that takes such formats has to
// override this builder.
OSErr COffscreen::MakeWorld(GWorldPtr* world, OSType format, int16_t width, int16_t height,
                            int32_t) {
  return NewGWorldForDepth(world, static_cast<int16_t>(format), width, height, 0);
}

OSErr COffscreen::MakeWorldForDescription(GWorldPtr* world, ImageDescriptionHandle desc,
                                          int16_t width, int16_t height, int32_t) {
  return NewGWorldForDescriptionDepth(world, desc, width, height, 0);
}

OSErr COffscreen::UpdateWorld(GWorldPtr* world, ImageDescriptionHandle desc, int16_t width,
                              int16_t height) {
  return UpdateGWorldForDescriptionDepth(world, desc, width, height);
}

// The previous description is released even when the call fails, so the callers treat an error as
// a failed creation and dispose of everything.
OSErr COffscreen::MakePixMapDescription() {
  ImageDescriptionHandle d = nullptr;
  const OSErr err = MakeImageDescriptionForPixMap(GetGWorldPixMap(world_.get()), &d);
  pixMapDesc_.reset(d);
  return err;
}

// Builds by format. Both descriptions end up with the same content here, since the source
// description is a copy of the one made from the new pixel map.
OSErr COffscreen::CreateWithResolution(OSType format, int16_t width, int16_t height, Fixed hRes,
                                       Fixed vRes, int32_t flag) {
  Dispose();
  GWorldPtr w = nullptr;
  if (OSErr err = MakeWorld(&w, format, width, height, flag)) return err;
  world_.reset(w);
  PixMapHandle pm = GetGWorldPixMap(w);
  // The resolution goes into the pixel map before the description is made from it, so that the
  // description is taken from the final values.
  pm->hRes = hRes;
  pm->vRes = vRes;
  width_ = width;
  height_ = height;
  flag_ = flag;
  if (OSErr err = MakePixMapDescription()) {
    Dispose();
    return err;
  }
  ImageDescriptionHandle copy = nullptr;
  if (OSErr err = CopyImageDescription(pixMapDesc_.get(), &copy)) {
    Dispose();
    return err;
  }
  sourceDesc_.reset(copy);
  // The hook comes last, when the world, size and both descriptions are in place. A null
  // description tells an override that the world was made by format; the other creation path
  // passes 0 and the description.
  DidCreate(format, nullptr);
  return noErr;
}

// 72 << 16 is 72.0 in 16.16 fixed point, the customary screen resolution in dots per inch.
OSErr COffscreen::Create(OSType format, int16_t width, int16_t height, int32_t flag) {
  return CreateWithResolution(format, width, height, 72 << 16, 72 << 16, flag);
}

// Builds a world after the caller's description but with the given size. The description is copied
// unchanged, so its own width and height may differ from width_ and height_; code that needs the
// size of this world must use the members or the pixel map's description.
OSErr COffscreen::CreateWithColorTable(ImageDescriptionHandle desc, int16_t width, int16_t height,
                                       int32_t flag) {
  if (!desc) return paramErr;
  // The old contents go before `desc` is read, so the caller must not pass a description that this
  // same object owns.
  Dispose();
  GWorldPtr w = nullptr;
  if (OSErr err = MakeWorldForDescription(&w, desc, width, height, flag)) return err;
  world_.reset(w);
  width_ = width;
  height_ = height;
  flag_ = flag;
  ImageDescriptionHandle copy = nullptr;
  OSErr err = CopyImageDescription(desc, &copy);
  sourceDesc_.reset(copy);
  if (err == noErr) err = MakePixMapDescription();
  if (err != noErr) {
    Dispose();
    return err;
  }
  DidCreate(0, desc);
  return noErr;
}

// Works from the stored source description and size, so an empty object gives paramErr. The flag
// changes only when the update succeeded.
OSErr COffscreen::Update(int32_t flag) {
  if (!world_ || !sourceDesc_) return paramErr;
  GWorldPtr w = world_.get();
  const OSErr err = UpdateWorld(&w, sourceDesc_.get(), width_, height_);
  if (err == noErr) flag_ = flag;
  return err;
}

// Tries a lock and gives it up again before returning, so the answer holds for this moment. Code
// that goes on to touch the pixels must take its own lock.
bool COffscreen::CanLockPixels() const {
  if (!world_) return false;
  return PixelsStateSaver(GetGWorldPixMap(world_.get())).locked();
}

int32_t COffscreen::GetPixelsStateBit() const {
  if (!world_) return 0;
  // Bit 0 here: the pixels may be purged.
  return (GetPixelsState(GetGWorldPixMap(world_.get())) & pixelsPurgeable) ? 1 : 0;
}

void COffscreen::SetPurgeable(bool purgeable) {
  if (!world_) return;
  if (purgeable)
    AllowPurgePixels(GetGWorldPixMap(world_.get()));
  else
    NoPurgePixels(GetGWorldPixMap(world_.get()));
}

void COffscreen::FillWithColor(const RGBColor& color) {
  if (!world_) return;
  // EraseRect paints in the current port with its background colour, so the world is made current
  // first, and the guard after it then deals with this world's colours and not those of the
  // caller's port.
  GWorldSaver saver(world_.get());
  ForeBackColorsGuard colours;
  RGBBackColor(&color);
  EraseRect(&world_->portRect);
}

// A missing source rectangle means the world's port rectangle, a missing destination the whole
// pixel map. Rectangles of different sizes make CopyBits scale.
OSErr COffscreen::CopyToPixMap(PixMapHandle destination, const Rect* sourceRect,
                               const Rect* destinationRect, int16_t mode, RgnHandle mask) {
  if (!world_ || !destination) return paramErr;
  PixMapHandle pm = GetGWorldPixMap(world_.get());
  PixelsStateSaver lockSource(pm);
  PixelsStateSaver lockDestination(destination);
  if (!lockSource.locked() || !lockDestination.locked()) return paramErr;
  const Rect s = sourceRect ? *sourceRect : world_->portRect;
  const Rect d = destinationRect ? *destinationRect : destination->bounds;
  return CopyBits(pm, destination, &s, &d, mode, mask);
}

OSErr COffscreen::CopyToGWorld(GWorldPtr destination, const Rect* sourceRect,
                               const Rect* destinationRect, int16_t mode, RgnHandle mask) {
  if (!world_ || !destination) return paramErr;
  // CopyBits takes its foreground and background colours from the current port, so the destination
  // is made current for the length of the copy.
  GWorldSaver saver(destination);
  PixMapHandle dpm = GetGWorldPixMap(destination);
  PixelsStateSaver lock(dpm);
  if (!lock.locked()) return paramErr;
  return CopyToPixMap(dpm, sourceRect, destinationRect, mode, mask);
}

OSErr COffscreen::CopyToPixMapConverted(PixMapHandle destination, const Rect* sourceRect,
                                        const Rect* destinationRect, CodecQ accuracy, int16_t mode,
                                        RgnHandle mask) {
  if (!world_ || !destination) return paramErr;
  PixMapHandle pm = GetGWorldPixMap(world_.get());
  Rect s = pm->bounds;
  if (sourceRect) {
    Rect inside;
    // A source rectangle that is empty or reaches outside the pixels is refused, not clipped. With
    // bounds 100 wide, a rectangle from 50 to 110 intersects to 50 to 100, differs from what was
    // asked and gives paramErr. Clipping it would silently change the scale, as the destination
    // would stay the same.
    if (EmptyRect(sourceRect) || !SectRect(sourceRect, &pm->bounds, &inside) ||
        !EqualRect(&inside, sourceRect))
      return paramErr;
    s = *sourceRect;
  }
  Rect d = destination->bounds;
  if (destinationRect) {
    if (EmptyRect(destinationRect)) return paramErr;
    d = *destinationRect;
  }
  ImageDescriptionHandle copy = nullptr;
  if (OSErr err = CopySecondHandle(&copy)) return err;
  OwnedImageDescription desc(copy);
  PixelsStateSaver lockSource(pm);
  PixelsStateSaver lockDestination(destination);
  if (!lockSource.locked() || !lockDestination.locked()) return paramErr;
  // The whole pixel block goes to the decompressor with the source rectangle in place, so that
  // it never reads past the rows it was given.
  return DecompressOnto(pm, desc.get(), destination, s, d, mode, mask, accuracy);
}

OSErr COffscreen::CopyToGWorldConverted(GWorldPtr destination, const Rect* sourceRect,
                                        const Rect* destinationRect, CodecQ accuracy, int16_t mode,
                                        RgnHandle mask) {
  if (!world_ || !destination) return paramErr;
  GWorldSaver saver(destination);
  PixMapHandle dpm = GetGWorldPixMap(destination);
  PixelsStateSaver lock(dpm);
  if (!lock.locked()) return paramErr;
  return CopyToPixMapConverted(dpm, sourceRect, destinationRect, accuracy, mode, mask);
}

OSErr COffscreen::StretchToPort(CGrafPtr destination, const Rect* sourceRect,
                                const Rect* destinationRect, CodecQ, int16_t mode, RgnHandle clip) {
  if (!world_ || !destination) return paramErr;
  // The low six bits hold the transfer mode and 0x40 is the dither flag. Mode 0x44 splits into 4,
  // an inverted copy, and the flag, and both reach CopyBits; mode 1 is refused.
  const int16_t op = mode & 0x3F;
  if (op != srcCopy && op != notSrcCopy) return paramErr;
  GWorldSaver saver(destination);
  PixMapHandle spm = GetGWorldPixMap(world_.get());
  PixMapHandle dpm = GetPortPixMap(destination);
  PixelsStateSaver lockSource(spm);
  PixelsStateSaver lockDestination(dpm);
  if (!lockSource.locked() || !lockDestination.locked()) return pixelsCannotBeLockedErr;
  const Rect s = sourceRect ? *sourceRect : world_->portRect;
  const Rect d = destinationRect ? *destinationRect : destination->portRect;
  // The media layer's scaled copy stands in for the native stretch; dither asks it to average.
  const int16_t copyMode = static_cast<int16_t>(op | (mode & ditherCopy));
  return CopyBits(spm, dpm, &s, &d, copyMode, clip);
}

// Chooses the route by source depth and size. One-bit images, depth 1 or its grey form 33, go
// through CopyBits when the size changes; all others go through the decompressor. A one-bit 200 x
// 100 source drawn at 100 x 50 is stretched, while at 200 x 100 it is converted. The stretch
// accepts fewer modes, so a scaled one-bit copy must use a source copy or inverted copy, with or
// without dither.
OSErr COffscreen::CopyToGWorldBest(GWorldPtr destination, const Rect* sourceRect,
                                   const Rect* destinationRect, CodecQ accuracy, int16_t mode,
                                   RgnHandle mask) {
  const int32_t sw = sourceRect ? RectWidth(*sourceRect) : width_;
  const int32_t sh = sourceRect ? RectHeight(*sourceRect) : height_;
  int32_t dw = 0, dh = 0;
  if (destinationRect) {
    dw = RectWidth(*destinationRect);
    dh = RectHeight(*destinationRect);
  } else if (destination) {
    dw = RectWidth(destination->portRect);
    dh = RectHeight(destination->portRect);
  }
  // The depth comes from the source description. Without one it is 0, and the converted copy is
  // left to report the missing world.
  const int16_t depth = sourceDesc_ ? sourceDesc_->depth : 0;
  if ((depth == 1 || depth == 33) && (sw != dw || sh != dh))
    return StretchToPort(destination, sourceRect, destinationRect, accuracy, mode, mask);
  return CopyToGWorldConverted(destination, sourceRect, destinationRect, accuracy, mode, mask);
}

OSErr COffscreen::CopyToPortConverted(CGrafPtr destination, const Rect* sourceRect,
                                      const Rect* destinationRect, int16_t mode, CodecQ accuracy,
                                      RgnHandle mask) {
  if (!world_ || !destination) return paramErr;
  GWorldSaver saver(destination);
  PixMapHandle dpm = GetPortPixMap(destination);
  PixMapHandle spm = GetGWorldPixMap(world_.get());
  PixelsStateSaver lockDestination(dpm);
  if (!lockDestination.locked()) return paramErr;
  PixelsStateSaver lockSource(spm);
  if (!lockSource.locked()) return paramErr;
  const Rect s = sourceRect ? *sourceRect : world_->portRect;
  const Rect d = destinationRect ? *destinationRect : destination->portRect;
  return DecompressOnto(spm, pixMapDesc_.get(), dpm, s, d, mode, mask, accuracy);
}

// The result is cleared before the world is checked, so a caller sees null after a failure. A
// picture already held there is not disposed of, which stays the caller's task.
OSErr COffscreen::MakePicture(PicHandle* picture, const Rect* rect, int32_t flag) {
  if (!picture) return paramErr;
  *picture = nullptr;
  if (!world_) return paramErr;
  return GWorldToPicture(world_.get(), rect, picture, flag);
}

// Scales the whole image and shifts it so that the wanted source rectangle lands in the new world,
// where the rest is cut off at the edges. `out` must not own this object, since it is emptied
// first.
OSErr COffscreen::FittedCopy(std::unique_ptr<COffscreen>* out, int16_t maxWidth, int16_t maxHeight,
                             int16_t depth, const RGBColor* background, const Rect* sourceRect) {
  out->reset();
  if (!world_) return paramErr;
  ImageDescriptionHandle copy = nullptr;
  if (CopySecondHandle(&copy) != noErr || !copy) return noErr;
  OwnedImageDescription d(copy);
  const Rect b = MakeRect(0, 0, d->height, d->width);
  const Rect s = sourceRect ? *sourceRect : b;
  const int32_t w = RectWidth(s);
  const int32_t h = RectHeight(s);
  // The smallest ratio wins, and 1.0 among them prevents enlarging. A 400 x 200 source in a 100 x
  // 100 box gives min(1, 0.25, 0.5) = 0.25, so the copy is 100 x 50.
  const Fixed f = std::min({fixed1, FixRatio(maxWidth, static_cast<int16_t>(w)),
                            FixRatio(maxHeight, static_cast<int16_t>(h))});
  auto scale = [f](int32_t x) { return int32_t{FixRound(FixMul(f, Long2Fix(x)))}; };
  int32_t newW = w, newH = h;
  Rect c = b;
  Point origin = MakePoint(s.top, s.left);
  if (f != fixed1) {
    newW = scale(w);
    newH = scale(h);
    // `c` is the whole image at the new scale and `origin` the scaled corner of the source
    // rectangle within it. With a left edge of 200 and a factor of 0.25, the corner lies 50 pixels
    // into `c`.
    c = MakeRect(0, 0, scale(d->height), scale(d->width));
    origin = MakePoint(scale(s.top), scale(s.left));
  }
  Rect a;
  Point place{};
  if (background) {
    a = MakeRect(0, 0, maxHeight, maxWidth);
    // Half of the free space goes above and to the left. For 100 x 50 in a 100 x 100 box the image
    // starts at row 25, column 0; an odd remainder of 49 rounds to 25 and leaves 24 on the other
    // side.
    place = MakePoint(FixRound(FixDiv(Long2Fix(maxHeight - newH), Long2Fix(2))),
                      FixRound(FixDiv(Long2Fix(maxWidth - newW), Long2Fix(2))));
  } else {
    a = MakeRect(0, 0, newH, newW);
  }
  // Moves the scaled image so that the source rectangle's corner falls on `place`. Without a
  // background `place` is 0, 0, and the new world is just the size of the scaled rectangle.
  OffsetRect(&c, static_cast<int16_t>(place.h - origin.h),
             static_cast<int16_t>(place.v - origin.v));
  auto fitted = std::make_unique<COffscreen>();
  OSErr err;
  // Depth 0 keeps the source's depth. Building from the description keeps what a bare depth code
  // cannot carry, such as its colours; the resolution is set to 72 on the private copy, not on
  // this object's own description.
  if (depth == 0 || SameOrSwapped24And32(depth, d->depth)) {
    d->hRes = 72 << 16;
    d->vRes = 72 << 16;
    err = fitted->CreateWithColorTable(d.get(), static_cast<int16_t>(RectWidth(a)),
                                       static_cast<int16_t>(RectHeight(a)), 1);
  } else {
    err = fitted->Create(static_cast<OSType>(depth), static_cast<int16_t>(RectWidth(a)),
                         static_cast<int16_t>(RectHeight(a)), 1);
  }
  if (err != noErr) return noErr;
  {
    GWorldSaver saver(fitted->GetGWorld());
    if (background) {
      RGBColor back;
      GetBackColor(&back);
      RGBBackColor(background);
      EraseRect(&a);
      const RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
      RGBBackColor(&white);
      // The area under the image is cleared to white, so that the chosen background shows just
      // around it.
      EraseRect(&c);
      // The port's earlier background colour must be back before the copy below, because CopyBits
      // tints what it draws with the current colours.
      RGBBackColor(&back);
    }
  }
  if (CopyToGWorld(fitted->GetGWorld(), &b, &c, ditherCopy, nullptr) != noErr) return noErr;
  *out = std::move(fitted);
  return noErr;
}

OSErr COffscreen::NewFittedCopy(std::unique_ptr<COffscreen>* out, int16_t maxWidth,
                                int16_t maxHeight, int16_t depth, const RGBColor* background,
                                const Rect* sourceRect) {
  if (!out) return paramErr;
  return FittedCopy(out, maxWidth, maxHeight, depth, background, sourceRect);
}

// This object keeps its pixels and size. The fitted copy is temporary, and its picture is what the
// caller receives.
OSErr COffscreen::FitInPlace(PicHandle* picture, int16_t maxWidth, int16_t maxHeight, int16_t depth,
                             const RGBColor* background, const Rect* sourceRect) {
  if (!picture) return paramErr;
  *picture = nullptr;
  std::unique_ptr<COffscreen> fitted;
  if (OSErr err = FittedCopy(&fitted, maxWidth, maxHeight, depth, background, sourceRect))
    return err;
  // FittedCopy reports most failures as noErr with no object, so a null picture with noErr is a
  // possible result that callers must check for.
  if (!fitted) return noErr;
  return fitted->MakePicture(picture, nullptr, 1);
}

// Makes a copy in another depth, fitted to the given limits. Failures are returned as errors here,
// unlike in the fitted copy, and *out stays empty after them. It must not own this object, because
// it is emptied before the pixels are read.
OSErr COffscreen::NewCopyWithDepth(std::unique_ptr<COffscreen>* out, int16_t maxWidth,
                                   int16_t maxHeight, int16_t depth, CodecQ accuracy) {
  if (!out) return paramErr;
  out->reset();
  if (maxWidth < 0 || maxHeight < 0) return paramErr;
  // Depth 0 means that of the source, and 34, 36 and 40 are the grey depths of 2, 4 and 8 bits,
  // stored as 32 plus the bits. One-bit grey, 33, cannot be asked for, though a source of that
  // depth can be copied with depth 0.
  switch (depth) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
    case 34:
    case 36:
    case 40:
      break;
    default:
      return cDepthErr;
  }
  if (accuracy == 0) accuracy = codecNormalQuality;
  ImageDescriptionHandle copy = nullptr;
  if (OSErr err = CopyColorTable(&copy)) return err;
  OwnedImageDescription d(copy);
  int16_t newW = 0, newH = 0;
  // The size is worked out from the source's resolutions, so this must come before they are
  // overwritten with 72 below.
  FitSizeForResolution(width_, height_, d ? d->hRes : 0, d ? d->vRes : 0, maxWidth, maxHeight,
                       &newW, &newH);
  std::unique_ptr<COffscreen> result;
  OSErr err;
  if (depth == 0 || SameOrSwapped24And32(depth, d->depth)) {
    d->hRes = 72 << 16;
    d->vRes = 72 << 16;
    err = NewOffscreenForColorTable(&result, d.get(), newW, newH);
  } else {
    err = NewOffscreen(&result, static_cast<OSType>(depth), newW, newH);
  }
  if (err != noErr) return err;
  {
    GWorldSaver saver(result->GetGWorld());
    PixelsStateSaver lock(result->GetPixMap());
    // Null rectangles map the whole world onto the whole copy, and the source depth decides
    // between stretching and converting.
    err = CopyToGWorldBest(result->GetGWorld(), nullptr, nullptr, accuracy, ditherCopy, nullptr);
  }
  if (err == noErr) *out = std::move(result);
  return err;
}

OSErr COffscreen::ConvertDepthInPlace(PicHandle* picture, int16_t maxWidth, int16_t maxHeight,
                                      int16_t depth, CodecQ accuracy) {
  if (!picture) return paramErr;
  *picture = nullptr;
  std::unique_ptr<COffscreen> copy;
  if (OSErr err = NewCopyWithDepth(&copy, maxWidth, maxHeight, depth, accuracy)) return err;
  return copy->MakePicture(picture, nullptr, 0);
}

// Cuts the rectangle out first, at its own size and in the source's depth, and converts that
// piece. The limits therefore apply to the rectangle and not to the whole image, and the piece
// keeps the source's resolutions for working out the size.
OSErr COffscreen::NewSubCopyWithDepth(std::unique_ptr<COffscreen>* out, const Rect* rect,
                                      int16_t maxWidth, int16_t maxHeight, int16_t depth,
                                      CodecQ accuracy) {
  if (!out) return paramErr;
  out->reset();
  std::unique_ptr<COffscreen> sub;
  if (OSErr err = COffscreen::NewSubCopy(&sub, rect)) return err;
  return sub->NewCopyWithDepth(out, maxWidth, maxHeight, depth, accuracy);
}

OSErr COffscreen::CopySubWithDepthInto(PicHandle* picture, const Rect* rect, int16_t maxWidth,
                                       int16_t maxHeight, int16_t depth, CodecQ accuracy) {
  if (!picture) return paramErr;
  *picture = nullptr;
  std::unique_ptr<COffscreen> copy;
  if (OSErr err = NewSubCopyWithDepth(&copy, rect, maxWidth, maxHeight, depth, accuracy))
    return err;
  return copy->MakePicture(picture, nullptr, 0);
}

// The new world has exactly the rectangle's size, so the plain source copy into it does not scale.
// A null rectangle copies the whole world.
OSErr COffscreen::NewSubCopy(std::unique_ptr<COffscreen>* out, const Rect* rect) {
  if (!out) return paramErr;
  out->reset();
  if (!world_ || !sourceDesc_) return paramErr;
  const int16_t w = rect ? static_cast<int16_t>(RectWidth(*rect)) : width_;
  const int16_t h = rect ? static_cast<int16_t>(RectHeight(*rect)) : height_;
  std::unique_ptr<COffscreen> sub;
  if (OSErr err = NewOffscreenForColorTable(&sub, sourceDesc_.get(), w, h)) return err;
  if (OSErr err = CopyToGWorld(sub->GetGWorld(), rect, nullptr, srcCopy, nullptr)) return err;
  *out = std::move(sub);
  return noErr;
}

OSErr COffscreen::TransformRect(const Rect* rect, int32_t flag) {
  if (!world_) return paramErr;
  return InvertGWorldRect(world_.get(), rect, flag);
}

// The pointer is borrowed. It ends with this object, and also with Dispose or the next creation,
// which release the world.
GWorldPtr COffscreen::GetGWorld() const { return world_.get(); }
PixMapHandle COffscreen::GetPixMap() const {
  return world_ ? GetGWorldPixMap(world_.get()) : nullptr;
}

namespace {
// The old description is disposed of only after the copy succeeded, so a failure leaves *to as it
// was. The caller must set *to to null or to a description it owns; an uninitialised handle would
// be disposed of.
OSErr CopyInto(ImageDescriptionHandle from, ImageDescriptionHandle* to) {
  if (!to) return paramErr;
  ImageDescriptionHandle copy = nullptr;
  if (OSErr err = CopyImageDescription(from, &copy)) return err;
  DisposeImageDescription(*to);
  *to = copy;
  return noErr;
}
}  // namespace

OSErr COffscreen::CopyColorTable(ImageDescriptionHandle* desc) const {
  if (!world_ || !sourceDesc_) return paramErr;
  return CopyInto(sourceDesc_.get(), desc);
}

OSErr COffscreen::CopySecondHandle(ImageDescriptionHandle* desc) const {
  if (!world_ || !pixMapDesc_) return paramErr;
  return CopyInto(pixMapDesc_.get(), desc);
}

// Returns the object to its state before any creation. The creation methods call it at the start,
// and again when a later step fails, so that no world is left without its descriptions.
void COffscreen::Dispose() {
  width_ = 0;
  height_ = 0;
  flag_ = 0;
  world_.reset();
  sourceDesc_.reset();
  pixMapDesc_.reset();
}

// The object reaches *out after its creation succeeded; on an error the local owner destroys it
// and *out stays empty. `desc` must not belong to the offscreen already in *out, which is
// destroyed first.
OSErr NewOffscreenForColorTable(std::unique_ptr<COffscreen>* out, ImageDescriptionHandle desc,
                                int16_t width, int16_t height) {
  if (!out) return paramErr;
  out->reset();
  auto o = std::make_unique<COffscreen>();
  if (OSErr err = o->CreateWithColorTable(desc, width, height, 1)) return err;
  *out = std::move(o);
  return noErr;
}

OSErr NewOffscreen(std::unique_ptr<COffscreen>* out, OSType format, int16_t width, int16_t height) {
  if (!out) return paramErr;
  out->reset();
  auto o = std::make_unique<COffscreen>();
  if (OSErr err = o->Create(format, width, height, 1)) return err;
  *out = std::move(o);
  return noErr;
}

namespace {

// Replaces just the builder by format; worlds made from a description still come from the base
// class. width() and height() stay in screen units: at a scale of 2.0, an offscreen created as 100
// x 50 reports 100 x 50.
class ScreenOffscreen : public COffscreen {
 public:
  explicit ScreenOffscreen(double scale) : scale_(scale) {}

 protected:
  OSErr MakeWorld(GWorldPtr* world, OSType format, int16_t width, int16_t height,
                  int32_t) override {
    const Rect bounds = MakeRect(0, 0, height, width);
    return NewGWorldForScreen(world, format, &bounds, scale_);
  }

 private:
  double scale_;
};

}  // namespace

OSErr NewScreenOffscreen(std::unique_ptr<COffscreen>* out, OSType format, int16_t width,
                         int16_t height, double backingScale) {
  // At a scale of exactly 1.0 units and pixels agree, so a plain offscreen will do, and
  // NewOffscreen does the null check on this path.
  if (backingScale == 1.0) return NewOffscreen(out, format, width, height);
  if (!out) return paramErr;
  out->reset();
  auto o = std::make_unique<ScreenOffscreen>(backingScale);
  // Create runs on the finished object, so its virtual call reaches the override of MakeWorld.
  // Called from the base constructor, it would reach the base version and lose the scale.
  if (OSErr err = o->Create(format, width, height, 1)) return err;
  *out = std::move(o);
  return noErr;
}
