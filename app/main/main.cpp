// The program's entry. It links every layer, and gives the application object the services
// of the layers above it.
#include "app/zut_AppServices.h"
#include "app/zut_Entry.h"
#include "components/ComponentFrame.h"
#include "imaging/CImporter.h"
#include "imaging/zut_ImageSource.h"
#include "resources/resources_init.h"

int main(int argc, char** argv) {
  ostrel::InitResources();
  zut_AppServices& services = zut_AppServices::Get();
  services.setUpMediaComponents = [] { (void)dicom::SetUpMediaComponents(); };
  services.unregisterDicomComponents = [] { (void)dicom::UnregisterDicomComponents(); };
  services.disposeAllImporters = [] { DisposeAllImporters(); };
  // The element tree opens its files through real image sources.
  InstallImageSourceFactory();
  return ProgramEntry(argc, argv);
}
