/*
 * Numbers DICOMDIR record types and turns the file IDs in such records into paths on disk. An ID
 * is first checked and rewritten as a relative path by its text alone. Resolving then walks that
 * path down from the DICOMDIR's folder, one component at a time, and takes the spelling found on
 * disk. Both ID functions clear their output on entry and fill it only on success.
 */
#include "app/dk_DicomDirPaths.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <vector>

#include "app/dk_FileSpec.h"
#include "app/dk_FileUtils.h"

namespace {

bool IsIdSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace

int32_t DicomDirRecordKind(const std::string& recordType) {
  static constexpr std::array<const char*, 24> kKinds = {
      "PATIENT",         "STUDY",           "SERIES",       "IMAGE",
      "OVERLAY",         "MODALITY LUT",    "VOI LUT",      "CURVE",
      "TOPIC",           "VISIT",           "RESULTS",      "INTERPRETATION",
      "STUDY COMPONENT", "STORED PRINT",    "RT DOSE",      "RT STRUCTURE SET",
      "RT PLAN",         "RT TREAT RECORD", "PRESENTATION", "WAVEFORM",
      "SR DOCUMENT",     "KEY OBJECT DOC",  "MRDR",         "PRIVATE"};
  // The number is the table position plus one, so "IMAGE" at index 3 gives 4; the order of the
  // table therefore fixes the numbers.
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (recordType == kKinds[i]) return static_cast<int32_t>(i + 1);
  }
  return 25;
}

media::OSErr ReferencedFileIdToPath(const std::string& fileId, std::string& path) {
  path.clear();
  std::string text = fileId;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty() || IsIdSeparator(text.front())) return media::paramErr;
  std::string result;
  std::string component;
  // Runs at each separator and once more after the last character, so "DIR1//IMG1" and "DIR1/"
  // both fail on an empty component.
  auto finish = [&]() {
    if (component.empty() || component == "." || component == "..") return false;
    result += dk_FileSpec::kSeparator;
    result += component;
    component.clear();
    return true;
  };
  for (char c : text) {
    if (IsIdSeparator(c)) {
      if (!finish()) return media::paramErr;
    } else {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return media::paramErr;
      component += c;
    }
  }
  if (!finish()) return media::paramErr;
  path = result;
  return media::noErr;
}

media::OSErr ResolveReferencedFile(const std::string& dicomdirFolder, const std::string& fileId,
                                   std::string& fullPath) {
  fullPath.clear();
  std::string relative;
  media::OSErr err = ReferencedFileIdToPath(fileId, relative);
  if (err != media::noErr) return err;
  std::string current = dicomdirFolder;
  while (current.size() > 1 && current.back() == dk_FileSpec::kSeparator) current.pop_back();
  size_t start = 1;  // past the leading separator
  // For "/DIR1/IMG1", 10 characters long, start takes the values 1 and 6, then 11 ends the loop.
  while (start <= relative.size()) {
    size_t end = relative.find(dk_FileSpec::kSeparator, start);
    if (end == std::string::npos) end = relative.size();
    std::string component = relative.substr(start, end - start);
    std::string base = current == "/" ? current : current + dk_FileSpec::kSeparator;
    struct stat st {};
    std::string found;
    // The exact spelling wins over names that differ only in case. A link counts as found here
    // even if its target is gone; that is checked after the loop.
    if (lstat((base + component).c_str(), &st) == 0) {
      found = component;
    } else if (DIR* dir = opendir(current.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, component.c_str()) == 0 && strcmp(entry->d_name, ".") != 0 &&
            strcmp(entry->d_name, "..") != 0) {
          found = entry->d_name;
          break;
        }
      }
      closedir(dir);
    }
    if (found.empty()) return media::fnfErr;
    current = base + found;
    start = end + 1;
  }
  // A link on the medium may point anywhere: what the ID names must still lie in the
  // DICOMDIR's folder once every link is followed.
  const std::string target = ResolvedPath(current);
  if (target.empty()) return media::fnfErr;
  if (!IsWithinFolder(ResolvedPath(dicomdirFolder), target)) return media::paramErr;
  // The caller gets the path as walked, with links still in it, not the resolved target.
  fullPath = current;
  return media::noErr;
}

void SplitLastPathComponent(std::string& path, std::string& name) {
  name.clear();
  if (path.size() < 2) return;
  // The search begins at the second to last character, so a final separator never splits: "/A/"
  // gives an empty path and the name "A/".
  for (size_t i = path.size() - 1; i-- > 0;) {
    if (path[i] == dk_FileSpec::kSeparator || path[i] == '\\') {
      name = path.substr(i + 1);
      path.resize(i);
      return;
    }
  }
}
