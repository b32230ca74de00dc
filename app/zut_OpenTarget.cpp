/*
 * Finds out what a path chosen for opening is and words it for the user. ClassifyOpenTarget
 * gathers the facts as bits from stat, the DICOMDIR lookup and a pass over the folder's top level;
 * DescribeOpenTarget picks the text from those bits and the item's name.
 */
#include "app/zut_OpenTarget.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/dk_FileSpec.h"
#include "app/dk_FileUtils.h"
#include "app/zut_AppServices.h"
#include "app/zut_Strings.h"
#include "resources/zut_Resources.h"

namespace {

constexpr size_t kNameLimit = 255;

// "/a/b" gives "b", but a path that ends in a slash comes back whole.
std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return path;
  return path.substr(slash + 1);
}

std::string JoinFolder(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Without the service no file counts as DICOM, so neither of the two "holds" bits can be set.
bool IsDicom(const std::string& path) {
  const auto& test = zut_AppServices::Get().isDicomFile;
  return test && test(path);
}

}  // namespace

bool IsDicomdirName(const std::string& path) {
  std::string name = LastComponent(path).substr(0, kNameLimit);
  const size_t dot = name.find_last_of('.');
  // "dicomdir.bak" therefore matches, while ".dicomdir" keeps its full stop and does not.
  if (dot != std::string::npos && dot != 0) name.erase(dot);
  // The parameter is unsigned because toupper is undefined for negative char values.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name == "DICOMDIR";
}

media::OSErr ClassifyOpenTarget(const dk_FileSpec& spec, uint32_t* flags) {
  if (flags == nullptr) return media::paramErr;
  *flags = 0;
  if (spec.IsEmpty()) return media::paramErr;
  struct stat st {};
  // Any failure of stat answers noErr with flags 0, so callers must test kTargetExists as well as
  // the error.
  if (stat(spec.Path().c_str(), &st) != 0) return media::noErr;
  uint32_t result = kTargetExists;
  if (!S_ISDIR(st.st_mode)) {
    *flags = result;
    return media::noErr;
  }
  result |= kTargetIsFolder;
  dk_FileSpec dicomdir;
  if (FindDicomdirInFolder(dicomdir, spec) == media::noErr && IsDicom(dicomdir.Path())) {
    result |= kTargetHoldsDicomdir;
  }
  DIR* dir = opendir(spec.Path().c_str());
  // A folder that cannot be listed keeps the bits found so far.
  if (dir == nullptr) {
    *flags = result;
    return media::noErr;
  }
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;  // hidden, and "." and ".."
    const std::string path = JoinFolder(spec.Path(), entry->d_name);
    struct stat entrySt {};
    // Subfolders are skipped, not entered; a link to a regular file passes, as stat follows it.
    if (stat(path.c_str(), &entrySt) != 0 || !S_ISREG(entrySt.st_mode)) continue;
    if (IsDicom(path)) {
      result |= kTargetHoldsDicomFiles;
      // One DICOM file settles the bit; break rather than return, so that closedir still runs.
      break;
    }
  }
  closedir(dir);
  *flags = result;
  return media::noErr;
}

std::string DescribeOpenTarget(const std::string& path, uint32_t flags) {
  const std::string name = LastComponent(path);
  auto text = [](int16_t entry) { return GetLocalizedString(res::OpenDialogTexts, entry); };
  if (flags & kTargetIsFolder) {
    const std::string folder = text(19);
    // Tested first, so a folder with both a DICOMDIR and loose DICOM files is described by its
    // DICOMDIR.
    if (flags & kTargetHoldsDicomdir) {
      return folder + " '" + name + "' " + text(11) + ".\n" + text(14);
    }
    return folder + " '" + name + "' " + text((flags & kTargetHoldsDicomFiles) ? 12 : 13) + ".";
  }
  if ((flags & kTargetExists) && IsDicomdirName(path)) return text(15);
  return {};
}
