// The grey path of the DICOM decompressor: compressed frames decoded to native samples (16-bit
// JPEG 2000 frames straight to their stored values), then the grey decoding paths with their
// progress steps.

#include <new>
#include <vector>

#include "components/ComponentFrame.h"
#include "components/DicomCompressedReader.h"
#include "components/DicomDecompressorParts.h"
#include "components/DicomJpeg2000Decode.h"
#include "components/DicomPixelInfo.h"

namespace dicom::decompressor {

media::OSErr GreyPath(DecompressorState* s, media::ImageSubCodecDecompressRecord* drp) {
  if (media::OSErr answer = Progress(drp, 1); answer != media::noErr) return answer;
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
                                &s->compressed.j2kCodecs);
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
                                  &s->compressed);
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
