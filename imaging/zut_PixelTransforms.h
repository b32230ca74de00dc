#pragma once
// Flips and quarter turns applied to the raw pixels of unpacked pixel maps of 1, 2, 4, 8, 16,
// 24 and 32 bits per pixel. Bits of a row beyond its width (the row padding) never change.

#include <cstdint>

#include "media/GWorld.h"

// Locked pixels as the block routines see them.
struct PixelBlock {
  uint8_t* baseAddr = nullptr;
  int32_t stride = 0;  // bytes from one row to the next
  media::Rect bounds;
  // The pixel format, or the pixel size when the pixel map's format is 0. Sizes 1..32 are
  // taken as bits per pixel, so 24 means three bytes per pixel here.
  uint32_t pixelFormat = 0;
};

// Bits per pixel of a block's format; 0 when unknown.
int32_t PixelBlockBits(const PixelBlock& block);
[[nodiscard]] media::OSErr ValidatePixelBlock(const PixelBlock& block);

// The block routines; the blocks must have passed ValidatePixelBlock.
[[nodiscard]] media::OSErr MirrorPixelRows(const PixelBlock& block);
[[nodiscard]] media::OSErr SwapPixelRows(const PixelBlock& block);
[[nodiscard]] media::OSErr ReversePixelBlock(const PixelBlock& block);
// Clockwise quarter turn: source (x, y) goes to destination column H - 1 - y, row x.
[[nodiscard]] media::OSErr RotatePixelBlock90(const PixelBlock& source,
                                              const PixelBlock& destination);

[[nodiscard]] media::OSErr FlipPixMapHorizontal(media::PixMapHandle pm);
[[nodiscard]] media::OSErr FlipPixMapVertical(media::PixMapHandle pm);
[[nodiscard]] media::OSErr RotatePixMap180(media::PixMapHandle pm);
[[nodiscard]] media::OSErr RotatePixMap90(media::PixMapHandle destination,
                                          media::PixMapHandle source);

[[nodiscard]] media::OSErr FlipGWorldHorizontal(media::GWorldPtr world);
[[nodiscard]] media::OSErr FlipGWorldVertical(media::GWorldPtr world);
[[nodiscard]] media::OSErr RotateGWorld180(media::GWorldPtr world);
[[nodiscard]] media::OSErr RotateGWorld90(media::GWorldPtr destination, media::GWorldPtr source);

// Whether the routines may use the processor's 256-bit instructions when it has them (the
// default); tests turn this off to check the narrower path gives the same pixels.
void AllowWidePixelTransforms(bool allow);
