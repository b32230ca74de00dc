/*
 * Converts between the layer's pixel maps and Qt images in both directions, and hands the results
 * to the clipboard and to image files. On the way out a map is cut to the wanted rectangle,
 * brought to 32-bit A,R,G,B if it has another format, and turned row by row into Qt's words; grey
 * maps can branch off earlier and keep their levels. On the way in a 32-bit world is filled first
 * and converted to the wanted format afterwards. Failures travel as a null QImage or an error
 * code, and the clipboard and file calls turn a null image into paramErr.
 */
#include "media/QtBridge.h"

#include <QtCore/QBuffer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageWriter>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "media/AtomicFile.h"
#include "media/CopyBits.h"
#include "media/ImagePlugins.h"
#include "media/PixelBlock.h"

namespace media {
namespace {

// A,R,G,B bytes read as a little-endian word are 0xBBGGRRAA: reversed, and the alpha made
// opaque, they are Qt's 0xffRRGGBB.
void ARGBRowToRGB32(const uint8_t* __restrict in, uint32_t* __restrict out, int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    uint32_t v;
    // Copied with memcpy because a pointer to bytes promises no 4-byte alignment.
    std::memcpy(&v, in + 4 * int64_t{x}, 4);
    // Bytes 80 12 34 56 load as 0x56341280, swap to 0x80123456 and end as 0xFF123456.
    out[x] = __builtin_bswap32(v) | 0xFF000000u;
  }
}

#if defined(__x86_64__)
// The target attribute compiles this one function for AVX2 whatever the rest of the build assumes,
// so it may run only after the processor check in ARGBRowsToRGB32.
__attribute__((target("avx2"))) void ARGBRowToRGB32Avx2(const uint8_t* __restrict in,
                                                        uint32_t* __restrict out, int32_t n) {
  // The byte shuffle works inside each 128-bit half, so the same sixteen indexes stand here twice;
  // each group 3, 2, 1, 0 reverses one pixel.
  const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int32_t x = 0;
  // Two 32-byte loads make 16 pixels a turn. For n = 37 the loop runs at x = 0 and 16, and the
  // plain row function gets the last 5; for a multiple of 16 it gets none.
  for (; x + 16 <= n; x += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * int64_t{x}));
    const __m256i b =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * int64_t{x} + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_or_si256(_mm256_shuffle_epi8(a, reverse), opaque));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8),
                        _mm256_or_si256(_mm256_shuffle_epi8(b, reverse), opaque));
  }
  ARGBRowToRGB32(in + 4 * int64_t{x}, out + x, n - x);
}
#endif

}  // namespace

void ARGBRowsToRGB32(const uint8_t* source, int64_t sourceRowBytes, uint8_t* destination,
                     int64_t destinationRowBytes, int32_t width, int32_t height) {
  if (!source || !destination || width <= 0 || height <= 0) return;
#if defined(__x86_64__)
  // The processor is asked at the first call and the answer kept for later ones.
  static const bool wide = __builtin_cpu_supports("avx2") != 0;
#else
  constexpr bool wide = false;
#endif
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = source + int64_t{y} * sourceRowBytes;
    auto* out = reinterpret_cast<uint32_t*>(destination + int64_t{y} * destinationRowBytes);
#if defined(__x86_64__)
    if (wide) {
      ARGBRowToRGB32Avx2(in, out, width);
      continue;
    }
#endif
    ARGBRowToRGB32(in, out, width);
  }
}

QImage PixMapToQImage(const PixMap* pm, const Rect* rect, QtImageKind kind) {
  if (!pm || !pm->baseAddr || pm->pixelSize == 0) return QImage();
  Rect r = rect ? *rect : pm->bounds;
  // A rectangle that reaches past the bounds is cut, so the image can be smaller than asked for:
  // columns -10 to 50 of a map starting at 0 give an image 50 wide.
  if (!SectRect(&r, &pm->bounds, &r)) return QImage();
  if (pm->backingScale != 1.0) {
    // Every pixel of the block, and Qt told how many there are to a unit.
    if (!IsValidPixMap(pm)) return QImage();
    // The block owns the view that get() points to, so it must live until the inner call has
    // copied the pixels. The inner call takes the plain path below, which relies on the view
    // having a backing scale of 1.0.
    const PixelBlock block(pm);
    const Rect pixels = GetPixelBlockRect(pm, &r);
    QImage img = PixMapToQImage(block.get(), &pixels, kind);
    // With a ratio of 2, Qt lays an image of 200 pixels out as 100 units.
    img.setDevicePixelRatio(pm->backingScale);
    return img;
  }
  const int w = RectWidth(r), h = RectHeight(r);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(pm->baseAddr);
  auto rowOf = [&](int y) {
    // baseAddr is the pixel at the bounds' top-left corner, so rows count from bounds.top: with
    // bounds.top -5 and r.top 0, y = 0 reads row 5 of the memory.
    return base + (int64_t{r.top} - pm->bounds.top + y) * pm->rowBytesFull;
  };
  const int64_t x0 = int64_t{r.left} - pm->bounds.left;

  if (kind == QtImageKind::kPreserveGrey && pm->pixelFormat == k16GrayPixelFormat) {
    QImage img(w, h, QImage::Format_Grayscale16);
    if (img.isNull()) return img;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = rowOf(y) + 2 * x0;
      auto* d = reinterpret_cast<uint16_t*>(img.scanLine(y));
      // The map keeps the high byte first: bytes 12 34 become the native value 0x1234 on a machine
      // of either byte order.
      for (int x = 0; x < w; ++x) d[x] = static_cast<uint16_t>((s[2 * x] << 8) | s[2 * x + 1]);
    }
    return img;
  }
  if (kind == QtImageKind::kPreserveGrey && IsGreyIndexedPixelFormat(pm->pixelFormat)) {
    QImage img(w, h, QImage::Format_Grayscale8);
    if (img.isNull()) return img;
    for (int y = 0; y < h; ++y) {
      uchar* d = img.scanLine(y);
      for (int x = 0; x < w; ++x) {
        RGBColor c{};
        // The level is taken from the pixel's colour and not from its raw index, so the image
        // holds brightness whichever way the map's indexes run.
        GetPixelRGB(pm, r.left + x, r.top + y, &c);
        d[x] = Component16To8(Luminance16(c));
      }
    }
    return img;
  }

  // Everything else through a 32-bit map, then A,R,G,B bytes into Qt's native 0xAARRGGBB.
  std::unique_ptr<PixMap> temp;
  const PixMap* src32 = pm;
  Rect srcArea = r;
  if (pm->pixelFormat != k32ARGBPixelFormat) {
    PixMapHandle t = nullptr;
    Rect local = MakeRect(0, 0, h, w);
    if (NewPixMapForFormat(&t, k32ARGBPixelFormat, &local, nullptr) != noErr) return QImage();
    // From here temp owns the map, so the early return for a null image frees it as well.
    temp.reset(t);
    // Same size into ARGB: always copies.
    (void)CopyPixels(pm, t, &r, &local, srcCopy, nullptr, CopyQuality::kFast, CopyColors{});
    src32 = t;
    srcArea = local;
  }
  QImage img(w, h, QImage::Format_RGB32);
  if (img.isNull()) return img;
  // A 32-bit source may start inside its bounds and needs both offsets; for the temporary map they
  // are 0.
  const uint8_t* b32 = reinterpret_cast<const uint8_t*>(src32->baseAddr) +
                       (int64_t{srcArea.top} - src32->bounds.top) * src32->rowBytesFull +
                       4 * (int64_t{srcArea.left} - src32->bounds.left);
  ARGBRowsToRGB32(b32, src32->rowBytesFull, img.bits(), img.bytesPerLine(), w, h);
  return img;
}

QImage GWorldToQImage(GWorldPtr world, const Rect* rect, QtImageKind kind) {
  return PixMapToQImage(GetGWorldPixMap(world), rect, kind);
}

// The caller owns the world put in *out. Every error return leaves *out null, because it is set
// only once the world is complete.
OSErr QImageToGWorld(const QImage& image, GWorldPtr* out, OSType pixelFormat) {
  if (!out) return paramErr;
  *out = nullptr;
  // Rect sides are 16-bit, so a larger image has no bounds to describe it.
  if (image.isNull() || image.width() > 32767 || image.height() > 32767) return paramErr;
  Rect bounds = MakeRect(0, 0, image.height(), image.width());
  GWorldPtr world32 = nullptr;
  OSErr err = QTNewGWorld(&world32, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0);
  if (err) return err;
  // One layout for every source format, with colours not multiplied by alpha, so that the four
  // bytes can be copied independently.
  QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  PixMap* pm = world32->portPixMap;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* s = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    uint8_t* d = reinterpret_cast<uint8_t*>(pm->baseAddr) + int64_t{y} * pm->rowBytesFull;
    for (int x = 0; x < argb.width(); ++x) {
      // Bytes are written one by one in map order: the QRgb 0x80112233 is stored as 80 11 22 33.
      d[4 * x] = static_cast<uint8_t>(qAlpha(s[x]));
      d[4 * x + 1] = static_cast<uint8_t>(qRed(s[x]));
      d[4 * x + 2] = static_cast<uint8_t>(qGreen(s[x]));
      d[4 * x + 3] = static_cast<uint8_t>(qBlue(s[x]));
    }
  }
  if (CanonicalPixelFormat(pixelFormat) == k32ARGBPixelFormat) {
    *out = world32;
    return noErr;
  }
  GWorldPtr world = nullptr;
  err = QTNewGWorld(&world, pixelFormat, &bounds, nullptr, nullptr, 0);
  if (err) {
    // This world has not reached the caller, so it is released here.
    DisposeGWorld(world32);
    return err;
  }
  // Same size into ARGB: always copies.
  (void)CopyPixels(pm, world->portPixMap, &bounds, &bounds, srcCopy, nullptr, CopyQuality::kFast,
                   CopyColors{});
  DisposeGWorld(world32);
  *out = world;
  return noErr;
}

OSErr PutGWorldOnClipboard(GWorldPtr world) {
  // The cast gives null without an application object and also for a plain QCoreApplication, which
  // has no clipboard to offer.
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!world || !app) return paramErr;
  QImage img = GWorldToQImage(world);
  if (img.isNull()) return paramErr;
  // Other programs may ask for the picture in any format Qt writes.
  ReleaseImagePlugins();
  QGuiApplication::clipboard()->setImage(img);
  return noErr;
}

OSErr WriteGWorldToFile(GWorldPtr world, const std::string& path, const char* format, int quality) {
  if (!world || path.empty()) return paramErr;
  QImage img = GWorldToQImage(world, nullptr, QtImageKind::kPreserveGrey);
  if (img.isNull()) return paramErr;
  // Encoded whole in memory first, so that the file is replaced only by a complete image.
  QByteArray encoded;
  QBuffer buffer(&encoded);
  if (!buffer.open(QIODevice::WriteOnly)) return memFullErr;
  if (format == nullptr || !IsBuiltInImageFormat(format)) ReleaseImagePlugins();
  QImageWriter writer(&buffer, format ? QByteArray(format) : QByteArray());
  if (quality >= 0) writer.setQuality(quality);
  // A failed encoding returns before the path is touched, so an existing file stays as it was.
  if (!writer.write(img)) return ioErr;
  return WriteFileAtomically(path, encoded.constData(), static_cast<size_t>(encoded.size()));
}

}  // namespace media
