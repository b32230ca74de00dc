#pragma once
// Qt's image plugins (JPEG, TIFF, GIF, WebP, MNG, ...) and the libraries behind them load, all at
// once, the first time any image is read with format detection on, even a PNG, which Qt reads
// itself: the reader asks every plugin first. A start reads only PNG images (tool bars,
// cursors, the style's own icons), so the kit's start keeps the plugins out of sight until an
// image needs one, and readers of a format Qt reads itself ask no plugin.

#include <QtCore/QByteArray>

class QImage;
class QImageReader;

namespace media {

// Qt finds no image plugin until ReleaseImagePlugins (the kit's start; plugins already found
// stay). Nor any other kind of plugin first wanted meanwhile, such as the TLS backends.
void HoldImagePlugins();
// Qt finds its plugins again (their libraries load when an image or a connection first needs
// them). Harmless when nothing is held.
void ReleaseImagePlugins();

// Whether Qt reads (and writes) the format without a plugin ("png", "bmp", "ppm", ...).
bool IsBuiltInImageFormat(const QByteArray& format);
// The format a built-in reader would take from the data's first bytes (PNG, BMP); empty when
// the data is of no such format.
QByteArray BuiltInImageFormatOf(const QByteArray& data);
// Readies a reader whose format is set: a built-in format turns detection off, so that no
// plugin loads; any other format releases the plugins first.
void PrepareReader(QImageReader& reader);
// An image from encoded data: a built-in format read without plugins, any other as Qt detects
// it.
QImage ReadImage(const QByteArray& data);

}  // namespace media
