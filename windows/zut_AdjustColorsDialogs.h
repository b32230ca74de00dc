#pragma once
// The two colour adjustment dialogs of the image window: Window Width/Center and
// Brightness/Contrast. Each value has a slider, up/down arrows and a field to type it in, with
// the range it may take; a popup offers the presets. With Preview on, every change shows on the
// current frame at once. OK applies the values over the window's scope; Cancel puts the frame
// back as it was when the dialog opened.

#include <cstdint>
#include <functional>

class CP_Menu;
class CP_Window;
class DOController;
class dk_SequenceBase;
class zut_Prefs;
struct FrameDisplayState;

// Both need the current frame's display state; without one they do nothing. `redraw` (may be
// empty) shows the frame again after each change the dialog makes.
void RunWindowLevelDialog(CP_Window* window, DOController& controller,
                          const std::function<void()>& redraw = {});
void RunBrightnessContrastDialog(CP_Window* window, DOController& controller,
                                 const std::function<void()>& redraw = {});

// The presets of the Window Width/Center dialog: items 1..e' for the file's window presets (one
// "Original" item when the file has fewer than two), then, with user presets, a separator and
// the user presets. When no file preset and no user preset is exactly (width, centre), a
// separator and a disabled "Custom Values" follow. Answers the item showing those values.
int32_t FillWindowPresetsPopup(CP_Menu& menu, dk_SequenceBase* sequence, const zut_Prefs* prefs,
                               float width, float centre);
// "Original", a separator and a disabled "Custom Values": item 1 when both values are 0, else 3.
int32_t FillBrightnessContrastPresetsPopup(CP_Menu& menu, int32_t brightness, int32_t contrast);
// The width and centre an item of the window presets stands for: item 1 the frame's defaults,
// the file's and the user's presets, and for any other item the frame's current values.
void GetLevelPresetValues(dk_SequenceBase* sequence, const zut_Prefs* prefs,
                          const FrameDisplayState& current, int32_t item, float* width,
                          float* centre);

// Sends the values to the window's controller, which applies them over its scope.
void ApplyWindowLevel(DOController& controller, float width, float centre);
void ApplyBrightnessContrast(DOController& controller, int32_t brightness, int32_t contrast);

// Whether each dialog previews; both start on, and each keeps its state for the run.
bool& WindowLevelPreviewState();
bool& BrightnessContrastPreviewState();
