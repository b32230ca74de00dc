#pragma once
// Derived series: a new, empty sequence filled with a projection (one image) or a reslice (one
// frame per row or column of the source) computed from a range of frames of another sequence.
//
// Progress goes to the shared progress display when one is installed (the windows run these
// inside a load-progress scope); a display not yet opened is opened with the operation's title
// and a Cancel button, an open one is only driven.

#include <cstdint>

class dk_SequenceBase;
class zut_ImageBuffer;

// Fills `target` with the projection (mode 1 maximum, 2 minimum) of frames start..end of the
// source: 0 on success; userCanceledErr (-128) when no image was made, leaving `target` and the
// source's derived counter untouched.
int32_t CalculateMIPSeries(int32_t end, dk_SequenceBase* source, dk_SequenceBase* target,
                           int32_t start, int32_t mode, zut_ImageBuffer* frameCache = nullptr);
