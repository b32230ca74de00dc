#pragma once
// The DICOM image decompressor ('imdc'/'DICM'): stands on the media layer's base decompressor
// and answers its band protocol, decoding one frame described by a 'dmex' image description:
// grey frames into stored or windowed grey pixels, colour and palette frames into 32-bit (or
// 'b48r', or 8-bit indexed) pixels, mixed grey-and-palette frames and overlay planes; its private
// requests report what it learned about the last decoded grey frame and set its window. Float
// arguments of the private requests (0x305, 0x308) travel as their 32-bit patterns in integer
// slots. The subtraction parameter of kind 0 (0x313, 0x314) is the mask pixel map itself: its
// value is a pointer-sized PixMapHandle.

#include <cstdint>
#include <vector>

#include "components/DicomColorPaths.h"
#include "components/DicomCompressedReader.h"
#include "components/DicomErrors.h"
#include "components/DicomGreyPaths.h"
#include "components/DicomPixelForm.h"
#include "components/VoiBlitter.h"
#include "imaging/zut_DicomComponentCalls.h"
#include "media/Components.h"
#include "media/ImageCodec.h"

namespace dicom {

constexpr uint32_t kDecompressorVersion = 0x30006;

// The decompressor's own requests and their calls: imaging/zut_DicomComponentCalls.h.

struct WindowState {
  media::FourCC tag = 0;  // 'BLGB' once built
  media::OSType outputFormat = 0;
  float width = 0, centre = 0;  // delivered units
  int32_t minWidth = 1, maxWidth = 1, lowCentre = 0, highCentre = 0;
  bool rangeSet = false;
  int32_t rangeLow = INT32_MAX, rangeHigh = INT32_MIN;
};

struct DecompressorState {
  media::ComponentInstance self = nullptr;
  media::ComponentInstance delegate = nullptr;
  media::ComponentInstance target = nullptr;
  uint16_t height = 0, width = 0;
  uint32_t dataSize = 0;
  media::FourCC colourSpace = 0;
  int16_t depth = 0;
  bool flagsSet = false;
  uint32_t options = kDefaultOptions;
  GreyFrameState grey;
  GreyScratch greyScratch;  // lent to `grey` for every frame
  // The pixel description as preflighted: every frame starts from it, since decoding a frame
  // changes the working copy in `grey` (padding handled, range measured, window derived).
  DicomPixelInfo preflightPixels;
  std::vector<uint8_t> preflightInputs;  // the rest of what Preflight read, for equivalence
  // The 'DPXF' form of one-bit, 32-bit and float frames.
  bool hasForm = false;
  DicomPixelForm form;
  std::vector<double> realValues;  // a real-valued frame's values, kept from frame to frame
  media::OSType destFormat = 0;
  int32_t destBytes = 0;
  std::vector<float> presets;  // {centre, width} pairs, file units
  int32_t windowMode = 'UNKN';
  WindowState window;
  VoiBlitterState blitter;
  // Subtraction parameters: kind 0 the mask pixel map (the caller's), kinds 1..4 32-bit pairs.
  media::PixMapHandle maskPixMap = nullptr;
  uint32_t parameters[5][2] = {};
  bool rangeParameterGiven = false;
  // Kind 5: the mask's value map {scale, offset} when the mask is a frame of real values.
  bool maskMapGiven = false;
  double maskMap[2] = {1, 0};
  media::CodecDecompressParams* params = nullptr;
  // 'DCLI' as read at Preflight (header words and records checked), and the palette made from
  // it at BeginBand (segmented data expanded); an unusable palette stays empty.
  std::vector<uint8_t> paletteDescriptors;
  Palette palette;
  // The frame being drawn: the request's bytes in place, or gathered from several fragments or
  // through the data-loading procedure (kept until EndBand).
  const uint8_t* frameData = nullptr;
  size_t frameSize = 0;
  // Kept with their capacity from frame to frame, so that a frame allocates nothing once the
  // first is decoded.
  std::vector<uint8_t> gathered;
  std::vector<uint8_t> joined;  // the frame's fragments put together
  CompressedFrameScratch compressed;
  uint32_t fragmentCount = 1, firstFragmentSize = 0;
  bool lastEntryBlack = false;
};

[[nodiscard]] media::ComponentResult DicomDecompressorDispatch(
    const media::ComponentParameters& params, void* storage);
// Registers the decompressor for this process (null when it could not be registered).
media::Component RegisterDicomDecompressor();
// Frames (not overlay planes) the decompressors of this process have decoded since it
// started: what tests and benchmarks weigh caching against.
uint64_t DecodedFrameCount();

}  // namespace dicom
