// The movie exporters' side in the program. Their code (MovieExporter.cpp) and FFmpeg's
// libraries, a hundred with their codecs' own, are the module "movie_export": they would cost
// every start more than all the other libraries together, and only an export needs them. The
// module is opened the first time an exporter is asked anything.
#include "media/Modules.h"
#include "media/MovieExporter.h"

namespace media {

ComponentResult MovieExporterEntry(const ComponentParameters& params, void* storage) {
  using Entry = ComponentResult (*)(const ComponentParameters&, void*);
  static const auto entry =
      reinterpret_cast<Entry>(ModuleSymbol("movie_export", "ostrel_movie_exporter_entry"));
  if (entry == nullptr) return componentDllLoadErr;
  return entry(params, storage);
}

ComponentResult MovieExportAddDataSource(ComponentInstance ci, FourCC trackType, TimeScale scale,
                                         int32_t* trackID, MovieExportGetPropertyProc getProperty,
                                         MovieExportGetDataProc getData, void* refCon) {
  return CallComponentFunction(ci, kMovieExportAddDataSourceSelect, trackType, scale, trackID,
                               getProperty, getData, refCon);
}

ComponentResult MovieExportFromProceduresToDataRef(ComponentInstance ci, Handle dataRef,
                                                   FourCC dataRefType) {
  return CallComponentFunction(ci, kMovieExportFromProceduresToDataRefSelect, dataRef, dataRefType);
}

ComponentResult MovieExportSetSettingsFromAtomContainer(ComponentInstance ci,
                                                        QTAtomContainer settings) {
  return CallComponentFunction(ci, kMovieExportSetSettingsFromAtomContainerSelect, settings);
}

ComponentResult MovieExportGetSettingsAsAtomContainer(ComponentInstance ci,
                                                      QTAtomContainer* settings) {
  return CallComponentFunction(ci, kMovieExportGetSettingsAsAtomContainerSelect, settings);
}

ComponentResult MovieExportGetFileNameExtension(ComponentInstance ci, OSType* extension) {
  return CallComponentFunction(ci, kMovieExportGetFileNameExtensionSelect, extension);
}

ComponentResult MovieExportGetSourceMediaType(ComponentInstance ci, OSType* mediaType) {
  return CallComponentFunction(ci, kMovieExportGetSourceMediaTypeSelect, mediaType);
}

ComponentResult MovieExportValidate(ComponentInstance ci, Movie movie, Track onlyThisTrack,
                                    bool* valid) {
  return CallComponentFunction(ci, kMovieExportValidateSelect, movie, onlyThisTrack, valid);
}

}  // namespace media
