// Qt's image plugins stay out of a start: PNG images (tool bars, cursors, the style's icons) are
// read without them, and the first image of another format finds them again.

#include "media/ImagePlugins.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <cstdlib>

#include "media/ComponentEntry.h"
#include "media/Components.h"
#include "media/DataRef.h"
#include "media/GraphicsImporter.h"
#include "media/MediaLayer.h"
#include "media/Memory.h"
#include "tests/support/mapped_libraries.h"

namespace media {
namespace {

using testdata::IsMapped;

// Held, Qt looks for plugins nowhere.
bool Held() { return QCoreApplication::libraryPaths().isEmpty(); }

QByteArray Encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  return image.save(&buffer, format) ? bytes : QByteArray();
}

QImage Colours() {
  QImage image(6, 4, QImage::Format_RGB32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) image.setPixel(x, y, qRgb(40 * x, 60 * y, 200));
  return image;
}

// The importer's type for the data and its natural size, as the program's pictures ask.
OSErr ImportedSize(const QByteArray& bytes, int* width, FourCC* subType) {
  Handle h = nullptr;
  if (OSErr err = PtrToHand(bytes.constData(), &h, bytes.size())) return err;
  Handle ref = nullptr;
  OSErr err = NewHandleDataRef(h, &ref);
  ComponentInstance gi = nullptr;
  if (err == noErr) err = GetGraphicsImporterForDataRef(ref, HandleDataHandlerSubType, &gi);
  Rect natural{};
  if (err == noErr) err = GraphicsImportGetNaturalBounds(gi, &natural);
  ComponentDescription cd{};
  if (err == noErr) err = GetComponentInfo(gi, &cd, nullptr, nullptr);
  *width = natural.right - natural.left;
  *subType = cd.componentSubType;
  if (gi != nullptr) (void)CloseComponent(gi);
  DisposeHandle(ref);
  DisposeHandle(h);
  return err;
}

int ReadWhileHeld() {
  if (IsMapped("/imageformats/")) return 2;  // another part of the process read an image first
  if (InitializeMediaLayer() != noErr) return 3;
  HoldImagePlugins();
  if (!Held()) return 3;
  const QImage colours = Colours();
  // Written and read back as PNG, through the reader and through the importer.
  const QByteArray png = Encode(colours, "PNG");
  if (png.isEmpty()) return 4;
  const QImage read = ReadImage(png);
  if (read.convertToFormat(QImage::Format_RGB32) != colours) return 5;
  int width = 0;
  FourCC subType = 0;
  if (ImportedSize(png, &width, &subType) != noErr || width != 6 || subType != MakeFourCC("PNGf"))
    return 6;
  if (IsMapped("/imageformats/") || !Held()) return 7;
  // A JPEG needs its plugin: the plugins are found again.
  ReleaseImagePlugins();
  const QByteArray jpeg = Encode(colours, "JPEG");
  if (jpeg.isEmpty() || ReadImage(jpeg).size() != colours.size()) return 8;
  if (!IsMapped("imageformats/libqjpeg")) return 9;
  // Held again, the importer of a JPEG lets them go itself.
  HoldImagePlugins();
  if (ImportedSize(jpeg, &width, &subType) != noErr || width != 6 || subType != MakeFourCC("JPEG"))
    return 10;
  return Held() ? 11 : 0;
}

TEST(ImagePluginsDeathTest, PngImagesAreReadWithoutThePluginsAndOtherFormatsFindThemAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(ReadWhileHeld()), testing::ExitedWithCode(0), "");
}

TEST(ImagePlugins, BuiltInFormatsByNameAndByTheirFirstBytes) {
  for (const char* f : {"png", "PNG", "bmp", "ppm", "pgm", "pbm", "xbm", "xpm"})
    EXPECT_TRUE(IsBuiltInImageFormat(f)) << f;
  for (const char* f : {"jpeg", "jpg", "tiff", "gif", "webp", ""})
    EXPECT_FALSE(IsBuiltInImageFormat(f)) << f;
  EXPECT_EQ(BuiltInImageFormatOf(QByteArray("\x89PNG\r\n\x1a\n....", 12)), "png");
  EXPECT_EQ(BuiltInImageFormatOf("BM6\0\0\0"), "bmp");
  EXPECT_EQ(BuiltInImageFormatOf("\xff\xd8\xff\xe0"), "");
  EXPECT_EQ(BuiltInImageFormatOf(""), "");
  EXPECT_TRUE(ReadImage(QByteArray("BM not an image")).isNull());
  EXPECT_TRUE(ReadImage(QByteArray()).isNull());
}

}  // namespace
}  // namespace media
