#pragma once
// Colour tables of indexed pixel maps.

#include <cstdint>
#include <vector>

#include "media/Geometry.h"
#include "media/MediaTypes.h"

namespace media {

struct ColorSpec {
  int16_t value = 0;  // the pixel value this entry stands for (its index in device tables)
  RGBColor rgb;
};

struct ColorTable {
  int32_t ctSeed = 0;  // changes whenever the entries change (CTabChanged)
  int16_t ctFlags = 0;
  std::vector<ColorSpec> ctTable;
  // Entries - 1, as the table's size field counts them.
  int16_t ctSize() const { return static_cast<int16_t>(static_cast<int32_t>(ctTable.size()) - 1); }
};

using CTabHandle = ColorTable*;

// A new copy of standard table id: 1, 2, 4, 8 (the default colour tables of those depths),
// 33, 34, 36, 40 (grey ramps of 2, 4, 16 and 256 entries running from white at index 0 to
// black at the last index), 66, 68, 72 (the colour tables of depths 2, 4 and 8). Other ids:
// null. The caller disposes of the table.
CTabHandle GetCTable(int16_t id);
void DisposeCTab(CTabHandle table);
// Gives the table a new seed so that cached matches against it are dropped.
void CTabChanged(CTabHandle table);
int32_t GetCTSeed(CTabHandle table);
// A new table of count entries (all black, values 0..count-1); null when count is outside 1..256.
CTabHandle NewColorTable(int32_t count);
// A copy with the same seed; null for null.
CTabHandle CopyColorTable(CTabHandle table);
// The standard table for a pixel depth: 1, 2, 4, 8 give ids 1, 2, 4, 8; anything else null.
CTabHandle GetDefaultCTableForDepth(int16_t depth);
// True when every entry has red = green = blue (and for a table without entries).
bool IsGreyTable(const ColorTable* table);
// True when both have the same entries in the same order.
bool EqualColorTables(const ColorTable* a, const ColorTable* b);
// The index of the entry nearest to c (squared distance of the components); 0 without entries.
int32_t NearestColorIndex(const ColorTable* table, const RGBColor& c);

}  // namespace media
