#pragma once
// The menus that list a sequence's ultrasound regions: the region popup of the measurements
// pane and the marquee button's crop menu. Items are chosen by position.

#include <cstdint>

class CP_Menu;
class dk_SequenceBase;
struct UltrasoundRegion;

// "None", a separator, then "n: type" (or "n") per region, commands 1, 3, 4, ...; without
// regions the single disabled item "No US Regions found".
void FillUSRegionsMenu(CP_Menu* menu, int32_t count, const UltrasoundRegion* regions);

// "Entire Image", "User Selection", a separator, then "Region #n type" per region of the
// sequence (or the disabled "No US Regions found"). The item that matches the current frame's
// crop is checked: a region of the same rectangle, else the user's selection when there is a
// crop, else the entire image. "User Selection" only shows the state; it is never chosen.
void FillCropRegionsMenu(CP_Menu* menu, dk_SequenceBase* sequence);
