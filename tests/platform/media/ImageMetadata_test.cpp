#include "media/ImageMetadata.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <cstring>
#include <string>
#include <vector>

#include "media/GraphicsImporter.h"
#include "media/MediaLayer.h"
#include "tests/platform/media/media_test_support.h"
#include "tests/support/exif_fixtures.h"

namespace media {
namespace {

using namespace exif_fixtures;

std::vector<uint8_t> Encode(const char* format) {
  QImage image(6, 4, QImage::Format_RGB32);
  image.fill(qRgb(200, 80, 30));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

struct Container {
  QTAtomContainer c = nullptr;
  Container() { EXPECT_EQ(QTNewAtomContainer(&c), noErr); }
  ~Container() { (void)QTDisposeAtomContainer(c); }
  // The data and type of the entry with `key`; false when there is none.
  bool Get(FourCC key, std::vector<uint8_t>* data, int32_t* type = nullptr) const {
    QTAtomID id = 0;
    const QTAtom atom = QTFindChildByIndex(c, kParentAtomIsContainer, key, 1, &id);
    if (atom == 0) return false;
    int64_t size = 0;
    Ptr p = nullptr;
    if (QTGetAtomDataPtr(c, atom, &size, &p) != noErr) return false;
    data->assign(reinterpret_cast<uint8_t*>(p), reinterpret_cast<uint8_t*>(p) + size);
    if (type != nullptr) *type = id;
    return true;
  }
};

class ImageMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitializeMediaLayer(), noErr); }
};

TEST_F(ImageMetadataTest, JpegEntriesArriveByFamilyAndTagWithTheirTypeAndBigEndianValues) {
  const std::vector<uint8_t> jpeg = JpegWithExif(Encode("JPEG"), CameraTiff().bytes);
  Container meta;
  ASSERT_EQ(AddImageMetadata(jpeg.data(), jpeg.size(), meta.c), noErr);

  std::vector<uint8_t> v;
  int32_t type = 0;
  ASSERT_TRUE(meta.Get(MetadataKey(kMetadataFamilyTiff, 0x010F), &v, &type));
  EXPECT_EQ(type, kTiffAscii);
  EXPECT_EQ(std::string(v.begin(), v.end()), std::string("NIKON\0", 6));
  ASSERT_TRUE(meta.Get(MetadataKey(kMetadataFamilyTiff, 0x0102), &v, &type));
  EXPECT_EQ(type, kTiffShort);
  EXPECT_EQ(v, (std::vector<uint8_t>{0, 8, 0, 8, 0, 8}));
  ASSERT_TRUE(meta.Get(MetadataKey(kMetadataFamilyExif, 0x829A), &v, &type));
  EXPECT_EQ(type, kTiffRational);
  EXPECT_EQ(v, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 125}));
  ASSERT_TRUE(meta.Get(MetadataKey(kMetadataFamilyExif, 0x9000), &v, &type));
  EXPECT_EQ(type, kTiffUndefined);
  EXPECT_EQ(std::string(v.begin(), v.end()), "0221");
  ASSERT_TRUE(meta.Get(MetadataKey(kMetadataFamilyGps, 0x0002), &v, &type));
  EXPECT_EQ(v.size(), 24u);
  // The pointers to the sub-IFDs are structure, not entries a person reads, but they are
  // IFD0 tags: they may be there; the sub-IFDs' own entries must not land in IFD0's family.
  EXPECT_FALSE(meta.Get(MetadataKey(kMetadataFamilyTiff, 0x829A), &v));
}

TEST_F(ImageMetadataTest, TheJpegImporterAnswersTheSameEntries) {
  const std::vector<uint8_t> jpeg = JpegWithExif(Encode("JPEG"), CameraTiff().bytes);
  ComponentInstance ci = nullptr;
  ASSERT_EQ(OpenADefaultComponent(GraphicsImporterComponentType, MakeFourCC("JPEG"), &ci), noErr);
  test_support::Instance gi(ci);
  Handle h = nullptr;
  ASSERT_EQ(PtrToHand(jpeg.data(), &h, static_cast<int64_t>(jpeg.size())), noErr);
  ASSERT_EQ(GraphicsImportSetDataHandle(ci, h), noErr);
  Container meta;
  EXPECT_EQ(GraphicsImportGetImageMetadata(ci, meta.c), noErr);
  std::vector<uint8_t> v;
  EXPECT_TRUE(meta.Get(MetadataKey(kMetadataFamilyTiff, 0x0110), &v));
  EXPECT_EQ(GraphicsImportGetImageMetadata(ci, nullptr), paramErr);
  gi.reset();
  DisposeHandle(h);
}

TEST_F(ImageMetadataTest, ATiffFileShowsItsOwnTags) {
  const std::vector<uint8_t> tiff = Encode("TIFF");
  Container meta;
  ASSERT_EQ(AddImageMetadata(tiff.data(), tiff.size(), meta.c), noErr);
  std::vector<uint8_t> v;
  int32_t type = 0;
  ASSERT_TRUE(meta.Get(MetadataKey(kMetadataFamilyTiff, 0x0100), &v, &type));
  // Width 6, stored as SHORT or LONG as the writer chose.
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back(), 6);
}

TEST_F(ImageMetadataTest, FilesWithoutMetadataAnswerNoMetadata) {
  for (const char* format : {"JPEG", "PNG", "BMP"}) {
    SCOPED_TRACE(format);
    const std::vector<uint8_t> bytes = Encode(format);
    Container meta;
    EXPECT_EQ(AddImageMetadata(bytes.data(), bytes.size(), meta.c), noImageMetadataErr);
    EXPECT_EQ(QTCountChildren(meta.c, kParentAtomIsContainer), 0);
  }
  const uint8_t junk[] = {1, 2, 3, 4, 5};
  Container meta;
  EXPECT_EQ(AddImageMetadata(junk, sizeof junk, meta.c), noImageMetadataErr);
  EXPECT_EQ(AddImageMetadata(nullptr, 4, meta.c), paramErr);
  EXPECT_EQ(AddImageMetadata(junk, sizeof junk, nullptr), paramErr);
}

// Each way of damaging the block gives "no metadata" and leaves the container empty: no
// half-read values, no crash, no read outside the block (the tests run under ASan).
TEST_F(ImageMetadataTest, DamagedBlocksGiveNoMetadata) {
  const std::vector<uint8_t> body = Encode("JPEG");
  const TiffBlock good = CameraTiff();
  struct Case {
    const char* name;
    std::vector<uint8_t> tiff;
  };
  std::vector<Case> cases;
  {
    // The EXIF IFD cut in the middle of its entries.
    std::vector<uint8_t> t = good.bytes;
    t.resize(good.exifIfd + 2 + 12 + 5);
    cases.push_back({"truncated IFD", t});
  }
  {
    // The EXIF pointer leads back to IFD0, whose pointer leads there again.
    std::vector<uint8_t> t = good.bytes;
    Set32(t, good.exifPointerEntry + 8, 8);
    cases.push_back({"offset loop", t});
  }
  {
    // The shutter speed's count claims 2^31 rationals.
    std::vector<uint8_t> t = good.bytes;
    const size_t shutterEntry = good.exifIfd + 2 + 12;
    ASSERT_EQ(t[shutterEntry], 0x82);
    ASSERT_EQ(t[shutterEntry + 1], 0x9A);
    Set32(t, shutterEntry + 4, 0x80000000u);
    cases.push_back({"count of 2^31", t});
  }
  {
    // The EXIF IFD's offset points far past the end of the block.
    std::vector<uint8_t> t = good.bytes;
    Set32(t, good.exifPointerEntry + 8, 0x7FFFFFF0u);
    cases.push_back({"offset out of bounds", t});
  }
  {
    // IFD0 claims 65535 entries.
    std::vector<uint8_t> t = good.bytes;
    t[8] = 0xFF;
    t[9] = 0xFF;
    cases.push_back({"entry count past the end", t});
  }
  cases.push_back(
      {"header only", std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + 8)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> jpeg = JpegWithExif(body, c.tiff);
    Container meta;
    EXPECT_EQ(AddImageMetadata(jpeg.data(), jpeg.size(), meta.c), noImageMetadataErr);
    EXPECT_EQ(QTCountChildren(meta.c, kParentAtomIsContainer), 0);
  }
}

}  // namespace
}  // namespace media
