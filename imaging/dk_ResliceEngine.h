#pragma once
// Multiplanar reslices of a stack of parallel slices: the frames of a range are read once into
// one volume, which is then cut along X (one output frame per source row) or along Y (one per
// source column). Each output frame has one row per slice, stretched when there are fewer than
// 100 slices so that slice distance and pixel size agree; each becomes a derived DICOM object in
// the run temporary folder, opened as a new image file of the new sequence.
//
// Rows run down the patient as a coronal or sagittal image is shown (head at the top, else
// front, else right), whichever way the slices were taken, and each output frame carries its
// own plane: Image Orientation and Position (Patient), Pixel Spacing, Slice Location and
// thickness, so that its orientation letters and slice location are its own.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/zut_ErrorCodes.h"
#include "media/MediaTypes.h"
#include "media/PixMap.h"

class dk_DicomBaseElem;
class dk_SequenceBase;
class zut_ImageBuffer;

// Reslice types (the derived sequence types).
constexpr int32_t kResliceX = 4;
constexpr int32_t kResliceY = 5;

// The largest volume a reslice reads.
constexpr uint64_t kMaxResliceVolume = 0x60000000;
// Fewer slices than this are stretched to the slice spacing.
constexpr int32_t kStretchSliceLimit = 100;

// The slices of one reslice, kept by the caller between the X and the Y reslice of one range so
// that the second reads no frame again.
struct dk_ResliceVolume {
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t size = 0;
  // What the bytes hold: the range and source they were read from (0 when not read).
  const dk_SequenceBase* source = nullptr;
  int32_t start = 0, end = 0;
};

// The layout of the volume: every slice as the start frame decodes, rows padded as its pixel map
// pads them.
struct dk_SliceGeometry {
  int32_t width = 0, height = 0;
  int64_t rowBytes = 0;
  media::FourCC format = 0;
  int32_t sampleBytes = 1;
  uint64_t sliceBytes = 0;
};

// The geometry of frame `start` of the source, read without decoding it.
[[nodiscard]] media::OSErr ReadSliceGeometry(dk_SequenceBase* source, int32_t start,
                                             dk_SliceGeometry* geometry);

// Output frame j (from 1) of a reslice along X or Y cut out of the volume into the pixel map,
// whose rows (one per slice, `slices` of them) hold the output width. The first row is the
// volume's first slice, or its last with `lastSliceFirst`.
void CutResliceFrame(const uint8_t* volume, const dk_SliceGeometry& geometry, int32_t type,
                     int32_t j, int32_t slices, media::PixMap* out, bool lastSliceFirst = false);

// Fills the new sequence with the reslice of frames start..end (1-based; 0 the current frame).
// `records` says whether the new sequence's frame records (one per output frame) are to be
// filled. 0 on success; kResliceMemoryAlert (after the alert) when the volume is larger than
// kMaxResliceVolume or half of physical memory or cannot be allocated; userCanceledErr when the
// user stopped; otherwise the first error of reading a slice, making or writing an output
// frame. A failure leaves no output frame in the new sequence. Any type other than X and Y
// makes nothing and answers 0.
[[nodiscard]] int32_t MakeResliceSeries(dk_SequenceBase* target, bool records,
                                        dk_SequenceBase* source, int32_t type, int32_t start,
                                        int32_t end, dk_ResliceVolume* volume,
                                        zut_ImageBuffer* frameCache = nullptr);

// Decodes the frame (as the slice-order list names it) and copies its rows (height rows of
// `rowBytes` bytes) to the destination. paramErr when the frame's size, pixel format or row
// length differs from the expected ones: the volume is laid out by the start frame's.
[[nodiscard]] media::OSErr ReadSliceFramePixels(int32_t frame, dk_SequenceBase* source,
                                                uint8_t* destination, int32_t width, int32_t height,
                                                int64_t rowBytes, media::FourCC format,
                                                zut_ImageBuffer* frameCache = nullptr);
