#include "imaging/zut_ImporterGuards.h"

#include "imaging/CImporter.h"
#include "media/GWorld.h"

namespace {

media::ComponentInstance InstanceOf(CImporter* importer) {
  return importer != nullptr ? importer->instance() : nullptr;
}

}  // namespace

ImporterGraphicsModeSaver::ImporterGraphicsModeSaver(CImporter* importer, int32_t mode,
                                                     const media::RGBColor* colour)
    : ci_(InstanceOf(importer)) {
  if (ci_ == nullptr) return;
  if (media::GraphicsImportGetGraphicsMode(ci_, &mode_, &colour_) != media::noErr) {
    ci_ = nullptr;
    return;
  }
  (void)media::GraphicsImportSetGraphicsMode(ci_, mode, colour);  // best effort
}

ImporterGraphicsModeSaver::~ImporterGraphicsModeSaver() {
  // Best effort: put back.
  if (ci_ != nullptr) (void)media::GraphicsImportSetGraphicsMode(ci_, mode_, &colour_);
}

ImporterQualitySaver::ImporterQualitySaver(CImporter* importer, media::CodecQ quality)
    : ci_(InstanceOf(importer)) {
  if (ci_ == nullptr) return;
  if (media::GraphicsImportGetQuality(ci_, &quality_) != media::noErr) {
    ci_ = nullptr;
    return;
  }
  (void)media::GraphicsImportSetQuality(ci_, quality);  // best effort
}

ImporterQualitySaver::~ImporterQualitySaver() {
  // Best effort: put back.
  if (ci_ != nullptr) (void)media::GraphicsImportSetQuality(ci_, quality_);
}

ImporterGWorldSaver::ImporterGWorldSaver(CImporter* importer, media::GWorldPtr world)
    : ci_(InstanceOf(importer)) {
  if (ci_ == nullptr) return;
  if (media::GraphicsImportGetGWorld(ci_, &port_, &device_) != media::noErr) {
    ci_ = nullptr;
    return;
  }
  // An importer without a world of its own answers the current port. Put back, that port would
  // become its world for good and outlive it: the next draw then reads a freed world.
  if (port_ == media::GetQDPort()) {
    port_ = nullptr;
    device_ = nullptr;
  }
  (void)media::GraphicsImportSetGWorld(ci_, world, nullptr);  // best effort
}

ImporterGWorldSaver::~ImporterGWorldSaver() {
  // Best effort: put back.
  if (ci_ != nullptr) (void)media::GraphicsImportSetGWorld(ci_, port_, device_);
}

ImporterGeometrySaver::ImporterGeometrySaver(CImporter* importer) {
  for (auto& row : matrix_.matrix)
    for (auto& cell : row) cell = 0;
  if (InstanceOf(importer) == nullptr) return;
  importer_ = importer;
  media::ComponentInstance ci = importer->instance();
  if (media::GraphicsImportGetMatrix(ci, &matrix_) != media::noErr)
    media::SetIdentityMatrix(&matrix_);
  (void)media::GraphicsImportGetBoundsRect(ci, &bounds_);  // empty when unsaid
  (void)media::GraphicsImportGetSourceRect(ci, &source_);  // empty when unsaid
}

ImporterGeometrySaver::~ImporterGeometrySaver() {
  if (importer_ == nullptr || importer_->instance() == nullptr) return;
  bool allZero = true;
  for (const auto& row : matrix_.matrix)
    for (const auto cell : row) allZero = allZero && cell == 0;
  if (!allZero)
    (void)importer_->SetMatrix(&matrix_);  // best effort: put back
  else
    (void)importer_->SetBoundsRect(&bounds_);  // best effort: put back
  // Best effort: put back.
  (void)media::GraphicsImportSetSourceRect(importer_->instance(), &source_);
}

HandleLocker::HandleLocker(media::Handle h) : h_(h) {
  if (h_ == nullptr) return;
  wasLocked_ = (media::HGetState(h_) & media::kHandleLockedBit) != 0;
  if (!wasLocked_) media::HLock(h_);
}

void HandleLocker::Restore() {
  if (h_ == nullptr) return;
  const bool lockedNow = (media::HGetState(h_) & media::kHandleLockedBit) != 0;
  if (wasLocked_ && !lockedNow) media::HLock(h_);
  if (!wasLocked_ && lockedNow) media::HUnlock(h_);
}
