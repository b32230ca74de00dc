/*
 * Converts the image window's values to popup items and field texts and back, with 1-based item
 * numbers and 16.16 zooms. Typed text goes through one strict number reader before the zoom or
 * frame rules judge its range, and a refusal comes back as an empty optional. The colour-table and
 * layout popups are mapped in both directions, so a change of item order must reach both functions
 * of a pair. Apart from constant tables, nothing is kept between calls.
 */
#include "windows/zut_ImageWinPanelRules.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/zut_Commands.h"
#include "kit/CP_Menu.h"
#include "tables/ZUTRecallPopup.h"

namespace {
// Smallest first, as the enlarge step walks them.
constexpr std::array<int32_t, 13> kAscending = {
    FixedRatio(1, 20), FixedRatio(1, 10), FixedRatio(1, 8), FixedRatio(1, 4), FixedRatio(1, 2),
    FixedRatio(3, 4),  kFixedOne,         FixedRatio(5, 4), FixedRatio(3, 2), 2 * kFixedOne,
    4 * kFixedOne,     8 * kFixedOne,     16 * kFixedOne};
constexpr std::array<int32_t, 13> kDescending = {
    16 * kFixedOne,   8 * kFixedOne,     4 * kFixedOne,    2 * kFixedOne,    FixedRatio(3, 2),
    FixedRatio(5, 4), kFixedOne,         FixedRatio(3, 4), FixedRatio(1, 2), FixedRatio(1, 4),
    FixedRatio(1, 8), FixedRatio(1, 10), FixedRatio(1, 20)};

std::string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// A whole text that reads as a number: leading blanks and trailing blanks allowed.
std::optional<double> ReadNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod leaves errno alone on success, so an old ERANGE would reject a good number.
  errno = 0;
  const double v = std::strtod(begin, &end);
  if (end == begin || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  while (*end == ' ') ++end;
  if (*end != '\0') return std::nullopt;
  return v;
}
}  // namespace

int32_t FactorToFixed(double factor) {
  const double f = std::round(factor * kFixedOne);
  // The limits are applied while the value is still a double, since casting one outside int32_t is
  // undefined.
  if (f > INT32_MAX) return INT32_MAX;
  if (f < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(f);
}

const std::array<int32_t, 13>& ZoomLevels() { return kDescending; }

int32_t EnlargedZoom(int32_t zoom) {
  for (int32_t level : kAscending) {
    // Strictly above, so a zoom already on a level moves on: 3/4 goes to 1, and 0.6 goes to 3/4.
    if (level > zoom) return level;
  }
  return zoom > INT32_MAX / 2 ? INT32_MAX : zoom * 2;
}

int32_t ReducedZoom(int32_t zoom) {
  for (int32_t level : kDescending) {
    if (level < zoom) return level;
  }
  return zoom / 2;
}

std::string ZoomFieldEditText(int32_t zoom) {
  const double z = static_cast<double>(zoom) / kFixedOne;
  return Format("%G", std::round(z * 10000.0) / 100.0);
}

std::string ZoomFieldText(int32_t zoom) {
  const double z = static_cast<double>(zoom) / kFixedOne;
  // The small addition settles ties upwards: 1/8 is exactly 12.5, which would otherwise round to
  // the even 12 instead of 13.
  return Format("%.0f%%", z * 100.0 + 0.005);
}

std::optional<int32_t> ParseZoomField(const std::string& text) {
  const std::optional<double> v = ReadNumber(text);
  // Above 1,000,000 % the value no longer fits a 16.16 zoom; the zoom limits cap far below.
  if (!v || *v <= 0 || *v > 1e6) return std::nullopt;
  // Rounds to hundredths of a percent, as the edit text does: "12.5" becomes 1250, then 0.125,
  // then 8192. An entry below 0.005 rounds to 0 and is refused next.
  const int32_t zoom = FactorToFixed(std::round(*v * 100.0) / 10000.0);
  if (zoom <= 0) return std::nullopt;
  return zoom;
}

std::optional<int32_t> ParseFrameField(const std::string& text, int32_t frameCount) {
  const std::optional<double> v = ReadNumber(text);
  if (!v || *v != std::floor(*v)) return std::nullopt;
  if (*v < 1 || *v > frameCount) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::string FrameCounterText(const std::string& format, uint32_t k, uint32_t n) {
  // The format comes from a string list: only "%u" markers are honoured.
  std::string out;
  const uint32_t values[2] = {k, n};
  int used = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // With values 3 and 12, "%u of %u" gives "3 of 12"; a third marker or any other percent sign
    // is copied unchanged.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'u' && used < 2) {
      out += std::to_string(values[used++]);
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

ColorTableChoice ChooseColorTableItem(int32_t item, int32_t firstGroupCount) {
  const int32_t t = firstGroupCount;
  if (item <= 0) return {};
  // Items 2 and t + 3 are the separators; choosing one applies no table.
  if (item == 2 || item == t + 3) return {ColorTableChoice::kRedisplay, 0};
  if (item == 1) return {ColorTableChoice::kApply, 0};
  const int32_t n = item - 2;
  // With t = 4, items 3 to 6 give tables 1 to 4, and item 8 has n = 6, giving table -1.
  return {ColorTableChoice::kApply, n <= t ? n : t - n + 1};
}

int32_t ColorTablePopupItem(int32_t table, int32_t firstGroupCount, int32_t secondGroupCount) {
  if (table > 0 && table <= firstGroupCount) return table + 2;
  if (table < 0 && -table <= secondGroupCount) return firstGroupCount - table + 2 + 1;
  return 1;
}

std::optional<GridLayout> LayoutOfItem(int32_t item) {
  static constexpr GridLayout kLayouts[7] = {{1, 1}, {1, 2}, {2, 2}, {2, 3},
                                             {3, 3}, {3, 4}, {4, 4}};
  if (item < 1 || item > 7) return std::nullopt;
  return kLayouts[item - 1];
}

int32_t LayoutItemOf(GridLayout layout) {
  for (int32_t item = 1; item <= 7; ++item) {
    if (*LayoutOfItem(item) == layout) return item;
  }
  return 9;
}

int32_t LayoutCommandOf(GridLayout layout) {
  const int32_t item = LayoutItemOf(layout);
  return item == 9 ? cmd::LayoutOther : cmd::Layouts.At(item - 1);
}

int32_t LayoutPayload(GridLayout layout) {
  // The mask keeps a negative column count from spilling into the rows; 2 x 3 gives 0x00020003.
  return static_cast<int32_t>((static_cast<uint32_t>(layout.rows) << 16) |
                              (static_cast<uint32_t>(layout.columns) & 0xFFFF));
}

std::array<std::string, 4> SelectionFieldTexts(const media::Rect& r) {
  const int32_t top = r.top, left = r.left, bottom = r.bottom, right = r.right;
  if (bottom <= top || right <= left) return {" ", " ", " ", " "};
  return {std::to_string(left), std::to_string(top), std::to_string(right - left),
          std::to_string(bottom - top)};
}

ColorsMenuChoice ClassifyColorsMenuItem(int32_t item, int32_t d, int32_t filePresets,
                                        bool greyscale) {
  using C = ColorsMenuChoice;
  if (item == 0) return {};
  if (item == 1) return {C::kDefaultColors, 0};
  if (item == d) return {C::kAdjustColors, 0};
  if (!greyscale) return {C::kInvalid, 0};
  // The default colours take the place of the file's first preset, so e is at least 1 and file
  // presets start at number 2.
  const int32_t e = filePresets < 1 ? 1 : filePresets;
  if (item >= 2 && item <= e) return {C::kFilePreset, item};
  if (item == d - 2) return {C::kEditPresets, 0};
  if (item == d - 3) return {C::kMakePreset, 0};
  // With e = 2 and d = 11, items 4 to 6 are user presets 1 to 3; the separators 3, 7 and 10 end as
  // invalid.
  if (item >= e + 2 && item <= d - 5) return {C::kUserPreset, item - e - 1};
  return {C::kInvalid, 0};
}

void UpdateZoomMenu(CP_Menu& menu, int32_t zoom, bool fit, int32_t minimum, int32_t maximum) {
  static constexpr int32_t kThousandths[13] = {16000, 8000, 4000, 2000, 1500, 1250, 1000,
                                               750,   500,  250,  125,  100,  50};
  const std::array<int32_t, 13>& levels = ZoomLevels();
  // Rounding to thousandths absorbs the fixed-point error: 1/20 is stored as 3277, about 50.003
  // thousandths, and still matches 50.
  const int64_t z = static_cast<int64_t>(static_cast<double>(zoom) / kFixedOne * 1000.0 + 0.5);
  UncheckAllMenuItems(&menu);
  for (int i = 0; i < 13 && i + 1 <= menu.CountItems(); ++i) {
    CP_MenuItem* item = menu.GetItem(i + 1);
    if (i < 6) item->enabled = levels[static_cast<size_t>(i)] <= maximum;
    if (i > 6) item->enabled = levels[static_cast<size_t>(i)] >= minimum;
    item->checked = z == kThousandths[i];
  }
  // Item 15 lies outside the loop and may be checked together with a level; a shorter menu can
  // lack it.
  if (CP_MenuItem* fitItem = menu.GetItem(15)) fitItem->checked = fit;
}
