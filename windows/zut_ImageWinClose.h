#pragma once
// Closing an image window: the question about unsaved derived results (MIP images, MPR
// sequences) and the count of windows playing a cine, which keeps Preferences disabled.

#include <cstdint>
#include <functional>
#include <string>

// The alert that asks about unsaved derived results; 0 when there are none.
int32_t UnsavedDerivedAlert(int32_t mipImages, int32_t mprSequences);

// What a close needs of its window.
struct ImageWinCloseSeam {
  std::function<void(int32_t* mipImages, int32_t* mprSequences)> countUnsaved;
  // True when everything was saved.
  std::function<bool()> saveUnsaved;
  std::function<void()> queueCloser;
};

// Asks when needed, then queues the closer; false when the window stays ("Cancel", or a save
// that failed).
bool AttemptCloseImageWindow(const ImageWinCloseSeam& seam, const std::string& title,
                             bool quitting);

// The application's count of windows playing a cine, kept in the application object's own
// count too. Preferences (command 17), Check for Update and Support are disabled while it is
// above 0; `setPreferencesEnabled` is told on each change across 0.
class CinePlayCount {
 public:
  static void Increase();
  static void Decrease();
  static int32_t Get();
  static void SetPreferencesSwitch(std::function<void(bool enabled)> setPreferencesEnabled);
};
