#pragma once
// The program's resource file: the bundle of string lists, menus, colour tables, pictures and
// bitmaps compiled into the executable under ":/bundle/". Each resource is one file, found by
// its type and number (see ResourceBundlePath).
//
// Lookups read the bundle directly; opening the resource file checks that the bundle is
// there, which the program does once at start-up.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/ColorTable.h"
#include "media/MediaTypes.h"

namespace media {

// The longest text an indexed-string lookup answers, in bytes.
constexpr size_t kMaxIndStringBytes = 255;

// noErr when the bundle is present, else resNotFound.
[[nodiscard]] OSErr OpenProgramResourceFile();
void CloseProgramResourceFile();
bool IsProgramResourceFileOpen();

// Where a resource lives in the bundle:
//   'STR#' strings/<id>.txt   'MENU' menus/<id>.menu   'clut' clut/<id>.txt
//   'PICT' pictures/<id>.pict 'BMP ' bitmaps/<id>.png 'CURS' cursors/<id>.png
// Empty for any other type.
std::string ResourceBundlePath(FourCC type, int16_t id);

// The bytes of a resource; resNotFound (and an empty `out`) for an unknown type or a missing
// file.
[[nodiscard]] OSErr GetResourceBytes(FourCC type, int16_t id, std::string& out);

// Entry `index` (from 1) of string list `listId`; empty for a missing list or entry.
std::string GetIndString(int16_t listId, int16_t index);

// The same lookup on the text of a string list: UTF-8, entry N on line N, an empty line is a
// missing entry, "\n" "\r" "\t" "\\" are escapes (any other backslash stays as it is), an
// entry longer than kMaxIndStringBytes is cut at the last character boundary that fits.
std::string GetIndStringFromText(std::string_view listText, int16_t index);

// Interface languages. Each translated copy of a string list or menu lies at a fixed distance
// from the English one: French +2000, Italian +6000, Spanish +8000, Portuguese +10000.
constexpr int16_t kLanguageEnglish = 0;
constexpr int16_t kLanguageFrench = 1;
constexpr int16_t kLanguageItalian = 3;
constexpr int16_t kLanguageSpanish = 6;
constexpr int16_t kLanguagePortuguese = 8;

// The distance of a language's resources from the English ones; 0 for English and for any
// code without resources of its own.
int16_t LanguageResourceOffset(int16_t languageCode);
// The number of the language's copy of resource `baseId`; `baseId` itself when the copy's
// number would not fit a resource number.
int16_t LocalizedResourceId(int16_t baseId, int16_t languageCode);
// Entry `index` of the language's copy of string list `listId`; when that copy lacks the list
// or the entry (an empty text), the English entry; empty when both are missing.
std::string GetLocalizedIndString(int16_t listId, int16_t index, int16_t languageCode);
// The bytes of the language's copy of a resource, else of the English one.
[[nodiscard]] OSErr GetLocalizedResourceBytes(FourCC type, int16_t baseId, int16_t languageCode,
                                              std::string& out);

// The resources of a type in the bundle, in ascending order of number (the order in which
// they are indexed); unknown types have none.
std::vector<int16_t> GetResourceIds(FourCC type);
int16_t CountResources(FourCC type);
// The number of the resource at `index` (from 1) of a type; resNotFound past the end.
[[nodiscard]] OSErr GetIndResourceId(FourCC type, int16_t index, int16_t* id);

// Colour tables ('clut', clut/<id>.txt) are text: '#' starts a comment line, blank lines are
// skipped, the first other line is "name <text>" (the text may be empty), and each line after
// it is one entry: "red green blue" (the entry's value is its position, from 0) or
// "value red green blue", components 0..65535. 1 to 256 entries.
struct ColorTableResource {
  int16_t id = 0;
  std::string name;
  ColorTable table;  // seed 0, flags 0, as stored
};

// resNotFound when there is no such table, mapReadErr when its text is malformed.
[[nodiscard]] OSErr GetColorTableResource(int16_t id, ColorTableResource* out);
// The same for a table's text; mapReadErr when malformed.
[[nodiscard]] OSErr ParseColorTableResourceText(std::string_view text, ColorTableResource* out);
// The table in the classic big-endian resource layout: 32-bit seed 0, 16-bit flags 0, 16-bit
// entries - 1, per entry 16-bit value, red, green, blue.
[[nodiscard]] OSErr GetColorTableResourceBytes(int16_t id, std::string* bytes);
// A new colour table from resource `id` (the caller disposes of it with DisposeCTab), or null.
CTabHandle GetColorTableFromResource(int16_t id);

}  // namespace media
