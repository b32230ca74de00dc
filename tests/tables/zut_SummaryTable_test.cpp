#include "tables/zut_SummaryTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/dk_PreferencesFile.h"
#include "components/ComponentFrame.h"
#include "imaging/zut_ImageSource.h"
#include "media/ImageFileEncoders.h"
#include "media/ImageMetadata.h"
#include "media/MediaLayer.h"
#include "resources/zut_Resources.h"
#include "tables/ExifTagTable.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/exif_fixtures.h"

namespace {

using namespace exif_fixtures;

bool SetUpComponents() {
  static const bool ready = [] {
    return media::InitializeMediaLayer() == media::noErr &&
           dicom::SetUpMediaComponents() == media::noErr;
  }();
  InstallImageSourceFactory();
  return ready;
}

std::vector<uint8_t> SmallJpeg() {
  media::ExportImage image;
  image.width = 8;
  image.height = 6;
  image.channels = 3;
  image.bitsPerSample = 8;
  for (int i = 0; i < 8 * 6; ++i) image.samples.insert(image.samples.end(), {200, 80, 30});
  std::vector<uint8_t> out;
  EXPECT_EQ(
      media::EncodeImageFile(media::ImageFileFormat::kJpeg, image, media::codecNormalQuality, &out),
      media::noErr);
  return out;
}

// A container holding one entry.
struct OneEntry {
  media::QTAtomContainer c = nullptr;
  OneEntry(uint32_t key, int32_t type, const std::vector<uint8_t>& data) {
    EXPECT_EQ(media::QTNewAtomContainer(&c), media::noErr);
    EXPECT_EQ(media::QTInsertChild(c, media::kParentAtomIsContainer, key, type, 0,
                                   static_cast<int64_t>(data.size()), data.data(), nullptr),
              media::noErr);
  }
  ~OneEntry() { (void)media::QTDisposeAtomContainer(c); }
};

constexpr uint32_t Ex(uint16_t tag) { return media::MetadataKey(media::kMetadataFamilyExif, tag); }
constexpr uint32_t Ti(uint16_t tag) { return media::MetadataKey(media::kMetadataFamilyTiff, tag); }

TEST(SummaryNumbers, SizesSwitchToMegabytesAboveTenThousandKilobytes) {
  struct Case {
    int16_t list, entry;
    int64_t value;
    const char* text;
  } cases[] = {
      {res::FileLabels, 1, 10240000, "10000 KB"},
      {res::FileLabels, 1, 10240000 + 1024, "9.767 MB"},
      {res::FileLabels, 1, 20 * 1024 * 1024, "20 MB"},
      {res::FileLabels, 1, 1536, "1.50 KB"},
      {res::FileLabels, 1, 0, "0 KB"},
      {res::ImageLabels, 7, 4096, "4 KB"},
      {res::ImageLabels, 8, 4096, "4 KB"},
      {res::ImageLabels, 4, 24, "24 bits"},
      {res::FileLabels, 2, 77, "77"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSummaryNumber(c.list, c.entry, c.value), c.text) << c.value;
  }
}

TEST(SummaryNumbers, ResolutionIsOneNumberWhenBothAreEqual) {
  EXPECT_EQ(FormatSummaryResolution(72 << 16, 72 << 16), "72 ppi");
  EXPECT_EQ(FormatSummaryResolution(0x00488000, 0x00488000), "72.50 ppi");
  EXPECT_EQ(FormatSummaryResolution(72 << 16, 0x00488000), "72x72.50 ppi");
}

TEST(ExifTagTable, HoldsNinetyEightDistinctRows) {
  std::set<uint32_t> keys;
  for (int i = 0; i < ExifTagTable::kRowCount; ++i) keys.insert(ExifTagTable::Rows()[i].key);
  EXPECT_EQ(keys.size(), 98u);
}

TEST(ExifTagTable, ValuesAreWrittenAsTheirRowSays) {
  using media::kTiffLong, media::kTiffRational, media::kTiffShort, media::kTiffUndefined,
      media::kTiffAscii, media::kTiffSRational;
  struct Case {
    const char* name;
    uint32_t key;
    int32_t type;
    std::vector<uint8_t> data;
    const char* label;
    const char* text;
  } cases[] = {
      {"shutter 1/125",
       Ex(0x829A),
       kTiffRational,
       {0, 0, 0, 1, 0, 0, 0, 125},
       "Shutter Speed",
       "1/125 sec"},
      // An exposure time of 0/125 has no reciprocal: the pair is shown as stored.
      {"shutter 0/125",
       Ex(0x829A),
       kTiffRational,
       {0, 0, 0, 0, 0, 0, 0, 125},
       "Shutter Speed",
       "0:125 sec"},
      {"aperture 28/10",
       Ex(0x9202),
       kTiffRational,
       {0, 0, 0, 28, 0, 0, 0, 10},
       "Aperture",
       "f 2.8"},
      {"aperture 28/0", Ex(0x9202), kTiffRational, {0, 0, 0, 28, 0, 0, 0, 0}, "Aperture", "f 28:0"},
      {"f-number", Ex(0x829D), kTiffRational, {0, 0, 0, 56, 0, 0, 0, 10}, "F-Number", "F 5.6"},
      {"exposure bias",
       Ex(0x9204),
       kTiffSRational,
       {0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0, 3},
       "Exposure Bias",
       "-1.00 (APEX)"},
      {"focal length",
       Ex(0x920A),
       kTiffRational,
       {0, 0, 0, 35, 0, 0, 0, 2},
       "Focal Length",
       "17.50 mm"},
      {"bits per sample",
       Ti(0x0102),
       kTiffShort,
       {0, 8, 0, 8, 0, 8},
       "Bits per Sample",
       "(8, 8, 8)"},
      {"width as SHORT", Ti(0x0100), kTiffShort, {0x02, 0x80}, "Image Width", "640 px"},
      {"width as LONG", Ti(0x0100), kTiffLong, {0, 0, 0x02, 0x80}, "Image Width", "640 px"},
      {"resolution", Ti(0x011A), kTiffRational, {0, 0, 1, 44, 0, 0, 0, 1}, "X Resolution", "300:1"},
      {"exposure program 9", Ex(0x8822), kTiffShort, {0, 9}, "Exposure", "Unknown"},
      {"exposure program 3", Ex(0x8822), kTiffShort, {0, 3}, "Exposure", "Aperture priority"},
      {"colour space 0xFFFF", Ex(0xA001), kTiffShort, {0xFF, 0xFF}, "Color Space", "Uncalibrated"},
      {"colour space 1", Ex(0xA001), kTiffShort, {0, 1}, "Color Space", "sRGB"},
      {"ISO, any count", Ex(0x8827), kTiffShort, {0, 100}, "ISO Speed", "100"},
      {"ISO, two values", Ex(0x8827), kTiffShort, {0, 100, 0, 200}, "ISO Speed", "(100, 200)"},
      {"date and time",
       Ex(0x9003),
       kTiffAscii,
       {'2', '0', '2', '4', ':', '0', '3', ':', '0', '5',
        ' ', '1', '0', ':', '1', '5', ':', '0', '0', 0},
       "Date and Time of Original",
       "05/03/2024 10:15:00"},
      {"file date and time",
       Ti(0x0132),
       kTiffAscii,
       {'2', '0', '2', '4', ':', '0', '3', ':', '0', '5',
        ' ', '1', '0', ':', '1', '5', ':', '0', '0', 0},
       "Date and Time",
       "05/03/2024 10:15:00"},
      {"EXIF version", Ex(0x9000), kTiffUndefined, {'0', '2', '2', '1'}, "EXIF Version", "2.2.1"},
      {"make", Ti(0x010F), kTiffAscii, {'N', 'I', 'K', 'O', 'N', 0}, "Make", "NIKON"},
      {"date",
       Ex(0x9003),
       kTiffAscii,
       {'2', '0', '2', '4', ':', '0', '3', 0},
       "Date and Time of Original",
       "2024:03"},
      {"user comment",
       Ex(0x9286),
       kTiffUndefined,
       {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i', ' ', ' '},
       "Comment",
       "hi"},
      // A rational row whose data are not rationals gives no text rather than misread bytes.
      {"aperture as SHORT", Ex(0x9202), kTiffShort, {0, 3}, "Aperture", ""},
      {"half a rational", Ex(0x829A), kTiffRational, {0, 0, 0, 1}, "Shutter Speed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneEntry meta(c.key, c.type, c.data);
    EXPECT_EQ(ExifTagTable::CountPresent(false, meta.c), 1);
    EXPECT_EQ(ExifTagTable::GetPresentName(meta.c, 1, false), c.label);
    ExifBlob blob;
    OneEntry* owner = &meta;
    blob.Adopt(owner->c);
    owner->c = nullptr;  // the blob disposes of it
    std::string text = FormatExifValue(&blob, 1);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(FormatExifValue(&blob, 2), "");
  }
}

TEST(ExifTagTable, LongValuesAreCutAtACharacterWithinTheRow) {
  std::string text(70, 'a');
  text[61] = '\xC3';  // "é" across bytes 61 and 62, the 63rd byte being its second half
  text[62] = '\xA9';
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  OneEntry meta(Ti(0x010E), media::kTiffAscii, data);
  ExifBlob blob;
  blob.Adopt(meta.c);
  meta.c = nullptr;
  const std::string shown = FormatExifValue(&blob, 1);
  EXPECT_EQ(shown.size(), 63u);
  EXPECT_EQ(shown.substr(61), "\xC3\xA9");
  data[62] = 'b';
  data[63] = '\xC3';  // now the 63rd and 64th bytes
  data[64] = '\xA9';
  OneEntry meta2(Ti(0x010E), media::kTiffAscii, data);
  ExifBlob blob2;
  blob2.Adopt(meta2.c);
  meta2.c = nullptr;
  EXPECT_EQ(FormatExifValue(&blob2, 1).size(), 63u);
  data[62] = '\xC3';
  data[63] = '\xA9';
  OneEntry meta3(Ti(0x010E), media::kTiffAscii, data);
  ExifBlob blob3;
  blob3.Adopt(meta3.c);
  meta3.c = nullptr;
  // The character would end past byte 63: it goes whole.
  EXPECT_EQ(FormatExifValue(&blob3, 1).size(), 62u);
}

class SummaryTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SetUpComponents()); }

  zut_SummaryTable table_{CP_Frame{0, 0, 236, 400}};
};

TEST_F(SummaryTableTest, CameraGroupListsTheImagesEntriesInTableOrder) {
  const std::vector<uint8_t> jpeg = JpegWithExif(SmallJpeg(), CameraTiff().bytes);
  media::QTAtomContainer c = nullptr;
  ASSERT_EQ(media::QTNewAtomContainer(&c), media::noErr);
  ASSERT_EQ(media::AddImageMetadata(jpeg.data(), jpeg.size(), c), media::noErr);
  auto blob = std::make_unique<ExifBlob>();
  blob->Adopt(c);
  zut_SummaryGroup* previous = nullptr;
  FillCameraGroupFromBlob(&previous, std::move(blob), &table_);
  ASSERT_NE(previous, nullptr);
  EXPECT_EQ(table_.ShownText(),
            "Camera & Photo Info\n"
            "EXIF Version\t2.2.1\n"
            "Bits per Sample\t(8, 8, 8)\n"
            "X Resolution\t300:1\n"
            "Make\tNIKON\n"
            "Model\tD70\n"
            "Shutter Speed\t1/125 sec\n"
            "F-Number\tF 2.8\n"
            "Exposure\tUnknown\n"
            "Color Space\tUncalibrated\n"
            "GPS Latitude Reference\tN\n"
            "GPS Latitude\t(48:1, 51:1, 30:1)\n");
}

TEST_F(SummaryTableTest, NoCameraGroupWithoutExifOrTiffEntries) {
  // GPS alone, and a movie's user data alone, make no camera group.
  for (uint32_t key : {media::MetadataKey(media::kMetadataFamilyGps, 0x0001), 0xA9696E66u}) {
    OneEntry meta(key, media::kTiffAscii, {'N', 0});
    auto blob = std::make_unique<ExifBlob>();
    blob->Adopt(meta.c);
    meta.c = nullptr;
    zut_SummaryGroup* previous = nullptr;
    FillCameraGroupFromBlob(&previous, std::move(blob), &table_);
    EXPECT_EQ(previous, nullptr);
    EXPECT_TRUE(table_.GetRootItems().empty());
  }
}

// A JPEG file through a real image source: its file and image facts, and a damaged EXIF block
// that leaves the camera group out without disturbing the rest.
TEST_F(SummaryTableTest, JpegFileShowsFileImageAndCameraGroups) {
  testdata::TempDir dir;
  const std::vector<uint8_t> body = SmallJpeg();
  TiffBlock damaged = CameraTiff();
  Set32(damaged.bytes, damaged.exifPointerEntry + 8, 8);  // the EXIF IFD loops back to IFD0
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool camera;
  } cases[] = {{"photo.jpg", JpegWithExif(body, CameraTiff().bytes), true},
               {"loop.jpg", JpegWithExif(body, damaged.bytes), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()),
               static_cast<std::streamsize>(c.bytes.size()));
    auto source = std::make_unique<zut_ImageSource>();
    source->Init();
    dk_FileSpec spec;
    ASSERT_EQ(spec.SetFromPath(path), media::noErr);
    ASSERT_EQ(source->OpenFile(kOpenAnyImage, spec), media::noErr);

    zut_SummaryTable table(CP_Frame{0, 0, 236, 400});
    zut_SummaryGroup* previous = nullptr;
    FillFileInfoGroup(source.get(), &table, &previous);
    FillImageInfoGroup(source->GetImporter(), &table, &previous, false);
    FillCameraGroup(&previous, source.get(), &table);
    const std::string text = table.ShownText();
    EXPECT_NE(text.find("File Info\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find("Size\t" +
                  FormatSummaryNumber(res::FileLabels, 1, static_cast<int64_t>(c.bytes.size())) +
                  "\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("MIME Type\timage/jpeg\n"), std::string::npos) << text;
    // The importer calls itself "JPEG"; its MIME type tells that it is an image.
    EXPECT_NE(text.find("Description\tJPEG image\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Modified\t"), std::string::npos) << text;
    EXPECT_NE(text.find("Image Info\nSize (WxH)\t8x6 pixels\nResolution\t72 ppi\n"
                        "Color Space\tRGB Color\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Camera & Photo Info") != std::string::npos, c.camera) << text;
    EXPECT_EQ(text.find("Make\tNIKON") != std::string::npos, c.camera) << text;
    dk_ImageSource::Discard(std::move(source));
  }
}

TEST_F(SummaryTableTest, DicomGroupShowsTheUsersSummaryFieldsThatTheFileHas) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 4;
  spec.columns = 4;
  spec.modality = "CT";
  spec.extra = {{testdata::Tag{0x0010, 0x0010}, "DOE^JANE"},
                {testdata::Tag{0x0010, 0x21C0}, "1"},
                {testdata::Tag{0x0008, 0x1030}, "CHEST  "}};
  const std::string path = dir.file("ct.dcm");
  ASSERT_EQ(testdata::WriteDicom(path, spec), "");
  auto source = std::make_unique<zut_ImageSource>();
  source->Init();
  dk_FileSpec fileSpec;
  ASSERT_EQ(fileSpec.SetFromPath(path), media::noErr);
  ASSERT_EQ(source->OpenFile(kOpenDicom, fileSpec), media::noErr);
  media::ComponentInstance parser = nullptr;
  ASSERT_EQ(source->GetParser(&parser), media::noErr);

  SetPreferencesFolder(dir.path());
  zut_Prefs prefs("ostrel-test", "summary-prefs");
  prefs.SetDefaults();
  ASSERT_EQ(prefs.AddSummaryField("Pregnancy", 0x0010, 0x21C0), media::noErr);

  table_.SetParser(parser);
  zut_SummaryGroup* previous = nullptr;
  FillDicomInfoGroup(&table_, &previous, &prefs);
  const std::string text = table_.ShownText();
  EXPECT_EQ(text.rfind("DICOM Info\n", 0), 0u) << text;
  EXPECT_NE(text.find("Patient Name\tDOE JANE\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Pregnancy\tNot pregnant (1)\n"), std::string::npos) << text;
  // Fields the file lacks get no row.
  EXPECT_EQ(text.find("Image comments"), std::string::npos) << text;

  // Without any field the file has, the group goes.
  zut_SummaryTable empty(CP_Frame{0, 0, 236, 400});
  empty.SetParser(nullptr);
  previous = nullptr;
  FillDicomInfoGroup(&empty, &previous, &prefs);
  EXPECT_TRUE(empty.GetRootItems().empty());
  EXPECT_EQ(previous, nullptr);

  // Without preferences there are no fields to show, and so no group.
  zut_SummaryTable none(CP_Frame{0, 0, 236, 400});
  none.SetParser(parser);
  FillDicomInfoGroup(&none, &previous, nullptr);
  EXPECT_TRUE(none.GetRootItems().empty());
  EXPECT_EQ(previous, nullptr);
  none.SetParser(nullptr);

  SetPreferencesFolder("");
  table_.SetParser(nullptr);
  dk_ImageSource::Discard(std::move(source));
}

TEST_F(SummaryTableTest, AGroupClosedByTheUserStaysClosedAfterARefill) {
  auto fill = [&] {
    table_.RemoveAllRows();
    OneEntry meta(Ti(0x010F), media::kTiffAscii, {'X', 0});
    auto blob = std::make_unique<ExifBlob>();
    blob->Adopt(meta.c);
    meta.c = nullptr;
    zut_SummaryGroup* previous = nullptr;
    FillCameraGroupFromBlob(&previous, std::move(blob), &table_);
    return previous;
  };
  zut_SummaryGroup* group = fill();
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(group->IsExpanded());
  table_.HandleMouseDown(CP_Point{table_.GetItemRect(group).top + 2, 30}, 0);
  EXPECT_FALSE(group->IsExpanded());
  EXPECT_FALSE(table_.IsKindExpanded(kSummaryCamera));
  group = fill();
  EXPECT_FALSE(group->IsExpanded());
  EXPECT_EQ(table_.ShownText(), "Camera & Photo Info\n");
  group->Expand();
  EXPECT_TRUE(fill()->IsExpanded());
}

}  // namespace
