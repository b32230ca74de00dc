/*
 * Adds a frame of a DICOM file to a movie media by reference: the importer selects the image, a
 * copy of its description is adjusted, and the sample points at the frame's bytes in the file. The
 * setters for the window extensions share one replace step and can also be called alone on a
 * description.
 */
#include "imaging/zut_FrameSamples.h"

#include "imaging/CImporterPlus.h"
#include "media/GraphicsImporter.h"

namespace {

constexpr media::FourCC kHintExtension = media::MakeFourCC("DHNT");
constexpr media::FourCC kVoiExtension = media::MakeFourCC("DVOI");
constexpr media::FourCC kClutExtension = media::MakeFourCC("DVCL");
constexpr uint8_t kSampleHint[4] = {0, 0, 0, 0xA3};

media::OSErr ReplaceExtension(media::ImageDescriptionHandle desc, const void* data, int64_t size,
                              media::FourCC type) {
  if (desc == nullptr) return media::paramErr;
  // Removing first avoids a second extension of the same type beside the old one. Finding none to
  // remove is normal for a fresh description and not an error.
  const media::OSErr err = media::RemoveImageDescriptionExtension(desc, type, 0);
  if (err != media::noErr && err != media::codecExtensionNotFoundErr) return err;
  return media::AddImageDescriptionExtension(desc, data, size, type);
}

}  // namespace

media::OSErr SetDescriptionHintExtension(media::ImageDescriptionHandle desc) {
  return ReplaceExtension(desc, kSampleHint, sizeof kSampleHint, kHintExtension);
}

media::OSErr SetDescriptionVoiExtension(media::ImageDescriptionHandle desc,
                                        const zut_WindowRecord& window) {
  return ReplaceExtension(desc, window.bytes, sizeof window.bytes, kVoiExtension);
}

media::OSErr SetDescriptionClutExtension(media::ImageDescriptionHandle desc, int32_t value) {
  // Unsigned shifts give big-endian bytes for negative values too: -2 is stored as FF FF FF FE.
  const auto v = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return ReplaceExtension(desc, bytes, sizeof bytes, kClutExtension);
}

media::OSErr AddImporterFrameReference(int32_t imageIndex, CImporter* importer, media::Media media,
                                       int16_t dataRefIndex, media::TimeValue duration,
                                       const zut_WindowRecord* window, media::FourCC codecType) {
  if (imageIndex <= 0 || dataRefIndex <= 0 || duration <= 0 || !IsDicomImporter(importer))
    return media::paramErr;
  int32_t count = 0;
  media::OSErr err = importer->GetImageCount(&count);
  if (err != media::noErr) return err;
  if (count < imageIndex) return media::paramErr;
  // The selection must come before the description and the data offset are asked for, as both
  // concern the selected image.
  if ((err = importer->SetImageIndex(imageIndex)) != media::noErr) return err;
  media::ImageDescriptionHandle copy = nullptr;
  err = importer->CopyImageDescription(&copy);
  // Owned before err is looked at, so the returns below release the copy.
  OwnedImageDescription owner(copy);
  if (err != media::noErr) return err;
  if (copy == nullptr) return media::paramErr;
  int64_t offset = 0;
  int64_t size = 0;
  err = media::GraphicsImportGetDataOffsetAndSize(importer->instance(), &offset, &size);
  if (err != media::noErr) return err;
  if (size <= 0) return media::paramErr;
  if (window != nullptr) {
    if ((err = SetDescriptionHintExtension(copy)) != media::noErr ||
        (err = SetDescriptionVoiExtension(copy, *window)) != media::noErr ||
        (err = SetDescriptionClutExtension(copy, 1)) != media::noErr)
      return err;
  }
  // Zero keeps the codec type of the copied description. The media is changed in the last call
  // alone, so an earlier failure leaves it untouched.
  if (codecType != 0) copy->cType = codecType;
  copy->dataRefIndex = dataRefIndex;
  return media::AddMediaSampleReference(media, offset, size, duration, copy, 1, 0, nullptr);
}
