/*
 * Fills an empty target sequence with images computed from a range of a source's frames: one
 * projection image, or a stack of reslice frames. Each of the two entry points first opens or
 * re-ranges the shared progress display, then hands the pixel work to its engine, and describes
 * the target (kind, range, number, source, modality) only once the engine has succeeded. The
 * number comes from a counter kept on the source, advanced after that success, so a cancelled or
 * failed run uses none up.
 */
#include "imaging/dk_DerivedSeries.h"

#include <memory>

#include "app/zut_ErrorCodes.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_LoadProgress.h"
#include "dicom_model/dk_SequenceBase.h"
#include "imaging/dk_ProjectionEngine.h"
#include "imaging/dk_ResliceEngine.h"
#include "imaging/zut_ImageSource.h"
#include "media/MediaTypes.h"
#include "resources/zut_Resources.h"

namespace {

// Positions in the ProgressTexts string list; ResliceTitle keeps 0 for "no title".
constexpr int16_t kCancelText = 1;
constexpr int16_t kMipTitle = 29;
constexpr int16_t kMinIpTitle = 30;
constexpr int16_t kAxialTitle = 32;
constexpr int16_t kCoronalTitle = 33;
constexpr int16_t kSagittalTitle = 34;

// The title by reslice type and the slice axis of the source (1 axial, 2 coronal, 3 sagittal).
std::string ResliceTitle(int32_t type, int32_t sliceAxis) {
  int16_t index = 0;
  // The title names the plane of the output. For an axial source (1), the X reslice is titled
  // coronal and the Y reslice sagittal; an axis outside 1 to 3 leaves the index 0 and so an empty
  // title.
  if (type == kResliceX) {
    index = sliceAxis == 1 ? kCoronalTitle : sliceAxis == 2 || sliceAxis == 3 ? kAxialTitle : 0;
  } else {
    index = sliceAxis == 1 || sliceAxis == 2 ? kSagittalTitle : sliceAxis == 3 ? kCoronalTitle : 0;
  }
  return index != 0 ? GetLocalizedString(res::ProgressTexts, index) : std::string();
}

// Opens the shared display for an outermost operation. An open one (the X reslice's, when the
// Y reslice follows in it) gets the bar's range of this operation, as nested operations do, so
// that the bar of the first never reaches its end in the second and reads as a stop.
void OpenProgress(const std::string& title, int32_t steps, bool retitle) {
  dk_LoadProgress* progress = GetLoadProgress();
  // A display already stopped is left as it is, so an operation that follows a cancelled one does
  // not restart its bar.
  if (progress == nullptr || progress->WasStopped()) return;
  if (!progress->IsOpen()) {
    progress->Open(title, 0, 0, steps);
    progress->SetStopText(GetLocalizedString(res::ProgressTexts, kCancelText));
    return;
  }
  if (retitle) progress->SetTitle(title);
  progress->SetRange(0, steps);
  progress->SetValue(0);
}

}  // namespace

int32_t CalculateMIPSeries(int32_t end, dk_SequenceBase* source, dk_SequenceBase* target,
                           int32_t start, int32_t mode, zut_ImageBuffer* frameCache) {
  if (source == nullptr || target == nullptr) return media::paramErr;
  // One step per source frame, the start frame included: frames 3 to 7 make 5 steps. An open
  // display keeps its title.
  OpenProgress(
      GetLocalizedString(res::ProgressTexts, mode == kProjectionMin ? kMinIpTitle : kMipTitle),
      end - start + 1, false);
  bool mismatch = false;
  std::unique_ptr<dk_ImageFile> image =
      MakeProjectionImage(start, mode, source, end, frameCache, &mismatch);
  // Only frames that differ in size or pixel format set `mismatch`; a decoding or writing failure
  // is reported like a cancel.
  if (image == nullptr) return mismatch ? kAlertNotProper3D : media::userCanceledErr;
  target->SetSequenceType(mode);
  target->SetDerivedRange(start, end);
  source->SetDerivedCounter(source->GetDerivedCounter() + 1);
  target->SetDerivedNumber(source->GetDerivedCounter());
  target->SetSourceSequence(source);
  if (target->ResetFrameRecords(1) && source->GetFrameInfoArray() != nullptr) {
    // Taken before the move empties `image`; the frame record keeps this plain pointer while the
    // target's child list receives the image.
    dk_ImageFile* file = image.get();
    dk_DicomBaseElem::AppendChild(target, std::move(image));
    dk_FrameInfo* record = target->GetFrameInfo(1);
    record->element = file;
    record->imageSource = file->GetImageSource();
    record->frameNumber = 1;
  }
  target->hasFileSpec = 0;
  target->attributesReRead = 0;
  target->SetModalityCache(source->GetModality());
  return media::noErr;
}

int32_t CalculateMPRSeries(dk_SequenceBase* target, dk_SequenceBase* source, int32_t type,
                           int32_t start, int32_t end, dk_ResliceVolume* volume,
                           zut_ImageBuffer* frameCache) {
  if (source == nullptr || target == nullptr) return media::paramErr;
  if (source->GetFrameInfoArray() == nullptr) source->BuildFrameArray();
  dk_FrameInfo* first = source->GetFrameInfo(start);
  if (first == nullptr) return media::paramErr;
  if (auto* opened = dynamic_cast<zut_ImageSource*>(first->imageSource))
    (void)opened->GetImporter();  // opened ahead; failures show later
  dk_FrameSize size;
  if (media::OSErr err = first->GetImageSize(&size)) return err;
  // An X reslice yields one frame per source row, a Y reslice one per column: 512 wide by 400 high
  // gives 400 or 512.
  const int32_t outputs = type == kResliceX ? size.height : type == kResliceY ? size.width : 0;
  // Unknown spacing: the title says so.
  if (source->GetSliceAxis() == -1) (void)source->ComputeSliceSpacing();
  const std::string title = ResliceTitle(type, source->GetSliceAxis());
  OpenProgress(title, outputs, true);
  const bool records = target->ResetFrameRecords(outputs);
  const int32_t result =
      MakeResliceSeries(target, records, source, type, start, end, volume, frameCache);
  if (result != media::noErr) return result;
  target->SetSequenceType(type);
  target->SetDerivedRange(start, end);
  source->SetDerivedCounter(source->GetDerivedCounter() + 1);
  target->SetDerivedNumber(source->GetDerivedCounter());
  (void)target->SetCurrentFrame(1);  // a new series always has frame 1
  target->SetSourceSequence(source);
  target->hasFileSpec = 0;
  target->attributesReRead = 0;
  target->SetModalityCache(source->GetModality());
  // 400 outputs select frame 200; a single output gives 0, and frame 1 chosen above stays current.
  const int32_t middle = outputs / 2;
  // In range: always taken.
  if (middle > 0 && target->GetFrameCount() >= middle) (void)target->SetCurrentFrame(middle);
  return result;
}
