#pragma once
// What the image window asks of its frame grid control and of the application, beyond what
// the controller's ports cover. The frame grid control and the print session fill these in;
// every call has a harmless default so that a window without them does nothing.

#include <cstdint>
#include <functional>
#include <string>

#include "documents/zut_FramesChange.h"
#include "media/MediaTypes.h"
#include "windows/zut_ImageWinPanelRules.h"

class BaseMeasurement;
class dk_DicomBaseElem;
class dk_SequenceBase;
class zut_QTViewerDoc;

class ImageWinGridPort {
 public:
  virtual ~ImageWinGridPort() = default;
  virtual bool IsViewActive() { return false; }
  // True when the current frame's image is larger than its cell, so that its pan shows.
  virtual bool CanScrollCurrentImage() { return false; }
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
  virtual void NotifyFramesChanged(const FramesChange& change) {}
  // The shape the grid view remembers from the last click (the one its context menu is
  // about); null when the view is not active or has not loaded its document.
  virtual BaseMeasurement* GetContextShape() { return nullptr; }
  // The frame (1-based) of the item under the last context click; 0 when none.
  virtual int32_t GetContextFrame() { return 0; }
  // True when the item under the last context click is the grid's current item.
  virtual bool IsContextItemCurrent() { return false; }
  // Lets go of the current frame's selected shapes (and ends one half drawn), redrawn.
  virtual void ClearShapeSelection() {}
  // Takes the tip of the item under the pointer off the view.
  virtual void HideItemTip() {}
  // Redraws the current item after its shapes changed order; nothing without a current item.
  virtual void RedrawCurrentItem(int32_t kind) {}
  // Whether items not rendered yet are drawn later, at idle time; answers the setting before.
  // Idle time waits while a modal dialog runs, so a dialog that previews turns it off.
  virtual bool SetDeferredDrawing(bool on) { return false; }
  // Draws the visible items again, now.
  virtual void RedrawVisibleItems() {}
  // Refreshes the current item and scrolls it into view, centred (the thumbnail strip too
  // unless `keepStrip`); false when the grid could not, and the panel is refreshed instead.
  virtual bool ShowCurrentItem(bool keepStrip) { return false; }
  // The same after a step to another frame of the sequence shown, when nothing else changed.
  virtual bool ShowSteppedFrame() { return ShowCurrentItem(false); }
  // Puts the current item's picture, cropped to the frame's crop rectangle, on the clipboard.
  [[nodiscard]] virtual media::OSErr CopyCurrentItemPicture() { return media::paramErr; }
  // A document that draws the current frame, for values read from its pixels; null without
  // one. It stays the port's.
  virtual zut_QTViewerDoc* CurrentFrameDocument() { return nullptr; }
};

// Printing and the window's own dialogs, handed out of the window.
class ImageWinAppPort {
 public:
  virtual ~ImageWinAppPort() = default;
  [[nodiscard]] virtual media::OSErr Print(const std::string& jobName) { return media::noErr; }
  virtual void RunGoToFrame() {}
  virtual void RunLayoutSetup(GridLayout* layout) {}
  // `redraw` shows the grid's items again after each preview.
  virtual void RunAdjustColors(bool windowLevel, const std::function<void()>& redraw) {}
  virtual void RunMakePreset() {}
  virtual void ObeyApplicationCommand(int32_t command) {}
  virtual bool IsQuitting() { return false; }
  // The preferences dialog at its presets page.
  virtual void OpenPreferencesAtPresets() {}
  // Marks changed: the thumbnail strip and the patient table show them again. `changed` is
  // the one sequence whose mark changed; null when any may have.
  virtual void RefreshMarks(const dk_DicomBaseElem* changed) {}
  // Unsaved derived results of the window (MIP images, MPR sequences) and their saving.
  virtual void CountUnsavedDerived(int32_t* mipImages, int32_t* mprSequences) {
    *mipImages = *mprSequences = 0;
  }
  [[nodiscard]] virtual media::OSErr SaveUnsavedDerived() { return media::noErr; }
  // The patient table's selected row's node when the row stands for a sequence; else null.
  virtual dk_DicomBaseElem* GetSelectedSequenceRow() { return nullptr; }
  // The element of the thumbnail under the last context click; null when none.
  virtual dk_DicomBaseElem* GetClickedThumbnail() { return nullptr; }
};
