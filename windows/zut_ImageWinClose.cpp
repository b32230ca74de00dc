/*
 * Decides whether an image window may close, and counts the windows playing a cine. A close runs
 * through the seam's callbacks in order (count, ask, save, queue the closer), and a refusal leaves
 * the window open with nothing queued. The cine count is one total for all windows, copied to the
 * application object when there is one.
 */
#include "windows/zut_ImageWinClose.h"

#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Strings.h"
#include "resources/zut_Resources.h"

namespace {
constexpr int16_t kClosingEntry = 54;
constexpr int16_t kQuittingEntry = 55;
// ShowAlert's answers for the three buttons.
constexpr int16_t kSaveButton = 0;
constexpr int16_t kCancelButton = 2;

int32_t gPlaying = 0;
std::function<void(bool)> gPreferencesSwitch;
}  // namespace

int32_t UnsavedDerivedAlert(int32_t mipImages, int32_t mprSequences) {
  // Counts of 0 or less mean none: (2, 0) picks the MIP alert, (0, 3) the MPR alert, (2, 3) the
  // one for both.
  if (mipImages <= 0 && mprSequences <= 0) return 0;
  if (mipImages <= 0) return kAlertUnsavedMpr;
  if (mprSequences <= 0) return kAlertUnsavedMip;
  return kAlertUnsavedBoth;
}

bool AttemptCloseImageWindow(const ImageWinCloseSeam& seam, const std::string& title,
                             bool quitting) {
  int32_t mip = 0;
  int32_t mpr = 0;
  // Without this callback both counts stay 0 and the window closes unasked.
  if (seam.countUnsaved) seam.countUnsaved(&mip, &mpr);
  const int32_t alert = UnsavedDerivedAlert(mip, mpr);
  if (alert != 0) {
    SetAlertTextSlot(1, title);
    SetAlertTextSlot(
        2, GetLocalizedString(res::AlertMessages, quitting ? kQuittingEntry : kClosingEntry));
    const int16_t answer = ShowAlert(alert);
    // A negative answer is treated as Cancel; the remaining button closes without saving.
    if (answer == kCancelButton || answer < 0) return false;
    // A missing save callback counts as a failed save, so the results are not dropped silently.
    if (answer == kSaveButton && !(seam.saveUnsaved && seam.saveUnsaved())) return false;
  }
  if (seam.queueCloser) seam.queueCloser();
  return true;
}

void CinePlayCount::Increase() {
  ++gPlaying;
  // The application's own count decides the enabling of the commands that a cine must not
  // meet (Preferences, Check for Update, Support).
  if (gApp != nullptr) gApp->cinePlayingCount = gPlaying;
  // Only the step from 0 to 1 tells the switch; a second playing window does not repeat it.
  if (gPlaying == 1 && gPreferencesSwitch) gPreferencesSwitch(false);
}

void CinePlayCount::Decrease() {
  // An unmatched call is ignored, so the count cannot go below 0.
  if (gPlaying <= 0) return;
  --gPlaying;
  if (gApp != nullptr) gApp->cinePlayingCount = gPlaying;
  if (gPlaying == 0 && gPreferencesSwitch) gPreferencesSwitch(true);
}

int32_t CinePlayCount::Get() { return gPlaying; }

void CinePlayCount::SetPreferencesSwitch(std::function<void(bool)> setPreferencesEnabled) {
  gPreferencesSwitch = std::move(setPreferencesEnabled);
}
