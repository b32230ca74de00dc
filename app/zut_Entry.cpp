#include "app/zut_Entry.h"

#include <memory>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_MediaProbe.h"
#include "app/zut_SystemSettings.h"
#include "kit/CP_Application.h"
#include "kit/CP_Window.h"
#include "media/MediaLayer.h"
#include "media/Resources.h"
#include "sys/InstanceChannel.h"

bool MediaLayerInitialised = false;

namespace {

void RunChecksAndApplication(const std::string& commandLine) {
  SetUpInterfaceMetrics();
  CP_Desktop::Get().SetWindowSizeLimits({480, 320, 4096, 4096});
  SetUpInterfaceFonts();

  MediaLayerInitialised = media::InitializeMediaLayer() == media::noErr;
  if (media::EnterMovies() != media::noErr) {
    ShowPlainMessageBox(
        "Ostrel Medical Viewer requires QuickTime v4.1 or later to be installed on your system.",
        "Please do a full installation of QuickTime and try again.\rQuickTime is free and "
        "available from " +
            MediaLibraryDownloadAddress() + ".",
        kPlainMessageIconError);
    return;
  }
  // The program goes on whatever this answers; lookups then find nothing.
  media::OpenProgramResourceFile();

  if (!IsQuickTime4OrLater()) {
    ShowAlert(20101, 0);
    return;
  }
  bool has16BitGrey = IsDecompressorPresent(media::MakeFourCC("b16g"));
  if (!IsDecompressorPresent(media::MakeFourCC("base")) ||
      !IsDecompressorPresent(media::MakeFourCC("raw ")) ||
      !IsDecompressorPresent(media::MakeFourCC("qdrw"))) {
    ShowAlert(20102, 0);
    return;
  }
  if (!has16BitGrey && ShowAlert(20103, 0) != 0) return;

  zut_App app;
  app.SetCommandLine(commandLine);
  app.Run();
}

}  // namespace

int ProgramEntry(int argc, char** argv, const zut_EntryOptions& options) {
  std::unique_ptr<CP_KitStart> kit;
  try {
    kit = std::make_unique<CP_KitStart>(argc, argv);
  } catch (...) {
  }
  const std::string commandLine = sys::JoinCommandLine(argc, argv);

  if (options.lookForRunningInstance) {
    sys::HandOverResult result = sys::HandOverToRunningInstance(
        sys::InstanceSocketPath(), sys::ModulePath(), commandLine);
    if (result == sys::HandOverResult::HandedOver) return 0;
  }

  try {
    RunChecksAndApplication(commandLine);
  } catch (...) {
    // Whatever escaped has been reported where it could be; the program ends in order.
  }

  if (MediaLayerInitialised) {
    media::ExitMovies();
    media::TerminateMediaLayer();
    MediaLayerInitialised = false;
  }
  DisposePrefs();
  return 0;
}
