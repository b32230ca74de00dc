/*
 * Runs the importer wrappers against image files written into a temporary directory, from opening
 * through choosing, describing and drawing an image to closing. Tests that need an importer mostly
 * get it from the fixture's Make, then call the wrapper and compare its answers with the pattern
 * or samples that went into the file. Where the wrapper's own word is not enough, a test asks the
 * media layer about the same component instance. The list of open importers and the importer
 * factory are shared beyond a single test, so a test that replaces the factory has to put the
 * usual one back. The last test needs no importer and checks the lock state of a plain handle.
 */
#include "imaging/CImporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "image_source_test_support.h"
#include "imaging/CImporterPlus.h"
#include "imaging/zut_ImporterGuards.h"
#include "imaging/zut_PictWriter.h"
#include "imaging_test_support.h"
#include "media/Fixed.h"
#include "media/GraphicsImporter.h"
#include "media/Matrix.h"
#include "media/Memory.h"

namespace {

using image_source_test::PatternColour;
using image_source_test::WriteFrames;
using image_source_test::WritePatternImage;

// The fixture object outlives the locals of a test body, so importers held there are destroyed
// before dir_ is.
class ImporterTest : public ::testing::Test {
 protected:
  void SetUp() override { image_source_test::SetUpComponents(); }

  // Opens the file in the given mode and hands ownership to the test. A failure is recorded
  // without ending the test, because ASSERT macros cannot be used in a function that returns a
  // value. Callers therefore check the pointer before using it.
  std::unique_ptr<CImporter> Make(const std::string& path, int32_t mode) {
    std::unique_ptr<CImporter> importer;
    const media::FSSpec file{path};
    EXPECT_EQ(MakeImporterForFile(&importer, &file, mode), media::noErr) << path;
    return importer;
  }

  testdata::TempDir dir_;
};

// Asks the media layer itself and not the wrapper's list, so a test can tell an instance that was
// closed from one that is merely not listed. The three null outputs mean that just the result code
// is wanted.
bool IsOpenInstance(media::ComponentInstance ci) {
  return media::GetComponentInfo(ci, nullptr, nullptr, nullptr) == media::noErr;
}

// The description belongs to the selected image: choosing the same index again keeps it, and
// choosing another drops it. The handles are compared by address, so a description that was freed
// and loaded afresh would normally be noticed even if its contents were equal.
TEST_F(ImporterTest, SelectingTheCurrentImageAgainKeepsTheCachedDescription) {
  const std::string path = dir_.file("three.dcm");
  ASSERT_EQ(WriteFrames(path, 3), "");
  std::unique_ptr<CImporter> importer = Make(path, kOpenDicomImporter);
  ASSERT_NE(importer, nullptr);
  int32_t count = 0;
  ASSERT_EQ(importer->GetImageCount(&count), media::noErr);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(importer->SetImageIndex(2), media::noErr);
  ASSERT_EQ(importer->GetImageDescription(), media::noErr);
  const media::ImageDescriptionHandle cached = importer->description();
  ASSERT_NE(cached, nullptr);
  ASSERT_EQ(importer->SetImageIndex(2), media::noErr);
  EXPECT_EQ(importer->description(), cached);
  // From here on the handle in cached no longer belongs to the importer's current state, so it is
  // not looked at again.
  ASSERT_EQ(importer->SetImageIndex(3), media::noErr);
  EXPECT_EQ(importer->description(), nullptr);
  int32_t index = 0;
  ASSERT_EQ(importer->GetImageIndex(&index), media::noErr);
  EXPECT_EQ(index, 3);
  // The copy handed out is the caller's and equals the loaded one.
  media::ImageDescriptionHandle copy = nullptr;
  // Moving to image 3 has just emptied the cache, so this call must obtain a description without
  // an earlier GetImageDescription.
  ASSERT_EQ(importer->CopyImageDescription(&copy), media::noErr);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, importer->description());
  EXPECT_EQ(copy->width, 5);
  EXPECT_EQ(copy->height, 6);
  media::DisposeImageDescription(copy);
}

// A default-constructed importer has no component instance behind it. Its calls must answer with
// an error and still leave defined values in their outputs.
TEST_F(ImporterTest, AnObjectWithoutInstanceAnswersBadInstance) {
  CImporterPlus importer;
  // Starting at 5 makes the later check for 0 prove that the failed call cleared the output.
  int32_t n = 5;
  EXPECT_EQ(importer.GetImageCount(&n), media::badComponentInstance);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(importer.GetImageIndex(&n), media::badComponentInstance);
  EXPECT_EQ(importer.SetImageIndex(1), media::badComponentInstance);
  EXPECT_EQ(importer.GetImageDescription(), media::badComponentInstance);
  // This rectangle is 2 by 2 and so not empty, which lets the check below show that the failing
  // call emptied it.
  media::Rect r = media::MakeRect(1, 2, 3, 4);
  EXPECT_EQ(importer.GetNaturalBounds(&r), media::badComponentInstance);
  EXPECT_TRUE(media::EmptyRect(&r));
  EXPECT_EQ(importer.Draw(), media::badComponentInstance);
  EXPECT_FALSE(IsDicomImporter(&importer));
}

// Three instances of the same file are open at once: one owned by a wrapper object, one opened
// through the wrapper's function without an object, and one taken straight from the media layer.
// The first two are listed and get closed together; the third must survive.
TEST_F(ImporterTest, ClosingAllImportersClosesEveryListedInstanceAndNoOther) {
  const std::string png = dir_.file("a.png");
  ASSERT_EQ(WritePatternImage(png, media::MakeFourCC("PNGf"), 4, 3), "");
  const media::FSSpec file{png};

  std::unique_ptr<CImporter> listedObject = Make(png, kOpenMediaLayerImporter);
  ASSERT_NE(listedObject, nullptr);
  const media::ComponentInstance objectInstance = listedObject->instance();
  media::ComponentInstance listedInstance = nullptr;
  // This call lists the bare instance although no CImporter stands for it.
  ASSERT_EQ(OpenGraphicsImporterForFile(kOpenMediaLayerImporter, &file, &listedInstance),
            media::noErr);
  media::ComponentInstance unlisted = nullptr;
  // Opened past the wrapper, so nothing there knows of it and the test has to close it at the end.
  ASSERT_EQ(media::GetGraphicsImporterForFile(file, &unlisted), media::noErr);

  EXPECT_TRUE(IsOpenImporter(listedObject.get()));
  EXPECT_TRUE(IsOpenImporterInstance(objectInstance));
  EXPECT_TRUE(IsOpenImporterInstance(listedInstance));
  EXPECT_FALSE(IsOpenImporterInstance(unlisted));
  // An instance that is not listed is not closed.
  CloseImporterInstance(unlisted);
  EXPECT_TRUE(IsOpenInstance(unlisted));

  // This closes both kinds of listed instance and empties the list, but it does not delete the
  // CImporter object, which listedObject still owns.
  DisposeAllImporters();
  EXPECT_FALSE(IsOpenInstance(objectInstance));
  EXPECT_FALSE(IsOpenInstance(listedInstance));
  EXPECT_TRUE(IsOpenInstance(unlisted));
  EXPECT_EQ(CountOpenImporterInstances(), 0);
  EXPECT_FALSE(IsOpenImporter(listedObject.get()));
  // The object stays its owner's, without an instance.
  int32_t count = 0;
  // The object must have forgotten its closed instance. If it kept the old value, this call would
  // go to a component that no longer exists.
  EXPECT_EQ(listedObject->GetImageCount(&count), media::badComponentInstance);
  // Deleting an object whose instance is already closed must not disturb others, so the unlisted
  // instance is asked for its image count right afterwards.
  listedObject.reset();
  int32_t unlistedCount = 0;
  EXPECT_EQ(media::GraphicsImportGetImageCount(unlisted, &unlistedCount), media::noErr);
  EXPECT_EQ(unlistedCount, 1);
  EXPECT_EQ(media::CloseComponent(unlisted), media::noErr);
}

// Covers the ways an open can fail and what the output holds after each: null for bad arguments or
// an unsuitable factory, but a live object when the file itself cannot be opened.
TEST_F(ImporterTest, OpeningRefusesUnknownModesAndFactoriesOfOtherObjects) {
  const std::string png = dir_.file("b.png");
  ASSERT_EQ(WritePatternImage(png, media::MakeFourCC("PNGf"), 4, 3), "");
  const media::FSSpec file{png};
  media::ComponentInstance ci = nullptr;
  // 2 is not a mode the function accepts, and the output instance stays null.
  EXPECT_EQ(OpenGraphicsImporterForFile(2, &file, &ci), media::paramErr);
  EXPECT_EQ(ci, nullptr);
  std::unique_ptr<CImporter> importer;
  EXPECT_EQ(MakeImporterForFile(&importer, nullptr, 0), media::paramErr);

  // The plain factory does not yield an object that MakeImporterForFile accepts, which it reports
  // as memFullErr with a null result.
  SetImporterFactory(std::make_unique<CImporterFactory>());
  EXPECT_EQ(MakeImporterForFile(&importer, &file, 0), media::memFullErr);
  EXPECT_EQ(importer, nullptr);
  // The factory stays in force after this test ends. Without this line later opens would go on
  // failing with memFullErr.
  SetImporterFactory(std::make_unique<CImporterPlusFactory>());

  // A failed open leaves the object listed for the caller to delete.
  const media::FSSpec missing{dir_.file("missing.png")};
  // Just the fact of failure is checked, not a particular code. Since the object exists despite
  // the error, callers must go by the result and not by the pointer.
  EXPECT_NE(MakeImporterForFile(&importer, &missing, kOpenMediaLayerImporter), media::noErr);
  ASSERT_NE(importer, nullptr);
  EXPECT_TRUE(IsOpenImporter(importer.get()));
  importer.reset();
}

// Both files hold one image, and both importers say so, but they refuse index 2 with different
// errors.
TEST_F(ImporterTest, SingleImageImportersCountOneImageAndAcceptOnlyIndexOne) {
  const std::string jpeg = dir_.file("c.jpg");
  ASSERT_EQ(WritePatternImage(jpeg, media::MakeFourCC("JPEG"), 4, 3), "");
  const std::string png = dir_.file("c.png");
  ASSERT_EQ(WritePatternImage(png, media::MakeFourCC("PNGf"), 4, 3), "");
  // The expected error goes with the kind of importer: paramErr where IsFlashPixOrJpeg is true, as
  // for the JPEG, and invalidImageIndexErr where it is false, as for the PNG.
  struct Row {
    std::string path;
    bool singleImage;
    media::OSErr secondImage;
  } rows[] = {{jpeg, true, media::paramErr}, {png, false, media::invalidImageIndexErr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::unique_ptr<CImporter> importer = Make(row.path, kOpenMediaLayerImporter);
    ASSERT_NE(importer, nullptr);
    // The two kind queries are called through CImporterPlus, so the cast also proves that the
    // factory in force makes that class.
    auto* plus = dynamic_cast<CImporterPlus*>(importer.get());
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(plus->IsFlashPixOrJpeg(), row.singleImage);
    EXPECT_FALSE(plus->IsPhotoshop());
    int32_t count = 0;
    ASSERT_EQ(importer->GetImageCount(&count), media::noErr);
    EXPECT_EQ(count, 1);
    // A refused index must not harm the selection: index 1 is still accepted afterwards and is
    // then reported as current.
    EXPECT_EQ(importer->SetImageIndex(2), row.secondImage);
    EXPECT_EQ(importer->SetImageIndex(1), media::noErr);
    int32_t index = 0;
    ASSERT_EQ(importer->GetImageIndex(&index), media::noErr);
    EXPECT_EQ(index, 1);
  }
}

// Draws the same image three times: in place, moved by a matrix, and moved again after the earlier
// offscreens are gone. Between the draws it checks that the importer's matrix and port are as the
// caller left them.
TEST_F(ImporterTest, DrawingIntoAnOffscreenShowsTheImageAtTheImportersMatrix) {
  const int w = 6, h = 4;
  const std::string png = dir_.file("d.png");
  ASSERT_EQ(WritePatternImage(png, media::MakeFourCC("PNGf"), w, h), "");
  std::unique_ptr<CImporter> importer = Make(png, kOpenMediaLayerImporter);
  ASSERT_NE(importer, nullptr);

  std::unique_ptr<COffscreen> straight;
  ASSERT_EQ(NewOffscreen(&straight, 32, w, h), media::noErr);
  ASSERT_EQ(importer->DrawIntoOffscreen(straight.get()), media::noErr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint64_t value = 0;
      ASSERT_TRUE(media::GetPixelValue(straight->GetPixMap(), x, y, &value));
      // The mask keeps the low 24 bits, which hold the colour, so the top byte of a 32-bit pixel
      // does not affect the comparison.
      EXPECT_EQ(value & 0xFFFFFF, PatternColour(x, y)) << x << "," << y;
    }

  // A moved image goes through a copy at natural size: (x, y) lands on (x + 2, y + 1).
  media::MatrixRecord moved;
  media::SetIdentityMatrix(&moved);
  // Matrix offsets are 16.16 fixed-point numbers, so a move by 2 is passed as 0x20000.
  media::TranslateMatrix(&moved, media::IntToFixed(2), media::IntToFixed(1));
  ASSERT_EQ(importer->SetMatrix(&moved), media::noErr);
  std::unique_ptr<COffscreen> shifted;
  // The offscreen grows by exactly the shift, to 8 x 5. The last image pixel (5, 3) then lands on
  // (7, 4), the last pixel there is, so clipping at the edge would show.
  ASSERT_EQ(NewOffscreen(&shifted, 32, w + 2, h + 1), media::noErr);
  ASSERT_EQ(importer->DrawIntoOffscreen(shifted.get()), media::noErr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint64_t value = 0;
      ASSERT_TRUE(media::GetPixelValue(shifted->GetPixMap(), x + 2, y + 1, &value));
      EXPECT_EQ(value & 0xFFFFFF, PatternColour(x, y)) << x << "," << y;
    }
  media::MatrixRecord after;
  // Drawing may change the matrix on the way, but the caller's one must be in place again
  // afterwards.
  ASSERT_EQ(importer->GetMatrix(&after), media::noErr);
  EXPECT_TRUE(media::EqualMatrix(&after, &moved));

  // The importer keeps no offscreen it drew into: drawing again after that offscreen is gone
  // touches nothing freed, and the importer answers the current port as before.
  ASSERT_EQ(importer->SetMatrix(&after), media::noErr);
  straight.reset();
  shifted.reset();
  std::unique_ptr<COffscreen> again;
  ASSERT_EQ(NewOffscreen(&again, 32, w + 2, h + 1), media::noErr);
  ASSERT_EQ(importer->DrawIntoOffscreen(again.get()), media::noErr);
  media::CGrafPtr port = nullptr;
  // A port left over from drawing would be a dangling pointer once its offscreen is deleted, so
  // the importer must be back on the current port.
  ASSERT_EQ(media::GraphicsImportGetGWorld(importer->instance(), &port, nullptr), media::noErr);
  EXPECT_EQ(port, media::GetQDPort());
}

// Three outcomes are told apart: grey DICOM gives an offscreen, colour DICOM gives paramErr, and
// an image that is not DICOM gives noErr with a null offscreen. Callers must therefore test the
// pointer as well as the result.
TEST_F(ImporterTest, GreyDicomFramesDecodeIntoOffscreensAndOtherImagesDoNot) {
  testdata::ImageSpec spec;
  spec.rows = 3;
  spec.columns = 4;
  spec.bitsAllocated = 16;
  spec.bitsStored = 16;
  spec.highBit = 15;
  // The samples include both ends of the 16-bit range, 0 and 65535, so scaling or clipping of the
  // values on the way would be seen.
  spec.samples = {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 65535};
  const std::string grey = dir_.file("grey16.dcm");
  ASSERT_EQ(testdata::WriteDicom(grey, spec), "");
  std::unique_ptr<CImporter> importer = Make(grey, kOpenDicomImporter);
  ASSERT_NE(importer, nullptr);
  std::unique_ptr<zut_Offscreen> offscreen;
  ASSERT_EQ(MakeDicomOffscreen(importer.get(), &offscreen), media::noErr);
  ASSERT_NE(offscreen, nullptr);
  EXPECT_EQ(offscreen->width(), 4);
  EXPECT_EQ(offscreen->height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      uint64_t value = 0;
      ASSERT_TRUE(media::GetPixelValue(offscreen->GetPixMap(), x, y, &value));
      // Samples lie row after row, four to a row: pixel (3, 2) is sample 2 * 4 + 3 = 11, which is
      // 65535. The whole value is compared, without a mask.
      EXPECT_EQ(value, static_cast<uint64_t>(spec.samples[y * 4 + x])) << x << "," << y;
    }
  std::unique_ptr<zut_Offscreen> sized;
  // The requested size is taken as it is, without keeping the 4 x 3 shape.
  ASSERT_EQ(MakeDicomOffscreenSized(importer.get(), &sized, 10, 7), media::noErr);
  ASSERT_NE(sized, nullptr);
  EXPECT_EQ(sized->width(), 10);
  EXPECT_EQ(sized->height(), 7);

  testdata::ImageSpec colour;
  colour.bitsAllocated = colour.bitsStored = 8;
  colour.highBit = 7;
  colour.photometric = "RGB";
  colour.samplesPerPixel = 3;
  const std::string rgb = dir_.file("rgb.dcm");
  ASSERT_EQ(testdata::WriteDicom(rgb, colour), "");
  std::unique_ptr<CImporter> colourImporter = Make(rgb, kOpenDicomImporter);
  ASSERT_NE(colourImporter, nullptr);
  // offscreen still holds the grey picture from above, so the null check that follows shows that a
  // failing call drops the old result.
  EXPECT_EQ(MakeDicomOffscreen(colourImporter.get(), &offscreen), media::paramErr);
  EXPECT_EQ(offscreen, nullptr);

  const std::string png = dir_.file("e.png");
  ASSERT_EQ(WritePatternImage(png, media::MakeFourCC("PNGf"), 4, 3), "");
  std::unique_ptr<CImporter> plain = Make(png, kOpenMediaLayerImporter);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(MakeDicomOffscreen(plain.get(), &offscreen), media::noErr);
  EXPECT_EQ(offscreen, nullptr);
}

TEST_F(ImporterTest, FramesOfDifferentSizesDecodeOneAfterAnother) {
  // Compressed frames differ in size: larger and smaller ones are read in turn into the buffer
  // kept for the next, and every frame shows DCMTK's values.
  testdata::ImageSpec spec;
  spec.rows = 9;
  spec.columns = 13;
  spec.bitsAllocated = 16;
  spec.bitsStored = 16;
  spec.highBit = 15;
  spec.frames = 3;
  const std::string native = dir_.file("native3.dcm"), jpeg = dir_.file("jpeg3.dcm");
  ASSERT_EQ(testdata::WriteDicom(native, spec), "");
  // Lossless compression makes the size of a frame depend on its content while the decoded samples
  // stay exact, so they can be compared for equality.
  ASSERT_EQ(testdata::ConvertTransferSyntax(native, jpeg, testdata::Syntax::JpegLosslessSV1), "");
  testdata::EncapsulatedPixelData enc;
  ASSERT_EQ(testdata::ReadEncapsulated(jpeg, enc), "");
  // One fragment for each frame is what allows the sizes below to be looked up by frame number.
  ASSERT_EQ(enc.fragments.size(), 3u);
  std::vector<int32_t> expected;
  ASSERT_EQ(testdata::ReadStoredSamples(jpeg, expected), "");
  const size_t pixels = size_t(spec.rows) * spec.columns;
  ASSERT_EQ(expected.size(), pixels * 3);
  // Smallest, largest, the other, smallest again.
  std::vector<int32_t> order = {1, 2, 3};
  // Sorts frame numbers by compressed size. They count from 1 and fragments from 0, hence the
  // subtraction.
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return enc.fragments[a - 1].size() < enc.fragments[b - 1].size();
  });
  // If the sizes were all equal, the order below would neither grow nor shrink the buffer and the
  // test would prove nothing.
  ASSERT_LT(enc.fragments[order[0] - 1].size(), enc.fragments[order[2] - 1].size());
  // With sizes 90, 70 and 80 for frames 1, 2 and 3, sorting gives 2, 3, 1 and this line makes 2,
  // 1, 3, 2. The buffer thus sees a growing read, then two shrinking ones.
  order = {order[0], order[2], order[1], order[0]};

  std::unique_ptr<CImporter> importer = Make(jpeg, kOpenDicomImporter);
  ASSERT_NE(importer, nullptr);
  for (int32_t frame : order) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    ASSERT_EQ(importer->SetImageIndex(frame), media::noErr);
    std::unique_ptr<zut_Offscreen> offscreen;
    ASSERT_EQ(MakeDicomOffscreen(importer.get(), &offscreen), media::noErr);
    ASSERT_NE(offscreen, nullptr);
    for (int y = 0; y < spec.rows; ++y)
      for (int x = 0; x < spec.columns; ++x) {
        uint64_t value = 0;
        ASSERT_TRUE(media::GetPixelValue(offscreen->GetPixMap(), x, y, &value));
        // The expected samples of the frames follow one another, 9 * 13 = 117 to a frame. Pixel
        // (4, 1) of frame 2 is at 117 + 13 + 4 = 134.
        ASSERT_EQ(int64_t(value), expected[(frame - 1) * pixels + size_t(y) * spec.columns + x])
            << x << "," << y;
      }
  }
}

// The values before, during and after the guarded scope are compared. Quality and mode are read
// from the component instance, so the test sees what the media layer holds.
TEST_F(ImporterTest, GuardsPutTheImportersStateBack) {
  const std::string png = dir_.file("f.png");
  ASSERT_EQ(WritePatternImage(png, media::MakeFourCC("PNGf"), 4, 3), "");
  std::unique_ptr<CImporter> importer = Make(png, kOpenMediaLayerImporter);
  ASSERT_NE(importer, nullptr);
  const media::ComponentInstance ci = importer->instance();
  media::CodecQ quality = 0;
  ASSERT_EQ(media::GraphicsImportGetQuality(ci, &quality), media::noErr);
  int32_t mode = 0;
  ASSERT_EQ(media::GraphicsImportGetGraphicsMode(ci, &mode, nullptr), media::noErr);
  media::MatrixRecord before;
  ASSERT_EQ(importer->GetMatrix(&before), media::noErr);
  {
    // These two guards set a new value at once and put the old one back when the scope ends, while
    // the geometry guard just remembers what it found.
    ImporterQualitySaver q(importer.get(), media::codecLosslessQuality);
    ImporterGraphicsModeSaver m(importer.get(), 0x24, nullptr);
    ImporterGeometrySaver g(importer.get());
    media::CodecQ now = 0;
    ASSERT_EQ(media::GraphicsImportGetQuality(ci, &now), media::noErr);
    EXPECT_EQ(now, media::codecLosslessQuality);
    int32_t nowMode = 0;
    ASSERT_EQ(media::GraphicsImportGetGraphicsMode(ci, &nowMode, nullptr), media::noErr);
    EXPECT_EQ(nowMode, 0x24);
    media::MatrixRecord scaled = before;
    media::ScaleMatrix(&scaled, media::IntToFixed(3), media::IntToFixed(2), 0, 0);
    // The matrix must really change inside the scope, or the comparison after it would pass
    // without a working guard.
    ASSERT_EQ(importer->SetMatrix(&scaled), media::noErr);
  }
  media::CodecQ afterQuality = 0;
  ASSERT_EQ(media::GraphicsImportGetQuality(ci, &afterQuality), media::noErr);
  EXPECT_EQ(afterQuality, quality);
  int32_t afterMode = 0;
  ASSERT_EQ(media::GraphicsImportGetGraphicsMode(ci, &afterMode, nullptr), media::noErr);
  EXPECT_EQ(afterMode, mode);
  media::MatrixRecord after;
  ASSERT_EQ(importer->GetMatrix(&after), media::noErr);
  EXPECT_TRUE(media::EqualMatrix(&after, &before));

  // Guards on a missing importer do nothing.
  ImporterQualitySaver none(nullptr, 0);
  ImporterGeometrySaver noGeometry(nullptr);
}

// The media layer reports every PICT file at 32 bits; the wrapper finds the depth and colour
// table of the pixel map inside.
TEST_F(ImporterTest, PictFilesReportTheDepthAndColourTableOfTheirPixels) {
  struct Row {
    const char* name;
    int16_t worldDepth;
    int16_t expectedDepth;
    bool hasTable;
  } rows[] = {{"8-bit indexed", 8, 8, true}, {"1-bit", 1, 1, true}, {"32-bit", 32, 32, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Nine pixels at 1 bit do not fill a whole number of bytes, so the narrowest case also covers
    // a partly used byte in a row.
    imaging_test::World world = imaging_test::MakeWorld(row.worldDepth, 9, 5);
    imaging_test::FillRandom(world.get(), 7);
    media::Handle picture = nullptr;
    ASSERT_EQ(MakePictFromPixMap(world->portPixMap, &picture), media::noErr);
    const std::string path = dir_.file(std::string(row.name) + ".pct");
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      // A PICT file starts with 512 bytes that come before the picture data; zeros are enough
      // here.
      const std::vector<char> header(512, 0);
      std::fwrite(header.data(), 1, header.size(), f);
      std::fwrite(*picture, 1, static_cast<size_t>(media::GetHandleSize(picture)), f);
      // The file must be closed before Make opens it, or buffered bytes might still be unwritten.
      std::fclose(f);
    }
    media::DisposeHandle(picture);
    std::unique_ptr<CImporter> importer = Make(path, kOpenMediaLayerImporter);
    ASSERT_NE(importer, nullptr);
    EXPECT_TRUE(importer->IsPict());
    ASSERT_EQ(importer->GetImageDescription(), media::noErr);
    const media::ImageDescriptionHandle desc = importer->description();
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->depth, row.expectedDepth);
    media::CTabHandle table = nullptr;
    ASSERT_EQ(media::GetImageDescriptionCTable(desc, &table), media::noErr);
    // The owner takes the table before the checks, so an ASSERT that leaves the test early still
    // releases it.
    imaging_test::OwnedCTab owned(table);
    if (row.hasTable) {
      ASSERT_NE(table, nullptr);
      // In a QuickTime image description, a clutID of 0 says that the colour table is stored in
      // the description itself.
      EXPECT_EQ(desc->clutID, 0);
      EXPECT_TRUE(media::EqualColorTables(table, world->portPixMap->pmTable));
    } else {
      EXPECT_EQ(table, nullptr);
    }
  }
}

// Locking is a single state bit and not a count, so the locker has to remember the earlier state
// and restore it whatever happened in between. For the row locked, unlocked since, the handle is
// unlocked inside the scope and must come out locked.
TEST(HandleLockerTest, RestoresTheLockStateTheHandleHadBefore) {
  struct Row {
    const char* name;
    bool lockedBefore;
    bool changeInside;  // unlock (when locked) or lock (when unlocked) inside the scope
  } rows[] = {{"unlocked", false, false},
              {"locked", true, false},
              {"locked, unlocked since", true, true},
              {"unlocked, locked since", false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    media::HandleOwner h(media::NewHandle(8));
    if (row.lockedBefore) media::HLock(h.get());
    {
      HandleLocker locker(h.get());
      EXPECT_EQ(locker.wasLocked(), row.lockedBefore);
      EXPECT_NE(media::HGetState(h.get()) & media::kHandleLockedBit, 0);
      if (row.changeInside) {
        if (row.lockedBefore)
          media::HUnlock(h.get());
        else
          media::HLock(h.get());
      }
    }
    EXPECT_EQ((media::HGetState(h.get()) & media::kHandleLockedBit) != 0, row.lockedBefore);
  }
}

}  // namespace
