#pragma once
// Comparing, copying, appending, converting and cutting C strings and length-prefixed strings,
// and four-character codes as text.
//
// A length-prefixed string is one count byte (0..255) followed by that many characters, with
// no terminator; a buffer for one holds 256 bytes. Characters compare as unsigned bytes and
// only the ASCII letters change case. Source comes before destination in the C-string copy
// and append operations, destination before source in PStrAppendCStr.

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/MediaTypes.h"

using PStr = unsigned char;
constexpr size_t kPStrBufferSize = 256;

// -1, 0 or 1: a below, equal to or above b; a common prefix makes the shorter one smaller.
int PStrCompare(const PStr* a, const PStr* b);
int PStrCompareCStr(const PStr* a, const char* b);

// How many of the first `length` bytes of UTF-8 text to keep so that at most `limit` bytes remain
// and the cut falls between whole characters.
size_t Utf8CutLength(const char* text, size_t length, size_t limit);
// How many of the first `length` bytes of UTF-8 text hold its first `characters` characters.
size_t Utf8CharacterCutLength(const char* text, size_t length, size_t characters);
// The characters of `length` bytes of UTF-8 text.
size_t Utf8CharacterCount(const char* text, size_t length);
// The length of the well-formed UTF-8 character at p (n bytes left, at least 1); 0 for none.
size_t Utf8CharacterLength(const unsigned char* p, size_t n);
// The text set apart from the direction of what surrounds it (between U+2068 FIRST STRONG
// ISOLATE and U+2069 POP DIRECTIONAL ISOLATE) when it holds a right-to-left letter, so that a
// Hebrew or Arabic name followed by ", ID" keeps the name first and the ID after it; other
// texts as they are.
std::string IsolateRightToLeft(const std::string& text);
// The byte read as Latin-1 (ISO 8859-1), appended as UTF-8.
void AppendLatin1(std::string& out, uint8_t byte);
// Room for a text field of `characters` characters of UTF-8 and a terminator.
constexpr size_t Utf8FieldSize(size_t characters) { return characters * 4 + 1; }

void CStrCopy(const char* source, char* destination);
// Copies at most size-1 bytes, never part of a UTF-8 character, and terminates them; a size of 0
// writes nothing. The length-prefixed conversions below cut at whole characters too.
void CStrCopyLimited(const char* source, char* destination, size_t size);
// As CStrCopyLimited, keeping at most `characters` characters as well.
void CStrCopyCharacters(const char* source, char* destination, size_t size, size_t characters);
void CStrAppend(const char* source, char* destination);
void CStrToPStr(const char* source, PStr* destination);
// Appends as much of source as keeps the count at 255 or below.
void PStrAppendCStr(PStr* destination, const char* source);

// The four characters of the code, blanks and zero bytes included, and a terminator.
void OSTypeToString(media::FourCC code, char* destination);
// The code's text without trailing blanks; 0 gives the empty text; no destination, nothing.
void OSTypeToTrimmedText(media::FourCC code, char* destination);
// The code's non-blank, non-zero characters in lower case; paramErr for 0 or no destination.
[[nodiscard]] media::OSErr OSTypeToLowerText(media::FourCC code, char* destination);

void CStrToUpper(char* text);
void CStrToLower(char* text);
void PStrToUpper(PStr* text);

// Source and destination may be the same buffer.
void PStrStripExtension(const PStr* source, PStr* destination);
void PStrGetExtension(const PStr* source, PStr* destination);

// Formats printf-style through one shared 512-byte scratch area (not reentrant) and keeps the
// first 255 characters; answers the count stored.
int PStrFormat(PStr* destination, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats at the end of destination, a buffer of size bytes. Answers the characters appended,
// 0 when nothing could be done, -1 when the text did not fit (as much as fits is kept).
int CStrAppendFormat(char* destination, int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
