/*
 * Decodes one compressed JPEG frame into caller-owned memory, after walking its marker segments to
 * prove that the stream fits the frame asked for. Both decoding entry points run the header check
 * before they allocate pixel buffers or start a decoder. DecodeJpegFrame then tries a dedicated
 * loop for grey lossless data and falls back to a kept IJG decoder, while DecodeJpegWithMediaLayer
 * sends 8-bit lossy data through a pixel map and copies the rows out. The state that outlives a
 * frame sits in JpegDecodeScratch: decoders, their frame counts, buffers and media handles.
 * ReadJpegStreamColour stands apart and only reports what the segments say about colour.
 */
#include "components/DicomJpegDecode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "components/DicomJpegLossless.h"
#include "components/DicomVR.h"
#include "media/ImageCompression.h"
#include "media/Owners.h"
#include "media/PixMap.h"

namespace dicom {

// Walks segment by segment from the start-of-image marker and stops at the first frame header.
// Pass a freshly constructed info: the largest sampling factors are accumulated onto its defaults
// of 1, so old values would persist. On a failure inside the frame header some fields may already
// be written.
media::OSErr ParseJpegFrameHeader(const uint8_t* data, size_t size, JpegFrameInfo* info) {
  if (data == nullptr || info == nullptr) return media::paramErr;
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return media::codecBadDataErr;
  size_t pos = 2;
  while (pos + 4 <= size) {
    if (data[pos] != 0xFF) return media::codecBadDataErr;
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    // These markers stand alone with no length field, so reading one would take the following
    // bytes for a length and lose the walk.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA)
      return media::codecBadDataErr;  // no frame header before them
    const size_t len = size_t(data[pos + 2]) << 8 | data[pos + 3];
    // The length counts its own two bytes but not the marker, so it is at least 2 and must fit in
    // what follows the marker. The loop condition keeps the subtraction from wrapping.
    if (len < 2 || len > size - pos - 2) return media::codecBadDataErr;
    // 0xC4, 0xC8 and 0xCC lie in the frame header range but are not frame headers: Huffman tables,
    // a reserved marker and arithmetic conditioning.
    const bool sof =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      // Two length bytes and six fixed bytes come before the component entries, which take three
      // bytes each. Three components therefore need a length of at least 17.
      if (len < 8) return media::codecBadDataErr;
      const uint8_t* s = data + pos + 4;
      info->sofMarker = marker;
      info->precision = s[0];
      info->height = uint16_t(s[1] << 8 | s[2]);
      info->width = uint16_t(s[3] << 8 | s[4]);
      info->components = s[5];
      if (len < 8 + 3 * size_t(info->components)) return media::codecBadDataErr;
      for (uint32_t c = 0; c < info->components; ++c) {
        // Entries start at s[6] with the component id, and the sampling byte follows it,
        // horizontal factor in the high four bits. For the second component that byte is s[10].
        const uint8_t h = uint8_t(s[7 + 3 * c] >> 4), v = uint8_t(s[7 + 3 * c] & 15);
        if (c == 0) {
          info->firstH = h;
          info->firstV = v;
        }
        info->maxH = std::max(info->maxH, h);
        info->maxV = std::max(info->maxV, v);
      }
      return 0;
    }
    pos += 2 + len;
  }
  return media::codecBadDataErr;
}

media::OSErr CheckJpegFrame(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                            uint32_t components) {
  JpegFrameInfo info;
  if (const media::OSErr err = ParseJpegFrameHeader(data, size, &info); err != 0) return err;
  // Zero sizes are refused here, which lets DecodeJpegFrame subtract 1 from the height later.
  // Matching the 16-bit header fields also bounds both sides to 65535, so the 64-bit products
  // below cannot overflow.
  if (width == 0 || height == 0 || info.width != width || info.height != height ||
      info.components != components || info.precision < 2 || info.precision > 16)
    return media::codecBadDataErr;
  // With 0xC4, 0xC8 and 0xCC already excluded, the frame headers from 0xC9 up are the arithmetic
  // coded ones.
  const bool arithmetic = info.sofMarker >= 0xC9;
  if (arithmetic) return 0;
  uint64_t leastBits;
  if (info.lossless()) {
    leastBits = uint64_t(width) * height;
  } else {
    // A zero factor would make the block count zero and so switch the size floor off.
    if (info.firstH == 0 || info.firstV == 0) return media::codecBadDataErr;
    // The first component's own size, rounded up, is then counted in 8 × 8 blocks. At width 17
    // with factor 1 of a largest 2, w is 9, which takes 2 blocks. A 512 × 512 frame without
    // subsampling needs 64 × 64 = 4096 bits, or 512 bytes.
    const uint64_t w = (uint64_t(width) * info.firstH + info.maxH - 1) / info.maxH;
    const uint64_t h = (uint64_t(height) * info.firstV + info.maxV - 1) / info.maxV;
    leastBits = ((w + 7) / 8) * ((h + 7) / 8);
  }
  return uint64_t(size) * 8 >= leastBits ? 0 : media::codecBadDataErr;
}

// Works on through the scans, unlike the header walks: after a scan header is skipped by its
// length, the search for 0xFF runs through the coded data itself.
size_t JpegStreamLength(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
  size_t pos = 2;
  for (;;) {
    const void* ff = std::memchr(data + pos, 0xFF, size - pos);
    if (ff == nullptr) return 0;
    pos = size_t(static_cast<const uint8_t*>(ff) - data);
    while (pos + 1 < size && data[pos + 1] == 0xFF) ++pos;
    if (pos + 1 >= size) return 0;
    const uint8_t marker = data[pos + 1];
    // Stepping past the marker first makes the end-of-image return value include both of its
    // bytes. At most pos equals size here, and the next search then covers nothing and answers 0.
    pos += 2;
    if (marker == 0x00) continue;  // a stuffed byte of coded data
    if (marker == 0xD9) return pos;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    // The segments the decoder reads by their lengths; it stops at or resynchronises past any
    // other marker, which this walk does not follow.
    const bool segment = (marker >= 0xC0 && marker <= 0xCF) || marker == 0xDA || marker == 0xDB ||
                         marker == 0xDC || marker == 0xDD || (marker >= 0xE0 && marker <= 0xEF) ||
                         marker == 0xFE;
    if (!segment || size - pos < 2) return 0;
    const size_t len = size_t(data[pos]) << 8 | data[pos + 1];
    if (len < 2 || len > size - pos) return 0;
    pos += len;
  }
}

// Collects evidence from all segments before the first scan and weighs it only afterwards, so an
// Adobe segment counts even when it comes after the frame header.
media::OSErr ReadJpegStreamColour(const uint8_t* data, size_t size, JpegStreamColour* colour) {
  if (data == nullptr || colour == nullptr) return media::paramErr;
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return media::codecBadDataErr;
  // The shortest segments libjpeg takes as JFIF and Adobe markers (their data after the length).
  constexpr size_t kJfifData = 14, kAdobeData = 12;
  bool jfif = false, adobe = false, haveFrame = false;
  uint8_t transform = 0;
  uint8_t ids[3] = {0, 0, 0};
  bool subsampled = false;
  uint8_t components = 0;
  size_t pos = 2;
  while (pos + 4 <= size) {
    if (data[pos] != 0xFF) return media::codecBadDataErr;
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9) return media::codecBadDataErr;
    if (marker == 0xDA) break;
    const size_t len = size_t(data[pos + 2]) << 8 | data[pos + 3];
    if (len < 2 || len > size - pos - 2) return media::codecBadDataErr;
    const uint8_t* v = data + pos + 4;
    const size_t n = len - 2;
    // The five bytes compared include the zero that ends "JFIF". The length test comes first, so
    // neither the comparison nor v[11] below reads past the segment.
    if (marker == 0xE0 && n >= kJfifData && std::memcmp(v, "JFIF", 5) == 0) jfif = true;
    if (marker == 0xEE && n >= kAdobeData && std::memcmp(v, "Adobe", 5) == 0) {
      adobe = true;
      transform = v[11];
    }
    const bool sof =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof && !haveFrame) {
      if (n < 6) return media::codecBadDataErr;
      components = v[5];
      if (n < 6 + 3 * size_t(components)) return media::codecBadDataErr;
      haveFrame = true;
      if (components == 3) {
        for (int c = 0; c < 3; ++c) ids[c] = v[6 + 3 * c];
        // Compares the whole sampling bytes of the three components, so a difference in either
        // direction counts as subsampling.
        subsampled = v[7] != v[10] || v[7] != v[13];
      }
    }
    pos += 2 + len;
  }
  if (!haveFrame) return media::codecBadDataErr;
  *colour = JpegStreamColour::kUnsaid;
  // The order of the tests below is the precedence: JFIF outweighs an Adobe transform of 0, and
  // component ids are consulted only when neither segment is present.
  if (components != 3) return 0;
  if (jfif)
    *colour = JpegStreamColour::kYCbCr;
  else if (adobe)
    *colour = transform == 0 ? JpegStreamColour::kRgb : JpegStreamColour::kYCbCr;
  else if (ids[0] == 1 && ids[1] == 2 && ids[2] == 3)
    *colour = JpegStreamColour::kYCbCr;
  else if (ids[0] == 'R' && ids[1] == 'G' && ids[2] == 'B')
    *colour = JpegStreamColour::kRgb;
  else if (subsampled)
    *colour = JpegStreamColour::kYCbCr;
  return 0;
}

JpegDecodeScratch::JpegDecodeScratch() = default;
// Each handle is tested by itself, because a setup that failed halfway can leave a description
// without a pixel map.
JpegDecodeScratch::~JpegDecodeScratch() {
  if (mediaPixels != nullptr) media::DisposePixMap(mediaPixels);
  if (mediaDesc != nullptr) media::DisposeImageDescription(mediaDesc);
  if (mediaCodec != nullptr) (void)media::CloseComponent(mediaCodec);  // closed even on error
}

// Builds and drops its decoder for this one frame; callers with many frames gain from passing a
// scratch of their own.
media::OSErr DecodeJpegFrame(const JpegRequest& request, const uint8_t* data, size_t size,
                             uint32_t width, uint32_t height, uint8_t* dst, size_t dstSize) {
  JpegDecodeScratch scratch;
  return DecodeJpegFrame(request, data, size, width, height, dst, dstSize, &scratch);
}

namespace {

// The frame through DCMTK's IJG decoder of its depth and colour model, kept in the scratch.
// `wholeStream`: the stream ends at the end-of-image marker the decoder stops at.
media::OSErr DecodeWithIjg(const JpegFrameInfo& info, const JpegRequest& request, const uint8_t* in,
                           size_t inSize, uint8_t* target, uint64_t tight, bool wholeStream,
                           JpegDecodeScratch* scratch) {
  const bool ybr = request.colourKind == kJpegYCbCr;
  // The depth is rounded up to the next decoder, so 10-bit samples use the 12-bit one. For 12-bit
  // YCbCr the slot is 2 * 1 + 1 = 3.
  const int depthSlot = info.precision <= 8 ? 0 : info.precision <= 12 ? 1 : 2;
  const int slot = 2 * depthSlot + (ybr ? 1 : 0);
  std::unique_ptr<toolkit::JpegDecoder>& decoder = scratch->decoders[slot];
  uint32_t& frames = scratch->decoderFrames[slot];
  if (!decoder) {
    switch (toolkit::NewJpegDecoder(depthSlot == 0 ? 8 : depthSlot == 1 ? 12 : 16, ybr, &decoder)) {
      case toolkit::MakeResult::kMade:
        break;
      case toolkit::MakeResult::kNoModule:
        return media::codecBadDataErr;  // shown as any frame that does not decode
      case toolkit::MakeResult::kNoMemory:
        return media::memFullErr;
    }
    frames = 0;
  }
  // A decoder kept from the last frame is tried first; should it fail, the frame is decoded
  // again by a freshly initialised one, so that its answer is always that of a new decoder.
  constexpr uint32_t kFramesPerInit = 32;
  // A count of 32 fails this test, so one initialisation serves at most 32 frames.
  const bool reused = frames != 0 && frames < kFramesPerInit;
  uint32_t sinceInit = reused ? frames : 0;
  // Cleared before decoding so that every early return leaves the decoder marked for
  // initialisation; only a clean finish sets the count again.
  frames = 0;
  if (!reused && !decoder->Init()) return media::memFullErr;
  bool good = decoder->Decode(in, inSize, target, size_t(tight));
  // Only a reused decoder gets a second try, since a fresh one has already given the final answer.
  // With a count of 5, success at first makes it 6, while success on the retry makes it 1.
  if (!good && reused) {
    if (!decoder->Init()) return media::memFullErr;
    sinceInit = 0;
    good = decoder->Decode(in, inSize, target, size_t(tight));
  }
  if (!good) return media::codecBadDataErr;  // suspension included
  // Without a walked end marker, input may remain inside the decoder, so the count stays 0 and the
  // next frame initialises it.
  if (wholeStream) frames = sinceInit + 1;
  return 0;
}

}  // namespace

media::OSErr DecodeJpegFrame(const JpegRequest& request, const uint8_t* data, size_t size,
                             uint32_t width, uint32_t height, uint8_t* dst, size_t dstSize,
                             JpegDecodeScratch* scratch) {
  if (data == nullptr || dst == nullptr || scratch == nullptr) return media::paramErr;
  const uint32_t wantComponents = request.colourKind == kJpegGrey ? 1 : 3;
  media::OSErr err = CheckJpegFrame(data, size, width, height, wantComponents);
  if (err != 0) return err;
  JpegFrameInfo info;
  if ((err = ParseJpegFrameHeader(data, size, &info)) != 0) return err;
  // Samples of 9 to 16 bits take two bytes each.
  const size_t sampleBytes = info.precision <= 8 ? 1 : 2;
  size_t outPixelBytes = 0;
  if (request.outputKind == kJpegSampleRows) {
    outPixelBytes = wantComponents * sampleBytes;
  } else if (request.outputKind == kJpegArgbRows) {
    if (wantComponents != 3 || sampleBytes != 1) return media::codecUnimpErr;
    outPixelBytes = 4;
  } else {
    return media::codecUnimpErr;
  }
  if (request.rowBytes < size_t(width) * outPixelBytes) return media::paramErr;
  // The last row needs no padding after it. For ARGB, 100 pixels wide and 10 rows high with rows
  // 512 bytes apart, 512 * 9 + 400 = 5008 bytes are enough.
  if (uint64_t(request.rowBytes) * (height - 1) + uint64_t(width) * outPixelBytes > dstSize)
    return media::paramErr;

  const uint64_t tight = uint64_t(width) * height * wantComponents * sampleBytes;
  // Keeps both byte counts within 32 bits, with room for the two marker bytes that may be appended
  // to the input.
  if (tight > UINT32_MAX || size > UINT32_MAX - 2) return media::codecBadDataErr;
  const size_t tightRow = size_t(width) * wantComponents * sampleBytes;
  // Sample rows without padding are decoded straight into the destination.
  const bool direct = request.outputKind == kJpegSampleRows && request.rowBytes == tightRow;
  // A stream is given to the decoder up to the end-of-image marker it stops at, so that nothing
  // of it is left in the decoder for the next frame. The IJG build suspends on a stream that ends
  // early; an end-of-image marker after it makes the library finish the frame (the missing rows
  // filled) instead.
  const size_t streamLength = JpegStreamLength(data, size);
  // A stream the walk could not follow still counts as ended when its last two bytes are the end
  // marker; it is then passed on whole.
  const bool ended =
      streamLength != 0 || (size >= 2 && data[size - 2] == 0xFF && data[size - 1] == 0xD9);
  std::vector<uint8_t>& input = scratch->input;
  std::vector<uint8_t>& decoded = scratch->decoded;
  try {
    if (!ended) {
      input.reserve(size + 2);
      input.assign(data, data + size);
      input.push_back(0xFF);
      input.push_back(0xD9);
    }
    if (!direct) decoded.resize(size_t(tight));
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  const uint8_t* in = ended ? data : input.data();
  const size_t inSize = streamLength != 0 ? streamLength : ended ? size : input.size();
  uint8_t* target = direct ? dst : decoded.data();

  // Grey lossless streams of the kind scanners write go through a loop of their own, which
  // gives the IJG decoders' samples about three times as fast; it leaves every other stream to
  // them, but for one whose table is unsound: the IJG decoders only warn of it and draw noise.
  bool unsound = false;
  // A false answer may come after part of the target was written. That does no harm, as the IJG
  // decoder then decodes the whole frame into the same target.
  const bool ownLoop =
      info.lossless() && wantComponents == 1 && request.outputKind == kJpegSampleRows &&
      streamLength != 0 &&
      DecodeGreyLosslessJpeg(data, streamLength, width, height, uint32_t(sampleBytes), target,
                             tightRow, &scratch->losslessRows, &unsound);
  if (unsound) return media::codecBadDataErr;
  if (!ownLoop) {
    if (const media::OSErr decodeErr =
            DecodeWithIjg(info, request, in, inSize, target, tight, streamLength != 0, scratch);
        decodeErr != 0)
      return decodeErr;
  }
  if (direct) return 0;

  // Spreads the tight rows to the caller's spacing; padding bytes between destination rows are
  // left as they were.
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = decoded.data() + size_t(y) * tightRow;
    uint8_t* out = dst + size_t(y) * request.rowBytes;
    if (request.outputKind == kJpegSampleRows) {
      std::memcpy(out, src, tightRow);
    } else {
      for (uint32_t x = 0; x < width; ++x) {
        out[4 * x] = 0xFF;
        out[4 * x + 1] = src[3 * x];
        out[4 * x + 2] = src[3 * x + 1];
        out[4 * x + 3] = src[3 * x + 2];
      }
    }
  }
  return 0;
}

media::OSErr DecodeJpegWithMediaLayer(const uint8_t* data, size_t size, uint32_t width,
                                      uint32_t height, uint32_t components, uint8_t* dst,
                                      size_t dstSize) {
  JpegDecodeScratch scratch;
  return DecodeJpegWithMediaLayer(data, size, width, height, components, dst, dstSize, &scratch);
}

media::OSErr DecodeJpegWithMediaLayer(const uint8_t* data, size_t size, uint32_t width,
                                      uint32_t height, uint32_t components, uint8_t* dst,
                                      size_t dstSize, JpegDecodeScratch* scratch) {
  if (data == nullptr || dst == nullptr || scratch == nullptr ||
      (components != 1 && components != 3))
    return media::paramErr;
  // The description and the bounds below hold sizes as signed 16-bit numbers.
  if (width == 0 || height == 0 || width > 32767 || height > 32767) return media::codecBadDataErr;
  if (uint64_t(width) * height * components > dstSize) return media::paramErr;
  if (size > size_t(INT32_MAX)) return media::codecBadDataErr;
  // The media decoder would convert a colour stream into a grey frame and the reverse; the
  // frame's own sample count decides.
  media::OSErr err = CheckJpegFrame(data, size, width, height, components);
  if (err != 0) return err;

  if (scratch->mediaCodec == nullptr) {
    scratch->mediaCodec = media::OpenDefaultComponent(media::decompressorComponentType, 'jpeg');
    if (scratch->mediaCodec == nullptr) return media::noCodecErr;
  }
  JpegFrameInfo info;
  if ((err = ParseJpegFrameHeader(data, size, &info)) != 0) return err;
  if (info.precision != 8 || info.lossless()) return media::codecBadDataErr;
  // The description and pixel map fit one size and component count, so a run of like frames reuses
  // them and any change rebuilds both.
  if (scratch->mediaPixels == nullptr || scratch->mediaWidth != width ||
      scratch->mediaHeight != height || scratch->mediaComponents != components) {
    if (scratch->mediaPixels != nullptr) media::DisposePixMap(scratch->mediaPixels);
    if (scratch->mediaDesc != nullptr) media::DisposeImageDescription(scratch->mediaDesc);
    // Cleared before anything new is made: if a step below fails, the destructor will not dispose
    // the old handles again, and the zero sizes make the next call rebuild.
    scratch->mediaPixels = nullptr;
    scratch->mediaDesc = nullptr;
    scratch->mediaWidth = scratch->mediaHeight = scratch->mediaComponents = 0;
    if ((err = media::NewImageDescription(&scratch->mediaDesc)) != media::noErr) return err;
    media::ImageDescription* d = scratch->mediaDesc;
    d->cType = 'jpeg';
    d->width = int16_t(width);
    d->height = int16_t(height);
    // QuickTime image descriptions mark grey by adding 32 to the depth, so 8-bit grey is 40.
    d->depth = components == 1 ? 40 : 24;
    const media::Rect bounds = media::MakeRect(0, 0, int16_t(height), int16_t(width));
    err = media::NewPixMapForFormat(
        &scratch->mediaPixels,
        components == 1 ? media::k8IndexedGrayPixelFormat : media::k32ARGBPixelFormat, &bounds,
        nullptr);
    if (err != media::noErr) return err;
    scratch->mediaWidth = width;
    scratch->mediaHeight = height;
    scratch->mediaComponents = components;
  }
  // Set for every frame, since the compressed size changes even when the description is reused.
  scratch->mediaDesc->dataSize = int32_t(size);
  media::PixMap* pix = scratch->mediaPixels;
  if (!media::LockPixels(pix)) return media::memFullErr;
  err = media::FDecompressImage(data, int64_t(size), scratch->mediaDesc, pix, nullptr, nullptr,
                                media::srcCopy, nullptr, media::codecHighQuality,
                                scratch->mediaCodec);
  if (err == media::noErr) {
    const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pix));
    // Pixel map rows may be longer than their pixels, so rows are stepped by this value while the
    // destination stays tight.
    const int64_t rowBytes = media::QTGetPixMapHandleRowBytes(pix);
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* row = base + int64_t(y) * rowBytes;
      uint8_t* out = dst + size_t(y) * width * components;
      if (components == 1) {
        // Grey pixel maps hold 0 for white: the stored value is the complement.
        for (uint32_t x = 0; x < width; ++x) out[x] = uint8_t(255 - row[x]);
      } else {
        for (uint32_t x = 0; x < width; ++x) {
          // Byte 0 of each ARGB pixel is alpha and is dropped.
          out[3 * x] = row[4 * x + 1];
          out[3 * x + 1] = row[4 * x + 2];
          out[3 * x + 2] = row[4 * x + 3];
        }
      }
    }
  }
  // Reached on failure too, so the lock taken above is released whatever the decompressor
  // answered.
  media::UnlockPixels(pix);
  return err;
}

}  // namespace dicom
