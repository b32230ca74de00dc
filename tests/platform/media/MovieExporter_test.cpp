/*
 * Runs the movie exporters end to end: a FrameSource hands out synthetic frames through the data
 * procedure, Export sends them to a file, and ffprobe or ffmpeg reads that file back
 * independently. Settings travel as an atom container that is fetched from an exporter, changed
 * and set again before the export. The tests cover formats, timing, grey levels, output size,
 * failures, user data and the settings dialog. The dialog services are shared by all exporters, so
 * the tests that install them remove them again. The ffprobe and ffmpeg programs must be on the
 * machine.
 */
#include "media/MovieExporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "media/ByteOrder.h"
#include "media/DataRef.h"
#include "media/ExportSettingsDialogs.h"
#include "media/MediaLayer.h"
#include "media/MovieFile.h"
#include "media/Owners.h"
#include "media/UserData.h"
#include "tests/platform/media/media_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace media {
namespace {

using test_support::Instance;

// Frames handed out by the data procedure: 32-bit A, R, G, B or the layer's 8-bit grey.
struct FrameSource {
  int width = 64;
  int height = 48;
  // 32 gives four bytes a pixel; another value gives one byte, as the grey test does with 40.
  int depth = 32;
  int count = 10;
  std::vector<TimeValue> durations;  // per frame, milliseconds; empty: 100 each
  int stopAt = -1;                   // the frame whose request is answered with a stop
  uint8_t level = 0;                 // grey level of every pixel; 0: a pattern per frame
  // Index of the frame to hand out next. It moves on only when a frame is really delivered.
  int next = 0;
  // Counts each call of Data, including those answered with the end or a stop.
  int requests = 0;
  // The exporter gets a pointer into this buffer, not a copy. It holds one frame and is
  // overwritten by the next request, so the source must outlive the export.
  std::vector<uint8_t> pixels;
  std::vector<std::pair<FourCC, int>> properties;  // asked, and answered when width/height

  // Notes which property was asked for and then refuses it, so that a test can look at the
  // questions while the exporter falls back on its own values.
  static OSErr Property(void* refCon, int32_t, FourCC type, void* value) {
    auto* s = static_cast<FrameSource*>(refCon);
    s->properties.push_back({type, 0});
    return paramErr;  // the exporter chooses on its own
  }

  static OSErr Data(void* refCon, MovieExportGetDataParams* p) {
    auto* s = static_cast<FrameSource*>(refCon);
    ++s->requests;
    // The end of the frames is an error code of its own. The description is released and the
    // pointer cleared, so the caller is not left with a dangling one.
    if (s->next >= s->count) {
      DisposeImageDescription(p->desc);
      p->desc = nullptr;
      return eofErr;
    }
    // Tested after the request is counted and before next moves on. The default of -1 never
    // matches, since next starts at 0.
    if (s->next == s->stopAt) return userCanceledErr;
    const int f = s->next++;
    const int bytes = s->depth == 32 ? 4 : 1;
    s->pixels.assign(static_cast<size_t>(s->width) * s->height * bytes, 0);
    for (int y = 0; y < s->height; ++y) {
      for (int x = 0; x < s->width; ++x) {
        uint8_t* px = s->pixels.data() + (static_cast<size_t>(y) * s->width + x) * bytes;
        // The pattern differs between pixels and between frames and wraps at 256: x = 10, y = 5 in
        // frame 2 gives 40 + 10 + 40 = 90.
        const uint8_t v =
            s->level ? s->level : static_cast<uint8_t>((x * 4 + y * 2 + f * 20) & 0xFF);
        if (s->depth == 32) {
          px[0] = 0xFF;
          px[1] = v;
          px[2] = v;
          px[3] = v;
        } else {
          px[0] = static_cast<uint8_t>(255 - v);  // the layer's grey holds 255 minus the level
        }
      }
    }
    ImageDescriptionHandle d = nullptr;
    EXPECT_EQ(NewImageDescription(&d), noErr);
    d->cType = kRawCodecType;
    d->depth = static_cast<int16_t>(s->depth);
    d->width = static_cast<int16_t>(s->width);
    d->height = static_cast<int16_t>(s->height);
    d->dataSize = static_cast<int32_t>(s->pixels.size());
    // The description left in the parameters by an earlier request is released before the new one
    // takes its place; otherwise one would leak for each frame.
    DisposeImageDescription(p->desc);
    p->desc = d;
    // Frames have no times of their own: each claims to be exactly the one asked for, and the
    // durations alone set the pace.
    p->actualTime = p->requestedTime;
    p->dataPtr = reinterpret_cast<Ptr>(s->pixels.data());
    p->dataSize = static_cast<int64_t>(s->pixels.size());
    p->descType = VideoMediaType;
    // The seed stays the same because the description does not change from frame to frame.
    p->descSeed = 1;
    p->actualSampleCount = 1;
    // Counted in the time scale of 1000 that Export passes, so 100 is a tenth of a second. A list
    // that is not empty needs an entry for each of the count frames.
    p->durationPerSample = s->durations.empty() ? 100 : s->durations[f];
    return noErr;
  }
};

// A failed open is recorded as a test failure here but does not end the test, so a caller that
// needs the instance checks it for null.
Instance OpenExporter(FourCC subType) {
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenADefaultComponent(MovieExportType, subType, &ci), noErr);
  return Instance(ci);
}

// Adds the source as the exporter's one video track and writes the file in the same call, so it is
// used once per exporter. The time scale of 1000 makes the source's durations milliseconds.
OSErr Export(ComponentInstance ci, FrameSource* source, const std::string& path) {
  OSErr err = MovieExportAddDataSource(ci, VideoMediaType, 1000, nullptr, FrameSource::Property,
                                       FrameSource::Data, source);
  if (err != noErr) return err;
  Handle alias = nullptr;
  err = NewAliasMinimalFromFullPath(path, &alias);
  if (err != noErr) return err;
  err = MovieExportFromProceduresToDataRef(ci, alias, AliasDataHandlerSubType);
  // The alias belongs to this function and is freed whether or not the export worked; err keeps
  // the export's result for the caller.
  DisposeHandle(alias);
  return err;
}

// Runs ffprobe with the given arguments and returns its output without the line ends at its close,
// so a single value can be compared directly. A failed run is recorded as a test failure and
// whatever was printed is still returned.
std::string Probe(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"ffprobe", "-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  std::string out;
  const std::string failed = testdata::RunProgram(all, out);
  EXPECT_EQ(failed, "") << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Counting frames makes ffprobe decode the whole stream, which fills nb_read_frames with what can
// really be read and not with what the header claims. The output format leaves the bare value
// without its key.
std::string StreamField(const std::string& path, const std::string& field) {
  return Probe({"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=" + field,
                "-of", "default=nw=1:nk=1", path});
}

// The settings of an exporter with one spatial record changed.
AtomContainerOwner SettingsWithCodec(ComponentInstance ci, FourCC codecType, CodecQ quality) {
  // The container is a separate copy of the settings: the exporter sees the change only once the
  // caller sets it back. The owner returned here keeps it alive until then.
  QTAtomContainer c = nullptr;
  EXPECT_EQ(MovieExportGetSettingsAsAtomContainer(ci, &c), noErr);
  AtomContainerOwner owner(c);
  const QTAtom video =
      QTFindChildByIndex(c, kParentAtomIsContainer, kVideoSettingsAtomType, 1, nullptr);
  const QTAtom spatial = QTFindChildByIndex(c, video, kSpatialSettingsAtomType, 1, nullptr);
  // The spatial record has 14 bytes, with the codec type at offset 0 and the quality at offset 10,
  // both big-endian. It is read first so that bytes 4 to 9 go back unchanged.
  uint8_t bytes[14] = {};
  int64_t got = 0;
  EXPECT_EQ(QTCopyAtomDataToPtr(c, spatial, false, 14, bytes, &got), noErr);
  PutBE32(bytes, codecType);
  PutBE32(bytes + 10, quality);
  EXPECT_EQ(QTSetAtomData(c, spatial, 14, bytes), noErr);
  return owner;
}

// Starts the layer, without which no exporter could be found, and gives each test a directory of
// its own, since googletest builds a new fixture object for each test.
class MovieExporterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitializeMediaLayer(), noErr); }
  testdata::TempDir dir_;
};

// One row of the format table: which exporter to open, which codec to force on it, and what
// ffprobe must then report about the file.
struct FormatCase {
  FourCC subType;
  FourCC codecType;  // 0: the exporter's own
  FourCC extension;
  const char* codecName;
  const char* brand;  // the ISO files' major brand; "" for the others
  const char* size;
};

TEST_F(MovieExporterTest, EachFormatWritesEveryFrameWithItsCodec) {
  const FormatCase cases[] = {
      {MakeFourCC("VfW "), 0, MakeFourCC("avi "), "mjpeg", "", "64x48"},
      {MakeFourCC("MooV"), 0, MakeFourCC("mov "), "h264", "qt  ", "64x48"},
      {MakeFourCC("MooV"), kMPEG4VideoCodecType, MakeFourCC("mov "), "mpeg4", "qt  ", "64x48"},
      {MakeFourCC("mpg4"), 0, MakeFourCC("mp4 "), "mpeg4", "isom", "64x48"},
      {MakeFourCC("mpg4"), kH264CodecType, MakeFourCC("mp4 "), "h264", "isom", "64x48"},
      {MakeFourCC("3gpp"), 0, MakeFourCC("3gp "), "mpeg4", "3gp4", "64x48"},
      {MakeFourCC("dvc!"), 0, MakeFourCC("dv  "), "dvvideo", "", "720x576"},
  };
  // Numbers the files so that no row reads the output of another. The shared ending ".movie" also
  // shows that the exporter, and not the file name, decides the format.
  int n = 0;
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(FourCCToString(c.subType) + " " + c.codecName);
    Instance ex = OpenExporter(c.subType);
    ASSERT_NE(ex.get(), nullptr);
    OSType extension = 0;
    ASSERT_EQ(MovieExportGetFileNameExtension(ex.get(), &extension), noErr);
    EXPECT_EQ(extension, c.extension);
    // Rows with 0 leave the settings untouched and so check the exporter's default codec.
    if (c.codecType != 0) {
      AtomContainerOwner settings = SettingsWithCodec(ex.get(), c.codecType, codecNormalQuality);
      ASSERT_EQ(MovieExportSetSettingsFromAtomContainer(ex.get(), settings.get()), noErr);
    }
    FrameSource source;
    const std::string path = dir_.file("out" + std::to_string(n++) + ".movie");
    ASSERT_EQ(Export(ex.get(), &source, path), noErr);
    EXPECT_EQ(StreamField(path, "codec_name"), c.codecName);
    // The ten frames are FrameSource's default count.
    EXPECT_EQ(StreamField(path, "nb_read_frames"), "10");
    const std::string size = StreamField(path, "width") + "x" + StreamField(path, "height");
    // DV is the one row that differs from the source's 64x48, since it is written at the full
    // frame size of its standard.
    EXPECT_EQ(size, c.size);
    if (*c.brand) {
      EXPECT_EQ(
          Probe({"-show_entries", "format_tags=major_brand", "-of", "default=nw=1:nk=1", path}),
          c.brand);
    }
  }
}

TEST_F(MovieExporterTest, QuickTimeMoviesKeepEachFramesDuration) {
  Instance ex = OpenExporter(MakeFourCC("MooV"));
  FrameSource source;
  source.count = 4;
  // The frames start at 0, 100, 400 and 450 ms, and the last one ends at 450 + 200 = 650 ms.
  source.durations = {100, 300, 50, 200};
  const std::string path = dir_.file("timed.mov");
  ASSERT_EQ(Export(ex.get(), &source, path), noErr);
  const std::string times =
      Probe({"-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0", path});
  // Packets come in decoding order; the times they show are what matters.
  std::vector<std::string> lines;
  size_t at = 0;
  // Splits the output into lines. Probe has removed the final line end, so the last line runs to
  // the end of the string.
  while (at < times.size()) {
    size_t end = times.find('\n', at);
    if (end == std::string::npos) end = times.size();
    lines.push_back(times.substr(at, end - at));
    at = end + 1;
  }
  // Sorting as text gives the order in time because the values here all have the same number of
  // digits.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"0.000000", "0.100000", "0.400000", "0.450000"}));
  // The last frame lasts its own time too.
  EXPECT_EQ(StreamField(path, "duration"), "0.650000");
}

TEST_F(MovieExporterTest, GreyFramesKeepTheirLevels) {
  // The layer's grey holds 255 minus the level: a level of 200 must come out light, not dark.
  for (int depth : {40, 32}) {
    SCOPED_TRACE(depth);
    Instance ex = OpenExporter(MakeFourCC("VfW "));
    // Motion JPEG at the highest quality keeps the coding loss within the tolerance of 3 levels
    // checked below.
    AtomContainerOwner settings =
        SettingsWithCodec(ex.get(), kMotionJPEGCodecType, codecMaxQuality);
    ASSERT_EQ(MovieExportSetSettingsFromAtomContainer(ex.get(), settings.get()), noErr);
    FrameSource source;
    // With 40 each pixel is one byte holding 255 - 200 = 55; with 32 it is A, R, G, B with 200 in
    // each colour. Both must decode to the same light grey.
    source.depth = depth;
    source.level = 200;
    source.count = 2;
    const std::string path = dir_.file("grey" + std::to_string(depth) + ".avi");
    ASSERT_EQ(Export(ex.get(), &source, path), noErr);
    std::string out;
    // ffmpeg decodes the first frame to raw grey, one byte per pixel with no header, which is why
    // the output must be exactly 64 * 48 = 3072 bytes.
    ASSERT_EQ(testdata::RunProgram({"ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f",
                                    "rawvideo", "-pix_fmt", "gray", "-"},
                                   out),
              "");
    ASSERT_EQ(out.size(), 64u * 48u);
    for (unsigned char v : out) ASSERT_NEAR(v, 200, 3);
  }
}

TEST_F(MovieExporterTest, ConfiguredSizeAndStandardGiveTheOutputSize) {
  {
    Instance ex = OpenExporter(MakeFourCC("mpg4"));
    QTAtomContainer c = nullptr;
    ASSERT_EQ(MovieExportGetSettingsAsAtomContainer(ex.get(), &c), noErr);
    AtomContainerOwner owner(c);
    const QTAtom video =
        QTFindChildByIndex(c, kParentAtomIsContainer, kVideoSettingsAtomType, 1, nullptr);
    uint8_t value[4];
    // Width and height are stored as 16.16 fixed-point numbers in big-endian order, so 320 is
    // written as 0x01400000.
    PutBE32(value, static_cast<uint32_t>(IntToFixed(320)));
    ASSERT_EQ(
        QTSetAtomData(c, QTFindChildByIndex(c, video, kMovieWidthAtomType, 1, nullptr), 4, value),
        noErr);
    PutBE32(value, static_cast<uint32_t>(IntToFixed(240)));
    ASSERT_EQ(
        QTSetAtomData(c, QTFindChildByIndex(c, video, kMovieHeightAtomType, 1, nullptr), 4, value),
        noErr);
    ASSERT_EQ(MovieExportSetSettingsFromAtomContainer(ex.get(), c), noErr);
    FrameSource source;
    source.count = 3;
    const std::string path = dir_.file("sized.mp4");
    ASSERT_EQ(Export(ex.get(), &source, path), noErr);
    // The source is still 64x48, so this size can only come from the settings.
    EXPECT_EQ(StreamField(path, "width") + "x" + StreamField(path, "height"), "320x240");
  }
  {
    Instance ex = OpenExporter(MakeFourCC("dvc!"));
    QTAtomContainer c = nullptr;
    ASSERT_EQ(MovieExportGetSettingsAsAtomContainer(ex.get(), &c), noErr);
    AtomContainerOwner owner(c);
    // One byte picks the standard: 1 gives 720x480, where the untouched settings give the 720x576
    // seen in the format table.
    const uint8_t ntsc = 1;
    ASSERT_EQ(QTSetAtomData(
                  c, QTFindChildByIndex(c, kParentAtomIsContainer, kDVSettingsAtomType, 1, nullptr),
                  1, &ntsc),
              noErr);
    ASSERT_EQ(MovieExportSetSettingsFromAtomContainer(ex.get(), c), noErr);
    FrameSource source;
    source.count = 3;
    const std::string path = dir_.file("ntsc.dv");
    ASSERT_EQ(Export(ex.get(), &source, path), noErr);
    EXPECT_EQ(StreamField(path, "width") + "x" + StreamField(path, "height"), "720x480");
  }
}

// Hands out frames whose description no exporter takes.
OSErr SixteenBitData(void* refCon, MovieExportGetDataParams* p) {
  // The depth is changed only after a frame was delivered, because at the end of the frames Data
  // leaves the description null.
  OSErr err = FrameSource::Data(refCon, p);
  if (err == noErr) p->desc->depth = 16;
  return err;
}

TEST_F(MovieExporterTest, AStopOrAFailureLeavesNoFile) {
  // With 3 the stop comes after three frames were taken, with 0 before there is one, so cleaning
  // up must work both with and without data already delivered.
  for (int stopAt : {3, 0}) {
    SCOPED_TRACE(stopAt);
    Instance ex = OpenExporter(MakeFourCC("MooV"));
    FrameSource source;
    source.stopAt = stopAt;
    EXPECT_EQ(Export(ex.get(), &source, dir_.file("stopped.mov")), userCanceledErr);
    // The stop is the last request: stopping at frame 3 takes requests for frames 0, 1, 2 and 3,
    // four in all. An exporter that asked again after the stop would give more.
    EXPECT_EQ(source.requests, stopAt + 1);
    // Checking the whole directory also catches a temporary file left under another name.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  }
  Instance ex = OpenExporter(MakeFourCC("MooV"));
  FrameSource source;
  // The property procedure is null here, which the exporter accepts. The export is written out
  // because Export always passes FrameSource::Data.
  ASSERT_EQ(MovieExportAddDataSource(ex.get(), VideoMediaType, 1000, nullptr, nullptr,
                                     SixteenBitData, &source),
            noErr);
  Handle alias = nullptr;
  ASSERT_EQ(NewAliasMinimalFromFullPath(dir_.file("unwritable.mov"), &alias), noErr);
  EXPECT_EQ(MovieExportFromProceduresToDataRef(ex.get(), alias, AliasDataHandlerSubType),
            codecUnimpErr);
  DisposeHandle(alias);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(MovieExporterTest, AsksTheTrackAboutItselfAndTakesOneVideoSource) {
  Instance ex = OpenExporter(MakeFourCC("VfW "));
  FrameSource source;
  source.count = 1;
  ASSERT_EQ(Export(ex.get(), &source, dir_.file("one.avi")), noErr);
  std::vector<FourCC> asked;
  // The second half of each pair plays no part; only the types that were asked for matter.
  for (auto& [type, unused] : source.properties) asked.push_back(type);
  EXPECT_NE(std::find(asked.begin(), asked.end(), movieExportWidth), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), scTemporalSettingsType), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), movieExportUseConfiguredSettings), asked.end());
  // A new exporter is needed because Export has already given the first one its source. The
  // refused sound source must not use up the place: the video source after it is accepted, and
  // only a second video source is refused.
  Instance other = OpenExporter(MakeFourCC("VfW "));
  EXPECT_EQ(MovieExportAddDataSource(other.get(), MakeFourCC("soun"), 1000, nullptr, nullptr,
                                     FrameSource::Data, &source),
            paramErr);
  EXPECT_EQ(MovieExportAddDataSource(other.get(), VideoMediaType, 1000, nullptr, nullptr,
                                     FrameSource::Data, &source),
            noErr);
  EXPECT_EQ(MovieExportAddDataSource(other.get(), VideoMediaType, 1000, nullptr, nullptr,
                                     FrameSource::Data, &source),
            paramErr);
}

TEST_F(MovieExporterTest, MovieUserDataIsWrittenIntoTheFileAndReadBack) {
  Instance ex = OpenExporter(MakeFourCC("MooV"));
  FrameSource source;
  const std::string path = dir_.file("labelled.mov");
  ASSERT_EQ(Export(ex.get(), &source, path), noErr);
  FSSpec spec;
  spec.path = path;
  const std::string comment = "Created with a viewer";
  const std::string summary = "Patient Name: Doe John, Study Date: 2024-01-02";
  // Twice: the second time the movie resource is not the last atom of the file.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      FILE* f = std::fopen(path.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      // A well-formed atom: its size of 12 counts the 8 bytes of size and type as well as the 4
      // bytes of content.
      const uint8_t freeAtom[12] = {0, 0, 0, 12, 'f', 'r', 'e', 'e', 1, 2, 3, 4};
      ASSERT_EQ(std::fwrite(freeAtom, 1, sizeof freeAtom, f), sizeof freeAtom);
      std::fclose(f);
    }
    int16_t ref = 0;
    ASSERT_EQ(OpenMovieFile(spec, &ref, fsRdWrPerm), noErr);
    Movie m = nullptr;
    ASSERT_EQ(NewMovieFromFile(&m, ref, nullptr, newMovieActive), noErr);
    MovieOwner movie(m);
    UserData ud = GetMovieUserData(m);
    // Index 1 is removed until the count reaches 0, because the remaining entries move down after
    // each removal. In the second round this takes out the texts written in the first, so each
    // type ends with a single entry.
    while (CountUserDataType(ud, 0xA9636D74) > 0)
      ASSERT_EQ(RemoveUserData(ud, 0xA9636D74, 1), noErr);
    while (CountUserDataType(ud, kUserDataTextInformation) > 0)
      ASSERT_EQ(RemoveUserData(ud, kUserDataTextInformation, 1), noErr);
    for (auto [type, text] :
         {std::pair{FourCC{0xA9636D74}, comment}, std::pair{kUserDataTextInformation, summary}}) {
      // The text is as long as the handle, with no closing zero. AddUserDataText does not take the
      // handle over, so it is disposed of here.
      Handle h = NewHandle(static_cast<Size>(text.size()));
      std::memcpy(*h, text.data(), text.size());
      ASSERT_EQ(AddUserDataText(ud, h, type, 1, 0), noErr);
      DisposeHandle(h);
    }
    // The changed user data lives only in the movie in memory until this call writes it through
    // ref, so it has to come before the file is closed.
    ASSERT_EQ(UpdateMovieResource(m, ref, 0), noErr);
    ASSERT_EQ(CloseMovieFile(ref), noErr);
  }
  // Other programs read the summary, and the frames are all still there.
  EXPECT_EQ(Probe({"-show_entries", "format_tags=comment", "-of", "default=nw=1:nk=1", path}),
            summary);
  // Rewriting the movie resource twice must not disturb the places where it says the frames lie.
  EXPECT_EQ(StreamField(path, "nb_read_frames"), "10");
  int16_t ref = 0;
  ASSERT_EQ(OpenMovieFile(spec, &ref, fsRdPerm), noErr);
  Movie m = nullptr;
  ASSERT_EQ(NewMovieFromFile(&m, ref, nullptr, 0), noErr);
  MovieOwner movie(m);
  // The user data is read after the file is closed, so the movie must hold it on its own.
  ASSERT_EQ(CloseMovieFile(ref), noErr);
  // An empty handle is enough, since GetUserDataText sets its size to the length of the text. The
  // same handle then serves for the second text, whose length differs.
  Handle h = NewHandle(0);
  ASSERT_EQ(GetUserDataText(GetMovieUserData(m), h, kUserDataTextInformation, 1, 0), noErr);
  EXPECT_EQ(std::string(*h, static_cast<size_t>(GetHandleSize(h))), summary);
  ASSERT_EQ(GetUserDataText(GetMovieUserData(m), h, 0xA9636D74, 1, 0), noErr);
  EXPECT_EQ(std::string(*h, static_cast<size_t>(GetHandleSize(h))), comment);
  DisposeHandle(h);
}

TEST_F(MovieExporterTest, MalformedMovieFilesAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The sizes are the point of each row: 64 claimed with 10 bytes present, 4 where the header
  // alone takes 8, and a child of 40 inside a parent with 8 bytes left. The second row is a valid
  // atom, but not a movie.
  const Case cases[] = {
      {"empty", {}},
      {"no movie", {0, 0, 0, 8, 'f', 'r', 'e', 'e'}},
      {"atom past the end", {0, 0, 0, 64, 'm', 'o', 'o', 'v', 0, 0}},
      {"size below header", {0, 0, 0, 4, 'm', 'o', 'o', 'v'}},
      {"child past its parent", {0, 0, 0, 16, 'm', 'o', 'o', 'v', 0, 0, 0, 40, 'u', 'd', 't', 'a'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("bad.mov");
    // Opening with "wb" empties the file, so nothing of the previous case is left under the shared
    // name.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!c.bytes.empty()) std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    FSSpec spec;
    spec.path = path;
    int16_t ref = 0;
    // Opening succeeds even for these files, because the contents are judged only when a movie is
    // made from them. The reference must therefore still be closed after the refusal.
    ASSERT_EQ(OpenMovieFile(spec, &ref, fsRdWrPerm), noErr);
    Movie m = nullptr;
    EXPECT_EQ(NewMovieFromFile(&m, ref, nullptr, 0), invalidMovieFileErr);
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(CloseMovieFile(ref), noErr);
  }
}

// The user dialog offers the codecs the container and this FFmpeg can write; what the person
// chooses is what the file holds: the codec, a frame rate that every frame is played at, a
// key-frame interval, a data rate in place of a constant quality.
TEST_F(MovieExporterTest, TheUserDialogsChoicesAreWhatTheFileHolds) {
  Instance ex = OpenExporter(MakeFourCC("MooV"));
  // With no service installed there is nobody to show a dialog, and the exporter must say that it
  // has none, so a caller can ask first.
  SetSettingsDialogServices({}, {});
  EXPECT_FALSE(ComponentFunctionImplemented(ex.get(), kMovieExportDoUserDialogSelect));
  std::vector<std::string> codecs, rates;
  std::function<void(SettingsDialog&)> choose;
  // The service stands in for the person at the dialog: it notes the lists offered, then lets
  // choose fill in the values. It refers to local variables of this test, so it must be removed
  // before they go out of scope.
  SetSettingsDialogServices(
      [&](SettingsDialog& d) {
        codecs = d.controls[0].items;
        rates = d.controls[4].items;
        choose(d);
        return noErr;
      },
      {});
  ASSERT_TRUE(ComponentFunctionImplemented(ex.get(), kMovieExportDoUserDialogSelect));
  auto item = [](const std::vector<std::string>& items, const std::string& text) {
    // List values count from 1, so the first item gives 0 + 1 = 1. A text that is not in the list
    // gives one more than the number of items.
    return static_cast<int32_t>(std::find(items.begin(), items.end(), text) - items.begin()) + 1;
  };
  // H.264 at 10 frames a second, a key frame every 4 frames, a limit of 300 kbit/s.
  choose = [&](SettingsDialog& d) {
    d.controls[0].value = item(d.controls[0].items, "H.264");
    d.controls[2].value = 1;
    d.controls[3].value = 300;
    d.controls[4].value = item(d.controls[4].items, "10 fps");
    d.controls[5].value = 1;
    d.controls[6].value = 4;
  };
  // Starts as true so that the check below proves the call wrote false.
  bool canceled = true;
  ASSERT_EQ(MovieExportDoUserDialog(ex.get(), nullptr, nullptr, 0, 0, &canceled), noErr);
  EXPECT_FALSE(canceled);
  // Must hold before the next line takes the first three items, which would otherwise run past the
  // end of the list.
  ASSERT_GE(codecs.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(codecs.begin(), codecs.begin() + 3),
            (std::vector<std::string>{"H.264", "MPEG-4 Video", "Motion JPEG"}));
  EXPECT_EQ(rates.front(), "As the source");  // no movie given
  FrameSource source;
  source.count = 12;
  // Twelve frames of 67 ms last 804 ms, which has room for only about eight frames at 10 a second.
  // Finding 12 in the file shows that frames are played longer and not dropped.
  source.durations.assign(12, 67);  // 15 a second as they come
  const std::string path = dir_.file("ten.mov");
  ASSERT_EQ(Export(ex.get(), &source, path), noErr);
  EXPECT_EQ(StreamField(path, "codec_name"), "h264");
  EXPECT_EQ(StreamField(path, "r_frame_rate"), "10/1");
  EXPECT_EQ(StreamField(path, "nb_read_frames"), "12");
  const std::string keys =
      Probe({"-select_streams", "v:0", "-show_entries", "packet=flags", "-of", "csv=p=0", path});
  // Frames 1, 5 and 9 at least (the encoder may add one at a change of scene).
  EXPECT_GE(std::count(keys.begin(), keys.end(), 'K'), 3) << keys;

  // Cancelled: the settings stay.
  choose = [&](SettingsDialog& d) {
    d.controls[0].value = item(d.controls[0].items, "Motion JPEG");
  };
  SetSettingsDialogServices(
      [&](SettingsDialog& d) {
        choose(d);
        // The service reports the cancel as an error, yet MovieExportDoUserDialog returns noErr
        // and tells its caller through canceled.
        return userCanceledErr;
      },
      {});
  ASSERT_EQ(MovieExportDoUserDialog(ex.get(), nullptr, nullptr, 0, 0, &canceled), noErr);
  EXPECT_TRUE(canceled);
  QTAtomContainer settings = nullptr;
  ASSERT_EQ(MovieExportGetSettingsAsAtomContainer(ex.get(), &settings), noErr);
  AtomContainerOwner kept(settings);
  // The settings go into a fresh exporter to show that the container carries the choices on its
  // own.
  Instance again = OpenExporter(MakeFourCC("MooV"));
  ASSERT_EQ(MovieExportSetSettingsFromAtomContainer(again.get(), settings), noErr);
  FrameSource second;
  second.count = 12;
  second.durations.assign(12, 67);
  const std::string copy = dir_.file("again.mov");
  ASSERT_EQ(Export(again.get(), &second, copy), noErr);
  EXPECT_EQ(StreamField(copy, "codec_name"), "h264");
  // H.264 is the default of this exporter as well, so it is the rate of 10 that proves the
  // settings arrived; the frames themselves come at about 15 a second.
  EXPECT_EQ(StreamField(copy, "r_frame_rate"), "10/1");
  // The settings tell the data rate and key frames chosen.
  const QTAtom video =
      QTFindChildByIndex(settings, kParentAtomIsContainer, kVideoSettingsAtomType, 1, nullptr);
  const QTAtom rate = QTFindChildByIndex(settings, video, scDataRateSettingsType, 1, nullptr);
  uint8_t bytes[16] = {};
  int64_t got = 0;
  ASSERT_EQ(QTCopyAtomDataToPtr(settings, rate, false, 16, bytes, &got), noErr);
  // The dialog takes kilobits, the record holds bytes a second: 300 * 1000 / 8 = 37500.
  EXPECT_EQ(GetBE32(bytes), 300u * 1000 / 8);
  SetSettingsDialogServices({}, {});
}

// ProRes, where this FFmpeg has its encoder, is offered for QuickTime movies only.
TEST_F(MovieExporterTest, ProResIsAQuickTimeCodec) {
  std::vector<std::string> mov, mp4, avi;
  // The service holds this pointer by reference, so a single service fills all three lists: the
  // loop points it at the right one before each dialog.
  std::vector<std::string>* into = nullptr;
  SetSettingsDialogServices(
      [&](SettingsDialog& d) {
        *into = d.controls[0].items;
        // Cancelling is enough here, as only the offered list is wanted.
        return userCanceledErr;
      },
      {});
  for (auto [sub, list] : {std::pair{MakeFourCC("MooV"), &mov},
                           {MakeFourCC("mpg4"), &mp4},
                           {MakeFourCC("VfW "), &avi}}) {
    Instance ex = OpenExporter(sub);
    into = list;
    bool canceled = false;
    ASSERT_EQ(MovieExportDoUserDialog(ex.get(), nullptr, nullptr, 0, 0, &canceled), noErr);
  }
  // Removed before the checks below, any of which may end the test early while the service still
  // refers to its local variables.
  SetSettingsDialogServices({}, {});
  EXPECT_EQ(avi, (std::vector<std::string>{"Motion JPEG", "MPEG-4 Video"}));
  EXPECT_EQ(std::count(mp4.begin(), mp4.end(), "Apple ProRes 422"), 0);
  // The encoder is optional in FFmpeg. The AVI and MP4 lists are checked before the skip because
  // they must hold with or without it.
  std::string encoders;
  ASSERT_EQ(testdata::RunProgram({"ffmpeg", "-hide_banner", "-encoders"}, encoders), "");
  if (encoders.find("prores_ks") == std::string::npos) GTEST_SKIP() << "no ProRes encoder";
  // Once in the list, neither missing nor doubled. The export that follows shows that the offered
  // codec can really be written.
  ASSERT_EQ(std::count(mov.begin(), mov.end(), "Apple ProRes 422"), 1);
  Instance ex = OpenExporter(MakeFourCC("MooV"));
  AtomContainerOwner settings = SettingsWithCodec(ex.get(), kProRes422CodecType, codecHighQuality);
  ASSERT_EQ(MovieExportSetSettingsFromAtomContainer(ex.get(), settings.get()), noErr);
  FrameSource source;
  const std::string path = dir_.file("prores.mov");
  ASSERT_EQ(Export(ex.get(), &source, path), noErr);
  EXPECT_EQ(StreamField(path, "codec_name"), "prores");
  EXPECT_EQ(StreamField(path, "nb_read_frames"), "10");
}

}  // namespace
}  // namespace media
