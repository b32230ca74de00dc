#pragma once
// What the files of the DICOM decompressor share: the band paths by kind of frame, progress,
// the window state and the private requests. Only the decompressor's own files include this.

#include <cstdint>

#include "components/DicomDecompressor.h"
#include "media/ImageCodec.h"
#include "media/Memory.h"
#include "media/PixMap.h"

namespace dicom::decompressor {

constexpr media::FourCC kWindowStateTag = 'BLGB';

// Reports a step of the band in tenths; a non-zero answer from the procedure stops the path.
[[nodiscard]] media::OSErr Progress(const media::ImageSubCodecDecompressRecord* drp,
                                    int32_t tenths);
// What a frame decoded in the decoding process asks while it waits: the band's progress
// procedure, at the first step (the decode is the first step of a path), so that Stop reaches
// such a decode too.
DecodePoll ProgressPoll(const media::ImageSubCodecDecompressRecord* drp);

// The band paths, one per kind of frame; each reports its progress steps.
[[nodiscard]] media::OSErr ColourPath(DecompressorState* s,
                                      media::ImageSubCodecDecompressRecord* drp);
[[nodiscard]] media::OSErr MixedPath(DecompressorState* s,
                                     media::ImageSubCodecDecompressRecord* drp);
[[nodiscard]] media::OSErr OverlayPath(DecompressorState* s,
                                       media::ImageSubCodecDecompressRecord* drp);
[[nodiscard]] media::OSErr GreyPath(DecompressorState* s,
                                    media::ImageSubCodecDecompressRecord* drp);

// The window state of the private window requests, built for a delivered pixel format.
[[nodiscard]] media::OSErr BuildWindowState(DecompressorState* s, media::OSType format);

// Private requests.
[[nodiscard]] media::ComponentResult GetProperty(DecompressorState* s, media::FourCC code,
                                                 void* result);
[[nodiscard]] media::ComponentResult SetFlags(DecompressorState* s, uint32_t flags);
[[nodiscard]] media::ComponentResult GetFlags(DecompressorState* s, uint32_t* flags);
[[nodiscard]] media::ComponentResult SetOutputPixelFormat(DecompressorState* s,
                                                          media::OSType format);
[[nodiscard]] media::ComponentResult GetWindowInFileUnits(DecompressorState* s, float* width,
                                                          float* centre);
[[nodiscard]] media::ComponentResult SetWindowFromFileUnits(DecompressorState* s,
                                                            uint32_t widthBits,
                                                            uint32_t centreBits);
[[nodiscard]] media::ComponentResult GetWindowPreset(DecompressorState* s, float* width,
                                                     float* centre, int32_t k);
[[nodiscard]] media::ComponentResult DrawWithWindow(DecompressorState* s, media::PixMapHandle src,
                                                    media::PixMapHandle dst,
                                                    const media::Rect* srcRect,
                                                    const media::Rect* dstRect);
[[nodiscard]] media::ComponentResult GetWindowLimits(DecompressorState* s, int32_t* minWidth,
                                                     int32_t* lowCentre, int32_t* maxWidth,
                                                     int32_t* highCentre);
[[nodiscard]] media::ComponentResult GetWindow(DecompressorState* s, int32_t* width,
                                               int32_t* centre);
[[nodiscard]] media::ComponentResult SetWindow(DecompressorState* s, uint32_t width,
                                               int32_t centre);
[[nodiscard]] media::ComponentResult SetValueRange(DecompressorState* s, int32_t low, int32_t high);
[[nodiscard]] media::ComponentResult SetWindowMode(DecompressorState* s, int32_t mode);
[[nodiscard]] media::ComponentResult GetWindowMode(DecompressorState* s, int32_t* mode);
[[nodiscard]] media::ComponentResult SetParameter(DecompressorState* s, int32_t kind,
                                                  const void* value);
[[nodiscard]] media::ComponentResult GetParameter(DecompressorState* s, int32_t kind,
                                                  media::Handle* result);
[[nodiscard]] media::ComponentResult ToFileUnits(DecompressorState* s, int32_t delivered,
                                                 float* result, uint32_t flags);
[[nodiscard]] media::ComponentResult ToDeliveredUnits(DecompressorState* s, uint32_t fileBits,
                                                      int32_t* result, uint32_t flags);
[[nodiscard]] media::ComponentResult GetWindowLimitsInFileUnits(DecompressorState* s,
                                                                float* minWidth, float* maxWidth,
                                                                float* lowCentre,
                                                                float* highCentre);
[[nodiscard]] media::ComponentResult GetPixelValue(DecompressorState* s, media::PixMapHandle pm,
                                                   int16_t column, int16_t row, uint16_t* stored,
                                                   int32_t* display);

}  // namespace dicom::decompressor
