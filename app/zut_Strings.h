#pragma once
// Localised strings: every text of the interface comes from a numbered string list in the
// interface language, falling back to English.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The language of this run (-1 until the menu bar is made): 0 English, 1 French, 3 Italian,
// 6 Spanish, 8 Portuguese.
extern int16_t gInterfaceLanguage;

// The distance of a language's string lists and menus from the English ones.
int16_t LanguageResourceOffset(int32_t language);
// The ISO 639 code of an interface language ("en" for English and anything unknown).
const char* LanguageIsoCode(int32_t language);
bool IsSupportedLanguage(int32_t language);
// The system's language as one of the codes above, -1 when it is none of them.
int32_t SystemLanguageCode();

// Entry `index` (from 1) of string list `listId` in the interface language; the English
// entry when that language's copy lacks the list or the entry; empty when both do.
std::string GetLocalizedString(int16_t listId, int16_t index);

// Entry `index` of list `listId` in the interface language with its placeholders filled in
// order: each "%s" by the next of `texts`, each "%d" by the next of `numbers`; "%%" is one
// percent sign. A translation whose placeholders differ from the English entry's is passed
// over for the English entry, so that a mistaken one never drops or swaps a value.
std::string FillLocalizedString(int16_t listId, int16_t index,
                                const std::vector<std::string>& texts,
                                const std::vector<int64_t>& numbers = {});

// The name of a language (0, 1, 3, 6 or 8) in the interface language; empty for any other
// code.
std::string LanguageNameText(int32_t language);

// The language the user chose for the next start, else the one of this run (-1: the
// system's, or no preferences yet).
int32_t GetPreferredLanguage();

// Where string-list entries are read from: the program's resources unless a test installs its
// own reader. An empty function restores the resources.
using StringListReader = std::function<std::string(int16_t listId, int16_t index)>;
void SetStringListReader(StringListReader reader);
