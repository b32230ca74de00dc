#pragma once
// The OK and Cancel buttons the program's own dialogs share.

#include <cstdint>

class CP_Dialog;
class CP_PushButton;

// OK (the default button, message 1) and Cancel (the cancel button, message 2) at the dialog's
// bottom right, `gap` pixels apart, as wide as the wider title needs and titled from the common
// texts. The buttons are handed out where asked for.
void PlaceOKCancelButtons(CP_Dialog& dialog, int32_t gap, CP_PushButton** ok = nullptr,
                          CP_PushButton** cancel = nullptr);
