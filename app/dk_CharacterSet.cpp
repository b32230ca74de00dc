#include "app/dk_CharacterSet.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "app/zut_StringUtils.h"

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr uint8_t kEscape = 0x1B;

// The single-byte sets: the number of their term, the final byte of the escape sequence that
// designates their upper half to G1 (ESC - F), and their name for iconv.
struct SingleByteSet {
  const char* number;
  char final;
  const char* codeset;
  dk_CharacterSet::G1 g1;
};
constexpr SingleByteSet kSingleByteSets[] = {
    {"100", 'A', "ISO-8859-1", dk_CharacterSet::kG1Latin1},
    {"101", 'B', "ISO-8859-2", dk_CharacterSet::kG1Latin2},
    {"109", 'C', "ISO-8859-3", dk_CharacterSet::kG1Latin3},
    {"110", 'D', "ISO-8859-4", dk_CharacterSet::kG1Latin4},
    {"144", 'L', "ISO-8859-5", dk_CharacterSet::kG1Cyrillic},
    {"127", 'G', "ISO-8859-6", dk_CharacterSet::kG1Arabic},
    {"126", 'F', "ISO-8859-7", dk_CharacterSet::kG1Greek},
    {"138", 'H', "ISO-8859-8", dk_CharacterSet::kG1Hebrew},
    {"148", 'M', "ISO-8859-9", dk_CharacterSet::kG1Latin5},
    {"166", 'T', "TIS-620", dk_CharacterSet::kG1Thai},
    {"203", 'b', "ISO-8859-15", dk_CharacterSet::kG1Latin9},
};

const SingleByteSet* SingleByteSetOf(dk_CharacterSet::G1 g1) {
  for (const SingleByteSet& s : kSingleByteSets)
    if (s.g1 == g1) return &s;
  return nullptr;
}

// Converters to UTF-8, opened once per thread and code set (iconv descriptors hold state and
// may not be shared between threads).
class Converters {
 public:
  ~Converters() {
    for (auto& [codeset, cd] : open_)
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  // (iconv_t)-1 when the system has no converter for the code set.
  iconv_t Get(const char* codeset) {
    for (auto& [name, cd] : open_)
      if (name == codeset) return cd;
    open_.emplace_back(codeset, iconv_open("UTF-8", codeset));
    return open_.back().second;
  }

 private:
  std::vector<std::pair<const char*, iconv_t>> open_;
};

thread_local Converters tConverters;

// Appends `bytes` of `codeset` as UTF-8. A character that does not convert becomes U+FFFD and
// `unit` bytes (one character of the code set) are passed over.
void AppendConverted(std::string& out, const char* codeset, std::string_view bytes, size_t unit) {
  if (bytes.empty()) return;
  const iconv_t cd = tConverters.Get(codeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (size_t i = 0; i < bytes.size(); i += unit) out += kReplacement;
    return;
  }
  (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[512];
  while (inLeft > 0) {
    char* outAt = buffer;
    size_t outLeft = sizeof buffer;
    const size_t done = iconv(cd, &in, &inLeft, &outAt, &outLeft);
    out.append(buffer, static_cast<size_t>(outAt - buffer));
    if (done != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a character cut short by the value's end.
    out += kReplacement;
    const size_t skip = std::min(unit, inLeft);
    in += skip;
    inLeft -= skip;
    (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

void AppendCodePoint(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Well-formed UTF-8 stays; every other byte becomes U+FFFD, and so does an escape.
void AppendUtf8(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = p[i] == kEscape ? 0 : Utf8CharacterLength(p + i, bytes.size() - i);
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
}

// A term in the spelling the standard gives it, whatever blanks, hyphens, underscores and case
// the writer used: "ISO_IR 100", "ISO-IR 100" and "iso ir 100" are the same set.
std::string Squeezed(std::string_view term) {
  std::string out;
  for (const char c : term) {
    if (c == ' ' || c == '_' || c == '-' || c == '\0') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\0'; }

// The terms of the value, blanks around each removed.
std::vector<std::string> Terms(std::string_view value) {
  std::vector<std::string> terms;
  size_t start = 0;
  while (true) {
    const size_t end = value.find('\\', start);
    std::string_view term = value.substr(start, end == std::string_view::npos ? end : end - start);
    while (!term.empty() && IsBlank(term.front())) term.remove_prefix(1);
    while (!term.empty() && IsBlank(term.back())) term.remove_suffix(1);
    terms.emplace_back(term);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return terms;
}

// Reads the escape sequence at `at` (ESC included); false when it designates no set the
// standard uses. `length` receives its bytes.
bool ReadEscape(std::string_view bytes, size_t at, dk_CharacterSet::G0* g0, dk_CharacterSet::G1* g1,
                size_t* length) {
  const std::string_view rest = bytes.substr(at + 1);
  const auto starts = [&](std::string_view s) { return rest.substr(0, s.size()) == s; };
  if (starts("(B")) {
    *g0 = dk_CharacterSet::kG0Ascii;
  } else if (starts("(J")) {
    *g0 = dk_CharacterSet::kG0Romaji;
  } else if (starts("$B") || starts("$@")) {
    *g0 = dk_CharacterSet::kG0JisX0208;
  } else if (starts("$(D")) {
    *g0 = dk_CharacterSet::kG0JisX0212;
  } else if (starts(")I")) {
    *g1 = dk_CharacterSet::kG1Katakana;
  } else if (starts("$)C")) {
    *g1 = dk_CharacterSet::kG1KsX1001;
  } else if (starts("$)A")) {
    *g1 = dk_CharacterSet::kG1Gb2312;
  } else if (rest.size() >= 2 && rest[0] == '-') {
    const SingleByteSet* found = nullptr;
    for (const SingleByteSet& s : kSingleByteSets)
      if (s.final == rest[1]) found = &s;
    if (found == nullptr) return false;
    *g1 = found->g1;
    *length = 3;
    return true;
  } else {
    return false;
  }
  *length = (rest[0] == '$' && (rest[1] == '(' || rest[1] == ')')) ? 4 : 3;
  return true;
}

bool InGl(uint8_t b) { return b >= 0x21 && b <= 0x7E; }
bool InGr(uint8_t b) { return b >= 0xA1 && b <= 0xFE; }

// A person name's trailing empty component groups go ("Wang^XiaoDong=王^小東=" ends after 東);
// the blanks that pad the value go with them.
void DropEmptyTrailingGroups(std::string& name) {
  size_t end = name.size();
  while (end > 0 && (name[end - 1] == ' ' || name[end - 1] == '=')) --end;
  if (name.find('=', end) != std::string::npos) name.resize(end);
}

}  // namespace

bool PlainAscii(std::string_view bytes) {
  for (const char c : bytes)
    if (static_cast<uint8_t>(c) >= 0x80 || c == static_cast<char>(kEscape)) return false;
  return true;
}

dk_CharacterSet dk_CharacterSet::FromElementValue(std::string_view value) {
  dk_CharacterSet set;
  const std::vector<std::string> terms = Terms(value);
  const std::string first = Squeezed(terms.front());
  // The sets that allow no code extensions stand alone: later terms are not looked at.
  if (first == "ISOIR192") {
    set.mode_ = Mode::kUtf8;
    return set;
  }
  if (first == "GB18030") {
    set.mode_ = Mode::kGb18030;
    return set;
  }
  if (first == "GBK" || first == "ISO2022GBK") {
    set.mode_ = Mode::kGbk;
    return set;
  }
  std::string number;
  if (first.rfind("ISO2022IR", 0) == 0)
    number = first.substr(9);
  else if (first.rfind("ISOIR", 0) == 0)
    number = first.substr(5);
  if (number == "13") {
    set.g0_ = kG0Romaji;
    set.g1_ = kG1Katakana;
  } else if (number == "149") {
    set.g1_ = kG1KsX1001;
  } else if (number == "58") {
    set.g1_ = kG1Gb2312;
  } else {
    for (const SingleByteSet& s : kSingleByteSets)
      if (number == s.number) set.g1_ = s.g1;
  }
  return set;
}

std::string dk_CharacterSet::Decode(std::string_view bytes, bool personName) const {
  std::string out = DecodeBytes(bytes, personName);
  if (personName) DropEmptyTrailingGroups(out);
  return out;
}

std::string dk_CharacterSet::DecodeBytes(std::string_view bytes, bool personName) const {
  if (PlainAscii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  switch (mode_) {
    case Mode::kUtf8:
      AppendUtf8(out, bytes);
      break;
    case Mode::kGb18030:
    case Mode::kGbk: {
      // An escape is no character of these sets: it never reaches the screen.
      size_t start = 0;
      for (size_t i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] != static_cast<char>(kEscape)) continue;
        AppendConverted(out, mode_ == Mode::kGb18030 ? "GB18030" : "GBK",
                        bytes.substr(start, i - start), 1);
        if (i < bytes.size()) out += kReplacement;
        start = i + 1;
      }
      break;
    }
    case Mode::kIso2022:
      DecodeIso2022(bytes, personName, out);
      break;
  }
  return out;
}

void dk_CharacterSet::DecodeIso2022(std::string_view bytes, bool personName,
                                    std::string& out) const {
  G0 g0 = g0_;
  G1 g1 = g1_;
  // Bytes of one code set wait here to be converted together.
  std::string pending;
  const char* pendingSet = nullptr;
  size_t pendingUnit = 1;
  const auto flush = [&]() {
    if (pendingSet != nullptr) AppendConverted(out, pendingSet, pending, pendingUnit);
    pending.clear();
    pendingSet = nullptr;
  };
  const auto add = [&](const char* codeset, size_t unit) {
    if (pendingSet != codeset || pendingUnit != unit) {
      flush();
      pendingSet = codeset;
      pendingUnit = unit;
    }
  };
  const auto reset = [&]() {
    g0 = g0_;
    g1 = g1_;
  };
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const uint8_t b = p[i];
    if (b == kEscape) {
      flush();
      size_t length = 0;
      if (ReadEscape(bytes, i, &g0, &g1, &length)) {
        i += length;
      } else {
        out += kReplacement;
        ++i;
      }
      continue;
    }
    // Space and controls are themselves in every set; a line ends every extension.
    if (b < 0x21 || b == 0x7F) {
      flush();
      out += static_cast<char>(b);
      if (b == '\r' || b == '\n' || b == '\t' || b == '\f') reset();
      ++i;
      continue;
    }
    if (b < 0x80) {
      if (g0 == kG0Ascii || g0 == kG0Romaji) {
        flush();
        out += static_cast<char>(b);
        if (personName && (b == '^' || b == '=')) reset();
        ++i;
      } else if (i + 1 < n && InGl(p[i + 1])) {
        // JIS X 0208 and 0212 read through EUC-JP, whose bytes are theirs with the high bit set.
        add("EUC-JP", g0 == kG0JisX0212 ? 3 : 2);
        if (g0 == kG0JisX0212) pending += static_cast<char>(0x8F);
        pending += static_cast<char>(b | 0x80);
        pending += static_cast<char>(p[i + 1] | 0x80);
        i += 2;
      } else {
        flush();
        out += kReplacement;
        ++i;
      }
      continue;
    }
    switch (g1) {
      case kG1None:
        flush();
        AppendLatin1(out, b);
        ++i;
        break;
      case kG1Katakana:
        flush();
        if (b >= 0xA1 && b <= 0xDF)
          AppendCodePoint(out, 0xFF61 + (b - 0xA1));  // the half-width forms
        else
          out += kReplacement;
        ++i;
        break;
      case kG1KsX1001:
      case kG1Gb2312:
        if (InGr(b) && i + 1 < n && InGr(p[i + 1])) {
          add(g1 == kG1KsX1001 ? "EUC-KR" : "EUC-CN", 2);
          pending.append(bytes.substr(i, 2));
          i += 2;
        } else {
          flush();
          out += kReplacement;
          ++i;
        }
        break;
      default: {
        const SingleByteSet* set = SingleByteSetOf(g1);
        if (g1 == kG1Latin1 || set == nullptr) {
          flush();
          AppendLatin1(out, b);
        } else {
          add(set->codeset, 1);
          pending += static_cast<char>(b);
        }
        ++i;
        break;
      }
    }
  }
  flush();
}
