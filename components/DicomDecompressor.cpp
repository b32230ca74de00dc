#include "components/DicomDecompressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "components/ComponentFrame.h"
#include "components/DicomCompressedReader.h"
#include "components/DicomOverlays.h"
#include "components/DicomPixelInfo.h"
#include "components/DicomRleDecode.h"
#include "media/BaseDecompressor.h"
#include "media/ByteOrder.h"
#include "media/ColorTable.h"
#include "media/ComponentEntry.h"
#include "media/GWorld.h"
#include "media/ImageDescription.h"
#include "media/Memory.h"
#include "media/PixMap.h"

namespace dicom {
namespace {

constexpr media::FourCC kWindowStateTag = 'BLGB';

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
  if (b.size() < 28) return media::codecBadDataErr;
  const uint32_t length = media::GetBE32(&b[0]), entries = media::GetBE32(&b[4]), bits = media::GetBE32(&b[12]);
  const bool big = media::GetBE32(&b[16]) == 1;
  const int32_t first = static_cast<int32_t>(media::GetBE32(&b[8]));
  const size_t bytesPer = bits > 8 ? 2 : 1;
  // Never past the data the block holds, whatever its header claims.
  const size_t available = std::min<size_t>(length, b.size() - 28) / bytesPer;
  const size_t n = std::min<size_t>(entries, available);
  if (n == 0) return media::codecBadDataErr;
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
  if (g.sampleClass != 0 && m > M) return media::codecBadDataErr;
  if (g.sampleClass == 0 || g.pixels.codecClass != kCodecJpeg)
    if (m < g.lowest || M > g.highest) return media::codecBadDataErr;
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
    if (static_cast<size_t>(k) > count) return kBadValueNumber;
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
      if (M < m) return kNotAvailableErr;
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
      if (!s->window.rangeSet) return kNoValueRangeErr;
      *width = static_cast<float>(s->window.rangeHigh - s->window.rangeLow);
      *centre = DeliveredToFile(
          s->grey, static_cast<int32_t>((int64_t{s->window.rangeLow} + s->window.rangeHigh) * 0.5));
      return media::noErr;
    default:
      return kBadValueNumber;
  }
}

void ApplyWindowModeToBlitter(DecompressorState* s) {
  int32_t m, M;
  StatisticsPair(*s, &m, &M);
  switch (s->windowMode) {
    case 0:
      (void)VoiBlitterSetMode(&s->blitter, 0);
      break;
    case 1:
      if (VoiBlitterSetWindowRange(&s->blitter, m, M) == media::noErr)
        (void)VoiBlitterSetMode(&s->blitter, 1);
      break;
    case 2:
      if (VoiBlitterSetWindowRange(&s->blitter, s->grey.lowest, s->grey.highest) == media::noErr)
        (void)VoiBlitterSetMode(&s->blitter, 1);
      break;
    case 3:
      if (s->window.rangeSet && VoiBlitterSetWindowRange(&s->blitter, s->window.rangeLow,
                                                         s->window.rangeHigh) == media::noErr)
        (void)VoiBlitterSetMode(&s->blitter, 1);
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

// ---- palettes ----

constexpr size_t kPaletteHeaderSize = 12, kPaletteRecordSize = 32, kPaletteDataStart = 108;

bool HasAttachedColourTable(media::ImageDescriptionHandle desc) {
  media::CTabHandle table = nullptr;
  if (media::GetImageDescriptionCTable(desc, &table) != media::noErr) return false;
  const bool attached = table != nullptr;
  if (table != nullptr) media::DisposeCTab(table);
  return attached || desc->clutID == 0;
}

// 'DCLI': {byte order of the data, table count, data inline} then three records {data length,
// entries, first value, bits, byte order, data position, kind, 0}, all big-endian; every
// record's kind must be the header's data-inline value 1.
media::OSErr CheckPaletteDescriptors(const std::vector<uint8_t>& b) {
  if (b.size() < kPaletteDataStart) return media::codecConditionErr;
  const uint32_t inlineValue = media::GetBE32(&b[8]);
  if (inlineValue != 1) return media::codecConditionErr;
  for (size_t k = 0; k < 3; ++k)
    if (media::GetBE32(&b[kPaletteHeaderSize + k * kPaletteRecordSize + 24]) != inlineValue)
      return media::codecConditionErr;
  return media::noErr;
}

// The usable palette of checked descriptors: equal first values and entry counts, the data of
// every channel inside the block; segmented data expanded. -8962 otherwise.
media::OSErr BuildPalette(const std::vector<uint8_t>& b, Palette* out) {
  *out = Palette{};
  if (b.size() < kPaletteDataStart) return media::codecUnimpErr;
  if (media::GetBE32(&b[4]) != 3 || media::GetBE32(&b[8]) != 1) return media::codecUnimpErr;
  const bool bigData = media::GetBE32(&b[0]) == 1;
  PaletteLut* luts[3] = {&out->red, &out->green, &out->blue};
  uint64_t lengths[3], counts[3], offsets[3];
  uint64_t offset = kPaletteDataStart, haveBytes = 0, wantBytes = 0;
  bool allWide = true;
  for (size_t k = 0; k < 3; ++k) {
    const uint8_t* r = &b[kPaletteHeaderSize + k * kPaletteRecordSize];
    lengths[k] = media::GetBE32(r);
    luts[k]->entries = media::GetBE32(r + 4);
    luts[k]->firstValue = static_cast<int32_t>(media::GetBE32(r + 8));
    luts[k]->bits = media::GetBE32(r + 12);
    // Descriptors hold 16-bit counts: anything larger is not a palette.
    if (luts[k]->entries > 65536) return media::codecUnimpErr;
    counts[k] = luts[k]->entries == 0 ? 65536 : luts[k]->entries;
    offsets[k] = offset;
    offset += lengths[k];
    if (offset > b.size()) return media::codecUnimpErr;
    haveBytes += lengths[k];
    const uint64_t entryBytes = std::max<uint64_t>(1, (uint64_t{luts[k]->bits} + 7) / 8);
    wantBytes += counts[k] * entryBytes;
    allWide = allWide && luts[k]->bits >= 9;
  }
  if (out->red.entries != out->green.entries || out->red.entries != out->blue.entries ||
      out->red.firstValue != out->green.firstValue || out->red.firstValue != out->blue.firstValue)
    return media::codecUnimpErr;
  bool big[3];
  for (size_t k = 0; k < 3; ++k) {
    // Each table says its own byte order; the header's stands in for a value that says none.
    const uint32_t order = media::GetBE32(&b[kPaletteHeaderSize + k * kPaletteRecordSize + 16]);
    big[k] = order <= 1 ? order == 1 : bigData;
  }
  size_t channel = 0;
  auto word = [&](uint64_t at) -> uint16_t {
    return static_cast<uint16_t>(big[channel] ? (b[at] << 8) | b[at + 1]
                                              : (b[at + 1] << 8) | b[at]);
  };
  const bool segmented = haveBytes < wantBytes;
  if (segmented && !allWide) return media::codecUnimpErr;
  for (size_t k = 0; k < 3; ++k) {
    PaletteLut& l = *luts[k];
    channel = k;
    try {
      if (segmented) {
        std::vector<uint16_t> words(lengths[k] / 2);
        for (size_t i = 0; i < words.size(); ++i) words[i] = word(offsets[k] + 2 * i);
        if (media::OSErr err = ExpandSegmentedLut(words.data(), words.size(), l.entries, &l.data);
            err != media::noErr)
          return err;
      } else if (lengths[k] >= 2 * counts[k]) {
        l.data.resize(counts[k]);
        for (size_t i = 0; i < counts[k]; ++i) l.data[i] = word(offsets[k] + 2 * i);
      } else if (lengths[k] >= counts[k]) {
        l.data.assign(b.begin() + static_cast<ptrdiff_t>(offsets[k]),
                      b.begin() + static_cast<ptrdiff_t>(offsets[k] + counts[k]));
      } else {
        return media::codecUnimpErr;
      }
    } catch (const std::bad_alloc&) {
      return media::memFullErr;
    }
  }
  return CheckPalette(*out);
}

uint8_t PaletteByte(const PaletteLut& l, size_t e) {
  const uint16_t v = l.data[e];
  return static_cast<uint8_t>(l.bits > 8 ? v >> 8 : v);
}

// ---- progress and frame data ----

media::OSErr Progress(const media::ImageSubCodecDecompressRecord* drp, int32_t tenths) {
  const media::ICMProgressProcRecord& p = drp->progressProcRecord;
  if (p.progressProc == nullptr) return media::noErr;
  return p.progressProc(media::codecProgressUpdatePercent,
                        static_cast<media::Fixed>(int64_t{media::fixed1} * tenths / 10),
                        p.progressRefCon);
}

// The whole frame (`total` bytes) read through the data-loading procedure: `available` bytes
// lie at `data`; each call asks for the next chunk and moves the pointer. End of file (-39)
// counts as the chunk delivered; any other answer ends the gathering with it.
media::OSErr GatherFrameData(const media::ICMDataProcRecord& proc, media::Ptr data,
                             size_t available, size_t chunk, size_t total,
                             std::vector<uint8_t>* out) {
  try {
    out->resize(total);
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  if (chunk == 0) chunk = total;
  size_t have = 0;
  while (have < total) {
    if (available == 0 || data == nullptr) {
      const size_t want = std::min(chunk, total - have);
      const media::OSErr answer = proc.dataProc(
          &data, static_cast<int32_t>(std::min<size_t>(want, INT32_MAX)), proc.dataRefCon);
      if (answer != media::noErr && answer != media::eofErr) return answer;
      if (data == nullptr) return media::codecBadDataErr;
      available = want;
    }
    const size_t n = std::min(available, total - have);
    std::memcpy(out->data() + have, data, n);
    have += n;
    data += n;
    available -= n;
  }
  return media::noErr;
}

// ---- colour paths ----

bool IsYbrFull(const DicomPixelInfo& px) { return px.photometric == kYbrFull; }

// 8-bit indices into the destination: copied into an 8-bit indexed destination (the palette is
// its colour table), or through the palette into 32-bit and 'b48r' pixels.
media::OSErr WriteIndices8(const DecompressorState& s, const uint8_t* indices, size_t size,
                           uint8_t* dst, int64_t rowBytes) {
  const uint32_t w = s.width, h = s.height;
  const size_t dstSize = static_cast<size_t>(rowBytes) * h;
  if (s.destBytes == 1) {
    if (uint64_t{w} * h > size) return media::codecSizeErr;
    if (rowBytes < int64_t{w}) return media::paramErr;
    for (uint32_t y = 0; y < h; ++y) std::memcpy(dst + y * rowBytes, indices + size_t(y) * w, w);
    return media::noErr;
  }
  if (s.destFormat != 32 && s.destFormat != media::k48RGBPixelFormat) return media::codecUnimpErr;
  return ApplyPalette(s.palette, indices, size, 1, false, w, h, s.destFormat, dst,
                      static_cast<size_t>(rowBytes), dstSize);
}

media::OSErr WriteIndices16(const DecompressorState& s, const uint8_t* indices, size_t size,
                            bool bigEndian, uint8_t* dst, int64_t rowBytes) {
  if (s.destFormat != 32 && s.destFormat != media::k48RGBPixelFormat) return media::codecUnimpErr;
  return ApplyPalette(s.palette, indices, size, 2, bigEndian, s.width, s.height, s.destFormat, dst,
                      static_cast<size_t>(rowBytes), static_cast<size_t>(rowBytes) * s.height);
}

// Interleaved 16- or 32-bit colour into 4-byte pixels: 0xFF and the top eight stored bits of
// each component.
media::OSErr WriteWideColourTo32(const DicomPixelInfo& px, const BitLayout& layout,
                                 const uint8_t* src, size_t size, uint32_t sampleBytes,
                                 bool bigEndian, uint32_t w, uint32_t h, uint8_t* dst,
                                 int64_t rowBytes) {
  if (sampleBytes != 2 && sampleBytes != 4) return media::codecUnimpErr;
  if (uint64_t{w} * h * 3 * sampleBytes > size) return media::codecSizeErr;
  if (rowBytes < int64_t{w} * 4) return media::paramErr;
  const int32_t bits = std::clamp(px.bitsStored, 8, static_cast<int32_t>(8 * sampleBytes));
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* out = dst + y * rowBytes;
    for (uint32_t x = 0; x < w; ++x) {
      out[4 * x] = 0xFF;
      for (uint32_t k = 0; k < 3; ++k) {
        const uint8_t* p = src + ((size_t(y) * w + x) * 3 + k) * sampleBytes;
        uint32_t v = 0;
        for (uint32_t i = 0; i < sampleBytes; ++i)
          v = v << 8 | p[bigEndian ? i : sampleBytes - 1 - i];
        if (layout.mode == 1) v >>= std::min<uint32_t>(layout.shiftOrMask, 31);
        if (layout.mode == 2) v &= layout.shiftOrMask;
        out[4 * x + 1 + k] = static_cast<uint8_t>(std::min<uint32_t>(v >> (bits - 8), 255));
      }
    }
  }
  return media::noErr;
}

// Native (or decoded to native) colour samples into the destination.
media::OSErr ReadNativeColour(const DecompressorState& s, const DicomPixelInfo& px,
                              const BitLayout& layout, const uint8_t* data, size_t size,
                              uint8_t* dst, int64_t rowBytes) {
  const uint32_t w = s.width, h = s.height;
  const size_t dstSize = static_cast<size_t>(rowBytes) * h;
  if (px.isPalette) {
    if (px.bytesPerSample == 1) return WriteIndices8(s, data, size, dst, rowBytes);
    if (px.bytesPerSample == 2)
      return WriteIndices16(s, data, size, px.bigEndianData == 1, dst, rowBytes);
    return media::codecUnimpErr;
  }
  if (px.samplesPerPixel != 3) return media::codecUnimpErr;
  if (px.bytesPerSample == 2 || px.bytesPerSample == 4) {
    if (px.planarConfiguration != 0 || px.bigEndianData > 1) return media::codecUnimpErr;
    if (px.bytesPerSample == 2 && s.destFormat == media::k48RGBPixelFormat)
      return ReadInterleavedColour16(data, size, w, h, px.bigEndianData == 1, layout, dst,
                                     static_cast<size_t>(rowBytes), dstSize);
    if (s.destBytes == 4)
      return WriteWideColourTo32(px, layout, data, size, static_cast<uint32_t>(px.bytesPerSample),
                                 px.bigEndianData == 1, w, h, dst, rowBytes);
    return media::codecUnimpErr;
  }
  if (px.bytesPerSample != 1 || (s.destBytes != 3 && s.destBytes != 4)) return media::codecUnimpErr;
  const auto pixelBytes = static_cast<uint32_t>(s.destBytes);
  if (px.photometric == kYbrFull422)
    return ReadYbrFull422(data, size, w, h, pixelBytes, dst, static_cast<size_t>(rowBytes),
                          dstSize);
  switch (px.planarConfiguration) {
    case 0:
      return ReadInterleavedColour8(data, size, w, h, layout, IsYbrFull(px), pixelBytes, dst,
                                    static_cast<size_t>(rowBytes), dstSize);
    case 1:
      return ReadPlanarColour8(data, size, w, h, layout, IsYbrFull(px), pixelBytes, dst,
                               static_cast<size_t>(rowBytes), dstSize);
    default:
      return media::codecUnimpErr;
  }
}

media::OSErr DecodeRleColour(const DecompressorState& s, const DicomPixelInfo& px,
                             const uint8_t* data, size_t size, uint8_t* dst, int64_t rowBytes) {
  const uint32_t w = s.width, h = s.height;
  const size_t dstSize = static_cast<size_t>(rowBytes) * h;
  std::vector<uint8_t> temp;
  try {
    if (px.bytesPerSample == 1 && px.samplesPerPixel == 1) {
      if (s.destBytes == 1) {
        if (rowBytes < int64_t{w}) return media::paramErr;
        return DecodeRleFrame(data, size, w, h, 1, 0, 1, dst, static_cast<size_t>(rowBytes),
                              dstSize);
      }
      temp.resize(size_t(w) * h);
      media::OSErr err = DecodeRleFrame(data, size, w, h, 1, 0, 1, temp.data(), w, temp.size());
      if (err != media::noErr) return err;
      return WriteIndices8(s, temp.data(), temp.size(), dst, rowBytes);
    }
    if (px.bytesPerSample == 1 && px.samplesPerPixel == 3) {
      if (s.destBytes != 3 && s.destBytes != 4) return media::codecUnimpErr;
      const auto pixelBytes = static_cast<uint32_t>(s.destBytes);
      if (rowBytes < int64_t{w} * pixelBytes) return media::paramErr;
      for (uint32_t y = 0; y < h; ++y) std::memset(dst + y * rowBytes, 0, size_t(w) * pixelBytes);
      media::OSErr err = DecodeRleFrame(data, size, w, h, 3, pixelBytes - 3, pixelBytes, dst,
                                        static_cast<size_t>(rowBytes), dstSize);
      if (err != media::noErr || !IsYbrFull(px)) return err;
      for (uint32_t y = 0; y < h; ++y) {
        uint8_t* p = dst + y * rowBytes + (pixelBytes - 3);
        for (uint32_t x = 0; x < w; ++x, p += pixelBytes) YbrFullToRgb(p[0], p[1], p[2], p);
      }
      return media::noErr;
    }
    if (px.bytesPerSample == 2 || px.bytesPerSample == 4) {
      if (px.bytesPerSample == 2 && px.isPalette && px.samplesPerPixel == 1) {
        temp.resize(size_t(w) * h * 2);
        media::OSErr err =
            DecodeRleFrame(data, size, w, h, 2, 0, 2, temp.data(), size_t(w) * 2, temp.size());
        if (err != media::noErr) return err;
        return WriteIndices16(s, temp.data(), temp.size(), true, dst, rowBytes);
      }
      if (px.samplesPerPixel == 3 && !px.isPalette) {
        const auto sampleBytes = static_cast<uint32_t>(px.bytesPerSample);
        temp.resize(size_t(w) * h * 3 * sampleBytes);
        media::OSErr err =
            DecodeRleSamples(data, size, w, h, 3, sampleBytes, temp.data(), temp.size());
        if (err != media::noErr) return err;
        DicomPixelInfo decoded = px;
        decoded.bigEndianData = 1;
        decoded.planarConfiguration = 0;
        return ReadNativeColour(s, decoded, s.grey.layout, temp.data(), temp.size(), dst, rowBytes);
      }
    }
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  return media::codecUnimpErr;
}

media::OSErr ColourPath(DecompressorState* s, media::ImageSubCodecDecompressRecord* drp) {
  if (media::OSErr answer = Progress(drp, 1); answer != media::noErr) return answer;
  const DicomPixelInfo& px = s->grey.pixels;
  auto* dst = reinterpret_cast<uint8_t*>(drp->baseAddr);
  const int64_t rowBytes = drp->rowBytes;
  if (dst == nullptr || rowBytes <= 0) return media::paramErr;
  media::OSErr err;
  switch (px.codecClass) {
    case kCodecUnknown:
    case kCodecNative:
      err = ReadNativeColour(*s, px, s->grey.layout, s->frameData, s->frameSize, dst, rowBytes);
      break;
    case kCodecRle:
      err = DecodeRleColour(*s, px, s->frameData, s->frameSize, dst, rowBytes);
      break;
    case kCodecJpeg:
    case kCodecJpegLosslessSV1:
    case kCodecJpegLossless:
    case kCodecJpeg2000Lossless:
    case kCodecJpeg2000: {
      std::vector<uint8_t> native;
      err = DecompressFrameToNative(px, 1, 0, s->width, s->height, s->frameData, s->frameSize,
                                    &native);
      if (err != media::noErr) break;
      // The decoders deliver little-endian samples side by side, YBR already made RGB.
      DicomPixelInfo decoded = px;
      decoded.bigEndianData = 0;
      decoded.planarConfiguration = 0;
      if (!decoded.isPalette) decoded.photometric = kRgb;
      err = ReadNativeColour(*s, decoded, BitLayout{}, native.data(), native.size(), dst, rowBytes);
      break;
    }
    default:
      err = media::codecUnimpErr;
  }
  s->grey.frameDecoded = true;
  if (media::OSErr answer = Progress(drp, 10); answer != media::noErr) return answer;
  return err;
}

// ---- mixed grey and palette colour ('DMXD') ----

media::OSErr MixedPath(DecompressorState* s, media::ImageSubCodecDecompressRecord* drp) {
  GreyFrameState& g = s->grey;
  DicomPixelInfo& px = g.pixels;
  if (s->destFormat != 32 || px.codecClass != kCodecNative || px.bitsAllocated != 16)
    return media::codecUnimpErr;
  if (px.bigEndianData > 1) return media::codecBadDataErr;
  auto* dst = reinterpret_cast<uint8_t*>(drp->baseAddr);
  const int64_t rowBytes = drp->rowBytes;
  const uint32_t w = s->width, h = s->height;
  if (dst == nullptr || rowBytes < int64_t{w} * 4) return media::paramErr;
  if (media::OSErr err = CheckPalette(s->palette); err != media::noErr) return err;
  if (media::OSErr err = BeginGreyFrame(&g, 4); err != media::noErr) return err;
  g.sampleClass = 1;
  const size_t n = size_t(w) * h;
  if (s->frameSize < n * 2) return media::codecSizeErr;
  const int64_t first = s->palette.red.firstValue;
  const int64_t entries = s->palette.red.entries == 0 ? 65536 : s->palette.red.entries;
  std::vector<int32_t> grey;
  std::vector<uint32_t> colour;  // 0 for grey pixels, else 0xFF, R, G, B
  try {
    grey.resize(n);
    colour.resize(n);
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  const bool big = px.bigEndianData == 1;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = s->frameData + 2 * i;
    const auto raw = static_cast<uint16_t>(big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    const int32_t v = px.pixelRepresentation == 1 ? static_cast<int16_t>(raw) : raw;
    if (v < first) {
      grey[i] = v;
    } else {
      const auto e = static_cast<size_t>(std::min<int64_t>(v - first, entries - 1));
      colour[i] = 0xFF000000u | uint32_t{PaletteByte(s->palette.red, e)} << 16 |
                  uint32_t{PaletteByte(s->palette.green, e)} << 8 | PaletteByte(s->palette.blue, e);
    }
  }
  g.frameDecoded = true;
  if (g.workingSigned == static_cast<int32_t>('UNKN'))
    g.workingSigned = g.rangeKnown && px.smallestValue < 0 ? 1 : 0;
  auto eachGrey = [&](auto&& fn) {
    for (size_t i = 0; i < n; ++i)
      if (colour[i] == 0) fn(grey[i]);
  };
  if (px.paddingState == 1) {
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    eachGrey([&](int32_t v) {
      if (v == px.paddingValue) return;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    });
    if (lo <= hi) {
      px.smallestValue = lo;
      px.largestValue = hi;
      g.rangeKnown = true;
      const int32_t replacement = px.photometric == kMonochrome1 ? hi : lo;
      eachGrey([&](int32_t& v) {
        if (v == px.paddingValue) v = replacement;
      });
    }
    px.paddingState = 2;
  }
  if (px.rescaleKind == 2) return media::codecUnimpErr;
  if (px.rescaleKind != 0 && px.rescaleKind != 1) return media::codecBadDataErr;
  if (px.rescaleKind == 1 && !(px.rescaleSlope == 1.0f && px.rescaleIntercept == 0.0f)) {
    const double slope = px.rescaleSlope, intercept = px.rescaleIntercept;
    auto f = [&](int64_t v) -> int64_t {
      if (slope == 1.0) return v + static_cast<int64_t>(std::floor(intercept + 0.5));
      return static_cast<int64_t>(std::trunc(intercept + slope * static_cast<double>(v)));
    };
    auto limit = [](int64_t v) {
      return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
    };
    int64_t minimum = INT64_MAX;
    eachGrey([&](int32_t& v) {
      v = limit(f(v));
      minimum = std::min<int64_t>(minimum, v);
    });
    const int64_t a = f(g.lowest), b = f(g.highest);
    g.lowest = limit(std::min(a, b));
    g.highest = limit(std::max(a, b));
    minimum = std::min<int64_t>(minimum, g.lowest);
    g.workingSigned = minimum < 0 ? 1 : 0;
  }
  g.signedAfterModality = g.workingSigned;
  if (g.workingSigned == 1) {
    const int32_t sub = g.lowest;
    eachGrey([&](int32_t& v) { v -= sub; });
    if (g.rangeKnown) {
      px.smallestValue -= sub;
      px.largestValue -= sub;
    }
    g.highest -= sub;
    g.lowest = 0;
    g.shift = sub;
    g.workingSigned = 0;
  }
  g.signedDelivered = g.workingSigned;
  g.notComplemented = 1;
  g.invertBase = g.highest + 2 * g.shift;
  if (s->options & kOptionStatistics) {
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    eachGrey([&](int32_t v) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    });
    // A frame of colour pixels only has no grey statistics, which is not an error.
    if (lo <= hi) {
      g.min16 = static_cast<uint16_t>(std::clamp(lo, 0, 65535));
      g.max16 = static_cast<uint16_t>(std::clamp(hi, 0, 65535));
      g.statisticsComputed = true;
    }
  }
  eachGrey([&](int32_t& v) { v = std::clamp(v, 0, 65535); });

  if ((s->options & kOptionApplyWindow) == 0) {
    // The words themselves: grey values in the lower 16 bits (top byte 0), colour 0xFFRRGGBB,
    // little-endian.
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* out = dst + y * rowBytes;
      for (uint32_t x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        const uint32_t word = colour[i] != 0 ? colour[i] : static_cast<uint32_t>(grey[i]);
        out[4 * x] = static_cast<uint8_t>(word);
        out[4 * x + 1] = static_cast<uint8_t>(word >> 8);
        out[4 * x + 2] = static_cast<uint8_t>(word >> 16);
        out[4 * x + 3] = static_cast<uint8_t>(word >> 24);
      }
    }
    return media::noErr;
  }
  media::OSErr err = BuildWindowState(s, kMixedPixelFormat);
  if (px.windowValid) {
    s->window.width = px.windowWidth;
    s->window.centre = static_cast<float>(FileToDelivered(g, px.windowCenter));
  } else if (err != media::noErr) {
    return err;
  }
  int32_t low = 0, high = 0;
  if ((err = WindowToValueRange(g, static_cast<int32_t>(s->window.centre),
                                static_cast<int32_t>(s->window.width), &low, &high)) !=
      media::noErr)
    return err;
  // The ramp covers only the values a grey word can hold.
  const int32_t tableLow = std::clamp(low, 0, 65535), tableHigh = std::clamp(high, 0, 65535);
  std::vector<uint8_t> ramp;
  if (tableLow < tableHigh && (err = BuildVoiLut(low, high, &ramp, nullptr)) != media::noErr)
    return err;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* out = dst + y * rowBytes;
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      if (colour[i] != 0) {
        out[4 * x] = 0xFF;
        out[4 * x + 1] = static_cast<uint8_t>(colour[i] >> 16);
        out[4 * x + 2] = static_cast<uint8_t>(colour[i] >> 8);
        out[4 * x + 3] = static_cast<uint8_t>(colour[i]);
        continue;
      }
      const int32_t v = std::clamp(grey[i], low, high);
      const uint8_t gv =
          ramp.empty() ? (v > low ? 255 : 0) : static_cast<uint8_t>(255 - ramp[size_t(v - low)]);
      out[4 * x] = 0xFF;
      out[4 * x + 1] = out[4 * x + 2] = out[4 * x + 3] = gv;
    }
  }
  return media::noErr;
}

// ---- overlay planes ----

media::OSErr OverlayPath(DecompressorState* s, media::ImageSubCodecDecompressRecord* drp) {
  const DicomPixelInfo& px = s->grey.pixels;
  if ((px.codecClass != kCodecNative && px.codecClass != kCodecJpegLosslessSV1) ||
      (px.bitsAllocated != 1 && px.bitsAllocated != 16))
    return media::codecConditionErr;
  if (media::OSErr answer = Progress(drp, 1); answer != media::noErr) return answer;
  auto* dst = reinterpret_cast<uint8_t*>(drp->baseAddr);
  const int64_t rowBytes = drp->rowBytes;
  if (dst == nullptr || rowBytes <= 0) return media::paramErr;
  const uint8_t* data = s->frameData;
  size_t size = s->frameSize;
  bool bigEndian = px.bigEndianData == 1;
  std::vector<uint8_t> native;
  media::OSErr err = media::noErr;
  if (px.bitsAllocated == 16 && px.bigEndianData > 1) err = media::codecConditionErr;
  if (err == media::noErr && px.codecClass == kCodecJpegLosslessSV1) {
    if (px.bitsAllocated != 16) {
      err = media::codecConditionErr;
    } else {
      DicomPixelInfo samples = px;
      samples.samplesPerPixel = 1;
      err = DecompressFrameToNative(samples, 1, 0, s->width, s->height, data, size, &native);
      data = native.data();
      size = native.size();
      bigEndian = false;
    }
  }
  if (err == media::noErr) {
    const auto bit = static_cast<uint32_t>(std::clamp(px.highBit, 0, 15));
    err = ExtractOverlayPlane(
        data, size, static_cast<uint32_t>(px.bitsAllocated), 0, bit, bigEndian, s->width, s->height,
        s->lastEntryBlack, static_cast<int32_t>(s->destFormat), dst, static_cast<size_t>(rowBytes),
        static_cast<size_t>(rowBytes) * s->height);
  }
  s->grey.frameDecoded = true;
  if (media::OSErr answer = Progress(drp, 10); answer != media::noErr) return answer;
  return err;
}

// ---- grey ----

media::OSErr GreyPath(DecompressorState* s, media::ImageSubCodecDecompressRecord* drp) {
  if (media::OSErr answer = Progress(drp, 1); answer != media::noErr) return answer;
  const DicomPixelInfo& px = s->grey.pixels;
  const uint8_t* data = s->frameData;
  size_t available = s->frameSize;
  // Compressed frames are decoded to native samples, which the native grey path then takes.
  std::vector<uint8_t> native;
  const int32_t codecClass = px.codecClass;
  const uint8_t bigEndianData = px.bigEndianData;
  media::OSErr err = media::noErr;
  if (IsCompressedCodecClass(codecClass)) {
    if (px.samplesPerPixel != 1) return media::codecUnimpErr;
    err = DecompressFrameToNative(px, 1, 0, s->width, s->height, data, available, &native);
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

// ---- standard and band protocol requests ----

media::OSErr Opened(DecompressorState* s) {
  s->target = s->self;
  s->parameters[2][0] = 'UNKN';
  return media::OpenBaseDecompressorDelegate(s->self, &s->delegate);
}

void Closing(DecompressorState* s) {
  if (s->delegate != nullptr) (void)media::CloseComponent(s->delegate);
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

media::OSErr ReadColourSpace(media::ImageDescriptionHandle desc, media::FourCC* space) {
  std::vector<uint8_t> b;
  bool found = false;
  media::OSErr err;
  if ((err = Extension(desc, 'cspc', &b, &found)) != media::noErr) return err;
  if (!found && (err = Extension(desc, 'DCSP', &b, &found)) != media::noErr) return err;
  *space = found && b.size() >= 4 ? media::GetBE32(b.data()) : static_cast<uint32_t>(desc->depth);
  return media::noErr;
}

// The pixel description of a description: its 'dmex' record (defaults for a plain 'b16g'
// source), with its 'DVOI' window applied.
media::OSErr ReadPixelDescription(media::ImageDescriptionHandle desc, media::FourCC colourSpace,
                                  DicomPixelInfo* pixels) {
  std::vector<uint8_t> b;
  bool found = false;
  media::OSErr err;
  if ((err = Extension(desc, 'dmex', &b, &found)) != media::noErr) return err;
  if (found) {
    if ((err = DicomPixelInfoFromDmex(b.data(), b.size(), pixels)) != media::noErr)
      return media::codecBadDataErr;
    if (pixels->monochrome) {
      if (pixels->photometric == kUnknownCode) pixels->photometric = kMonochrome2;
      if (pixels->photometric != kMonochrome1 && pixels->photometric != kMonochrome2)
        return media::codecBadDataErr;
    }
  } else if (colourSpace == kGrey16PixelFormat) {
    *pixels = DicomPixelInfo{};
    pixels->bytesPerSample = 2;
    pixels->bitsStored = pixels->bitsAllocated = 16;
    pixels->highBit = 15;
    pixels->codecClass = kCodecNative;
    pixels->photometric = kMonochrome2;
    pixels->pixelRepresentation = 0;
    pixels->bigEndianData = 1;
  } else {
    return media::codecUnimpErr;
  }
  pixels->rows = static_cast<uint16_t>(desc->height);
  pixels->columns = static_cast<uint16_t>(desc->width);
  if ((err = Extension(desc, 'DVOI', &b, &found)) != media::noErr) return err;
  if (found && b.size() >= 8) {
    pixels->windowCenter = static_cast<float>(static_cast<int32_t>(media::GetBE32(&b[0])));
    pixels->windowWidth = static_cast<float>(static_cast<int32_t>(media::GetBE32(&b[4])));
    pixels->windowValid = 1;
  }
  return media::noErr;
}

media::OSErr ReadDescription(DecompressorState* s, media::ImageDescriptionHandle desc,
                             DicomPixelInfo* pixels) {
  media::OSErr err = ReadColourSpace(desc, &s->colourSpace);
  if (err != media::noErr) return err;
  std::vector<uint8_t> b;
  bool found = false;
  if ((err = Extension(desc, 'DHNT', &b, &found)) != media::noErr) return err;
  if (!s->flagsSet) s->options = found && b.size() >= 4 ? media::GetBE32(b.data()) : kDefaultOptions;
  return ReadPixelDescription(desc, s->colourSpace, pixels);
}

// What Preflight decided from besides the pixel description: the fixed fields it reads, the
// attached colour table and every extension but the per-frame window and fragment table.
std::vector<uint8_t> PreflightInputs(media::ImageDescriptionHandle desc) {
  std::vector<uint8_t> out;
  auto put32 = [&](uint32_t v) {
    for (int k = 24; k >= 0; k -= 8) out.push_back(static_cast<uint8_t>(v >> k));
  };
  put32(static_cast<uint32_t>(desc->depth));
  put32(static_cast<uint32_t>(desc->clutID));
  put32(static_cast<uint32_t>(desc->width));
  put32(static_cast<uint32_t>(desc->height));
  for (const media::ImageDescriptionExtension& e : desc->extensions) {
    if (e.type == 'DVOI' || e.type == 'DCFR') continue;
    put32(e.type);
    put32(static_cast<uint32_t>(e.data.size()));
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  media::CTabHandle table = nullptr;
  if (media::GetImageDescriptionCTable(desc, &table) == media::noErr && table != nullptr) {
    put32(static_cast<uint32_t>(table->ctTable.size()));
    for (const media::ColorSpec& c : table->ctTable) {
      put32(static_cast<uint32_t>(c.value));
      put32(uint32_t{c.rgb.red} << 16 | c.rgb.green);
      put32(c.rgb.blue);
    }
    media::DisposeCTab(table);
  }
  return out;
}

// A new description is equivalent when it describes the same pixels the same way, so the
// instance may decode it without a new Preflight. Its window is taken either way. Beyond the
// pixel description, everything else Preflight read must match too: a description whose lookup
// tables, presets, palette or colour space differ is never treated as the same.
media::ComponentResult IsImageDescriptionEquivalent(DecompressorState* s,
                                                    media::ImageDescriptionHandle desc,
                                                    bool* equivalent) {
  if (desc == nullptr || equivalent == nullptr) return media::paramErr;
  *equivalent = false;
  media::FourCC space = 0;
  media::OSErr err = ReadColourSpace(desc, &space);
  if (err != media::noErr) return err;
  DicomPixelInfo pixels;
  err = ReadPixelDescription(desc, space, &pixels);
  if (err == media::codecUnimpErr || err == media::codecBadDataErr) return media::noErr;  // not ours: preflight
  if (err != media::noErr) return err;
  for (DicomPixelInfo* stored : {&s->preflightPixels, &s->grey.pixels}) {
    stored->windowValid = pixels.windowValid;
    stored->windowCenter = pixels.windowCenter;
    stored->windowWidth = pixels.windowWidth;
  }
  if (desc->width != s->width || desc->height != s->height || space != s->colourSpace) {
    return media::noErr;
  }
  *equivalent = DicomPixelInfoToDmex(pixels) == DicomPixelInfoToDmex(s->preflightPixels) &&
                PreflightInputs(desc) == s->preflightInputs;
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
  s->preflightPixels = pixels;
  s->preflightInputs = PreflightInputs(desc);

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
    const uint32_t n = std::min<uint64_t>(media::GetBE32(b.data()), (b.size() - 4) / 8);
    for (uint32_t i = 0; i < 2 * n; ++i) {
      const uint32_t bits = media::GetBE32(&b[4 + 4 * i]);
      float f;
      std::memcpy(&f, &bits, 4);
      s->presets.push_back(f);
    }
  }
  if ((err = Extension(desc, 'DVCL', &b, &found)) != media::noErr) return err;
  if (found && b.size() >= 4) s->windowMode = static_cast<int32_t>(media::GetBE32(b.data()));
  s->paletteDescriptors.clear();
  s->palette = Palette{};
  if ((err = Extension(desc, 'DCLI', &b, &found)) != media::noErr) return err;
  if (found) {
    if ((err = CheckPaletteDescriptors(b)) != media::noErr) return err;
    s->paletteDescriptors = std::move(b);
  }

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
  } else if (px.isOverlayPlane == 1) {
    const int16_t size = p->dstPixMap != nullptr ? p->dstPixMap->pixelSize : 0;
    want({8, 1}, size == 1 || size == 8 ? size : 1);
  } else if (px.monochrome && px.isOverlayPlane == 0) {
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
      return media::codecBadDataErr;
    }
  } else if (px.monochrome) {
    // An image kind other than 0 and 1: DrawBand refuses it; any destination will do.
    want({32}, 32);
  } else if (s->colourSpace == media::k48RGBPixelFormat) {
    want({media::k48RGBPixelFormat}, 0);
  } else if (desc->depth == 8 && HasAttachedColourTable(desc)) {
    want({8}, 0);
  } else {
    switch (requested) {
      case 8:
      case 16:
      case 24:
      case 32:
      case 40:
      case '24BG':
      case 'BGRA':
        want({32}, 32);
        break;
      default:
        return media::codecUnimpErr;
    }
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

// The frame's bytes for the paths: in place, joined from its fragments, or read through the
// data-loading procedure.
media::OSErr SetUpFrameData(DecompressorState* s, media::CodecDecompressParams* p,
                            media::ImageSubCodecDecompressRecord* drp) {
  s->gathered.clear();
  s->fragmentCount = 1;
  s->firstFragmentSize = 0;
  std::vector<uint8_t> b;
  bool found = false;
  media::OSErr err = Extension(p->imageDescription, 'DCFR', &b, &found);
  if (err != media::noErr) return err;
  if (found && b.size() >= 8) {
    s->fragmentCount = media::GetBE32(b.data());
    s->firstFragmentSize = media::GetBE32(&b[4]);
  }
  auto* data = reinterpret_cast<const uint8_t*>(drp->codecData);
  // Only the bytes the request holds are read, whatever the description claims.
  size_t available = s->dataSize;
  if (p->bufferSize > 0)
    available = std::min<size_t>(available, static_cast<size_t>(p->bufferSize));
  if (data == nullptr) available = 0;
  if (drp->dataProcRecord.dataProc != nullptr && available < s->dataSize) {
    const size_t chunk = p->bufferSize > 1 ? static_cast<size_t>(p->bufferSize) / 2 : 0;
    err = GatherFrameData(drp->dataProcRecord, drp->codecData, available, chunk, s->dataSize,
                          &s->gathered);
    if (err != media::noErr) return err;
    data = s->gathered.data();
    available = s->gathered.size();
  }
  if (s->fragmentCount > 1) {
    std::vector<uint8_t> joined;
    err = GatherFrameFragments(data, available, s->fragmentCount, s->firstFragmentSize,
                               s->grey.pixels.bigEndianData != 0, &joined);
    if (err != media::noErr) return err;
    s->gathered.swap(joined);
    data = s->gathered.data();
    available = s->gathered.size();
  }
  s->frameData = data;
  s->frameSize = available;
  return media::noErr;
}

bool LastEntryIsBlack(media::PixMapHandle pm) {
  const media::ColorTable* t = pm != nullptr ? pm->pmTable : nullptr;
  if (t == nullptr || t->ctTable.empty()) return false;
  const media::RGBColor& c = t->ctTable.back().rgb;
  return c.red == 0 && c.green == 0 && c.blue == 0;
}

media::OSErr CheckMask(const DecompressorState& s) {
  if (s.maskPixMap == nullptr) return kNoMaskErr;
  media::OSType f = media::GetPixMapPixelFormat(s.maskPixMap);
  if (f == 0) f = s.maskPixMap->pixelSize;
  const bool eightBit = s.grey.pixels.bitsAllocated == 8;
  if (f == s.colourSpace || (eightBit && f == 40)) return media::noErr;
  return kMaskDepthErr;
}

media::ComponentResult BeginBand(DecompressorState* s, media::CodecDecompressParams* p,
                                 media::ImageSubCodecDecompressRecord* drp, int32_t) {
  if (p == nullptr || drp == nullptr || p->dstPixMap == nullptr || p->imageDescription == nullptr)
    return media::paramErr;
  s->params = p;
  drp->frameType = media::kCodecFrameTypeKey;
  s->grey.pixels = s->preflightPixels;
  s->dataSize = static_cast<uint32_t>(std::max(0, p->imageDescription->dataSize));
  media::OSType f = media::GetPixMapPixelFormat(p->dstPixMap);
  if (f == 0) f = p->dstPixMap->pixelSize;
  if (f == 32 && drp->rowBytes < int64_t{4} * s->width) f = 24;
  s->destFormat = f;
  s->destBytes = DestBytesFor(f, s->destBytes);
  s->lastEntryBlack = LastEntryIsBlack(p->dstPixMap);
  s->frameData = nullptr;
  s->frameSize = 0;
  media::OSErr err = SetUpFrameData(s, p, drp);
  if (err != media::noErr) return err;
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
    const uint8_t* d = s->frameData;
    if (native == s->dataSize)
      px.codecClass = kCodecNative;
    else if (d != nullptr && s->frameSize >= 4 && d[0] == 0xFF && d[1] == 0xD8)
      px.codecClass = d[2] == 0xFF && d[3] == 0xC3 ? kCodecJpegLosslessSV1 : kCodecJpeg;
  }
  // The bit layout of the colour readers; the grey paths set their own per frame.
  {
    const int32_t ba = px.bitsAllocated, bs = px.bitsStored, hb = px.highBit;
    if (ba == bs)
      s->grey.layout = {0, 0};
    else if (ba == hb + 1)
      s->grey.layout = {1, static_cast<uint32_t>(std::max(0, ba - bs))};
    else
      s->grey.layout = {2, hb >= 0 && hb < 31 ? (1u << (hb + 1)) - 1 : 0xFFFFFFFFu};
  }
  MaskSubtractionSettings& mask = s->grey.maskSubtraction;
  mask.mask = s->maskPixMap;
  std::memcpy(&mask.shiftX, &s->parameters[1][0], 4);
  std::memcpy(&mask.shiftY, &s->parameters[1][1], 4);
  mask.mode = static_cast<int32_t>(s->parameters[2][0]);
  mask.flags = s->parameters[3][0];
  mask.rangesGiven = s->rangeParameterGiven;
  mask.outputRange = s->parameters[4][0];
  mask.inputRange = s->parameters[4][1];
  // Only grey images subtract: colour, mixed and overlay frames decode whatever the mask.
  const bool subtracts =
      px.monochrome && px.isOverlayPlane == 0 && s->colourSpace != kMixedPixelFormat;
  const media::OSErr maskResult =
      (s->options & kOptionMaskSubtraction) && subtracts ? CheckMask(*s) : media::noErr;
  if (s->blitter.mode == static_cast<int32_t>('UNKN')) s->blitter.mode = 0;
  // An unusable palette is not reported here: the paths that need it refuse it.
  if (!s->paletteDescriptors.empty() && s->palette.red.data.empty() &&
      BuildPalette(s->paletteDescriptors, &s->palette) != media::noErr)
    s->palette = Palette{};
  return maskResult;
}

media::ComponentResult DrawBand(DecompressorState* s, media::ImageSubCodecDecompressRecord* drp) {
  if (drp == nullptr || s->params == nullptr) return media::paramErr;
  const media::ICMProgressProcRecord& progress = drp->progressProcRecord;
  if (progress.progressProc != nullptr) {
    media::OSErr answer =
        progress.progressProc(media::codecProgressOpen, 0, progress.progressRefCon);
    if (answer != media::noErr) {
      // A band that never decoded is not a success, whatever close answers.
      const media::OSErr closed =
          progress.progressProc(media::codecProgressClose, 0, progress.progressRefCon);
      return closed != media::noErr ? closed : answer;
    }
  }
  media::OSErr err;
  const DicomPixelInfo& px = s->grey.pixels;
  if (s->frameData == nullptr) {
    err = media::paramErr;
  } else if (px.isOverlayPlane == 1) {
    err = OverlayPath(s, drp);
  } else if (px.isOverlayPlane != 0) {
    err = media::codecConditionErr;
  } else if (s->colourSpace == kMixedPixelFormat) {
    err = MixedPath(s, drp);
  } else if (px.monochrome) {
    if (px.bitsAllocated == 8 || px.bitsAllocated == 12 || px.bitsAllocated == 16)
      err = GreyPath(s, drp);
    else
      err = media::codecUnimpErr;
  } else {
    err = ColourPath(s, drp);
  }
  if (progress.progressProc != nullptr) {
    // The close answer never hides the path's own error.
    const media::OSErr closed =
        progress.progressProc(media::codecProgressClose, 0, progress.progressRefCon);
    if (err == media::noErr) err = closed;
  }
  return err;
}

media::ComponentResult EndBand(DecompressorState* s, media::ImageSubCodecDecompressRecord*,
                               media::OSErr, int32_t) {
  s->grey.frameDecoded = true;
  s->frameData = nullptr;
  s->frameSize = 0;
  std::vector<uint8_t>().swap(s->gathered);
  s->fragmentCount = 1;
  s->firstFragmentSize = 0;
  if (s->grey.pixels.monochrome && s->grey.pixels.isOverlayPlane == 0 &&
      s->colourSpace != kMixedPixelFormat && (s->options & kOptionStatistics) &&
      !s->grey.statisticsComputed)
    return media::codecBadDataErr;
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
  if (s->window.tag != kWindowStateTag) return media::codecBadDataErr;
  return VoiBlitterBlit(&s->blitter, static_cast<int32_t>(s->window.centre),
                        static_cast<int32_t>(s->window.width), src, dst, srcRect, dstRect);
}

media::ComponentResult GetWindowLimits(DecompressorState* s, int32_t* minWidth, int32_t* lowCentre,
                                       int32_t* maxWidth, int32_t* highCentre) {
  if (!minWidth || !lowCentre || !maxWidth || !highCentre) return media::paramErr;
  media::OSErr err = RefreshStatistics(s);
  if (err != media::noErr) return err;
  if (s->window.tag != kWindowStateTag) return media::codecBadDataErr;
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
  if (s->window.tag != kWindowStateTag) return media::codecBadDataErr;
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

// Kind 0 carries the mask pixel map itself (a pointer-sized value); the other kinds one or two
// 32-bit values.
media::ComponentResult SetParameter(DecompressorState* s, int32_t kind, const void* value) {
  if (value == nullptr || kind < 0 || kind > 4) return media::paramErr;
  if (kind == 0) {
    std::memcpy(&s->maskPixMap, value, sizeof s->maskPixMap);
    return media::noErr;
  }
  const size_t count = kind == 1 || kind == 4 ? 2 : 1;
  std::memcpy(s->parameters[kind], value, 4 * count);
  if (kind == 4) s->rangeParameterGiven = true;
  return media::noErr;
}

media::ComponentResult GetParameter(DecompressorState* s, int32_t kind, media::Handle* result) {
  if (result == nullptr || kind < 0 || kind > 4) return media::paramErr;
  const media::Size size = kind == 0                ? media::Size{sizeof s->maskPixMap}
                           : kind == 1 || kind == 4 ? 8
                                                    : 4;
  media::Handle h = media::NewHandle(size);
  if (h == nullptr) return media::memFullErr;
  if (kind == 0)
    std::memcpy(*h, &s->maskPixMap, sizeof s->maskPixMap);
  else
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
  return media::codecBadDataErr;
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
  if (s->window.tag != kWindowStateTag) return media::codecBadDataErr;
  if (pm == nullptr || stored == nullptr || display == nullptr) return media::paramErr;
  const int32_t w = pm->bounds.right - pm->bounds.left, h = pm->bounds.bottom - pm->bounds.top;
  if (column < 0 || row < 0 || column >= w || row >= h) return media::paramErr;
  const int16_t depth = media::GetPixDepth(pm);
  const bool sixteen = depth == 16 && s->window.outputFormat == kGrey16PixelFormat;
  if (!sixteen && !(depth == 8 && s->window.outputFormat == 40)) return media::codecUnimpErr;
  int32_t value = 0;
  {
    const media::PixelsStateSaver locked(pm);
    if (!locked.locked() || media::GetPixBaseAddr(pm) == nullptr) return media::paramErr;
    const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm)) +
                       int64_t{row} * media::QTGetPixMapHandleRowBytes(pm);
    value = sixteen ? (base[2 * column] << 8) | base[2 * column + 1] : base[column];
  }
  *stored = static_cast<uint16_t>(value);
  int32_t low = 0, high = 0;
  (void)WindowToValueRange(s->grey, static_cast<int32_t>(s->window.centre),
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
    case media::kImageCodecIsImageDescriptionEquivalentSelect:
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
  static const media::ComponentEntryTraits<DecompressorState> traits = {
      .version = static_cast<int32_t>(kDecompressorVersion),
      .noMemory = kNotAvailableErr,
      .opened = Opened,
      .closing = Closing,
      .canDo = [](const DecompressorState* s, int16_t what) {
        return what == media::kComponentTargetSelect || Implemented(what) ||
               (s != nullptr && s->delegate != nullptr &&
                media::ComponentFunctionImplemented(s->delegate, what));
      }};
  bool handled = false;
  const media::ComponentResult standard =
      media::StandardComponentRequest(traits, params, storage, &handled);
  if (handled) return standard;
  auto* s = static_cast<DecompressorState*>(storage);
  switch (params.what) {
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
    case media::kImageCodecIsImageDescriptionEquivalentSelect:
      return Call<IsImageDescriptionEquivalent>(storage, params);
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
  (void)RegisterMediaComponent(kReg, DicomDecompressorDispatch, &c);
  return c;
}

}  // namespace dicom
