#pragma once
// Drawing pixel maps into the current port through the media layer's decompression path,
// with a matrix that maps a source rectangle onto a destination rectangle, and copies between
// offscreens.

#include <cstdint>

#include "imaging/COffscreen.h"
#include "media/AtomContainer.h"
#include "media/GWorld.h"
#include "media/ImageCodec.h"
#include "media/Region.h"

// Draws `sourceRect` of the pixel map (all of it without one) onto `destRect` of the current
// port (the source rectangle's place without one); both must lie inside their bounds.
[[nodiscard]] media::OSErr DrawPixMapWithMatrix(media::PixMapHandle pixMap, media::RgnHandle mask,
                                                const media::Rect* destRect, media::CodecQ accuracy,
                                                const media::Rect* sourceRect, int16_t mode);
// The same with the destination world made current for the call.
[[nodiscard]] media::OSErr DrawGWorldWithMatrix(media::GWorldPtr destination,
                                                media::GWorldPtr source, media::CodecQ accuracy,
                                                const media::Rect* sourceRect,
                                                const media::Rect* destRect, int16_t mode);
// The whole source scaled onto the whole destination at the best accuracy.
[[nodiscard]] media::OSErr CopyOffscreenToOffscreen(COffscreen* destination, COffscreen* source);
// One frame of a one-source effect (the description's 'what' type) over the source world's
// pixels, drawn into the port. A source whose pixels cannot be locked draws nothing.
[[nodiscard]] media::OSErr DecompressIntoGWorld(media::QTAtomContainer effectDescription,
                                                media::GWorldPtr source, media::CGrafPtr port);
