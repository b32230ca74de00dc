#pragma once
// The zoom range (16.16) of a frame size: never so small that the picture falls under 32
// pixels, never so large that it passes 32000, and within 1/20 .. 16 around 1.0.

#include <cstdint>

void ComputeZoomLimits(int32_t width, int32_t height, int32_t* minimum, int32_t* maximum);
