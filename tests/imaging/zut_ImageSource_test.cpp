/*
 * Exercises zut_ImageSource on small files written for each test and, where they are installed, on
 * the pydicom and octave-dicom sets. A source is made, given Init and then opened on a
 * dk_FileSpec; the open kind decides whether its parser and importer open at once or on first use.
 * Requests for frame counts, sizes, times, pixel class or a movie then go to those components.
 * Refusals are checked as closely as answers, since a failed first use or a file changed on disk
 * makes the source unusable. A source ends through dk_ImageSource::Discard or with its last
 * dk_Ref.
 */
#include "imaging/zut_ImageSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_PatientListBuilder.h"
#include "image_source_test_support.h"
#include "media/Files.h"
#include "media/Fixed.h"
#include "media/Movies.h"

namespace {

using image_source_test::WriteFrames;
using image_source_test::WritePatternImage;
using testdata::Tag;

// Fixture shared by the tests. GoogleTest builds a new fixture object for each test, so SetUp runs
// before each one and dir_ is a different object each time; two tests can both write a "kept.dcm"
// there.
class ImageSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { image_source_test::SetUpComponents(); }

  // A source opened on the file as `openKind` says; null (with a failure) when it does not open.
  std::unique_ptr<zut_ImageSource> Open(const std::string& path, int32_t openKind = kOpenAnyImage) {
    // Init comes before OpenFile, an order that the tests building a source by hand keep as well.
    auto source = std::make_unique<zut_ImageSource>();
    source->Init();
    dk_FileSpec spec;
    EXPECT_EQ(spec.SetFromPath(path), media::noErr) << path;
    const media::OSErr err = source->OpenFile(openKind, spec);
    EXPECT_EQ(err, media::noErr) << path;
    // A source that failed to open is still handed to Discard and not left to the unique_ptr. The
    // failure above is an EXPECT because a fatal ASSERT can't return from a function with a
    // result, so each caller has to check for null before using the source.
    if (err != media::noErr) {
      dk_ImageSource::Discard(std::move(source));
      return nullptr;
    }
    return source;
  }

  testdata::TempDir dir_;
};

// What a file is expected to be, from its header as DCMTK reads it (or from how it was made).
struct FileRow {
  // Height stands before width, as in the outputs of GetMaxFrameSize and GetFrameSize.
  // WritePatternImage takes them the other way round: the PNG made with 7, 3 is listed here as
  // height 3, width 7.
  std::string name;
  std::string path;
  int32_t kind;
  int32_t frames;
  int16_t height;
  int16_t width;
  int32_t pixelClass;
  std::optional<float> firstFrameMs;  // unset: not checked
};

// Runs one table of files through the same requests, so a new format is covered by adding a row.
// SCOPED_TRACE puts the row's name into the failure messages.
TEST_F(ImageSourceTest, RealFilesOpenWithTheirKindFrameCountSizeClassAndTiming) {
  const std::string png = dir_.file("pattern.png");
  ASSERT_EQ(WritePatternImage(png, media::MakeFourCC("PNGf"), 7, 3), "");
  const std::string jpeg = dir_.file("pattern.jpg");
  ASSERT_EQ(WritePatternImage(jpeg, media::MakeFourCC("JPEG"), 9, 4), "");
  const std::string three = dir_.file("three.dcm");
  ASSERT_EQ(WriteFrames(three, 3), "");

  std::vector<FileRow> rows = {
      {"PNG", png, kSourcePlainImage, 1, 3, 7, kPixelClassColour, kDefaultFrameMilliseconds},
      {"JPEG", jpeg, kSourcePlainImage, 1, 4, 9, kPixelClassColour, kDefaultFrameMilliseconds},
      {"three frames", three, kSourceDicom, 3, 6, 5, kPixelClassGrey, kDefaultFrameMilliseconds},
  };
  // The sample sets are optional: the pydicom rows join the table only when the build names a
  // folder for them, and the echo row further down only when its file is found. The three
  // generated files are tested either way.
  if (!std::string(OSTREL_PYDICOM_DIR).empty()) {
    rows.push_back({"CT_small", testdata::PydicomFile("CT_small.dcm"), kSourceDicom, 1, 128, 128,
                    kPixelClassGrey, kDefaultFrameMilliseconds});
    rows.push_back({"MR_small", testdata::PydicomFile("MR_small.dcm"), kSourceDicom, 1, 64, 64,
                    kPixelClassGrey, kDefaultFrameMilliseconds});
    // A PET frame whose Actual Frame Duration (1210434 ms) does not fit the 16 bits it is read in.
    rows.push_back({"JPEG2000", testdata::PydicomFile("JPEG2000.dcm"), kSourceDicom, 1, 1024, 256,
                    kPixelClassGrey, std::nullopt});
    rows.push_back({"SC_rgb_rle_2frame", testdata::PydicomFile("SC_rgb_rle_2frame.dcm"),
                    kSourceDicom, 2, 100, 100, kPixelClassColour, kDefaultFrameMilliseconds});
  }
  const std::string echo = testdata::OctaveDicomFile("US-PAL-8-10x-echo.dcm");
  if (!echo.empty())
    rows.push_back({"US-PAL-8-10x-echo", echo, kSourceDicom, 10, 430, 600, kPixelClassColour, 76});

  for (const FileRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<zut_ImageSource> source = Open(row.path);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->IsUsable());
    EXPECT_TRUE(source->IsRealFile());
    EXPECT_EQ(source->GetKind(), row.kind);
    // The DICOM flag and the open parser both follow from the kind: under kOpenAnyImage a DICOM
    // file has its parser open straight away, while a plain image has none.
    EXPECT_EQ(source->IsDicomSource(), row.kind == kSourceDicom);
    EXPECT_EQ(source->HasOpenParser(), row.kind == kSourceDicom);
    // Starts at -1, which no row expects, so a call that reported success without writing the
    // count would show.
    int32_t count = -1;
    ASSERT_EQ(source->GetFrameCount(&count), media::noErr);
    EXPECT_EQ(count, row.frames);
    int16_t h = 0, w = 0;
    ASSERT_EQ(source->GetMaxFrameSize(&h, &w), media::noErr);
    EXPECT_EQ(h, row.height);
    EXPECT_EQ(w, row.width);
    // Every frame of the file has that size.
    for (int32_t frame = 1; frame <= row.frames; ++frame) {
      ASSERT_EQ(source->GetFrameSize(&h, &w, frame), media::noErr) << frame;
      EXPECT_EQ(h, row.height);
      EXPECT_EQ(w, row.width);
    }
    // Frame 0 and the frame past the last are refused and come back empty.
    for (int32_t frame : {0, row.frames + 1}) {
      // Preset to 99 so that the zeros below prove the refused call cleared both outputs. Frames
      // are numbered from 1, so for a three-frame file the refused numbers are 0 and 4.
      h = w = 99;
      EXPECT_EQ(source->GetFrameSize(&h, &w, frame), media::paramErr) << frame;
      EXPECT_EQ(h, 0);
      EXPECT_EQ(w, 0);
    }
    EXPECT_EQ(source->GetPixelClass(), row.pixelClass);
    // Both conditions have to hold: a colour DICOM file such as SC_rgb_rle_2frame answers false,
    // and so do the PNG and the JPEG.
    EXPECT_EQ(source->IsDicomGreyscale(),
              row.kind == kSourceDicom && row.pixelClass == kPixelClassGrey);
    float ms = 0;
    ASSERT_EQ(source->GetFrameDuration(1, &ms), media::noErr);
    // For a row without an expected time the request must still succeed; only its value is left
    // open.
    if (row.firstFrameMs) {
      EXPECT_FLOAT_EQ(ms, *row.firstFrameMs);
    }
    EXPECT_EQ(source->GetFrameDuration(row.frames + 1, &ms), media::paramErr);
    // The long name is the last part of the path with its extension kept, unlike
    // GetNameWithoutExtension.
    EXPECT_EQ(source->GetLongFileName(), std::filesystem::path(row.path).filename().string());
    dk_ImageSource::Discard(std::move(source));
  }
}

// Checks the facts that ReadFileInfo gathers for one plain image and one DICOM file.
TEST_F(ImageSourceTest, FileInformationNamesTheImporterTheMimeTypeAndTheSize) {
  const std::string png = dir_.file("scan.png");
  ASSERT_EQ(WritePatternImage(png, media::MakeFourCC("PNGf"), 4, 4), "");
  const std::string dcm = dir_.file("one.dcm");
  ASSERT_EQ(WriteFrames(dcm, 1), "");
  struct Row {
    std::string path;
    std::string mime;
  } rows[] = {{png, "image/png"}, {dcm, "application/dicom"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::unique_ptr<zut_ImageSource> source = Open(row.path);
    ASSERT_NE(source, nullptr);
    // mimeType, fileSize and componentName are plain getters here, read after ReadFileInfo has
    // reported success.
    ASSERT_EQ(source->ReadFileInfo(), media::noErr);
    EXPECT_EQ(source->mimeType(), row.mime);
    EXPECT_EQ(source->fileSize(), static_cast<int64_t>(std::filesystem::file_size(row.path)));
    // The importer's name is only required to be present, since its wording belongs to the
    // component and not to the source.
    EXPECT_FALSE(source->componentName().empty());
    dk_ImageSource::Discard(std::move(source));
  }
}

// An inner dot is one that is neither the first nor the last character. "a.b.c" is cut at its
// second dot and gives "a.b"; ".hidden" and "name." have no inner dot and come back whole.
TEST_F(ImageSourceTest, NameWithoutExtensionEndsAtTheLastInnerDot) {
  const struct {
    const char* name;
    const char* expected;
  } rows[] = {{"scan.dcm", "scan"}, {"a.b.c", "a.b"}, {".hidden", ".hidden"},
              {"name.", "name."},   {"x", "x"},       {"noext", "noext"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_.file(row.name);
    ASSERT_EQ(WriteFrames(path, 1), "");
    // Each file has DICOM content whatever its name says, so opening with kOpenDicom also shows
    // that the extension plays no part in accepting it.
    std::unique_ptr<zut_ImageSource> source = Open(path, kOpenDicom);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetNameWithoutExtension(), row.expected);
    dk_ImageSource::Discard(std::move(source));
  }
}

// Frame timing as the file gives it: Frame Time (0018,1063) or Frame Time Vector (0018,1065)
// named by the Frame Increment Pointer (0028,0009).
TEST_F(ImageSourceTest, FrameTimesFromTheFileWithShortTimesAsFifteenFramesPerSecond) {
  const Tag frameTime{0x0018, 0x1063};
  const Tag vector{0x0018, 0x1065};
  const Tag pointer{0x0028, 0x0009};
  struct Row {
    const char* name;
    uint32_t frames;
    std::vector<std::pair<Tag, std::string>> extra;
    // The number of times the source holds: 0 without timing, 1 for a time common to the frames,
    // and one per frame for a vector. The vector's count still includes its leading 0, so four
    // entries count as 4.
    int32_t timeCount;
    // Indexed from 0 while frames count from 1. In the "vector" row frame 1 takes the second
    // entry, 40, frame 2 takes 40.5, frame 3 takes 80, and frame 4, with no entry left, repeats
    // 80. An unusable entry is replaced on its own: 0.5 is too short and 1e40 exceeds a float's
    // range, so just that frame gets the default.
    std::vector<float> expected;  // per frame
  } rows[] = {
      {"no timing", 2, {}, 0, {kDefaultFrameMilliseconds, kDefaultFrameMilliseconds}},
      {"common 40 ms", 3, {{frameTime, "40"}, {pointer, "(0018,1063)"}}, 1, {40, 40, 40}},
      {"common 0.5 ms",
       2,
       {{frameTime, "0.5"}, {pointer, "(0018,1063)"}},
       1,
       {kDefaultFrameMilliseconds, kDefaultFrameMilliseconds}},
      // The vector's leading 0 (the first frame's increment) is dropped and the last time repeats.
      {"vector",
       4,
       {{vector, "0\\40\\40.5\\80"}, {pointer, "(0018,1065)"}},
       4,
       {40, 40.5f, 80, 80}},
      {"short vector entry",
       4,
       {{vector, "0\\0.5\\40\\80"}, {pointer, "(0018,1065)"}},
       4,
       {kDefaultFrameMilliseconds, 40, 80, 80}},
      {"entry beyond any time",
       3,
       {{vector, "0\\1e40\\40"}, {pointer, "(0018,1065)"}},
       3,
       {kDefaultFrameMilliseconds, 40, 40}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_.file(std::string(row.name) + ".dcm");
    ASSERT_EQ(WriteFrames(path, row.frames, row.extra), "");
    std::unique_ptr<zut_ImageSource> source = Open(path, kOpenDicom);
    ASSERT_NE(source, nullptr);
    // Read explicitly so that the count below reflects a finished read.
    ASSERT_EQ(source->ReadFrameTimes(), media::noErr);
    EXPECT_EQ(source->frameTimeCount(), row.timeCount);
    for (uint32_t i = 0; i < row.frames; ++i) {
      float ms = 0;
      ASSERT_EQ(source->GetFrameDuration(static_cast<int32_t>(i + 1), &ms), media::noErr);
      EXPECT_FLOAT_EQ(ms, row.expected[i]) << "frame " << i + 1;
    }
    dk_ImageSource::Discard(std::move(source));
  }
}

// A vector must have one entry per frame. The mismatch is an error and not a reason to fall back
// to the default time.
TEST_F(ImageSourceTest, AVectorThatDoesNotMatchTheFrameCountIsRefusedAndReadAgainNextTime) {
  // One entry here and nine from the loop make ten, against the twelve frames written below.
  std::string times = "40";
  for (int i = 1; i < 10; ++i) times += "\\40";
  const std::string path = dir_.file("short-vector.dcm");
  ASSERT_EQ(WriteFrames(path, 12, {{{0x0018, 0x1065}, times}, {{0x0028, 0x0009}, "(0018,1065)"}}),
            "");
  std::unique_ptr<zut_ImageSource> source = Open(path, kOpenDicom);
  ASSERT_NE(source, nullptr);
  // Asking twice shows that the failure is not kept as an answer: the second call reports the same
  // error, and the count stays at -1, which differs from the 0 of a file without timing.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(source->ReadFrameTimes(), media::paramErr) << attempt;
    EXPECT_EQ(source->frameTimeCount(), -1) << attempt;
  }
  float ms = 0;
  EXPECT_EQ(source->GetFrameDuration(1, &ms), media::paramErr);
  // Bad timing costs the source its frame times only. It stays usable, unlike after a failed open
  // of its parser or importer.
  EXPECT_TRUE(source->IsUsable());
  dk_ImageSource::Discard(std::move(source));
}

// Opens files of three sorts under the different open kinds and checks both the error and the
// state left behind. The deferred kinds report success without opening a parser, so even a PNG
// passes as a DICOM source until it is first used.
TEST_F(ImageSourceTest, OpenKindsDecideWhatAFileMayBe) {
  const std::string png = dir_.file("plain.png");
  ASSERT_EQ(WritePatternImage(png, media::MakeFourCC("PNGf"), 4, 4), "");
  const std::string text = dir_.file("notes.txt");
  {
    std::FILE* f = std::fopen(text.c_str(), "w");
    // Closed before any source opens it, since fputs may leave the text in the stream's buffer
    // until fclose writes it out.
    ASSERT_NE(f, nullptr);
    std::fputs("hello\n", f);
    std::fclose(f);
  }
  const std::string dcm = dir_.file("one.dcm");
  ASSERT_EQ(WriteFrames(dcm, 1), "");
  struct Row {
    const char* name;
    std::string path;
    int32_t openKind;
    media::OSErr expected;
    // Compared only for rows that open; the 0 in the refused rows is a filler.
    int32_t kind;
    bool parserOpen;
    // True while the acceptance test is still owed. Only kOpenDeferredValidated leaves it so;
    // plain kOpenDeferred has no test outstanding.
    bool pending;
  } rows[] = {
      {"png as any image", png, kOpenAnyImage, media::noErr, kSourcePlainImage, false, false},
      {"png as DICOM", png, kOpenDicom, media::invalidMedia, 0, false, false},
      {"text as any image", text, kOpenAnyImage, media::noImporterErr, 0, false, false},
      {"DICOM as DICOM", dcm, kOpenDicom, media::noErr, kSourceDicom, true, false},
      {"DICOM unchecked", dcm, kOpenDicomUnchecked, media::noErr, kSourceDicom, true, false},
      {"deferred", dcm, kOpenDeferred, media::noErr, kSourceDicom, false, false},
      {"deferred with test", png, kOpenDeferredValidated, media::noErr, kSourceDicom, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto source = std::make_unique<zut_ImageSource>();
    source->Init();
    dk_FileSpec spec;
    ASSERT_EQ(spec.SetFromPath(row.path), media::noErr);
    const media::OSErr err = source->OpenFile(row.openKind, spec);
    // In this table noImporterErr stands for any failure: the text file has to be refused, but the
    // exact code is left open. Other rows must match their code exactly.
    if (row.expected == media::noImporterErr)
      EXPECT_NE(err, media::noErr);
    else
      EXPECT_EQ(err, row.expected);
    EXPECT_EQ(source->IsUsable(), err == media::noErr);
    if (err == media::noErr) {
      EXPECT_EQ(source->GetKind(), row.kind);
      EXPECT_EQ(source->HasOpenParser(), row.parserOpen);
      EXPECT_EQ(source->IsValidationPending(), row.pending);
    } else {
      // A refused source keeps no file: asking for it is an error and the output spec is empty.
      dk_FileSpec out;
      EXPECT_EQ(source->GetFileSpec(out), media::paramErr);
      EXPECT_TRUE(out.IsEmpty());
    }
    dk_ImageSource::Discard(std::move(source));
  }
  auto source = std::make_unique<zut_ImageSource>();
  source->Init();
  // An empty file spec is refused as a bad parameter, before any question of what the file holds.
  EXPECT_EQ(source->OpenFile(kOpenAnyImage, dk_FileSpec()), media::paramErr);
  dk_ImageSource::Discard(std::move(source));
}

// The opening itself succeeds because the check is put off, so the failure surfaces at the first
// request. From then on each request must answer paramErr and give back a zero or null output,
// without trying the file again as something else.
TEST_F(ImageSourceTest, AfterAFailedImporterOpenEveryRequestAnswersParamErr) {
  // Deferred with the acceptance test: the first use finds that the file is no DICOM file.
  const std::string png = dir_.file("not-dicom.png");
  ASSERT_EQ(WritePatternImage(png, media::MakeFourCC("PNGf"), 4, 4), "");
  std::unique_ptr<zut_ImageSource> source = Open(png, kOpenDeferredValidated);
  ASSERT_NE(source, nullptr);
  // Has to be the first request: it is the one that opens the importer, finds a PNG and turns the
  // source unusable. The requests after it test the state it leaves.
  EXPECT_EQ(source->GetImporter(), nullptr);
  EXPECT_FALSE(source->IsUsable());

  // The outputs start with values other than the expected zeros, so an output left untouched would
  // be noticed.
  int32_t count = 7;
  EXPECT_EQ(source->GetFrameCount(&count), media::paramErr);
  EXPECT_EQ(count, 0);
  int16_t h = 1, w = 1;
  EXPECT_EQ(source->GetMaxFrameSize(&h, &w), media::paramErr);
  EXPECT_EQ(source->GetFrameSize(&h, &w, 1), media::paramErr);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(w, 0);
  float ms = 1;
  EXPECT_EQ(source->GetFrameDuration(1, &ms), media::paramErr);
  EXPECT_EQ(source->ReadFrameTimes(), media::paramErr);
  media::ComponentInstance parser = nullptr;
  EXPECT_EQ(source->GetParser(&parser), media::paramErr);
  EXPECT_EQ(parser, nullptr);
  EXPECT_EQ(source->GetParser(), nullptr);
  media::Movie movie = nullptr;
  EXPECT_EQ(source->GetMovie(&movie), media::paramErr);
  EXPECT_EQ(movie, nullptr);
  media::Handle ref = nullptr;
  media::FourCC type = 0;
  EXPECT_EQ(source->GetDataRef(&ref, &type), media::paramErr);
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(source->ReadFileInfo(), media::paramErr);
  dk_FileSpec spec;
  EXPECT_EQ(source->GetFileSpec(spec), media::paramErr);
  // Asked a second time, after the other requests, to show that none of them brought the importer
  // back.
  EXPECT_EQ(source->GetImporter(), nullptr);
  EXPECT_FALSE(source->IsDicomGreyscale());
  dk_ImageSource::Discard(std::move(source));
}

// The same late discovery as in the test before, but reached through the parser instead of the
// importer. Either way in must leave the source unusable for the other requests.
TEST_F(ImageSourceTest, AFailedParserOpenOfADeferredSourceMakesItUnusable) {
  const std::string png = dir_.file("deferred.png");
  ASSERT_EQ(WritePatternImage(png, media::MakeFourCC("PNGf"), 4, 4), "");
  std::unique_ptr<zut_ImageSource> source = Open(png, kOpenDeferredValidated);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetParser(), nullptr);
  EXPECT_FALSE(source->IsUsable());
  int32_t count = 0;
  EXPECT_EQ(source->GetFrameCount(&count), media::paramErr);
  dk_ImageSource::Discard(std::move(source));
}

// Follows the success path of a deferred open: nothing is open at first, one request opens the
// parser and settles the pending check, and Discard closes the importer.
TEST_F(ImageSourceTest, ADeferredDicomSourceOpensItsComponentsOnFirstUse) {
  const std::string path = dir_.file("deferred.dcm");
  ASSERT_EQ(WriteFrames(path, 3), "");
  std::unique_ptr<zut_ImageSource> source = Open(path, kOpenDeferredValidated);
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(source->HasOpenParser());
  EXPECT_TRUE(source->IsValidationPending());
  int32_t count = 0;
  // This single request causes the deferred open. The checks before it see no parser and a pending
  // validation; those after it see the reverse.
  ASSERT_EQ(source->GetFrameCount(&count), media::noErr);
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(source->HasOpenParser());
  EXPECT_FALSE(source->IsValidationPending());
  CImporter* importer = source->GetImporter();
  ASSERT_NE(importer, nullptr);
  EXPECT_TRUE(IsDicomImporter(importer));
  EXPECT_TRUE(IsOpenImporter(importer));
  EXPECT_TRUE(IsOpenImporterInstance(importer->instance()));
  // Copied out before the Discard, because the importer object may not be touched once its source
  // is gone. The handle itself is then used only to ask whether it is still open.
  const media::ComponentInstance instance = importer->instance();
  dk_ImageSource::Discard(std::move(source));
  // Releasing the source closed its importer's instance.
  EXPECT_FALSE(IsOpenImporterInstance(instance));
  // The component manager must reject the handle too, so the instance was really closed and not
  // just dropped from the importer's own records.
  EXPECT_NE(media::GetComponentInfo(instance, nullptr, nullptr, nullptr), media::noErr);
}

// Counts the process's open descriptors through Linux's /proc/self/fd. Listing the folder takes a
// descriptor of its own, which adds the same one to each result, so only the comparison of two
// counts means anything.
size_t OpenDescriptorCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

TEST_F(ImageSourceTest, ClosingTheDataSetReleasesTheFileAndTheNextRequestReopensIt) {
  const std::string path = dir_.file("closed.dcm");
  ASSERT_EQ(WriteFrames(path, 2), "");
  // The baseline is taken after the file is written and before any source exists, so a later
  // difference comes from the sources alone.
  const size_t before = OpenDescriptorCount();
  std::vector<std::unique_ptr<zut_ImageSource>> sources;
  // Eight sources on one file, each with parser and importer in use, so that a descriptor kept by
  // any of them shows in the count.
  for (int i = 0; i < 8; ++i) {
    sources.push_back(Open(path, kOpenDicom));
    ASSERT_NE(sources.back(), nullptr);
    ASSERT_NE(sources.back()->GetParser(), nullptr);
    ASSERT_NE(sources.back()->GetImporter(), nullptr);
  }
  EXPECT_GT(OpenDescriptorCount(), before);
  for (auto& source : sources) source->CloseDataSet();
  // Equality means that no source still holds the file, although all eight are alive and know
  // their path.
  EXPECT_EQ(OpenDescriptorCount(), before);
  for (auto& source : sources) {
    EXPECT_FALSE(source->HasOpenParser());
    int32_t count = 0;
    // Asking for the parser is enough to reopen the data set; no new OpenFile is needed. The
    // source keeps its file and its settled validation across CloseDataSet.
    ASSERT_NE(source->GetParser(), nullptr);
    ASSERT_EQ(source->GetFrameCount(&count), media::noErr);
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(source->IsValidationPending());
    dk_ImageSource::Discard(std::move(source));
  }
}

// Another image under the file's name: a new file renamed over it, or the file rewritten in
// place (another size, so that the change shows even within one tick of the file clock).
void ReplaceFile(const std::string& path, const std::string& patient, bool renamed) {
  const std::string other = path + ".new";
  ASSERT_EQ(WriteFrames(other, 2, {{Tag{0x0010, 0x0010}, patient}}), "");
  // Renaming swaps in a different file under the old name, while the branch below truncates the
  // existing file and fills it again. The two leave different traces on disk, and a source has to
  // notice both.
  if (renamed) {
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    return;
  }
  std::filesystem::resize_file(path, 0);
  ASSERT_TRUE(
      std::filesystem::copy_file(other, path, std::filesystem::copy_options::overwrite_existing));
  // The spare copy lies in the same folder, so it must go before that folder is listed again, or
  // the listing would find two files. A rename leaves none behind.
  std::filesystem::remove(other);
}

// Joins the names of the root's children in list order, each closed by a semicolon, so one
// comparison checks both the names and their number. The cast relies on the first level under the
// root holding patients.
std::string ListedPatients(const dk_PatientListRoot& root) {
  std::string names;
  for (dk_DicomBaseElem* p = root.FirstChild(); p != nullptr; p = p->Next())
    names += std::string(static_cast<dk_Patient*>(p)->patientName) + ";";
  return names;
}

// A listing looks at each file as it opens it. A file replaced on disk after the listing is read
// anew by the next one, and the source of the earlier listing, asked again, says its file
// changed rather than read another image under its patient.
TEST_F(ImageSourceTest, AFileReplacedOnDiskIsReadAnewByTheNextListingAndRefusedByTheLast) {
  // With the factory installed the listing makes zut_ImageSource objects, which the dynamic_cast
  // below depends on. It is taken out again at the end so that other tests do not inherit it.
  InstallImageSourceFactory();
  for (const bool renamed : {true, false}) {
    SCOPED_TRACE(renamed ? "another file renamed over it" : "rewritten in place");
    // A new folder for each pass, so a listing finds the one file of that pass and not the
    // leftovers of the other.
    testdata::TempDir folder;
    const std::string path = folder.file("slice");
    ASSERT_EQ(WriteFrames(path, 1, {{Tag{0x0010, 0x0010}, "FIRST^ANN"}}), "");
    dk_PatientListRoot first;
    ASSERT_EQ(first.LoadFileSet(nullptr, dk_FileSpec(folder.path(), true), false), media::noErr);
    // The caret between the parts of a DICOM name is shown as a space, so FIRST^ANN is listed as
    // "FIRST ANN".
    EXPECT_EQ(ListedPatients(first), "FIRST ANN;");
    dk_ImageFile* listed = first.FindFileByPath(path);
    ASSERT_NE(listed, nullptr);
    auto* source = dynamic_cast<zut_ImageSource*>(listed->GetImageSource());
    ASSERT_NE(source, nullptr);
    // The listing leaves the parser closed. The later GetParser therefore has to go back to the
    // file, and that is where the change is found.
    EXPECT_FALSE(source->HasOpenParser());

    ReplaceFile(path, "SECOND^BERNADETTE", renamed);
    dk_PatientListRoot second;
    ASSERT_EQ(second.LoadFileSet(nullptr, dk_FileSpec(folder.path(), true), false), media::noErr);
    EXPECT_EQ(ListedPatients(second), "SECOND BERNADETTE;");
    dk_ImageFile* relisted = second.FindFileByPath(path);
    ASSERT_NE(relisted, nullptr);
    // The first file had one frame and its replacement has two, so 2 proves that the image itself
    // was read anew and not just the patient's name.
    EXPECT_EQ(relisted->GetFrameCount(), 2);

    // Asked after the second listing: reading the new file there must not make the earlier source
    // valid again. It gives no parser, becomes unusable and records the change as the reason.
    EXPECT_EQ(source->GetParser(), nullptr);
    EXPECT_FALSE(source->IsUsable());
    EXPECT_TRUE(source->FileChangedOnDisk());
  }
  SetImageSourceFactory(nullptr);
}

// Within a round of looks (a listing) the first look at a file is its answer; outside one, and in
// the next round, every request looks again, so a file rewritten while its parser is open is
// noticed there.
TEST_F(ImageSourceTest, ALookAtTheFileIsKeptForItsRoundOnly) {
  const std::string path = dir_.file("kept.dcm");
  ASSERT_EQ(WriteFrames(path, 1, {{Tag{0x0010, 0x0010}, "FIRST^ANN"}}), "");
  std::unique_ptr<zut_ImageSource> source = Open(path, kOpenDeferredValidated);
  ASSERT_NE(source, nullptr);
  media::ComponentInstance parser = nullptr;
  {
    // The round lasts as long as this object, hence the braces. The first GetParser inside it
    // settles the answer for the file.
    const dk_FileCheckRound round;
    parser = source->GetParser();
    ASSERT_NE(parser, nullptr);
    ReplaceFile(path, "SECOND^BERNADETTE", false);
    // The file has already been rewritten, yet the same parser comes back, because the look made
    // at the start of this round still counts.
    EXPECT_EQ(source->GetParser(), parser);
    EXPECT_TRUE(source->IsUsable());
  }
  {
    // A new round starts with no look kept, so the same request now examines the file and refuses
    // it.
    const dk_FileCheckRound next;
    EXPECT_EQ(source->GetParser(), nullptr);
  }
  EXPECT_TRUE(source->FileChangedOnDisk());

  // Outside a round.
  ASSERT_EQ(source->OpenFile(kOpenDicom, dk_FileSpec(path, false)), media::noErr);
  // Opening the same source object again clears the earlier refusal and takes the file as it now
  // is. The parser is then open while the file is rewritten below.
  ASSERT_NE(source->GetParser(), nullptr);
  // Both versions have two frames, so the longer name has to make the difference in size: 17
  // characters before, 20 now.
  ReplaceFile(path, "THIRD^CHARLES^LONGER", false);
  EXPECT_EQ(source->GetParser(), nullptr);
  EXPECT_TRUE(source->FileChangedOnDisk());
  dk_ImageSource::Discard(std::move(source));
}

// A file of several frames is turned into a movie with one video sample per frame, each lasting
// the file's Frame Time.
TEST_F(ImageSourceTest, AMultiFrameFileBecomesAMovieWithItsFrameTimes) {
  const std::string path = dir_.file("movie.dcm");
  ASSERT_EQ(WriteFrames(path, 3, {{{0x0018, 0x1063}, "100"}, {{0x0028, 0x0009}, "(0018,1063)"}}),
            "");
  std::unique_ptr<zut_ImageSource> source = Open(path, kOpenDicom);
  ASSERT_NE(source, nullptr);
  media::Movie movie = nullptr;
  ASSERT_EQ(source->GetMovie(&movie), media::noErr);
  ASSERT_NE(movie, nullptr);
  // The second request must return the same movie: the source keeps the one it built, so callers
  // share it and must not expect a copy of their own.
  media::Movie again = nullptr;
  ASSERT_EQ(source->GetMovie(&again), media::noErr);
  EXPECT_EQ(again, movie);
  ASSERT_EQ(media::GetMovieTrackCount(movie), 1);
  media::Media media = media::GetTrackMedia(media::GetMovieIndTrack(movie, 1));
  EXPECT_EQ(media::GetMediaSampleCount(media), 3);
  // 300 ms of frames in the movie's time scale.
  EXPECT_EQ(media::GetMovieDuration(movie) * 1000 / media::GetMovieTimeScale(movie), 300);
  dk_ImageSource::Discard(std::move(source));
}

// Builds the movie, track and media by hand and has the source add its frames, to check what each
// sample refers to. The samples point into the DICOM file, so the bytes read back must equal the
// stored pixel values.
TEST_F(ImageSourceTest, FramesBecomeMediaSamplesReferringToTheirDataInTheFile) {
  testdata::ImageSpec spec;
  spec.rows = 2;
  spec.columns = 3;
  spec.frames = 3;
  // At 1000 units a second the 100.4 ms given here become a whole 100 per sample, so the samples
  // start at 0, 100 and 200.
  spec.extra = {{{0x0018, 0x1063}, "100.4"}, {{0x0028, 0x0009}, "(0018,1063)"}};
  const std::string path = dir_.file("cine.dcm");
  ASSERT_EQ(testdata::WriteDicom(path, spec), "");
  std::vector<int32_t> stored;
  ASSERT_EQ(testdata::ReadStoredSamples(path, stored), "");
  // 2 rows by 3 columns by 3 frames is 18 values, 6 for each frame.
  ASSERT_EQ(stored.size(), 18u);

  std::unique_ptr<zut_ImageSource> source = Open(path, kOpenDicom);
  ASSERT_NE(source, nullptr);
  media::Movie movie = nullptr;
  ASSERT_EQ(media::NewMovie(0, &movie), media::noErr);
  // The test made this movie itself and so has to dispose of it; the owner does that on every way
  // out, including a failed ASSERT.
  media::MovieOwner movieOwner(movie);
  media::Track track = nullptr;
  ASSERT_EQ(media::NewMovieTrack(movie, media::IntToFixed(3), media::IntToFixed(2), 0, &track),
            media::noErr);
  media::Media media = nullptr;
  ASSERT_EQ(media::NewTrackMedia(track, media::VideoMediaType, 1000, nullptr, 0, &media),
            media::noErr);
  // Only the identity of these eight bytes matters: they must come back unchanged from the sample
  // description below.
  zut_WindowRecord window = {{0, 0, 0x08, 0, 0, 0, 0x10, 0}};
  ASSERT_EQ(source->AddFrameReferencesToMedia(media, &window), media::noErr);

  ASSERT_EQ(media::GetMediaSampleCount(media), 3);
  for (int32_t sample = 1; sample <= 3; ++sample) {
    SCOPED_TRACE(sample);
    media::TimeValue start = 0, duration = 0;
    ASSERT_EQ(media::SampleNumToMediaTime(media, sample, &start, &duration), media::noErr);
    EXPECT_EQ(duration, 100);
    EXPECT_EQ(start, (sample - 1) * 100);
    // The sample's bytes are the frame's stored values, little-endian 16-bit.
    std::vector<uint8_t> bytes;
    ASSERT_EQ(media::ReadMediaSample(media, sample, &bytes), media::noErr);
    // 6 values of 2 bytes each. The values of sample 2 start at stored[6], those of sample 3 at
    // stored[12].
    ASSERT_EQ(bytes.size(), 12u);
    for (size_t i = 0; i < 6; ++i)
      EXPECT_EQ(bytes[2 * i] | (bytes[2 * i + 1] << 8), stored[(sample - 1) * 6 + i]) << i;
  }
  media::ImageDescriptionHandle desc = nullptr;
  ASSERT_EQ(media::GetMediaSampleDescription(media, 1, &desc), media::noErr);
  // The description and the extension fetched from it are handles given to this test, so each gets
  // an owner that frees it.
  OwnedImageDescription descOwner(desc);
  media::Handle voi = nullptr;
  ASSERT_EQ(media::GetImageDescriptionExtension(desc, &voi, media::MakeFourCC("DVOI"), 1),
            media::noErr);
  media::HandleOwner voiOwner(voi);
  ASSERT_EQ(media::GetHandleSize(voi), 8);
  // The window passed to AddFrameReferencesToMedia travels as the DVOI extension and must match
  // byte for byte.
  EXPECT_EQ(std::memcmp(*voi, window.bytes, 8), 0);
  int32_t clut = 0;
  EXPECT_EQ(media::CountImageDescriptionExtensionType(desc, media::MakeFourCC("DVCL"), &clut),
            media::noErr);
  EXPECT_EQ(clut, 1);
  dk_ImageSource::Discard(std::move(source));
}

// dk_Ref counts the holders, and only the release of the last one ends the source. The live count
// shows that the object itself is gone, the file system that its file is.
TEST_F(ImageSourceTest, ReleasingTheLastHolderOfADeleteOnReleaseSourceDeletesItsFile) {
  const std::string path = dir_.file("derived.dcm");
  ASSERT_EQ(WriteFrames(path, 1), "");
  // Compared relative to this value, so sources that happen to be alive elsewhere do not matter.
  const int32_t live = dk_ImageSource::LiveCount();
  std::unique_ptr<zut_ImageSource> owned = Open(path, kOpenDicom);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(dk_ImageSource::LiveCount(), live + 1);
  owned->SetDeleteOnRelease(true);
  // The reference takes over from the unique_ptr, so this source must not be passed to Discard as
  // the others are.
  dk_Ref<dk_ImageSource> first(std::move(owned));
  dk_Ref<dk_ImageSource> second = first;
  // One of two holders lets go; the file has to outlive this.
  second.reset();
  EXPECT_TRUE(std::filesystem::exists(path));
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(dk_ImageSource::LiveCount(), live);

  // Without the flag the file stays.
  const std::string kept = dir_.file("kept.dcm");
  ASSERT_EQ(WriteFrames(kept, 1), "");
  dk_Ref<dk_ImageSource> plain(Open(kept, kOpenDicom));
  ASSERT_NE(plain.get(), nullptr);
  plain.reset();
  EXPECT_TRUE(std::filesystem::exists(kept));
}

// Numbers are handed out one by one as sources are made. The difference is exactly 1, so no other
// source may be created between these two.
TEST_F(ImageSourceTest, SourcesGetIncreasingSerialNumbers) {
  const std::string path = dir_.file("serial.dcm");
  ASSERT_EQ(WriteFrames(path, 1), "");
  std::unique_ptr<zut_ImageSource> a = Open(path, kOpenDicom);
  std::unique_ptr<zut_ImageSource> b = Open(path, kOpenDicom);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetSerialNumber(), a->GetSerialNumber() + 1);
  dk_ImageSource::Discard(std::move(a));
  dk_ImageSource::Discard(std::move(b));
}

// Every file of pydicom's and octave-dicom's test sets, good or damaged, goes through the
// source's requests without a sanitizer report.
TEST_F(ImageSourceTest, EveryPydicomAndOctaveFileGoesThroughTheSource) {
  std::vector<std::string> folders;
  // Either set may be missing. The test runs on what is there and is skipped, not passed, when
  // there is neither.
  if (!std::string(OSTREL_PYDICOM_DIR).empty()) folders.push_back(OSTREL_PYDICOM_DIR);
  if (!std::string(OSTREL_OCTAVE_DICOM_DIR).empty()) folders.push_back(OSTREL_OCTAVE_DICOM_DIR);
  if (folders.empty()) GTEST_SKIP() << "neither pydicom's nor octave-dicom's files are here";
  int opened = 0;
  for (const std::string& folder : folders) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      SCOPED_TRACE(entry.path().string());
      auto source = std::make_unique<zut_ImageSource>();
      source->Init();
      dk_FileSpec spec;
      ASSERT_EQ(spec.SetFromPath(entry.path().string()), media::noErr);
      // A file may be refused, as some are damaged on purpose. Results further down are mostly
      // ignored too; what counts is that the requests return.
      if (source->OpenFile(kOpenAnyImage, spec) == media::noErr) {
        ++opened;
        int32_t count = 0;
        int16_t h = 0, w = 0;
        float ms = 0;
        // The count doubles as the number of the last frame, so it must be above 0 before it is
        // used as one.
        if (source->GetFrameCount(&count) == media::noErr && count > 0) {
          (void)source->GetMaxFrameSize(&h, &w);
          (void)source->GetFrameSize(&h, &w, count);
          (void)source->GetFrameDuration(count, &ms);
        }
        (void)source->GetPixelClass();
        (void)source->ReadFileInfo();
        // The importer may be null even after a successful open. Both ways of getting pixels are
        // tried: the DICOM offscreen and drawing into an ordinary one.
        if (CImporter* importer = source->GetImporter()) {
          std::unique_ptr<zut_Offscreen> offscreen;
          (void)MakeDicomOffscreen(importer, &offscreen);
          std::unique_ptr<COffscreen> drawn;
          // h and w are still 0 if the size was refused above, and then nothing is drawn.
          // NewOffscreen takes the width first, the reverse of the size requests.
          if (h > 0 && w > 0 && NewOffscreen(&drawn, 32, w, h) == media::noErr)
            (void)importer->DrawIntoOffscreen(drawn.get());
        }
        if (count > 1) {
          media::Movie movie = nullptr;
          (void)source->GetMovie(&movie);
        }
      }
      dk_ImageSource::Discard(std::move(source));
    }
  }
  // Keeps the test from passing on folders in which nothing could be opened.
  EXPECT_GT(opened, 0);
}

// Window Center (0028,1050) and Window Width (0028,1051) can hold several values split by
// backslashes, and the first of each forms the preset. "40\-300" with "400\90" gives centre 40 and
// width 400.
TEST_F(ImageSourceTest, PixelValueRangeIsTheFirstWindowPresetAsCentreAndWidth) {
  const std::string two = dir_.file("two_presets.dcm");
  ASSERT_EQ(
      WriteFrames(two, 1, {{Tag{0x0028, 0x1050}, "40\\-300"}, {Tag{0x0028, 0x1051}, "400\\90"}}),
      "");
  const std::string none = dir_.file("no_presets.dcm");
  ASSERT_EQ(WriteFrames(none, 1), "");
  const std::string frames = dir_.file("frames_presets.dcm");
  ASSERT_EQ(WriteFrames(frames, 3, {{Tag{0x0028, 0x1050}, "-20"}, {Tag{0x0028, 0x1051}, "80"}}),
            "");
  const std::string png = dir_.file("plain.png");
  ASSERT_EQ(WritePatternImage(png, media::MakeFourCC("PNGf"), 4, 4), "");
  struct Case {
    const char* name;
    std::string path;
    bool found;
    float centre, width;
  } cases[] = {
      {"two presets", two, true, 40.0f, 400.0f},
      {"no presets", none, false, 0.0f, 0.0f},
      {"frames", frames, true, -20.0f, 80.0f},
      {"plain image", png, false, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = Open(c.path);
    ASSERT_NE(source, nullptr);
    // Asked again (every other frame's window asks for it), the answer stays.
    for (int ask = 0; ask < 2; ++ask) {
      // Starts at -1 so that the zeros expected when no preset is found prove that the outputs
      // were written.
      float centre = -1.0f, width = -1.0f;
      EXPECT_EQ(source->GetPixelValueRange(&centre, &width), c.found);
      EXPECT_EQ(centre, c.centre);
      EXPECT_EQ(width, c.width);
    }
    // A source opened anew on another file reads that file's preset.
    ASSERT_EQ(source->OpenFile(kOpenAnyImage, dk_FileSpec(two, false)), media::noErr);
    // An answer kept from the previous file would show here: the "frames" case would still say -20
    // and 80, and the plain image would still report nothing found.
    float centre = -1.0f, width = -1.0f;
    EXPECT_TRUE(source->GetPixelValueRange(&centre, &width));
    EXPECT_EQ(centre, 40.0f);
    EXPECT_EQ(width, 400.0f);
    dk_ImageSource::Discard(std::move(source));
  }
}

// NewImageSource returns the base type, so the cast shows which class the installed factory really
// made.
TEST_F(ImageSourceTest, TheInstalledFactoryMakesImageSources) {
  InstallImageSourceFactory();
  std::unique_ptr<dk_ImageSource> source = NewImageSource();
  EXPECT_NE(dynamic_cast<zut_ImageSource*>(source.get()), nullptr);
  // The factory is shared by the whole process; clearing it leaves the next test without one.
  SetImageSourceFactory(nullptr);
}

}  // namespace
