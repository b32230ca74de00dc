// The program's entry. It links every layer, and gives the application object the services
// of the layers above it.
#include "app/zut_AppServices.h"
#include "app/zut_Entry.h"
#include "export/zut_Anonymize.h"
#include "export/zut_Export.h"
#include "export/zut_ExportDlog.h"
#include "export/zut_MetadataExportCommand.h"
#include "export/zut_MovieExport.h"
#include "net/DCMNetQueryDialog.h"
#include "net/dk_NetTools.h"
#include "net/zut_FileCommandServices.h"
#include "resources/resources_init.h"
#include "windows/zut_ProgramServices.h"

int main(int argc, char** argv) {
  ostrel::InitResources();
  InstallProgramServices();
  // The network dialogs come after the windows' layer.
  zut_AppServices::Get().runQueryDialog = RunDicomQueryDialog;
  zut_AppServices::Get().nodeListsChanged = [] { gPacsListChanged = gQueryPacsListChanged = true; };
  zut_FileCommandServices& files = GetFileCommandServices();
  files.runExport = RunExportCommand;
  SetExportDialogRunner(RunExportDialogAndAskOutput);
  SetMovieExportRunner(ExportSequenceMovie);
  files.exportAvailable = HasExportDialogRunner;
  files.runMetadataExport = RunMetadataExport;
  files.runAnonymize = RunAnonymize;
  SetExportServices(&files);
  return ProgramEntry(argc, argv);
}
