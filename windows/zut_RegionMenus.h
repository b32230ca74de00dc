#pragma once
// The menus that list a sequence's ultrasound regions: the region popup of the measurements
// pane, the marquee button's crop menu and the export dialog's crop menu. Items are chosen by
// position.

#include <cstdint>

#include "media/Geometry.h"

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

// The region's pixels as a 16-bit rectangle (top, left, bottom, right), bottom and right one
// past its last pixel.
media::Rect UltrasoundRegionRect(const UltrasoundRegion& region);

// The export dialog's crop menu: "Entire Image" (1), "Custom Values" (2, never chosen by hand),
// "User Selection" (3; "No user selection found", disabled, without one), a separator, then
// "Region #n type" per region from command 5 (or the disabled "No US Regions found").
void FillRegionScopeMenu(CP_Menu* menu, const UltrasoundRegion* regions, int32_t count,
                         bool hasSelection);
// Checks the item of the crop menu above that matches `scope` (in the frame's image pixels):
// the entire image for an empty scope (answer 1); the frame's own crop when it equals the scope
// (answer 3); every region of that rectangle (answer its command, unless the frame's crop
// matched). 0 when nothing matches. Without a crop of its own the user selection is disabled.
int32_t CheckLayoutMenuItem(CP_Menu* menu, const media::Rect& frameCrop, const media::Rect& scope,
                            const UltrasoundRegion* regions, int32_t count);
