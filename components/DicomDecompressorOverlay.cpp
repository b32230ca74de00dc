// The overlay path of the DICOM decompressor: one overlay plane drawn into the destination.

#include <algorithm>

#include "components/DicomCompressedReader.h"
#include "components/DicomDecompressorParts.h"
#include "components/DicomOverlays.h"
#include "components/DicomPixelInfo.h"

namespace dicom::decompressor {

// Draws one overlay plane, taken from the frame's data, into the destination. A lossless JPEG
// frame is first decompressed into the scratch buffer, and data, size and byte order are switched
// to that result; ExtractOverlayPlane then does the drawing. Progress is reported before and after
// the work, and a non-zero answer ends the path.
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
  std::vector<uint8_t>& native = s->greyScratch.native;
  media::OSErr err = media::noErr;
  // From here a failure is held in err instead of returned, so the last progress step is still
  // reported and its answer takes precedence.
  if (px.bitsAllocated == 16 && px.bigEndianData > 1) err = media::codecConditionErr;
  if (err == media::noErr && px.codecClass == kCodecJpegLosslessSV1) {
    if (px.bitsAllocated != 16) {
      err = media::codecConditionErr;
    } else {
      // The copy lets the sample count be forced to 1 without changing the frame's own pixel
      // description.
      DicomPixelInfo samples = px;
      samples.samplesPerPixel = 1;
      err = DecompressFrameToNative(samples, 1, 0, s->width, s->height, data, size, &native,
                                    nullptr, &s->compressed);
      data = native.data();
      size = native.size();
      bigEndian = false;
    }
  }
  if (err == media::noErr) {
    // Keeps the bit number inside a 16-bit word.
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

}  // namespace dicom::decompressor
