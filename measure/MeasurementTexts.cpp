/*
 * Supplies the wording, number formats, unit names and settings that measurement labels are built
 * from. Formats are checked letter by letter before they are handed out, falling back from the
 * interface language to English and then to an empty string. Settings are fetched through an
 * installed function at each request, and MeasurementSettingsFrom turns a preferences record into
 * them.
 */
#include "measure/MeasurementTexts.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "app/dk_Preferences.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_FrameShapes.h"
#include "media/Resources.h"
#include "resources/zut_Resources.h"

namespace measure {

std::string GetMeasurementText(int16_t entry) {
  return GetLocalizedString(res::MeasurementTexts, entry);
}

// On failure `letters` may hold the conversions found so far, so the result has to be tested
// first. "%-5.1f%%" yields "f", since a doubled percent sign takes no argument.
bool FormatConversions(std::string_view format, std::string* letters) {
  letters->clear();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i >= format.size()) return false;
    if (format[i] == '%') continue;
    while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) ++i;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
    if (i < format.size() && format[i] == '.') {
      ++i;
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
    }
    if (i >= format.size() || std::strchr("cdfgs", format[i]) == nullptr) return false;
    letters->push_back(format[i]);
  }
  return true;
}

std::string GetMeasurementFormat(int16_t entry, std::string_view conversions) {
  std::string letters;
  std::string format = GetMeasurementText(entry);
  // Order counts as well as number: "sd" does not pass for "ds", because the arguments are handed
  // over by position.
  if (FormatConversions(format, &letters) && letters == conversions) return format;
  format = media::GetIndString(res::MeasurementTexts, entry);
  if (FormatConversions(format, &letters) && letters == conversions) return format;
  return {};
}

std::string GetPixelUnitText(int32_t unit) {
  if (unit == 1) return GetMeasurementText(kTextHounsfield);
  if (unit == 2) return GetMeasurementText(kTextOpticalDensity);
  if (unit == kUnitGray) return GetMeasurementText(kTextGray);
  if (unit == kUnitRelativeDose) return GetMeasurementText(kTextRelativeDose);
  if (unit >= kUnitNamedFirst) {
    const std::string name = PixelValueUnitName(unit);
    // The blank is added only to a name that exists, so a unit without one leaves no stray space
    // after the number.
    return name.empty() ? name : " " + name;
  }
  return {};
}

std::string GetRegionUnitText(int32_t code) {
  // Code 3, for example, gives entry 44, kTextCentimetres.
  if (code >= 1 && code <= 12)
    return GetMeasurementText(static_cast<int16_t>(code + kRegionUnitTexts));
  return GetMeasurementText(kTextPixels);
}

namespace {
std::function<MeasurementSettings()>& SettingsSource() {
  // Being local, the holder is built at first use, so a source can be installed even during static
  // initialisation.
  static std::function<MeasurementSettings()> source;
  return source;
}
}  // namespace

MeasurementSettings GetMeasurementSettings() {
  const std::function<MeasurementSettings()>& source = SettingsSource();
  return source ? source() : MeasurementSettings{};
}

void SetMeasurementSettingsSource(std::function<MeasurementSettings()> source) {
  SettingsSource() = std::move(source);
}

MeasurementSettings MeasurementSettingsFrom(const zut_Prefs* prefs) {
  MeasurementSettings s;
  if (prefs == nullptr || !prefs->HasRecord()) return s;
  const PrefsRecord& r = prefs->Record();
  s.measurementColour =
      media::RGBColor{r.measurementColor.red, r.measurementColor.green, r.measurementColor.blue};
  s.selectionColour =
      media::RGBColor{r.currentMeasurementColor.red, r.currentMeasurementColor.green,
                      r.currentMeasurementColor.blue};
  // Only the value 1 switches this on; without a record it keeps its default, which is on.
  s.regionCalibration = r.usloFlag == 1;
  return s;
}

}  // namespace measure
