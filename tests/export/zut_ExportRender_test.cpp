// One frame rendered for export and written: size from the scale, the crop, grey kept grey,
// display stages the user chose to ignore, and the pixels against DCMTK's own rendering.

#include "export/zut_ExportRender.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_Sequence.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "measure/AnnotationSet.h"
#include "measure/LineMeasurement.h"
#include "media/Fixed.h"
#include "tests/export/export_test_support.h"

namespace {

using exporttest::ExportCurrentFrame;
using exporttest::FrameSettings;
using exporttest::WriteCT;

// Each test gets its own temporary folder and a set-up program. The ASSERT in SetUp keeps a test's
// body from running when the components cannot be set up.
class ExportRender : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(doctest::SetUpComponents()); }
  testdata::TempDir dir_;
};

// The scale goes through a fixed-point value, and the side times the scale is rounded to a whole
// pixel: 100 at 0.333 is 33.3 and gives 33, while 64 at 2.0 gives 128.
TEST_F(ExportRender, ScaleGivesTheOutputSizeRoundedToWholePixels) {
  struct Case {
    uint16_t side;
    double scale;
    int expected;
  } cases[] = {{512, 0.5, 256}, {100, 0.333, 33}, {100, 1.0, 100}, {64, 2.0, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.side) + " at " + std::to_string(c.scale));
    auto sequence =
        doctest::MakeSequence({WriteCT(dir_, "ct" + std::to_string(c.side), c.side, c.side)});
    ASSERT_NE(nullptr, sequence);
    auto s = FrameSettings(sequence.get(), "PNGf");
    s->scale = media::X2Fix(c.scale);
    const std::string out = dir_.file("scaled.png");
    // The cases share one output name, so the picture of the case before is removed first.
    // Otherwise an export that wrote nothing could pass or fail on that older picture.
    std::filesystem::remove(out);
    ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), out));
    QImage image(QString::fromStdString(out));
    EXPECT_EQ(image.size(), QSize(c.expected, c.expected));
    // A CT frame stays 8-bit grey, scaled or not.
    EXPECT_EQ(image.format(), QImage::Format_Grayscale8);
  }
}

// The same frame is exported whole and at half scale, and each pixel of the small picture is held
// against the 2 x 2 block it came from in the large one.
TEST_F(ExportRender, HalfScaleGreyPixelsAreTheMeansOfTheirBlocks) {
  auto sequence = doctest::MakeSequence({WriteCT(dir_, "ct", 64, 64)});
  ASSERT_NE(nullptr, sequence);
  // A window as wide as the stored values: the frame's ramp changes from pixel to pixel.
  sequence->GetFrameInfo(1)->display.SetWindow(4096, 1024);
  auto s = FrameSettings(sequence.get(), "PNGf");
  ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), dir_.file("whole.png")));
  s->scale = media::X2Fix(0.5);
  ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), dir_.file("half.png")));
  const QImage whole(QString::fromStdString(dir_.file("whole.png")));
  const QImage half(QString::fromStdString(dir_.file("half.png")));
  ASSERT_EQ(whole.size(), QSize(64, 64));
  ASSERT_EQ(half.size(), QSize(32, 32));
  ASSERT_EQ(half.format(), QImage::Format_Grayscale8);
  // Counts the blocks whose lightest and darkest pixels are at least two levels apart. In a flat
  // block any pixel picked would equal the mean, so such blocks prove nothing.
  int uneven = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const int a = qGray(whole.pixel(2 * x, 2 * y)), b = qGray(whole.pixel(2 * x + 1, 2 * y));
      const int c = qGray(whole.pixel(2 * x, 2 * y + 1)),
                d = qGray(whole.pixel(2 * x + 1, 2 * y + 1));
      // The comparison is made on four times the mean to stay in whole numbers. Rounding moves the
      // mean by half a level at most, which is 2 here: a block of 10, 10, 12, 13 sums to 45, so 11
      // is 1 off and passes, while a picked 10 is 5 off and 13 is 7 off.
      const int sum = a + b + c + d;
      uneven += std::max({a, b, c, d}) - std::min({a, b, c, d}) >= 2;
      // The mean rounded to a whole level, never one pixel of the block picked.
      ASSERT_LE(std::abs(4 * qGray(half.pixel(x, y)) - sum), 2) << x << "," << y;
    }
  // Of the 1024 blocks more than 100 must be uneven, or the loop above would also pass for a
  // scaler that merely picks pixels.
  EXPECT_GT(uneven, 100);
}

// Rectangles are given as top, left, bottom, right. The first crop starts at 100 in a frame of 64
// each way, so nothing of the frame is left to draw, and the export must answer with its own error
// before it creates a file.
TEST_F(ExportRender, ACropOutsideTheFrameWritesNothing) {
  auto sequence = doctest::MakeSequence({WriteCT(dir_, "ct", 64, 64)});
  ASSERT_NE(nullptr, sequence);
  auto s = FrameSettings(sequence.get(), "PNGf");
  s->cropRect = media::MakeRect(100, 100, 120, 120);
  const std::string out = dir_.file("crop.png");
  EXPECT_EQ(kExportNothingToDrawErr, ExportCurrentFrame(sequence.get(), s.get(), out));
  // The refused export must leave no file behind. This has to be checked before the next export,
  // which writes to the same name.
  EXPECT_FALSE(std::filesystem::exists(out));
  // A crop inside the frame writes just that part.
  s->cropRect = media::MakeRect(8, 4, 40, 36);
  ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), out));
  EXPECT_EQ(QImage(QString::fromStdString(out)).size(), QSize(32, 32));
}

// Three exports share one settings object: one before the turn, one after it with the turn kept,
// and one with the turn ignored. The frame is square, so the pictures have the same size and a
// difference can only come from the pixels.
TEST_F(ExportRender, IgnoredRotationExportsTheFrameUnturnedAndLeavesTheUsersViewTurned) {
  auto sequence = doctest::MakeSequence({WriteCT(dir_, "ct", 48, 48)});
  ASSERT_NE(nullptr, sequence);
  auto s = FrameSettings(sequence.get(), "PNGf");
  ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), dir_.file("plain.png")));
  sequence->GetFrameInfo(1)->display.Rotate(90);
  ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), dir_.file("kept.png")));
  // The view is still turned by 90 here. Clearing this setting alone must bring back the picture
  // made before the turn.
  s->applyRotationFlips = false;
  ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), dir_.file("ignored.png")));
  const QImage plain(QString::fromStdString(dir_.file("plain.png")));
  const QImage kept(QString::fromStdString(dir_.file("kept.png")));
  const QImage ignored(QString::fromStdString(dir_.file("ignored.png")));
  EXPECT_EQ(ignored, plain);
  EXPECT_NE(kept, plain);
  // The kept turn is exact: the export equals Qt's own clockwise quarter turn of the plain
  // picture, pixel for pixel.
  EXPECT_EQ(kept, plain.transformed(QTransform().rotate(90)));
  // Ignoring the turn is a matter of one export. The display state belongs to the sequence the
  // user is looking at, so the export has to leave it as it was.
  EXPECT_EQ(sequence->GetFrameInfo(1)->display.rotation, 90);
}

// As with the rotation above, the picture is exported before the change, with the change kept and
// with it ignored. Here the change is a window and an inversion, which one setting covers
// together.
TEST_F(ExportRender, IgnoredWindowGoesBackToTheFilesOwn) {
  auto sequence = doctest::MakeSequence({WriteCT(dir_, "ct", 32, 32)});
  ASSERT_NE(nullptr, sequence);
  // The frame is rendered in a viewer before anything is changed, so the window set further down
  // replaces one the frame already had.
  zut_QTViewerDoc shown;
  ASSERT_EQ(media::noErr, shown.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, shown.RenderFrame());
  auto s = FrameSettings(sequence.get(), "PNGf");
  ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), dir_.file("default.png")));
  sequence->GetFrameInfo(1)->display.SetWindow(100, 500);
  sequence->GetFrameInfo(1)->display.invert = 1;
  ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), dir_.file("kept.png")));
  s->applyColorAdjustments = false;
  ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), dir_.file("ignored.png")));
  const QImage original(QString::fromStdString(dir_.file("default.png")));
  EXPECT_NE(QImage(QString::fromStdString(dir_.file("kept.png"))), original);
  EXPECT_EQ(QImage(QString::fromStdString(dir_.file("ignored.png"))), original);
  // Both changes must still be in the frame's display after the export that ignored them.
  EXPECT_EQ(sequence->GetFrameInfo(1)->display.invert, 1);
  EXPECT_EQ(sequence->GetFrameInfo(1)->display.windowWidth, 100);
}

// DCMTK's dcm2pnm serves as an independent renderer of the same file. Each window is set on the
// frame for our export and passed on the command line for theirs.
TEST_F(ExportRender, PngPixelsOfACtFrameEqualDcm2pnmAtTheSameWindow) {
  const std::string path = WriteCT(dir_, "ct", 128, 96);
  auto sequence = doctest::MakeSequence({path});
  ASSERT_NE(nullptr, sequence);
  // Shown once, as the user saw it before choosing a window: the frame's own window is read.
  zut_QTViewerDoc shown;
  ASSERT_EQ(media::noErr, shown.SetSequence(sequence.get()));
  ASSERT_EQ(media::noErr, shown.RenderFrame());
  // The centre comes first here and in dcm2pnm's +Ww option, but SetWindow takes the width first.
  // The pair 40, 400 spans stored values from about -160 to 240, and 300, 80 only about 260 to
  // 340.
  struct Window {
    float centre, width;
  } windows[] = {{40, 400}, {-600, 1500}, {300, 80}};
  for (const Window& w : windows) {
    SCOPED_TRACE(std::to_string(w.centre) + "/" + std::to_string(w.width));
    sequence->GetFrameInfo(1)->display.SetWindow(w.width, w.centre);
    auto s = FrameSettings(sequence.get(), "PNGf");
    const std::string png = dir_.file("ours.png"), pgm = dir_.file("dcmtk.pgm");
    // Each window writes to the same name, so the last window's picture must not be there to be
    // compared by mistake.
    std::filesystem::remove(png);
    ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), png));
    std::string log;
    ASSERT_EQ("", testdata::RunProgram({"dcm2pnm", "+Ww", std::to_string(w.centre),
                                        std::to_string(w.width), path, pgm},
                                       log))
        << log;
    const QImage ours(QString::fromStdString(png));
    const QImage theirs(QString::fromStdString(pgm));
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_EQ(ours.format(), QImage::Format_Grayscale8);
    int worst = 0;
    for (int y = 0; y < ours.height(); ++y)
      for (int x = 0; x < ours.width(); ++x)
        worst = std::max(worst, std::abs(qGray(ours.pixel(x, y)) - qGray(theirs.pixel(x, y))));
    // The worst pixel of the whole picture counts, not an average. One grey level is allowed
    // because two renderers may round the same value differently.
    EXPECT_LE(worst, 1);
  }
}

// ImageMagick's identify reads the files instead of Qt, so a second decoder has to accept them.
TEST_F(ExportRender, OtherFormatsOpenInImageMagickWithTheFramesSizeAndGreyDepth) {
  // The helper takes rows before columns: this frame is 40 high and 30 wide. The differing sides
  // make a swap of the two show.
  auto sequence = doctest::MakeSequence({WriteCT(dir_, "ct", 40, 30)});
  ASSERT_NE(nullptr, sequence);
  for (const char* ext : {"jpg", "tif", "bmp", "jp2"}) {
    SCOPED_TRACE(ext);
    const std::string e(ext);
    auto s = e == "jpg"   ? FrameSettings(sequence.get(), "JPEG")
             : e == "tif" ? FrameSettings(sequence.get(), "TIFF")
             : e == "bmp" ? FrameSettings(sequence.get(), "BMPf")
                          : FrameSettings(sequence.get(), "jp2 ");
    const std::string out = dir_.file("frame." + e);
    ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), out));
    std::string info;
    // The format asks for width, height, bits per channel and image type, separated by blanks.
    ASSERT_EQ("", testdata::RunProgram({"identify", "-format", "%w %h %z %[type]", out}, info));
    // The eight characters compared are the width, height and depth with the blank after each. The
    // type is searched for separately, since its name may hold more than the word Gray.
    EXPECT_EQ(info.substr(0, 8), "30 40 8 ") << info;
    EXPECT_NE(info.find("Gray"), std::string::npos) << info;
  }
}

TEST_F(ExportRender, MeasurementsAreDrawnInColourWhenIncluded) {
  auto sequence = doctest::MakeSequence({WriteCT(dir_, "ct", 64, 64)});
  ASSERT_NE(nullptr, sequence);
  auto* line = new measure::LineMeasurement;
  // The points are row first, then column: the line runs along row 32 from column 4 to column 60.
  line->start = {32, 4};
  line->end = {32, 60};
  sequence->GetFrameInfo(1)->shapes.AddShape(line);
  auto s = FrameSettings(sequence.get(), "PNGf");
  s->scale = media::X2Fix(2.0);
  // Exports with the settings as they stand at the call, which is why the change further down
  // reaches the second export. EXPECT is used because googletest's ASSERT macros return without a
  // value and cannot be used in a function that returns a count.
  auto colours = [&](const std::string& name) {
    const std::string out = dir_.file(name);
    EXPECT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), out));
    const QImage image(QString::fromStdString(out));
    EXPECT_EQ(image.size(), QSize(128, 128));
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        // A grey pixel has equal red, green and blue, so the frame itself adds nothing and what is
        // counted comes from the drawing.
        coloured += qRed(p) != qGreen(p) || qGreen(p) != qBlue(p);
      }
    return coloured;
  };
  // Shown, so drawn: a coloured line along row 64 of the doubled frame.
  EXPECT_GT(colours("shown.png"), 100);
  // The shape stays on the frame; leaving it out is up to the setting, and then not one coloured
  // pixel may remain.
  s->includeUserObjects = kIncludeNever;
  EXPECT_EQ(colours("left.png"), 0);
}

// The three exports differ only in the demographics setting, so a difference between the pictures
// comes from the demographics alone.
TEST_F(ExportRender, DemographicsAreDrawnWhenAskedForEvenWhileHidden) {
  // The builder has to be in place before the sequence is made, as the test needs annotations in
  // its view state. It is shared by the program and is taken out again below.
  measure::InstallAnnotationSetBuilder(nullptr);
  auto sequence = doctest::MakeSequence({WriteCT(dir_, "ct", 160, 160)});
  ASSERT_NE(nullptr, sequence);
  SequenceViewState* state = sequence->GetViewState();
  ASSERT_TRUE(state && state->annotations && state->annotations->Count() > 0);
  // With the demographics hidden in the view, including them as shown must give the same picture
  // as never including them.
  state->showDemographics = 0;
  state->showScale = 0;
  auto s = FrameSettings(sequence.get(), "PNGf");
  s->includeDemographics = kIncludeAsShown;
  ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), dir_.file("hidden.png")));
  s->includeDemographics = kIncludeNever;
  ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), dir_.file("never.png")));
  s->includeDemographics = kIncludeAlways;
  ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), dir_.file("always.png")));
  SetAnnotationSetBuilder({});
  const QImage hidden(QString::fromStdString(dir_.file("hidden.png")));
  const QImage never(QString::fromStdString(dir_.file("never.png")));
  const QImage always(QString::fromStdString(dir_.file("always.png")));
  EXPECT_EQ(hidden, never);
  ASSERT_EQ(always.size(), never.size());
  int changed = 0;
  for (int y = 0; y < always.height(); ++y)
    for (int x = 0; x < always.width(); ++x)
      changed += qGray(always.pixel(x, y)) != qGray(never.pixel(x, y));
  // The text must change more than 50 pixels of the 160 x 160 picture, so a stray dot is not taken
  // for drawn demographics.
  EXPECT_GT(changed, 50);
  // The user's view still hides them.
  EXPECT_EQ(state->showDemographics, 0);
}

// The same settings object is changed step by step, so each expectation builds on the values set
// before it.
TEST_F(ExportRender, FlagsFollowTheIncludeValuesAndWhatTheFrameShows) {
  auto sequence = doctest::MakeSequence({WriteCT(dir_, "ct", 16, 16)});
  ASSERT_NE(nullptr, sequence);
  SequenceViewState* state = sequence->GetViewState();
  ASSERT_NE(nullptr, state);
  ASSERT_NE(nullptr, state->annotations);
  state->showDemographics = 0;
  state->showScale = 1;
  zut_ExportSettings s(kExportScopeFrame, sequence.get());
  EXPECT_TRUE(s.exportFrames);
  // As the frame shows it: the scale but not the demographics; then always, then never.
  EXPECT_EQ(ExportRenderFlags(sequence.get(), &s),
            kRenderKeepAdjustments | kRenderKeepOrientation | kRenderScale | kRender32Bit);
  // The view still hides the demographics and shows the scale, so one flag comes from the setting
  // and the other from the view. The mask leaves the other flags out, as they were checked above.
  s.includeDemographics = kIncludeAlways;
  EXPECT_EQ(ExportRenderFlags(sequence.get(), &s) & (kRenderDemographics | kRenderScale),
            kRenderDemographics | kRenderScale);
  s.includeDemographics = kIncludeNever;
  s.includeScale = kIncludeNever;
  EXPECT_FALSE(zut_ExportSettings(kExportScopeSeries, sequence.get()).exportFrames);
  // With neither demographics nor scale to draw, the 32-bit flag goes too: the frame can stay
  // grey.
  EXPECT_EQ(ExportRenderFlags(sequence.get(), &s), kRenderKeepAdjustments | kRenderKeepOrientation);
  s.applyColorAdjustments = false;
  s.applyRotationFlips = false;
  EXPECT_EQ(ExportRenderFlags(sequence.get(), &s), 0);
  EXPECT_EQ(ExportRenderFlags(nullptr, &s), 0);
  // A colour table asks for 32 bits even with nothing drawn over the frame. Once drawIncluded is
  // off, the table's flag stays and the 32-bit flag goes.
  sequence->GetFrameInfo(1)->colorTable = 2;
  EXPECT_EQ(ExportRenderFlags(sequence.get(), &s), kRenderKeepColorTable | kRender32Bit);
  s.drawIncluded = false;
  EXPECT_EQ(ExportRenderFlags(sequence.get(), &s), kRenderKeepColorTable);
}

// Each crop is mapped to the display and back, and must return to where it began, first upright
// and then turned.
TEST_F(ExportRender, CropMapsBetweenTheImageAndTheDisplayedFrame) {
  auto sequence = doctest::MakeSequence({WriteCT(dir_, "ct", 40, 60)});
  ASSERT_NE(nullptr, sequence);
  dk_FrameInfo* f = sequence->GetFrameInfo(1);
  const media::Rect display = media::MakeRect(0, 0, 60, 60);
  const media::Rect crop = media::MakeRect(5, 10, 15, 30);
  media::Rect mapped, back;
  // The 40 x 60 image lies centred in the 60 x 60 display: 10 pixels lower.
  ASSERT_TRUE(MapCropToExport(display, f, crop, &mapped));
  EXPECT_TRUE(mapped == media::MakeRect(15, 10, 25, 30));
  ASSERT_TRUE(MapCropFromExport(display, f, mapped, &back));
  EXPECT_TRUE(back == crop);
  // A quarter turn turns the crop with the image.
  f->display.Rotate(90);
  ASSERT_TRUE(MapCropToExport(display, f, crop, &mapped));
  // Turned clockwise, the image is 60 high and 40 wide. The crop's columns 10 to 30 become rows 10
  // to 30, and its rows 5 to 15 become columns 40 - 15 = 25 to 40 - 5 = 35. Centring the 40
  // columns in 60 adds 10, which gives 35 to 45.
  EXPECT_TRUE(mapped == media::MakeRect(10, 35, 30, 45));
  ASSERT_TRUE(MapCropFromExport(display, f, mapped, &back));
  EXPECT_TRUE(back == crop);
  // An empty crop has no place in the display, so the mapping says so by returning false.
  EXPECT_FALSE(MapCropToExport(display, f, media::Rect{}, &mapped));
}

}  // namespace

namespace {

// A frame whose every stored value is the same, with no window of its own.
std::string WriteOneValue(const testdata::TempDir& dir, const std::string& photometric) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 16;
  spec.modality = "OT";
  spec.bitsAllocated = 16;
  spec.bitsStored = 12;
  // The highest bit is one below the number of stored bits, as DICOM usually has it. The value 500
  // fits well within the 12 bits, whose range is 0 to 4095.
  spec.highBit = 11;
  spec.photometric = photometric;
  spec.samples.assign(16 * 16, 500);
  const std::string path = dir.file(photometric + ".dcm");
  EXPECT_EQ("", testdata::WriteDicom(path, spec));
  return path;
}

}  // namespace

// Without a window of its own a frame is shown over its values' range, as DCMTK's min-max
// window shows it; one value gives a window one wide at that value, never 0 wide.
TEST_F(ExportRender, AOneValueFrameGetsAWindowOneWideAndLooksAsDcmtkShowsIt) {
  // The two photometric interpretations run grey in opposite directions, so between them they show
  // that the single value is mapped the right way round in both.
  for (const char* photometric : {"MONOCHROME2", "MONOCHROME1"}) {
    SCOPED_TRACE(photometric);
    const std::string path = WriteOneValue(dir_, photometric);
    auto sequence = doctest::MakeSequence({path});
    ASSERT_NE(nullptr, sequence);
    zut_QTViewerDoc shown;
    ASSERT_EQ(media::noErr, shown.SetSequence(sequence.get()));
    ASSERT_EQ(media::noErr, shown.RenderFrame());
    // The file gives no window, so these values were worked out from the pixels. They are read
    // after the frame has been rendered.
    EXPECT_EQ(sequence->GetFrameInfo(1)->display.windowWidth, 1);
    EXPECT_EQ(sequence->GetFrameInfo(1)->display.windowCentre, 500);

    auto s = FrameSettings(sequence.get(), "PNGf");
    const std::string png = dir_.file(std::string(photometric) + ".png");
    const std::string pgm = dir_.file(std::string(photometric) + ".pgm");
    ASSERT_EQ(media::noErr, ExportCurrentFrame(sequence.get(), s.get(), png));
    std::string log;
    // The option +Wm makes dcm2pnm take its window from the smallest and largest pixel values, the
    // same rule the viewer follows here.
    ASSERT_EQ("", testdata::RunProgram({"dcm2pnm", "+Wm", path, pgm}, log)) << log;
    const QImage ours(QString::fromStdString(png));
    const QImage theirs(QString::fromStdString(pgm));
    ASSERT_EQ(ours.size(), theirs.size());
    for (int y = 0; y < ours.height(); ++y)
      for (int x = 0; x < ours.width(); ++x)
        ASSERT_LE(std::abs(qGray(ours.pixel(x, y)) - qGray(theirs.pixel(x, y))), 1)
            << x << "," << y;
  }
}
