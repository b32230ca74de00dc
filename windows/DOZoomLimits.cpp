/*
 * Derives the lowest and highest zoom of a frame from its width and height; an empty frame gets
 * 1.0 for both.
 */
#include "windows/DOZoomLimits.h"

#include <algorithm>

#include "dicom_model/dk_FrameDisplayState.h"

void ComputeZoomLimits(int32_t width, int32_t height, int32_t* minimum, int32_t* maximum) {
  if (width < 1 || height < 1) {
    *minimum = *maximum = kFixedOne;
    return;
  }
  const int64_t w = width, h = height;
  // The shorter side decides: 512 by 256 gives 8192, which is 0.125.
  int64_t low = std::max((int64_t{32} << 16) / w, (int64_t{32} << 16) / h);
  low = std::clamp<int64_t>(low, kFixedOne / 20, kFixedOne);
  int64_t high = std::min((int64_t{32000} << 16) / w, (int64_t{32000} << 16) / h);
  high = std::clamp<int64_t>(high, kFixedOne, int64_t{16} * kFixedOne);
  *minimum = static_cast<int32_t>(low);
  *maximum = static_cast<int32_t>(high);
}
