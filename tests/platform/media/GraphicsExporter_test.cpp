#include "media/GraphicsExporter.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>
#include <cstring>
#include <memory>
#include <string>

#include "media/DataRef.h"
#include "media/GraphicsImporter.h"
#include "media/MediaLayer.h"
#include "media/QuickDraw.h"
#include "tests/platform/media/media_test_support.h"

namespace media {
namespace {

using test_support::Instance;
using test_support::World;

World Pattern(int w, int h) {
  GWorldPtr g = nullptr;
  Rect r = MakeRect(0, 0, h, w);
  EXPECT_EQ(QTNewGWorld(&g, 32, &r, nullptr, nullptr, 0), noErr);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      SetPixelValue(g->portPixMap, x, y, 0xFF000000u | (x * 40u << 16) | (y * 60u << 8) | 0x33u);
    }
  }
  return World(g);
}

Instance OpenExporter(FourCC subType) {
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenADefaultComponent(GraphicsExporterComponentType, subType, &ci), noErr);
  return Instance(ci);
}

class GraphicsExporterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitializeMediaLayer(), noErr); }
};

TEST_F(GraphicsExporterTest, LosslessFormatsWriteTheWorldsPixelsAtTheOffset) {
  World src = Pattern(6, 4);
  for (FourCC sub : {MakeFourCC("PNGf"), MakeFourCC("BMPf"), MakeFourCC("TIFF")}) {
    SCOPED_TRACE(FourCCToString(sub));
    if (sub == MakeFourCC("TIFF") && !QImageWriter::supportedImageFormats().contains("tiff")) {
      std::printf("skipped TIFF: no Qt image plugin for it here\n");
      continue;
    }
    Instance ge = OpenExporter(sub);
    Handle out = NewHandle(0);
    ASSERT_EQ(GraphicsExportSetInputGWorld(ge.get(), src.get()), noErr);
    ASSERT_EQ(GraphicsExportSetOutputHandle(ge.get(), out), noErr);
    ASSERT_EQ(GraphicsExportSetOutputOffsetAndMaxSize(ge.get(), 16, 0, false), noErr);
    int64_t written = 0;
    ASSERT_EQ(GraphicsExportDoExport(ge.get(), &written), noErr);
    ASSERT_EQ(GetHandleSize(out), 16 + written);
    // Qt's own reader is the independent judge of what was written.
    QImage back =
        QImage::fromData(reinterpret_cast<const uchar*>(*out) + 16, static_cast<int>(written));
    ASSERT_FALSE(back.isNull());
    ASSERT_EQ(back.size(), QSize(6, 4));
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        ASSERT_EQ(back.pixel(x, y) & 0xFFFFFF, (x * 40u << 16) | (y * 60u << 8) | 0x33u);
      }
    }
    DisposeHandle(out);
  }
}

TEST_F(GraphicsExporterTest, SettingsTravelAsAnAtomContainer) {
  Instance ge = OpenExporter(MakeFourCC("JPEG"));
  ASSERT_EQ(GraphicsExportSetCompressionQuality(ge.get(), codecHighQuality), noErr);
  ASSERT_EQ(GraphicsExportSetDepth(ge.get(), 40), noErr);
  QTAtomContainer settings = nullptr;
  ASSERT_EQ(GraphicsExportGetSettingsAsAtomContainer(ge.get(), &settings), noErr);
  QTAtom atom =
      QTFindChildByID(settings, kParentAtomIsContainer, kSpatialSettingsAtomType, 1, nullptr);
  ASSERT_NE(atom, 0);
  int64_t size = 0;
  Ptr data = nullptr;
  ASSERT_EQ(QTGetAtomDataPtr(settings, atom, &size, &data), noErr);
  const uint8_t expected[10] = {'J', 'P', 'E', 'G', 0, 40, 0, 0, 0x03, 0x00};
  ASSERT_EQ(size, 10);
  EXPECT_EQ(std::memcmp(data, expected, 10), 0);

  Instance other = OpenExporter(MakeFourCC("JPEG"));
  ASSERT_EQ(GraphicsExportSetSettingsFromAtomContainer(other.get(), settings), noErr);
  CodecQ q = 0;
  int32_t depth = 0;
  ASSERT_EQ(GraphicsExportGetCompressionQuality(other.get(), &q), noErr);
  ASSERT_EQ(GraphicsExportGetDepth(other.get(), &depth), noErr);
  EXPECT_EQ(q, codecHighQuality);
  EXPECT_EQ(depth, 40);
  (void)QTDisposeAtomContainer(settings);

  OSType ext = 0;
  ASSERT_EQ(GraphicsExportGetDefaultFileNameExtension(other.get(), &ext), noErr);
  EXPECT_EQ(ext, MakeFourCC("jpg "));
  QTAtomContainer mime = nullptr;
  ASSERT_EQ(GraphicsExportGetMIMETypeList(other.get(), &mime), noErr);
  atom = QTFindChildByID(mime, kParentAtomIsContainer, MakeFourCC("mime"), 1, nullptr);
  ASSERT_EQ(QTGetAtomDataPtr(mime, atom, &size, &data), noErr);
  EXPECT_EQ(std::string(data, static_cast<size_t>(size)), "image/jpeg");
  (void)QTDisposeAtomContainer(mime);
}

TEST_F(GraphicsExporterTest, ImporterInputToAFileAndPictRoundTrip) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  World src = Pattern(5, 3);

  // World -> PICT file -> PICT importer -> PNG file -> Qt.
  const FSSpec pict{dir.filePath("a.pct").toStdString()};
  {
    Instance ge = OpenExporter(MakeFourCC("PICT"));
    ASSERT_EQ(GraphicsExportSetInputGWorld(ge.get(), src.get()), noErr);
    ASSERT_EQ(GraphicsExportSetOutputFile(ge.get(), &pict), noErr);
    ASSERT_EQ(GraphicsExportDoExport(ge.get(), nullptr), noErr);
  }
  ComponentInstance gi = nullptr;
  ASSERT_EQ(GetGraphicsImporterForFile(pict, &gi), noErr);
  Instance importer(gi);
  const FSSpec png{dir.filePath("b.png").toStdString()};
  {
    Instance ge = OpenExporter(MakeFourCC("PNGf"));
    ASSERT_EQ(GraphicsExportSetInputGraphicsImporter(ge.get(), gi), noErr);
    Rect dims;
    ASSERT_EQ(GraphicsExportGetInputImageDimensions(ge.get(), &dims), noErr);
    EXPECT_TRUE(dims == MakeRect(0, 0, 3, 5));
    ASSERT_EQ(GraphicsExportSetOutputFile(ge.get(), &png), noErr);
    ASSERT_EQ(GraphicsExportDoExport(ge.get(), nullptr), noErr);
  }
  QImage back(QString::fromStdString(png.path));
  ASSERT_EQ(back.size(), QSize(5, 3));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      ASSERT_EQ(back.pixel(x, y) & 0xFFFFFF, (x * 40u << 16) | (y * 60u << 8) | 0x33u);
    }
  }
}

TEST_F(GraphicsExporterTest, MissingInputOrOutputOrRoomGiveErrorCodes) {
  World src = Pattern(4, 4);
  Instance ge = OpenExporter(MakeFourCC("PNGf"));
  EXPECT_EQ(GraphicsExportDoExport(ge.get(), nullptr), paramErr);  // no output
  Handle out = NewHandle(0);
  ASSERT_EQ(GraphicsExportSetOutputHandle(ge.get(), out), noErr);
  EXPECT_EQ(GraphicsExportDoExport(ge.get(), nullptr), paramErr);  // no input
  ASSERT_EQ(GraphicsExportSetInputGWorld(ge.get(), src.get()), noErr);
  ASSERT_EQ(GraphicsExportSetOutputOffsetAndMaxSize(ge.get(), 0, 10, false), noErr);
  EXPECT_EQ(GraphicsExportDoExport(ge.get(), nullptr), dskFulErr);
  EXPECT_EQ(GetHandleSize(out), 0);
  // A picture cut short as input.
  PicHandle broken = NewHandle(12);
  std::memset(*broken, 0, 12);
  (*broken)[7] = 4;
  (*broken)[9] = 4;
  ASSERT_EQ(GraphicsExportSetInputPicture(ge.get(), broken), noErr);
  ASSERT_EQ(GraphicsExportSetOutputOffsetAndMaxSize(ge.get(), 0, 0, false), noErr);
  EXPECT_NE(GraphicsExportDoExport(ge.get(), nullptr), noErr);
  DisposeHandle(broken);
  Instance base = OpenExporter(MakeFourCC("base"));
  ASSERT_EQ(GraphicsExportSetInputGWorld(base.get(), src.get()), noErr);
  ASSERT_EQ(GraphicsExportSetOutputHandle(base.get(), out), noErr);
  EXPECT_EQ(GraphicsExportDoExport(base.get(), nullptr), codecUnimpErr);
  DisposeHandle(out);
}

}  // namespace
}  // namespace media
