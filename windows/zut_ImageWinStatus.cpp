/*
 * Decides from a snapshot of the window's state whether a command is enabled, whether it is
 * checked and which text it carries. A table generated from the command definition file pairs
 * command keys with rule functions, and the public function hands table, command and snapshot to
 * the rule lookup. A rule writes its result into the answer object and leaves the snapshot alone.
 * Where one rule serves several commands, it asks the answer for the command's number and compares
 * that with the state. Small helpers for frame count, current frame, idleness and shown content
 * keep the tests of related commands alike.
 */
#include "windows/zut_ImageWinStatus.h"

#include <string>

#include "app/zut_CommandAnswer.h"
#include "app/zut_Commands.h"

namespace {
using Answer = CommandAnswer;

// True only for a crop that has an area and leaves out part of the image. On a 512 × 512 image a
// crop of 0, 0, 512, 512 gives false and one with a right edge of 400 gives true; an empty or
// inverted rectangle counts as no crop.
bool CropIsPartOfImage(const ImageWinStatusInputs& in) {
  if (!in.hasCropRect) return false;
  const int32_t top = in.cropRect.top, left = in.cropRect.left, bottom = in.cropRect.bottom,
                right = in.cropRect.right;
  if (bottom <= top || right <= left) return false;
  const bool whole = top == 0 && left == 0 && bottom == in.imageHeight && right == in.imageWidth;
  return !whole;
}

// What most rules read: the frames of the current sequence (none without one), the current
// frame, whether a cine is stopped and whether the window shows the image.
int32_t Frames(const ImageWinStatusInputs& in) { return in.hasSequence ? in.frameCount : 0; }
// Frames count from 1, so the 0 given without a sequence lies below each real frame number.
int32_t Current(const ImageWinStatusInputs& in) { return in.hasSequence ? in.currentFrame : 0; }
bool Idle(const ImageWinStatusInputs& in) { return !in.playing; }
bool ImageShown(const ImageWinStatusInputs& in) { return in.displayMode == kContentImage; }

// The status rules of windows/zut_ImageWinCommands.def. A rule answers for its command; one
// that returns false leaves the command to the next commander.
using In = ImageWinStatusInputs;

// Leaves the answer untouched, so a command can have its table entry and still pass on.
bool Unanswered(Answer&, const In&) { return false; }

bool AlwaysEnabled(Answer& a, const In&) {
  a.Enable(true);
  return true;
}

bool EnabledWhenIdle(Answer& a, const In& in) { return a.EnableIf(Idle(in)); }

bool SelectAllStatus(Answer& a, const In& in) {
  return a.EnableIf(in.canAdjustImage && CropIsPartOfImage(in));
}

bool AnonymizeStatus(Answer& a, const In& in) {
  return a.EnableIf(in.dicom && Idle(in) && in.anonymizeAvailable);
}

bool DicomWhenIdle(Answer& a, const In& in) { return a.EnableIf(in.dicom && Idle(in)); }

bool ImageExportDicomDataStatus(Answer& a, const In& in) {
  // The image's context menu: the frame clicked is the current one, a DICOM file's; the
  // data view is always of one.
  a.Enable((ImageShown(in) && in.dicom) || in.displayMode == kContentDicomData);
  return true;
}

bool ExportStatus(Answer& a, const In& in) {
  return a.EnableIf(Frames(in) > 0 && Idle(in) && in.exportAvailable);
}

// Can only refuse: without export it claims the command and disables it, and with export available
// the next commander decides.
bool ContextExportStatus(Answer& a, const In& in) {
  if (in.exportAvailable) return false;
  a.Enable(false);
  return true;
}

bool RevertStatus(Answer& a, const In& in) { return a.EnableIf(in.sequenceModified && Idle(in)); }

// The mark needs the frame's info besides its inverted flag, and it is cleared while the image
// cannot be adjusted, so a disabled item shows no mark.
bool InvertStatus(Answer& a, const In& in) {
  a.Enable(in.canAdjustImage);
  a.Check(in.canAdjustImage && in.hasFrameInfo && in.inverted);
  return true;
}

// Works like InvertStatus, but the mark follows the frame under the context click, which need not
// be the current one.
bool ImageInvertStatus(Answer& a, const In& in) {
  a.Enable(in.canAdjustImage);
  a.Check(in.canAdjustImage && in.contextFrameInverted);
  return true;
}

bool WhenImageAdjustable(Answer& a, const In& in) { return a.EnableIf(in.canAdjustImage); }

bool ResetOrientationStatus(Answer& a, const In& in) {
  return a.EnableIf(in.canAdjustImage && in.reoriented);
}

bool GoToFrameStatus(Answer& a, const In& in) {
  return a.EnableIf(ImageShown(in) && Frames(in) > 1 && Idle(in));
}

// On frame 1 of 10 this is off and on frame 2 it is on. LaterFrameStatus mirrors it at the other
// end: on at 9 of 10, off at 10 of 10.
bool EarlierFrameStatus(Answer& a, const In& in) {
  return a.EnableIf(ImageShown(in) && Idle(in) && Frames(in) > 1 && Current(in) > 1);
}

bool LaterFrameStatus(Answer& a, const In& in) {
  return a.EnableIf(ImageShown(in) && Idle(in) && Frames(in) > 1 && Current(in) < Frames(in));
}

// The text follows the sequence's mark, 73 when marked and 72 when not, but is set only while the
// command is enabled. ImageMarkStatus sets it in both cases.
bool MarkStatus(Answer& a, const In& in) {
  const bool on = in.dicom && Idle(in);
  a.Enable(on);
  if (on) a.Text(in.sequenceMarked ? 73 : 72);
  return true;
}

bool ImageMarkStatus(Answer& a, const In& in) {
  a.Enable(ImageShown(in) && in.dicom && Idle(in));
  a.Text(in.sequenceMarked ? 73 : 72);
  return true;
}

// With 3 of 5 sequences marked, both this and UnmarkAllStatus are enabled; at 5 of 5 only
// unmarking is left, at 0 of 5 only marking.
bool MarkAllStatus(Answer& a, const In& in) {
  return a.EnableIf(in.dicom && Idle(in) && in.markedSequences < in.sequenceCount);
}

bool UnmarkAllStatus(Answer& a, const In& in) {
  return a.EnableIf(in.dicom && Idle(in) && in.markedSequences > 0);
}

bool ScopeStatus(Answer& a, const In& in) {
  a.Enable(true);
  // One rule for two commands: FrameScope is compared with the current-frame scope and whatever
  // else is wired here with the whole-sequence scope, so a third command would behave like the
  // second.
  a.Check(in.changeScope ==
          (a.Command() == cmd::FrameScope ? kScopeCurrentFrame : kScopeWholeSequence));
  return true;
}

// The zoom is 16.16 fixed point, so the upper limit is 16 times the normal size. Without a display
// state the zoom counts as 0, which leaves this command enabled on an adjustable image while
// ReduceStatus is off.
bool EnlargeStatus(Answer& a, const In& in) {
  return a.EnableIf(in.canAdjustImage && (in.hasDisplayState ? in.zoom : 0) < 16 * kFixedOne);
}

// The lower limit is a twentieth, 5 %, and at exactly that size the command is already off.
bool ReduceStatus(Answer& a, const In& in) {
  return a.EnableIf(in.canAdjustImage && in.hasDisplayState && in.zoom > FixedRatio(1, 20));
}

bool NormalSizeStatus(Answer& a, const In& in) {
  a.Enable(in.canAdjustImage);
  // A frame fitted to its cell at 100 % is fitted: one of the two sizes is checked.
  a.Check(in.canAdjustImage && in.hasDisplayState && in.zoom == kFixedOne && !in.fitToWindow);
  return true;
}

bool FitInWindowStatus(Answer& a, const In& in) {
  // The item says which fit the preference chose: reduce only, or reduce or enlarge.
  a.Text(in.fitMayMagnify ? 87 : 86);
  a.Enable(in.canAdjustImage);
  a.Check(in.hasDisplayState && in.fitToWindow);
  return true;
}

bool MaskSubtractionStatus(Answer& a, const In& in) {
  return a.EnableIf(in.canAdjustImage && in.dicomGreyscale);
}

// A derivedKind of 0, or of 6 and more, allows the split; 1 to 5 does not. A part of an earlier
// split cannot be split again and is the case RejoinSeriesStatus answers for.
bool SplitSeriesStatus(Answer& a, const In& in) {
  return a.EnableIf(in.viewMode == 1 && in.hasSequence &&
                    (in.derivedKind == 0 || in.derivedKind > 5) && Frames(in) > 1 &&
                    !in.isSplitPart);
}

bool RejoinSeriesStatus(Answer& a, const In& in) {
  return a.EnableIf(in.viewMode == 1 && in.hasSequence && in.isSplitPart);
}

bool StopStatus(Answer& a, const In& in) {
  a.Enable(in.playing);
  a.Text(in.playing ? 19 : 20);
  return true;
}

// The text follows the enabled state and not the playing state alone, so text 18 also appears for
// a stopped sequence that cannot be played now.
bool PlayStatus(Answer& a, const In& in) {
  const bool on = in.canPlayCineNow && Idle(in);
  a.Enable(on);
  a.Text(on ? 17 : 18);
  return true;
}

bool PlayReverseStatus(Answer& a, const In& in) {
  return a.EnableIf(in.canPlayCineNow && Idle(in));
}

// Adds to the test of PlayReverseStatus that the grid item clicked is the current one.
bool PlayCineStatus(Answer& a, const In& in) {
  return a.EnableIf(in.canPlayCineNow && Idle(in) && in.contextItemIsCurrent);
}

bool LoopModeStatus(Answer& a, const In& in) {
  a.Enable(Idle(in));
  // Loop modes count from 1 and list positions from 0, hence the + 1: the third command is checked
  // when loopMode is 3. While a cine plays, the mark is not touched.
  if (Idle(in)) a.Check(in.loopMode == cmd::LoopModes.IndexOf(a.Command()) + 1);
  return true;
}

bool PlayScopeStatus(Answer& a, const In& in) {
  a.Enable(Idle(in) && in.viewMode == 1);
  // The scope is numbered from 0 like the list positions, so nothing is added here, unlike in
  // LoopModeStatus.
  a.Check(in.playScope == cmd::PlayScopes.IndexOf(a.Command()));
  return true;
}

bool AutoPlayStatus(Answer& a, const In& in) {
  a.Enable(Idle(in));
  if (Idle(in)) a.Check(in.autoPlay);
  return true;
}

bool FullScreenStatus(Answer& a, const In& in) {
  a.Enable(true);
  a.Check(in.fullScreen);
  return true;
}

// Enabled unless the colours are known to be at their default. An image that cannot be adjusted or
// has no display state leaves the command on.
bool DefaultColorsStatus(Answer& a, const In& in) {
  a.Enable(true);
  const bool atDefault = in.canAdjustImage && in.hasDisplayState && in.colorsAtDefault &&
                         (in.canAdjustWindowLevel || in.canAdjustBrightnessContrast);
  if (atDefault) a.Enable(false);
  return true;
}

bool MakePresetStatus(Answer& a, const In& in) { return a.EnableIf(in.canAdjustWindowLevel); }

// A file that is not DICOM has no data view to switch to, so its image view is enabled and checked
// even while a cine plays.
bool ImageViewStatus(Answer& a, const In& in) {
  if (!in.dicom) {
    a.Enable(true);
    a.Check(true);
  } else {
    a.Enable(Idle(in));
    a.Check(Idle(in) && in.imageViewPaneVisible);
  }
  return true;
}

bool DicomDataViewStatus(Answer& a, const In& in) {
  const bool on = in.dicom && Idle(in);
  a.Enable(on);
  a.Check(on && in.dataViewPaneVisible);
  a.Text(on ? 1 : 2);
  return true;
}

bool PatientListMarkStatus(Answer& a, const In& in) {
  a.Enable(in.viewMode == 1 && ImageShown(in) && in.sequenceRowSelected);
  // The mark is read only from a selected row; without one the text falls back to 72, as for an
  // unmarked sequence.
  a.Text(in.sequenceRowSelected && in.sequenceRowMarked ? 73 : 72);
  return true;
}

bool AddToSummaryStatus(Answer& a, const In& in) {
  return a.EnableIf(in.displayMode == kContentDicomData && in.canAddSummaryField);
}

bool ThumbnailMarkStatus(Answer& a, const In& in) {
  const bool strip = in.viewMode == 1 && ImageShown(in) && in.thumbnailsShown;
  a.Enable(strip && in.hasClickedThumbnail);
  // Without the strip the text is left alone. With the strip but no clicked thumbnail the command
  // is disabled and gets text 72.
  if (strip) a.Text(in.hasClickedThumbnail && in.clickedThumbnailMarked ? 73 : 72);
  return true;
}

bool WhenImageShown(Answer& a, const In& in) { return a.EnableIf(ImageShown(in)); }

bool ShowDemographicsStatus(Answer& a, const In& in) {
  a.Enable(in.dicom && in.hasViewState && in.isImageViewIdle && in.isGridViewActive);
  a.Text(in.dicom && in.hasViewState && in.showsDemographics ? 35 : 34);
  return true;
}

bool ShowScaleStatus(Answer& a, const In& in) {
  // Either source of a scale is enough: the file's pixel spacing or a calibration kept in the view
  // state.
  const bool scaled = in.hasPixelSpacing || (in.hasViewState && in.calibration != 0);
  a.Enable(scaled && in.hasViewState && in.isImageViewIdle && in.isGridViewActive);
  a.Text(scaled && in.hasViewState && in.showsScale ? 37 : 36);
  return true;
}

bool ShowDicomOverlaysStatus(Answer& a, const In& in) {
  const bool has = in.dicom && in.hasOverlayData && in.hasViewState;
  a.Enable(has && ImageShown(in) && Idle(in));
  a.Text(has && in.showsOverlays ? 39 : 38);
  return true;
}

bool ShowMeasurementsStatus(Answer& a, const In& in) {
  // The shapes may lie on a frame other than the current one, so the command can be on while the
  // frame shown has none.
  const bool has = in.hasFrameShapes && ImageShown(in) && Idle(in);
  a.Enable(has);
  a.Text(has && in.hasViewState && in.showsMeasurements ? 47 : 46);
  return true;
}

bool ShowUSRegionsStatus(Answer& a, const In& in) {
  a.Enable(in.isUltrasound);
  a.Check(in.usRegionsShown);
  return true;
}

bool UltrasoundCalibrationStatus(Answer& a, const In& in) {
  a.Enable(in.ultrasoundRegions > 0);
  a.Check(in.usCalibration);
  return true;
}

bool ClearAllMeasurementsStatus(Answer& a, const In& in) {
  a.Enable(in.frameShapeCount > 0);
  a.Text(in.changeScope == kScopeCurrentFrame ? 51 : 50);
  return true;
}

bool DeleteMeasurementStatus(Answer& a, const In& in) {
  return a.EnableIf(in.hasImageView && in.hasContextShape);
}

bool HideDescriptionStatus(Answer& a, const In& in) {
  const bool shape = in.hasContextShape;
  a.Enable(in.hasImageView && shape && in.contextCanDescribe);
  // No shape at all counts as hidden and gives text 48, while a shape that cannot carry a
  // description counts as not hidden and gives 49.
  const bool hidden = !shape || (in.contextCanDescribe && !in.contextDescriptionShown);
  a.Text(hidden ? 48 : 49);
  return true;
}

bool ShortDescriptionStatus(Answer& a, const In& in) {
  a.Enable(in.hasImageView && in.hasContextShape && in.contextCanDescribe &&
           in.contextDescriptionShown);
  a.Check(in.hasContextShape && in.contextShortDescription);
  return true;
}

bool SideLabelsStatus(Answer& a, const In& in) {
  a.Enable(in.hasImageView && in.hasContextShape && in.contextIsPolygon);
  a.Check(in.hasContextShape && in.contextIsPolygon && in.contextSideLabels);
  return true;
}

bool PropagateMeasurementStatus(Answer& a, const In& in) {
  return a.EnableIf(in.hasImageView && in.topSelectedPropagatable);
}

bool PropagateContextStatus(Answer& a, const In& in) {
  return a.EnableIf(in.hasImageView && in.hasContextShape && in.contextPropagatable);
}

bool PerpendicularLineStatus(Answer& a, const In& in) {
  return a.EnableIf(in.hasImageView && in.hasContextShape && in.contextIsLine);
}

bool LabelPositionStatus(Answer& a, const In& in) {
  // Angles are left out even when they have a description. Positions count from 1, so a stored
  // position of 0 checks none of the listed commands.
  const bool labelled = in.hasContextShape && in.contextCanDescribe && !in.contextIsAngle;
  a.Enable(in.hasImageView && labelled && in.contextDescriptionShown);
  a.Check(labelled && in.contextLabelPosition == cmd::LabelPositions.IndexOf(a.Command()) + 1);
  return true;
}

// The last shape in the drawing order is already on top and cannot be raised; LowerShapeStatus
// refuses the first for the same reason.
bool RaiseShapeStatus(Answer& a, const In& in) {
  return a.EnableIf(in.hasImageView && in.hasContextShape && !in.contextIsLast);
}

bool LowerShapeStatus(Answer& a, const In& in) {
  return a.EnableIf(in.hasImageView && in.hasContextShape && !in.contextIsFirst);
}

bool ResetFramePositionStatus(Answer& a, const In& in) {
  return a.EnableIf(ImageShown(in) && in.isGridViewActive && in.hasDisplayState && !in.centred);
}

bool MeasurementsPaneStatus(Answer& a, const In& in) {
  a.Enable(true);
  a.Text(in.measurementsPane ? 64 : 63);
  return true;
}

bool LayoutStatus(Answer& a, const In& in) {
  a.Enable(ImageShown(in));
  a.Check(ImageShown(in) && LayoutCommandOf(in.layout) == a.Command());
  return true;
}

bool ZoomLevelStatus(Answer& a, const In& in) {
  // Every level while the image can be adjusted; the zoom popup's menu is the one that
  // leaves out the levels beyond the frame's range.
  const size_t level = static_cast<size_t>(cmd::ZoomLevels.IndexOf(a.Command()));
  a.Enable(in.canAdjustImage);
  a.Check(false);
  // Compared exactly: a zoom between two levels checks neither.
  if (in.canAdjustImage && in.hasDisplayState && ZoomLevels()[level] == in.zoom) a.Check(true);
  return true;
}

// Each IMAGE_WIN_COMMAND entry of the definition file becomes a pair of command and status rule
// here; the handler is dropped.
constexpr StatusRule<In> kStatusRules[] = {
#define IMAGE_WIN_COMMAND(key, status, handler) {cmd::key, status},
#include "windows/zut_ImageWinCommands.def"
};
static_assert(cmd::EveryEntryReachable(kStatusRules));
}  // namespace

bool FindImageWinCommandStatus(int32_t command, const ImageWinStatusInputs& in,
                               CP_CommandStatus& status) {
  return AnswerFromRules(kStatusRules, command, in, status);
}
