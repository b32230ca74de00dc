#pragma once
// A modeless window of the program's own (a long operation's progress) comes up in front of
// the document window the user works in: that window is deactivated meanwhile (a tool tip
// showing is hidden), and made active again with the keyboard back where it was when the
// modeless window goes.

void CP_DeactivateFrontDocumentWindow();
void CP_ReactivateFrontDocumentWindow();
