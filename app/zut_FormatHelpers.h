#pragma once
// Small text helpers several parts of the program share: hexadecimal texts and dumps, version
// numbers, the clock in seconds since 1904, and decimal numbers as files hold them.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Four upper-case hexadecimal digits, most significant first.
std::string FormatHex16(uint16_t value);
// The value of the up to four hexadecimal digits that end the first `length` characters of
// `text`; 0 when the last character is not a digit.
uint16_t ParseHexSuffix(const char* text, int32_t length);
// Each byte as two digits and a blank, every 8th byte followed by "\r\n" instead of the blank.
std::string FormatHexDump(int32_t count, const uint8_t* bytes);
// A dump of numbered lines of 16 bytes, "%4d:  " before each, the bytes as digits (an extra
// blank after the 8th), then three blanks and the bytes as text (0x21..0x7E as themselves,
// others as '.'), each line ending in "\r\n". A short last line is filled so that its text lines
// up with the full lines' and ends without "\r\n". No bytes: an empty text.
std::string FormatHexDumpLine(const uint8_t* bytes, int32_t count);
// A packed version as digits and dots: 0x0716 gives "7.1.6", 0x1234 "12.3.4", 0x0050 "5.0",
// 0x0005 "5".
std::string FormatVersionNumber(uint16_t version);
// Four version digits: the first unless '0', the second, '.', the third, then '.' and the fourth
// unless it is '0' ("0409" gives "4.0.9", "0410" gives "4.1").
std::string FormatVersionDigits(std::string_view digits);
// Whole seconds from 1904-01-01 00:00:00 to the given local date and time.
uint64_t SecondsSince1904(const std::tm& local);
// The same for the current local date and time.
uint64_t LocalSecondsSince1904();

// Decimal numbers in the texts of files, read and written with '.' whatever the desktop's
// locale: the toolkit puts the user's locale in force at start, and under a comma locale the C
// library would read "0.5" as 0 and write 0.5 as "0,5". Every number read from a file's text
// or written into a file goes through these two.
//
// The number at the start of `text` as strtod reads it in the C locale (leading blanks, a sign,
// decimal or hexadecimal digits, an exponent, "inf" and "nan"); *end (when given) is left after
// it, at `text` when there is none, which reads as 0.
double ReadDecimal(const char* text, char** end = nullptr);
// printf's formatting in the C locale.
std::string FormatInCLocale(const char* format, ...) __attribute__((format(printf, 1, 2)));
