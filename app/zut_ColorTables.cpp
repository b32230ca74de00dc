#include "app/zut_ColorTables.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/dk_Preferences.h"
#include "app/dk_PreferencesBytes.h"
#include "app/zut_ColorTableData.h"
#include "media/Resources.h"
#include "sys/SystemServices.h"

namespace {

struct Rgb16 {
  uint16_t r, g, b;
};

// The three entries every built-in table is known by: 1, 128 and 255.
struct BuiltIn {
  int16_t id;
  const char* name;
  Rgb16 at1, at128, at255;
};

constexpr BuiltIn kBuiltIns[] = {
    {128, "Blackbody", {771, 0, 0}, {65535, 33153, 0}, {65535, 65535, 65535}},
    {129, "Cardiac", {18504, 50115, 3084}, {23130, 0, 42405}, {18761, 49601, 771}},
    {130, "Five Ramps", {0, 0, 1280}, {33280, 33280, 0}, {65535, 65535, 65535}},
    {131, "Flow", {8224, 50629, 65535}, {0, 0, 0}, {65535, 65535, 65535}},
    {132, "Fusion 16", {0, 488, 478}, {0, 0, 0}, {65535, 65535, 65535}},
    {133, "GE Color", {0, 520, 510}, {32893, 0, 65280}, {65535, 65535, 65535}},
    {134, "Gray Rainbow", {257, 257, 257}, {0, 65535, 32125}, {65535, 65535, 65535}},
    {135, "Hot Iron", {514, 0, 0}, {65535, 0, 0}, {65535, 65535, 65535}},
    {136, "NIH", {1285, 0, 2827}, {1285, 65535, 1285}, {65535, 65535, 65535}},
    {137, "Spectrum", {64250, 0, 65535}, {0, 65535, 32125}, {65535, 0, 0}},
};

uint16_t Wide(int v) { return static_cast<uint16_t>(std::clamp(v, 0, 255) * 257); }

Rgb16 FromPlanes(const uint8_t planes[768], int i) {
  return {Wide(planes[i]), Wide(planes[256 + i]), Wide(planes[512 + i])};
}

// The DICOM standard's Hot Iron palette: red rises over the first half, green over the
// second, blue over the last quarter.
Rgb16 HotIron(int i) {
  return {Wide(i < 128 ? 2 * i : 255), Wide(i < 128 ? 0 : 2 * (i - 128)),
          Wide(i < 192 ? 0 : 4 * (i - 192))};
}

// Five ramps of 51 steps of 5 after black: blue, green, yellow, red, then grey to white.
Rgb16 FiveRamps(int i) {
  if (i == 0) return {0, 0, 0};
  const int ramp = (i - 1) / 51, v = 5 * (i - 51 * ramp);
  switch (ramp) {
    case 0:
      return {0, 0, Wide(v)};
    case 1:
      return {0, Wide(v), 0};
    case 2:
      return {Wide(v), Wide(v), 0};
    case 3:
      return {Wide(v), 0, 0};
    default:
      return {Wide(v), Wide(v), Wide(v)};
  }
}

// Two scales for a fused pair of images: a blue-green ramp over the lower half, a grey ramp
// over the upper half.
Rgb16 Fusion16(int i) {
  if (i < 128) return {0, static_cast<uint16_t>(488 * i), static_cast<uint16_t>(478 * i)};
  const auto grey = static_cast<uint16_t>((i - 128) * 65535 / 127);
  return {grey, grey, grey};
}

// Grey for the lowest quarter, then the spectrum from blue to red, white at the top.
Rgb16 GrayRainbow(int i) {
  if (i < 64) return {Wide(i), Wide(i), Wide(i)};
  return FromPlanes(color_table_data::kSpectrum, i);
}

Rgb16 Entry(int16_t id, int i) {
  switch (id) {
    case 128:
      return FromPlanes(color_table_data::kBlackbody, i);
    case 129:
      return FromPlanes(color_table_data::kCardiac, i);
    case 130:
      return FiveRamps(i);
    case 131:
      return FromPlanes(color_table_data::kFlow, i);
    case 132:
      return Fusion16(i);
    case 133:
      return FromPlanes(color_table_data::kGeColor, i);
    case 134:
      return GrayRainbow(i);
    case 135:
      return HotIron(i);
    case 136:
      return FromPlanes(color_table_data::kNih, i);
    default:
      return FromPlanes(color_table_data::kSpectrum, i);
  }
}

std::vector<std::string>& FolderOverride() {
  static std::vector<std::string> folders;
  return folders;
}

bool g_foldersOverridden = false;

// The next white-space separated word, at most 255 bytes (longer words are skipped whole).
bool NextWord(const std::string& text, size_t* pos, std::string* word) {
  word->clear();
  size_t p = *pos;
  while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
  if (p >= text.size()) {
    *pos = p;
    return false;
  }
  size_t start = p;
  while (p < text.size() && !std::isspace(static_cast<unsigned char>(text[p]))) ++p;
  *pos = p;
  if (p - start > 255) return true;  // an over-long word: empty, skipped by the caller
  word->assign(text, start, p - start);
  return true;
}

bool NextNumber(const std::string& text, size_t* pos, long* value) {
  std::string word;
  size_t save = *pos;
  if (!NextWord(text, pos, &word) || word.empty()) {
    *pos = save;
    return false;
  }
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(word.c_str(), &end, 10);
  if (end == word.c_str() || *end != '\0' || errno == ERANGE) {
    *pos = save;
    return false;
  }
  *value = v;
  return true;
}

}  // namespace

std::vector<ColorTableRecord> BuiltInColorTables() {
  std::vector<ColorTableRecord> tables;
  for (const BuiltIn& b : kBuiltIns) {
    ColorTableRecord rec;
    rec.resourceId = b.id;
    prefs_bytes::CopyText(rec.name, sizeof rec.name, b.name, 63);
    rec.userFlag = 0;
    rec.entryCount = 256;
    for (int i = 0; i < 256; ++i) {
      // The entries the table is known by stand as given; the 8-bit public tables round them.
      const Rgb16 c = i == 1 ? b.at1 : i == 128 ? b.at128 : i == 255 ? b.at255 : Entry(b.id, i);
      rec.entries[i] = {static_cast<int16_t>(i), c.r, c.g, c.b};
    }
    tables.push_back(rec);
  }
  return tables;
}

bool ParseLutText(ColorTableEntry entries[256], const std::string& raw) {
  if (!entries) return false;
  // A carriage return followed by a line feed counts as one line feed.
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text.push_back(raw[i]);
  }
  size_t pos = 0;
  std::string word;
  while (NextWord(text, &pos, &word)) {
    if (word.empty()) continue;
    const char kind = word[0];
    if (kind == '*') {
      // A comment runs to the next lone carriage return.
      size_t end = text.find('\r', pos);
      pos = end == std::string::npos ? text.size() : end + 1;
    } else if (kind == 'N') {
      std::string name;
      NextWord(text, &pos, &name);
    } else if (kind == 'L' || kind == 'S') {
      long n[4] = {-1, -1, -1, -1};
      for (long& v : n) {
        if (!NextNumber(text, &pos, &v)) break;
      }
      if (n[0] < 0 || n[0] > 255) continue;
      ColorTableEntry& e = entries[n[0]];
      e.value = static_cast<int16_t>(n[0]);
      const long scale = kind == 'S' ? 257 : 1;
      e.red = static_cast<uint16_t>(n[1] * scale);
      e.green = static_cast<uint16_t>(n[2] * scale);
      e.blue = static_cast<uint16_t>(n[3] * scale);
    }
  }
  return true;
}

bool ParseLutFile(ColorTableEntry entries[256], const std::string& path) {
  // A colour table is small; anything much larger is not one.
  constexpr uint64_t kMaxLutBytes = 4 * 1024 * 1024;
  std::string text;
  if (!sys::ReadSmallFile(path, kMaxLutBytes, &text)) return false;
  return ParseLutText(entries, text);
}

void ScanLutFolder(const std::string& folder, std::vector<ColorTableRecord>* tables) {
  if (!tables) return;
  // Links are not followed (a link could lead back up the tree); entries in name order.
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const auto& info : entries) {
    const std::string name = info.path().filename().string();
    if (name.empty() || name[0] == '.' || info.is_symlink(ec)) continue;
    if (info.is_directory(ec)) {
      ScanLutFolder(info.path().string(), tables);
      continue;
    }
    if (!info.is_regular_file(ec)) continue;
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".lut") != 0) continue;
    ColorTableRecord rec;
    const std::string base = name.substr(0, name.size() - 4);
    // A name the record cannot hold whole is not taken.
    if (base.size() > sizeof rec.name - 1) continue;
    prefs_bytes::CopyText(rec.name, sizeof rec.name, base.c_str(), 63);
    rec.userFlag = 1;
    rec.entryCount = -1;
    for (int i = 0; i < 256; ++i) rec.entries[i].value = static_cast<int16_t>(i);
    ParseLutFile(rec.entries, info.path().string());
    tables->push_back(rec);
  }
}

std::vector<std::string> ColorTableFolders() {
  if (g_foldersOverridden) return FolderOverride();
  std::vector<std::string> folders;
  const std::string program = sys::ApplicationFolder();
  if (!program.empty()) folders.push_back(program + "/ColorTables");
  folders.push_back(PreferencesFolder() + "/ColorTables");
  return folders;
}

void SetColorTableFolders(const std::vector<std::string>& folders) {
  FolderOverride() = folders;
  g_foldersOverridden = !folders.empty();
}

void zut_Prefs::LoadColorTables() {
  builtInTables_.clear();
  builtInTableCount_ = 0;
  // Tables in the program's resources take the place of the built-in data.
  const int16_t resources = media::CountResources(media::MakeFourCC("clut"));
  if (resources > 0) {
    for (int16_t i = 1; i <= resources; ++i) {
      ColorTableRecord rec;
      int16_t id = 0;
      media::ColorTableResource res;
      if (media::GetIndResourceId(media::MakeFourCC("clut"), i, &id) == media::noErr &&
          media::GetColorTableResource(id, &res) == media::noErr) {
        rec.resourceId = id;
        prefs_bytes::CopyText(rec.name, sizeof rec.name, res.name.c_str(), 63);
        const auto& entries = res.table.ctTable;
        rec.entryCount = static_cast<int32_t>(std::min<size_t>(entries.size(), 256));
        for (int32_t k = 0; k < rec.entryCount; ++k) {
          rec.entries[k] = {entries[k].value, entries[k].rgb.red, entries[k].rgb.green,
                            entries[k].rgb.blue};
        }
      }
      builtInTables_.push_back(rec);
    }
  } else {
    builtInTables_ = ::BuiltInColorTables();
  }
  builtInTableCount_ = static_cast<int32_t>(builtInTables_.size());

  userTables_.clear();
  userTableCount_ = -1;
  for (const std::string& folder : ColorTableFolders()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) continue;
    if (userTableCount_ < 0) userTableCount_ = 0;
    ScanLutFolder(folder, &userTables_);
  }
  if (userTableCount_ >= 0) userTableCount_ = static_cast<int32_t>(userTables_.size());
}

const ColorTableEntry* zut_Prefs::GetColorTable(int32_t index) const {
  if (index > 0 && index <= static_cast<int32_t>(builtInTables_.size()))
    return builtInTables_[static_cast<size_t>(index - 1)].entries;
  if (index < 0 && -static_cast<int64_t>(index) <= static_cast<int64_t>(userTables_.size()))
    return userTables_[static_cast<size_t>(-static_cast<int64_t>(index) - 1)].entries;
  return nullptr;
}
