/*
 * Decodes JPEG streams held in memory into pixel maps with libjpeg, and offers the same decoding
 * as a band codec. Control runs through Begin, which makes or resets the library object,
 * ReadHeader, which refuses streams outside the supported kinds, and DecodeRows, which writes
 * either straight into the destination or into a temporary ARGB map that CopyPixels then
 * transfers. A codec instance keeps one Decoder between calls, while the two free functions make
 * one per call. Library errors come back by longjmp, so Begin, ReadHeader and DecodeRows each set
 * their own jump point.
 */
#include "media/JpegCodec.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "media/CopyBits.h"
#include "media/ImageCodec.h"
#include "media/SubCodec.h"

namespace media {
namespace {

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

// pub must stay the first member: libjpeg holds only a pointer to it, and ErrorExit casts that
// pointer back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// The same layout rule holds here. ranDry tells a stream that really ended from one closed by the
// made-up marker.
struct MemorySource {
  jpeg_source_mgr pub;
  bool ranDry;
};

// libjpeg requires that this never returns. The jump lands in the function that last called setjmp
// on this decoder, which must still be running.
void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(err->jump, 1);
}
void OutputMessage(j_common_ptr) {}

// Nothing to do, because Begin sets the read pointer and the byte count before the library asks
// for data.
void InitSource(j_decompress_ptr) {}
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  // Past the end: an end-of-image marker lets libjpeg stop cleanly; the caller then reports
  // the truncation.
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  src->ranDry = true;
  src->pub.next_input_byte = kFakeEoi;
  src->pub.bytes_in_buffer = 2;
  // FALSE would ask the library to suspend and wait for more input, which can never come from a
  // memory block.
  return TRUE;
}
// A skip past the end uses up what is left and then as many marker pairs as it takes. With 10
// bytes left and 13 to skip, 10 go, then a pair of 2, then 1 byte of the next pair; ranDry is set
// by then.
void SkipInputData(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  if (count <= 0) return;
  while (static_cast<size_t>(count) > src->pub.bytes_in_buffer) {
    count -= static_cast<long>(src->pub.bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}
void TermSource(j_decompress_ptr) {}

// One decompress object serves stream after stream: it is made once and reset between streams,
// so that a decoder kept by a codec instance builds no new library state per frame.
struct Decoder {
  // After Begin this points into err and src below, so a Decoder in use must stay at one address.
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  MemorySource src;
  bool created = false;

  ~Decoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Points the decoder at a new stream. The bytes are not copied, so they must stay valid until
// decoding ends.
OSErr Begin(Decoder* d, const uint8_t* data, size_t size) {
  if (!d->created) {
    std::memset(&d->cinfo, 0, sizeof(d->cinfo));
    // The error manager goes in before the object is created, since creation can already fail and
    // reports through it.
    d->cinfo.err = jpeg_std_error(&d->err.pub);
    d->err.pub.error_exit = ErrorExit;
    d->err.pub.output_message = OutputMessage;
    d->created = true;
    if (setjmp(d->err.jump) != 0) {  // no memory for the library's own state
      jpeg_destroy_decompress(&d->cinfo);
      // With the flag cleared, the destructor does not destroy the object again and the next Begin
      // builds a new one.
      d->created = false;
      return memFullErr;
    }
    jpeg_create_decompress(&d->cinfo);
    std::memset(&d->src, 0, sizeof(d->src));
    d->src.pub.init_source = InitSource;
    d->src.pub.fill_input_buffer = FillInputBuffer;
    d->src.pub.skip_input_data = SkipInputData;
    d->src.pub.resync_to_restart = jpeg_resync_to_restart;
    d->src.pub.term_source = TermSource;
    // Creation clears the struct except for its error manager, so the source can be attached only
    // afterwards. It survives the abort between streams.
    d->cinfo.src = &d->src.pub;
  } else {
    // Also after an error: aborting returns the object to its starting state.
    jpeg_abort_decompress(&d->cinfo);
  }
  d->src.ranDry = false;
  d->src.pub.next_input_byte = data;
  d->src.pub.bytes_in_buffer = size;
  return noErr;
}

// Sides stop at the largest signed 16-bit value, and samples must be 8 bits because DecodeRows
// handles them as bytes.
bool Acceptable(const jpeg_decompress_struct& c) {
  return c.data_precision == 8 && !c.arith_code && c.image_width > 0 && c.image_height > 0 &&
         c.image_width <= 32767 && c.image_height <= 32767 &&
         (c.num_components == 1 || c.num_components == 3 || c.num_components == 4);
}

// Only plain data lives in this frame, so the jump from libjpeg's error exit skips no
// destructor.
OSErr ReadHeader(Decoder* d, const uint8_t* data, size_t size) {
  if (const OSErr err = Begin(d, data, size); err != noErr) return err;
  // Begin's jump point died when Begin returned, so a new one is needed before the next library
  // call.
  if (setjmp(d->err.jump) != 0) return codecBadDataErr;
  if (jpeg_read_header(&d->cinfo, TRUE) != JPEG_HEADER_OK) return codecBadDataErr;
  // A header completed only with the help of the made-up marker counts as truncated.
  if (d->src.ranDry || !Acceptable(d->cinfo)) return codecBadDataErr;
  return noErr;
}

// Writes rows into `rows` (height pointers into the destination). grey: one byte per pixel
// complemented; otherwise ARGB.
OSErr DecodeRows(Decoder* d, bool grey, Ptr base, int64_t rowBytes) {
  if (setjmp(d->err.jump) != 0) return codecBadDataErr;
  d->cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_ARGB;
  if (d->cinfo.num_components == 4) {
    // CMYK cannot be converted by libjpeg itself.
    d->cinfo.out_color_space = JCS_CMYK;
  }
  // The output size and the scanline counter hold good only after this call.
  jpeg_start_decompress(&d->cinfo);
  const JDIMENSION width = d->cinfo.output_width;
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    // Each row is decoded in place; the 64-bit rowBytes keeps the offset from overflowing in tall
    // images.
    JSAMPROW row = reinterpret_cast<JSAMPROW>(base + rowBytes * d->cinfo.output_scanline);
    if (jpeg_read_scanlines(&d->cinfo, &row, 1) != 1) return codecBadDataErr;
    if (d->cinfo.out_color_space == JCS_CMYK) {
      for (JDIMENSION x = 0; x < width; ++x) {
        uint8_t* p = row + 4 * x;
        // Adobe CMYK JPEGs store inverted values.
        const unsigned k = p[3];
        // With inverted values 255 means no ink, so a colour level is the product of its channel
        // and k: 200 with k = 128 gives 200 * 128 / 255 = 100. All three are worked out before
        // p[0] is overwritten, as input and output share the same four bytes.
        const uint8_t r = static_cast<uint8_t>(p[0] * k / 255);
        const uint8_t g = static_cast<uint8_t>(p[1] * k / 255);
        const uint8_t b = static_cast<uint8_t>(p[2] * k / 255);
        p[0] = 0xFF;
        p[1] = r;
        p[2] = g;
        p[3] = b;
      }
    } else if (grey) {
      for (JDIMENSION x = 0; x < width; ++x) row[x] = static_cast<JSAMPLE>(255 - row[x]);
    } else {
      for (JDIMENSION x = 0; x < width; ++x) row[4 * x] = 0xFF;
    }
  }
  jpeg_finish_decompress(&d->cinfo);
  // Tested last, because the data can run out in any row or while finishing. The rows are written
  // by then, so a truncated stream still changes the destination.
  return d->src.ranDry ? codecBadDataErr : noErr;
}

}  // namespace

namespace {

// Fills info only on success. After a failure the decoder can be used again, since the next Begin
// resets it.
OSErr ReadStreamInfo(Decoder* d, const uint8_t* data, size_t size, JpegStreamInfo* info) {
  if (info == nullptr) return paramErr;
  if (data == nullptr || size < 4) return codecBadDataErr;
  OSErr err = ReadHeader(d, data, size);
  if (err != noErr) return err;
  info->width = static_cast<int32_t>(d->cinfo.image_width);
  info->height = static_cast<int32_t>(d->cinfo.image_height);
  info->components = d->cinfo.num_components;
  info->precision = d->cinfo.data_precision;
  return noErr;
}

OSErr DecodeToPixMap(Decoder* d, const uint8_t* data, size_t size, PixMap* dst) {
  if (!IsValidPixMap(dst)) return paramErr;
  if (data == nullptr || size < 4) return codecBadDataErr;
  OSErr err = ReadHeader(d, data, size);
  if (err != noErr) return err;
  const int32_t width = static_cast<int32_t>(d->cinfo.image_width);
  const int32_t height = static_cast<int32_t>(d->cinfo.image_height);
  const OSType format = GetPixMapPixelFormat(dst);
  const bool grey = format == k8IndexedGrayPixelFormat;
  const Rect image = MakeRect(0, 0, height, width);
  const int32_t dstWidth = dst->bounds.right - dst->bounds.left;
  const int32_t dstHeight = dst->bounds.bottom - dst->bounds.top;
  // Direct decoding needs a format DecodeRows can write and room for the whole image.
  // Four-component rows take four bytes a pixel, which would overrun a grey destination, so they
  // go through the copy.
  const bool direct = (grey || format == k32ARGBPixelFormat) && dstWidth >= width &&
                      dstHeight >= height && d->cinfo.num_components != 4;
  if (direct) return DecodeRows(d, grey, GetPixBaseAddr(dst), QTGetPixMapHandleRowBytes(dst));
  PixMapHandle tmp = nullptr;
  err = NewPixMapForFormat(&tmp, k32ARGBPixelFormat, &image, nullptr);
  if (err != noErr) return err;
  err = DecodeRows(d, false, GetPixBaseAddr(tmp), QTGetPixMapHandleRowBytes(tmp));
  if (err == noErr) {
    // The target keeps the image's own size, so nothing is scaled: 640 by 480 into bounds starting
    // at top 10, left 20 goes to 10, 20, 490, 660.
    Rect to = MakeRect(dst->bounds.top, dst->bounds.left, dst->bounds.top + height,
                       dst->bounds.left + width);
    err = CopyPixels(tmp, dst, &image, &to, srcCopy, nullptr, CopyQuality::kFast, CopyColors{});
  }
  // Reached after a library error too, because the jump ends inside DecodeRows, which then returns
  // normally.
  DisposePixMap(tmp);
  return err;
}

}  // namespace

OSErr ReadJpegStreamInfo(const uint8_t* data, size_t size, JpegStreamInfo* info) {
  Decoder d;
  return ReadStreamInfo(&d, data, size, info);
}

OSErr DecodeJpegToPixMap(const uint8_t* data, size_t size, PixMap* dst) {
  Decoder d;
  return DecodeToPixMap(&d, data, size, dst);
}

namespace {

// Preflight checks the stream and names the wanted pixel format, BeginBand notes the data and
// destination, and DrawBand decodes. Both pointers are borrowed and must stay valid until the band
// is drawn.
struct JpegState final : detail::SubCodecState {
  Decoder decoder;  // kept from frame to frame
  Ptr data = nullptr;
  int64_t bufferSize = 0;
  PixMap* band = nullptr;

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
    if (params == nullptr || !IsValidPixMap(params->dstPixMap)) return paramErr;
    data = params->data;
    bufferSize = params->bufferSize;
    band = params->dstPixMap;
    return noErr;
  }
  ComponentResult ImageCodecDrawBand(ImageSubCodecDecompressRecord*) override {
    // Also refuses a draw without a BeginBand before it, or after EndBand has cleared the band.
    if (band == nullptr || data == nullptr || bufferSize <= 0) return codecBadDataErr;
    return DecodeToPixMap(&decoder, reinterpret_cast<const uint8_t*>(data),
                          static_cast<size_t>(bufferSize), band);
  }
  ComponentResult ImageCodecEndBand(ImageSubCodecDecompressRecord*, OSErr, int32_t) override {
    band = nullptr;
    return noErr;
  }

  OSErr Preflight(CodecDecompressParams* params) {
    if (params == nullptr || params->imageDescription == nullptr ||
        params->capabilities == nullptr) {
      return paramErr;
    }
    if (params->data == nullptr || params->bufferSize <= 0) return codecBadDataErr;
    JpegStreamInfo info;
    // Reads the header only; drawing starts the stream again from its first byte.
    OSErr err = ReadStreamInfo(&decoder, reinterpret_cast<const uint8_t*>(params->data),
                               static_cast<size_t>(params->bufferSize), &info);
    if (err != noErr) return err;
    // The description sizes the band; a stream of another size is not the image described.
    if (info.width != params->imageDescription->width ||
        info.height != params->imageDescription->height) {
      return codecBadDataErr;
    }
    CodecCapabilities* caps = params->capabilities;
    caps->wantedDestinationPixelTypes[0] = 0;
    // A grey stream asks for a grey destination and a three-component one for ARGB, the formats
    // DecodeRows can write without a temporary map.
    if (info.components == 1) {
      AddWantedPixelType(caps, k8IndexedGrayPixelFormat);
      caps->wantedPixelSize = 8;
    } else {
      AddWantedPixelType(caps, k32ARGBPixelFormat);
      caps->wantedPixelSize = 32;
    }
    // One band covers the whole image, because each draw decodes the stream from its first row to
    // its last.
    caps->bandMin = params->imageDescription->height;
    caps->bandInc = params->imageDescription->height;
    return noErr;
  }
};

}  // namespace

ComponentResult JpegCodecEntry(const ComponentParameters& params, void* storage) {
  return detail::SubCodecEntry<JpegState>(params, storage);
}

}  // namespace media
