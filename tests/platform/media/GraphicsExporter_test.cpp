/*
 * Drives graphics exporters from end to end: an exporter is opened by its format code, given an
 * input, an output and settings, and run by GraphicsExportDoExport. Qt's image reader,
 * ImageMagick's identify and convert, and OpenJPEG's opj_decompress then judge the files, so those
 * command-line tools must be installed. Source images come from formulas in x and y, which lets
 * tests compute the pixels they expect without reference files. Settings pass between exporters in
 * atom containers, and the later tests follow the formats' own choices through them.
 */
#include "media/GraphicsExporter.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "media/DataRef.h"
#include "media/ExportSettingsDialogs.h"
#include "media/Files.h"
#include "media/GraphicsImporter.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "media/QuickDraw.h"
#include "media/UserData.h"
#include "tests/platform/media/media_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace media {
namespace {

using test_support::Instance;
using test_support::World;

// An opaque 32-bit world whose colour tells the place: red is 40 per column, green 60 per row,
// blue always 0x33. Up to 7 columns and 5 rows the products fit a byte, as 6 * 40 and 4 * 60 are
// both 240. In larger worlds they spill into neighbouring bits, so the tests that use those look
// at size, kind or metadata and not at pixel values.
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

// Opens the default exporter for a format and hands it to an Instance, so the tests close no
// component by hand. It returns a value, which rules out ASSERT_EQ inside; a failed open is
// recorded as a failure by EXPECT_EQ.
Instance OpenExporter(FourCC subType) {
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenADefaultComponent(GraphicsExporterComponentType, subType, &ci), noErr);
  return Instance(ci);
}

class GraphicsExporterTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so the media layer is initialised many times in one
  // process and has to answer noErr each time.
  void SetUp() override { ASSERT_EQ(InitializeMediaLayer(), noErr); }
};

TEST_F(GraphicsExporterTest, LosslessFormatsWriteTheWorldsPixelsAtTheOffset) {
  World src = Pattern(6, 4);
  for (FourCC sub : {MakeFourCC("PNGf"), MakeFourCC("BMPf"), MakeFourCC("TIFF")}) {
    SCOPED_TRACE(FourCCToString(sub));
    Instance ge = OpenExporter(sub);
    Handle out = NewHandle(0);
    ASSERT_EQ(GraphicsExportSetInputGWorld(ge.get(), src.get()), noErr);
    ASSERT_EQ(GraphicsExportSetOutputHandle(ge.get(), out), noErr);
    // The exporter must leave the first 16 bytes of the handle as a gap, and a maximum size of 0
    // means no limit. The count it returns covers the image alone, hence 16 + written for the
    // whole handle.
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
        // QImage returns alpha in the top byte; the mask leaves it out and compares colour only.
        ASSERT_EQ(back.pixel(x, y) & 0xFFFFFF, (x * 40u << 16) | (y * 60u << 8) | 0x33u);
      }
    }
    DisposeHandle(out);
  }
}

TEST_F(GraphicsExporterTest, SettingsTravelAsAnAtomContainer) {
  Instance ge = OpenExporter(MakeFourCC("JPEG"));
  ASSERT_EQ(GraphicsExportSetCompressionQuality(ge.get(), codecHighQuality), noErr);
  // Depth 40 is the code for 8-bit grey, which the settings text further down calls 256 Grays.
  ASSERT_EQ(GraphicsExportSetDepth(ge.get(), 40), noErr);
  QTAtomContainer settings = nullptr;
  ASSERT_EQ(GraphicsExportGetSettingsAsAtomContainer(ge.get(), &settings), noErr);
  QTAtom atom =
      QTFindChildByID(settings, kParentAtomIsContainer, kSpatialSettingsAtomType, 1, nullptr);
  ASSERT_NE(atom, 0);
  int64_t size = 0;
  Ptr data = nullptr;
  ASSERT_EQ(QTGetAtomDataPtr(settings, atom, &size, &data), noErr);
  // The atom is packed most significant byte first: a four-character codec type, a 16-bit depth of
  // 40 and a 32-bit quality, 0x0300 being codecHighQuality. That makes 4 + 2 + 4 = 10 bytes.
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

  // The resolution travels beside them; as text the settings read as a person would say them.
  ASSERT_EQ(GraphicsExportSetResolution(other.get(), 300 << 16, 300 << 16), noErr);
  // A refused value must change nothing: the 300 dpi set just before is what reaches the third
  // exporter. Resolutions are 16.16 fixed-point numbers, so 300 << 16 is 300 dpi.
  EXPECT_EQ(GraphicsExportSetResolution(other.get(), 0, 300 << 16), paramErr);
  ASSERT_EQ(GraphicsExportGetSettingsAsAtomContainer(other.get(), &settings), noErr);
  // Settings saved by a JPEG exporter are loaded into a PNG one. Depth and resolution are common
  // to both and carry over, while the text below shows PNG's own compression level where JPEG
  // would show its quality.
  Instance third = OpenExporter(MakeFourCC("PNGf"));
  ASSERT_EQ(GraphicsExportSetSettingsFromAtomContainer(third.get(), settings), noErr);
  (void)QTDisposeAtomContainer(settings);
  Fixed h = 0, v = 0;
  ASSERT_EQ(GraphicsExportGetResolution(third.get(), &h, &v), noErr);
  EXPECT_EQ(h, 300 << 16);
  EXPECT_EQ(v, 300 << 16);
  Handle text = nullptr;
  ASSERT_EQ(GraphicsExportGetSettingsAsText(third.get(), &text), noErr);
  // The handle holds no terminating zero, so the length comes from its size. Lines end in a
  // carriage return alone, as on the classic Mac OS.
  EXPECT_EQ(std::string(*text, static_cast<size_t>(GetHandleSize(text))),
            "Depth: 256 Grays\rCompression: Level 6\rResolution: 300 dpi\r");
  DisposeHandle(text);

  OSType ext = 0;
  ASSERT_EQ(GraphicsExportGetDefaultFileNameExtension(other.get(), &ext), noErr);
  // The extension is a four-character code, so three letters are filled up with a space.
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
    // The block closes this exporter before the file is opened for reading below.
    Instance ge = OpenExporter(MakeFourCC("PICT"));
    ASSERT_EQ(GraphicsExportSetInputGWorld(ge.get(), src.get()), noErr);
    ASSERT_EQ(GraphicsExportSetOutputFile(ge.get(), &pict), noErr);
    // The byte count is optional; null leaves it out.
    ASSERT_EQ(GraphicsExportDoExport(ge.get(), nullptr), noErr);
  }
  ComponentInstance gi = nullptr;
  ASSERT_EQ(GetGraphicsImporterForFile(pict, &gi), noErr);
  Instance importer(gi);
  const FSSpec png{dir.filePath("b.png").toStdString()};
  {
    Instance ge = OpenExporter(MakeFourCC("PNGf"));
    // The exporter takes its picture from the importer, so the importer must stay open until the
    // export is done; it is held outside this block and outlives it.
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
  // One exporter is completed step by step, first with nothing set, then with an output, then with
  // both. Each failure so has a single cause, and a failed export must leave the exporter usable
  // for the next attempt.
  EXPECT_EQ(GraphicsExportDoExport(ge.get(), nullptr), paramErr);  // no output
  Handle out = NewHandle(0);
  ASSERT_EQ(GraphicsExportSetOutputHandle(ge.get(), out), noErr);
  EXPECT_EQ(GraphicsExportDoExport(ge.get(), nullptr), paramErr);  // no input
  ASSERT_EQ(GraphicsExportSetInputGWorld(ge.get(), src.get()), noErr);
  // No PNG fits in ten bytes, as its signature takes 8 and the header chunk after it 25. The
  // handle must still be empty afterwards, without a partial image in it.
  ASSERT_EQ(GraphicsExportSetOutputOffsetAndMaxSize(ge.get(), 0, 10, false), noErr);
  EXPECT_EQ(GraphicsExportDoExport(ge.get(), nullptr), dskFulErr);
  EXPECT_EQ(GetHandleSize(out), 0);
  // A picture cut short as input.
  PicHandle broken = NewHandle(12);
  // A picture starts with a 16-bit size and a frame of four big-endian 16-bit numbers: top, left,
  // bottom, right. Setting bytes 7 and 9 gives a plausible 4 by 4 frame, but only two zero bytes
  // follow it where the drawing commands should be.
  std::memset(*broken, 0, 12);
  (*broken)[7] = 4;
  (*broken)[9] = 4;
  ASSERT_EQ(GraphicsExportSetInputPicture(ge.get(), broken), noErr);
  // Lifts the ten-byte limit, so that a full output cannot be the reason for the error that
  // follows.
  ASSERT_EQ(GraphicsExportSetOutputOffsetAndMaxSize(ge.get(), 0, 0, false), noErr);
  EXPECT_NE(GraphicsExportDoExport(ge.get(), nullptr), noErr);
  DisposeHandle(broken);
  // The base exporter accepts an input and an output like the others, but has no file format to
  // write, so it fails only at the export itself.
  Instance base = OpenExporter(MakeFourCC("base"));
  ASSERT_EQ(GraphicsExportSetInputGWorld(base.get(), src.get()), noErr);
  ASSERT_EQ(GraphicsExportSetOutputHandle(base.get(), out), noErr);
  EXPECT_EQ(GraphicsExportDoExport(base.get(), nullptr), codecUnimpErr);
  DisposeHandle(out);
}

// ---- Files read back by other programs ----------------------------------------------------------

FourCC Sub(const char* s) {
  // The casts to uint8_t keep a char above 127 from spreading its sign into the higher bytes. Four
  // characters are read, hence the trailing space in "jp2 ".
  return FourCC(uint8_t(s[0])) << 24 | FourCC(uint8_t(s[1])) << 16 | FourCC(uint8_t(s[2])) << 8 |
         uint8_t(s[3]);
}

// Outcome of one export. An empty error means that the file was written; otherwise it names the
// step that failed, or the last of them if several of the setting-up steps did.
struct Written {
  std::string path;
  std::string error;
};

// A 16-bit grey ramp: every value of a row differs, high bytes included.
World Grey16(int w, int h) {
  World g = test_support::MakeWorld(k16GrayPixelFormat, w, h);
  // Where these values are compared the world is 20 by 9, and the largest is 8 * 4096 + 19 * 97 =
  // 34611, which fits 16 bits. A row there spans only 19 * 97 = 1843, less than the 4096 between
  // rows, so no value occurs twice.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetPixelValue(g->portPixMap, x, y, uint64_t(y * 4096 + x * 97));
  return g;
}

// 8-bit grey as the decoder leaves it: 255 minus the level.
World Grey8(int w, int h) {
  World g = test_support::MakeWorld(k8IndexedGrayPixelFormat, w, h);
  // The level at (x, y), which tests expect back from the file, is (x * 7 + y * 3) % 256. The
  // modulo is needed at 33 by 17, where the sum reaches 32 * 7 + 16 * 3 = 272.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      SetPixelValue(g->portPixMap, x, y, uint64_t(255 - (x * 7 + y * 3) % 256));
  return g;
}

// Runs one export on a fresh exporter and reports failure in the result instead of asserting, so
// the caller can show it in its own trace. The export itself is skipped if a setting-up step
// failed. A null comment or a resolution of 0 leaves that setting untouched.
Written Export(FourCC sub, GWorldPtr src, const std::string& path, CodecQ quality,
               const char* comment = nullptr, Fixed dpi = 0) {
  Instance ge = OpenExporter(sub);
  const FSSpec out{path};
  Written w{path, ""};
  if (GraphicsExportSetInputGWorld(ge.get(), src) != noErr) w.error = "input";
  if (GraphicsExportSetOutputFile(ge.get(), &out) != noErr) w.error = "output";
  if (GraphicsExportSetCompressionQuality(ge.get(), quality) != noErr) w.error = "quality";
  if (dpi > 0 && GraphicsExportSetResolution(ge.get(), dpi, dpi) != noErr) w.error = "dpi";
  if (comment != nullptr) {
    UserData ud = nullptr;
    EXPECT_EQ(NewUserData(&ud), noErr);
    // Sized by strlen, so the text goes in without its terminating zero.
    Handle text = NewHandle(static_cast<int64_t>(std::strlen(comment)));
    std::memcpy(*text, comment, std::strlen(comment));
    EXPECT_EQ(AddUserDataText(ud, text, kUserDataTextInformation, 1, 0), noErr);
    // The text handle is gone before the user data is used, so this relies on AddUserDataText
    // having copied the characters.
    DisposeHandle(text);
    if (GraphicsExportSetMetaData(ge.get(), ud) != noErr) w.error = "metadata";
    DisposeUserData(ud);  // the exporter keeps its own copy
  }
  if (w.error.empty() && GraphicsExportDoExport(ge.get(), nullptr) != noErr) w.error = "export";
  return w;
}

// Asks ImageMagick about a file. RunProgram returns an empty string on success; after a failure
// the message becomes the result, so the caller's comparison fails and prints it.
std::string Identify(const std::string& path, const std::string& format) {
  std::string out;
  const std::string err = testdata::RunProgram({"identify", "-format", format, path}, out);
  return err.empty() ? out : "identify failed: " + err + out;
}

struct FormatCase {
  const char* sub;
  const char* ext;
  int grey16Depth;  // what a 16-bit grey source becomes
};

// JPEG and BMP come out with 8 bits a sample, so 16-bit grey is narrowed there, while PNG, TIFF
// and JPEG 2000 keep all 16.
constexpr FormatCase kFormats[] = {
    {"PNGf", "png", 16}, {"JPEG", "jpg", 8},  {"TIFF", "tif", 16},
    {"BMPf", "bmp", 8},  {"jp2 ", "jp2", 16},
};

TEST_F(GraphicsExporterTest, EveryFormatOpensInImageMagickWithItsSizeDepthAndColourKind) {
  testdata::TempDir dir;
  // Neither 33 nor 17 is a multiple of 4 or 8, so BMP's padding of rows to four bytes and JPEG's
  // incomplete 8 by 8 blocks at the edges both come into play.
  World grey8 = Grey8(33, 17);
  World grey16 = Grey16(33, 17);
  World colour = Pattern(33, 17);
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.sub);
    const FourCC sub = Sub(f.sub);
    struct Source {
      // Borrowed from the World objects above, which outlive the loop.
      GWorldPtr world;
      const char* name;
      int depth;
      bool grey;
    } sources[] = {{grey8.get(), "g8", 8, true},
                   {grey16.get(), "g16", f.grey16Depth, true},
                   {colour.get(), "rgb", 8, false}};
    for (const Source& src : sources) {
      SCOPED_TRACE(src.name);
      const Written w =
          Export(sub, src.world, dir.file(std::string(src.name) + "." + f.ext), codecHighQuality);
      ASSERT_EQ(w.error, "");
      // ImageMagick reads the file itself; its type says whether grey stayed grey.
      const std::string got = Identify(w.path, "%w %h %z %[type]");
      std::string want = "33 17 " + std::to_string(src.depth);
      // Only the front is compared, as the type name follows the depth; for 16-bit grey in a PNG
      // the front is "33 17 16".
      EXPECT_EQ(got.substr(0, want.size()), want) << got;
      if (src.grey)
        EXPECT_NE(got.find("Gray"), std::string::npos) << got;
      else
        EXPECT_EQ(got.find("Gray"), std::string::npos) << got;
    }
  }
}

TEST_F(GraphicsExporterTest, LosslessFilesHoldTheSourcePixelsAsOtherDecodersSeeThem) {
  testdata::TempDir dir;
  World grey8 = Grey8(20, 9);
  World grey16 = Grey16(20, 9);
  for (const char* sub : {"PNGf", "TIFF", "jp2 "}) {
    SCOPED_TRACE(sub);
    // JPEG 2000 is lossless at the lossless quality.
    const Written w8 = Export(Sub(sub), grey8.get(), dir.file("a8"), codecLosslessQuality);
    const Written w16 = Export(Sub(sub), grey16.get(), dir.file("a16"), codecLosslessQuality);
    ASSERT_EQ(w8.error + w16.error, "");
    // OpenJPEG's own tool and ImageMagick write the samples as plain text.
    std::string text8, text16;
    // JPEG 2000 is first decoded by OpenJPEG's tool, so ImageMagick only turns the resulting PGM
    // into text and takes no part in judging that format.
    if (std::string(sub) == "jp2 ") {
      for (auto [in, out] :
           {std::pair{w8.path, dir.file("a8.pgm")}, {w16.path, dir.file("a16.pgm")}}) {
        std::string log;
        ASSERT_EQ(testdata::RunProgram({"opj_decompress", "-i", in, "-o", out}, log), "") << log;
      }
    }
    // The exported files have no extension, so the reader is named in front of the path, as in
    // png:path. An uncompressed PGM is plain text, and with depth 16 both sources arrive on the
    // same 0 to 65535 scale.
    auto samples = [&](const std::string& path, const char* type) {
      std::string out;
      EXPECT_EQ(testdata::RunProgram({"convert", std::string(type) + ":" + path, "-depth", "16",
                                      "-compress", "none", "pgm:-"},
                                     out),
                "");
      return out;
    };
    const bool jp2 = std::string(sub) == "jp2 ";
    const char* type = std::string(sub) == "PNGf" ? "png" : jp2 ? "pgm" : "tiff";
    text8 = samples(jp2 ? dir.file("a8.pgm") : w8.path, type);
    text16 = samples(jp2 ? dir.file("a16.pgm") : w16.path, type);
    std::vector<std::string> v8, v16;
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 20; ++x) {
        // Widening 8 bits to 16 multiplies by 257, so level 10 becomes 2570 and 255 becomes 65535.
        // The level is expected here, not the inverted index stored in the world.
        v8.push_back(std::to_string(((x * 7 + y * 3) % 256) * 257));
        v16.push_back(std::to_string(y * 4096 + x * 97));
      }
    }
    auto numbers = [](const std::string& pgm) {
      // The words after the header (P2, width, height, maximum), comment lines left out.
      std::vector<std::string> out;
      std::istringstream lines(pgm);
      std::string line, word;
      int header = 0;
      while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '#') continue;
        std::istringstream words(line);
        while (words >> word) {
          // The four header words are counted one at a time, since they may be spread over several
          // lines.
          if (header < 4)
            ++header;
          else
            out.push_back(word);
        }
      }
      return out;
    };
    EXPECT_EQ(numbers(text8), v8);
    EXPECT_EQ(numbers(text16), v16);
  }
}

TEST_F(GraphicsExporterTest, CommentAndResolutionLandWhereTheFormatKeepsThem) {
  testdata::TempDir dir;
  World src = Pattern(16, 8);
  const char* kText = "Created with Ostrel Medical Viewer";
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.sub);
    const Written w = Export(Sub(f.sub), src.get(), dir.file(std::string("c.") + f.ext),
                             codecHighQuality, kText, 150 << 16);
    ASSERT_EQ(w.error, "");
    std::ifstream in(w.path, std::ios::binary);
    // Reads the file as raw bytes and looks for the text in them, so this also demands that the
    // text is stored in one piece and uncompressed.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // BMP has no place for a text.
    EXPECT_EQ(bytes.find(kText) != std::string::npos, std::string(f.sub) != "BMPf");
    if (std::string(f.sub) != "jp2 ") {
      const std::string dpi = Identify(w.path, "%[resolution.x] %[units]");
      // The resolution may come back per centimetre. PNG stores whole pixels per metre, so 150 dpi
      // becomes 5906, which is 59.06 per centimetre; times 2.54 that is 150.01, and rounding makes
      // it 150 again.
      EXPECT_EQ(std::lround(std::atof(dpi.c_str()) *
                            (dpi.find("Centimeter") != std::string::npos ? 2.54 : 1.0)),
                150)
          << dpi;
    }
  }
  // For PNG it is not enough that the bytes are somewhere in the file: identify must also report
  // them as the image's comment.
  const Written png =
      Export(MakeFourCC("PNGf"), src.get(), dir.file("d.png"), codecHighQuality, kText);
  EXPECT_EQ(Identify(png.path, "%c"), kText);
}

TEST_F(GraphicsExporterTest, PointerInputIsReadThroughItsDescription) {
  World src = Grey8(7, 5);
  PixMap* pm = GetGWorldPixMap(src.get());
  ImageDescriptionHandle desc = nullptr;
  ASSERT_EQ(MakeImageDescriptionForPixMap(pm, &desc), noErr);
  Instance ge = OpenExporter(MakeFourCC("PNGf"));
  // The size must cover whole rows with their padding. rowBytesFull gives the plain length, unlike
  // rowBytes, which carries flag bits. One byte too few is refused when the input is set, not
  // later during the export.
  const int64_t size = int64_t(pm->rowBytesFull) * 5;
  EXPECT_EQ(GraphicsExportSetInputPtr(ge.get(), pm->baseAddr, size - 1, desc), paramErr);
  ASSERT_EQ(GraphicsExportSetInputPtr(ge.get(), pm->baseAddr, size, desc), noErr);
  Handle out = NewHandle(0);
  ASSERT_EQ(GraphicsExportSetOutputHandle(ge.get(), out), noErr);
  ASSERT_EQ(GraphicsExportDoExport(ge.get(), nullptr), noErr);
  QImage back =
      QImage::fromData(reinterpret_cast<const uchar*>(*out), static_cast<int>(GetHandleSize(out)));
  // The file must hold a single 8-bit grey channel, not grey spread over three colours. The stored
  // index 255 minus the level comes back as the level itself.
  ASSERT_EQ(back.format(), QImage::Format_Grayscale8);
  ASSERT_EQ(back.size(), QSize(7, 5));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(qGray(back.pixel(x, y)), (x * 7 + y * 3) % 256);
  DisposeHandle(out);
  DisposeImageDescription(desc);
}

TEST_F(GraphicsExporterTest, AFailedExportLeavesTheFileAsItWas) {
  testdata::TempDir dir;
  const std::string path = dir.file("keep.png");
  { std::ofstream(path) << "old"; }
  Instance ge = OpenExporter(MakeFourCC("PNGf"));
  const FSSpec out{path};
  ASSERT_EQ(GraphicsExportSetOutputFile(ge.get(), &out), noErr);
  // The missing input must be noticed before the output file is emptied or replaced, or the old
  // contents would be lost for nothing.
  EXPECT_EQ(GraphicsExportDoExport(ge.get(), nullptr), paramErr);  // no input
  std::ifstream in(path);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "old");
  // A file that is never exported is never made.
  const FSSpec fresh{dir.file("never.png")};
  ASSERT_EQ(GraphicsExportSetOutputFile(ge.get(), &fresh), noErr);
  EXPECT_FALSE(FSpExists(fresh));
  // A folder that does not exist is reported as soon as the file is named, without waiting for the
  // export.
  const FSSpec nowhere{dir.file("missing/x.png")};
  EXPECT_NE(GraphicsExportSetOutputFile(ge.get(), &nowhere), noErr);
}

TEST_F(GraphicsExporterTest, DataInputIsReadAsItStandsAndNeedsATranscodingTarget) {
  Instance ge = OpenExporter(MakeFourCC("base"));
  Handle data = NewHandle(6);
  std::memcpy(*data, "DICM42", 6);
  ASSERT_EQ(GraphicsExportSetInputHandle(ge.get(), data, nullptr), noErr);
  bool may = false;
  ASSERT_EQ(GraphicsExportMayExporterReadInputData(ge.get(), &may), noErr);
  EXPECT_TRUE(may);
  int64_t size = 0;
  ASSERT_EQ(GraphicsExportGetInputDataSize(ge.get(), &size), noErr);
  EXPECT_EQ(size, 6);
  char two[2];
  // The offset comes before the size: 4 + 2 ends exactly at the sixth byte, while 5 + 2 = 7 runs
  // past it and gives eofErr in the next read.
  ASSERT_EQ(GraphicsExportReadInputData(ge.get(), two, 4, 2), noErr);
  EXPECT_EQ(std::string(two, 2), "42");
  EXPECT_EQ(GraphicsExportReadInputData(ge.get(), two, 5, 2), eofErr);
  Handle got = nullptr;
  ASSERT_EQ(GraphicsExportGetInputHandle(ge.get(), &got), noErr);
  // The exporter gives back the caller's own handle and not a copy, and the caller still disposes
  // of it at the end.
  EXPECT_EQ(got, data);
  FSSpec file;
  // The input was set as a handle, so there is no file to name.
  EXPECT_EQ(GraphicsExportGetInputFile(ge.get(), &file), paramErr);
  // The base has no format and no target that could write such data.
  Handle out = NewHandle(0);
  ASSERT_EQ(GraphicsExportSetOutputHandle(ge.get(), out), noErr);
  EXPECT_EQ(GraphicsExportDoExport(ge.get(), nullptr), codecUnimpErr);
  EXPECT_EQ(GetHandleSize(out), 0);
  // A picture input is no data.
  ASSERT_EQ(GraphicsExportSetInputGWorld(ge.get(), nullptr), noErr);
  // Even a null world has taken the place of the data handle, so there is no longer any data to
  // read.
  ASSERT_EQ(GraphicsExportMayExporterReadInputData(ge.get(), &may), noErr);
  EXPECT_FALSE(may);
  DisposeHandle(out);
  DisposeHandle(data);
}

// ---- The formats' own settings ------------------------------------------------------------------

QTAtomContainer OwnSettings(std::initializer_list<std::pair<FourCC, uint32_t>> atoms) {
  // Builds a container of four-byte settings, each an atom with ID 1 directly under the root. The
  // caller disposes of it.
  QTAtomContainer c = nullptr;
  EXPECT_EQ(QTNewAtomContainer(&c), noErr);
  for (const auto& [type, value] : atoms) {
    // The value is written most significant byte first whatever the machine's own order: 32773
    // becomes 00 00 80 05.
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                              uint8_t(value)};
    EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, type, 1, 0, 4, bytes, nullptr), noErr);
  }
  return c;
}

// Like Export, except that the choices come from a container. The settings go in before the input
// and the output, and the container stays the caller's to dispose of.
Written ExportWith(FourCC sub, GWorldPtr src, const std::string& path, QTAtomContainer settings) {
  Instance ge = OpenExporter(sub);
  const FSSpec out{path};
  Written w{path, ""};
  if (GraphicsExportSetSettingsFromAtomContainer(ge.get(), settings) != noErr) w.error = "settings";
  if (GraphicsExportSetInputGWorld(ge.get(), src) != noErr) w.error = "input";
  if (GraphicsExportSetOutputFile(ge.get(), &out) != noErr) w.error = "output";
  if (w.error.empty() && GraphicsExportDoExport(ge.get(), nullptr) != noErr) w.error = "export";
  return w;
}

// Each format's choice reaches its file, as ImageMagick reads it.
TEST_F(GraphicsExporterTest, EachFormatsOwnChoiceIsInTheFileItWrites) {
  testdata::TempDir dir;
  World colour = Pattern(40, 24);
  // The TIFF values are the numbers of the format's own Compression tag: 1 for none, 5 for LZW, 8
  // for Deflate, which identify calls Zip, and 32773 for PackBits, which it calls RLE.
  struct Case {
    const char* sub;
    FourCC atom;
    uint32_t value;
    const char* format;  // identify's
    const char* expected;
  } cases[] = {
      {"JPEG", kJpegProgressiveAtomType, 0, "%[interlace]", "None"},
      {"JPEG", kJpegProgressiveAtomType, 1, "%[interlace]", "JPEG"},
      {"PNGf", kPngInterlaceAtomType, 0, "%[interlace]", "None"},
      {"PNGf", kPngInterlaceAtomType, 1, "%[interlace]", "PNG"},
      {"TIFF", kTiffCompressionAtomType, 1, "%C", "None"},
      {"TIFF", kTiffCompressionAtomType, 5, "%C", "LZW"},
      {"TIFF", kTiffCompressionAtomType, 8, "%C", "Zip"},
      {"TIFF", kTiffCompressionAtomType, 32773, "%C", "RLE"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sub) + " " + std::to_string(c.value));
    QTAtomContainer settings = OwnSettings({{c.atom, c.value}});
    // The running number gives each case a new file, so no answer can come from the file of an
    // earlier case.
    const Written w =
        ExportWith(Sub(c.sub), colour.get(), dir.file("o" + std::to_string(n++)), settings);
    (void)QTDisposeAtomContainer(settings);
    ASSERT_EQ(w.error, "");
    EXPECT_EQ(Identify(w.path, c.format), c.expected);
  }
  // Depth: BMP greys or colours, whatever the source.
  for (const auto& [depth, type] : {std::pair{40, "Grayscale"}, std::pair{24, "TrueColor"}}) {
    // This exporter writes no file: it only packs the depth into a container, and the one opened
    // by ExportWith does the writing. That the choice arrives there is part of what is tested.
    Instance ge = OpenExporter(MakeFourCC("BMPf"));
    ASSERT_EQ(GraphicsExportSetDepth(ge.get(), depth), noErr);
    QTAtomContainer settings = nullptr;
    ASSERT_EQ(GraphicsExportGetSettingsAsAtomContainer(ge.get(), &settings), noErr);
    const Written w = ExportWith(MakeFourCC("BMPf"), colour.get(), dir.file("d.bmp"), settings);
    (void)QTDisposeAtomContainer(settings);
    ASSERT_EQ(w.error, "");
    // With position 0, rfind matches only at the start, so a longer type name beginning with the
    // expected word passes too.
    EXPECT_EQ(Identify(w.path, "%[type]").rfind(type, 0), 0u) << depth;
  }
  // zlib's level: stored is larger than the smallest.
  std::uintmax_t sizes[2] = {0, 0};
  for (uint32_t level : {0u, 9u}) {
    QTAtomContainer settings = OwnSettings({{kPngLevelAtomType, level}});
    const Written w = ExportWith(MakeFourCC("PNGf"), colour.get(), dir.file("z.png"), settings);
    (void)QTDisposeAtomContainer(settings);
    ASSERT_EQ(w.error, "");
    // The comparison serves as the index: level 0 goes to sizes[0], level 9 to sizes[1]. Both
    // exports write the same z.png, so the size must be taken before the next turn.
    sizes[level == 9] = std::filesystem::file_size(w.path);
  }
  // At three bytes a pixel, 40 by 24 makes 2880 bytes, which level 0 stores without packing; level
  // 9 has to save more than 1000 of them.
  EXPECT_GT(sizes[0], sizes[1] + 1000);
}

// One container serves every graphics format: a format keeps the others' choices, and refuses
// values it cannot write.
TEST_F(GraphicsExporterTest, AFormatPassesOnTheOtherFormatsChoices) {
  QTAtomContainer settings = OwnSettings({{kTiffCompressionAtomType, 5},
                                          {kPngLevelAtomType, 3},
                                          {kPngInterlaceAtomType, 1},
                                          {kJpegProgressiveAtomType, 1}});
  Instance jpeg = OpenExporter(MakeFourCC("JPEG"));
  ASSERT_EQ(GraphicsExportSetSettingsFromAtomContainer(jpeg.get(), settings), noErr);
  (void)QTDisposeAtomContainer(settings);
  ASSERT_EQ(GraphicsExportGetSettingsAsAtomContainer(jpeg.get(), &settings), noErr);
  // Captures settings by reference, so it reads whichever container the variable holds at the time
  // of the call, including the one fetched from the TIFF exporter below.
  auto value = [&](FourCC type) {
    QTAtom atom = QTFindChildByID(settings, kParentAtomIsContainer, type, 1, nullptr);
    uint8_t b[4] = {};
    int64_t got = 0;
    EXPECT_EQ(QTCopyAtomDataToPtr(settings, atom, false, 4, b, &got), noErr);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  };
  EXPECT_EQ(value(kTiffCompressionAtomType), 5u);
  EXPECT_EQ(value(kPngLevelAtomType), 3u);
  EXPECT_EQ(value(kPngInterlaceAtomType), 1u);
  EXPECT_EQ(value(kJpegProgressiveAtomType), 1u);
  (void)QTDisposeAtomContainer(settings);
  // Neither value can be used: 7 is not a compression the exporter writes, and zlib's levels end
  // at 9. Loading still answers noErr, and the two settings fall back to 1 and 6.
  settings = OwnSettings({{kTiffCompressionAtomType, 7}, {kPngLevelAtomType, 10}});
  Instance tiff = OpenExporter(MakeFourCC("TIFF"));
  ASSERT_EQ(GraphicsExportSetSettingsFromAtomContainer(tiff.get(), settings), noErr);
  (void)QTDisposeAtomContainer(settings);
  ASSERT_EQ(GraphicsExportGetSettingsAsAtomContainer(tiff.get(), &settings), noErr);
  EXPECT_EQ(value(kTiffCompressionAtomType), 1u);  // an old JPEG-in-TIFF is not written here
  EXPECT_EQ(value(kPngLevelAtomType), 6u);
  (void)QTDisposeAtomContainer(settings);
}

// The request-settings call runs the format's dialog through the kit the program gives; without
// one (and for PICT) there is none.
TEST_F(GraphicsExporterTest, TheSettingsDialogIsOfferedOnlyWithADialogKit) {
  Instance jpeg = OpenExporter(MakeFourCC("JPEG"));
  Instance pict = OpenExporter(MakeFourCC("PICT"));
  // The kit is shared by the whole process, so it is emptied first in case something set one
  // earlier. Without it the selector counts as not implemented.
  SetSettingsDialogServices({}, {});
  EXPECT_FALSE(ComponentFunctionImplemented(jpeg.get(), kGraphicsExportRequestSettingsSelect));
  EXPECT_EQ(GraphicsExportRequestSettings(jpeg.get()), badComponentSelector);
  std::vector<std::string> seen;
  bool accept = false;
  // Stands in for the user: it notes the title, changes the first two controls and answers as
  // accept says. Since accept is captured by reference, the test can switch from Cancel to OK
  // without setting the kit again. The controls are changed in both cases, so the cancelled run
  // shows that their values are not taken over.
  SetSettingsDialogServices(
      [&](SettingsDialog& d) {
        seen.push_back(d.title);
        // Quality 30 and progressive, as a person sets them.
        d.controls[0].value = 30;
        d.controls[1].value = 1;
        return accept ? noErr : userCanceledErr;
      },
      {});
  EXPECT_TRUE(ComponentFunctionImplemented(jpeg.get(), kGraphicsExportRequestSettingsSelect));
  EXPECT_FALSE(ComponentFunctionImplemented(pict.get(), kGraphicsExportRequestSettingsSelect));
  EXPECT_EQ(GraphicsExportRequestSettings(jpeg.get()), userCanceledErr);
  CodecQ q = 0;
  ASSERT_EQ(GraphicsExportGetCompressionQuality(jpeg.get(), &q), noErr);
  EXPECT_EQ(q, codecNormalQuality);  // cancelled: unchanged
  accept = true;
  EXPECT_EQ(GraphicsExportRequestSettings(jpeg.get()), noErr);
  ASSERT_EQ(GraphicsExportGetCompressionQuality(jpeg.get(), &q), noErr);
  EXPECT_EQ(JpegQualityOf(q), 30);
  Handle text = nullptr;
  ASSERT_EQ(GraphicsExportGetSettingsAsText(jpeg.get(), &text), noErr);
  // Only quality and progressive differ from a new exporter; depth and resolution were not touched
  // by the dialog.
  EXPECT_EQ(std::string(*text, static_cast<size_t>(GetHandleSize(text))),
            "Depth: As the source\rQuality: Low (30)\rProgressive\rResolution: 72 dpi\r");
  DisposeHandle(text);
  // Two entries, one for the cancelled and one for the accepted run; the request made before the
  // kit was set never reached it.
  EXPECT_EQ(seen, (std::vector<std::string>{"JPEG Options", "JPEG Options"}));
  // The kit holds references to seen and accept, which end with this test, so it must not stay set
  // for later ones.
  SetSettingsDialogServices({}, {});
}

// libjpeg's scale and the codec quality map onto each other exactly.
TEST(JpegQualityScale, EveryLibjpegQualityComesBack) {
  // Both ends are included. The codec scale must keep all 101 steps apart, or a quality chosen in
  // the dialog could come back as its neighbour.
  for (int q = 0; q <= 100; ++q) EXPECT_EQ(JpegQualityOf(CodecQualityOfJpeg(q)), q);
  EXPECT_EQ(JpegQualityOf(codecNormalQuality), 50);
  EXPECT_EQ(JpegQualityOf(codecHighQuality), 75);
}

}  // namespace
}  // namespace media
