#include "app/zut_AppServices.h"

#include <cstdio>

#include "app/dk_FileSpec.h"

namespace {

zut_AppServices Defaults() {
  zut_AppServices s;
  s.setUpMediaComponents = [] {};
  s.unregisterDicomComponents = [] {};
  s.makeFrameCache = [](uint64_t, uint64_t) { return std::make_unique<zut_AppOwnedObject>(); };
  s.openDocument = [](const dk_FileSpec* spec, int32_t kind) {
    if (spec) {
      std::fprintf(stderr, "ostrel-viewer: opening '%s' is not available yet\n",
                   spec->GetPath().c_str());
    }
  };
  s.disposeAllImporters = [] {};
  return s;
}

}  // namespace

zut_AppServices& zut_AppServices::Get() {
  static zut_AppServices services = Defaults();
  return services;
}

void zut_AppServices::Reset() { Get() = Defaults(); }
