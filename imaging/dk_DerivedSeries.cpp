#include "imaging/dk_DerivedSeries.h"

#include <memory>

#include "app/zut_Strings.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_LoadProgress.h"
#include "dicom_model/dk_SequenceBase.h"
#include "imaging/dk_ProjectionEngine.h"
#include "media/MediaTypes.h"

namespace {

constexpr int16_t kProgressStrings = 1202;
constexpr int16_t kCancelText = 1;
constexpr int16_t kMipTitle = 29;
constexpr int16_t kMinIpTitle = 30;

// Opens the shared display for an outermost operation; an open one stays as it is.
void OpenProgress(const std::string& title, int32_t steps) {
  dk_LoadProgress* progress = GetLoadProgress();
  if (progress == nullptr || progress->IsOpen()) return;
  progress->Open(title, 0, 0, steps);
  progress->SetStopText(GetLocalizedString(kProgressStrings, kCancelText));
}

}  // namespace

int32_t CalculateMIPSeries(int32_t end, dk_SequenceBase* source, dk_SequenceBase* target,
                           int32_t start, int32_t mode, zut_ImageBuffer* frameCache) {
  if (source == nullptr || target == nullptr) return media::paramErr;
  OpenProgress(
      GetLocalizedString(kProgressStrings, mode == kProjectionMin ? kMinIpTitle : kMipTitle),
      end - start + 1);
  std::unique_ptr<dk_ImageFile> image = MakeProjectionImage(start, mode, source, end, frameCache);
  if (image == nullptr) return media::userCanceledErr;
  target->SetSequenceType(mode);
  target->SetDerivedRange(start, end);
  source->SetDerivedCounter(source->GetDerivedCounter() + 1);
  target->SetDerivedCounter(source->GetDerivedCounter());
  target->SetSourceSequence(source);
  if (target->ResetFrameRecords(1) && source->GetFrameInfoArray() != nullptr) {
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
