#pragma once

#include <cstdint>

// What the Frame/Sequence scope acts on; the number is the one kept in the preferences.
enum DOScopeMode : int32_t { kScopeCurrentFrame = 1, kScopeWholeSequence = 2 };
// What the window's content pane shows.
enum DOContentMode : int32_t { kContentImage = 1, kContentDicomData = 2 };
// What a cine run plays: the sequence, or the series sequence after sequence (the Play Scope
// menu's items in order).
enum DOPlayScope : int32_t { kPlaySequence = 0, kPlaySeries = 1 };
