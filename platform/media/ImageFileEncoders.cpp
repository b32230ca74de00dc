/*
 * Turns one image in memory, grey or RGB, into the bytes of a complete image file. EncodeImageFile
 * is the way in: it checks the image and options, empties the output and picks one encoder, and
 * the encoders rely on it for sizes and channel counts. PNG and JPEG 2000 write through callbacks
 * into the caller's vector, JPEG is copied out of a buffer libjpeg allocates, and BMP is laid out
 * by hand. libpng and libjpeg report errors by longjmp, OpenJPEG by return values. After a failure
 * the output may hold part of a file, so it counts only with noErr.
 */
#include "media/ImageFileEncoders.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// jpeglib.h needs <cstdio> before it.
#include <jpeglib.h>

#include "media/OpenJpegOwners.h"

namespace media {

// EncodeImageFile refuses 16-bit samples for formats not listed here, so a format added to the
// list needs an encoder that takes two bytes per sample, high byte first.
bool ImageFileHolds16BitGrey(ImageFileFormat format) {
  return format == ImageFileFormat::kPng || format == ImageFileFormat::kTiff ||
         format == ImageFileFormat::kJpeg2000;
}

namespace {

// Tests the top bit of each byte, which is set throughout a multi-byte UTF-8 character; an empty
// text counts as ASCII.
bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// ---- PNG -------------------------------------------------------------------------------------

struct PngSink {
  std::vector<uint8_t>* out = nullptr;
  // Tells a failed allocation from libpng's own errors, since both reach EncodePng through the
  // same longjmp.
  bool failed = false;
};

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  // The exception is caught here because it must not unwind through libpng's C frames; png_error
  // carries the failure on instead.
  try {
    sink->out->insert(sink->out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    sink->failed = true;
    png_error(png, "out of memory");
  }
}
// The bytes are already in the vector, so there is nothing to flush. The empty function is still
// needed: given a null one, libpng falls back to its default, which treats the io pointer as a
// FILE.
void PngFlush(png_structp) {}
// libpng requires an error handler not to return, so this jumps to the setjmp in EncodePng.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// No object with a destructor lives in this frame: libpng leaves it by longjmp on errors.
OSErr EncodePng(const ExportImage& image, const ImageFileOptions& options, PngSink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (png == nullptr) return memFullErr;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return memFullErr;
  }
  // Errors raised by the libpng calls below land here with both structs created, which is why the
  // jump point is set only after the info struct exists.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return sink->failed ? memFullErr : codecErr;
  }
  png_set_write_fn(png, sink, PngWrite, PngFlush);
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), image.bitsPerSample,
               image.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               options.pngInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, options.pngLevel);
  // pHYs counts pixels per metre and an inch is 0.0254 m, so 72 dpi becomes 72 / 0.0254 = 2834.6,
  // rounded to 2835.
  const auto perMetre = [](double dpi) { return png_uint_32(std::lround(dpi / 0.0254)); };
  png_set_pHYs(png, info, perMetre(image.hResolution), perMetre(image.vResolution),
               PNG_RESOLUTION_METER);
  png_text text{};
  if (!image.comment.empty()) {
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>(image.comment.c_str());
    // ASCII reads the same in Latin-1 and UTF-8, so it can go in a plain tEXt chunk; other text
    // needs iTXt, which is defined as UTF-8. The two kinds take their length from different
    // fields.
    if (IsAscii(image.comment)) {
      text.compression = PNG_TEXT_COMPRESSION_NONE;
      text.text_length = image.comment.size();
    } else {
      text.compression = PNG_ITXT_COMPRESSION_NONE;
      text.itxt_length = image.comment.size();
    }
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);
  // An interlaced image is handed over once per pass; libpng takes the pixels of each pass.
  const int passes = png_set_interlace_handling(png);
  // Seven passes for Adam7, one otherwise; each pass is given the full set of rows.
  for (int pass = 0; pass < passes; ++pass)
    for (int32_t y = 0; y < image.height; ++y) png_write_row(png, image.Row(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return noErr;
}

// ---- JPEG ------------------------------------------------------------------------------------

struct JpegErrorManager {
  // Must stay the first member: JpegErrorExit gets a pointer to this field and casts it to the
  // whole JpegErrorManager.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}
void JpegSilence(j_common_ptr, int) {}

// Lives in EncodeJpeg's frame, so the compressor state and the output pointer are still there
// after a jump back into EncodeJpegInto.
struct JpegJob {
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

// Only `job` (owned by the caller) outlives a longjmp out of libjpeg.
OSErr EncodeJpegInto(const ExportImage& image, int quality, bool progressive, JpegJob* job) {
  job->cinfo.err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = JpegErrorExit;
  job->err.pub.emit_message = JpegSilence;
  if (setjmp(job->err.jump)) {
    jpeg_destroy_compress(&job->cinfo);
    return codecErr;
  }
  jpeg_create_compress(&job->cinfo);
  jpeg_mem_dest(&job->cinfo, &job->buffer, &job->size);
  job->cinfo.image_width = JDIMENSION(image.width);
  job->cinfo.image_height = JDIMENSION(image.height);
  job->cinfo.input_components = image.channels;
  job->cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; quality, progression and density
  // come after because this call would overwrite them.
  jpeg_set_defaults(&job->cinfo);
  jpeg_set_quality(&job->cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&job->cinfo);
  job->cinfo.write_JFIF_header = TRUE;
  job->cinfo.density_unit = 1;  // dots per inch
  // JFIF stores the density as a 16-bit whole number, so 299.7 dpi is written as 300 and a
  // resolution of 0 as 1.
  job->cinfo.X_density = UINT16(std::clamp<long>(std::lround(image.hResolution), 1, 65535));
  job->cinfo.Y_density = UINT16(std::clamp<long>(std::lround(image.vResolution), 1, 65535));
  jpeg_start_compress(&job->cinfo, TRUE);
  if (!image.comment.empty()) {
    // A comment segment holds at most 65533 bytes.
    const size_t n = std::min<size_t>(image.comment.size(), 65533);
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
    jpeg_write_marker(&job->cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(image.comment.data()),
                      unsigned(n));
  }
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (job->cinfo.next_scanline < job->cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.Row(int32_t(job->cinfo.next_scanline)));
    jpeg_write_scanlines(&job->cinfo, &row, 1);
  }
  jpeg_finish_compress(&job->cinfo);
  jpeg_destroy_compress(&job->cinfo);
  return noErr;
}

OSErr EncodeJpeg(const ExportImage& image, CodecQ quality, bool progressive,
                 std::vector<uint8_t>* out) {
  if (image.bitsPerSample != 8) return paramErr;
  JpegJob job;
  // A very low codec quality maps to 0, which is raised to 1, the bottom of libjpeg's useful
  // range.
  OSErr err = EncodeJpegInto(image, std::max(JpegQualityOf(quality), 1), progressive, &job);
  if (err == noErr) {
    try {
      out->assign(job.buffer, job.buffer + job.size);
    } catch (const std::bad_alloc&) {
      err = memFullErr;
    }
  }
  std::free(job.buffer);
  return err;
}

// ---- BMP -------------------------------------------------------------------------------------

void PutLE(std::vector<uint8_t>& v, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) v[at + size_t(i)] = uint8_t(value >> (8 * i));
}

OSErr EncodeBmp(const ExportImage& image, std::vector<uint8_t>* out) {
  if (image.bitsPerSample != 8) return paramErr;
  const bool grey = image.channels == 1;
  const uint32_t bitCount = grey ? 8 : 24;
  // Rows are padded to a multiple of four bytes: 5 RGB pixels take 15 bytes and a stride of (15 +
  // 3) & ~3 = 16. The sum is done in 64 bits so that the size check below sees the true total.
  const uint64_t stride = (uint64_t(image.width) * bitCount / 8 + 3) & ~uint64_t(3);
  const uint32_t paletteBytes = grey ? 256 * 4 : 0;
  const uint32_t headerBytes = 14 + 40 + paletteBytes;
  const uint64_t total = headerBytes + stride * uint64_t(image.height);
  if (total > 0x7FFFFFFF) return paramErr;
  try {
    // Zero filling supplies what is not written later: the row padding, the reserved and
    // compression fields, and the fourth byte of each palette entry.
    out->assign(size_t(total), 0);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  std::vector<uint8_t>& v = *out;
  v[0] = 'B';
  v[1] = 'M';
  PutLE(v, 2, uint32_t(total), 4);
  // Offset of the pixels: 54 for colour, 54 + 1024 = 1078 for grey with its palette.
  PutLE(v, 10, headerBytes, 4);
  PutLE(v, 14, 40, 4);
  PutLE(v, 18, uint32_t(image.width), 4);
  PutLE(v, 22, uint32_t(image.height), 4);  // positive: bottom row first
  PutLE(v, 26, 1, 2);
  PutLE(v, 28, bitCount, 2);
  PutLE(v, 34, uint32_t(stride * uint64_t(image.height)), 4);
  PutLE(v, 38, uint32_t(std::lround(image.hResolution / 0.0254)), 4);
  PutLE(v, 42, uint32_t(std::lround(image.vResolution / 0.0254)), 4);
  if (grey) {
    PutLE(v, 46, 256, 4);
    // An identity grey ramp, so a stored index is the grey level itself.
    for (uint32_t i = 0; i < 256; ++i) {
      v[54 + 4 * i] = v[55 + 4 * i] = v[56 + 4 * i] = uint8_t(i);
    }
  }
  for (int32_t y = 0; y < image.height; ++y) {
    // The last image row lands right after the headers and row 0 at the end of the file.
    uint8_t* dst = v.data() + headerBytes + stride * uint64_t(image.height - 1 - y);
    const uint8_t* src = image.Row(y);
    if (grey) {
      std::memcpy(dst, src, size_t(image.width));
    } else {
      for (int32_t x = 0; x < image.width; ++x) {
        // BMP stores blue, green, red, so the outer two samples change places.
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    }
  }
  return noErr;
}

// ---- JPEG 2000 -------------------------------------------------------------------------------

struct OpjMemory {
  std::vector<uint8_t>* out = nullptr;
  uint64_t pos = 0;
  bool failed = false;
};

OPJ_SIZE_T OpjWrite(void* buf, OPJ_SIZE_T size, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  try {
    // Grows the vector only when the write passes its end, because the library can move back and
    // overwrite earlier bytes. If a skip or seek went past the end, the resize fills the gap with
    // zeros.
    if (m->pos + size > m->out->size()) m->out->resize(m->pos + size);
  } catch (const std::bad_alloc&) {
    m->failed = true;
    return OPJ_SIZE_T(-1);
  }
  std::memcpy(m->out->data() + m->pos, buf, size);
  m->pos += size;
  return size;
}
OPJ_OFF_T OpjSkip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  // Refuses to move before the start of the file, where pos, being unsigned, would wrap.
  if (n < 0 && uint64_t(-n) > m->pos) return -1;
  m->pos = uint64_t(OPJ_OFF_T(m->pos) + n);
  return n;
}
OPJ_BOOL OpjSeek(OPJ_OFF_T n, void* user) {
  if (n < 0) return OPJ_FALSE;
  static_cast<OpjMemory*>(user)->pos = uint64_t(n);
  return OPJ_TRUE;
}
void OpjQuiet(const char*, void*) {}

OSErr EncodeJpeg2000(const ExportImage& image, CodecQ quality, std::vector<uint8_t>* out) {
  opj_image_cmptparm_t params[3];
  std::memset(params, 0, sizeof params);
  for (int c = 0; c < image.channels; ++c) {
    params[c].dx = params[c].dy = 1;
    params[c].w = OPJ_UINT32(image.width);
    params[c].h = OPJ_UINT32(image.height);
    params[c].prec = OPJ_UINT32(image.bitsPerSample);
    params[c].sgnd = 0;
  }
  // Destroyed in reverse: the stream first, the image last.
  OpjImageOwner opjImage;
  OpjCodecOwner opjCodec;
  OpjStreamOwner opjStream;
  opjImage.reset(opj_image_create(OPJ_UINT32(image.channels), params,
                                  image.channels == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
  if (!opjImage) return memFullErr;
  opjImage->x0 = opjImage->y0 = 0;
  opjImage->x1 = OPJ_UINT32(image.width);
  opjImage->y1 = OPJ_UINT32(image.height);
  const size_t pixels = size_t(image.width) * size_t(image.height);
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < image.channels; ++c) {
      if (image.bitsPerSample == 16) {
        // Samples are stored high byte first, so 0x12, 0x34 becomes 0x1234. The offset ignores
        // channels because EncodeImageFile admits 16 bits only for grey.
        const uint8_t* s = image.samples.data() + 2 * i;
        opjImage->comps[c].data[i] = OPJ_INT32((s[0] << 8) | s[1]);
      } else {
        opjImage->comps[c].data[i] = image.samples[i * size_t(image.channels) + size_t(c)];
      }
    }
  }

  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  // Resolution levels must fit the smaller side: 2^(levels - 1) <= side.
  int levels = 1;
  // A smaller side of 5 halves to 2 and then 1, giving 3 levels (2^2 = 4 <= 5); from 32 up the
  // count stops at 6.
  for (int32_t side = std::min(image.width, image.height); side >= 2 && levels < 6; side /= 2)
    ++levels;
  cp.numresolution = levels;
  cp.tcp_numlayers = 1;
  // Makes the encoder allocate by the rate in tcp_rates set below.
  cp.cp_disto_alloc = 1;
  if (quality >= codecLosslessQuality) {
    cp.irreversible = 0;
    cp.tcp_rates[0] = 0;  // lossless
  } else {
    cp.irreversible = 1;
    // From 41:1 at the lowest quality to about 1:1 at the highest.
    cp.tcp_rates[0] = 1.0f + 40.0f * float(codecLosslessQuality - quality) / codecLosslessQuality;
  }
  cp.tcp_mct = image.channels == 3 ? 1 : 0;
  // cp_comment is a non-const char pointer, so it gets a local copy that must live until
  // opj_setup_encoder has run.
  std::string comment = image.comment;
  if (!comment.empty()) cp.cp_comment = comment.data();

  opjCodec.reset(opj_create_compress(OPJ_CODEC_JP2));
  if (!opjCodec) return memFullErr;
  opj_set_error_handler(opjCodec.get(), OpjQuiet, nullptr);
  opj_set_warning_handler(opjCodec.get(), OpjQuiet, nullptr);
  opj_set_info_handler(opjCodec.get(), OpjQuiet, nullptr);
  if (!opj_setup_encoder(opjCodec.get(), &cp, opjImage.get())) return codecErr;

  OpjMemory memory{out, 0, false};
  out->clear();
  opjStream.reset(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
  if (!opjStream) return memFullErr;
  // No free function is passed, since memory belongs to this frame and not to the stream.
  opj_stream_set_user_data(opjStream.get(), &memory, nullptr);
  opj_stream_set_write_function(opjStream.get(), OpjWrite);
  opj_stream_set_skip_function(opjStream.get(), OpjSkip);
  opj_stream_set_seek_function(opjStream.get(), OpjSeek);
  // The three calls must run in this order, and the first failure stops the rest.
  const bool ok = opj_start_compress(opjCodec.get(), opjImage.get(), opjStream.get()) &&
                  opj_encode(opjCodec.get(), opjStream.get()) &&
                  opj_end_compress(opjCodec.get(), opjStream.get());
  if (!ok) return memory.failed ? memFullErr : codecErr;
  return noErr;
}

}  // namespace

int JpegQualityOf(CodecQ quality) {
  // Qualities above lossless are capped, so the result stays within 0..100; the division rounds
  // down.
  return static_cast<int>(std::min<CodecQ>(quality, codecLosslessQuality) * 100 /
                          codecLosslessQuality);
}

CodecQ CodecQualityOfJpeg(int jpegQuality) {
  const auto q = static_cast<CodecQ>(std::clamp(jpegQuality, 0, 100));
  // The smallest codec quality that JpegQualityOf reads as q.
  return (q * codecLosslessQuality + 99) / 100;
}

OSErr EncodeImageFile(ImageFileFormat format, const ExportImage& image, CodecQ quality,
                      std::vector<uint8_t>* out, const ImageFileOptions& options) {
  // Size and channel tests come first so that the sample count is compared using valid values. The
  // pngLevel range is enforced for all formats, not just PNG.
  if (out == nullptr || image.width <= 0 || image.height <= 0 ||
      (image.channels != 1 && image.channels != 3) ||
      (image.bitsPerSample != 8 && image.bitsPerSample != 16) ||
      (image.bitsPerSample == 16 && (image.channels != 1 || !ImageFileHolds16BitGrey(format))) ||
      image.samples.size() != image.RowBytes() * size_t(image.height) || options.pngLevel < 0 ||
      options.pngLevel > 9)
    return paramErr;
  out->clear();
  switch (format) {
    case ImageFileFormat::kPng: {
      PngSink sink{out, false};
      return EncodePng(image, options, &sink);
    }
    case ImageFileFormat::kJpeg:
      return EncodeJpeg(image, quality, options.jpegProgressive, out);
    case ImageFileFormat::kTiff:
      return EncodeTiffFile(image, options.tiffCompression, out);
    case ImageFileFormat::kBmp:
      return EncodeBmp(image, out);
    case ImageFileFormat::kJpeg2000:
      return EncodeJpeg2000(image, quality, out);
  }
  // Reached only by a format value outside the enumerators.
  return paramErr;
}

}  // namespace media
