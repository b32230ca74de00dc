// Sequences written as movies: which frames, the size and place of the frame in a movie of a
// fixed size, the summary in a QuickTime movie's user data, a stop, the DICOM multi-frame output
// read back with DCMTK, and the export command driven as the window drives it.

#include "export/zut_MovieExport.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "components/DicomMovieExporter.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_Sequence.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "export/zut_Export.h"
#include "measure/AnnotationSet.h"
#include "media/ByteOrder.h"
#include "media/Fixed.h"
#include "media/Owners.h"
#include "media/ScopeExit.h"
#include "tables/zut_ProgressDlog.h"
#include "tests/export/export_test_support.h"
#include "tests/support/file_limits.h"

namespace {

using testdata::Tag;

// DICOM gives Frame Time in milliseconds, so a value of "100" means ten frames a second; the tests
// compare it with the job's frameDuration.
constexpr Tag kFrameTime{0x0018, 0x1063};

// The parameter is a reference to an array of five chars, so it takes a four-character code with
// its terminator and nothing shorter: "VfW " needs its trailing space. The search names type and
// subtype and leaves the rest of the description zero; several callers check the result for null
// before they export.
media::Component FindMovieExporter(const char (&subType)[5]) {
  media::ComponentDescription cd{};
  cd.componentType = media::MovieExportType;
  cd.componentSubType = media::MakeFourCC(subType);
  return media::FindNextComponent(nullptr, cd);
}

// An 8-bit grey XA run whose frame n is filled with the level levels[n - 1], shown one to one.
std::string WriteLevels(const testdata::TempDir& dir, const std::string& name,
                        const std::vector<int>& levels, uint16_t side = 16,
                        const std::string& frameTime = "100",
                        const std::vector<std::pair<Tag, std::string>>& more = {}) {
  // A window of centre 128 and width 256 covers the whole 8-bit range, so a stored level comes out
  // as nearly the same grey. That is what lets the tests compare decoded pixels with the levels
  // they passed in.
  testdata::ImageSpec spec;
  spec.rows = side;
  spec.columns = side;
  spec.frames = static_cast<uint32_t>(levels.size());
  spec.modality = "XA";
  spec.bitsAllocated = 8;
  spec.bitsStored = 8;
  spec.highBit = 7;
  spec.windowCenter = 128;
  spec.windowWidth = 256;
  // An empty frameTime leaves the tag out of the file altogether instead of writing an empty
  // value.
  if (!frameTime.empty()) spec.extra.push_back({kFrameTime, frameTime});
  spec.extra.push_back({Tag{0x0010, 0x0010}, "DOE^JOHN"});
  spec.extra.push_back({Tag{0x0008, 0x0020}, "20240102"});
  // The caller's entries follow the fixed ones, so a tag can occur twice in the list. The
  // character set test relies on this: it passes its own (0010,0010) after DOE^JOHN and expects
  // its own name in the output.
  spec.extra.insert(spec.extra.end(), more.begin(), more.end());
  // Samples run frame after frame, side * side of them for each level: ten levels at side 16 make
  // 2560 samples.
  for (int level : levels)
    for (int i = 0; i < side * side; ++i) spec.samples.push_back(level);
  const std::string path = dir.file(name);
  // WriteDicom answers with an empty string on success. A failure is recorded here but the path is
  // still returned; the callers stop at their own check of the sequence they make from it.
  EXPECT_EQ("", testdata::WriteDicom(path, spec));
  return path;
}

// Settings as the export command leaves them for a movie through the exporter.
std::unique_ptr<zut_ExportSettings> MovieSettings(dk_SequenceBase* sequence,
                                                  const char (&subType)[5]) {
  // The settings get a bare pointer. The caller keeps the sequence in its own unique_ptr and must
  // let it outlive the settings and the export that uses them.
  auto s = std::make_unique<zut_ExportSettings>(kExportScopeSequence, sequence);
  s->exportFrames = false;
  s->chosenExporter = FindMovieExporter(subType);
  s->scale2 = kExportDrawingQuality;
  // With neither demographics nor scale drawn, the frames hold just the picture, so their greys
  // can be compared with the source levels. Tests about drawn items switch these back on.
  s->includeDemographics = kIncludeNever;
  s->includeScale = kIncludeNever;
  return s;
}

// Runs the program and returns what it printed, without the line ends at its tail, so that a
// single printed value compares equal to a plain string such as "5".
std::string RunTool(const std::vector<std::string>& args) {
  std::string out;
  EXPECT_EQ("", testdata::RunProgram(args, out)) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// With -count_frames the tool reads the stream through and counts, so nb_read_frames is the number
// of frames really found, not a figure from the header. The output options drop section wrappers
// and key names and leave the bare value.
std::string Probe(const std::string& path, const std::string& entries) {
  return RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                  "-show_entries", entries, "-of", "default=nw=1:nk=1", path});
}

// The movie's frames decoded as 8-bit grey, one block per frame.
std::vector<std::string> GreyFrames(const std::string& path, int width, int height) {
  // The pixels come through standard output as one byte each with no header, so the frame size
  // must be known beforehand: at 16 by 16 a frame is 256 bytes, and five frames are 1280.
  const std::string all =
      RunTool({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  std::vector<std::string> frames;
  const size_t size = static_cast<size_t>(width) * height;
  // An incomplete frame at the end gives no block, so a cut-off movie shows up as a lower count.
  // The test of size keeps a width or height of zero from looping for ever.
  for (size_t at = 0; size > 0 && at + size <= all.size(); at += size)
    frames.push_back(all.substr(at, size));
  return frames;
}

// Bytes are read as unsigned, or levels above 127 would count as negative where char is signed. An
// empty frame gives -1, which cannot be mistaken for black, and is caught before the division.
int Mean(const std::string& frame) {
  long sum = 0;
  for (unsigned char c : frame) sum += c;
  return frame.empty() ? -1 : static_cast<int>(sum / static_cast<long>(frame.size()));
}

// Gives each test a new temporary folder and a new global gPrefs holding the defaults, so that
// summary fields added by one test do not turn up in the movies of the next.
class MovieExport : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    // gPrefs is a bare global pointer, so whatever it still holds is released before a new object
    // takes its place.
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
  }
  void TearDown() override { DisposePrefs(); }
  testdata::TempDir dir_;
};

// Checks the frame arithmetic alone, without writing a movie. Frames count from 1, and odd and
// even go by the number in the sequence, not by the place in the range: odd frames of 4 to 10
// start at 5 and run 5, 7, 9, while lastFrame stays 10.
TEST_F(MovieExport, TheJobTakesTheRangeAndTheSelection) {
  auto sequence = doctest::MakeSequence({WriteLevels(dir_, "thirty", std::vector<int>(30, 9), 4)});
  ASSERT_NE(nullptr, sequence);
  // count and length matter for 'n' only; the other cases carry 1 and 2 there. For 2 of 5 from 4
  // to 10 the step is 5 with 2 frames per step, which takes frames 4, 5, 9 and 10.
  struct Case {
    const char* name;
    bool all;
    int32_t first, last;
    char select;  // 'o' odd, 'e' even, 'n' n of m, 0 every frame
    int32_t count, length;
    int32_t wantFirst, wantLast, wantStep, wantPerStep;
    media::OSErr result;
  } cases[] = {
      {"odd of all", true, 0, 0, 'o', 1, 2, 1, 30, 2, 1, media::noErr},
      {"even of all", true, 0, 0, 'e', 1, 2, 2, 30, 2, 1, media::noErr},
      {"odd from 4", false, 4, 10, 'o', 1, 2, 5, 10, 2, 1, media::noErr},
      {"2 of 5 from 4", false, 4, 10, 'n', 2, 5, 4, 10, 5, 2, media::noErr},
      {"past the end", false, 40, 50, 0, 1, 2, 40, 30, 1, 1, media::paramErr},
      {"last beyond the count", false, 28, 99, 0, 1, 2, 28, 30, 1, 1, media::noErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = MovieSettings(sequence.get(), "VfW ");
    s->allFrames = c.all;
    s->firstFrame = c.first;
    s->lastFrame = c.last;
    s->selectOdd = c.select == 'o';
    s->selectEven = c.select == 'e';
    s->selectEvery = c.select == 'n';
    s->everyCount = c.count;
    s->everyLength = c.length;
    MovieExportJob job;
    // The fields are checked for the refused case as well: a range of 40 to 50 in 30 frames has
    // its end cut to 30, which leaves the first frame behind the last and gives paramErr, yet the
    // job still holds 40 and 30.
    EXPECT_EQ(BuildMovieExportJob(sequence.get(), s.get(), &job, nullptr), c.result);
    EXPECT_EQ(job.exporterSubtype, media::MakeFourCC("VfW "));
    EXPECT_EQ(job.firstFrame, c.wantFirst);
    EXPECT_EQ(job.currentFrame, c.wantFirst);
    EXPECT_EQ(job.lastFrame, c.wantLast);
    EXPECT_EQ(job.frameStep, c.wantStep);
    EXPECT_EQ(job.framesPerStep, c.wantPerStep);
    // The 100 ms come from the default frame time in WriteLevels. Skipping frames does not change
    // it: the cases with a step of 2 or 5 expect the same duration.
    EXPECT_NEAR(job.frameDuration, 100.0f, 0.01f);
  }
}

TEST_F(MovieExport, OddFramesOfTenGiveFramesOneThreeFiveSevenNine) {
  // Neighbouring levels lie 20 apart, far more than the tolerance of 4 below, so a frame taken
  // from the wrong place cannot pass for the right one.
  const std::vector<int> levels = {10, 30, 50, 70, 90, 110, 130, 150, 170, 190};
  auto sequence = doctest::MakeSequence({WriteLevels(dir_, "ten", levels)});
  ASSERT_NE(nullptr, sequence);
  auto s = MovieSettings(sequence.get(), "VfW ");
  s->selectOdd = true;
  const std::string out = dir_.file("odd.avi");
  ASSERT_EQ(media::noErr, ExportSequenceMovie(sequence.get(), dk_FileSpec(out, false), s.get()));
  EXPECT_EQ(Probe(out, "stream=nb_read_frames"), "5");
  std::vector<int> means;
  for (const std::string& frame : GreyFrames(out, 16, 16)) means.push_back(Mean(frame));
  // This must stop the test on a wrong count, because the loop reads levels[2 * i] and a sixth
  // frame would index past the ten levels. The five expected means are 10, 50, 90, 130 and 170.
  ASSERT_EQ(means.size(), 5u);
  for (size_t i = 0; i < means.size(); ++i) EXPECT_NEAR(means[i], levels[2 * i], 4) << i;
}

TEST_F(MovieExport, AFixedSizeScalesTheCropToFitCentredInWhite) {
  auto sequence = doctest::MakeSequence({WriteLevels(dir_, "big", {0}, 512)});
  ASSERT_NE(nullptr, sequence);
  auto s = MovieSettings(sequence.get(), "mpg4");
  // MakeRect takes top, left, bottom, right. The crop is the whole 512 by 512 image.
  s->cropRect = media::MakeRect(0, 0, 512, 512);
  media::ComponentInstance exporter = nullptr;
  // The exporter is opened just to obtain its settings container, which is then edited and handed
  // to the export; the instance itself can be closed before that.
  ASSERT_EQ(media::noErr, media::OpenAComponent(s->chosenExporter, &exporter));
  media::QTAtomContainer c = nullptr;
  ASSERT_EQ(media::noErr, media::MovieExportGetSettingsAsAtomContainer(exporter, &c));
  (void)media::CloseComponent(exporter);
  // The owner releases the container when the test ends, also when one of the assertions below
  // returns early. The bare pointer c stays in use until then.
  media::AtomContainerOwner settings(c);
  const media::QTAtom video = media::QTFindChildByIndex(c, media::kParentAtomIsContainer,
                                                        media::kVideoSettingsAtomType, 1, nullptr);
  // The two sizes are stored as 16.16 fixed-point numbers in big-endian order, four bytes each:
  // 320 becomes 0x01400000 and 240 becomes 0x00F00000.
  for (auto [type, value] :
       {std::pair{media::kMovieWidthAtomType, 320}, std::pair{media::kMovieHeightAtomType, 240}}) {
    uint8_t bytes[4];
    media::PutBE32(bytes, static_cast<uint32_t>(media::IntToFixed(value)));
    ASSERT_EQ(
        media::noErr,
        media::QTSetAtomData(c, media::QTFindChildByIndex(c, video, type, 1, nullptr), 4, bytes));
  }
  s->chosenExporterSettings = c;

  // Where the frame goes: 240/512 of the crop, in the middle of 320 by 240.
  std::unique_ptr<dk_DicomBaseElem> copy = sequence->Clone();
  // The separate steps are tried on a clone, so that the sequence exported as a whole further down
  // does not carry the state they leave behind.
  auto* clone = dynamic_cast<dk_SequenceBase*>(copy.get());
  zut_QTViewerDoc doc;
  ASSERT_EQ(media::noErr, doc.SetSequence(clone));
  MovieExportJob job;
  // The order matters: preparing fills the job, the size step adds the output width and height,
  // and the current frame is loaded before its geometry is asked for.
  ASSERT_EQ(media::noErr, PrepareSequenceForMovieExport(s.get(), clone, &job, &doc));
  ComputeMovieExportSize(clone, s.get(), &job);
  EXPECT_EQ(job.outputWidth, 320);
  EXPECT_EQ(job.outputHeight, 240);
  ASSERT_EQ(media::noErr, doc.ReloadCurrentFrame());
  MovieFrameGeometry g;
  ASSERT_EQ(media::noErr, ComputeMovieFrameGeometry(&job, &g));
  EXPECT_TRUE(g.visible);
  EXPECT_TRUE(
      media::EqualRect(&g.movieFrame, &(const media::Rect&)media::MakeRect(0, 0, 240, 320)));
  // 240 / 512 is smaller than 320 / 512, so the height decides the scale and the square crop
  // becomes 240 by 240. The 80 columns left over are halved, which puts the left edge at 40 and
  // the right edge at 280.
  const media::Rect placed = media::MakeRect(0, 40, 240, 280);
  EXPECT_TRUE(media::EqualRect(&g.output, &placed))
      << g.output.top << "," << g.output.left << "," << g.output.bottom << "," << g.output.right;

  // And what a player shows: black in the middle, white margins left and right.
  const std::string out = dir_.file("fixed.mp4");
  ASSERT_EQ(media::noErr, ExportSequenceMovie(sequence.get(), dk_FileSpec(out, false), s.get()));
  EXPECT_EQ(Probe(out, "stream=width"), "320");
  EXPECT_EQ(Probe(out, "stream=height"), "240");
  const std::vector<std::string> frames = GreyFrames(out, 320, 240);
  ASSERT_EQ(frames.size(), 1u);
  // Frames are stored row by row. The cast keeps white from reading as a negative number where
  // char is signed.
  auto at = [&](int x, int y) { return static_cast<unsigned char>(frames[0][y * 320 + x]); };
  // Columns 10 and 310 lie in the margins (0 to 39 and 280 to 319). Columns 50 and 270 lie ten
  // pixels or so inside the picture's edges, clear of the blur that lossy compression leaves
  // there. The limits 235 and 20 allow for the same loss.
  for (int y : {10, 120, 230}) {
    EXPECT_GE(at(10, y), 235) << y;
    EXPECT_GE(at(310, y), 235) << y;
    EXPECT_LE(at(160, y), 20) << y;
    EXPECT_LE(at(50, y), 20) << y;
    EXPECT_LE(at(270, y), 20) << y;
  }
}

TEST_F(MovieExport, AQuickTimeMovieCarriesTheSummaryInItsMetadata) {
  // The default fields, then these two.
  ASSERT_EQ(media::noErr, gPrefs->AddSummaryField("Patient Name", 0x0010, 0x0010));
  ASSERT_EQ(media::noErr, gPrefs->AddSummaryField("Study Date", 0x0008, 0x0020));
  auto sequence = doctest::MakeSequence({WriteLevels(dir_, "labelled", {40, 80, 120})});
  ASSERT_NE(nullptr, sequence);
  for (bool summary : {true, false}) {
    SCOPED_TRACE(summary);
    auto s = MovieSettings(sequence.get(), "MooV");
    s->appendSummary = summary;
    const std::string out = dir_.file(summary ? "with.mov" : "without.mov");
    ASSERT_EQ(media::noErr, ExportSequenceMovie(sequence.get(), dk_FileSpec(out, false), s.get()));
    EXPECT_EQ(Probe(out, "stream=nb_read_frames"), "3");
    const std::string comment = RunTool({"ffprobe", "-v", "error", "-show_entries",
                                         "format_tags=comment", "-of", "default=nw=1:nk=1", out});
    if (summary) {
      // Finding the text from position 0 backwards with result 0 means the comment starts with it.
      // The caret of the stored name DOE^JOHN reads as a space in a summary.
      EXPECT_EQ(comment.rfind("Patient Name: DOE JOHN, Patient ID: FIXTURE, ", 0), 0u) << comment;
      const std::string tail = ", Patient Name: DOE JOHN, Study Date: ";
      // Patient Name occurs twice, once from the default fields and once from the added one, so
      // the search runs from the end. The date's layout is left open; just its year has to follow
      // the label.
      const size_t at = comment.rfind(tail);
      ASSERT_NE(at, std::string::npos) << comment;
      EXPECT_NE(comment.find("2024", at + tail.size()), std::string::npos) << comment;
    } else {
      // Without the summary the same metadata field is not empty but starts with the program's own
      // line.
      EXPECT_EQ(comment.rfind("Created with Ostrel Medical Viewer", 0), 0u) << comment;
    }
  }
}

// A summary longer than 255 bytes reaches the movie's metadata whole, its last field too.
TEST_F(MovieExport, ALongSummaryIsWrittenWhole) {
  // Each added field brings ", Patient Name: DOE JOHN", 24 characters, so twelve of them make 288
  // and pass 255 whatever the default fields add.
  for (int k = 0; k < 12; ++k)
    ASSERT_EQ(media::noErr, gPrefs->AddSummaryField("Patient Name", 0x0010, 0x0010));
  ASSERT_EQ(media::noErr, gPrefs->AddSummaryField("Study Date", 0x0008, 0x0020));
  auto sequence = doctest::MakeSequence({WriteLevels(dir_, "long", {40, 80})});
  ASSERT_NE(nullptr, sequence);
  auto s = MovieSettings(sequence.get(), "MooV");
  s->appendSummary = true;
  const std::string out = dir_.file("long.mov");
  ASSERT_EQ(media::noErr, ExportSequenceMovie(sequence.get(), dk_FileSpec(out, false), s.get()));
  const std::string comment = RunTool({"ffprobe", "-v", "error", "-show_entries",
                                       "format_tags=comment", "-of", "default=nw=1:nk=1", out});
  // 255 is the most that a single length byte can count. The search for the tail afterwards shows
  // that the last field was not cut off.
  EXPECT_GT(comment.size(), 255u) << comment;
  const std::string tail = ", Patient Name: DOE JOHN, Study Date: ";
  const size_t at = comment.rfind(tail);
  ASSERT_NE(at, std::string::npos) << comment;
  EXPECT_NE(comment.find("2024", at + tail.size()), std::string::npos) << comment;
}

// A dialog whose Stop is pressed at the n-th step of the export.
class StoppingDialog : public zut_SingleProgressDlog {
 public:
  // stopAt counts calls of Update from 1: with 4, three calls reach the base class and the fourth
  // reports the stop.
  explicit StoppingDialog(int stopAt) : stopAt_(stopAt) {}
  // Returns false to ask the export to end. Once stopped_ is set it stays set, so later calls also
  // return false and no longer reach the base class, while steps_ goes on counting for the test to
  // read.
  bool Update(const char* text, const char* text2, int32_t value, int32_t value2) override {
    if (++steps_ >= stopAt_) stopped_ = true;
    return !stopped_ && zut_SingleProgressDlog::Update(text, text2, value, value2);
  }
  int steps_ = 0;

 private:
  int stopAt_;
};

// The stop comes at the fourth step of a ten-frame run, and each of the three formats has to
// answer with userCanceledErr and clean up after itself.
TEST_F(MovieExport, AStopEndsTheExportAndLeavesNoFile) {
  auto sequence = doctest::MakeSequence({WriteLevels(dir_, "long", std::vector<int>(10, 60))});
  ASSERT_NE(nullptr, sequence);
  for (const char* subType : {"MooV", "VfW ", "DICM"}) {
    SCOPED_TRACE(subType);
    // MakeFourCC wants an array of five chars, but the loop variable is a pointer, so the code is
    // copied with its terminator.
    char name[5];
    std::memcpy(name, subType, 5);
    auto s = std::make_unique<zut_ExportSettings>(kExportScopeSequence, sequence.get());
    s->exportFrames = false;
    media::ComponentDescription cd{};
    cd.componentType = media::MovieExportType;
    cd.componentSubType = media::MakeFourCC(name);
    s->chosenExporter = media::FindNextComponent(nullptr, cd);
    ASSERT_NE(s->chosenExporter, nullptr);
    StoppingDialog dialog(4);
    dialog.Open("Export", 0, 0, 100, 0, 0, 0);
    // The global points at a dialog on the stack of this turn of the loop and must be cleared
    // before the dialog goes. The check in between is an EXPECT, so a failure there still reaches
    // the clearing line.
    gProgressDlog = &dialog;
    const std::string out = dir_.file("stopped.movie");
    EXPECT_EQ(media::userCanceledErr,
              ExportSequenceMovie(sequence.get(), dk_FileSpec(out, false), s.get()));
    gProgressDlog = nullptr;
    EXPECT_GE(dialog.steps_, 4);
    EXPECT_FALSE(std::filesystem::exists(out));
    // The whole folder is listed, not just the output's name, so that a temporary file left under
    // another name is found too. What may remain is the source file, "long".
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"long"});
  }
}

TEST_F(MovieExport, TheDicomMultiFrameOutputHoldsTheFramesAndTheirRate) {
  const std::vector<int> levels = {0, 60, 120, 180, 240};
  // 50 ms a frame is 1000 / 50 = 20 frames a second, the value expected in Cine Rate below.
  const std::string source = WriteLevels(dir_, "run", levels, 24, "50");
  auto sequence = doctest::MakeSequence({source});
  ASSERT_NE(nullptr, sequence);
  auto s = MovieSettings(sequence.get(), "DICM");
  ASSERT_NE(s->chosenExporter, nullptr);
  const std::string out = dir_.file("run-movie.dcm");
  ASSERT_EQ(media::noErr, ExportSequenceMovie(sequence.get(), dk_FileSpec(out, false), s.get()));

  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(out.c_str()).good());
  DcmDataset* data = file.getDataset();
  OFString text;
  ASSERT_TRUE(data->findAndGetOFString(DCM_NumberOfFrames, text).good());
  EXPECT_EQ(text, "5");
  ASSERT_TRUE(data->findAndGetOFString(DCM_FrameTime, text).good());
  // Frame Time is a decimal string, so it is compared as a number: "50" and "50.0" are equally
  // right.
  EXPECT_DOUBLE_EQ(std::stod(text.c_str()), 50.0);
  ASSERT_TRUE(data->findAndGetOFString(DCM_CineRate, text).good());
  EXPECT_EQ(text, "20");
  ASSERT_TRUE(data->findAndGetOFString(DCM_PhotometricInterpretation, text).good());
  EXPECT_EQ(text, "MONOCHROME2");
  // The patient and study of the source.
  ASSERT_TRUE(data->findAndGetOFString(DCM_PatientName, text).good());
  EXPECT_EQ(text, "DOE^JOHN");
  DcmFileFormat original;
  ASSERT_TRUE(original.loadFile(source.c_str()).good());
  // The output belongs to the study of its source but forms a series of its own, so the study UID
  // must match and the series UID must differ.
  OFString study, series;
  ASSERT_TRUE(original.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, study).good());
  ASSERT_TRUE(data->findAndGetOFString(DCM_StudyInstanceUID, text).good());
  EXPECT_EQ(text, study);
  ASSERT_TRUE(original.getDataset()->findAndGetOFString(DCM_SeriesInstanceUID, series).good());
  ASSERT_TRUE(data->findAndGetOFString(DCM_SeriesInstanceUID, text).good());
  EXPECT_NE(text, series);
  // DCMTK hands out a pointer into the dataset and no copy, so file has to live as long as pixels
  // is read.
  const Uint8* pixels = nullptr;
  unsigned long count = 0;
  ASSERT_TRUE(data->findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
  // One byte per pixel gives 5 * 24 * 24 = 2880 bytes. The count must hold before the loop indexes
  // the array; frame f starts at byte f * 576. The loop asserts, so it ends at the first wrong
  // pixel instead of reporting thousands.
  ASSERT_EQ(count, 5ul * 24 * 24);
  for (size_t f = 0; f < levels.size(); ++f)
    for (size_t i = 0; i < 24 * 24; ++i)
      ASSERT_NEAR(pixels[f * 24 * 24 + i], levels[f], 2) << f << " " << i;
}

// A source in ISO_IR 100: the DICOM output copies its names as the source holds them and says
// which set they are in; a QuickTime movie's summary holds them as they read.
TEST_F(MovieExport, ASourcesNamesKeepTheirCharacterSetInEveryOutput) {
  ASSERT_EQ(media::noErr, gPrefs->AddSummaryField("Study Description", 0x0008, 0x1030));
  // In ISO_IR 100 the byte E9 is é and F4 is ô. A hex escape runs on for as long as hex digits
  // follow, so these work because the next letters are r, m and l; a letter from a to f would need
  // the literal split.
  const std::string source = WriteLevels(dir_, "latin1", {40, 80}, 16, "100",
                                         {{Tag{0x0008, 0x0005}, "ISO_IR 100"},
                                          {Tag{0x0010, 0x0010}, "Buc^J\xe9r\xf4me"},
                                          {Tag{0x0008, 0x1030}, "Contr\xf4le"}});
  auto sequence = doctest::MakeSequence({source});
  ASSERT_NE(nullptr, sequence);
  const std::string out = dir_.file("latin1-movie.dcm");
  ASSERT_EQ(media::noErr, ExportSequenceMovie(sequence.get(), dk_FileSpec(out, false),
                                              MovieSettings(sequence.get(), "DICM").get()));
  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(out.c_str()).good());
  OFString text;
  ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_SpecificCharacterSet, text).good());
  EXPECT_EQ(text, "ISO_IR 100");
  // Read back in UTF-8 by the toolkit's own conversion.
  const std::string dump = RunTool({"dcmdump", "+U8", out});
  // dcmdump prints a text value in square brackets, so matching them too shows that the value is
  // complete and has nothing added.
  EXPECT_NE(dump.find("[Buc^Jérôme]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("[Contrôle]"), std::string::npos) << dump;

  auto s = MovieSettings(sequence.get(), "MooV");
  s->appendSummary = true;
  const std::string movie = dir_.file("latin1.mov");
  ASSERT_EQ(media::noErr, ExportSequenceMovie(sequence.get(), dk_FileSpec(movie, false), s.get()));
  const std::string comment = RunTool({"ffprobe", "-v", "error", "-show_entries",
                                       "format_tags=comment", "-of", "default=nw=1:nk=1", movie});
  // The summary is compared with UTF-8 text, so the Latin-1 bytes have to be converted on the way,
  // and the caret is again a space.
  EXPECT_NE(comment.find("Patient Name: Buc Jérôme"), std::string::npos) << comment;
  EXPECT_NE(comment.find("Study Description: Contrôle"), std::string::npos) << comment;
}

// Demographics drawn into the frames of a DICOM output are said to be there: Burned In
// Annotation YES; without them, NO.
TEST_F(MovieExport, ADicomOutputWithDemographicsDrawnSaysItsAnnotationIsBurnedIn) {
  const std::string source = WriteLevels(dir_, "burn", {0, 120, 240}, 64, "50");
  auto sequence = doctest::MakeSequence({source});
  ASSERT_NE(nullptr, sequence);
  for (const bool drawn : {false, true}) {
    SCOPED_TRACE(drawn ? "demographics drawn" : "no demographics");
    auto s = MovieSettings(sequence.get(), "DICM");
    ASSERT_NE(s->chosenExporter, nullptr);
    // Set in both turns, so that includeDemographics is the one setting that differs between the
    // YES and the NO.
    s->hasDicomAnnotations = true;
    s->includeDemographics = drawn ? kIncludeAlways : kIncludeNever;
    const std::string out = dir_.file(drawn ? "burned.dcm" : "plain.dcm");
    ASSERT_EQ(media::noErr, ExportSequenceMovie(sequence.get(), dk_FileSpec(out, false), s.get()));
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(out.c_str()).good());
    OFString text;
    ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_BurnedInAnnotation, text).good());
    EXPECT_EQ(std::string(text.c_str()), drawn ? "YES" : "NO");
  }
}

// The longest run of the ruler's yellow along a row of a frame of RGB pixels, in the frame's
// bottom quarter: the length of the scale bar in pixels.
int ScaleBarLength(const Uint8* rgb, int width, int height) {
  // Stays 0 when the quarter holds no yellow, so a missing bar fails the length check instead of
  // passing unseen.
  int longest = 0;
  // For 256 rows the search starts at row 192.
  for (int y = height * 3 / 4; y < height; ++y) {
    int run = 0;
    for (int x = 0; x < width; ++x) {
      const Uint8* p = rgb + (static_cast<size_t>(y) * width + x) * 3;
      // A grey pixel has three equal channels and cannot be above 200 and below 80 at once, so the
      // picture itself is not taken for the bar at whatever level it has.
      const bool yellow = p[0] > 200 && p[1] > 200 && p[2] < 80;
      // A gap starts the count again, so separate yellow pieces on one row are not added together.
      run = yellow ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  return longest;
}

// A movie of nine frames of 0.7 mm pixels, exported at 100 % with the scale drawn: every frame's
// bar is as long as its label says at 0.7 mm a pixel ("5 cm", 50 / 0.7 = 71.4 pixels), whatever
// zoom the frames are shown at in the window: all of them at 80 % (a grid of 3 x 3), then with
// frame 5 shown alone at 100 %. Before, each bar was drawn at its frame's zoom on screen (56
// pixels, and 70 on frame 5).
TEST_F(MovieExport, EveryFramesScaleBarIsLaidOutForTheExportedSize) {
  constexpr int kSide = 256, kFrames = 9;
  testdata::ImageSpec spec;
  spec.rows = spec.columns = kSide;
  spec.frames = kFrames;
  spec.modality = "CT";
  spec.bitsAllocated = 8;
  spec.bitsStored = 8;
  spec.highBit = 7;
  spec.windowCenter = 128;
  spec.windowWidth = 256;
  spec.samples.assign(static_cast<size_t>(kSide) * kSide * kFrames, 60);
  // DICOM separates the two values, row and column spacing, with a backslash, written doubled in
  // the literal.
  spec.extra = {{Tag{0x0028, 0x0030}, "0.7\\0.7"}};
  const std::string source = dir_.file("spaced");
  ASSERT_EQ("", testdata::WriteDicom(source, spec));
  // The annotations the program gives every new series, the ruler among them.
  measure::InstallAnnotationSetBuilder(gPrefs);
  // The builder is global. Clearing it on scope exit also covers the assertions that return early,
  // so that later tests do not get annotations they did not ask for. It has to be installed before
  // the sequence is made.
  const auto builderGoes = media::MakeScopeExit([] { SetAnnotationSetBuilder({}); });
  auto sequence = doctest::MakeSequence({source});
  ASSERT_NE(nullptr, sequence);
  SequenceViewState* state = sequence->GetViewState();
  ASSERT_TRUE(state != nullptr && state->annotations != nullptr);
  ASSERT_NE(state->annotations->GetRuler(), nullptr);
  // What the texts' yellow would add to the bar's rows stays out.
  state->annotations->showText = 0;
  const struct {
    const char* shown;
    double frameFiveZoom;
  } views[] = {{"3 x 3 at 80 %", 0.8}, {"frame 5 alone at 100 %", 1.0}};
  for (const auto& view : views) {
    SCOPED_TRACE(view.shown);
    for (int32_t f = 1; f <= kFrames; ++f) {
      FrameDisplayState& d = sequence->GetFrameInfo(f)->display;
      d.fitToWindow = 1;
      // Zooms are fixed-point numbers, hence the conversion. In the first view frame 5 gets 0.8
      // like the others; in the second it alone gets 1.0.
      d.zoom = media::X2Fix(f == 5 ? view.frameFiveZoom : 0.8);
    }
    auto s = MovieSettings(sequence.get(), "DICM");
    ASSERT_NE(s->chosenExporter, nullptr);
    s->includeScale = kIncludeAlways;
    s->drawIncluded = true;
    // The expected length of 50 / 0.7 holds for an export at 100 % only, so the default scale is
    // checked rather than assumed.
    ASSERT_EQ(s->scale, media::fixed1);
    const std::string out = dir_.file("bars.dcm");
    ASSERT_EQ(media::noErr, ExportSequenceMovie(sequence.get(), dk_FileSpec(out, false), s.get()));
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(out.c_str()).good());
    DcmDataset* data = file.getDataset();
    OFString photometric;
    ASSERT_TRUE(data->findAndGetOFString(DCM_PhotometricInterpretation, photometric).good());
    // The bar's colour turns the output from grey into RGB. ScaleBarLength reads three bytes a
    // pixel and would misread anything else.
    ASSERT_EQ(photometric, "RGB");
    Uint16 rows = 0, columns = 0;
    ASSERT_TRUE(data->findAndGetUint16(DCM_Rows, rows).good());
    ASSERT_TRUE(data->findAndGetUint16(DCM_Columns, columns).good());
    // As many columns as the source means one output pixel for each 0.7 mm source pixel.
    ASSERT_EQ(columns, kSide);
    const Uint8* pixels = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(data->findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
    const size_t frameBytes = size_t{rows} * columns * 3;
    ASSERT_GE(count, frameBytes * kFrames);
    for (int f = 0; f < kFrames; ++f) {
      // The tolerance of 2 accepts bars of about 69.4 to 73.4 pixels, the same band for each frame
      // in both views.
      EXPECT_NEAR(ScaleBarLength(pixels + frameBytes * f, columns, rows), 50 / 0.7, 2)
          << "frame " << f + 1;
    }
  }
}

// A movie of 15 frames a second (a CT without timing plays at 66.67 ms a frame) in MPEG-4: its
// stream says 15 frames a second, not 1000 / 67, and holds every frame.
TEST_F(MovieExport, AnMpeg4MovieOfFifteenFramesASecondSaysFifteen) {
  // No Frame Time is given here, so the sequence falls back on its own rate, which the check of
  // GetFrameDuration confirms before the export.
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 32;
  spec.frames = 12;
  spec.modality = "CT";
  const std::string source = dir_.file("untimed");
  ASSERT_EQ("", testdata::WriteDicom(source, spec));
  auto sequence = doctest::MakeSequence({source});
  ASSERT_NE(nullptr, sequence);
  ASSERT_NEAR(sequence->GetFrameDuration(1), 1000.0 / 15, 1e-3);
  auto s = MovieSettings(sequence.get(), "mpg4");
  ASSERT_NE(s->chosenExporter, nullptr);
  const std::string out = dir_.file("untimed.mp4");
  ASSERT_EQ(media::noErr, ExportSequenceMovie(sequence.get(), dk_FileSpec(out, false), s.get()));
  // The rate is read as a fraction, so rounding cannot hide an error: a duration rounded to 67 ms
  // would give about 14.93 frames a second. The average rate comes from the frames and their total
  // duration, so it tests the timing of the whole stream.
  EXPECT_EQ(Probe(out, "stream=r_frame_rate"), "15/1");
  EXPECT_EQ(Probe(out, "stream=avg_frame_rate"), "15/1");
  EXPECT_EQ(Probe(out, "stream=nb_read_frames"), "12");
}

TEST_F(MovieExport, TheExportCommandWritesAMovieOfTheWindowsSequence) {
  auto sequence = doctest::MakeSequence({WriteLevels(dir_, "shown", {20, 220, 20, 220})});
  ASSERT_NE(nullptr, sequence);
  const std::string out = dir_.file("shown.mov");
  SetMovieExportRunner(ExportSequenceMovie);
  // Takes the place of the dialog and fills in the settings a user's choices would leave, so the
  // command runs without a window. The lambda captures out by reference and is removed again right
  // after the command returns.
  SetExportDialogRunner([&](zut_ExportSettings* s, zut_ImageWin*) {
    // What the dialog leaves when the user chooses Movies, the QuickTime format and a file.
    s->exportFrames = false;
    s->scope = kExportScopeSequence;
    s->movieEntry.component = FindMovieExporter("MooV");
    s->movieEntry.subtype = media::MakeFourCC("MooV");
    EXPECT_EQ(media::noErr, media::OpenAComponent(s->movieEntry.component, &s->movieInstance));
    // The extension carries its leading dot.
    std::strcpy(s->extension, ".mov");
    s->output = media::FSSpec{out};
    return media::noErr;
  });
  RunExportCommand(kExportScopeSequence, 1, nullptr, sequence.get(), 1);
  SetExportDialogRunner(nullptr);
  EXPECT_EQ(Probe(out, "stream=nb_read_frames"), "4");
  EXPECT_EQ(Probe(out, "stream=codec_name"), "h264");
  // The format's settings are kept for the next export.
  EXPECT_EQ(gPrefs->Record().movieExporterType, media::MakeFourCC("MooV"));
  // The caller has to dispose of the handle it gets. A null result is reported but does not end
  // the test, hence the second check before disposing.
  media::Handle kept = gPrefs->GetMovieExportSettings(media::MakeFourCC("MooV"));
  EXPECT_NE(kept, nullptr);
  if (kept) media::DisposeHandle(kept);
}

}  // namespace

// The export command writing a movie into a folder that refuses writing: the alert names the
// folder and the reason, as a frame export's does, never a bare input or output error; no file
// is left.
TEST_F(MovieExport, AMovieThatCannotBeWrittenNamesTheFolderAndWhy) {
  auto sequence = doctest::MakeSequence({WriteLevels(dir_, "shown", {20, 220, 20, 220})});
  ASSERT_NE(nullptr, sequence);
  const std::string folder = dir_.file("out");
  std::filesystem::create_directories(folder);
  std::vector<AlertContent> alerts;
  // Collects the alerts instead of showing them and answers 0 at once, so the command does not
  // wait for a user.
  SetAlertPresenter([&](const AlertContent& c) {
    alerts.push_back(c);
    return int16_t{0};
  });
  SetMovieExportRunner(ExportSequenceMovie);
  SetExportDialogRunner([&](zut_ExportSettings* s, zut_ImageWin*) {
    // What the dialog leaves when the user chooses Movies, the QuickTime format and a file.
    s->exportFrames = false;
    s->scope = kExportScopeSequence;
    s->movieEntry.component = FindMovieExporter("MooV");
    s->movieEntry.subtype = media::MakeFourCC("MooV");
    EXPECT_EQ(media::noErr, media::OpenAComponent(s->movieEntry.component, &s->movieInstance));
    std::strcpy(s->extension, ".mov");
    // The output lies in a subfolder, so that the refusal can be set on it alone while the source
    // stays readable beside it.
    s->output = media::FSSpec{folder + "/shown.mov"};
    return media::noErr;
  });
  // Read and enter are left for the owner and for others, write for nobody, so the folder can be
  // found and listed but no file can be created in it.
  std::filesystem::permissions(
      folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                  std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  {
    // As another user, so that the folder's mode counts even for root.
    testdata::WritingAsAnotherUser other({dir_.path()});
    RunExportCommand(kExportScopeSequence, 1, nullptr, sequence.get(), 1);
  }
  // The mode is restored after the change of user has ended, and before the folder is listed and
  // the temporary folder removed.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  // The dialog runner and the presenter capture local variables by reference, so they are removed
  // before the test returns. This stands ahead of the ASSERT below, which could otherwise leave
  // early with them still set.
  SetExportDialogRunner(nullptr);
  SetMovieExportRunner(nullptr);
  SetAlertPresenter({});
  // Exactly one alert: the refusal is told once, and the check guards the access to alerts[0].
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, "The folder '" + folder + "' cannot be written to.");
  EXPECT_TRUE(testdata::FolderEntries(folder).empty());
}
