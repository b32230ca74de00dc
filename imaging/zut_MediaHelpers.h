#pragma once
// Small queries of the media layer: the colour space of an image description, the component
// information of an instance (through component aliases), and bits per pixel by format.

#include <string>

#include "media/Components.h"
#include "media/ImageDescription.h"
#include "media/PixMap.h"

constexpr media::FourCC kColorSpaceExtensionType = media::MakeFourCC("cspc");

// The pixel format in the description's first 'cspc' extension (big-endian), else its depth.
[[nodiscard]] media::OSErr GetDescriptionColorSpace(media::ImageDescriptionHandle desc,
                                                    media::OSType* format);
// The description of a component or instance; with `name`, which must come in empty, also its
// registered name, or the name of the component it stands for when it is an alias.
[[nodiscard]] media::OSErr GetComponentInfoForInstance(media::Component component,
                                                       std::string* name,
                                                       media::ComponentDescription* cd);
// Bits per pixel of a format, asked of the media layer once per format (64 formats at most).
[[nodiscard]] media::OSErr GetPixelFormatBitsCached(media::OSType format, int32_t* bits);
