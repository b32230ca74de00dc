/*
 * Reads program resources from files in the Qt resource bundle and turns some of them into strings
 * and colour tables. A type and id are mapped to a path by ResourceBundlePath, GetResourceBytes
 * loads that file, and the text parsers work on the bytes. Localized lookups add a language offset
 * to the id and fall back to the base id. The open flag records whether the bundle was found; the
 * read functions do not consult it. String lists are cached behind a mutex, while the other reads
 * go to the bundle each time.
 */
#include "media/Resources.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QString>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <map>
#include <mutex>

#include "media/ByteOrder.h"

namespace media {
namespace {

std::atomic<bool> gResourceFileOpen{false};

// The ":/" prefix selects Qt's compiled-in resource system, not a folder on disk.
constexpr const char* kBundleRoot = ":/bundle";

struct ResourceKind {
  FourCC type;
  const char* folder;
  const char* extension;
};

// Decides both the path for a lookup and the names GetResourceIds accepts. For example, a "STR#"
// resource with id 128 is the file strings/128.txt below the root. A type without a row here is
// reported as not found.
constexpr ResourceKind kResourceKinds[] = {
    {MakeFourCC("STR#"), "strings", ".txt"}, {MakeFourCC("MENU"), "menus", ".menu"},
    {MakeFourCC("clut"), "clut", ".txt"},    {MakeFourCC("PICT"), "pictures", ".pict"},
    {MakeFourCC("BMP "), "bitmaps", ".png"}, {MakeFourCC("CURS"), "cursors", ".png"},
};

// In UTF-8, bytes of the form 10xxxxxx continue a character begun earlier.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string Unescape(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      char next = line[i + 1];
      // Zero means the escape is not recognised. Both characters are then kept as written, as is a
      // lone backslash at the end of the line.
      char replacement = 0;
      switch (next) {
        case 'n':
          replacement = '\n';
          break;
        case 'r':
          replacement = '\r';
          break;
        case 't':
          replacement = '\t';
          break;
        case '\\':
          replacement = '\\';
          break;
        default:
          break;
      }
      if (replacement != 0) {
        out.push_back(replacement);
        // Skips the escaped character so it is not read again: two backslashes followed by n give
        // one backslash and the letter n, not a line break.
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

// Cuts to at most `limit` bytes without splitting a UTF-8 character. A valid character is at
// most 4 bytes long, so more than 3 continuation bytes in a row mean the text is not UTF-8;
// it is then cut at the limit.
void CutAtCharacterBoundary(std::string& s, size_t limit) {
  if (s.size() <= limit) return;
  size_t cut = limit;
  // s[cut] is the first byte to be dropped, so a continuation byte there means the cut splits a
  // character. With limit 4 and "abc" plus a two-byte character, the cut moves back to 3 and the
  // whole character goes.
  for (size_t back = 0; back < 3 && cut > 0 && IsContinuationByte(s[cut]); ++back) --cut;
  if (IsContinuationByte(s[cut])) cut = limit;
  s.resize(cut);
}

}  // namespace

OSErr OpenProgramResourceFile() {
  const bool present = QFileInfo(QString::fromLatin1(kBundleRoot)).isDir();
  // A failed call also clears the flag left by an earlier successful one.
  gResourceFileOpen = present;
  return present ? noErr : resNotFound;
}

void CloseProgramResourceFile() { gResourceFileOpen = false; }

bool IsProgramResourceFileOpen() { return gResourceFileOpen; }

std::string ResourceBundlePath(FourCC type, int16_t id) {
  for (const ResourceKind& kind : kResourceKinds) {
    if (kind.type == type) {
      return std::string(kBundleRoot) + "/" + kind.folder + "/" + std::to_string(id) +
             kind.extension;
    }
  }
  return {};
}

OSErr GetResourceBytes(FourCC type, int16_t id, std::string& out) {
  // Cleared first, so out is empty after any failure. An existing but empty file also gives empty
  // output, but with noErr.
  out.clear();
  const std::string path = ResourceBundlePath(type, id);
  if (path.empty()) return resNotFound;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return resNotFound;
  const QByteArray bytes = file.readAll();
  out.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
  return noErr;
}

// Finds the line by its number, counted from 1, by skipping index - 1 line breaks. A missing line
// and an empty one both return an empty string.
std::string GetIndStringFromText(std::string_view listText, int16_t index) {
  if (index < 1) return {};
  // A byte order mark would otherwise become part of the first string.
  if (listText.starts_with("\xEF\xBB\xBF")) listText.remove_prefix(3);
  size_t start = 0;
  for (int16_t line = 1; line < index; ++line) {
    const size_t newline = listText.find('\n', start);
    if (newline == std::string_view::npos) return {};
    start = newline + 1;
  }
  if (start > listText.size()) return {};
  size_t end = listText.find('\n', start);
  if (end == std::string_view::npos) end = listText.size();
  std::string_view entry = listText.substr(start, end - start);
  // Removed before Unescape, so only the line ending goes and a carriage return written as an
  // escape survives.
  if (entry.ends_with('\r')) entry.remove_suffix(1);
  std::string text = Unescape(entry);
  // Cut after unescaping, so the limit counts the bytes actually returned.
  CutAtCharacterBoundary(text, kMaxIndStringBytes);
  return text;
}

std::string GetIndString(int16_t listId, int16_t index) {
  if (index < 1) return {};
  // The bundle is compiled into the program and never changes: a list read once is kept, as
  // labels drawn on every repaint look their texts up again and again. A list not found is not
  // kept, so one that becomes readable later is found then.
  static std::mutex guard;
  static std::map<int16_t, std::string> lists;
  {
    std::lock_guard<std::mutex> lock(guard);
    auto it = lists.find(listId);
    // The lock is held while the line is extracted and copied, since the text is read straight
    // from the shared map.
    if (it != lists.end()) return GetIndStringFromText(it->second, index);
  }
  std::string list;
  if (GetResourceBytes(MakeFourCC("STR#"), listId, list) != noErr) return {};
  // Extracted before the list is moved into the cache. The file was read without the lock, so two
  // threads may load the same list; emplace then keeps the first copy.
  std::string text = GetIndStringFromText(list, index);
  std::lock_guard<std::mutex> lock(guard);
  lists.emplace(listId, std::move(list));
  return text;
}

namespace {

const ResourceKind* KindOf(FourCC type) {
  for (const ResourceKind& kind : kResourceKinds) {
    if (kind.type == type) return &kind;
  }
  return nullptr;
}

// Splits a line into blank-separated words.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool ParseNumber(std::string_view word, int32_t low, int32_t high, int32_t* value) {
  int32_t v = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  // The whole word must be a number in range, so "12x" fails. from_chars also refuses leading
  // blanks and a plus sign. On failure the target keeps its old value.
  if (ec != std::errc() || end != word.data() + word.size() || v < low || v > high) return false;
  *value = v;
  return true;
}

}  // namespace

int16_t LanguageResourceOffset(int16_t languageCode) {
  switch (languageCode) {
    case kLanguageFrench:
      return 2000;
    case kLanguageItalian:
      return 6000;
    case kLanguageSpanish:
      return 8000;
    case kLanguagePortuguese:
      return 10000;
    default:
      // Zero makes the localized id equal the base id, which callers take as a sign that there is
      // no separate version to try.
      return 0;
  }
}

int16_t LocalizedResourceId(int16_t baseId, int16_t languageCode) {
  // Added in 32 bits so overflow can be seen: 128 with the French offset is 2128, but 30000 with
  // the Italian one is 36000, too large for an id, so the base id is used.
  const int32_t id = int32_t{baseId} + LanguageResourceOffset(languageCode);
  if (id > std::numeric_limits<int16_t>::max()) return baseId;
  return static_cast<int16_t>(id);
}

std::string GetLocalizedIndString(int16_t listId, int16_t index, int16_t languageCode) {
  const int16_t localized = LocalizedResourceId(listId, languageCode);
  if (localized != listId) {
    std::string text = GetIndString(localized, index);
    // The fallback works per string: a localized list that lacks this line, or has it blank, still
    // yields the base text.
    if (!text.empty()) return text;
  }
  return GetIndString(listId, index);
}

OSErr GetLocalizedResourceBytes(FourCC type, int16_t baseId, int16_t languageCode,
                                std::string& out) {
  const int16_t localized = LocalizedResourceId(baseId, languageCode);
  // Falls back for the resource as a whole; the second read clears out again, so nothing of the
  // first attempt remains.
  if (localized != baseId && GetResourceBytes(type, localized, out) == noErr) return noErr;
  return GetResourceBytes(type, baseId, out);
}

// Recovers ids from file names by removing the extension and parsing the rest. Names that are not
// plain 16-bit numbers are skipped, and an unknown type gives an empty list.
std::vector<int16_t> GetResourceIds(FourCC type) {
  std::vector<int16_t> ids;
  const ResourceKind* kind = KindOf(type);
  if (kind == nullptr) return ids;
  const QString folder = QString::fromLatin1(kBundleRoot) + "/" + QString::fromLatin1(kind->folder);
  const std::string extension = kind->extension;
  const QStringList names = QDir(folder).entryList(QDir::Files, QDir::NoSort);
  for (const QString& qname : names) {
    const std::string name = qname.toStdString();
    if (name.size() <= extension.size() || !name.ends_with(extension)) continue;
    const std::string_view number(name.data(), name.size() - extension.size());
    int32_t id = 0;
    if (!ParseNumber(number, std::numeric_limits<int16_t>::min(),
                     std::numeric_limits<int16_t>::max(), &id)) {
      continue;
    }
    // Only the file a lookup of that number would open ("7", not "07" or "+7").
    if (std::to_string(id) != number) continue;
    ids.push_back(static_cast<int16_t>(id));
  }
  // The directory is listed unsorted; numeric order gives GetIndResourceId a steady meaning for
  // each index.
  std::sort(ids.begin(), ids.end());
  return ids;
}

int16_t CountResources(FourCC type) {
  const size_t n = GetResourceIds(type).size();
  // Capped at 32767 so a larger count cannot turn negative in the 16-bit result.
  return static_cast<int16_t>(std::min<size_t>(n, std::numeric_limits<int16_t>::max()));
}

// Index runs from 1 over the sorted ids. On failure *id is 0, which can also be a real id, so
// callers must check the result code.
OSErr GetIndResourceId(FourCC type, int16_t index, int16_t* id) {
  if (id == nullptr) return paramErr;
  *id = 0;
  const std::vector<int16_t> ids = GetResourceIds(type);
  if (index < 1 || static_cast<size_t>(index) > ids.size()) return resNotFound;
  *id = ids[static_cast<size_t>(index - 1)];
  return noErr;
}

// Parses a text colour table: a "name" line first, then 1 to 256 colour rows, with blank lines and
// lines starting with # ignored. The table is built in a local, so any error leaves *out in its
// reset state.
OSErr ParseColorTableResourceText(std::string_view text, ColorTableResource* out) {
  if (out == nullptr) return paramErr;
  *out = ColorTableResource{};
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  ColorTableResource result;
  bool haveName = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::vector<std::string_view> words = Words(line);
    if (words.empty() || words.front().starts_with('#')) {
      // The last line may lack a line break; its end then equals the text size, which stops the
      // loop here and at the bottom.
      if (end == text.size()) break;
      continue;
    }
    if (!haveName) {
      if (words.front() != "name") return mapReadErr;
      const size_t at = line.find("name") + 4;
      // Takes the rest of the line instead of the next word, so names may contain blanks. An empty
      // name is accepted, which is why haveName is tracked separately.
      std::string_view name = line.substr(at);
      while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      result.name.assign(name);
      haveName = true;
    } else {
      if (result.table.ctTable.size() == 256) return mapReadErr;
      // A row of three numbers takes its position as its value, so the third row gets 2. A row of
      // four states the value first: "5 65535 0 0" is value 5 with full red.
      int32_t value = static_cast<int32_t>(result.table.ctTable.size());
      int32_t rgb[3] = {};
      size_t first = 0;
      if (words.size() == 4) {
        if (!ParseNumber(words[0], std::numeric_limits<int16_t>::min(),
                         std::numeric_limits<int16_t>::max(), &value)) {
          return mapReadErr;
        }
        first = 1;
      } else if (words.size() != 3) {
        return mapReadErr;
      }
      for (int c = 0; c < 3; ++c) {
        if (!ParseNumber(words[first + c], 0, 65535, &rgb[c])) return mapReadErr;
      }
      ColorSpec spec;
      spec.value = static_cast<int16_t>(value);
      spec.rgb = RGBColor{static_cast<uint16_t>(rgb[0]), static_cast<uint16_t>(rgb[1]),
                          static_cast<uint16_t>(rgb[2])};
      result.table.ctTable.push_back(spec);
    }
    if (end == text.size()) break;
  }
  if (!haveName || result.table.ctTable.empty()) return mapReadErr;
  *out = std::move(result);
  return noErr;
}

OSErr GetColorTableResource(int16_t id, ColorTableResource* out) {
  if (out == nullptr) return paramErr;
  *out = ColorTableResource{};
  std::string text;
  if (OSErr err = GetResourceBytes(MakeFourCC("clut"), id, text); err != noErr) return err;
  if (OSErr err = ParseColorTableResourceText(text, out); err != noErr) return err;
  // Set after parsing, because the parser resets the whole structure.
  out->id = id;
  return noErr;
}

OSErr GetColorTableResourceBytes(int16_t id, std::string* bytes) {
  if (bytes == nullptr) return paramErr;
  bytes->clear();
  ColorTableResource res;
  if (OSErr err = GetColorTableResource(id, &res); err != noErr) return err;
  // Builds the big-endian form: 6 zero bytes and the 16-bit ctSize, then 8 bytes per colour. A
  // table of 256 colours takes 8 + 2048 = 2056 bytes.
  std::string out(6, '\0');  // seed 0, flags 0
  AppendBE16(out, static_cast<uint16_t>(res.table.ctSize()));
  for (const ColorSpec& c : res.table.ctTable) {
    AppendBE16(out, static_cast<uint16_t>(c.value));
    AppendBE16(out, c.rgb.red);
    AppendBE16(out, c.rgb.green);
    AppendBE16(out, c.rgb.blue);
  }
  *bytes = std::move(out);
  return noErr;
}

CTabHandle GetColorTableFromResource(int16_t id) {
  ColorTableResource res;
  if (GetColorTableResource(id, &res) != noErr) return nullptr;
  // The parsed table is local to this call, so a copy is handed out. Any load or parse error gives
  // null, without telling which.
  return CopyColorTable(&res.table);
}

}  // namespace media
