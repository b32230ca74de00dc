#pragma once
// The real values of one frame of 32-bit integers or floats (a dose grid, a parametric map), as
// the DICOM importer reads them for the layers that only talk to it: the probe and the area
// statistics read these rather than the 16-bit values the frame is shown through, and the
// projection and reslice engines fold them.

#include <cstdint>
#include <vector>

struct dk_FrameValues {
  int32_t rows = 0, columns = 0;
  std::vector<double> values;  // rows x columns, in image order (before any turn or mirror)
  int32_t unit = -1;           // a pixel-value unit of dk_FrameShapes.h; kUnitNone when unsaid
};
