/*
 * Keeps the program-wide bookkeeping of image sources and the per-thread file-check rounds. Init
 * counts a source as live, and exactly one of Discard or LastHolderGone must later take it off the
 * count.
 */
#include "dicom_model/dk_ImageSource.h"

#include <atomic>
#include <utility>

namespace {

int32_t gLiveSources = 0;
uint32_t gLastSerialNumber = 0;
thread_local uint32_t tFileCheckRound = 0;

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

dk_FileCheckRound::dk_FileCheckRound() {
  // An inner round leaves outer_ false, so its destructor does not end the round around it.
  if (tFileCheckRound != 0) return;
  static std::atomic<uint32_t> last{0};
  uint32_t round = ++last;
  // Current reports 0 outside a round, so a counter that wraps skips that value.
  if (round == 0) round = ++last;
  tFileCheckRound = round;
  outer_ = true;
}

dk_FileCheckRound::~dk_FileCheckRound() {
  if (outer_) tFileCheckRound = 0;
}

uint32_t dk_FileCheckRound::Current() { return tFileCheckRound; }
