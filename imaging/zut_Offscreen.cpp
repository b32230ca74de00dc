/*
 * Builds offscreens through a few factory functions and lets each keep its own copy of its colour
 * table. Each factory empties the caller's pointer first and fills it only once creation has
 * succeeded, so an error leaves it null. One variant lays its world over pixels that the caller
 * supplies.
 */
#include "imaging/zut_Offscreen.h"

#include "imaging/zut_GWorldBuilders.h"

using namespace media;

zut_Offscreen::~zut_Offscreen() { DisposeCTab(savedTable_); }

OSErr zut_Offscreen::SaveColorTable() {
  PixMapHandle pm = GetPixMap();
  if (!pm) return paramErr;
  if (pm->pixelSize > 8) return noErr;
  // Depths above 32 are greyscale, 32 plus the bits: 40 is 8-bit grey. Without a source
  // description the depth is 0 and nothing is saved, yet the answer is still noErr, so success
  // does not prove that a table was kept.
  const int16_t depth = sourceDesc_ ? sourceDesc_->depth : 0;
  switch (depth) {
    case 2:
    case 4:
    case 8:
    case 34:
    case 36:
    case 40:
      break;
    default:
      return noErr;
  }
  if (!pm->pmTable) return paramErr;
  // Copied before the old table is freed, so a failed copy keeps the earlier one. A successful
  // save makes a handle taken from savedColorTable() before it invalid.
  CTabHandle copy = media::CopyColorTable(pm->pmTable);
  if (!copy) return memFullErr;
  DisposeCTab(savedTable_);
  savedTable_ = copy;
  return noErr;
}

namespace {

// Overrides only the step that makes the world for a description. It ignores the flag and holds
// the pixel pointer without ever freeing it.
class OffscreenOver final : public zut_Offscreen {
 public:
  OffscreenOver(Ptr pixels, int64_t rowBytes) : pixels_(pixels), rowBytes_(rowBytes) {}

 protected:
  OSErr MakeWorldForDescription(GWorldPtr* world, ImageDescriptionHandle desc, int16_t width,
                                int16_t height, int32_t) override {
    return NewGWorldForDescriptionOver(world, desc, width, height, pixels_, rowBytes_);
  }

 private:
  Ptr pixels_;
  int64_t rowBytes_;
};

template <typename F>
OSErr Make(std::unique_ptr<zut_Offscreen>* out, F&& create) {
  if (!out) return paramErr;
  out->reset();
  auto o = std::make_unique<zut_Offscreen>();
  if (OSErr err = create(*o)) return err;
  *out = std::move(o);
  return noErr;
}
}  // namespace

OSErr NewZutOffscreenForDescription(std::unique_ptr<zut_Offscreen>* out,
                                    ImageDescriptionHandle desc, int16_t width, int16_t height,
                                    int32_t flag) {
  return Make(out,
              [&](zut_Offscreen& o) { return o.CreateWithColorTable(desc, width, height, flag); });
}

OSErr NewZutOffscreenOver(std::unique_ptr<zut_Offscreen>* out, ImageDescriptionHandle desc,
                          int16_t width, int16_t height, Ptr pixels, int64_t rowBytes) {
  if (!out) return paramErr;
  out->reset();
  // Built here because Make creates the base class, whose world would not use the caller's pixels.
  auto o = std::make_unique<OffscreenOver>(pixels, rowBytes);
  if (OSErr err = o->CreateWithColorTable(desc, width, height, 0)) return err;
  *out = std::move(o);
  return noErr;
}

OSErr NewZutOffscreen(std::unique_ptr<zut_Offscreen>* out, OSType format, int16_t width,
                      int16_t height, int32_t flag) {
  return Make(out, [&](zut_Offscreen& o) { return o.Create(format, width, height, flag); });
}

OSErr NewZutOffscreenGrey8(std::unique_ptr<zut_Offscreen>* out, int16_t width, int16_t height,
                           Fixed hRes, Fixed vRes, int32_t flag) {
  // Resolutions are 16.16 fixed point: 72 is passed as 0x00480000.
  return Make(out, [&](zut_Offscreen& o) {
    return o.CreateWithResolution(k8IndexedGrayPixelFormat, width, height, hRes, vRes, flag);
  });
}
