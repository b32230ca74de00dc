#pragma once
// The image window's application side: the application's own commands, whether the
// application is quitting, the window's unsaved derived sequences, and printing through the
// print session that the export layer installs. Without one, printing answers an error, so
// that nothing is reported as done that was not done.

#include <cstdint>
#include <functional>
#include <string>

#include "media/MediaTypes.h"
#include "windows/zut_ImageWinPorts.h"

class CP_M_Commander;
class DOController;
class dk_DicomBaseElem;

// The windows' result codes: kNoPrintSessionErr.
#include "windows/zut_WindowErrors.def"

class zut_ImageWin;
// Prints an image window's frames under the job name; installed by the print session.
using ImageWinPrintRunner =
    std::function<media::OSErr(const std::string& jobName, zut_ImageWin* window)>;
void SetImageWinPrintRunner(ImageWinPrintRunner runner);

// Over the tree below `root`: sequences of kind MIP, MinIP or projection (`projections`) and
// of kind MPR (`reformats`) that have not been saved.
void CountUnsavedDerived(const dk_DicomBaseElem* root, int32_t* projections, int32_t* reformats);

class zut_ImageWinAppServices : public ImageWinAppPort {
 public:
  // `application` receives the application's commands; it and `window` may be null.
  zut_ImageWinAppServices(DOController& controller, CP_M_Commander* application,
                          zut_ImageWin* window = nullptr)
      : controller_(controller), application_(application), window_(window) {}

  [[nodiscard]] media::OSErr Print(const std::string& jobName) override;
  void ObeyApplicationCommand(int32_t command) override;
  bool IsQuitting() override;
  void CountUnsavedDerived(int32_t* mipImages, int32_t* mprSequences) override;
  [[nodiscard]] media::OSErr SaveUnsavedDerived() override;
  // Go To Frame and Layout Setup; the frame chosen goes to the controller as a go-to-frame
  // message.
  void RunGoToFrame() override;
  void RunLayoutSetup(GridLayout* layout) override;
  // Make Preset: the current frame's window under the name the user gives it, in the
  // preferences' level presets.
  void RunMakePreset() override;
  // The Window Width/Center dialog, or the Brightness/Contrast dialog.
  void RunAdjustColors(bool windowLevel, const std::function<void()>& redraw) override;
  // The preferences dialog on its presets tab.
  void OpenPreferencesAtPresets() override;

 private:
  DOController& controller_;
  CP_M_Commander* application_;
  zut_ImageWin* window_;
};
