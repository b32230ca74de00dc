#pragma once
// What the projection and reslice engines share: a frame of a sequence decoded on its own into
// an offscreen (taken from the frame cache when the cache holds it), the progress of their
// steps in the shared progress display, and idle-time work held off while they run.

#include <cstdint>
#include <memory>
#include <string>

#include "dicom_model/dk_FrameValues.h"
#include "media/MediaTypes.h"

class dk_LoadProgress;
class dk_SequenceBase;
class zut_ImageBuffer;
class zut_Offscreen;

// The offscreen's pixel format as the engines tell it: its format code, else its pixel size.
constexpr media::FourCC kDerivedGrey16 = media::MakeFourCC("b16g");

// Decodes frame `frame` (0: the current frame) into a new offscreen, which the caller owns.
// A frame that is not of the DICOM importer gives noErr and no offscreen. With a frame cache
// that holds the frame, the cached pixels are copied instead of decoding; a sequence with mask
// subtraction on always decodes, as its cache entries hold subtracted frames.
[[nodiscard]] media::OSErr DecodeSequenceFrame(int32_t frame, dk_SequenceBase* sequence,
                                               std::unique_ptr<zut_Offscreen>* out,
                                               zut_ImageBuffer* frameCache = nullptr);

// DecodeSequenceFrame straight into pixels the caller owns, without an offscreen of its own:
// the frame's rows, `rowBytes` apart, of width x height samples of `format` (the layout the
// first frame of a range decodes to). The cached frame is read once, as it is stored, where the
// cache holds it in that layout. paramErr when the frame has another size or pixel format, or is
// not of the DICOM importer. Without a cache it may run on another thread than the interface's,
// once the frame array is built and the frame's importer opened and found DICOM on that thread,
// as long as no other thread uses the same importer meanwhile.
[[nodiscard]] media::OSErr DecodeSequenceFrameInto(int32_t frame, dk_SequenceBase* sequence,
                                                   uint8_t* pixels, int64_t rowBytes, int32_t width,
                                                   int32_t height, media::FourCC format,
                                                   zut_ImageBuffer* frameCache = nullptr);

// The cached frame into the caller's pixels as DecodeSequenceFrameInto takes it, and nothing
// else: false when the cache does not hold the frame in that layout (it is then to be decoded).
bool CopyCachedSequenceFrameInto(int32_t frame, dk_SequenceBase* sequence, uint8_t* pixels,
                                 int64_t rowBytes, int32_t width, int32_t height,
                                 media::FourCC format, zut_ImageBuffer* frameCache);

// The value the decoder subtracts from the frame's values to deliver them unsigned (see
// MakeDicomOffscreen): derived objects carry it as their Rescale Intercept, so that their
// values mean what the source's meant. The frame is decoded for it.
[[nodiscard]] media::OSErr ReadFrameValueShift(int32_t frame, dk_SequenceBase* sequence,
                                               int32_t* valueShift);

// Frame `frame` (0: the current frame) of the sequence as real values when it is a frame of
// 32-bit integers or floats; with `values` false only its size and unit. codecUnimpErr for a
// frame of other samples, paramErr for one that is not of the DICOM importer.
[[nodiscard]] media::OSErr ReadSequenceFrameValues(int32_t frame, dk_SequenceBase* sequence,
                                                   bool values, dk_FrameValues* out);

// "Frame k of n" from the program's strings.
std::string FrameProgressText(int32_t k, int32_t n);

// Lets the shared progress display, when there is one, take its events between steps (its Stop
// above all) without moving its bar. True when the user stopped (or had stopped) the operation.
bool DerivedProgressPoll();

// Step k of n of an engine in the shared progress display, when there is one: "Frame k of n",
// the bar moved on by one except at the last step. True when the user stopped (or had
// stopped) the operation.
bool DerivedProgressStep(int32_t k, int32_t n);

// Holds idle-time work off for the length of a scope.
class IdleWorkSuspender {
 public:
  IdleWorkSuspender();
  ~IdleWorkSuspender();
  IdleWorkSuspender(const IdleWorkSuspender&) = delete;
  IdleWorkSuspender& operator=(const IdleWorkSuspender&) = delete;
};
