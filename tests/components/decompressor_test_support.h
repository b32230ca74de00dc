/*
 * Opens one decompressor component for each object and closes it with the object, so a test can
 * send calls through ci.
 */
#pragma once
// An open instance of the DICOM decompressor component for tests that decode through it.

#include "components/DicomDecompressor.h"
#include "media/Components.h"
#include "media/MediaLayer.h"

namespace decomptest {

struct DecompressorInstance {
  media::ComponentInstance ci = nullptr;
  DecompressorInstance() {
    (void)media::RegisterBuiltInComponents();
    // The static makes registration run once per process; later instances reuse its result.
    static media::Component c = dicom::RegisterDicomDecompressor();
    media::Component found = c;
    // A null registration result falls back to a search by description. If that finds nothing
    // either, ci stays null and nothing is closed later.
    if (found == nullptr) {
      media::ComponentDescription d{media::decompressorComponentType, 'DICM', 'OST ', 0, 0};
      found = media::FindNextComponent(nullptr, d);
    }
    if (found != nullptr) ci = media::OpenComponent(found);
  }
  ~DecompressorInstance() {
    if (ci != nullptr) (void)media::CloseComponent(ci);
  }
  DecompressorInstance(const DecompressorInstance&) = delete;
  DecompressorInstance& operator=(const DecompressorInstance&) = delete;
  media::OSErr SetFlags(uint32_t flags) const {
    return media::CallComponentFunction(ci, dicom::kDecompressorSetFlagsSelect, flags);
  }
};

}  // namespace decomptest
