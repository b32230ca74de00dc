#pragma once
// Pixel worlds made by depth code, by pixel format or from an image description, rebuilt
// after their pixels were purged, and prepared the same way (white, black pen); copies between
// worlds, pictures of worlds and inversion of a rectangle of a world.

#include <cstdint>

#include "media/GWorld.h"
#include "media/ImageDescription.h"
#include "media/Picture.h"

// The creation flag the builders pass to the media layer when a caller sets theirs.
constexpr media::GWorldFlags kGWorldCreationFlag = 0x1000;

[[nodiscard]] media::OSErr NewGWorldForDepth(media::GWorldPtr* world, int16_t depth, int16_t width,
                                             int16_t height, int32_t creationFlag);
[[nodiscard]] media::OSErr NewGWorldForDescriptionDepth(media::GWorldPtr* world,
                                                        media::ImageDescriptionHandle desc,
                                                        int16_t width, int16_t height,
                                                        int32_t creationFlag);
[[nodiscard]] media::OSErr NewGWorldForFormat(media::GWorldPtr* world, media::OSType format,
                                              int16_t width, int16_t height, int32_t creationFlag);
[[nodiscard]] media::OSErr NewGWorldForDescription(media::GWorldPtr* world,
                                                   media::ImageDescriptionHandle desc,
                                                   int16_t width, int16_t height,
                                                   int32_t creationFlag);
// NewGWorldForDescription over pixels the caller owns and keeps for the world's lifetime, rows
// `rowBytes` apart; they are left as they are.
[[nodiscard]] media::OSErr NewGWorldForDescriptionOver(media::GWorldPtr* world,
                                                       media::ImageDescriptionHandle desc,
                                                       int16_t width, int16_t height,
                                                       media::Ptr pixels, int64_t rowBytes);
[[nodiscard]] media::OSErr UpdateGWorldForDescriptionDepth(media::GWorldPtr* world,
                                                           media::ImageDescriptionHandle desc,
                                                           int16_t width, int16_t height);
[[nodiscard]] media::OSErr UpdateGWorldForDescription(media::GWorldPtr* world,
                                                      media::ImageDescriptionHandle desc,
                                                      int16_t width, int16_t height);
void InitGWorldPixels(media::GWorldPtr world);

[[nodiscard]] media::OSErr CopyGWorldBits(media::GWorldPtr destination, media::GWorldPtr source,
                                          const media::Rect* sourceRect,
                                          const media::Rect* destinationRect, int16_t mode);
// Source rectangle default: the source's bounds; destination default: the source rectangle.
[[nodiscard]] media::OSErr CopyPixMapBits(media::PixMapHandle source,
                                          media::PixMapHandle destination,
                                          const media::Rect* sourceRect,
                                          const media::Rect* destinationRect, int16_t mode,
                                          media::RgnHandle mask);
// A new world holding `rect` of the source (its whole port rectangle without one).
[[nodiscard]] media::OSErr NewGWorldFromRect(media::GWorldPtr* world, media::GWorldPtr source,
                                             const media::Rect* rect, int32_t creationFlag);

// The depth code of a description, 33..40 for grey ones; 0 without a description.
int16_t GetDescriptionDepth(media::ImageDescriptionHandle desc);

[[nodiscard]] media::OSErr GWorldToPicture(media::GWorldPtr world, const media::Rect* rect,
                                           media::PicHandle* picture, int32_t creationFlag);
[[nodiscard]] media::OSErr GWorldToPictureViaDecompress(media::GWorldPtr world,
                                                        const media::Rect* rect,
                                                        media::PicHandle* picture,
                                                        int32_t creationFlag);
// Inverts the colours of `rect` of the world (all of it without one): indexed worlds of 2 to 8
// bits through their colour table, the others pixel by pixel.
[[nodiscard]] media::OSErr InvertGWorldRect(media::GWorldPtr world, const media::Rect* rect,
                                            int32_t creationFlag);
