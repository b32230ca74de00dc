#include "components/DicomDecompressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "components/ComponentFrame.h"
#include "components/DicomCompressedReader.h"
#include "components/DicomPixelInfo.h"
#include "media/BaseDecompressor.h"
#include "media/ImageDescription.h"
#include "media/Memory.h"
#include "media/PixMap.h"

namespace dicom {
namespace {

constexpr media::OSErr kUnsupportedErr = -8962;
constexpr media::OSErr kBadDataErr = -8969;
constexpr media::OSErr kMissingErr = -8972;
constexpr media::FourCC kWindowStateTag = 'BLGB';

uint32_t BE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The first extension of a type as bytes; false when there is none.
media::OSErr Extension(media::ImageDescriptionHandle desc, media::FourCC type,
                       std::vector<uint8_t>* out, bool* found) {
  *found = false;
  int32_t count = 0;
  media::OSErr err = media::CountImageDescriptionExtensionType(desc, type, &count);
  if (err != media::noErr || count == 0) return err;
  media::Handle h = nullptr;
  err = media::GetImageDescriptionExtension(desc, &h, type, 1);
  if (err != media::noErr) return err;
  out->assign(*h, *h + media::GetHandleSize(h));
  media::DisposeHandle(h);
  *found = true;
  return media::noErr;
}

// A 'DMLT' block: seven big-endian header words, then the entries.
media::OSErr ParseModalityTable(const std::vector<uint8_t>& b, ModalityTable* t) {
  if (b.size() < 28) return kBadDataErr;
  const uint32_t length = BE32(&b[0]), entries = BE32(&b[4]), bits = BE32(&b[12]);
  const bool big = BE32(&b[16]) == 1;
  const int32_t first = static_cast<int32_t>(BE32(&b[8]));
  const size_t bytesPer = bits > 8 ? 2 : 1;
  // Never past the data the block holds, whatever its header claims.
  const size_t available = std::min<size_t>(length, b.size() - 28) / bytesPer;
  const size_t n = std::min<size_t>(entries, available);
  if (n == 0) return kBadDataErr;
  t->first = first;
  t->entries.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &b[28 + i * bytesPer];
    t->entries[i] =
        bytesPer == 1 ? p[0] : static_cast<uint16_t>(big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
  }
  return media::noErr;
}

int32_t DestBytesFor(media::OSType f, int32_t current) {
  switch (f) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 33:
    case 34:
    case 36:
    case 40:
      return 1;
    case 16:
    case 'B565':
    case 'L565':
    case 'L555':
    case 'b16g':
      return 2;
    case 24:
    case '24BG':
      return 3;
    case 32:
    case 'BGRA':
    case 'RGBA':
    case 'ABGR':
      return 4;
    case 'b48r':
      return 6;
    default:
      return current;
  }
}

void StatisticsPair(const DecompressorState& s, int32_t* m, int32_t* M) {
  if (s.grey.sampleClass == 0) {
    *m = s.grey.min8Complemented;
    *M = s.grey.max8Complemented;
  } else {
    *m = s.grey.min16;
    *M = s.grey.max16;
  }
}

media::OSErr RefreshStatistics(DecompressorState* s) {
  const GreyFrameState& g = s->grey;
  if (!g.statisticsComputed) return media::paramErr;
  int32_t m, M;
  StatisticsPair(*s, &m, &M);
  if (g.sampleClass != 0 && m > M) return kBadDataErr;
  if (g.sampleClass == 0 || g.pixels.codecClass != kCodecJpeg)
    if (m < g.lowest || M > g.highest) return kBadDataErr;
  return media::noErr;
}

int32_t RoundHalfUpTowardZero(double v) {
  const double t = std::trunc(v);
  return static_cast<int32_t>(t) + (v - t >= 0.5 ? 1 : 0);
}

void ComputeLimits(DecompressorState* s) {
  int32_t m, M;
  StatisticsPair(*s, &m, &M);
  int32_t w = std::max(1, M - m);
  int32_t lowC = RoundHalfUpTowardZero(m - w / 2.0f);
  int32_t highC = RoundHalfUpTowardZero(M + w / 2.0f);
  for (size_t i = s->presets.size() / 2; i-- > 0;) {
    const int32_t c = FileToDelivered(s->grey, s->presets[2 * i]);
    const auto pw = static_cast<int32_t>(s->presets[2 * i + 1]);
    highC = std::max(highC, c);
    lowC = std::min(lowC, c);
    w = std::max(w, pw);
  }
  s->window.minWidth = 1;
  s->window.maxWidth = w;
  s->window.lowCentre = lowC;
  s->window.highCentre = highC;
}

// Window preset k in file units.
media::OSErr WindowPreset(DecompressorState* s, int32_t k, float* width, float* centre) {
  if (width == nullptr || centre == nullptr) return media::paramErr;
  int32_t m, M;
  StatisticsPair(*s, &m, &M);
  const size_t count = s->presets.size() / 2;
  if (k >= 1) {
    if (static_cast<size_t>(k) > count) return -40002;
    *centre = s->presets[2 * (k - 1)];
    *width = s->presets[2 * (k - 1) + 1];
    return media::noErr;
  }
  switch (k) {
    case 0:
      if (count > 0) {
        *centre = s->presets[0];
        *width = s->presets[1];
        return media::noErr;
      }
      if (M < m) return -41002;
      *width = static_cast<float>(std::max(1, M - m));
      *centre = DeliveredToFile(s->grey, (m + M) / 2);
      return media::noErr;
    case -1:
      *width = static_cast<float>(M - m);
      *centre = DeliveredToFile(s->grey, static_cast<int32_t>((m + M) * 0.5));
      return media::noErr;
    case -2:
      *width = static_cast<float>(s->grey.highest - s->grey.lowest);
      *centre =
          DeliveredToFile(s->grey, static_cast<int32_t>((s->grey.lowest + s->grey.highest) * 0.5));
      return media::noErr;
    case -3:
      if (!s->window.rangeSet) return -41003;
      *width = static_cast<float>(s->window.rangeHigh - s->window.rangeLow);
      *centre = DeliveredToFile(
          s->grey, static_cast<int32_t>((int64_t{s->window.rangeLow} + s->window.rangeHigh) * 0.5));
      return media::noErr;
    default:
      return -40002;
  }
}

void ApplyWindowModeToBlitter(DecompressorState* s) {
  int32_t m, M;
  StatisticsPair(*s, &m, &M);
  switch (s->windowMode) {
    case 0:
      VoiBlitterSetMode(&s->blitter, 0);
      break;
    case 1:
      if (VoiBlitterSetWindowRange(&s->blitter, m, M) == media::noErr)
        VoiBlitterSetMode(&s->blitter, 1);
      break;
    case 2:
      if (VoiBlitterSetWindowRange(&s->blitter, s->grey.lowest, s->grey.highest) == media::noErr)
        VoiBlitterSetMode(&s->blitter, 1);
      break;
    case 3:
      if (s->window.rangeSet && VoiBlitterSetWindowRange(&s->blitter, s->window.rangeLow,
                                                         s->window.rangeHigh) == media::noErr)
        VoiBlitterSetMode(&s->blitter, 1);
      break;
    default:
      break;
  }
}

media::OSErr BuildWindowState(DecompressorState* s, media::OSType format) {
  s->window.tag = kWindowStateTag;
  s->window.outputFormat = format;
  s->window.rangeSet = false;
  s->window.rangeLow = INT32_MAX;
  s->window.rangeHigh = INT32_MIN;
  ComputeLimits(s);
  float w = 0, c = 0;
  media::OSErr err = WindowPreset(s, 0, &w, &c);
  if (err != media::noErr) return err;
  s->window.width = w;
  s->window.centre = static_cast<float>(FileToDelivered(s->grey, c));
  ApplyWindowModeToBlitter(s);
  return media::noErr;
}

// ---- standard and band protocol requests ----

media::ComponentResult Open(DecompressorState*, media::ComponentInstance self) {
  auto* s = new (std::nothrow) DecompressorState;
  if (s == nullptr) return -41002;
  s->self = s->target = self;
  s->parameters[2][0] = 'UNKN';
  media::SetComponentInstanceStorage(self, s);
  return media::OpenBaseDecompressorDelegate(self, &s->delegate);
}

media::ComponentResult GetCodecInfo(DecompressorState*, media::CodecInfo* info) {
  if (info == nullptr) return media::paramErr;
  *info = media::CodecInfo{};
  static const char kName[] = "DICOM Image";
  info->typeName[0] = sizeof kName - 1;
  std::memcpy(info->typeName + 1, kName, sizeof kName - 1);
  info->version = 3;
  info->revisionLevel = 6;
  info->vendor = 'OST ';
  info->decompressFlags = 0x39;
  info->formatFlags = 0x1FF9;
  info->compressionAccuracy = info->decompressionAccuracy = 128;
  info->compressionSpeed = info->decompressionSpeed = 200;
  info->compressionLevel = 128;
  info->minimumHeight = info->minimumWidth = 1;
  return media::noErr;
}

media::ComponentResult GetCompressedImageSize(DecompressorState*,
                                              media::ImageDescriptionHandle desc, media::Ptr,
                                              int64_t, media::ICMDataProcRecord*, int64_t* size) {
  if (size == nullptr || desc == nullptr) return media::paramErr;
  *size = desc->dataSize;
  return media::noErr;
}

media::OSErr ReadDescription(DecompressorState* s, media::ImageDescriptionHandle desc,
                             DicomPixelInfo* pixels) {
  std::vector<uint8_t> b;
  bool found = false;
  media::OSErr err;
  if ((err = Extension(desc, 'cspc', &b, &found)) != media::noErr) return err;
  if (!found && (err = Extension(desc, 'DCSP', &b, &found)) != media::noErr) return err;
  s->colourSpace = found && b.size() >= 4 ? BE32(b.data()) : static_cast<uint32_t>(desc->depth);
  if ((err = Extension(desc, 'DHNT', &b, &found)) != media::noErr) return err;
  if (!s->flagsSet) s->options = found && b.size() >= 4 ? BE32(b.data()) : kDefaultOptions;

  if ((err = Extension(desc, 'dmex', &b, &found)) != media::noErr) return err;
  if (found) {
    if ((err = DicomPixelInfoFromDmex(b.data(), b.size(), pixels)) != media::noErr)
      return kBadDataErr;
    if (pixels->monochrome) {
      if (pixels->photometric == kUnknownCode) pixels->photometric = kMonochrome2;
      if (pixels->photometric != kMonochrome1 && pixels->photometric != kMonochrome2)
        return kBadDataErr;
    }
  } else if (s->colourSpace == kGrey16PixelFormat) {
    *pixels = DicomPixelInfo{};
    pixels->bytesPerSample = 2;
    pixels->bitsStored = pixels->bitsAllocated = 16;
    pixels->highBit = 15;
    pixels->codecClass = kCodecNative;
    pixels->photometric = kMonochrome2;
    pixels->pixelRepresentation = 0;
    pixels->bigEndianData = 1;
  } else {
    return kUnsupportedErr;
  }
  pixels->rows = static_cast<uint16_t>(desc->height);
  pixels->columns = static_cast<uint16_t>(desc->width);
  if ((err = Extension(desc, 'DVOI', &b, &found)) != media::noErr) return err;
  if (found && b.size() >= 8) {
    pixels->windowCenter = static_cast<float>(static_cast<int32_t>(BE32(&b[0])));
    pixels->windowWidth = static_cast<float>(static_cast<int32_t>(BE32(&b[4])));
    pixels->windowValid = 1;
  }
  return media::noErr;
}

media::ComponentResult Preflight(DecompressorState* s, media::CodecDecompressParams* p) {
  if (p == nullptr || p->imageDescription == nullptr || p->capabilities == nullptr)
    return media::paramErr;
  media::ImageDescriptionHandle desc = p->imageDescription;
  s->height = static_cast<uint16_t>(desc->height);
  s->width = static_cast<uint16_t>(desc->width);
  s->dataSize = static_cast<uint32_t>(desc->dataSize);
  s->depth = desc->depth;
  DicomPixelInfo pixels;
  media::OSErr err = ReadDescription(s, desc, &pixels);
  if (err != media::noErr) return err;
  s->grey = GreyFrameState{};
  s->grey.pixels = pixels;

  std::vector<uint8_t> b;
  bool found = false;
  s->grey.haveModalityTable = false;
  if ((err = Extension(desc, 'DMLT', &b, &found)) != media::noErr) return err;
  if (found && ParseModalityTable(b, &s->grey.modalityTable) == media::noErr)
    s->grey.haveModalityTable = true;
  s->grey.haveVoiTable = false;
  if ((err = Extension(desc, 'DVLT', &b, &found)) != media::noErr) return err;
  if (found && ParseModalityTable(b, &s->grey.voiTable) == media::noErr)
    s->grey.haveVoiTable = true;
  s->presets.clear();
  if ((err = Extension(desc, 'DVPA', &b, &found)) != media::noErr) return err;
  if (found && b.size() >= 4) {
    const uint32_t n = std::min<uint64_t>(BE32(b.data()), (b.size() - 4) / 8);
    for (uint32_t i = 0; i < 2 * n; ++i) {
      const uint32_t bits = BE32(&b[4 + 4 * i]);
      float f;
      std::memcpy(&f, &bits, 4);
      s->presets.push_back(f);
    }
  }
  if ((err = Extension(desc, 'DVCL', &b, &found)) != media::noErr) return err;
  if (found && b.size() >= 4) s->windowMode = static_cast<int32_t>(BE32(b.data()));

  // Wanted destination types.
  media::CodecCapabilities* caps = p->capabilities;
  std::fill(std::begin(caps->wantedDestinationPixelTypes),
            std::end(caps->wantedDestinationPixelTypes), 0);
  media::OSType requested = p->dstPixMap != nullptr ? media::GetPixMapPixelFormat(p->dstPixMap) : 0;
  if (requested == 0 && p->dstPixMap != nullptr) requested = p->dstPixMap->pixelSize;
  auto want = [&](std::initializer_list<media::OSType> types, int16_t size) {
    for (media::OSType t : types) media::AddWantedPixelType(caps, t);
    caps->wantedPixelSize = size;
  };
  const DicomPixelInfo& px = s->grey.pixels;
  if (s->colourSpace == kMixedPixelFormat) {
    want({32}, 32);
  } else if (px.monochrome && !px.isOverlayPlane) {
    if (px.bytesPerSample == 1) {
      const bool wide = (s->options & kOptionModality) && RescaledBytesExceedRange(px);
      if (requested == 16 || requested == 'L555')
        want({40}, 8);
      else if (requested == kGrey16PixelFormat)
        want({kGrey16PixelFormat, 40}, wide ? 0 : 8);
      else if (wide)
        want({kGrey16PixelFormat, 40}, 0);
      else
        want({40}, 8);
    } else if (px.bytesPerSample == 2) {
      switch (requested) {
        case 8:
        case 16:
        case 40:
        case '24BG':
        case 'B565':
        case 'BGRA':
        case 'L555':
        case 'L565':
          want({40}, 8);
          break;
        case 32:
          want({32}, 32);
          break;
        default:
          want({kGrey16PixelFormat}, 16);
      }
    } else {
      return kBadDataErr;
    }
  } else {
    // Colour, palette and overlay planes are decoded by paths this build does not carry.
    return kUnsupportedErr;
  }
  caps->bandMin = caps->bandInc = static_cast<int16_t>(s->height);
  caps->extendWidth = caps->extendHeight = 0;
  return media::noErr;
}

media::ComponentResult Initialize(DecompressorState*,
                                  media::ImageSubCodecDecompressCapabilities* cap) {
  if (cap == nullptr) return media::paramErr;
  cap->decompressRecordSize = 124;
  cap->canAsync = false;
  return media::noErr;
}

media::ComponentResult BeginBand(DecompressorState* s, media::CodecDecompressParams* p,
                                 media::ImageSubCodecDecompressRecord* drp, int32_t) {
  if (p == nullptr || drp == nullptr || p->dstPixMap == nullptr) return media::paramErr;
  s->params = p;
  drp->frameType = media::kCodecFrameTypeKey;
  if (p->imageDescription != nullptr)
    s->dataSize = static_cast<uint32_t>(p->imageDescription->dataSize);
  media::OSType f = media::GetPixMapPixelFormat(p->dstPixMap);
  if (f == 0) f = p->dstPixMap->pixelSize;
  if (f == 32 && drp->rowBytes < int64_t{4} * s->width) f = 24;
  s->destFormat = f;
  s->destBytes = DestBytesFor(f, s->destBytes);
  if (s->windowMode == static_cast<int32_t>('UNKN'))
    s->windowMode = p->accuracy < 0x200 ? 0 : p->accuracy < 0x300 ? 2 : 1;
  s->grey.options = s->options;
  s->grey.windowMode = s->windowMode >= 0 && s->windowMode <= 3 ? s->windowMode : 0;
  if (s->grey.windowMode == 3 && !s->window.rangeSet) s->grey.windowMode = 0;
  s->grey.valueRangeSet = s->window.rangeSet;
  s->grey.valueRangeLow = s->window.rangeLow;
  s->grey.valueRangeHigh = s->window.rangeHigh;
  DicomPixelInfo& px = s->grey.pixels;
  if (px.codecClass == kCodecUnknown) {
    const uint64_t native = uint64_t{s->height} * static_cast<uint64_t>(px.bytesPerSample) *
                            s->width * static_cast<uint64_t>(px.samplesPerPixel);
    const auto* d = reinterpret_cast<const uint8_t*>(drp->codecData);
    if (native == s->dataSize)
      px.codecClass = kCodecNative;
    else if (d != nullptr && s->dataSize >= 4 && d[0] == 0xFF && d[1] == 0xD8)
      px.codecClass = d[2] == 0xFF && d[3] == 0xC3 ? kCodecJpegLosslessSV1 : kCodecJpeg;
  }
  if (s->options & kOptionMaskSubtraction) return s->parameters[0][0] == 0 ? -41004 : -41005;
  if (s->blitter.mode == static_cast<int32_t>('UNKN')) s->blitter.mode = 0;
  return media::noErr;
}

media::ComponentResult DrawBand(DecompressorState* s, media::ImageSubCodecDecompressRecord* drp) {
  if (drp == nullptr || s->params == nullptr) return media::paramErr;
  const media::ICMProgressProcRecord& progress = drp->progressProcRecord;
  if (progress.progressProc != nullptr) {
    media::OSErr answer =
        progress.progressProc(media::codecProgressOpen, 0, progress.progressRefCon);
    if (answer != media::noErr)
      return progress.progressProc(media::codecProgressClose, 0, progress.progressRefCon);
  }
  media::OSErr err;
  const DicomPixelInfo& px = s->grey.pixels;
  if (px.isOverlayPlane || s->colourSpace == kMixedPixelFormat || !px.monochrome) {
    err = kUnsupportedErr;
  } else if (px.bitsAllocated != 8 && px.bitsAllocated != 12 && px.bitsAllocated != 16) {
    err = kUnsupportedErr;
  } else {
    // Only the bytes the request holds are read, whatever the description claims.
    size_t available = s->dataSize;
    if (s->params->bufferSize > 0)
      available = std::min<size_t>(available, static_cast<size_t>(s->params->bufferSize));
    const auto* data = reinterpret_cast<const uint8_t*>(drp->codecData);
    // Compressed frames are decoded to native samples, which the native grey path then takes.
    std::vector<uint8_t> native;
    const int32_t codecClass = s->grey.pixels.codecClass;
    const uint8_t bigEndianData = s->grey.pixels.bigEndianData;
    err = media::noErr;
    if (IsCompressedCodecClass(codecClass)) {
      err = DecompressGreyFrameToNative(px, s->params->imageDescription, s->width, s->height, data,
                                        available, &native);
      data = native.data();
      available = native.size();
      s->grey.pixels.codecClass = kCodecNative;
      s->grey.pixels.bigEndianData = 0;
    }
    if (err == media::noErr)
      err = DecodeGreyFrame(&s->grey, data, available, s->destFormat,
                            reinterpret_cast<uint8_t*>(drp->baseAddr), drp->rowBytes);
    s->grey.pixels.codecClass = codecClass;
    s->grey.pixels.bigEndianData = bigEndianData;
  }
  if (progress.progressProc != nullptr)
    return progress.progressProc(media::codecProgressClose, 0, progress.progressRefCon);
  return err;
}

media::ComponentResult EndBand(DecompressorState* s, media::ImageSubCodecDecompressRecord*,
                               media::OSErr, int32_t) {
  s->grey.frameDecoded = true;
  if (s->grey.pixels.monochrome && !s->grey.pixels.isOverlayPlane &&
      (s->options & kOptionStatistics) && !s->grey.statisticsComputed)
    return kBadDataErr;
  return media::noErr;
}

media::ComponentResult Accept(DecompressorState*) { return media::noErr; }

// ---- private requests ----

media::ComponentResult GetProperty(DecompressorState* s, media::FourCC code, void* result) {
  if (result == nullptr) return media::paramErr;
  if (!s->grey.frameDecoded) return kNotDecodedErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  const GreyFrameState& g = s->grey;
  auto put = [&](std::initializer_list<int32_t> values) {
    int32_t* out = static_cast<int32_t*>(result);
    for (int32_t v : values) *out++ = v;
    return media::noErr;
  };
  int32_t m, M;
  StatisticsPair(*s, &m, &M);
  switch (code) {
    case 'S_IN':
      return put({g.notComplemented});
    case 'S_MM':
      return put({m, M, g.lowest, g.highest});
    case 'S_PI':
      return put({g.pixels.photometric});
    case 'S_PR':
      return put({g.invertBase});
    case 'S_PS':
      return put({g.shift});
    case 'S_PX':
      return put({g.signedStored, g.signedAfterModality, g.signedDelivered});
    case 'S_VP': {
      int32_t bits[3] = {g.pixels.windowValid ? 1 : 0, 0, 0};
      std::memcpy(&bits[1], &g.pixels.windowCenter, 4);
      std::memcpy(&bits[2], &g.pixels.windowWidth, 4);
      std::memcpy(result, bits, 12);
      return media::noErr;
    }
    default:
      return media::paramErr;
  }
}

media::ComponentResult SetFlags(DecompressorState* s, uint32_t flags) {
  s->options = flags;
  s->flagsSet = true;
  return media::noErr;
}

media::ComponentResult GetFlags(DecompressorState* s, uint32_t* flags) {
  if (flags == nullptr) return media::paramErr;
  *flags = s->options;
  return media::noErr;
}

media::ComponentResult SetOutputPixelFormat(DecompressorState* s, media::OSType format) {
  if (format != 40 && format != kMixedPixelFormat && format != kGrey16PixelFormat)
    return media::paramErr;
  if (!s->grey.frameDecoded) return kNotDecodedErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  return BuildWindowState(s, format);
}

media::ComponentResult GetWindowInFileUnits(DecompressorState* s, float* width, float* centre) {
  if (width == nullptr || centre == nullptr) return media::paramErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  *width = s->window.width;
  *centre = DeliveredToFile(s->grey, static_cast<int32_t>(s->window.centre));
  return media::noErr;
}

// Floats travel as their bit patterns in the request's integer slots.
media::ComponentResult SetWindowFromFileUnits(DecompressorState* s, uint32_t widthBits,
                                              uint32_t centreBits) {
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  float w, c;
  std::memcpy(&w, &widthBits, 4);
  std::memcpy(&c, &centreBits, 4);
  s->window.width = w;
  s->window.centre = static_cast<float>(FileToDelivered(s->grey, c));
  return media::noErr;
}

media::ComponentResult GetWindowPreset(DecompressorState* s, float* width, float* centre,
                                       int32_t k) {
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  return WindowPreset(s, k, width, centre);
}

media::ComponentResult DrawWithWindow(DecompressorState* s, media::PixMapHandle src,
                                      media::PixMapHandle dst, const media::Rect* srcRect,
                                      const media::Rect* dstRect) {
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  if (s->window.tag != kWindowStateTag) return kBadDataErr;
  return VoiBlitterBlit(&s->blitter, static_cast<int32_t>(s->window.centre),
                        static_cast<int32_t>(s->window.width), src, dst, srcRect, dstRect);
}

media::ComponentResult GetWindowLimits(DecompressorState* s, int32_t* minWidth, int32_t* lowCentre,
                                       int32_t* maxWidth, int32_t* highCentre) {
  if (!minWidth || !lowCentre || !maxWidth || !highCentre) return media::paramErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  if (s->window.tag != kWindowStateTag) return kBadDataErr;
  ComputeLimits(s);
  *minWidth = s->window.minWidth;
  *lowCentre = s->window.lowCentre;
  *maxWidth = s->window.maxWidth;
  *highCentre = s->window.highCentre;
  return media::noErr;
}

media::ComponentResult GetWindow(DecompressorState* s, int32_t* width, int32_t* centre) {
  if (width == nullptr || centre == nullptr) return media::paramErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  if (s->window.tag != kWindowStateTag) return kBadDataErr;
  *width = static_cast<int32_t>(s->window.width);
  *centre = static_cast<int32_t>(s->window.centre);
  return media::noErr;
}

media::ComponentResult SetWindow(DecompressorState* s, uint32_t width, int32_t centre) {
  s->window.width = static_cast<float>(width);
  s->window.centre = static_cast<float>(centre);
  return media::noErr;
}

media::ComponentResult SetValueRange(DecompressorState* s, int32_t low, int32_t high) {
  s->window.rangeSet = true;
  s->window.rangeLow = low;
  s->window.rangeHigh = high;
  return VoiBlitterSetWindowRange(&s->blitter, low, high);
}

media::ComponentResult SetWindowMode(DecompressorState* s, int32_t mode) {
  if (mode < 0 || mode > 3) return media::paramErr;
  s->windowMode = mode;
  if (mode != 0) {
    media::OSErr err = RefreshStatistics(s);
    if (err != media::noErr) return err;
  }
  ApplyWindowModeToBlitter(s);
  return media::noErr;
}

media::ComponentResult GetWindowMode(DecompressorState* s, int32_t* mode) {
  if (mode == nullptr) return media::paramErr;
  *mode = s->windowMode;
  return media::noErr;
}

media::ComponentResult SetParameter(DecompressorState* s, int32_t kind, const uint32_t* value) {
  if (value == nullptr || kind < 0 || kind > 4) return media::paramErr;
  s->parameters[kind][0] = value[0];
  if (kind == 1 || kind == 4) s->parameters[kind][1] = value[1];
  if (kind == 4) s->rangeParameterGiven = true;
  return media::noErr;
}

media::ComponentResult GetParameter(DecompressorState* s, int32_t kind, media::Handle* result) {
  if (result == nullptr || kind < 0 || kind > 4) return media::paramErr;
  const media::Size size = kind == 1 || kind == 4 ? 8 : 4;
  media::Handle h = media::NewHandle(size);
  if (h == nullptr) return media::memFullErr;
  std::memcpy(*h, s->parameters[kind], static_cast<size_t>(size));
  *result = h;
  return media::noErr;
}

media::OSErr CheckValueLimit(const DecompressorState& s, int64_t value, uint32_t flags) {
  if (flags & 1) return media::noErr;
  const media::OSType f = s.window.outputFormat;
  if (f == 40) return value > 255 ? media::paramErr : media::noErr;
  if (f == kGrey16PixelFormat || f == kMixedPixelFormat)
    return value > 65535 ? media::paramErr : media::noErr;
  return kBadDataErr;
}

media::ComponentResult ToFileUnits(DecompressorState* s, int32_t delivered, float* result,
                                   uint32_t flags) {
  if (result == nullptr) return media::paramErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  if ((err = CheckValueLimit(*s, delivered, flags)) != media::noErr) return err;
  *result = DeliveredToFile(s->grey, delivered);
  return media::noErr;
}

media::ComponentResult ToDeliveredUnits(DecompressorState* s, uint32_t fileBits, int32_t* result,
                                        uint32_t flags) {
  if (result == nullptr) return media::paramErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  float f;
  std::memcpy(&f, &fileBits, 4);
  if ((err = CheckValueLimit(*s, static_cast<int64_t>(f), flags)) != media::noErr) return err;
  *result = FileToDelivered(s->grey, f);
  return media::noErr;
}

media::ComponentResult GetWindowLimitsInFileUnits(DecompressorState* s, float* minWidth,
                                                  float* maxWidth, float* lowCentre,
                                                  float* highCentre) {
  if (!minWidth || !maxWidth || !lowCentre || !highCentre) return media::paramErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  ComputeLimits(s);
  *minWidth = 1.0f;
  *lowCentre = DeliveredToFile(s->grey, s->window.lowCentre);
  *maxWidth = static_cast<float>(s->window.maxWidth);
  *highCentre = DeliveredToFile(s->grey, s->window.highCentre);
  float w = 0, c = 0;
  if ((err = WindowPreset(s, 0, &w, &c)) != media::noErr) return err;
  *maxWidth = std::max(*maxWidth, w);
  *highCentre = std::max(*highCentre, c);
  *minWidth = std::min(*minWidth, w);
  *lowCentre = std::min(*lowCentre, c);
  return media::noErr;
}

media::ComponentResult GetPixelValue(DecompressorState* s, media::PixMapHandle pm, int16_t column,
                                     int16_t row, uint16_t* stored, int32_t* display) {
  if (s->window.tag != kWindowStateTag) return kBadDataErr;
  if (pm == nullptr || stored == nullptr || display == nullptr) return media::paramErr;
  const int32_t w = pm->bounds.right - pm->bounds.left, h = pm->bounds.bottom - pm->bounds.top;
  if (column < 0 || row < 0 || column >= w || row >= h) return media::paramErr;
  const int16_t depth = media::GetPixDepth(pm);
  const bool sixteen = depth == 16 && s->window.outputFormat == kGrey16PixelFormat;
  if (!sixteen && !(depth == 8 && s->window.outputFormat == 40)) return kUnsupportedErr;
  const media::GWorldFlags state = media::GetPixelsState(pm);
  if (!media::LockPixels(pm) || media::GetPixBaseAddr(pm) == nullptr) {
    media::SetPixelsState(pm, state);
    return media::paramErr;
  }
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm)) +
                     int64_t{row} * media::QTGetPixMapHandleRowBytes(pm);
  const int32_t value = sixteen ? (base[2 * column] << 8) | base[2 * column + 1] : base[column];
  media::SetPixelsState(pm, state);
  *stored = static_cast<uint16_t>(value);
  int32_t low = 0, high = 0;
  WindowToValueRange(s->grey, static_cast<int32_t>(s->window.centre),
                     static_cast<int32_t>(s->window.width), &low, &high);
  const int32_t v = std::clamp(value, low, high);
  const double g = static_cast<double>(v - low) / (static_cast<double>(high) - low) * 255.0;
  int32_t rounded = std::min(255, RoundHalfUpTowardZero(g));
  rounded = 255 - rounded;
  *display = sixteen ? 255 - rounded : rounded;
  return media::noErr;
}

template <auto Fn>
media::ComponentResult Call(void* storage, const media::ComponentParameters& params) {
  return media::CallComponentFunctionWithStorage(storage, params, Fn);
}

bool Implemented(int16_t what) {
  switch (what) {
    case media::kImageCodecGetCodecInfoSelect:
    case media::kImageCodecGetCompressedImageSizeSelect:
    case media::kImageCodecPreflightSelect:
    case media::kImageCodecInitializeSelect:
    case media::kImageCodecBeginBandSelect:
    case media::kImageCodecDrawBandSelect:
    case media::kImageCodecEndBandSelect:
    case media::kImageCodecQueueStartingSelect:
    case media::kImageCodecQueueStoppingSelect:
      return true;
    default:
      return what >= 0x300 && what <= 0x314;
  }
}

}  // namespace

media::ComponentResult DicomDecompressorDispatch(const media::ComponentParameters& params,
                                                 void* storage) {
  auto* s = static_cast<DecompressorState*>(storage);
  switch (params.what) {
    case media::kComponentOpenSelect:
      return Call<Open>(storage, params);
    case media::kComponentCloseSelect:
      if (s == nullptr) return media::noErr;
      if (s->delegate != nullptr) media::CloseComponent(s->delegate);
      media::SetComponentInstanceStorage(s->self, nullptr);
      delete s;
      return media::noErr;
    case media::kComponentCanDoSelect: {
      const auto what = static_cast<int16_t>(params.Param(0));
      if ((what >= -4 && what <= -1) || what == -6 || Implemented(what)) return 1;
      return s != nullptr && s->delegate != nullptr &&
                     media::ComponentFunctionImplemented(s->delegate, what)
                 ? 1
                 : 0;
    }
    case media::kComponentVersionSelect:
      return static_cast<media::ComponentResult>(kDecompressorVersion);
    case media::kComponentRegisterSelect:
      return media::badComponentSelector;
    case media::kComponentTargetSelect:
      if (s != nullptr) s->target = reinterpret_cast<media::ComponentInstance>(params.Param(0));
      return media::noErr;
    default:
      break;
  }
  if (s == nullptr) return media::paramErr;
  switch (params.what) {
    case media::kImageCodecGetCodecInfoSelect:
      return Call<GetCodecInfo>(storage, params);
    case media::kImageCodecGetCompressedImageSizeSelect:
      return Call<GetCompressedImageSize>(storage, params);
    case media::kImageCodecPreflightSelect:
      return Call<Preflight>(storage, params);
    case media::kImageCodecInitializeSelect:
      return Call<Initialize>(storage, params);
    case media::kImageCodecBeginBandSelect:
      return Call<BeginBand>(storage, params);
    case media::kImageCodecDrawBandSelect:
      return Call<DrawBand>(storage, params);
    case media::kImageCodecEndBandSelect:
      return Call<EndBand>(storage, params);
    case media::kImageCodecQueueStartingSelect:
    case media::kImageCodecQueueStoppingSelect:
      return Call<Accept>(storage, params);
    case kDecompressorGetPropertySelect:
      return Call<GetProperty>(storage, params);
    case kDecompressorSetFlagsSelect:
      return Call<SetFlags>(storage, params);
    case kDecompressorGetFlagsSelect:
      return Call<GetFlags>(storage, params);
    case kDecompressorSetOutputPixelFormatSelect:
      return Call<SetOutputPixelFormat>(storage, params);
    case kDecompressorGetWindowInFileUnitsSelect:
      return Call<GetWindowInFileUnits>(storage, params);
    case kDecompressorSetWindowFromFileUnitsSelect:
      return Call<SetWindowFromFileUnits>(storage, params);
    case kDecompressorGetWindowPresetSelect:
      return Call<GetWindowPreset>(storage, params);
    case kDecompressorToFileUnitsSelect:
      return Call<ToFileUnits>(storage, params);
    case kDecompressorToDeliveredUnitsSelect:
      return Call<ToDeliveredUnits>(storage, params);
    case kDecompressorGetWindowLimitsInFileUnitsSelect:
      return Call<GetWindowLimitsInFileUnits>(storage, params);
    case kDecompressorGetPixelValueSelect:
      return Call<GetPixelValue>(storage, params);
    case kDecompressorDrawWithWindowSelect:
    case kDecompressorDrawWithWindow2Select:
      return Call<DrawWithWindow>(storage, params);
    case kDecompressorGetWindowLimitsSelect:
      return Call<GetWindowLimits>(storage, params);
    case kDecompressorGetWindowSelect:
      return Call<GetWindow>(storage, params);
    case kDecompressorSetWindowSelect:
      return Call<SetWindow>(storage, params);
    case kDecompressorSetValueRangeSelect:
      return Call<SetValueRange>(storage, params);
    case kDecompressorSetWindowModeSelect:
      return Call<SetWindowMode>(storage, params);
    case kDecompressorGetWindowModeSelect:
      return Call<GetWindowMode>(storage, params);
    case kDecompressorSetParameterSelect:
      return Call<SetParameter>(storage, params);
    case kDecompressorGetParameterSelect:
      return Call<GetParameter>(storage, params);
    default:
      break;
  }
  if (s->delegate == nullptr) return media::badComponentSelector;
  return media::DelegateComponentCall(params, s->delegate);
}

media::Component RegisterDicomDecompressor() {
  static const ComponentRegistration kReg{
      media::decompressorComponentType, 'DICM', 'OST ', 0x39, kDecompressorVersion, "DICOM",
      "Decompresses DICOM images."};
  media::Component c = nullptr;
  RegisterMediaComponent(kReg, DicomDecompressorDispatch, &c);
  return c;
}

}  // namespace dicom
