#pragma once
// The kit's file dialogs say what each listed item is (the Type column) in the toolkit's
// language. For the kit's own sources only.

class QFileDialog;

// Gives the dialog the words of the toolkit's catalogues for folders, drives and links, which
// they hold under the file dialog's name rather than under the name the toolkit asks them by.
void CP_TranslateFileTypes(QFileDialog& dialog);
