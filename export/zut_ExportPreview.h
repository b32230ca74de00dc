#pragma once
// The picture of a frame on the export dialog's Crop and Scale page: the frame as it is shown,
// with what the view shows over it, fitted into at most 256 x 256 pixels.

#include <cstdint>
#include <memory>

#include "imaging/COffscreen.h"

class dk_SequenceBase;

// A new 32-bit offscreen (the caller's) of the sequence's display size, or of that size fitted
// into 256 x 256; the frame is drawn fitted and centred in it, and where it does not cover the
// whole picture the places of the sequence's frames are dark grey around a black and grey frame.
// Its sizes are units of the screen it is shown on, drawn at that screen's backingScale pixels
// to a unit.
[[nodiscard]] media::OSErr RenderExportPreview(int32_t frame, dk_SequenceBase* sequence,
                                               std::unique_ptr<COffscreen>* out,
                                               double backingScale = 1.0);
