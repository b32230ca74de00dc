#pragma once
// The small pictures of the tables, drawn into the current port: the row icons of the patient
// and file tables (16 by 17), the marked-sequence sign and the current-path sign (15 by 15).

#include <cstdint>

namespace zut_TableIcons {

constexpr int32_t kIconWidth = 16;
constexpr int32_t kIconHeight = 17;
constexpr int32_t kSignSize = 15;

// Row icons by their 1-based index in the table's image list.
constexpr int16_t kPatient = 1;
constexpr int16_t kGroup = 2;  // study, series, folder
constexpr int16_t kSequence = 3;
constexpr int16_t kMarked = 6;
// The header table's pictures: an open folder, a plain element and a sequence item.
constexpr int16_t kOpenFolder = 7;
constexpr int16_t kElement = 8;
constexpr int16_t kItem = 9;

// Draws icon `index` with its top-left corner at (h, v); an index of 0 or less, or one the
// list does not hold, draws nothing.
void DrawIcon(int16_t index, int32_t h, int32_t v);
// The current-path sign with its top-left corner at (h, v).
void DrawCurrentPathSign(int32_t h, int32_t v);

}  // namespace zut_TableIcons
