#pragma once
// The versions of the libraries the media layer runs on, as the loaded libraries report them
// (the JPEG library only says which version it was built against).

#include <string>
#include <utility>
#include <vector>

namespace media {

// {name, version} for Qt, OpenJPEG, libjpeg-turbo and FFmpeg, in that order.
std::vector<std::pair<std::string, std::string>> LinkedLibraryVersions();

}  // namespace media
