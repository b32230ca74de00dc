// The entry the program finds the movie exporters by in the module "movie_export" (see
// MovieExporterLoader.cpp).
#include "media/MovieExporter.h"

extern "C" [[gnu::visibility("default")]] media::ComponentResult ostrel_movie_exporter_entry(
    const media::ComponentParameters& params, void* storage) {
  return media::MovieExporterEntry(params, storage);
}
