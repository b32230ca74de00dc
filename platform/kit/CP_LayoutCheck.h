#pragma once
// Whether a window lays out its texts: every label, check box and button shows its text whole,
// and no two texts run into each other. Tests open each dialog in each language and ask.

#include <string>
#include <vector>

class CP_Pane;

// What is wrong with the texts of the visible panes under `root` (root included), one line per
// finding: "cut: <text>" for a text that passes its pane's bounds, "overlap: <text> / <text>"
// for two texts whose rectangles meet. Empty when every text fits.
std::vector<std::string> CP_FindLayoutFaults(CP_Pane& root);
