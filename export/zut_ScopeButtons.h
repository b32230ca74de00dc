#pragma once
// The "what" radio buttons of the anonymize and metadata export dialogs: one per file-command
// level, file to marked sequences, in two columns.

#include <cstdint>

class CP_Dialog;
class zut_RadioButtonGroup;

// Adds the seven buttons at `left` under the dialog's first line to `group`; levels above
// `highest`, and the marked sequences unless they are `level`, are disabled; `level`'s button is
// chosen.
void AddScopeButtons(CP_Dialog& dialog, zut_RadioButtonGroup& group, int32_t left, int16_t highest,
                     int16_t level);
