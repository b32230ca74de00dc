// The DICOM graphics importer through the component manager: images and their selection, the
// compression kind of every syntax, overlay planes per frame, the information text, drawing
// against the decompressor's own output, and every file of pydicom and octave-dicom.

#include "components/DicomGraphicsImporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "components/DicomFrameTable.h"
#include "components/DicomGreyPaths.h"
#include "components/DicomImageDescription.h"
#include "components/DicomInflatedSource.h"
#include "components/DicomPixelInfo.h"
#include "components/DicomVR.h"
#include "importer_test_support.h"
#include "media/Fixed.h"
#include "media/ImageCompression.h"
#include "media/Matrix.h"
#include "media/UserData.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using importertest::Importer;
using importertest::MakeWorld32;
using importertest::Pixels32;
using importertest::SmallImage;
using importertest::WriteFile;

// Every case rewrites image.dcm and opens a fresh importer on it, so no selection carries over
// from one case to the next. The index is read back through GetImageIndex even after a refusal,
// which pins down both the error and the state it leaves behind.
TEST(DicomGraphicsImporterTest, CountsAndSelectsImages) {
  testdata::TempDir dir;
  struct Case {
    int frames;
    int32_t index;
    media::OSErr result;
    int32_t selected;  // the image index afterwards
  };
  // Valid indices run from 1 to the frame count. Index 0 is accepted on the one-frame file and
  // reads back as 1, while 2 of 1, 4 of 3 and -1 give -2068 and leave image 1 selected.
  for (const Case& c :
       {Case{1, 0, media::noErr, 1}, Case{1, 1, media::noErr, 1}, Case{1, 2, -2068, 1},
        Case{3, 3, media::noErr, 3}, Case{3, 4, -2068, 1}, Case{3, -1, -2068, 1}}) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, index " << c.index);
    const std::string path = dir.file("image.dcm");
    WriteFile(path, SmallImage(c.frames));
    Importer gi(path);
    int32_t count = 0;
    ASSERT_EQ(media::GraphicsImportGetImageCount(gi.ci(), &count), media::noErr);
    EXPECT_EQ(count, c.frames);
    EXPECT_EQ(media::GraphicsImportSetImageIndex(gi.ci(), c.index), c.result);
    int32_t index = 0;
    ASSERT_EQ(media::GraphicsImportGetImageIndex(gi.ci(), &index), media::noErr);
    EXPECT_EQ(index, c.selected);
    // The bounds are asked for after the refusals too: a rejected index must not stop the importer
    // from describing its image, here 4 by 4 pixels.
    media::Rect bounds{};
    ASSERT_EQ(media::GraphicsImportGetNaturalBounds(gi.ci(), &bounds), media::noErr);
    EXPECT_EQ(bounds.right, 4);
    EXPECT_EQ(bounds.bottom, 4);
  }
}

// An importer given other data describes the new data, not what it learnt from the old.
TEST(DicomGraphicsImporterTest, NewDataReplacesWhatWasLearnt) {
  testdata::TempDir dir;
  const std::string three = dir.file("three.dcm"), one = dir.file("one.dcm");
  WriteFile(three, SmallImage(3));
  // The extra Modality element moves the pixel data further into the second file. Without it, an
  // offset remembered from the first file could pass as the right one for the second.
  importertest::ExtraElements wide;
  wide.before = [](parsertest::DicomBytes& d) { d.Str(0x0008, 0x0060, "CS", "MR"); };
  size_t pixels = 0;
  WriteFile(one, SmallImage(1, wide, &pixels));
  Importer gi(three);
  int32_t count = 0;
  // Asking for the count and selecting image 3 makes the importer take in the first file before
  // the data changes. Image 3 does not exist in the second file, so a selection that survived the
  // change would show in the checks below.
  ASSERT_EQ(media::GraphicsImportGetImageCount(gi.ci(), &count), media::noErr);
  ASSERT_EQ(count, 3);
  ASSERT_EQ(media::GraphicsImportSetImageIndex(gi.ci(), 3), media::noErr);
  media::FSSpec spec;
  ASSERT_EQ(media::NativePathNameToFSSpec(one, &spec), media::noErr);
  ASSERT_EQ(media::GraphicsImportSetDataFile(gi.ci(), &spec), media::noErr);
  ASSERT_EQ(media::GraphicsImportGetImageCount(gi.ci(), &count), media::noErr);
  EXPECT_EQ(count, 1);
  int64_t offset = 0, size = 0;
  // No image is selected after the change of file, so this also checks that the importer returns
  // to a valid one by itself. The size is one frame: 4 × 4 pixels of 2 bytes are 32 bytes.
  ASSERT_EQ(media::GraphicsImportGetDataOffsetAndSize(gi.ci(), &offset, &size), media::noErr);
  EXPECT_EQ(offset, int64_t(pixels));
  EXPECT_EQ(size, 32);
}

TEST(DicomGraphicsImporterTest, DataOfTheSelectedImageLiesInThePixelData) {
  testdata::TempDir dir;
  const std::string path = dir.file("three.dcm");
  size_t pixels = 0;
  WriteFile(path, SmallImage(3, {}, &pixels));
  Importer gi(path);
  for (int32_t image : {1, 3}) {
    ASSERT_EQ(media::GraphicsImportSetImageIndex(gi.ci(), image), media::noErr);
    int64_t offset = 0, size = 0;
    ASSERT_EQ(media::GraphicsImportGetDataOffsetAndSize(gi.ci(), &offset, &size), media::noErr);
    // Frames lie one after the other without gaps: image 1 starts at the pixel data itself, image
    // 3 at 32 × 2 = 64 bytes past it. Images count from 1, hence the subtraction.
    EXPECT_EQ(offset, int64_t(pixels) + 32 * (image - 1));
    EXPECT_EQ(size, 32);
  }
}

TEST(DicomGraphicsImporterTest, RefusedRequestsAndVersion) {
  testdata::TempDir dir;
  const std::string path = dir.file("one.dcm");
  WriteFile(path, SmallImage(1));
  Importer gi(path);
  EXPECT_EQ(media::GetComponentVersion(gi.ci()), 0x00030004);
  for (int16_t what : {int16_t{0x000}, int16_t{0x100}, int16_t{0x200}})
    EXPECT_EQ(media::CallComponentFunction(gi.ci(), what), media::badComponentSelector) << what;
  EXPECT_TRUE(media::ComponentFunctionImplemented(gi.ci(), dicom::kDicomImporterFindFrameSelect));
  // Drawing is the base importer's.
  EXPECT_TRUE(media::ComponentFunctionImplemented(gi.ci(), media::kGraphicsImportDrawSelect));
  // The flag starts false here and is still true when the second file is validated below, so each
  // expected value differs from what the variable held before and has to come from the call.
  bool valid = false;
  EXPECT_EQ(media::GraphicsImportValidate(gi.ci(), &valid), media::noErr);
  EXPECT_TRUE(valid);

  const std::string text = dir.file("text.dcm");
  // 300 bytes reach past the 128-byte preamble and the four-byte DICM mark of a DICOM file, so the
  // refusal does not come from a file too short to hold them. Validation itself succeeds and only
  // its flag says no.
  WriteFile(text, std::vector<uint8_t>(300, 'x'));
  Importer other(text);
  EXPECT_EQ(media::GraphicsImportValidate(other.ci(), &valid), media::noErr);
  EXPECT_FALSE(valid);
}

TEST(DicomGraphicsImporterTest, MediaLayerChoosesItForDicomFiles) {
  testdata::TempDir dir;
  // The second name has no extension, so for that file the choice of importer cannot rest on the
  // extension.
  for (const char* name : {"image.dcm", "IM000001"}) {
    const std::string path = dir.file(name);
    WriteFile(path, SmallImage(2));
    Importer registered(path);  // registers the components
    media::FSSpec spec;
    ASSERT_EQ(media::NativePathNameToFSSpec(path, &spec), media::noErr);
    // This instance is opened by the media layer and does not belong to the Importer object above,
    // which is why the loop closes it itself.
    media::ComponentInstance gi = nullptr;
    ASSERT_EQ(media::GetGraphicsImporterForFile(spec, &gi), media::noErr) << name;
    media::ComponentDescription cd;
    ASSERT_EQ(media::GetComponentInfo(gi, &cd, nullptr, nullptr), media::noErr);
    EXPECT_EQ(cd.componentSubType, media::FourCC{'DICM'}) << name;
    int32_t count = 0;
    EXPECT_EQ(media::GraphicsImportGetImageCount(gi, &count), media::noErr);
    EXPECT_EQ(count, 2);
    (void)media::CloseComponent(gi);
  }
}

// A DICOMDIR with a patient record and two image records with 2×2 8-bit icons, each spanning
// 0..255 (so that the grey values show unchanged), the second the first reversed.
std::vector<uint8_t> DirectoryWithIcons() {
  parsertest::DicomBytes d;
  // The two identifiers are Explicit VR Little Endian as the transfer syntax and Media Storage
  // Directory as the class, which is what marks the file as a DICOMDIR.
  d.Preamble().Meta("1.2.840.10008.1.2.1", "1.2.840.10008.1.3.10");
  // Length 0xFFFFFFFF means undefined: the sequence ends at a delimiter instead of after a byte
  // count. Each such header therefore needs its matching SeqEnd, this one at the end of the
  // function and the icon sequences inside their own records.
  d.Header(0x0004, 0x1220, "SQ", 0xFFFFFFFF);
  // The patient record carries no icon. It makes three records but only two images, so an importer
  // that counted records would report 3.
  d.Item().Str(0x0004, 0x1430, "CS", "PATIENT").ItemEnd();
  for (bool reversed : {false, true}) {
    d.Item().Str(0x0004, 0x1430, "CS", "IMAGE");
    d.Header(0x0088, 0x0200, "SQ", 0xFFFFFFFF).Item();
    d.US(0x0028, 0x0002, 1).Str(0x0028, 0x0004, "CS", "MONOCHROME2");
    d.US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 2);
    d.US(0x0028, 0x0100, 8).US(0x0028, 0x0101, 8).US(0x0028, 0x0102, 7).US(0x0028, 0x0103, 0);
    d.Elem(
        0x7FE0, 0x0010, "OB",
        reversed ? importertest::Bytes({255, 170, 85, 0}) : importertest::Bytes({0, 85, 170, 255}));
    // The closing calls undo the nesting from the inside out: the icon's item, the icon sequence,
    // then the directory record. In another order, the next record would land inside this one.
    d.ItemEnd().SeqEnd().ItemEnd();
  }
  d.SeqEnd();
  return d.bytes;
}

TEST(DicomGraphicsImporterTest, DirectoryIconsAreItsImages) {
  testdata::TempDir dir;
  const std::string path = dir.file("DICOMDIR");
  WriteFile(path, DirectoryWithIcons());
  Importer gi(path);
  int32_t count = 0;
  ASSERT_EQ(media::GraphicsImportGetImageCount(gi.ci(), &count), media::noErr);
  ASSERT_EQ(count, 2);
  for (int32_t image : {1, 2}) {
    ASSERT_EQ(media::GraphicsImportSetImageIndex(gi.ci(), image), media::noErr);
    media::Rect bounds{};
    ASSERT_EQ(media::GraphicsImportGetNaturalBounds(gi.ci(), &bounds), media::noErr);
    EXPECT_EQ(bounds.right, 2);
    EXPECT_EQ(bounds.bottom, 2);
    // Each image gets a new world, so pixels left from the first icon cannot make the second look
    // drawn.
    auto world = MakeWorld32(2, 2);
    ASSERT_EQ(media::GraphicsImportSetGWorld(gi.ci(), world.get(), nullptr), media::noErr);
    ASSERT_EQ(media::GraphicsImportDraw(gi.ci()), media::noErr);
    const std::vector<uint8_t> px = Pixels32(world.get(), 2, 2);
    const int greys[4] = {0, 85, 170, 255};
    for (int i = 0; i < 4; ++i) {
      // Image 2 is the reversed icon, so its pixel 0 must show greys[3], which is 255, and its
      // pixel 3 must show greys[0], which is 0.
      const int grey = greys[image == 1 ? i : 3 - i];
      // Each pixel takes four bytes in the buffer. A grey has equal colour components, so the
      // bytes at 1 and 3 must both hold the stored value.
      EXPECT_EQ(px[4 * i + 1], grey) << image << " " << i;
      EXPECT_EQ(px[4 * i + 3], grey) << image << " " << i;
    }
  }
}

TEST(DicomGraphicsImporterTest, CompressionKindOfEachSyntax) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  // Baseline JPEG carries 8-bit samples, so the source image uses 8 bits for every conversion
  // below to start from the same file.
  spec.rows = spec.columns = 16;
  spec.bitsAllocated = 8;
  spec.bitsStored = 8;
  spec.highBit = 7;
  const std::string native = dir.file("native.dcm");
  ASSERT_EQ(testdata::WriteDicom(native, spec), "");
  struct Case {
    testdata::Syntax syntax;
    media::FourCC kind;
  };
  using S = testdata::Syntax;
  // JPEG-LS has no kind of its own here: the request still succeeds and answers kUnknownCode. A
  // caller must therefore look at the value as well as at the error.
  for (const Case& c : {Case{S::ExplicitLittle, 'NONE'}, Case{S::JpegBaseline, 'JLSY'},
                        Case{S::JpegLosslessSV1, 'JLLS'}, Case{S::JpegLossless, 'JP14'},
                        Case{S::Rle, 'JRLE'}, Case{S::Jpeg2000Lossless, 'J2LL'},
                        Case{S::Jpeg2000, 'J2LS'}, Case{S::JpegLs, dicom::kUnknownCode}}) {
    SCOPED_TRACE(testdata::SyntaxName(c.syntax));
    std::string path = native;
    if (c.syntax != S::ExplicitLittle) {
      path = dir.file(std::string(testdata::SyntaxName(c.syntax)) + ".dcm");
      testdata::ConvertOptions options;
      // The first-order lossless syntax fixes the selection value at 1, while the general one
      // allows others. Predictor 6 gives the general syntax a stream that the SV1 syntax could not
      // carry.
      options.predictor = 6;
      ASSERT_EQ(testdata::ConvertTransferSyntax(native, path, c.syntax, options), "");
    }
    Importer gi(path);
    media::FourCC kind = 0;
    ASSERT_EQ(dicom::DicomImporterGetCompressionKind(gi.ci(), &kind), media::noErr);
    // The codes are compared as text so that a failure prints four readable characters instead of
    // a large integer.
    EXPECT_EQ(media::FourCCToString(kind), media::FourCCToString(c.kind));
  }
  Importer gi(native);
  EXPECT_EQ(media::CallComponentFunction(gi.ci(), dicom::kDicomImporterGetImagePropertySelect,
                                         media::FourCC{'G_XX'}, nullptr),
            media::paramErr);
}

// Two overlay planes: 6000 (512 × 256, origin 1\1) on frames 2 and 3, 6002 (16 × 8, origin
// 11\21, its own data) on frame 2 only, in a four-frame image.
std::vector<uint8_t> OverlayImage(size_t* secondDataPosition) {
  // Packs row and column as two signed 16-bit values, low byte first: origin(11, 21) gives the
  // bytes 0B 00 15 00. DICOM counts both from 1, so 1\1 is the top left pixel.
  auto origin = [](int16_t r, int16_t c) {
    return importertest::Bytes({uint8_t(r), uint8_t(r >> 8), uint8_t(c), uint8_t(c >> 8)});
  };
  importertest::ExtraElements extra;
  // This runs inside the SmallImage call at the end, while the file is being built, and only then
  // is *secondDataPosition set. The captured references stay valid because that call returns
  // before the function does.
  extra.after = [&](parsertest::DicomBytes& d) {
    d.US(0x6000, 0x0010, 256).US(0x6000, 0x0011, 512).Str(0x6000, 0x0015, "IS", "2");
    d.Str(0x6000, 0x0040, "CS", "G").Elem(0x6000, 0x0050, "SS", origin(1, 1));
    // Element 0051 is the first image frame the plane applies to and 0015 the number of frames
    // from there on: 2 frames from frame 2 cover frames 2 and 3. One bit allocated at position 0
    // means the plane has its own packed data.
    d.US(0x6000, 0x0051, 2).US(0x6000, 0x0100, 1).US(0x6000, 0x0102, 0);
    d.Elem(0x6000, 0x3000, "OW", std::vector<uint8_t>(512 * 256 / 8, 0x0F));
    d.US(0x6002, 0x0010, 8).US(0x6002, 0x0011, 16).Str(0x6002, 0x0015, "IS", "1");
    d.Str(0x6002, 0x0040, "CS", "G").Elem(0x6002, 0x0050, "SS", origin(11, 21));
    d.US(0x6002, 0x0051, 2).US(0x6002, 0x0100, 1).US(0x6002, 0x0102, 0);
    // The header is written apart from its value so that the position can be taken between the
    // two, at the first data byte. 16 × 8 pixels at one bit each make the 16 bytes announced here.
    d.Header(0x6002, 0x3000, "OW", 16);
    *secondDataPosition = d.size();
    std::vector<uint8_t> data;
    // Each byte equals its own index, so a read that starts in the wrong place or returns the
    // other plane's data cannot match.
    for (uint8_t i = 0; i < 16; ++i) data.push_back(i);
    d.Raw(data);
  };
  return SmallImage(4, extra);
}

TEST(DicomGraphicsImporterTest, OverlayPlanesOfEachFrame) {
  testdata::TempDir dir;
  const std::string path = dir.file("overlays.dcm");
  size_t secondData = 0;
  WriteFile(path, OverlayImage(&secondData));
  Importer gi(path);
  media::ComponentInstance ci = gi.ci();
  uint8_t has = 0;
  ASSERT_EQ(dicom::DicomImporterHasOverlays(ci, &has), media::noErr);
  EXPECT_EQ(has, 1);

  struct Case {
    int32_t image;
    int32_t planes;
  };
  // In the DicomImporter calls, a "frame" is an overlay plane of the selected image, not a frame
  // of the image, and its count changes with the image index. Only image 2 lies in the range of
  // both planes; image 3 has plane 6000 alone.
  for (const Case& c : {Case{1, 0}, Case{2, 2}, Case{3, 1}, Case{4, 0}}) {
    ASSERT_EQ(media::GraphicsImportSetImageIndex(ci, c.image), media::noErr);
    // Starting from -1 shows that the 0 for images 1 and 4 was written by the call. Having no
    // planes is not an error for the count, but asking for the current plane or its bounds then
    // gives kNoFrames.
    int32_t count = -1;
    ASSERT_EQ(dicom::DicomImporterGetFrameCount(ci, &count), media::noErr);
    EXPECT_EQ(count, c.planes) << c.image;
    if (c.planes == 0) {
      int32_t frame = 0;
      media::Rect r{};
      EXPECT_EQ(dicom::DicomImporterGetFrame(ci, &frame), dicom::kNoFrames);
      EXPECT_EQ(dicom::DicomImporterGetOverlayBounds(ci, &r), dicom::kNoFrames);
      EXPECT_EQ(dicom::DicomImporterSetFrame(ci, 1), -2068);
    }
  }

  ASSERT_EQ(media::GraphicsImportSetImageIndex(ci, 2), media::noErr);
  EXPECT_EQ(dicom::DicomImporterSetFrame(ci, 3), -2068);
  int32_t number = 0, position = -1;
  // GetFrameNumberAt goes from position to number and FindFrame from number to position. Both
  // count from 1 within the selected image, and both refuse with -2068 what lies outside its two
  // planes.
  ASSERT_EQ(dicom::DicomImporterGetFrameNumberAt(ci, 2, &number), media::noErr);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(dicom::DicomImporterGetFrameNumberAt(ci, 3, &number), -2068);
  ASSERT_EQ(dicom::DicomImporterFindFrame(ci, 1, &position), media::noErr);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(dicom::DicomImporterFindFrame(ci, 5, &position), -2068);

  struct Bounds {
    int32_t frame;
    media::Rect rect;  // top, left, bottom, right
    int32_t width, height;
  };
  // The 1-based origin becomes a 0-based rectangle: 11\21 with 8 rows and 16 columns gives top 10,
  // left 20, bottom 10 + 8 = 18 and right 20 + 16 = 36. The description keeps the plane's own
  // size, without the origin.
  for (const Bounds& b : {Bounds{1, media::MakeRect(0, 0, 256, 512), 512, 256},
                          Bounds{2, media::MakeRect(10, 20, 18, 36), 16, 8}}) {
    ASSERT_EQ(dicom::DicomImporterSetFrame(ci, b.frame), media::noErr);
    media::Rect r{};
    ASSERT_EQ(dicom::DicomImporterGetOverlayBounds(ci, &r), media::noErr);
    EXPECT_EQ(r.top, b.rect.top) << b.frame;
    EXPECT_EQ(r.left, b.rect.left) << b.frame;
    EXPECT_EQ(r.bottom, b.rect.bottom) << b.frame;
    EXPECT_EQ(r.right, b.rect.right) << b.frame;
    // The caller owns the description it gets back and has to dispose of it on each pass.
    media::ImageDescriptionHandle desc = nullptr;
    ASSERT_EQ(dicom::DicomImporterGetFrameImageDescription(ci, &desc), media::noErr);
    EXPECT_EQ(desc->width, b.width);
    EXPECT_EQ(desc->height, b.height);
    media::DisposeImageDescription(desc);
  }

  // Reading plane 2's data keeps frame 1 selected.
  ASSERT_EQ(dicom::DicomImporterSetFrame(ci, 1), media::noErr);
  // ReadOverlayData wants an empty output handle. The call at the end of this part passes the same
  // variable while it still holds the first result and must get kOutputNotNull, so the handle the
  // owner frees is not overwritten.
  media::Handle data = nullptr;
  ASSERT_EQ(dicom::DicomImporterReadOverlayData(ci, 2, &data), media::noErr);
  media::HandleOwner owner(data);
  ASSERT_EQ(media::GetHandleSize(data), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(uint8_t((*data)[i]), i);
  int32_t frame = 0;
  ASSERT_EQ(dicom::DicomImporterGetFrame(ci, &frame), media::noErr);
  EXPECT_EQ(frame, 1);
  int64_t at = 0, length = 0;
  // GetOverlayPlaneInfo takes no plane argument and describes the selected one, so plane 2 has to
  // be selected first. ReadOverlayData, by contrast, names its plane and leaves the selection
  // alone.
  ASSERT_EQ(dicom::DicomImporterSetFrame(ci, 2), media::noErr);
  ASSERT_EQ(dicom::DicomImporterGetOverlayPlaneInfo(ci, &at, &length), media::noErr);
  EXPECT_EQ(at, int64_t(secondData));
  EXPECT_EQ(length, 16);
  EXPECT_EQ(dicom::DicomImporterReadOverlayData(ci, 1, &data), dicom::kOutputNotNull);

  // A file without overlays.
  const std::string plain = dir.file("plain.dcm");
  WriteFile(plain, SmallImage(1));
  Importer other(plain);
  ASSERT_EQ(dicom::DicomImporterHasOverlays(other.ci(), &has), media::noErr);
  EXPECT_EQ(has, 0);
}

// Planes in the pixel data's high bits lie in the frame at their Image Frame Origin; a plane
// without one belongs to frame 1, and the planes of another frame cannot be listed.
TEST(DicomGraphicsImporterTest, EmbeddedPlanesAndPlanesWithoutFrameOrigin) {
  testdata::TempDir dir;
  importertest::ExtraElements embedded;
  embedded.after = [](parsertest::DicomBytes& d) {
    d.US(0x6000, 0x0010, 4).US(0x6000, 0x0011, 4).Str(0x6000, 0x0040, "CS", "G");
    // With 16 bits allocated and bit position 11, the plane sits in bit 11 of each pixel word, and
    // there is no overlay data element at all. An origin of 3 ties it to the third image.
    d.US(0x6000, 0x0051, 3).US(0x6000, 0x0100, 16).US(0x6000, 0x0102, 11);
  };
  const std::string path = dir.file("embedded.dcm");
  size_t pixels = 0;
  WriteFile(path, SmallImage(3, embedded, &pixels));
  Importer gi(path);
  ASSERT_EQ(media::GraphicsImportSetImageIndex(gi.ci(), 3), media::noErr);
  ASSERT_EQ(dicom::DicomImporterSetFrame(gi.ci(), 1), media::noErr);
  int64_t at = 0, length = 0;
  ASSERT_EQ(dicom::DicomImporterGetOverlayPlaneInfo(gi.ci(), &at, &length), media::noErr);
  // The plane's data is the whole of image frame 3: it starts two frames of 32 bytes after the
  // pixel data and is 32 bytes long, since all 16 words are needed to pick one bit from each.
  EXPECT_EQ(at, int64_t(pixels) + 2 * 32);
  EXPECT_EQ(length, 32);
  media::ImageDescriptionHandle desc = nullptr;
  ASSERT_EQ(dicom::DicomImporterGetFrameImageDescription(gi.ci(), &desc), media::noErr);
  EXPECT_EQ(desc->width, 4);
  // Decoded, the plane marks exactly the pixels whose bit 11 is set.
  media::Handle data = nullptr;
  ASSERT_EQ(dicom::DicomImporterReadOverlayData(gi.ci(), 1, &data), media::noErr);
  media::HandleOwner dataOwner(data);
  media::GWorldPtr world = nullptr;
  const media::Rect r = media::MakeRect(0, 0, 4, 4);
  // An 8-bit world keeps one byte per pixel, so the check below can compare pixels byte by byte.
  ASSERT_EQ(media::QTNewGWorld(&world, 8, &r, nullptr, nullptr, 0), media::noErr);
  importertest::World worldOwner(world);
  ASSERT_EQ(
      media::FDecompressImage(*data, 32, desc, media::GetGWorldPixMap(world), nullptr, nullptr,
                              media::srcCopy, nullptr, media::codecNormalQuality, nullptr),
      media::noErr);
  media::DisposeImageDescription(desc);
  media::PixMapHandle pm = media::GetGWorldPixMap(world);
  // The pixels are locked before their base address is taken, because the pointer is only good
  // while they cannot move.
  media::LockPixels(pm);
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
  std::vector<bool> set, marked;
  for (int i = 0; i < 16; ++i) {
    // Frame 3 starts at counter 32. Pixel 0 gives 32 × 257 = 0x2020, masked to 0x020, with bit 11
    // clear; pixel 8 gives 40 × 257 = 0x2828, masked to 0x828, with the bit set. The plane thus
    // covers pixels 8 to 15, the lower two rows.
    const int value = ((32 + i) * 257) & 0x0FFF;  // SmallImage's value of pixel i of frame 3
    set.push_back((value & 0x800) != 0);
    // Rows are stepped by the map's row bytes, which may be more than the four pixels in use:
    // pixel 5 is read from row 1, column 1.
    marked.push_back(base[(i / 4) * media::GetPixRowBytes(pm) + i % 4] != base[0]);
  }
  // Pixel 0 is the reference for "not marked" or "marked": compare as classes.
  if (set[0]) marked.flip();
  EXPECT_EQ(marked, set);
  // If no pixel had the bit set, a plane decoded as blank would match. This makes sure the test
  // image has something to find.
  EXPECT_NE(std::count(set.begin(), set.end(), true), 0);

  importertest::ExtraElements noOrigin;
  noOrigin.after = [](parsertest::DicomBytes& d) {
    d.US(0x6000, 0x0010, 4).US(0x6000, 0x0011, 4).Str(0x6000, 0x0040, "CS", "G");
    d.US(0x6000, 0x0100, 1).US(0x6000, 0x0102, 0);
    d.Elem(0x6000, 0x3000, "OW", std::vector<uint8_t>(2, 0xFF));
  };
  const std::string second = dir.file("no-origin.dcm");
  WriteFile(second, SmallImage(2, noOrigin));
  Importer other(second);
  int32_t count = 0;
  // No image has been selected yet, so this asks about the first one. For image 2 the request
  // fails with kElementNotFound instead of answering 0, unlike images outside the range of planes
  // that do state their origin.
  ASSERT_EQ(dicom::DicomImporterGetFrameCount(other.ci(), &count), media::noErr);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(media::GraphicsImportSetImageIndex(other.ci(), 2), media::noErr);
  EXPECT_EQ(dicom::DicomImporterGetFrameCount(other.ci(), &count), dicom::kElementNotFound);
}

// Collects the importer's metadata in a fresh user data list and returns its first information
// text, or an empty string if there is none. The checks inside are EXPECT because ASSERT needs a
// function that returns nothing.
std::string InfoText(const std::string& path) {
  Importer gi(path);
  media::UserData ud = nullptr;
  EXPECT_EQ(media::NewUserData(&ud), media::noErr);
  EXPECT_EQ(media::CallComponentFunction(gi.ci(), media::kGraphicsImportGetMetaDataSelect, ud),
            media::noErr);
  // The handle starts empty and takes the size of the text. The text has no closing zero, so the
  // string is built from the handle's size.
  media::HandleOwner text(media::NewHandle(0));
  std::string out;
  if (media::GetUserDataText(ud, text.get(), media::kUserDataTextInformation, 1, 0) == 0)
    out.assign(*text.get(), size_t(media::GetHandleSize(text.get())));
  media::DisposeUserData(ud);
  return out;
}

TEST(DicomGraphicsImporterTest, InformationTextLines) {
  testdata::TempDir dir;
  const std::string two = dir.file("two.dcm");
  importertest::ExtraElements patient;
  // Modality is written before the patient's name, as tag order demands, yet the text puts the
  // name first: the order of lines does not follow the file. Each line, the last included, ends in
  // a carriage return.
  patient.before = [](parsertest::DicomBytes& d) {
    d.Str(0x0008, 0x0060, "CS", "CT").Str(0x0010, 0x0010, "PN", "Doe^Jane");
  };
  WriteFile(two, SmallImage(1, patient));
  EXPECT_EQ(InfoText(two), "Patient name: Doe^Jane\rModality: CT\r");

  const std::string none = dir.file("none.dcm");
  WriteFile(none, SmallImage(1));
  EXPECT_EQ(InfoText(none), "");

  // A value too long for a line is cut so that the line with its return fits 255 bytes.
  const std::string longName = dir.file("long.dcm");
  importertest::ExtraElements institution;
  // 300 characters are far beyond the 64 that DICOM allows for this type, so the line must be cut.
  // The label with its colon and space takes 18 bytes and the return 1, which leaves 236 letters:
  // 18 + 236 + 1 = 255.
  institution.before = [](parsertest::DicomBytes& d) {
    d.Str(0x0008, 0x0080, "LO", std::string(300, 'A'));
  };
  WriteFile(longName, SmallImage(1, institution));
  const std::string text = InfoText(longName);
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text.rfind("Institution Name: AAA", 0), 0u);
  EXPECT_EQ(text.back(), '\r');
}

TEST(DicomGraphicsImporterTest, DefaultMatrixStretchesByThePixelAspectRatio) {
  testdata::TempDir dir;
  struct Case {
    const char* spacing;  // vertical\horizontal
    media::Fixed horizontal;
  };
  // At 0.5\1.0 a pixel is twice as wide as it is tall, so the horizontal scale is 1.0 / 0.5 = 2
  // while the vertical one stays 1. The ratio in 20\1 is not applied and both scales stay 1.
  for (const Case& c : {Case{"0.5\\1.0", media::IntToFixed(2)}, Case{"1.0\\1.0", media::fixed1},
                        Case{"2.0\\1.0", media::IntToFixed(2)}, Case{"20\\1", media::fixed1}}) {
    const std::string path = dir.file("spacing.dcm");
    importertest::ExtraElements spacing;
    // Pixel Spacing goes in right after the image size, because elements must come in ascending
    // tag order and 0028,0030 follows the rows and columns at 0010 and 0011.
    spacing.afterSize = [&](parsertest::DicomBytes& d) { d.Str(0x0028, 0x0030, "DS", c.spacing); };
    WriteFile(path, SmallImage(1, spacing));
    Importer gi(path);
    media::MatrixRecord m;
    ASSERT_EQ(media::GraphicsImportGetDefaultMatrix(gi.ci(), &m), media::noErr);
    EXPECT_EQ(m.matrix[0][0], c.horizontal) << c.spacing;
    EXPECT_EQ(m.matrix[1][1], media::fixed1) << c.spacing;
  }
}

TEST(DicomGraphicsImporterTest, DrawnCtFrameEqualsTheDecompressorsOwnOutput) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 24;
  spec.columns = 32;
  spec.bitsAllocated = 16;
  spec.bitsStored = 16;
  spec.highBit = 15;
  // Signed samples with a rescale and a window make the grey mapping matter. Window 40 / 400 spans
  // about -160 to 240 after the rescale, which with intercept -1024 means stored values of about
  // 864 to 1264.
  spec.isSigned = true;
  spec.frames = 3;
  spec.modality = "CT";
  spec.rescaleSlope = 1;
  spec.rescaleIntercept = -1024;
  spec.windowCenter = 40;
  spec.windowWidth = 400;
  const std::string path = dir.file("ct.dcm");
  ASSERT_EQ(testdata::WriteDicom(path, spec), "");

  Importer gi(path);
  // All calls share one importer, so each selects its own image and sets its own new world before
  // drawing; neither the selection nor the pixels of an earlier call can leak into the result.
  auto drawThroughImporter = [&](int32_t image) {
    auto world = MakeWorld32(32, 24);
    EXPECT_EQ(media::GraphicsImportSetImageIndex(gi.ci(), image), media::noErr);
    EXPECT_EQ(media::GraphicsImportSetGWorld(gi.ci(), world.get(), nullptr), media::noErr);
    EXPECT_EQ(media::GraphicsImportDraw(gi.ci()), media::noErr);
    return Pixels32(world.get(), 32, 24);
  };

  // The decompressor on its own: the frame's description and bytes straight from the parser.
  parsertest::Parser parser;
  ASSERT_EQ(parser.OpenFile(path), media::noErr);
  dicom::DicomPixelInfo info;
  ASSERT_EQ(dicom::BuildDicomPixelInfo(1, nullptr, 2, parser.ci(), &info), media::noErr);
  media::ImageDescriptionHandle desc = nullptr;
  bool passThrough = false;
  ASSERT_EQ(dicom::BuildDicomImageDescription(1, parser.ci(), &info, &desc, &passThrough),
            media::noErr);
  // The fragment table in the pixel information belongs to the caller. It is released only after
  // the image description has been built from that information.
  media::DisposeHandle(info.fragmentInfo);
  std::vector<uint8_t> bytes;
  // ReadFrameData counts frames from 0, so 1 here is the frame the importer calls image 2.
  // BuildDicomPixelInfo above takes the image number 2 itself.
  ASSERT_EQ(dicom::ReadFrameData(parser.ci(), 1, &bytes), media::noErr);
  auto world = MakeWorld32(32, 24);
  ASSERT_EQ(media::FDecompressImage(bytes.data(), int64_t(bytes.size()), desc,
                                    media::GetGWorldPixMap(world.get()), nullptr, nullptr,
                                    media::srcCopy, nullptr, media::codecNormalQuality, nullptr),
            media::noErr);
  media::DisposeImageDescription(desc);
  const std::vector<uint8_t> expected = Pixels32(world.get(), 32, 24);

  EXPECT_EQ(drawThroughImporter(2), expected);
  EXPECT_NE(drawThroughImporter(1), expected);  // the frames differ, so selection counts
}

// A frame whose bytes are no longer all in the file (cut short after it was opened) is refused
// before memory is taken for it, by the importer that draws it and by the helper that reads a
// frame's bytes: the memory a frame takes is bounded by the file, whatever its table says.
TEST(DicomGraphicsImporterTest, AFrameClaimingMoreThanTheFileHoldsIsRefusedUnread) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 1024;
  const std::string path = dir.file("cut.dcm");
  ASSERT_EQ(testdata::WriteDicom(path, spec), "");
  parsertest::Parser parser;
  // Parser and importer both open the file while it is whole, and the importer selects its image.
  // The order matters: opened after the cut, they would see only the short file and not hold a
  // stale claim.
  ASSERT_EQ(parser.OpenFile(path), media::noErr);
  Importer gi(path);
  ASSERT_EQ(media::GraphicsImportSetImageIndex(gi.ci(), 1), media::noErr);
  dicom::FrameLocation claim;
  // ReadFrameLocation counts from 1, unlike ReadFrameData below, so both calls speak of the same
  // first frame. It claims 1024 × 1024 pixels of 2 bytes, or 2,097,152 bytes.
  ASSERT_EQ(dicom::ReadFrameLocation(parser.ci(), 1, &claim), media::noErr);
  ASSERT_EQ(claim.size, 2u * 1024 * 1024);

  // Only 1024 bytes of the frame remain. Its start is still inside the file, so a check of the
  // position alone would let it through; position plus size has to be compared with the file's
  // length.
  std::filesystem::resize_file(path, claim.position + 1024);
  std::vector<uint8_t> bytes;
  EXPECT_NE(dicom::ReadFrameData(parser.ci(), 0, &bytes), media::noErr);
  // Capacity is checked and not size, since a buffer that was allocated and then emptied would
  // also have size 0.
  EXPECT_EQ(bytes.capacity(), 0u);
  int64_t offset = 0, size = 0;
  EXPECT_NE(media::GraphicsImportGetDataOffsetAndSize(gi.ci(), &offset, &size), media::noErr);
  EXPECT_EQ(size, 0);
  auto world = MakeWorld32(16, 16);
  EXPECT_EQ(media::GraphicsImportSetGWorld(gi.ci(), world.get(), nullptr), media::noErr);
  EXPECT_NE(media::GraphicsImportDraw(gi.ci()), media::noErr);
}

// Every request on every image of every file of the outside collections: errors are fine,
// sanitizer reports are not.
void ExerciseFile(const std::string& path, int* drawn) {
  SCOPED_TRACE(path);
  Importer gi(path);
  media::ComponentInstance ci = gi.ci();
  bool valid = false;
  (void)media::GraphicsImportValidate(ci, &valid);
  int32_t count = 0;
  if (media::GraphicsImportGetImageCount(ci, &count) != 0 || count <= 0) return;
  // Only the first and last images are exercised, which keeps files with many frames affordable
  // while still reaching the far end of the frame table.
  std::vector<int32_t> images = {1};
  if (count > 1) images.push_back(count);
  for (int32_t image : images) {
    if (media::GraphicsImportSetImageIndex(ci, image) != 0) continue;
    media::FourCC kind = 0;
    uint8_t has = 0;
    (void)dicom::DicomImporterGetCompressionKind(ci, &kind);
    (void)dicom::DicomImporterHasOverlays(ci, &has);
    media::MatrixRecord m;
    (void)media::GraphicsImportGetDefaultMatrix(ci, &m);
    int32_t planes = 0;
    if (dicom::DicomImporterGetFrameCount(ci, &planes) == 0) {
      for (int32_t f = 1; f <= planes && f <= 4; ++f) {
        media::Rect r{};
        // Both handles are declared inside the loop so that each plane starts with null outputs;
        // ReadOverlayData refuses one that is already filled. They are disposed of only when the
        // call that fills them succeeded.
        media::ImageDescriptionHandle d = nullptr;
        media::Handle data = nullptr;
        (void)dicom::DicomImporterSetFrame(ci, f);
        (void)dicom::DicomImporterGetOverlayBounds(ci, &r);
        if (dicom::DicomImporterGetFrameImageDescription(ci, &d) == 0)
          media::DisposeImageDescription(d);
        if (dicom::DicomImporterReadOverlayData(ci, f, &data) == 0) media::DisposeHandle(data);
      }
    }
    media::Rect bounds{};
    if (media::GraphicsImportGetNaturalBounds(ci, &bounds) != 0) continue;
    const int w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
    // Images above 1 << 22 = 4,194,304 pixels are skipped, so 2048 × 2048 is still drawn. The
    // product is taken in 64 bits so that large bounds cannot overflow it.
    if (w <= 0 || h <= 0 || int64_t(w) * h > (1 << 22)) continue;
    auto world = MakeWorld32(w, h);
    if (media::GraphicsImportSetGWorld(ci, world.get(), nullptr) == 0 &&
        media::GraphicsImportDraw(ci) == 0)
      ++*drawn;
  }
  media::UserData ud = nullptr;
  ASSERT_EQ(media::NewUserData(&ud), media::noErr);
  (void)media::CallComponentFunction(ci, media::kGraphicsImportGetMetaDataSelect, ud);
  media::DisposeUserData(ud);
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  if (dir.empty()) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // Files are excluded by extension and not chosen by it, because DICOM files often have none.
    // The comparison is case-sensitive, and whatever else slips through is handed to the importer
    // as well.
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && ext != ".py" && ext != ".pyc" && ext != ".txt" && ext != ".md" &&
        ext != ".json" && ext != ".gz" && ext != ".bz2" && ext != ".zip" && ext != ".xml")
      files.push_back(e.path().string());
  }
  // Directory iteration has no defined order. Sorting makes the files run in the same order every
  // time, so a failure can be repeated.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(DicomGraphicsImporterTest, PydicomFilesOpenAndDraw) {
  SKIP_WITHOUT_PYDICOM();
  int drawn = 0;
  for (const std::string& path : FilesIn(OSTREL_PYDICOM_DIR)) ExerciseFile(path, &drawn);
  EXPECT_GT(drawn, 0);
  int ctDrawn = 0;
  // The total above only shows that some file was drawn. This one is known to hold a single CT
  // image, so its own count must be exactly 1.
  ExerciseFile(testdata::PydicomFile("CT_small.dcm"), &ctDrawn);
  EXPECT_EQ(ctDrawn, 1);
}

TEST(DicomGraphicsImporterTest, OctaveDicomFilesOpenAndDraw) {
  SKIP_WITHOUT_OCTAVE_DICOM();
  int drawn = 0;
  for (const std::string& path : FilesIn(OSTREL_OCTAVE_DICOM_DIR)) ExerciseFile(path, &drawn);
  EXPECT_GT(drawn, 0);
}

}  // namespace

namespace {

// Pixel data of a deflated file lies in the inflated data set: drawn, it equals the same file
// written without deflation.
TEST(DicomGraphicsImporterTest, DeflatedFileDrawsAsTheSameFileUndeflated) {
  SKIP_WITHOUT_PYDICOM();
  testdata::TempDir dir;
  const std::string deflated = testdata::PydicomFile("image_dfl.dcm");
  const std::string plain = dir.file("plain.dcm");
  std::string output;
  // The option +te makes dcmconv write Explicit VR Little Endian, which undoes the deflation and
  // keeps the pixel values. An empty string from RunProgram means success; otherwise the program's
  // output is shown.
  ASSERT_EQ("", testdata::RunProgram({"dcmconv", "+te", deflated, plain}, output)) << output;
  auto draw = [](const std::string& path) {
    Importer gi(path);
    media::Rect bounds{};
    EXPECT_EQ(media::GraphicsImportGetNaturalBounds(gi.ci(), &bounds), 0);
    const int w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
    auto world = MakeWorld32(w, h);
    EXPECT_EQ(media::GraphicsImportSetGWorld(gi.ci(), world.get(), nullptr), 0);
    EXPECT_EQ(media::GraphicsImportDraw(gi.ci()), 0);
    return importertest::Pixels32(world.get(), w, h);
  };
  const std::vector<uint8_t> fromDeflated = draw(deflated);
  // Two draws that both gave nothing would compare equal, so the reference must hold pixels before
  // anything is compared with it.
  ASSERT_FALSE(fromDeflated.empty());
  EXPECT_EQ(fromDeflated, draw(plain));
  // Its data set inflated into the spool rather than kept in memory, it draws the same.
  dicom::SetInflatedInMemoryForTesting(1024);
  EXPECT_EQ(draw(deflated), fromDeflated);
  dicom::SetInflatedInMemoryForTesting(0);
}

}  // namespace
