/*
 * Draws uncompressed images by wrapping the source bytes in a pixel map and passing it to
 * CopyPixels. Preflight takes format, size and colour table from the image description,
 * ImageCodecBeginBand takes the data pointer and the destination, and DrawBand needs both, so the
 * calls must come in that order. RawCodecEntry hands the component call to the shared dispatcher
 * with RawState as the state type.
 */
#include "media/RawCodec.h"

#include <cstring>

#include "media/CopyBits.h"
#include "media/ImageCompression.h"
#include "media/SubCodec.h"

namespace media {
namespace {

struct RawState final : detail::SubCodecState {
  OSType format = 0;
  int32_t width = 0;
  int32_t height = 0;
  int64_t bufferSize = 0;
  Ptr data = nullptr;
  CTabHandle table = nullptr;  // the description's, when it has one
  PixMap* band = nullptr;      // the base's pixel map during a band

  // The table obtained in Preflight belongs to this state, so it is released here and also before
  // each new Preflight fills it.
  ~RawState() override { DisposeCTab(table); }

  ComponentResult ImageCodecInitialize(ImageSubCodecDecompressCapabilities* cap) override {
    if (cap == nullptr) return paramErr;
    cap->decompressRecordSize = 0;
    cap->canAsync = false;
    return noErr;
  }
  ComponentResult ImageCodecPreflight(CodecDecompressParams* params) override {
    return Preflight(params);
  }
  ComponentResult ImageCodecBeginBand(CodecDecompressParams* params, ImageSubCodecDecompressRecord*,
                                      int32_t) override {
    if (params == nullptr) return paramErr;
    // These pointers are borrowed from params for the draw that follows; nothing here frees them.
    data = params->data;
    bufferSize = params->bufferSize;
    band = params->dstPixMap;
    return IsValidPixMap(band) ? noErr : paramErr;
  }
  ComponentResult ImageCodecDrawBand(ImageSubCodecDecompressRecord* drp) override {
    return DrawBand(drp);
  }
  ComponentResult ImageCodecEndBand(ImageSubCodecDecompressRecord*, OSErr, int32_t) override {
    return noErr;
  }

  OSErr Preflight(CodecDecompressParams* params) {
    if (params == nullptr || params->imageDescription == nullptr ||
        params->capabilities == nullptr) {
      return paramErr;
    }
    const ImageDescription* desc = params->imageDescription;
    format = RawPixelFormatForDescription(desc);
    if (format == 0) return codecUnimpErr;
    width = desc->width;
    height = desc->height;
    if (width <= 0 || height <= 0) return codecBadDataErr;
    DisposeCTab(table);
    table = nullptr;
    // Grey indexed formats skip this, leaving table null, so they keep their own format as the
    // wanted type below.
    if (IsIndexedPixelFormat(format) && !IsGreyIndexedPixelFormat(format)) {
      OSErr err = GetImageDescriptionCTable(params->imageDescription, &table);
      if (err != noErr) return err;
    }
    CodecCapabilities* caps = params->capabilities;
    caps->wantedDestinationPixelTypes[0] = 0;
    // An indexed image with its own table is widened to 32 bits so its colours survive.
    AddWantedPixelType(caps, table != nullptr ? k32ARGBPixelFormat : format);
    caps->wantedPixelSize = QTGetPixelSize(format);
    // Minimum and increment both equal the image height, so the whole picture is one band and
    // DrawBand can ignore band positions.
    caps->bandMin = static_cast<int16_t>(height);
    caps->bandInc = static_cast<int16_t>(height);
    caps->extendWidth = 0;
    caps->extendHeight = 0;
    return noErr;
  }

  OSErr DrawBand(ImageSubCodecDecompressRecord* drp) {
    if (drp == nullptr || !IsValidPixMap(band)) return paramErr;
    const int64_t rowBytes = PixelRowBytes(format, width);
    if (rowBytes <= 0) return codecBadDataErr;
    // The product is 64-bit. With 400-byte rows and a height of 50, a buffer under 20000 bytes is
    // refused before any pixel is read.
    if (data == nullptr || bufferSize < rowBytes * height) return codecSizeErr;
    const Rect bounds = MakeRect(0, 0, height, width);
    PixMapHandle src = nullptr;
    OSErr err = NewPixMapFromPtr(&src, format, &bounds, table, data, rowBytes);
    if (err != noErr) return err;
    Rect bandRect = band->bounds;
    err = CopyPixels(src, band, &bounds, &bandRect, srcCopy, nullptr, CopyQuality::kFast,
                     CopyColors{});
    // Released before err is returned, so a failed copy does not leak the wrapper.
    DisposePixMap(src);
    return err;
  }
};

}  // namespace

ComponentResult RawCodecEntry(const ComponentParameters& params, void* storage) {
  return detail::SubCodecEntry<RawState>(params, storage);
}

}  // namespace media
