#include "media/Resources.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QString>
#include <atomic>

namespace media {
namespace {

std::atomic<bool> gResourceFileOpen{false};

constexpr const char* kBundleRoot = ":/bundle";

struct ResourceKind {
  FourCC type;
  const char* folder;
  const char* extension;
};

constexpr ResourceKind kResourceKinds[] = {
    {MakeFourCC("STR#"), "strings", ".txt"}, {MakeFourCC("MENU"), "menus", ".menu"},
    {MakeFourCC("clut"), "clut", ".txt"},    {MakeFourCC("PICT"), "pictures", ".pict"},
    {MakeFourCC("BMP "), "bitmaps", ".png"},
};

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string Unescape(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      char next = line[i + 1];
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
  for (size_t back = 0; back < 3 && cut > 0 && IsContinuationByte(s[cut]); ++back) --cut;
  if (IsContinuationByte(s[cut])) cut = limit;
  s.resize(cut);
}

}  // namespace

OSErr OpenProgramResourceFile() {
  const bool present = QFileInfo(QString::fromLatin1(kBundleRoot)).isDir();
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
  out.clear();
  const std::string path = ResourceBundlePath(type, id);
  if (path.empty()) return resNotFound;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return resNotFound;
  const QByteArray bytes = file.readAll();
  out.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
  return noErr;
}

std::string GetIndStringFromText(std::string_view listText, int16_t index) {
  if (index < 1) return {};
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
  if (entry.ends_with('\r')) entry.remove_suffix(1);
  std::string text = Unescape(entry);
  CutAtCharacterBoundary(text, kMaxIndStringBytes);
  return text;
}

std::string GetIndString(int16_t listId, int16_t index) {
  if (index < 1) return {};
  std::string list;
  if (GetResourceBytes(MakeFourCC("STR#"), listId, list) != noErr) return {};
  return GetIndStringFromText(list, index);
}

}  // namespace media
