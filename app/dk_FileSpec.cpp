/*
 * Keeps a path with a folder flag and answers questions about it, some from the stored text and
 * others by asking the file system at each call. The flag is recorded when the spec is set or
 * given by the caller, so it can differ from what IsFolder finds later. Checks made with lstat see
 * a link itself, while those made with stat see what it leads to.
 */
#include "app/dk_FileSpec.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>

#include "app/zut_SystemInfo.h"

dk_FileSpec::~dk_FileSpec() {
  path_.clear();
  isFolder_ = false;
}

void dk_FileSpec::Assign(const dk_FileSpec& from, dk_FileSpec& to) {
  to.isFolder_ = from.isFolder_;
  to.path_ = from.path_;
}

media::OSErr dk_FileSpec::SetFromPath(const std::string& path, dk_FileSpec& target) {
  if (path.empty()) return media::paramErr;
  struct stat st {};
  // A missing path is accepted with the flag cleared, so a spec can name a file yet to be made.
  target.isFolder_ = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  target.path_ = path;
  return media::noErr;
}

media::OSErr dk_FileSpec::SetFromPath(const std::string& path) {
  if (path.empty()) return media::paramErr;
  struct stat st {};
  // Fails before either member is touched, which keeps the old path and flag together. A link
  // whose target is gone fails too, although CheckExists would accept it.
  if (stat(path.c_str(), &st) != 0) return media::fnfErr;
  path_ = path;
  isFolder_ = S_ISDIR(st.st_mode);
  return media::noErr;
}

std::string dk_FileSpec::GetFileName() const {
  size_t slash = path_.rfind(kSeparator);
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

std::string dk_FileSpec::GetTitleText() const {
  // Names are spelled one way only here; the long form is the name itself.
  std::string name = GetFileName();
  // A path that ends in separators has an empty file name: "/a/b/" is trimmed to "/a/b" and gives
  // "b". The root alone stays empty.
  if (name.empty() && path_.size() > 1) {
    std::string trimmed = path_;
    while (trimmed.size() > 1 && trimmed.back() == kSeparator) trimmed.pop_back();
    return dk_FileSpec(trimmed, isFolder_).GetFileName();
  }
  return name;
}

std::string dk_FileSpec::GetLongPathText() const {
  if (path_.empty()) return path_;
  char resolved[PATH_MAX];
  if (realpath(path_.c_str(), resolved)) return resolved;
  return path_;
}

dk_FileSpec dk_FileSpec::GetParent() const {
  size_t slash = path_.rfind(kSeparator);
  if (slash == std::string::npos) return dk_FileSpec();
  // The parent of "/name" is the root folder, not an empty path.
  return dk_FileSpec(slash == 0 ? std::string(1, kSeparator) : path_.substr(0, slash), true);
}

// Goes by the stored flag, not the file system.
media::FourCC dk_FileSpec::GetTypeCode() const {
  if (isFolder_) return 'DIR ';
  std::string name = GetFileName();
  if (name.size() > 254) name.resize(254);
  // The dot must be fourth from the end: "x.jpg" passes, "x.jpeg" gives 0.
  if (name.size() < 4 || name[name.size() - 4] != '.') return 0;
  media::FourCC code = 0;
  for (size_t i = name.size() - 4; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    // Packs the four characters with the first in the highest byte, the dot included.
    code = (code << 8) | c;
  }
  return code;
}

bool dk_FileSpec::IsFolder() const {
  struct stat st {};
  return !path_.empty() && stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool dk_FileSpec::IsHidden() const {
  struct stat st {};
  if (path_.empty() || lstat(path_.c_str(), &st) != 0) return false;
  std::string name = GetTitleText();
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

std::unique_ptr<dk_Volume> dk_FileSpec::NewVolume() const {
  if (path_.size() < 2) return nullptr;
  // The path is resolved first, so one that runs through a link is looked up by where it leads.
  return std::make_unique<dk_Volume>(MountPointOf(GetLongPathText()));
}

bool dk_FileSpec::IsOnCDROM() const {
  std::unique_ptr<dk_Volume> volume = NewVolume();
  return volume && volume->IsOpticalDisc();
}

media::OSErr dk_FileSpec::CheckExists() const {
  if (path_.empty()) return media::paramErr;
  struct stat st {};
  return lstat(path_.c_str(), &st) == 0 ? media::noErr : media::fnfErr;
}

int32_t ExpandShortPath(std::string& destination, const std::string& source) {
  destination.clear();
  size_t start = 0;
  if (!source.empty() && source[0] == dk_FileSpec::kSeparator) {
    destination = std::string(1, dk_FileSpec::kSeparator);
    start = 1;
  }
  while (start < source.size()) {
    size_t end = source.find(dk_FileSpec::kSeparator, start);
    std::string component =
        source.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!component.empty()) {
      std::string next = destination + component;
      struct stat st {};
      // Returns with the part already found: if "b" is missing in "/a/b", destination holds "/a/".
      if (lstat(next.c_str(), &st) != 0) return -1;
      destination = next;
      // Repeated separators shrink to one and a final one is kept: "/a//b/" becomes "/a/b/".
      if (end != std::string::npos) destination += dk_FileSpec::kSeparator;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}
