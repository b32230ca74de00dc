#include "app/dk_FolderIterator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

dk_FolderIterator::~dk_FolderIterator() { Close(); }

void dk_FolderIterator::Close() {
  if (search_) closedir(search_);
  search_ = nullptr;
  searching_ = false;
}

bool dk_FolderIterator::Next() {
  current_ = dk_FileSpec();
  currentKind_ = Kind::Other;
  if (finished_) return false;
  if (!searching_) {
    if (folder_.IsEmpty()) {
      finished_ = true;
      return false;
    }
    search_ = opendir(folder_.Path().c_str());
    if (!search_) {
      finished_ = true;
      return false;
    }
    searching_ = true;
  }
  while (dirent* entry = readdir(search_)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    std::string path = folder_.Path();
    if (path.back() != dk_FileSpec::kSeparator) path += dk_FileSpec::kSeparator;
    path += entry->d_name;
    // The listing tells plain files and folders apart; links and file systems that do not
    // say are asked (a link counts as what it points to).
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0) type = IFTODT(st.st_mode);
    }
    currentKind_ = type == DT_REG   ? Kind::File
                   : type == DT_DIR ? Kind::Folder
                   : type == DT_LNK ? Kind::Link
                                    : Kind::Other;
    bool isFolder = type == DT_DIR;
    if (type == DT_LNK) {
      struct stat st {};
      isFolder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    dk_FileSpec candidate(path, isFolder);
    if (!filter_.empty() &&
        std::find(filter_.begin(), filter_.end(), candidate.GetTypeCode()) == filter_.end()) {
      continue;
    }
    current_ = candidate;
    return true;
  }
  Close();
  currentKind_ = Kind::Other;
  finished_ = true;
  return false;
}
