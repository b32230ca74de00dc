/*
 * Decodes one compressed frame into native samples, whose 16-bit values are little-endian.
 * Fragments are first joined into one stream, the stream's header is checked against the expected
 * frame, the output is sized, and the codec class then selects the decoder. JPEG has a longer path
 * of its own, where a media-layer decoder may be tried before the library one and sample widths
 * are adjusted afterwards. The shorter overloads all end in the last one, which does the work.
 * Buffers live in a scratch object that a caller can keep between frames, and a trace records
 * which decoder succeeded.
 */
#include "components/DicomCompressedReader.h"

#include <bit>
#include <cstring>
#include <new>

#include "components/DicomVR.h"
#include "media/ByteOrder.h"

namespace dicom {

namespace {}  // namespace

// The data begins with the first fragment's bytes, without a header; each later fragment has an
// 8-byte header of tag and length. A first fragment of 10 bytes followed by one of 6 takes 24
// bytes of input and gives 16 of output. Bytes after the last fragment are ignored. `data` must
// not point into `out`, which is cleared at the start.
media::OSErr GatherFrameFragments(const uint8_t* data, size_t size, uint32_t fragments,
                                  uint32_t firstFragmentSize, bool bigEndian,
                                  std::vector<uint8_t>* out) {
  if (out == nullptr || (data == nullptr && size != 0)) return media::paramErr;
  out->clear();
  if (fragments == 0) return media::codecBadDataErr;
  if (firstFragmentSize > size) return media::codecBadDataErr;
  // Two passes: the total is known and checked before anything is copied.
  size_t pos = firstFragmentSize;
  uint64_t total = firstFragmentSize;
  for (uint32_t f = 1; f < fragments; ++f) {
    // pos never exceeds size, so this subtraction cannot wrap; comparing lengths with what remains
    // also avoids overflow in pos + len.
    if (size - pos < 8) return media::codecBadDataErr;
    // (FFFE,E000) is the DICOM item tag that opens every fragment.
    if (media::Get16(data + pos, bigEndian) != 0xFFFE ||
        media::Get16(data + pos + 2, bigEndian) != 0xE000)
      return media::codecBadDataErr;
    const uint32_t len = media::Get32(data + pos + 4, bigEndian);
    pos += 8;
    if (len > size - pos) return media::codecBadDataErr;
    pos += len;
    total += len;
  }
  try {
    // With the whole total reserved, the inserts below need no further allocation, so memory can
    // run out only here.
    out->reserve(size_t(total));
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  out->insert(out->end(), data, data + firstFragmentSize);
  pos = firstFragmentSize;
  for (uint32_t f = 1; f < fragments; ++f) {
    // The headers are read again without checks because the first pass has walked the same
    // positions.
    const uint32_t len = media::Get32(data + pos + 4, bigEndian);
    pos += 8;
    out->insert(out->end(), data + pos, data + pos + len);
    pos += len;
  }
  return 0;
}

}  // namespace dicom

#include "components/DicomJpeg2000Decode.h"
#include "components/DicomJpegDecode.h"
#include "components/DicomJpegLsDecode.h"
#include "components/DicomRleDecode.h"
#include "media/ImageCodec.h"
#include "media/Memory.h"

namespace dicom {

// CheckFrameStream and DecompressFrameToNative have a case for each of these classes. One added
// here needs a case in both, or its frames end in codecUnimpErr.
bool IsCompressedCodecClass(int32_t codecClass) {
  return codecClass == kCodecJpeg || codecClass == kCodecJpegLosslessSV1 ||
         codecClass == kCodecJpegLossless || codecClass == kCodecRle ||
         codecClass == kCodecJpeg2000Lossless || codecClass == kCodecJpeg2000 ||
         codecClass == kCodecJpegLs;
}

namespace {

// {fragment count, first fragment size} of the description, or {1, 0} without one.
void FragmentsOf(media::ImageDescriptionHandle desc, uint32_t* count, uint32_t* first) {
  *count = 1;
  *first = 0;
  // The defaults are already set, so every early return leaves one fragment with a first size of
  // 0.
  if (desc == nullptr) return;
  int32_t n = 0;
  if (media::CountImageDescriptionExtensionType(desc, 'DCFR', &n) != media::noErr || n == 0) return;
  media::Handle h = nullptr;
  if (media::GetImageDescriptionExtension(desc, &h, 'DCFR', 1) != media::noErr || h == nullptr)
    return;
  // Both numbers are read as big-endian, independently of the pixel data's byte order. A shorter
  // extension leaves the defaults.
  if (media::GetHandleSize(h) >= 8) {
    const auto* p = reinterpret_cast<const uint8_t*>(*h);
    *count = media::Get32(p, true);
    *first = media::Get32(p + 4, true);
  }
  media::DisposeHandle(h);
}

// Decides whether a three-sample JPEG frame is to be treated as YCbCr; other photometric values
// count as RGB there.
bool IsYbr(int32_t photometric) {
  return photometric == kYbrFull || photometric == kYbrFull422 || photometric == kYbrPartial422;
}

// A grey JPEG frame carries monochrome samples, or palette indices where the lossless decoder
// takes them; an unrecognised photometric text leaves the record monochrome.
bool GreyPhotometricFits(int32_t photometric, bool palette) {
  return photometric == kMonochrome1 || photometric == kMonochrome2 ||
         photometric == kUnknownCode || (palette && photometric == kPaletteColor);
}

static_assert(
    std::endian::native == std::endian::little,
    "the decoders' 16-bit host-order samples are taken as the native little-endian bytes");

// 8-bit samples widened to the 16-bit little-endian samples of a 16-bit frame.
void Widen8To16(const uint8_t* in, size_t samples, uint8_t* out) {
  // The zero byte comes second because the samples are little-endian: 200 becomes C8 00, still
  // 200.
  for (size_t i = 0; i < samples; ++i) {
    out[2 * i] = in[i];
    out[2 * i + 1] = 0;
  }
}

// The low bytes of 16-bit little-endian samples, for an 8-bit frame.
void Narrow16To8(const uint8_t* in, size_t samples, uint8_t* out) {
  // Byte 2 * i is the low half of sample i, so the bytes 7F 00 become 7F.
  for (size_t i = 0; i < samples; ++i) out[i] = in[2 * i];
}

// Turns a failed allocation into an error code. A reused buffer that is already large enough is
// not allocated again.
media::OSErr SizeBuffer(std::vector<uint8_t>* buffer, size_t bytes) {
  try {
    buffer->resize(bytes);
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  return 0;
}

// JPEG frames of every class into the native samples (`outBytes` a sample).
media::OSErr DecodeJpegSamples(const DicomPixelInfo& px, uint32_t width, uint32_t height,
                               const uint8_t* data, size_t size, size_t outBytes, uint8_t* native,
                               CompressedFrameScratch* scratch, FrameDecodeTrace* trace) {
  const uint32_t spp = uint32_t(px.samplesPerPixel);
  const size_t samples = size_t(width) * height * spp;
  // The first choice follows the record's photometric value; the stream's own colour statement may
  // still change RGB to YCbCr below.
  JpegColourKind colourKind = spp == 1 ? kJpegGrey : IsYbr(px.photometric) ? kJpegYCbCr : kJpegRgb;
  media::OSErr err = 0;
  // Only kCodecJpeg frames that are grey or RGB may try the media layer. YCbCr frames and the
  // lossless classes go straight to the library decoder.
  if (px.codecClass == kCodecJpeg && colourKind != kJpegYCbCr) {
    bool viaMedia = true;
    if (spp == 3) {
      // libjpeg-turbo guesses YCbCr for a stream that says nothing of its colours, where the
      // RGB photometric says the samples are untransformed: such a stream goes to IJG as RGB.
      // Segments this reader cannot walk are left to IJG, which skips stray bytes.
      JpegStreamColour said = JpegStreamColour::kUnsaid;
      if (ReadJpegStreamColour(data, size, &said) != 0) said = JpegStreamColour::kUnsaid;
      viaMedia = said != JpegStreamColour::kUnsaid;
      // The stream's statement overrides the record, and it also holds for the library decoder if
      // the media layer turns the frame down.
      if (said == JpegStreamColour::kYCbCr) colourKind = kJpegYCbCr;
    }
    if (viaMedia) {
      uint8_t* out = native;
      // The media layer is given room for one byte a sample, so a 16-bit frame is decoded into
      // scratch and widened afterwards.
      if (outBytes != 1) {
        if ((err = SizeBuffer(&scratch->samples, samples)) != 0) return err;
        out = scratch->samples.data();
      }
      err = DecodeJpegWithMediaLayer(data, size, width, height, spp, out, samples, &scratch->jpeg);
      // Recorded before the answer is examined, so the trace shows the attempt even when the other
      // decoder finishes the frame.
      trace->mediaTried = true;
      trace->mediaAnswer = err;
      // These two answers mean trying the library decoder, which starts the frame afresh; any
      // other error is final.
      if (err != media::codecBadDataErr && err != media::noCodecErr) {
        if (err != 0) return err;
        if (outBytes != 1) Widen8To16(out, samples, native);
        trace->decoder = FrameDecoder::kMediaJpeg;
        return 0;
      }
    }
    // This test comes after the media layer's attempt, so a grey frame decoded there does not
    // depend on its photometric value. Palette indices are accepted only for the lossless classes,
    // in the branch below.
    if (spp == 1 && !GreyPhotometricFits(px.photometric, false)) return media::codecConditionErr;
  } else if (spp == 1 && !GreyPhotometricFits(px.photometric, px.codecClass != kCodecJpeg)) {
    return media::codecConditionErr;
  }
  JpegFrameInfo info;
  if ((err = ParseJpegFrameHeader(data, size, &info)) != 0) return err;
  // The sample width comes from the stream's precision, not from the record: 12-bit precision
  // decodes to 2 bytes a sample even when the frame wants 1.
  const size_t bps = info.precision <= 8 ? 1 : 2;
  JpegRequest req;
  req.colourKind = colourKind;
  req.rowBytes = size_t(width) * spp * bps;
  req.bitsStored = info.precision;
  uint8_t* out = native;
  // When the widths agree the decoder writes straight into the frame; otherwise it writes to
  // scratch and one of the two conversions below fills the frame.
  if (bps != outBytes) {
    if ((err = SizeBuffer(&scratch->samples, req.rowBytes * height)) != 0) return err;
    out = scratch->samples.data();
  }
  if ((err = DecodeJpegFrame(req, data, size, width, height, out, req.rowBytes * height,
                             &scratch->jpeg)) != 0)
    return err;
  if (bps == 1 && outBytes == 2) Widen8To16(out, samples, native);
  if (bps == 2 && outBytes == 1) Narrow16To8(out, samples, native);
  trace->decoder = FrameDecoder::kLibJpeg;
  return 0;
}

}  // namespace

// Compares the stream with the expected frame without producing samples, so it can run before any
// output is allocated. Classes without a case here are refused.
media::OSErr CheckFrameStream(const DicomPixelInfo& px, uint32_t width, uint32_t height,
                              const uint8_t* data, size_t size) {
  const uint32_t spp = uint32_t(px.samplesPerPixel);
  switch (px.codecClass) {
    case kCodecJpeg:
    case kCodecJpegLosslessSV1:
    case kCodecJpegLossless:
      return CheckJpegFrame(data, size, width, height, spp);
    case kCodecRle:
      // RLE is checked by bytes per pixel, as it stores each byte of a sample separately: three
      // 16-bit samples give 6.
      return CheckRleFrame(data, size, width, height, spp * uint32_t(px.bitsAllocated / 8));
    case kCodecJpeg2000Lossless:
    case kCodecJpeg2000:
      return CheckJ2kHeader(data, size, width, height, spp);
    case kCodecJpegLs:
      return CheckJpegLsFrame(data, size, width, height, spp);
    default:
      return media::codecUnimpErr;
  }
}

// Takes the fragment layout from the image description instead of from arguments, and accepts
// single-sample frames only.
media::OSErr DecompressGreyFrameToNative(const DicomPixelInfo& px,
                                         media::ImageDescriptionHandle desc, uint32_t width,
                                         uint32_t height, const uint8_t* data, size_t size,
                                         std::vector<uint8_t>* native) {
  if (px.samplesPerPixel != 1) return media::codecUnimpErr;
  uint32_t fragments = 1, first = 0;
  FragmentsOf(desc, &fragments, &first);
  return DecompressFrameToNative(px, fragments, first, width, height, data, size, native);
}

media::OSErr DecompressFrameToNative(const DicomPixelInfo& px, uint32_t fragments, uint32_t first,
                                     uint32_t width, uint32_t height, const uint8_t* data,
                                     size_t size, std::vector<uint8_t>* native) {
  return DecompressFrameToNative(px, fragments, first, width, height, data, size, native, nullptr);
}

media::OSErr DecompressFrameToNative(const DicomPixelInfo& px, uint32_t fragments, uint32_t first,
                                     uint32_t width, uint32_t height, const uint8_t* data,
                                     size_t size, std::vector<uint8_t>* native,
                                     FrameDecodeTrace* trace) {
  // This scratch lasts for one call. A caller with many frames can pass its own to the next
  // overload and reuse the buffers.
  CompressedFrameScratch scratch;
  return DecompressFrameToNative(px, fragments, first, width, height, data, size, native, trace,
                                 &scratch);
}

media::OSErr DecompressFrameToNative(const DicomPixelInfo& px, uint32_t fragments, uint32_t first,
                                     uint32_t width, uint32_t height, const uint8_t* data,
                                     size_t size, std::vector<uint8_t>* native,
                                     FrameDecodeTrace* trace, CompressedFrameScratch* scratch,
                                     DecodePoll poll) {
  FrameDecodeTrace ignored;
  if (trace == nullptr) trace = &ignored;
  *trace = FrameDecodeTrace{};
  if (native == nullptr || data == nullptr || scratch == nullptr) return media::paramErr;
  const uint32_t spp = uint32_t(px.samplesPerPixel);
  if ((spp != 1 && spp != 3) || (px.bitsAllocated != 8 && px.bitsAllocated != 16))
    return media::codecUnimpErr;
  if (width == 0 || height == 0) return media::codecBadDataErr;
  // With one fragment, or a count of 0, the data is used in place and `first` has no effect.
  if (fragments > 1) {
    const media::OSErr err = GatherFrameFragments(data, size, fragments, first,
                                                  px.bigEndianData != 0, &scratch->gathered);
    if (err != 0) return err;
    // From here the stream lies in scratch->gathered, which must stay untouched until decoding
    // ends. The decoders are handed other members of scratch for their work.
    data = scratch->gathered.data();
    size = scratch->gathered.size();
  }
  // The stream's own header must agree with the frame before the frame's buffers are made, so
  // that a small file cannot claim gigabytes.
  media::OSErr err = CheckFrameStream(px, width, height, data, size);
  if (err != 0) return err;
  const size_t samples = size_t(width) * height * spp;
  const size_t outBytes = px.bitsAllocated == 8 ? 1 : 2;
  // A 512 by 512 frame of three 16-bit samples takes 786432 * 2 = 1572864 bytes. On a later
  // failure the vector keeps this size, so its contents count only when the answer is 0.
  if ((err = SizeBuffer(native, samples * outBytes)) != 0) return err;  // every byte is written
  uint8_t* out = native->data();
  switch (px.codecClass) {
    case kCodecJpeg:
    case kCodecJpegLosslessSV1:
    case kCodecJpegLossless:
      return DecodeJpegSamples(px, width, height, data, size, outBytes, out, scratch, trace);
    case kCodecRle:
      // 16-bit samples need the little-endian variant to match the native order that the other
      // decoders produce.
      err = outBytes == 1
                ? DecodeRleSamples(data, size, width, height, spp, 1, out, samples)
                : DecodeRleSamplesLittleEndian(data, size, width, height, spp, 2, out, samples * 2);
      if (err != 0) return err;
      trace->decoder = FrameDecoder::kRle;
      return 0;
    case kCodecJpeg2000Lossless:
    case kCodecJpeg2000: {
      // Of the decoders here, only this one receives the caller's poll. Its codecs are kept in
      // scratch for later frames.
      if ((err = DecodeJ2kFrameToSamples(data, size, width, height, spp, uint32_t(outBytes), out,
                                         samples * outBytes, 0, &scratch->j2kCodecs, poll)) != 0)
        return err;
      trace->decoder = FrameDecoder::kJpeg2000;
      return 0;
    }
    case kCodecJpegLs:
      // scratch->samples serves as the work buffer here, while the result goes directly into the
      // frame.
      if ((err = DecodeJpegLsFrameToSamples(data, size, width, height, spp, uint32_t(outBytes), out,
                                            samples * outBytes, &scratch->samples)) != 0)
        return err;
      trace->decoder = FrameDecoder::kJpegLs;
      return 0;
    // CheckFrameStream has already refused the classes that would arrive here.
    default:
      return media::codecUnimpErr;
  }
}

}  // namespace dicom
