/*
 * Looks up interface texts in numbered string lists, where a translated list lies at a fixed
 * distance from the English one. gInterfaceLanguage selects the distance, and entries come through
 * one reader: an installed function or, without one, the program's resources. Filling a format
 * builds on that lookup and checks the translation's placeholders against the English entry before
 * a value goes in. The language is read anew on each lookup, so set it before asking for texts; -1
 * gives English.
 */
#include "app/zut_Strings.h"

#include <climits>
#include <cstdint>

#include "app/dk_Preferences.h"
#include "media/Resources.h"
#include "resources/zut_Resources.h"
#include "sys/SystemServices.h"

int16_t gInterfaceLanguage = -1;

// English list 130 has its French copy at 2130 and its Portuguese copy at 10130. Zero means no
// separate copy, so GetLocalizedString goes straight to the English list.
int16_t LanguageResourceOffset(int32_t language) {
  switch (language) {
    case 1:
      return 2000;
    case 3:
      return 6000;
    case 6:
      return 8000;
    case 8:
      return 10000;
    default:
      return 0;
  }
}

const char* LanguageIsoCode(int32_t language) {
  switch (language) {
    case 1:
      return "fr";
    case 3:
      return "it";
    case 6:
      return "es";
    case 8:
      return "pt";
    default:
      return "en";
  }
}

bool IsSupportedLanguage(int32_t language) {
  return language == 0 || language == 1 || language == 3 || language == 6 || language == 8;
}

int32_t SystemLanguageCode() {
  switch (sys::CurrentSystemLanguage()) {
    case sys::SystemLanguage::English:
      return 0;
    case sys::SystemLanguage::French:
      return 1;
    case sys::SystemLanguage::Italian:
      return 3;
    case sys::SystemLanguage::Spanish:
      return 6;
    case sys::SystemLanguage::Portuguese:
      return 8;
    case sys::SystemLanguage::Other:
      break;
  }
  return -1;
}

namespace {
StringListReader& Reader() {
  static StringListReader reader;
  return reader;
}

std::string ReadEntry(int32_t listId, int16_t index) {
  // A list number beyond the resource numbers has no copy to read.
  if (listId < INT16_MIN || listId > INT16_MAX) return {};
  const auto id = static_cast<int16_t>(listId);
  return Reader() ? Reader()(id, index) : media::GetIndString(id, index);
}
}  // namespace

void SetStringListReader(StringListReader reader) { Reader() = std::move(reader); }

std::string GetLocalizedString(int16_t listId, int16_t index) {
  const int32_t offset = LanguageResourceOffset(gInterfaceLanguage);
  std::string text;
  // Added in 32 bits because the sum may leave the int16_t range: list 25000 in Portuguese gives
  // 35000, for which ReadEntry returns an empty text, and the English entry is read instead.
  if (offset != 0) text = ReadEntry(int32_t{listId} + offset, index);
  if (text.empty()) text = ReadEntry(listId, index);
  return text;
}

namespace {
// The placeholders of a format in order ('s' or 'd'); false for a '%' that starts neither.
bool Placeholders(const std::string& format, std::string* kinds) {
  kinds->clear();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    const char c = i + 1 < format.size() ? format[i + 1] : '\0';
    if (c != 's' && c != 'd' && c != '%') return false;
    if (c != '%') kinds->push_back(c);
    // Steps over the second character, so "%%d" counts as a percent sign and a plain d, not as a
    // number.
    ++i;
  }
  return true;
}
}  // namespace

std::string FillLocalizedString(int16_t listId, int16_t index,
                                const std::vector<std::string>& texts,
                                const std::vector<int64_t>& numbers) {
  std::string format = GetLocalizedString(listId, index);
  const std::string english = ReadEntry(listId, index);
  std::string kinds, englishKinds;
  // The kinds are compared in order: "%s of %d" gives "sd" and "%d: %s" gives "ds", so a
  // translation that reorders them loses to the English entry. If the English entry is itself
  // malformed, a well-formed translation stays.
  if (!Placeholders(format, &kinds) ||
      (Placeholders(english, &englishKinds) && kinds != englishKinds))
    format = english;
  std::string out;
  size_t t = 0, n = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i] == '%' && i + 1 < format.size() ? format[i + 1] : '\0';
    if (c == 's' || c == 'd' || c == '%') {
      // Texts and numbers have separate counters, and a placeholder beyond the supplied values
      // becomes empty.
      if (c == 's') out += t < texts.size() ? texts[t++] : std::string();
      if (c == 'd') out += n < numbers.size() ? std::to_string(numbers[n++]) : std::string();
      if (c == '%') out += '%';
      ++i;
      continue;
    }
    out.push_back(format[i]);
  }
  return out;
}

std::string LanguageNameText(int32_t language) {
  switch (language) {
    case 0:
      return GetLocalizedString(res::CommonTexts, 48);
    case 1:
      return GetLocalizedString(res::CommonTexts, 49);
    case 3:
      return GetLocalizedString(res::CommonTexts, 50);
    case 6:
      return GetLocalizedString(res::CommonTexts, 51);
    case 8:
      return GetLocalizedString(res::CommonTexts, 52);
    default:
      return {};
  }
}

int32_t GetPreferredLanguage() {
  if (!gPrefs) return -1;
  const PrefsRecord& record = gPrefs->Record();
  return record.nextLanguage != -1 ? record.nextLanguage : record.language;
}
