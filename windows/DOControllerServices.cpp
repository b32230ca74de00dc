#include "windows/DOControllerServices.h"

namespace {
DOExportServices* gExportServices = nullptr;
}

DOExportServices* GetExportServices() { return gExportServices; }

void SetExportServices(DOExportServices* services) { gExportServices = services; }

bool ExportCommandAvailable() {
  return gExportServices != nullptr && gExportServices->ExportAvailable();
}

bool AnonymizeCommandAvailable() {
  return gExportServices != nullptr && gExportServices->AnonymizeAvailable();
}
