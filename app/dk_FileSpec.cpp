#include "app/dk_FileSpec.h"

#include <sys/stat.h>

media::OSErr dk_FileSpec::SetFromPath(const std::string& path) {
  if (path.empty()) return media::paramErr;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return media::fnfErr;
  path_ = path;
  isFolder_ = S_ISDIR(st.st_mode);
  return media::noErr;
}
