#include "net/dk_NetFilters.h"

#include <cstdio>
#include <cstring>

#include "app/zut_Strings.h"
#include "resources/zut_Resources.h"

const char* const kModalityCodes[kModalityCount] = {"CR", "CT", "DR", "DX", "MG", "MR", "NM",
                                                    "OT", "PT", "RF", "RG", "SC", "US", "XA"};

namespace {

constexpr std::time_t kOneDay = 86400;
constexpr std::time_t kSixDays = 6 * kOneDay;
// The display shows seven codes in full: seven codes and their separators are 20 characters.
constexpr int kShownCodes = 7;
constexpr size_t kShownCodesLength = 20;

struct Ymd {
  int year = 0, month = 0, day = 0;
};

Ymd LocalDate(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  return Ymd{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::string QueryDate(const Ymd& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d", d.year, d.month, d.day);
  return text;
}

std::string SlashedDate(const Ymd& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d", d.year, d.month, d.day);
  return text;
}

// A range text as typed: month, day and year separated by single characters; a number that
// cannot be read counts as 0. Two-digit years below 69 are in this century, the others in the
// last; a year written with four digits is taken as written.
Ymd ParseRangeText(const char* text) {
  int numbers[3] = {0, 0, 0};
  const char* p = text;
  for (int k = 0; k < 3; ++k) {
    int value = 0;
    int read = 0;
    if (std::sscanf(p, "%d%n", &value, &read) != 1) break;
    numbers[k] = value;
    p += read;
    if (*p == '\0') break;
    ++p;  // the separator
  }
  Ymd d{numbers[2], numbers[0], numbers[1]};
  if (d.year >= 0 && d.year < 100) d.year += d.year < 69 ? 2000 : 1900;
  return d;
}

std::string RangeQuery(const DateFilter& f, std::time_t now) {
  if (f.rangeStart[0] != '\0') {
    std::string text = QueryDate(ParseRangeText(f.rangeStart)) + "-";
    if (f.rangeEnd[0] != '\0') text += QueryDate(ParseRangeText(f.rangeEnd));
    return text;
  }
  const Ymd end = f.rangeEnd[0] != '\0' ? ParseRangeText(f.rangeEnd) : LocalDate(now);
  return "-" + QueryDate(end);
}

std::string RangeDisplay(const DateFilter& f, std::time_t now) {
  if (f.rangeStart[0] == '\0') return std::string();
  std::string text = std::string(f.rangeStart) + " - ";
  text += f.rangeEnd[0] != '\0' ? std::string(f.rangeEnd) : SlashedDate(LocalDate(now));
  return text;
}

}  // namespace

std::string FormatRangeDate(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char text[16];
  // The C locale's date form, whatever the user's locale: the range parser reads month first.
  std::strftime(text, sizeof text, "%m/%d/%y", &tm);
  return text;
}

DateFilter MakeDateFilter(std::time_t now) {
  DateFilter f;
  const std::string today = FormatRangeDate(now);
  std::snprintf(f.rangeStart, sizeof f.rangeStart, "%s", today.c_str());
  std::snprintf(f.rangeEnd, sizeof f.rangeEnd, "%s", today.c_str());
  return f;
}

std::string ModalityFilterText(const ModalityFilter& filter, bool forDisplay) {
  constexpr int16_t kAllModalitiesEntry = 218;
  if (filter.flags[0] != 0)
    return forDisplay ? GetLocalizedString(res::ExportAndNetworkTexts, kAllModalitiesEntry)
                      : std::string();
  std::string text;
  int count = 0;
  for (int i = 1; i <= kModalityCount; ++i) {
    if (filter.flags[i] == 0) continue;
    if (!text.empty()) text += '\\';
    text += kModalityCodes[i - 1];
    ++count;
  }
  if (forDisplay && count > kShownCodes) text = text.substr(0, kShownCodesLength) + "...";
  return text;
}

std::string DateFilterText(const DateFilter& f, bool forDisplay, std::time_t now) {
  if (f.filterOn == 0) return std::string();
  auto one = [&](std::time_t when) {
    return forDisplay ? FormatRangeDate(when) : QueryDate(LocalDate(when));
  };
  // DICOM's range has no blanks around the dash; the display keeps them.
  const char* dash = forDisplay ? " - " : "-";
  if (f.today) return one(now);
  if (f.yesterday) return one(now - kOneDay);
  if (f.lastTwoDays) return one(now - kOneDay) + dash + one(now);
  if (f.lastSevenDays) return one(now - kSixDays) + dash + one(now);
  if (f.dateRange) return forDisplay ? RangeDisplay(f, now) : RangeQuery(f, now);
  return std::string();
}
