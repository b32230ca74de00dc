/*
 * Fills the application's service tables with functions from the layers above it, so the lower
 * layers can call network queries, export, anonymizing and printing without linking to them. main
 * runs it after the resources are registered and before ProgramEntry. The windows' services go in
 * first and the rest are set on top of them.
 */
#include "program/zut_ProgramWiring.h"

#include "app/zut_AppServices.h"
#include "app/zut_Strings.h"
#include "export/zut_Anonymize.h"
#include "export/zut_Export.h"
#include "export/zut_ExportDlog.h"
#include "export/zut_MetadataExportCommand.h"
#include "export/zut_MovieExport.h"
#include "export/zut_Print.h"
#include "kit/CP_SettingsDialog.h"
#include "media/ExportSettingsDialogs.h"
#include "net/DCMNetQueryDialog.h"
#include "net/dk_NetTools.h"
#include "net/zut_FileCommandServices.h"
#include "windows/zut_ProgramServices.h"

void InstallWholeProgram() {
  InstallProgramServices();
  // The network dialogs come after the windows' layer.
  zut_AppServices::Get().runQueryDialog = RunDicomQueryDialog;
  // Only raises both flags; nothing is reloaded inside the callback.
  zut_AppServices::Get().nodeListsChanged = [] { gPacsListChanged = gQueryPacsListChanged = true; };
  zut_FileCommandServices& files = GetFileCommandServices();
  files.runExport = RunExportCommand;
  SetExportDialogRunner(RunExportDialogAndAskOutput);
  SetMovieExportRunner(ExportSequenceMovie);
  files.exportAvailable = HasExportDialogRunner;
  files.runMetadataExport = RunMetadataExport;
  files.runAnonymize = RunAnonymize;
  SetExportServices(&files);
  InstallPrintServices();
  // The exporters' settings dialogs, shown by the kit in the interface language.
  media::SetSettingsDialogServices(CP_RunSettingsDialog, GetLocalizedString);
}
