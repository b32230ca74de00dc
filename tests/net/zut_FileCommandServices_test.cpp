// The file commands' services: the image export is offered only with its runner and dialog.

#include "net/zut_FileCommandServices.h"

#include <gtest/gtest.h>

#include "export/zut_Export.h"

namespace {

TEST(FileCommandServices, ExportIsAvailableOnlyWithItsRunnerAndDialog) {
  zut_FileCommandServices services;
  EXPECT_FALSE(services.ExportAvailable());
  services.runExport = RunExportCommand;
  services.exportAvailable = HasExportDialogRunner;
  SetExportDialogRunner(nullptr);
  EXPECT_FALSE(services.ExportAvailable());
  SetExportDialogRunner([](zut_ExportSettings*, zut_ImageWin*) { return media::userCanceledErr; });
  EXPECT_TRUE(services.ExportAvailable());
  SetExportServices(&services);
  EXPECT_TRUE(ExportCommandAvailable());
  SetExportServices(nullptr);
  EXPECT_FALSE(ExportCommandAvailable());
  SetExportDialogRunner(nullptr);
}

}  // namespace
