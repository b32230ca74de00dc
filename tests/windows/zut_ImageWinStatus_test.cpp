// Menu enabling, check marks and texts of the image window's commands.

#include "windows/zut_ImageWinStatus.h"

#include <gtest/gtest.h>

#include <string>

#include "app/zut_Strings.h"
#include "tests/support/command_status_recorder.h"

namespace {

using Recorder = CommandStatusRecorder;

// A DICOM CT frame shown in the image view, ready for everything.
ImageWinStatusInputs ShownFrame() {
  // Tests start from this state and change only the fields their rule depends on. Fields not set
  // here keep their defaults; exportAvailable is one, and the export test relies on it being off.
  ImageWinStatusInputs in;
  in.hasSequence = true;
  in.frameCount = 12;
  // A frame in the middle of the 12 leaves room to move both ways.
  in.currentFrame = 5;
  in.dicom = true;
  in.hasFrameInfo = true;
  in.hasDisplayState = true;
  in.zoom = 65536;
  in.imageWidth = 512;
  in.imageHeight = 512;
  in.hasImageView = in.isImageViewIdle = in.canAdjustImage = in.canPlayCineNow = true;
  in.isGridViewActive = in.canAdjustWindowLevel = true;
  return in;
}

Recorder Ask(const ImageWinStatusInputs& in, std::initializer_list<int32_t> commands) {
  Recorder r;
  // A true result means the command was recognised, not that it is enabled. The check does not
  // stop the loop, so a failure still names each unrecognised command.
  for (int32_t c : commands) EXPECT_TRUE(FindImageWinCommandStatus(c, in, r)) << c;
  return r;
}

TEST(ImageWindowStatus, ExportWaitsForRunnersThatCanExport) {
  // The frame itself could be exported, so only the unset exportAvailable can hold these three
  // commands back.
  ImageWinStatusInputs in = ShownFrame();
  Recorder r = Ask(in, {1007, 1544, 1555});
  EXPECT_FALSE(r.enabled[1007]);
  EXPECT_FALSE(r.enabled[1544]);
  EXPECT_FALSE(r.enabled[1555]);
  in.exportAvailable = true;
  r = Ask(in, {1007});
  EXPECT_TRUE(r.enabled[1007]);
}

// Normal Size and Fit in Window are two choices: never both checked, whatever zoom the fit
// gave.
TEST(ImageWindowStatus, NormalSizeAndFitInWindowAreNeverCheckedTogether) {
  ImageWinStatusInputs in = ShownFrame();
  struct Case {
    int32_t zoom;
    bool fit;
    bool normalChecked, fitChecked;
  } cases[] = {
      {65536, true, false, true},     // a small image fitted without magnifying: 100 %
      {65536, false, true, false},    // Normal Size chosen
      {32768, true, false, true},     // a large image fitted
      {131072, false, false, false},  // zoomed in
  };
  // Zoom alone cannot decide the marks: 65536 appears in the first two cases with opposite
  // results, and the fit flag makes the difference. Normal Size needs both a zoom of 65536 and no
  // fit.
  for (const Case& c : cases) {
    in.zoom = c.zoom;
    in.fitToWindow = c.fit;
    Recorder r = Ask(in, {1304, 1305});
    EXPECT_EQ(r.checked[1304], c.normalChecked) << c.zoom << " fit " << c.fit;
    EXPECT_EQ(r.checked[1305], c.fitChecked) << c.zoom << " fit " << c.fit;
  }
  // The item says which fit the preference chose.
  in.fitMayMagnify = false;
  // The loop ended with fitToWindow off, so the text is supplied whether or not the item is
  // checked.
  EXPECT_EQ(Ask(in, {1305}).texts[1305], "Fit in Window (Reduce Only)");
  in.fitMayMagnify = true;
  EXPECT_EQ(Ask(in, {1305}).texts[1305], "Fit in Window (Reduce or Enlarge)");
}

TEST(ImageWindowStatus, AdjustColorsFollowsWhetherTheImageCanBeAdjusted) {
  ImageWinStatusInputs in = ShownFrame();
  EXPECT_TRUE(Ask(in, {1508}).enabled[1508]);
  // Nothing else changes between the two checks, so this flag alone is enough to turn the command
  // off.
  in.canAdjustImage = false;
  EXPECT_FALSE(Ask(in, {1508}).enabled[1508]);
}

TEST(ImageWindowStatus, PlayAndStopNameSpaceOnlyWhenEnabled) {
  ImageWinStatusInputs in = ShownFrame();
  // Space both starts and stops the cine, so only the item it would act on may name it. The
  // literal texts checked here are the English ones.
  Recorder r = Ask(in, {1400, 1401, 1402});
  EXPECT_TRUE(r.enabled[1401]);
  EXPECT_EQ(r.texts[1401], GetLocalizedString(1200, 17));
  EXPECT_NE(r.texts[1401].find("Space"), std::string::npos);
  EXPECT_FALSE(r.enabled[1400]);
  EXPECT_EQ(r.texts[1400], "Stop");

  // canPlayCineNow stays true, so it is the running cine that disables Play and 1402.
  in.playing = true;
  r = Ask(in, {1400, 1401, 1402});
  EXPECT_FALSE(r.enabled[1401]);
  EXPECT_EQ(r.texts[1401], "Play");
  EXPECT_TRUE(r.enabled[1400]);
  EXPECT_NE(r.texts[1400].find("Space"), std::string::npos);
  EXPECT_FALSE(r.enabled[1402]);
}

TEST(ImageWindowStatus, ZoomChecksCompareExactly) {
  ImageWinStatusInputs in = ShownFrame();
  const std::initializer_list<int32_t> zoomItems = {1594, 1595, 1596, 1597, 1598, 1599, 1600,
                                                    1601, 1602, 1603, 1604, 1605, 1606};
  // No level equals 1.2, and the nearest one must not be checked in its place.
  in.zoom = 78643;  // 1.2
  Recorder r = Ask(in, zoomItems);
  for (int32_t c : zoomItems) EXPECT_FALSE(r.checked[c]) << c;
  in.zoom = 65536;
  r = Ask(in, zoomItems);
  // The commands follow the zoom popup's order, 1593 plus the item number, so 100 % is 1600 and
  // 1/20 is 1606.
  for (int32_t c : zoomItems) EXPECT_EQ(r.checked[c], c == 1600) << c;
  in.zoom = 3277;  // 1/20
  // At the smallest level only enlarging (1302) is offered, and at 16 only reducing (1303). The
  // limit belongs to the status: ReducedZoom itself would still go from 1/20 to 1/40.
  r = Ask(in, {1606, 1302, 1303});
  EXPECT_TRUE(r.checked[1606]);
  EXPECT_TRUE(r.enabled[1302]);
  EXPECT_FALSE(r.enabled[1303]);
  in.zoom = 16 * 65536;
  r = Ask(in, {1302, 1303});
  EXPECT_FALSE(r.enabled[1302]);
  EXPECT_TRUE(r.enabled[1303]);
}

// The menu bar's zoom levels are there whenever the image can be adjusted, whatever the frame's
// range (the zoom popup's menu is the one that leaves out the levels beyond it).
TEST(ImageWindowStatus, ZoomLevelsAreEnabledWheneverTheImageCanBeAdjusted) {
  ImageWinStatusInputs in = ShownFrame();
  const std::initializer_list<int32_t> zoomItems = {1594, 1595, 1596, 1597, 1598, 1599, 1600,
                                                    1601, 1602, 1603, 1604, 1605, 1606};
  Recorder r = Ask(in, zoomItems);
  for (int32_t c : zoomItems) EXPECT_TRUE(r.enabled[c]) << c;
  // UpdateZoomMenu turns off six levels for this same range; here all 13 must stay enabled.
  in.zoomMinimum = 65536 / 4;  // 25 %
  in.zoomMaximum = 2 * 65536;  // 200 %
  r = Ask(in, zoomItems);
  for (int32_t c : zoomItems) EXPECT_TRUE(r.enabled[c]) << c;
  in.canAdjustImage = false;
  // The zoom matches 1600 exactly, so the missing check mark comes from canAdjustImage: a disabled
  // level is not checked either.
  in.zoom = 65536;
  r = Ask(in, zoomItems);
  for (int32_t c : zoomItems) {
    EXPECT_FALSE(r.enabled[c]) << c;
    EXPECT_FALSE(r.checked[c]) << c;
  }
}

// "Export DICOM data..." of the image's context menu: for a DICOM frame in the image view, and
// in the data view.
TEST(ImageWindowStatus, ContextExportOfDicomDataOnlyForDicomItems) {
  struct Case {
    int32_t displayMode;
    bool dicom;
    bool enabled;
  } cases[] = {{1, true, true}, {1, false, false}, {2, true, true}, {2, false, true}};
  // Mode 1 is the image view, where the answer follows the dicom flag. Mode 2 is the data view,
  // where the command is enabled whatever the flag says.
  for (const Case& c : cases) {
    ImageWinStatusInputs in = ShownFrame();
    in.displayMode = c.displayMode;
    in.dicom = c.dicom;
    const Recorder r = Ask(in, {1556});
    EXPECT_EQ(r.enabled.at(1556), c.enabled) << c.displayMode << " " << c.dicom;
  }
}

TEST(ImageWindowStatus, LayoutCheckFallsOnOtherForUnlistedPairs) {
  ImageWinStatusInputs in = ShownFrame();
  const std::initializer_list<int32_t> items = {1584, 1585, 1586, 1587, 1588, 1589, 1590, 1592};
  // Two rows by one column has no item of its own, so 1592 takes the mark, and exactly one item in
  // the list is checked.
  in.layout = GridLayout{2, 1};
  Recorder r = Ask(in, items);
  for (int32_t c : items) EXPECT_EQ(r.checked[c], c == 1592) << c;
  in.layout = GridLayout{2, 3};
  r = Ask(in, items);
  for (int32_t c : items) EXPECT_EQ(r.checked[c], c == 1587) << c;
  // The layout is still 2 by 3, but outside the image view the items are disabled and the mark on
  // 1587 must go as well.
  in.displayMode = 2;
  r = Ask(in, items);
  for (int32_t c : items) {
    EXPECT_FALSE(r.enabled[c]);
    EXPECT_FALSE(r.checked[c]);
  }
}

TEST(ImageWindowStatus, FrameCommandsFollowPositionAndSequence) {
  struct Case {
    bool hasSequence;
    int32_t n, k;
    bool playing;
    bool goTo, back, forward, exportOn;
  } cases[] = {
      {false, 0, 0, false, false, false, false, false},  // no current sequence
      {true, 1, 1, false, false, false, false, true},
      {true, 12, 1, false, true, false, true, true},
      {true, 12, 12, false, true, true, false, true},
      {true, 12, 5, true, false, false, false, false},
  };
  // A single frame leaves nowhere to go but can still be exported. At either end of the 12 frames
  // only the direction with frames left is enabled, and a playing cine turns off everything,
  // export included.
  for (const Case& c : cases) {
    ImageWinStatusInputs in = ShownFrame();
    in.hasSequence = c.hasSequence;
    in.frameCount = c.n;
    in.currentFrame = c.k;
    in.playing = c.playing;
    // With export available, a disabled 1007 can only come from the missing sequence or the
    // playing cine.
    in.exportAvailable = true;
    Recorder r = Ask(in, {1200, 1201, 1203, 1202, 1204, 1007});
    EXPECT_EQ(r.enabled[1200], c.goTo) << c.n << "/" << c.k;
    // 1201 and 1203 both move back and 1202 and 1204 both move forward, so each pair shares one
    // condition.
    EXPECT_EQ(r.enabled[1201], c.back);
    EXPECT_EQ(r.enabled[1203], c.back);
    EXPECT_EQ(r.enabled[1202], c.forward);
    EXPECT_EQ(r.enabled[1204], c.forward);
    EXPECT_EQ(r.enabled[1007], c.exportOn);
  }
}

TEST(ImageWindowStatus, SelectAllNeedsACropThatIsNotTheWholeImage) {
  struct Case {
    bool hasCrop;
    media::Rect rect;
    bool enabled;
  } cases[] = {
      {false, {0, 0, 0, 0}, false},     {true, {0, 0, 512, 512}, false},  // the whole image
      {true, {10, 10, 10, 50}, false},                                    // empty
      {true, {10, 20, 100, 200}, true}, {true, {0, 0, 511, 512}, true},
  };
  // The crop is compared with the 512 by 512 image from ShownFrame. A bottom of 511 is one row
  // short of the whole, which is enough to enable the command, while equal top and bottom make an
  // empty crop that does not count.
  for (const Case& c : cases) {
    ImageWinStatusInputs in = ShownFrame();
    in.hasCropRect = c.hasCrop;
    in.cropRect = c.rect;
    EXPECT_EQ(Ask(in, {15}).enabled[15], c.enabled);
  }
}

TEST(ImageWindowStatus, TextsFollowState) {
  ImageWinStatusInputs in = ShownFrame();
  in.sequenceMarked = true;
  in.changeScope = 1;
  in.frameShapeCount = 2;
  in.measurementsPane = true;
  // These texts are compared with entries of string list 1200, so the checks hold in whatever
  // interface language is set.
  Recorder r = Ask(in, {1220, 1568, 1705, 1514, 1225, 1226});
  EXPECT_EQ(r.texts[1220], GetLocalizedString(1200, 73));
  EXPECT_EQ(r.texts[1568], GetLocalizedString(1200, 51));
  EXPECT_EQ(r.texts[1705], GetLocalizedString(1200, 64));
  EXPECT_EQ(r.texts[1514], GetLocalizedString(1200, 1));
  EXPECT_TRUE(r.checked[1225]);
  EXPECT_FALSE(r.checked[1226]);
  // Disabled Mark keeps its text; the data view item is renamed for files without DICOM.
  in.dicom = false;
  r = Ask(in, {1220, 1514});
  // count() tells a text that was never set from one set to nothing; reading with [] would add an
  // empty entry and hide the difference.
  EXPECT_EQ(r.texts.count(1220), 0u);
  EXPECT_FALSE(r.enabled[1514]);
  EXPECT_EQ(r.texts[1514], GetLocalizedString(1200, 2));
  // Ask expects every command to be recognised, so this one needs its own recorder and a direct
  // call. The false result leaves the command to the caller.
  Recorder other;
  EXPECT_FALSE(FindImageWinCommandStatus(14, in, other));  // Delete is the window's own
}

}  // namespace
