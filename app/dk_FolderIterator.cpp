/*
 * Walks the entries of one folder in name order, one for each successful Next, without going down
 * into sub-folders. The first Next has List read and sort the whole folder; later calls step
 * through that stored list, so entries added meanwhile are not seen. Once Next has answered false
 * it keeps doing so.
 */
#include "app/dk_FolderIterator.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

bool dk_FolderIterator::NameBefore(const std::string& a, const std::string& b) {
  // Digit runs compare by value: "im2" comes before "im10", which a plain comparison would put
  // first.
  const int order = strverscmp(a.c_str(), b.c_str());
  // Names that only write a number differently ("im01", "im1") still have one order.
  return order != 0 ? order < 0 : a < b;
}

bool dk_FolderIterator::List() {
  listed_ = true;
  if (folder_.IsEmpty()) return false;
  DIR* search = opendir(folder_.Path().c_str());
  if (search == nullptr) return false;
  while (dirent* entry = readdir(search)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    entries_.push_back(Entry{entry->d_name, entry->d_type});
  }
  closedir(search);
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return NameBefore(a.name, b.name); });
  return true;
}

bool dk_FolderIterator::Next() {
  current_ = dk_FileSpec();
  currentKind_ = Kind::Other;
  if (finished_) return false;
  if (!listed_ && !List()) {
    finished_ = true;
    return false;
  }
  while (next_ < entries_.size()) {
    const Entry& entry = entries_[next_++];
    std::string path = folder_.Path();
    if (path.back() != dk_FileSpec::kSeparator) path += dk_FileSpec::kSeparator;
    path += entry.name;
    // The listing tells plain files and folders apart; links and file systems that do not
    // say are asked (a link counts as what it points to).
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      // lstat does not follow a link, so a link is still reported as Kind::Link.
      if (lstat(path.c_str(), &st) == 0) type = IFTODT(st.st_mode);
    }
    currentKind_ = type == DT_REG   ? Kind::File
                   : type == DT_DIR ? Kind::Folder
                   : type == DT_LNK ? Kind::Link
                                    : Kind::Other;
    bool isFolder = type == DT_DIR;
    if (type == DT_LNK) {
      struct stat st {};
      // A link that leads nowhere fails here and is still handed out, as a non-folder.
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
  entries_.clear();
  entries_.shrink_to_fit();
  // An entry the filter skipped has already set the kind, so it is reset here.
  currentKind_ = Kind::Other;
  finished_ = true;
  return false;
}
