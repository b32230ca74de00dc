#include "app/zut_Entry.h"

#include <unistd.h>

#include <memory>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_MediaProbe.h"
#include "app/zut_SystemInfo.h"
#include "app/zut_SystemSettings.h"
#include "kit/CP_Application.h"
#include "kit/CP_Window.h"
#include "media/MediaLayer.h"
#include "media/Resources.h"
#include "sys/InstanceChannel.h"
#include "sys/TerminationSignals.h"

bool MediaLayerInitialised = false;

namespace {

std::string CurrentFolder() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

void RunChecksAndApplication(const std::string& commandLine) {
  InitSystemFlags();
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
  (void)media::OpenProgramResourceFile();  // see above

  if (!IsQuickTime4OrLater()) {
    ShowAlert(kAlertMediaTooOld, 0);
    return;
  }
  bool has16BitGrey = IsDecompressorPresent(media::MakeFourCC("b16g"));
  if (!IsDecompressorPresent(media::MakeFourCC("base")) ||
      !IsDecompressorPresent(media::MakeFourCC("raw ")) ||
      !IsDecompressorPresent(media::MakeFourCC("qdrw"))) {
    ShowAlert(kAlertMediaMissing, 0);
    return;
  }
  if (!has16BitGrey && ShowAlert(kAlertNoDeepGrey, 0) != 0) return;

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
  // A logout ends the program with SIGTERM, a closed terminal with SIGHUP: the run ends as a
  // quit ends it, and takes the patients' pictures in the temporary folder along; a run held up
  // in work that cannot stop takes them along as it ends at once.
  const sys::TerminationSignals termination([](int) { CP_Application::EndRunAtOnce(); },
                                            [] { RemoveRunFoldersNow(); });

  // Listening starts before anything else is set up, so two starts at the same moment end
  // as one program with one preferences file: the one that loses the socket hands over.
  std::unique_ptr<sys::InstanceService> server;
  if (options.lookForRunningInstance) {
    const std::string socketPath = sys::InstanceSocketPath();
    const std::string modulePath = sys::ModulePath();
    const std::string workingFolder = CurrentFolder();
    for (int attempt = 0; attempt < 3; ++attempt) {
      sys::HandOverResult result =
          sys::HandOverToRunningInstance(socketPath, modulePath, commandLine, 3000, workingFolder);
      if (result == sys::HandOverResult::HandedOver) return 0;
      if (socketPath.empty()) break;
      server = std::make_unique<sys::InstanceService>(
          [](const sys::Request& r) { return zut_App::AnswerHandOver(r.code, r.data); },
          [](const sys::Request& r) {
            (void)zut_App::FrameWindowHook(r.code, r.data, r.workingFolder);  // answered
          });
      if (server->Listen(socketPath)) break;
      server.reset();
      // Another program holds the socket: run on without taking requests.
      if (result == sys::HandOverResult::NotSameProgram) break;
    }
  }
  gInstanceServer = server.get();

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
  gInstanceServer = nullptr;
  server.reset();
  DisposePrefs();
  return 0;
}
