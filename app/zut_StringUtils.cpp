/*
 * Works on C strings, length-prefixed strings, character codes and UTF-8 text in buffers that the
 * caller provides. The bounded copies and conversions share one cutting routine that steps back to
 * a character boundary, and the comparisons share one byte-wise routine. The formatter for
 * length-prefixed strings goes through a static scratch area, so calls to it must not overlap. The
 * right-to-left check builds on the strict UTF-8 decoder, which rejects malformed sequences.
 */
#include "app/zut_StringUtils.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The first differing byte decides; without one the lengths do, so "ab" against "abc" gives -1.
// Lengths are passed in, so zero bytes inside a length-prefixed string take part.
int CompareBytes(const unsigned char* a, size_t lengthA, const unsigned char* b, size_t lengthB) {
  size_t n = std::min(lengthA, lengthB);
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  if (lengthA == lengthB) return 0;
  return lengthA > lengthB ? 1 : -1;
}

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Position (1-based) of the last '.' in a length-prefixed string, 0 when there is none.
size_t LastDot(const PStr* s) {
  // The count byte doubles as the position of the last character, so an empty string skips the
  // loop and gives 0.
  for (size_t i = s[0]; i >= 1; --i) {
    if (s[i] == '.') return i;
  }
  return 0;
}

char gPStrFormatScratch[512];

}  // namespace

int PStrCompare(const PStr* a, const PStr* b) { return CompareBytes(a + 1, a[0], b + 1, b[0]); }

int PStrCompareCStr(const PStr* a, const char* b) {
  return CompareBytes(a + 1, a[0], reinterpret_cast<const unsigned char*>(b), strlen(b));
}

// Looks at the first byte that would be dropped: when it is a continuation byte, the cut would
// split a character. For the bytes 61 C3 A9 and a limit of 2, the byte at 2 is A9, so the result
// steps back to 1.
size_t Utf8CutLength(const char* text, size_t length, size_t limit) {
  if (length <= limit) return length;
  size_t n = limit;
  // Back over continuation bytes to the start of the character the cut would split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Stops at the start of the first character too many: for C3 A9 61 and one character, the second
// start is at 2, so 2 bytes are kept. Text with fewer characters is kept whole.
size_t Utf8CharacterCutLength(const char* text, size_t length, size_t characters) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    // Every byte but a continuation byte starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == characters) return i;
  }
  return length;
}

size_t Utf8CharacterCount(const char* text, size_t length) {
  return static_cast<size_t>(std::count_if(
      text, text + length, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The destination must have room for the text and its terminator, and the two must not overlap.
void CStrCopy(const char* source, char* destination) { strcpy(destination, source); }

void CStrCopyLimited(const char* source, char* destination, size_t size) {
  if (size == 0) return;
  // Measuring up to size rather than size - 1 shows whether the text is too long. With size 3 and
  // the bytes 61 C3 A9 the length is 3, above the limit of 2, and the cut falls back to 1.
  const size_t length = Utf8CutLength(source, strnlen(source, size), size - 1);
  memmove(destination, source, length);
  destination[length] = '\0';
}

// The byte limit is applied first and the character limit to what remains, so the tighter one
// wins.
void CStrCopyCharacters(const char* source, char* destination, size_t size, size_t characters) {
  if (size == 0) return;
  const size_t bytes = Utf8CutLength(source, strnlen(source, size), size - 1);
  const size_t length = Utf8CharacterCutLength(source, bytes, characters);
  memmove(destination, source, length);
  destination[length] = '\0';
}

void CStrAppend(const char* source, char* destination) { strcat(destination, source); }

void CStrToPStr(const char* source, PStr* destination) {
  // Counting to 256 tells a text of exactly 255 bytes from a longer one that must be cut.
  const size_t count = Utf8CutLength(source, strnlen(source, 256), 255);
  memmove(destination + 1, source, count);
  destination[0] = static_cast<PStr>(count);
}

void PStrAppendCStr(PStr* destination, const char* source) {
  size_t count = destination[0];
  // With 250 characters present, up to 6 bytes are measured and at most 5 kept; a full string
  // takes none.
  const size_t n = Utf8CutLength(source, strnlen(source, 256 - count), 255 - count);
  memcpy(destination + 1 + count, source, n);
  destination[0] = static_cast<PStr>(count + n);
}

// The most significant byte comes first, so 0x4D454E55 gives "MENU". The destination needs 5
// bytes.
void OSTypeToString(media::FourCC code, char* destination) {
  for (int i = 0; i < 4; ++i) destination[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
  destination[4] = '\0';
}

void OSTypeToTrimmedText(media::FourCC code, char* destination) {
  if (!destination) return;
  if (code == 0) {
    destination[0] = '\0';
    return;
  }
  OSTypeToString(code, destination);
  int keep = 4;
  while (keep > 0 && destination[keep - 1] == ' ') --keep;
  destination[keep] = '\0';
}

// Blanks and zero bytes are dropped wherever they stand, not just at the end.
media::OSErr OSTypeToLowerText(media::FourCC code, char* destination) {
  if (code == 0 || !destination) return media::paramErr;
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    if (c != '\0' && c != ' ') destination[n++] = ToLowerAscii(c);
  }
  destination[n] = '\0';
  return media::noErr;
}

void CStrToUpper(char* text) {
  if (!text) return;
  for (; *text; ++text) *text = ToUpperAscii(*text);
}

void CStrToLower(char* text) {
  if (!text) return;
  for (; *text; ++text) *text = ToLowerAscii(*text);
}

void PStrToUpper(PStr* text) {
  for (size_t i = 1; i <= text[0]; ++i)
    text[i] = static_cast<PStr>(ToUpperAscii(static_cast<char>(text[i])));
}

// A dot in first place does not start an extension, so ".conf" stays whole, while "a.b" has its
// dot at 2 and keeps 1 character.
void PStrStripExtension(const PStr* source, PStr* destination) {
  size_t dot = LastDot(source);
  size_t count = dot >= 2 ? dot - 1 : source[0];
  memmove(destination + 1, source + 1, count);
  destination[0] = static_cast<PStr>(count);
}

// For "a.tar.gz" the last dot is at 6 of 8, so the 2 characters "gz" are kept. The count is read
// before anything is written, which lets both strings share a buffer.
void PStrGetExtension(const PStr* source, PStr* destination) {
  size_t dot = LastDot(source);
  if (dot < 2) {
    destination[0] = 0;
    return;
  }
  size_t count = source[0] - dot;
  memmove(destination + 1, source + dot + 1, count);
  destination[0] = static_cast<PStr>(count);
}

int PStrFormat(PStr* destination, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(gPStrFormatScratch, sizeof gPStrFormatScratch, format, args);
  va_end(args);
  if (n < 0) n = 0;
  // vsnprintf answers the length the full text would have had, so it is limited to what the
  // scratch area holds and then to 255: 600 becomes 255.
  size_t count = std::min<size_t>({static_cast<size_t>(n), sizeof gPStrFormatScratch - 1, 255});
  memcpy(destination + 1, gPStrFormatScratch, count);
  destination[0] = static_cast<PStr>(count);
  return static_cast<int>(count);
}

int CStrAppendFormat(char* destination, int size, const char* format, ...) {
  if (!destination || !format || size <= 0) return 0;
  size_t length = strnlen(destination, static_cast<size_t>(size));
  // No terminator within size bytes means there is no end to append at.
  if (length >= static_cast<size_t>(size)) return 0;
  size_t room = static_cast<size_t>(size) - length;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(destination + length, room, format, args);
  va_end(args);
  if (n < 0) {
    destination[length] = '\0';
    return -1;
  }
  // The terminator needs a place too: with size 8 and 5 characters present the room is 3, so "ab"
  // fits, while "abc" gives -1 and leaves "ab" appended.
  if (static_cast<size_t>(n) + 1 > room) return -1;
  return n;
}

size_t Utf8CharacterLength(const unsigned char* p, size_t n) {
  if (p[0] < 0x80) return 1;
  size_t length = 0;
  if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    length = 2;
  } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    length = 3;
  } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  // Checked before the following bytes are read, so a character cut off by the end of the text
  // gives 0 without reading past it.
  if (length > n) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and values beyond U+10FFFF.
  if (p[0] == 0xE0 && p[1] < 0xA0) return 0;
  if (p[0] == 0xED && p[1] >= 0xA0) return 0;
  if (p[0] == 0xF0 && p[1] < 0x90) return 0;
  if (p[0] == 0xF4 && p[1] >= 0x90) return 0;
  return length;
}

void AppendLatin1(std::string& out, uint8_t byte) {
  if (byte < 0x80) {
    out += static_cast<char>(byte);
    return;
  }
  // The two high bits go into the first byte and the low six into the second: 0xE9 becomes C3 A9.
  out += static_cast<char>(0xC0 | (byte >> 6));
  out += static_cast<char>(0x80 | (byte & 0x3F));
}

std::string IsolateRightToLeft(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const size_t length = Utf8CharacterLength(p + i, n - i);
    if (length == 0) {
      // A malformed byte is stepped over singly, so decoding picks up again at the next
      // well-formed character; the byte itself stays in the text.
      ++i;
      continue;
    }
    // The mask drops the length bits of the first byte. For D7 90 it is 0x1F, leaving 0x17;
    // shifted by 6 and joined with 0x10 this gives U+05D0, a Hebrew letter.
    uint32_t c = length == 1 ? p[i] : p[i] & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    i += length;
    // Hebrew, Arabic, Syriac, Thaana, N'Ko and their neighbours; the Hebrew and Arabic
    // presentation forms; the right-to-left scripts of the supplementary planes.
    const bool rightToLeft = (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
                             (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
                             (c >= 0x1E800 && c <= 0x1EFFF);
    if (rightToLeft) return "\u2068" + text + "\u2069";
  }
  return text;
}
