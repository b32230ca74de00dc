// The display stages: window limits and defaults, the window across renders, inversion kept
// once, orientation, pixel read-out, and rendered pixels of real files against DCMTK.

#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dicom_model/dk_FrameInfo.h"
#include "documents/zut_QTViewerDoc.h"
#include "media/CopyBits.h"
#include "media/GWorld.h"
#include "media/PixMap.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using doctest::MakeSequence;

// A failed write is recorded with EXPECT, because a fatal assertion cannot be used in a function
// that returns a value. The path comes back either way, and the test then stops where it checks
// the sequence.
std::string Write(const testdata::TempDir& dir, const std::string& name,
                  const testdata::ImageSpec& spec) {
  const std::string path = dir.file(name);
  EXPECT_EQ("", testdata::WriteDicom(path, spec));
  return path;
}

// A grey frame whose stored values run over [low, high] (12 of 16 bits, unsigned).
testdata::ImageSpec Ramp(uint16_t rows, uint16_t columns, int32_t low, int32_t high) {
  testdata::ImageSpec spec;
  spec.rows = rows;
  spec.columns = columns;
  spec.modality = "CT";
  // The ramp divides by n - 1, so the frame needs at least two pixels. The product with i is
  // computed unsigned, so high must not lie below low.
  const size_t n = size_t{rows} * columns;
  // Truncating division still gives exactly low at the first pixel and high at the last. For 8 x 8
  // over 0..4095 the step is 4095 / 63 = 65, so the samples run 0, 65, 130 and so on up to 4095.
  for (size_t i = 0; i < n; ++i)
    spec.samples.push_back(low + static_cast<int32_t>((int64_t{high} - low) * i / (n - 1)));
  return spec;
}

// Colour components have 16 bits, and the shift keeps the upper 8 as a grey from 0 to 255. Red
// alone is enough for a grey pixel, where the three components are equal. The pixel is read from
// the display offscreen, after windowing and inversion.
int DisplayedGrey(zut_QTViewerDoc& doc, int h, int v) {
  media::RGBColor rgb;
  EXPECT_TRUE(media::GetPixelRGB(doc.displayOffscreen()->GetPixMap(), h, v, &rgb));
  return rgb.red >> 8;
}

// Also the base of the parameterised RealFiles suite. The fixture holds no document: each test
// makes its own, since much of what is tested is how a document's state develops from a fresh
// start.
class DisplayStages : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(doctest::SetUpComponents()); }
  testdata::TempDir dir_;
};

TEST_F(DisplayStages, FullRangeFrameWithoutPresetGetsLimitsAndDefaultFromItsRange) {
  auto sequence = MakeSequence({Write(dir_, "ramp", Ramp(16, 16, 0, 4095))});
  ASSERT_NE(nullptr, sequence);
  zut_QTViewerDoc doc;
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  ASSERT_TRUE(doc.voiOn());
  const FrameDisplayState& d = *doc.GetDisplayState();
  EXPECT_NE(0, d.pixelDescription.photometric);  // MONOCHROME2
  EXPECT_EQ(0, d.pixelDescription.shift);
  // The expected limits follow from the stored range 0..4095. The widest window is 4095 - 0 + 1 =
  // 4096, and the centre may go half of that beyond either end: 0 - 2048 = -2048 and 4095 + 2048 =
  // 6143.
  EXPECT_EQ(1.0f, d.minWindowWidth);
  EXPECT_EQ(4096.0f, d.maxWindowWidth);
  EXPECT_EQ(-2048.0f, d.minWindowCentre);
  EXPECT_EQ(6143.0f, d.maxWindowCentre);
  EXPECT_EQ(4096.0f, d.defaultWindowWidth);
  EXPECT_EQ(2048.0f, d.defaultWindowCentre);  // 2047.5 rounded away from zero
  // With neither a file preset nor a window set by the user, the window in use is the default one.
  EXPECT_EQ(d.defaultWindowWidth, d.windowWidth);
  EXPECT_EQ(d.defaultWindowCentre, d.windowCentre);
  int32_t minWidth = 0, lowCentre = 0, maxWidth = 0, highCentre = 0;
  // The outputs come as a low pair, then a high pair: width before centre in both. They are whole
  // numbers, while the display state holds floats.
  ASSERT_EQ(media::noErr, doc.GetWindowLimits(&minWidth, &lowCentre, &maxWidth, &highCentre));
  EXPECT_EQ(1, minWidth);
  EXPECT_EQ(4096, maxWidth);
  EXPECT_EQ(-2048, lowCentre);
  EXPECT_EQ(6143, highCentre);
  // Over the full range the lowest value shows black and the highest white.
  EXPECT_EQ(0, DisplayedGrey(doc, 0, 0));
  EXPECT_EQ(255, DisplayedGrey(doc, 15, 15));
}

TEST_F(DisplayStages, FilePresetBecomesTheDefaultWindow) {
  testdata::ImageSpec spec = Ramp(8, 8, 0, 4095);
  // The stored range alone would give 4096/2048 as in the test above, so 400/1000 can come only
  // from the preset in the file.
  spec.windowCenter = 1000;
  spec.windowWidth = 400;
  auto sequence = MakeSequence({Write(dir_, "preset", spec)});
  ASSERT_NE(nullptr, sequence);
  zut_QTViewerDoc doc;
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  const FrameDisplayState& d = *doc.GetDisplayState();
  EXPECT_EQ(400.0f, d.defaultWindowWidth);
  EXPECT_EQ(1000.0f, d.defaultWindowCentre);
  int32_t width = 0, centre = 0;
  ASSERT_EQ(media::noErr, doc.GetWindow(&width, &centre));
  EXPECT_EQ(400, width);
  EXPECT_EQ(1000, centre);
}

TEST_F(DisplayStages, UserWindowSurvivesRendersWhileADefaultWindowFollowsNewLimits) {
  // Frame 1 holds 0..1000, frame 2 0..4095: rendering frame 2 widens the sequence's limits.
  auto sequence = MakeSequence(
      {Write(dir_, "narrow", Ramp(8, 8, 0, 1000)), Write(dir_, "wide", Ramp(8, 8, 0, 4095))});
  ASSERT_NE(nullptr, sequence);
  // Both cases go through the same steps and differ only in whether SetWindow is called, so any
  // difference in the final window comes from that call.
  struct Case {
    const char* name;
    bool userWindow;
  } cases[] = {{"default", false}, {"user", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The display state belongs to the sequence's frames and not to the document. Without this
    // reset the second case would start with the window and limits the first one left behind.
    for (int i = 1; i <= 2; ++i) sequence->GetFrameInfo(i)->display = FrameDisplayState{};
    zut_QTViewerDoc doc;
    ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
    ASSERT_EQ(media::noErr, doc.RenderFrame());
    // Frame 1 spans 0..1000, so its default width is 1000 - 0 + 1 = 1001 and its centre 500.
    EXPECT_EQ(1001.0f, doc.GetDisplayState()->windowWidth);
    if (c.userWindow) {
      ASSERT_EQ(media::noErr, doc.SetWindow(300, 700, false));
      ASSERT_EQ(media::noErr, doc.RefreshDisplayStages());
    }
    ASSERT_EQ(media::noErr, doc.RenderFrame());  // same limits
    int32_t width = 0, centre = 0;
    ASSERT_EQ(media::noErr, doc.GetWindow(&width, &centre));
    EXPECT_EQ(c.userWindow ? 300 : 1001, width);
    EXPECT_EQ(c.userWindow ? 700 : 500, centre);

    // A round trip through frame 2 and back. Frame 1 then has to show the sequence's widened
    // limits, 4096 wide, although its own values still end at 1000.
    ASSERT_EQ(media::noErr, doc.LoadFrame(2));
    ASSERT_EQ(media::noErr, doc.RenderFrame());
    ASSERT_EQ(media::noErr, doc.LoadFrame(1));
    ASSERT_EQ(media::noErr, doc.RenderFrame());
    const FrameDisplayState& d = *doc.GetDisplayState();
    EXPECT_EQ(4096.0f, d.maxWindowWidth);
    EXPECT_EQ(4096.0f, d.defaultWindowWidth);
    ASSERT_EQ(media::noErr, doc.GetWindow(&width, &centre));
    // The window that was still the default moves from 1001/500 to the new default 4096/2048,
    // while the one set by the user stays at 300/700.
    EXPECT_EQ(c.userWindow ? 300 : 4096, width);
    EXPECT_EQ(c.userWindow ? 700 : 2048, centre);
  }
}

TEST_F(DisplayStages, SetWindowClampsToTheStoredRangeWhenAsked) {
  auto sequence = MakeSequence({Write(dir_, "ramp", Ramp(8, 8, 100, 1100))});
  ASSERT_NE(nullptr, sequence);
  zut_QTViewerDoc doc;
  // SetWindow needs a rendered frame; before a sequence is set it reports paramErr and the
  // document can still be used normally afterwards.
  EXPECT_EQ(media::paramErr, doc.SetWindow(10, 10, false));  // nothing rendered
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  // The stored range is 100..1100. Without clamping the window is taken as given. With it, both
  // ends are pulled into the range and width and centre are worked out again: 4000/600 spans
  // -1400..2600, becomes 100..1100 and so 1000/600. The window 400..600 already fits and is left
  // alone.
  struct Case {
    uint32_t width;
    int32_t centre;
    bool clamp;
    int32_t width2, centre2;
  } cases[] = {
      {200, 500, false, 200, 500},
      {200, 500, true, 200, 500},
      // low 0 and high 400 are clamped to 100..400: width 300, centre 250.
      {400, 200, true, 300, 250},
      {4000, 600, true, 1000, 600},
  };
  // The cases share one document. Each call sets width and centre together, so a case does not
  // depend on the one before it.
  for (const Case& c : cases) {
    ASSERT_EQ(media::noErr, doc.SetWindow(c.width, c.centre, c.clamp));
    int32_t width = 0, centre = 0;
    ASSERT_EQ(media::noErr, doc.GetWindow(&width, &centre));
    EXPECT_EQ(c.width2, width) << c.width << "/" << c.centre;
    EXPECT_EQ(c.centre2, centre) << c.width << "/" << c.centre;
  }
}

TEST_F(DisplayStages, InversionIsAppliedOnceHoweverOftenTheStagesRun) {
  auto sequence = MakeSequence({Write(dir_, "ramp", Ramp(8, 8, 0, 4095))});
  ASSERT_NE(nullptr, sequence);
  zut_QTViewerDoc doc;
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  std::vector<int> plain;
  // Pixel i lies at column i % 8 and row i / 8, the order in which the ramp was written. These
  // greys are the reference for the inverted runs.
  for (int i = 0; i < 64; ++i) plain.push_back(DisplayedGrey(doc, i % 8, i / 8));

  // Setting the flag changes no pixels by itself; the stages apply it when they next run. They
  // have to start from uninverted data each time, because inverting their own earlier result would
  // bring the plain picture back on the second run.
  doc.GetDisplayState()->invert = 1;
  // A fatal assertion inside a lambda leaves just the lambda. The test is marked as failed but
  // goes on with the next step, so the step name in the message tells which run was wrong.
  auto expectInverted = [&](const char* step) {
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(255 - plain[i], DisplayedGrey(doc, i % 8, i / 8)) << step << " pixel " << i;
  };
  ASSERT_EQ(media::noErr, doc.ApplyVoi());
  expectInverted("first ApplyVoi");
  ASSERT_EQ(media::noErr, doc.ApplyVoi());
  expectInverted("second ApplyVoi");
  ASSERT_EQ(media::noErr, doc.RefreshDisplayStages());
  ASSERT_EQ(media::noErr, doc.RefreshDisplayStages());
  expectInverted("refreshed");
  // A full render has to keep the flag too: it neither clears it nor applies it a second time.
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  expectInverted("rendered");
}

TEST_F(DisplayStages, OrientationTurnsAndMirrorsTheStoredFrame) {
  // 2 rows x 3 columns: a b c / d e f.
  testdata::ImageSpec spec;
  spec.rows = 2;
  spec.columns = 3;
  spec.samples = {10, 20, 30, 40, 50, 60};
  auto sequence = MakeSequence({Write(dir_, "tiny", spec)});
  ASSERT_NE(nullptr, sequence);
  // Rotation is clockwise: at 90 the rows are d a / e b / f c. Mirroring comes after the turn and
  // works on the turned picture, so 90 with a horizontal flip gives a d / b e / c f. Mirroring
  // first would give f c / e b / d a.
  struct Case {
    int16_t rotation;
    uint8_t flipVertical, flipHorizontal;
    int width, height;
    std::vector<int> rows;  // stored values, row by row
  } cases[] = {
      {0, 0, 0, 3, 2, {10, 20, 30, 40, 50, 60}},   {90, 0, 0, 2, 3, {40, 10, 50, 20, 60, 30}},
      {180, 0, 0, 3, 2, {60, 50, 40, 30, 20, 10}}, {270, 0, 0, 2, 3, {30, 60, 20, 50, 10, 40}},
      {0, 1, 0, 3, 2, {40, 50, 60, 10, 20, 30}},   {0, 0, 1, 3, 2, {30, 20, 10, 60, 50, 40}},
      {90, 0, 1, 2, 3, {10, 40, 20, 50, 30, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rotation << " v" << int(c.flipVertical) << " h" << int(c.flipHorizontal));
    // The state is set on the sequence's frame before a new document renders it, so the
    // orientation is in place from the first render. Clearing it first drops the limits and window
    // of the previous case.
    FrameDisplayState& d = sequence->GetFrameInfo(1)->display;
    d = FrameDisplayState{};
    d.rotation = c.rotation;
    d.flipVertical = c.flipVertical;
    d.flipHorizontal = c.flipHorizontal;
    zut_QTViewerDoc doc;
    ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
    ASSERT_EQ(media::noErr, doc.RenderFrame());
    // The document reports the size of the turned picture: a quarter turn swaps 3 x 2 into 2 x 3.
    ASSERT_EQ(c.width, doc.GetWidth());
    ASSERT_EQ(c.height, doc.GetHeight());
    std::vector<int> seen;
    // The lambda captures nothing and gets its vector through the context pointer. Returning true
    // asks for the next pixel.
    auto collect = [](int16_t, int16_t, const PixelValueRecord& p, void* context) {
      static_cast<std::vector<int>*>(context)->push_back(p.value);
      return true;
    };
    // The region is top, left, bottom, right in the turned picture, and the walk goes row by row.
    // Its order therefore shows the orientation directly.
    ASSERT_EQ(media::noErr,
              doc.IteratePixels({0, 0, int32_t(c.height), int32_t(c.width)}, collect, &seen));
    EXPECT_EQ(c.rows, seen);
    // The pixel read-out takes image points: the value at image (row 1, column 2) is f.
    PixelValueRecord p;
    // The point is row, then column, in the frame as stored, so the answer is 60 in each
    // orientation. At 90 degrees the picture is just 2 columns wide, and column 2 would not even
    // exist if turned coordinates were meant.
    ASSERT_EQ(media::noErr, doc.GetPixelValue(&p, media::Point{1, 2}));
    EXPECT_EQ(60, p.value);
  }

  FrameDisplayState& d = sequence->GetFrameInfo(1)->display;
  d = FrameDisplayState{};
  // Angles other than quarter turns are refused, and not before the render: SetSequence still
  // succeeds. After the failed render the document is back at, or still in, the loaded state.
  d.rotation = 45;
  zut_QTViewerDoc doc;
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  EXPECT_EQ(media::paramErr, doc.RenderFrame());
  EXPECT_EQ(kDocLoaded, doc.GetState());
}

TEST_F(DisplayStages, IteratePixelsStopsWhenTheCallbackSaysSoAndRefusesRegionsOutside) {
  auto sequence = MakeSequence({Write(dir_, "ramp", Ramp(4, 4, 0, 15))});
  ASSERT_NE(nullptr, sequence);
  zut_QTViewerDoc doc;
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  int calls = 0;
  // Returning false ends the walk. The counter behind the context pointer shows how many pixels
  // were visited before that.
  auto stop = [](int16_t, int16_t, const PixelValueRecord&, void* context) {
    ++*static_cast<int*>(context);
    return false;
  };
  // A walk ended by its callback reports userCanceledErr and not noErr, so a caller can tell it
  // from a complete one. The pixel that said stop is the only one visited.
  EXPECT_EQ(media::userCanceledErr, doc.IteratePixels({0, 0, 4, 4}, stop, &calls));
  EXPECT_EQ(1, calls);
  // The frame has 4 rows, so a bottom of 5 or a top of -1 lies outside. Such a region is refused
  // as a whole and not cut to fit: the count stays at 1 because no callback runs.
  EXPECT_EQ(media::paramErr, doc.IteratePixels({0, 0, 5, 4}, stop, &calls));
  EXPECT_EQ(media::paramErr, doc.IteratePixels({-1, 0, 4, 4}, stop, &calls));
  EXPECT_EQ(1, calls);
}

TEST_F(DisplayStages, PixelValueIsTheModalityValue) {
  testdata::ImageSpec spec;
  spec.rows = 2;
  spec.columns = 2;
  spec.isSigned = true;
  spec.bitsStored = 16;
  spec.highBit = 15;
  spec.rescaleSlope = 1;
  // The modality value is stored value x slope + intercept, so -2000 reads as -2000 - 1024 = -3024
  // and 3000 as 1976. The negative samples also check that the stored values are taken as signed.
  spec.rescaleIntercept = -1024;
  spec.samples = {-2000, 0, 1024, 3000};
  auto sequence = MakeSequence({Write(dir_, "ct", spec)});
  ASSERT_NE(nullptr, sequence);
  zut_QTViewerDoc doc;
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  const int expected[] = {-3024, -1024, 0, 1976};
  for (int i = 0; i < 4; ++i) {
    PixelValueRecord p;
    // Point takes the row first, so i / 2 is the row and i % 2 the column.
    ASSERT_EQ(media::noErr, doc.GetPixelValue(&p, media::Point{int16_t(i / 2), int16_t(i % 2)}));
    EXPECT_EQ(expected[i], p.value) << i;
  }
  PixelValueRecord outside;
  // Rows run from 0 to 1, so row 2 is the first one outside. The read-out must report an error
  // rather than a value.
  EXPECT_NE(media::noErr, doc.GetPixelValue(&outside, media::Point{2, 0}));
}

// The walk over a region and the read-out of one point read a pixel the same way, for 8-bit
// frames (kept complemented in the 8-bit grey ramp) as for 16-bit ones.
TEST_F(DisplayStages, PixelWalkAndPixelReadOutAgree) {
  // The frame's depth decides the pixel format of the raw offscreen, and with it the way a value
  // is read back. The intercept of 0 or -1024 shows whether the rescale is applied in both paths.
  struct Case {
    const char* name;
    uint16_t bits;
    int32_t intercept;
    media::OSType format;
  } cases[] = {
      {"8-bit", 8, 0, media::k8IndexedGrayPixelFormat},
      {"16-bit", 16, -1024, media::k16GrayPixelFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::ImageSpec spec;
    spec.rows = 2;
    spec.columns = 3;
    spec.bitsAllocated = spec.bitsStored = c.bits;
    spec.highBit = static_cast<uint16_t>(c.bits - 1);
    spec.rescaleSlope = 1;
    spec.rescaleIntercept = c.intercept;
    // The samples take in both ends of the 8-bit range. An 8-bit frame holds them complemented, 17
    // as 255 - 17 = 238 for example, and a reader that forgot to undo this would show it at once.
    spec.samples = {0, 1, 17, 128, 200, 255};
    auto sequence = MakeSequence({Write(dir_, c.name, spec)});
    ASSERT_NE(nullptr, sequence);
    zut_QTViewerDoc doc;
    ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
    ASSERT_EQ(media::noErr, doc.RenderFrame());
    std::vector<PixelValueRecord> walked;
    auto collect = [](int16_t, int16_t, const PixelValueRecord& p, void* context) {
      static_cast<std::vector<PixelValueRecord>*>(context)->push_back(p);
      return true;
    };
    ASSERT_EQ(media::noErr, doc.IteratePixels({0, 0, 2, 3}, collect, &walked));
    ASSERT_EQ(6u, walked.size());
    for (size_t i = 0; i < walked.size(); ++i) {
      SCOPED_TRACE(i);
      PixelValueRecord p;
      ASSERT_EQ(media::noErr, doc.GetPixelValue(&p, media::Point{int16_t(i / 3), int16_t(i % 3)}));
      EXPECT_EQ(static_cast<int32_t>(c.format), p.pixelFormat);
      // Checks the point read-out against the known value first, for instance 17 - 1024 = -1007 in
      // the 16-bit case. The comparisons after it then cover the walk, so the two cannot agree on
      // a wrong number unnoticed.
      EXPECT_EQ(spec.samples[i] + c.intercept, p.value);
      EXPECT_EQ(p.value, walked[i].value);
      EXPECT_EQ(p.pixelFormat, walked[i].pixelFormat);
      // The unscaled components have to match as well, not just the modality value worked out from
      // them.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(p.stored[k], walked[i].stored[k]) << k;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Real files against DCMTK

struct RealFile {
  // One picture to compare. An empty path means the file is not installed and its test is skipped.
  // The grey flag decides whether a window is passed to DCMTK and whether one or three samples per
  // pixel are compared.
  const char* name;
  std::string path;
  bool grey;
  int32_t kinds;  // of the rendered frame
};

// The parameter is an index into RealFileList, not a RealFile. It inherits the components and the
// temporary directory from DisplayStages.
class RealFiles : public DisplayStages, public testing::WithParamInterface<int> {};

constexpr int32_t kGrey16 = PixelKindDicom | PixelKindGrey | PixelKindGrey16;

// Built anew on each call, both by the tests and when they are named. Adding or removing an entry
// means changing the range in the INSTANTIATE_TEST_SUITE_P below as well.
std::vector<RealFile> RealFileList() {
  return {
      {"CT", testdata::PydicomFile("CT_small.dcm"), true, kGrey16},
      {"MR", testdata::PydicomFile("MR_small.dcm"), true, kGrey16},
      {"MONOCHROME1", testdata::PydicomFile("dicomdirtests/77654033/CR1/6154"), true, kGrey16},
      {"RGB", testdata::PydicomFile("SC_rgb_rle.dcm"), false, PixelKindDicom},
      {"Palette", testdata::OctaveDicomFile("US-PAL-8-10x-echo.dcm"), false, PixelKindDicom},
  };
}

TEST_P(RealFiles, DefaultWindowRendersAsDcmtkDoes) {
  const RealFile file = RealFileList()[size_t(GetParam())];
  SCOPED_TRACE(file.name);
  if (file.path.empty()) GTEST_SKIP() << "test file not installed";
  auto sequence = MakeSequence({file.path});
  ASSERT_NE(nullptr, sequence);
  zut_QTViewerDoc doc;
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  EXPECT_EQ(file.kinds, doc.pixelKindFlags());
  EXPECT_TRUE(doc.HasPixelKindFlags(file.kinds));

  // DCMTK cannot decode RLE compressed pixel data until its decoder is registered, and one of the
  // files is compressed that way. This has to come before the DicomImage is made.
  DcmRLEDecoderRegistration::registerCodecs();
  // The last two arguments select one frame, starting at index 0, which matches the document's
  // first frame.
  DicomImage image(file.path.c_str(), CIF_UsePartialAccessToPixelData, 0, 1);
  ASSERT_EQ(EIS_Normal, image.getStatus());
  const int width = int(image.getWidth()), height = int(image.getHeight());
  ASSERT_EQ(width, doc.GetWidth());
  ASSERT_EQ(height, doc.GetHeight());
  if (file.grey) {
    ASSERT_TRUE(doc.voiOn());
    const FrameDisplayState& d = *doc.GetDisplayState();
    // DCMTK gets the window the document chose. The comparison is then about how values are mapped
    // to greys, not about which default window each side would pick. Colour pictures have no
    // window to set.
    ASSERT_TRUE(image.setWindow(d.windowCentre, d.windowWidth));
  }
  // Asks for 8 bits per sample, frame 0, with the colour samples interleaved by pixel. The buffer
  // belongs to the image object and must not be freed here.
  const auto* out = static_cast<const uint8_t*>(image.getOutputData(8, 0, 0));
  ASSERT_NE(nullptr, out);
  const int samples = file.grey ? 1 : 3;
  int worst = 0;
  for (int v = 0; v < height; ++v)
    for (int h = 0; h < width; ++h) {
      media::RGBColor rgb;
      ASSERT_TRUE(media::GetPixelRGB(doc.displayOffscreen()->GetPixMap(), h, v, &rgb));
      const int ours[3] = {rgb.red >> 8, rgb.green >> 8, rgb.blue >> 8};
      // Sample s of pixel (h, v) is at (v * width + h) * samples + s in DCMTK's output. For a grey
      // file that is simply v * width + h.
      for (int s = 0; s < samples; ++s)
        worst = std::max(worst, std::abs(ours[s] - int(out[(v * width + h) * samples + s])));
    }
  // The worst difference over the whole picture is checked once at the end instead of pixel by
  // pixel. One level is allowed for a different rounding of the same window.
  EXPECT_LE(worst, 1);
}

// Range leaves out its end, so the parameters are 0 to 4, one for each entry of RealFileList. The
// index is not checked when it is used.
INSTANTIATE_TEST_SUITE_P(DisplayStages, RealFiles, testing::Range(0, 5),
                         [](const testing::TestParamInfo<int>& info) {
                           // The name becomes part of the test's name, so it may contain only
                           // letters, digits and underscores and has to be unique within the list.
                           return std::string(RealFileList()[size_t(info.param)].name);
                         });

}  // namespace

namespace {

// A cache that keeps pixels but no VOI records.
class CacheWithoutRecords : public doctest::MemoryPictureCache {
 public:
  // Refuses to store the VOI record of a frame. The rest is inherited, so a later document finds
  // the pixels in the cache but not the values needed to set up its window.
  bool SetFrameInfo(int32_t, uint32_t, const FrameVoiRecord&) override { return false; }
};

TEST_F(DisplayStages, FrameShownWithoutWindowingIsInvertedOnce) {
  // The second document gets the frame from the cache without its VOI values and without a
  // decode, so its VOI set-up fails and the raw 16-bit frame is shown as it is.
  auto sequence = MakeSequence({Write(dir_, "ramp", Ramp(8, 8, 0, 4095))});
  ASSERT_NE(nullptr, sequence);
  CacheWithoutRecords cache;
  {
    // This document exists just to fill the cache and is gone at the end of the block, before the
    // second one starts.
    zut_QTViewerDoc first;
    first.SetPictureCache(&cache);
    ASSERT_EQ(media::noErr, first.SetSequence(sequence.get()));
    ASSERT_EQ(media::noErr, first.RenderFrame());
  }
  dk_FrameInfo* frame = sequence->GetFrameInfo(1);
  // The first render left its limits and window in the sequence's frame. They are cleared so that
  // the second document cannot window the frame from them.
  frame->display = FrameDisplayState{};
  zut_QTViewerDoc doc;
  doc.SetPictureCache(&cache);
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  ASSERT_FALSE(doc.voiOn());
  // The mask leaves the frame's other flag bits out of the comparison. Equality means that both of
  // the named flags are set.
  EXPECT_EQ(kFrameFlagNoDescription | kFrameFlagVoiFailed, frame->flags & 0x300);
  // Raw and display offscreen are the same object here, so there is no untouched copy to invert
  // from. The stages have to know whether the pixels are already inverted.
  ASSERT_EQ(doc.rawOffscreen(), doc.displayOffscreen());
  std::vector<int> plain;
  for (int i = 0; i < 64; ++i) plain.push_back(DisplayedGrey(doc, i % 8, i / 8));
  frame->display.invert = 1;
  // Three passes, because an inversion repeated on its own result would look right after the first
  // and third pass and plain after the second.
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(media::noErr, doc.RefreshDisplayStages());
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(255 - plain[i], DisplayedGrey(doc, i % 8, i / 8))
          << "pass " << pass << " pixel " << i;
  }
}

}  // namespace

#include "app/dk_Preferences.h"
#include "app/zut_ColorTables.h"
#include "components/BrightnessContrastEffect.h"

namespace {

// Preferences with the built-in colour tables only, for the documents of one test.
class WithColorTables {
 public:
  // Pointing the search at a folder inside the test's directory keeps tables installed on the
  // machine out. The folders have to be set before LoadColorTables, which fills the preferences
  // that Table reads from.
  explicit WithColorTables(const testdata::TempDir& dir) : prefs_("Ostrel", dir.file("prefs")) {
    SetColorTableFolders({dir.file("no-tables")});
    prefs_.LoadColorTables();
  }
  // The folder list is set through a free function and not held in prefs_, so it would outlast
  // this object. Clearing it keeps the setting away from later tests.
  ~WithColorTables() { SetColorTableFolders({}); }
  // The entry belongs to prefs_, so the pointer must not be used after this object is gone. The
  // test below reads entries 0 to 255 through it.
  const ColorTableEntry* Table(int32_t index) const { return prefs_.GetColorTable(index); }
  const zut_Prefs* Prefs() const { return &prefs_; }

 private:
  zut_Prefs prefs_;
};

TEST_F(DisplayStages, ColourTableMapsTheWindowedGreyOnceAndHonoursInversion) {
  // Declared before the document, which is given a pointer to these preferences and is therefore
  // destroyed first.
  WithColorTables tables(dir_);
  const ColorTableEntry* table = tables.Table(1);
  ASSERT_NE(nullptr, table);
  auto sequence = MakeSequence({Write(dir_, "ramp", Ramp(8, 8, 0, 4095))});
  ASSERT_NE(nullptr, sequence);
  dk_FrameInfo* frame = sequence->GetFrameInfo(1);
  EXPECT_EQ(0, frame->colorTable);  // none: the frame shows grey
  zut_QTViewerDoc doc;
  doc.SetPrefs(tables.Prefs());
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  // The greys of the same window without a table are the reference: they are the indices into the
  // table later on.
  std::vector<int> grey;
  for (int i = 0; i < 64; ++i) {
    media::RGBColor rgb;
    ASSERT_TRUE(media::GetPixelRGB(doc.displayOffscreen()->GetPixMap(), i % 8, i / 8, &rgb));
    ASSERT_EQ(rgb.red, rgb.green);
    grey.push_back(rgb.red >> 8);
  }

  frame->colorTable = 1;
  for (uint8_t invert : {0, 1}) {
    SCOPED_TRACE(invert ? "inverted" : "plain");
    frame->display.invert = invert;
    // Each pass runs the stages and then the windowing once more. Looking up a colour that was
    // itself made by the table would show up as a wrong entry in one of these repeats.
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(media::noErr, doc.RefreshDisplayStages());
      ASSERT_EQ(media::noErr, doc.ApplyVoi());
      for (int i = 0; i < 64; ++i) {
        // Inversion comes before the lookup: a grey of 0 takes entry 255 when inverted. The
        // entry's colour itself is not complemented.
        const ColorTableEntry& want = table[invert ? 255 - grey[i] : grey[i]];
        media::RGBColor rgb;
        ASSERT_TRUE(media::GetPixelRGB(doc.displayOffscreen()->GetPixMap(), i % 8, i / 8, &rgb));
        ASSERT_EQ(want.red, rgb.red) << "pass " << pass << " pixel " << i;
        ASSERT_EQ(want.green, rgb.green) << "pass " << pass << " pixel " << i;
        ASSERT_EQ(want.blue, rgb.blue) << "pass " << pass << " pixel " << i;
      }
    }
  }

  // A document without preferences has no tables: the frame's table leaves it grey.
  frame->display.invert = 0;
  zut_QTViewerDoc plain;
  ASSERT_EQ(media::noErr, plain.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, plain.RenderFrame());
  for (int i = 0; i < 64; ++i) {
    media::RGBColor rgb;
    ASSERT_TRUE(media::GetPixelRGB(plain.displayOffscreen()->GetPixMap(), i % 8, i / 8, &rgb));
    ASSERT_EQ(grey[i], rgb.red >> 8) << i;
    ASSERT_EQ(rgb.red, rgb.blue) << i;
  }
}

TEST_F(DisplayStages, BrightnessAndContrastApplyOnceToTheUnadjustedFrame) {
  auto sequence = MakeSequence({Write(dir_, "ramp", Ramp(8, 8, 0, 4095))});
  ASSERT_NE(nullptr, sequence);
  zut_QTViewerDoc doc;
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  // Reads the raw offscreen and not the display one, since this adjustment changes the samples
  // before they are windowed.
  auto storedValues = [&] {
    std::vector<uint32_t> values;
    for (int i = 0; i < 64; ++i) {
      uint64_t v = 0;
      EXPECT_TRUE(media::GetPixelValue(doc.rawOffscreen()->GetPixMap(), i % 8, i / 8, &v));
      values.push_back(uint32_t(v));
    }
    return values;
  };
  // Has to be taken before the first adjustment; the expected values of all steps are worked out
  // from it.
  const std::vector<uint32_t> original = storedValues();
  FrameDisplayState& d = *doc.GetDisplayState();
  // Out-of-range values run as 100 and -100; the second change starts again from the
  // unadjusted frame kept in the temporary store.
  struct Step {
    int32_t brightness, contrast, effectiveB, effectiveC;
  } steps[] = {{150, -150, 100, -100}, {20, 30, 20, 30}, {20, 30, 20, 30}, {0, 0, 0, 0}};
  // The repeated 20/30 step shows that the adjustment does not build up, and the last step, 0/0,
  // has to bring the original samples back exactly.
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.brightness << "/" << s.contrast);
    d.brightness = s.brightness;
    d.contrast = s.contrast;
    ASSERT_EQ(media::noErr, doc.ApplyBrightnessContrast());
    // 12 significant bits: the table of the samples' own range.
    const std::vector<uint16_t> lut =
        dicom::BrightnessContrastTable16(s.effectiveB, s.effectiveC, 0, 4095);
    const std::vector<uint32_t> now = storedValues();
    for (int i = 0; i < 64; ++i) {
      // The samples have 12 significant bits. A result above 4095 would mean that the adjustment
      // spilled into the unused upper bits.
      ASSERT_LE(now[i], 4095u) << "pixel " << i;
      // The table is indexed by and holds the stored bytes of big-endian values.
      const uint16_t be = uint16_t((original[i] >> 8) | ((original[i] & 0xFF) << 8));
      // The value 0x0ABC is looked up at index 0xBC0A, its two bytes swapped, and the entry found
      // has to be swapped back before it is compared.
      const uint16_t out = lut[be];
      // With both at zero the original is expected as it was, whatever the table holds for it.
      const uint32_t expected = (s.effectiveB == 0 && s.effectiveC == 0)
                                    ? original[i]
                                    : uint32_t((out >> 8) | ((out & 0xFF) << 8));
      ASSERT_EQ(expected, now[i]) << "pixel " << i;
    }
  }
}

// An 8-bit grey frame (its raw offscreen holds 255 minus the grey) takes brightness as well.
TEST_F(DisplayStages, BrightnessLightensAnEightBitGreyFrame) {
  testdata::ImageSpec spec = Ramp(8, 8, 0, 255);
  // Ramp leaves the depth at its default, so these lines turn the frame into an 8-bit one. The
  // highest bit is 7 to match.
  spec.bitsAllocated = spec.bitsStored = 8;
  spec.highBit = 7;
  auto sequence = MakeSequence({Write(dir_, "ramp8", spec)});
  ASSERT_NE(nullptr, sequence);
  zut_QTViewerDoc doc;
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  std::vector<int> before;
  for (int i = 0; i < 64; ++i) before.push_back(DisplayedGrey(doc, i % 8, i / 8));
  doc.GetDisplayState()->brightness = 30;
  ASSERT_EQ(media::noErr, doc.ApplyBrightnessContrast());
  int lighter = 0;
  for (int i = 0; i < 64; ++i) {
    const int now = DisplayedGrey(doc, i % 8, i / 8);
    // As the raw values are complemented, brightness applied without regard to that would darken
    // the picture. No pixel may get darker.
    ASSERT_GE(now, before[i]) << "pixel " << i;
    if (now > before[i]) ++lighter;
  }
  // Pixels that are already white cannot get lighter, so a strict rise is asked of more than half
  // of the 64 and not of each one.
  EXPECT_GT(lighter, 32);
}

// The frame (or its part `source`) drawn as a drag draws it (a plain copy) into a 32-bit world
// of w x h, scaled.
std::vector<uint64_t> DrawnPixels(zut_QTViewerDoc& doc, int w, int h,
                                  const DocRect* source = nullptr) {
  media::GWorldPtr world = nullptr;
  // MakeRect takes top, left, bottom, right, so the height comes before the width.
  const media::Rect r = media::MakeRect(0, 0, h, w);
  EXPECT_EQ(media::noErr, media::QTNewGWorld(&world, 32, &r, nullptr, nullptr, 0));
  std::vector<uint64_t> pixels;
  // Without a world there is nothing to draw into. The failure is already recorded, so the empty
  // result cannot make a comparison of two such draws pass the test.
  if (world == nullptr) return pixels;
  {
    // The saver's block ends before the pixels are read and well before the world is disposed, so
    // nothing still refers to the world as the port by then.
    media::GWorldSaver port(world);
    // A null source stands for the whole frame, and the destination is the whole world, so w and h
    // set the scale.
    EXPECT_EQ(media::noErr, doc.DrawWithQuality(world->portPixMap, source, &r, media::srcCopy,
                                                media::codecMinQuality, nullptr));
  }
  for (int v = 0; v < h; ++v)
    for (int x = 0; x < w; ++x) {
      uint64_t value = 0;
      EXPECT_TRUE(media::GetPixelValue(world->portPixMap, x, v, &value));
      pixels.push_back(value);
    }
  media::DisposeGWorld(world);
  return pixels;
}

// Returns the values as stored, row by row within the pixel map's bounds, with no conversion to
// colour. Two offscreens compare equal when their pixels match.
std::vector<uint64_t> OffscreenValues(zut_Offscreen* offscreen) {
  std::vector<uint64_t> values;
  media::PixMapHandle pm = offscreen->GetPixMap();
  for (int v = pm->bounds.top; v < pm->bounds.bottom; ++v)
    for (int h = pm->bounds.left; h < pm->bounds.right; ++h) {
      uint64_t value = 0;
      EXPECT_TRUE(media::GetPixelValue(pm, h, v, &value));
      values.push_back(value);
    }
  return values;
}

// A window left to the draw gives the pixels of the windowed frame, at any scale, with a colour
// table and inverted, and the display pixels catch up when read.
TEST_F(DisplayStages, DeferredWindowDrawsAsTheWindowedFrame) {
  WithColorTables tables(dir_);
  auto sequence = MakeSequence({Write(dir_, "ramp", Ramp(12, 10, 0, 4095))});
  ASSERT_NE(nullptr, sequence);
  zut_QTViewerDoc doc;
  doc.SetPrefs(tables.Prefs());
  ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, doc.RenderFrame());
  dk_FrameInfo* frame = sequence->GetFrameInfo(1);
  // Goes from the whole range through a narrow window to one just 1 wide, then adds the colour
  // table, inversion and both together.
  struct Case {
    uint32_t width;
    int32_t centre;
    int32_t colorTable;
    uint8_t invert;
  } cases[] = {{4096, 2048, 0, 0}, {700, 1000, 0, 0},  {1, 3000, 0, 0},
               {1500, 2500, 1, 0}, {1500, 2500, 1, 1}, {900, 1200, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "/" << c.centre << " table " << c.colorTable
                                    << " invert " << int(c.invert));
    frame->colorTable = c.colorTable;
    frame->display.invert = c.invert;
    ASSERT_EQ(media::noErr, doc.SetWindow(c.width, c.centre, false));
    ASSERT_EQ(media::noErr, doc.SelectDisplayOffscreen());
    // Runs the windowing at once to get the reference. The display pixels and the four draws below
    // must be taken before the same window is deferred.
    ASSERT_EQ(media::noErr, doc.ApplyVoi());
    const std::vector<uint64_t> display = OffscreenValues(doc.displayOffscreen());
    // The whole frame, the same size, larger and smaller, and a part of it enlarged.
    const DocRect part{2, 3, 6, 7};
    struct Draw {
      int w, h;
      const DocRect* source;
    } draws[] = {{10, 12, nullptr}, {25, 31, nullptr}, {4, 5, nullptr}, {17, 19, &part}};
    std::vector<std::vector<uint64_t>> want;
    for (const Draw& draw : draws) want.push_back(DrawnPixels(doc, draw.w, draw.h, draw.source));

    ASSERT_EQ(media::noErr, doc.SelectDisplayOffscreen());
    // From here the window is pending: the draws have to apply it themselves while the display
    // pixels wait.
    ASSERT_EQ(media::noErr, doc.ApplyVoiDeferred());
    // Runs from the last draw to the first, so the enlarged part and the shrunk frame come before
    // the plain whole one. The test k-- > 0 lets an unsigned index end at 0 without wrapping.
    for (size_t k = std::size(draws); k-- > 0;)
      EXPECT_EQ(want[k], DrawnPixels(doc, draws[k].w, draws[k].h, draws[k].source)) << k;
    // Asking for the display offscreen is what makes the pending window take effect there. The
    // draw after it checks that drawing is still right once the pixels have caught up.
    EXPECT_EQ(display, OffscreenValues(doc.displayOffscreen()));
    EXPECT_EQ(want[0], DrawnPixels(doc, 10, 12));
  }
}

// Brightness and contrast left to the draw give the pixels of the adjusted frame; the raw
// frame holds the adjustment once read or released.
TEST_F(DisplayStages, DeferredBrightnessContrastDrawsAsTheAdjustedFrame) {
  auto sequence = MakeSequence({Write(dir_, "ramp", Ramp(12, 10, 100, 4000))});
  ASSERT_NE(nullptr, sequence);
  // Both documents show the same sequence and thus share the frame's display state: one change to
  // d reaches both. They differ only in when they apply it.
  zut_QTViewerDoc now, later;
  for (zut_QTViewerDoc* doc : {&now, &later}) {
    ASSERT_EQ(media::noErr, doc->SetSequence(sequence.get()));
    ASSERT_EQ(media::noErr, doc->RenderFrame());
  }
  FrameDisplayState& d = sequence->GetFrameInfo(1)->display;
  d.brightness = 10;
  // The first change keeps the unadjusted frame; the later ones start again from it.
  ASSERT_EQ(media::noErr, now.ApplyBrightnessContrast());
  ASSERT_EQ(media::noErr, later.ApplyBrightnessContrastDeferred());
  // Mixes signs, passes through 0/0 and goes to both ends of the range, so a step that started
  // from the previous result instead of the unadjusted frame would drift away.
  struct Step {
    int32_t brightness, contrast;
  } steps[] = {{30, 0}, {-45, 20}, {0, 0}, {100, 100}, {-100, -100}, {12, -60}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.brightness << "/" << s.contrast);
    d.brightness = s.brightness;
    d.contrast = s.contrast;
    ASSERT_EQ(media::noErr, now.ApplyBrightnessContrast());
    ASSERT_EQ(media::noErr, later.ApplyBrightnessContrastDeferred());
    // The frame is 10 wide and 12 high, so these are its own size, an enlargement and a reduction.
    for (auto [w, h] : {std::pair{10, 12}, std::pair{23, 29}, std::pair{5, 6}})
      EXPECT_EQ(DrawnPixels(now, w, h), DrawnPixels(later, w, h)) << w << " x " << h;
  }
  // Reading the raw offscreen makes the deferred adjustment take effect, here the last step,
  // 12/-60.
  EXPECT_EQ(OffscreenValues(now.rawOffscreen()), OffscreenValues(later.rawOffscreen()));
  d.brightness = 40;
  ASSERT_EQ(media::noErr, now.ApplyBrightnessContrast());
  ASSERT_EQ(media::noErr, later.ApplyBrightnessContrastDeferred());
  // The pending adjustment needs the unadjusted copy. It therefore has to be worked into the raw
  // frame before the copy goes, or the 40 set above would be lost.
  later.ReleaseUnadjustedCopy();
  EXPECT_FALSE(later.HasUnadjustedCopy());
  EXPECT_EQ(OffscreenValues(now.rawOffscreen()), OffscreenValues(later.rawOffscreen()));
  EXPECT_EQ(OffscreenValues(now.displayOffscreen()), OffscreenValues(later.displayOffscreen()));
}

// A shrunk draw reads samples it picked at the first step of a drag; whatever else changes the
// samples (another frame, a turn, an adjustment after the window) must not leave it drawing the
// old ones.
TEST_F(DisplayStages, ShrunkDeferredDrawsFollowEveryChangeOfTheSamples) {
  auto sequence = MakeSequence(
      {Write(dir_, "up", Ramp(12, 10, 0, 4095)), Write(dir_, "other", Ramp(12, 10, 700, 3900))});
  ASSERT_NE(nullptr, sequence);
  zut_QTViewerDoc now, later;
  for (zut_QTViewerDoc* doc : {&now, &later}) {
    ASSERT_EQ(media::noErr, doc->SetSequence(sequence.get()));
    ASSERT_EQ(media::noErr, doc->RenderFrame());
  }
  // Sets one window for both documents, applies it at once in the first and leaves it to the draw
  // in the second, then compares.
  auto window = [&](const char* what, uint32_t width, int32_t centre) {
    SCOPED_TRACE(what);
    // Setting the window through one document is enough, because it is kept in the frame state the
    // two share.
    ASSERT_EQ(media::noErr, now.SetWindow(width, centre, false));
    ASSERT_EQ(media::noErr, now.SelectDisplayOffscreen());
    ASSERT_EQ(media::noErr, now.ApplyVoi());
    ASSERT_EQ(media::noErr, later.SelectDisplayOffscreen());
    ASSERT_EQ(media::noErr, later.ApplyVoiDeferred());
    // 5 x 4 shrinks the 10 x 12 frame in both directions, the case that reads the picked samples.
    // 12 x 10 enlarges across and shrinks down.
    EXPECT_EQ(DrawnPixels(now, 5, 4), DrawnPixels(later, 5, 4));
    EXPECT_EQ(DrawnPixels(now, 12, 10), DrawnPixels(later, 12, 10));
  };
  window("first frame", 3000, 2000);
  // Here just the window changes, so samples picked for the first draw are still right. The steps
  // after this change the samples themselves.
  window("first frame, another window", 900, 1500);
  for (zut_QTViewerDoc* doc : {&now, &later}) {
    ASSERT_EQ(media::noErr, doc->LoadFrame(2));
    ASSERT_EQ(media::noErr, doc->RenderFrame());
  }
  window("second frame", 900, 1500);
  // A half turn keeps the size at 10 x 12, so a change of size cannot give away that the picked
  // samples are out of date.
  sequence->GetFrameInfo(2)->display.rotation = 180;
  for (zut_QTViewerDoc* doc : {&now, &later}) ASSERT_EQ(media::noErr, doc->RenderFrame());
  window("second frame turned", 900, 1500);
  FrameDisplayState& d = sequence->GetFrameInfo(2)->display;
  // These adjustments come after a deferred window and run without setting it again, so the draws
  // have to bring both together. The last pair, 0/0, goes back to the unadjusted samples.
  for (auto [b, c] : {std::pair{25, 10}, std::pair{-40, 0}, std::pair{0, 0}}) {
    SCOPED_TRACE(testing::Message() << "adjustment " << b << "/" << c);
    d.brightness = b;
    d.contrast = c;
    ASSERT_EQ(media::noErr, now.ApplyBrightnessContrast());
    ASSERT_EQ(media::noErr, later.ApplyBrightnessContrastDeferred());
    EXPECT_EQ(DrawnPixels(now, 5, 4), DrawnPixels(later, 5, 4));
    EXPECT_EQ(DrawnPixels(now, 12, 10), DrawnPixels(later, 12, 10));
  }
  // Once the copy is released the raw frame is the single source of samples, and a new window has
  // to draw from that.
  later.ReleaseUnadjustedCopy();
  window("after the adjustment", 2000, 2100);
}

// Every kind of grey frame a drag redraws: the window and the adjustment left to the draw give
// the pixels the stages give when run at once, at the same size, enlarged, shrunk and both, for
// unsigned and signed samples, 12 and 16 bits, either polarity, and 8-bit frames (which the
// stages window at once).
TEST_F(DisplayStages, DeferredStagesDrawAsTheStagesRunAtOnceForEveryGreyFrame) {
  struct Kind {
    const char* name;
    uint16_t bits;  // stored; 8 also allocates 8
    bool isSigned;
    const char* photometric;
  } kinds[] = {
      {"12 bits", 12, false, "MONOCHROME2"},         {"12 bits signed", 12, true, "MONOCHROME2"},
      {"16 bits", 16, false, "MONOCHROME2"},         {"16 bits signed", 16, true, "MONOCHROME2"},
      {"12 bits inverse", 12, false, "MONOCHROME1"}, {"8 bits", 8, false, "MONOCHROME2"}};
  // The frame is 13 wide and 7 high: its own size, enlarged, shrunk, and narrower but taller at
  // once.
  struct Size {
    int w, h;
  } sizes[] = {{13, 7}, {29, 17}, {5, 3}, {9, 11}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    testdata::ImageSpec spec;
    spec.rows = 7;
    spec.columns = 13;
    spec.modality = "CT";
    spec.photometric = k.photometric;
    spec.isSigned = k.isSigned;
    spec.bitsStored = k.bits;
    spec.highBit = static_cast<uint16_t>(k.bits - 1);
    spec.bitsAllocated = k.bits == 8 ? 8 : 16;
    auto sequence = MakeSequence({Write(dir_, std::string("kind") + k.name, spec)});
    ASSERT_NE(nullptr, sequence);
    zut_QTViewerDoc now, later;
    for (zut_QTViewerDoc* doc : {&now, &later}) {
      ASSERT_EQ(media::noErr, doc->SetSequence(sequence.get()));
      ASSERT_EQ(media::noErr, doc->RenderFrame());
    }
    // The windows are derived from the range of the sample type, so one list serves signed and
    // unsigned kinds. The sums are done in 64 bits and narrowed when the window is set.
    const int64_t lo = spec.MinValue(), hi = spec.MaxValue(), span = hi - lo;
    // Whole range, a narrow window, one value wide, and windows hanging over either end.
    struct Window {
      int64_t width, centre;
    } windows[] = {{span + 1, lo + span / 2},
                   {span / 7, lo + span / 3},
                   {1, lo + span / 2},
                   {span / 2, lo},
                   {span / 3, hi}};
    auto compare = [&](const char* what) {
      for (const Size& z : sizes)
        EXPECT_EQ(DrawnPixels(now, z.w, z.h), DrawnPixels(later, z.w, z.h))
            << what << " " << z.w << " x " << z.h;
    };
    for (const Window& w : windows) {
      SCOPED_TRACE(testing::Message() << "window " << w.width << "/" << w.centre);
      ASSERT_EQ(media::noErr, now.SetWindow(static_cast<uint32_t>(w.width),
                                            static_cast<int32_t>(w.centre), false));
      ASSERT_EQ(media::noErr, now.SelectDisplayOffscreen());
      ASSERT_EQ(media::noErr, now.ApplyVoi());
      ASSERT_EQ(media::noErr, later.SelectDisplayOffscreen());
      ASSERT_EQ(media::noErr, later.ApplyVoiDeferred());
      compare("window");
    }
    FrameDisplayState& d = sequence->GetFrameInfo(1)->display;
    // Replaces the last window of the loop, which hung over the top end, by one around the middle.
    // More of the samples then fall on its slope, where an adjustment is visible.
    ASSERT_EQ(media::noErr, now.SetWindow(static_cast<uint32_t>(span / 2),
                                          static_cast<int32_t>(lo + span / 2), false));
    struct Step {
      int32_t brightness, contrast;
    } steps[] = {{10, 0}, {35, -20}, {-60, 45}, {0, 0}, {100, 100}, {-100, -100}, {7, 99}};
    for (const Step& st : steps) {
      SCOPED_TRACE(testing::Message() << "adjustment " << st.brightness << "/" << st.contrast);
      d.brightness = st.brightness;
      d.contrast = st.contrast;
      ASSERT_EQ(media::noErr, now.ApplyBrightnessContrast());
      ASSERT_EQ(media::noErr, later.ApplyBrightnessContrastDeferred());
      compare("adjustment");
    }
    // Works the last deferred adjustment into the raw frame, so the final comparison covers the
    // display pixels themselves and not another scaled draw.
    later.ReleaseUnadjustedCopy();
    EXPECT_EQ(OffscreenValues(now.displayOffscreen()), OffscreenValues(later.displayOffscreen()));
  }
}

}  // namespace

namespace {

// 8-bit frames are windowed through the colour table of their raw offscreen, 16-bit ones
// into the VOI output; narrow windows show a centre that is off by one at once.
TEST_F(DisplayStages, NarrowWindowsRenderAsDcmtkDoesInBothPolarities) {
  // In the 16-bit cases the stored values run from 1000 to 1255 and the window covers about 1080
  // to 1120, which leaves black and white on either side of the slope.
  struct Case {
    const char* photometric;
    uint16_t bits;
    double centre, width;
    int32_t offset;  // of the 256 stored values
  } cases[] = {{"MONOCHROME2", 8, 100, 80, 0},     {"MONOCHROME2", 8, 128, 256, 0},
               {"MONOCHROME1", 8, 60, 120, 0},     {"MONOCHROME2", 8, 61, 121, 0},
               {"MONOCHROME1", 8, 61, 121, 0},     {"MONOCHROME1", 16, 1100, 40, 1000},
               {"MONOCHROME2", 16, 1100, 40, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.photometric << " " << c.bits << " bits " << c.centre << "/" << c.width);
    testdata::ImageSpec spec;
    spec.rows = 16;
    spec.columns = 16;
    spec.bitsAllocated = c.bits;
    // A 16-bit case allocates 16 bits but stores 12; an 8-bit case uses all 8.
    spec.bitsStored = c.bits == 8 ? 8 : 12;
    spec.highBit = spec.bitsStored - 1;
    spec.photometric = c.photometric;
    spec.windowCenter = c.centre;
    spec.windowWidth = c.width;
    // Pixel i holds the stored value offset + i, so the 16 x 16 frame shows each of the 256 values
    // once and a wrong grey points straight to its value.
    for (int i = 0; i < 256; ++i) spec.samples.push_back(c.offset + i);
    const std::string path =
        Write(dir_, std::string("grey_") + c.photometric + std::to_string(c.centre), spec);
    auto sequence = MakeSequence({path});
    ASSERT_NE(nullptr, sequence);
    zut_QTViewerDoc doc;
    ASSERT_EQ(media::noErr, doc.SetSequence(sequence.get()));
    ASSERT_EQ(media::noErr, doc.RenderFrame());
    ASSERT_TRUE(doc.voiOn());
    // Only a 16-bit frame gets a VOI output of its own. For 8-bit frames voiOn is true while there
    // is no such output, so the two must not be taken for the same thing.
    EXPECT_EQ(c.bits == 16, doc.voiOutput() != nullptr);
    EXPECT_EQ(c.bits == 16 ? PixelKindGrey16 : PixelKindIndexed,
              doc.pixelKindFlags() & (PixelKindGrey16 | PixelKindIndexed));
    const FrameDisplayState& d = *doc.GetDisplayState();
    // The preset has to arrive unrounded and unshifted, since DCMTK is given the numbers of the
    // case itself below.
    EXPECT_EQ(float(c.centre), d.windowCentre);
    EXPECT_EQ(float(c.width), d.windowWidth);

    DicomImage image(path.c_str(), CIF_UsePartialAccessToPixelData, 0, 1);
    ASSERT_EQ(EIS_Normal, image.getStatus());
    ASSERT_TRUE(image.setWindow(c.centre, c.width));
    const auto* out = static_cast<const uint8_t*>(image.getOutputData(8, 0, 0));
    ASSERT_NE(nullptr, out);
    int worst = 0;
    for (int i = 0; i < 256; ++i)
      worst = std::max(worst, std::abs(DisplayedGrey(doc, i % 16, i / 16) - int(out[i])));
    // A window 80 wide rises about 255 / 79 = 3.2 greys per stored value and one 40 wide about
    // 6.5. A centre off by one therefore exceeds the one level allowed for rounding.
    EXPECT_LE(worst, 1);
  }
}

}  // namespace
