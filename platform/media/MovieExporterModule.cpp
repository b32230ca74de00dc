// The entry the program finds the movie exporters by in the module "movie_export" (see
// MovieExporterLoader.cpp).
#include "media/MovieExporter.h"

extern "C" {
#include <libavutil/avutil.h>
}

extern "C" [[gnu::visibility("default")]] media::ComponentResult ostrel_movie_exporter_entry(
    const media::ComponentParameters& params, void* storage) {
  return media::MovieExporterEntry(params, storage);
}

extern "C" [[gnu::visibility("default")]] const char* ostrel_movie_export_ffmpeg_version() {
  return av_version_info();
}
