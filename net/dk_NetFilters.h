#pragma once
// The modality and date filters of a query, and the texts made of them: one form for the
// dialog to show, one for the query keys.

#include <cstdint>
#include <ctime>
#include <string>

// Flag 0: all modalities; flags 1 to 14 the modalities of kModalityCodes, in order.
constexpr int kModalityCount = 14;
extern const char* const kModalityCodes[kModalityCount];  // "CR", "CT", ... "XA"

struct ModalityFilter {
  uint8_t flags[kModalityCount + 1] = {1};
};

// At most one of today to dateRange is set; the range texts are month/day/year.
struct DateFilter {
  uint8_t filterOn = 0;
  uint8_t today = 0;
  uint8_t yesterday = 0;
  uint8_t lastTwoDays = 0;
  uint8_t lastSevenDays = 0;
  uint8_t dateRange = 0;
  char rangeStart[16] = {};
  char rangeEnd[16] = {};
};

// The dialog's form of a date: month/day/two-digit year, as the range texts are typed.
std::string FormatRangeDate(std::time_t when);
// A new date filter: off, both range texts today's date.
DateFilter MakeDateFilter(std::time_t now);

// For the query: the chosen codes joined by "\" (empty for all modalities). For display: "All
// modalities", or the codes with more than seven cut to the first seven and "...".
std::string ModalityFilterText(const ModalityFilter& filter, bool forDisplay);

// For the query: a DICOM date or date range (YYYYMMDD, YYYYMMDD-YYYYMMDD, YYYYMMDD- or
// -YYYYMMDD); for display: the dates with slashes and " - ". Empty when the filter is off or
// chooses no kind. `now` is the moment the days count from.
std::string DateFilterText(const DateFilter& filter, bool forDisplay, std::time_t now);
