/*
 * Checks the graphics importers from encoded bytes in a memory handle to pixels in an offscreen
 * world. Typically a test encodes an image, puts the bytes in a handle, opens an importer by
 * subtype on it, then queries or draws. Where whole images are compared, the expected pixels come
 * from a second route, CopyBits or DrawPicture, so no reference bitmaps are stored. The handles
 * given to importers collect in a shared list that the fixture empties after each test. The last
 * test registers a component that supplies only a description and a data location and leaves the
 * drawing to the base importer.
 */
#include "media/GraphicsImporter.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/CopyBits.h"
#include "media/DataRef.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "media/Picture.h"
#include "media/QtBridge.h"
#include "media/QuickDraw.h"
#include "tests/platform/media/media_test_support.h"

namespace media {
namespace {

using test_support::Instance;
using test_support::MakeWorld;
using test_support::World;

// A failed save is recorded but does not stop the test, so callers then go on with whatever bytes
// were written.
QByteArray Encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes;
}

// Red grows by 30 a column, green by 50 a row, and blue falls with both, so a swapped axis or
// channel shows. Pixel (2, 1) is 60, 50, 255 - 40 - 10 = 205. qRgb keeps the low eight bits of
// each channel, so larger images wrap: red at x = 19 is 570, kept as 58.
QImage ColourImage(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 30, y * 50, 255 - x * 20 - y * 10));
  }
  return img;
}

// At the 7 by 5 size used here the largest value is 6 * 40 + 4 * 3 = 252, which still fits a byte.
QImage GreyImage(int w, int h) {
  QImage img(w, h, QImage::Format_Grayscale8);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.scanLine(y)[x] = static_cast<uchar>(x * 40 + y * 3);
  }
  return img;
}

// Handle data references name the caller's handle, which must outlive the importer.
std::vector<Handle> gDataHandles;

// An importer of `subType` over a handle holding `bytes`.
Instance OpenOn(FourCC subType, const void* bytes, int64_t size) {
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenADefaultComponent(GraphicsImporterComponentType, subType, &ci), noErr);
  Handle h = nullptr;
  // PtrToHand makes a new handle with its own copy of the bytes, so the caller's array need not
  // live as long as the importer.
  EXPECT_EQ(PtrToHand(bytes, &h, size), noErr);
  EXPECT_EQ(GraphicsImportSetDataHandle(ci, h), noErr);
  gDataHandles.push_back(h);
  return Instance(ci);
}

// Compares the values GetPixelValue returns, not converted colours. The ASSERT macros return from
// this helper only: the first difference ends the comparison, while the calling test goes on.
void ExpectSamePixels(PixMap* a, PixMap* b) {
  ASSERT_TRUE(a->bounds == b->bounds);
  for (int y = a->bounds.top; y < a->bounds.bottom; ++y) {
    for (int x = a->bounds.left; x < a->bounds.right; ++x) {
      uint64_t va = 0, vb = 0;
      ASSERT_TRUE(GetPixelValue(a, x, y, &va));
      ASSERT_TRUE(GetPixelValue(b, x, y, &vb));
      ASSERT_EQ(va, vb) << x << "," << y;
    }
  }
}

class GraphicsImporterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitializeMediaLayer(), noErr); }
  // Runs after the test body, when its local importers are gone. The list is global, so without
  // the clear its handles would be disposed again after the next test.
  void TearDown() override {
    for (Handle h : gDataHandles) DisposeHandle(h);
    gDataHandles.clear();
  }
};

TEST_F(GraphicsImporterTest, PngDrawnAtTwiceItsSizeEqualsThePixelWorldCopy) {
  for (const QImage& image : {ColourImage(7, 5), GreyImage(7, 5)}) {
    SCOPED_TRACE(image.isGrayscale() ? "grey PNG" : "colour PNG");
    const QByteArray png = Encode(image, "PNG");
    Instance gi = OpenOn(MakeFourCC("PNGf"), png.constData(), png.size());
    Rect natural;
    ASSERT_EQ(GraphicsImportGetNaturalBounds(gi.get(), &natural), noErr);
    // MakeRect takes top, left, bottom, right, so an image 7 wide and 5 high gives (0, 0, 5, 7).
    // MakeWorld below takes the width first.
    EXPECT_TRUE(natural == MakeRect(0, 0, 5, 7));

    // What the pixel-world layer makes of Qt's own decoding of the same file.
    QImage decoded = QImage::fromData(png, "PNG");
    GWorldPtr s = nullptr;
    ASSERT_EQ(QImageToGWorld(decoded, &s), noErr);
    World source(s);

    const Rect twice = MakeRect(0, 0, 10, 14);
    for (OSType format : {OSType{32}, OSType{40}}) {
      SCOPED_TRACE(format);
      World got = MakeWorld(format, 14, 10);
      World want = MakeWorld(format, 14, 10);
      ASSERT_EQ(GraphicsImportSetGWorld(gi.get(), got.get(), nullptr), noErr);
      ASSERT_EQ(GraphicsImportSetBoundsRect(gi.get(), &twice), noErr);
      Rect bounds;
      ASSERT_EQ(GraphicsImportGetBoundsRect(gi.get(), &bounds), noErr);
      EXPECT_TRUE(bounds == twice);
      ASSERT_EQ(GraphicsImportDraw(gi.get()), noErr);
      // The importer's scaling has to match this ditherCopy stretch exactly, not just closely.
      ASSERT_EQ(
          CopyBits(source->portPixMap, want->portPixMap, &natural, &twice, ditherCopy, nullptr),
          noErr);
      ExpectSamePixels(got->portPixMap, want->portPixMap);
    }
  }
}

TEST_F(GraphicsImporterTest, QtFormatsReportTheirImage) {
  struct Case {
    FourCC subType;
    const char* format;
    const char* mime;
  };
  for (const Case& c : {Case{'PNGf', "PNG", "image/png"}, Case{'JPEG', "JPEG", "image/jpeg"},
                        Case{'BMPf', "BMP", "image/bmp"}, Case{'TIFF', "TIFF", "image/tiff"}}) {
    SCOPED_TRACE(c.format);
    // Qt lists its formats in lower case, so "PNG" has to become "png" before the search.
    if (!QImageWriter::supportedImageFormats().contains(QByteArray(c.format).toLower())) {
      // TIFF comes with Qt's image-format plugins, which a machine may lack.
      std::printf("skipped %s: no Qt image plugin for it here\n", c.format);
      continue;
    }
    const QByteArray bytes = Encode(ColourImage(9, 4), c.format);
    Instance gi = OpenOn(c.subType, bytes.constData(), bytes.size());
    bool valid = false;
    ASSERT_EQ(GraphicsImportValidate(gi.get(), &valid), noErr);
    EXPECT_TRUE(valid);
    ImageDescriptionHandle desc = nullptr;
    ASSERT_EQ(GraphicsImportGetImageDescription(gi.get(), &desc), noErr);
    EXPECT_EQ(desc->width, 9);
    EXPECT_EQ(desc->height, 4);
    DisposeImageDescription(desc);
    int32_t count = 0;
    ASSERT_EQ(GraphicsImportGetImageCount(gi.get(), &count), noErr);
    EXPECT_EQ(count, 1);
    // Image indexes count from one: with a single image, 2 is refused and 1 is accepted.
    EXPECT_EQ(GraphicsImportSetImageIndex(gi.get(), 2), invalidImageIndexErr);
    EXPECT_EQ(GraphicsImportSetImageIndex(gi.get(), 1), noErr);

    QTAtomContainer mime = nullptr;
    ASSERT_EQ(GraphicsImportGetMIMETypeList(gi.get(), &mime), noErr);
    QTAtom atom = QTFindChildByID(mime, kParentAtomIsContainer, MakeFourCC("mime"), 1, nullptr);
    ASSERT_NE(atom, 0);
    int64_t size = 0;
    Ptr data = nullptr;
    ASSERT_EQ(QTGetAtomDataPtr(mime, atom, &size, &data), noErr);
    // The string is built from the reported size, so a stray terminator in the atom would fail the
    // comparison.
    EXPECT_EQ(std::string(data, static_cast<size_t>(size)), c.mime);
    (void)QTDisposeAtomContainer(mime);

    // The state requests the base keeps for every importer.
    MatrixRecord m;
    // Three times as wide at the same height: the 9 by 4 image then covers 27 by 4, read back as
    // (0, 0, 4, 27).
    ScaleMatrix(&m, fixed1 * 3, fixed1, 0, 0);
    ASSERT_EQ(GraphicsImportSetMatrix(gi.get(), &m), noErr);
    Rect bounds;
    ASSERT_EQ(GraphicsImportGetBoundsRect(gi.get(), &bounds), noErr);
    EXPECT_TRUE(bounds == MakeRect(0, 0, 4, 27));
    const Rect part = MakeRect(1, 2, 3, 5);
    ASSERT_EQ(GraphicsImportSetSourceRect(gi.get(), &part), noErr);
    Rect gotPart;
    ASSERT_EQ(GraphicsImportGetSourceRect(gi.get(), &gotPart), noErr);
    EXPECT_TRUE(gotPart == part);
    ASSERT_EQ(GraphicsImportSetQuality(gi.get(), codecHighQuality), noErr);
    CodecQ q = 0;
    ASSERT_EQ(GraphicsImportGetQuality(gi.get(), &q), noErr);
    EXPECT_EQ(q, codecHighQuality);
    ASSERT_EQ(GraphicsImportSetGraphicsMode(gi.get(), srcCopy, nullptr), noErr);
    int32_t mode = -1;
    ASSERT_EQ(GraphicsImportGetGraphicsMode(gi.get(), &mode, nullptr), noErr);
    EXPECT_EQ(mode, srcCopy);
    Handle ref = nullptr;
    FourCC type = 0;
    ASSERT_EQ(GraphicsImportGetDataReference(gi.get(), &ref, &type), noErr);
    EXPECT_EQ(type, HandleDataHandlerSubType);
    DisposeHandle(ref);
  }
}

// The PNG sits between two kinds of filler, so reading from the wrong place gives bytes that are
// not the file's.
TEST_F(GraphicsImporterTest, DataInsideALargerBlockIsFoundByOffsetAndLimit) {
  const QByteArray png = Encode(ColourImage(3, 3), "PNG");
  std::vector<char> block(100, 'x');
  block.insert(block.end(), png.begin(), png.end());
  block.insert(block.end(), 50, 'y');
  Instance gi = OpenOn(MakeFourCC("PNGf"), block.data(), static_cast<int64_t>(block.size()));
  // The limit is an end position in the block, not a length. The offsets reported and read below
  // count from the start of this window, so the data begins at 0 rather than 100.
  ASSERT_EQ(GraphicsImportSetDataReferenceOffsetAndLimit(gi.get(), 100, 100 + png.size()), noErr);
  int64_t offset = -1, size = -1;
  ASSERT_EQ(GraphicsImportGetDataOffsetAndSize(gi.get(), &offset, &size), noErr);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(size, png.size());
  char first[4] = {};
  // A PNG file starts with the byte 0x89 and then the letters PNG, which three bytes from offset 1
  // pick out.
  ASSERT_EQ(GraphicsImportReadData(gi.get(), first, 1, 3), noErr);
  EXPECT_EQ(std::string(first, 3), "PNG");
  // Two bytes from the last one run one byte over the limit. The handle goes on for another 50
  // bytes, so the error has to come from the window, not from the end of the block.
  EXPECT_EQ(GraphicsImportReadData(gi.get(), first, size - 1, 2), eofErr);
  World dst = MakeWorld(32, 3, 3);
  ASSERT_EQ(GraphicsImportSetGWorld(gi.get(), dst.get(), nullptr), noErr);
  ASSERT_EQ(GraphicsImportDraw(gi.get()), noErr);
  uint64_t v = 0;
  ASSERT_TRUE(GetPixelValue(dst->portPixMap, 2, 1, &v));
  EXPECT_EQ(v & 0xFFFFFF, uint64_t{qRgb(60, 50, 255 - 40 - 10)} & 0xFFFFFF);
}

TEST_F(GraphicsImporterTest, MalformedImagesGiveErrorCodes) {
  const QByteArray png = Encode(ColourImage(20, 20), "PNG");
  const QByteArray jpeg = Encode(ColourImage(20, 20), "JPEG");
  std::vector<char> noise(500);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 91 + 7);
  struct Case {
    const char* name;
    FourCC subType;
    QByteArray bytes;
  };
  // The PNG signature takes 8 bytes and the header chunk 25, so 40 bytes hold the whole header and
  // 7 bytes of the next chunk; even so, the natural bounds must be refused. Cutting 30 bytes off
  // the end removes the 12-byte end chunk and the 18 bytes before it.
  const Case cases[] = {
      {"PNG cut after its header", 'PNGf', png.left(40)},
      {"PNG cut in its data", 'PNGf', png.left(png.size() - 30)},
      {"PNG signature only", 'PNGf', png.left(8)},
      {"noise as PNG", 'PNGf', QByteArray(noise.data(), static_cast<qsizetype>(noise.size()))},
      {"JPEG cut in its header", 'JPEG', jpeg.left(30)},
      {"noise as JPEG", 'JPEG', QByteArray(noise.data(), static_cast<qsizetype>(noise.size()))},
      {"noise as BMP", 'BMPf', QByteArray(noise.data(), static_cast<qsizetype>(noise.size()))},
      {"noise as GIF", 'GIFf', QByteArray(noise.data(), static_cast<qsizetype>(noise.size()))},
      {"noise as TIFF", 'TIFF', QByteArray(noise.data(), static_cast<qsizetype>(noise.size()))},
      {"noise as PICT", 'PICT', QByteArray(noise.data(), static_cast<qsizetype>(noise.size()))},
      {"empty", 'PNGf', QByteArray()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentInstance ci = nullptr;
    ASSERT_EQ(OpenADefaultComponent(GraphicsImporterComponentType, c.subType, &ci), noErr);
    Instance gi(ci);
    Handle h = NewHandle(c.bytes.size());
    if (c.bytes.size() > 0) std::memcpy(*h, c.bytes.constData(), c.bytes.size());
    ASSERT_EQ(GraphicsImportSetDataHandle(ci, h), noErr);
    gDataHandles.push_back(h);
    World dst = MakeWorld(32, 20, 20);
    ASSERT_EQ(GraphicsImportSetGWorld(ci, dst.get(), nullptr), noErr);
    const OSErr drawn = GraphicsImportDraw(ci);
    // A reader may show what it could decode of a cut file; it never crashes or overreads.
    if (std::string(c.name).find("cut in its data") == std::string::npos) {
      EXPECT_NE(drawn, noErr);
      Rect r;
      EXPECT_NE(GraphicsImportGetNaturalBounds(ci, &r), noErr);
    }
  }
}

// Records a picture, wraps it as a file and compares the importer's drawing with DrawPicture's.
// That second drawing needs the picture handle, so it is killed only at the end.
TEST_F(GraphicsImporterTest, PictFilesDrawLikeThePictureItself) {
  World canvas = MakeWorld(32, 8, 6);
  PicHandle pic = nullptr;
  {
    GWorldSaver saver(canvas.get());
    const Rect frame = MakeRect(0, 0, 6, 8);
    pic = OpenPicture(&frame);
    ASSERT_NE(pic, nullptr);
    const RGBColor red{0xFFFF, 0, 0};
    RGBForeColor(&red);
    const Rect box = MakeRect(1, 2, 4, 6);
    PaintRect(&box);
    EXPECT_EQ(ClosePicture(), noErr);
  }
  // A PICT file has a 512-byte header in front of the picture data; zeros are enough for it here.
  std::vector<char> file(512, 0);
  file.insert(file.end(), *pic, *pic + GetHandleSize(pic));
  Instance gi = OpenOn(MakeFourCC("PICT"), file.data(), static_cast<int64_t>(file.size()));
  bool valid = false;
  ASSERT_EQ(GraphicsImportValidate(gi.get(), &valid), noErr);
  EXPECT_TRUE(valid);
  Rect natural;
  ASSERT_EQ(GraphicsImportGetNaturalBounds(gi.get(), &natural), noErr);
  EXPECT_TRUE(natural == MakeRect(0, 0, 6, 8));

  World got = MakeWorld(32, 8, 6);
  World want = MakeWorld(32, 8, 6);
  ASSERT_EQ(GraphicsImportSetGWorld(gi.get(), got.get(), nullptr), noErr);
  ASSERT_EQ(GraphicsImportDraw(gi.get()), noErr);
  {
    GWorldSaver saver(want.get());
    EXPECT_EQ(DrawPicture(pic, &natural), noErr);
  }
  ExpectSamePixels(got->portPixMap, want->portPixMap);
  uint64_t v = 0;
  // The box spans columns 2 to 5 and rows 1 to 3, so (3, 2) lies inside it. Without this check two
  // blank worlds would also compare equal.
  ASSERT_TRUE(GetPixelValue(got->portPixMap, 3, 2, &v));
  EXPECT_EQ(v & 0xFFFFFF, 0xFF0000u);

  // The same picture cut short draws with an error code.
  std::vector<char> cut(file.begin(), file.end() - 12);
  Instance broken = OpenOn(MakeFourCC("PICT"), cut.data(), static_cast<int64_t>(cut.size()));
  World dst = MakeWorld(32, 8, 6);
  ASSERT_EQ(GraphicsImportSetGWorld(broken.get(), dst.get(), nullptr), noErr);
  EXPECT_NE(GraphicsImportDraw(broken.get()), noErr);
  KillPicture(pic);
}

// The reference is made from a handle alone and no subtype is given, so the importer has to be
// picked by looking at the bytes.
TEST_F(GraphicsImporterTest, ImporterIsFoundByContent) {
  const QByteArray png = Encode(ColourImage(4, 4), "PNG");
  Handle h = nullptr;
  ASSERT_EQ(PtrToHand(png.constData(), &h, png.size()), noErr);
  Handle ref = nullptr;
  ASSERT_EQ(NewHandleDataRef(h, &ref), noErr);
  ComponentInstance gi = nullptr;
  ASSERT_EQ(GetGraphicsImporterForDataRef(ref, HandleDataHandlerSubType, &gi), noErr);
  ComponentDescription cd;
  ASSERT_EQ(GetComponentInfo(gi, &cd, nullptr, nullptr), noErr);
  EXPECT_EQ(cd.componentSubType, MakeFourCC("PNGf"));
  (void)CloseComponent(gi);
  DisposeHandle(ref);
  DisposeHandle(h);

  std::vector<char> noise(64, 'q');
  ASSERT_EQ(PtrToHand(noise.data(), &h, 64), noErr);
  ASSERT_EQ(NewHandleDataRef(h, &ref), noErr);
  EXPECT_EQ(GetGraphicsImporterForDataRef(ref, HandleDataHandlerSubType, &gi), noImporterErr);
  // gi still held the instance from the first lookup when the second call was made, so this shows
  // that a failed lookup sets it to null.
  EXPECT_EQ(gi, nullptr);
  DisposeHandle(ref);
  DisposeHandle(h);
}

// An importer written the way the viewer's own is: it answers only its description and where
// its data lies, and the base draws by decompressing that data.
struct RawImporter {
  // self is the instance callers hold; base is opened behind it and takes the requests not
  // answered here.
  ComponentInstance self = nullptr;
  ComponentInstance base = nullptr;
};
// Read by RawImporterEntry, so it must be filled before an instance is asked for its description
// and disposed only after the last one is closed.
ImageDescriptionHandle gRawDescription = nullptr;
// Not zero, so a base that ignored the reported offset would draw the wrong bytes.
constexpr int64_t kRawOffset = 10;

// The open request allocates the state and stores it in the instance, and later requests get it
// back through storage. Requests without a case go to the base, so they need that state to exist.
ComponentResult RawImporterEntry(const ComponentParameters& p, void* storage) {
  auto* s = static_cast<RawImporter*>(storage);
  switch (p.what) {
    case kComponentOpenSelect: {
      auto* st = new RawImporter;
      st->self = reinterpret_cast<ComponentInstance>(p.Param(0));
      (void)SetComponentInstanceStorage(st->self, st);
      // The base is given this instance, which lets it put its questions about the description and
      // the data to the cases below.
      return OpenBaseGraphicsImporterDelegate(st->self, &st->base);
    }
    case kComponentCloseSelect:
      if (s != nullptr) {
        (void)CloseComponent(s->base);
        delete s;
      }
      return noErr;
    case kGraphicsImportGetImageDescriptionSelect: {
      auto* out = reinterpret_cast<ImageDescriptionHandle*>(p.Param(0));
      // Callers dispose the description they get, so each receives a copy and the global one stays
      // whole.
      return CopyImageDescription(gRawDescription, out);
    }
    case kGraphicsImportGetDataOffsetAndSizeSelect:
    case kGraphicsImportGetDataOffsetAndSize64Select:
      *reinterpret_cast<int64_t*>(p.Param(0)) = kRawOffset;
      *reinterpret_cast<int64_t*>(p.Param(1)) = gRawDescription->dataSize;
      return noErr;
    default:
      return DelegateComponentCall(p, s->base);
  }
}

TEST_F(GraphicsImporterTest, BaseDrawsForATargetThroughItsDescriptionAndData) {
  World src = MakeWorld(32, 4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) SetPixelValue(src->portPixMap, x, y, 0xFF000000u | (x << 20) | y);
  }
  ASSERT_EQ(MakeImageDescriptionForPixMap(src->portPixMap, &gRawDescription), noErr);
  std::vector<char> data(kRawOffset, 0);
  const int64_t rb = QTGetPixMapHandleRowBytes(src->portPixMap);
  // Four pixels of 4 bytes fill a row exactly. With any padding, the 48 bytes copied below would
  // not be three whole rows.
  ASSERT_EQ(rb, 16);
  data.insert(data.end(), GetPixBaseAddr(src->portPixMap), GetPixBaseAddr(src->portPixMap) + 48);

  ComponentDescription cd;
  cd.componentType = GraphicsImporterComponentType;
  cd.componentSubType = MakeFourCC("TRAW");
  cd.componentManufacturer = MakeFourCC("test");
  Component c = RegisterComponent(cd, RawImporterEntry, 0, "raw test", "");
  ASSERT_NE(c, nullptr);
  {
    // The inner scope ends the importer's life before the component is unregistered and the
    // description it serves is disposed.
    Instance gi = OpenOn(MakeFourCC("TRAW"), data.data(), static_cast<int64_t>(data.size()));
    Rect natural;
    ASSERT_EQ(GraphicsImportGetNaturalBounds(gi.get(), &natural), noErr);
    // RawImporterEntry has no case for the natural bounds, so the base has to work them out from
    // the description: 4 wide, 3 high.
    EXPECT_TRUE(natural == MakeRect(0, 0, 3, 4));
    World got = MakeWorld(32, 8, 6);
    World want = MakeWorld(32, 8, 6);
    const Rect twice = MakeRect(0, 0, 6, 8);
    ASSERT_EQ(GraphicsImportSetGWorld(gi.get(), got.get(), nullptr), noErr);
    ASSERT_EQ(GraphicsImportSetBoundsRect(gi.get(), &twice), noErr);
    ASSERT_EQ(GraphicsImportDraw(gi.get()), noErr);
    ASSERT_EQ(CopyBits(src->portPixMap, want->portPixMap, &natural, &twice, ditherCopy, nullptr),
              noErr);
    ExpectSamePixels(got->portPixMap, want->portPixMap);
  }
  EXPECT_EQ(UnregisterComponent(c), noErr);
  DisposeImageDescription(gRawDescription);
  gRawDescription = nullptr;
}

}  // namespace
}  // namespace media
