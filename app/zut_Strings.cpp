#include "app/zut_Strings.h"

#include <climits>
#include <cstdint>

#include "app/dk_Preferences.h"
#include "media/Resources.h"
#include "resources/zut_Resources.h"
#include "sys/SystemServices.h"

int16_t gInterfaceLanguage = -1;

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
  if (offset != 0) text = ReadEntry(int32_t{listId} + offset, index);
  if (text.empty()) text = ReadEntry(listId, index);
  return text;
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
