// The TIFF writer: libtiff and the libraries it brings (WebP, LERC, JBIG, libdeflate) serve
// only TIFF export, so this file is the module "tiff_writer", opened the first time a TIFF file
// is written or its compressions are listed (TiffWriterLoader.cpp is the program's side).
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "media/ImageFileEncoders.h"

namespace media {

// A compression must be one of these four and also be built into the linked libtiff. Another codec
// is refused even where libtiff has it.
bool TiffCompressionAvailable(uint16_t compression) {
  switch (compression) {
    case kTiffCompressionNone:
    case kTiffCompressionLzw:
    case kTiffCompressionDeflate:
    case kTiffCompressionPackBits:
      return TIFFIsCODECConfigured(compression) != 0;
    default:
      return false;
  }
}

namespace {

// The "file" libtiff writes to: the caller's vector plus a file position. The callbacks below get
// it as their handle, so it must outlive the TIFFClose in EncodeTiffFile.
struct TiffMemory {
  std::vector<uint8_t>* out = nullptr;
  uint64_t pos = 0;
};

tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t size) {
  auto* m = static_cast<TiffMemory*>(h);
  // A position at or past the end reads as end of file; testing it first also keeps the
  // subtraction below from wrapping.
  if (m->pos >= m->out->size()) return 0;
  const size_t n = std::min<size_t>(size_t(size), m->out->size() - m->pos);
  std::memcpy(buf, m->out->data() + m->pos, n);
  m->pos += n;
  return tmsize_t(n);
}
// Overwrites in place and grows the vector only when the write passes its end. With 100 bytes
// held, 20 bytes at position 90 grow it to 110. A gap left by a seek past the end is filled with
// zeros by resize.
tmsize_t TiffWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* m = static_cast<TiffMemory*>(h);
  try {
    if (m->pos + uint64_t(size) > m->out->size()) m->out->resize(m->pos + uint64_t(size));
  } catch (const std::bad_alloc&) {
    // The exception must not unwind through libtiff's C code; -1 reports a failed write instead.
    return -1;
  }
  std::memcpy(m->out->data() + m->pos, buf, size_t(size));
  m->pos += uint64_t(size);
  return size;
}
// SEEK_SET keeps base 0. The offset type is unsigned, so a negative offset arrives as a huge
// number and the addition wraps back to the right position.
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = m->pos;
  if (whence == SEEK_END) base = m->out->size();
  m->pos = base + off;
  return m->pos;
}
// Nothing to close: the vector belongs to the caller.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->out->size(); }
// 0 means no mapping, so libtiff goes through the read callback.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

}  // namespace

OSErr EncodeTiffFile(const ExportImage& image, uint16_t compression, std::vector<uint8_t>* out) {
  if (!TiffCompressionAvailable(compression)) return paramErr;
  TiffMemory memory{out, 0};
  TIFF* tif = TIFFClientOpen("export", "w", &memory, TiffRead, TiffWrite, TiffSeek, TiffClose,
                             TiffSize, TiffMap, TiffUnmap);
  if (tif == nullptr) return codecErr;
  // The order counts: TIFFDefaultStripSize works from the row size, so width, channels and sample
  // size must be set before it. The first field refused stops the chain.
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height)) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(image.channels)) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(image.bitsPerSample)) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                         image.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, compression) &&
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(image.hResolution)) &&
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(image.vResolution)) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  // Neighbouring samples differ little in medical images: their differences pack far better.
  if (ok && (compression == kTiffCompressionLzw || compression == kTiffCompressionDeflate))
    ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (ok && !image.comment.empty())
    ok = TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, image.comment.c_str());
  // libtiff takes rows as its own buffers and may change them (byte swapping): give it copies.
  std::vector<uint8_t> row(image.RowBytes());
  for (int32_t y = 0; ok && y < image.height; ++y) {
    if (image.bitsPerSample == 16) {
      // TIFF samples are in the file's (here the machine's) order.
      for (size_t i = 0; i + 1 < row.size(); i += 2) {
        // The image holds 16-bit samples high byte first: bytes 0x12 0x34 make 0x1234, which
        // memcpy stores as 34 12 on a little-endian machine.
        const uint16_t v = uint16_t((image.Row(y)[i] << 8) | image.Row(y)[i + 1]);
        std::memcpy(&row[i], &v, 2);
      }
    } else {
      std::memcpy(row.data(), image.Row(y), row.size());
    }
    ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
  }
  // Written explicitly because TIFFClose returns nothing, so a failure there would go unseen.
  if (ok) ok = TIFFWriteDirectory(tif) == 1;
  // Reached on failure too, since it also frees the handle.
  TIFFClose(tif);
  return ok ? noErr : codecErr;
}

}  // namespace media

// The program's loader finds this by its unmangled name, so the name and parameters must match the
// ones there.
extern "C" [[gnu::visibility("default")]] media::OSErr ostrel_encode_tiff(
    const media::ExportImage& image, uint16_t compression, std::vector<uint8_t>* out) {
  return media::EncodeTiffFile(image, compression, out);
}

extern "C" [[gnu::visibility("default")]] bool ostrel_tiff_compression_available(
    uint16_t compression) {
  return media::TiffCompressionAvailable(compression);
}
