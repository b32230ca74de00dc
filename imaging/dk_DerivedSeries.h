#pragma once
// Derived series: a new, empty sequence filled with a projection (one image) or a reslice (one
// frame per row or column of the source) computed from a range of frames of another sequence.
//
// Progress goes to the shared progress display when one is installed (the windows run these
// inside a load-progress scope); a display not yet opened is opened with the operation's title
// and a Cancel button, an open one is only driven.

#include <cstdint>

#include "imaging/zut_AppFrameCache.h"

class dk_SequenceBase;
struct dk_ResliceVolume;

// Fills `target` with the projection (mode 1 maximum, 2 minimum) of frames start..end of the
// source: 0 on success; kAlertNotProper3D when the frames are not of one size and kind, else
// userCanceledErr (-128) when no image was made; on failure `target` and the source's derived
// counter are left untouched.
int32_t CalculateMIPSeries(int32_t end, dk_SequenceBase* source, dk_SequenceBase* target,
                           int32_t start, int32_t mode,
                           zut_ImageBuffer* frameCache = GetAppFrameCache());

// Fills `target` with the reslice of frames start..end along X (type 4) or Y (type 5): the
// reslice engine's result, 0 on success. The volume holds the slices between an X and a Y
// reslice of one range; the caller frees it afterwards. On success the middle output frame is
// the current one; on failure `target` holds as many empty records as there would be frames
// and no image, and the source's derived counter is unchanged.
int32_t CalculateMPRSeries(dk_SequenceBase* target, dk_SequenceBase* source, int32_t type,
                           int32_t start, int32_t end, dk_ResliceVolume* volume,
                           zut_ImageBuffer* frameCache = GetAppFrameCache());
