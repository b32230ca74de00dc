#pragma once
// Colour tables: the ten built-in tables and the user's ".lut" files.

#include <cstdint>
#include <string>
#include <vector>

struct ColorTableEntry {
  int16_t value = 0;
  uint16_t red = 0;
  uint16_t green = 0;
  uint16_t blue = 0;
};

struct ColorTableRecord {
  int16_t resourceId = 0;
  char name[64] = {};
  uint8_t userFlag = 0;
  int32_t entryCount = 0;
  ColorTableEntry entries[256] = {};
};

// The built-in tables (ids 128..137) as smooth 256-entry ramps through their given entries.
std::vector<ColorTableRecord> BuiltInColorTables();

// Reads a ".lut" file into the 256 entries. Lines with an index outside 0..255 are ignored.
// False when the file cannot be opened (the entries are left as they are).
bool ParseLutFile(ColorTableEntry entries[256], const std::string& path);
bool ParseLutText(ColorTableEntry entries[256], const std::string& text);

// Appends a record for each ".lut" file below the folder (hidden entries skipped, sub-folders
// walked in name order). A file whose name without ".lut" is longer than 63 bytes is
// left out.
void ScanLutFolder(const std::string& folder, std::vector<ColorTableRecord>* tables);

// The "ColorTables" folders searched: beside the program's data, then in the user's
// configuration folder. Tests may set their own list.
std::vector<std::string> ColorTableFolders();
void SetColorTableFolders(const std::vector<std::string>& folders);
