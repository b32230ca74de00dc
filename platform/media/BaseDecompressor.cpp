/*
 * Decodes one frame by driving a target codec through the sub-codec calls, then puts the picture
 * on the caller's pixel map. Requests enter at BaseDecompressorEntry, where the standard component
 * requests are answered first and the rest are dispatched to the BaseState of the instance.
 * Predecompress initializes the target once and preflights it, keeping the capabilities it
 * reports. Band decompress picks a pixel format from those capabilities and has the codec draw the
 * whole image, either directly into a matching grey destination or into a temporary pixel map that
 * CopyPixels then scales, clips and transfers.
 */
#include "media/BaseDecompressor.h"

#include <memory>
#include <vector>

#include "media/ComponentEntry.h"
#include "media/CopyBits.h"
#include "media/GWorld.h"
#include "media/Owners.h"

namespace media {
namespace {

constexpr int32_t kBaseVersion = 0x00010000;

// The storage of one open instance. The flag initialized vouches for subCaps and preflighted for
// caps, so each flag is set only after its record has been filled.
struct BaseState final : ImageCodecRequests {
  ComponentResult ImageCodecPreDecompress(CodecDecompressParams* params) override;
  ComponentResult ImageCodecBandDecompress(CodecDecompressParams* params) override;
  ComponentResult ImageCodecBusy() override { return 0; }
  ComponentResult ImageCodecGetCompressedImageSize(ImageDescriptionHandle desc, Ptr data,
                                                   int64_t bufferSize, ICMDataProcRecord* dataProc,
                                                   int64_t* dataSize) override;
  ComponentResult ImageCodecIsImageDescriptionEquivalent(ImageDescriptionHandle newDesc,
                                                         bool* equivalent) override;
  ComponentResult ImageCodecQueueStarting() override { return noErr; }
  ComponentResult ImageCodecQueueStopping() override { return noErr; }

  ComponentInstance self = nullptr;
  ComponentInstance target = nullptr;
  ImageSubCodecDecompressCapabilities subCaps;
  CodecCapabilities caps;
  bool initialized = false;
  bool preflighted = false;
  std::vector<uint8_t> user;  // the codec's decompress record, kept from frame to frame
};

// The target is the one the component manager records for this instance (the base takes no
// target request of its own); a new target starts the protocol afresh.
ComponentInstance TargetOf(BaseState* s) {
  // An instance with no recorded target serves as its own, so the sub-codec calls go back to the
  // component itself.
  ComponentInstance t = GetComponentInstanceTarget(s->self);
  if (t == nullptr) t = s->self;
  if (t != s->target) {
    s->target = t;
    s->initialized = false;
    s->preflighted = false;
  }
  return t;
}

OSErr PreDecompress(BaseState* s, CodecDecompressParams* p) {
  if (p == nullptr || p->imageDescription == nullptr) return paramErr;
  ComponentInstance target = TargetOf(s);
  if (!s->initialized) {
    ImageSubCodecDecompressCapabilities sub;
    // Runs once per target; later frames skip it through the initialized flag. A target that lacks
    // the request is no base-driven codec, and the caller sees codecUnimpErr instead of a selector
    // error.
    OSErr err = ImageCodecInitialize(target, &sub);
    if (err == badComponentSelector) return codecUnimpErr;
    if (err != noErr) return err;
    // Sizes from 0 to 1048576 bytes pass. The check comes before the size is stored because
    // BandDecompress casts it to size_t for a resize, where a negative value would become
    // enormous.
    if (sub.decompressRecordSize < 0 || sub.decompressRecordSize > (int64_t{1} << 20)) {
      return codecErr;
    }
    s->subCaps = sub;
    s->initialized = true;
  }
  CodecCapabilities local;
  CodecCapabilities* caps = p->capabilities != nullptr ? p->capabilities : &local;
  p->capabilities = caps;
  OSErr err = ImageCodecPreflight(target, p);
  if (err == badComponentSelector) return codecUnimpErr;
  if (err != noErr) {
    s->preflighted = false;
    return err;
  }
  // The list must end inside the record whatever the codec wrote.
  caps->wantedDestinationPixelTypes[kMaxWantedPixelTypes] = 0;
  // Kept by value, so that BandDecompress can choose its format without reading the caller's
  // capabilities record again.
  s->caps = *caps;
  s->preflighted = true;
  return noErr;
}

// A null or invalid port leaves the default colours of CopyColors in place.
CopyColors ColorsOfPort(CGrafPtr port) {
  CopyColors c;
  if (port != nullptr && IsValidPort(port)) {
    c.fore = port->rgbFgColor;
    c.back = port->rgbBkColor;
    c.op = port->rgbOpColor;
    c.hilite = port->rgbHiliteColor;
  }
  return c;
}

OSErr BandDecompress(BaseState* s, CodecDecompressParams* p) {
  if (p == nullptr || p->imageDescription == nullptr) return paramErr;
  if (!IsValidPixMap(p->dstPixMap)) return paramErr;
  // A caller may go straight to the band request: the preflight then happens here, with the same
  // parameters.
  if (!s->preflighted) {
    OSErr err = PreDecompress(s, p);
    if (err != noErr) return err;
  }
  ComponentInstance target = TargetOf(s);
  const ImageDescription* desc = p->imageDescription;
  if (desc->width <= 0 || desc->height <= 0) return codecBadDataErr;
  const Rect image = MakeRect(0, 0, desc->height, desc->width);

  const OSType format = ChooseBandPixelFormat(s->caps, GetPixMapPixelFormat(p->dstPixMap));
  // After the first frame the size is unchanged and resize leaves the bytes alone, which is how
  // the codec's record survives between frames. A size of 0 gives the codec a null record pointer.
  s->user.resize(static_cast<size_t>(s->subCaps.decompressRecordSize));
  ImageSubCodecDecompressRecord drp;
  drp.codecData = p->data;
  drp.progressProcRecord = p->progressProcRecord;
  drp.dataProcRecord = p->dataProcRecord;
  drp.userDecompressRecord = s->user.empty() ? nullptr : s->user.data();
  drp.frameType = kCodecFrameTypeKey;
  // EndBand runs even when BeginBand or DrawBand failed and is told the error, so the codec can
  // finish what it began. The first error wins: a failed draw is still answered when EndBand
  // succeeds. A codec without EndBand is no failure, so badComponentSelector from it is dropped.
  auto runBand = [&](CodecDecompressParams* bp) {
    (void)ImageCodecQueueStarting(target);  // optional
    OSErr err = ImageCodecBeginBand(target, bp, &drp, 0);
    if (err == noErr) err = ImageCodecDrawBand(target, &drp);
    const OSErr endErr = ImageCodecEndBand(target, &drp, err, 0);
    if (err == noErr && endErr != badComponentSelector) err = endErr;
    (void)ImageCodecQueueStopping(target);  // optional
    return err;
  };
  // The band covers the whole image, unscaled and unclipped, into `dst`.
  auto wholeImageParams = [&](PixMapHandle dst) {
    // Works on a copy, so the caller's rectangles, matrix, clip and mode remain available for the
    // final CopyPixels.
    CodecDecompressParams bp = *p;
    bp.dstPixMap = dst;
    bp.dstRect = image;
    bp.srcRect = image;
    bp.matrix = nullptr;
    bp.transferMode = srcCopy;
    bp.clip = nullptr;
    bp.port = nullptr;
    bp.startLine = 0;
    bp.stopLine = desc->height;
    return bp;
  };

  // Grey frames drawn whole and unscaled into a grey destination of the band's own format go
  // straight into its pixels: copying them would change nothing.
  PixMap* dstPix = p->dstPixMap;
  const Rect& bounds = dstPix->bounds;
  // An empty source rectangle stands for the whole image, as it does before the final copy.
  const bool wholeImage = p->srcRect.right <= p->srcRect.left ||
                          p->srcRect.bottom <= p->srcRect.top ||
                          (p->srcRect.left == 0 && p->srcRect.top == 0 &&
                           p->srcRect.right == image.right && p->srcRect.bottom == image.bottom);
  // Each condition rules out work that only CopyPixels does: conversion, scaling, clipping or a
  // transfer mode. The bounds must contain the whole image because the codec draws all of it, and
  // a smaller destination would be written outside its pixels.
  if ((format == k8IndexedGrayPixelFormat || format == k16GrayPixelFormat) &&
      GetPixMapPixelFormat(dstPix) == format && dstPix->backingScale == 1.0 && wholeImage &&
      p->clip == nullptr && (p->transferMode == srcCopy || p->transferMode == ditherCopy) &&
      (p->matrix == nullptr || GetMatrixType(p->matrix) == identityMatrixType) &&
      bounds.left <= 0 && bounds.top <= 0 && bounds.right >= image.right &&
      bounds.bottom >= image.bottom && GetPixBaseAddr(dstPix) != nullptr) {
    const int64_t rowBytes = QTGetPixMapHandleRowBytes(dstPix);
    const int64_t pixelBytes = format == k16GrayPixelFormat ? 2 : 1;
    CodecDecompressParams bp = wholeImageParams(p->dstPixMap);
    // Finds the pixel at image position (0, 0), which need not be the first one in memory. With
    // bounds.top -10, bounds.left -4, 640 bytes per row and 16-bit grey, it lies 10 * 640 + 4 * 2
    // = 6408 bytes past the base address.
    drp.baseAddr = GetPixBaseAddr(dstPix) + int64_t{-bounds.top} * rowBytes +
                   int64_t{-bounds.left} * pixelBytes;
    drp.rowBytes = rowBytes;
    return runBand(&bp);
  }

  // Indexed pixels mean the colours of the description's own table when it carries one.
  CTabHandle table = nullptr;
  // Direct and grey formats pass a null table on to NewPixMapForFormat.
  if (IsIndexedPixelFormat(format) && !IsGreyIndexedPixelFormat(format)) {
    OSErr tableErr = GetImageDescriptionCTable(p->imageDescription, &table);
    if (tableErr != noErr) return tableErr;
  }
  PixMapHandle band = nullptr;
  OSErr err = NewPixMapForFormat(&band, format, &image, table);
  // Disposed before the error is looked at, so the table is released whether or not the pixel map
  // was made.
  if (table != nullptr) DisposeCTab(table);
  if (err != noErr) return err;
  PixMapOwner bandOwner(band);

  CodecDecompressParams bp = wholeImageParams(band);

  drp.baseAddr = GetPixBaseAddr(band);
  drp.rowBytes = QTGetPixMapHandleRowBytes(band);
  if ((err = runBand(&bp)) != noErr) return err;

  // Onto the caller's destination: the source rectangle through the matrix.
  Rect src = p->srcRect;
  // The destination starts as the source rectangle and is then mapped by the matrix: a 320 by 240
  // source under a doubling matrix lands on 640 by 480.
  if (src.right <= src.left || src.bottom <= src.top) src = image;
  Rect dst = src;
  if (p->matrix != nullptr && !TransformRect(p->matrix, &dst, nullptr)) return codecUnimpErr;
  // The ditherCopy bit asks for averaging here, and plain ditherCopy then becomes srcCopy. A mode
  // that combines the bit with others is handed on unchanged.
  const bool averaging = p->accuracy >= codecHighQuality || (p->transferMode & ditherCopy) != 0;
  int16_t mode = p->transferMode;
  if (mode == ditherCopy) mode = srcCopy;
  return CopyPixels(band, p->dstPixMap, &src, &dst, mode, p->clip,
                    averaging ? CopyQuality::kAveraging : CopyQuality::kFast,
                    ColorsOfPort(p->port));
}

ComponentResult BaseState::ImageCodecPreDecompress(CodecDecompressParams* params) {
  // Cleared first, so that after any failure the next band request preflights again instead of
  // drawing with older capabilities.
  preflighted = false;
  return PreDecompress(this, params);
}

ComponentResult BaseState::ImageCodecBandDecompress(CodecDecompressParams* params) {
  return BandDecompress(this, params);
}

// Answers from the description alone; the data and the data procedure are not consulted.
ComponentResult BaseState::ImageCodecGetCompressedImageSize(ImageDescriptionHandle desc, Ptr,
                                                            int64_t, ICMDataProcRecord*,
                                                            int64_t* dataSize) {
  if (desc == nullptr || dataSize == nullptr) return paramErr;
  *dataSize = desc->dataSize;
  return noErr;
}

ComponentResult BaseState::ImageCodecIsImageDescriptionEquivalent(ImageDescriptionHandle,
                                                                  bool* equivalent) {
  if (equivalent == nullptr) return paramErr;
  *equivalent = false;  // the codec knows better; by default every description is preflighted
  return noErr;
}

// This list answers the can-do question, so a request added to BaseState needs its case here too,
// or callers who ask first are told it is missing.
bool Implemented(int16_t what) {
  switch (what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
    case kComponentCanDoSelect:
    case kComponentVersionSelect:
    case kImageCodecPreDecompressSelect:
    case kImageCodecBandDecompressSelect:
    case kImageCodecBusySelect:
    case kImageCodecGetCompressedImageSizeSelect:
    case kImageCodecIsImageDescriptionEquivalentSelect:
    case kImageCodecQueueStartingSelect:
    case kImageCodecQueueStoppingSelect:
      return true;
    default:
      return false;
  }
}

}  // namespace

ComponentResult BaseDecompressorEntry(const ComponentParameters& params, void* storage) {
  static const ComponentEntryTraits<BaseState> traits = {
      .version = kBaseVersion,
      .canDo = [](const BaseState*, int16_t what) { return Implemented(what); }};
  bool handled = false;
  const ComponentResult standard = StandardComponentRequest(traits, params, storage, &handled);
  if (handled) return standard;
  auto* s = static_cast<BaseState*>(storage);
  // Requests beyond the standard ones need the instance's state, so they are refused without
  // storage.
  if (s == nullptr) return paramErr;
  return DispatchImageCodecRequest(*s, params);
}

OSErr OpenBaseDecompressorDelegate(ComponentInstance self, ComponentInstance* delegate) {
  return OpenDelegateComponent(self, decompressorComponentType, kBaseCodecType, delegate);
}

// Wanted types that have no canonical form or no pixel size are skipped, not treated as errors, so
// a codec can list its preferred format first and a more common one after it.
OSType ChooseBandPixelFormat(const CodecCapabilities& caps, OSType fallback) {
  for (int i = 0; i < kMaxWantedPixelTypes && caps.wantedDestinationPixelTypes[i] != 0; ++i) {
    const OSType f = CanonicalPixelFormat(caps.wantedDestinationPixelTypes[i]);
    if (f != 0 && QTGetPixelSize(f) != 0) return f;
  }
  if (caps.wantedPixelSize > 0) {
    // A depth is looked up as if it were a format code: a wanted size of 32 is tried as format 32.
    const OSType f = CanonicalPixelFormat(static_cast<OSType>(caps.wantedPixelSize));
    if (f != 0 && QTGetPixelSize(f) != 0) return f;
  }
  // An unusable fallback ends at 32-bit ARGB, so the answer is never zero.
  return CanonicalPixelFormat(fallback) != 0 ? CanonicalPixelFormat(fallback) : k32ARGBPixelFormat;
}

// Takes the first zero slot, so the order of calls is the order of preference. Duplicates are not
// looked for.
bool AddWantedPixelType(CodecCapabilities* caps, OSType format) {
  if (caps == nullptr) return false;
  for (int i = 0; i < kMaxWantedPixelTypes; ++i) {
    if (caps->wantedDestinationPixelTypes[i] == 0) {
      caps->wantedDestinationPixelTypes[i] = format;
      // The list has one slot beyond kMaxWantedPixelTypes, so the terminator fits even after the
      // last entry.
      caps->wantedDestinationPixelTypes[i + 1] = 0;
      return true;
    }
  }
  return false;
}

}  // namespace media
