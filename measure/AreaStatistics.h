#pragma once
// Mean, extremes and population standard deviation of the pixels inside an area shape, read
// from the viewer document that renders the frame. A shape says which pixels of each row lie
// inside it as spans; the sums are kept exactly in integers, so one pass gives what a mean
// pass and a deviation pass would.

#include <cstdint>
#include <vector>

#include "measure/MeasurementGeometry.h"
#include "media/MediaTypes.h"

class zut_QTViewerDoc;

namespace measure {

// The pixels h = from .. to - 1 of a row.
struct PixelSpan {
  int32_t from = 0;
  int32_t to = 0;
};

// Which pixels of an image row lie inside a shape, left to right, not overlapping.
class RowSpanSource {
 public:
  virtual ~RowSpanSource() = default;
  // A walk over the rows is about to start: the shape may prepare what each row needs.
  virtual void BeginRows() {}
  virtual void RowSpans(int32_t v, int32_t left, int32_t right, std::vector<PixelSpan>* spans) = 0;
};

struct AreaStatistics {
  double mean = 0;
  double minimum = 0;
  double maximum = 0;
  double deviation = 0;
  uint32_t count = 0;
  // Read from a frame of real values (32-bit integers, floats) rather than whole stored values.
  bool realValued = false;
};

// The statistics of the pixels of `bounds` that the source lets in; pixels outside the image
// are not counted. paramErr without a rendered frame. The value of a pixel is its stored value
// when the document holds a grey DICOM frame, else the grey level of its colour.
[[nodiscard]] media::OSErr ComputeAreaStatistics(zut_QTViewerDoc* document, const ImageRect& bounds,
                                                 RowSpanSource& inside, AreaStatistics* out);

}  // namespace measure
