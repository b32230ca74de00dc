#pragma once
// Stored values as display texts and numbers: dates of the titles, Pregnancy Status, the
// default frame-grid layout, and the value routines of the EXIF rows of the summary view.

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/MediaTypes.h"
#include "media/Memory.h"

// YYYYMMDD or YYYY.MM.DD as DD/MM/YYYY (a year starting "00" keeps its last two digits); any
// other text is copied. `out` holds at least 11 characters, or the input's length + 1.
char* FormatDicomDate(char* out, const char* date);
// Every date a user reads is day/month/year and every time hours:minutes:seconds, as the
// patient list shows them.
// A TM value with its seconds (HHMMSS, fractions dropped) as HH:MM:SS; any other text
// unchanged.
std::string FormatDicomTimeText(const std::string& time);
// An EXIF date and time ("YYYY:MM:DD HH:MM:SS") as DD/MM/YYYY HH:MM:SS; any other text
// unchanged.
std::string FormatExifDateTime(const std::string& text);
void PregnancyStatusText(char* out, size_t size, int32_t code);
void GridLayoutForCount(int32_t count, int32_t* rows, int32_t* columns);

// The value bytes after the 8-byte character-code prefix of a user comment; no terminator.
// The caller's buffer holds the handle's bytes.
[[nodiscard]] media::OSErr CopyExifUserComment(const void* unused, bool valuePresent,
                                               media::Handle value, char* out);
// All value bytes; no terminator.
[[nodiscard]] media::OSErr CopyExifValueBytes(const void* unused, bool valuePresent,
                                              media::Handle value, char* out);

struct CodeTextRow {
  int16_t code;
  const char* text;  // null ends the table
};
// Rows sorted by ascending code, read as unsigned 16-bit values; "Unknown" when the code is
// not listed.
const char* LookupCodeText(uint16_t code, const CodeTextRow* table);
