#pragma once
// Menus filled when they are shown: the colour-table menu, and the layout item that matches a
// grid's rows and columns.

#include <cstdint>
#include <memory>

class CP_Menu;

// The menus shared by every window: the image context menu (541), the files view's (542), the
// measurement context menu (547), the colour-table menu (529, filled with the tables) and the
// DICOM data view's (543) and the file table's (545). Each
// is read once from the resources, in the interface language, and then kept; null for another
// id or a resource that does not read.
std::shared_ptr<CP_Menu> GetSharedMenu(int16_t id);
// Forgets the kept menus (the interface language changed, or at the end).
void ReleaseSharedMenus();

// "None", then the built-in tables by their names, then the user's tables by theirs, each group
// after a separator; every item's command is its position.
void FillColorTablesMenu(CP_Menu* menu);

// The Layout menu's index of a grid: 1x1 1, 1x2 2, 2x2 3, 2x3 4, 3x3 5, 3x4 6, 4x4 7; any other
// shape 9 ("Other...").
int16_t MapScopeToIndex(int16_t rows, int16_t columns);
