#pragma once
// What the image window asks of its frame grid control and of the application, beyond what
// the controller's ports cover. The frame grid control and the print session fill these in;
// every call has a harmless default so that a window without them does nothing.

#include <cstdint>
#include <string>

#include "media/MediaTypes.h"
#include "windows/zut_ImageWinPanelRules.h"

class dk_SequenceBase;

class ImageWinGridPort {
 public:
  virtual ~ImageWinGridPort() = default;
  virtual bool IsViewActive() { return false; }
  virtual bool CanRunCine() { return false; }
  virtual bool IsReadyToPlay() { return false; }
  virtual bool HasRenderedFrame() { return false; }
  virtual bool IsVoiWindowingActive() { return false; }
  virtual GridLayout GetLayout() { return GridLayout{1, 1}; }
  // Plays from frame `frame` (1-based) with the loop mode (1 none, 2 loop, 3 sweep).
  [[nodiscard]] virtual media::OSErr PlayCine(int32_t frame, bool forward, int32_t loopMode) {
    return media::paramErr;
  }
  virtual void StopCine() {}
  virtual bool AllFramesCached(dk_SequenceBase* sequence) { return false; }
  virtual double GetMeasuredFrameRate() { return 0; }
  // Milliseconds of cine time since the run started.
  virtual int64_t GetCineClockMs() { return 0; }
  // Frames whose shapes changed: `target` a frame number, 0 the current frame, -1 all.
  virtual void NotifyFramesChanged(int32_t kind, int32_t target, bool redrawItems,
                                   bool redrawCurrent) {}
};

// Printing and the window's own dialogs, handed out of the window.
class ImageWinAppPort {
 public:
  virtual ~ImageWinAppPort() = default;
  [[nodiscard]] virtual media::OSErr Print(const std::string& jobName) { return media::noErr; }
  virtual void RunGoToFrame() {}
  virtual void RunLayoutSetup(GridLayout* layout) {}
  virtual void RunAdjustColors(bool windowLevel) {}
  virtual void RunMakePreset() {}
  virtual void ObeyApplicationCommand(int32_t command) {}
  virtual bool IsQuitting() { return false; }
  virtual void RunMaskSubtraction() {}
  // The preferences dialog at its presets page.
  virtual void OpenPreferencesAtPresets() {}
  virtual void RunSplitSeries() {}
  // Marks changed: the thumbnail strip and the patient table show them again.
  virtual void RefreshMarks() {}
  // Unsaved derived results of the window (MIP images, MPR sequences) and their saving.
  virtual void CountUnsavedDerived(int32_t* mipImages, int32_t* mprSequences) {
    *mipImages = *mprSequences = 0;
  }
  [[nodiscard]] virtual media::OSErr SaveUnsavedDerived() { return media::noErr; }
};
