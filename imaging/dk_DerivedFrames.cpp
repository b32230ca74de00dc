/*
 * Gets single frames of a sequence as pixels, as real values or as a value shift, and adds helpers
 * for progress and idle-time work. Each frame call follows one path: the sequence's frame record
 * leads to an image source, the source to its importer, and the importer reads the record's frame
 * number. The two decoding functions try the frame cache first and turn to the importer when it
 * gives nothing. Decoding moves the importer's image index, so a saver is set up before each such
 * change. The progress functions share one display and answer false when there is none.
 */
#include "imaging/dk_DerivedFrames.h"

#include <climits>

#include "app/zut_IdleManager.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_LoadProgress.h"
#include "dicom_model/dk_SequenceBase.h"
#include "imaging/CImporterPlus.h"
#include "imaging/zut_DicomComponentCalls.h"
#include "imaging/zut_ImageBuffer.h"
#include "imaging/zut_ImageSource.h"
#include "imaging/zut_Offscreen.h"
#include "imaging/zut_QTUtils.h"
#include "resources/zut_Resources.h"

namespace {

constexpr int16_t kFrameOfText = 31;

// Replaces the first two "%d" of the text by the numbers, in order.
std::string FillCounts(std::string text, int32_t first, int32_t second) {
  // Each search starts again at the front, which works because the marker just filled is gone:
  // "Frame %d of %d" with 3 and 12 becomes "Frame 3 of %d", then "Frame 3 of 12". A text with
  // fewer markers simply ends the loop.
  for (int32_t value : {first, second}) {
    const size_t at = text.find("%d");
    if (at == std::string::npos) break;
    text.replace(at, 2, std::to_string(value));
  }
  return text;
}

// Copies a cached frame into a new offscreen of the cached size, first as plain rows, then through
// GetFrame if that is refused. The caller's pointer is set only on success, so after an error it
// can still go on to decode.
media::OSErr CopyCachedFrame(CImporter* importer, zut_ImageBuffer* cache, int32_t frameKey,
                             int32_t ownerKey, std::unique_ptr<zut_Offscreen>* out) {
  int32_t width = 0, height = 0;
  // The size is narrowed to 16 bits below, so a side above 32767 is refused here instead of being
  // cut.
  if (!cache->GetFrameSize(frameKey, ownerKey, &width, &height) || width <= 0 || height <= 0 ||
      width > INT16_MAX || height > INT16_MAX)
    return media::paramErr;
  std::unique_ptr<zut_Offscreen> offscreen;
  media::OSErr err = MakeDicomOffscreenSized(importer, &offscreen, static_cast<int16_t>(width),
                                             static_cast<int16_t>(height));
  if (err != media::noErr) return err;
  if (offscreen == nullptr || offscreen->GetGWorld() == nullptr) return media::paramErr;
  // Read once, as the engines read every frame of a range: see CopyFrameRows.
  if (media::PixMapHandle pm = offscreen->GetPixMap()) {
    media::PixelsStateSaver pixels(pm);
    // A pixel map with no format code is described by its pixel size, for example 8.
    const media::OSType format =
        pm->pixelFormat != 0 ? pm->pixelFormat : static_cast<media::OSType>(pm->pixelSize);
    // A refusal here is no error: the block ends, which also ends the pixel state saver, and the
    // same offscreen goes to GetFrame.
    if (pixels.locked() && pm->baseAddr != nullptr &&
        cache->CopyFrameRows(frameKey, ownerKey, reinterpret_cast<uint8_t*>(pm->baseAddr),
                             pm->rowBytesFull, format, width, height) == media::noErr) {
      *out = std::move(offscreen);
      return media::noErr;
    }
  }
  err = cache->GetFrame(frameKey, ownerKey, offscreen->GetGWorld(), nullptr);
  if (err == media::noErr) *out = std::move(offscreen);
  return err;
}

}  // namespace

media::OSErr DecodeSequenceFrame(int32_t frame, dk_SequenceBase* sequence,
                                 std::unique_ptr<zut_Offscreen>* out, zut_ImageBuffer* frameCache) {
  if (out == nullptr || sequence == nullptr) return media::paramErr;
  out->reset();
  // The record lookup below needs the frame array, which is built on first use.
  if (sequence->GetFrameInfoArray() == nullptr) sequence->BuildFrameArray();
  dk_FrameInfo* record = sequence->GetFrameInfo(frame);
  if (record == nullptr) return media::paramErr;
  auto* source = dynamic_cast<zut_ImageSource*>(record->imageSource);
  CImporter* importer = source != nullptr ? source->GetImporter() : nullptr;
  if (importer == nullptr) return media::paramErr;
  // Made before SetImageIndex and kept to the end of the function, so that it spans the index
  // change, the cache copy and the decode.
  ImporterIndexSaver saver(importer);
  media::OSErr err = importer->SetImageIndex(record->frameNumber);
  if (err != media::noErr) return err;
  if (frameCache != nullptr && !sequence->HasFrameRange() && IsDicomImporter(importer)) {
    int32_t frameKey = 0;
    uint32_t ownerKey = 0;
    sequence->GetFrameCacheKey(frame, &frameKey, &ownerKey);
    const auto owner = static_cast<int32_t>(ownerKey);
    // A zero in either key means the frame has no usable cache entry. A failed copy is not
    // reported, since the decode below can still deliver the frame.
    if (frameKey != 0 && owner != 0 && frameCache->FindEntry(frameKey, owner) != nullptr &&
        CopyCachedFrame(importer, frameCache, frameKey, owner, out) == media::noErr)
      return media::noErr;
  }
  return MakeDicomOffscreen(importer, out);
}

bool CopyCachedSequenceFrameInto(int32_t frame, dk_SequenceBase* sequence, uint8_t* pixels,
                                 int64_t rowBytes, int32_t width, int32_t height,
                                 media::FourCC format, zut_ImageBuffer* frameCache) {
  // A sequence with a frame range is turned away before any lookup, as in DecodeSequenceFrame.
  if (frameCache == nullptr || sequence == nullptr || pixels == nullptr ||
      sequence->HasFrameRange())
    return false;
  if (sequence->GetFrameInfoArray() == nullptr) sequence->BuildFrameArray();
  dk_FrameInfo* record = sequence->GetFrameInfo(frame);
  auto* source = record != nullptr ? dynamic_cast<zut_ImageSource*>(record->imageSource) : nullptr;
  CImporter* importer = source != nullptr ? source->GetImporter() : nullptr;
  if (importer == nullptr || !IsDicomImporter(importer)) return false;
  int32_t frameKey = 0;
  uint32_t ownerKey = 0;
  sequence->GetFrameCacheKey(frame, &frameKey, &ownerKey);
  const auto owner = static_cast<int32_t>(ownerKey);
  // The tests run from cheap to costly, and the copy is tried only for an entry that was found.
  // Every refusal comes back as the same false.
  return frameKey != 0 && owner != 0 && frameCache->FindEntry(frameKey, owner) != nullptr &&
         frameCache->CopyFrameRows(frameKey, owner, pixels, rowBytes, format, width, height) ==
             media::noErr;
}

media::OSErr DecodeSequenceFrameInto(int32_t frame, dk_SequenceBase* sequence, uint8_t* pixels,
                                     int64_t rowBytes, int32_t width, int32_t height,
                                     media::FourCC format, zut_ImageBuffer* frameCache) {
  if (pixels == nullptr || sequence == nullptr || width <= 0 || height <= 0 || width > INT16_MAX ||
      height > INT16_MAX)
    return media::paramErr;
  // Any other layout is decoded.
  if (CopyCachedSequenceFrameInto(frame, sequence, pixels, rowBytes, width, height, format,
                                  frameCache))
    return media::noErr;
  // Needed again although the cache attempt may have built the array: that call returns before
  // building it when there is no cache or the sequence has a frame range.
  if (sequence->GetFrameInfoArray() == nullptr) sequence->BuildFrameArray();
  dk_FrameInfo* record = sequence->GetFrameInfo(frame);
  if (record == nullptr) return media::paramErr;
  auto* source = dynamic_cast<zut_ImageSource*>(record->imageSource);
  CImporter* importer = source != nullptr ? source->GetImporter() : nullptr;
  if (importer == nullptr || !IsDicomImporter(importer)) return media::paramErr;
  ImporterIndexSaver saver(importer);
  media::OSErr err = importer->SetImageIndex(record->frameNumber);
  if (err != media::noErr) return err;
  // The casts lose nothing, as both sides were held to 1 through 32767 at the top.
  return DecodeDicomFrameInto(importer, pixels, rowBytes, static_cast<int16_t>(width),
                              static_cast<int16_t>(height), format);
}

media::OSErr ReadFrameValueShift(int32_t frame, dk_SequenceBase* sequence, int32_t* valueShift) {
  if (valueShift == nullptr || sequence == nullptr) return media::paramErr;
  *valueShift = 0;
  dk_FrameInfo* record = sequence->GetFrameInfo(frame);
  auto* source = record != nullptr ? dynamic_cast<zut_ImageSource*>(record->imageSource) : nullptr;
  CImporter* importer = source != nullptr ? source->GetImporter() : nullptr;
  if (importer == nullptr) return media::paramErr;
  ImporterIndexSaver saver(importer);
  media::OSErr err = importer->SetImageIndex(record->frameNumber);
  std::unique_ptr<zut_Offscreen> decoded;
  // Only the shift is wanted; the decoded offscreen is dropped on return.
  if (err == media::noErr) err = MakeDicomOffscreen(importer, &decoded, valueShift);
  return err;
}

media::OSErr ReadSequenceFrameValues(int32_t frame, dk_SequenceBase* sequence, bool values,
                                     dk_FrameValues* out) {
  if (out == nullptr || sequence == nullptr) return media::paramErr;
  if (sequence->GetFrameInfoArray() == nullptr) sequence->BuildFrameArray();
  // Zero is resolved to the current frame before the record is looked up.
  if (frame == 0) frame = sequence->GetCurrentFrame();
  dk_FrameInfo* record = sequence->GetFrameInfo(frame);
  auto* source = record != nullptr ? dynamic_cast<zut_ImageSource*>(record->imageSource) : nullptr;
  CImporter* importer = source != nullptr ? source->GetImporter() : nullptr;
  if (importer == nullptr || !IsDicomImporter(importer)) return media::paramErr;
  // The frame number travels with the call, so the importer's index is not set here and no saver
  // is needed.
  return dicom::DicomImporterReadFrameValues(importer->instance(), record->frameNumber, values,
                                             out);
}

std::string FrameProgressText(int32_t k, int32_t n) {
  return FillCounts(GetLocalizedString(res::ProgressTexts, kFrameOfText), k, n);
}

bool DerivedProgressPoll() {
  dk_LoadProgress* progress = GetLoadProgress();
  if (progress == nullptr) return false;
  // A stop already noted answers at once, without polling again.
  return progress->WasStopped() || progress->Poll();
}

bool DerivedProgressStep(int32_t k, int32_t n) {
  dk_LoadProgress* progress = GetLoadProgress();
  if (progress == nullptr) return false;
  if (progress->WasStopped()) return true;
  progress->SetText(FrameProgressText(k, n));
  // The last step leaves the bar alone: with n = 4, steps 1 to 3 move it by three in total and
  // step 4 changes only the text.
  if (k < n) progress->SetValue(progress->GetValue() + 1);
  return progress->Poll();
}

IdleWorkSuspender::IdleWorkSuspender() {
  if (gIdleManager != nullptr) gIdleManager->SuspendAll();
}

// Resuming in the destructor covers early returns from the scope as well.
IdleWorkSuspender::~IdleWorkSuspender() {
  if (gIdleManager != nullptr) gIdleManager->ResumeAll();
}
