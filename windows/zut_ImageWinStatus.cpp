#include "windows/zut_ImageWinStatus.h"

#include <string>

#include "app/zut_Strings.h"

namespace {
constexpr int16_t kMenuTexts = 1200;

class Answer {
 public:
  Answer(int32_t command, CP_CommandStatus& status) : command_(command), status_(status) {}
  void Enable(bool on) {
    if (on) {
      status_.EnableCommand(command_);
    } else {
      status_.DisableCommand(command_);
    }
  }
  void Check(bool on) { status_.SetCommandCheck(command_, on); }
  void Text(int16_t entry) {
    status_.SetCommandText(command_, GetLocalizedString(kMenuTexts, entry));
  }

 private:
  int32_t command_;
  CP_CommandStatus& status_;
};

bool CropIsPartOfImage(const ImageWinStatusInputs& in) {
  if (!in.hasCropRect) return false;
  const int32_t top = in.cropRect[0], left = in.cropRect[1], bottom = in.cropRect[2],
                right = in.cropRect[3];
  if (bottom <= top || right <= left) return false;
  const bool whole = top == 0 && left == 0 && bottom == in.imageHeight && right == in.imageWidth;
  return !whole;
}
}  // namespace

bool FindImageWinCommandStatus(int32_t command, const ImageWinStatusInputs& in,
                               CP_CommandStatus& status) {
  Answer a(command, status);
  const int32_t n = in.hasSequence ? in.frameCount : 0;
  const int32_t k = in.hasSequence ? in.currentFrame : 0;
  const bool idle = !in.playing;
  const bool image = in.displayMode == 1;
  if (command >= 10500 && command <= 10600) {
    a.Enable(true);
    return true;
  }
  switch (command) {
    case 3:
      a.Enable(true);
      return true;
    case 8:
    case 1023:
      a.Enable(idle);
      return true;
    case 15:
      a.Enable(in.canAdjustImage && CropIsPartOfImage(in));
      return true;
    case 1003:
    case 1004:
    case 1006:
      a.Enable(in.dicom && idle);
      return true;
    case 1007:
      a.Enable(n > 0 && idle);
      return true;
    case 1009:
      a.Enable(in.sequenceModified && idle);
      return true;
    case 1101:
      a.Enable(in.canAdjustImage);
      a.Check(in.canAdjustImage && in.hasFrameInfo && in.inverted);
      return true;
    case 1558:
      a.Enable(in.canAdjustImage);
      a.Check(in.canAdjustImage && in.contextFrameInverted);
      return true;
    case 1102:
    case 1103:
    case 1104:
    case 1105:
    case 1508:
      a.Enable(in.canAdjustImage);
      return true;
    case 1106:
      a.Enable(in.canAdjustImage && in.reoriented);
      return true;
    case 1200:
      a.Enable(image && n > 1 && idle);
      return true;
    case 1201:
    case 1203:
      a.Enable(image && idle && n > 1 && k > 1);
      return true;
    case 1202:
    case 1204:
      a.Enable(image && idle && n > 1 && k < n);
      return true;
    case 1220: {
      const bool on = in.dicom && idle;
      a.Enable(on);
      if (on) a.Text(in.sequenceMarked ? 73 : 72);
      return true;
    }
    case 1221:
    case 1533:
      a.Enable(in.dicom && idle && in.markedSequences < in.sequenceCount);
      return true;
    case 1222:
    case 1534:
      a.Enable(in.dicom && idle && in.markedSequences > 0);
      return true;
    case 1223:
    case 1535:
      a.Enable(in.dicom && idle);
      return true;
    case 1225:
      a.Enable(true);
      a.Check(in.changeScope == 1);
      return true;
    case 1226:
      a.Enable(true);
      a.Check(in.changeScope == 2);
      return true;
    case 1302:
      a.Enable(in.canAdjustImage && (in.hasDisplayState ? in.zoom : 0) < 16 * kFixedOne);
      return true;
    case 1303:
      a.Enable(in.canAdjustImage && in.hasDisplayState && in.zoom > FixedRatio(1, 20));
      return true;
    case 1304:
      a.Enable(in.canAdjustImage);
      a.Check(in.canAdjustImage && in.hasDisplayState && in.zoom == kFixedOne);
      return true;
    case 1305:
      a.Enable(in.canAdjustImage);
      a.Check(in.hasDisplayState && in.fitToWindow);
      return true;
    case 1310:
      a.Enable(in.canAdjustImage && in.dicomGreyscale);
      return true;
    case 1311:
      a.Enable(in.viewMode == 1 && in.hasSequence && (in.derivedKind == 0 || in.derivedKind > 5) &&
               n > 1 && !in.isSplitPart);
      return true;
    case 1312:
      a.Enable(in.viewMode == 1 && in.hasSequence && in.isSplitPart);
      return true;
    case 1400:
      a.Enable(in.playing);
      a.Text(in.playing ? 19 : 20);
      return true;
    case 1401: {
      const bool on = in.canPlayCineNow && idle;
      a.Enable(on);
      a.Text(on ? 17 : 18);
      return true;
    }
    case 1402:
      a.Enable(in.canPlayCineNow && idle);
      return true;
    case 1406:
      a.Enable(in.canPlayCineNow && idle && in.contextItemIsCurrent);
      return true;
    case 1403:
    case 1404:
    case 1405:
      a.Enable(idle);
      if (idle) a.Check(in.loopMode == command - 1402);
      return true;
    case 1407:
    case 1408:
      a.Enable(idle && in.viewMode == 1);
      a.Check(in.playScope == command - 1407);
      return true;
    case 1410:
      a.Enable(idle);
      if (idle) a.Check(in.autoPlay);
      return true;
    case 1501:
      a.Enable(true);
      a.Check(in.fullScreen);
      return true;
    case 1509: {
      a.Enable(true);
      const bool atDefault = in.canAdjustImage && in.hasDisplayState && in.colorsAtDefault &&
                             (in.canAdjustWindowLevel || in.canAdjustBrightnessContrast);
      if (atDefault) a.Enable(false);
      return true;
    }
    case 1510:
      a.Enable(in.canAdjustWindowLevel);
      return true;
    case 1513:
      if (!in.dicom) {
        a.Enable(true);
        a.Check(true);
      } else {
        a.Enable(idle);
        a.Check(idle && in.imageViewPaneVisible);
      }
      return true;
    case 1514: {
      const bool on = in.dicom && idle;
      a.Enable(on);
      a.Check(on && in.dataViewPaneVisible);
      a.Text(on ? 1 : 2);
      return true;
    }
    case 1532:
      a.Enable(in.viewMode == 1 && image && in.sequenceRowSelected);
      a.Text(in.sequenceRowSelected && in.sequenceRowMarked ? 73 : 72);
      return true;
    case 1542:
      a.Enable(in.displayMode == 2 && in.canAddSummaryField);
      return true;
    case 1550: {
      const bool strip = in.viewMode == 1 && image && in.thumbnailsShown;
      a.Enable(strip && in.hasClickedThumbnail);
      if (strip) a.Text(in.hasClickedThumbnail && in.clickedThumbnailMarked ? 73 : 72);
      return true;
    }
    case 1557:
      a.Enable(image);
      return true;
    case 1560: {
      a.Enable(in.dicom && in.hasViewState && in.isImageViewIdle && in.isGridViewActive);
      a.Text(in.dicom && in.hasViewState && in.showsDemographics ? 35 : 34);
      return true;
    }
    case 1562: {
      const bool scaled = in.hasPixelSpacing || (in.hasViewState && in.calibration != 0);
      a.Enable(scaled && in.hasViewState && in.isImageViewIdle && in.isGridViewActive);
      a.Text(scaled && in.hasViewState && in.showsScale ? 37 : 36);
      return true;
    }
    case 1563: {
      const bool has = in.dicom && in.hasOverlayData && in.hasViewState;
      a.Enable(has && image && idle);
      a.Text(has && in.showsOverlays ? 39 : 38);
      return true;
    }
    case 1564: {
      const bool has = in.hasFrameShapes && image && idle;
      a.Enable(has);
      a.Text(has && in.hasViewState && in.showsMeasurements ? 47 : 46);
      return true;
    }
    case 1565:
      a.Enable(in.isUltrasound);
      a.Check(in.usRegionsShown);
      return true;
    case 1566:
      a.Enable(in.ultrasoundRegions > 0);
      a.Check(in.usCalibration);
      return true;
    case 1568:
      a.Enable(in.frameShapeCount > 0);
      a.Text(in.changeScope == 1 ? 51 : 50);
      return true;
    case 1569:
      a.Enable(in.hasImageView && in.hasContextShape);
      return true;
    case 1570: {
      const bool shape = in.hasContextShape;
      a.Enable(in.hasImageView && shape && in.contextCanDescribe);
      const bool hidden = !shape || (in.contextCanDescribe && !in.contextDescriptionShown);
      a.Text(hidden ? 48 : 49);
      return true;
    }
    case 1571:
      a.Enable(in.hasImageView && in.hasContextShape && in.contextCanDescribe &&
               in.contextDescriptionShown);
      a.Check(in.hasContextShape && in.contextShortDescription);
      return true;
    case 1572:
      a.Enable(in.hasImageView && in.hasContextShape && in.contextIsPolygon);
      a.Check(in.hasContextShape && in.contextIsPolygon && in.contextSideLabels);
      return true;
    case 1573:
      a.Enable(in.hasImageView && in.topSelectedPropagatable);
      return true;
    case 1574:
      a.Enable(in.hasImageView && in.hasContextShape && in.contextPropagatable);
      return true;
    case 1575:
      a.Enable(in.hasImageView && in.hasContextShape && in.contextIsLine);
      return true;
    case 1576:
    case 1577:
    case 1578: {
      const bool labelled = in.hasContextShape && in.contextCanDescribe && !in.contextIsAngle;
      a.Enable(in.hasImageView && labelled && in.contextDescriptionShown);
      a.Check(labelled && in.contextLabelPosition == command - 1575);
      return true;
    }
    case 1579:
    case 1581:
      a.Enable(in.hasImageView && in.hasContextShape && !in.contextIsLast);
      return true;
    case 1580:
    case 1582:
      a.Enable(in.hasImageView && in.hasContextShape && !in.contextIsFirst);
      return true;
    case 1593:
      a.Enable(image && in.isGridViewActive && in.hasDisplayState && !in.centred);
      return true;
    case 1705:
      a.Enable(true);
      a.Text(in.measurementsPane ? 64 : 63);
      return true;
    default:
      break;
  }
  if ((command >= 1584 && command <= 1590) || command == 1592) {
    a.Enable(image);
    a.Check(image && LayoutCommandOf(in.layout) == command);
    return true;
  }
  if (command >= 1594 && command <= 1606) {
    a.Enable(in.canAdjustImage);
    a.Check(false);
    if (in.canAdjustImage && in.hasDisplayState &&
        ZoomLevels()[static_cast<size_t>(command - 1594)] == in.zoom) {
      a.Check(true);
    }
    return true;
  }
  return false;
}
