#include "dicom_model/dk_ImageSource.h"

#include <utility>

namespace {

int32_t gLiveSources = 0;
uint32_t gLastSerialNumber = 0;

dk_ImageSourceFactory& Factory() {
  static dk_ImageSourceFactory factory;
  return factory;
}

}  // namespace

void dk_ImageSource::Init() {
  released_ = 0;
  Reset(false);
  ++gLiveSources;
  serialNumber_ = ++gLastSerialNumber;
}

void dk_ImageSource::LastHolderGone() {
  Reset(true);
  --gLiveSources;
  delete this;
}

void dk_ImageSource::Discard(std::unique_ptr<dk_ImageSource> source) {
  if (source == nullptr) return;
  source->Reset(true);
  --gLiveSources;
}

int32_t dk_ImageSource::LiveCount() { return gLiveSources; }

void SetImageSourceFactory(dk_ImageSourceFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<dk_ImageSource> NewImageSource() { return Factory() ? Factory()() : nullptr; }
