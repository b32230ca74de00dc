#include "windows/zut_ImageWinStatus.h"

#include <string>

#include "app/zut_Commands.h"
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
  const int32_t top = in.cropRect.top, left = in.cropRect.left, bottom = in.cropRect.bottom,
                right = in.cropRect.right;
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
  if (cmd::DynamicItems.Contains(command)) {
    a.Enable(true);
    return true;
  }
  switch (command) {
    case cmd::Close:
      a.Enable(true);
      return true;
    case cmd::Print:
    case cmd::FilePrint:
      a.Enable(idle);
      return true;
    case cmd::SelectAll:
      a.Enable(in.canAdjustImage && CropIsPartOfImage(in));
      return true;
    case cmd::Anonymize:
    case cmd::ImageAnonymize:
      a.Enable(in.dicom && idle && in.anonymizeAvailable);
      return true;
    case cmd::ExportDicomData:
    case cmd::DicomSend:
      a.Enable(in.dicom && idle);
      return true;
    case cmd::ImageExportDicomData:
      // The image's context menu: the frame clicked is the current one, a DICOM file's; the
      // data view is always of one.
      a.Enable((image && in.dicom) || in.displayMode == 2);
      return true;
    case cmd::Export:
      a.Enable(n > 0 && idle && in.exportAvailable);
      return true;
    case cmd::ImageExport:
    case cmd::ThumbnailExport:
      if (in.exportAvailable) return false;
      a.Enable(false);
      return true;
    case cmd::Revert:
      a.Enable(in.sequenceModified && idle);
      return true;
    case cmd::Invert:
      a.Enable(in.canAdjustImage);
      a.Check(in.canAdjustImage && in.hasFrameInfo && in.inverted);
      return true;
    case cmd::ImageInvert:
      a.Enable(in.canAdjustImage);
      a.Check(in.canAdjustImage && in.contextFrameInverted);
      return true;
    case cmd::FlipHorizontal:
    case cmd::FlipVertical:
    case cmd::RotateRight:
    case cmd::RotateLeft:
      a.Enable(in.canAdjustImage);
      return true;
    case cmd::AdjustColors:
      a.Enable(in.canAdjustImage);
      return true;
    case cmd::ResetOrientation:
      a.Enable(in.canAdjustImage && in.reoriented);
      return true;
    case cmd::GoToFrame:
      a.Enable(image && n > 1 && idle);
      return true;
    case cmd::PreviousFrame:
    case cmd::FirstFrame:
      a.Enable(image && idle && n > 1 && k > 1);
      return true;
    case cmd::NextFrame:
    case cmd::LastFrame:
      a.Enable(image && idle && n > 1 && k < n);
      return true;
    case cmd::Mark: {
      const bool on = in.dicom && idle;
      a.Enable(on);
      if (on) a.Text(in.sequenceMarked ? 73 : 72);
      return true;
    }
    case cmd::MarkAll:
    case cmd::PatientListMarkAll:
      a.Enable(in.dicom && idle && in.markedSequences < in.sequenceCount);
      return true;
    case cmd::UnmarkAll:
    case cmd::PatientListUnmarkAll:
      a.Enable(in.dicom && idle && in.markedSequences > 0);
      return true;
    case cmd::ToggleMarked:
    case cmd::PatientListToggleMarked:
      a.Enable(in.dicom && idle);
      return true;
    case cmd::FrameScope:
      a.Enable(true);
      a.Check(in.changeScope == 1);
      return true;
    case cmd::SequenceScope:
      a.Enable(true);
      a.Check(in.changeScope == 2);
      return true;
    case cmd::Enlarge:
      a.Enable(in.canAdjustImage && (in.hasDisplayState ? in.zoom : 0) < 16 * kFixedOne);
      return true;
    case cmd::Reduce:
      a.Enable(in.canAdjustImage && in.hasDisplayState && in.zoom > FixedRatio(1, 20));
      return true;
    case cmd::NormalSize:
      a.Enable(in.canAdjustImage);
      // A frame fitted to its cell at 100 % is fitted: one of the two sizes is checked.
      a.Check(in.canAdjustImage && in.hasDisplayState && in.zoom == kFixedOne && !in.fitToWindow);
      return true;
    case cmd::FitInWindow:
      // The item says which fit the preference chose: reduce only, or reduce or enlarge.
      a.Text(in.fitMayMagnify ? 87 : 86);
      a.Enable(in.canAdjustImage);
      a.Check(in.hasDisplayState && in.fitToWindow);
      return true;
    case cmd::MaskSubtraction:
      a.Enable(in.canAdjustImage && in.dicomGreyscale);
      return true;
    case cmd::SplitSeries:
      a.Enable(in.viewMode == 1 && in.hasSequence && (in.derivedKind == 0 || in.derivedKind > 5) &&
               n > 1 && !in.isSplitPart);
      return true;
    case cmd::RejoinSeries:
      a.Enable(in.viewMode == 1 && in.hasSequence && in.isSplitPart);
      return true;
    case cmd::Stop:
      a.Enable(in.playing);
      a.Text(in.playing ? 19 : 20);
      return true;
    case cmd::Play: {
      const bool on = in.canPlayCineNow && idle;
      a.Enable(on);
      a.Text(on ? 17 : 18);
      return true;
    }
    case cmd::PlayReverse:
      a.Enable(in.canPlayCineNow && idle);
      return true;
    case cmd::PlayCine:
      a.Enable(in.canPlayCineNow && idle && in.contextItemIsCurrent);
      return true;
    case cmd::NoLoop:
    case cmd::Loop:
    case cmd::Sweep:
      a.Enable(idle);
      if (idle) a.Check(in.loopMode == cmd::LoopModes.IndexOf(command) + 1);
      return true;
    case cmd::PlaySequence:
    case cmd::PlaySeries:
      a.Enable(idle && in.viewMode == 1);
      a.Check(in.playScope == cmd::PlayScopes.IndexOf(command));
      return true;
    case cmd::AutoPlayCine:
      a.Enable(idle);
      if (idle) a.Check(in.autoPlay);
      return true;
    case cmd::FullScreen:
      a.Enable(true);
      a.Check(in.fullScreen);
      return true;
    case cmd::DefaultColors: {
      a.Enable(true);
      const bool atDefault = in.canAdjustImage && in.hasDisplayState && in.colorsAtDefault &&
                             (in.canAdjustWindowLevel || in.canAdjustBrightnessContrast);
      if (atDefault) a.Enable(false);
      return true;
    }
    case cmd::MakePreset:
      a.Enable(in.canAdjustWindowLevel);
      return true;
    case cmd::ImageView:
      if (!in.dicom) {
        a.Enable(true);
        a.Check(true);
      } else {
        a.Enable(idle);
        a.Check(idle && in.imageViewPaneVisible);
      }
      return true;
    case cmd::DicomDataView: {
      const bool on = in.dicom && idle;
      a.Enable(on);
      a.Check(on && in.dataViewPaneVisible);
      a.Text(on ? 1 : 2);
      return true;
    }
    case cmd::PatientListMark:
      a.Enable(in.viewMode == 1 && image && in.sequenceRowSelected);
      a.Text(in.sequenceRowSelected && in.sequenceRowMarked ? 73 : 72);
      return true;
    case cmd::AddToSummary:
      a.Enable(in.displayMode == 2 && in.canAddSummaryField);
      return true;
    case cmd::ThumbnailMark: {
      const bool strip = in.viewMode == 1 && image && in.thumbnailsShown;
      a.Enable(strip && in.hasClickedThumbnail);
      if (strip) a.Text(in.hasClickedThumbnail && in.clickedThumbnailMarked ? 73 : 72);
      return true;
    }
    case cmd::ImageCopy:
      a.Enable(image);
      return true;
    case cmd::ShowDemographics: {
      a.Enable(in.dicom && in.hasViewState && in.isImageViewIdle && in.isGridViewActive);
      a.Text(in.dicom && in.hasViewState && in.showsDemographics ? 35 : 34);
      return true;
    }
    case cmd::ShowScale: {
      const bool scaled = in.hasPixelSpacing || (in.hasViewState && in.calibration != 0);
      a.Enable(scaled && in.hasViewState && in.isImageViewIdle && in.isGridViewActive);
      a.Text(scaled && in.hasViewState && in.showsScale ? 37 : 36);
      return true;
    }
    case cmd::ShowDicomOverlays: {
      const bool has = in.dicom && in.hasOverlayData && in.hasViewState;
      a.Enable(has && image && idle);
      a.Text(has && in.showsOverlays ? 39 : 38);
      return true;
    }
    case cmd::ShowMeasurements: {
      const bool has = in.hasFrameShapes && image && idle;
      a.Enable(has);
      a.Text(has && in.hasViewState && in.showsMeasurements ? 47 : 46);
      return true;
    }
    case cmd::ShowUSRegions:
      a.Enable(in.isUltrasound);
      a.Check(in.usRegionsShown);
      return true;
    case cmd::UltrasoundCalibration:
      a.Enable(in.ultrasoundRegions > 0);
      a.Check(in.usCalibration);
      return true;
    case cmd::ClearAllMeasurements:
      a.Enable(in.frameShapeCount > 0);
      a.Text(in.changeScope == 1 ? 51 : 50);
      return true;
    case cmd::DeleteMeasurement:
      a.Enable(in.hasImageView && in.hasContextShape);
      return true;
    case cmd::HideMeasurementDescription: {
      const bool shape = in.hasContextShape;
      a.Enable(in.hasImageView && shape && in.contextCanDescribe);
      const bool hidden = !shape || (in.contextCanDescribe && !in.contextDescriptionShown);
      a.Text(hidden ? 48 : 49);
      return true;
    }
    case cmd::DisplayShortDescription:
      a.Enable(in.hasImageView && in.hasContextShape && in.contextCanDescribe &&
               in.contextDescriptionShown);
      a.Check(in.hasContextShape && in.contextShortDescription);
      return true;
    case cmd::DisplaySideLabels:
      a.Enable(in.hasImageView && in.hasContextShape && in.contextIsPolygon);
      a.Check(in.hasContextShape && in.contextIsPolygon && in.contextSideLabels);
      return true;
    case cmd::PropagateMeasurement:
      a.Enable(in.hasImageView && in.topSelectedPropagatable);
      return true;
    case cmd::PropagateContextMeasurement:
      a.Enable(in.hasImageView && in.hasContextShape && in.contextPropagatable);
      return true;
    case cmd::DrawPerpendicularLine:
      a.Enable(in.hasImageView && in.hasContextShape && in.contextIsLine);
      return true;
    case cmd::LabelAtStart:
    case cmd::LabelInTheMiddle:
    case cmd::LabelAtTheEnd: {
      const bool labelled = in.hasContextShape && in.contextCanDescribe && !in.contextIsAngle;
      a.Enable(in.hasImageView && labelled && in.contextDescriptionShown);
      a.Check(labelled && in.contextLabelPosition == cmd::LabelPositions.IndexOf(command) + 1);
      return true;
    }
    case cmd::BringToFront:
    case cmd::MoveForward:
      a.Enable(in.hasImageView && in.hasContextShape && !in.contextIsLast);
      return true;
    case cmd::SendToBack:
    case cmd::MoveBackwards:
      a.Enable(in.hasImageView && in.hasContextShape && !in.contextIsFirst);
      return true;
    case cmd::ResetFramePosition:
      a.Enable(image && in.isGridViewActive && in.hasDisplayState && !in.centred);
      return true;
    case cmd::ToggleMeasurementsPane:
      a.Enable(true);
      a.Text(in.measurementsPane ? 64 : 63);
      return true;
    default:
      break;
  }
  if (cmd::Layouts.Contains(command) || command == cmd::LayoutOther) {
    a.Enable(image);
    a.Check(image && LayoutCommandOf(in.layout) == command);
    return true;
  }
  if (const int32_t level = cmd::ZoomLevels.IndexOf(command); level >= 0) {
    // Every level while the image can be adjusted; the zoom popup's menu is the one that
    // leaves out the levels beyond the frame's range.
    a.Enable(in.canAdjustImage);
    a.Check(false);
    if (in.canAdjustImage && in.hasDisplayState &&
        ZoomLevels()[static_cast<size_t>(level)] == in.zoom) {
      a.Check(true);
    }
    return true;
  }
  return false;
}
