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

// Sends the module's entry the open or close request of an instance.
ComponentResult Forward(int16_t what, ComponentInstance self, void* storage) {
  const RequestSlots<ComponentInstance> arguments(self);
  ComponentParameters p;
  p.what = what;
  p.params = arguments.Span();
  return ModuleEntry()(p, storage);
}

// Opens the module's instance behind `inst`: the module's open keeps its state as the
// instance's storage, which goes back to `inst` once the state is noted.
OSErr OpenInModule(ExporterInstance* inst) {
  if (inst->opened != nullptr) return noErr;
  if (ModuleEntry() == nullptr) return componentDllLoadErr;
  ComponentInstance self = inst->self;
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
      made->self = RequestArgument<ComponentInstance>(params, 0);
      if (OSErr err = SetComponentInstanceStorage(made->self, made); err != noErr) {
        delete made;
        return err;
      }
      return noErr;
    }
    case kComponentCloseSelect: {
      if (inst == nullptr) return noErr;
      if (inst->opened != nullptr) (void)Forward(kComponentCloseSelect, inst->self, inst->opened);
      (void)SetComponentInstanceStorage(inst->self, nullptr);  // cannot fail while closing
      delete inst;
      return noErr;
    }
    case kComponentCanDoSelect: {
      const auto what = RequestArgument<int16_t>(params, 0);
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

}  // namespace media
