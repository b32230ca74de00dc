/*
 * Makes, copies, compares and searches colour tables. The palette builders return lists of 16-bit
 * colours, which Make turns into a heap-allocated table that the caller releases with DisposeCTab.
 * Seeds identify content: standard tables use their id, while others draw from a shared counter
 * that starts at 1024, above those ids.
 */
#include "media/ColorTable.h"

#include <atomic>

namespace media {
namespace {

std::atomic<int32_t> gNextSeed{1024};

// The atomic increment gives concurrent callers different seeds.
int32_t NewSeed() { return gNextSeed.fetch_add(1); }

// Multiplying by 257 maps 0 to 255 exactly onto 0 to 65535: 0x33 becomes 13107 and 0xFF becomes
// 65535.
RGBColor Rgb8(int r, int g, int b) {
  return RGBColor{static_cast<uint16_t>(r * 257), static_cast<uint16_t>(g * 257),
                  static_cast<uint16_t>(b * 257)};
}

CTabHandle Make(const std::vector<RGBColor>& colours, int32_t seed) {
  auto* t = new ColorTable();
  t->ctSeed = seed;
  t->ctTable.resize(colours.size());
  for (size_t i = 0; i < colours.size(); ++i) {
    t->ctTable[i].value = static_cast<int16_t>(i);
    t->ctTable[i].rgb = colours[i];
  }
  return t;
}

// Runs from white down to black; n = 4 gives 65535, 43690, 21845, 0. The division by n - 1
// requires n to be at least 2.
std::vector<RGBColor> GreyRamp(int n) {
  std::vector<RGBColor> c(n);
  for (int i = 0; i < n; ++i) {
    auto v = static_cast<uint16_t>(65535 - (int64_t{i} * 65535) / (n - 1));
    c[i] = RGBColor{v, v, v};
  }
  return c;
}

std::vector<RGBColor> Colours2() {
  return {Rgb8(255, 255, 255), Rgb8(170, 170, 170), Rgb8(85, 85, 85), Rgb8(0, 0, 0)};
}

std::vector<RGBColor> Colours4() {
  return {Rgb8(0xFF, 0xFF, 0xFF), Rgb8(0xFC, 0xF3, 0x05), Rgb8(0xFF, 0x64, 0x02),
          Rgb8(0xDD, 0x08, 0x06), Rgb8(0xF2, 0x08, 0x84), Rgb8(0x46, 0x00, 0xA5),
          Rgb8(0x00, 0x00, 0xD4), Rgb8(0x02, 0xAB, 0xEA), Rgb8(0x1F, 0xB7, 0x14),
          Rgb8(0x00, 0x64, 0x11), Rgb8(0x56, 0x2C, 0x05), Rgb8(0x90, 0x71, 0x3A),
          Rgb8(0xC0, 0xC0, 0xC0), Rgb8(0x80, 0x80, 0x80), Rgb8(0x40, 0x40, 0x40),
          Rgb8(0x00, 0x00, 0x00)};
}

// A 6x6x6 cube from white down (215 entries without black), ramps of ten reds, greens, blues
// and greys, then black at 255.
std::vector<RGBColor> Colours8() {
  std::vector<RGBColor> c;
  c.reserve(256);
  // The index is read as three base-6 digits, red changing slowest: 43 is 1, 1, 1 and gives 0xCC
  // for each component. Index 215 would be black, which is added last instead.
  for (int i = 0; i < 215; ++i)
    c.push_back(Rgb8((5 - i / 36) * 0x33, (5 - (i / 6) % 6) * 0x33, (5 - i % 6) * 0x33));
  // The ramps leave out multiples of 0x33, which the cube already has. The total is 215 + 40 + 1 =
  // 256.
  const int ramp[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
  for (int v : ramp) c.push_back(Rgb8(v, 0, 0));
  for (int v : ramp) c.push_back(Rgb8(0, v, 0));
  for (int v : ramp) c.push_back(Rgb8(0, 0, v));
  for (int v : ramp) c.push_back(Rgb8(v, v, v));
  c.push_back(Rgb8(0, 0, 0));
  return c;
}

}  // namespace

// Grey tables sit at 32 plus the depth, so 36 gives 16 greys. Ids at 64 plus the depth repeat the
// colours of the plain depth but carry a different seed.
CTabHandle GetCTable(int16_t id) {
  // Standard tables keep a fixed seed (their id), so equal standard tables compare equal fast.
  switch (id) {
    case 1:
    case 33:
      return Make(GreyRamp(2), id);
    case 34:
      return Make(GreyRamp(4), id);
    case 36:
      return Make(GreyRamp(16), id);
    case 40:
      return Make(GreyRamp(256), id);
    case 2:
    case 66:
      return Make(Colours2(), id);
    case 4:
    case 68:
      return Make(Colours4(), id);
    case 8:
    case 72:
      return Make(Colours8(), id);
    default:
      return nullptr;
  }
}

void DisposeCTab(CTabHandle table) { delete table; }

// Must follow a direct edit of the entries, or a comparison by seed would miss the change.
void CTabChanged(CTabHandle table) {
  if (table) table->ctSeed = NewSeed();
}

int32_t GetCTSeed(CTabHandle table) { return table ? table->ctSeed : 0; }

CTabHandle NewColorTable(int32_t count) {
  if (count < 1 || count > 256) return nullptr;
  return Make(std::vector<RGBColor>(static_cast<size_t>(count)), NewSeed());
}

// The copy keeps the seed of the original until CTabChanged is called on it.
CTabHandle CopyColorTable(CTabHandle table) { return table ? new ColorTable(*table) : nullptr; }

CTabHandle GetDefaultCTableForDepth(int16_t depth) {
  switch (depth) {
    case 1:
    case 2:
    case 4:
    case 8:
      return GetCTable(depth);
    default:
      return nullptr;
  }
}

// A table without entries counts as grey, a null one does not.
bool IsGreyTable(const ColorTable* table) {
  if (!table) return false;
  for (const auto& e : table->ctTable)
    if (e.rgb.red != e.rgb.green || e.rgb.green != e.rgb.blue) return false;
  return true;
}

// Compares colours in order and ignores seeds and value fields. Null equals nothing, not even
// another null.
bool EqualColorTables(const ColorTable* a, const ColorTable* b) {
  if (!a || !b) return false;
  if (a == b) return true;
  if (a->ctTable.size() != b->ctTable.size()) return false;
  for (size_t i = 0; i < a->ctTable.size(); ++i)
    if (!(a->ctTable[i].rgb == b->ctTable[i].rgb)) return false;
  return true;
}

// Answers the position in the table, not the entry's value field; on a tie the lowest position
// wins. Distances need 64 bits, since black to white is 3 * 65535 * 65535 = 12884508675.
int32_t NearestColorIndex(const ColorTable* table, const RGBColor& c) {
  if (!table || table->ctTable.empty()) return 0;
  int64_t best = INT64_MAX;
  int32_t index = 0;
  for (size_t i = 0; i < table->ctTable.size(); ++i) {
    const RGBColor& e = table->ctTable[i].rgb;
    int64_t dr = int64_t{e.red} - c.red, dg = int64_t{e.green} - c.green,
            db = int64_t{e.blue} - c.blue;
    int64_t d = dr * dr + dg * dg + db * db;
    if (d < best) {
      best = d;
      index = static_cast<int32_t>(i);
      if (d == 0) break;
    }
  }
  return index;
}

}  // namespace media
