#pragma once
// The DICOM overlay planes of an image: each plane decoded into an 8-bit grey world, kept in
// the frame cache under its own keys, and drawn over the image in the palette colour of its
// plane number.

#include <cstdint>
#include <functional>

#include "dicom_model/dk_FrameDisplayState.h"
#include "imaging/zut_ImageBuffer.h"
#include "imaging/zut_ImageSource.h"
#include "media/Components.h"
#include "media/GWorld.h"

// The frame-cache key of plane `plane` (from 1) of image `imageIndex`.
constexpr int32_t OverlayFrameKey(int32_t imageIndex, int32_t plane) {
  return static_cast<int32_t>(static_cast<uint32_t>(imageIndex) +
                              static_cast<uint32_t>(plane) * 0x1000000u);
}

// A new grey world (format 40, white where the plane is clear) holding overlay plane `frame`
// of the DICOM importer's current image.
[[nodiscard]] media::OSErr NewOverlayGWorld(int32_t frame, media::ComponentInstance importer,
                                            media::GWorldPtr* out);

// How the planes of a frame reach a destination that shows it turned or mirrored: the frame's
// orientation and the transform between its pixels and the destination, as rectangle mappings
// (each false when a corner does not map).
struct OverlayPlacement {
  FrameDisplayState orientation;
  std::function<bool(const media::Rect& destination, media::Rect* image)> toImage;
  std::function<bool(const media::Rect& image, media::Rect* destination)> toDestination;
};

class zut_Prefs;

// Draws the overlay planes of image `imageIndex` of the source into `destRect` of the world,
// each in the colour of the preferences' palette entry for its plane (black without a palette).
// Without a placement the frame fills `destRect`, unturned. With one, `destRect` is the part of
// the destination the frame shows: each plane is turned like the frame and drawn where the
// transform puts its part that shows. A plane that does not lie inside the frame is skipped.
// With a cache, planes are read back from it under (OverlayFrameKey, ownerKey) or stored there
// once decoded. The importer's image index is put back.
[[nodiscard]] media::OSErr DrawSourceFrame(zut_ImageSource* source, int32_t imageIndex,
                                           media::GWorldPtr destination,
                                           const media::Rect* destRect, zut_ImageBuffer* cache,
                                           int32_t ownerKey, const zut_Prefs* palette,
                                           const OverlayPlacement* placement = nullptr);
