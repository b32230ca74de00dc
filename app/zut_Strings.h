#pragma once
// Localised strings: every text of the interface comes from a numbered string list in the
// interface language, falling back to English.

#include <cstdint>
#include <string>

// The language of this run (-1 until the menu bar is made): 0 English, 1 French, 3 Italian,
// 6 Spanish, 8 Portuguese.
extern int16_t gInterfaceLanguage;

// The distance of a language's string lists and menus from the English ones.
int16_t LanguageResourceOffset(int32_t language);
bool IsSupportedLanguage(int32_t language);
// The system's language as one of the codes above, -1 when it is none of them.
int32_t SystemLanguageCode();

std::string GetLocalizedString(int16_t listId, int16_t index);
