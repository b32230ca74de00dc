#pragma once
// Where pixels leave (or enter) the layer: conversions between pixel maps and Qt images.
// These are the only places that convert to Qt's formats.

#include <QtGui/QImage>
#include <string>

#include "media/GWorld.h"

namespace media {

enum class QtImageKind {
  kRGB32,         // every format as opaque QImage::Format_RGB32 (for widgets and the clipboard)
  kPreserveGrey,  // grey formats keep their levels: 33..40 as Grayscale8 (white = 255), 'b16g'
                  // as Grayscale16; other formats as kRGB32
};

// The rectangle (bounds coordinates; null: the whole map) of a pixel map as a new image; a
// null image for a missing pixel map or an empty intersection with the bounds. A map with a
// backing scale gives every pixel of its block, the image's device pixel ratio set to the scale.
QImage PixMapToQImage(const PixMap* pm, const Rect* rect = nullptr,
                      QtImageKind kind = QtImageKind::kRGB32);
QImage GWorldToQImage(GWorldPtr world, const Rect* rect = nullptr,
                      QtImageKind kind = QtImageKind::kRGB32);
// `width` x `height` pixels of A,R,G,B bytes (rows `sourceRowBytes` apart) as Qt's opaque
// 0xffRRGGBB words (rows `destinationRowBytes` apart), as a window shows them.
void ARGBRowsToRGB32(const uint8_t* source, int64_t sourceRowBytes, uint8_t* destination,
                     int64_t destinationRowBytes, int32_t width, int32_t height);
// A new world of the image's size (bounds (0, 0, height, width)) in pixelFormat holding the
// image; 32-bit worlds keep the image's alpha in their alpha byte. paramErr for a null image.
[[nodiscard]] OSErr QImageToGWorld(const QImage& image, GWorldPtr* out,
                                   OSType pixelFormat = k32ARGBPixelFormat);
// Puts the world's pixels on the system clipboard as an image. paramErr without a world or
// without the GUI application object.
[[nodiscard]] OSErr PutGWorldOnClipboard(GWorldPtr world);
// Writes the world with Qt's image writers ("PNG", "JPEG", "BMP", "TIFF"...) to a temporary
// file in the target's folder that replaces the target only when complete. quality -1: the
// writer's default. ioErr when writing fails, paramErr for a missing world or path.
[[nodiscard]] OSErr WriteGWorldToFile(GWorldPtr world, const std::string& path, const char* format,
                                      int quality = -1);

}  // namespace media
