#pragma once
// Whether a window lays out its texts and controls: every text a pane shows (labels, check
// boxes, buttons, popups, fields, tabs, group titles, table cells and the panes above the kit
// that report theirs, the texts drawn over images among them) shows whole inside its room and
// inside the panes around it, nothing the pane draws over its texts hides part of one, no two
// texts run into each other (two of one pane too, where the pane keeps them apart), and no
// control lies over another or over a text. Tests open each window and
// dialog in each language, with the longest values a user meets, and ask.

#include <string>
#include <vector>

class CP_Pane;

// What is wrong with the visible panes under `root` (root included), one line per finding:
// "cut: <text>" for a text that passes its room (a label drawn on an image that passes its
// cell), "outside: <text>" for one that passes a pane around it, "covered: <text>" for one that
// something its pane draws over texts (a selection frame) meets, "overlap: <a> / <b>" for two
// texts or controls that meet (a control without a text is named by its kind). Empty when
// everything fits.
std::vector<std::string> CP_FindLayoutFaults(CP_Pane& root);
