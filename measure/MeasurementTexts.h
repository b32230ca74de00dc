#pragma once
// The texts of the measurement labels (string list 1212 in the interface language) and the
// settings the shapes read from the preferences.
//
// Label formats are printf formats that come from the translated lists: a format is used only
// when its conversions are exactly the ones the caller passes, else the English one is, so a
// damaged or mistaken translation can never read arguments that are not there.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "media/Geometry.h"

class zut_Prefs;

namespace measure {

// Entries of the list.
enum MeasurementText : int16_t {
  kTextHounsfield = 10,
  kTextOpticalDensity = 11,
  kTextLineRound = 14,
  kTextLine = 15,
  kTextAngle = 16,
  kTextCalibrationPixels = 17,
  kTextCalibrationCentimetres = 18,
  kTextCalibrationMillimetres = 19,
  kTextPixelValue = 20,
  kTextPixelValueDensity = 21,
  kTextPixelValueColour = 22,
  kTextValue = 23,
  kTextValueDensity = 24,
  kTextValueColour = 25,
  kTextAreaPixelsRound = 26,
  kTextAreaPixels = 27,
  kTextAreaCentimetres = 28,
  kTextAreaMillimetres = 29,
  // With statistics: pixels rounded, pixels, cm2, mm2; three decimals, then two.
  kTextAreaStatisticsDensity = 30,
  kTextAreaStatistics = 34,
  kTextMillimetres = 38,
  kTextPixels = 39,
  kTextSquarePixels = 41,
  kTextCentimetres = 44,
  kTextRegionCentimetres2 = 49,
  kTextAreaRegion = 54,
  kTextAreaRegionRound = 55,
  kTextLineRegion = 56,
  kTextLineRegionDeltas = 57,
  kTextAreaStatisticsRegion = 58,
  kTextAreaStatisticsRegionRound = 59,
  kTextAngleLegs = 67,
  kTextArrowTip = 68,
  kTextNewComment = 69,
  kTextGray = 70,
  kTextRelativeDose = 71,
  // Real values (dose grids, parametric maps), to six significant digits.
  kTextPixelValueReal = 72,
  kTextValueReal = 73,
  kTextAreaStatisticsReal = 74,  // pixels rounded, pixels, cm2, mm2
};
// The unit text of region unit code 1..12 is entry code + kRegionUnitTexts.
constexpr int16_t kRegionUnitTexts = 41;

// The entry in the interface language, else in English; empty when neither has it.
std::string GetMeasurementText(int16_t entry);

// The conversion letters of a printf format in order ("dfs" for "L%d, %.2f %s"); none when
// it holds a conversion a label never uses (a '*' width, %n, a length modifier).
bool FormatConversions(std::string_view format, std::string* letters);

// The format of `entry` when its conversions are `conversions`, else the English entry's
// when those are; empty otherwise.
std::string GetMeasurementFormat(int16_t entry, std::string_view conversions);

// The entry filled with the arguments, whose conversions the caller names.
template <typename... Args>
std::string FormatMeasurementText(int16_t entry, std::string_view conversions, Args... args) {
  const std::string format = GetMeasurementFormat(entry, conversions);
  if (format.empty()) return {};
  char buffer[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(buffer, sizeof buffer, format.c_str(), args...);
#pragma GCC diagnostic pop
  return n < 0 ? std::string() : std::string(buffer);
}

// " HU" for unit 1, " OD" for unit 2, " Gy" and the relative dose's mark for 3 and 4, a blank
// and its name for a named unit, empty otherwise.
std::string GetPixelUnitText(int32_t unit);
// The text of an ultrasound region's physical unit code: "%", "dB", "cm" ... for 1..12, "pix"
// for any other code.
std::string GetRegionUnitText(int32_t code);

// What the shapes read from the preferences (their defaults without preferences).
struct MeasurementSettings {
  media::RGBColor measurementColour{0xFFFF, 0xFFFF, 0x0000};
  media::RGBColor selectionColour{0x0000, 0xFFFF, 0x0000};
  // Lines and area shapes take their calibration from the sequence's ultrasound regions.
  bool regionCalibration = true;
};
// The settings in force: what the source the program installs answers, the defaults until one
// is installed. Shapes ask at the moment they draw or measure, so a changed preference shows at
// the next draw.
MeasurementSettings GetMeasurementSettings();
void SetMeasurementSettingsSource(std::function<MeasurementSettings()> source);
// The settings a preferences record gives; the defaults without preferences or record.
MeasurementSettings MeasurementSettingsFrom(const zut_Prefs* prefs);

}  // namespace measure
