/*
 * Gathers name and version pairs for the media libraries, asking Qt, OpenJPEG and FFmpeg at run
 * time but taking the JPEG version from its headers.
 */
#include "media/LibraryVersions.h"

#include <jpeglib.h>
#include <openjpeg.h>

#include <QtCore/QtGlobal>
#include <cstdio>

#include "media/Modules.h"

#define OSTREL_TEXT(x) #x
// The extra step expands x first; # alone would quote the macro's name.
#define OSTREL_EXPANDED_TEXT(x) OSTREL_TEXT(x)

namespace media {

std::vector<std::pair<std::string, std::string>> LinkedLibraryVersions() {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("Qt", qVersion());
  out.emplace_back("OpenJPEG", opj_version());
#ifdef LIBJPEG_TURBO_VERSION
  out.emplace_back("libjpeg-turbo", OSTREL_EXPANDED_TEXT(LIBJPEG_TURBO_VERSION));
#else
  // The number is major times ten plus minor, so 62 gives "6.2".
  out.emplace_back("libjpeg", std::to_string(JPEG_LIB_VERSION / 10) + "." +
                                  std::to_string(JPEG_LIB_VERSION % 10));
#endif
  // FFmpeg lives in the movie export module; asking its version opens it, as an export would.
  using VersionText = const char* (*)();
  const auto ffmpeg = reinterpret_cast<VersionText>(
      ModuleSymbol("movie_export", "ostrel_movie_export_ffmpeg_version"));
  out.emplace_back("FFmpeg", ffmpeg != nullptr ? ffmpeg() : "not available");
  return out;
}

}  // namespace media
