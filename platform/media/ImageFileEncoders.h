#pragma once
// Image files written by the libraries made for them: PNG by libpng, JPEG by libjpeg-turbo,
// TIFF by libtiff, JPEG 2000 (a JP2 file) by OpenJPEG, and BMP, which needs no library. Each
// writes the image's resolution and its comment where the format has a place for them.

#include <cstdint>
#include <vector>

#include "media/ExportImage.h"
#include "media/ImageCodec.h"

namespace media {

enum class ImageFileFormat { kPng, kJpeg, kTiff, kBmp, kJpeg2000 };

// TIFF compression schemes, by the values of the file's Compression tag.
constexpr uint16_t kTiffCompressionNone = 1;
constexpr uint16_t kTiffCompressionLzw = 5;
constexpr uint16_t kTiffCompressionDeflate = 8;
constexpr uint16_t kTiffCompressionPackBits = 32773;

// What each format can be asked beyond the quality; a format ignores the others' choices.
struct ImageFileOptions {
  bool jpegProgressive = false;
  int pngLevel = 6;  // zlib's 0 (stored) .. 9 (smallest)
  bool pngInterlaced = false;
  uint16_t tiffCompression = kTiffCompressionNone;
};
// Whether libtiff here can write that compression.
bool TiffCompressionAvailable(uint16_t compression);
// The TIFF file of the image, with that compression (EncodeImageFile's TIFF writer).
OSErr EncodeTiffFile(const ExportImage& image, uint16_t compression, std::vector<uint8_t>* out);

// Whether the format keeps 16-bit grey samples (the others get 8 bits).
bool ImageFileHolds16BitGrey(ImageFileFormat format);

// libjpeg's quality (0..100) for a codec quality, and the codec quality that gives exactly a
// libjpeg quality back.
int JpegQualityOf(CodecQ quality);
CodecQ CodecQualityOfJpeg(int jpegQuality);

// Encodes the whole image into `out`. Quality matters to JPEG (JpegQualityOf) and JPEG 2000
// (lossless at codecLosslessQuality, else a compression ratio that falls as the quality rises);
// the lossless formats ignore it. paramErr for an empty or inconsistent image or an option the
// format cannot take, memFullErr without memory, codecErr when the library fails.
[[nodiscard]] OSErr EncodeImageFile(ImageFileFormat format, const ExportImage& image,
                                    CodecQ quality, std::vector<uint8_t>* out,
                                    const ImageFileOptions& options = {});

}  // namespace media
