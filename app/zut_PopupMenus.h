#pragma once
// Menus filled when they are shown: the colour-table menu, and the layout item that matches a
// grid's rows and columns.

#include <cstdint>

class CP_Menu;

// "None", then the built-in tables by their names, then the user's tables by theirs, each group
// after a separator; every item's command is its position.
void FillColorTablesMenu(CP_Menu* menu);

// The Layout menu's index of a grid: 1x1 1, 1x2 2, 2x2 3, 2x3 4, 3x3 5, 3x4 6, 4x4 7; any other
// shape 9 ("Other...").
int16_t MapScopeToIndex(int16_t rows, int16_t columns);
