#pragma once
// The small modal dialogs of the image commands. Each is built in code, runs its own modal
// loop and answers what the user accepted; a refused value selects its field and beeps, and
// the dialog stays open.

#include <cstdint>
#include <functional>
#include <string>

class CP_Dialog;
class CP_Window;
class dk_SequenceBase;

// Go To Frame: the frame number the user chose (1 to the sequence's frame count), 0 when the
// dialog was cancelled. An empty field is ignored.
int32_t RunGoToFrameDialog(CP_Window* window, dk_SequenceBase* sequence);

// Layout Setup: rows and columns, each 1 to 32. They keep the values passed in unless the user
// accepts; true when accepted.
bool RunLayoutSetupDialog(int16_t* columns, CP_Window* window, int16_t* rows);

// Make Preset: the name the user gave the window {width, centre} (never empty), or an empty
// text when the dialog was cancelled. An empty name is refused.
std::string RunMakePresetDialog(CP_Window* window, float width, float centre);

// Calibrate Sequence: asks for the true length of a line just drawn, whose length in the
// sequence's units is `length` (millimetres when the sequence has a calibration or a pixel
// spacing, else pixels). True when the user accepted; `calibration` is then the sequence's new
// calibration in millimetres per pixel, 0 when the user chose Reset. Nothing is asked for a line
// without length.
bool RunSequenceCalibrationDialog(CP_Window* window, dk_SequenceBase* sequence, float length,
                                  float* calibration);

// Runs a built image dialog modally, after the hook below: the message that ended it, Cancel
// when a kit exception ended it. The commander that was the target is the target again after.
int32_t RunImageDialog(CP_Dialog& dialog);

// Called with each dialog once it is built, just before its modal run (tests operate the
// dialog from there). An empty function removes it.
void SetImageDialogHook(std::function<void(CP_Dialog&)> hook);

constexpr int32_t kLayoutSetupMaximum = 32;
// The calibration dialog's Reset button.
constexpr int32_t kCalibrationResetMessage = 7064;
