#include "app/zut_FormatHelpers.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "media/ScopeExit.h"

namespace {

// The C locale, made once and never freed: the functions that take it are thread-safe.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

constexpr char kDigits[] = "0123456789ABCDEF";

void AppendByte(std::string& out, uint8_t b) {
  out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 0xF]);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::string FormatHex16(uint16_t value) {
  std::string out;
  AppendByte(out, static_cast<uint8_t>(value >> 8));
  AppendByte(out, static_cast<uint8_t>(value));
  return out;
}

uint16_t ParseHexSuffix(const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return 0;
  uint32_t value = 0;
  int taken = 0;
  for (int32_t i = length - 1; i >= 0 && taken < 4; --i, ++taken) {
    const int v = HexValue(text[i]);
    if (v < 0) break;
    value |= static_cast<uint32_t>(v) << (4 * taken);
  }
  return static_cast<uint16_t>(value);
}

std::string FormatHexDump(int32_t count, const uint8_t* bytes) {
  std::string out;
  if (bytes == nullptr) return out;
  for (int32_t i = 0; i < count; ++i) {
    AppendByte(out, bytes[i]);
    out += (i % 8 == 7) ? "\r\n" : " ";
  }
  return out;
}

std::string FormatHexDumpLine(const uint8_t* bytes, int32_t count) {
  std::string out;
  if (bytes == nullptr || count <= 0) return out;
  for (int32_t start = 0, line = 1; start < count; start += 16, ++line) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%4d:  ", line);
    out += prefix;
    const int32_t k = count - start < 16 ? count - start : 16;
    std::string text;
    for (int32_t i = 0; i < k; ++i) {
      const uint8_t b = bytes[start + i];
      AppendByte(out, b);
      if (i < 15) out.push_back(' ');
      if (i == 7) out.push_back(' ');
      text.push_back(b >= 0x21 && b <= 0x7E ? static_cast<char>(b) : '.');
    }
    if (k == 16) {
      out += "   " + text + "\r\n";
    } else {
      // The text column of a short line lines up with that of a full line.
      if (k <= 7) out.push_back(' ');
      out.append(static_cast<size_t>(3 * (16 - k)), ' ');
      out += "  " + text;
    }
  }
  return out;
}

std::string FormatVersionNumber(uint16_t v) {
  const char a = kDigits[(v >> 12) & 0xF], b = kDigits[(v >> 8) & 0xF], c = kDigits[(v >> 4) & 0xF],
             d = kDigits[v & 0xF];
  if (a != '0') return std::string{a, b, '.', c, '.', d};
  if (b != '0') return std::string{b, '.', c, '.', d};
  if (c != '0') return std::string{c, '.', d};
  return std::string{d};
}

std::string FormatVersionDigits(std::string_view digits) {
  if (digits.size() < 4) return std::string(digits);
  std::string out;
  if (digits[0] != '0') out.push_back(digits[0]);
  out += {digits[1], '.', digits[2]};
  if (digits[3] != '0') out += {'.', digits[3]};
  return out;
}

uint64_t SecondsSince1904(const std::tm& t) {
  const int64_t days = DaysFromCivil(int64_t{t.tm_year} + 1900, static_cast<unsigned>(t.tm_mon + 1),
                                     static_cast<unsigned>(t.tm_mday)) -
                       DaysFromCivil(1904, 1, 1);
  const int64_t seconds = days * 86400 + int64_t{t.tm_hour} * 3600 + t.tm_min * 60 + t.tm_sec;
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

uint64_t LocalSecondsSince1904() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return SecondsSince1904(local);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the plain decimal number at `p` (digits, a point, an exponent) as strtod would
// read it; `p` when there is none.
const char* PlainDecimalEnd(const char* p) {
  const char* q = p;
  bool digits = false;
  while (IsDigit(*q)) ++q, digits = true;
  if (*q == '.') {
    ++q;
    while (IsDigit(*q)) ++q, digits = true;
  }
  if (!digits) return p;
  if (*q == 'e' || *q == 'E') {
    const char* e = q + 1;
    if (*e == '+' || *e == '-') ++e;
    if (IsDigit(*e)) {
      while (IsDigit(*e)) ++e;
      q = e;
    }
  }
  return q;
}

}  // namespace

double ReadDecimal(const char* text, char** end) {
  // The numbers files hold are plain decimals, which from_chars reads to the same double as
  // strtod (both round correctly) at a fraction of its cost: a folder's load reads a dozen per
  // file. Anything else (hexadecimal, infinities, NaN, a value out of range) goes to strtod.
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const char* number = p;
  if (*p == '+' || *p == '-') ++p;
  const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  const char* last = hex ? p : PlainDecimalEnd(p);
  if (last != p) {
    double value = 0;
    const char* from = *number == '+' ? number + 1 : number;
    const auto [ptr, ec] = std::from_chars(from, last, value);
    if (ec == std::errc() && ptr == last) {
      if (end != nullptr) *end = const_cast<char*>(last);
      return value;
    }
  }
  const locale_t c = CLocale();
  return c != static_cast<locale_t>(nullptr) ? strtod_l(text, end, c) : std::strtod(text, end);
}

std::string FormatInCLocale(const char* format, ...) {
  // uselocale changes this thread's locale only, and only until the scope ends (a null locale
  // changes nothing).
  const locale_t previous = uselocale(CLocale());
  const auto restore = media::MakeScopeExit([previous] { (void)uselocale(previous); });
  char small[64];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string out;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n > 0) {
    out.resize(static_cast<size_t>(n));
    va_start(args, format);
    (void)std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
  }
  return out;
}
