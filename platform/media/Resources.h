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

#include "media/MediaTypes.h"

namespace media {

// The longest text an indexed-string lookup answers, in bytes.
constexpr size_t kMaxIndStringBytes = 255;

// noErr when the bundle is present, else resNotFound.
OSErr OpenProgramResourceFile();
void CloseProgramResourceFile();
bool IsProgramResourceFileOpen();

// Where a resource lives in the bundle:
//   'STR#' strings/<id>.txt   'MENU' menus/<id>.menu   'clut' clut/<id>.txt
//   'PICT' pictures/<id>.pict 'BMP ' bitmaps/<id>.png
// Empty for any other type.
std::string ResourceBundlePath(FourCC type, int16_t id);

// The bytes of a resource; resNotFound (and an empty `out`) for an unknown type or a missing
// file.
OSErr GetResourceBytes(FourCC type, int16_t id, std::string& out);

// Entry `index` (from 1) of string list `listId`; empty for a missing list or entry.
std::string GetIndString(int16_t listId, int16_t index);

// The same lookup on the text of a string list: UTF-8, entry N on line N, an empty line is a
// missing entry, "\n" "\r" "\t" "\\" are escapes (any other backslash stays as it is), an
// entry longer than kMaxIndStringBytes is cut at the last character boundary that fits.
std::string GetIndStringFromText(std::string_view listText, int16_t index);

}  // namespace media
