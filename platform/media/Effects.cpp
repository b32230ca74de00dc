/*
 * Implements the generic effect, which turns a codec's frame request into calls on an effect
 * component. For each frame it parses the effect description, matches the named sources to the
 * sequence's data sources, computes the destination rectangle and sends begin and render to its
 * target; without another target it copies the first source itself. During those calls the effect
 * may have sources converted, and the results are held in the instance until the frame is over.
 */
#include "media/Effects.h"

#include <cstring>
#include <memory>
#include <vector>

#include "media/ComponentEntry.h"
#include "media/CopyBits.h"
#include "media/ImageCompression.h"
#include "media/Owners.h"

namespace media {

// `value` is written only on success, so a caller can preset a default. The bytes 00 00 01 2C give
// 300, and FF FF FF FE gives -2.
bool ReadEffectLong(QTAtomContainer container, FourCC type, int32_t id, int32_t* value) {
  if (container == nullptr || value == nullptr) return false;
  QTAtom atom = QTFindChildByID(container, kParentAtomIsContainer, type, id, nullptr);
  if (atom == 0) return false;
  uint8_t b[4];
  int64_t got = 0;
  if (QTCopyAtomDataToPtr(container, atom, true, 4, b, &got) != noErr || got < 4) return false;
  *value = static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                                (uint32_t{b[2]} << 8) | b[3]);
  return true;
}

namespace {

// One instance serves one open component. The overrides only forward to the methods below, and
// GenericImplements must list the same requests.
struct GenericEffect final : ImageCodecRequests, ImageCodecEffectRequests {
  ComponentResult ImageCodecPreDecompress(CodecDecompressParams* params) override {
    return Setup(params);
  }
  ComponentResult ImageCodecBandDecompress(CodecDecompressParams* params) override {
    return Frame(params);
  }
  ComponentResult ImageCodecEffectConvertEffectSourceToFormat(
      EffectSource* source, ImageDescriptionHandle requested) override {
    return Convert(source, requested);
  }
  ComponentResult ImageCodecEffectCancel() override { return noErr; }
  ComponentResult ImageCodecEffectGetSpeed(Fixed* speed) override {
    if (speed == nullptr) return paramErr;
    *speed = 30 << 16;
    return noErr;
  }

  ComponentInstance self = nullptr;
  std::vector<std::unique_ptr<char[]>> buffers;  // converted sources of the current frame
  std::vector<ImageDescriptionHandle> descriptions;

  ~GenericEffect() { ReleaseFrame(); }

  // Converted sources point into these buffers and descriptions, so this may run only when the
  // effect has finished with the frame.
  void ReleaseFrame() {
    buffers.clear();
    for (auto d : descriptions) DisposeImageDescription(d);
    descriptions.clear();
  }

  // The component that should receive the effect requests; getting `self` back means that no
  // effect sits on top, which Setup and Frame take as the signal to work alone.
  ComponentInstance Target() {
    ComponentInstance t = GetComponentInstanceTarget(self);
    return t != nullptr ? t : self;
  }

  // A pixel map over a source's pixels (caller disposes of it).
  static OSErr SourcePixMap(const EffectSource& s, PixMapHandle* pm) {
    if (s.description == nullptr || s.data == nullptr) return paramErr;
    const Rect r = MakeRect(0, 0, s.description->height, s.description->width);
    return NewPixMapFromPtr(pm, s.pixelFormat, &r, nullptr, s.data, s.rowBytes);
  }

  // Converts into new memory owned by this instance and then redirects the source to it. The
  // source is changed only after every step has succeeded, so a failed conversion leaves the
  // original usable. A second conversion of the same source starts from the converted pixels.
  OSErr Convert(EffectSource* s, ImageDescriptionHandle requested) {
    if (s == nullptr || requested == nullptr) return paramErr;
    // A raw description carries its pixel format in `depth`; in other descriptions the codec type
    // itself is taken as the format.
    const OSType format = CanonicalPixelFormat(requested->cType == kRawCodecType
                                                   ? static_cast<OSType>(requested->depth)
                                                   : requested->cType);
    if (format == 0 || QTGetPixelSize(format) == 0) return cDepthErr;
    if (requested->width <= 0 || requested->height <= 0) return paramErr;
    PixMapHandle from = nullptr;
    OSErr err = SourcePixMap(*s, &from);
    if (err != noErr) return err;
    const int64_t rowBytes = PixelRowBytes(format, requested->width);
    const Rect to = MakeRect(0, 0, requested->height, requested->width);
    // The nothrow form yields null when memory runs out, which becomes memFullErr below instead of
    // an exception crossing the component call.
    std::unique_ptr<char[]> pixels(new (std::nothrow) char[rowBytes * requested->height]());
    ImageDescriptionHandle desc = nullptr;
    if (pixels == nullptr) err = memFullErr;
    if (err == noErr) err = CopyImageDescription(requested, &desc);
    PixMapHandle dst = nullptr;
    if (err == noErr) err = NewPixMapFromPtr(&dst, format, &to, nullptr, pixels.get(), rowBytes);
    if (err == noErr) {
      err = CopyPixels(from, dst, &from->bounds, &to, srcCopy, nullptr, CopyQuality::kAveraging,
                       CopyColors{});
    }
    DisposePixMap(dst);
    DisposePixMap(from);
    if (err != noErr) {
      DisposeImageDescription(desc);
      return err;
    }
    // The address must be taken before the move below, which leaves `pixels` null.
    s->data = pixels.get();
    s->rowBytes = rowBytes;
    s->pixelFormat = format;
    s->description = desc;
    s->converted = true;
    buffers.push_back(std::move(pixels));
    descriptions.push_back(desc);
    return noErr;
  }

  OSErr Setup(CodecDecompressParams* p) {
    if (p == nullptr || p->capabilities == nullptr) return paramErr;
    ComponentInstance t = Target();
    // Working alone, it asks for the destination's own format, and the zero entry ends the list.
    if (t == self) {
      p->capabilities->wantedDestinationPixelTypes[0] = GetPixMapPixelFormat(p->dstPixMap);
      p->capabilities->wantedDestinationPixelTypes[1] = 0;
      return noErr;
    }
    OSErr err = media::ImageCodecEffectSetup(t, p);
    // Setup is optional for an effect: one that does not implement it counts as successful. The
    // media:: prefix selects the client call that goes to `t`, not this class's inherited method
    // of the same name.
    return err == badComponentSelector ? noErr : err;
  }

  // `sources`, `frame` and `q` live on this function's stack, so an effect must not keep pointers
  // to them after its render call returns.
  OSErr Frame(CodecDecompressParams* p) {
    if (p == nullptr || !IsValidPixMap(p->dstPixMap) || p->imageDescription == nullptr) {
      return paramErr;
    }
    if (p->data == nullptr || p->bufferSize <= 0) return paramErr;
    QTAtomContainer effect = nullptr;
    OSErr err = QTNewAtomContainerFromBytes(p->data, p->bufferSize, &effect);
    if (err != noErr) return err;
    AtomContainerOwner effectOwner(effect);

    // The sources named by the description, in order.
    EffectSource sources[kMaxEffectSources];
    EffectsFrameParams frame;
    frame.frameTime = p->frameTimeRecord;
    frame.effectData = p->data;
    frame.effectDataSize = p->bufferSize;
    const int16_t named =
        QTCountChildrenOfType(effect, kParentAtomIsContainer, kEffectSourceAtomType);
    // Atom indexes start at 1. Names beyond kMaxEffectSources are ignored, not refused.
    for (int16_t i = 1; i <= named && frame.sourceCount < kMaxEffectSources; ++i) {
      QTAtom atom =
          QTFindChildByIndex(effect, kParentAtomIsContainer, kEffectSourceAtomType, i, nullptr);
      uint8_t b[4];
      int64_t got = 0;
      if (QTCopyAtomDataToPtr(effect, atom, true, 4, b, &got) != noErr || got < 4) {
        return paramErr;
      }
      const OSType name = (OSType{b[0]} << 24) | (OSType{b[1]} << 16) | (OSType{b[2]} << 8) | b[3];
      CDSequenceDataSource* found = nullptr;
      // The search does not stop at a match, so when two data sources share a name the later one
      // is used.
      for (int32_t k = 0; k < p->dataSourceCount; ++k) {
        if (p->dataSources[k] != nullptr && p->dataSources[k]->sourceType == name) {
          found = p->dataSources[k];
        }
      }
      if (found == nullptr || found->data == nullptr || found->description == nullptr) {
        return paramErr;
      }
      EffectSource& s = sources[frame.sourceCount];
      s.sourceType = name;
      s.description = found->description;
      s.pixelFormat = RawPixelFormatForDescription(found->description);
      if (s.pixelFormat == 0) return codecUnimpErr;
      s.rowBytes = PixelRowBytes(s.pixelFormat, found->description->width);
      // Rows are taken as PixelRowBytes long. With 16-byte rows and a height of 10, a source
      // holding fewer than 160 bytes is refused, which keeps later reads inside its data.
      if (s.rowBytes <= 0 || found->description->height <= 0 ||
          found->dataSize < s.rowBytes * found->description->height) {
        return codecSizeErr;
      }
      s.data = static_cast<Ptr>(const_cast<void*>(found->data));
      s.changedSeed = found->changedSeed;
      frame.source[frame.sourceCount++] = &s;
    }

    // Where the image lands in the destination.
    CodecDecompressParams q = *p;
    Rect image = MakeRect(0, 0, p->imageDescription->height, p->imageDescription->width);
    Rect dst = image;
    // An identity matrix leaves a 320 by 240 image as it is; scaling by 2 makes `dst` 640 by 480
    // while `srcRect` stays 320 by 240. `q` is a copy, so the caller's parameters keep their
    // rectangles.
    if (p->matrix != nullptr && !TransformRect(p->matrix, &dst, nullptr)) return codecUnimpErr;
    q.dstRect = dst;
    q.srcRect = image;

    ComponentInstance t = Target();
    if (t == self) {
      // A source is required only here; a separate effect is also called with none and can draw
      // from its parameters alone.
      if (frame.sourceCount < 1) return paramErr;
      PixMapHandle from = nullptr;
      err = SourcePixMap(*frame.source[0], &from);
      if (err != noErr) return err;
      // Dithering is served by averaging, so a mode of exactly ditherCopy becomes a plain srcCopy
      // after the quality has been chosen.
      const bool averaging = p->accuracy >= codecHighQuality || (p->transferMode & ditherCopy) != 0;
      int16_t mode = p->transferMode;
      if (mode == ditherCopy) mode = srcCopy;
      err = CopyPixels(from, p->dstPixMap, &from->bounds, &dst, mode, p->clip,
                       averaging ? CopyQuality::kAveraging : CopyQuality::kFast, CopyColors{});
      DisposePixMap(from);
      return err;
    }
    err = media::ImageCodecEffectBegin(t, &q, &frame);
    if (err == noErr) err = media::ImageCodecEffectRenderFrame(t, &frame);
    // Runs even after a failure, because the effect may have converted sources before it gave up.
    ReleaseFrame();
    return err;
  }
};

// The answer to can-do requests. Setup, begin and render are absent because this component sends
// them and does not answer them.
bool GenericImplements(int16_t what) {
  switch (what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
    case kComponentCanDoSelect:
    case kComponentVersionSelect:
    case kImageCodecPreDecompressSelect:
    case kImageCodecBandDecompressSelect:
    case kImageCodecEffectConvertEffectSourceToFormatSelect:
    case kImageCodecEffectCancelSelect:
    case kImageCodecEffectGetSpeedSelect:
      return true;
    default:
      return false;
  }
}

}  // namespace

ComponentResult GenericEffectEntry(const ComponentParameters& params, void* storage) {
  static const ComponentEntryTraits<GenericEffect> traits = {
      .version = 0x00010000,
      .canDo = [](const GenericEffect*, int16_t what) { return GenericImplements(what); }};
  bool handled = false;
  // Standard requests come first; only the others need the instance, so the null test on `storage`
  // follows.
  const ComponentResult standard = StandardComponentRequest(traits, params, storage, &handled);
  if (handled) return standard;
  auto* s = static_cast<GenericEffect*>(storage);
  if (s == nullptr) return paramErr;
  // Codec and effect requests have separate tables; a number in neither ends as
  // badComponentSelector from the effect dispatcher.
  if (IsImageCodecRequest(params.what)) return DispatchImageCodecRequest(*s, params);
  return DispatchImageCodecEffectRequest(*s, params);
}

OSErr OpenGenericEffectDelegate(ComponentInstance self, ComponentInstance* delegate) {
  return OpenDelegateComponent(self, decompressorComponentType, kGenericEffectType, delegate);
}

}  // namespace media
