#pragma once
// What the network dialogs share: their OK and Cancel buttons, and a modal run that gives the
// commander target back afterwards and ends the dialog on a kit exception.

#include <cstdint>
#include <functional>

class CP_Dialog;
class CP_PushButton;
class CP_Window;

// The window a network dialog stays in front of: the given one, else the main frame.
CP_Window* NetDialogParent(CP_Window* parent);

// OK (the default button, message 1) and Cancel (the cancel button, message 2) in the dialog's
// bottom right corner, titled from the common texts.
void AddOKCancelButtons(CP_Dialog& dialog, CP_PushButton** ok = nullptr,
                        CP_PushButton** cancel = nullptr);

// Runs the dialog modally; the message that ended it, or 2 (Cancel) when a kit exception ended
// it. The commander that was the target before is the target again afterwards.
int32_t RunNetDialogModal(CP_Dialog& dialog);

// Called with each network filter dialog once it is built, just before its modal run (tests
// operate the dialog from there). An empty function removes it.
void SetNetDialogHook(std::function<void(CP_Dialog&)> hook);
