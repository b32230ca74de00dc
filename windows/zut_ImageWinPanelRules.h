#pragma once
// The image window's value rules shared by its commands, its tool panel and its command
// status: zoom steps and the zoom field, the colour-table popup, the layout popup, the frame
// counter and the selection fields. Zooms are 16.16 fixed-point values (65536 = 100 %).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "dicom_model/dk_FrameDisplayState.h"  // kFixedOne
#include "media/Geometry.h"

// 16.16 of n / d, rounded to nearest.
constexpr int32_t FixedRatio(int32_t n, int32_t d) {
  return static_cast<int32_t>((static_cast<int64_t>(n) * kFixedOne * 2 + d) / (2 * d));
}
// 16.16 of a factor (1.0 = 100 %), rounded half away from zero.
int32_t FactorToFixed(double factor);

// The zoom levels of the zoom menu and the zoom commands, largest first: 16, 8, 4, 2, 3/2,
// 5/4, 1, 3/4, 1/2, 1/4, 1/8, 1/10, 1/20.
const std::array<int32_t, 13>& ZoomLevels();

class CP_Menu;
// The zoom popup's menu (the thirteen levels, a separator, "Fit in Window") for a frame of
// zoom `zoom` (16.16) within `minimum`..`maximum`: levels above 100 % are enabled up to the
// maximum, levels below it down to the minimum, 100 % is left alone; the level equal to the
// zoom in thousandths is checked, and "Fit in Window" when the frame fits the window.
void UpdateZoomMenu(CP_Menu& menu, int32_t zoom, bool fit, int32_t minimum, int32_t maximum);

// One step up from `zoom` (0 when there is no display state): the first level above it, or
// twice it from 16 on.
int32_t EnlargedZoom(int32_t zoom);
// One step down: the first level below it, or half of it at 1/20 and below.
int32_t ReducedZoom(int32_t zoom);

// What the zoom field shows while it is being edited: the zoom in percent to two decimals.
std::string ZoomFieldEditText(int32_t zoom);
// What it shows otherwise ("%.0f%%").
std::string ZoomFieldText(int32_t zoom);
// The zoom typed in the field; none for a text that is no number above 0.
std::optional<int32_t> ParseZoomField(const std::string& text);

// The frame typed in the frame counter: a whole number 1..frameCount, else none.
std::optional<int32_t> ParseFrameField(const std::string& text, int32_t frameCount);
// "k of N" as the frame counter shows it, from the format of the string list.
std::string FrameCounterText(const std::string& format, uint32_t k, uint32_t n);

// The colour-table popup: item 1 "None", a separator, the first group's T tables, a
// separator, the second group's tables (numbered -1, -2 ... as colour-table indices).
struct ColorTableChoice {
  enum Kind { kNothing, kRedisplay, kApply } kind = kNothing;
  int32_t table = 0;  // the frame's colour-table index when applied
};
ColorTableChoice ChooseColorTableItem(int32_t item, int32_t firstGroupCount);
// The popup item that shows colour-table index `table`; 1 for none or a table not offered.
int32_t ColorTablePopupItem(int32_t table, int32_t firstGroupCount, int32_t secondGroupCount);

// Layout popup items 1..7 are (rows x columns) 1x1, 1x2, 2x2, 2x3, 3x3, 3x4, 4x4; 9 is
// "Other...".
struct GridLayout {
  int32_t rows = 0;
  int32_t columns = 0;
  friend bool operator==(const GridLayout&, const GridLayout&) = default;
};
std::optional<GridLayout> LayoutOfItem(int32_t item);
int32_t LayoutItemOf(GridLayout layout);
// The layout command whose menu item carries the check mark for `layout` (cmd::Layouts, or
// cmd::LayoutOther).
int32_t LayoutCommandOf(GridLayout layout);
// The 25/2 payload: columns in the low 16 bits, rows in the high ones.
int32_t LayoutPayload(GridLayout layout);

// The four selection fields (left, top, width, height) for a rectangle; an empty rectangle
// shows one blank in each.
std::array<std::string, 4> SelectionFieldTexts(const media::Rect& rect);

// The presets menu of the colour section, for a greyscale DICOM frame with `filePresets`
// presets of its file (at least 1): item 1 the default colours, items 2..e the file's presets,
// a separator, the user's presets, a separator, "Make Preset...", "Edit Presets...", a
// separator, "Adjust Colors..." (the last item, d). Other frames offer only the first and
// the last item.
struct ColorsMenuChoice {
  enum Kind {
    kNothing,
    kDefaultColors,
    kFilePreset,
    kUserPreset,
    kMakePreset,
    kEditPresets,
    kAdjustColors,
    kInvalid
  } kind = kNothing;
  int32_t preset = 0;  // 1-based
  friend bool operator==(const ColorsMenuChoice&, const ColorsMenuChoice&) = default;
};
ColorsMenuChoice ClassifyColorsMenuItem(int32_t item, int32_t itemCount, int32_t filePresets,
                                        bool greyscale);
