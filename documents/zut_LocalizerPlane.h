#pragma once
// The plane of a localizer frame as it lies in the image the window rendered of it: reference
// lines computed with this plane land on the rendered image's pixels, wherever the frame sits in
// that image and however it was scaled.

#include <cstdint>

#include "dicom_model/dk_ReferenceLines.h"
#include "media/Geometry.h"
#include "media/MediaTypes.h"

class dk_SequenceBase;

// `frameRect` is where the frame was drawn in the rendered image. paramErr when the frame has
// no usable geometry (no position, orientation or spacing) or the rectangle is empty.
[[nodiscard]] media::OSErr ReadLocalizerPlane(dk_SequenceBase* localizer, int32_t frame,
                                              const media::Rect& frameRect,
                                              dk_LocaliserPlane* plane);

// The frames of a sequence whose lines the localizer shows: those between the localizers at
// the sequence's own ends, else all of them.
void LocalizerFrameRange(dk_SequenceBase* sequence, int32_t* first, int32_t* last);
