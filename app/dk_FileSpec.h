#pragma once
// A file or folder path (native, '/' separators) with a folder flag.
//
// Only what opening needs so far; the rest of its operations come with the file services.

#include <string>

#include "media/MediaTypes.h"

class dk_FileSpec {
 public:
  dk_FileSpec() = default;

  // Takes a path; answers fnfErr when nothing exists there, paramErr for an empty path.
  media::OSErr SetFromPath(const std::string& path);
  const std::string& GetPath() const { return path_; }
  bool IsFolder() const { return isFolder_; }
  bool IsEmpty() const { return path_.empty(); }

 private:
  std::string path_;
  bool isFolder_ = false;
};
