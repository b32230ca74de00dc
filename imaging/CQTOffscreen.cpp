/*
 * Copies, inverts, resamples and records offscreen pixels, choosing between COffscreen's paths and
 * the image decompressor. DidCreate sets formatCode_, which makes the choice: at zero CopyToPixMap
 * and MakePicture defer to the base class, otherwise the pixels go through a decompression call.
 * NewSubCopy and NewResampledCopy build a second offscreen with NewQTOffscreen and hand it over
 * through their out parameter. Inverting a world that has a format code relies on such a copy.
 */
#include "imaging/CQTOffscreen.h"

#include "imaging/zut_GWorldBuilders.h"
#include "imaging/zut_MediaHelpers.h"
#include "media/CopyBits.h"
#include "media/ImageCompression.h"

using namespace media;

OSErr CQTOffscreen::MakeWorld(GWorldPtr* world, OSType format, int16_t width, int16_t height,
                              int32_t flag) {
  return NewGWorldForFormat(world, format, width, height, flag);
}

OSErr CQTOffscreen::MakeWorldForDescription(GWorldPtr* world, ImageDescriptionHandle desc,
                                            int16_t width, int16_t height, int32_t flag) {
  return NewGWorldForDescription(world, desc, width, height, flag);
}

OSErr CQTOffscreen::UpdateWorld(GWorldPtr* world, ImageDescriptionHandle desc, int16_t width,
                                int16_t height) {
  return UpdateGWorldForDescription(world, desc, width, height);
}

// With a description the format argument is ignored and the code comes from the description's
// colour space; if that is absent or unreadable the code stays 0. Without one, a depth such as 32
// gives 0, while a four-character format, packed into four bytes, is far above 40 and is kept.
void CQTOffscreen::DidCreate(OSType format, ImageDescriptionHandle desc) {
  if (!desc) {
    formatCode_ = format > 40 ? format : 0;
    return;
  }
  formatCode_ = 0;
  int32_t count = 0;
  if (CountImageDescriptionExtensionType(desc, kColorSpaceExtensionType, &count) == noErr &&
      count > 0) {
    OSType f = 0;
    if (GetDescriptionColorSpace(desc, &f) == noErr) formatCode_ = f;
  }
}

OSErr CQTOffscreen::CopyToPixMap(PixMapHandle destination, const Rect* sourceRect,
                                 const Rect* destinationRect, int16_t mode, RgnHandle mask) {
  if (formatCode_ == 0)
    return COffscreen::CopyToPixMap(destination, sourceRect, destinationRect, mode, mask);
  if (!world_ || !destination) return paramErr;
  PixMapHandle pm = GetGWorldPixMap(world_.get());
  // Both pixel maps stay locked until the function returns, because the decompressor works from
  // the raw baseAddr.
  PixelsStateSaver lockSource(pm);
  PixelsStateSaver lockDestination(destination);
  if (!lockSource.locked() || !lockDestination.locked()) return paramErr;
  const Rect s = sourceRect ? *sourceRect : world_->portRect;
  const Rect d = destinationRect ? *destinationRect : destination->bounds;
  MatrixRecord m;
  // Mapping one rectangle onto the other also does the scaling: a source 100 wide and a
  // destination 200 wide give a horizontal factor of 2.
  RectMatrix(&m, &s, &d);
  const int64_t size = QTGetPixMapHandleRowBytes(pm) * RectHeight(pm->bounds);
  return FDecompressImage(pm->baseAddr, size, pixMapDesc_.get(), destination, &s, &m, mode, mask,
                          codecNormalQuality, nullptr);
}

OSErr CQTOffscreen::MakePicture(PicHandle* picture, const Rect* rect, int32_t flag) {
  if (formatCode_ == 0) return COffscreen::MakePicture(picture, rect, flag);
  if (!picture) return paramErr;
  *picture = nullptr;
  // The caller's handle is cleared before this check, so a failure here leaves null and not a
  // stale handle.
  if (!world_) return paramErr;
  return GWorldToPictureViaDecompress(world_.get(), rect, picture, flag);
}

OSErr CQTOffscreen::TransformRect(const Rect* rect, int32_t flag) {
  if (!world_) return paramErr;
  if (formatCode_ == 0) return InvertGWorldRect(world_.get(), rect, flag);
  std::unique_ptr<CQTOffscreen> sub;
  // The inverted pixels are read from a separate copy, so that source and destination are not the
  // same memory. NewSubCopy needs sourceDesc_; without it the call ends in paramErr.
  if (OSErr err = NewSubCopy(&sub, rect, flag)) return err;
  return sub->CopyToGWorld(world_.get(), nullptr, rect, notSrcCopy, nullptr);
}

void CQTOffscreen::Dispose() {
  COffscreen::Dispose();
  formatCode_ = 0;
}

// A null rect copies the whole offscreen. The result reaches *out only after both creation and
// copy succeeded, so an error leaves *out empty.
OSErr CQTOffscreen::NewSubCopy(std::unique_ptr<CQTOffscreen>* out, const Rect* rect, int32_t flag) {
  if (!out) return paramErr;
  out->reset();
  if (!world_ || !sourceDesc_) return paramErr;
  const int16_t w = rect ? static_cast<int16_t>(RectWidth(*rect)) : width_;
  const int16_t h = rect ? static_cast<int16_t>(RectHeight(*rect)) : height_;
  std::unique_ptr<CQTOffscreen> sub;
  if (OSErr err = NewQTOffscreen(&sub, sourceDesc_.get(), w, h, flag)) return err;
  if (OSErr err = CopyToGWorld(sub->GetGWorld(), rect, nullptr, srcCopy, nullptr)) return err;
  *out = std::move(sub);
  return noErr;
}

OSErr CQTOffscreen::NewResampledCopy(std::unique_ptr<CQTOffscreen>* out, const MatrixRecord& matrix,
                                     CodecQ accuracy, const RGBColor* fill) {
  if (!out) return paramErr;
  out->reset();
  if (!world_) return paramErr;
  MatrixRecord m1 = matrix;
  Rect r = MakeRect(0, 0, height_, width_);
  // The media:: prefix is needed because the member TransformRect hides the library function here.
  media::TransformRect(&m1, &r, nullptr);
  // Moves the mapped bounds to the origin, then maps the image again for the final size. A 100 by
  // 50 image doubled and moved by (30, 10) first spans 30..230 by 10..110, then 0..200 by 0..100.
  TranslateMatrix(&m1, -Long2Fix(r.left), -Long2Fix(r.top));
  r = MakeRect(0, 0, height_, width_);
  media::TransformRect(&m1, &r, nullptr);
  ImageDescriptionHandle s = nullptr;
  if (OSErr err = CopyColorTable(&s)) return err;
  // Wrapped at once, so that the early returns below release the handle.
  OwnedImageDescription source(s);
  ImageDescriptionHandle p = nullptr;
  if (OSErr err = CopySecondHandle(&p)) return err;
  OwnedImageDescription pixDesc(p);
  // The new resolution keeps the physical size the matrix gives the image.
  const Fixed hRes = source->hRes ? source->hRes : (72 << 16);
  const Fixed vRes = source->vRes ? source->vRes : (72 << 16);
  // The size in 1/72 inch, fraction dropped: 300 pixels at 144 per inch give 150.
  const int32_t physW = FixMul(Long2Fix(width_), FixDiv(72 << 16, hRes)) >> 16;
  const int32_t physH = FixMul(Long2Fix(height_), FixDiv(72 << 16, vRes)) >> 16;
  Rect phys = MakeRect(0, 0, physH, physW);
  MatrixRecord m2 = matrix;
  media::TransformRect(&m2, &phys, nullptr);
  // A mapped size of 0 cannot be a divisor, so that axis keeps the resolution it had.
  if (RectWidth(phys) > 0)
    source->hRes = FixDiv(FixMul(72 << 16, Long2Fix(RectWidth(r))), Long2Fix(RectWidth(phys)));
  if (RectHeight(phys) > 0)
    source->vRes = FixDiv(FixMul(72 << 16, Long2Fix(RectHeight(r))), Long2Fix(RectHeight(phys)));
  std::unique_ptr<CQTOffscreen> result;
  if (OSErr err = NewQTOffscreen(&result, source.get(), static_cast<int16_t>(RectWidth(r)),
                                 static_cast<int16_t>(RectHeight(r)), 0))
    return err;
  // The fill comes before the image, since a rotated image leaves the corners of its bounds
  // uncovered.
  if (fill) result->FillWithColor(*fill);
  PixMapHandle spm = GetGWorldPixMap(world_.get());
  PixMapHandle dpm = result->GetPixMap();
  // Declared after result, the savers are destroyed before it on the error path, while its pixel
  // map still exists.
  PixelsStateSaver lockSource(spm);
  PixelsStateSaver lockDestination(dpm);
  if (!lockSource.locked() || !lockDestination.locked()) {
    *out = std::move(result);
    return noErr;
  }
  const int64_t size = QTGetPixMapHandleRowBytes(spm) * RectHeight(spm->bounds);
  const OSErr err = FDecompressImage(spm->baseAddr, size, pixDesc.get(), dpm, nullptr, &m1,
                                     ditherCopy, nullptr, accuracy, nullptr);
  if (err == noErr) *out = std::move(result);
  return err;
}

OSErr NewQTOffscreen(std::unique_ptr<CQTOffscreen>* out, ImageDescriptionHandle desc, int16_t width,
                     int16_t height, int32_t flag) {
  if (!out) return paramErr;
  out->reset();
  auto o = std::make_unique<CQTOffscreen>();
  if (OSErr err = o->CreateWithColorTable(desc, width, height, flag)) return err;
  *out = std::move(o);
  return noErr;
}

OSErr NewQTOffscreen32(std::unique_ptr<CQTOffscreen>* out, int16_t width, int16_t height,
                       int32_t flag) {
  if (!out) return paramErr;
  out->reset();
  auto o = std::make_unique<CQTOffscreen>();
  if (OSErr err = o->Create(k32ARGBPixelFormat, width, height, flag)) return err;
  *out = std::move(o);
  return noErr;
}
