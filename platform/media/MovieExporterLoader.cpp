// The movie exporters' side in the program. Their code (MovieExporter.cpp) and FFmpeg's
// libraries, a hundred with their codecs' own, are the module "movie_export": they would cost
// every start more than all the other libraries together, and only an export needs them.
//
// The start itself asks every exporter whether it exports from procedures, to list the
// formats; an instance therefore answers opening, closing and the requests it knows it takes
// without the module, which is opened for the first request that needs the exporter's work.
#include <new>

#include "media/Modules.h"
#include "media/MovieExporter.h"

namespace media {
namespace {

using Entry = ComponentResult (*)(const ComponentParameters&, void*);

// The storage of an instance: the module's own state once the module has opened it.
struct ExporterInstance {
  ComponentInstance self = nullptr;
  void* opened = nullptr;
};

// What every exporter takes beside the standard requests (the module answers any other).
constexpr int16_t kKnownRequests[] = {
    kMovieExportFromProceduresToDataRefSelect,
    kMovieExportAddDataSourceSelect,
    kMovieExportValidateSelect,
    kMovieExportGetSettingsAsAtomContainerSelect,
    kMovieExportSetSettingsFromAtomContainerSelect,
    kMovieExportGetFileNameExtensionSelect,
    kMovieExportGetSourceMediaTypeSelect,
};

Entry ModuleEntry() {
  static const auto entry =
      reinterpret_cast<Entry>(ModuleSymbol("movie_export", "ostrel_movie_exporter_entry"));
  return entry;
}

ComponentResult Forward(int16_t what, intptr_t arg, void* storage) {
  const intptr_t args[] = {arg};
  ComponentParameters p;
  p.what = what;
  p.params = std::span<const intptr_t>(args, 1);
  return ModuleEntry()(p, storage);
}

// Opens the module's instance behind `inst`: the module's open keeps its state as the
// instance's storage, which goes back to `inst` once the state is noted.
OSErr OpenInModule(ExporterInstance* inst) {
  if (inst->opened != nullptr) return noErr;
  if (ModuleEntry() == nullptr) return componentDllLoadErr;
  const auto self = reinterpret_cast<intptr_t>(inst->self);
  const ComponentResult r = Forward(kComponentOpenSelect, self, nullptr);
  void* state = GetComponentInstanceStorage(inst->self);
  if (state != inst && state != nullptr) {
    if (r == noErr) {
      inst->opened = state;
    } else {
      (void)Forward(kComponentCloseSelect, self, state);  // a failed open is closed at once
    }
  }
  if (OSErr err = SetComponentInstanceStorage(inst->self, inst); err != noErr) return err;
  if (r != noErr) return static_cast<OSErr>(r);
  return inst->opened != nullptr ? noErr : componentDllLoadErr;
}

}  // namespace

ComponentResult MovieExporterEntry(const ComponentParameters& params, void* storage) {
  auto* inst = static_cast<ExporterInstance*>(storage);
  switch (params.what) {
    case kComponentOpenSelect: {
      if (params.ParamCount() < 1) return paramErr;
      auto* made = new (std::nothrow) ExporterInstance;
      if (made == nullptr) return memFullErr;
      made->self = reinterpret_cast<ComponentInstance>(params.Param(0));
      if (OSErr err = SetComponentInstanceStorage(made->self, made); err != noErr) {
        delete made;
        return err;
      }
      return noErr;
    }
    case kComponentCloseSelect: {
      if (inst == nullptr) return noErr;
      if (inst->opened != nullptr)
        (void)Forward(kComponentCloseSelect, reinterpret_cast<intptr_t>(inst->self), inst->opened);
      (void)SetComponentInstanceStorage(inst->self, nullptr);  // cannot fail while closing
      delete inst;
      return noErr;
    }
    case kComponentCanDoSelect: {
      const auto what = static_cast<int16_t>(params.Param(0));
      if (what >= kComponentVersionSelect && what <= kComponentOpenSelect) return 1;
      for (int16_t known : kKnownRequests)
        if (what == known) return 1;
      // Asked before an open too, when the module's state is still null.
      if (ModuleEntry() == nullptr) return 0;
      return ModuleEntry()(params, inst != nullptr ? inst->opened : nullptr);
    }
    case kComponentVersionSelect:
      if (ModuleEntry() == nullptr) return componentDllLoadErr;
      return ModuleEntry()(params, nullptr);
    default:
      if (inst == nullptr) return badComponentInstance;
      if (OSErr err = OpenInModule(inst); err != noErr) return err;
      return ModuleEntry()(params, inst->opened);
  }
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

ComponentResult MovieExportDoUserDialog(ComponentInstance ci, Movie movie, Track onlyThisTrack,
                                        TimeValue startTime, TimeValue duration, bool* canceled) {
  return CallComponentFunction(ci, kMovieExportDoUserDialogSelect, movie, onlyThisTrack, startTime,
                               duration, canceled);
}

ComponentResult MovieExportValidate(ComponentInstance ci, Movie movie, Track onlyThisTrack,
                                    bool* valid) {
  return CallComponentFunction(ci, kMovieExportValidateSelect, movie, onlyThisTrack, valid);
}

}  // namespace media
