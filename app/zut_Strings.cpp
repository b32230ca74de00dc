#include "app/zut_Strings.h"

#include <QtCore/QLocale>

#include "media/Resources.h"

int16_t gInterfaceLanguage = -1;

int16_t LanguageResourceOffset(int32_t language) {
  switch (language) {
    case 1: return 2000;
    case 3: return 6000;
    case 6: return 8000;
    case 8: return 10000;
    default: return 0;
  }
}

bool IsSupportedLanguage(int32_t language) {
  return language == 0 || language == 1 || language == 3 || language == 6 || language == 8;
}

int32_t SystemLanguageCode() {
  switch (QLocale::system().language()) {
    case QLocale::English: return 0;
    case QLocale::French: return 1;
    case QLocale::Italian: return 3;
    case QLocale::Spanish: return 6;
    case QLocale::Portuguese: return 8;
    default: return -1;
  }
}

std::string GetLocalizedString(int16_t listId, int16_t index) {
  int16_t offset = LanguageResourceOffset(gInterfaceLanguage);
  std::string text;
  if (offset != 0) text = media::GetIndString(static_cast<int16_t>(listId + offset), index);
  if (text.empty()) text = media::GetIndString(listId, index);
  return text;
}
