// The DICOM movie importer: frame timing of every kind as sample durations, poster and looping,
// samples that refer to the frames inside the file, and a movie frame drawn as the importer
// draws it.

#include "components/DicomMovieImporter.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "components/DicomVR.h"
#include "importer_test_support.h"
#include "media/DataRef.h"
#include "media/Movies.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using importertest::ExtraElements;
using importertest::SmallImage;
using importertest::WriteFile;

// Holds one open instance of the 'eat ' component for 'DICM' files, registered first so that it
// can be found. Import may be called repeatedly on the same instance, which is how the tests below
// show that nothing of one file carries over to the next.
struct MovieImporter {
  media::ComponentInstance ci = nullptr;
  MovieImporter() {
    parsertest::EnsureRegistered();
    (void)media::RegisterBuiltInComponents();
    ci = media::OpenDefaultComponent('eat ', 'DICM');
    // A failed open is only recorded, since gtest's ASSERT macros return without a value and so
    // can't stand in a constructor. The destructor therefore has to allow for a null instance.
    EXPECT_NE(ci, nullptr);
  }
  ~MovieImporter() {
    if (ci != nullptr) (void)media::CloseComponent(ci);
  }
  // The destructor closes ci, so a copy would close the same instance a second time.
  MovieImporter(const MovieImporter&) = delete;
  MovieImporter& operator=(const MovieImporter&) = delete;

  // Wraps `path` in a file data reference, hands it to the importer and checks what comes back
  // beside the error. `*track` should be null on entry: the failure branch expects to find it
  // null, and the movieImportMustUseTrack case counts on no track being given. The checks here are
  // EXPECTs because the function returns a value, so a failed step is reported and the import
  // still runs.
  media::OSErr Import(const std::string& path, media::Movie movie, media::Track* track,
                      int32_t inFlags = 0) {
    media::FSSpec spec;
    EXPECT_EQ(media::NativePathNameToFSSpec(path, &spec), media::noErr);
    media::Handle ref = nullptr;
    media::FourCC type = 0;
    EXPECT_EQ(media::NewFileDataRef(spec, &ref, &type), media::noErr);
    // Owns the data reference from here, so the handle is freed on return whether the import
    // worked or failed.
    media::HandleOwner owner(ref);
    // Starts at a value no track duration has, so an importer that reports success without setting
    // it fails the comparison below.
    media::TimeValue added = -1;
    int32_t outFlags = 0;
    const media::OSErr err = dicom::MovieImportDataRef(ci, ref, type, movie, nullptr, track, 0,
                                                       &added, inFlags, &outFlags);
    if (err == media::noErr) {
      EXPECT_EQ(outFlags, dicom::movieImportCreateTrack);
      EXPECT_EQ(added, media::GetTrackDuration(*track));
    } else {
      EXPECT_EQ(*track, nullptr);
    }
    return err;
  }
};

// The caller holds the movie through its owner, and with it the tracks imported into it. A failed
// creation is reported here, and the owner then holds null.
media::MovieOwner NewMovie() {
  media::Movie m = nullptr;
  EXPECT_EQ(media::NewMovie(0, &m), media::noErr);
  return media::MovieOwner(m);
}

// DICOM values take an even number of bytes, and text is padded with a trailing space: a
// five-character "33.33" would become six bytes, while "33.3" stays at four.
std::vector<uint8_t> Ds(const std::string& text) {
  std::string t = text;
  if (t.size() % 2) t.push_back(' ');
  return std::vector<uint8_t>(t.begin(), t.end());
}

// One row of the timing table: the elements to write into the file, then what the imported movie
// must show. An empty string, a sequencing of -1 or a zero pointer or representative frame leaves
// that element out altogether, which is a different case from writing it empty. Durations are in
// media time at 6000 units a second, the poster in movie time.
struct TimingCase {
  const char* name;
  int frames;
  const char* displayRate;  // (0008,2144), "" for none
  const char* cineRate;     // (0018,0040)
  const char* frameTime;    // (0018,1063)
  const char* vector;       // (0018,1065)
  const char* actual;       // (0018,1242)
  int sequencing;           // (0018,1244), -1 for none
  uint16_t pointer;         // element of group 0018 in (0028,0009), 0 for none
  uint16_t representative;  // (0028,6010), 0 for none
  std::vector<media::TimeValue> durations;
  media::TimeValue poster;  // movie time; -1: left as it was
  int loop;                 // the 'LOOP' item's value, -1 for none
};

// gtest finds this by argument-dependent lookup and prints a failing case by its name instead of
// dumping the bytes of the struct.
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class DicomMovieTimingTest : public testing::TestWithParam<TimingCase> {};

// Builds a small file from the row, imports it and checks in turn the sample durations, the place
// of each sample in the file, the poster and the looping item.
TEST_P(DicomMovieTimingTest, SamplesLastAsTheFileSays) {
  const TimingCase& c = GetParam();
  ExtraElements extra;
  // The elements are written in ascending tag order, as a DICOM data set requires, so a new one
  // has to go in at its place: groups 0008 and 0018 in this hook, (0028,0009) and (0028,6010) in
  // the two that follow.
  extra.before = [&](parsertest::DicomBytes& d) {
    if (*c.displayRate) d.Str(0x0008, 0x2144, "IS", c.displayRate);
    if (*c.cineRate) d.Str(0x0018, 0x0040, "IS", c.cineRate);
    if (*c.frameTime) d.Elem(0x0018, 0x1063, "DS", Ds(c.frameTime));
    if (*c.vector) d.Elem(0x0018, 0x1065, "DS", Ds(c.vector));
    if (*c.actual) d.Str(0x0018, 0x1242, "IS", c.actual);
    if (c.sequencing >= 0) d.US(0x0018, 0x1244, uint16_t(c.sequencing));
  };
  extra.afterFrameCount = [&](parsertest::DicomBytes& d) {
    // An AT value is the group and then the element, each 16 bits with the low byte first: a
    // pointer of 0x1063 is written as 18 00 63 10.
    if (c.pointer != 0)
      d.Elem(0x0028, 0x0009, "AT",
             importertest::Bytes({0x18, 0x00, uint8_t(c.pointer), uint8_t(c.pointer >> 8)}));
  };
  extra.after = [&](parsertest::DicomBytes& d) {
    if (c.representative != 0) d.US(0x0028, 0x6010, c.representative);
  };
  testdata::TempDir dir;
  const std::string path = dir.file("movie.dcm");
  size_t pixels = 0;
  WriteFile(path, SmallImage(c.frames, extra, &pixels));

  MovieImporter importer;
  media::MovieOwner movie = NewMovie();
  // A mark that no row expects from the importer: finding 5 afterwards means that the poster time
  // was left alone.
  ASSERT_EQ(media::SetMoviePosterTime(movie.get(), 5), media::noErr);
  media::Track track = nullptr;
  ASSERT_EQ(importer.Import(path, movie.get(), &track), media::noErr);
  media::Media media = media::GetTrackMedia(track);
  EXPECT_EQ(media::GetMediaTimeScale(media), 6000);
  ASSERT_EQ(media::GetMediaSampleCount(media), c.frames);
  std::vector<media::TimeValue> durations;
  // Sample numbers start at 1, as the frame offsets below allow for with s - 1.
  for (int32_t s = 1; s <= c.frames; ++s) {
    media::TimeValue d = 0;
    ASSERT_EQ(media::SampleNumToMediaTime(media, s, nullptr, &d), media::noErr);
    durations.push_back(d);
    int64_t offset = 0, size = 0;
    ASSERT_EQ(media::GetMediaSampleReference(media, s, &offset, &size, nullptr, nullptr),
              media::noErr);
    // Each sample points at its own 32 bytes of the pixel data inside the file: the fourth frame
    // is expected 96 bytes after the first.
    EXPECT_EQ(offset, int64_t(pixels) + 32 * (s - 1));
    EXPECT_EQ(size, 32);
  }
  EXPECT_EQ(durations, c.durations);
  EXPECT_EQ(media::GetMoviePosterTime(movie.get()), c.poster < 0 ? 5 : c.poster);
  // The track joins the poster whenever a file of several frames names a representative one, even
  // one beyond its frames: the row with frame 9 of 2 expects this flag set while the poster time
  // stays at 5.
  EXPECT_EQ((media::GetTrackUsage(track) & media::kTrackUsageInPoster) != 0,
            c.frames > 1 && c.representative > 0);

  media::UserData ud = media::GetMovieUserData(movie.get());
  // A file without the sequencing element must leave no 'LOOP' item at all, not one holding zero.
  ASSERT_EQ(media::CountUserDataType(ud, 'LOOP'), c.loop < 0 ? 0 : 1);
  if (c.loop >= 0) {
    media::HandleOwner h(media::NewHandle(0));
    ASSERT_EQ(media::GetUserData(ud, h.get(), 'LOOP', 1), media::noErr);
    ASSERT_EQ(media::GetHandleSize(h.get()), 4);
    // The item is four bytes with the most significant first, so a small value such as 1 sits in
    // the last of them.
    EXPECT_EQ(uint8_t((*h.get())[3]), c.loop);
  }
}

// At 6000 units a second, 33.3 ms is 199.8 and is cut to 199; a rate of 25 gives 240; no timing
// gives 400, a fifteenth of a second; 5000 ms is held to 6000. Without a pointer the display rate
// wins over the frame time, so 25 beside 50 ms gives 240, not 300. A vector's entry is the time
// since the frame before, so 0\40\40\80 gives 240, 240, 480, and the last frame repeats 480. Frame
// 3 at rate 25 starts at media time 480, which is 48 in a movie of 600 units a second.
INSTANTIATE_TEST_SUITE_P(
    Timing, DicomMovieTimingTest,
    testing::Values(
        TimingCase{"FrameTimeWithPointer",
                   4,
                   "",
                   "",
                   "33.3",
                   "",
                   "",
                   -1,
                   0x1063,
                   0,
                   {199, 199, 199, 199},
                   -1,
                   -1},
        TimingCase{"FrameTimeWithoutPointer",
                   4,
                   "25",
                   "",
                   "50",
                   "",
                   "",
                   -1,
                   0,
                   0,
                   {240, 240, 240, 240},
                   -1,
                   -1},
        TimingCase{
            "DisplayRate25", 4, "25", "", "", "", "", -1, 0, 0, {240, 240, 240, 240}, -1, -1},
        TimingCase{"CineRate10", 2, "", "10", "", "", "", -1, 0, 0, {600, 600}, -1, -1},
        TimingCase{"ActualDuration50", 2, "", "", "", "", "50", -1, 0, 0, {300, 300}, -1, -1},
        TimingCase{"NoTiming", 3, "", "", "", "", "", -1, 0, 0, {400, 400, 400}, -1, -1},
        TimingCase{"FiveSecondFrameCapped",
                   2,
                   "",
                   "",
                   "5000",
                   "",
                   "",
                   -1,
                   0x1063,
                   0,
                   {6000, 6000},
                   -1,
                   -1},
        TimingCase{"Vector",
                   4,
                   "",
                   "",
                   "",
                   "0\\40\\40\\80",
                   "",
                   -1,
                   0x1065,
                   0,
                   {240, 240, 480, 480},
                   -1,
                   -1},
        TimingCase{"ShortVectorRepeatsItsLastValue",
                   3,
                   "",
                   "",
                   "",
                   "0\\40",
                   "",
                   -1,
                   0x1065,
                   0,
                   {240, 240, 240},
                   -1,
                   -1},
        TimingCase{"SingleFrameKeepsThePoster", 1, "25", "", "", "", "", -1, 0, 1, {240}, -1, -1},
        TimingCase{"PosterAtTheRepresentativeFrame",
                   4,
                   "25",
                   "",
                   "",
                   "",
                   "",
                   -1,
                   0,
                   3,
                   {240, 240, 240, 240},
                   48,
                   -1},
        TimingCase{"RepresentativeFrameBeyondTheFrames",
                   2,
                   "25",
                   "",
                   "",
                   "",
                   "",
                   -1,
                   0,
                   9,
                   {240, 240},
                   -1,
                   -1},
        TimingCase{"SweepLoopsBackAndForth", 2, "", "", "", "", "", 1, 0, 0, {400, 400}, -1, 1}),
    [](const testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

// Both failed imports go into the same movie, so the track count of zero after them shows that
// neither left a track behind. The validate call is then made directly through its selector, once
// with a file and once without.
TEST(DicomMovieImporterTest, RefusalsAndFailures) {
  testdata::TempDir dir;
  const std::string path = dir.file("two.dcm");
  WriteFile(path, SmallImage(2));
  MovieImporter importer;
  media::MovieOwner movie = NewMovie();
  media::Track track = nullptr;
  EXPECT_EQ(importer.Import(path, movie.get(), &track, dicom::movieImportMustUseTrack),
            media::paramErr);

  // No pixel data: no frames.
  parsertest::DicomBytes d;
  // A data set that parses, with a modality and nothing else: the refusal comes from the lack of
  // frames, not from a broken file.
  d.Preamble().Meta("1.2.840.10008.1.2.1").Str(0x0008, 0x0060, "CS", "CT");
  const std::string empty = dir.file("empty.dcm");
  WriteFile(empty, d.bytes);
  EXPECT_EQ(importer.Import(empty, movie.get(), &track), media::codecBadDataErr);
  EXPECT_EQ(media::GetMovieTrackCount(movie.get()), 0);

  // Starts at neither 0 nor 1, so the first call has to write its answer. The second has to clear
  // the 1 left by the first, even though it returns an error.
  uint8_t valid = 9;
  media::FSSpec spec;
  ASSERT_EQ(media::NativePathNameToFSSpec(path, &spec), media::noErr);
  EXPECT_EQ(media::CallComponentFunction(importer.ci, dicom::kMovieImportValidateSelect, &spec,
                                         nullptr, &valid),
            media::noErr);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(media::CallComponentFunction(importer.ci, dicom::kMovieImportValidateSelect, nullptr,
                                         nullptr, &valid),
            media::paramErr);
  EXPECT_EQ(valid, 0);
}

// One importer instance used for two files describes each by its own frames.
TEST(DicomMovieImporterTest, SecondImportOfAnotherFileUsesThatFile) {
  // The two files differ in frame count and in where their pixel data starts, so a parse kept from
  // the first import would show in either check.
  testdata::TempDir dir;
  const std::string four = dir.file("four.dcm"), two = dir.file("two.dcm");
  ExtraElements patient;
  // The patient name in the second file only pushes its pixel data further on. The ASSERT_NE below
  // makes sure of that, as equal offsets would let a stale one pass.
  patient.before = [](parsertest::DicomBytes& d) { d.Str(0x0010, 0x0010, "PN", "A^B^C^D"); };
  size_t fourPixels = 0, twoPixels = 0;
  WriteFile(four, SmallImage(4, {}, &fourPixels));
  WriteFile(two, SmallImage(2, patient, &twoPixels));
  ASSERT_NE(fourPixels, twoPixels);
  MovieImporter importer;
  for (const auto& [path, frames, pixels] :
       {std::tuple{four, 4, fourPixels}, std::tuple{two, 2, twoPixels}}) {
    media::MovieOwner movie = NewMovie();
    media::Track track = nullptr;
    ASSERT_EQ(importer.Import(path, movie.get(), &track), media::noErr);
    media::Media media = media::GetTrackMedia(track);
    EXPECT_EQ(media::GetMediaSampleCount(media), frames) << path;
    int64_t offset = 0;
    ASSERT_EQ(media::GetMediaSampleReference(media, 1, &offset, nullptr, nullptr, nullptr),
              media::noErr);
    EXPECT_EQ(offset, int64_t(pixels)) << path;
  }
}

// Plays each file to its second frame on a hand-driven clock and compares the pixels with those
// the graphics importer draws from the same file, for native samples and three compressed
// syntaxes.
TEST(DicomMovieImporterTest, MovieFrameIsDrawnAsTheImporterDrawsIt) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 16;
  spec.frames = 3;
  const std::string native = dir.file("native.dcm");
  ASSERT_EQ(testdata::WriteDicom(native, spec), "");
  using S = testdata::Syntax;
  for (S syntax : {S::ExplicitLittle, S::Rle, S::Jpeg2000Lossless, S::JpegLossless}) {
    SCOPED_TRACE(testdata::SyntaxName(syntax));
    std::string path = native;
    if (syntax != S::ExplicitLittle) {
      path = dir.file(std::string(testdata::SyntaxName(syntax)) + ".dcm");
      ASSERT_EQ(testdata::ConvertTransferSyntax(native, path, syntax), "");
    }
    MovieImporter importer;
    media::MovieOwner movie = NewMovie();
    media::Track track = nullptr;
    ASSERT_EQ(importer.Import(path, movie.get(), &track), media::noErr);
    media::ManualMovieClock clock;
    ASSERT_EQ(media::SetMovieClock(movie.get(), &clock), media::noErr);
    auto world = importertest::MakeWorld32(16, 16);
    ASSERT_EQ(media::SetMovieGWorld(movie.get(), world.get(), nullptr), media::noErr);
    ASSERT_EQ(media::StartMovie(movie.get()), media::noErr);
    // With no timing written each frame lasts 400 units of 6000; 100 ms is 600 units, midway
    // through the second frame, which runs from 400 to 800. The clock moves only here, so the
    // frame shown doesn't depend on how fast the test runs.
    clock.AdvanceMilliseconds(100);  // within frame 2 of three 1/15 s frames
    // Drawing happens in this call: it reads the clock and puts the current frame into the world
    // set above, so it has to come after the advance and before the pixels are read.
    ASSERT_EQ(media::MoviesTask(movie.get(), 0), media::noErr);
    const std::vector<uint8_t> shown = importertest::Pixels32(world.get(), 16, 16);

    importertest::Importer gi(path);
    for (int32_t image : {1, 2}) {
      auto drawn = importertest::MakeWorld32(16, 16);
      ASSERT_EQ(media::GraphicsImportSetImageIndex(gi.ci(), image), media::noErr);
      ASSERT_EQ(media::GraphicsImportSetGWorld(gi.ci(), drawn.get(), nullptr), media::noErr);
      ASSERT_EQ(media::GraphicsImportDraw(gi.ci()), media::noErr);
      // Image 1 must differ as well as image 2 agree: otherwise a movie stuck on its first frame,
      // or two blank pictures, could pass.
      EXPECT_EQ(shown == importertest::Pixels32(drawn.get(), 16, 16), image == 2) << image;
    }
  }
}

}  // namespace
