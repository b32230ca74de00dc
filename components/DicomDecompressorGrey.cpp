// The grey path of the DICOM decompressor: compressed frames decoded to native samples (16-bit
// JPEG 2000 frames straight to their stored values), then the grey decoding paths with their
// progress steps.

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "components/ComponentFrame.h"
#include "components/DicomCompressedReader.h"
#include "components/DicomDecompressorParts.h"
#include "components/DicomJpeg2000Decode.h"
#include "components/DicomPixelInfo.h"
#include "components/DicomRleDecode.h"
#include "media/GWorld.h"
#include "media/Owners.h"
#include "media/PixMap.h"

namespace dicom::decompressor {

namespace {

// How real values become the pipeline's 16-bit values v, real = offset + scale x v: integers
// whose values span no more than 16 bits keep one step per stored value, so that each is told
// apart; any other frame spreads its range over the 16 bits.
struct ValueMap {
  double scale = 1, offset = 0;
};

ValueMap MapOfRange(const DicomPixelForm& form, double low, double high) {
  ValueMap m;
  m.offset = low;
  const double span = high - low;
  if (!(span > 0)) return m;
  if (form.sampleKind == kSampleInteger && form.slope > 0 && span / form.slope <= 65535.5)
    m.scale = form.slope;
  else
    m.scale = span / 65535;
  return m;
}

// The mask's 16-bit values (a frame of real values under its own map) as this frame's map has
// them, in a pixel map of their own.
media::OSErr RequantizeMask(const media::PixMap* mask, const double maskMap[2], const ValueMap& map,
                            media::PixMapOwner* out) {
  if (mask == nullptr || media::GetPixDepth(const_cast<media::PixMap*>(mask)) != 16)
    return kMaskDepthErr;
  media::PixMapHandle copy = nullptr;
  const media::Rect bounds = mask->bounds;
  media::OSErr err = media::NewPixMapForFormat(&copy, kGrey16PixelFormat, &bounds, nullptr);
  if (err != media::noErr || copy == nullptr) return err != media::noErr ? err : media::memFullErr;
  out->reset(copy);
  auto* from = const_cast<media::PixMap*>(mask);
  const media::PixelsStateSaver fromPixels(from);
  const media::PixelsStateSaver toPixels(copy);
  if (!fromPixels.locked() || !toPixels.locked() || media::GetPixBaseAddr(from) == nullptr ||
      media::GetPixBaseAddr(copy) == nullptr)
    return media::paramErr;
  const int32_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
  const auto* in = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(from));
  auto* to = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(copy));
  const int64_t inRow = media::QTGetPixMapHandleRowBytes(from);
  const int64_t outRow = media::QTGetPixMapHandleRowBytes(copy);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = in + y * inRow + 2 * x;
      const double real = maskMap[1] + maskMap[0] * ((p[0] << 8) | p[1]);
      const auto v = static_cast<uint16_t>(
          std::clamp(std::round((real - map.offset) / map.scale), 0.0, 65535.0));
      to[y * outRow + 2 * x] = static_cast<uint8_t>(v >> 8);
      to[y * outRow + 2 * x + 1] = static_cast<uint8_t>(v);
    }
  }
  return media::noErr;
}

// A frame of 32-bit integers or floats: its real values, spread over 16-bit values, then the
// 16-bit grey path; the map stays in the grey state for the file units of the private requests.
media::OSErr RealValuedPath(DecompressorState* s, media::ImageSubCodecDecompressRecord* drp) {
  GreyFrameState& g = s->grey;
  DicomPixelInfo& px = g.pixels;
  const uint8_t* data = s->frameData;
  size_t available = s->frameSize;
  if (px.columns != s->width || px.rows != s->height || g.scratch == nullptr)
    return media::paramErr;
  const size_t n = size_t(s->width) * s->height;
  const auto width = static_cast<uint32_t>(std::max(s->form.bitsAllocated, 0) / 8);
  DicomPixelInfo decode = px;
  if (px.codecClass != kCodecRle && px.codecClass != kCodecNative && px.codecClass != kCodecUnknown)
    return media::codecUnimpErr;
  // The frame's bytes must be able to fill it before memory is taken for its values.
  if (px.codecClass == kCodecRle) {
    if (media::OSErr err = CheckRleFrame(data, available, s->width, s->height, width);
        err != media::noErr)
      return err;
  } else if (width == 0 || available / width < n) {
    return media::codecSizeErr;
  }
  if (px.codecClass == kCodecRle) {
    std::vector<uint8_t>& native = g.scratch->native;
    try {
      native.resize(n * width);
    } catch (const std::bad_alloc&) {
      return media::memFullErr;
    }
    media::OSErr err = DecodeRleSamplesLittleEndian(data, available, s->width, s->height, 1, width,
                                                    native.data(), native.size());
    if (err != media::noErr) return err;
    data = native.data();
    available = native.size();
    decode.bigEndianData = 0;
  }
  std::vector<double>& reals = s->realValues;
  std::vector<int32_t>& values = g.scratch->values;
  try {
    reals.resize(n);
    values.resize(n);
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  media::OSErr err = DecodeRealValues(decode, s->form, data, available, reals.data());
  g.frameDecoded = true;
  if (err != media::noErr) return err;
  double low = INFINITY, high = -INFINITY;
  for (double v : reals)
    if (std::isfinite(v)) {
      low = std::min(low, v);
      high = std::max(high, v);
    }
  if (!(low <= high)) low = high = 0;
  // A mask of real values is subtracted in this frame's 16-bit values: the range covers the
  // mask's values too, and the mask is taken into them.
  const bool subtracts = (g.options & kOptionMaskSubtraction) != 0 && s->maskMapGiven &&
                         g.maskSubtraction.mask != nullptr;
  if (subtracts) {
    low = std::min(low, s->maskMap[1]);
    high = std::max(high, s->maskMap[1] + 65535 * s->maskMap[0]);
  }
  const ValueMap map = MapOfRange(s->form, low, high);
  // Not-a-number stands at the bottom of the range, the infinities at its ends.
  for (size_t i = 0; i < n; ++i) {
    const double v = reals[i];
    const double q = std::isnan(v)   ? 0
                     : std::isinf(v) ? (v > 0 ? 65535 : 0)
                                     : std::round((v - map.offset) / map.scale);
    // A range too wide for doubles gives a scale of infinity, and values of no number: those
    // too stand at the bottom.
    values[i] = static_cast<int32_t>(q >= 0 ? std::min(q, 65535.0) : 0.0);
  }
  // The 16-bit values as an unsigned 16-bit frame that needs no transform.
  px.bitsAllocated = px.bitsStored = 16;
  px.highBit = 15;
  px.bytesPerSample = 2;
  px.pixelRepresentation = 0;
  px.rescaleKind = 0;
  px.paddingState = 2;
  px.smallestValue = INT32_MAX;
  px.largestValue = INT32_MIN;
  px.codecClass = kCodecNative;
  px.bigEndianData = 0;
  g.haveModalityTable = false;
  g.realValued = true;
  g.valueScale = map.scale;
  g.valueOffset = map.offset;
  media::PixMapOwner mask;
  const media::PixMap* given = g.maskSubtraction.mask;
  if (subtracts) {
    if ((err = RequantizeMask(given, s->maskMap, map, &mask)) != media::noErr) return err;
    g.maskSubtraction.mask = mask.get();
  }
  err = DecodeGreyFrameFromValues(&g, s->destFormat, reinterpret_cast<uint8_t*>(drp->baseAddr),
                                  drp->rowBytes,
                                  [drp](int32_t tenths) { return Progress(drp, tenths); });
  g.maskSubtraction.mask = given;
  return err;
}

// A one-bit frame: its pixels as bytes 0 and 1, then the 8-bit grey path.
media::OSErr OneBitPath(DecompressorState* s, media::ImageSubCodecDecompressRecord* drp) {
  GreyFrameState& g = s->grey;
  DicomPixelInfo& px = g.pixels;
  if (px.columns != s->width || px.rows != s->height) return media::paramErr;
  if (px.codecClass != kCodecNative && px.codecClass != kCodecUnknown) return media::codecUnimpErr;
  // The frame's bits must fill it before memory is taken for its bytes.
  const uint64_t pixels = uint64_t{s->width} * s->height;
  if (uint64_t{s->frameSize} * 8 < pixels + static_cast<uint64_t>(std::max(s->form.firstBit, 0))) {
    g.frameDecoded = true;
    return media::codecSizeErr;
  }
  GreyScratch own;
  std::vector<uint8_t>& bytes = g.scratch != nullptr ? g.scratch->native : own.native;
  try {
    bytes.resize(static_cast<size_t>(pixels));
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  media::OSErr err =
      UnpackOneBitFrame(px, s->form, s->frameData, s->frameSize, bytes.data(), s->width);
  if (err != media::noErr) {
    g.frameDecoded = true;
    return err;
  }
  px.bitsAllocated = 8;
  px.bitsStored = 1;
  px.highBit = 0;
  px.bytesPerSample = 1;
  px.pixelRepresentation = 0;
  px.codecClass = kCodecNative;
  return DecodeGreyFrame(&g, bytes.data(), bytes.size(), s->destFormat,
                         reinterpret_cast<uint8_t*>(drp->baseAddr), drp->rowBytes,
                         [drp](int32_t tenths) { return Progress(drp, tenths); });
}

}  // namespace

media::OSErr GreyPath(DecompressorState* s, media::ImageSubCodecDecompressRecord* drp) {
  if (media::OSErr answer = Progress(drp, 1); answer != media::noErr) return answer;
  s->grey.realValued = false;
  s->grey.valueScale = 1;
  s->grey.valueOffset = 0;
  if (s->hasForm && s->form.RealValued()) return RealValuedPath(s, drp);
  if (s->hasForm && s->form.OneBit()) return OneBitPath(s, drp);
  const DicomPixelInfo& px = s->grey.pixels;
  const uint8_t* data = s->frameData;
  size_t available = s->frameSize;
  // Compressed frames are decoded to native samples, which the native grey path then takes.
  GreyScratch own;
  std::vector<uint8_t>& native = s->grey.scratch != nullptr ? s->grey.scratch->native : own.native;
  const int32_t codecClass = px.codecClass;
  const uint8_t bigEndianData = px.bigEndianData;
  media::OSErr err = media::noErr;
  if (IsCompressedCodecClass(codecClass)) {
    if (px.samplesPerPixel != 1) return media::codecUnimpErr;
    Native16Layout layout;
    if ((codecClass == kCodecJpeg2000Lossless || codecClass == kCodecJpeg2000) &&
        px.bitsAllocated == 16 && s->grey.scratch != nullptr && px.columns == s->width &&
        px.rows == s->height && Native16LayoutOf(px, &layout)) {
      // OpenJPEG's values go straight to the stored values the native 16-bit reader would have
      // made of them, without 16-bit samples in between.
      std::vector<int32_t>& values = s->grey.scratch->values;
      try {
        values.resize(size_t(s->width) * s->height);  // every value is written
      } catch (const std::bad_alloc&) {
        return media::memFullErr;
      }
      err = DecodeJ2kGreyValues(data, available, s->width, s->height, layout.lowBit, layout.mask,
                                layout.signBit, values.data(), values.size(), 0,
                                &s->compressed.j2kCodecs, ProgressPoll(drp));
      if (err != media::noErr) return err;
      s->grey.pixels.codecClass = kCodecNative;
      s->grey.pixels.bigEndianData = 0;
      err = DecodeGreyFrameFromValues(&s->grey, s->destFormat,
                                      reinterpret_cast<uint8_t*>(drp->baseAddr), drp->rowBytes,
                                      [drp](int32_t tenths) { return Progress(drp, tenths); });
      s->grey.pixels.codecClass = codecClass;
      s->grey.pixels.bigEndianData = bigEndianData;
      return err;
    }
    err = DecompressFrameToNative(px, 1, 0, s->width, s->height, data, available, &native, nullptr,
                                  &s->compressed, ProgressPoll(drp));
    data = native.data();
    available = native.size();
    s->grey.pixels.codecClass = kCodecNative;
    s->grey.pixels.bigEndianData = 0;
  }
  if (err == media::noErr)
    err = DecodeGreyFrame(&s->grey, data, available, s->destFormat,
                          reinterpret_cast<uint8_t*>(drp->baseAddr), drp->rowBytes,
                          [drp](int32_t tenths) { return Progress(drp, tenths); });
  s->grey.pixels.codecClass = codecClass;
  s->grey.pixels.bigEndianData = bigEndianData;
  return err;
}

}  // namespace dicom::decompressor
