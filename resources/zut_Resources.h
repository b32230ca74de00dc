#pragma once
// The program's string lists and bitmaps by name, generated from resources/zut_Resources.def:
// `res::CommonTexts` (string list 1210), `res::PlayButton` (bitmap 2031).

#include <cstdint>

namespace res {

#define STRING_LIST(name, number) inline constexpr int16_t name = number;
#define BITMAP(name, number) inline constexpr int16_t name = number;
#include "resources/zut_Resources.def"

// The table's entries with their names, in the order of the table.
struct Entry {
  const char* name;
  int16_t id;
};

inline constexpr Entry kStringLists[] = {
#define STRING_LIST(name, number) {#name, number},
#include "resources/zut_Resources.def"
};

inline constexpr Entry kBitmaps[] = {
#define BITMAP(name, number) {#name, number},
#include "resources/zut_Resources.def"
};

}  // namespace res
