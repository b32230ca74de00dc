// The colour path of the DICOM decompressor: RGB, YBR and palette colour frames, native, RLE or
// compressed, into 32-bit, 'b48r' or indexed destinations.

#include <algorithm>
#include <cstring>
#include <new>

#include "components/DicomCompressedReader.h"
#include "components/DicomDecompressorParts.h"
#include "components/DicomPixelInfo.h"
#include "components/DicomRleDecode.h"

namespace dicom::decompressor {

// ColourPath takes one frame from the decompressor state and picks a route by codec class. Native
// samples go straight to ReadNativeColour; RLE frames go through DecodeRleColour, which writes
// 8-bit colour directly into the destination and unpacks wider colour for ReadNativeColour; the
// JPEG family is first decoded into the shared scratch buffer and then read as native. Palette
// frames end in WriteIndices8 or WriteIndices16, so the palette in the state must be built before
// the frame is drawn. Combinations of sample size, layout and destination that no route handles
// give codecUnimpErr.
bool IsYbrFull(const DicomPixelInfo& px) { return px.photometric == kYbrFull; }

// 8-bit indices into the destination: copied into an 8-bit indexed destination (the palette is
// its colour table), or through the palette into 32-bit and 'b48r' pixels.
media::OSErr WriteIndices8(const DecompressorState& s, const uint8_t* indices, size_t size,
                           uint8_t* dst, int64_t rowBytes) {
  const uint32_t w = s.width, h = s.height;
  const size_t dstSize = static_cast<size_t>(rowBytes) * h;
  // Source rows are packed at w bytes while destination rows step by rowBytes, hence one copy per
  // row; bytes beyond w in a destination row stay untouched.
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

// Two-byte indices have no plain copy into an indexed destination, so they must go through the
// palette. The byte order is the caller's to give: native frames pass their own flag, RLE frames
// pass true.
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
  // The product is taken in 64 bits because it can pass 32: 20000 x 20000 pixels of three 4-byte
  // samples need 4,800,000,000 bytes.
  if (uint64_t{w} * h * 3 * sampleBytes > size) return media::codecSizeErr;
  if (rowBytes < int64_t{w} * 4) return media::paramErr;
  // The lower bound keeps the later shift by bits - 8 from going negative, and the upper bound
  // keeps it at 24 or less. With 12 bits stored the shift is 4, so 4095 becomes 255 and 2048
  // becomes 128.
  const int32_t bits = std::clamp(px.bitsStored, 8, static_cast<int32_t>(8 * sampleBytes));
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* out = dst + y * rowBytes;
    for (uint32_t x = 0; x < w; ++x) {
      out[4 * x] = 0xFF;
      for (uint32_t k = 0; k < 3; ++k) {
        const uint8_t* p = src + ((size_t(y) * w + x) * 3 + k) * sampleBytes;
        // The value is built most significant byte first by picking bytes from either end of the
        // sample, so the result does not depend on the host's byte order or on alignment.
        uint32_t v = 0;
        for (uint32_t i = 0; i < sampleBytes; ++i)
          v = v << 8 | p[bigEndian ? i : sampleBytes - 1 - i];
        // Mode 1 moves the stored bits down and mode 2 masks off the others; other modes leave the
        // sample as read. The shift is capped at 31 because shifting a 32-bit value by 32 or more
        // is undefined.
        if (layout.mode == 1) v >>= std::min<uint32_t>(layout.shiftOrMask, 31);
        if (layout.mode == 2) v &= layout.shiftOrMask;
        // Bits left above the stored ones saturate instead of wrapping: with 12 bits stored,
        // 0x1FFF shifts to 511 and is written as 255.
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
  // Palette frames branch off before the test for three samples per pixel, which their single
  // index per pixel would fail.
  if (px.isPalette) {
    if (px.bytesPerSample == 1) return WriteIndices8(s, data, size, dst, rowBytes);
    if (px.bytesPerSample == 2)
      return WriteIndices16(s, data, size, px.bigEndianData == 1, dst, rowBytes);
    return media::codecUnimpErr;
  }
  if (px.samplesPerPixel != 3) return media::codecUnimpErr;
  if (px.bytesPerSample == 2 || px.bytesPerSample == 4) {
    // Wide samples are taken interleaved and with a byte order flag of 0 or 1; a planar frame or
    // another flag value is refused, not read in a guessed order.
    if (px.planarConfiguration != 0 || px.bigEndianData > 1) return media::codecUnimpErr;
    // A 'b48r' destination is served from 16-bit samples without the cut to eight bits that the
    // 4-byte destination below gets.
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
  // This comes before the planar switch, so for 4:2:2 frames neither the planar configuration nor
  // the bit layout is consulted.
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
      // Indices for an indexed destination are unpacked in place, with no temporary buffer; other
      // destinations need them in memory first to look them up in the palette.
      if (s.destBytes == 1) {
        if (rowBytes < int64_t{w}) return media::paramErr;
        return DecodeRleFrame(data, size, w, h, 1, 0, 1, dst, static_cast<size_t>(rowBytes),
                              dstSize);
      }
      // The header is checked before the buffer is made, so that a few bytes cannot claim it.
      if (media::OSErr err = CheckRleFrame(data, size, w, h, 1); err != media::noErr) return err;
      temp.resize(size_t(w) * h);
      media::OSErr err = DecodeRleFrame(data, size, w, h, 1, 0, 1, temp.data(), w, temp.size());
      if (err != media::noErr) return err;
      return WriteIndices8(s, temp.data(), temp.size(), dst, rowBytes);
    }
    if (px.bytesPerSample == 1 && px.samplesPerPixel == 3) {
      if (s.destBytes != 3 && s.destBytes != 4) return media::codecUnimpErr;
      const auto pixelBytes = static_cast<uint32_t>(s.destBytes);
      // The row width must be checked before the clearing below, which would otherwise write past
      // the end of a short row.
      if (rowBytes < int64_t{w} * pixelBytes) return media::paramErr;
      for (uint32_t y = 0; y < h; ++y) std::memset(dst + y * rowBytes, 0, size_t(w) * pixelBytes);
      // Samples start at byte pixelBytes - 3 of a pixel: offset 0 in 3-byte pixels, offset 1 in
      // 4-byte ones, whose leading byte was cleared above.
      media::OSErr err = DecodeRleFrame(data, size, w, h, 3, pixelBytes - 3, pixelBytes, dst,
                                        static_cast<size_t>(rowBytes), dstSize);
      // Conversion to RGB overwrites the decoded samples in the destination, so it runs only after
      // the whole frame has decoded without error.
      if (err != media::noErr || !IsYbrFull(px)) return err;
      for (uint32_t y = 0; y < h; ++y) {
        uint8_t* p = dst + y * rowBytes + (pixelBytes - 3);
        for (uint32_t x = 0; x < w; ++x, p += pixelBytes) YbrFullToRgb(p[0], p[1], p[2], p);
      }
      return media::noErr;
    }
    if (px.bytesPerSample == 2 || px.bytesPerSample == 4) {
      if (px.bytesPerSample == 2 && px.isPalette && px.samplesPerPixel == 1) {
        if (media::OSErr err = CheckRleFrame(data, size, w, h, 2); err != media::noErr) return err;
        temp.resize(size_t(w) * h * 2);
        media::OSErr err =
            DecodeRleFrame(data, size, w, h, 2, 0, 2, temp.data(), size_t(w) * 2, temp.size());
        if (err != media::noErr) return err;
        // The unpacked indices are big-endian whatever the frame's own byte order flag says, hence
        // the fixed true.
        return WriteIndices16(s, temp.data(), temp.size(), true, dst, rowBytes);
      }
      if (px.samplesPerPixel == 3 && !px.isPalette) {
        const auto sampleBytes = static_cast<uint32_t>(px.bytesPerSample);
        // RLE keeps one segment per byte of a pixel, so three 16-bit samples need 6 and three
        // 32-bit samples need 12.
        if (media::OSErr err = CheckRleFrame(data, size, w, h, 3 * sampleBytes);
            err != media::noErr)
          return err;
        temp.resize(size_t(w) * h * 3 * sampleBytes);
        media::OSErr err =
            DecodeRleSamples(data, size, w, h, 3, sampleBytes, temp.data(), temp.size());
        if (err != media::noErr) return err;
        // The unpacked samples are described in a copy, leaving the frame's description in the
        // state unchanged. Bits stored and the bit layout still apply, as RLE only regroups bytes.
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
  // A non-zero answer stops the frame before anything is decoded or marked as decoded.
  if (media::OSErr answer = Progress(drp, 1); answer != media::noErr) return answer;
  const DicomPixelInfo& px = s->grey.pixels;
  auto* dst = reinterpret_cast<uint8_t*>(drp->baseAddr);
  const int64_t rowBytes = drp->rowBytes;
  // A negative row step must stop here, since the routines below cast rowBytes to size_t, where it
  // would turn into a huge value.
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
    case kCodecJpeg2000:
    case kCodecJpegLs: {
      std::vector<uint8_t>& native = s->greyScratch.native;
      err = DecompressFrameToNative(px, 1, 0, s->width, s->height, s->frameData, s->frameSize,
                                    &native, nullptr, &s->compressed, ProgressPoll(drp));
      if (err != media::noErr) break;
      // The decoders deliver little-endian samples side by side, YBR already made RGB, except
      // JPEG-LS, which has no colour transform of its own: its samples are what the photometric
      // says.
      DicomPixelInfo decoded = px;
      decoded.bigEndianData = 0;
      decoded.planarConfiguration = 0;
      // Without this change ReadNativeColour would convert samples that are already RGB a second
      // time, or read them as 4:2:2.
      if (!decoded.isPalette && px.codecClass != kCodecJpegLs) decoded.photometric = kRgb;
      err = ReadNativeColour(*s, decoded, BitLayout{}, native.data(), native.size(), dst, rowBytes);
      break;
    }
    default:
      err = media::codecUnimpErr;
  }
  // Set on failure too: once a codec class has been tried, the frame counts as decoded whatever
  // err holds.
  s->grey.frameDecoded = true;
  // A non-zero answer here takes precedence over a decoding error in err.
  if (media::OSErr answer = Progress(drp, 10); answer != media::noErr) return answer;
  return err;
}

}  // namespace dicom::decompressor
