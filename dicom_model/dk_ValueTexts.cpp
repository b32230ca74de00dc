/*
 * Turns stored DICOM and EXIF values into display text, picks default grids and copies raw EXIF
 * bytes. The date and time formatters check the shape of the text, not whether month or hour is in
 * range, and hand back anything of another shape as it came.
 */
#include "dicom_model/dk_ValueTexts.h"

#include <cstdio>
#include <cstring>

#include "app/zut_Strings.h"
#include "resources/zut_Resources.h"

// The length alone selects the plain form; the dotted one must also have its dots in place.
// "20240315" has its month at 4 and its day at 6 and gives 15/03/2024; "00240315" gives 15/03/24.
char* FormatDicomDate(char* out, const char* date) {
  const size_t length = std::strlen(date);
  const bool plain = length == 8;
  const bool dotted = length == 10 && date[4] == '.' && date[7] == '.';
  if (!plain && !dotted) {
    // memmove allows `out` and `date` to be the same buffer.
    std::memmove(out, date, length + 1);
    return out;
  }
  const char* month = date + (plain ? 4 : 5);
  const char* day = date + (plain ? 6 : 8);
  const bool shortYear = date[0] == '0' && date[1] == '0';
  // Built in a local buffer first, because `out` may be the text being read. Eleven bytes hold ten
  // characters and the terminator.
  char result[11];
  std::snprintf(result, sizeof result, "%.2s/%.2s/%.*s", day, month, shortYear ? 2 : 4,
                shortYear ? date + 2 : date);
  std::memcpy(out, result, std::strlen(result) + 1);
  return out;
}

namespace {

bool AllDigits(const std::string& s, size_t from, size_t count) {
  // Checked first so that the loop can't read past the end of the text.
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

std::string FormatDicomTimeText(const std::string& time) {
  // Padding is stripped only from the working copy; a text that doesn't qualify is returned with
  // its padding.
  std::string t = time;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  // A fraction is accepted only after six digits: "101530.25" gives 10:15:30, while "1015" comes
  // back unchanged.
  const bool rest = digits == t.size() || (t[digits] == '.' && digits == 6);
  if (!rest || digits != 6) return time;
  std::string out = t.substr(0, 2);
  for (size_t at = 2; at < digits; at += 2) out += ":" + t.substr(at, 2);
  return out;
}

// "2024:03:15 10:20:30" becomes 15/03/2024 10:20:30. Everything from position 10 on, the space
// included, is appended as it stands, so a date alone works too.
std::string FormatExifDateTime(const std::string& text) {
  const bool shaped = text.size() >= 10 && AllDigits(text, 0, 4) && text[4] == ':' &&
                      AllDigits(text, 5, 2) && text[7] == ':' && AllDigits(text, 8, 2) &&
                      (text.size() == 10 || text[10] == ' ');
  if (!shaped) return text;
  return text.substr(8, 2) + "/" + text.substr(5, 2) + "/" + text.substr(0, 4) + text.substr(10);
}

void PregnancyStatusText(char* out, size_t size, int32_t code) {
  // Entries 77 to 80 of the DICOM data view's list, in the interface language.
  constexpr int16_t kFirstStatusEntry = 77;
  // Code 1 reads entry 77 and code 4 entry 80; any other code is shown as its number.
  if (code >= 1 && code <= 4)
    std::snprintf(
        out, size, "%s",
        GetLocalizedString(res::DataViewTexts, static_cast<int16_t>(kFirstStatusEntry + code - 1))
            .c_str());
  else
    std::snprintf(out, size, "%d", code);
}

// Takes the first layout with enough cells: 5 frames get 2 x 3. Counts above 16 get 3 x 3, and
// zero or less leaves 0 x 0.
void GridLayoutForCount(int32_t count, int32_t* rows, int32_t* columns) {
  static const struct {
    int32_t upTo, rows, columns;
  } kLayouts[] = {{1, 1, 1}, {2, 1, 2}, {4, 2, 2}, {6, 2, 3}, {9, 3, 3}, {12, 3, 4}, {16, 4, 4}};
  *rows = *columns = 0;
  if (count <= 0) return;
  for (const auto& l : kLayouts) {
    if (count <= l.upTo) {
      *rows = l.rows;
      *columns = l.columns;
      return;
    }
  }
  *rows = *columns = 3;
}

namespace {

media::OSErr CopyFrom(bool valuePresent, media::Handle value, char* out, media::Size skip) {
  if (!valuePresent || out == nullptr || value == nullptr) return media::paramErr;
  const media::Size size = media::GetHandleSize(value);
  // A value no longer than the skipped prefix copies nothing, leaves `out` untouched and still
  // returns success.
  if (size > skip) media::BlockMoveData(*value + skip, out, size - skip);
  return media::noErr;
}

}  // namespace

media::OSErr CopyExifUserComment(const void*, bool valuePresent, media::Handle value, char* out) {
  return CopyFrom(valuePresent, value, out, 8);
}

media::OSErr CopyExifValueBytes(const void*, bool valuePresent, media::Handle value, char* out) {
  return CopyFrom(valuePresent, value, out, 0);
}

const char* LookupCodeText(uint16_t code, const CodeTextRow* table) {
  // Codes are 16-bit values kept in signed rows: read back as unsigned, so that a table can
  // list 0xFFFF (EXIF's "Uncalibrated" colour space) after its small codes.
  for (const CodeTextRow* row = table; row != nullptr && row->text != nullptr; ++row) {
    const uint16_t rowCode = static_cast<uint16_t>(row->code);
    if (code > rowCode) continue;
    // The rows ascend, so once a row's code is larger the wanted one can't follow.
    if (code < rowCode) break;
    return row->text;
  }
  return "Unknown";
}
