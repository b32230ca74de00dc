#pragma once
// Frames whose samples the 8- and 16-bit grey paths do not read as they are: 32-bit integers
// (dose grids), 32- and 64-bit floats (the Float and Double Float Pixel Data of parametric
// maps), and one-bit frames, packed bit after bit across byte boundaries (segmentations).
// What a frame's real values are, read from its data set; the values themselves, decoded
// exactly; and the 'DPXF' image description extension that carries the form to the decompressor.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "components/DicomPixelInfo.h"
#include "media/Components.h"
#include "media/MediaTypes.h"

namespace dicom {

enum SampleKind : int32_t {
  kSampleInteger = 0,
  kSampleFloat = 1,  // IEEE floats, 32 or 64 bits
};

struct DicomPixelForm {
  int32_t sampleKind = kSampleInteger;
  int32_t bitsAllocated = 0;  // as the frame holds its samples
  // A one-bit frame: the bit of the frame's first byte (0 the least significant) that holds its
  // first pixel.
  int32_t firstBit = 0;
  // Real value = intercept + slope x sample (Dose Grid Scaling, the rescale or a real world
  // value mapping, read from their texts at full precision).
  double slope = 1, intercept = 0;
  // The pixel-value unit (dk_FrameShapes.h) of the real values; kUnitNone when the data set
  // names none.
  int32_t unit = -1;

  // Samples the grey paths cannot hold: 32-bit integers and floats. They are shown through
  // 16-bit values that map linearly onto the real ones.
  bool RealValued() const { return sampleKind == kSampleFloat || bitsAllocated == 32; }
  bool OneBit() const { return sampleKind == kSampleInteger && bitsAllocated == 1; }
};

// The form of frame `frameIndex` (from 0) of an image file whose pixel description `info` was
// built for that frame. codecUnimpErr for a float element whose Bits Allocated is not its
// sample width, or float samples that are not one grey sample per pixel.
[[nodiscard]] media::OSErr ReadDicomPixelForm(media::ComponentInstance parser, int32_t frameIndex,
                                              const DicomPixelInfo& info, DicomPixelForm* form);

// The rows x columns real values of one native frame of `size` bytes, in image order.
// codecSizeErr when the frame holds fewer samples; codecUnimpErr for a form that is not real
// valued or not one grey sample per pixel; codecBadDataErr for bits stored or high bit outside
// the sample.
[[nodiscard]] media::OSErr DecodeRealValues(const DicomPixelInfo& info, const DicomPixelForm& form,
                                            const uint8_t* data, size_t size, double* out);

// A one-bit frame as one byte per pixel, 0 or 1, rows `rowBytes` apart. codecSizeErr when the
// frame's bytes hold fewer than rows x columns bits from its first bit on.
[[nodiscard]] media::OSErr UnpackOneBitFrame(const DicomPixelInfo& info, const DicomPixelForm& form,
                                             const uint8_t* data, size_t size, uint8_t* out,
                                             int64_t rowBytes);

// The 'DPXF' extension of a description and back (paramErr for a block too short or of another
// version).
std::vector<uint8_t> DicomPixelFormToBlock(const DicomPixelForm& form);
[[nodiscard]] media::OSErr DicomPixelFormFromBlock(const uint8_t* bytes, size_t size,
                                                   DicomPixelForm* form);

// The real values of frame `frameIndex` (from 0) of an image file, whatever its transfer syntax
// can give them: native data and RLE. *form and *info describe the frame (also on failure, as
// far as they were read). codecUnimpErr for a frame that is not real valued.
[[nodiscard]] media::OSErr ReadFrameRealValues(media::ComponentInstance parser, int32_t frameIndex,
                                               std::vector<double>* values, DicomPixelForm* form,
                                               DicomPixelInfo* info);

}  // namespace dicom
