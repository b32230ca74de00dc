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

// Whether the format keeps 16-bit grey samples (the others get 8 bits).
bool ImageFileHolds16BitGrey(ImageFileFormat format);

// Encodes the whole image into `out`. Quality matters to JPEG (codec quality onto libjpeg's
// 0..100) and JPEG 2000 (lossless at codecLosslessQuality, else a compression ratio that falls
// as the quality rises); the lossless formats ignore it. paramErr for an empty or inconsistent
// image, memFullErr without memory, codecErr when the library fails.
[[nodiscard]] OSErr EncodeImageFile(ImageFileFormat format, const ExportImage& image,
                                    CodecQ quality, std::vector<uint8_t>* out);

}  // namespace media
