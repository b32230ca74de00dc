#pragma once
// What the program asks of its text fields beyond editing them: which single-line field has
// the keyboard (Undo then takes back its typing), and a log's newest line kept in sight.

class CP_TextField_SingleLine;
class CP_TextField_MS_MultiLine;

// The single-line field that has the keyboard now, null when none does.
CP_TextField_SingleLine* CP_GetFocusedSingleLineField();
// Scrolls the end of the field's text into sight, the insertion point there.
void CP_ShowTextEnd(CP_TextField_MS_MultiLine& field);
