#pragma once
// Maximum and minimum intensity projections over a range of frames of a sequence: for every
// pixel the largest (or smallest) grey value any frame of the range has there. The result is
// one derived DICOM object, written to the run temporary folder and opened as a new image file.
// Only two decoded frames are held at a time: the accumulator and the frame being folded in.

#include <cstdint>
#include <memory>

#include "media/MediaTypes.h"

class dk_ImageFile;
class dk_SequenceBase;
class zut_ImageBuffer;
class zut_Offscreen;

// Projection modes.
constexpr int32_t kProjectionMax = 1;
constexpr int32_t kProjectionMin = 2;

// Decodes the frame and folds it into the accumulator in place, keeping the larger (Max) or
// smaller (Min) grey value. A frame that decodes to nothing is passed over. A frame whose size
// or pixel format differs from the accumulator's is refused with paramErr: folding it would
// mix unrelated pixels.
[[nodiscard]] media::OSErr AccumulateFrameMax(int32_t frame, dk_SequenceBase* sequence,
                                              zut_Offscreen* accumulator,
                                              zut_ImageBuffer* frameCache = nullptr);
[[nodiscard]] media::OSErr AccumulateFrameMin(int32_t frame, dk_SequenceBase* sequence,
                                              zut_Offscreen* accumulator,
                                              zut_ImageBuffer* frameCache = nullptr);

// Folds one decoded frame into the accumulator; both of one size and format.
[[nodiscard]] media::OSErr FoldFrame(zut_Offscreen* accumulator, const zut_Offscreen* frame,
                                     int32_t mode);

// The range of grey values of the offscreen. 16-bit samples are masked to the source's Bits
// Stored when it holds fewer than 16; equal smallest and largest give largest = smallest + 20.
void ComputePixelValueRange(zut_Offscreen* offscreen, dk_ImageFile* element, int32_t* smallest,
                            int32_t* largest);

// The projection of frames start..end (1-based; 0 the current frame) as a new image file whose
// temporary file goes when its source is released; null when the user stopped, a frame could
// not be decoded, the frames are not of one size and kind (`mismatch`, when given, is then set)
// or the object could not be made, written or opened. Any mode other than Max and Min gives the
// start frame alone. Progress goes to the shared progress display, if any.
std::unique_ptr<dk_ImageFile> MakeProjectionImage(int32_t start, int32_t mode,
                                                  dk_SequenceBase* source, int32_t end,
                                                  zut_ImageBuffer* frameCache = nullptr,
                                                  bool* mismatch = nullptr);
