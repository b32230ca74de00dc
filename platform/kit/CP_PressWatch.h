#pragma once
// Presses of the mouse as the kit sees them: the pane the last press went to (the innermost
// one; text fields are left out, they take presses of their own), and watchers told of each
// such press before the pane handles it (an edit in place that a press elsewhere ends).

#include <functional>

class CP_Pane;

// Null before the first press, or once the pane pressed last is gone.
CP_Pane* CP_GetLastPressedPane();
// `owner` names the watcher for its removal; a second watcher of one owner replaces the first.
void CP_AddPressWatcher(const void* owner, std::function<void(CP_Pane* pressed)> watcher);
void CP_RemovePressWatcher(const void* owner);
