#pragma once
// The Open Recent menu, filled from the recent folders and files each time it is asked for.

class CP_Menu;

constexpr int kOpenRecentMenuId = 151;

// "Folders" and its items, a separator, "Files" and its items, a separator and "Clear Menu".
// A list without items shows "No recent folders" / "No recent files" instead.
void BuildOpenRecentMenu(CP_Menu* menu);
